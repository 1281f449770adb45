# shellcheck shell=bash
# What the shell tests share; sourced, not run.
#   pass NAME              counts a passed check and says so
#   fail NAME WHY          counts a failed check and says why
#   summary WHAT           prints "WHAT: N passed, M failed"; status 0 when
#                          nothing failed
#   with_crlf FILE OUT     writes FILE with CR LF line ends to OUT, as a
#                          Windows text stream writes it
#   absolute_path PATH     prints PATH (of an existing file) as an absolute
#                          path
#   running PID            true while the process runs (a zombie, which
#                          nobody may reap here, has ended)
#   wait_for_file FILE S   true once FILE exists, waiting up to S seconds
#                          (0: a look, no wait)
#   signal_at_each_fork NAME PREPARE CHECK COMMAND...
#                          SIGTERM as each fork of COMMAND returns (below)
passed=0
failed=0

pass() {
  passed=$((passed + 1))
  echo "ok   $1"
}

fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
}

summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

with_crlf() {
  sed 's/$/\r/' "$1" >"$2"
}

absolute_path() {
  printf '%s/%s\n' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"
}

running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

wait_for_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  [ -e "$1" ]
}

# signal_at_each_fork NAME PREPARE CHECK COMMAND...: a signal at every point
# where one is easiest to lose, between starting a child and noting it:
# runs COMMAND once for each N = 1, 2, ..., with strace handing it SIGTERM
# just as its Nth fork returns, until a run makes no Nth fork within 3 s
# (it is then waiting for the child it started last, and is sent SIGTERM).
# PREPARE runs before each run; CHECK after it, given N: it prints what is
# wrong (and ends what runs on), nothing when all is well. Skipped where
# strace cannot trace.
signal_at_each_fork() {
  local name=$1 prepare=$2 check=$3 n i spid last wrong='' now child
  local strace_log
  strace_log=$(mktemp) || { fail "$name" "cannot make a temporary file"; return; }
  shift 3
  if ! strace -o /dev/null true 2>/dev/null; then
    echo "skip $name: no strace that can trace here"
    return 0
  fi
  for ((n = 1; n <= 200; n++)); do
    "$prepare"
    strace -o "$strace_log" -e trace=clone,clone3,fork,vfork \
      -e inject=clone,clone3,fork,vfork:signal=TERM:when="$n" "$@" >/dev/null 2>&1 &
    spid=$!
    for ((i = 0; i < 30; i++)); do
      running "$spid" || break
      sleep 0.1
    done
    last=0
    now=
    if running "$spid"; then
      # Still running: it made no Nth fork, or it lost the signal.
      if grep -q 'SIGTERM.*SI_KERNEL' "$strace_log"; then
        now="still running 3 s after the signal; "
      else
        last=1
      fi
      child=$(cat "/proc/$spid/task/$spid/children" 2>/dev/null)
      [ -z "$child" ] || kill -TERM "$child" 2>/dev/null
    fi
    wait "$spid" 2>/dev/null
    sleep 0.2
    now=$now$("$check" "$n")
    [ -z "$now" ] || wrong="$wrong [fork $n: $now]"
    [ "$last" -eq 0 ] || break
  done
  rm -f "$strace_log"
  if [ -n "$wrong" ]; then
    fail "$name" "$wrong"
  else
    pass "$name ($((n - 1)) forks)"
  fi
}
