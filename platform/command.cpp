#include "platform/command.h"

#include <cstdio>

#if defined(_WIN32)
#include <cstdlib>
#else
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

// True when text equals name, ignoring the case of ASCII letters.
bool same_command(const char* text, const char* name) {
  for (; *text != '\0' && *name != '\0'; ++text, ++name) {
    char c = *text;
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != *name) {
      return false;
    }
  }
  return *text == '\0' && *name == '\0';
}

#if !defined(_WIN32)

constexpr char kPrompt[] = "Press any key to continue . . . ";

// Signals that end a process by default and can arrive while the terminal is
// in key-at-a-time mode: from the keyboard (Ctrl-C, Ctrl-\), from kill, or
// from the terminal going away.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Shared with the signal handler; written only while no handler is installed.
termios g_saved_settings;
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

// Puts the terminal back as it was, hands the signal back to whatever
// disposition it had before the pause, and delivers it again. Uses only
// async-signal-safe calls.
extern "C" void restore_and_redeliver(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
  for (int k = 0; k < kSignalCount; ++k) {
    if (kSignals[k] == sig) {
      sigaction(sig, &g_previous[k], nullptr);
    }
  }
  // Blocked while this handler runs; delivered as soon as it returns.
  raise(sig);
}

void install_handlers() {
  struct sigaction action = {};
  action.sa_handler = restore_and_redeliver;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    sigaddset(&action.sa_mask, sig);
  }
  for (int k = 0; k < kSignalCount; ++k) {
    g_installed[k] = false;
    if (sigaction(kSignals[k], nullptr, &g_previous[k]) != 0 ||
        g_previous[k].sa_handler == SIG_IGN) {
      continue;  // an ignored signal cannot end the wait; leave it ignored
    }
    g_installed[k] = sigaction(kSignals[k], &action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (int k = 0; k < kSignalCount; ++k) {
    if (g_installed[k]) {
      sigaction(kSignals[k], &g_previous[k], nullptr);
    }
  }
}

int pause_console() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return 0;
  }
  if (tcgetattr(STDIN_FILENO, &g_saved_settings) != 0) {
    return 0;
  }
  termios key_at_a_time = g_saved_settings;
  key_at_a_time.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  key_at_a_time.c_cc[VMIN] = 1;
  key_at_a_time.c_cc[VTIME] = 0;

  install_handlers();
  // Switching first, and discarding what was typed before, makes only a key
  // pressed once the prompt shows end the wait.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_at_a_time) != 0) {
    remove_handlers();
    return 0;
  }
  std::fflush(stdout);
  std::fputs(kPrompt, stdout);
  std::fflush(stdout);

  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // Flushing drops the rest of a key that sends several bytes (an arrow key,
  // a non-ASCII letter), so none of it reaches the shell afterwards.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_settings);
  remove_handlers();

  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

#endif

}  // namespace

int run_command(const char* text) {
  if (text == nullptr || !same_command(text, "PAUSE")) {
    return kCommandNotFound;
  }
#if defined(_WIN32)
  return std::system(text);
#else
  return pause_console();
#endif
}

}  // namespace platform
