// The console's command processor, reduced to what this program asks of it.
//
// The layer carries out the commands it knows itself, on POSIX systems and on
// Windows alike: it starts no shell or other process and looks nothing up in
// PATH.

#ifndef PLATFORM_COMMAND_H_
#define PLATFORM_COMMAND_H_

namespace platform {

// Status returned for a command text the layer does not know, as a shell
// returns for a command it cannot find.
inline constexpr int kCommandNotFound = 127;

// Carries out the console command `text` and returns its status.
// "PAUSE" (case is ignored, as the console's command processor does) is the
// console pause, detail::pause_console() in platform/console_pause.h, and
// returns 0. Any other text, or a null pointer, runs nothing and returns
// kCommandNotFound.
int run_command(const char* text);

}  // namespace platform

#endif  // PLATFORM_COMMAND_H_
