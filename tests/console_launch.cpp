// A helper of the console window test (Windows only): starts a program in
// this console as a hostile or odd parent would, and reports what happened.
//
//   console_launch MODE PROGRAM FILE
//
// MODE is how PROGRAM is started:
//   group            in a new process group, as start /b starts it (Ctrl-C
//                    ignored there)
//   ignored          with Ctrl-C ignored here (SetConsoleCtrlHandler(NULL,
//                    TRUE)), which PROGRAM inherits
//   pauses-N         N at once in this console; once all show the prompt,
//                    one key-down record (the letter a) is written to the
//                    console's input; once one has ended, Ctrl-C is sent to
//                    the console (GenerateConsoleCtrlEvent); once all have
//                    ended, one more, ended by a key record (press and
//                    release): no read of theirs took it
//   read-only-N      the same, each with standard input the console's input
//                    opened for reading only, as cmd's < CON opens it
//                    (access 0x120089)
//   conin            standard output the console's input (CONIN$, as cmd's
//                    1<CON gives it); a key record (press and release) is
//                    in the console's input before it starts, and is to
//                    stay there
//   conout-read      standard output the window's buffer opened for reading
//                    only; a key record before it starts, as in conin
//   input-conout     standard input the window's buffer (CONOUT$), which is
//                    not a console's input
//   conout-write     standard output the window's buffer opened for writing
//                    only, as cmd's > CON opens it (access 0x120196)
//   inactive-buffer  standard output a screen buffer of this console that is
//                    never made active; the prompt is looked for there, and
//                    a key record (press and release) ends it
//   no-window        with a console of its own that has no window
//                    (CREATE_NO_WINDOW)
//   hidden-window    with a console of its own whose window is hidden
//                    (CREATE_NEW_CONSOLE, SW_HIDE)
//   timed            the moment the prompt shows, a key record (press and
//                    release) is written, and the time until PROGRAM ends
//                    is reported
//   held-ignored     with the pauses' turn (the mutex named after this
//   held-group       console's window) held here, and Ctrl-C ignored as in
//                    ignored or in group; the turn is held until PROGRAM
//                    ends
//   typed-ahead      started suspended; once six input records (three keys
//                    typed) are in the console's input, it is let run; once
//                    the prompt has shown for 0.5 s, a key record ends it
//   ahead-read-only  standard input the console's input opened for reading
//                    only, as in read-only-N; a key record is in the
//                    console's input before it starts; once the prompt has
//                    shown for 0.5 s, a key record ends it
//   abandoned        the same, with standard input this one's, after a
//                    thread of the launcher took the pauses' turn and ended
//                    without giving it back (as a pause killed during its
//                    look leaves it)
//   minimized        this console's window minimized; a key record ends it
//   minimized-hidden this console's window minimized, then hidden
//   reader           while a thread of the launcher is blocked reading this
//                    console's input (ReadConsoleInputW, past the records
//                    that the window makes: the pointer, the focus); once
//                    the prompt has shown for 0.5 s, Ctrl-C is sent to the
//                    console, then a key record for the thread's read,
//                    which is to be the first record it gets
//   poller           while a thread of the launcher reads every record that
//                    comes into this console's input, one at a time, as
//                    soon as it counts one there (a key record is there
//                    before it starts); once the prompt shows, the thread
//                    stops, and a key record ends it
//
// FILE gets a line for each thing as it happens, flushed at once, for the
// test to wait on: "before 0x..." (the console's input mode), "suspended"
// and "typed" (typed-ahead), "prompt" each time the pause's prompt shows at
// the cursor (of the window's buffer, or of the inactive buffer), "reported"
// once the program's report has stood at the cursor for 0.5 s (held-*), "waiting"
// when the program still runs with its prompt shown (typed-ahead), "record"
// once the key record is in, "ctrl-c" once Ctrl-C is sent and "next" once
// the next one's key is in (pauses-N, read-only-N), "exit-ms N" (timed), "line-ended" when a single
// program's prompt line was ended in the window (the cursor at the start of the row after it),
// "unprompted" when a program not looked for ended with no prompt in the window's buffer,
// "kept" when the key record written before it started is still the console's input (conin,
// conout-read; "pending N" otherwise),
// "read-key" when the reader's first record is the key record written for
// it ("read-other N" with its event type otherwise), "polled-keys" when the
// poller read key records only, but for the window's ("polled-other N", how
// many it read that are neither),
// "status N" as each program ends ("status timeout" when one still ran 20 s after the last of
// these, and was ended), "after 0x...". Exit status 0, or 2 when a program cannot be started or the
// mode cannot be read.
//
//   console_launch wait NAME COUNT [prompt]
//                    waits, up to 60 s, until exactly COUNT programs named
//                    NAME run; with "prompt", also until the pause's prompt
//                    shows at the cursor of their console's window, still
//                    there 0.5 s later; exit status 0, or 1 when that did
//                    not come
//
// wait is run from outside the console (standard streams not a console) and
// attaches to the console of the first program named NAME.
// Ctrl-C and Ctrl-Break never end the launcher itself.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The pause's prompt as the console's own pause command words it.
constexpr wchar_t kPrompt[] = L"Press any key to continue . . . ";
constexpr SHORT kPromptLength = static_cast<SHORT>(sizeof kPrompt / sizeof kPrompt[0] - 1);
constexpr DWORD kPollMs = 20;
constexpr DWORD kPatienceMs = 20000;
// How long a prompt is to stay at the cursor before it counts: time for the
// pause that wrote it to be in its wait.
constexpr DWORD kSettleMs = 500;
// The access cmd opens CON with for < CON and > CON.
constexpr DWORD kReadOnlyAccess = 0x120089;
constexpr DWORD kWriteOnlyAccess = 0x120196;
constexpr DWORD kMaxPrograms = 16;

