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

// A write to a pipe whose reader has gone (a shell that ended with its job)
// fails with EPIPE, as a check can see, rather than ending the test run.
[[maybe_unused]] const bool kSigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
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

bool still_running(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// How a process ended: an exit status, or the signal that ended it.
struct Ending {
  bool by_signal;
  int number;
};
Ending exit_status(int code) { return {false, code}; }
Ending killed_by(int sig) { return {true, sig}; }

std::string describe(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return std::string("killed by ") + strsignal(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

// Succeeds when the child pid ends within `limit` as `expected` says (either
// way where `or_else` is given too). A child still running then is killed and
// reaped, and the result says so.
::testing::AssertionResult ends_within(pid_t pid, std::chrono::milliseconds limit, Ending expected,
                                       std::optional<Ending> or_else = std::nullopt) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return ::testing::AssertionFailure()
             << "still running after " << limit.count() << " ms (killed)";
    }
    sleep_ms(5);
  }
  const auto is = [status](Ending e) {
    return e.by_signal ? WIFSIGNALED(status) && WTERMSIG(status) == e.number
                       : WIFEXITED(status) && WEXITSTATUS(status) == e.number;
  };
  if (is(expected) || (or_else && is(*or_else))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << describe(status);
}

constexpr std::chrono::milliseconds kAtOnce(3000);
constexpr std::chrono::milliseconds kEventually(20000);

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

// Appends to *text what fd delivers until *text contains `until`. Gives up,
// returning false, after kPatience, or as soon as the output has been quiet
// for kQuiet once anything came: what is there then is all that will come (a
// changed prompt fails in a couple of seconds, not in kPatience).
constexpr auto kQuiet = std::chrono::seconds(2);
bool read_until(int fd, std::string* text, const std::string& until) {
  const auto deadline = Clock::now() + kPatience;
  auto last_output = Clock::now();
  while (text->find(until) == std::string::npos) {
    const auto now = Clock::now();
    if (now >= deadline || (!text->empty() && now - last_output >= kQuiet)) {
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
    last_output = Clock::now();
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
  signal(SIGPIPE, SIG_DFL);  // as a shell starts it, not as the test runs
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

// Who holds a record lock on the terminal while the program runs.
enum class LockHolder {
  kNobody,
  kAnotherProcess,  // a process outside the program's session, on the device
  kTheParent,       // the program's parent, on the device, in its group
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
  bool all_as_dev_tty = false;       // every standard stream opened as /dev/tty
  LockHolder lock_holder = LockHolder::kNobody;
};

// Runs the newton program `count` times at once in this process's group and
// exits 0 when each did; never returns.
[[noreturn]] void run_programs(int count, int in, int out, int err) {
  pid_t programs[2];
  for (int k = 0; k < count; ++k) {
    programs[k] = fork();
    if (programs[k] == 0) {
      exec_newton(in, out, err);
    }
  }
  bool all_zero = true;
  for (int k = 0; k < count; ++k) {
    int status = 0;
    waitpid(programs[k], &status, 0);
    all_zero = all_zero && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  _exit(all_zero ? 0 : 1);
}

// Locks all of the file open on fd for writing, as lockf(1) would.
bool lock_whole(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// The newton program with a pseudo-terminal as its controlling terminal and
// as its standard input; standard output and error go to the terminal too,
// or to a pipe; as a session leader, in a process group that is orphaned.
// The test is its parent and resets nothing, as dash or a script does not.
class Terminal : public OnATerminal {
 protected:
  void TearDown() override {
    end_program();
    if (lock_holder_ > 0) {
      kill(lock_holder_, SIGKILL);
      waitpid(lock_holder_, nullptr, 0);
    }
  }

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

  // A process that holds a lock on the terminal's device from outside the
  // program's session.
  void start_lock_holder() {
    Pipe locked;
    lock_holder_ = fork();
    ASSERT_GE(lock_holder_, 0);
    if (lock_holder_ == 0) {
      const char ok = lock_whole(open(ttyname(slave()), O_WRONLY | O_NOCTTY)) ? 'y' : 'n';
      if (write(locked.write_end(), &ok, 1) != 1) {
        _exit(1);
      }
      for (;;) {
        pause();
      }
    }
    locked.close_write();
    char ok = 0;
    ASSERT_EQ(read(locked.read_end(), &ok, 1), 1);
    ASSERT_EQ(ok, 'y') << "the lock could not be taken";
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
    if (how.lock_holder == LockHolder::kAnotherProcess) {
      ASSERT_NO_FATAL_FAILURE(start_lock_holder());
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
      int output = output_to_pipe             ? output_->write_end()
                   : how.output_terminal >= 0 ? how.output_terminal
                                              : slave();
      int input = how.input_as_dev_tty ? open("/dev/tty", O_RDWR) : slave();
      if (how.reopened_fd == STDIN_FILENO) {
        input = open(ttyname(slave()), how.reopened_mode | O_NOCTTY);
      }
      int out = how.reopened_fd == STDOUT_FILENO
                    ? open(ttyname(slave()), how.reopened_mode | O_NOCTTY)
                    : output;
      if (how.all_as_dev_tty) {
        input = out = output = open("/dev/tty", O_RDWR);
      }
      if (how.lock_holder == LockHolder::kTheParent) {
        // This process locks the device and runs the program as its child.
        lock_whole(open(ttyname(slave()), O_WRONLY | O_NOCTTY));
        run_programs(1, input, out, output);
      }
      if (how.two_programs) {
        run_programs(2, input, out, output);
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

  // A key ends the program with status 0, the prompt line ended, and the
  // terminal as before the run.
  void expect_key_ends_it() {
    ASSERT_EQ(write(master(), "x", 1), 1);
    ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(0)));
    pid_ = -1;
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n")
        << "the key was echoed or more was printed";
    EXPECT_TRUE(terminal_as_before());
  }

  pid_t pid_ = -1;
  pid_t lock_holder_ = -1;
  std::optional<Pipe> output_;  // the program's output, with output_to_pipe
};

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
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  if (c.keys != nullptr) {
    ASSERT_EQ(write(master(), c.keys, std::strlen(c.keys)),
              static_cast<ssize_t>(std::strlen(c.keys)));
  } else {
    ASSERT_EQ(kill(pid_, c.sig), 0);
  }
  ASSERT_TRUE(ends_within(pid_, kAtOnce, killed_by(c.sig)));
  pid_ = -1;
  EXPECT_TRUE(terminal_as_before());
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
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
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_));
  EXPECT_TRUE(in_key_mode());
  read_for(master(), 100);
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

TEST_F(Terminal, OutputNotATerminalMeansNoPause) {
  Start how;
  how.output_to_pipe = true;
  start(how);
  const std::string printed = read_all(output_->read_end());
  ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(0))) << "the program waited for a key";
  pid_ = -1;
  EXPECT_EQ(printed, golden_report());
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
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  EXPECT_NE(blocked_signals(pid_) & (1ull << (SIGINT - 1)), 0u) << "SIGINT unblocked";
  ASSERT_EQ(write(master(), "\x03", 1), 1);
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "a blocked Ctrl-C ended the pause";
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// A terminal that is not the process's controlling terminal belongs to
// another session's programs: no pause there, no key taken from them.
TEST_F(Terminal, NoPauseOnATerminalThatIsNotTheControllingOne) {
  Start how;
  how.controlling_terminal = false;
  start(how);
  ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(0)))
      << "it waits for a key on a terminal that is not its own";
  pid_ = -1;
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
  const auto ended = ends_within(pid_, kAtOnce, exit_status(0));
  pid_ = -1;
  const std::string there = without_cr(read_for(other.master(), 200));
  ASSERT_TRUE(ended) << "it waits for a key though its prompt is on another terminal";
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
  ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(GetParam().exit_status))) << "it waits";
  pid_ = -1;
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
  ASSERT_NO_FATAL_FAILURE(expect_report_then_prompt());
  ASSERT_EQ(write(master(), GetParam().bytes, 1), 1);
  ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(0))) << "the key did not end the wait";
  pid_ = -1;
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
// `xargs -o` gives it, and with every stream opened so, where no stream
// names the terminal's device.
struct TurnsCase {
  const char* name;
  bool input_as_dev_tty;
  bool all_as_dev_tty;
};
void PrintTo(const TurnsCase& tested, std::ostream* os) { *os << tested.name; }

