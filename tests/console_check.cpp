// A helper of the console window test (Windows only): what the console's
// input mode is around pauses, and what becomes of Ctrl-C once a pause has
// returned.
//
//   console_check two PROGRAM FILE   runs PROGRAM twice in this console, the
//                                    second 2 s after the first, waits for
//                                    both, and writes the console's input
//                                    mode before and after to FILE
//   console_check kill PROGRAM FILE  runs PROGRAM, ends it 2 s later as
//                                    taskkill /f would, and writes the modes
//   console_check after FILE         pauses here, as the program does; once
//                                    the pause has returned, sends Ctrl-C to
//                                    this console
//
// FILE gets two lines, "before 0x..." and "after 0x..."; for after, one:
// "dropped" when the pause's handler kept Ctrl-C from the handler installed
// before the pause (where the default one would end the process),
// "passed on" when that one got it. Exit status 0, or 2 when a program
// cannot be started, the mode cannot be read, or Ctrl-C never came.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/command.h"

namespace {

bool input_mode(DWORD* mode) { return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode) != 0; }

// Starts `program` in this console, sharing its standard handles.
HANDLE start(const char* program) {
  std::string command = std::string("\"") + program + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &started) == 0) {
    return nullptr;
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

// The handlers of Ctrl-C around the pause's: the console calls them on a
// thread of its own, the last installed first, until one returns TRUE.
HANDLE g_passed_on = nullptr;  // set by the one installed before the pause
HANDLE g_came = nullptr;       // set by the one installed after it
HANDLE g_control_thread = nullptr;

BOOL WINAPI before_pause(DWORD) {
  SetEvent(g_passed_on);
  return TRUE;
}

BOOL WINAPI after_pause(DWORD) {
  g_control_thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
  SetEvent(g_came);
  return FALSE;
}

int after(const char* file) {
  g_passed_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_came = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_passed_on == nullptr || g_came == nullptr ||
      SetConsoleCtrlHandler(before_pause, TRUE) == 0) {
    return 2;
  }
  platform::run_command("PAUSE");
  // The handlers are done once the thread that calls them has ended.
  constexpr DWORD kPatienceMs = 20000;
  if (SetConsoleCtrlHandler(after_pause, TRUE) == 0 ||
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0 ||
      WaitForSingleObject(g_came, kPatienceMs) != WAIT_OBJECT_0 || g_control_thread == nullptr ||
      WaitForSingleObject(g_control_thread, kPatienceMs) != WAIT_OBJECT_0) {
    return 2;
  }
  std::FILE* out = std::fopen(file, "w");
  if (out == nullptr) {
    return 2;
  }
  std::fputs(WaitForSingleObject(g_passed_on, 0) == WAIT_OBJECT_0 ? "passed on\n" : "dropped\n",
             out);
  return std::fclose(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "after") == 0) {
    return after(argv[2]);
  }
  if (argc != 4) {
    return 2;
  }
  DWORD before = 0;
  if (!input_mode(&before)) {
    return 2;
  }
  const HANDLE first = start(argv[2]);
  if (first == nullptr) {
    return 2;
  }
  Sleep(2000);
  if (std::strcmp(argv[1], "kill") == 0) {
    TerminateProcess(first, 1);
    WaitForSingleObject(first, INFINITE);
  } else {
    const HANDLE second = start(argv[2]);
    if (second == nullptr) {
      return 2;
    }
    const HANDLE both[2] = {first, second};
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
  }
  DWORD after = 0;
  if (!input_mode(&after)) {
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    return 2;
  }
  std::fprintf(out, "before 0x%lx\nafter 0x%lx\n", static_cast<unsigned long>(before),
               static_cast<unsigned long>(after));
  return std::fclose(out) == 0 ? 0 : 2;
}