std::FILE* g_report = nullptr;

void report(const char* line) {
  std::fputs(line, g_report);
  std::fputc('\n', g_report);
  std::fflush(g_report);
}

void report_number(const char* what, unsigned long number, bool hex) {
  char line[48];
  std::snprintf(line, sizeof line, hex ? "%s 0x%lx" : "%s %lu", what, number);
  report(line);
}

BOOL WINAPI swallow_control(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

bool input_mode(DWORD* mode) {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const bool read = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, mode) != 0;
  if (input != INVALID_HANDLE_VALUE) {
    CloseHandle(input);
  }
  return read;
}

// True when row `y` of `screen` starts with the prompt.
bool prompt_on_row(HANDLE screen, SHORT y) {
  wchar_t row[kPromptLength];
  DWORD read = 0;
  const COORD start = {0, y};
  return y >= 0 && ReadConsoleOutputCharacterW(screen, row, kPromptLength, start, &read) != 0 &&
         read == static_cast<DWORD>(kPromptLength) &&
         std::wmemcmp(row, kPrompt, kPromptLength) == 0;
}

// True when the screen buffer shows the prompt just before its cursor, at
// the start of the cursor's row.
bool prompt_at_cursor(HANDLE screen, COORD* cursor) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info) == 0) {
    return false;
  }
  *cursor = info.dwCursorPosition;
  return info.dwCursorPosition.X == kPromptLength && prompt_on_row(screen, info.dwCursorPosition.Y);
}

// True when the prompt's line was ended: the cursor at the start of the row
// after the prompt.
bool prompt_line_ended(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(screen, &info) != 0 && info.dwCursorPosition.X == 0 &&
         prompt_on_row(screen, static_cast<SHORT>(info.dwCursorPosition.Y - 1));
}

HANDLE open_console(const wchar_t* name, DWORD access, bool inherited) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inherited ? TRUE : FALSE};
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                     0, nullptr);
}

