# shellcheck shell=bash
# What the tools share; sourced by each from the folder that holds it (as the
# kernel resolves the name it was run by), never run by itself.
#
#   on_signal NAME      the tools' trap for HUP, INT and TERM: exits with 128 +
#                       the signal's number, so that the EXIT trap ends the
#                       helper and takes away what the tool made (a signal
#                       that comes while it does is ignored); while a helper
#                       is being started it only notes the signal, which
#                       run_waited then acts on once $helper is known
#   run_waited IN OUT COMMAND...
#                       runs COMMAND as $helper, in a session and process
#                       group of its own (so that whatever it starts can be
#                       ended with it), standard input from the file IN and
#                       standard output to OUT ("-": the tool's own; for OUT,
#                       "&N": the tool's descriptor N as it is), and waits
#                       for it in the background, so that a signal is acted
#                       on at once (bash runs a trap only once a command in
#                       the foreground has ended). The files are opened by
#                       the helper, so that a FIFO without a reader holds up
#                       only it. Returns COMMAND's exit status (126 when IN or
#                       OUT cannot be opened: the reason is on standard error).
#   defer_signals, act_on_signals
#                       around a step whose result the EXIT trap must know
#                       (what `mktemp` made, a folder made and noted): a
#                       signal that comes between them is only noted, and
#                       acted on by act_on_signals
#   end_helper          ends $helper and its process group: SIGTERM, and
#                       SIGKILL for whatever is left after a second
#   kernel_path FILE    prints the path of FILE (which it opens for reading)
#                       as the kernel resolved it, every link followed
#   foreign_link PATH   prints the first symbolic link on the way to PATH
#                       that belongs neither to the user nor to root
#   untrusted FILE      prints why FILE must not be run: the file, and every
#                       folder on the way to it both as named and as the
#                       kernel resolves it, belong to the user or to root, and
#                       none is writable by anyone else (a folder with the
#                       sticky bit may be: no one else can replace what is in
#                       it); prints nothing when it may be run
#   shown TEXT [LINES]  prints TEXT with each control character as \xHH (also
#                       the two-byte UTF-8 forms of C1 controls), so that no
#                       name or message can send a terminal a command;
#                       with LINES, line breaks are kept
# Uses readlink, stat and sleep besides bash.

helper=
signal_pending=
starting=0

exiting=0
on_signal() {
  # Once on the way out, a further signal changes nothing: the cleanup goes
  # on to its end. No command here forks (a fork is one more point where a
  # signal could come).
  [ "$exiting" -eq 0 ] || return 0
  if [ "$starting" -eq 1 ]; then
    signal_pending=$1
    return 0
  fi
  exiting=1
  case $1 in
    HUP) exit 129 ;;
    INT) exit 130 ;;
    *) exit 143 ;;
  esac
}

defer_signals() {
  starting=1
}

act_on_signals() {
  starting=0
  [ -z "$signal_pending" ] || on_signal "$signal_pending"
}

run_waited() {
  local in=$1 out=$2 status
  shift 2
  defer_signals
  (
    [ "$in" = - ] || exec <"$in" || exit 126
    case $out in
      -) ;;
      '&'*) exec >&"${out#&}" || exit 126 ;;
      *) exec >"$out" || exit 126 ;;
    esac
    exec setsid "$@"
  ) <&0 &
  helper=$!
  act_on_signals
  wait "$helper"
  status=$?
  helper=
  return "$status"
}

end_helper() {
  local i
  [ -n "$helper" ] || return 0
  # The helper itself as well: until setsid has run, it has no group.
  kill -TERM -- "-$helper" "$helper" 2>/dev/null
  for ((i = 0; i < 10; i++)); do
    kill -0 -- "-$helper" 2>/dev/null || kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$helper" "$helper" 2>/dev/null
  helper=
}

kernel_path() {
  local fd path
  exec {fd}<"$1" || return 1
  # A guard character keeps a newline that ends the name.
  path=$(readlink -- "/proc/$BASHPID/fd/$fd" && echo .)
  local found=$?
  exec {fd}<&-
  [ "$found" -eq 0 ] || return 1
  printf '%s' "${path%$'\n.'}"
}

# Prints PATH (absolute) and each folder above it, from the root down, one
# per array element of `walked`.
walk_of() {
  local rest=${1#/} part path=""
  walked=(/)
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [ "$part" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
    [ -n "$part" ] || continue
    path=$path/$part
    walked+=("$path")
  done
}

# Sets `owners` and `modes` (raw, hex) for each name of `walked` that exists
# as itself (links not followed), up to the first that does not.
stat_walked() {
  local line i=0
  owners=() modes=()
  while IFS=' ' read -r line; do
    owners+=("${line%% *}")
    modes+=("${line#* }")
    i=$((i + 1))
  done < <(stat -c '%u %f' -- "${walked[@]}" 2>/dev/null)
}

foreign_link() {
  local path=$1 i walked owners modes
  case $path in /*) ;; *) path=$PWD/$path ;; esac
  walk_of "$path"
  stat_walked
  for ((i = 0; i < ${#owners[@]}; i++)); do
    if [ $((16#${modes[i]} & 8#170000)) -eq $((8#120000)) ] &&
      [ "${owners[i]}" != "$EUID" ] && [ "${owners[i]}" != 0 ]; then
      printf '%s' "${walked[i]}"
      return 0
    fi
  done
}

# Prints why the absolute PATH is not the user's or root's alone (nothing
# when it is).
foreign_on_the_way() {
  local i mode walked owners modes
  walk_of "$1"
  stat_walked
  if [ ${#owners[@]} -ne ${#walked[@]} ]; then
    printf '%s: cannot read its owner' "$(shown "${walked[${#owners[@]}]}")"
    return 0
  fi
  for ((i = 0; i < ${#walked[@]}; i++)); do
    mode=$((16#${modes[i]}))
    if [ "${owners[i]}" != "$EUID" ] && [ "${owners[i]}" != 0 ]; then
      printf '%s belongs to another user' "$(shown "${walked[i]}")"
      return 0
    fi
    case $((mode & 8#170000)) in
      $((8#120000))) continue ;;  # a link's own mode means nothing
      $((8#040000))) [ $((mode & 8#1000)) -eq 0 ] || continue ;;
    esac
    if [ $((mode & 8#022)) -ne 0 ]; then
      printf '%s can be written by other users (mode %o)' "$(shown "${walked[i]}")" $((mode & 8#7777))
      return 0
    fi
  done
}

untrusted() {
  local named=$1 real why
  case $named in /*) ;; *) named=$PWD/$named ;; esac
  real=$(kernel_path "$1" 2>/dev/null) || {
    printf '%s: cannot open it' "$(shown "$1")"
    return 0
  }
  why=$(foreign_on_the_way "$named")
  [ -n "$why" ] || why=$(foreign_on_the_way "$real")
  printf '%s' "$why"
}

shown() {
  local LC_ALL=C text=$1 out="" c i n
  n=${#text}
  for ((i = 0; i < n; i++)); do
    c=${text:i:1}
    case $c in
      $'\n') [ $# -lt 2 ] || { out+=$c; continue; } ;;&
      [[:cntrl:]]) printf -v c '\\x%02x' "'$c" ;;
      $'\xc2')
        case ${text:i+1:1} in
          [$'\x80'-$'\x9f']) printf -v c '\\xc2\\x%02x' "'${text:i+1:1}"; i=$((i + 1)) ;;
        esac
        ;;
    esac
    out+=$c
  done
  printf '%s' "$out"
}
