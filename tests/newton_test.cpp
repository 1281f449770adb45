// The newton program run as a separate process, as a person runs it: in a
// pseudo-terminal, where it pauses, as a job under job control, and with its
// standard output on a full device or closed. What the pause promises is
// stated in platform/console_pause.h; each case here checks a part of it.
// The terminals, processes, the job-control shell tests/job_shell.cpp and
// tmux are driven through tests/newton_harness.h.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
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

// Each signal whose default action ends a program (faults and real-time
// signals aside) ends the wait that way, with the terminal as it was and the prompt
// line ended.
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
        SignalCase{"SIGUSR1", SIGUSR1, nullptr}, SignalCase{"SIGUSR2", SIGUSR2, nullptr},
        SignalCase{"SIGALRM", SIGALRM, nullptr}, SignalCase{"SIGPIPE", SIGPIPE, nullptr},
        SignalCase{"SIGABRT", SIGABRT, nullptr}, SignalCase{"SIGXCPU", SIGXCPU, nullptr},
        SignalCase{"SIGXFSZ", SIGXFSZ, nullptr}, SignalCase{"SIGVTALRM", SIGVTALRM, nullptr},
        SignalCase{"SIGPROF", SIGPROF, nullptr}, SignalCase{"SIGIO", SIGIO, nullptr},
        SignalCase{"SIGPWR", SIGPWR, nullptr}, SignalCase{"SIGSTKFLT", SIGSTKFLT, nullptr}),
    case_name<SignalCase>);

// In an orphaned process group the kernel discards a stop: run as the
// session's leader (`tmux new-window newton`, `ssh -t host newton`), or in a
// group whose first process left. Ctrl-Z ends the prompt line once, and the
// wait goes on: no prompt drawn again, nothing more written.
struct CannotStopCase {
  const char* name;
  bool group_left_orphaned;
};
void PrintTo(const CannotStopCase& tested, std::ostream* os) { *os << tested.name; }

class SuspendKeyThatCannotStop : public Terminal,
                                 public ::testing::WithParamInterface<CannotStopCase> {};

TEST_P(SuspendKeyThatCannotStop, LeavesTheWaitAsItWas) {
  Start how;
  how.group_left_orphaned = GetParam().group_left_orphaned;
  start(how);
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(write(master(), "\x1a", 1), 1);
    // Key mode back, no output for a while: the Ctrl-Z is done with.
    EXPECT_TRUE(eventually([this] { return in_key_mode(); }));
    EXPECT_EQ(without_cr(read_for(master(), 300)), k == 0 ? "\n" : "") << "Ctrl-Z " << k + 1;
    EXPECT_TRUE(still_running(pid_));
  }
  ASSERT_EQ(write(master(), "y", 1), 1);
  ASSERT_TRUE(ended(exit_status(0), kAtOnce));
  EXPECT_EQ(read_for(master(), 200), "") << "the key was echoed or more was printed";
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Orphans, SuspendKeyThatCannotStop,
                         ::testing::Values(CannotStopCase{"SessionLeader", false},
                                           CannotStopCase{"GroupLeftOrphaned", true}),
                         case_name<CannotStopCase>);

// A SIGCONT to a pause that was never stopped shows the prompt again over
// itself, from the start of its line: one prompt on the screen, the wait on.
TEST_F(Terminal, AStraySigcontRedrawsThePromptInPlace) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  std::string screen;
  for (std::size_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    ASSERT_TRUE(read_until_count(master(), &screen, kPrompt, k)) << screen;
  }
  screen += read_for(master(), 200);
  EXPECT_EQ(screen, "\r" + kPrompt + "\r" + kPrompt + "\r" + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Key-mode settings changed from elsewhere while it waits (`stty echo time 5
// -F /dev/pts/N`): each changed one is the user's and stays, and the key
// puts back the others, each by itself.
TEST_F(Terminal, KeyModeSettingsChangedMeanwhileStayTheOthersComeBack) {
  start();
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  termios changed = settings_now();
  changed.c_lflag |= ECHO;
  changed.c_cc[VTIME] = 5;
  ASSERT_EQ(tcsetattr(slave(), TCSANOW, &changed), 0);
  before_.c_cc[VTIME] = 5;  // what the terminal is to end with
  ASSERT_EQ(write(master(), "y", 1), 1);
  ASSERT_TRUE(ended(exit_status(0), kAtOnce));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "y\n") << "not the key's echo, then the line end";
  EXPECT_TRUE(terminal_as_before());
}