// Waits up to `ms` for the prompt at the cursor of `screen` (the window's
// buffer when null); with `steady_ms`, the same prompt, cursor unmoved, for
// that long as well.
bool wait_for_prompt(HANDLE screen, DWORD ms, DWORD steady_ms) {
  const HANDLE own =
      screen == nullptr ? open_console(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, false) : nullptr;
  if (own == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "console_launch: cannot open CONOUT$ (error %lu)\n", GetLastError());
    return false;
  }
  if (own != nullptr) {
    screen = own;
  }
  bool seen = false;
  DWORD steady = 0;
  COORD last = {-1, -1};
  for (DWORD waited = 0; waited <= ms; waited += kPollMs) {
    COORD cursor = {};
    if (prompt_at_cursor(screen, &cursor)) {
      steady = cursor.X == last.X && cursor.Y == last.Y ? steady + kPollMs : 0;
      if (steady >= steady_ms) {
        seen = true;
        break;
      }
    } else {
      steady = 0;
    }
    last = cursor;
    Sleep(kPollMs);
  }
  if (own != nullptr) {
    CloseHandle(own);
  }
  if (!seen) {
    std::fprintf(stderr, "console_launch: no prompt at the cursor (%d, %d) within %lu ms\n", last.X,
                 last.Y, static_cast<unsigned long>(ms));
  }
  return seen;
}

// Where a mode looks for the prompt: the window's buffer, the program's
// standard output, or nowhere (it is to end without a wait).
enum class Screen { kWindow, kOutput, kNone };

// How a mode starts the program and what it does around it.
struct Mode {
  DWORD flags = 0;                  // CreateProcess flags
  bool hidden = false;              // its new console's window hidden
  HANDLE input = nullptr;           // its standard input, where not this one's
  HANDLE output = nullptr;          // its standard output, where not this one's
  DWORD count = 1;                  // programs started at once
  Screen prompt = Screen::kWindow;  // where its prompt is looked for
  bool one_record = false;          // pauses-N: one key record, then Ctrl-C
  bool key = false;                 // a key record once the prompt shows
  bool timed = false;               // timed: the time from the key to the end
  bool typed_ahead = false;         // typed-ahead
  bool held = false;                // held-*: the turn held here
  bool ahead = false;               // a key record in the input before it starts
  bool abandoned = false;           // abandoned: the turn left by a thread that ended
  int show = SW_SHOW;               // what this console's window is made first
  bool hide = false;                // this console's window hidden after `show`
  bool reader = false;              // reader: a read of this console's input waiting
  bool poller = false;              // poller: this console's input read as it comes
};

// The launcher's own reader of this console's input (reader, poller): the
// first record it got that its window did not make, how many of those were
// not key records, and for the poller, when to stop.
struct Reader {
  INPUT_RECORD first = {};
  volatile LONG others = 0;
  volatile LONG stop = 0;
};

// True for a record that the console makes itself for its window: the
// pointer's moves, the focus, a new size.
bool from_window(const INPUT_RECORD& record) {
  return record.EventType == MOUSE_EVENT || record.EventType == FOCUS_EVENT ||
         record.EventType == WINDOW_BUFFER_SIZE_EVENT;
}

// Reads records, waiting for each, until one that the window did not make.
DWORD WINAPI read_one(void* reader) {
  auto* state = static_cast<Reader*>(reader);
  DWORD count = 0;
  do {
    if (ReadConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &state->first, 1, &count) == 0) {
      return 1;
    }
  } while (count != 1 || from_window(state->first));
  return 0;
}

// Until told to stop: where the input holds a record, reads one, looking
// again at once (a parent that polls the console as fast as it can).
DWORD WINAPI poll_input(void* reader) {
  auto* state = static_cast<Reader*>(reader);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (state->stop == 0) {
    DWORD pending = 0;
    INPUT_RECORD record;
    DWORD count = 0;
    if (GetNumberOfConsoleInputEvents(input, &pending) == 0) {
      return 1;
    }
    if (pending != 0 && ReadConsoleInputW(input, &record, 1, &count) != 0 && count == 1 &&
        record.EventType != KEY_EVENT && !from_window(record)) {
      InterlockedIncrement(&state->others);
    }
  }
  return 0;
}

// Takes the pauses' turn in this console, as a pause names it: after the
// console's window, 32 bits of it. Null where it cannot be made.
HANDLE hold_turn() {
  wchar_t name[40];
  std::swprintf(
      name, sizeof name / sizeof name[0], L"Local\\newton-pause-%lx",
      static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(GetConsoleWindow()) & 0xffffffffu));
  return CreateMutexW(nullptr, TRUE, name);
}

// A thread that takes the pauses' turn and ends holding it: the turn is left
// abandoned. Its handle stays open, so that the mutex lives on.
DWORD WINAPI abandon_turn(void*) { return hold_turn() != nullptr ? 0 : 1; }

