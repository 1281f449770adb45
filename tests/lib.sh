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
