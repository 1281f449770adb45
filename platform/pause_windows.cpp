// The console pause on Windows, as the command processor's own pause does
// it, without starting one: one key read from the console input as a key
// event, which neither echoes nor waits for Enter. The console's modes are
// left alone; Ctrl-C and Ctrl-Break end the pause through a console control
// handler.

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

// Set by the console control handler when Ctrl-C or Ctrl-Break is pressed
// during the pause.
HANDLE g_control_pressed = nullptr;

// The console calls this, on a thread of its own, for Ctrl-C, Ctrl-Break and
// the window closing. Ctrl-C and Ctrl-Break end the pause, as they end the
// command processor's; everything else goes on to the next handler (the
// default one ends the process).
BOOL WINAPI on_console_control(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_control_pressed != nullptr) {
    SetEvent(g_control_pressed);
    return TRUE;
  }
  return FALSE;
}

// Waits for a key that ends the pause, or for Ctrl-C or Ctrl-Break; returns
// when either came or the console input fails. The console's input mode is
// never changed: a pause that changed it would leave it changed when it is
// killed, or when another pause saved the changed mode as the one to restore.
// Without control_pressed (no handler could be installed) Ctrl-C ends the
// process as it would without the pause.
void wait_for_key(HANDLE input, HANDLE control_pressed) {
  for (;;) {
    const HANDLE handles[2] = {input, control_pressed};
    const DWORD count = control_pressed != nullptr ? 2 : 1;
    if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
      return;  // Ctrl-C or Ctrl-Break, or the wait failed
    }
    INPUT_RECORD record;
    DWORD read = 0;
    if (ReadConsoleInputW(input, &record, 1, &read) == 0) {
      return;
    }
    if (read == 1 && record.EventType == KEY_EVENT && key_ends_pause(record.Event.KeyEvent)) {
      return;
    }
  }
}

// Discards console input until it has been quiet for kQuietMs, at most for
// kMaxDiscardMs: the rest of a paste or a burst of typing whose first key
// ended the wait (the command processor would run it), and the key's own
// release.
void discard_the_rest(HANDLE input) {
  constexpr ULONGLONG kQuietMs = 40;
  constexpr ULONGLONG kMaxDiscardMs = 1000;
  const ULONGLONG end = GetTickCount64() + kMaxDiscardMs;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    const ULONGLONG left = end - now;
    const auto wait = static_cast<DWORD>(left < kQuietMs ? left : kQuietMs);
    if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0 || FlushConsoleInputBuffer(input) == 0) {
      return;
    }
  }
}

}  // namespace

bool key_ends_pause(const KEY_EVENT_RECORD& key) {
  // A character composed with Alt and the number pad comes with the release
  // of Alt.
  if (key.bKeyDown == 0) {
    return key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0;
  }
  if (key.uChar.UnicodeChar != 0) {
    return true;  // it makes a character (Enter, Tab, Esc and Backspace too)
  }
  switch (key.wVirtualKeyCode) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_ESCAPE:
    case VK_RETURN:
    case VK_TAB:
    case VK_BACK:
    case VK_PAUSE:
    case VK_APPS:
    case VK_CANCEL:  // Ctrl-Break
      return true;
    default:
      return key.wVirtualKeyCode >= VK_F1 && key.wVirtualKeyCode <= VK_F24;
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
  g_control_pressed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool handled =
      g_control_pressed != nullptr && SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
  wait_for_key(input, handled ? g_control_pressed : nullptr);
  discard_the_rest(input);
  if (handled) {
    SetConsoleCtrlHandler(on_console_control, FALSE);
  }
  if (g_control_pressed != nullptr) {
    CloseHandle(g_control_pressed);
    g_control_pressed = nullptr;
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
