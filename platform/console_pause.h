// The console pause, one implementation per platform (pause_posix.cpp,
// pause_windows.cpp); used by run_command().

#ifndef PLATFORM_CONSOLE_PAUSE_H_
#define PLATFORM_CONSOLE_PAUSE_H_

namespace platform {
namespace detail {

// The prompt, as the console's own pause command words it.
inline constexpr char kPausePrompt[] = "Press any key to continue . . . ";

// When standard input and standard output are both the console (on POSIX,
// the controlling terminal, once the process is in its foreground):
// discards what was typed before, flushes standard output, prints
// kPausePrompt, waits for one key without echoing it and without waiting for
// Enter, then ends the prompt line; the console is left as it was found.
// Otherwise returns at once and prints nothing. Starts no process. Returns 0.
// What each platform does about signals, job control and keys is told in
// platform/command.h. SIGKILL and SIGSTOP cannot be caught, so the POSIX side
// cannot restore the terminal after them.
int pause_console();

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_CONSOLE_PAUSE_H_
