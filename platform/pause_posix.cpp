// The console pause on POSIX systems. What it does is stated once, in
// platform/console_pause.h; this file says how.
//
// One loop in named phases does all the work; each pass first acts on a
// signal, if one came, then runs the phase, and either way gets the next
// phase back:
//   kTurn        in the foreground, nothing held: waits for the turn, then
//                takes the terminal and prompts (kKey).
//   kKey         the terminal taken, the prompt shown: waits for a key
//                (kDiscarding).
//   kDiscarding  the key is in: reads the rest of its paste until the
//                terminal is quiet (kDone).
//   kElsewhere   the foreground went to another program without a stop:
//                back to where it was if the foreground comes back soon,
//                otherwise lets go (kDone).
//   kAway        out of the foreground after a stop (bg): stops for input,
//                as the kernel stops a job that reads the terminal, until
//                fg (kTurn).
//   kDone        over.
// The signals it handles stay blocked everywhere except inside its one wait
// (pselect), where their handler only records them; SIGCONT stays blocked
// throughout and is seen pending. Nothing else blocks: the pause reads
// through a descriptor of its own that does not block, and changes settings
// without waiting for output to drain.
//
// The parts, in order: the signals; the terminal; the turn; the loop.
//
// No C++ runtime: plain C and POSIX calls, and types without constructors
// or destructors, so that the program loads no C++ library.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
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

// How often the loop looks again when nothing happens.
constexpr long kLookAgainMs = 100;
// How long the foreground must stay with another program, without a stop,
// before the pause lets go of the terminal.
constexpr long kLostAfterMs = 500;
// The quiet after the key that ends a paste, and the longest discard (a held
// key repeats for ever).
constexpr long kQuietMs = 40;
constexpr long kMaxDiscardMs = 1000;
// How long a turn held by anything but a waiting pause delays the prompt.
constexpr long kForeignTurnPatienceMs = 1000;
// A wait that ends this much later than it was due was stopped (SIGSTOP).
constexpr long kStoppedAfterMs = 300;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- The signals --------------------------------------------------------------
//
// Those whose default action ends the process (SIGKILL aside), the three that
// stop it from the terminal, and SIGCONT. The C library keeps a few numbers
// below SIGRTMIN for itself (glibc 32 and 33, musl 32 to 34); nobody else may
// handle them.

constexpr int kEndSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ,   SIGPIPE, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,
#if defined(SIGPOLL)
    SIGPOLL,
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
};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Signal numbers below this are handled; every system's fit (MIPS Linux has
// 128).
constexpr int kSignalSlots = 130;

struct Handled {
  bool listed;     // one of the signals above: blocked during the pause
  bool installed;  // record_signal is its handler (the caller neither
                   // ignores nor blocks it)
  struct sigaction previous;
};

// The pause's signal state. File scope, as the handler reads it; zero at
// start, set up again by each pause.
Handled g_handled[kSignalSlots];
volatile sig_atomic_t g_recorded[kSignalSlots];  // all the handler writes
sigset_t g_caller_mask;                          // in force again after the pause
sigset_t g_wait_mask;                            // inside the wait: the caller's, with SIGCONT
bool g_continue_taken;                           // a SIGCONT was taken; the caller gets one after

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// Sent by kill(), sigqueue() or raise(), not raised by the processor.
bool sent_by_a_process(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE
#if defined(SI_TKILL)
                             || info->si_code == SI_TKILL
#endif
                            );
}

// Records sig, and does nothing else. A fault of the pause's own (a bad
// address, not a kill) puts back the caller's disposition instead, so that
// the faulting instruction, run again on return, takes its ordinary effect
// at once: the pause's state is not to be trusted then, and the terminal is
// left to the shell, as after SIGKILL.
extern "C" void record_signal(int sig, siginfo_t* info, void*) {
  if (sig <= 0 || sig >= kSignalSlots) {
    return;
  }
  if (is_fault(sig) && !sent_by_a_process(info)) {
    sigaction(sig, &g_handled[sig].previous, nullptr);
    return;
  }
  g_recorded[sig] = 1;
}

