// The newton program run as a separate process, as a person runs it: in a
// pseudo-terminal, where it pauses, as a job under job control, and with its
// standard output on a full device or closed. What the pause promises is
// stated in platform/console_pause.h; each case here checks a part of it.
// The terminals, processes and the small job-control shell are in
// tests/newton_harness.h.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "tests/newton_harness.h"

namespace {

using namespace newton_harness;  // NOLINT: the harness is this file's vocabulary

// The test name of a parameterised case: its `name`.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

// ---- At a terminal ------------------------------------------------------------

TEST_F(Terminal, PausesAfterTheReportUntilAKeyIsPressed) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

TEST_F(Terminal, KeysTypedBeforeThePromptDoNotEndTheWait) {
  Start how;
  how.typed_ahead = "ab";
  start(how);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "a key typed before the prompt ended the pause";
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Every signal whose default action ends the process ends the wait that way,
// with the terminal as it was and the prompt line ended; the fault signals
// too when another process sends them.
struct SignalCase {
  const char* name;
  int sig;
  const char* keys;  // sent to the terminal instead of kill() when set
};
void PrintTo(const SignalCase& tested, std::ostream* os) { *os << tested.name; }

class EndingSignal : public Terminal, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsThePromptLine) {
  const SignalCase& c = GetParam();
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  if (c.keys != nullptr) {
    ASSERT_EQ(write(master(), c.keys, std::strlen(c.keys)),
              static_cast<ssize_t>(std::strlen(c.keys)));
  } else {
    ASSERT_EQ(kill(pid_, c.sig), 0);
  }
  ASSERT_TRUE(ended(killed_by(c.sig), kAtOnce));
  EXPECT_TRUE(terminal_as_before());
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(
        SignalCase{"SIGTERM", SIGTERM, nullptr}, SignalCase{"SIGHUP", SIGHUP, nullptr},
        SignalCase{"CtrlC", SIGINT, "\x03"}, SignalCase{"CtrlBackslash", SIGQUIT, "\x1c"},
        SignalCase{"SIGUSR1", SIGUSR1, nullptr}, SignalCase{"SIGALRM", SIGALRM, nullptr},
        SignalCase{"SIGPIPE", SIGPIPE, nullptr}, SignalCase{"SIGABRT", SIGABRT, nullptr},
        SignalCase{"SIGXCPU", SIGXCPU, nullptr}, SignalCase{"SIGSEGV", SIGSEGV, nullptr},
        SignalCase{"SIGBUS", SIGBUS, nullptr}, SignalCase{"SIGFPE", SIGFPE, nullptr},
        SignalCase{"SIGILL", SIGILL, nullptr}, SignalCase{"SIGRTMIN", SIGRTMIN, nullptr},
        SignalCase{"SIGRTMAXMinus1", SIGRTMAX - 1, nullptr}),
    case_name<SignalCase>);

// A line of /proc/PID/status ("SigBlk:", "SigIgn:", "SigCgt:") as a mask with
// bit sig - 1.
unsigned long long signal_mask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stoull(line.substr(field.size()), nullptr, 16);
    }
  }
  return 0;
}
bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1) & 1u) != 0; }

// While the prompt is up, every signal whose default action ends the process
// (signal(7): those marked Term or Core, SIGKILL aside) and every real-time
// signal is caught, so that each one restores the terminal first.
TEST_F(Terminal, EveryEndingSignalIsCaughtWhileThePromptIsUp) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  const unsigned long long caught = signal_mask(pid_, "SigCgt:");
  const int ending[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                        SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU, SIGXFSZ,
                        SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int sig : ending) {
    EXPECT_TRUE(has(caught, sig)) << strsignal(sig) << " is not caught";
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    EXPECT_TRUE(has(caught, sig)) << "real-time signal " << sig << " is not caught";
  }
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Run as the session leader, the program is in an orphaned process group,
// where the kernel discards a stop: Ctrl-Z must leave the wait as it was.
TEST_F(Terminal, SuspendKeyThatCannotStopLeavesTheWaitAsItWas) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_));
  EXPECT_TRUE(in_key_mode());
  read_for(master(), 100);
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// A SIGCONT to a pause that was never stopped hides nothing: no new prompt.
TEST_F(Terminal, AStraySigcontShowsNoNewPrompt) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    sleep_ms(20);
  }
  EXPECT_EQ(read_for(master(), 300), "") << "it prompted again";
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// The report fits in a pipe: a program that pauses here fails in seconds.
TEST_F(Terminal, OutputNotATerminalMeansNoPause) {
  Start how;
  how.output_to_pipe = true;
  start(how);
  ASSERT_TRUE(ended(exit_status(0), kAtOnce)) << "the program waited for a key";
  EXPECT_EQ(read_all(output_->read_end()), golden_report());
  EXPECT_TRUE(terminal_as_before());
}

