// A helper of the console window test (Windows only): what the console's
// input mode is around pauses.
//
//   console_check two PROGRAM FILE   runs PROGRAM twice in this console, the
//                                    second 2 s after the first, waits for
//                                    both, and writes the console's input
//                                    mode before and after to FILE
//   console_check kill PROGRAM FILE  runs PROGRAM, ends it 2 s later as
//                                    taskkill /f would, and writes the modes
//
// FILE gets two lines, "before 0x..." and "after 0x...". Exit status 0, or
// 2 when a program cannot be started or the mode cannot be read.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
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
