// What tests/newton_test.cpp runs the newton program with: pseudo-terminals,
// pipes, child processes and how they end, and a small job-control shell
// that runs the program as a job in the process trees a user's shell makes.
// Included by that file only.

#ifndef TESTS_NEWTON_HARNESS_H_
#define TESTS_NEWTON_HARNESS_H_

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace newton_harness {

using Clock = std::chrono::steady_clock;

// A write to a pipe whose reader has gone (a shell that ended with its job)
// fails with EPIPE, as a check can see, rather than ending the test run.
[[maybe_unused]] inline const bool kSigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
constexpr auto kPatience = std::chrono::seconds(20);
inline const std::string kPrompt = "Press any key to continue . . . ";
constexpr std::chrono::milliseconds kAtOnce(3000);
constexpr std::chrono::milliseconds kEventually(20000);

inline std::string golden_report() { return test_support::read_file(GOLDEN_REPORT); }

// Terminal output with the CR of each CR LF line end dropped.
inline std::string without_cr(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
      out += s[i];
    }
  }
  return out;
}

inline void sleep_ms(long ms) {
  const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

inline bool still_running(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// No such process, or a zombie of this process's, reaped here.
inline bool gone(pid_t pid) {
  return pid <= 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

// Polls `holds` every 5 ms until it is true (then true) or `limit` has gone.
template <typename Condition>
bool eventually(Condition holds, std::chrono::milliseconds limit = kEventually) {
  const auto deadline = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    sleep_ms(5);
  }
  return true;
}

// How a process ended: an exit status, or the signal that ended it.
struct Ending {
  bool by_signal;
  int number;
};
inline Ending exit_status(int code) { return {false, code}; }
inline Ending killed_by(int sig) { return {true, sig}; }

inline bool ended_as(int status, Ending e) {
  return e.by_signal ? WIFSIGNALED(status) && WTERMSIG(status) == e.number
                     : WIFEXITED(status) && WEXITSTATUS(status) == e.number;
}

inline std::string describe(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return std::string("killed by ") + strsignal(WTERMSIG(status));
  }
  if (WIFSTOPPED(status)) {
    return std::string("stopped by ") + strsignal(WSTOPSIG(status));
  }
  return "wait status " + std::to_string(status);
}

// Succeeds when the child pid ends within `limit` as `expected` says (either
// way where `or_else` is given too). A child still running then is killed and
// reaped, and the result says so.
inline ::testing::AssertionResult ends_within(pid_t pid, std::chrono::milliseconds limit,
                                              Ending expected,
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
  if (ended_as(status, expected) || (or_else && ended_as(status, *or_else))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << describe(status);
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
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
inline bool read_until(int fd, std::string* text, const std::string& until) {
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

// Appends to *text what fd delivers until `part` occurs n times in it, as
// read_until() does.
inline bool read_until_count(int fd, std::string* text, const std::string& part, std::size_t n) {
  while (count_of(*text, part) < n) {
    std::string more;
    if (!read_until(fd, &more, part)) {
      *text += more;
      return false;
    }
    *text += more;
  }
  return true;
}

// What fd delivers until it has been silent for ms milliseconds.
inline std::string read_for(int fd, int ms) {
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
inline std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The settings that `stty -a` shows.
inline ::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0 ||
      cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
    return ::testing::AssertionFailure() << "terminal settings differ";
  }
  return ::testing::AssertionSuccess();
}

// The wait is on: no echo, no line editing.
inline bool key_mode(const termios& t) {
  return (t.c_lflag & static_cast<tcflag_t>(ECHO | ICANON)) == 0;
}

inline bool in_key_mode(int fd) {
  termios now = {};
  return tcgetattr(fd, &now) == 0 && key_mode(now);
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
  // As a terminal window closes: the program's side is hung up.
  void close_master() {
    if (master_ >= 0) {
      close(master_);
      master_ = -1;
    }
  }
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

// Reads size bytes from fd within `patience`; false otherwise.
inline bool receive(int fd, void* data, std::size_t size, std::chrono::milliseconds patience) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) {
    return false;
  }
  return read(fd, data, size) == static_cast<ssize_t>(size);
}

// In a child: sig blocked, or ignored, in its signal mask and dispositions, as
// a caller leaves them for the program.
inline void block_signal(int sig) {
  if (sig != 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
}
inline void ignore_signal(int sig) {
  if (sig != 0) {
    signal(sig, SIG_IGN);
  }
}

// In a child: standard input, output and error on in, out and err, every
// other descriptor closed, then the program; never returns.
[[noreturn]] inline void exec_newton(int in, int out, int err) {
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

// The status a parent that waited for pid exits with: pid's exit status, or
// 128 plus the signal that ended it, as a shell reports it.
inline int status_of(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Locks all of the file open on fd for writing, as lockf(1) would; or, with
// `type` F_RDLCK, for reading, which keeps every writer out as well and lets
// other readers share it.
inline bool lock_file(int fd, short type = F_WRLCK) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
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
  bool in_key_mode() const { return newton_harness::in_key_mode(slave()); }

  // How the program (or the job) ended, within `limit`.
  virtual ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) = 0;

  // A key, not echoed and without Enter, ends the program with status 0, the
  // prompt line ended and the terminal as before the run.
  void expect_key_ends_it() {
    ASSERT_EQ(write(master(), "y", 1), 1);
    ASSERT_TRUE(ended(exit_status(0), kAtOnce));
    EXPECT_EQ(without_cr(read_for(master(), 200)), "\n")
        << "the key was echoed or more was printed";
    EXPECT_TRUE(terminal_as_before());
  }

  std::unique_ptr<PseudoTerminal> pty_;
  termios before_ = {};
};

// Who holds a record lock on a terminal's device while the program runs.
enum class LockHolder {
  kNobody,
  kAnotherProcess,   // a process outside the program's session, on all of it
  kTheParent,        // the program's parent, in its group, on all of it
  kDevTtyElsewhere,  // a process of another terminal, on all of /dev/tty
};

// How Terminal starts the program.
struct Start {
  bool output_to_pipe = false;       // standard output and error on a pipe
  const char* typed_ahead = "";      // in the terminal's input queue at start
  bool nonblocking_input = false;    // O_NONBLOCK on the terminal's open file
  int blocked_signal = 0;            // blocked in the program's signal mask
  int ignored_signal = 0;            // ignored by the program's caller
  bool controlling_terminal = true;  // otherwise a session without one
  int output_terminal = -1;          // standard output and error on this terminal
  int reopened_fd = -1;              // 0 or 1: reopened by the terminal's name...
  int reopened_mode = O_RDWR;        // ...for reading or writing only
  bool two_programs = false;         // two in one foreground group, at once
  // In a foreground group of its own that its first process left: orphaned,
  // the session's leader living on (a python parent that forks twice).
  bool group_left_orphaned = false;
  bool input_as_dev_tty = false;  // standard input opened as /dev/tty (xargs -o)
  bool all_as_dev_tty = false;    // every standard stream opened as /dev/tty
  LockHolder lock_holder = LockHolder::kNobody;
};

// Runs the newton program `count` times at once in this process's group and
// exits 0 when each did; never returns.
[[noreturn]] inline void run_programs(int count, int in, int out, int err) {
  pid_t programs[2];
  for (int k = 0; k < count; ++k) {
    programs[k] = fork();
    if (programs[k] == 0) {
      exec_newton(in, out, err);
    }
  }
  bool all_zero = true;
  for (int k = 0; k < count; ++k) {
    all_zero = status_of(programs[k]) == 0 && all_zero;
  }
  _exit(all_zero ? 0 : 1);
}

// The newton program with a pseudo-terminal as its controlling terminal and
// as its standard input; standard output and error go to the terminal too,
// or to a pipe; as a session leader, in a process group that is orphaned.
// The test is its parent and resets nothing, as dash or a script does not.
class Terminal : public OnATerminal {
 protected:
  void TearDown() override {
    end_program();
    for (pid_t pid : {lock_holder_, leader_}) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) override {
    const auto result = ends_within(pid_, limit, expected);
    pid_ = -1;
    return result;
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

  // A process that holds a lock on the terminal's device, or on all of
  // /dev/tty as a program of another terminal, from outside the program's
  // session.
  void start_lock_holder(LockHolder holder) {
    Pipe locked;
    lock_holder_ = fork();
    ASSERT_GE(lock_holder_, 0);
    if (lock_holder_ == 0) {
      int fd = -1;
      std::optional<PseudoTerminal> elsewhere;  // kept open while the lock is held
      if (holder == LockHolder::kDevTtyElsewhere) {
        elsewhere.emplace();
        setsid();
        ioctl(elsewhere->slave(), TIOCSCTTY, 0);
        // For reading: other tests' holders share /dev/tty, one for the system.
        fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
      } else {
        fd = open(ttyname(slave()), O_WRONLY | O_NOCTTY);
      }
      bool locked_now = false;
      if (holder == LockHolder::kDevTtyElsewhere) {
        // Taken, or already held by someone else on the machine: either way
        // /dev/tty is locked by a process that is no pause of this terminal.
        struct flock held = {};
        held.l_type = F_RDLCK;
        held.l_whence = SEEK_SET;
        locked_now =
            lock_file(fd, F_RDLCK) || (fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK);
      } else {
        locked_now = lock_file(fd);
      }
      const char ok = locked_now ? 'y' : 'n';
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
    if (how.lock_holder == LockHolder::kAnotherProcess ||
        how.lock_holder == LockHolder::kDevTtyElsewhere) {
      ASSERT_NO_FATAL_FAILURE(start_lock_holder(how.lock_holder));
    }
    Pipe adopted;  // the program's pid, with group_left_orphaned
    if (how.group_left_orphaned) {
      ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      if (how.controlling_terminal) {
        ioctl(slave(), TIOCSCTTY, 0);
      }
      if (how.group_left_orphaned) {
        const pid_t group = fork();
        if (group != 0) {
          waitpid(group, nullptr, 0);
          for (;;) {
            pause();
          }
        }
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave(), getpid());
        signal(SIGTTOU, SIG_DFL);
        const pid_t program = fork();
        if (program != 0) {
          const int told = static_cast<int>(program);
          _exit(write(adopted.write_end(), &told, sizeof told) == sizeof told ? 0 : 1);
        }
        while (getppid() == group) {  // until the test adopts it
          sleep_ms(1);
        }
      }
      block_signal(how.blocked_signal);
      ignore_signal(how.ignored_signal);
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
        lock_file(open(ttyname(slave()), O_WRONLY | O_NOCTTY));
        run_programs(how.two_programs ? 2 : 1, input, out, output);
      }
      if (how.two_programs) {
        run_programs(2, input, out, output);
      }
      exec_newton(input, out, output);
    }
    if (output_to_pipe) {
      output_->close_write();
    }
    if (how.group_left_orphaned) {
      leader_ = pid_;
      int program = 0;
      ASSERT_TRUE(receive(adopted.read_end(), &program, sizeof program, kEventually));
      pid_ = static_cast<pid_t>(program);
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

  pid_t pid_ = -1;
  pid_t lock_holder_ = -1;
  pid_t leader_ = -1;           // the session's leader, with group_left_orphaned
  std::optional<Pipe> output_;  // the program's output, with output_to_pipe
};

// The program as a job of a minimal job-control shell, in one of the small
// process trees a user's shell makes. The shell is the session leader, with
// the pseudo-terminal as its controlling terminal. It reports each stop and
// the end of a job that is its child, and takes the terminal back at a stop;
// it resets nothing there, as dash does not, unless told to put its own
// settings back, as bash does. On the test's word it brings the job to the
// foreground ('f') or lets it run in the background ('b'), as fg and bg do:
// like bash, it continues the job only where it saw it stop and not go on
// since. In kInnerShellJob the inner shell is killed on 'k'.
enum class Layout {
  kForegroundJob,  // a job of its own, in the foreground
  kBackgroundJob,  // a job of its own, in the background, while a reader in
                   // the shell's group has the terminal and forwards a line
  kInnerShellJob,  // the foreground job of an inner job-control shell (in a
                   // group of its own), which can die; the outer shell then
                   // takes the terminal back and forwards a line
};

struct JobOptions {
  Layout layout = Layout::kForegroundJob;
  int blocked_signal = 0;  // blocked in the program's signal mask
  int ignored_signal = 0;  // ignored by the job's processes, wrappers too
  // Parents that run the program and wait for it, one inside the other
  // (`timeout 600 sh -c 'newton; echo done'` has two), each exiting as
  // status_of() says.
  int wrappers = 0;
  bool two_programs = false;  // two at once in the innermost wrapper
  // The outermost wrapper ignores SIGTTIN and SIGTTOU, as timeout(1) does:
  // a stop for terminal input or output leaves it running.
  bool outer_wrapper_ignores_tty_stops = false;
  // The innermost wrapper reads one byte of the terminal once the prompt is
  // up and hands it on in line_ (a second reader in the job); Ctrl-C does
  // not end it.
  bool parent_reads = false;
  // At a stop the shell puts its own settings back, as bash does.
  bool shell_restores_settings = false;
  // On 'k' the shell, taking the terminal back, turns echo off.
  bool echo_off_when_taken_back = false;
};

class Shell : public OnATerminal {
 protected:
  struct Event {
    bool stopped;  // otherwise ended
    int status;    // from waitpid
  };

  // The test adopts what its shell leaves behind (a subreaper), so that it
  // sees the end of a job whose shell died.
  void SetUp() override {
    OnATerminal::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void start_job(const JobOptions& options = JobOptions()) {
    options_ = options;
    if ((options_.two_programs || options_.parent_reads) && options_.wrappers == 0) {
      options_.wrappers = 1;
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
    ASSERT_TRUE(receive(from_shell_.read_end(), ids, sizeof ids, kEventually))
        << "the shell did not start the job";
    inner_ = static_cast<pid_t>(ids[0]);
    job_ = static_cast<pid_t>(ids[1]);
    if (options_.wrappers > 0) {
      int pids[2] = {0, 0};
      ASSERT_TRUE(receive(programs_.read_end(), pids, sizeof pids, kEventually));
      first_ = static_cast<pid_t>(pids[0]);
      second_ = static_cast<pid_t>(pids[1]);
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
        waitpid(pid, nullptr, 0);  // adopted ones too
      }
    }
    // Programs of the job left running where a case failed, adopted once
    // their wrapper went (a pid that is no child of the test's is left be).
    for (pid_t pid : {first_, second_}) {
      if (pid > 0 && still_running(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) override {
    Event event;
    if (!next_event(&event, limit)) {
      return ::testing::AssertionFailure() << "the job neither stopped nor ended";
    }
    if (event.stopped || !ended_as(event.status, expected)) {
      return ::testing::AssertionFailure() << describe(event.status);
    }
    return ::testing::AssertionSuccess();
  }

  // In the job: a wrapper `depth` levels above the program (or two), each
  // waiting for what it runs; never returns.
  [[noreturn]] void run_wrapper(int depth) {
    if (depth == options_.wrappers && options_.outer_wrapper_ignores_tty_stops) {
      signal(SIGTTIN, SIG_IGN);
      signal(SIGTTOU, SIG_IGN);
    }
    if (depth > 1) {
      const pid_t inner = fork();
      if (inner == 0) {
        signal(SIGTTIN, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
        run_wrapper(depth - 1);
      }
      _exit(status_of(inner));
    }
    pid_t pids[2] = {0, 0};
    const int count = options_.two_programs ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      if (k > 0) {
        // The first has the terminal, and so the turn, before the second starts.
        eventually([this] { return newton_harness::in_key_mode(slave()); });
      }
      pids[k] = fork();
      if (pids[k] == 0) {
        signal(SIGTTIN, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
        exec_newton(slave(), slave(), slave());
      }
    }
    const int told[2] = {static_cast<int>(pids[0]), static_cast<int>(pids[1])};
    if (write(programs_.write_end(), told, sizeof told) != sizeof told) {
      _exit(1);
    }
    if (options_.parent_reads) {
      struct sigaction ignore_interrupt = {};
      ignore_interrupt.sa_handler = [](int) {};
      sigaction(SIGINT, &ignore_interrupt, nullptr);  // a handler: the program gets the default
      eventually([this] { return newton_harness::in_key_mode(slave()); });
      char byte = 0;
      if (read(slave(), &byte, 1) == 1 && write(line_.write_end(), &byte, 1) != 1) {
        _exit(1);
      }
    }
    bool all_zero = true;
    for (int k = 0; k < count; ++k) {
      const int status = status_of(pids[k]);
      all_zero = all_zero && status == 0;
      if (count == 1) {
        _exit(status);
      }
    }
    _exit(all_zero ? 0 : 1);
  }

  // The job's side: the program, or its wrappers; never returns.
  [[noreturn]] void run_job() {
    block_signal(options_.blocked_signal);
    ignore_signal(options_.ignored_signal);
    signal(SIGTTOU, SIG_DFL);
    if (options_.wrappers > 0) {
      run_wrapper(options_.wrappers);
    }
    exec_newton(slave(), slave(), slave());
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

  // Forwards one line read from the terminal, in its own line mode.
  void forward_a_line() {
    char text[256];
    const ssize_t n = read(slave(), text, sizeof text);
    if (n > 0 && write(line_.write_end(), text, static_cast<std::size_t>(n)) != n) {
      _exit(1);
    }
  }

  // The outer shell of kInnerShellJob: once the inner one is gone, it takes
  // the terminal back and forwards a line; never returns.
  [[noreturn]] void run_outer_shell(pid_t inner) {
    setpgid(inner, inner);
    waitpid(inner, nullptr, 0);
    tcsetpgrp(slave(), getpgrp());
    if (options_.echo_off_when_taken_back) {
      termios quiet = own_settings_;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      tcsetattr(slave(), TCSANOW, &quiet);
    }
    const long long moved_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    if (write(from_shell_.write_end(), &moved_ns, sizeof moved_ns) != sizeof moved_ns) {
      _exit(1);
    }
    forward_a_line();
    _exit(0);
  }

  // The shell's side; never returns. In kInnerShellJob the job-control shell
  // is the inner one, and 'k' kills it as kill -9 from outside would.
  [[noreturn]] void run_shell() {
    tcgetattr(slave(), &own_settings_);
    setsid();
    ioctl(slave(), TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // so that it may hand the terminal around
    pid_t inner = 0;
    if (options_.layout == Layout::kInnerShellJob) {
      inner = fork();
      if (inner != 0) {
        run_outer_shell(inner);
      }
      setpgid(0, 0);
      inner = getpid();
    }
    pid_t job = 0;
    if (options_.layout == Layout::kBackgroundJob) {
      if (fork() == 0) {  // the foreground reader, in the shell's group
        forward_a_line();
        _exit(0);
      }
      job = start_group(false);
    } else {
      job = start_group(true);
    }
    const int ids[2] = {static_cast<int>(inner), static_cast<int>(job)};
    if (write(from_shell_.write_end(), ids, sizeof ids) != sizeof ids) {
      _exit(1);
    }
    bool job_stopped = false;
    for (;;) {
      pollfd p = {to_shell_.read_end(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char command;
        if (read(to_shell_.read_end(), &command, 1) != 1) {
          _exit(0);
        }
        switch (command) {
          case 'q':  // the test is done
            _exit(0);
          case 'k':
            kill(getpid(), SIGKILL);
            break;
          case 'f':
            tcsetpgrp(slave(), job);
            [[fallthrough]];
          case 'b':
            if (job_stopped) {
              kill(-job, SIGCONT);
              job_stopped = false;
            }
            break;
        }
      }
      int status = 0;
      if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) == job) {
        if (WIFCONTINUED(status)) {
          job_stopped = false;
          continue;
        }
        const Event event = {WIFSTOPPED(status), status};
        if (event.stopped) {
          job_stopped = true;
          tcsetpgrp(slave(), getpgrp());
          if (options_.shell_restores_settings) {
            tcsetattr(slave(), TCSANOW, &own_settings_);
          }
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
    if (!receive(from_shell_.read_end(), event, sizeof *event, patience)) {
      return ::testing::AssertionFailure() << "the job neither stopped nor ended";
    }
    return ::testing::AssertionSuccess();
  }

  void tell_shell(char command) { ASSERT_EQ(write(to_shell_.write_end(), &command, 1), 1); }

  // Reads the terminal up to the next prompt; checks that the wait is on and
  // that what came before the prompt is `expected_before`.
  void expect_prompt_after(const std::string& expected_before) {
    std::string screen;
    ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
    EXPECT_EQ(without_cr(screen), expected_before + kPrompt);
    EXPECT_TRUE(in_key_mode());
    expect_no_event("the pause did not wait for a key");
  }

  // The job neither stops nor ends for a while: its absence can only be
  // seen so.
  void expect_no_event(const char* what) {
    Event event;
    EXPECT_FALSE(next_event(&event, std::chrono::milliseconds(300)))
        << what << ": " << describe(event.status);
  }

  // After bg or kill -CONT: the job waits in the background, writing and
  // changing nothing. Alone, the program stops as a read would (SIGTTIN, or
  // SIGTTOU where SIGTTIN is blocked), and this shell sees it; in a wrapper,
  // which this shell sees running, it stops and looks again by itself.
  void expect_waits_in_background() {
    if (options_.wrappers == 0) {
      Event event;
      ASSERT_TRUE(next_event(&event, kEventually)) << "it did not stop in the background";
      ASSERT_TRUE(event.stopped) << describe(event.status);
      EXPECT_EQ(WSTOPSIG(event.status), options_.blocked_signal == SIGTTIN ? SIGTTOU : SIGTTIN);
    } else {
      expect_no_event("it did not go on in the background");
    }
    EXPECT_EQ(read_for(master(), 200), "") << "it wrote from the background";
    EXPECT_TRUE(terminal_as_before()) << "it changed the terminal from the background";
  }

  // The job stops by sig, with the terminal settings `expected` (by default
  // those from before the run).
  void expect_stopped_by(int sig, const termios* expected = nullptr) {
    Event event;
    ASSERT_TRUE(next_event(&event, kEventually));
    ASSERT_TRUE(event.stopped) << describe(event.status);
    EXPECT_EQ(WSTOPSIG(event.status), sig);
    // In a wrapped job the wrapper may stop before the program has put the
    // settings back; they come within a moment.
    const termios& want = expected != nullptr ? *expected : before_;
    eventually([&] { return bool(same_settings(want, settings_now())); },
               std::chrono::milliseconds(1000));
    EXPECT_TRUE(same_settings(want, settings_now())) << "stopped with the terminal changed";
  }

  JobOptions options_;
  Pipe to_shell_;    // commands for the shell
  Pipe from_shell_;  // the inner shell's and the job's pids, then the events
  Pipe line_;        // the line a reader or the shell got
  Pipe programs_;    // the pids of the wrapper's programs
  pid_t shell_ = -1;
  pid_t inner_ = -1;
  pid_t job_ = -1;
  pid_t first_ = -1;           // the wrapper's first program
  pid_t second_ = -1;          // and its second
  termios own_settings_ = {};  // in the shell: its terminal's settings before any job
};

}  // namespace newton_harness

#endif  // TESTS_NEWTON_HARNESS_H_
