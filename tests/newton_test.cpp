// The newton program run as a separate process: in a pseudo-terminal, where
// it pauses, and with its standard output on a full device or closed.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);
const std::string kPrompt = "Press any key to continue . . . ";

std::string golden_report() { return test_support::read_file(GOLDEN_REPORT); }

// Terminal output with the CR of each CR LF line end dropped.
std::string without_cr(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
      out += s[i];
    }
  }
  return out;
}

void sleep_ms(long ms) {
  const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// Waits for the child to end, at most kPatience; kills it if it does not.
// Returns the wait status, or -1 when it had to be killed.
int wait_for_exit(pid_t pid) {
  const auto deadline = Clock::now() + kPatience;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      return status;
    }
    sleep_ms(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool still_running(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Waits at most ms milliseconds for the child to end; true, with its wait
// status in *status, when it did.
bool exits_within(pid_t pid, int ms, int* status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) {
      return true;
    }
    sleep_ms(5);
  }
  return false;
}

// The test name of a parameterised case: its `name`.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Appends to *text what fd delivers until *text contains `until`, or until
// kPatience runs out. Returns whether `until` was seen.
bool read_until(int fd, std::string* text, const std::string& until) {
  const auto deadline = Clock::now() + kPatience;
  while (text->find(until) == std::string::npos) {
    if (Clock::now() >= deadline) {
      return false;
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return text->find(until) != std::string::npos;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// What fd delivers until it has been silent for ms milliseconds.
std::string read_for(int fd, int ms) {
  std::string text;
  pollfd p = {fd, POLLIN, 0};
  char buffer[512];
  while (poll(&p, 1, ms) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Everything fd delivers until it reports end of file.
std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The settings that `stty -a` shows.
::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0 ||
      cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
    return ::testing::AssertionFailure() << "terminal settings differ";
  }
  return ::testing::AssertionSuccess();
}

// A pseudo-terminal of 40 rows and 100 columns; both sides closed when it
// goes.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size = {};
    size.ws_row = 40;
    size.ws_col = 100;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      master_ = slave_ = -1;
    }
  }
  ~PseudoTerminal() {
    for (int fd : {master_, slave_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool is_open() const { return master_ >= 0; }
  int master() const { return master_; }  // what the user types and sees
  int slave() const { return slave_; }    // the program's terminal
  termios settings() const {
    termios now = {};
    tcgetattr(slave_, &now);
    return now;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A pipe; each end closed when it goes, or earlier with close_read() and
// close_write().
class Pipe {
 public:
  Pipe() {
    if (pipe(ends_) != 0) {
      ends_[0] = ends_[1] = -1;
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(int k) {
    if (ends_[k] >= 0) {
      close(ends_[k]);
      ends_[k] = -1;
    }
  }
  int ends_[2];
};

// In a child: standard input, output and error on in, out and err, every
// other descriptor closed, then the program; never returns.
[[noreturn]] void exec_newton(int in, int out, int err) {
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  for (int fd = 3; fd < 256; ++fd) {
    close(fd);
  }
  execl(NEWTON_EXE, NEWTON_EXE, static_cast<char*>(nullptr));
  _exit(127);
}

// The fixtures' base: a fresh pseudo-terminal for each test, and its settings
// from before the program ran.
class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override { fresh_terminal(); }

  // Replaces the terminal with a new one.
  void fresh_terminal() {
    pty_ = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(pty_->is_open()) << std::strerror(errno);
    before_ = pty_->settings();
  }

  int master() const { return pty_->master(); }
  int slave() const { return pty_->slave(); }
  termios settings_now() const { return pty_->settings(); }
  ::testing::AssertionResult terminal_as_before() const {
    return same_settings(before_, settings_now());
  }
  // The wait is on: no echo, no line editing.
  bool in_key_mode() const {
    return (settings_now().c_lflag & static_cast<tcflag_t>(ECHO | ICANON)) == 0;
  }

  std::unique_ptr<PseudoTerminal> pty_;
  termios before_ = {};
};

// How Terminal starts the program.
struct Start {
  bool output_to_pipe = false;       // standard output and error on a pipe
  const char* typed_ahead = "";      // in the terminal's input queue at start
  bool nonblocking_input = false;    // O_NONBLOCK on the terminal's open file
  int blocked_signal = 0;            // blocked in the program's signal mask
  bool controlling_terminal = true;  // otherwise a session without one
  int output_terminal = -1;          // standard output and error on this terminal
  int reopened_fd = -1;              // 0 or 1: reopened by the terminal's name...
  int reopened_mode = O_RDWR;        // ...for reading or writing only
  bool two_programs = false;         // two in one foreground group, at once
  bool input_as_dev_tty = false;     // standard input opened as /dev/tty (xargs -o)
};

// The newton program with a pseudo-terminal as its controlling terminal and
// as its standard input; standard output and error go to the terminal too,
// or to a pipe; as a session leader, in a process group that is orphaned.
// The test is its parent and resets nothing, as dash or a script does not.
class Terminal : public OnATerminal {
 protected:
  void TearDown() override { end_program(); }

  void end_program() {
    if (pid_ > 0 && still_running(pid_)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    output_.reset();
  }

  // For a test that runs the program again: ends the last run and starts
  // afresh on a new terminal.
  void start_again(const Start& how = Start()) {
    end_program();
    fresh_terminal();
    start(how);
  }

  void start(const Start& how = Start()) {
    const bool output_to_pipe = how.output_to_pipe;
    const auto typed = static_cast<ssize_t>(std::strlen(how.typed_ahead));
    ASSERT_EQ(write(master(), how.typed_ahead, static_cast<std::size_t>(typed)), typed);
    if (how.nonblocking_input) {
      ASSERT_EQ(fcntl(slave(), F_SETFL, fcntl(slave(), F_GETFL) | O_NONBLOCK), 0);
    }
    if (output_to_pipe) {
      output_.emplace();
      ASSERT_GE(output_->read_end(), 0);
    }
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      if (how.controlling_terminal) {
        ioctl(slave(), TIOCSCTTY, 0);
      }
      if (how.blocked_signal != 0) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, how.blocked_signal);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
      }
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const int output = output_to_pipe             ? output_->write_end()
                         : how.output_terminal >= 0 ? how.output_terminal
                                                    : slave();
      int input = how.input_as_dev_tty ? open("/dev/tty", O_RDWR) : slave();
      if (how.reopened_fd == STDIN_FILENO) {
        input = open(ttyname(slave()), how.reopened_mode | O_NOCTTY);
      }
      const int out = how.reopened_fd == STDOUT_FILENO
                          ? open(ttyname(slave()), how.reopened_mode | O_NOCTTY)
                          : output;
      if (how.two_programs) {
        // Both in this process's group, the terminal's foreground; exits 0
        // when both did.
        pid_t programs[2];
        for (pid_t& program : programs) {
          program = fork();
          if (program == 0) {
            exec_newton(input, out, output);
          }
        }
        bool all_zero = true;
        for (pid_t program : programs) {
          int status = 0;
          waitpid(program, &status, 0);
          all_zero = all_zero && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        _exit(all_zero ? 0 : 1);
      }
      exec_newton(input, out, output);
    }
    if (output_to_pipe) {
      output_->close_write();
    }
  }

  // Reads the terminal up to the prompt and checks what came before it.
  void expect_report_then_prompt() {
    std::string screen;
    ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
    const std::string text = without_cr(screen);
    EXPECT_EQ(text, golden_report() + kPrompt);
    // The wait is on, and the program does not end.
    EXPECT_TRUE(in_key_mode());
    sleep_ms(300);
    EXPECT_TRUE(still_running(pid_)) << "the pause did not wait for a key";
  }

  // A key ends the program with status 0 and the terminal as before the run.
  void expect_key_ends_it() {
    ASSERT_EQ(write(master(), "x", 1), 1);
    const int status = wait_for_exit(pid_);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(terminal_as_before());
  }

  pid_t pid_ = -1;
  std::optional<Pipe> output_;  // the program's output, with output_to_pipe
};

TEST_F(Terminal, PausesAfterTheReportUntilAKeyIsPressed) {
  start();
  expect_report_then_prompt();
  ASSERT_EQ(write(master(), "x", 1), 1);
  const int status = wait_for_exit(pid_);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string rest;
  read_until(master(), &rest, "\n");
  EXPECT_EQ(without_cr(rest), "\n") << "the key was echoed or more was printed";
  EXPECT_TRUE(terminal_as_before());
}

TEST_F(Terminal, KeysTypedBeforeThePromptDoNotEndTheWait) {
  Start how;
  how.typed_ahead = "ab";
  start(how);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "a key typed before the prompt ended the pause";
  expect_key_ends_it();
}

// Every signal whose default action ends the process ends the wait that way,
// with the terminal as it was and the prompt line ended.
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
  expect_report_then_prompt();
  if (c.keys != nullptr) {
    ASSERT_EQ(write(master(), c.keys, std::strlen(c.keys)),
              static_cast<ssize_t>(std::strlen(c.keys)));
  } else {
    ASSERT_EQ(kill(pid_, c.sig), 0);
  }
  const int status = wait_for_exit(pid_);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.sig);
  EXPECT_TRUE(terminal_as_before());
  std::string rest;
  read_until(master(), &rest, "\n");
  EXPECT_EQ(without_cr(rest), "\n") << "the prompt line is not ended";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, nullptr},
                                           SignalCase{"SIGHUP", SIGHUP, nullptr},
                                           SignalCase{"CtrlC", SIGINT, "\x03"},
                                           SignalCase{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalCase{"SIGUSR1", SIGUSR1, nullptr},
                                           SignalCase{"SIGALRM", SIGALRM, nullptr},
                                           SignalCase{"SIGPIPE", SIGPIPE, nullptr},
                                           SignalCase{"SIGABRT", SIGABRT, nullptr},
                                           SignalCase{"SIGXCPU", SIGXCPU, nullptr},
                                           SignalCase{"SIGRTMIN", SIGRTMIN, nullptr},
                                           SignalCase{"SIGRTMAXMinus1", SIGRTMAX - 1, nullptr}),
                         case_name<SignalCase>);

// Run as the session leader, the program is in an orphaned process group,
// where the kernel discards a stop: Ctrl-Z must leave the wait as it was.
TEST_F(Terminal, SuspendKeyThatCannotStopLeavesTheWaitAsItWas) {
  start();
  expect_report_then_prompt();
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_));
  EXPECT_TRUE(in_key_mode());
  expect_key_ends_it();
}

TEST_F(Terminal, OutputNotATerminalMeansNoPause) {
  Start how;
  how.output_to_pipe = true;
  start(how);
  const std::string printed = read_all(output_->read_end());
  const int status = wait_for_exit(pid_);
  ASSERT_TRUE(WIFEXITED(status)) << "the program waited for a key (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(printed, golden_report());
  EXPECT_TRUE(terminal_as_before());
}

// O_NONBLOCK on the terminal, left by another program: the pause still waits,
// and leaves the flag as it found it.
TEST_F(Terminal, NonBlockingInputStillWaitsForAKey) {
  Start how;
  how.nonblocking_input = true;
  start(how);
  expect_report_then_prompt();
  expect_key_ends_it();
  EXPECT_NE(fcntl(slave(), F_GETFL) & O_NONBLOCK, 0) << "the terminal's flags were changed";
}

// The signals blocked in /proc/PID/status, as a mask with bit sig - 1.
unsigned long long blocked_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return 0;
}

