// What tests/newton_test.cpp runs the newton program with (defined in
// tests/newton_harness.cpp): pseudo-terminals, pipes, child processes and
// how they end; the job-control shell tests/job_shell.cpp, which runs the
// program as a job; and tmux, where a real shell runs it.

#ifndef TESTS_NEWTON_HARNESS_H_
#define TESTS_NEWTON_HARNESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace newton_harness {

using Clock = std::chrono::steady_clock;
inline const std::string kPrompt = "Press any key to continue . . . ";
constexpr std::chrono::milliseconds kAtOnce(3000);
constexpr std::chrono::milliseconds kEventually(20000);

// The golden report; terminal output with the CR of each CR LF dropped.
std::string golden_report();
std::string without_cr(const std::string& s);
std::size_t count_of(const std::string& text, const std::string& part);

void sleep_ms(long ms);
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

// A child still running (not reaped); no such process, or a zombie reaped here.
bool still_running(pid_t pid);
bool gone(pid_t pid);

// How a process ended: an exit status, or the signal that ended it.
struct Ending {
  bool by_signal;
  int number;
};
inline Ending exit_status(int code) { return {false, code}; }
inline Ending killed_by(int sig) { return {true, sig}; }
std::string describe(int wait_status);
// The child pid ends within `limit` as `expected` (or `or_else`) says; one
// still running then is killed and reaped, and the result says so.
::testing::AssertionResult ends_within(pid_t pid, std::chrono::milliseconds limit, Ending expected,
                                       std::optional<Ending> or_else = std::nullopt);

// Appends what fd delivers until `until` occurs (n times); false after 20 s,
// or once the output was quiet for 2 s after anything came.
bool read_until(int fd, std::string* text, const std::string& until);
bool read_until_count(int fd, std::string* text, const std::string& part, std::size_t n);
// What fd delivers until silent for ms; everything until end of file; size
// bytes within `patience`.
std::string read_for(int fd, int ms);
std::string read_all(int fd);
bool receive(int fd, void* data, std::size_t size, std::chrono::milliseconds patience);

// The settings `stty -a` shows are the same; the wait's mode (no echo, no
// line editing) is on.
::testing::AssertionResult same_settings(const termios& a, const termios& b);
bool in_key_mode(int fd);
// A line of /proc/PID/status ("SigBlk:", "SigIgn:", "SigCgt:") as a mask
// with bit sig - 1; has() tests one signal of it.
unsigned long long signal_mask(pid_t pid, const std::string& field);
inline bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1) & 1u) != 0; }
// The newton programs of session `sid`; the one holding the pauses' turn
// (a flock), or -1.
std::vector<pid_t> programs_of_session(pid_t sid);
pid_t turn_holder(const std::vector<pid_t>& programs);

// A pseudo-terminal of 40 rows and 100 columns, both sides closed with it.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool is_open() const { return master_ >= 0; }
  void close_master();                    // as a window closes: a hang-up
  int master() const { return master_; }  // what the user types and sees
  int slave() const { return slave_; }    // the program's terminal
  termios settings() const;

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A pipe; each end closed when it goes, or earlier.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read();
  void close_write();

 private:
  int ends_[2];
};

// In a child: standard streams on in, out and err, every other descriptor
// closed, SIGPIPE as a shell leaves it, then the program; never returns.
[[noreturn]] void exec_newton(int in, int out, int err);

// The fixtures' base: a fresh pseudo-terminal for each test, and its
// settings from before the program ran.
class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override { fresh_terminal(); }
  void fresh_terminal();
  int master() const { return pty_->master(); }
  int slave() const { return pty_->slave(); }
  termios settings_now() const { return pty_->settings(); }
  ::testing::AssertionResult terminal_as_before() const;
  bool in_key_mode() const { return newton_harness::in_key_mode(slave()); }
  // How the program (or the job) ended, within `limit`.
  virtual ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) = 0;
  // A key, not echoed and without Enter, ends it with status 0, the prompt
  // line ended and the terminal as before the run.
  void expect_key_ends_it();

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