bool turn_abandoned() {
  const HANDLE thread = CreateThread(nullptr, 0, abandon_turn, nullptr, 0, nullptr);
  DWORD status = 1;
  const bool ended = thread != nullptr &&
                     WaitForSingleObject(thread, kPatienceMs) == WAIT_OBJECT_0 &&
                     GetExitCodeThread(thread, &status) != 0 && status == 0;
  if (thread != nullptr) {
    CloseHandle(thread);
  }
  return ended;
}

// Makes this console's window `show` (ShowWindow's command), then with `hide`
// hidden, and waits up to kPatienceMs until it is so (the window is the
// console host's, which handles it on a thread of its own).
bool show_window(int show, bool hide) {
  const HWND window = GetConsoleWindow();
  if (window == nullptr) {
    return false;
  }
  ShowWindow(window, show);
  if (hide) {
    ShowWindow(window, SW_HIDE);
  }
  const bool iconic = show == SW_MINIMIZE || show == SW_SHOWMINNOACTIVE;
  for (DWORD waited = 0; waited <= kPatienceMs; waited += kPollMs) {
    if ((IsIconic(window) != 0) == iconic && (IsWindowVisible(window) == 0) == hide) {
      return true;
    }
    Sleep(kPollMs);
  }
  std::fprintf(stderr, "console_launch: the window is not as asked (iconic %d, visible %d)\n",
               IsIconic(window), IsWindowVisible(window));
  return false;
}

// Waits up to `ms` until the window's cursor stands at the start of a row
// after a row of text (the program's report written), unmoved for
// kSettleMs.
bool wait_for_report(DWORD ms) {
  const HANDLE screen = open_console(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, false);
  if (screen == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD steady = 0;
  COORD last = {-1, -1};
  bool seen = false;
  for (DWORD waited = 0; waited <= ms && !seen; waited += kPollMs) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    wchar_t first = L' ';
    DWORD read = 0;
    const bool at = GetConsoleScreenBufferInfo(screen, &info) != 0 &&
                    info.dwCursorPosition.X == 0 && info.dwCursorPosition.Y > 0 &&
                    ReadConsoleOutputCharacterW(
                        screen, &first, 1,
                        COORD{0, static_cast<SHORT>(info.dwCursorPosition.Y - 1)}, &read) != 0 &&
                    read == 1 && first != L' ';
    steady = at && info.dwCursorPosition.Y == last.Y ? steady + kPollMs : 0;
    last = at ? info.dwCursorPosition : COORD{-1, -1};
    seen = steady >= kSettleMs;
    if (!seen) {
      Sleep(kPollMs);
    }
  }
  CloseHandle(screen);
  return seen;
}

