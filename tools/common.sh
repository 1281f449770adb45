# shellcheck shell=bash
# What the three tools share; sourced by each from the folder that holds it.
# On sourcing: the shell's options as the tools need them, whatever an
# exported SHELLOPTS says (no job control: every command stays in the tool's
# process group, which a Ctrl-C at the terminal reaches); HUP, INT and TERM
# end the tool with 128 + the signal's number once the command in progress
# ends, and the EXIT trap (on_exit) takes away what this run made, with
# those signals ignored meanwhile (one that comes still sets the status).
#   contract          prints the tool's opening comment (its -h) and exits 0;
#                     one that cannot be written is said, status 1
#   say TEXT...       prints "TOOL: TEXT" on standard error
#   die TEXT...       says TEXT and exits 1
#   shown NAME        NAME, quoted as $'...' when it holds a control character
#   quiet COMMAND...  runs COMMAND; bash's own line for a command that a
#                     signal ends goes nowhere (COMMAND's own messages go
#                     to standard error as ever)
#   on_exit COMMANDS  the EXIT trap
#   split PATH        sets dir (ending in /) and name, the last name of PATH
#                     once a trailing / or /. is dropped (empty for /)
#   physical DIR      sets REPLY to the folder's physical path (pwd -P in it);
#                     false when DIR cannot be entered
# shellcheck disable=SC2154  # me and self: the sourcing tool's name and file
set -u -o pipefail +o errexit +o monitor +o noclobber +o noglob +o allexport +o keyword +o posix
# cd prints the folder it went to, and goes elsewhere, when CDPATH finds it.
unset CDPATH

contract() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' -- "$self" 2>/dev/null && exit 0; die "cannot write this text on standard output"; }
say() { printf '%s: %s\n' "$me" "$*" >&2; }
die() { say "$@"; exit 1; }

shown() { case $1 in *[[:cntrl:]]*) printf '%q' "$1" ;; *) printf '%s' "$1" ;; esac; }

on_exit() {
  # shellcheck disable=SC2064
  trap "exit_status=\$?; trap 'exit_status=129' HUP; trap 'exit_status=130' INT; trap 'exit_status=143' TERM
    (trap '' HUP INT TERM; $1) 3>&-; exit \$exit_status" EXIT
}
# bash says so on its standard error once the command has ended, before
# the group's redirections are undone.
quiet() { "$@" 2>&3 3>&-; } 3>&2 2>/dev/null
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2034  # dir and name are the caller's
split() {
  local p=$1
  while :; do
    case $p in
      ?*/) p=${p%/} ;;
      */.) p=${p%.} ;;
      *) break ;;
    esac
  done
  case $p in
    /) dir=/ name= ;;
    */*) dir=${p%/*}/ name=${p##*/} ;;
    *) dir=./ name=$p ;;
  esac
}

physical() {
  # cd - would go to OLDPWD; the "." keeps trailing newlines.
  local d=$1
  [ "$d" != - ] || d=./-
  REPLY=$(cd -P -- "$d" 2>/dev/null && pwd -P && echo .) || return 1
  REPLY=${REPLY%$'\n.'}
}