// O_NONBLOCK on the terminal, left by another program: the pause still waits,
// and leaves the flag as it found it.
TEST_F(Terminal, NonBlockingInputStillWaitsForAKey) {
  Start how;
  how.nonblocking_input = true;
  start(how);
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
  EXPECT_NE(fcntl(slave(), F_GETFL) & O_NONBLOCK, 0) << "the terminal's flags were changed";
}

// A signal the caller blocked stays blocked during the pause, and one it
// ignored stays ignored (never caught): Ctrl-C then does not end the wait, a
// key does.
struct CallerCase {
  const char* name;
  bool blocked;  // otherwise ignored
};
void PrintTo(const CallerCase& tested, std::ostream* os) { *os << tested.name; }

class CallersSignal : public Terminal, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(CallersSignal, StaysAsTheCallerLeftIt) {
  Start how;
  (GetParam().blocked ? how.blocked_signal : how.ignored_signal) = SIGINT;
  start(how);
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  if (GetParam().blocked) {
    EXPECT_TRUE(has(signal_mask(pid_, "SigBlk:"), SIGINT)) << "SIGINT unblocked";
  } else {
    EXPECT_TRUE(has(signal_mask(pid_, "SigIgn:"), SIGINT)) << "SIGINT no longer ignored";
    EXPECT_FALSE(has(signal_mask(pid_, "SigCgt:"), SIGINT)) << "SIGINT caught";
  }
  ASSERT_EQ(write(master(), "\x03", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "Ctrl-C ended the pause";
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(Dispositions, CallersSignal,
                         ::testing::Values(CallerCase{"Blocked", true},
                                           CallerCase{"Ignored", false}),
                         case_name<CallerCase>);

// A terminal that is not the process's controlling terminal belongs to
// another session's programs: no pause there, no key taken from them.
TEST_F(Terminal, NoPauseOnATerminalThatIsNotTheControllingOne) {
  Start how;
  how.controlling_terminal = false;
  start(how);
  ASSERT_TRUE(ended(exit_status(0), kAtOnce))
      << "it waits for a key on a terminal that is not its own";
  EXPECT_EQ(without_cr(read_for(master(), 200)), golden_report()) << "a prompt was shown";
  EXPECT_TRUE(terminal_as_before());
}

// Output on another terminal: the prompt would show there while this one
// waits silently. No pause; the report goes there, nothing comes here.
TEST_F(Terminal, NoPauseWhenOutputIsAnotherTerminal) {
  const PseudoTerminal other;
  ASSERT_TRUE(other.is_open());
  Start how;
  how.output_terminal = other.slave();
  start(how);
  const auto has_ended = ended(exit_status(0), kAtOnce);
  const std::string there = without_cr(read_for(other.master(), 200));
  ASSERT_TRUE(has_ended) << "it waits for a key though its prompt is on another terminal";
  EXPECT_EQ(there, golden_report()) << "a prompt was shown on the other terminal";
  EXPECT_EQ(read_for(master(), 200), "") << "something was shown on this one";
  EXPECT_TRUE(terminal_as_before());
}

// Standard output or input open on the terminal the wrong way round for a
// prompt: no prompt that nobody can see, no wait for input that cannot be
// read. Each case ends at once with the terminal untouched, and what was
// typed ahead is still there for whoever reads next.
struct OneWayCase {
  const char* name;
  int fd;
  int mode;
  int exit_status;  // 1 where the report cannot be written either
};
void PrintTo(const OneWayCase& tested, std::ostream* os) { *os << tested.name; }

class OneWayTerminal : public Terminal, public ::testing::WithParamInterface<OneWayCase> {};

TEST_P(OneWayTerminal, NoWaitWithoutAPromptOrAKeyToRead) {
  Start how;
  how.reopened_fd = GetParam().fd;
  how.reopened_mode = GetParam().mode;
  how.typed_ahead = "ab\n";
  start(how);
  ASSERT_TRUE(ended(exit_status(GetParam().exit_status), kAtOnce)) << "it waits";
  EXPECT_EQ(count_of(read_for(master(), 200), kPrompt), 0u) << "a prompt was shown";
  EXPECT_TRUE(terminal_as_before());
  int queued = -1;
  ASSERT_EQ(ioctl(slave(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 3) << "what was typed ahead was discarded";
}

INSTANTIATE_TEST_SUITE_P(Modes, OneWayTerminal,
                         ::testing::Values(OneWayCase{"OutputReadOnly", STDOUT_FILENO, O_RDONLY, 1},
                                           OneWayCase{"InputWriteOnly", STDIN_FILENO, O_WRONLY, 0}),
                         case_name<OneWayCase>);

// Any key ends the wait by itself: Ctrl-S and Ctrl-Q too, which the terminal
// would otherwise take for flow control (a key after Ctrl-S would then hang
// in writing the line end).
struct KeyCase {
  const char* name;
  const char* bytes;
};
void PrintTo(const KeyCase& tested, std::ostream* os) { *os << tested.name; }

class KeyEndsTheWait : public Terminal, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEndsTheWait, AloneWithTheTerminalRestored) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_EQ(write(master(), GetParam().bytes, 1), 1);
  ASSERT_TRUE(ended(exit_status(0), kAtOnce)) << "the key did not end the wait";
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyEndsTheWait,
                         ::testing::Values(KeyCase{"Letter", "x"}, KeyCase{"CtrlS", "\x13"},
                                           KeyCase{"CtrlQ", "\x11"}),
                         case_name<KeyCase>);

// Two pauses on one terminal at once (`xargs -P2`): they take turns, however
// long the first waits. One prompt at a time, each ended by its own key, and
// the terminal as before; also with standard input opened as /dev/tty, as
// `xargs -o` gives it, with every stream opened so, where no stream names the
// terminal's device, with all of /dev/tty locked by a program of another
// terminal (anyone may lock it), and where another user made the turns
// folder under /tmp first.
struct TurnsCase {
  const char* name;
  bool input_as_dev_tty;
  bool all_as_dev_tty;
  LockHolder lock_holder;
  bool turns_folder_taken;
};
void PrintTo(const TurnsCase& tested, std::ostream* os) { *os << tested.name; }

class TwoPausesAtOnce : public Terminal, public ::testing::WithParamInterface<TurnsCase> {};

TEST_P(TwoPausesAtOnce, TakeTurns) {
  Start how;
  how.two_programs = true;
  how.input_as_dev_tty = GetParam().input_as_dev_tty;
  how.all_as_dev_tty = GetParam().all_as_dev_tty;
  how.lock_holder = GetParam().lock_holder;
  char others[] = "/tmp/newton-test-others-XXXXXX";
  if (GetParam().turns_folder_taken) {
    if (geteuid() != 0) {
      GTEST_SKIP() << "binding another user's folder into place needs root";
    }
    ASSERT_NE(mkdtemp(others), nullptr);
    ASSERT_EQ(chmod(others, 0755), 0);
    ASSERT_EQ(chown(others, 65534, 65534), 0);  // nobody's
    how.turns_folder_taken_by = others;
  }
  struct RemoveFolder {
    const char* path;
    bool made;
    ~RemoveFolder() {
      if (made) {
        rmdir(path);
      }
    }
  } remove_others{others, GetParam().turns_folder_taken};
  start(how);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  screen += read_for(master(), 1500);
  EXPECT_EQ(count_of(screen, "1\t1\t1"), 2u) << "not both reports: " << screen;
  EXPECT_EQ(count_of(screen, kPrompt), 1u) << "both prompt at once";
  ASSERT_EQ(write(master(), "a", 1), 1);
  std::string second;
  ASSERT_TRUE(read_until(master(), &second, kPrompt)) << "no second prompt: " << second;
  EXPECT_EQ(without_cr(second), "\n" + kPrompt);
  EXPECT_TRUE(in_key_mode()) << "the second pause is not in key-at-a-time mode";
  sleep_ms(200);
  EXPECT_TRUE(still_running(pid_)) << "one key ended both";
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TwoPausesAtOnce,
    ::testing::Values(
        TurnsCase{"Inherited", false, false, LockHolder::kNobody, false},
        TurnsCase{"OpenedAsDevTty", true, false, LockHolder::kNobody, false},
        TurnsCase{"EveryStreamAsDevTty", false, true, LockHolder::kNobody, false},
        TurnsCase{"DevTtyLockedElsewhere", true, false, LockHolder::kDevTtyElsewhere, false},
        TurnsCase{"TurnsFolderTakenByAnotherUser", false, false, LockHolder::kNobody, true}),
    case_name<TurnsCase>);

// A record lock on the terminal's device or on /dev/tty, held by a program
// outside the session, by one of another terminal, or by the program's own
// parent (on all of the device, or on the byte of /dev/tty at the session's
// id), is no pause's turn: the prompt comes without the second's wait that a
// pause's own turn held where it is not waited for may cost, and a key ends
// the wait as always.
struct LockCase {
  const char* name;
  LockHolder holder;
};
void PrintTo(const LockCase& tested, std::ostream* os) { *os << tested.name; }

class ALockOnTheTerminal : public Terminal, public ::testing::WithParamInterface<LockCase> {};

TEST_P(ALockOnTheTerminal, DoesNotDelayThePrompt) {
  Start how;
  how.lock_holder = GetParam().holder;
  start(how);
  const auto started = Clock::now();
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt: " << screen;
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(700));
  EXPECT_EQ(without_cr(screen), golden_report() + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ALockOnTheTerminal,
    ::testing::Values(LockCase{"AnotherProcess", LockHolder::kAnotherProcess},
                      LockCase{"TheParent", LockHolder::kTheParent},
                      LockCase{"TheParentOnTheSessionsByte", LockHolder::kTheParentOnItsByte},
                      LockCase{"DevTtyOfAnotherTerminal", LockHolder::kDevTtyElsewhere}),
    case_name<LockCase>);

// Pauses on two terminals are not each other's turn: while one waits for its
// key, one on another terminal prompts without delay.
TEST_F(Terminal, APauseOnAnotherTerminalIsNotDelayed) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  const pid_t first = pid_;
  pid_ = -1;
  auto first_terminal = std::move(pty_);
  fresh_terminal();
  const auto started = Clock::now();
  start();
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt: " << screen;
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(600));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
  ASSERT_EQ(write(first_terminal->master(), "y", 1), 1);
  EXPECT_TRUE(ends_within(first, kAtOnce, exit_status(0)));
}

// A paste at the prompt: its first byte ends the wait, and none of the rest
// reaches whoever reads the terminal next (a shell would run it).
TEST_F(Terminal, APasteAtThePromptIsDiscardedWhole) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  const pid_t paster = fork();
  ASSERT_GE(paster, 0);
  if (paster == 0) {
    alarm(10);
    std::string chunk;
    while (chunk.size() < 1000) {
      chunk += "echo pasted\n";
    }
    for (int k = 0; k < 17; ++k) {
      if (write(master(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        _exit(1);
      }
      sleep_ms(1);
    }
    _exit(0);
  }
  ASSERT_TRUE(ended(exit_status(0), kEventually));
  ASSERT_TRUE(ends_within(paster, kEventually, exit_status(0))) << "the paste stalled";
  int queued = -1;
  ASSERT_EQ(ioctl(slave(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0) << "part of the paste is left for the shell";
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "part of the paste was echoed";
  EXPECT_TRUE(terminal_as_before());
}

// A signal just after the key, sent from 0 to 0.4 ms after it: the prompt
// line is ended exactly once, whether the key or the signal ends the
// program.
TEST_F(Terminal, ASignalJustAfterTheKeyStillEndsThePromptLine) {
  for (int run = 0; run < 80; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    start_again();
    std::string screen;
    ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
    ASSERT_EQ(write(master(), "x", 1), 1);
    // From at once to a little after the key has been read, as runs vary.
    const timespec delay = {0, 5000L * run};
    nanosleep(&delay, nullptr);
    kill(pid_, SIGTERM);
    EXPECT_TRUE(ends_within(pid_, kEventually, exit_status(0), killed_by(SIGTERM)));
    pid_ = -1;
    EXPECT_EQ(without_cr(read_for(master(), 100)), "\n") << "the prompt line is not ended once";
    EXPECT_TRUE(terminal_as_before());
  }
}

// ---- Under job control ----------------------------------------------------------

// How long a person takes to type fg after a stop; a stop this long is one
// the pause sees when it goes on.
constexpr long kUserTypesFgMs = 700;

TEST_F(Shell, CtrlZStopsWithTheTerminalRestoredAndFgResumesThePause) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);  // the suspend character
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  // The prompt line is ended before the stop: this shell, like dash, writes
  // its job message where the cursor is.
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  // Typed while stopped, and echoed as the shell's: not the key that ends
  // the pause.
  ASSERT_EQ(write(master(), "z", 1), 1);
  std::string echo;
  ASSERT_TRUE(read_until(master(), &echo, "z")) << "not echoed: " << echo;
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(""));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Ctrl-Z, then bg: the job waits stopped for input until fg, touching
// nothing, and fg brings the prompt back. The whole job stops, as the kernel
// stops a job that reads the terminal from the background, so that a shell
// that continues only a stopped job (bash) continues it: also where the
// program's parent is in the job (`sh -c 'newton; echo done'`), and where the
// caller blocked SIGCONT. Where the caller blocked SIGTTIN, or the parent in
// the job ignores it (timeout(1)) and so would keep the job running, it does
// not stop: it writes nothing, and prompts once it has the foreground.
struct BackgroundCase {
  const char* name;
  int blocked_signal;
  bool wrapped;
  bool wrapper_ignores_sigttin;
  bool stops_for_input;
};
void PrintTo(const BackgroundCase& tested, std::ostream* os) { *os << tested.name; }

class BgAfterCtrlZ : public Shell, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BgAfterCtrlZ, WaitsForTheForeground) {
  JobOptions options;
  options.blocked_signal = GetParam().blocked_signal;
  options.wrapped = GetParam().wrapped;
  options.wrapper_ignores_sigttin = GetParam().wrapper_ignores_sigttin;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  // In a wrapper the job's stop is seen once the wrapper stops, which may be
  // before the pause has ended its line: wait for the line's end itself.
  std::string ended;
  EXPECT_TRUE(read_until(master(), &ended, "\n")) << "the prompt line is not ended";
  ended += read_for(master(), 200);
  EXPECT_EQ(without_cr(ended), "\n") << "more than the prompt line's end";
  tell_shell('b');
  if (GetParam().stops_for_input) {
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTIN));
  } else {
    Event event;
    EXPECT_FALSE(next_event(&event, std::chrono::milliseconds(500)))
        << "it did not keep running: " << describe(event.status);
  }
  EXPECT_EQ(read_for(master(), 200), "") << "it wrote from the background";
  EXPECT_TRUE(terminal_as_before()) << "it changed the terminal from the background";
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(""));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BgAfterCtrlZ,
    ::testing::Values(BackgroundCase{"AsUsual", 0, false, false, true},
                      BackgroundCase{"SigcontBlocked", SIGCONT, false, false, true},
                      BackgroundCase{"InAWrapper", 0, true, false, true},
                      BackgroundCase{"InAWrapperThatIgnoresSigttin", 0, true, true, false},
                      BackgroundCase{"SigttinBlocked", SIGTTIN, false, false, false}),
    case_name<BackgroundCase>);