// Output stopped from outside (`tcflow(fd, TCOOFF)`), then a SIGCONT that
// redraws the prompt: the pause never blocks in a write, so Ctrl-C and
// SIGTERM still end it at once, the terminal restored; and once output goes
// on, the held prompt comes whole. (Echo turned on from elsewhere first: key
// mode set again shows that the redraw has begun.)
TEST_F(Terminal, WithOutputStoppedSignalsStillEndIt) {
  for (const SignalCase c :
       {SignalCase{"CtrlC", SIGINT, "\x03"}, SignalCase{"SIGTERM", SIGTERM, nullptr},
        SignalCase{"OutputGoesOn", 0, nullptr}}) {
    SCOPED_TRACE(c.name);
    start_again();
    ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
    termios echo = settings_now();
    echo.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(slave(), TCSANOW, &echo), 0);
    ASSERT_EQ(tcflow(slave(), TCOOFF), 0);
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    ASSERT_TRUE(eventually([this] { return in_key_mode(); })) << "no redraw";
    if (c.sig == 0) {
      ASSERT_EQ(tcflow(slave(), TCOON), 0);
      std::string screen;
      EXPECT_TRUE(read_until(master(), &screen, kPrompt)) << "the held prompt was lost: " << screen;
      EXPECT_EQ(screen, "\r" + kPrompt);
      ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
      continue;
    }
    if (c.keys != nullptr) {
      ASSERT_EQ(write(master(), c.keys, 1), 1);
    } else {
      ASSERT_EQ(kill(pid_, c.sig), 0);
    }
    const auto result = ended(killed_by(c.sig), kAtOnce);
    tcflow(slave(), TCOON);
    EXPECT_TRUE(result) << "a write held it up";
    EXPECT_TRUE(terminal_as_before());
  }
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
// terminal's device, and with all of /dev/tty locked by a program of another
// terminal (anyone may lock it; the turn is the terminal's own device), and
// with all of the terminal's device record-locked by their parent (`python3
// -c 'fcntl.lockf(…)'` running `xargs -o -P2`): no record lock is a turn.
struct TurnsCase {
  const char* name;
  bool input_as_dev_tty;
  bool all_as_dev_tty;
  LockHolder lock_holder;
};
void PrintTo(const TurnsCase& tested, std::ostream* os) { *os << tested.name; }

class TwoPausesAtOnce : public Terminal, public ::testing::WithParamInterface<TurnsCase> {};

TEST_P(TwoPausesAtOnce, TakeTurns) {
  Start how;
  how.two_programs = true;
  how.input_as_dev_tty = GetParam().input_as_dev_tty;
  how.all_as_dev_tty = GetParam().all_as_dev_tty;
  how.lock_holder = GetParam().lock_holder;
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
    ::testing::Values(TurnsCase{"Inherited", false, false, LockHolder::kNobody},
                      TurnsCase{"OpenedAsDevTty", true, false, LockHolder::kNobody},
                      TurnsCase{"EveryStreamAsDevTty", false, true, LockHolder::kNobody},
                      TurnsCase{"DevTtyLockedElsewhere", true, false, LockHolder::kDevTtyElsewhere},
                      TurnsCase{"DeviceLockedByTheParent", true, false, LockHolder::kTheParent}),
    case_name<TurnsCase>);

// A record lock on the terminal's device or on /dev/tty, held by a program
// outside the session, by one of another terminal, or by the program's own
// parent (which waits for it: a turn it waited for would never come), is no
// pause's turn: the prompt comes at once, and a key ends the wait as always.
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