// Sets `mode` from its name; false for a name it does not know.
bool parse_mode(const char* name, Mode* mode) {
  if (std::strcmp(name, "group") == 0) {
    mode->flags = CREATE_NEW_PROCESS_GROUP;
  } else if (std::strcmp(name, "ignored") == 0) {
    SetConsoleCtrlHandler(nullptr, TRUE);
  } else if (std::strncmp(name, "pauses-", 7) == 0 || std::strncmp(name, "read-only-", 10) == 0) {
    const bool read_only = name[0] == 'r';
    mode->count = static_cast<DWORD>(std::strtoul(name + (read_only ? 10 : 7), nullptr, 10));
    if (mode->count < 2 || mode->count > kMaxPrograms) {
      return false;
    }
    mode->one_record = true;
    if (read_only) {
      mode->input = open_console(L"CONIN$", kReadOnlyAccess, true);
    }
  } else if (std::strcmp(name, "conin") == 0) {
    mode->output = open_console(L"CONIN$", GENERIC_READ | GENERIC_WRITE, true);
    mode->prompt = Screen::kNone;
    mode->ahead = true;
  } else if (std::strcmp(name, "conout-read") == 0) {
    mode->output = open_console(L"CONOUT$", kReadOnlyAccess, true);
    mode->prompt = Screen::kNone;
    mode->ahead = true;
  } else if (std::strcmp(name, "input-conout") == 0) {
    mode->input = open_console(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, true);
    mode->prompt = Screen::kNone;
  } else if (std::strcmp(name, "ahead-read-only") == 0 || std::strcmp(name, "abandoned") == 0) {
    if (name[1] == 'h') {
      mode->input = open_console(L"CONIN$", kReadOnlyAccess, true);
    } else {
      mode->abandoned = true;
    }
    mode->ahead = true;
    mode->key = true;
  } else if (std::strcmp(name, "minimized") == 0) {
    mode->show = SW_MINIMIZE;
    mode->key = true;
  } else if (std::strcmp(name, "minimized-hidden") == 0) {
    mode->show = SW_MINIMIZE;
    mode->hide = true;
    mode->prompt = Screen::kNone;
  } else if (std::strcmp(name, "reader") == 0) {
    mode->reader = true;
  } else if (std::strcmp(name, "poller") == 0) {
    mode->poller = true;
    mode->ahead = true;
    mode->key = true;
  } else if (std::strcmp(name, "conout-write") == 0) {
    mode->output = open_console(L"CONOUT$", kWriteOnlyAccess, true);
  } else if (std::strcmp(name, "inactive-buffer") == 0) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    mode->output =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
    mode->prompt = Screen::kOutput;
    mode->key = true;
  } else if (std::strcmp(name, "no-window") == 0) {
    mode->flags = CREATE_NO_WINDOW;
    mode->prompt = Screen::kNone;
  } else if (std::strcmp(name, "hidden-window") == 0) {
    mode->flags = CREATE_NEW_CONSOLE;
    mode->hidden = true;
    mode->prompt = Screen::kNone;
  } else if (std::strcmp(name, "timed") == 0) {
    mode->key = true;
    mode->timed = true;
  } else if (std::strcmp(name, "held-ignored") == 0 || std::strcmp(name, "held-group") == 0) {
    if (name[5] == 'g') {
      mode->flags = CREATE_NEW_PROCESS_GROUP;
    } else {
      SetConsoleCtrlHandler(nullptr, TRUE);
    }
    mode->held = true;
    mode->prompt = Screen::kNone;
  } else if (std::strcmp(name, "typed-ahead") == 0) {
    mode->flags = CREATE_SUSPENDED;
    mode->key = true;
    mode->typed_ahead = true;
  } else {
    return false;
  }
  return mode->input != INVALID_HANDLE_VALUE && mode->output != INVALID_HANDLE_VALUE;
}

// Starts `program` as `mode` says; its main thread in `*thread`.
HANDLE start(const char* program, const Mode& mode, HANDLE* thread) {
  char command[MAX_PATH + 3];
  if (std::snprintf(command, sizeof command, "\"%s\"", program) >=
      static_cast<int>(sizeof command)) {
    return nullptr;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (mode.input != nullptr || mode.output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = mode.input != nullptr ? mode.input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = mode.output != nullptr ? mode.output : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  if (mode.hidden) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION started = {};
  if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, mode.flags, nullptr, nullptr,
                     &startup, &started) == 0) {
    return nullptr;
  }
  *thread = started.hThread;
  return started.hProcess;
}

// Waits until `*left` of the programs is down to `until`, reporting each
// one's exit status as it ends, and taking it off the list; all that still
// run kPatienceMs after the last report are ended.
void wait_for_programs(HANDLE* programs, DWORD* left, DWORD until) {
  while (*left > until) {
    const DWORD which = WaitForMultipleObjects(*left, programs, FALSE, kPatienceMs);
    if (which >= WAIT_OBJECT_0 + *left) {
      for (DWORD i = 0; i < *left; ++i) {
        TerminateProcess(programs[i], 1);
        WaitForSingleObject(programs[i], INFINITE);
        report("status timeout");
      }
      *left = 0;
      return;
    }
    DWORD status = 0;
    GetExitCodeProcess(programs[which - WAIT_OBJECT_0], &status);
    report_number("status", status, false);
    programs[which - WAIT_OBJECT_0] = programs[*left - 1];
    --*left;
  }
}

