// A helper of the console window test (Windows only): starts a program in
// this console as a hostile or odd parent would, and reports what happened.
//
//   console_launch group PROGRAM FILE     PROGRAM in a new process group, as
//                                         start /b starts it (Ctrl-C ignored
//                                         there); this launcher swallows
//                                         Ctrl-C with a handler of its own
//   console_launch ignored PROGRAM FILE   Ctrl-C ignored here
//                                         (SetConsoleCtrlHandler(NULL, TRUE)),
//                                         which PROGRAM inherits
//   console_launch conin PROGRAM FILE     PROGRAM's standard output the
//                                         console's input (CONIN$, as cmd's
//                                         1<CON gives it)
//   console_launch hidden PROGRAM FILE    PROGRAM's standard output a screen
//                                         buffer of this console that is
//                                         never shown
//   console_launch one-record PROGRAM FILE
//                                         PROGRAM twice at once; once both
//                                         show the prompt, one key-down
//                                         record (the letter a) is written
//                                         to the console's input; once one
//                                         has ended, Ctrl-C is sent to the
//                                         console (GenerateConsoleCtrlEvent)
//
// FILE gets a line for each thing as it happens, flushed at once, for the
// test to wait on: "before 0x..." (the console's input mode), "prompt" each
// time the pause's prompt shows at the cursor of the console's window,
// "record" once the key record is in and "ctrl-c" once Ctrl-C is sent
// (one-record), "status N" as each
// program ends ("status timeout" when one still ran 20 s after the last of
// these, and was ended), "after 0x...". Exit status 0, or 2 when a program
// cannot be started or the mode cannot be read.
//
//   console_launch wait NAME COUNT [prompt]
//                                         waits, up to 60 s, until exactly
//                                         COUNT programs named NAME run;
//                                         with "prompt", also until the
//                                         pause's prompt shows at the cursor
//                                         of their console's window, still
//                                         there 0.5 s later; exit status 0,
//                                         or 1 when that did not come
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

std::FILE* g_report = nullptr;

void report(const char* line) {
  std::fputs(line, g_report);
  std::fputc('\n', g_report);
  std::fflush(g_report);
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

void report_mode(const char* what, DWORD mode) {
  char line[40];
  std::snprintf(line, sizeof line, "%s 0x%lx", what, static_cast<unsigned long>(mode));
  report(line);
}

// True when the window's screen buffer shows the prompt just before its
// cursor, at the start of the cursor's row.
bool prompt_at_cursor(HANDLE screen, COORD* cursor) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info) == 0) {
    return false;
  }
  *cursor = info.dwCursorPosition;
  if (info.dwCursorPosition.X != kPromptLength) {
    return false;
  }
  wchar_t row[kPromptLength];
  DWORD read = 0;
  const COORD start = {0, info.dwCursorPosition.Y};
  return ReadConsoleOutputCharacterW(screen, row, kPromptLength, start, &read) != 0 &&
         read == static_cast<DWORD>(kPromptLength) &&
         std::wmemcmp(row, kPrompt, kPromptLength) == 0;
}

HANDLE open_window_buffer() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Waits up to `ms` for the prompt at the cursor of the window's buffer; with
// `steady_ms`, the same prompt, cursor unmoved, for that long as well.
bool wait_for_prompt(DWORD ms, DWORD steady_ms) {
  const HANDLE screen = open_window_buffer();
  if (screen == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "console_launch: cannot open CONOUT$ (error %lu)\n", GetLastError());
    return false;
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
  CloseHandle(screen);
  if (!seen) {
    std::fprintf(stderr, "console_launch: no prompt at the cursor (%d, %d) within %lu ms\n", last.X,
                 last.Y, static_cast<unsigned long>(ms));
  }
  return seen;
}

// Starts `program` in this console; where `output` is given, as its
// standard output.
HANDLE start(const char* program, DWORD flags, HANDLE output) {
  char command[MAX_PATH + 3];
  if (std::snprintf(command, sizeof command, "\"%s\"", program) >=
      static_cast<int>(sizeof command)) {
    return nullptr;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION started = {};
  if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                     &started) == 0) {
    return nullptr;
  }
  CloseHandle(started.hThread);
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
    char line[32];
    std::snprintf(line, sizeof line, "status %lu", static_cast<unsigned long>(status));
    report(line);
    programs[which - WAIT_OBJECT_0] = programs[*left - 1];
    --*left;
  }
}

// Writes one press of the letter a, its key-down alone, to the console's
// input.
bool write_key_down() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = 'A';
  record.Event.KeyEvent.wVirtualScanCode = 0x1e;
  record.Event.KeyEvent.uChar.UnicodeChar = L'a';
  DWORD written = 0;
  return WriteConsoleInputW(input, &record, 1, &written) != 0 && written == 1;
}

// Moves the window's cursor to a line of its own, off the prompt shown there.
void new_line() {
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\r\n", 2, &written, nullptr);
}

int launch(const char* mode, const char* program) {
  DWORD before = 0;
  if (!input_mode(&before)) {
    return 2;
  }
  report_mode("before", before);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE output = nullptr;
  DWORD flags = 0;
  HANDLE programs[2] = {};
  DWORD count = 1;
  if (std::strcmp(mode, "group") == 0) {
    flags = CREATE_NEW_PROCESS_GROUP;
  } else if (std::strcmp(mode, "ignored") == 0) {
    SetConsoleCtrlHandler(nullptr, TRUE);
  } else if (std::strcmp(mode, "conin") == 0) {
    output = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  } else if (std::strcmp(mode, "hidden") == 0) {
    output =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  } else if (std::strcmp(mode, "one-record") == 0) {
    count = 2;
  } else {
    return 2;
  }
  if (output == INVALID_HANDLE_VALUE) {
    return 2;
  }
  for (DWORD i = 0; i < count; ++i) {
    programs[i] = start(program, flags, output);
    if (programs[i] == nullptr) {
      return 2;
    }
    if (std::strcmp(mode, "conin") != 0 && std::strcmp(mode, "hidden") != 0) {
      if (!wait_for_prompt(kPatienceMs, kSettleMs)) {
        break;  // no prompt: wait_for_all ends what runs
      }
      report("prompt");
      if (i + 1 < count) {
        new_line();
      }
    }
  }
  DWORD left = 0;
  while (left < count && programs[left] != nullptr) {
    ++left;
  }
  if (std::strcmp(mode, "one-record") == 0 && left == 2 && write_key_down()) {
    report("record");
    // One of them has the record; then Ctrl-C as a program sends it, with
    // no key record of the Ctrl key along (which would wake a read).
    wait_for_programs(programs, &left, 1);
    if (left == 1 && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0) {
      report("ctrl-c");
    }
  }
  wait_for_programs(programs, &left, 0);
  DWORD after = 0;
  if (!input_mode(&after)) {
    return 2;
  }
  report_mode("after", after);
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
  return wait_for_prompt(kWaitMs - waited, kSettleMs) ? 0 : 1;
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
