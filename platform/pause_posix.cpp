// The console pause on POSIX systems: the controlling terminal in
// key-at-a-time mode, taken only in the foreground and one pause at a time,
// and given back on every way out, also when a signal ends or stops the wait.
//
// One loop does all the work. The signals it handles stay blocked for the
// whole pause except inside its one wait (pselect), which unblocks them
// atomically; their handler only records them. The loop then acts in
// ordinary code: it gives the terminal back, lets the signal take effect as
// it would have without the pause, and, once the process goes on, takes the
// terminal again or waits for the foreground.
//
// The parts, in order: the handled signals; the terminal; the turn that
// pauses on one terminal take; the loop.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/console_pause.h"

namespace platform {
namespace detail {
namespace {

// How often the loop looks again when nothing happens: whether it has the
// foreground, whether another pause has given up its turn.
constexpr long kLookAgainMs = 100;
// How long the foreground must stay elsewhere, with no stop of this process,
// before the pause takes it that its shell has died: a parent that takes the
// terminal for a moment and gives it back does not end the wait.
constexpr int kLostAfterLooks = 5;  // 0.5 s
// How long the terminal must be quiet after the key before the pause ends,
// so that the rest of a paste is discarded rather than left for the shell,
// and how long the pause discards at most (a held key repeats for ever).
constexpr long kQuietMs = 40;
constexpr long kMaxDiscardMs = 1000;
// How long a lock held by anything but another waiting pause of this
// terminal's foreground delays the prompt.
constexpr long kForeignLockPatienceMs = 1000;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- The handled signals ------------------------------------------------------
//
// Those whose default action ends the process: from the keyboard (Ctrl-C,
// Ctrl-\), from kill or timeout, from the terminal going away, from timers
// and resource limits, and the real-time signals; SIGTSTP, SIGTTIN and
// SIGTTOU, which stop it by default: the suspend key (Ctrl-Z), or a read from
// or change to the terminal made from the background; SIGCONT, which
// continues it. SIGKILL and SIGSTOP cannot be caught: after SIGKILL, or a
// SIGSTOP followed by a shell that does not reset the terminal, the settings
// are the shell's to restore. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are
// not handled.

constexpr int kEndSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGXFSZ, SIGPIPE, SIGSYS,  SIGTRAP, SIGABRT,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Signal numbers below this are recorded; every system's fit (MIPS Linux
// has 128).
constexpr int kSignalSlots = 130;
constexpr std::size_t kMaxHandled = 160;

// What the handler writes, and all it does.
volatile sig_atomic_t g_recorded[kSignalSlots];

extern "C" void record_signal(int sig) {
  if (sig > 0 && sig < kSignalSlots) {
    g_recorded[sig] = 1;
  }
}

enum class SignalKind { kEnds, kStops, kContinues };

// The handled signals, the dispositions they had before the pause, and the
// masks: the caller's, in force only inside the wait, and the caller's with
// every handled signal added, in force everywhere else.
class Signals {
 public:
  // Collects the signals, blocks them and installs the recorder for each
  // one that the caller does not ignore (an ignored signal cannot end or
  // stop the wait, and stays ignored).
  explicit Signals(const sigset_t& caller_mask) : caller_mask_(caller_mask) {
    for (int sig : kEndSignals) {
      add(sig);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
      add(sig);
    }
#endif
    for (int sig : kStopSignals) {
      add(sig);
    }
    add(SIGCONT);
    blocked_mask_ = caller_mask_;
    for (std::size_t k = 0; k < count_; ++k) {
      sigaddset(&blocked_mask_, handled_[k].sig);
    }
    sigprocmask(SIG_SETMASK, &blocked_mask_, nullptr);
    for (std::size_t k = 0; k < count_; ++k) {
      g_recorded[handled_[k].sig] = 0;
      install(handled_[k]);
    }
  }

