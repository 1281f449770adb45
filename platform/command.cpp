#include "platform/command.h"

#include "platform/console_pause.h"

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

}  // namespace

int run_command(const char* text) {
  if (text == nullptr || !same_command(text, "PAUSE")) {
    return kCommandNotFound;
  }
  return detail::pause_console();
}

}  // namespace platform
