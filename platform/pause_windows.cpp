// The console pause on Windows, as the command processor's own pause does
// it, without starting one: one key read from the console input as a key
// event, which neither echoes nor waits for Enter. The console's modes are
// never changed, so that nothing needs restoring when the pause ends, however
// it ends: Ctrl-C and Ctrl-Break end the line and the process from the
// console control handler.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/console_pause.h"
#include "platform/pause_windows.h"

namespace platform {
namespace detail {
namespace {

// True when `handle` is a console's input. GetConsoleMode() cannot tell: it
// works on the console's screen buffers too; GetNumberOfConsoleInputEvents()
// works only on its input (read access is enough), and fails for NUL, files
// and pipes (for which the C library's isatty() may still be true).
bool is_console_input(HANDLE handle) {
  DWORD pending = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetNumberOfConsoleInputEvents(handle, &pending) != 0;
}

// True when what the program's own console shows can be seen: it has a
// window that is shown, or a window that can show nothing, which stands in
// for a terminal that shows the console elsewhere (a pseudo console's, whose
// window serves message queues only; wine's on a Unix terminal). A console
// without a window (CREATE_NO_WINDOW) or with its window hidden (SW_HIDE; a
// hidden window keeps its client area) shows nobody, and so does one whose
// window was minimized and then hidden: a minimized window's client area is
// empty too, but it is a window's, not a stand-in's.
bool console_is_seen() {
  const HWND window = GetConsoleWindow();
  RECT client = {};
  return window != nullptr && (IsWindowVisible(window) != 0 ||
                               (IsIconic(window) == 0 && GetClientRect(window, &client) != 0 &&
                                IsRectEmpty(&client) != 0));
}

// True when all of `text` went to the console screen buffer `output`.
// WriteConsoleA() needs write access and a screen buffer: it fails for
// files, pipes, NUL, the console's input and a buffer opened read-only,
// with nothing to write too.
bool write_console(HANDLE output, const char* text) {
  const auto length = static_cast<DWORD>(std::strlen(text));
  DWORD written = 0;
  return WriteConsoleA(output, text, length, &written, nullptr) != 0 && written == length;
}

// The pauses in one console take turns to look at and take its input,
// under a mutex named after the console's window (none where it cannot be
// made), so that none of them loses a record between its look and its read
// and blocks in the read: wine keeps the read of a process that ended, and
// gives it the console's next key. A mutex left by a pause that ended is
// taken over.
HANDLE g_turns = nullptr;

bool take_turn() {
  return g_turns == nullptr || WaitForSingleObject(g_turns, INFINITE) != WAIT_FAILED;
}

void give_turn() {
  if (g_turns != nullptr) {
    ReleaseMutex(g_turns);
  }
}

// The handle that flushes the records of the console input `input`:
// `input` itself where it may be written to, or else (input opened for
// reading only, as cmd's < CON opens it) the console's input opened anew for
// reading and writing: FlushConsoleInputBuffer() asks for write access, and
// the records are the console's, not the handle's. Writing no record tells
// which: it fails without write access, and puts nothing in the input.
HANDLE flushing_handle(HANDLE input) {
  INPUT_RECORD none = {};
  DWORD written = 0;
  if (WriteConsoleInputW(input, &none, 0, &written) != 0) {
    return input;
  }
  const HANDLE own =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  return own != INVALID_HANDLE_VALUE ? own : input;
}

// Drops every input record there is now, at once, in turn (so that no pause
// of this console loses a record between its look and its read); false when
// the input fails. `flushing` is flushing_handle()'s.
bool drop_pending(HANDLE flushing) {
  if (!take_turn()) {
    return false;
  }
  const bool dropped = FlushConsoleInputBuffer(flushing) != 0;
  give_turn();
  return dropped;
}

// The screen buffer the prompt went to, and who ends the program: kStarting
// until the prompt is written, kWaiting until the key is in, kDropping while
// the rest of the input is dropped, kLeaving once the pause returns,
// kHandled once the handler ends it.
enum : LONG { kStarting, kWaiting, kDropping, kLeaving, kHandled };
HANDLE g_output = nullptr;
volatile LONG g_state = kStarting;

// Moves the pause from state `from` to `to`; false where it had left `from`.
bool change_state(LONG from, LONG to) {
  return InterlockedCompareExchange(&g_state, to, from) == from;
}

// The console calls this, on a thread of its own, in every process attached
// to it, for Ctrl-C, Ctrl-Break and the window closing. Ctrl-C and
// Ctrl-Break end the program with status 0, as they end the command
// processor's pause: the report was written and flushed before the prompt,
// and the console's modes are as they were, so ending the prompt's line is
// all that is left; before the prompt is written (while the pause waits
// for its turn too) not even that. Each pause ends by its own handler,
// whatever its read is doing; nothing is written to the input. Once the
// pause returns, the program ends by itself and the event is dropped.
// Everything else goes on to the next handler (the default one ends the
// process).
BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  if (change_state(kWaiting, kHandled)) {
    write_console(g_output, "\r\n");
    ExitProcess(0);
  }
  if (change_state(kStarting, kHandled) || change_state(kDropping, kHandled)) {
    ExitProcess(0);
  }
  return TRUE;
}

// Waits for input records and reads those that are there, in turn, until a
// key that ends the pause, or until the input fails. Ctrl-C and Ctrl-Break
// come to the handler, not here.
void wait_for_key(HANDLE input) {
  for (;;) {
    if (WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0 || !take_turn()) {
      return;
    }
    INPUT_RECORD record;
    DWORD count = 0;
    const bool failed = PeekConsoleInputW(input, &record, 1, &count) == 0 ||
                        (count != 0 && ReadConsoleInputW(input, &record, 1, &count) == 0);
    give_turn();
    if (failed ||
        (count == 1 && record.EventType == KEY_EVENT && key_ends_pause(record.Event.KeyEvent))) {
      return;
    }
  }
}

// Drops console input until it has been quiet for kQuietMs, at most for
// kMaxDiscardMs: the rest of a paste or a burst of typing whose first key
// ended the wait (the command processor would run it), and the key's own
// release.
void discard_the_rest(HANDLE input, HANDLE flushing) {
  constexpr ULONGLONG kQuietMs = 40;
  constexpr ULONGLONG kMaxDiscardMs = 1000;
  const ULONGLONG end = GetTickCount64() + kMaxDiscardMs;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    const ULONGLONG left = end - now;
    const auto wait = static_cast<DWORD>(left < kQuietMs ? left : kQuietMs);
    if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0 || !drop_pending(flushing)) {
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
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  g_output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!is_console_input(input) || !console_is_seen()) {
    return 0;
  }
  std::fflush(stdout);
  // Writing nothing fails where the prompt would (see write_console): there
  // is no pause then, and what was typed ahead stays.
  if (!write_console(g_output, "")) {
    return 0;
  }
  // Installed before anything can wait (the turn can be held by another
  // process for as long as it likes), so that Ctrl-C ends the pause from
  // here on; without it Ctrl-C ends the process as it would without the
  // pause. A parent can have had Ctrl-C ignored (SetConsoleCtrlHandler(NULL,
  // TRUE) before starting the program, or a new process group, as start /b):
  // the console would then call no handler for it. The flag is the
  // process's own; the process ends right after the pause and starts
  // nothing, so it is not put back.
  const bool handled = SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
  SetConsoleCtrlHandler(nullptr, FALSE);
  // Window handles keep to 32 bits, so that 32- and 64-bit programs share
  // them: the pauses of both kinds name one mutex.
  wchar_t name[40];
  std::swprintf(
      name, sizeof name / sizeof name[0], L"Local\\newton-pause-%lx",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(GetConsoleWindow()) & 0xffffffffu));
  g_turns = CreateMutexW(nullptr, FALSE, name);
  // What was typed before the prompt shows (during the report too) does not
  // end the wait; a key pressed once it shows does.
  const HANDLE flushing = flushing_handle(input);
  drop_pending(flushing);
  // Whether the prompt is written decides whether there is a pause: a
  // report that could not be written there (status 1) gets no wait either.
  if (!write_console(g_output, kPausePrompt)) {
    if (handled) {
      SetConsoleCtrlHandler(on_console_control, FALSE);
    }
    return 0;
  }
  // A Ctrl-C during the prompt's write ended the process without a line end.
  if (!change_state(kStarting, kWaiting)) {
    Sleep(INFINITE);
  }
  wait_for_key(input);
  // Where Ctrl-C came with the key, the handler is ending the process, with
  // the same status.
  if (!change_state(kWaiting, kDropping)) {
    Sleep(INFINITE);
  }
  write_console(g_output, "\r\n");
  discard_the_rest(input, flushing);
  if (!change_state(kDropping, kLeaving)) {
    Sleep(INFINITE);
  }
  return 0;
}

}  // namespace detail
}  // namespace platform