  // Puts back every disposition and the caller's mask; a signal recorded
  // and not acted on is then delivered as without the pause.
  ~Signals() {
    for (std::size_t k = 0; k < count_; ++k) {
      if (handled_[k].installed) {
        sigaction(handled_[k].sig, &handled_[k].previous, nullptr);
        if (g_recorded[handled_[k].sig] != 0 && handled_[k].sig != SIGCONT) {
          raise(handled_[k].sig);
        }
      }
    }
    sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  const sigset_t& caller_mask() const { return caller_mask_; }

  // The next recorded signal, forgotten as it is returned; 0 when none.
  int next_recorded() {
    for (std::size_t k = 0; k < count_; ++k) {
      if (g_recorded[handled_[k].sig] != 0) {
        g_recorded[handled_[k].sig] = 0;
        return handled_[k].sig;
      }
    }
    return 0;
  }

  static SignalKind kind(int sig) {
    if (sig == SIGCONT) {
      return SignalKind::kContinues;
    }
    for (int stop : kStopSignals) {
      if (sig == stop) {
        return SignalKind::kStops;
      }
    }
    return SignalKind::kEnds;
  }

  // Lets sig take effect as it would have without the pause: its old
  // disposition, the signal raised and unblocked (it is delivered there),
  // then blocked and recorded by the pause again. Returns once the process
  // goes on: at once for a handler of the caller's or a stop that the kernel
  // discards (in an orphaned process group), after SIGCONT for a stop. True
  // when a SIGCONT came meanwhile, which is then taken here (the loop knows
  // of it), or when that cannot be told because the caller blocked SIGCONT
  // and one was pending before.
  bool deliver(int sig) {
    const bool caller_blocks_continue = sigismember(&caller_mask_, SIGCONT) == 1;
    const bool continue_was_pending = caller_blocks_continue && continue_pending();
    Handled* h = find(sig);
    if (h != nullptr && h->installed) {
      sigaction(sig, &h->previous, nullptr);
    }
    raise(sig);  // pending: it is blocked
    sigset_t just_sig;
    sigemptyset(&just_sig);
    sigaddset(&just_sig, sig);
    sigprocmask(SIG_UNBLOCK, &just_sig, nullptr);
    sigprocmask(SIG_BLOCK, &just_sig, nullptr);
    if (h != nullptr && h->installed) {
      install(*h);
    }
    if (!continue_pending()) {
      return continue_was_pending;
    }
    if (!caller_blocks_continue) {
      sigset_t just_continue;
      sigemptyset(&just_continue);
      sigaddset(&just_continue, SIGCONT);
      int taken = 0;
      sigwait(&just_continue, &taken);
    }
    return true;
  }

  // True when a SIGTTIN of its own would stop the process: its disposition
  // was the default one and the caller did not block it.
  bool can_stop_itself() {
    const Handled* h = find(SIGTTIN);
    return h != nullptr && h->installed && h->previous.sa_handler == SIG_DFL &&
           sigismember(&caller_mask_, SIGTTIN) != 1;
  }

 private:
  static bool continue_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
  }

  struct Handled {
    int sig;
    struct sigaction previous;
    bool installed;  // record_signal is its handler
  };

  void add(int sig) {
    if (sig <= 0 || sig >= kSignalSlots || count_ == kMaxHandled || find(sig) != nullptr) {
      return;
    }
    handled_[count_] = {};
    handled_[count_++].sig = sig;
  }

  Handled* find(int sig) {
    for (std::size_t k = 0; k < count_; ++k) {
      if (handled_[k].sig == sig) {
        return &handled_[k];
      }
    }
    return nullptr;
  }

  static void install(Handled& h) {
    struct sigaction action = {};
    action.sa_handler = record_signal;
    sigfillset(&action.sa_mask);
    h.installed = sigaction(h.sig, nullptr, &h.previous) == 0 && h.previous.sa_handler != SIG_IGN &&
                  sigaction(h.sig, &action, nullptr) == 0;
  }

  sigset_t caller_mask_;
  sigset_t blocked_mask_;
  Handled handled_[kMaxHandled];
  std::size_t count_ = 0;
};

// ---- The terminal ---------------------------------------------------------------

// True when this process's group is the terminal's foreground group: only
// then may the pause change the terminal's settings, read it, or write to it.
bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Writes all of text to standard output; true when all of it was written.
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

bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The controlling terminal as the pause uses it: the settings it found, its
// key-at-a-time mode, and the prompt line. Every change is made in the
// foreground only; in the background the terminal and the screen belong to
// another program.
class Terminal {
 public:
  // Takes the terminal: saves its settings (unless it still has the pause's
  // own, left by a stop that the pause could not see), enters key-at-a-time
  // mode and shows the prompt, on a line of its own where the last one was
  // left open. TCSAFLUSH discards what was typed before, so that only a key
  // pressed once the prompt shows ends the wait. False when the settings
  // cannot be read or the prompt cannot be written (a prompt nobody sees has
  // nobody waiting for it).
  bool take() {
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
      return false;
    }
    if (!have_found_ || !same_termios(now, key_)) {
      found_ = now;
      have_found_ = true;
      key_ = now;
      key_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
      key_.c_iflag &= static_cast<tcflag_t>(~IXON);
      key_.c_cc[VMIN] = 1;
      key_.c_cc[VTIME] = 0;
    }
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_) != 0) {
      return false;
    }
    key_mode_ = true;
    taken_ = true;
    if (line_open_ && !write_all("\n", 1)) {
      return false;
    }
    line_open_ = write_all(kPausePrompt, sizeof kPausePrompt - 1);
    return line_open_;
  }

