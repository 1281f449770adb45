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
//
// Known commands (case is ignored, as the console's command processor does):
//   "PAUSE"  When standard input and standard output are both the console
//            (a terminal; on Windows, a console window), input readable and
//            output writable: flushes standard output, prints
//            "Press any key to continue . . . " on it, waits for one key
//            without echoing it and without waiting for Enter, then ends the
//            prompt line. Keys typed before the prompt do not count, nor does
//            the rest of a paste whose first byte ended the wait. Otherwise
//            (output redirected or on another terminal, input not the console
//            or closed, a prompt that cannot be written) returns at once.
//            Returns 0.
//            On POSIX systems, only on the process's controlling terminal
//            (none for a terminal of another session), and only in its
//            foreground: started in the background, it waits stopped (by
//            SIGTTOU) until brought to the foreground, changing nothing
//            meanwhile; where it cannot be stopped (an orphaned process
//            group, SIGTTOU ignored or blocked) there is no pause. Pauses on
//            one terminal take turns. Every key ends the wait, Ctrl-S and
//            Ctrl-Q too. The terminal settings are restored afterwards, and
//            also when a signal whose default action ends the process ends
//            the wait (the prompt line is ended, then the signal takes its
//            usual effect). Under job control, SIGTSTP, SIGTTIN or SIGTTOU
//            restores them and ends the prompt line before the process
//            stops; continued in the foreground, the wait goes on with
//            key-at-a-time mode and the prompt shown again (what was typed
//            meanwhile is discarded); in the background it leaves the
//            terminal alone until it is in the foreground again. When the
//            foreground moves to another program without this one being
//            stopped (the shell that ran it has died), the wait ends within
//            a fraction of a second, reading nothing more, and puts back the
//            settings only where nobody else has changed them since. A
//            non-blocking terminal is waited on all the same; the caller's
//            signal mask is kept. SIGKILL and SIGSTOP cannot be caught: after
//            them the terminal is as the pause left it, for the shell to
//            reset.
//            On Windows, any key that makes a character or moves the cursor
//            ends the wait; modifier keys alone (Shift, Ctrl, Alt, Caps Lock)
//            do not.
// Any other text, or a null pointer, runs nothing and returns
// kCommandNotFound.
int run_command(const char* text);

}  // namespace platform

#endif  // PLATFORM_COMMAND_H_
