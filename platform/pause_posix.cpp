// The console pause on POSIX systems: the controlling terminal in
// key-at-a-time mode, taken only in the foreground, with the settings restored
// on every way out, also when a signal ends or stops the wait.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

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
constexpr int kMaxHandled = 128;

bool is_stop_signal(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// Shared with the signal handlers. All but g_key_mode and g_prompt_shown are
// written only while the handled signals are blocked or no handler is
// installed.
int g_handled[kMaxHandled];  // the signals above, the real-time ones, SIGCONT
int g_handled_count = 0;
sigset_t g_handled_set;
termios g_saved_settings;  // the terminal as the pause found it
termios g_key_settings;    // key-at-a-time, no echo
struct sigaction g_previous[kMaxHandled];
bool g_installed[kMaxHandled];
struct sigaction g_action;
volatile sig_atomic_t g_key_mode = 0;      // the terminal is in g_key_settings
volatile sig_atomic_t g_prompt_shown = 0;  // the prompt ends the screen's last line

void collect_handled_signals() {
  g_handled_count = 0;
  for (int sig : kEndSignals) {
    g_handled[g_handled_count++] = sig;
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && g_handled_count < kMaxHandled - 4; ++sig) {
    g_handled[g_handled_count++] = sig;
  }
#endif
  for (int sig : kStopSignals) {
    g_handled[g_handled_count++] = sig;
  }
  g_handled[g_handled_count++] = SIGCONT;
  sigemptyset(&g_handled_set);
  for (int k = 0; k < g_handled_count; ++k) {
    sigaddset(&g_handled_set, g_handled[k]);
  }
}

// Writes all of text to standard output with write(2): safe in a handler.
void write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// True when this process's group is the terminal's foreground group: only
// then may the pause change the terminal's settings or discard its input.
bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Switches the terminal to key-at-a-time mode, in the foreground only.
// TCSAFLUSH discards what was typed before, so that only a key pressed once
// the prompt shows ends the wait.
bool enter_key_mode() {
  if (!in_foreground() || tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_key_settings) != 0) {
    return false;
  }
  g_key_mode = 1;
  return true;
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

// True when the terminal reads a key at a time without echo, as set by
// enter_key_mode(); a shell may have reset it while the process was stopped.
bool terminal_in_key_mode() {
  termios now;
  const tcflag_t line_and_echo = ICANON | ECHO;
  return tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & line_and_echo) == 0;
}

// Hands sig back to the disposition it had before the pause and delivers it
// again, while still in its handler. Returns once that disposition lets the
// process go on: for a stop signal, when the process is continued (SIGCONT's
// handler has run by then) or when the kernel discards the stop, as it does
// in an orphaned process group.
void redeliver_now(int sig) {
  for (int k = 0; k < g_handled_count; ++k) {
    if (g_handled[k] == sig) {
      sigaction(sig, &g_previous[k], nullptr);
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
//   Stop signals: restore the terminal, then stop as the signal would. If the
//     stop did not happen, key-at-a-time mode comes back without a new prompt.
//   SIGCONT: in the foreground, when the terminal is no longer in
//     key-at-a-time mode, enter it again and show the prompt again. A
//     job-control shell has just written its job messages and the job's
//     command line, each ending its line, so the prompt starts a line as it
//     is. In the background, touch nothing: a read from there stops the
//     process again (SIGTTIN) until it is brought to the foreground.
extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGCONT) {
    if ((g_key_mode == 0 || !terminal_in_key_mode()) && enter_key_mode()) {
      write_all(kPausePrompt, sizeof kPausePrompt - 1);
      g_prompt_shown = 1;
    }
  } else if (is_stop_signal(sig)) {
    leave_key_mode();
    g_prompt_shown = 0;  // the shell writes its job messages below it
    redeliver_now(sig);
    sigaction(sig, &g_action, nullptr);
    if (g_key_mode == 0 && enter_key_mode()) {
      g_prompt_shown = 1;  // the stop was discarded: the prompt is still there
    }
  } else {
    leave_key_mode();
    if (g_prompt_shown != 0) {
      write_all("\n", 1);
    }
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
  for (int k = 0; k < g_handled_count; ++k) {
    g_installed[k] = false;
    if (sigaction(g_handled[k], nullptr, &g_previous[k]) != 0 ||
        g_previous[k].sa_handler == SIG_IGN) {
      continue;
    }
    g_installed[k] = sigaction(g_handled[k], &g_action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (int k = 0; k < g_handled_count; ++k) {
    if (g_installed[k]) {
      sigaction(g_handled[k], &g_previous[k], nullptr);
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

// Waits for one byte from the terminal; true when one was read. Standard
// input may be non-blocking (O_NONBLOCK left on the terminal by another
// program): poll() waits for it, and the file's flags stay as they are.
bool read_one_key() {
  for (;;) {
    char key;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n == 1) {
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
    if (errno != EINTR) {
      pollfd input = {STDIN_FILENO, POLLIN, 0};
      poll(&input, 1, -1);
    }
  }
}

}  // namespace

int pause_console() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return 0;
  }
  // Only the controlling terminal: a terminal of another session (setsid, or
  // one opened by name) is read by other processes, who would lose keys to
  // the pause, and its foreground group is not this process's to wait for.
  if (tcgetsid(STDIN_FILENO) != getsid(0)) {
    return 0;
  }
  collect_handled_signals();
  // The caller's mask, restored exactly at the end. Signals wait until the
  // handlers, the terminal mode and the prompt are in place, and again while
  // they are taken down, so that no handler sees them half done; during the
  // wait itself the caller's mask is in force.
  sigset_t caller_mask;
  sigprocmask(SIG_SETMASK, nullptr, &caller_mask);
  if (!wait_for_foreground(caller_mask)) {
    return 0;
  }
  sigset_t setup_mask = caller_mask;
  for (int k = 0; k < g_handled_count; ++k) {
    sigaddset(&setup_mask, g_handled[k]);
  }
  sigprocmask(SIG_SETMASK, &setup_mask, nullptr);
  if (tcgetattr(STDIN_FILENO, &g_saved_settings) != 0) {
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    return 0;
  }
  g_key_settings = g_saved_settings;
  g_key_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  g_key_settings.c_cc[VMIN] = 1;
  g_key_settings.c_cc[VTIME] = 0;
  g_prompt_shown = 0;

  install_handlers();
  if (!enter_key_mode()) {
    remove_handlers();
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    return 0;
  }
  std::fflush(stdout);
  std::fputs(kPausePrompt, stdout);
  std::fflush(stdout);
  g_prompt_shown = 1;
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);

  read_one_key();

  sigprocmask(SIG_SETMASK, &setup_mask, nullptr);
  leave_key_mode();
  remove_handlers();
  g_prompt_shown = 0;
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);

  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
