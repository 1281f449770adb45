// The console pause on POSIX systems: the controlling terminal in
// key-at-a-time mode, taken only in the foreground and one pause at a time,
// with the settings restored on every way out, also when a signal ends or
// stops the wait.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/console_pause.h"

namespace platform {
namespace detail {
namespace {

// The signals the pause handles while it waits:
//   those whose default action ends the process: from the keyboard (Ctrl-C,
//     Ctrl-\), from kill or timeout, from the terminal going away, from
//     timers and resource limits, and the real-time signals;
//   SIGTSTP, SIGTTIN, SIGTTOU, which stop it by default: the suspend key
//     (Ctrl-Z), or a read from or change to the terminal made from the
//     background;
//   SIGCONT, which continues it.
// SIGKILL and SIGSTOP cannot be caught: after SIGKILL, or a SIGSTOP followed
// by a shell that does not reset the terminal, the settings are the shell's
// to restore. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are not handled.
constexpr int kEndSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGXFSZ, SIGPIPE, SIGSYS,  SIGTRAP, SIGABRT,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kMaxRealTime = 64;
constexpr std::size_t kMaxHandled = sizeof kEndSignals / sizeof kEndSignals[0] + kMaxRealTime +
                                    sizeof kStopSignals / sizeof kStopSignals[0] + 1;

// How long the terminal must be quiet after the key before the pause ends,
// so that the rest of a paste is discarded rather than left for the shell,
// and how long the pause discards at most (a held key repeats for ever).
constexpr long kQuietMs = 40;
constexpr long kMaxDiscardMs = 1000;
// How often the wait looks whether it still has the terminal's foreground.
constexpr int kForegroundCheckMs = 100;

// One handled signal and the disposition it had before the pause.
struct Handled {
  int sig;
  struct sigaction previous;
  bool installed;  // on_signal is its handler
};

// Shared with the signal handlers. The arrays and settings are written only
// while the handled signals are blocked or no handler is installed.
Handled g_handled[kMaxHandled];
std::size_t g_handled_count = 0;
sigset_t g_handled_set;
// The caller's signal mask, in force during the wait and restored exactly at
// the end, and the same with every handled signal blocked, in force while
// the terminal is taken and given back, so that no handler sees either half
// done.
sigset_t g_caller_mask;
sigset_t g_setup_mask;
termios g_saved_settings;  // the terminal as the pause found it
termios g_key_settings;    // key-at-a-time, no echo, no flow control
struct sigaction g_action;
int g_lock_fd = -1;                    // the terminal's device, locked while the pause has its turn
volatile sig_atomic_t g_key_mode = 0;  // the terminal is in g_key_settings
volatile sig_atomic_t g_prompt_shown = 0;  // the prompt ends the screen's last line
volatile sig_atomic_t g_have_turn = 0;     // the lock is held (or there is none)
// Continued in the background after a stop: the foreground was moved by job
// control, and the pause waits to be brought back rather than giving up.
volatile sig_atomic_t g_moved_by_job_control = 0;
volatile sig_atomic_t g_continued = 0;  // SIGCONT's handler ran during a stop

bool is_stop_signal(int sig) {
  for (int stop : kStopSignals) {
    if (sig == stop) {
      return true;
    }
  }
  return false;
}

void add_handled(int sig) {
  g_handled[g_handled_count] = {};
  g_handled[g_handled_count++].sig = sig;
  sigaddset(&g_handled_set, sig);
}

void collect_handled_signals() {
  g_handled_count = 0;
  sigemptyset(&g_handled_set);
  for (int sig : kEndSignals) {
    add_handled(sig);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig - SIGRTMIN < static_cast<int>(kMaxRealTime);
       ++sig) {
    add_handled(sig);
  }
#endif
  for (int sig : kStopSignals) {
    add_handled(sig);
  }
  add_handled(SIGCONT);
}

// Writes all of text to standard output with write(2): safe in a handler.
// True when all of it was written.
bool write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool show_prompt() {
  const bool shown = write_all(kPausePrompt, sizeof kPausePrompt - 1);
  g_prompt_shown = shown ? 1 : 0;
  return shown;
}

// Ends the prompt line, so that what comes next starts a line.
void end_prompt_line() {
  if (g_prompt_shown != 0) {
    write_all("\n", 1);
    g_prompt_shown = 0;
  }
}

// True when this process's group is the terminal's foreground group: only
// then may the pause change the terminal's settings or discard its input.
bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Pauses on one terminal take turns: each holds a write lock on the
// terminal's device from saving its settings to restoring them, so that a
// second pause does not save the first one's key-at-a-time mode as the
// settings to restore. The lock is on the device opened by its own name:
// not /dev/tty, one name for every terminal, and not standard input, whose
// open file other processes share. fcntl() is safe in a handler.
struct flock whole_terminal(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The controlling terminal's own name, from whichever standard stream is
// open on it by that name (`xargs -o` gives standard input as /dev/tty);
// null when none is.
const char* terminal_name() {
  struct stat alias;
  const bool have_alias = stat("/dev/tty", &alias) == 0;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const char* name = tcgetsid(fd) == getsid(0) ? ttyname(fd) : nullptr;
    struct stat device;
    if (name != nullptr && stat(name, &device) == 0 &&
        !(have_alias && device.st_rdev == alias.st_rdev)) {
      return name;
    }
  }
  return nullptr;
}

void open_turn_lock() {
  const char* name = terminal_name();
  g_lock_fd = name == nullptr ? -1 : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// Takes the turn without waiting; true when the pause has it, also when no
// lock can be had for another reason than another pause holding it.
bool try_take_turn() {
  if (g_have_turn != 0) {
    return true;
  }
  struct flock lock = whole_terminal(F_WRLCK);
  if (g_lock_fd >= 0 && fcntl(g_lock_fd, F_SETLK, &lock) != 0 &&
      (errno == EAGAIN || errno == EACCES || errno == EINTR)) {
    return false;
  }
  g_have_turn = 1;
  return true;
}

// Waits for the turn with the signals the caller left unblocked: a signal
// ends or stops the waiting pause as it would any program.
void take_turn() {
  while (g_have_turn == 0) {
    struct flock lock = whole_terminal(F_WRLCK);
    if (g_lock_fd < 0 || fcntl(g_lock_fd, F_SETLKW, &lock) == 0 || errno != EINTR) {
      g_have_turn = 1;
    }
  }
}

void give_up_turn() {
  if (g_have_turn != 0 && g_lock_fd >= 0) {
    struct flock lock = whole_terminal(F_UNLCK);
    fcntl(g_lock_fd, F_SETLK, &lock);
  }
  g_have_turn = 0;
}

// Switches the terminal to key-at-a-time mode, in the foreground and with
// the turn only. TCSAFLUSH discards what was typed before, so that only a
// key pressed once the prompt shows ends the wait.
bool enter_key_mode() {
  if (!in_foreground() || !try_take_turn() ||
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_key_settings) != 0) {
    return false;
  }
  g_key_mode = 1;
  g_moved_by_job_control = 0;
  return true;
}

// Enters key-at-a-time mode and shows the prompt; true when both happened.
bool prompt_in_key_mode() { return enter_key_mode() && show_prompt(); }

bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Puts the terminal back as the pause found it, if the pause had changed it
// and the process is still in the foreground (in the background the terminal
// is another program's by now). TCSAFLUSH drops the rest of a key that sends
// several bytes (an arrow key, a non-ASCII letter), so none of it reaches the
// shell afterwards.
void leave_key_mode() {
  if (g_key_mode != 0 && in_foreground()) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_settings);
  }
  g_key_mode = 0;
}

// The foreground has gone to another program without this one being
// stopped (the shell that ran it has died, and the one before it took the
// terminal back). Puts back the settings it found only where the terminal
// still has exactly those the pause set: anything else is the new owner's
// doing. TCSANOW keeps what the new owner has typed. Called with SIGTTOU
// blocked, which lets a background process change the settings.
void leave_key_mode_lost() {
  termios now;
  if (g_key_mode != 0 && tcgetattr(STDIN_FILENO, &now) == 0 && same_termios(now, g_key_settings)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
  }
  g_key_mode = 0;
}

// Hands sig back to the disposition it had before the pause and delivers it
// again, while still in its handler. Returns once that disposition lets the
// process go on: for a stop signal, when the process is continued (SIGCONT's
// handler has run by then) or when the kernel discards the stop, as it does
// in an orphaned process group.
void redeliver_now(int sig) {
  for (std::size_t k = 0; k < g_handled_count; ++k) {
    if (g_handled[k].sig == sig) {
      sigaction(sig, &g_handled[k].previous, nullptr);
    }
  }
  raise(sig);  // pending, as sig is blocked in its own handler
  sigset_t just_sig;
  sigemptyset(&just_sig);
  sigaddset(&just_sig, sig);
  sigprocmask(SIG_UNBLOCK, &just_sig, nullptr);  // takes effect here
  sigprocmask(SIG_BLOCK, &just_sig, nullptr);
}

// The handler of every handled signal, installed only during the wait.
// Async-signal-safe calls only.
//   End signals: restore the terminal, end the prompt line so that what the
//     shell prints next starts a line, then end as the signal would.
//   Stop signals: restore the terminal, end the prompt line (dash, fish and
//     busybox sh write their job message where the cursor is), give up the
//     turn, then stop as the signal would. If the stop did not happen, the
//     wait goes on with the prompt shown again.
//   SIGCONT: in the foreground, when the terminal is no longer in
//     key-at-a-time mode, take the turn, enter it again and show the prompt
//     again (when another pause has the turn, the wait takes it once that
//     pause is over). A job-control shell has just written its job messages
//     and the job's command line, each ending its line, so the prompt starts
//     a line as it is. In the background, touch nothing: a read from there
//     stops the process again (SIGTTIN) until it is brought to the
//     foreground.
extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGCONT) {
    g_continued = 1;
    termios now;
    const bool key_mode_kept = g_key_mode != 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
                               (now.c_lflag & (ICANON | ECHO)) == 0;
    if (!in_foreground()) {
      g_moved_by_job_control = 1;
    } else if (!key_mode_kept) {
      prompt_in_key_mode();
    }
  } else if (is_stop_signal(sig)) {
    leave_key_mode();
    end_prompt_line();
    give_up_turn();
    g_continued = 0;
    redeliver_now(sig);
    sigaction(sig, &g_action, nullptr);
    if (g_continued == 0) {
      prompt_in_key_mode();  // the stop was discarded: the wait goes on
    }
  } else {
    leave_key_mode();
    end_prompt_line();
    redeliver_now(sig);
  }
  errno = saved_errno;
}