  // Gives the terminal back, in the foreground: the settings it found, and
  // the prompt line ended so that what comes next starts a line. TCSAFLUSH
  // drops the rest of a key that sends several bytes (an arrow key, a
  // non-ASCII letter), so none of it reaches the shell afterwards. In the
  // background it touches nothing.
  void give_back() {
    if (in_foreground()) {
      if (key_mode_) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &found_);
      }
      if (line_open_) {
        write_all("\n", 1);
      }
      key_mode_ = false;
      line_open_ = false;
    }
    taken_ = false;
  }

  // Lets go without a word: the foreground has gone to another program
  // without this one being stopped (its shell has died). Puts back the
  // settings it found only where the terminal still has exactly those the
  // pause set: anything else is the new owner's doing. TCSANOW keeps what
  // the new owner has typed. Allowed from the background because SIGTTOU is
  // blocked.
  void let_go() {
    termios now;
    if (key_mode_ && tcgetattr(STDIN_FILENO, &now) == 0 && same_termios(now, key_)) {
      tcsetattr(STDIN_FILENO, TCSANOW, &found_);
    }
    key_mode_ = false;
    line_open_ = false;
    taken_ = false;
  }

  // Forgets that the pause has the terminal, touching nothing: a stop it
  // could not see (SIGSTOP) gave it to the shell. The prompt line stays
  // open in the pause's books, to be ended when it takes the terminal again.
  void lose() { taken_ = false; }

  bool taken() const { return taken_; }

 private:
  termios found_ = {};  // the terminal as the pause found it
  termios key_ = {};    // key-at-a-time, no echo, no flow control
  bool have_found_ = false;
  bool key_mode_ = false;   // the terminal is in key_
  bool line_open_ = false;  // the prompt ends the screen's last line
  bool taken_ = false;      // key mode and the prompt, in the foreground
};

// True when standard input and standard output are both the controlling
// terminal, input open for reading and output for writing: only there is a
// prompt seen by whoever types the key. A terminal of another session (setsid,
// or one opened by name) is read by other processes, who would lose keys to
// the pause, and its foreground group is not this process's to wait for;
// output on another terminal would show the prompt where nobody waits. A
// session has one controlling terminal, so two streams of this session's
// terminal are one terminal, also where one is opened as /dev/tty.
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

// Waits, stopped, until this process is in the terminal's foreground, as a
// job-control user expects of a program that wants the terminal: tcdrain()
// from the background makes the kernel stop the process group with SIGTTOU
// (the shell shows it as stopped for terminal output) and restarts once it is
// continued, while changing nothing. Returns true in the foreground; false
// where the process cannot be stopped that way: in an orphaned process group
// (EIO), or with SIGTTOU ignored, blocked or handled by the caller. Runs
// before the pause handles any signal.
bool wait_for_foreground(const sigset_t& caller_mask) {
  struct sigaction ttou;
  if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || ttou.sa_handler != SIG_DFL ||
      sigismember(&caller_mask, SIGTTOU) == 1) {
    return in_foreground();
  }
  while (!in_foreground()) {
    const int drained = tcdrain(STDIN_FILENO);
    if ((drained != 0 && errno != EINTR) || (drained == 0 && !in_foreground())) {
      return false;
    }
  }
  return true;
}

// ---- The turn -------------------------------------------------------------------
//
// Pauses on one terminal take turns, so that a second pause does not save
// the first one's key-at-a-time mode as the settings to restore. The turn is
// a write lock on one byte of /dev/tty, at the offset of the session's id: a
// terminal has one session, every process of it can open /dev/tty (also
// where the terminal's own device belongs to another user, or where every
// standard stream is /dev/tty), and record locks belong to the inode, so
// every pause of this terminal meets every other there and no other.
//
// A pause waits for the turn as long as its holder is another pause in the
// terminal's foreground (`xargs -P2`); any other holder (a pause that was
// stopped with SIGSTOP and never gave it up, a program of another job or
// terminal, one that locked all of /dev/tty) delays the prompt by about a
// second at most, after which the pause goes on without the turn.

