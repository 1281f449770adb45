// A helper of tests/newton_test.cpp: a minimal job-control shell that runs
// one command as a job, as a user's shell does, and reports what happens.
//
//   job_shell [OPTIONS] -- COMMAND [ARGS...]
//
// Standard input, output and error are the terminal. Unless -i is given it
// makes itself a session's leader with the terminal as the controlling one.
// It starts COMMAND in a process group of its own, in the foreground, and
// takes the terminal back at each stop; it resets nothing there, as dash
// does not, unless told to (-r). Lines on descriptor 3 say what happens:
//   job PID         the job started (its group is PID)
//   stopped SIG     the job stopped by SIG (the terminal taken back)
//   exited N        the job ended with status N (then this shell ends)
//   killed SIG      the job ended by SIG (then this shell ends)
//   line TEXT       with -b: the line read (TEXT without its line end)
//   read C          with -R: the byte the job's reader took
// Descriptor 4 brings commands, one a line:
//   fg              the terminal to the job, and SIGCONT if it was seen to
//                   stop and not go on since (as bash: a job seen running
//                   is not continued)
//   bg              SIGCONT, on the same condition
// It ends when descriptor 4 reaches its end.
//
// Options:
//   -b      the job starts in the background, and this shell reads a line
//           from the terminal in its own line mode meanwhile
//   -i      an inner shell: no session of its own (in a group of its own,
//           which its caller gave it)
//   -o      an outer shell: COMMAND is an inner shell (-i), run in the
//           foreground (said as "inner PID"); when it dies, this one takes
//           the terminal back, says "taken-back", and reads a line (-e:
//           turning echo off first)
//   -r      at a stop, its own settings put back, as bash does
//   -B SIG  SIG blocked in the job; -I SIG: ignored there (by number)
//   -R      the job's first process is a reader: it runs COMMAND, reads one
//           byte of the terminal once the prompt's key mode is on, says
//           "read C", and waits (SIGINT caught, so not ignored in COMMAND)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_events = 3;

void say(const char* format, long value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, value);
  if (n > 0 && write(g_events, text, static_cast<std::size_t>(n)) != n) {
    _exit(2);
  }
}

// One line of the terminal, in its line mode, said with `what`.
void read_a_line(const char* what) {
  char text[256];
  const ssize_t n = read(STDIN_FILENO, text, sizeof text - 1);
  if (n > 0) {
    text[n - (text[n - 1] == '\n' ? 1 : 0)] = '\0';
    dprintf(g_events, "%s %s\n", what, text);
  }
}

bool key_mode() {
  termios t;
  return tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == 0;
}

struct Options {
  bool background = false;
  bool inner = false;
  bool outer = false;
  bool echo_off = false;
  bool restores = false;
  bool reader = false;
  int blocked = 0;
  int ignored = 0;
  char** command = nullptr;
};

// The job's first process: its signals as the options say, then COMMAND
// (or the reader around it); never returns.
[[noreturn]] void run_job(const Options& o) {
  signal(SIGTTOU, SIG_DFL);
  signal(SIGTTIN, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (o.blocked != 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, o.blocked);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  if (o.ignored != 0) {
    signal(o.ignored, SIG_IGN);
  }
  if (o.reader) {
    const pid_t program = fork();
    if (program == 0) {
      close(g_events);
      execvp(o.command[0], o.command);
      _exit(127);
    }
    struct sigaction caught = {};
    caught.sa_handler = [](int) {};
    sigaction(SIGINT, &caught, nullptr);
    while (!key_mode()) {
      const timespec moment = {0, 5000000};
      nanosleep(&moment, nullptr);
    }
    char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) == 1) {
      say("read %c\n", byte);
    }
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  execvp(o.command[0], o.command);
  _exit(127);
}

bool parse(int argc, char** argv, Options& o) {
  int k = 1;
  for (; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
    const char* a = argv[k];
    if (std::strcmp(a, "-b") == 0) {
      o.background = true;
    } else if (std::strcmp(a, "-i") == 0) {
      o.inner = true;
    } else if (std::strcmp(a, "-o") == 0) {
      o.outer = true;
    } else if (std::strcmp(a, "-e") == 0) {
      o.echo_off = true;
    } else if (std::strcmp(a, "-r") == 0) {
      o.restores = true;
    } else if (std::strcmp(a, "-R") == 0) {
      o.reader = true;
    } else if ((std::strcmp(a, "-B") == 0 || std::strcmp(a, "-I") == 0) && k + 1 < argc) {
      (a[1] == 'B' ? o.blocked : o.ignored) = std::atoi(argv[++k]);
    } else {
      return false;
    }
  }
  o.command = argv + k + 1;
  return k < argc && k + 1 < argc;
}

// The next command on descriptor 4, waiting up to ms; 'f', 'b', 0 for none,
// -1 at its end.
int next_command(int ms) {
  static char line[64];
  static std::size_t size = 0;
  pollfd p = {4, POLLIN, 0};
  if (std::memchr(line, '\n', size) == nullptr && poll(&p, 1, ms) > 0) {
    const ssize_t n = read(4, line + size, sizeof line - size);
    if (n <= 0) {
      return -1;
    }
    size += static_cast<std::size_t>(n);
  }
  char* end = static_cast<char*>(std::memchr(line, '\n', size));
  if (end == nullptr) {
    return 0;
  }
  const int command = line[0];
  const std::size_t used = static_cast<std::size_t>(end - line) + 1;
  std::memmove(line, end + 1, size - used);
  size -= used;
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: job_shell [-b] [-i] [-o [-e]] [-r] [-R] [-B SIG] [-I SIG] -- COMMAND\n");
    return 2;
  }
  termios own = {};
  tcgetattr(STDIN_FILENO, &own);
  if (!o.inner) {
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  }
  signal(SIGTTOU, SIG_IGN);  // so that it may hand the terminal around
  signal(SIGTTIN, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    if (!o.background) {
      tcsetpgrp(STDIN_FILENO, getpid());
    }
    if (o.outer) {
      execvp(o.command[0], o.command);
      _exit(127);
    }
    close(4);
    if (!o.reader) {
      close(g_events);
    }
    run_job(o);
  }
  setpgid(job, job);
  if (!o.background) {
    tcsetpgrp(STDIN_FILENO, job);
  }
  if (o.outer) {
    close(4);
    say("inner %ld\n", job);
    waitpid(job, nullptr, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    if (o.echo_off) {
      termios quiet = own;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    dprintf(g_events, "taken-back\n");
    read_a_line("line");
    return 0;
  }
  say("job %ld\n", job);
  if (o.background && fork() == 0) {  // the foreground's reader, in this group
    read_a_line("line");
    _exit(0);
  }
  bool stopped = false;
  for (;;) {
    const int command = next_command(10);
    if (command < 0) {
      return 0;
    }
    if (command == 'f') {
      tcsetpgrp(STDIN_FILENO, job);
    }
    if ((command == 'f' || command == 'b') && stopped) {
      kill(-job, SIGCONT);
      stopped = false;
    }
    int status = 0;
    if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) != job) {
      continue;
    }
    if (WIFCONTINUED(status)) {
      stopped = false;
    } else if (WIFSTOPPED(status)) {
      stopped = true;
      tcsetpgrp(STDIN_FILENO, getpgrp());
      if (o.restores) {
        tcsetattr(STDIN_FILENO, TCSANOW, &own);
      }
      say("stopped %ld\n", WSTOPSIG(status));
    } else {
      say(WIFEXITED(status) ? "exited %ld\n" : "killed %ld\n",
          WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      return 0;
    }
  }
}