// Started in the background while another program reads the terminal, the
// pause leaves that program's settings and input alone: it waits stopped
// (for terminal output) until fg, and only then prompts and takes a key.
TEST_F(Shell, StartedInTheBackgroundItLeavesTheTerminalToTheForeground) {
  JobOptions options;
  options.layout = Layout::kBackgroundJob;
  start_job(options);
  ASSERT_EQ(write(master(), "no", 2), 2);  // typed to the reader at once
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTOU));
  ASSERT_EQ(write(master(), "tes\n", 4), 4);
  std::string line;
  ASSERT_TRUE(read_until(line_.read_end(), &line, "\n")) << "the reader got: " << line;
  EXPECT_EQ(line, "notes\n") << "the reader's input was taken or discarded";
  tell_shell('f');
  // The terminal echoed "no" for the reader while the report was written.
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
  std::string text = without_cr(screen);
  const std::size_t echo = text.find("no");
  ASSERT_NE(echo, std::string::npos) << text;
  text.erase(echo, 2);
  EXPECT_EQ(text, golden_report() + "tes\n" + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// SIGSTOP cannot be caught: the job stops in key-at-a-time mode, and a shell
// like dash leaves the terminal so. After fg the prompt is shown again, from
// the start of its line (no blank line after the shell's own). Continued in
// the background first (bg, kill -CONT), the job touches neither the terminal
// nor the screen: it stops for input until fg. All of it also where the
// caller blocked or ignored SIGCONT, when only looking shows the pause that
// it goes on.
struct SigstopCase {
  const char* name;
  bool bg_first;
  int blocked_signal;
  int ignored_signal;
};
void PrintTo(const SigstopCase& tested, std::ostream* os) { *os << tested.name; }

class AfterSigstop : public Shell, public ::testing::WithParamInterface<SigstopCase> {};

TEST_P(AfterSigstop, FgShowsThePromptAgain) {
  const SigstopCase& c = GetParam();
  JobOptions options;
  options.blocked_signal = c.blocked_signal;
  options.ignored_signal = c.ignored_signal;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(kill(job_, SIGSTOP), 0);
  const termios at_stop = settings_now();
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGSTOP, &at_stop));
  sleep_ms(kUserTypesFgMs);
  if (c.bg_first) {
    tell_shell('b');
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTIN, &at_stop));
    EXPECT_EQ(read_for(master(), 300), "") << "it wrote from the background";
  }
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\r"));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(Continues, AfterSigstop,
                         ::testing::Values(SigstopCase{"Fg", false, 0, 0},
                                           SigstopCase{"BgThenFg", true, 0, 0},
                                           SigstopCase{"FgSigcontBlocked", false, SIGCONT, 0},
                                           SigstopCase{"BgThenFgSigcontBlocked", true, SIGCONT, 0},
                                           SigstopCase{"FgSigcontIgnored", false, 0, SIGCONT},
                                           SigstopCase{"BgThenFgSigcontIgnored", true, 0, SIGCONT}),
                         case_name<SigstopCase>);