class TwoPausesAtOnce : public Terminal, public ::testing::WithParamInterface<TurnsCase> {};

TEST_P(TwoPausesAtOnce, TakeTurns) {
  Start how;
  how.two_programs = true;
  how.input_as_dev_tty = GetParam().input_as_dev_tty;
  how.all_as_dev_tty = GetParam().all_as_dev_tty;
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
  ASSERT_EQ(write(master(), "b", 1), 1);
  ASSERT_TRUE(ends_within(pid_, kAtOnce, exit_status(0)));
  pid_ = -1;
  EXPECT_TRUE(terminal_as_before());
}

INSTANTIATE_TEST_SUITE_P(Inputs, TwoPausesAtOnce,
                         ::testing::Values(TurnsCase{"Inherited", false, false},
                                           TurnsCase{"OpenedAsDevTty", true, false},
                                           TurnsCase{"EveryStreamAsDevTty", false, true}),
                         case_name<TurnsCase>);

// A record lock on the terminal's device, held by a program outside the
// session or by the program's own parent, is no pause's turn: no delay, and
// a key ends the wait as always. (A pause's own turn, held where it is not
// waited for, is Shell.AStoppedPauseInAnotherJob...)
struct LockCase {
  const char* name;
  LockHolder holder;
};
void PrintTo(const LockCase& tested, std::ostream* os) { *os << tested.name; }

