// The console pause on POSIX systems: a terminal in key-at-a-time mode, with
// the settings restored on every way out, also when a signal ends or stops
// the wait.

#include <errno.h>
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
//   SIGINT, SIGTERM, SIGHUP, SIGQUIT end a process by default: from the
//     keyboard (Ctrl-C, Ctrl-\), from kill, or from the terminal going away;
//   SIGTSTP, SIGTTIN, SIGTTOU stop it by default: the suspend key (Ctrl-Z),
//     or a read from or change to the terminal made from the background;
//   SIGCONT continues it.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kHandledCount = sizeof kHandled / sizeof kHandled[0];

bool is_stop_signal(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// Shared with the signal handlers. All but g_key_mode are written only while
// the handled signals are blocked or no handler is installed.
termios g_saved_settings;  // the terminal as the pause found it
termios g_key_settings;    // key-at-a-time, no echo
struct sigaction g_previous[kHandledCount];
bool g_installed[kHandledCount];
struct sigaction g_action;
volatile sig_atomic_t g_key_mode = 0;  // the terminal is in g_key_settings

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

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Switches the terminal to key-at-a-time mode. TCSAFLUSH discards what was
// typed before, so that only a key pressed once the prompt shows ends the wait.
bool enter_key_mode() {
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_key_settings) != 0) {
    return false;
  }
  g_key_mode = 1;
  return true;
}

// Puts the terminal back as the pause found it, if the pause had changed it.
// TCSAFLUSH drops the rest of a key that sends several bytes (an arrow key, a
// non-ASCII letter), so none of it reaches the shell afterwards.
void leave_key_mode() {
  if (g_key_mode != 0) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_settings);
    g_key_mode = 0;
  }
}

// True when the terminal reads a key at a time without echo, as set by
// enter_key_mode(); a shell may have reset it while the process was stopped.
bool terminal_in_key_mode() {
  termios now;
  const tcflag_t line_and_echo = ICANON | ECHO;
  return tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & line_and_echo) == 0;
}

void block_handled(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandled) {
    sigaddset(&set, sig);
  }
  sigprocmask(how, &set, nullptr);
}

// Hands sig back to the disposition it had before the pause and delivers it
// again, while still in its handler. Returns once that disposition lets the
// process go on: for a stop signal, when the process is continued (SIGCONT's
// handler has run by then) or when the kernel discards the stop, as it does
// in an orphaned process group.
void redeliver_now(int sig) {
  for (int k = 0; k < kHandledCount; ++k) {
    if (kHandled[k] == sig) {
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

// The handler of every signal in kHandled, installed only during the wait.
// Async-signal-safe calls only.
//   End signals: restore the terminal, then end as the signal would.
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
    if (in_foreground() && (g_key_mode == 0 || !terminal_in_key_mode()) && enter_key_mode()) {
      write_all(kPausePrompt, sizeof kPausePrompt - 1);
    }
  } else if (is_stop_signal(sig)) {
    leave_key_mode();
    redeliver_now(sig);
    sigaction(sig, &g_action, nullptr);
    if (g_key_mode == 0 && in_foreground()) {
      enter_key_mode();
    }
  } else {
    leave_key_mode();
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
  sigemptyset(&g_action.sa_mask);
  for (int sig : kHandled) {
    if (sig != SIGCONT) {
      sigaddset(&g_action.sa_mask, sig);
    }
  }
  for (int k = 0; k < kHandledCount; ++k) {
    g_installed[k] = false;
    if (sigaction(kHandled[k], nullptr, &g_previous[k]) != 0 ||
        g_previous[k].sa_handler == SIG_IGN) {
      continue;
    }
    g_installed[k] = sigaction(kHandled[k], &g_action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (int k = 0; k < kHandledCount; ++k) {
    if (g_installed[k]) {
      sigaction(kHandled[k], &g_previous[k], nullptr);
    }
  }
}

}  // namespace

int pause_console() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return 0;
  }
  // Signals wait until the handlers, the terminal mode and the prompt are in
  // place, and again while they are taken down, so that no handler sees them
  // half done.
  block_handled(SIG_BLOCK);
  if (tcgetattr(STDIN_FILENO, &g_saved_settings) != 0) {
    block_handled(SIG_UNBLOCK);
    return 0;
  }
  g_key_settings = g_saved_settings;
  g_key_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  g_key_settings.c_cc[VMIN] = 1;
  g_key_settings.c_cc[VTIME] = 0;

  install_handlers();
  if (!enter_key_mode()) {
    remove_handlers();
    block_handled(SIG_UNBLOCK);
    return 0;
  }
  std::fflush(stdout);
  std::fputs(kPausePrompt, stdout);
  std::fflush(stdout);
  block_handled(SIG_UNBLOCK);

  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }

  block_handled(SIG_BLOCK);
  leave_key_mode();
  remove_handlers();
  block_handled(SIG_UNBLOCK);

  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
