// The console pause on Windows, as the command processor's own pause does
// it, without starting one: one key read from the console input as a key
// event, which neither echoes nor waits for Enter.

#include <windows.h>

#include <cstdio>

#include "platform/console_pause.h"
#include "platform/pause_windows.h"

namespace platform {
namespace detail {
namespace {

// True when the standard handle `which` is a console. The C library's isatty()
// cannot tell: it is also true for the NUL device. GetConsoleMode() fails for
// NUL, files and pipes.
bool is_console(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Waits for a key that ends the pause; false when the console input fails.
bool read_one_key(HANDLE input) {
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (ReadConsoleInputW(input, &record, 1, &read) == 0) {
      return false;
    }
    if (read == 1 && record.EventType == KEY_EVENT && key_ends_pause(record.Event.KeyEvent)) {
      return true;
    }
  }
}

}  // namespace

bool key_ends_pause(const KEY_EVENT_RECORD& key) {
  if (key.bKeyDown == 0) {
    return false;
  }
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return false;
    default:
      return true;
  }
}

int pause_console() {
  if (!is_console(STD_INPUT_HANDLE) || !is_console(STD_OUTPUT_HANDLE)) {
    return 0;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Discarding what was typed before makes only a key pressed once the
  // prompt shows end the wait.
  FlushConsoleInputBuffer(input);
  std::fflush(stdout);
  std::fputs(kPausePrompt, stdout);
  std::fflush(stdout);
  // Ctrl-C is a key here, as for the command processor's pause: without
  // processed input the console hands it over as a key event rather than
  // ending the process. The mode is put back as it was.
  DWORD mode = 0;
  const bool have_mode = GetConsoleMode(input, &mode) != 0;
  if (have_mode) {
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
  }
  read_one_key(input);
  if (have_mode) {
    SetConsoleMode(input, mode);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