// A key, then Ctrl-Z before the rest of a paste could be discarded: the key
// ended the wait. The job stops with the terminal given back, and after fg
// it ends without prompting again.
TEST_F(Shell, AKeyThenCtrlZEndsWithoutANewPrompt) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "y", 1), 1);
  sleep_ms(10);
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  tell_shell('f');
  ASSERT_TRUE(ended(exit_status(0), kEventually));
  EXPECT_EQ(read_for(master(), 300), "") << "it prompted again";
  EXPECT_TRUE(terminal_as_before());
}

// Ctrl-Z, kill -TERM while stopped, fg: the signal that came during the stop
// is acted on first. The job is killed by SIGTERM with nothing more printed,
// the terminal as before; before the key and after it.
struct WhileStoppedCase {
  const char* name;
  bool key_first;
};
void PrintTo(const WhileStoppedCase& tested, std::ostream* os) { *os << tested.name; }

class SigtermWhileStopped : public Shell, public ::testing::WithParamInterface<WhileStoppedCase> {};

TEST_P(SigtermWhileStopped, EndsItAfterFgWithoutANewPrompt) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  if (GetParam().key_first) {
    ASSERT_EQ(write(master(), "y", 1), 1);
    sleep_ms(10);
  }
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  ASSERT_EQ(kill(job_, SIGTERM), 0);
  tell_shell('f');
  ASSERT_TRUE(ended(killed_by(SIGTERM), kEventually));
  EXPECT_EQ(read_for(master(), 300), "") << "it printed after fg";
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Moments, SigtermWhileStopped,
                         ::testing::Values(WhileStoppedCase{"BeforeTheKey", false},
                                           WhileStoppedCase{"AfterAKey", true}),
                         case_name<WhileStoppedCase>);

