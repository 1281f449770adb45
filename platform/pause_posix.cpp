// The console pause on POSIX systems: how each promise of
// platform/console_pause.h is kept. One loop does all the work. The signals
// it handles are blocked but inside its waits, where their handler only
// records them; the loop acts on them, as less does: the terminal given
// back, the signal's default effect (the end, or a stop), the terminal taken
// again. Keys come through a descriptor of its own that never blocks. Out of
// the foreground the wait is a read, which there stops the group or fails,
// as for every program. Plain C and POSIX calls: no C++ library is loaded.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/console_pause.h"

namespace platform {
namespace detail {
namespace {

constexpr long kLookMs = 100;  // how often it looks for the foreground lost, or the turn
// The quiet that ends a paste after the key, and the longest discard (a
// held key repeats for ever).
constexpr long kQuietMs = 40;
constexpr long kMaxDiscardMs = 1000;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- The signals ------------------------------------------------------------
//
// Every signal whose default action ends the process, the three that stop a
// process from the terminal, and SIGCONT. Faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS) and real-time signals are left alone: after them,
// as after SIGKILL, the terminal is the shell's to reset.

constexpr int kHandled[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM, SIGUSR1,
                            SIGUSR2,   SIGABRT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#if defined(SIGIO)  // SIGPOLL where both are
                            SIGIO,
#endif
#if defined(SIGPWR)
                            SIGPWR,
#endif
#if defined(SIGSTKFLT)
                            SIGSTKFLT,
#endif
#if defined(SIGEMT)
                            SIGEMT,
#endif
#if defined(SIGLOST) && (!defined(SIGPWR) || SIGLOST != SIGPWR)
                            SIGLOST,
#endif
                            SIGTSTP,   SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kSlots = 65;  // above every signal but the real-time ones, on every system

volatile sig_atomic_t g_recorded[kSlots];  // all the handler writes

extern "C" void record_signal(int sig) {
  if (sig > 0 && sig < kSlots) {
    g_recorded[sig] = 1;
  }
}

// ---- The pause's state ------------------------------------------------------

constexpr int kFields = 5;  // the key-mode fields (see field())

struct Pause {
  sigset_t caller_mask;  // the caller's, again after
  sigset_t wait_mask;    // in force inside the waits: the caller's, SIGCONT let through
  sigset_t blocked;      // outside them: the caller's and every recorded signal
  sigset_t recorded;     // the signals record_signal handles
  struct sigaction previous[kSlots];
  int tty;          // the terminal opened anew, O_NONBLOCK: keys in, the prompt out
  const char* out;  // what is still to be written, when the terminal takes it
  std::size_t out_size;
  char line[sizeof kPausePrompt + 1];  // CR, then the prompt
  int device;                          // the terminal's own device, for the turn; -1: no turns
  bool has_turn;                       //
  bool raw;                            // key mode was set and not yet put back
  unsigned found[kFields];             // the key-mode fields as they were before it
  termios set;                         // the whole of the settings as key mode left them
  bool shown;                          // the prompt is up in key mode, in the foreground
  bool prompted;                       // a prompt was shown before: the next starts with CR
  bool line_open;                      // the prompt ends the screen's last line
  bool key_in;                         // the key has come: the pause only discards now
};

void install_recorder(int sig) {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Records each handled signal that the caller neither blocks nor ignores
// (those stay so), and SIGCONT whatever the caller set for it: a continue is
// the pause's cue to take the terminal again.
void begin_signals(Pause& p) {
  sigprocmask(SIG_SETMASK, nullptr, &p.caller_mask);
  sigemptyset(&p.recorded);
  p.blocked = p.wait_mask = p.caller_mask;
  sigdelset(&p.wait_mask, SIGCONT);
  for (int sig : kHandled) {
    g_recorded[sig] = 0;
    if (sigaction(sig, nullptr, &p.previous[sig]) == 0 &&
        (sig == SIGCONT ||
         (p.previous[sig].sa_handler != SIG_IGN && sigismember(&p.caller_mask, sig) != 1))) {
      sigaddset(&p.recorded, sig);
      sigaddset(&p.blocked, sig);
      install_recorder(sig);
    }
  }
  sigprocmask(SIG_SETMASK, &p.blocked, nullptr);
}

// The caller's dispositions, then its mask: a signal not yet acted on then
// takes effect as without the pause.
void end_signals(const Pause& p) {
  for (int sig : kHandled) {
    if (sigismember(&p.recorded, sig) == 1) {
      sigaction(sig, &p.previous[sig], nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &p.caller_mask, nullptr);
}

// ---- The terminal -----------------------------------------------------------

// 1 when this process's group has the terminal's foreground, 0 when another
// has; -1 when the terminal is gone (hung up, or its session's leader died).
int foreground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 ? -1 : group == getpgrp() ? 1 : 0;
}

// Writes text (none: what of p.out is still to be written) as far as the
// terminal takes it now, never waiting: output held (tcflow from elsewhere)
// waits in the one wait, where signals act. What cannot be written is dropped.
void write_out(Pause& p, const char* text = nullptr, std::size_t size = 0) {
  if (text != nullptr) {
    p.out = text;
    p.out_size = size;
  }
  const ssize_t n = p.out_size > 0 ? write(p.tty, p.out, p.out_size) : 0;
  if (n > 0) {
    p.out += n;
    p.out_size -= static_cast<std::size_t>(n);
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    p.out_size = 0;
  }
}

// Key mode: no echo, no line editing, no flow control (Ctrl-S and Ctrl-Q are
// keys), each byte read as it comes. The signal characters stay the
// terminal's: a shell that takes the terminal back while key mode is on
// keeps what it finds, and a suspend character lost there would be lost for
// every later program. These five fields are all the pause changes, and each
// is put back by itself: ECHO, ICANON, IXON (0 or 1), VMIN, VTIME.
constexpr unsigned kKeyMode[kFields] = {0, 0, 0, 1, 0};
constexpr tcflag_t kBits[3] = {ECHO, ICANON, IXON};
constexpr int kChars[2] = {VMIN, VTIME};

unsigned field(const termios& t, int k) {
  return k < 3 ? ((k == 2 ? t.c_iflag : t.c_lflag) & kBits[k]) != 0 : t.c_cc[kChars[k - 3]];
}

void set_field(termios& t, int k, unsigned value) {
  if (k < 3) {
    tcflag_t& flags = k == 2 ? t.c_iflag : t.c_lflag;
    flags = value != 0 ? flags | kBits[k] : flags & ~kBits[k];
  } else {
    t.c_cc[kChars[k - 3]] = static_cast<cc_t>(value);
  }
}

// The terminal's settings, every byte of them defined, so that two can be
// compared whole; false where they cannot be read.
bool settings(termios& t) {
  std::memset(&t, 0, sizeof t);
  return tcgetattr(STDIN_FILENO, &t) == 0;
}

// Key mode on, in the foreground. Each field it replaces is saved, unless it
// still has key mode's value from before a stop the pause did not see
// (SIGSTOP): the saved one is still the user's then. Whatever else changed
// meanwhile (`stty erase ^H`, `stty echo` from elsewhere) is the user's.
bool enable_raw(Pause& p) {
  termios now;
  if (!settings(now)) {
    return false;
  }
  for (int k = 0; k < kFields; ++k) {
    if (!p.raw || field(now, k) != kKeyMode[k]) {
      p.found[k] = field(now, k);
    }
    set_field(now, k, kKeyMode[k]);
  }
  // TCSANOW: output held by Ctrl-S would make TCSAFLUSH wait.
  p.raw = tcsetattr(STDIN_FILENO, TCSANOW, &now) == 0 && settings(p.set);
  return p.raw;
}

// Key mode off, from anywhere (SIGTTOU is blocked or ignored here, so the
// background may set it). In the foreground each field that still has key
// mode's value gets its saved one back; one changed meanwhile is the user's.
// Out of it the settings are the foreground's: they are written only where
// the whole of them is still what key mode left (a line editor's mode has
// key mode's five values too, and differs elsewhere, ICRNL among them).
// Settings left as they are stay key mode's for a later enable_raw().
void disable_raw(Pause& p, bool in_foreground) {
  termios now;
  if (!p.raw || !settings(now) || (!in_foreground && std::memcmp(&now, &p.set, sizeof now) != 0)) {
    return;
  }
  for (int k = 0; k < kFields; ++k) {
    if (field(now, k) == kKeyMode[k]) {
      set_field(now, k, p.found[k]);
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &now);
  p.raw = false;
}

// ---- The turn ---------------------------------------------------------------
//
// Pauses on one terminal take turns through a flock() on the terminal's own
// device. Opening it takes its owner or root, so no other user takes part,
// and nothing is made or left behind. Record locks (fcntl, lockf) never
// conflict with flock on Linux, so a parent's lock of the device holds up
// nothing; a flock there by a program that is no pause holds the pauses
// until it lets go, as another pause would, signals working.
//
// open_own_device(): the device behind standard input, opened for writing;
// -1 where it cannot be. Where standard input was opened as /dev/tty (xargs -o), its fstat names
// /dev/tty, one node for every terminal of the machine; Linux tells the
// terminal's own number (TIOCGDEV), and a pseudo-terminal's name is its number.
int open_own_device() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    return -1;
  }
  dev_t dev = st.st_rdev;
  char name[64] = "";
#if defined(__linux__) && defined(TIOCGDEV)
  // glibc declares ioctl() with an unsigned long request, musl with an int
  // (where TIOCGDEV does not fit without a change of sign).
#if defined(__GLIBC__)
  using Request = unsigned long;
#else
  using Request = int;
#endif
  unsigned int real = 0;
  if (ioctl(STDIN_FILENO, static_cast<Request>(TIOCGDEV), &real) == 0) {
    dev = static_cast<dev_t>(real);
  }
  if (major(dev) >= 136 && major(dev) < 144) {  // Linux's pseudo-terminal slaves
    std::snprintf(name, sizeof name, "/dev/pts/%u", (major(dev) - 136) * 256 + minor(dev));
  }
#endif
  if (name[0] == '\0' &&
      (ttyname_r(STDIN_FILENO, name, sizeof name) != 0 || std::strcmp(name, "/dev/tty") == 0)) {
    return -1;
  }
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != dev)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the pause may take the terminal: it has the turn, or there are
// no turns.
bool take_turn(Pause& p) {
  if (p.device >= 0 && !p.has_turn && flock(p.device, LOCK_EX | LOCK_NB) != 0) {
    return errno != EWOULDBLOCK && errno != EINTR;
  }
  p.has_turn = p.device >= 0;
  return true;
}

void give_up_turn(Pause& p) {
  if (p.has_turn) {
    flock(p.device, LOCK_UN);
    p.has_turn = false;
  }
}

// ---- The loop ---------------------------------------------------------------

// The prompt line ended, in the foreground only (out of it the shell may
// have written its own prompt already); key mode off; the turn given up.
void give_back(Pause& p) {
  const bool in_foreground = foreground() == 1;
  if (p.line_open && in_foreground) {
    write_out(p, "\n", 1);  // one try: a held output holds up no ending
  }
  p.out_size = 0;
  p.line_open = p.shown = false;
  disable_raw(p, in_foreground);
  give_up_turn(p);
}

// A stop by sig, as its default action does, the terminal given back
// first. Where the kernel discards the stop (Linux and the BSDs
// do in an orphaned group, which no shell can stop or continue) key mode
// comes back, the line staying ended and nothing drawn again. The stop
// removes a pending SIGCONT, and SIGCONT is blocked here, so a pending one
// after it is its continue; in the next wait it has the prompt drawn again.
void stop(Pause& p, int sig) {
  const bool was_shown = p.shown;
  give_back(p);
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t just_sig;
  sigemptyset(&just_sig);
  sigaddset(&just_sig, sig);
  sigprocmask(SIG_UNBLOCK, &just_sig, nullptr);  // delivered here: the stop
  sigprocmask(SIG_BLOCK, &just_sig, nullptr);
  install_recorder(sig);
  sigset_t pending;
  if ((sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) && was_shown) {
    p.shown = take_turn(p) && enable_raw(p);
  }
}

// Key mode, what was typed before discarded, the prompt (after a CR where an
// earlier one may still be on the line). False where the terminal refuses.
bool show_prompt(Pause& p) {
  if (!enable_raw(p)) {
    return false;
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  write_out(p, p.line + (p.prompted ? 0 : 1), sizeof p.line - (p.prompted ? 1 : 2));
  p.prompted = p.line_open = p.shown = true;
  return true;
}

enum class Woken { kInput, kTimeout, kSignal, kError };

// The one wait in the foreground: up to ms for a key (with watch_input), and
// for the terminal to take what is still to be written, with the handled
// signals let through, so that one that came before included ends it and is
// recorded.
Woken wait(Pause& p, long ms, bool watch_input) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  if (watch_input) {
    FD_SET(p.tty, &readable);
  }
  if (p.out_size > 0) {
    FD_SET(p.tty, &writable);
  }
  const timespec timeout = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
  const int ready = pselect(p.tty + 1, &readable, &writable, nullptr, &timeout, &p.wait_mask);
  if (ready < 0) {
    return errno == EINTR ? Woken::kSignal : Woken::kError;
  }
  if (FD_ISSET(p.tty, &writable)) {
    write_out(p);
  }
  return FD_ISSET(p.tty, &readable) ? Woken::kInput : Woken::kTimeout;
}

// Out of the foreground: waits as a program that reads the terminal there
// does, by reading it. The read stops the whole group (SIGTTIN's default
// action), whatever programs of the job stand around the pause, so that the
// shell sees the job stopped; after the continue (SIGCONT, recorded) it
// returns, to look again. Where no stop can happen (the caller ignored or
// blocked SIGTTIN, or the group is orphaned) the read fails, as it would for
// any program: false, the end. The handled signals are let through meanwhile.
bool await_foreground(Pause& p) {
  const bool default_stop = sigismember(&p.recorded, SIGTTIN) == 1;
  if (default_stop) {
    signal(SIGTTIN, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &p.wait_mask, nullptr);  // what came before is recorded now
  char byte;
  bool came = false;
  for (int sig : kHandled) {
    came = came || g_recorded[sig] != 0;
  }
  const ssize_t n = came ? 0 : read(p.tty, &byte, 1);  // acted on first (kill %1: TERM, CONT)
  const int error = errno;
  sigprocmask(SIG_SETMASK, &p.blocked, nullptr);
  if (default_stop) {
    install_recorder(SIGTTIN);
  }
  return n >= 0 || error != EIO;
}

// Acts on the signals recorded; false when the pause is over. An ending
// signal: the terminal given back, the caller's dispositions and mask, the
// signal raised again (it ends the process unless a handler of the caller's
// takes it). A stop: the terminal given back, the stop, then the terminal to
// be taken again. SIGCONT (after SIGSTOP, or a stray one): the prompt to be
// shown again.
bool act_on_signals(Pause& p) {
  for (int sig : kHandled) {
    if (g_recorded[sig] == 0) {
      continue;
    }
    g_recorded[sig] = 0;
    if (sig == SIGCONT) {
      p.shown = false;
    } else if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
      stop(p, sig);
      if (p.key_in) {
        return false;
      }
    } else {
      give_back(p);
      end_signals(p);
      raise(sig);
      return false;
    }
  }
  return true;
}

// Reads what is there without blocking: the count; 0 where another reader
// took it; -1 where the terminal cannot be read any more (in key mode a read
// returns a byte at least, so 0 bytes is a hang-up).
ssize_t read_now(const Pause& p, char* bytes, std::size_t size) {
  const ssize_t n = read(p.tty, bytes, size);
  return n > 0 ? n : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

// After the key: reads the rest of its paste until the terminal is quiet.
void discard_rest(Pause& p) {
  p.key_in = true;
  const long until_ms = now_ms() + kMaxDiscardMs;
  char bytes[512];
  for (;;) {
    const long left = until_ms - now_ms();
    const Woken woken = left > 0 ? wait(p, left < kQuietMs ? left : kQuietMs, true) : Woken::kError;
    if (!act_on_signals(p) || woken == Woken::kTimeout || woken == Woken::kError ||
        foreground() != 1) {
      return;
    }
    const ssize_t n = woken == Woken::kInput ? read_now(p, bytes, sizeof bytes) : 0;
    if (n < 0) {
      return;
    }
  }
}

// Until the key, an ending signal, or the terminal's loss.
void run(Pause& p) {
  while (act_on_signals(p)) {
    const int fg = foreground();
    if (fg == 0) {  // what is the pause's given back, nothing written, until fg
      give_back(p);
      if (await_foreground(p)) {
        continue;
      }
    }
    if (fg <= 0) {
      return;  // hung up, or out of the foreground where no stop can happen
    }
    if (!p.shown) {
      if (!take_turn(p)) {
        wait(p, kLookMs, false);
        continue;
      }
      // What came during a stop is acted on before a new prompt.
      if (wait(p, 0, false) == Woken::kSignal) {
        continue;
      }
      if (!show_prompt(p)) {
        return;
      }
    }
    const Woken woken = wait(p, kLookMs, true);
    if (woken == Woken::kError) {
      return;
    }
    if (woken != Woken::kInput || foreground() != 1) {
      continue;  // the next pass acts on what came, or sees where it went
    }
    char key;
    const ssize_t n = read_now(p, &key, 1);
    if (n > 0) {
      discard_rest(p);
    }
    if (n < 0 || p.key_in) {
      return;
    }
  }
}

// True when standard input and standard output are both the controlling
// terminal, input open for reading and output for writing. A session has one
// controlling terminal, so two streams of this session's terminal are one
// terminal, also where one is opened as /dev/tty.
bool controlling_terminal_both_ways() {
  const pid_t session = getsid(0);
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 ||
      tcgetsid(STDIN_FILENO) != session || tcgetsid(STDOUT_FILENO) != session) {
    return false;
  }
  const int in_mode = fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE;
  const int out_mode = fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE;
  return in_mode != O_WRONLY && out_mode != O_RDONLY;
}

}  // namespace

int pause_console() {
  if (!controlling_terminal_both_ways()) {
    return 0;
  }
  std::fflush(stdout);
  Pause p = {};
  p.tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  p.line[0] = '\r';
  std::memcpy(p.line + 1, kPausePrompt, sizeof kPausePrompt);
  if (p.tty < 0) {
    return 0;
  }
  p.device = open_own_device();
  begin_signals(p);
  run(p);
  give_back(p);
  if (p.key_in && foreground() == 1) {
    tcflush(STDIN_FILENO, TCIFLUSH);  // what is left of a key of several bytes
  }
  if (p.device >= 0) {
    close(p.device);
  }
  close(p.tty);
  end_signals(p);
  return 0;
}

}  // namespace detail
}  // namespace platform