void install_recorder(int sig) {
  struct sigaction action = {};
  action.sa_sigaction = record_signal;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// True when a names a handler with three arguments (SA_SIGINFO). sa_flags is
// an int with glibc and unsigned with musl on some processors.
bool takes_siginfo(const struct sigaction& a) {
  return (static_cast<unsigned long>(a.sa_flags) & static_cast<unsigned long>(SA_SIGINFO)) != 0;
}

bool is_default(const struct sigaction& a) { return !takes_siginfo(a) && a.sa_handler == SIG_DFL; }
bool is_ignored(const struct sigaction& a) { return !takes_siginfo(a) && a.sa_handler == SIG_IGN; }

void list_signal(int sig) {
  if (sig > 0 && sig < kSignalSlots) {
    g_handled[sig] = {};
    g_handled[sig].listed = true;
  }
}

// Takes a pending SIGCONT, which is always blocked in the pause; true when
// there was one (the process was stopped and has been continued, or a stray
// SIGCONT came).
bool take_continue() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) {
    return false;
  }
  sigset_t just_continue;
  sigemptyset(&just_continue);
  sigaddset(&just_continue, SIGCONT);
  int taken = 0;
  sigwait(&just_continue, &taken);
  g_continue_taken = true;
  return true;
}

bool continue_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// Blocks every listed signal and SIGCONT, and installs the recorder for each
// that the caller neither ignores nor blocks (those stay as they are). A
// SIGCONT pending for the caller is taken, to be raised again at the end.
void begin_signals(const sigset_t& caller_mask) {
  g_caller_mask = caller_mask;
  for (int sig = 0; sig < kSignalSlots; ++sig) {
    g_handled[sig] = {};
    g_recorded[sig] = 0;
  }
  for (int sig : kEndSignals) {
    list_signal(sig);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    list_signal(sig);
  }
#endif
  for (int sig : kStopSignals) {
    list_signal(sig);
  }
  sigset_t blocked = caller_mask;
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    if (g_handled[sig].listed) {
      sigaddset(&blocked, sig);
    }
  }
  sigaddset(&blocked, SIGCONT);
  g_wait_mask = caller_mask;
  sigaddset(&g_wait_mask, SIGCONT);
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  g_continue_taken = false;
  take_continue();
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    Handled& h = g_handled[sig];
    if (h.listed && sigismember(&caller_mask, sig) != 1 &&
        sigaction(sig, nullptr, &h.previous) == 0 && !is_ignored(h.previous)) {
      h.installed = true;
      install_recorder(sig);
    }
  }
}

// Puts back every disposition and the caller's mask. A signal recorded and
// not acted on, and a SIGCONT that was taken, are raised first, and so take
// effect as they would have without the pause.
void end_signals() {
  if (g_continue_taken) {
    raise(SIGCONT);
  }
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    if (g_handled[sig].installed) {
      sigaction(sig, &g_handled[sig].previous, nullptr);
      if (g_recorded[sig] != 0) {
        raise(sig);
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &g_caller_mask, nullptr);
}

// The next signal to act on, forgotten as it is returned; 0 when none. First
// those the handler recorded, then those pending outside the wait, SIGCONT
// last.
int next_signal() {
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    if (g_recorded[sig] != 0) {
      g_recorded[sig] = 0;
      return sig;
    }
  }
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return 0;
  }
  for (int sig = 1; sig < kSignalSlots; ++sig) {
    if (g_handled[sig].installed && sigismember(&pending, sig) == 1) {
      sigset_t just_sig;
      sigemptyset(&just_sig);
      sigaddset(&just_sig, sig);
      int taken = 0;
      sigwait(&just_sig, &taken);
      return sig;
    }
  }
  return take_continue() ? SIGCONT : 0;
}

bool is_stop(int sig) {
  for (int stop : kStopSignals) {
    if (sig == stop) {
      return true;
    }
  }
  return false;
}

