// The console pause on POSIX systems. What it promises is stated in
// platform/console_pause.h; this file says how each promise is kept.
//
// One loop does all the work. The signals it handles stay blocked everywhere
// but inside its one wait (pselect), where their handler only records them;
// the loop then acts on them, as less does: it gives the terminal back, lets
// the signal take its default effect (the end, or a stop), and, after a
// stop, takes the terminal again. It reads through a descriptor of its own
// that never blocks, so that nothing but the wait can hold it up.
//
// No C++ runtime: plain C and POSIX calls, and types without constructors or
// destructors, so that the program loads no C++ library.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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

// Where the pause must look rather than wait for an event (the foreground
// coming back, a turn coming free, the foreground going away for good), it
// looks this often.
constexpr long kLookMs = 100;
// The quiet after the key that ends a paste, and the longest discard (a held
// key repeats for ever).
constexpr long kQuietMs = 40;
constexpr long kMaxDiscardMs = 1000;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- The signals ------------------------------------------------------------
//
// Those a terminal, a shell or a supervisor sends, the three that stop a
// process from the terminal, and SIGCONT. Faults and real-time signals are
// left alone: after them, as after SIGKILL, the terminal is the shell's to
// reset.

constexpr int kHandled[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGABRT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                            SIGPROF, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kCount = sizeof kHandled / sizeof kHandled[0];

volatile sig_atomic_t g_recorded[kCount];  // all the handler writes

extern "C" void record_signal(int sig) {
  for (int i = 0; i < kCount; ++i) {
    if (kHandled[i] == sig) {
      g_recorded[i] = 1;
    }
  }
}

bool is_stop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

struct Signals {
  sigset_t caller_mask;  // in force inside the wait, and again afterwards
  sigset_t installed;    // those recorded; blocked outside the wait
  struct sigaction previous[kCount];
};

void install_recorder(int sig, const sigset_t& installed) {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  action.sa_mask = installed;
  sigaction(sig, &action, nullptr);
}

// Records each handled signal that the caller neither blocks nor ignores
// (those stay as they are). In the session leader's own group, which is
// orphaned, the kernel discards every stop but SIGSTOP: the stop signals
// are left as they are there, and Ctrl-Z does nothing.
void begin_signals(Signals& s) {
  sigprocmask(SIG_SETMASK, nullptr, &s.caller_mask);
  sigemptyset(&s.installed);
  const bool stops_discarded = getpgrp() == getsid(0);
  for (int i = 0; i < kCount; ++i) {
    g_recorded[i] = 0;
    const int sig = kHandled[i];
    if (sigismember(&s.caller_mask, sig) != 1 && sigaction(sig, nullptr, &s.previous[i]) == 0 &&
        s.previous[i].sa_handler != SIG_IGN && !(stops_discarded && is_stop(sig))) {
      sigaddset(&s.installed, sig);
    }
  }
  sigset_t blocked = s.caller_mask;
  for (int i = 0; i < kCount; ++i) {
    if (sigismember(&s.installed, kHandled[i]) == 1) {
      sigaddset(&blocked, kHandled[i]);
      install_recorder(kHandled[i], s.installed);
    }
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

// Puts back the caller's dispositions, then its mask: a signal that came
// since it was last acted on then takes effect as without the pause.
void end_signals(const Signals& s) {
  for (int i = 0; i < kCount; ++i) {
    if (sigismember(&s.installed, kHandled[i]) == 1) {
      sigaction(kHandled[i], &s.previous[i], nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &s.caller_mask, nullptr);
}

// Stops the process with sig as the default action would, and returns once
// it is continued (or at once where the kernel discards the stop).
void stop_with(const Signals& s, int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t just_sig;
  sigemptyset(&just_sig);
  sigaddset(&just_sig, sig);
  sigprocmask(SIG_UNBLOCK, &just_sig, nullptr);  // delivered here: the stop
  sigprocmask(SIG_BLOCK, &just_sig, nullptr);
  install_recorder(sig, s.installed);
}

// ---- The terminal -----------------------------------------------------------

// 1 when this process's group is the terminal's foreground group, 0 when
// another is; -1 when the terminal is gone (hung up, or no longer this
// session's: its session leader died).
int foreground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 ? -1 : group == getpgrp() ? 1 : 0;
}

bool write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Key mode: no echo, no line editing, no flow control (Ctrl-S and Ctrl-Q are
// keys), a read returns each byte. These five fields are all the pause
// changes, and all it puts back.
struct KeyFields {
  tcflag_t icanon_echo;  // of c_lflag
  tcflag_t ixon;         // of c_iflag
  cc_t vmin;
  cc_t vtime;
};
constexpr tcflag_t kLflagBits = ICANON | ECHO;
constexpr KeyFields kKeyMode = {0, 0, 1, 0};

KeyFields fields_of(const termios& t) {
  return {t.c_lflag & kLflagBits, t.c_iflag & static_cast<tcflag_t>(IXON), t.c_cc[VMIN],
          t.c_cc[VTIME]};
}

bool same_fields(const KeyFields& a, const KeyFields& b) {
  return a.icanon_echo == b.icanon_echo && a.ixon == b.ixon && a.vmin == b.vmin &&
         a.vtime == b.vtime;
}

void set_fields(termios& t, const KeyFields& f) {
  t.c_lflag = (t.c_lflag & ~kLflagBits) | f.icanon_echo;
  t.c_iflag = (t.c_iflag & ~static_cast<tcflag_t>(IXON)) | f.ixon;
  t.c_cc[VMIN] = f.vmin;
  t.c_cc[VTIME] = f.vtime;
}

struct Pause {
  Signals signals;
  int reader;        // the terminal opened anew, O_NONBLOCK, to read keys
  int device;        // the terminal's own device, for the turn; -1: no turns
  bool has_turn;     //
  bool raw;          // key mode was set and not yet put back
  KeyFields found;   // those fields as they were before key mode
  bool shown;        // the prompt is up, in key mode, in the foreground
  bool prompted;     // a prompt was shown before: the next starts with CR
  bool line_open;    // the prompt ends the screen's last line
  bool may_be_away;  // out of the foreground is a wait (started there, or
                     // stopped or continued since), not the end
  bool key_in;       // the key has come: the pause only discards now
};

// Key mode on, in the foreground. The fields it replaces are saved, unless
// the terminal still has key mode from before a stop the pause did not see
// (SIGSTOP): then the saved ones are still the user's. Whatever else changed
// meanwhile (`stty erase ^H` from elsewhere) stays.
bool enable_raw(Pause& p) {
  termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0) {
    return false;
  }
  if (!p.raw || !same_fields(fields_of(now), kKeyMode)) {
    p.found = fields_of(now);
  }
  set_fields(now, kKeyMode);
  // TCSANOW: output held by Ctrl-S would make TCSAFLUSH wait.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &now) != 0) {
    return false;
  }
  p.raw = true;
  return true;
}

// Key mode off, from anywhere (SIGTTOU is blocked or ignored here, so the
// background may set it): the saved fields go back only where the terminal
// still has key mode; otherwise a new owner set it, and its settings stay.
void disable_raw(Pause& p) {
  termios now;
  if (p.raw && tcgetattr(STDIN_FILENO, &now) == 0 && same_fields(fields_of(now), kKeyMode)) {
    set_fields(now, p.found);
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
  }
  p.raw = false;
}

// ---- The turn ---------------------------------------------------------------
//
// Pauses on one terminal take turns through a write lock on one byte of the
// terminal's own device. Opening it for writing needs its owner or root, so
// no other user takes part; nothing is made or left behind. A lock of any
// other extent there (a program that locks the whole device) is not a
// pause's turn and holds nothing up.

constexpr off_t kTurnByte = 0x6e657774;  // "newt"

// The device behind standard input, opened for writing; -1 where it cannot
// be. Where standard input was opened as /dev/tty (xargs -o), its own fstat
// names /dev/tty, one node for every terminal of the machine: Linux tells the
// terminal's own number (TIOCGDEV), and a pseudo-terminal's node is named by
// its number.
int open_own_device() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    return -1;
  }
  dev_t dev = st.st_rdev;
  char name[64];
  bool named = false;
#if defined(__linux__) && defined(TIOCGDEV)
  unsigned int real = 0;
  if (ioctl(STDIN_FILENO, TIOCGDEV, &real) == 0) {
    dev = static_cast<dev_t>(real);
  }
  if (major(dev) >= 136 && major(dev) < 144) {  // Linux's pseudo-terminal slaves
    std::snprintf(name, sizeof name, "/dev/pts/%u", (major(dev) - 136) * 256 + minor(dev));
    named = true;
  }
#endif
  if (!named &&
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

struct flock turn_lock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kTurnByte;
  lock.l_len = 1;
  return lock;
}

// True when the pause may take the terminal: it has the turn, or no pause
// holds it (no turns to be had, or only a lock that is no pause's).
bool take_turn(Pause& p) {
  if (p.device < 0 || p.has_turn) {
    return true;
  }
  struct flock lock = turn_lock(F_WRLCK);
  if (fcntl(p.device, F_SETLK, &lock) == 0) {
    p.has_turn = true;
    return true;
  }
  if (errno != EAGAIN && errno != EACCES) {
    return true;
  }
  lock = turn_lock(F_WRLCK);
  return fcntl(p.device, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK ||
         lock.l_start != kTurnByte || lock.l_len != 1;
}

void give_up_turn(Pause& p) {
  if (p.has_turn) {
    struct flock lock = turn_lock(F_UNLCK);
    fcntl(p.device, F_SETLK, &lock);
    p.has_turn = false;
  }
}

// ---- The loop ---------------------------------------------------------------

// Ends the prompt line, in the foreground only: out of it the shell may have
// written its own prompt already. Then key mode off, the turn given up.
void give_back(Pause& p) {
  if (p.line_open && foreground() == 1) {
    write_all("\n", 1);
  }
  p.line_open = false;
  p.shown = false;
  disable_raw(p);
  give_up_turn(p);
}

// Key mode, what was typed before discarded, the prompt (after a CR where an
// earlier one may still be on the line). False where the terminal refuses.
bool show_prompt(Pause& p) {
  if (!enable_raw(p)) {
    return false;
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (p.prompted && !write_all("\r", 1)) {
    return false;
  }
  p.prompted = p.line_open = p.shown = true;
  return write_all(kPausePrompt, sizeof kPausePrompt - 1);
}

enum class Woken { kInput, kTimeout, kSignal, kError };

// The one wait: up to ms for the reader to be readable (with watch_input),
// with the caller's mask in force, so that a handled signal, one that came
// before included, ends it and is recorded.
Woken wait(const Pause& p, long ms, bool watch_input) {
  fd_set readable;
  FD_ZERO(&readable);
  if (watch_input) {
    FD_SET(p.reader, &readable);
  }
  const timespec timeout = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
  const int ready = pselect(watch_input ? p.reader + 1 : 0, &readable, nullptr, nullptr, &timeout,
                            &p.signals.caller_mask);
  if (ready < 0) {
    return errno == EINTR ? Woken::kSignal : Woken::kError;
  }
  return ready > 0 ? Woken::kInput : Woken::kTimeout;
}

// Acts on the signals recorded; false when the pause is over. An ending
// signal: the terminal given back, the caller's dispositions and mask put
// back, the signal raised again (it ends the process, unless the caller's
// own handler takes it). A stop: the terminal given back, the stop, and
// afterwards the terminal to be taken again. SIGCONT (after SIGSTOP, or a
// stray one): the prompt to be shown again.
bool act_on_signals(Pause& p) {
  for (int i = 0; i < kCount; ++i) {
    if (g_recorded[i] == 0) {
      continue;
    }
    g_recorded[i] = 0;
    const int sig = kHandled[i];
    if (sig == SIGCONT) {
      p.shown = false;
      p.may_be_away = true;
    } else if (is_stop(sig)) {
      give_back(p);
      stop_with(p.signals, sig);
      p.may_be_away = true;
      if (p.key_in) {
        return false;
      }
    } else {
      give_back(p);
      end_signals(p.signals);
      raise(sig);
      return false;
    }
  }
  return true;
}

// Reads what is there, without blocking: the count; 0 where another reader
// took it; -1 where the terminal cannot be read any more (a read of 0 bytes
// is a hang-up: in key mode a read returns at least one byte).
ssize_t read_now(const Pause& p, char* bytes, std::size_t size) {
  const ssize_t n = read(p.reader, bytes, size);
  if (n > 0) {
    return n;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

// After the key: reads the rest of its paste until the terminal is quiet.
void discard_rest(Pause& p) {
  p.key_in = true;
  const long until = now_ms() + kMaxDiscardMs;
  for (long left = kMaxDiscardMs; left > 0; left = until - now_ms()) {
    const Woken woken = wait(p, left < kQuietMs ? left : kQuietMs, true);
    if (!act_on_signals(p) || woken == Woken::kTimeout || woken == Woken::kError ||
        foreground() != 1) {
      return;
    }
    char bytes[512];
    if (woken == Woken::kInput && read_now(p, bytes, sizeof bytes) < 0) {
      return;
    }
  }
}

// Until the key, a signal that ends it, or the terminal's loss.
void run(Pause& p) {
  for (;;) {
    if (!act_on_signals(p)) {
      return;
    }
    const int fg = foreground();
    if (fg < 0) {
      return;  // hung up
    }
    if (fg == 0) {
      // Away after a stop, or from the start: changes back what is the
      // pause's and writes nothing until fg. Away otherwise, the foreground
      // was taken without a stop (its shell died): the end, unless a signal
      // just came (a stop is seen by the shell before every process of the
      // job has acted on it).
      if (wait(p, p.may_be_away ? kLookMs : 0, false) == Woken::kError) {
        return;
      }
      if (!p.may_be_away && !act_on_signals(p)) {
        return;
      }
      if (!p.may_be_away && foreground() != 1) {
        return;
      }
      disable_raw(p);
      give_up_turn(p);
      p.shown = false;
      continue;
    }
    p.may_be_away = false;
    if (!p.shown) {
      if (!take_turn(p)) {
        if (wait(p, kLookMs, false) == Woken::kError) {
          return;
        }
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
    switch (wait(p, kLookMs, true)) {
      case Woken::kError:
        return;
      case Woken::kSignal:
      case Woken::kTimeout:
        continue;
      case Woken::kInput:
        break;
    }
    if (foreground() != 1) {
      continue;  // the next pass sees where it went
    }
    char key;
    const ssize_t n = read_now(p, &key, 1);
    if (n < 0) {
      return;
    }
    if (n > 0) {
      discard_rest(p);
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
  p.reader = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p.reader < 0) {
    return 0;
  }
  p.device = open_own_device();
  p.may_be_away = true;
  begin_signals(p.signals);
  run(p);
  give_back(p);
  if (p.key_in && foreground() == 1) {
    tcflush(STDIN_FILENO, TCIFLUSH);  // what is left of a key of several bytes
  }
  if (p.device >= 0) {
    close(p.device);
  }
  close(p.reader);
  end_signals(p.signals);
  return 0;
}

}  // namespace detail
}  // namespace platform