// A signal the caller blocked stays blocked during the pause and after it:
// Ctrl-C then does not end the wait, a key does.
TEST_F(Terminal, SignalBlockedByTheCallerStaysBlocked) {
  Start how;
  how.blocked_signal = SIGINT;
  start(how);
  expect_report_then_prompt();
  EXPECT_NE(blocked_signals(pid_) & (1ull << (SIGINT - 1)), 0u) << "SIGINT unblocked";
  ASSERT_EQ(write(master(), "\x03", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "a blocked Ctrl-C ended the pause";
  expect_key_ends_it();
}

// In the background in an orphaned process group no job-control shell can
// bring it to the foreground, and the kernel will not stop it: no pause, and
// the terminal is left to its foreground group. Here the session leader (pid_)
// keeps the terminal and its foreground; the program runs in a group of its
// own whose parent has gone. The test takes the orphan as its child (a
// subreaper), which is outside the session, so the group stays orphaned and
// the test can read its exit status.
TEST_F(Terminal, NoPauseInTheBackgroundOfAnOrphanedGroup) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Pipe ids;
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    setsid();
    ioctl(slave(), TIOCSCTTY, 0);
    if (fork() == 0) {  // the parent that goes away
      const pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        sleep_ms(200);  // until its parent has gone
        exec_newton(slave(), slave(), slave());
      }
      const auto id = static_cast<int>(program);
      _exit(write(ids.write_end(), &id, sizeof id) == sizeof id ? 0 : 1);
    }
    pause();  // holds the terminal, its group in the foreground
    _exit(0);
  }
  ids.close_write();
  int program = 0;
  ASSERT_EQ(read(ids.read_end(), &program, sizeof program), static_cast<ssize_t>(sizeof program));
  std::string screen;
  read_until(master(), &screen, "1\t1\t1");
  const int status = wait_for_exit(static_cast<pid_t>(program));
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": it waited where nobody can "
                                 << "bring it to the foreground";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  screen += read_for(master(), 200);
  EXPECT_EQ(without_cr(screen), golden_report()) << "a prompt was shown";
  EXPECT_TRUE(terminal_as_before());
}

