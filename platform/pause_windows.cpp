// The console pause on Windows, as the command processor's own pause does
// it, without starting one: one key read from the console input as a key
// event, which neither echoes nor waits for Enter. The console's modes are
// left alone; Ctrl-C and Ctrl-Break end the pause through a console control
// handler, also where the parent had the program ignore Ctrl-C.

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/console_pause.h"
#include "platform/pause_windows.h"

namespace platform {
namespace detail {
namespace {

// True when `handle` is a console's input. GetConsoleMode() cannot tell: it
// works on the console's screen buffers too; GetNumberOfConsoleInputEvents()
// works only on its input, and fails for NUL, files and pipes (for which the
// C library's isatty() may still be true).
bool is_console_input(HANDLE handle) {
  DWORD pending = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetNumberOfConsoleInputEvents(handle, &pending) != 0;
}

// True when the two descriptions of a screen buffer agree in everything.
bool same_buffer_info(const CONSOLE_SCREEN_BUFFER_INFO& a, const CONSOLE_SCREEN_BUFFER_INFO& b) {
  return a.dwSize.X == b.dwSize.X && a.dwSize.Y == b.dwSize.Y &&
         a.dwCursorPosition.X == b.dwCursorPosition.X &&
         a.dwCursorPosition.Y == b.dwCursorPosition.Y && a.wAttributes == b.wAttributes &&
         a.srWindow.Left == b.srWindow.Left && a.srWindow.Top == b.srWindow.Top &&
         a.srWindow.Right == b.srWindow.Right && a.srWindow.Bottom == b.srWindow.Bottom &&
         a.dwMaximumWindowSize.X == b.dwMaximumWindowSize.X &&
         a.dwMaximumWindowSize.Y == b.dwMaximumWindowSize.Y;
}

// True when what is written to `handle` shows in the console's window: it is
// a screen buffer, and the one the window shows. A handle to the console's
// input (CONIN$, as cmd's 1<CON gives it) passes GetConsoleMode() but is no
// screen buffer; a buffer made by CreateConsoleScreenBuffer() and never made
// active takes the prompt and shows nobody. The console names no buffer's
// identity, but CONOUT$ always opens the active one: the two are taken to be
// the same when the console describes them alike (size, cursor, window,
// colours). The cursor of a buffer another program writes to moves meanwhile;
// `handle`'s description is read before and after that of CONOUT$, and the
// comparison counts only when it held still. Where the console cannot be
// asked, or never holds still, it counts as shown, as before this check.
bool shows_on_console(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO mine;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetConsoleScreenBufferInfo(handle, &mine) == 0) {
    return false;
  }
  const HANDLE active =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (active == INVALID_HANDLE_VALUE) {
    return true;
  }
  bool shown = true;
  for (int attempt = 0; attempt < 5; ++attempt) {
    CONSOLE_SCREEN_BUFFER_INFO window;
    CONSOLE_SCREEN_BUFFER_INFO again;
    if (GetConsoleScreenBufferInfo(active, &window) == 0 ||
        GetConsoleScreenBufferInfo(handle, &again) == 0) {
      break;
    }
    if (same_buffer_info(mine, again)) {
      shown = same_buffer_info(mine, window);
      break;
    }
    mine = again;
  }
  CloseHandle(active);
  return shown;
}

// The leading fields of the process parameters block (the PEB's
// ProcessParameters), laid out alike by every Windows since NT and by wine.
// Bit 0 of console_flags is the process's own "ignore Ctrl-C" flag, which
// SetConsoleCtrlHandler(NULL, TRUE) sets, CREATE_NEW_PROCESS_GROUP sets in
// the program started, and a child inherits; no function reads it.
struct ProcessParametersHead {
  ULONG maximum_length;
  ULONG length;
  ULONG flags;
  ULONG debug_flags;
  HANDLE console_handle;
  ULONG console_flags;
};
constexpr ULONG kIgnoreCtrlC = 1;

// Set by the console control handler when Ctrl-C or Ctrl-Break is pressed
// during the pause.
HANDLE g_control_pressed = nullptr;
// The console's input, and nonzero while the pause is inside
// ReadConsoleInputW(), for the handler to wake the read.
HANDLE g_input = nullptr;
volatile LONG g_reading = 0;

// The console calls this, on a thread of its own, for Ctrl-C, Ctrl-Break and
// the window closing. Ctrl-C and Ctrl-Break end the pause, as they end the
// command processor's; everything else goes on to the next handler (the
// default one ends the process). When the pause is inside the read (see
// read_what_is_there), one focus event written to the input, an event that
// console programs ignore, makes the read return; where the read had
// returned already, the event is discarded with the rest of the input.
BOOL WINAPI on_console_control(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_control_pressed != nullptr) {
    SetEvent(g_control_pressed);
    if (InterlockedCompareExchange(&g_reading, 0, 0) != 0) {
      INPUT_RECORD wake = {};
      wake.EventType = FOCUS_EVENT;
      wake.Event.FocusEvent.bSetFocus = TRUE;
      DWORD written = 0;
      WriteConsoleInputW(g_input, &wake, 1, &written);
    }
    return TRUE;
  }
  return FALSE;
}

// Reads one input record where one is there; false when there is none or
// the input fails (*failed). The console wakes every pause that waits for a
// record that only one of them can read; the others find nothing here and
// wait again, where Ctrl-C and the handler's event reach them. A pause
// blocked in ReadConsoleInputW() would hear neither until the next key. The
// look and the read are two calls, and another pause woken at the same
// moment can take the record between them (wine: nearly always); that read
// blocks, and Ctrl-C reaches it through the handler, which wakes it.
bool read_what_is_there(HANDLE input, INPUT_RECORD* record, bool* failed) {
  DWORD count = 0;
  *failed = PeekConsoleInputW(input, record, 1, &count) == 0;
  if (*failed || count == 0) {
    return false;
  }
  InterlockedExchange(&g_reading, 1);
  DWORD read = 0;
  *failed = ReadConsoleInputW(input, record, 1, &read) == 0;
  InterlockedExchange(&g_reading, 0);
  return !*failed && read == 1;
}

// Waits for a key that ends the pause, or for Ctrl-C or Ctrl-Break; returns
// when either came or the console input fails. The console's input mode is
// never changed: a pause that changed it would leave it changed when it is
// killed, or when another pause saved the changed mode as the one to restore.
// Without control_pressed (no handler could be installed) Ctrl-C ends the
// process as it would without the pause. Ctrl-C is looked at first, so that
// a stream of input cannot hold it off.
void wait_for_key(HANDLE input, HANDLE control_pressed) {
  const HANDLE handles[2] = {control_pressed != nullptr ? control_pressed : input, input};
  const DWORD count = control_pressed != nullptr ? 2 : 1;
  for (;;) {
    if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + count - 1) {
      return;  // Ctrl-C or Ctrl-Break, or the wait failed
    }
    INPUT_RECORD record;
    bool failed = false;
    if (!read_what_is_there(input, &record, &failed)) {
      if (failed) {
        return;
      }
      continue;
    }
    if (record.EventType == KEY_EVENT && key_ends_pause(record.Event.KeyEvent)) {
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

bool ctrl_c_ignored() {
  // The block is found through NtQueryInformationProcess(), looked up in
  // ntdll rather than linked (the import library is not in every toolchain's
  // default set). When it cannot be read the flag counts as clear: the pause
  // then changes nothing.
  using QueryProcess = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found =
      ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationProcess") : nullptr;
  if (found == nullptr) {
    return false;
  }
  QueryProcess query = nullptr;
  static_assert(sizeof query == sizeof found, "function pointers of one size");
  std::memcpy(&query, &found, sizeof query);
  PROCESS_BASIC_INFORMATION basic = {};
  if (query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 ||
      basic.PebBaseAddress == nullptr || basic.PebBaseAddress->ProcessParameters == nullptr) {
    return false;
  }
  ULONG flags = 0;
  std::memcpy(&flags,
              reinterpret_cast<const unsigned char*>(basic.PebBaseAddress->ProcessParameters) +
                  offsetof(ProcessParametersHead, console_flags),
              sizeof flags);
  return (flags & kIgnoreCtrlC) != 0;
}

int pause_console() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console_input(input) || !shows_on_console(GetStdHandle(STD_OUTPUT_HANDLE))) {
    return 0;
  }
  // Discarding what was typed before makes only a key pressed once the
  // prompt shows end the wait.
  FlushConsoleInputBuffer(input);
  std::fflush(stdout);
  std::fputs(kPausePrompt, stdout);
  std::fflush(stdout);
  g_input = input;
  g_control_pressed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool handled =
      g_control_pressed != nullptr && SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
  // A parent that had the program ignore Ctrl-C (SetConsoleCtrlHandler(NULL,
  // TRUE) before starting it, or CREATE_NEW_PROCESS_GROUP, as start /b does)
  // would leave the pause deaf to it: the console consumes the key and the
  // handler is never called. The flag is the process's own, not the
  // console's: undone for the pause and put back after, it changes nothing
  // that outlives the program. Put back before the handler goes, so that no
  // Ctrl-C in between reaches the default handler.
  const bool unignored = handled && ctrl_c_ignored() && SetConsoleCtrlHandler(nullptr, FALSE) != 0;
  wait_for_key(input, handled ? g_control_pressed : nullptr);
  discard_the_rest(input);
  if (unignored) {
    SetConsoleCtrlHandler(nullptr, TRUE);
  }
  if (handled) {
    SetConsoleCtrlHandler(on_console_control, FALSE);
  }
  if (g_control_pressed != nullptr) {
    CloseHandle(g_control_pressed);
    g_control_pressed = nullptr;
  }
  g_input = nullptr;
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace detail
}  // namespace platform