// A parent that takes the foreground for 30 ms and gives it back, five
// times: the wait goes on, in key mode, and a key ends it.
TEST_F(Shell, AForegroundTakenForAMomentLeavesTheWaitAsItWas) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  for (int k = 0; k < 5; ++k) {  // at any moment between two of its looks
    tell_shell('t');
    sleep_ms(70);
  }
  Event event;
  EXPECT_FALSE(next_event(&event, std::chrono::milliseconds(800))) << "the wait ended";
  EXPECT_TRUE(in_key_mode());
  EXPECT_EQ(read_for(master(), 100), "");
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// A second reader in the job: the parent reads a byte of the terminal while
// the prompt is up and takes the key. The pause never blocks in a read it
// was woken for: Ctrl-C still ends it at once, as always, with the terminal
// restored.
TEST_F(Shell, AKeyTakenByAnotherReaderLeavesTheWaitAsItWas) {
  JobOptions options;
  options.parent_reads = true;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "k", 1), 1);
  char taken = 0;
  ASSERT_TRUE(receive(line_.read_end(), &taken, 1, kAtOnce))
      << "the pause, not its parent, got the key";
  EXPECT_EQ(taken, 'k');
  EXPECT_TRUE(in_key_mode());
  ASSERT_EQ(write(master(), "\x03", 1), 1);
  ASSERT_TRUE(ended(exit_status(128 + SIGINT), kAtOnce)) << "Ctrl-C did not end the pause";
  EXPECT_TRUE(terminal_as_before());
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
}

