# shellcheck shell=bash
# What the three tools share; sourced by each from the folder that holds it.
#
# On sourcing: the shell's own options as the tools need them, whatever an
# exported SHELLOPTS says (no job control: each command stays in the tool's
# process group, where a Ctrl-C at the terminal reaches it too; no
# noclobber, noglob, allexport, keyword or posix); HUP, INT and
# TERM end the tool with 128 + the signal's number once the command in
# progress ends, and the tool's EXIT trap (set with on_exit) takes away what
# this run made, with those signals ignored while it does (one that comes
# meanwhile still makes the status 128 + its number).
#   contract          prints the tool's opening comment (its -h)
#   say TEXT...       prints "TOOL: TEXT" on standard error
#   die TEXT...       says TEXT and exits 1
#   shown NAME        NAME, quoted as $'...' when it holds a control character
#   on_exit COMMANDS  the EXIT trap
#   own_homes         exits, naming it, when HOME or XDG_CACHE_HOME,
#                     _CONFIG_HOME or _DATA_HOME is a folder of another user
#                     (not the user's, not root's), whose settings (~/.npmrc,
#                     fontconfig) would be read and links written through
#   absolute NAME     sets REPLY to NAME made absolute from the current folder,
#                     without a trailing / or /. (so .../x/. is .../x)
#   enter_folders DIR enters the absolute DIR (cd -P, in the tool's own shell,
#                     so that what is judged there is where it works), making
#                     the folders that are missing with mode 0700, each only
#                     in a folder that unsafe_here finds no fault with; exits,
#                     saying why, when it cannot
#   unsafe_here       prints why the current folder is no place to write in,
#                     nothing when it is one: it is the user's or root's, and
#                     no one else may write in it, unless it is sticky; its
#                     group may, when that is the user's own group (named
#                     after the user, with no other member), as the user
#                     private groups of umask 002 give
# shellcheck disable=SC2154  # me and self: the sourcing tool's name and file
set -u -o pipefail +o errexit +o monitor +o noclobber +o noglob +o allexport +o keyword +o posix
# cd prints the folder it went to, and goes elsewhere, when CDPATH finds it.
unset CDPATH

contract() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' -- "$self"; }
say() { printf '%s: %s\n' "$me" "$*" >&2; }
die() { say "$@"; exit 1; }

shown() {
  case $1 in
    *[[:cntrl:]]*) printf '%q' "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

on_exit() {
  # The cleanup runs with the signals ignored, so that it is never cut
  # short; one that comes meanwhile still sets the status.
  # shellcheck disable=SC2064
  trap "exit_status=\$?; trap 'exit_status=129' HUP; trap 'exit_status=130' INT; trap 'exit_status=143' TERM
    (trap '' HUP INT TERM; $1); exit \$exit_status" EXIT
}
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

own_homes() {
  local v uid
  for v in HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME; do
    case ${!v-} in /*) ;; *) continue ;; esac
    uid=$(stat -L -c %u -- "${!v}" 2>/dev/null) || continue
    [ "$uid" = "$EUID" ] || [ "$uid" = 0 ] ||
      die "$v=$(shown "${!v}") belongs to another user (uid $uid); not reading its settings nor writing in it (set $v to a folder of your own, as sudo -H does, not sudo -E)"
  done
}

absolute() {
  REPLY=$1
  case $REPLY in /*) ;; *) REPLY=$PWD/$REPLY ;; esac
  while :; do
    case $REPLY in
      */) REPLY=${REPLY%/} ;;
      */.) REPLY=${REPLY%/.} ;;
      *) return 0 ;;
    esac
  done
}

unsafe_here() {
  local uid mode group user members
  read -r uid mode group < <(stat -L -c '%u %a %G' . 2>/dev/null)
  [ -n "${mode-}" ] || { echo "cannot read its owner and mode"; return; }
  [ "$uid" = "$EUID" ] || [ "$uid" = 0 ] || { echo "it belongs to another user"; return; }
  mode=$((8#$mode))
  [ $((mode & 8#1000)) -eq 0 ] || return 0
  [ $((mode & 8#002)) -eq 0 ] || { printf 'others may write in it (mode %o)\n' "$mode"; return; }
  [ $((mode & 8#020)) -ne 0 ] || return 0
  user=$(id -un 2>/dev/null)
  members=$(getent group "$group" 2>/dev/null)
  members=${members##*:}
  if [ -z "$user" ] || [ "$group" != "$user" ] || { [ -n "$members" ] && [ "$members" != "$user" ]; }; then
    printf 'the group %s may write in it (mode %o)\n' "$(shown "$group")" "$mode"
  fi
}

enter_folders() {
  local name why names
  cd / || die "cannot enter /"
  readarray -d / -t names < <(printf '%s' "${1#/}")
  for name in "${names[@]}"; do
    [ -n "$name" ] || continue
    if [ ! -e "$name" ]; then
      why=$(unsafe_here)
      [ -z "$why" ] || die "not making $(shown "$name") in $(shown "$PWD"): $why"
      # Another run may make it meanwhile.
      why=$(mkdir -m 700 -- "$name" 2>&1) || [ -d "$name" ] ||
        die "cannot make $(shown "$PWD/$name"): ${why##*: }"
    fi
    cd -P -- "$name" 2>/dev/null || die "cannot enter $(shown "$PWD/$name")"
  done
}