// A terminal that is not the process's controlling terminal belongs to
// another session's programs: no pause there, no key taken from them.
TEST_F(Terminal, NoPauseOnATerminalThatIsNotTheControllingOne) {
  Start how;
  how.controlling_terminal = false;
  start(how);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (Clock::now() < deadline && waitpid(pid_, &status, WNOHANG) == 0) {
    sleep_ms(10);
  }
  ASSERT_FALSE(still_running(pid_)) << "it waits for a key on a terminal that is not its own";
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
  int status = 0;
  const bool ended = exits_within(pid_, 3000, &status);
  const std::string there = without_cr(read_for(other.master(), 200));
  ASSERT_TRUE(ended) << "it waits for a key though its prompt is on another terminal";
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(there, golden_report()) << "a prompt was shown on the other terminal";
  EXPECT_EQ(read_for(master(), 200), "") << "something was shown on this one";
  EXPECT_TRUE(terminal_as_before());
}

// Standard output or input open on the terminal the wrong way round for a
// prompt: no prompt that nobody can see, no wait for input that cannot be
// read. Each case ends at once with the terminal untouched.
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
  start(how);
  int status = 0;
  ASSERT_TRUE(exits_within(pid_, 3000, &status)) << "it waits";
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_status);
  EXPECT_EQ(count_of(read_for(master(), 200), kPrompt), 0u) << "a prompt was shown";
  EXPECT_TRUE(terminal_as_before());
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
  expect_report_then_prompt();
  ASSERT_EQ(write(master(), GetParam().bytes, 1), 1);
  int status = 0;
  ASSERT_TRUE(exits_within(pid_, 3000, &status)) << "the key did not end the wait";
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n");
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyEndsTheWait,
                         ::testing::Values(KeyCase{"Letter", "x"}, KeyCase{"CtrlS", "\x13"},
                                           KeyCase{"CtrlQ", "\x11"}),
                         case_name<KeyCase>);