// Lets sig take effect as it would have without the pause: the caller's
// disposition, sig raised (to the whole process group where the kernel would
// send it so) and unblocked, which delivers it, then blocked and recorded
// again. Returns once the process goes on; true when it was stopped and has
// been continued, false when a handler of the caller's took sig or the
// kernel discarded the stop (an orphaned process group).
bool deliver(int sig, bool whole_group) {
  const Handled& h = g_handled[sig];
  if (h.installed) {
    sigaction(sig, &h.previous, nullptr);
  }
  if (whole_group) {
    kill(0, sig);
  } else {
    raise(sig);
  }
  sigset_t just_sig;
  sigemptyset(&just_sig);
  sigaddset(&just_sig, sig);
  pthread_sigmask(SIG_UNBLOCK, &just_sig, nullptr);
  pthread_sigmask(SIG_BLOCK, &just_sig, nullptr);
  if (h.installed) {
    install_recorder(sig);
  }
  return take_continue();
}

// Reads the start of /proc/PID/FILE into text (size bytes at most, NUL
// ended); false where there is no such file or nothing could be read.
bool read_proc(pid_t pid, const char* file, char* text, std::size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/%s", static_cast<long>(pid), file);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  text[n] = '\0';
  return true;
}

// True when the signal mask in field ("SigIgn:", "SigBlk:") of
// /proc/PID/status has sig; false where that cannot be read.
bool proc_mask_has(pid_t pid, const char* field, int sig) {
  char text[4096];
  if (!read_proc(pid, "status", text, sizeof text)) {
    return false;
  }
  const char* at = std::strstr(text, field);
  if (at == nullptr) {
    return false;
  }
  // A hexadecimal mask with bit sig - 1 for sig, its last digit first.
  const char* digits = at + std::strlen(field);
  while (*digits == ' ' || *digits == '\t') {
    ++digits;
  }
  const char* end = digits;
  while ((*end >= '0' && *end <= '9') || (*end >= 'a' && *end <= 'f')) {
    ++end;
  }
  const int digit_index = (sig - 1) / 4;
  if (end - digits <= digit_index) {
    return false;
  }
  const char c = *(end - 1 - digit_index);
  const int value = c <= '9' ? c - '0' : c - 'a' + 10;
  return (value >> ((sig - 1) % 4) & 1) != 0;
}

// True when stopping the process group for input stops the job as its
// shell sees it: SIGTTIN stops this process (the caller left it at its
// default), and a parent in the group is stopped by it too. A parent that
// ignores or blocks it (timeout(1)) goes on running, and a shell that
// continues only a stopped job (bash, zsh) would then never continue this
// one: the pause looks for the foreground instead.
bool can_stop_for_input() {
  const Handled& h = g_handled[SIGTTIN];
  if (!h.installed || !is_default(h.previous)) {
    return false;
  }
  const pid_t parent = getppid();
  return getpgid(parent) != getpgrp() ||
         (!proc_mask_has(parent, "SigIgn:", SIGTTIN) && !proc_mask_has(parent, "SigBlk:", SIGTTIN));
}

// ---- The terminal ---------------------------------------------------------------

// True when this process's group is the terminal's foreground group.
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

// True while the terminal has exactly the settings s.
bool terminal_has(const termios& s) {
  termios now;
  return tcgetattr(STDIN_FILENO, &now) == 0 && same_termios(now, s);
}

// The controlling terminal as the pause uses it.
struct Terminal {
  termios found;   // what it had before the pause: put back at the end
  termios key;     // key-at-a-time: no echo, no line editing, no flow control
  int reader;      // the terminal opened anew, O_NONBLOCK, for reading; -1
                   // where it cannot be opened
  bool owed;       // it may have `key`, and `found` is owed to it
  bool line_open;  // the prompt ends the screen's last line
};

// Takes the terminal, in the foreground: saves its settings (unless it still
// has the pause's own, left by a stop the pause did not see), enters key
// mode, discards what was typed before and shows the prompt. Where its old
// prompt may still be on the line, the new one starts with a carriage
// return: over the old one it leaves one prompt, after a shell's lines it
// adds no blank line. False when the settings cannot be read or set, or the
// prompt cannot be written.
bool take(Terminal& t) {
  termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0) {
    return false;
  }
  if (!t.owed || !same_termios(now, t.key)) {
    t.found = now;
    t.key = now;
    t.key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.key.c_iflag &= static_cast<tcflag_t>(~IXON);  // Ctrl-S and Ctrl-Q are keys
    t.key.c_cc[VMIN] = 1;  // a shell left with these settings reads keys, not end of file
    t.key.c_cc[VTIME] = 0;
  }
  // TCSANOW: output held by Ctrl-S would make TCSAFLUSH wait; turning IXON
  // off lets it go on.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t.key) != 0) {
    return false;
  }
  t.owed = true;
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (t.line_open && !write_all("\r", 1)) {
    return false;
  }
  t.line_open = write_all(kPausePrompt, sizeof kPausePrompt - 1);
  return t.line_open;
}

