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
// POSIX, the controlling terminal; on Windows, a console window): flushes
// standard output, discards what was typed before, prints kPausePrompt, waits
// for one key without echoing it and without Enter, ends the prompt line, and
// leaves the console as it was found. Otherwise returns at once, touching
// nothing (what was typed ahead stays). Starts no process. Returns 0.
//
// On POSIX systems:
//   - No wait where input is not readable or the prompt cannot be written.
//     Every key ends the wait, Ctrl-S and Ctrl-Q included. The rest of a
//     paste whose first byte ended it is discarded, until 40 ms of quiet and
//     for 1 s at most.
//   - Only in the terminal's foreground. Started in the background it waits
//     stopped (the kernel's SIGTTOU for the process group) until fg, changing
//     nothing; where it cannot be stopped so (an orphaned group, SIGTTOU not
//     at its default or blocked) there is no pause.
//   - Signals. Each one whose default action ends the process (SIGKILL
//     aside; SIGSEGV, SIGBUS, SIGFPE and SIGILL when another process sends
//     them; SIGRTMIN to SIGRTMAX) restores the terminal and ends the prompt
//     line, then takes effect as it would have without the pause. The few
//     numbers below SIGRTMIN that the C library keeps for itself (32 and 33
//     with glibc) cannot be handled: after them, as after SIGKILL or a real
//     fault in the pause, the terminal is the shell's to reset. SIGTSTP,
//     SIGTTIN and SIGTTOU restore the terminal the same way, give up the
//     turn, and stop the process. A signal that came while it was stopped
//     is acted on before any new prompt. Signals the caller ignored or
//     blocked stay so, and are not caught; the caller's mask and
//     dispositions are in force again afterwards.
//   - After a stop. Continued in the foreground, it takes its turn again and
//     shows the prompt again where something could have hidden it: after a
//     stop of its own (the prompt line was ended), or one it could not see
//     (SIGSTOP) that lasted long enough for a shell to write or that left
//     the terminal's settings changed; the prompt then starts with a
//     carriage return, so that it comes neither after a blank line nor twice
//     on one. A SIGCONT with no such stop shows nothing. Continued in the
//     background it writes and changes nothing and stops for input with its
//     whole process group (SIGTTIN), as the kernel stops a job that reads
//     the terminal, until fg; where SIGTTIN is not at its default or blocked,
//     or the parent in its group ignores or blocks it (timeout(1), which
//     would keep the job running for its shell), it looks for the foreground
//     every 0.1 s instead. It sees a continue also where the caller blocked
//     or ignored SIGCONT (then at its next look, 0.1 s at most). Once the key
//     is in, a stop or signal ends the pause without a new prompt. A stop
//     that the kernel discards (an orphaned group) ends the pause.
//   - Pauses of one user on one terminal take turns: one prompt at a time,
//     each waiting as long as the one that has the turn waits for its key,
//     and the terminal ends as it was before the first. The turn is a lock
//     on the session's byte of a file in a folder that only the user can
//     enter (/run/user/UID, otherwise /tmp/newton-pause-UID, made with mode
//     700): no other user and no other program takes part, and a lock on
//     the terminal's device or on /dev/tty, by anyone, delays nothing. A
//     turn held by a pause that is not waiting for its key (stopped by
//     SIGSTOP, or out of the foreground) delays the prompt by 1 s at most.
//     Where that folder is not the user's own and private (another user
//     made /tmp/newton-pause-UID first), the turn is a lock on the
//     terminal's own device, which only its owner and root may open for
//     writing; there a lock that one of the user's own programs holds on the
//     device delays the prompt by 1 s at most. Where neither can be had
//     (a terminal of another user's), there are no turns.
//   - When the foreground stays with another program for 0.5 s without a
//     stop (its shell died), it ends, reads nothing more, and puts the
//     settings back only if nobody else has changed them; a foreground taken
//     for a moment and given back leaves the wait as it was. Everywhere the
//     settings are put back only where the terminal still has the pause's
//     own: a new owner's settings stay.
//   - It blocks nowhere but in its one wait for input, a signal or the time:
//     a key that another reader took leaves it waiting, Ctrl-C and the rest
//     acting as always. A terminal left non-blocking (O_NONBLOCK) is waited
//     on all the same, and its flags stay. An error it cannot wait through
//     (the terminal hung up, a failed wait) ends the pause, the terminal
//     restored.
// On Windows, a key that makes a character or acts (key_ends_pause in
// pause_windows.h), Ctrl-C or Ctrl-Break ends the wait; every other key
// event leaves it waiting. The rest of a burst of typing is discarded, as
// on POSIX. The console's modes are never changed. No wait where input is
// not the console's input or output is not the screen buffer the window
// shows (the console's input as output, a buffer never made active). Ctrl-C
// ends it also where the parent had Ctrl-C ignored for its children (a new
// process group, SetConsoleCtrlHandler(NULL, TRUE)): the process's own flag
// is cleared for the wait and put back after. It blocks nowhere but in its
// one wait: a key record that another pause took leaves it waiting.
// Under WASI there is no console in this sense (no terminal modes, no
// signals): it returns at once, as where output is a file.
int pause_console();

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_CONSOLE_PAUSE_H_