class ALockOnTheTerminal : public Terminal, public ::testing::WithParamInterface<LockCase> {};

TEST_P(ALockOnTheTerminal, DelaysThePromptAMomentAtMost) {
  Start how;
  how.lock_holder = GetParam().holder;
  start(how);
  const auto started = Clock::now();
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt: " << screen;
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2000));
  EXPECT_EQ(without_cr(screen), golden_report() + kPrompt);
  EXPECT_TRUE(in_key_mode());
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(Holders, ALockOnTheTerminal,
                         ::testing::Values(LockCase{"AnotherProcess", LockHolder::kAnotherProcess},
                                           LockCase{"TheParent", LockHolder::kTheParent}),
                         case_name<LockCase>);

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
  ASSERT_TRUE(ends_within(pid_, kEventually, exit_status(0)));
  pid_ = -1;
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

// The program as a job of a minimal job-control shell, in one of the small
// process trees a user's shell makes. The shell is the session leader, with
// the pseudo-terminal as its controlling terminal, and resets nothing (as
// dash does not). It reports each stop and the end of a job that is its
// child; on the test's word it continues a stopped job in the foreground
// ('f') or the background ('b'), as fg and bg do, takes the terminal for
// 30 ms and gives it back ('t'), or kills the inner shell and takes the
// terminal back ('k').
enum class Layout {
  kForegroundJob,  // a job of its own, in the foreground
  kBackgroundJob,  // a job of its own, in the background, while a reader in
                   // the shell's group has the terminal and forwards a line
  kInnerShellJob,  // the foreground job of an inner shell (in a group of its
                   // own), which can die; the shell then forwards a line
  kOrphanedJob,    // a group of its own whose parent has gone, in the
                   // background; the shell keeps the foreground
};