// Two pauses on one terminal at once (`xargs -P2`): they take turns. One
// prompt at a time, each ended by its own key, and the terminal as before;
// also with standard input opened as /dev/tty, as `xargs -o` gives it.
struct TurnsCase {
  const char* name;
  bool input_as_dev_tty;
};
void PrintTo(const TurnsCase& tested, std::ostream* os) { *os << tested.name; }

class TwoPausesAtOnce : public Terminal, public ::testing::WithParamInterface<TurnsCase> {};

TEST_P(TwoPausesAtOnce, TakeTurns) {
  Start how;
  how.two_programs = true;
  how.input_as_dev_tty = GetParam().input_as_dev_tty;
  start(how);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  screen += read_for(master(), 300);
  EXPECT_EQ(count_of(screen, "1\t1\t1"), 2u) << "not both reports: " << screen;
  EXPECT_EQ(count_of(screen, kPrompt), 1u) << "both prompt at once";
  ASSERT_EQ(write(master(), "a", 1), 1);
  std::string second;
  ASSERT_TRUE(read_until(master(), &second, kPrompt)) << "no second prompt: " << second;
  EXPECT_EQ(without_cr(second), "\n" + kPrompt);
  EXPECT_TRUE(in_key_mode()) << "the second pause is not in key-at-a-time mode";
  sleep_ms(200);
  EXPECT_TRUE(still_running(pid_)) << "one key ended both";
  ASSERT_EQ(write(master(), "b", 1), 1);
  const int status = wait_for_exit(pid_);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Inputs, TwoPausesAtOnce,
                         ::testing::Values(TurnsCase{"Inherited", false},
                                           TurnsCase{"OpenedAsDevTty", true}),
                         case_name<TurnsCase>);