INSTANTIATE_TEST_SUITE_P(Holders, ALockOnTheTerminal,
                         ::testing::Values(LockCase{"AnotherProcess", LockHolder::kAnotherProcess},
                                           LockCase{"TheParent", LockHolder::kTheParent},
                                           LockCase{"DevTtyOfAnotherTerminal",
                                                    LockHolder::kDevTtyElsewhere}),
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

// A paste at the prompt, for longer than the quiet that ends the discard:
// its first byte ends the wait, and none of the rest reaches whoever reads
// the terminal next (a shell would run it).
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
    // Longer than the quiet that ends it (40 ms), well within its 1 s.
    for (int k = 0; k < 30; ++k) {
      if (write(master(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        _exit(1);
      }
      sleep_ms(5);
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

// The state letter of /proc/PID/stat ('T' stopped), or '?'.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// ---- Under job control ----------------------------------------------------------

// Two pauses in one job, both reading /dev/tty as `xargs -o -P2` gives it:
// sh's status is the first one's or'ed with the second one's.
std::vector<std::string> two_programs() {
  return {"sh", "-c",
          "newton </dev/tty & first=$!; newton </dev/tty; second=$?; wait $first; "
          "exit $(($? | second))"};
}

// Ctrl-Z stops the job with the terminal restored and the prompt line ended
// (this shell, like dash, writes its job message where the cursor is); fg
// shows the prompt again from the start of its line. A second Ctrl-Z after
// fg stops it again the same way.
TEST_F(Shell, CtrlZStopsWithTheTerminalRestoredAndFgResumesThePause) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("Ctrl-Z " + std::to_string(k + 1));
    ASSERT_EQ(write(master(), "\x1a", 1), 1);  // the suspend character
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
    // Typed while stopped, and echoed as the shell's: not the key that ends
    // the pause.
    ASSERT_EQ(write(master(), "z", 1), 1);
    std::string echo;
    ASSERT_TRUE(read_until(master(), &echo, "z")) << "not echoed: " << echo;
    tell_shell("fg");
    ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\r"));
  }
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Ctrl-Z, then bg: out of the foreground the pause reads as any program
// there does, so the whole job stops by SIGTTIN, touching nothing, and fg
// brings the prompt back, however deep the program sits in the job: alone,
// under a parent (`sh -c 'newton; exit'`), two levels deep, and where the
// caller blocked SIGCONT. The line is ended before the job stops, also
// where a wrapper stops with it.
struct BackgroundCase {
  const char* name;
  int blocked_signal;
  std::vector<std::string> command;
};
void PrintTo(const BackgroundCase& tested, std::ostream* os) { *os << tested.name; }

class BgAfterCtrlZ : public Shell, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BgAfterCtrlZ, WaitsForTheForeground) {
  const BackgroundCase& c = GetParam();
  JobOptions options;
  options.blocked_signal = c.blocked_signal;
  options.command = c.command;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  tell_shell("bg");
  ASSERT_NO_FATAL_FAILURE(expect_waits_in_background());
  tell_shell("fg");
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\r"));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(Jobs, BgAfterCtrlZ,
                         ::testing::Values(BackgroundCase{"AsUsual", 0, {}},
                                           BackgroundCase{"SigcontBlocked", SIGCONT, {}},
                                           BackgroundCase{"InAWrapper", 0, under_sh()},
                                           BackgroundCase{"TwoLevelsDeep", 0,
                                                          under_sh("sh -c 'newton; exit'")}),
                         case_name<BackgroundCase>);

// Where a read out of the foreground could not stop (the caller ignored or
// blocked SIGTTIN), it fails, and the pause ends after bg as such a read
// would end `cat`: status 0, nothing written, the terminal as before.
struct NoStopCase {
  const char* name;
  bool blocked;  // otherwise ignored
};
void PrintTo(const NoStopCase& tested, std::ostream* os) { *os << tested.name; }

class WhereNoReadCouldStop : public Shell, public ::testing::WithParamInterface<NoStopCase> {};

TEST_P(WhereNoReadCouldStop, BgEndsIt) {
  JobOptions options;
  (GetParam().blocked ? options.blocked_signal : options.ignored_signal) = SIGTTIN;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  tell_shell("bg");
  ASSERT_TRUE(ended(exit_status(0), kAtOnce));
  EXPECT_EQ(read_for(master(), 200), "") << "it wrote from the background";
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(TtinSignal, WhereNoReadCouldStop,
                         ::testing::Values(NoStopCase{"Blocked", true},
                                           NoStopCase{"Ignored", false}),
                         case_name<NoStopCase>);

// Under `timeout` without --foreground, which ignores the terminal's stops
// and, where it is not its group's leader already, gives its command a group
// of its own, the program never reaches the foreground once out of it, as
// every program reading the terminal there: stopped by SIGTTIN while the
// shell sees timeout running, no prompt after fg, the terminal untouched.
// As the shell's job (after Ctrl-Z and bg), or in a wrapper (from the start).
struct TimeoutCase {
  const char* name;
  std::vector<std::string> command;
  bool ctrl_z_then_bg;
};
void PrintTo(const TimeoutCase& tested, std::ostream* os) { *os << tested.name; }

class UnderTimeout : public Shell, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(UnderTimeout, ItNeverReachesTheForeground) {
  const TimeoutCase& c = GetParam();
  JobOptions options;
  options.command = c.command;
  start_job(options);
  std::string screen;
  if (c.ctrl_z_then_bg) {
    ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
    ASSERT_EQ(write(master(), "\x1a", 1), 1);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
    tell_shell("bg");
  }
  pid_t pid = -1;
  ASSERT_TRUE(eventually([&] {
    const auto found = programs();
    pid = found.size() == 1 ? found[0] : -1;
    return pid > 0 && state_of(pid) == 'T';
  })) << "it was not stopped";
  screen += read_for(master(), 200);
  EXPECT_EQ(without_cr(screen), c.ctrl_z_then_bg ? "" : golden_report());
  expect_no_event("the shell saw the job stop or end");
  tell_shell("fg");
  EXPECT_EQ(read_for(master(), 300), "") << "it prompted";
  EXPECT_EQ(state_of(pid), 'T');
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, UnderTimeout,
    ::testing::Values(TimeoutCase{"AsTheJob", {"timeout", "600", "newton"}, true},
                      TimeoutCase{"InAWrapper", under_sh("timeout 600 newton"), false}),
    case_name<TimeoutCase>);

// Started in the background while another program reads the terminal, the
// pause leaves that program's settings and input alone: it writes nothing
// and waits until fg, and only then prompts and takes a key.
TEST_F(Shell, StartedInTheBackgroundItLeavesTheTerminalToTheForeground) {
  JobOptions options;
  options.background = true;
  start_job(options);
  ASSERT_EQ(write(master(), "no", 2), 2);  // typed to the reader at once
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, "1\t1\t1")) << screen;
  Event event;  // it waits stopped, as a read there would
  ASSERT_TRUE(next_event(&event, kEventually)) << "it did not wait in the background";
  EXPECT_TRUE(event.kind == 's' && event.number == SIGTTIN) << describe(event);
  ASSERT_EQ(write(master(), "tes\n", 4), 4);
  std::string line;
  ASSERT_TRUE(next_said("line", &line, kEventually)) << "the reader got nothing";
  EXPECT_EQ(line, "notes") << "the reader's input was taken or discarded";
  EXPECT_TRUE(terminal_as_before());
  tell_shell("fg");
  // The terminal echoed "no" for the reader while the report was written.
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
  std::string text = without_cr(screen);
  const std::size_t echo = text.find("no");
  ASSERT_NE(echo, std::string::npos) << text;
  text.erase(echo, 2);
  EXPECT_EQ(text, golden_report() + "tes\n" + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// SIGSTOP cannot be caught: the job stops in key-at-a-time mode. After fg
// the prompt is shown again from the start of its line, and one key, without
// Enter, ends the wait with the terminal as the user last set it: where the
// shell left the terminal so (dash), where it put its own settings back
// during the stop (bash), where `stty erase ^H` or `stty echo` was run from
// elsewhere meanwhile (that change stays, the other fields come back), and
// where the caller ignored SIGCONT. Continued in the background first (bg),
// the job writes nothing until fg, and changes the settings only where they
// are still the pause's own.
struct SigstopCase {
  const char* name;
  bool bg_first;
  bool shell_restores_settings;
  bool erase_changed;
  bool echo_changed = false;  // `stty echo` from elsewhere: one key-mode field
  int ignored_signal = 0;
};
void PrintTo(const SigstopCase& tested, std::ostream* os) { *os << tested.name; }

class AfterSigstop : public Shell, public ::testing::WithParamInterface<SigstopCase> {};

TEST_P(AfterSigstop, FgShowsThePromptAgain) {
  const SigstopCase& c = GetParam();
  JobOptions options;
  options.shell_restores_settings = c.shell_restores_settings;
  options.ignored_signal = c.ignored_signal;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  const termios at_stop = settings_now();
  ASSERT_EQ(kill(job_, SIGSTOP), 0);
  ASSERT_NO_FATAL_FAILURE(
      expect_stopped_by(SIGSTOP, c.shell_restores_settings ? &before_ : &at_stop));
  termios at_bg = before_;  // the pause's own settings then go back
  if (c.erase_changed) {
    termios changed = settings_now();
    changed.c_cc[VERASE] = '\b';
    ASSERT_EQ(tcsetattr(slave(), TCSANOW, &changed), 0);
    before_.c_cc[VERASE] = '\b';  // what the terminal is to end with
    at_bg = changed;              // not the pause's any more: left as it is
  }
  if (c.echo_changed) {
    termios changed = settings_now();
    changed.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(slave(), TCSANOW, &changed), 0);
  }
  if (c.bg_first) {
    tell_shell("bg");
    ASSERT_NO_FATAL_FAILURE(expect_waits_in_background(&at_bg));
  }
  tell_shell("fg");
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\r"));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(
    Continues, AfterSigstop,
    ::testing::Values(SigstopCase{"Fg", false, false, false},
                      SigstopCase{"BgThenFg", true, false, false},
                      SigstopCase{"ShellRestoresItsSettings", false, true, false},
                      SigstopCase{"EraseChangedMeanwhile", false, false, true},
                      SigstopCase{"EraseChangedThenBgThenFg", true, false, true},
                      SigstopCase{"EchoTurnedOnMeanwhile", false, false, false, true},
                      SigstopCase{"SigcontIgnored", false, false, false, false, SIGCONT}),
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
  tell_shell("fg");
  ASSERT_TRUE(ended(exit_status(0), kEventually));
  EXPECT_EQ(read_for(master(), 300), "") << "it prompted again";
  EXPECT_TRUE(terminal_as_before());
}

// A signal that comes while the job is stopped is acted on at the continue
// (as for any stopped program), before anything else: the job ends by it
// with nothing more printed and the terminal as before. Ctrl-Z, kill -TERM,
// fg (before the key and after it, and after bg, stopped by SIGTTIN); and
// bash's `kill %1`, which sends SIGTERM and then SIGCONT, on a job stopped
// by kill -STOP or by Ctrl-Z: it goes on out of the foreground, where it
// would stop again.
enum class Stop { kCtrlZ, kCtrlZThenBg, kSigstop };
struct WhileStoppedCase {
  const char* name;
  bool key_first;
  Stop stop;
  bool kill_percent;  // otherwise kill -TERM, then fg
};
void PrintTo(const WhileStoppedCase& tested, std::ostream* os) { *os << tested.name; }

class SigtermWhileStopped : public Shell, public ::testing::WithParamInterface<WhileStoppedCase> {};

TEST_P(SigtermWhileStopped, EndsItWithoutANewPrompt) {
  const WhileStoppedCase& c = GetParam();
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  if (c.key_first) {
    ASSERT_EQ(write(master(), "y", 1), 1);
    sleep_ms(10);
  }
  if (c.stop == Stop::kSigstop) {
    const termios at_stop = settings_now();
    ASSERT_EQ(kill(job_, SIGSTOP), 0);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGSTOP, &at_stop));
  } else {
    ASSERT_EQ(write(master(), "\x1a", 1), 1);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  }
  if (c.stop == Stop::kCtrlZThenBg) {
    tell_shell("bg");
    ASSERT_NO_FATAL_FAILURE(expect_waits_in_background());
  }
  if (c.kill_percent) {
    ASSERT_EQ(kill(-job_, SIGTERM), 0);
    ASSERT_EQ(kill(-job_, SIGCONT), 0);
  } else {
    ASSERT_EQ(kill(job_, SIGTERM), 0);
    tell_shell("fg");
  }
  ASSERT_TRUE(ended(killed_by(SIGTERM), kEventually));
  EXPECT_EQ(read_for(master(), 300), "") << "it printed after the stop";
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SigtermWhileStopped,
    ::testing::Values(WhileStoppedCase{"BeforeTheKey", false, Stop::kCtrlZ, false},
                      WhileStoppedCase{"AfterAKey", true, Stop::kCtrlZ, false},
                      WhileStoppedCase{"AfterBg", false, Stop::kCtrlZThenBg, false},
                      WhileStoppedCase{"KillPercentAfterSigstop", false, Stop::kSigstop, true},
                      WhileStoppedCase{"KillPercentAfterCtrlZ", false, Stop::kCtrlZ, true},
                      WhileStoppedCase{"KillPercentAfterBg", false, Stop::kCtrlZThenBg, true}),
    case_name<WhileStoppedCase>);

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
  std::string taken;
  ASSERT_TRUE(next_said("read", &taken, kAtOnce)) << "the pause, not its parent, got the key";
  EXPECT_EQ(taken, "k");
  EXPECT_TRUE(in_key_mode());
  ASSERT_EQ(write(master(), "\x03", 1), 1);
  ASSERT_TRUE(ended(exit_status(128 + SIGINT), kAtOnce)) << "Ctrl-C did not end the pause";
  EXPECT_TRUE(terminal_as_before());
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
}

