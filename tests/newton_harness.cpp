// The helpers of tests/newton_harness.h.

#include "tests/newton_harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

namespace newton_harness {
namespace {

// A write to a pipe whose reader has gone (a shell that ended with its job)
// fails with EPIPE, as a check can see, rather than ending the test run.
[[maybe_unused]] const bool kSigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
// This bounds the whole of a read_until_done() call, however much output keeps arriving.
constexpr auto kPatience = std::chrono::seconds(20);

// The number is read only after the matching WIF test, since WTERMSIG and WEXITSTATUS mean
// something only then. An exit with status 137 therefore does not pass for a death by SIGKILL.
bool ended_as(int status, Ending e) {
  return e.by_signal ? WIFSIGNALED(status) && WTERMSIG(status) == e.number
                     : WIFEXITED(status) && WEXITSTATUS(status) == e.number;
}

// In a child: sig blocked, or ignored, as a caller leaves it for the program.
void block_signal(int sig) {
  // Zero stands for no signal. The mask survives fork and exec, so what is set here is still in
  // force when the program starts.
  if (sig != 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
}
void ignore_signal(int sig) {
  if (sig != 0) {
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default.
    signal(sig, SIG_IGN);
  }
}

// SIGKILL to every process of session sid.
void kill_session(pid_t sid) {
  // Going by session also reaches background and stopped jobs, which have process groups of their
  // own.
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // Names such as "self" or "meminfo" give 0 from atoi and must be dropped: getsid(0) is the
    // caller's own session, and kill(0, ...) would hit the caller's whole group.
    if (pid > 0 && getsid(pid) == sid) {
      kill(pid, SIGKILL);
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
}

int status_of(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal becomes 128 plus its number, as shells report it: exit status 3 gives 3,
  // SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Locks all of the file open on fd for writing, as lockf(1) would; or, with
// `type` F_RDLCK, for reading, which keeps every writer out as well and lets
// other readers share it.
bool lock_file(int fd, short type = F_WRLCK) {
  // With start and length left at zero the lock runs from the first byte to the end of the file,
  // however long it grows. It belongs to the calling process, is not inherited by fork, and goes
  // when that process ends.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // F_SETLK does not wait: a conflicting lock makes this return false at once.
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// Runs the newton program `count` times at once in this process's group and
// exits 0 when each did; never returns.
[[noreturn]] void run_programs(int count, int in, int out, int err) {
  // There is room for two, so count must not exceed 2.
  pid_t programs[2];
  for (int k = 0; k < count; ++k) {
    programs[k] = fork();
    if (programs[k] == 0) {
      exec_newton(in, out, err);
    }
  }
  bool all_zero = true;
  for (int k = 0; k < count; ++k) {
    // status_of() stands first so that the second program is still waited for after the first has
    // failed; the other way round, && would skip the call.
    all_zero = status_of(programs[k]) == 0 && all_zero;
  }
  // _exit rather than exit: this is a fork of the test process, whose exit handlers and buffered
  // output must not run or be flushed a second time.
  _exit(all_zero ? 0 : 1);
}

}  // namespace

std::string golden_report() { return test_support::read_file(GOLDEN_REPORT); }

// A terminal turns each "\n" written to it into "\r\n", and this undoes that. Only a CR directly
// before a newline goes: "a\r\nb" becomes "a\nb", while a lone CR, or one at the very end, stays
// and shows up in comparisons.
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
  // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool still_running(pid_t pid) {
  int status;
  // Zero means a child that has not ended. One that has ended is reaped by this very call, so its
  // status is lost to any later wait.
  return waitpid(pid, &status, WNOHANG) == 0;
}

// No such process, or a zombie of this process's, reaped here.
bool gone(pid_t pid) {
  // Signal 0 only tests for existence and succeeds for a zombie too, which is why waitpid follows.
  // The test of pid comes first because kill() takes 0 and negative numbers as whole groups of
  // processes.
  return pid <= 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

std::string describe(int status) {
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
::testing::AssertionResult ends_within(pid_t pid, std::chrono::milliseconds limit, Ending expected,
                                       std::optional<Ending> or_else) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  // Without WUNTRACED a stopped child is not reported, so it counts as still running and meets the
  // deadline.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The wait can block here because SIGKILL cannot be caught or ignored; it leaves no zombie
      // behind.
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

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after the last match's start, so overlapping matches count:
  // "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Once some output has come, a silence this long ends the wait early. Before the first byte only
// kPatience applies, so a slow start is not taken for a failure.
constexpr auto kQuiet = std::chrono::seconds(2);

// Appends to *text what fd delivers until done() holds of it, as read_until() says.
template <typename Done>
bool read_until_done(int fd, std::string* text, Done done) {
  const auto deadline = Clock::now() + kPatience;
  auto last_output = Clock::now();
  bool any = false;
  // The condition is tested before any reading, so text that already satisfies it returns true
  // without touching fd.
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline || (any && now - last_output >= kQuiet)) {
      return false;
    }
    pollfd p = {fd, POLLIN, 0};
    // The short poll lets the loop look at both time limits again about every 50 ms even when
    // nothing arrives.
    if (poll(&p, 1, 50) <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return done();
    }
    // The whole chunk is kept, so *text may run past what was waited for. Those extra bytes are
    // gone from fd, and a later read will not see them.
    text->append(buffer, static_cast<std::size_t>(n));
    last_output = Clock::now();
    any = true;
  }
  return true;
}

bool read_until(int fd, std::string* text, const std::string& until) {
  // The whole text is searched each time, so a match split between two reads is found, and so is
  // one left in *text by an earlier call.
  return read_until_done(fd, text, [&] { return text->find(until) != std::string::npos; });
}

// A part that straddles two reads counts too.
bool read_until_count(int fd, std::string* text, const std::string& part, std::size_t n) {
  // n is the total in *text, including occurrences that were there before the call.
  return read_until_done(fd, text, [&] { return count_of(*text, part) >= n; });
}

// What fd delivers until it has been silent for ms milliseconds.
std::string read_for(int fd, int ms) {
  std::string text;
  pollfd p = {fd, POLLIN, 0};
  char buffer[512];
  // Each chunk starts the ms wait anew, so this bounds the silence and not the total time.
  while (poll(&p, 1, ms) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // After a hangup poll() keeps reporting the descriptor as ready, so the loop would spin
    // without this exit.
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
  // A pipe reports end of file only when every copy of its write end is closed, so the caller must
  // close its own copy first or this blocks for good.
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool in_key_mode(int fd) {
  termios now = {};
  // Both flags must be off; a terminal with only echo off does not count, nor does one whose
  // settings cannot be read.
  return tcgetattr(fd, &now) == 0 && (now.c_lflag & static_cast<tcflag_t>(ECHO | ICANON)) == 0;
}

// Reads size bytes from fd within `patience`; false otherwise.
bool receive(int fd, void* data, std::size_t size, std::chrono::milliseconds patience) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) {
    return false;
  }
  // One read has to bring everything: end of file or a short read gives false. For a few bytes
  // sent through a pipe by a single write this holds, as such writes are not split.
  return read(fd, data, size) == static_cast<ssize_t>(size);
}

// in, out and err are put in place one after another, so out must not be 0 and err must not be 0
// or 1, unless sharing the file meant for that number; an earlier dup2 would have replaced it.
[[noreturn]] void exec_newton(int in, int out, int err) {
  signal(SIGPIPE, SIG_DFL);  // as a shell starts it, not as the test runs
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // The program must not inherit the test's other descriptors: a copy of a pipe's write end or of
  // the terminal's master would keep a reader from seeing end of file, or the terminal from
  // hanging up.
  for (int fd = 3; fd < 256; ++fd) {
    close(fd);
  }
  execl(NEWTON_EXE, NEWTON_EXE, static_cast<char*>(nullptr));
  // Reached only when exec failed; 127 is what a shell gives for a command it cannot find.
  _exit(127);
}

::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  // The fields are compared one by one because a memcmp of the whole structure would also take in
  // any padding.
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0 ||
      cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
    return ::testing::AssertionFailure() << "terminal settings differ";
  }
  return ::testing::AssertionSuccess();
}

// field is the start of a line in the status file with its colon, such as "SigBlk:", as the rest
// of the line is parsed as a hexadecimal number. Signal n is bit n - 1, so SIGINT (2) alone reads
// as 0x2. Zero is also the answer when the process or the line does not exist.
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

std::vector<pid_t> programs_of_session(pid_t sid) {
  std::vector<pid_t> found;
  // The exe links in /proc hold resolved paths, so NEWTON_EXE has to be resolved as well before
  // the two can be equal. When that fails the loop is not entered and the result is empty.
  char* const newton = realpath(NEWTON_EXE, nullptr);
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && newton != nullptr && (entry = readdir(proc)) != nullptr;) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    char exe[4096] = "";
    const std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
    // readlink() adds no terminating zero, so the length n marks the end. It fails for processes
    // that may not be inspected, and these are passed over.
    const ssize_t n = pid > 0 ? readlink(link.c_str(), exe, sizeof exe - 1) : -1;
    if (n > 0 && std::string(exe, static_cast<std::size_t>(n)) == newton && getsid(pid) == sid) {
      found.push_back(pid);
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  free(newton);
  return found;
}

// Of the given programs, the one that holds a flock() lock, or -1. Locks taken with fcntl, as
// lock_file() does, are listed as POSIX and do not count.
pid_t turn_holder(const std::vector<pid_t>& programs) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access;
    pid_t pid = -1;
    // A held lock reads like "1: FLOCK ADVISORY WRITE 1234 ...". A process still waiting has "->"
    // in the second field, so its kind does not match and it is not mistaken for the holder.
    fields >> number >> kind >> mode >> access >> pid;
    for (pid_t program : programs) {
      if (kind == "FLOCK" && pid == program) {
        return pid;
      }
    }
  }
  return -1;
}

