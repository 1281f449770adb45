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
#   signal_at_each_fork NAME SIGNAL PREPARE CHECK COMMAND...
#                          SIGNAL as each fork of COMMAND returns (below)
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

# signal_at_each_fork NAME SIGNAL PREPARE CHECK COMMAND...: a signal at every
# point where one is easiest to lose, as a child has just been started: runs
# COMMAND once for each N = 1, 2, ..., with strace handing it SIGNAL just as
# its Nth fork returns, until a run makes fewer than N forks. Each run must
# end within 10 s with status 128 + the signal's number. PREPARE runs before
# each run; CHECK after it, given N: it prints what is wrong (and ends what
# runs on), nothing when all is well. Skipped where strace cannot trace.
signal_at_each_fork() {
  local name=$1 signal=$2 prepare=$3 check=$4 n i spid status want wrong='' now log
  shift 4
  if ! strace -o /dev/null true 2>/dev/null; then
    echo "skip $name: no strace that can trace here"
    return 0
  fi
  log=$(mktemp) || { fail "$name" "cannot make a temporary file"; return; }
  want=$((128 + $(kill -l "$signal")))
  for ((n = 1; n <= 300; n++)); do
    "$prepare"
    strace -o "$log" -e trace=clone,clone3,fork,vfork \
      -e inject=clone,clone3,fork,vfork:signal="$signal":when="$n" env --default-signal "$@" >/dev/null 2>&1 &
    spid=$!
    for ((i = 0; i < 100; i++)); do
      running "$spid" || break
      sleep 0.1
    done
    now=
    if running "$spid"; then
      now="still running 10 s after fork $n; "
      kill -KILL "$spid" 2>/dev/null
    fi
    wait "$spid" 2>/dev/null
    status=$?
    if ! grep -q "SIG$signal.*SI_KERNEL" "$log"; then
      [ -z "$now" ] || wrong="$wrong [no signal: $now]"
      break
    fi
    [ "$status" = "$want" ] || now="${now}status $status; "
    now=$now$("$check" "$n")
    [ -z "$now" ] || wrong="$wrong [fork $n: $now]"
  done
  rm -f "$log"
  if [ -n "$wrong" ]; then
    fail "$name" "$wrong"
  else
    pass "$name ($((n - 1)) forks, status $want after each)"
  fi
}
