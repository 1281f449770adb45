// The console pause, one implementation per platform (pause_posix.cpp,
// pause_windows.cpp); used by run_command().

#ifndef PLATFORM_CONSOLE_PAUSE_H_
#define PLATFORM_CONSOLE_PAUSE_H_

namespace platform {
namespace detail {

// The prompt, as the console's own pause command words it.
inline constexpr char kPausePrompt[] = "Press any key to continue . . . ";

// Waits for a key on the console, as the console's pause command does.
//
// Only when standard input and standard output are both the console (on
// POSIX, the controlling terminal; on Windows, a console window): flushes
// standard output, discards what was typed before, prints kPausePrompt, waits
// for one key without echoing it and without Enter, ends the prompt line, and
// leaves the console as it was found. Otherwise returns at once. Starts no
// process. Returns 0.
//
// On POSIX systems:
//   - No wait where input is not readable or the prompt cannot be written.
//     The rest of a paste whose first byte ended the wait is discarded.
//   - Only in the terminal's foreground: started in the background it waits
//     stopped (SIGTTOU) until fg, changing nothing; where it cannot be
//     stopped (an orphaned group, SIGTTOU ignored or blocked) no pause.
//   - Pauses on one terminal take turns. Every key ends the wait, Ctrl-S and
//     Ctrl-Q included.
//   - A signal whose default action ends the process restores the terminal
//     and ends the prompt line, then takes effect. SIGTSTP, SIGTTIN and
//     SIGTTOU do the same before the stop and give up the turn; continued in
//     the foreground the wait goes on with the prompt shown again, in the
//     background it touches nothing. Ignored and blocked signals stay so.
//   - When the foreground moves to another program without a stop (its shell
//     died), it ends within 0.1 s, reads nothing more, and puts back the
//     settings only if nobody else has changed them.
//   - A non-blocking terminal is waited on all the same. SIGKILL and SIGSTOP
//     cannot be caught: after them the terminal is the shell's to reset.
// On Windows, any key that makes a character or moves the cursor ends the
// wait; modifier keys alone (Shift, Ctrl, Alt, Caps Lock) do not.
int pause_console();

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_CONSOLE_PAUSE_H_