// Two pauses in one job, the second waiting for its turn: Ctrl-Z, bg, and
// the first ended while the job is stopped for input. The second does not
// end for want of the foreground: it waits, and prompts after fg.
TEST_F(Shell, WaitingForItsTurnThenBgItWaitsForTheForeground) {
  JobOptions options;
  options.two_programs = true;
  start_job(options);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  ASSERT_TRUE(read_until_count(master(), &screen, "1\t1\t1", 2)) << "not both reports: " << screen;
  // The second has begun its pause (it handles Ctrl-Z) and waits for the turn.
  ASSERT_TRUE(eventually([this] { return has(signal_mask(second_, "SigCgt:"), SIGTSTP); }));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  tell_shell('b');
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTIN));
  ASSERT_EQ(kill(first_, SIGTERM), 0);
  read_for(master(), 100);
  tell_shell('f');
  std::string again;
  ASSERT_TRUE(read_until(master(), &again, kPrompt)) << "no prompt after fg: " << again;
  EXPECT_EQ(count_of(again, kPrompt), 1u) << "both prompt: " << again;
  ASSERT_EQ(write(master(), "y", 1), 1);
  ASSERT_TRUE(ended(exit_status(1), kEventually));  // the first was killed
  EXPECT_TRUE(terminal_as_before());
}