// The program with the pseudo-terminal as its controlling terminal, as a
// session's leader (or in a group left orphaned); the test is its parent
// and resets nothing, as dash or a script does not.
class Terminal : public OnATerminal {
 protected:
  void TearDown() override;
  ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) override;
  void start(const Start& how = Start());
  void start_again(const Start& how = Start());  // the last run ended, a new terminal
  void end_program();
  // Reads up to the prompt: the report before it, the wait on.
  void expect_report_then_prompt();

  pid_t pid_ = -1;
  pid_t lock_holder_ = -1;
  pid_t leader_ = -1;           // the session's leader, with group_left_orphaned
  std::optional<Pipe> output_;  // the program's output, with output_to_pipe

 private:
  void start_lock_holder(LockHolder holder);
};

// How Shell runs the job (tests/job_shell.cpp's options).
struct JobOptions {
  std::vector<std::string> command;  // the job; by default the program alone
  bool background = false;           // started so, a reader in the shell's group
  bool inner_shell = false;          // under an inner shell that can die
  bool echo_off_when_taken_back = false;
  bool shell_restores_settings = false;  // at a stop, as bash does
  bool parent_reads = false;             // a reader around the program
  int blocked_signal = 0;
  int ignored_signal = 0;
};

// The command `sh -c 'newton; exit'`: the program under a wrapper that waits.
std::vector<std::string> under_sh(const std::string& around = "newton");

// The program as a job of tests/job_shell.cpp, the session's leader. The
// test adopts what the job leaves behind (a subreaper).
class Shell : public OnATerminal {
 protected:
  struct Event {
    char kind;   // 's' stopped, 'e' exited, 'k' killed
    int number;  // the signal or the status
  };
  void SetUp() override;
  void TearDown() override;
  ::testing::AssertionResult ended(Ending expected, std::chrono::milliseconds limit) override;
  void start_job(const JobOptions& options = JobOptions());
  // The next stop or end of the job within `patience`.
  ::testing::AssertionResult next_event(Event* event, std::chrono::milliseconds patience);
  // The text of the shell's next line of `kind` ("line", "read", "taken-back").
  bool next_said(const std::string& kind, std::string* text, std::chrono::milliseconds patience);
  void tell_shell(const char* command);  // "fg" or "bg"
  std::vector<pid_t> programs() const { return programs_of_session(shell_); }
  // Up to the next prompt: `expected_before` before it, the wait on.
  void expect_prompt_after(const std::string& expected_before);
  void expect_no_event(const char* what);  // for a while: only so can absence be seen
  // After bg: stopped by SIGTTIN as a read there would be, nothing
  // written, the settings `expected` (those from before the run by default).
  void expect_waits_in_background(const termios* expected = nullptr);
  void expect_stopped_by(int sig, const termios* expected = nullptr);
  std::string describe(const Event& event) const;

  JobOptions options_;
  Pipe events_;    // the shell's lines
  Pipe commands_;  // to the shell
  std::string said_;
  std::deque<std::string> lines_;  // read, not yet asked for
  pid_t shell_ = -1;
  pid_t inner_ = -1;
  pid_t job_ = -1;
};

// A tmux server of its own running SHELL in one window of 100 by 40, the
// program's folder first in PATH, HOME a new folder, the prompt "$ ".
class InTmux : public ::testing::Test {
 protected:
  void start_shell(const std::string& shell);
  void TearDown() override;
  void type(const std::string& text);  // literally
  void key(const std::string& name);   // "Enter", "C-z"
  std::string screen() const;  // the window's lines and its history, trailing blank ones dropped
  // The screen once `holds` is true of it (then true), or after 20 s.
  template <typename Condition>
  bool screen_shows(Condition holds, std::string* now = nullptr) {
    std::string text;
    const bool shown = eventually([&] { return holds(text = screen()); });
    if (now != nullptr) {
      *now = text;
    }
    return shown;
  }
  bool shows(const std::string& part, std::string* now = nullptr) {
    return screen_shows([&](const std::string& s) { return s.find(part) != std::string::npos; },
                        now);
  }
  termios settings() const;  // the window's terminal's
  std::vector<pid_t> programs() const { return programs_of_session(shell_pid_); }
  // Runs `line` at the shell's prompt and waits for `output` after it.
  ::testing::AssertionResult runs(const std::string& line, const std::string& output);

  std::string folder_;
  std::string socket_;
  std::string tty_;
  pid_t shell_pid_ = -1;
  std::string shell_;
};

}  // namespace newton_harness

#endif  // TESTS_NEWTON_HARNESS_H_