// Writes a key event of the letter a to the console's input: its press, and
// with `release` its release too.
bool write_key(bool release) {
  INPUT_RECORD records[2] = {};
  for (INPUT_RECORD& record : records) {
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = 'A';
    record.Event.KeyEvent.wVirtualScanCode = 0x1e;
    record.Event.KeyEvent.uChar.UnicodeChar = L'a';
  }
  records[0].Event.KeyEvent.bKeyDown = TRUE;
  const DWORD count = release ? 2 : 1;
  DWORD written = 0;
  return WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records, count, &written) != 0 &&
         written == count;
}

// Waits up to kPatienceMs until the console's input holds `count` records.
bool wait_for_input(DWORD count) {
  for (DWORD waited = 0; waited <= kPatienceMs; waited += kPollMs) {
    DWORD pending = 0;
    if (GetNumberOfConsoleInputEvents(GetStdHandle(STD_INPUT_HANDLE), &pending) != 0 &&
        pending >= count) {
      return true;
    }
    Sleep(kPollMs);
  }
  return false;
}

// True when no row of the window's buffer starts with the prompt.
bool unprompted() {
  const HANDLE screen = open_console(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, false);
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool seen = screen == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(screen, &info) == 0;
  for (SHORT y = 0; !seen && y < info.dwSize.Y; ++y) {
    seen = prompt_on_row(screen, y);
  }
  if (screen != INVALID_HANDLE_VALUE) {
    CloseHandle(screen);
  }
  return !seen;
}

// How many key records of the letter a the console's input holds.
DWORD keys_pending() {
  INPUT_RECORD records[64];
  DWORD count = 0;
  if (PeekConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records, 64, &count) == 0) {
    return 0;
  }
  DWORD keys = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.uChar.UnicodeChar == L'a') {
      ++keys;
    }
  }
  return keys;
}

// Moves the window's cursor to a line of its own, off the prompt shown there.
void new_line() {
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\r\n", 2, &written, nullptr);
}