// A pause that has the turn, stopped by SIGSTOP, is not waiting for a key:
// one that waits for the turn behind it prompts within about a second, in
// the same job or another one. In the same job the stopped one, continued,
// prompts again once the other is done, and the terminal ends as before.
TEST_F(Shell, AStoppedPauseInAnotherJobDelaysThePromptAMomentAtMost) {
  JobOptions options;
  options.stopped_pause_holds_the_turn = true;
  start_job(options);
  // The first's report and prompt, and whatever of the second came with them.
  std::string first;
  ASSERT_TRUE(read_until(master(), &first, kPrompt)) << first;
  const auto started = Clock::now();
  std::string second = first.substr(first.find(kPrompt) + kPrompt.size());
  ASSERT_TRUE(read_until(master(), &second, kPrompt)) << "no second prompt: " << second;
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1800));
  EXPECT_EQ(without_cr(second), golden_report() + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

TEST_F(Shell, AStoppedPauseInTheSameJobDelaysTheOtherAMomentAtMost) {
  JobOptions options;
  options.two_programs = true;
  start_job(options);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  ASSERT_TRUE(read_until_count(master(), &screen, "1\t1\t1", 2)) << "not both reports: " << screen;
  ASSERT_EQ(kill(first_, SIGSTOP), 0);
  const auto stopped = Clock::now();
  std::string second;
  ASSERT_TRUE(read_until(master(), &second, kPrompt)) << "no second prompt: " << second;
  EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(1800));
  ASSERT_EQ(write(master(), "y", 1), 1);
  EXPECT_EQ(without_cr(read_for(master(), 300)), "\n") << "the second did not end";
  ASSERT_EQ(kill(first_, SIGCONT), 0);
  std::string again;
  ASSERT_TRUE(read_until(master(), &again, kPrompt)) << "no prompt from the first: " << again;
  EXPECT_EQ(again, "\r" + kPrompt);
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// In the background in an orphaned process group no job-control shell can
// bring it to the foreground, and the kernel will not stop it: no pause, and
// the terminal is left to its foreground group.
TEST_F(Shell, NoPauseInTheBackgroundOfAnOrphanedGroup) {
  JobOptions options;
  options.layout = Layout::kOrphanedJob;
  start_job(options);
  std::string screen;
  read_until(master(), &screen, "1\t1\t1");
  ASSERT_TRUE(ends_within(job_, kEventually, exit_status(0)))
      << "it waited where nobody can bring it to the foreground";
  job_ = -1;
  screen += read_for(master(), 200);
  EXPECT_EQ(without_cr(screen), golden_report()) << "a prompt was shown";
  EXPECT_TRUE(terminal_as_before());
}

// The shell that ran the program dies (kill -9 of an inner `dash -i`), and
// the shell before it takes the terminal back. The pause, now in the
// background of an orphaned group, lets go once the foreground has been
// elsewhere for 0.5 s, not sooner, and within a second: it ends with status
// 0 and takes none of the keys typed next. It puts back the settings it
// found where nobody else has changed them; a shell that turned echo off
// keeps its own.
struct LostCase {
  const char* name;
  bool echo_off;
};
void PrintTo(const LostCase& tested, std::ostream* os) { *os << tested.name; }

class WhenItsShellDies : public Shell, public ::testing::WithParamInterface<LostCase> {};

TEST_P(WhenItsShellDies, ItLetsGoOfTheTerminal) {
  JobOptions options;
  options.layout = Layout::kInnerShellJob;
  options.echo_off_when_taken_back = GetParam().echo_off;
  start_job(options);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  // Its shell dies late in the pause's first look after the prompt: the
  // half second is counted from the move, not in looks.
  sleep_ms(80);
  tell_shell('k');
  inner_ = -1;
  long long moved_ns = 0;
  ASSERT_TRUE(receive(from_shell_.read_end(), &moved_ns, sizeof moved_ns, kEventually));
  const Clock::time_point moved{std::chrono::nanoseconds(moved_ns)};
  ASSERT_TRUE(ends_within(job_, std::chrono::milliseconds(1500), exit_status(0)))
      << "the pause still holds the terminal";
  EXPECT_GE(Clock::now() - moved, std::chrono::milliseconds(500)) << "it let go too soon";
  job_ = -1;
  termios expected = before_;
  if (GetParam().echo_off) {
    expected.c_lflag &= static_cast<tcflag_t>(~ECHO);
  }
  EXPECT_TRUE(same_settings(expected, settings_now())) << "not the settings it should leave";
  const std::string typed = "echo hello\n";
  ASSERT_EQ(write(master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  read_until(line_.read_end(), &got, "\n");
  EXPECT_EQ(got, typed) << "the shell lost keys";
}

INSTANTIATE_TEST_SUITE_P(Shells, WhenItsShellDies,
                         ::testing::Values(LostCase{"SettingsAsFound", false},
                                           LostCase{"ShellTurnsEchoOff", true}),
                         case_name<LostCase>);

// ---- Without a terminal ---------------------------------------------------------

// Runs the program with standard input on /dev/null, standard error on a
// pipe, and standard output as set_stdout leaves it.
struct Outcome {
  ::testing::AssertionResult ended = ::testing::AssertionFailure();
  std::string err;
};

template <typename SetStdout>
Outcome run_with_stdout(SetStdout set_stdout) {
  Pipe err;
  const pid_t pid = fork();
  if (pid == 0) {
    set_stdout();
    exec_newton(open("/dev/null", O_RDONLY), STDOUT_FILENO, err.write_end());
  }
  err.close_write();
  Outcome run;
  run.err = read_all(err.read_end());
  run.ended = ends_within(pid, kEventually, exit_status(1));
  return run;
}

TEST(WriteFailure, ExitsOneWithOneLineOnStandardError) {
  const Outcome full = run_with_stdout([] {
    const int fd = open("/dev/full", O_WRONLY);
    dup2(fd, STDOUT_FILENO);
  });
  EXPECT_TRUE(full.ended);
  EXPECT_EQ(full.err, "newton: write error: " + std::string(std::strerror(ENOSPC)) + "\n");

  const Outcome closed = run_with_stdout([] { close(STDOUT_FILENO); });
  EXPECT_TRUE(closed.ended);
  EXPECT_EQ(closed.err, "newton: write error: " + std::string(std::strerror(EBADF)) + "\n");
}

}  // namespace