// True when the terminal stops background jobs that write (TOSTOP), or its
// settings cannot be read.
bool terminal_keeps_background_quiet() {
  termios now;
  return tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & TOSTOP) != 0;
}

// Where give_back() may end the prompt line: only in the foreground; or also
// just out of it, after a stop, unless the terminal keeps background jobs
// from writing (TOSTOP). A stop of the whole job is seen by its shell as
// soon as any process of it stops (a wrapper such as sh -c stops at once),
// and the shell may take the terminal back before the pause has ended its
// line.
enum class LineEnd { kInTheForeground, kAfterAStop };

// Gives the terminal back, the one way, from wherever the pause is: the
// settings it found, but only where the terminal still has the pause's own
// (anything else is a new owner's doing, and stays); in the foreground, what
// is left of a key that sends several bytes is discarded; the prompt line is
// ended where `line_end` allows. Allowed from the background, as SIGTTOU is
// blocked.
void give_back(Terminal& t, LineEnd line_end = LineEnd::kInTheForeground) {
  if (t.owed) {
    if (terminal_has(t.key)) {
      tcsetattr(STDIN_FILENO, TCSANOW, &t.found);
      if (in_foreground()) {
        tcflush(STDIN_FILENO, TCIFLUSH);
      }
    }
    t.owed = false;
  }
  if (t.line_open && (in_foreground() ||
                      (line_end == LineEnd::kAfterAStop && !terminal_keeps_background_quiet()))) {
    write_all("\n", 1);
  }
  t.line_open = false;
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

// Before the pause handles any signal: waits, stopped, until this process is
// in the foreground. tcdrain() from the background makes the kernel stop the
// process group with SIGTTOU, and changes nothing. False where it cannot be
// stopped so: an orphaned group (EIO), SIGTTOU not at its default.
bool wait_for_foreground(const sigset_t& caller_mask) {
  struct sigaction ttou;
  if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || !is_default(ttou) ||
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
// A write lock on one byte, at the offset of the session's id (a terminal has
// one session), of a file in the user's private folder; no other program
// opens that file. The folder and the file are checked to be the user's own
// and private before use, so that another user cannot plant them. Where the
// folder is someone else's (another user made /tmp/newton-pause-UID first),
// the lock is on the terminal's own device, which only its owner and root
// can lock.

struct Turn {
  int fd;      // the file, or -1: no turn to be had
  off_t byte;  // this session's
  bool held;
  long waited_since_ms;  // since when a holder that is not a waiting pause
                         // has been waited for; -1 when not
};

// The turns file in folder, when the folder is the user's and private.
int open_turns_in(const char* folder) {
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    return -1;
  }
  int fd = -1;
  struct stat st;
  if (fstat(dir, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
    fd = openat(dir, "newton-pause-turns", O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0600);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
      close(fd);
      fd = -1;
    }
  }
  close(dir);
  return fd;
}

// The terminal's own device (standard input, which is the controlling
// terminal here), opened again, when it is a terminal this user owns: a
// write lock needs it open for writing, which only its owner and root may
// do (the tty group's write bit serves write(1) and wall(1), which lock
// nothing). The turns' last resort, for a user whose folder under /tmp
// another user took first.
int open_turns_on_terminal() {
  char name[256];
  if (ttyname_r(STDIN_FILENO, name, sizeof name) != 0) {
    return -1;
  }
  const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  struct stat input;
  if (fd >= 0 &&
      (fstat(fd, &opened) != 0 || fstat(STDIN_FILENO, &input) != 0 || !S_ISCHR(opened.st_mode) ||
       opened.st_rdev != input.st_rdev || opened.st_uid != geteuid())) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_turns() {
  char folder[64];
  const auto uid = static_cast<unsigned long>(geteuid());
  std::snprintf(folder, sizeof folder, "/run/user/%lu", uid);
  int fd = open_turns_in(folder);
  if (fd < 0) {
    std::snprintf(folder, sizeof folder, "/tmp/newton-pause-%lu", uid);
    mkdir(folder, 0700);  // or it is there already; open_turns_in judges it
    fd = open_turns_in(folder);
  }
  if (fd < 0) {
    fd = open_turns_on_terminal();
  }
  return fd;
}

struct flock turn_byte(const Turn& t, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = t.byte;
  lock.l_len = 1;
  return lock;
}

// True when process pid is stopped (SIGSTOP, or a tracer's stop). Read from
// /proc where there is one; elsewhere taken as running.
bool is_stopped(pid_t pid) {
  char text[512];
  if (!read_proc(pid, "stat", text, sizeof text)) {
    return false;
  }
  // "pid (name) state ...": the name may hold anything, ')' too.
  const char* end_of_name = std::strrchr(text, ')');
  return end_of_name != nullptr && end_of_name[1] == ' ' &&
         (end_of_name[2] == 'T' || end_of_name[2] == 't');
}

// True when the turn's holder is a pause that waits for its key: a running
// process of the terminal's foreground group.
bool held_by_waiting_pause(const Turn& t) {
  struct flock lock = turn_byte(t, F_WRLCK);
  if (fcntl(t.fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) {
    return false;
  }
  return getpgid(lock.l_pid) == tcgetpgrp(STDIN_FILENO) && !is_stopped(lock.l_pid);
}

// Takes the turn if it can be had now; true when the pause may take the
// terminal: it has the turn, or there is none to be had, or the holder is
// not a waiting pause and has been waited for long enough.
bool try_take_turn(Turn& t) {
  if (t.held || t.fd < 0) {
    return true;
  }
  struct flock lock = turn_byte(t, F_WRLCK);
  if (fcntl(t.fd, F_SETLK, &lock) == 0) {
    t.held = true;
    t.waited_since_ms = -1;
    return true;
  }
  if (errno != EAGAIN && errno != EACCES) {
    return true;  // no locks on this file system
  }
  if (held_by_waiting_pause(t)) {
    t.waited_since_ms = -1;
    return false;
  }
  if (t.waited_since_ms < 0) {
    t.waited_since_ms = now_ms();
  }
  return now_ms() - t.waited_since_ms >= kForeignTurnPatienceMs;
}

void give_up_turn(Turn& t) {
  if (t.held) {
    struct flock lock = turn_byte(t, F_UNLCK);
    fcntl(t.fd, F_SETLK, &lock);
    t.held = false;
  }
}

// ---- The loop -------------------------------------------------------------------

enum class Phase { kTurn, kKey, kDiscarding, kElsewhere, kAway, kDone };

enum class Woken { kInput, kTimeout, kSignal, kError };

struct Pause {
  Phase phase;
  Terminal terminal;
  Turn turn;
  Phase back_to;  // kElsewhere: the phase the foreground left
  long elsewhere_since_ms;
  long discard_until_ms;
  long due_ms;             // when the loop is to look next
  bool stopped_meanwhile;  // since the last wait began, a look came
                           // kStoppedAfterMs late: the process was stopped
};

// Notes whether the loop looks much later than due, as it does after a stop
// anywhere in it.
void note_lateness(Pause& p) {
  if (now_ms() > p.due_ms + kStoppedAfterMs) {
    p.stopped_meanwhile = true;
  }
}

// Waits up to ms for standard input to be readable (with watch_input), with
// the caller's mask in force: a handled signal ends the wait, atomically, so
// one that came just before cannot be missed. Notes whether the process was
// stopped since the last wait.
Woken wait(Pause& p, long ms, bool watch_input) {
  fd_set readable;
  FD_ZERO(&readable);
  if (watch_input) {
    FD_SET(STDIN_FILENO, &readable);
  }
  const timespec timeout = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
  p.stopped_meanwhile = false;
  note_lateness(p);
  p.due_ms = now_ms() + ms;
  const int ready = pselect(watch_input ? STDIN_FILENO + 1 : 0, &readable, nullptr, nullptr,
                            &timeout, &g_wait_mask);
  const int error = errno;
  note_lateness(p);
  if (ready < 0) {
    return error == EINTR ? Woken::kSignal : Woken::kError;
  }
  return ready > 0 ? Woken::kInput : Woken::kTimeout;
}

// A look that waits for nothing but the time: the phase goes on, unless the
// wait fails.
Phase look_again(Pause& p, Phase phase) {
  return wait(p, kLookAgainMs, false) == Woken::kError ? Phase::kDone : phase;
}

Phase foreground_left(Pause& p, Phase from) {
  p.back_to = from;
  p.elsewhere_since_ms = now_ms();
  return Phase::kElsewhere;
}

// Reads what is there, at most size bytes, without blocking: through the
// pause's own descriptor, whose O_NONBLOCK is its own (standard input's flags
// are shared with other programs and stay as they are). Where there is none,
// standard input is read only when it has bytes queued. The count; 0 when
// another reader took them; -1 when the terminal cannot be read any more
// (hung up).
ssize_t read_now(const Terminal& t, char* bytes, std::size_t size) {
  int queued = 0;
  if (t.reader < 0 && (ioctl(STDIN_FILENO, FIONREAD, &queued) != 0 || queued <= 0)) {
    return 0;
  }
  const ssize_t n = read(t.reader >= 0 ? t.reader : STDIN_FILENO, bytes, size);
  if (n > 0) {
    return n;
  }
  if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
    return -1;
  }
  termios now;
  return tcgetattr(STDIN_FILENO, &now) == 0 ? 0 : -1;
}

Phase waiting_for_turn(Pause& p) {
  if (!in_foreground()) {
    return foreground_left(p, Phase::kTurn);
  }
  if (!try_take_turn(p.turn)) {
    return look_again(p, Phase::kTurn);
  }
  return take(p.terminal) ? Phase::kKey : Phase::kDone;
}

Phase waiting_for_key(Pause& p) {
  if (!in_foreground()) {
    return foreground_left(p, Phase::kKey);
  }
  switch (wait(p, kLookAgainMs, true)) {
    case Woken::kError:
      return Phase::kDone;
    case Woken::kSignal:
    case Woken::kTimeout:
      return Phase::kKey;
    case Woken::kInput:
      break;
  }
  if (!in_foreground()) {
    return Phase::kKey;  // the next pass sees where it went
  }
  char key;
  const ssize_t n = read_now(p.terminal, &key, 1);
  if (n < 0) {
    return Phase::kDone;
  }
  if (n == 0) {
    return Phase::kKey;
  }
  p.discard_until_ms = now_ms() + kMaxDiscardMs;
  return Phase::kDiscarding;
}

Phase discarding(Pause& p) {
  const long left = p.discard_until_ms - now_ms();
  if (left <= 0 || !in_foreground()) {
    return Phase::kDone;
  }
  switch (wait(p, left < kQuietMs ? left : kQuietMs, true)) {
    case Woken::kError:
    case Woken::kTimeout:  // quiet: the paste is over
      return Phase::kDone;
    case Woken::kSignal:
      return Phase::kDiscarding;
    case Woken::kInput:
      break;
  }
  char bytes[512];
  return in_foreground() && read_now(p.terminal, bytes, sizeof bytes) < 0 ? Phase::kDone
                                                                          : Phase::kDiscarding;
}

// Another program has the foreground, and this one was not stopped: for a
// moment (a parent that takes it and gives it back), or for good (its shell
// died, and the one before took the terminal back).
Phase elsewhere(Pause& p) {
  if (in_foreground()) {
    return p.back_to;
  }
  if (now_ms() - p.elsewhere_since_ms >= kLostAfterMs) {
    give_back(p.terminal);
    return Phase::kDone;
  }
  return look_again(p, Phase::kElsewhere);
}

// Out of the foreground after a stop, nothing held: stops for input with the
// whole process group, as the kernel does to a job that reads the terminal
// from the background, so that the job's shell sees the job stopped and
// continues it on fg. Where SIGTTIN is not at its default it looks again
// instead. A stop the kernel discards (an orphaned group, which no shell can
// bring back) ends the pause.
Phase away(Pause& p) {
  if (in_foreground()) {
    return Phase::kTurn;
  }
  if (!can_stop_for_input()) {
    return look_again(p, Phase::kAway);
  }
  if (!deliver(SIGTTIN, true)) {
    return Phase::kDone;
  }
  return in_foreground() ? Phase::kTurn : Phase::kAway;
}

// Where a process that went on after a stop goes: back to its turn in the
// foreground, otherwise away.
Phase after_stop() { return in_foreground() ? Phase::kTurn : Phase::kAway; }

// SIGCONT: the process went on after a stop it did not see (SIGSTOP), or a
// stray SIGCONT came. The prompt is shown again only where something could
// have hidden it: a stop long enough for a shell to write, or settings that
// are no longer the pause's.
Phase continued(Pause& p) {
  switch (p.phase) {
    case Phase::kDiscarding:
      return Phase::kDone;
    case Phase::kKey:
      note_lateness(p);
      if (in_foreground() && !p.stopped_meanwhile && terminal_has(p.terminal.key)) {
        return Phase::kKey;
      }
      break;
    case Phase::kAway:
      return Phase::kAway;
    case Phase::kTurn:
    case Phase::kElsewhere:
    case Phase::kDone:
      break;
  }
  // The terminal is not given back: the shell has it, perhaps still in key
  // mode, and take() knows the pause's settings again.
  give_up_turn(p.turn);
  return after_stop();
}

// Acts on a signal other than SIGCONT: gives everything back, lets the
// signal take effect, and, if the process goes on, carries on from where it
// is. Once the key is in, the pause is over.
Phase on_signal(Pause& p, int sig) {
  if (sig == SIGCONT) {
    return continued(p);
  }
  const bool stop = is_stop(sig);
  if (stop && continue_pending()) {
    return p.phase;  // a SIGCONT came after it: the stop is void, as in the kernel
  }
  give_back(p.terminal, stop ? LineEnd::kAfterAStop : LineEnd::kInTheForeground);
  give_up_turn(p.turn);
  const bool went_on_after_stop = deliver(sig, false);
  if (p.phase == Phase::kDiscarding) {
    return Phase::kDone;
  }
  if (stop && went_on_after_stop) {
    return after_stop();
  }
  // A handler of the caller's took it, or the kernel discarded the stop.
  if (p.phase == Phase::kAway) {
    return Phase::kAway;
  }
  return in_foreground() ? Phase::kTurn : foreground_left(p, Phase::kTurn);
}

void run(Pause& p) {
  while (p.phase != Phase::kDone) {
    if (const int sig = next_signal()) {
      p.phase = on_signal(p, sig);
      continue;
    }
    switch (p.phase) {
      case Phase::kTurn:
        p.phase = waiting_for_turn(p);
        break;
      case Phase::kKey:
        p.phase = waiting_for_key(p);
        break;
      case Phase::kDiscarding:
        p.phase = discarding(p);
        break;
      case Phase::kElsewhere:
        p.phase = elsewhere(p);
        break;
      case Phase::kAway:
        p.phase = away(p);
        break;
      case Phase::kDone:
        break;
    }
  }
  give_back(p.terminal);
  give_up_turn(p.turn);
}

}  // namespace

int pause_console() {
  if (!controlling_terminal_both_ways()) {
    return 0;
  }
  sigset_t caller_mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &caller_mask);
  if (!wait_for_foreground(caller_mask)) {
    return 0;
  }
  std::fflush(stdout);
  begin_signals(caller_mask);
  Pause p = {};
  p.phase = Phase::kTurn;
  p.turn.fd = open_turns();
  p.turn.byte = static_cast<off_t>(getsid(0));
  p.turn.waited_since_ms = -1;
  p.due_ms = now_ms();
  p.terminal.reader = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  run(p);
  if (p.terminal.reader >= 0) {
    close(p.terminal.reader);
  }
  // Closing any descriptor of a file drops every record lock the process
  // holds on it: here that lets go of the turn once more, and it is why
  // nothing else in the process may open the turns file while a pause runs.
  if (p.turn.fd >= 0) {
    close(p.turn.fd);
  }
  end_signals();
  return 0;
}

}  // namespace detail
}  // namespace platform