// Two pauses in one job, the second waiting for its turn: both reports,
// then the first prompt alone; once both have begun their pause (they
// handle Ctrl-Z), their pids, the one with the turn first.
std::vector<pid_t> expect_one_prompt_of_two(int master, const std::vector<pid_t>& found_later,
                                            pid_t session) {
  std::string screen;
  EXPECT_TRUE(read_until(master, &screen, kPrompt)) << screen;
  // To the end of the second report's last line, which may come after the
  // prompt.
  EXPECT_TRUE(read_until_count(master, &screen, "1\t1\t1\r\n", 2))
      << "not both reports: " << screen;
  std::vector<pid_t> found = found_later;
  EXPECT_TRUE(eventually([&] {
    found = programs_of_session(session);
    return found.size() == 2 && has(signal_mask(found[0], "SigCgt:"), SIGTSTP) &&
           has(signal_mask(found[1], "SigCgt:"), SIGTSTP) && turn_holder(found) > 0;
  })) << "not two pauses, one with the turn";
  if (found.size() == 2 && turn_holder(found) == found[1]) {
    std::swap(found[0], found[1]);
  }
  return found;
}

// Ctrl-Z and fg: exactly one of them prompts again, and after its key the
// other, and the terminal ends as before.
TEST_F(Shell, TwoPausesTakingTurnsCtrlZThenFgShowOnePrompt) {
  JobOptions options;
  options.command = two_programs();
  start_job(options);
  const auto pids = expect_one_prompt_of_two(master(), {}, shell_);
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  read_for(master(), 200);
  tell_shell("fg");
  std::string again;
  ASSERT_TRUE(read_until(master(), &again, kPrompt)) << "no prompt after fg: " << again;
  again += read_for(master(), 500);
  // Either may have the turn now; one that prompted before starts with CR.
  EXPECT_TRUE(again == kPrompt || again == "\r" + kPrompt) << "not exactly one prompt: " << again;
  ASSERT_EQ(write(master(), "a", 1), 1);
  std::string second;
  ASSERT_TRUE(read_until(master(), &second, kPrompt)) << "no second prompt: " << second;
  EXPECT_EQ(count_of(second, kPrompt), 1u) << second;
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Ctrl-Z, bg (the job stops by SIGTTIN), and the one with the turn killed
// meanwhile: the other does not end for want of the foreground; it prompts
// after fg.
TEST_F(Shell, WaitingForItsTurnThenBgItWaitsForTheForeground) {
  JobOptions options;
  options.command = two_programs();
  start_job(options);
  const auto pids = expect_one_prompt_of_two(master(), {}, shell_);
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  tell_shell("bg");
  ASSERT_NO_FATAL_FAILURE(expect_waits_in_background());
  ASSERT_EQ(kill(pids[0], SIGTERM), 0);
  tell_shell("fg");
  std::string again;
  ASSERT_TRUE(read_until(master(), &again, kPrompt)) << "no prompt after fg: " << again;
  again += read_for(master(), 300);
  EXPECT_EQ(count_of(again, kPrompt), 1u) << "both prompt: " << again;
  ASSERT_EQ(write(master(), "y", 1), 1);
  ASSERT_TRUE(ended(exit_status(128 + SIGTERM), kEventually));  // the first was killed
  EXPECT_TRUE(terminal_as_before());
}

// The shell that ran the program dies (kill -9 of an inner shell), and the
// shell before it takes the terminal back. The pause lets go within a
// second and takes none of the keys typed next. In the foreground it ends
// with status 0 and puts back the settings it found where they are still
// the whole of what it set (a shell that turned echo off keeps its own).
// After Ctrl-Z and bg no shell can bring the job back: every program of it
// ends, as a reader stopped there would, alone or in a wrapper.
struct LostCase {
  const char* name;
  bool echo_off;
  bool background;  // Ctrl-Z and bg first
  std::vector<std::string> command;
};
void PrintTo(const LostCase& tested, std::ostream* os) { *os << tested.name; }

class WhenItsShellDies : public Shell, public ::testing::WithParamInterface<LostCase> {};

TEST_P(WhenItsShellDies, ItLetsGoOfTheTerminal) {
  const LostCase& c = GetParam();
  JobOptions options;
  options.inner_shell = true;
  options.echo_off_when_taken_back = c.echo_off;
  options.command = c.command;
  start_job(options);
  if (c.command == two_programs()) {
    ASSERT_EQ(expect_one_prompt_of_two(master(), {}, shell_).size(), 2u);
  } else {
    std::string screen;
    ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  }
  if (c.background) {
    ASSERT_EQ(write(master(), "\x1a", 1), 1);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
    read_for(master(), 200);  // the prompt line's end
    tell_shell("bg");
    ASSERT_NO_FATAL_FAILURE(expect_waits_in_background());
  }
  ASSERT_EQ(kill(inner_, SIGKILL), 0);
  std::string taken;
  ASSERT_TRUE(next_said("taken-back", &taken, kEventually));
  if (c.background) {
    EXPECT_TRUE(eventually([&] { return gone(job_) && programs().empty(); },
                           std::chrono::milliseconds(1000)))
        << "a program of the job still runs";
  } else {
    ASSERT_TRUE(ends_within(job_, std::chrono::milliseconds(1000), exit_status(0)))
        << "the pause still holds the terminal";
  }
  termios expected = before_;
  if (c.echo_off) {
    expected.c_lflag &= static_cast<tcflag_t>(~ECHO);
  }
  EXPECT_TRUE(same_settings(expected, settings_now())) << "not the settings it should leave";
  const std::string typed = "echo hello\n";
  ASSERT_EQ(write(master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  EXPECT_TRUE(next_said("line", &got, kEventually));
  EXPECT_EQ(got, "echo hello") << "the shell lost keys";
}

INSTANTIATE_TEST_SUITE_P(Shells, WhenItsShellDies,
                         ::testing::Values(LostCase{"SettingsAsFound", false, false, {}},
                                           LostCase{"ShellTurnsEchoOff", true, false, {}},
                                           LostCase{"AfterBg", false, true, {}},
                                           LostCase{"AfterBgInAWrapper", false, true, under_sh()},
                                           LostCase{"AfterBgTwoInAWrapper", false, true,
                                                    two_programs()}),
                         case_name<LostCase>);

// The terminal hangs up (its window closed: the shell killed, the master
// side closed) under two pauses in a wrapped job, the second waiting for its
// turn: every program of the job is gone within a second, spinning nowhere.
// In the foreground with SIGHUP ignored (`nohup`), and in the background
// after Ctrl-Z and bg, where no SIGHUP comes.
struct HangUpCase {
  const char* name;
  bool background;
};
void PrintTo(const HangUpCase& tested, std::ostream* os) { *os << tested.name; }

class WhenTheTerminalHangsUp : public Shell, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(WhenTheTerminalHangsUp, EveryProgramOfTheJobEnds) {
  JobOptions options;
  options.command = two_programs();
  options.ignored_signal = GetParam().background ? 0 : SIGHUP;
  start_job(options);
  const auto pids = expect_one_prompt_of_two(master(), {}, shell_);
  ASSERT_EQ(pids.size(), 2u);
  if (GetParam().background) {
    ASSERT_EQ(write(master(), "\x1a", 1), 1);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
    tell_shell("bg");
    ASSERT_NO_FATAL_FAILURE(expect_waits_in_background());
  }
  ASSERT_EQ(kill(shell_, SIGKILL), 0);
  waitpid(shell_, nullptr, 0);
  pty_->close_master();
  // Ended by the hang-up, or by a SIGHUP (the kernel's, to a group orphaned
  // with a stopped member), with whatever status that gives.
  EXPECT_TRUE(eventually([&] { return gone(job_) && gone(pids[0]) && gone(pids[1]); },
                         std::chrono::milliseconds(1000)))
      << "a program of the job still runs after the hang-up";
}

INSTANTIATE_TEST_SUITE_P(HangUps, WhenTheTerminalHangsUp,
                         ::testing::Values(HangUpCase{"InTheForeground", false},
                                           HangUpCase{"InTheBackground", true}),
                         case_name<HangUpCase>);

// ---- In real shells, in tmux ------------------------------------------------------

// The prompt as tmux shows a line that ends with it (trailing blanks dropped).
const std::string kPromptShown = kPrompt.substr(0, kPrompt.size() - 1);

class InAShell : public InTmux {
 protected:
  // The window's one program, once it is in `state` ('S' waiting, 'T' stopped).
  pid_t program_in(char state) {
    pid_t pid = -1;
    eventually([&] {
      const auto found = programs();
      pid = found.size() == 1 ? found[0] : -1;
      return pid > 0 && state_of(pid) == state;
    });
    return pid;
  }
  // Runs `line`; the pause's prompt comes, in key mode: its pid.
  pid_t prompts_after(const std::string& line) {
    type(line);
    key("Enter");
    EXPECT_TRUE(shows(kPromptShown)) << screen();
    EXPECT_TRUE(eventually([this] { return key_mode_on(); })) << "no key mode";
    return program_in('S');
  }
  // The terminal's foreground group is the shell's (tpgid, the 8th field of
  // /proc/PID/stat: tcgetpgrp() answers only on one's own terminal).
  bool shell_has_terminal() const {
    std::ifstream stat("/proc/" + std::to_string(shell_pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
    fields >> state >> parent >> group >> session >> tty >> foreground;
    return foreground > 0 && foreground == group;
  }
  bool key_mode_on() const {
    const termios t = settings();
    return (t.c_lflag & static_cast<tcflag_t>(ECHO | ICANON)) == 0;
  }
  // The suspend character in the settings the shell gives the programs it
  // runs, as `stty -a` run at its prompt shows it ("^Z", "<undef>"); "" where
  // it could not be read. The file is renamed into place once written (a
  // shell left without echo does not show the line).
  std::string susp_for_commands() {
    const std::string file = folder_ + "/stty" + std::to_string(++stty_runs_);
    type("stty -a >" + file + ".new && mv " + file + ".new " + file);
    key("Enter");
    std::ifstream in;
    if (!eventually([&] {
          in.open(file);
          return in.is_open();
        })) {
      ADD_FAILURE() << shell_ << " did not run stty:\n" << screen();
      return "";
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("susp = ");
    return at == std::string::npos ? "" : text.substr(at + 7, text.find(';', at) - at - 7);
  }
  int stty_runs_ = 0;
};

// The job's parent ends, or the job is stopped (kill -STOP) and continued
// (kill -CONT) from elsewhere, while the pause holds key mode: the shell
// takes the terminal back and sets its line editor's mode, which the pause
// leaves alone. Enter at the shell's prompt runs the line (no `^M`), and the
// settings the shell gives its commands keep the suspend character, so that
// Ctrl-Z still stops a later program.
struct TakenBackCase {
  const char* name;
  const char* shell;
  bool stop_then_continue;  // otherwise `sh -c 'newton </dev/tty & ...'` ends
};
void PrintTo(const TakenBackCase& tested, std::ostream* os) { *os << tested.name; }

class ForegroundTakenBack : public InAShell, public ::testing::WithParamInterface<TakenBackCase> {};

TEST_P(ForegroundTakenBack, TheShellsLineEditorKeepsItsMode) {
  const TakenBackCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_shell(c.shell));
  const std::string before = susp_for_commands();
  ASSERT_NE(before, "") << screen();
  ASSERT_NE(before, "<undef>");
  const std::string go = folder_ + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  const pid_t pid =
      prompts_after(c.stop_then_continue ? std::string("newton")
                                         : "sh -c 'newton </dev/tty & read x <" + go + "'");
  ASSERT_GT(pid, 0);
  if (c.stop_then_continue) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([this] { return shell_has_terminal(); }))
        << "the shell did not take it back";
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_EQ(program_in('T'), pid) << "it did not stop again in the background";
  } else {
    const int fd = open(go.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\n", 1), 1);
    close(fd);
    EXPECT_TRUE(eventually([this] { return programs().empty(); })) << "the pause did not end";
  }
  type("echo o''k");
  key("Enter");
  std::string now;
  EXPECT_TRUE(shows("\nok\n", &now)) << "Enter did not run the line:\n" << now;
  EXPECT_EQ(susp_for_commands(), before) << "the suspend character is lost for later programs";
}

INSTANTIATE_TEST_SUITE_P(Shells, ForegroundTakenBack,
                         ::testing::Values(TakenBackCase{"BashParentEnds", "bash", false},
                                           TakenBackCase{"FishParentEnds", "fish", false},
                                           TakenBackCase{"ZshParentEnds", "zsh", false},
                                           TakenBackCase{"FishStopThenContinue", "fish", true}),
                         case_name<TakenBackCase>);

// A subshell started with & (zsh's `(newton; echo done) &`): the whole job
// stops for the terminal, fg and a key end the pause, the subshell goes on
// and ends.
TEST_F(InAShell, ZshSubshellInTheBackgroundEndsAfterFgAndAKey) {
  ASSERT_NO_FATAL_FAILURE(start_shell("zsh"));
  type("(newton; echo do''ne) &");
  key("Enter");
  ASSERT_GT(program_in('T'), 0) << "it did not stop in the background";
  type("fg");
  key("Enter");
  ASSERT_TRUE(shows(kPromptShown)) << screen();
  ASSERT_TRUE(eventually([this] { return key_mode_on(); }));
  type("y");
  std::string now;
  EXPECT_TRUE(shows("\ndone\n", &now)) << "the job did not go on:\n" << now;
  EXPECT_TRUE(eventually([this] { return programs().empty(); }));
}

// `fish -c 'newton; echo done' &`: the job waits stopped for the terminal as
// a whole, and `done` comes only after fg and the key.
TEST_F(InAShell, FishCommandInTheBackgroundWaitsForTheKey) {
  ASSERT_NO_FATAL_FAILURE(start_shell("fish"));
  type("fish -c 'newton; echo do''ne' &");
  key("Enter");
  ASSERT_GT(program_in('T'), 0) << "it did not stop in the background";
  type("fg");
  key("Enter");
  std::string now;
  ASSERT_TRUE(shows(kPromptShown, &now)) << now;
  ASSERT_TRUE(eventually([this] { return key_mode_on(); }));
  EXPECT_EQ(screen().find("\ndone"), std::string::npos) << "the pause was skipped:\n" << screen();
  type("y");
  EXPECT_TRUE(shows("\ndone\n", &now)) << now;
}

// Signals whose default action ends a program that no terminal sends
// (SIGIO, SIGPWR, SIGSTKFLT): the prompt line is ended before bash writes.
class RareEndingSignal : public InAShell, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(RareEndingSignal, EndsThePromptLine) {
  ASSERT_NO_FATAL_FAILURE(start_shell("bash"));
  const pid_t pid = prompts_after("newton");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam().sig), 0);
  // bash says how the program ended, on a line of its own, and prompts.
  std::string now;
  EXPECT_TRUE(screen_shows(
      [](const std::string& s) {
        return s.size() >= 3 && s.compare(s.size() - 3, 3, "\n$\n") == 0 &&
               s.find(kPromptShown + "\n") != std::string::npos;
      },
      &now))
      << now;
}

INSTANTIATE_TEST_SUITE_P(Bash, RareEndingSignal,
                         ::testing::Values(SignalCase{"SIGIO", SIGIO, nullptr},
                                           SignalCase{"SIGPWR", SIGPWR, nullptr},
                                           SignalCase{"SIGSTKFLT", SIGSTKFLT, nullptr}),
                         case_name<SignalCase>);

// A caller that ignored SIGCONT (`trap '' CONT`), then kill -STOP and fg
// under bash: the prompt is drawn again, in key mode, and one key ends it.
TEST_F(InAShell, SigcontIgnoredByTheCallerStopAndFgPromptsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_shell("bash"));
  const pid_t pid = prompts_after("bash -c \"trap '' CONT; exec newton\"");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(shows("Stopped")) << screen();
  type("fg");
  key("Enter");
  std::string now;
  EXPECT_TRUE(screen_shows(
      [](const std::string& s) {
        return count_of(s, kPromptShown) == 2 && s.size() >= kPromptShown.size() &&
               s.compare(s.size() - kPromptShown.size() - 1, kPromptShown.size(), kPromptShown) ==
                   0;
      },
      &now))
      << "the prompt was not drawn again:\n"
      << now;
  EXPECT_TRUE(eventually([this] { return key_mode_on(); })) << "key mode is gone";
  type("y");
  EXPECT_TRUE(eventually([this] { return programs().empty(); })) << "the key did not end it";
}

// Ctrl-Z on one pause under bash, then another run: the stopped one holds
// no turn, so the second prompts and a key ends it; fg then brings the first
// one's prompt back.
TEST_F(InAShell, AnotherJobPromptsWhileOneIsStopped) {
  ASSERT_NO_FATAL_FAILURE(start_shell("bash"));
  ASSERT_GT(prompts_after("newton"), 0);
  key("C-z");
  ASSERT_TRUE(shows("Stopped")) << screen();
  type("newton");
  key("Enter");
  std::string now;
  ASSERT_TRUE(
      screen_shows([](const std::string& s) { return count_of(s, kPromptShown) == 2; }, &now))
      << "the second did not prompt:\n"
      << now;
  ASSERT_TRUE(eventually([this] { return key_mode_on(); }));
  type("y");
  ASSERT_TRUE(eventually([this] { return programs().size() == 1; })) << "the key did not end it";
  type("fg");
  key("Enter");
  EXPECT_TRUE(
      screen_shows([](const std::string& s) { return count_of(s, kPromptShown) == 3; }, &now))
      << now;
  EXPECT_TRUE(eventually([this] { return key_mode_on(); }));
  type("y");
  EXPECT_TRUE(eventually([this] { return programs().empty(); }));
}

// Ctrl-Z on `sh -c 'newton; exit'` under dash, again and again: each stops
// the job once; between the prompt and dash's Stopped line comes at most the
// one line end (the wrapper stops as the pause does, so dash may write
// first, and the line end may come after dash's prompt), and fg brings the
// prompt back in key mode.
TEST_F(InAShell, CtrlZInAWrapperStopsOnceAndFgPromptsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_shell("dash"));
  ASSERT_GT(prompts_after("sh -c 'newton; exit'"), 0);
  for (std::size_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE("Ctrl-Z " + std::to_string(k));
    key("C-z");
    std::string now;
    ASSERT_TRUE(
        screen_shows([k](const std::string& s) { return count_of(s, "Stopped") == k; }, &now))
        << now;
    EXPECT_EQ(
        count_of(now, kPromptShown + "\n[1] + Stopped") + count_of(now, kPrompt + "[1] + Stopped"),
        k)
        << now;
    type("fg");
    key("Enter");
    ASSERT_TRUE(screen_shows(
        [k](const std::string& s) { return count_of(s, kPromptShown) == k + 1; }, &now))
        << now;
    ASSERT_TRUE(eventually([this] { return key_mode_on(); }));
  }
  type("y");
  EXPECT_TRUE(eventually([this] { return programs().empty(); }));
}

