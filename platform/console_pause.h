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
//   - Pauses on one terminal take turns: a pause waits as long as another
//     pause of the terminal's foreground has the turn; any other holder of
//     the lock (a pause stopped by SIGSTOP, another job or terminal, a
//     parent) delays the prompt by a second at most. Every key ends the
//     wait, Ctrl-S and Ctrl-Q included.
//   - A signal whose default action ends the process restores the terminal
//     and ends the prompt line, then takes effect. SIGTSTP, SIGTTIN and
//     SIGTTOU do the same before the stop and give up the turn. After any
//     stop (SIGSTOP too), continued in the foreground the wait goes on with
//     the prompt shown again on a line of its own; continued in the
//     background it writes and changes nothing and waits stopped (SIGTTIN)
//     until fg, also where the caller blocked SIGCONT. Once the key is in,
//     a stop or signal ends the pause without a new prompt. Ignored and
//     blocked signals stay so.
//   - When the foreground stays with another program for 0.5 s without a
//     stop (its shell died), it ends, reads nothing more, and puts back the
//     settings only if nobody else has changed them; a foreground taken for
//     a moment and given back leaves the wait as it was.
//   - A non-blocking terminal is waited on all the same. SIGKILL cannot be
//     caught: after it the terminal is the shell's to reset.
// On Windows, a key that makes a character or acts (key_ends_pause in
// pause_windows.h), Ctrl-C or Ctrl-Break ends the wait; every other key
// event leaves it waiting. The rest of a burst of typing is discarded, as
// on POSIX. The console's modes are never changed.
int pause_console();

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_CONSOLE_PAUSE_H_