// A paste at the prompt: its first byte ends the wait, and none of the rest
// reaches whoever reads the terminal next (a shell would run it).
TEST_F(Terminal, APasteAtThePromptIsDiscardedWhole) {
  start();
  expect_report_then_prompt();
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
  const int status = wait_for_exit(pid_);
  const int paste_status = wait_for_exit(paster);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(WIFEXITED(paste_status) && WEXITSTATUS(paste_status) == 0) << "the paste stalled";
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
    const int status = wait_for_exit(pid_);
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << "status " << status;
    EXPECT_EQ(without_cr(read_for(master(), 100)), "\n") << "the prompt line is not ended once";
    EXPECT_TRUE(terminal_as_before());
  }
}

// The shell that ran the program dies (kill -9 of an inner `dash -i`), and
// the shell before it, the session leader here, takes the terminal back. The
// pause, now in the background of an orphaned group, lets go within a
// fraction of a second: it puts back the settings it found (nobody else has
// changed them), ends with status 0, and takes none of the keys typed next.
TEST_F(Terminal, WhenItsShellDiesItLetsGoOfTheTerminal) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the program becomes our child
  Pipe ids, go, line;
  pid_ = fork();  // the outer shell
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    setsid();
    ioctl(slave(), TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);
    const pid_t inner = fork();
    if (inner == 0) {  // the inner shell, which runs the program as a job
      setpgid(0, 0);
      const pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        tcsetpgrp(slave(), getpid());
        signal(SIGTTOU, SIG_DFL);
        exec_newton(slave(), slave(), slave());
      }
      setpgid(program, program);
      tcsetpgrp(slave(), program);
      const int both[2] = {static_cast<int>(getpid()), static_cast<int>(program)};
      if (write(ids.write_end(), both, sizeof both) != sizeof both) {
        _exit(1);
      }
      for (;;) {
        pause();
      }
    }
    char command;
    if (read(go.read_end(), &command, 1) != 1) {
      _exit(1);
    }
    tcsetpgrp(slave(), getpgrp());  // the outer shell takes the terminal back
    char text[256];
    const ssize_t n = read(slave(), text, sizeof text);
    _exit(n > 0 && write(line.write_end(), text, static_cast<std::size_t>(n)) == n ? 0 : 1);
  }
  ids.close_write();
  go.close_read();
  line.close_write();
  int both[2] = {0, 0};
  ASSERT_EQ(read(ids.read_end(), both, sizeof both), static_cast<ssize_t>(sizeof both));
  const auto program = static_cast<pid_t>(both[1]);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  ASSERT_EQ(kill(static_cast<pid_t>(both[0]), SIGKILL), 0);
  sleep_ms(50);
  ASSERT_EQ(write(go.write_end(), "g", 1), 1);
  int status = 0;
  const bool ended = exits_within(program, 1000, &status);
  if (!ended) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the pause still holds the terminal";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(terminal_as_before()) << "the settings were not put back";
  const std::string typed = "echo hello\n";
  ASSERT_EQ(write(master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  read_until(line.read_end(), &got, "\n");
  EXPECT_EQ(got, typed) << "the shell lost keys";
}

// The program as a job of a minimal job-control shell: the shell is the
// session leader, with the pseudo-terminal as its controlling terminal, and
// runs the program in a process group of its own that it makes the
// terminal's foreground group, or, started in the background, leaves the
// terminal to a reader in its own group that forwards one line of input to
// the test (as `newton & cat` would). When the job stops, the shell takes the
// terminal back and reports it; on the test's word it continues the job in
// the foreground ('f') or the background ('b'), as fg and bg do.
class Job : public OnATerminal {
 protected:
  struct Event {
    bool stopped;  // otherwise ended
    int status;    // from waitpid
  };

  void start_job(bool in_background = false) {
    shell_ = fork();
    ASSERT_GE(shell_, 0);
    if (shell_ == 0) {
      run_shell(to_shell_.read_end(), from_shell_.write_end(),
                in_background ? from_reader_.write_end() : -1);
    }
    to_shell_.close_read();
    from_shell_.close_write();
    from_reader_.close_write();
  }

  void TearDown() override {
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    if (job_ > 0) {
      kill(job_, SIGKILL);
    }
  }

  // The shell's side; never returns.
  [[noreturn]] void run_shell(int commands, int events, int reader_output) {
    setsid();
    ioctl(slave(), TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // so that it may hand the terminal around
    if (reader_output >= 0 && fork() == 0) {
      // The foreground reader: one line, in the terminal's own line mode.
      char line[256];
      const ssize_t n = read(slave(), line, sizeof line);
      _exit(n > 0 && write(reader_output, line, static_cast<std::size_t>(n)) == n ? 0 : 1);
    }
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (reader_output < 0) {
        tcsetpgrp(slave(), getpid());
      }
      signal(SIGTTOU, SIG_DFL);
      exec_newton(slave(), slave(), slave());
    }
    setpgid(job, job);
    if (reader_output < 0) {
      tcsetpgrp(slave(), job);
    }
    const auto job_id = static_cast<int>(job);
    if (write(events, &job_id, sizeof job_id) != sizeof job_id) {
      _exit(1);
    }
    for (;;) {
      int status;
      if (waitpid(job, &status, WUNTRACED) != job) {
        _exit(1);
      }
      Event event = {WIFSTOPPED(status), status};
      if (event.stopped) {
        tcsetpgrp(slave(), getpgrp());
      }
      if (write(events, &event, sizeof event) != sizeof event || !event.stopped) {
        _exit(0);
      }
      char command;
      if (read(commands, &command, 1) != 1) {
        _exit(1);
      }
      if (command == 'f') {
        tcsetpgrp(slave(), job);
      }
      kill(-job, SIGCONT);
    }
  }

  // Reads the job's pid from the shell.
  void expect_started() {
    int id = 0;
    ASSERT_TRUE(receive(&id, sizeof id)) << "the shell did not start the job";
    job_ = static_cast<pid_t>(id);
  }

  // The next event from the shell; fails when there is none within
  // `patience`.
  ::testing::AssertionResult next_event(Event* event, std::chrono::milliseconds patience) {
    if (!receive(event, sizeof *event, patience)) {
      return ::testing::AssertionFailure() << "the job neither stopped nor ended";
    }
    return ::testing::AssertionSuccess();
  }

  bool receive(void* data, std::size_t size,
               std::chrono::milliseconds patience = std::chrono::milliseconds(20000)) {
    pollfd p = {from_shell_.read_end(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) {
      return false;
    }
    return read(from_shell_.read_end(), data, size) == static_cast<ssize_t>(size);
  }

  void tell_shell(char command) { ASSERT_EQ(write(to_shell_.write_end(), &command, 1), 1); }

  // Reads the terminal up to the next prompt; checks that the wait is on and
  // that what came before the prompt is `expected_before`.
  void expect_prompt_after(const std::string& expected_before) {
    std::string screen;
    ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
    EXPECT_EQ(without_cr(screen), expected_before + kPrompt);
    EXPECT_TRUE(in_key_mode());
    Event event;
    EXPECT_FALSE(next_event(&event, std::chrono::milliseconds(300)))
        << "the pause did not wait for a key";
  }

  // The job stops by sig, with the terminal settings `expected` (by default
  // those from before the run).
  void expect_stopped_by(int sig, const termios* expected = nullptr) {
    Event event;
    ASSERT_TRUE(next_event(&event, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(event.stopped) << "status " << event.status;
    EXPECT_EQ(WSTOPSIG(event.status), sig);
    EXPECT_TRUE(same_settings(expected != nullptr ? *expected : before_, settings_now()))
        << "stopped with the terminal changed";
  }

  // One key, not echoed and without Enter, ends the program with status 0
  // and the terminal as it was before the run.
  void expect_key_ends_it() {
    ASSERT_EQ(write(master(), "y", 1), 1);
    Event event;
    ASSERT_TRUE(next_event(&event, std::chrono::milliseconds(20000)));
    ASSERT_FALSE(event.stopped);
    ASSERT_TRUE(WIFEXITED(event.status)) << "status " << event.status;
    EXPECT_EQ(WEXITSTATUS(event.status), 0);
    std::string rest;
    read_until(master(), &rest, "\n");
    EXPECT_EQ(without_cr(rest), "\n") << "the key was echoed or more was printed";
    EXPECT_TRUE(terminal_as_before());
  }

  Pipe to_shell_;     // 'f' or 'b' for a stopped job
  Pipe from_shell_;   // the job's pid, then an Event for each stop and the end
  Pipe from_reader_;  // the line the foreground reader got
  pid_t shell_ = -1;
  pid_t job_ = -1;
};

TEST_F(Job, CtrlZStopsWithTheTerminalRestoredAndFgResumesThePause) {
  start_job();
  expect_started();
  expect_prompt_after(golden_report());
  ASSERT_EQ(write(master(), "\x1a", 1), 1);  // the suspend character
  expect_stopped_by(SIGTSTP);
  // The prompt line is ended before the stop: this shell, like dash, writes
  // its job message where the cursor is.
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  // Typed while stopped: not the key that ends the pause.
  ASSERT_EQ(write(master(), "z", 1), 1);
  tell_shell('f');
  expect_prompt_after("z");  // echoed by the terminal while it was the shell's
  expect_key_ends_it();
}

TEST_F(Job, InTheBackgroundTheJobWaitsForTheForeground) {
  start_job();
  expect_started();
  expect_prompt_after(golden_report());
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  expect_stopped_by(SIGTSTP);
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  tell_shell('b');
  // Continued in the background, it touches nothing and stops at its read.
  expect_stopped_by(SIGTTIN);
  tell_shell('f');
  expect_prompt_after("");
  expect_key_ends_it();
}

// Runs the program with standard input on /dev/null, standard error on a
// pipe, and standard output as set_stdout leaves it.
struct Outcome {
  int status;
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
  run.status = wait_for_exit(pid);
  return run;
}

TEST(WriteFailure, ExitsOneWithOneLineOnStandardError) {
  const Outcome full = run_with_stdout([] {
    const int fd = open("/dev/full", O_WRONLY);
    dup2(fd, STDOUT_FILENO);
  });
  ASSERT_TRUE(WIFEXITED(full.status));
  EXPECT_EQ(WEXITSTATUS(full.status), 1);
  EXPECT_EQ(full.err, "newton: write error: " + std::string(std::strerror(ENOSPC)) + "\n");

  const Outcome closed = run_with_stdout([] { close(STDOUT_FILENO); });
  ASSERT_TRUE(WIFEXITED(closed.status));
  EXPECT_EQ(WEXITSTATUS(closed.status), 1);
  EXPECT_EQ(closed.err, "newton: write error: " + std::string(std::strerror(EBADF)) + "\n");
}

// Started in the background while another program reads the terminal, the
// pause leaves that program's settings and input alone: it waits stopped
// (for terminal output) until fg, and only then prompts and takes a key.
TEST_F(Job, StartedInTheBackgroundItLeavesTheTerminalToTheForeground) {
  start_job(/*in_background=*/true);
  expect_started();
  ASSERT_EQ(write(master(), "no", 2), 2);  // typed to the reader at once
  expect_stopped_by(SIGTTOU);
  ASSERT_EQ(write(master(), "tes\n", 4), 4);
  std::string line;
  ASSERT_TRUE(read_until(from_reader_.read_end(), &line, "\n")) << "the reader got: " << line;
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
  expect_key_ends_it();
}

// SIGSTOP cannot be caught: the job stops in key-at-a-time mode, and a shell
// like dash leaves the terminal so. Continued from outside (kill -CONT) while
// the shell has the terminal, the job must not touch it: it stops for input,
// and fg brings the pause back.
TEST_F(Job, ContinuedInTheBackgroundAfterSigstopItTouchesNothing) {
  start_job();
  expect_started();
  expect_prompt_after(golden_report());
  ASSERT_EQ(kill(job_, SIGSTOP), 0);
  const termios at_stop = settings_now();
  expect_stopped_by(SIGSTOP, &at_stop);
  tell_shell('b');
  expect_stopped_by(SIGTTIN, &at_stop);
  tell_shell('f');
  expect_prompt_after("\n");  // the line ended at the stop for input
  expect_key_ends_it();
}

}  // namespace