// Installs on_signal for each handled signal that is not ignored: an ignored
// signal cannot end or stop the wait, and stays ignored. Every handled signal
// but SIGCONT is blocked while the handler runs, so that SIGCONT's handler can
// run while a stop signal's handler waits for the process to be continued.
void install_handlers() {
  g_action = {};
  g_action.sa_handler = on_signal;
  g_action.sa_mask = g_handled_set;
  sigdelset(&g_action.sa_mask, SIGCONT);
  for (std::size_t k = 0; k < g_handled_count; ++k) {
    Handled& h = g_handled[k];
    h.installed = sigaction(h.sig, nullptr, &h.previous) == 0 && h.previous.sa_handler != SIG_IGN &&
                  sigaction(h.sig, &g_action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (std::size_t k = 0; k < g_handled_count; ++k) {
    if (g_handled[k].installed) {
      sigaction(g_handled[k].sig, &g_handled[k].previous, nullptr);
    }
  }
}

// Waits, stopped, until this process is in the terminal's foreground, as a
// job-control user expects of a program that wants the terminal: tcdrain()
// from the background makes the kernel stop the process group with SIGTTOU
// (the shell shows it as stopped for terminal output) and restarts once it is
// continued, while changing nothing. Returns true in the foreground; false
// where the process cannot be stopped that way: in an orphaned process group
// (EIO), or with SIGTTOU ignored, blocked or handled by the caller. Runs with
// the caller's signal mask and SIGTTOU's disposition as the caller left them.
bool wait_for_foreground(const sigset_t& caller_mask) {
  struct sigaction ttou;
  if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || ttou.sa_handler != SIG_DFL ||
      sigismember(&caller_mask, SIGTTOU) == 1) {
    return in_foreground();
  }
  while (!in_foreground()) {
    const int drained = tcdrain(STDIN_FILENO);
    if ((drained != 0 && errno != EINTR) || (drained == 0 && !in_foreground())) {
      return false;
    }
  }
  return true;
}

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// How a wait ended.
enum class WaitEnd { kKey, kNoInput, kLostForeground };

// Waits for one byte from the terminal, reading only when poll() has seen
// one: a read that is already blocked when the foreground moves would take
// the next owner's first key. Standard input may be non-blocking (O_NONBLOCK
// left on the terminal by another program); its flags stay as they are.
// Runs with the caller's signal mask, the handlers in place.
WaitEnd wait_for_key() {
  for (;;) {
    if (g_key_mode == 0 && in_foreground()) {
      // Continued while another pause had the turn: this one's comes next.
      take_turn();
      sigprocmask(SIG_SETMASK, &g_setup_mask, nullptr);
      const bool taken = g_key_mode != 0 || prompt_in_key_mode();
      sigprocmask(SIG_SETMASK, &g_caller_mask, nullptr);
      if (!taken) {
        return WaitEnd::kNoInput;
      }
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, kForegroundCheckMs);
    if (!in_foreground()) {
      if (g_moved_by_job_control == 0) {
        return WaitEnd::kLostForeground;
      }
      // Moved to the background by job control: a read from there stops the
      // process (SIGTTIN) until fg; in an orphaned group it fails at once.
      char key;
      if (read(STDIN_FILENO, &key, 1) < 0 && errno != EINTR) {
        return WaitEnd::kNoInput;
      }
      continue;
    }
    if (ready <= 0 || g_key_mode == 0) {
      continue;
    }
    char key;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n == 1) {
      return WaitEnd::kKey;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return WaitEnd::kNoInput;
    }
  }
}

