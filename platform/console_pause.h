// The console pause, one implementation per platform (pause_posix.cpp,
// pause_windows.cpp, pause_wasi.cpp); used by run_command(). This comment is what the pause
// promises; docs/pause.md shows it from the user's side.

#ifndef PLATFORM_CONSOLE_PAUSE_H_
#define PLATFORM_CONSOLE_PAUSE_H_

namespace platform {
namespace detail {

// The prompt, as the console's own pause command words it.
inline constexpr char kPausePrompt[] = "Press any key to continue . . . ";

// Waits for a key on the console, as the console's pause command does.
//
// Only when standard input and standard output are both the console (on
// POSIX, the controlling terminal; on Windows, a console that is seen): flushes
// standard output, discards what was typed before, prints kPausePrompt, waits
// for one key without echoing it and without Enter, ends the prompt line, and
// leaves the console as it was found. Otherwise returns at once, touching
// nothing (what was typed ahead stays). Starts no process. Returns 0.
//
// On POSIX systems:
//   - Any key ends it, Ctrl-S and Ctrl-Q too; the rest of a paste is
//     discarded, until 40 ms of quiet and for 1 s at most. A key that
//     another reader of the terminal takes leaves it waiting.
//   - Every signal whose default action ends a program, but faults and
//     real-time signals, restores the terminal and ends the prompt line,
//     then takes effect as it would have; what the caller ignored or blocked
//     stays so.
//   - Ctrl-Z restores the terminal, ends the prompt line (unless the shell
//     took the terminal first) and stops; after any continue the prompt comes
//     again from its line's start. Where no stop can happen, the wait goes on.
//   - Out of the foreground it does what a read does: it writes nothing and
//     its whole group stops until fg, or, where a read could not stop (the
//     caller ignored or blocked SIGTTIN, the group is orphaned), it ends.
//   - Pauses on one terminal take turns: one prompt at a time.
//   - It changes only echo, line editing, flow control, VMIN and VTIME; in
//     the foreground each goes back where it still has the pause's value,
//     out of it all only where all the settings are still the pause's.
//   - A hang-up ends it; held output holds up no signal. It is never busy.
// On Windows, only where standard input is the console's input, the console
// is seen (its window shown, or a window that shows nothing and stands in
// for a terminal: a pseudo console, wine on a Unix terminal; not one
// minimized and hidden) and the prompt can be written to standard output.
// Nothing is written to any console's input. A key that makes a
// character or acts (key_ends_pause in pause_windows.h) ends the wait;
// Ctrl-C and Ctrl-Break end the line and the program with status 0, also
// where the parent had them ignored, and are dropped once the pause has
// returned. The console's modes are never changed.
// Under WASI there is no console in this sense (no terminal modes, no
// signals): it returns at once, as where output is a file.
int pause_console();

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_CONSOLE_PAUSE_H_