struct JobOptions {
  Layout layout = Layout::kForegroundJob;
  int blocked_signal = 0;     // blocked in the program's signal mask
  bool two_programs = false;  // two at once in the job; their pids reported
  // Before the job, the program runs as a job of its own and is stopped by
  // SIGSTOP at its prompt, which leaves it no way to give its turn up.
  bool stopped_pause_holds_the_turn = false;
};

class Shell : public OnATerminal {
 protected:
  struct Event {
    bool stopped;  // otherwise ended
    int status;    // from waitpid
  };

  // Where the program is not the shell's child, the test adopts it (a
  // subreaper) to see it end.
  bool adopts() const {
    return options_.layout == Layout::kInnerShellJob || options_.layout == Layout::kOrphanedJob;
  }

  void start_job(const JobOptions& options = JobOptions()) {
    options_ = options;
    if (adopts()) {
      ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    shell_ = fork();
    ASSERT_GE(shell_, 0);
    if (shell_ == 0) {
      run_shell();
    }
    to_shell_.close_read();
    from_shell_.close_write();
    line_.close_write();
    programs_.close_write();
    int ids[2] = {0, 0};
    ASSERT_TRUE(receive(ids, sizeof ids)) << "the shell did not start the job";
    inner_ = static_cast<pid_t>(ids[0]);
    job_ = static_cast<pid_t>(ids[1]);
    if (options.two_programs) {
      int both[2] = {0, 0};
      ASSERT_EQ(read(programs_.read_end(), both, sizeof both), static_cast<ssize_t>(sizeof both));
      first_ = static_cast<pid_t>(both[0]);
    }
  }

  void TearDown() override {
    if (shell_ > 0) {
      const char quit = 'q';
      if (write(to_shell_.write_end(), &quit, 1) == 1 &&
          ends_within(shell_, std::chrono::milliseconds(1000), exit_status(0))) {
        shell_ = -1;
      }
    }
    for (pid_t pid : {shell_, job_, inner_}) {
      if (pid > 0) {
        kill(pid, SIGKILL);
      }
    }
    if (shell_ > 0) {
      waitpid(shell_, nullptr, 0);
    }
    if (adopts()) {
      for (pid_t pid : {job_, inner_}) {
        if (pid > 0) {
          waitpid(pid, nullptr, 0);
        }
      }
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  }

  // The job's side: the program, or two of them; never returns.
  [[noreturn]] void run_job() {
    if (options_.blocked_signal != 0) {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, options_.blocked_signal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    signal(SIGTTOU, SIG_DFL);
    if (!options_.two_programs) {
      exec_newton(slave(), slave(), slave());
    }
    // Like run_programs(), with the pids told to the test; the first has
    // the terminal before the second starts.
    int pids[2];
    for (int& pid : pids) {
      if (&pid != pids) {
        sleep_ms(300);
      }
      pid = static_cast<int>(fork());
      if (pid == 0) {
        exec_newton(slave(), slave(), slave());
      }
    }
    if (write(programs_.write_end(), pids, sizeof pids) != sizeof pids) {
      _exit(1);
    }
    bool all_zero = true;
    for (int pid : pids) {
      int status = 0;
      waitpid(static_cast<pid_t>(pid), &status, 0);
      all_zero = all_zero && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    _exit(all_zero ? 0 : 1);
  }

  // Starts the job in a group of its own, in the foreground or not.
  pid_t start_group(bool foreground) {
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (foreground) {
        tcsetpgrp(slave(), getpid());
      }
      run_job();
    }
    setpgid(job, job);
    if (foreground) {
      tcsetpgrp(slave(), job);
    }
    return job;
  }

  // Runs the program as a first foreground job, stops it with SIGSTOP once
  // it waits for its key (it cannot give its turn up then), and takes the
  // terminal back with the settings it had before, as bash does.
  void stop_a_first_pause() {
    termios before = {};
    tcgetattr(slave(), &before);
    const pid_t first = fork();
    if (first == 0) {
      setpgid(0, 0);
      tcsetpgrp(slave(), getpid());
      signal(SIGTTOU, SIG_DFL);
      exec_newton(slave(), slave(), slave());
    }
    setpgid(first, first);
    tcsetpgrp(slave(), first);
    sleep_ms(500);
    kill(first, SIGSTOP);
    int status = 0;
    if (waitpid(first, &status, WUNTRACED) != first || !WIFSTOPPED(status)) {
      _exit(1);
    }
    tcsetpgrp(slave(), getpgrp());
    tcsetattr(slave(), TCSANOW, &before);
    turn_holder_ = first;
  }

  // Forwards one line read from the terminal, in its own line mode.
  void forward_a_line() {
    char text[256];
    const ssize_t n = read(slave(), text, sizeof text);
    if (n > 0 && write(line_.write_end(), text, static_cast<std::size_t>(n)) != n) {
      _exit(1);
    }
  }

  // The shell's side; never returns.
  [[noreturn]] void run_shell() {
    setsid();
    ioctl(slave(), TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // so that it may hand the terminal around
    if (options_.stopped_pause_holds_the_turn) {
      stop_a_first_pause();
    }
    pid_t inner = 0;
    pid_t job = 0;
    switch (options_.layout) {
      case Layout::kForegroundJob:
        job = start_group(true);
        break;
      case Layout::kBackgroundJob:
        if (fork() == 0) {  // the foreground reader, in the shell's group
          forward_a_line();
          _exit(0);
        }
        job = start_group(false);
        break;
      case Layout::kInnerShellJob: {
        Pipe id;
        inner = fork();
        if (inner == 0) {
          setpgid(0, 0);
          const auto program = static_cast<int>(start_group(true));
          if (write(id.write_end(), &program, sizeof program) != sizeof program) {
            _exit(1);
          }
          for (;;) {
            pause();
          }
        }
        setpgid(inner, inner);
        int program = 0;
        if (read(id.read_end(), &program, sizeof program) != sizeof program) {
          _exit(1);
        }
        job = static_cast<pid_t>(program);
        break;
      }
      case Layout::kOrphanedJob: {
        Pipe id;
        if (fork() == 0) {  // the parent that goes away
          const pid_t program = fork();
          if (program == 0) {
            setpgid(0, 0);
            sleep_ms(200);  // until its parent has gone
            run_job();
          }
          const auto pid = static_cast<int>(program);
          _exit(write(id.write_end(), &pid, sizeof pid) == sizeof pid ? 0 : 1);
        }
        int program = 0;
        if (read(id.read_end(), &program, sizeof program) != sizeof program) {
          _exit(1);
        }
        job = static_cast<pid_t>(program);
        break;
      }
    }
    const int ids[2] = {static_cast<int>(inner), static_cast<int>(job)};
    if (write(from_shell_.write_end(), ids, sizeof ids) != sizeof ids) {
      _exit(1);
    }
    const bool reports = !adopts();
    for (;;) {
      pollfd p = {to_shell_.read_end(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char command;
        if (read(to_shell_.read_end(), &command, 1) != 1) {
          _exit(0);
        }
        switch (command) {
          case 'q':  // the test is done: the turn's holder goes too
            if (turn_holder_ > 0) {
              kill(turn_holder_, SIGKILL);
            }
            _exit(0);
          case 'f':
            tcsetpgrp(slave(), job);
            kill(-job, SIGCONT);
            break;
          case 'b':
            kill(-job, SIGCONT);
            break;
          case 't':
            tcsetpgrp(slave(), getpgrp());
            sleep_ms(30);
            tcsetpgrp(slave(), job);
            break;
          case 'k':
            kill(inner, SIGKILL);
            sleep_ms(50);
            tcsetpgrp(slave(), getpgrp());
            forward_a_line();
            break;
        }
      }
      int status = 0;
      if (reports && waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
        const Event event = {WIFSTOPPED(status), status};
        if (event.stopped) {
          tcsetpgrp(slave(), getpgrp());
        }
        if (write(from_shell_.write_end(), &event, sizeof event) != sizeof event ||
            !event.stopped) {
          _exit(0);
        }
      }
    }
  }

  // The next event from the shell; fails when there is none within
  // `patience`.
  ::testing::AssertionResult next_event(Event* event, std::chrono::milliseconds patience) {
    if (!receive(event, sizeof *event, patience)) {
      return ::testing::AssertionFailure() << "the job neither stopped nor ended";
    }
    return ::testing::AssertionSuccess();
  }

  bool receive(void* data, std::size_t size, std::chrono::milliseconds patience = kEventually) {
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
    ASSERT_TRUE(next_event(&event, kEventually));
    ASSERT_TRUE(event.stopped) << describe(event.status);
    EXPECT_EQ(WSTOPSIG(event.status), sig);
    EXPECT_TRUE(same_settings(expected != nullptr ? *expected : before_, settings_now()))
        << "stopped with the terminal changed";
  }

  // The job ends as `expected` says.
  void expect_ended(Ending expected) {
    Event event;
    ASSERT_TRUE(next_event(&event, kEventually));
    ASSERT_FALSE(event.stopped) << "it stopped";
    const bool as_expected =
        expected.by_signal
            ? WIFSIGNALED(event.status) && WTERMSIG(event.status) == expected.number
            : WIFEXITED(event.status) && WEXITSTATUS(event.status) == expected.number;
    EXPECT_TRUE(as_expected) << describe(event.status);
  }

  // One key, not echoed and without Enter, ends the program with status 0
  // and the terminal as it was before the run.
  void expect_key_ends_it() {
    ASSERT_EQ(write(master(), "y", 1), 1);
    ASSERT_NO_FATAL_FAILURE(expect_ended(exit_status(0)));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n")
        << "the key was echoed or more was printed";
    EXPECT_TRUE(terminal_as_before());
  }

  JobOptions options_;
  Pipe to_shell_;    // commands for the shell
  Pipe from_shell_;  // the inner shell's and the job's pids, then the events
  Pipe line_;        // the line a reader or the shell got
  Pipe programs_;    // the pids of two programs
  pid_t shell_ = -1;
  pid_t inner_ = -1;
  pid_t job_ = -1;
  pid_t first_ = -1;        // the first of two programs
  pid_t turn_holder_ = -1;  // in the shell: the stopped holder of a turn
};

TEST_F(Shell, CtrlZStopsWithTheTerminalRestoredAndFgResumesThePause) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);  // the suspend character
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  // The prompt line is ended before the stop: this shell, like dash, writes
  // its job message where the cursor is.
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  // Typed while stopped: not the key that ends the pause.
  ASSERT_EQ(write(master(), "z", 1), 1);
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("z"));  // echoed while it was the shell's
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// Ctrl-Z, then bg: the job waits stopped for input until fg, touching
// nothing; also where the caller blocked SIGCONT, so that no SIGCONT tells
// the pause it goes on.
struct BackgroundCase {
  const char* name;
  int blocked_signal;
};
void PrintTo(const BackgroundCase& tested, std::ostream* os) { *os << tested.name; }

class BgAfterCtrlZ : public Shell, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BgAfterCtrlZ, WaitsForTheForeground) {
  JobOptions options;
  options.blocked_signal = GetParam().blocked_signal;
  start_job(options);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the prompt line is not ended";
  tell_shell('b');
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTIN));
  EXPECT_EQ(read_for(master(), 200), "") << "it wrote from the background";
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(""));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

