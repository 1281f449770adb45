// The console's command processor, reduced to what this program asks of it.
//
// On POSIX systems the layer carries out the commands it knows itself: it
// starts no shell or other process and looks nothing up in PATH. On Windows,
// whose command processor has these commands, the text goes to std::system.

#ifndef PLATFORM_COMMAND_H_
#define PLATFORM_COMMAND_H_

namespace platform {

// Status returned for a command text the layer does not know, as a shell
// returns for a command it cannot find.
inline constexpr int kCommandNotFound = 127;

// Carries out the console command `text` and returns its status.
//
// Known commands (case is ignored, as the console's command processor does):
//   "PAUSE"  When standard input and standard output are both terminals:
//            flushes standard output, prints "Press any key to continue . . . "
//            on it, waits for one key without echoing it and without waiting
//            for Enter, then ends the prompt line. The terminal settings are
//            restored afterwards, and also when SIGINT, SIGTERM, SIGHUP or
//            SIGQUIT ends the wait (the signal then takes its usual effect).
//            Under job control, SIGTSTP, SIGTTIN or SIGTTOU restores them
//            before the process stops; continued in the foreground, the wait
//            goes on with key-at-a-time mode and the prompt shown again
//            (what was typed meanwhile is discarded); in the background it
//            leaves the terminal alone until it is in the foreground again.
//            Otherwise (output redirected, input not a terminal or closed)
//            returns at once and prints nothing. Returns 0.
// Any other text, or a null pointer, runs nothing and returns
// kCommandNotFound.
int run_command(const char* text);

}  // namespace platform

#endif  // PLATFORM_COMMAND_H_
