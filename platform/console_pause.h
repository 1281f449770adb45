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
//     another reader of the terminal takes leaves it waiting, Ctrl-C working.
//   - The signals a terminal, a shell or a supervisor sends to end a program
//     (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
//     SIGABRT, SIGXCPU and the like) restore the terminal and end the prompt
//     line, then take effect as they would have. What the caller ignored or
//     blocked stays so. After SIGKILL, a fault or a real-time signal the
//     terminal is the shell's to reset.
//   - Ctrl-Z restores the terminal and stops; after fg it takes the terminal
//     again and shows the prompt again from the start of its line, as after
//     any continue (kill -STOP, then fg). Where the stop cannot happen (an
//     orphaned group: run as its session's leader, or its group's first
//     process gone) Ctrl-Z ends the prompt line and the wait goes on.
//   - Out of the foreground (started with &, or after bg or a kill -CONT) it
//     writes nothing and waits until fg, whatever programs of the job stand
//     between it and the shell: stopped as a read there would be (the
//     shell's jobs says Stopped), or, under a wrapper, which the shell sees
//     running, stopped for a moment at a time. Where the caller ignored or
//     blocked SIGTTIN and SIGTTOU, or ignored SIGCONT, it only looks every
//     0.1 s, and cannot tell that its shell died.
//   - Pauses on one terminal take turns: one prompt at a time, the terminal
//     ending as before the first. A pause stopped with kill -STOP holds the
//     others until it is continued, and so does a flock of the terminal's
//     device by any program (signals working); record locks hold up nothing.
//   - Its shell died (in the foreground or the background, the job then
//     orphaned): it ends within 0.1 s, and puts the settings back only if
//     all are still key mode's. The terminal hung up: it ends at once.
//   - It changes no settings but key mode's (echo, line editing, flow
//     control, VMIN, VTIME), and puts back each of those only where it still
//     has key mode's value: one someone else changed meanwhile stays. Output
//     held from elsewhere (tcflow) holds up no signal; a line end the
//     terminal does not take then is left out. It is never busy.
// On Windows, only where standard input is the console's input, the console
// is seen (its window shown, or a window that shows nothing and stands in
// for a terminal: a pseudo console, wine on a Unix terminal; not one
// minimized and hidden) and the prompt can be written to standard output.
// The console judged is the one standard input names, which must be the
// program's own: the input of another console (a parent's CONIN$ passed to
// a program with a console of its own) gets no pause. A key that makes a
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