PseudoTerminal::PseudoTerminal() {
  winsize size = {};
  size.ws_row = 40;
  size.ws_col = 100;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    // The value -1 marks an end that is not open, which the destructor and close_master() pass
    // over.
    master_ = slave_ = -1;
  }
}
PseudoTerminal::~PseudoTerminal() {
  for (int fd : {master_, slave_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}
void PseudoTerminal::close_master() {
  if (master_ >= 0) {
    close(master_);
    // Forgetting the number keeps the destructor from closing it again, when it may by then belong
    // to another file.
    master_ = -1;
  }
}
termios PseudoTerminal::settings() const {
  termios now = {};
  tcgetattr(slave_, &now);
  return now;
}

Pipe::Pipe() {
  if (pipe(ends_) != 0) {
    ends_[0] = ends_[1] = -1;
  }
}
Pipe::~Pipe() {
  close_read();
  close_write();
}
void Pipe::close_read() {
  if (ends_[0] >= 0) {
    close(ends_[0]);
    // As with the terminal, -1 makes a second call, or the destructor's, do nothing.
    ends_[0] = -1;
  }
}
void Pipe::close_write() {
  if (ends_[1] >= 0) {
    close(ends_[1]);
    ends_[1] = -1;
  }
}

// ---- At a terminal ----------------------------------------------------------

void OnATerminal::fresh_terminal() {
  pty_ = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(pty_->is_open()) << std::strerror(errno);
  // The settings are taken before any program has touched the terminal; terminal_as_before()
  // compares against these.
  before_ = pty_->settings();
}

::testing::AssertionResult OnATerminal::terminal_as_before() const {
  return same_settings(before_, settings_now());
}

void OnATerminal::expect_key_ends_it() {
  ASSERT_EQ(write(master(), "y", 1), 1);
  // The end comes first: only then is the output complete and the terminal's final state there to
  // be compared.
  ASSERT_TRUE(ended(exit_status(0), kAtOnce));
  EXPECT_EQ(without_cr(read_for(master(), 200)), "\n") << "the key was echoed or more was printed";
  EXPECT_TRUE(terminal_as_before());
}

void Terminal::TearDown() {
  // The program is reaped before the subreaper setting is dropped below. Both other processes sit
  // in an endless pause(), so only a signal ends them.
  end_program();
  for (pid_t pid : {lock_holder_, leader_}) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The setting belongs to the whole test process and would otherwise carry over into the next
  // test.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

::testing::AssertionResult Terminal::ended(Ending expected, std::chrono::milliseconds limit) {
  const auto result = ends_within(pid_, limit, expected);
  // ends_within() has reaped the child whatever its result, so the number may be reused and
  // end_program() must not signal it.
  pid_ = -1;
  return result;
}

void Terminal::end_program() {
  // If the program has already ended, still_running() reaps it, and nothing is left to do.
  if (pid_ > 0 && still_running(pid_)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  output_.reset();
}

void Terminal::start_again(const Start& how) {
  // The old program goes first, while the terminal it runs on still exists.
  end_program();
  fresh_terminal();
  start(how);
}

// The lock needs a process of its own that lives on, since it ends with its owner. The child takes
// it, reports 'y' or 'n' through the pipe and then sleeps until TearDown() kills it; the caller
// returns only once the lock is known to be in place.
void Terminal::start_lock_holder(LockHolder holder) {
  Pipe locked;
  lock_holder_ = fork();
  ASSERT_GE(lock_holder_, 0);
  if (lock_holder_ == 0) {
    int fd = -1;
    std::optional<PseudoTerminal> elsewhere;  // kept open while the lock is held
    if (holder == LockHolder::kDevTtyElsewhere) {
      elsewhere.emplace();
      // Only a session leader without a controlling terminal can acquire one. After the ioctl,
      // /dev/tty means the other terminal in this process.
      setsid();
      ioctl(elsewhere->slave(), TIOCSCTTY, 0);
      // For reading: other tests' holders share /dev/tty, one for the system.
      fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
    } else {
      // A write lock needs a descriptor open for writing.
      fd = open(ttyname(slave()), O_WRONLY | O_NOCTTY);
    }
    bool locked_now = false;
    if (holder == LockHolder::kDevTtyElsewhere) {
      // Taken, or already held by someone else on the machine: either way
      // /dev/tty is locked by a process that is no pause of this terminal.
      struct flock held = {};
      held.l_type = F_RDLCK;
      held.l_whence = SEEK_SET;
      // F_GETLK sets l_type to F_UNLCK when nothing stands in the way of the lock; any other value
      // means that another process holds a conflicting one.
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
  // With the parent's copy closed, the read below returns 0 if the child dies early, instead of
  // waiting for ever.
  locked.close_write();
  char ok = 0;
  ASSERT_EQ(read(locked.read_end(), &ok, 1), 1);
  ASSERT_EQ(ok, 'y') << "the lock could not be taken";
}

void Terminal::start(const Start& how) {
  const bool output_to_pipe = how.output_to_pipe;
  const auto typed = static_cast<ssize_t>(std::strlen(how.typed_ahead));
  // Written before the fork, so the keys are already in the terminal's queue when the program
  // starts.
  ASSERT_EQ(write(master(), how.typed_ahead, static_cast<std::size_t>(typed)), typed);
  if (how.nonblocking_input) {
    // The flag belongs to the open file, which fork and dup2 share, so the program finds it on its
    // own descriptors for the slave.
    ASSERT_EQ(fcntl(slave(), F_SETFL, fcntl(slave(), F_GETFL) | O_NONBLOCK), 0);
  }
  if (output_to_pipe) {
    output_.emplace();
    ASSERT_GE(output_->read_end(), 0);
  }
  if (how.lock_holder == LockHolder::kAnotherProcess ||
      how.lock_holder == LockHolder::kDevTtyElsewhere) {
    // A fatal assertion leaves only the function it stands in; this wrapper makes start() return
    // too.
    ASSERT_NO_FATAL_FAILURE(start_lock_holder(how.lock_holder));
  }
  Pipe adopted;  // the program's pid, with group_left_orphaned
  if (how.group_left_orphaned) {
    // Once its parent exits, the program is handed to the test process, which can then wait for it
    // like a child. This has to be set before that parent ends.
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
        // The session leader stays alive because its end would hang up the terminal, and SIGHUP
        // would reach the foreground group. TearDown() kills it through leader_.
        for (;;) {
          pause();
        }
      }
      setpgid(0, 0);
      // A background process that calls tcsetpgrp() is sent SIGTTOU, which would stop it here. The
      // default comes back straight after, so the program does not inherit the ignored signal.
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
    // A death by a signal such as SIGQUIT then writes no core file.
    setrlimit(RLIMIT_CORE, &no_core);
    // The pipe takes precedence over another terminal, and the slave is the fallback. Standard
    // error follows this choice even when standard output is reopened below.
    int output = output_to_pipe             ? output_->write_end()
                 : how.output_terminal >= 0 ? how.output_terminal
                                            : slave();
    int input = how.input_as_dev_tty ? open("/dev/tty", O_RDWR) : slave();
    if (how.reopened_fd == STDIN_FILENO) {
      // Opening the device by name gives a separate open file with its own access mode and flags,
      // which a duplicate of the slave would not have.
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
      // The lock stays with this process, not with the programs it forks, and lasts because
      // run_programs() waits for them before it exits.
      run_programs(how.two_programs ? 2 : 1, input, out, output);
    }
    if (how.two_programs) {
      run_programs(2, input, out, output);
    }
    exec_newton(input, out, output);
  }
  if (output_to_pipe) {
    // Otherwise the test's own copy would keep the pipe from ever reporting end of file.
    output_->close_write();
  }
  if (how.group_left_orphaned) {
    // Set before the assertion, so that TearDown() kills the leader even if the program's pid
    // never arrives.
    leader_ = pid_;
    int program = 0;
    ASSERT_TRUE(receive(adopted.read_end(), &program, sizeof program, kEventually));
    pid_ = static_cast<pid_t>(program);
  }
}

void Terminal::expect_report_then_prompt() {
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
  const std::string text = without_cr(screen);
  EXPECT_EQ(text, golden_report() + kPrompt);
  // The wait is on, and the program does not end.
  EXPECT_TRUE(in_key_mode());
  // The pause is there to catch a program that prints the prompt and ends without waiting.
  sleep_ms(300);
  EXPECT_TRUE(still_running(pid_)) << "the pause did not wait for a key";
}

// ---- Under job control ------------------------------------------------------

namespace {

// Every process of session sid killed, and this process's children reaped.
void end_session(pid_t sid) {
  kill_session(sid);
  // Each try reaps at most one child, and ECHILD says that none is left. It takes any child of
  // this process, so no status still wanted may be outstanding.
  eventually([] { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; },
             std::chrono::milliseconds(2000));
}

bool is_job_event(const std::string& line) {
  return line.rfind("stopped ", 0) == 0 || line.rfind("exited ", 0) == 0 ||
         line.rfind("killed ", 0) == 0;
}

}  // namespace

std::vector<std::string> under_sh(const std::string& around) {
  // Some shells replace themselves with the last command of -c. The trailing exit keeps the shell
  // as the job's parent, and without an argument it passes on the last command's status.
  return {"sh", "-c", around + "; exit"};
}

void Shell::SetUp() {
  OnATerminal::SetUp();
  // Set before the fork, so that processes orphaned by the shell's end come to the test process,
  // where end_session() can reap them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void Shell::TearDown() {
  commands_.close_write();
  if (shell_ > 0) {
    end_session(shell_);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void Shell::start_job(const JobOptions& options) {
  options_ = options;
  std::vector<std::string> args = {JOB_SHELL_EXE};
  // The outer shell runs the inner one as its job, and the flags added after this go to the inner
  // one. With background set the line is JOB_SHELL_EXE -o -- JOB_SHELL_EXE -i -b -- and the
  // command.
  if (options.inner_shell) {
    args.push_back("-o");
    if (options.echo_off_when_taken_back) {
      args.push_back("-e");
    }
    args.insert(args.end(), {"--", JOB_SHELL_EXE, "-i"});
  }
  for (const auto& [on, flag] :
       {std::pair{options.background, "-b"}, std::pair{options.shell_restores_settings, "-r"},
        std::pair{options.parent_reads, "-R"}}) {
    if (on) {
      args.push_back(flag);
    }
  }
  for (const auto& [sig, flag] :
       {std::pair{options.blocked_signal, "-B"}, std::pair{options.ignored_signal, "-I"}}) {
    if (sig != 0) {
      args.insert(args.end(), {flag, std::to_string(sig)});
    }
  }
  args.push_back("--");
  if (options.command.empty()) {
    args.push_back(NEWTON_EXE);
  }
  args.insert(args.end(), options.command.begin(), options.command.end());
  shell_ = fork();
  ASSERT_GE(shell_, 0);
  if (shell_ == 0) {
    // F_DUPFD picks a free number from 10 up, so the dup2 calls onto 0 to 4 cannot overwrite
    // either pipe before it has been moved to its place.
    const int events = fcntl(events_.write_end(), F_DUPFD, 10);
    const int commands = fcntl(commands_.read_end(), F_DUPFD, 10);
    for (int fd : {0, 1, 2}) {
      dup2(slave(), fd);
    }
    dup2(events, 3);
    dup2(commands, 4);
    for (int fd = 5; fd < 256; ++fd) {
      close(fd);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
      // argv points into the strings of args, which must not change before execv.
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    std::string path = NEWTON_EXE;  // the program's folder first, for the wrappers
    path.erase(path.rfind('/'));
    const char* inherited = getenv("PATH");
    setenv("PATH", (path + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin")).c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Each side keeps only the ends it uses, so the shell's end shows up as end of file on the
  // events.
  events_.close_write();
  commands_.close_read();
  std::string pid;
  ASSERT_TRUE(next_said("job", &pid, kEventually)) << "the shell did not start the job";
  job_ = static_cast<pid_t>(std::stoi(pid));
  if (options.inner_shell) {
    ASSERT_TRUE(next_said("inner", &pid, kEventually));
    inner_ = static_cast<pid_t>(std::stoi(pid));
  }
}

// Takes the next line of the given kind from the shell and stores what follows the kind. Complete
// lines of other kinds wait in lines_, so answers may be asked for in another order than they
// came; said_ holds text whose newline has not arrived.
bool Shell::next_said(const std::string& kind, std::string* text,
                      std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  const auto matches = [&](const std::string& line) {
    // "event" is no word the shell sends: it stands for any of the three job events, and for these
    // the whole line is returned.
    return kind == "event" ? is_job_event(line) : line == kind || line.rfind(kind + " ", 0) == 0;
  };
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (matches(*it)) {
        *text = kind == "event" || *it == kind ? *it : it->substr(kind.size() + 1);
        // A line is handed out once; the next call gets the one after it.
        lines_.erase(it);
        return true;
      }
    }
    const std::size_t end = said_.find('\n');
    if (end != std::string::npos) {
      // One line moves over per round and is matched at once. From "job 12\nstopped 2", "job 12"
      // is queued while "stopped 2" waits for its newline.
      lines_.push_back(said_.substr(0, end));
      said_.erase(0, end + 1);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p = {events_.read_end(), POLLIN, 0};
    char buffer[256];
    ssize_t n = 0;
    // Time is checked only here, so lines that have already been received are still found when no
    // patience is left.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        (n = read(events_.read_end(), buffer, sizeof buffer)) <= 0) {
      return false;
    }
    said_.append(buffer, static_cast<std::size_t>(n));
  }
}

::testing::AssertionResult Shell::next_event(Event* event, std::chrono::milliseconds patience) {
  std::string line;
  if (!next_said("event", &line, patience)) {
    return ::testing::AssertionFailure() << "the job neither stopped nor ended";
  }
  event->kind = line[0] == 's' ? 's' : line[0] == 'e' ? 'e' : 'k';
  // The number is a signal for 's' and 'k' and an exit status for 'e': "killed 9" gives 'k' and 9.
  event->number = std::stoi(line.substr(line.find(' ') + 1));
  return ::testing::AssertionSuccess();
}

std::string Shell::describe(const Event& event) const {
  return event.kind == 's'   ? std::string("stopped by ") + strsignal(event.number)
         : event.kind == 'e' ? "exit status " + std::to_string(event.number)
                             : std::string("killed by ") + strsignal(event.number);
}

::testing::AssertionResult Shell::ended(Ending expected, std::chrono::milliseconds limit) {
  Event event;
  if (!next_event(&event, limit)) {
    return ::testing::AssertionFailure() << "the job neither stopped nor ended";
  }
  // A stop is a failure here too, since its kind 's' matches neither way of ending.
  if (event.kind != (expected.by_signal ? 'k' : 'e') || event.number != expected.number) {
    return ::testing::AssertionFailure() << describe(event);
  }
  return ::testing::AssertionSuccess();
}

void Shell::tell_shell(const char* command) {
  const std::string line = std::string(command) + "\n";
  ASSERT_EQ(write(commands_.write_end(), line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
}

void Shell::expect_prompt_after(const std::string& expected_before) {
  std::string screen;
  ASSERT_TRUE(read_until(master(), &screen, kPrompt)) << "no prompt; got:\n" << screen;
  EXPECT_EQ(without_cr(screen), expected_before + kPrompt);
  EXPECT_TRUE(in_key_mode());
  expect_no_event("the pause did not wait for a key");
}

void Shell::expect_no_event(const char* what) {
  Event event;
  // The message is built only when an event did come, so describe() is given one that has been
  // filled in.
  EXPECT_FALSE(next_event(&event, std::chrono::milliseconds(300)))
      << what << ": " << describe(event);
}

void Shell::expect_waits_in_background(const termios* expected) {
  Event event;
  ASSERT_TRUE(next_event(&event, kEventually)) << "it did not stop in the background";
  ASSERT_EQ(event.kind, 's') << describe(event);
  // SIGTTIN is what the system sends a background job that reads from its terminal.
  EXPECT_EQ(event.number, SIGTTIN);
  EXPECT_EQ(read_for(master(), 200), "") << "it wrote from the background";
  EXPECT_TRUE(same_settings(expected != nullptr ? *expected : before_, settings_now()))
      << "the terminal's settings from the background";
}

void Shell::expect_stopped_by(int sig, const termios* expected) {
  Event event;
  ASSERT_TRUE(next_event(&event, kEventually));
  ASSERT_EQ(event.kind, 's') << describe(event);
  EXPECT_EQ(event.number, sig);
  // In a wrapped job the wrapper may stop before the program has put the
  // settings back; they come within a moment.
  const termios& want = expected != nullptr ? *expected : before_;
  // The result is not used: this only gives the settings time to arrive, and the expectation below
  // decides and reports.
  eventually([&] { return bool(same_settings(want, settings_now())); },
             std::chrono::milliseconds(1000));
  EXPECT_TRUE(same_settings(want, settings_now())) << "stopped with the terminal changed";
}

// ---- In tmux ----------------------------------------------------------------

namespace {

// What argv writes on standard output, run with no terminal.
std::string output_of(const std::vector<std::string>& args) {
  Pipe out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out.write_end(), STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    // This also closes the child's copies of both pipe ends; standard output keeps the write end
    // open.
    for (int fd = 3; fd < 256; ++fd) {
      close(fd);
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  out.close_write();
  // Reading comes before waiting: a child with more output than the pipe holds would block, and
  // neither side would go on.
  std::string text = read_all(out.read_end());
  status_of(pid);
  return text;
}

}  // namespace

void InTmux::start_shell(const std::string& shell) {
  shell_ = shell;
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/newton-tmux-XXXXXX";
  // mkdtemp() replaces the X characters in place, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  folder_ = pattern;
  // A socket of its own gives this test a separate tmux server, which TearDown() can end without
  // touching any other.
  socket_ = folder_ + "/socket";
  std::string program_folder = NEWTON_EXE;
  program_folder.erase(program_folder.rfind('/'));
  const char* path = getenv("PATH");
  std::string command = shell == "bash"  ? "bash --norc --noprofile -i"
                        : shell == "zsh" ? "zsh -f -i"
                        : shell == "dash"
                            ? "dash -i"
                            : "fish --no-config -i -C 'source " + folder_ + "/init.fish'";
  if (shell == "fish") {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before fish reads it.
    std::ofstream(folder_ + "/init.fish")
        << "function fish_prompt; echo -n '$ '; end\nfunction fish_greeting; end\n";
  }
  // exec, and env after it, replace the process rather than start another, so the pane's pid is
  // the shell's own. The temporary HOME and the removed ENV keep personal startup files out, and
  // PS1 fixes the prompt.
  const std::string env = "exec env -u ENV PS1='$ ' HOME=" + folder_ + " PATH=" + program_folder +
                          ":" + (path != nullptr ? path : "/usr/bin:/bin") + " " + command;
  output_of({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "40",
             "-s", "t", env});
  const std::string pane =
      output_of({"tmux", "-S", socket_, "display", "-p", "-t", "t", "#{pane_pid} #{pane_tty}"});
  std::istringstream fields(pane);
  fields >> shell_pid_ >> tty_;
  ASSERT_GT(shell_pid_, 0) << "tmux did not start " << shell;
  ASSERT_TRUE(shows("$")) << shell << " shows no prompt:\n" << screen();
}

void InTmux::TearDown() {
  if (shell_pid_ > 0) {
    // The pane's shell leads its session, so its pid also names the session.
    kill_session(shell_pid_);  // a job of the shell's left spinning too
  }
  if (!socket_.empty()) {
    output_of({"tmux", "-S", socket_, "kill-server"});
  }
  if (!folder_.empty()) {
    output_of({"rm", "-rf", "--", folder_});
  }
}

void InTmux::type(const std::string& text) {
  // With -l the text goes in character by character; without it a word such as "Enter" would be
  // taken as a key.
  output_of({"tmux", "-S", socket_, "send-keys", "-t", "t", "-l", text});
}

void InTmux::key(const std::string& name) {
  output_of({"tmux", "-S", socket_, "send-keys", "-t", "t", name});
}

std::string InTmux::screen() const {
  // "-S -" starts at the beginning of the history, so lines that have scrolled off are included.
  std::string text = output_of({"tmux", "-S", socket_, "capture-pane", "-p", "-S", "-", "-t", "t"});
  // The empty rows below the last output come as blank lines; they are cut until a single newline
  // ends the text.
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) {
    text.pop_back();
  }
  return text;
}

termios InTmux::settings() const {
  termios now = {};
  // O_NOCTTY keeps the test process from acquiring the pane's terminal as its own. If the open
  // fails, the settings returned are all zero.
  const int fd = open(tty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    tcgetattr(fd, &now);
    close(fd);
  }
  return now;
}

::testing::AssertionResult InTmux::runs(const std::string& line, const std::string& output) {
  type(line);
  key("Enter");
  std::string now;
  // The echoed line must be followed directly by the output. Line and prompt have to fit the 100
  // columns together, as a wrapped line is captured in two pieces and would not match.
  if (!shows(line + "\n" + output + "\n", &now)) {
    return ::testing::AssertionFailure() << shell_ << " did not run `" << line << "`:\n" << now;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace newton_harness
