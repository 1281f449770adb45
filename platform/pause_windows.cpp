// The console pause on Windows, as the command processor's own pause does
// it, without starting one: one key read from the console with _getch(),
// which neither echoes nor waits for Enter and leaves the console mode as it
// found it.

#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "platform/console_pause.h"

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

}  // namespace

int pause_console() {
  if (!is_console(STD_INPUT_HANDLE) || !is_console(STD_OUTPUT_HANDLE)) {
    return 0;
  }
  // Discarding what was typed before makes only a key pressed once the
  // prompt shows end the wait.
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
  std::fflush(stdout);
  std::fputs(kPausePrompt, stdout);
  std::fflush(stdout);
  const int key = _getch();
  if (key == 0 || key == 0xE0) {
    _getch();  // the second half of a function or arrow key
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