INSTANTIATE_TEST_SUITE_P(Masks, BgAfterCtrlZ,
                         ::testing::Values(BackgroundCase{"AsUsual", 0},
                                           BackgroundCase{"SigcontBlocked", SIGCONT}),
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
// like dash leaves the terminal so. Continued in the background (kill -CONT)
// while the shell has the terminal, the job touches neither the terminal nor
// the screen: it stops for input. fg brings the prompt back on a line of its
// own.
TEST_F(Shell, ContinuedInTheBackgroundAfterSigstopItTouchesNothing) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(kill(job_, SIGSTOP), 0);
  const termios at_stop = settings_now();
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGSTOP, &at_stop));
  tell_shell('b');
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTTIN, &at_stop));
  EXPECT_EQ(read_for(master(), 300), "") << "it wrote from the background";
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\n"));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

// SIGSTOP, then fg under a shell that resets nothing and prints nothing
// (dash, fish, busybox sh): the prompt is shown again, on a line of its own.
TEST_F(Shell, FgAfterSigstopShowsThePromptAgain) {
  start_job();
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after(golden_report()));
  ASSERT_EQ(kill(job_, SIGSTOP), 0);
  const termios at_stop = settings_now();
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGSTOP, &at_stop));
  tell_shell('f');
  ASSERT_NO_FATAL_FAILURE(expect_prompt_after("\n"));
  ASSERT_NO_FATAL_FAILURE(expect_key_ends_it());
}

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
  ASSERT_NO_FATAL_FAILURE(expect_ended(exit_status(0)));
  EXPECT_EQ(read_for(master(), 300), "") << "it prompted again";
  EXPECT_TRUE(terminal_as_before());
}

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