class Turn {
 public:
  Turn()
      : fd_(open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
        offset_(static_cast<off_t>(getsid(0))) {}
  ~Turn() {
    give_up();
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Takes the turn if it can be had now; true when the pause may take the
  // terminal (it has the turn, or there is none to be had, or a holder that
  // is not another waiting pause has been waited for long enough).
  bool try_take() {
    if (held_ || fd_ < 0) {
      return true;
    }
    struct flock lock = range(F_WRLCK);
    if (fcntl(fd_, F_SETLK, &lock) == 0) {
      held_ = true;
      foreign_since_ms_ = -1;
      return true;
    }
    if (errno != EAGAIN && errno != EACCES) {
      return true;  // no lock to be had (ENOLCK, a file system without locks)
    }
    if (held_by_waiting_pause()) {
      foreign_since_ms_ = -1;
      return false;
    }
    if (foreign_since_ms_ < 0) {
      foreign_since_ms_ = now_ms();
    }
    return now_ms() - foreign_since_ms_ >= kForeignLockPatienceMs;
  }

  void give_up() {
    if (held_) {
      struct flock lock = range(F_UNLCK);
      fcntl(fd_, F_SETLK, &lock);
      held_ = false;
    }
  }

 private:
  struct flock range(short type) const {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset_;
    lock.l_len = 1;
    return lock;
  }

  // True when what holds the turn is a pause's lock (exactly this
  // session's byte) held by a process in the terminal's foreground group.
  bool held_by_waiting_pause() const {
    struct flock lock = range(F_WRLCK);
    if (fcntl(fd_, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) {
      return false;
    }
    return lock.l_start == offset_ && lock.l_len == 1 && lock.l_pid > 0 &&
           getpgid(lock.l_pid) == tcgetpgrp(STDIN_FILENO);
  }

  int fd_;
  off_t offset_;
  bool held_ = false;
  long foreign_since_ms_ = -1;
};

// ---- The loop -------------------------------------------------------------------

// What the wait in the loop saw.
enum class Woken { kInput, kTimeout, kSignal };

// Waits up to ms for standard input to be readable (for nothing but the
// time, with watch_input false), with the handled signals unblocked: the
// caller's mask, atomically, so that a signal recorded just before cannot be
// missed.
Woken wait(long ms, bool watch_input, const sigset_t& caller_mask) {
  fd_set readable;
  FD_ZERO(&readable);
  if (watch_input) {
    FD_SET(STDIN_FILENO, &readable);
  }
  const timespec timeout = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
  const int ready = pselect(watch_input ? STDIN_FILENO + 1 : 0, &readable, nullptr, nullptr,
                            &timeout, &caller_mask);
  if (ready < 0) {
    return errno == EINTR ? Woken::kSignal : Woken::kTimeout;
  }
  return ready > 0 ? Woken::kInput : Woken::kTimeout;
}

// The pause itself: everything it holds, and the loop that owns it.
class Pause {
 public:
  explicit Pause(const sigset_t& caller_mask) : signals_(caller_mask) {}
  ~Pause() { give_back(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  // Runs until the pause is over: a key (and the rest of its paste), input
  // that cannot be read, a lost terminal, or a signal that ends it.
  void run() {
    for (;;) {
      if (const int sig = signals_.next_recorded()) {
        if (!act_on(sig)) {
          return;
        }
      } else if (!in_foreground()) {
        if (!wait_in_background()) {
          return;
        }
      } else if (!terminal_.taken()) {
        looks_away_ = 0;
        // A signal that came while the process was stopped is acted on
        // before any prompt.
        if (wait(0, false, signals_.caller_mask()) == Woken::kSignal) {
          continue;
        }
        if (!turn_.try_take()) {
          wait(kLookAgainMs, false, signals_.caller_mask());
        } else if (!terminal_.take()) {
          return;
        }
      } else {
        looks_away_ = 0;
        if (!wait_for_key()) {
          return;
        }
      }
    }
  }

 private:
  // One look at the terminal in the foreground: false when the pause is
  // over. Reads only after pselect has seen input, and only in the
  // foreground: a read that is already blocked when the foreground moves
  // would take the next owner's first key. Standard input may be
  // non-blocking (O_NONBLOCK left on the terminal by another program); its
  // flags stay as they are.
  bool wait_for_key() {
    long timeout = kLookAgainMs;
    if (key_pressed_) {
      const long left = discard_until_ms_ - now_ms();
      if (left <= 0) {
        return false;
      }
      timeout = left < kQuietMs ? left : kQuietMs;
    }
    const Woken woken = wait(timeout, true, signals_.caller_mask());
    if (woken == Woken::kSignal || !in_foreground()) {
      return true;
    }
    if (woken == Woken::kTimeout) {
      return !key_pressed_;  // quiet after the key: the paste is over
    }
    char bytes[512];
    const ssize_t n = read(STDIN_FILENO, bytes, key_pressed_ ? sizeof bytes : 1);
    if (n > 0) {
      if (!key_pressed_) {
        // The key. What follows within kQuietMs is the rest of its paste.
        key_pressed_ = true;
        discard_until_ms_ = now_ms() + kMaxDiscardMs;
      }
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Acts on a recorded signal; false when the pause is over.
  bool act_on(int sig) {
    switch (Signals::kind(sig)) {
      case SignalKind::kContinues:
        return on_continued();
      case SignalKind::kStops:
        give_back();
        signals_.deliver(sig);
        // Stopped and continued, or the stop was discarded. A key that came
        // before ended the wait; otherwise the loop takes the terminal again
        // in the foreground, and in the background waits for it.
        moved_by_job_control_ = true;
        return !key_pressed_;
      case SignalKind::kEnds:
        give_back();
        signals_.deliver(sig);
        // Still here: the caller's own handler took the signal.
        return !key_pressed_;
    }
    return true;
  }

  // SIGCONT: the process was stopped (perhaps by a SIGSTOP that it could not
  // see) and goes on. In the foreground, the prompt is shown again on a line
  // of its own, in key mode; in the background the terminal is the shell's,
  // and the loop waits for the foreground.
  bool on_continued() {
    moved_by_job_control_ = true;
    if (key_pressed_) {
      return false;
    }
    if (terminal_.taken()) {
      if (in_foreground()) {
        return terminal_.take();
      }
      terminal_.lose();
      turn_.give_up();
    }
    return true;
  }

  // Out of the foreground; false when the pause is over.
  //   Moved there by job control (a stop, then bg): it waits stopped for
  //     input (SIGTTIN), as a job-control user expects of a program that
  //     wants the terminal, until fg; where it cannot be stopped that way, it
  //     looks again every kLookAgainMs. A stop that the kernel discards (an
  //     orphaned group, where no shell can bring it back) ends the pause.
  //   Otherwise another program has the foreground: for a moment (a parent
  //     that takes it and gives it back), or for good (its shell died, and
  //     the one before it took the terminal back). After kLostAfterLooks the
  //     pause lets go, reading nothing more.
  bool wait_in_background() {
    if (moved_by_job_control_ && !terminal_.taken()) {
      turn_.give_up();
      if (!signals_.can_stop_itself()) {
        wait(kLookAgainMs, false, signals_.caller_mask());
        return true;
      }
      const bool continued = signals_.deliver(SIGTTIN);
      if (in_foreground()) {
        return true;
      }
      // Continued in the background again (bg), or the stop was discarded;
      // where that cannot be told, it looks again after a while.
      wait(kLookAgainMs, false, signals_.caller_mask());
      return continued;
    }
    if (++looks_away_ < kLostAfterLooks) {
      wait(kLookAgainMs, false, signals_.caller_mask());
      return true;
    }
    terminal_.let_go();
    turn_.give_up();
    lost_ = true;
    return false;
  }

  // Gives back what the pause holds: the terminal (unless it was lost), then
  // the turn.
  void give_back() {
    if (!lost_) {
      terminal_.give_back();
    }
    turn_.give_up();
  }

  // Declared in the order they are made; given back in reverse, the
  // handlers and the caller's mask last.
  Signals signals_;
  Terminal terminal_;
  Turn turn_;
  bool key_pressed_ = false;  // the wait is over; the rest of a paste goes
  long discard_until_ms_ = 0;
  bool moved_by_job_control_ = false;  // stopped and continued at least once
  int looks_away_ = 0;                 // looks in a row without the foreground
  bool lost_ = false;                  // its shell died: the terminal is not ours
};

}  // namespace

int pause_console() {
  if (!controlling_terminal_both_ways()) {
    return 0;
  }
  sigset_t caller_mask;
  sigprocmask(SIG_SETMASK, nullptr, &caller_mask);
  if (!wait_for_foreground(caller_mask)) {
    return 0;
  }
  std::fflush(stdout);
  Pause pause(caller_mask);
  pause.run();
  return 0;
}

}  // namespace detail
}  // namespace platform