// Discards input until the terminal has been quiet for kQuietMs, at most
// for kMaxDiscardMs: the rest of a paste whose first byte ended the wait.
void discard_the_rest() {
  const long end = now_ms() + kMaxDiscardMs;
  for (long left = kMaxDiscardMs; left > 0; left = end - now_ms()) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    const int wait = static_cast<int>(left < kQuietMs ? left : kQuietMs);
    if (poll(&input, 1, wait) <= 0 || !in_foreground()) {
      return;
    }
    char discarded[512];
    if (read(STDIN_FILENO, discarded, sizeof discarded) <= 0 && errno != EINTR) {
      return;
    }
  }
}

// True when standard input and standard output are both the controlling
// terminal, input open for reading and output for writing: only there is a
// prompt seen by whoever types the key. A terminal of another session (setsid,
// or one opened by name) is read by other processes, who would lose keys to
// the pause, and its foreground group is not this process's to wait for;
// output on another terminal would show the prompt where nobody waits. A
// session has one controlling terminal, so two streams of this session's
// terminal are one terminal, also where one is opened as /dev/tty.
bool controlling_terminal_both_ways() {
  const pid_t session = getsid(0);
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 ||
      tcgetsid(STDIN_FILENO) != session || tcgetsid(STDOUT_FILENO) != session) {
    return false;
  }
  const int in_mode = fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE;
  const int out_mode = fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE;
  return in_mode != O_WRONLY && out_mode != O_RDONLY;
}