// ---- The harness's own comparison ----------------------------------------------

// Every case ends with same_settings(): a setting a pause leaves changed,
// set on a terminal and read back, fails it, whichever field of `stty -a`
// it is in; the settings as they were pass.
struct PlantedSetting {
  const char* name;
  void (*plant)(termios&);
};

TEST(SameSettings, FailsOnEachSettingLeftChanged) {
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.is_open());
  const termios before = pty.settings();
  EXPECT_TRUE(same_settings(before, pty.settings()));
  const PlantedSetting plants[] = {
      {"-icrnl", [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(ICRNL); }},
      {"-ixon", [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(IXON); }},
      {"-opost", [](termios& t) { t.c_oflag &= ~static_cast<tcflag_t>(OPOST); }},
      {"hupcl toggled", [](termios& t) { t.c_cflag ^= HUPCL; }},
      {"-echo", [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ECHO); }},
      {"erase ^H", [](termios& t) { t.c_cc[VERASE] = '\b'; }},
      {"susp undef", [](termios& t) { t.c_cc[VSUSP] = _POSIX_VDISABLE; }},
      {"9600 baud", [](termios& t) { cfsetspeed(&t, B9600); }},
  };
  for (const PlantedSetting& planted : plants) {
    termios changed = before;
    planted.plant(changed);
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &changed), 0) << planted.name;
    EXPECT_FALSE(same_settings(before, pty.settings())) << planted.name << " passed";
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  }
}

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