// Two pauses in one job, the second waiting for its turn: Ctrl-Z, bg, and
// the first ended while in the background. The second does not end for want
// of the foreground: it waits, and prompts after fg.
TEST_F(Shell, WaitingForItsTurnThenBgItWaitsForTheForeground) {
  JobOptions options;
  options.two_programs = true;
  start_job(options);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  screen += read_for(master(), 800);
  ASSERT_EQ(count_of(screen, "1\t1\t1"), 2u) << "not both reports: " << screen;
  ASSERT_EQ(write(master(), "\x1a", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_stopped_by(SIGTSTP));
  tell_shell('b');
  sleep_ms(300);
  ASSERT_EQ(kill(first_, SIGTERM), 0);
  Event event;
  ASSERT_FALSE(next_event(&event, std::chrono::milliseconds(800)))
      << "the second pause ended in the background: " << describe(event.status);
  read_for(master(), 100);
  tell_shell('f');
  std::string again;
  ASSERT_TRUE(read_until(master(), &again, kPrompt)) << "no prompt after fg: " << again;
  ASSERT_EQ(write(master(), "y", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_ended(exit_status(1)));  // the first was killed
  EXPECT_TRUE(terminal_as_before());
}

// A pause of another job that was stopped by SIGSTOP still holds its turn:
// it is not waiting in the foreground, so this pause prompts within about a
// second, and a key ends it.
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
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(without_cr(second), golden_report() + kPrompt);
  EXPECT_TRUE(in_key_mode());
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
// background of an orphaned group, lets go within a second: it puts back the
// settings it found (nobody else has changed them), ends with status 0, and
// takes none of the keys typed next.
TEST_F(Shell, WhenItsShellDiesItLetsGoOfTheTerminal) {
  JobOptions options;
  options.layout = Layout::kInnerShellJob;
  start_job(options);
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << screen;
  tell_shell('k');
  inner_ = -1;
  ASSERT_TRUE(ends_within(job_, std::chrono::milliseconds(1500), exit_status(0)))
      << "the pause still holds the terminal";
  job_ = -1;
  EXPECT_TRUE(terminal_as_before()) << "the settings were not put back";
  const std::string typed = "echo hello\n";
  ASSERT_EQ(write(master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  read_until(line_.read_end(), &got, "\n");
  EXPECT_EQ(got, typed) << "the shell lost keys";
}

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