int launch(const char* name, const char* program) {
  DWORD before = 0;
  if (!input_mode(&before)) {
    return 2;
  }
  report_number("before", before, true);
  Mode mode;
  if (!parse_mode(name, &mode)) {
    return 2;
  }
  const HANDLE turn = mode.held ? hold_turn() : nullptr;
  if ((mode.held && turn == nullptr) || (mode.abandoned && !turn_abandoned()) ||
      ((mode.show != SW_SHOW || mode.hide) && !show_window(mode.show, mode.hide)) ||
      (mode.ahead && !write_key(true))) {
    return 2;
  }
  Reader reader;
  const HANDLE reading =
      mode.reader || mode.poller
          ? CreateThread(nullptr, 0, mode.reader ? read_one : poll_input, &reader, 0, nullptr)
          : nullptr;
  if ((mode.reader || mode.poller) && reading == nullptr) {
    return 2;
  }
  HANDLE programs[kMaxPrograms] = {};
  DWORD left = 0;
  for (DWORD i = 0; i < mode.count; ++i) {
    HANDLE thread = nullptr;
    programs[i] = start(program, mode, &thread);
    if (programs[i] == nullptr) {
      return 2;
    }
    ++left;
    if (mode.typed_ahead) {
      report("suspended");
      if (!wait_for_input(6)) {
        break;
      }
      report("typed");
      ResumeThread(thread);
    }
    CloseHandle(thread);
    if (mode.prompt != Screen::kNone) {
      const HANDLE screen = mode.prompt == Screen::kOutput ? mode.output : nullptr;
      // timed: the key goes in the moment the prompt shows.
      if (!wait_for_prompt(screen, kPatienceMs, mode.timed ? 0 : kSettleMs)) {
        break;  // no prompt: wait_for_programs ends what runs
      }
      report("prompt");
      if (mode.poller) {
        reader.stop = 1;
        WaitForSingleObject(reading, INFINITE);
      }
      if (i + 1 < mode.count) {
        new_line();
      }
    }
  }
  if (left == mode.count && mode.held && wait_for_report(kPatienceMs)) {
    report("reported");
  }
  if (left == mode.count) {
    if ((mode.typed_ahead || mode.reader || (mode.ahead && mode.prompt != Screen::kNone)) &&
        WaitForSingleObject(programs[0], 0) == WAIT_TIMEOUT) {
      report("waiting");
    }
    if (mode.reader && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0) {
      report("ctrl-c");
    }
    if (mode.one_record && write_key(false)) {
      report("record");
      // One of them has the record; then Ctrl-C as a program sends it, with
      // no key record of the Ctrl key along (which would wake a read).
      wait_for_programs(programs, &left, left - 1);
      if (left == mode.count - 1 && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0) {
        report("ctrl-c");
        wait_for_programs(programs, &left, 0);
        Mode next;
        next.input = mode.input;
        HANDLE thread = nullptr;
        programs[0] = start(program, next, &thread);
        if (programs[0] == nullptr) {
          return 2;
        }
        CloseHandle(thread);
        left = 1;
        new_line();
        if (wait_for_prompt(nullptr, kPatienceMs, kSettleMs) && write_key(true)) {
          report("next");
        }
      }
    } else if (mode.key) {
      const ULONGLONG written = GetTickCount64();
      if (write_key(true) && WaitForSingleObject(programs[0], kPatienceMs) == WAIT_OBJECT_0 &&
          mode.timed) {
        report_number("exit-ms", static_cast<unsigned long>(GetTickCount64() - written), false);
      }
    }
  }
  wait_for_programs(programs, &left, 0);
  if (mode.reader && write_key(true) &&
      WaitForSingleObject(reading, kPatienceMs) == WAIT_OBJECT_0) {
    if (reader.first.EventType == KEY_EVENT &&
        reader.first.Event.KeyEvent.uChar.UnicodeChar == L'a') {
      report("read-key");
    } else {
      report_number("read-other", reader.first.EventType, false);
    }
  }
  if (mode.poller) {
    reader.stop = 1;
    WaitForSingleObject(reading, INFINITE);
    if (reader.others == 0) {
      report("polled-keys");
    } else {
      report_number("polled-other", static_cast<unsigned long>(reader.others), false);
    }
  }
  if (mode.prompt == Screen::kNone && unprompted()) {
    report("unprompted");
  }
  if (mode.ahead && mode.prompt == Screen::kNone) {
    const DWORD keys = keys_pending();
    if (keys == 2) {
      report("kept");
    } else {
      report_number("pending", keys, false);
    }
  }
  if (turn != nullptr) {
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
  if (mode.count == 1 && mode.prompt == Screen::kWindow) {
    const HANDLE screen = open_console(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, false);
    if (screen != INVALID_HANDLE_VALUE) {
      if (prompt_line_ended(screen)) {
        report("line-ended");
      }
      CloseHandle(screen);
    }
  }
  DWORD after = 0;
  if (!input_mode(&after)) {
    return 2;
  }
  report_number("after", after, true);
  return 0;
}

// The id of a running program named `name`, or 0; `count` how many run.
DWORD find_program(const char* name, int* count) {
  *count = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  DWORD id = 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more != 0;
       more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, name) == 0) {
      ++*count;
      if (id == 0) {
        id = entry.th32ProcessID;
      }
    }
  }
  CloseHandle(snapshot);
  return id;
}

int wait_for(const char* name, int count, bool prompt) {
  constexpr DWORD kWaitMs = 60000;
  DWORD waited = 0;
  DWORD id = 0;
  int running = -1;
  for (; waited < kWaitMs; waited += kPollMs) {
    id = find_program(name, &running);
    if (running == count) {
      break;
    }
    Sleep(kPollMs);
  }
  if (running != count) {
    return 1;
  }
  if (!prompt) {
    return 0;
  }
  // Wine gives a program started from a Unix shell a console of its own.
  FreeConsole();
  if (id == 0 || AttachConsole(id) == 0) {
    std::fprintf(stderr, "console_launch: cannot attach to the console of %s (error %lu)\n", name,
                 GetLastError());
    return 1;
  }
  return wait_for_prompt(nullptr, kWaitMs - waited, kSettleMs) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleCtrlHandler(swallow_control, TRUE);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "wait") == 0) {
    return wait_for(argv[2], std::atoi(argv[3]), argc == 5 && std::strcmp(argv[4], "prompt") == 0);
  }
  if (argc != 4) {
    return 2;
  }
  g_report = std::fopen(argv[3], "w");
  if (g_report == nullptr) {
    return 2;
  }
  const int status = launch(argv[1], argv[2]);
  return std::fclose(g_report) == 0 ? status : 2;
}