// Takes the terminal, once the process is in its foreground: waits for its
// turn, saves the settings, installs the handlers, enters key-at-a-time mode
// and shows the prompt. True when the wait is on; false when the settings
// cannot be read or the prompt cannot be written (a prompt nobody sees has
// nobody waiting for it). Either way give_back_terminal() follows.
bool take_terminal() {
  std::fflush(stdout);
  g_have_turn = 0;
  g_key_mode = 0;
  g_prompt_shown = 0;
  g_moved_by_job_control = 0;
  open_turn_lock();
  take_turn();
  sigprocmask(SIG_SETMASK, &g_setup_mask, nullptr);
  bool taken = tcgetattr(STDIN_FILENO, &g_saved_settings) == 0;
  if (taken) {
    g_key_settings = g_saved_settings;
    g_key_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
    g_key_settings.c_iflag &= static_cast<tcflag_t>(~IXON);
    g_key_settings.c_cc[VMIN] = 1;
    g_key_settings.c_cc[VTIME] = 0;
    install_handlers();
    taken = prompt_in_key_mode();
  }
  sigprocmask(SIG_SETMASK, &g_caller_mask, nullptr);
  return taken;
}

// Gives the terminal back, the one way out of the pause: with the handled
// signals blocked, so that the line end is written before any of them can end
// the process. After the foreground was lost, the screen is the new owner's:
// no line end.
void give_back_terminal(WaitEnd end) {
  sigprocmask(SIG_SETMASK, &g_setup_mask, nullptr);
  if (end == WaitEnd::kLostForeground) {
    leave_key_mode_lost();
  } else {
    leave_key_mode();
    end_prompt_line();
  }
  give_up_turn();
  if (g_lock_fd >= 0) {
    close(g_lock_fd);
    g_lock_fd = -1;
  }
  remove_handlers();
  sigprocmask(SIG_SETMASK, &g_caller_mask, nullptr);
}

}  // namespace

int pause_console() {
  if (!controlling_terminal_both_ways()) {
    return 0;
  }
  collect_handled_signals();
  sigprocmask(SIG_SETMASK, nullptr, &g_caller_mask);
  if (!wait_for_foreground(g_caller_mask)) {
    return 0;
  }
  g_setup_mask = g_caller_mask;
  for (std::size_t k = 0; k < g_handled_count; ++k) {
    sigaddset(&g_setup_mask, g_handled[k].sig);
  }
  WaitEnd end = WaitEnd::kNoInput;
  if (take_terminal()) {
    end = wait_for_key();
    if (end == WaitEnd::kKey) {
      discard_the_rest();
    }
  }
  give_back_terminal(end);
  return 0;
}

}  // namespace detail
}  // namespace platform
