#!/usr/bin/env bash
# Tests of tools/wine-run with a stand-in wine: which folders it uses, makes,
# makes again or refuses (it deletes none it did not make, leaves no lock
# file, and takes a relative WINEPREFIX from the current folder), and that at
# a terminal it puts the settings back after wine, keeping wine's status.
# Usage: wine_run_test.sh
set -u
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/tools/wine-run
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT


# The stand-in: wine64 and wineserver in $work/wine. `boot-mode` says what
# wineboot does: ok (the system libraries appear), fail (nothing appears), or
# second (only from the second boot on). A program run logs the prefix and
# its arguments, then does what RAW_AND exit status or signal says.
stand_in=$work/wine
mkdir -p "$stand_in"
cat >"$stand_in/wine64" <<STUB
#!/bin/sh
log=$stand_in/log
case \$1 in
  wineboot)
    echo "boot \$WINEPREFIX" >>"\$log"
    mode=\$(cat "$stand_in/boot-mode")
    if [ "\$mode" = second ]; then
      [ -e "$stand_in/booted-once" ] && mode=ok
      touch "$stand_in/booted-once"
    fi
    if [ "\$mode" = ok ]; then
      mkdir -p "\$WINEPREFIX/drive_c/windows/system32"
      : >"\$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
    fi
    ;;
  hostname) ;;
  *)
    echo "run \$WINEPREFIX \$*" >>"\$log"
    case \${RAW_AND-} in
      '') ;;
      status) stty raw -echo; exit 3 ;;
      INT) stty raw -echo; kill -INT \$\$ ;;
    esac
    ;;
esac
STUB
printf '#!/bin/sh\n' >"$stand_in/wineserver"
chmod +x "$stand_in/wine64" "$stand_in/wineserver"

# Lines of the log for a program run.
runs() { grep -c '^run ' "$stand_in/log"; }

# Each folder case: name | setup | WINEPREFIX (relative names are taken in
# $home; "-" leaves it unset, with TMPDIR=$home/tmp) | boot mode | status |
# message part | what must hold afterwards.
#   setup:  none, user (a folder holding "precious"), file (a file), other (a
#           folder of the user's owned by another user; as root only)
#   after:  kept (precious and nothing of ours), ready (used and ready),
#           gone (nothing left in $home but what was there)
folder_cases=(
  "a relative folder of the user's where wineboot fails|user|keep|fail|1|cannot use the wine prefix HOME/keep: wineboot|kept"
  "the user's own .wine, named from HOME, where wineboot fails|user|.wine|fail|1|HOME/.wine: wineboot|kept"
  "an absolute folder of the user's where wineboot fails|user|HOME/keep|fail|1|is left as it is|kept"
  "a folder owned by another user|other|HOME/keep|ok|1|owned by another user|kept"
  "a file, not a folder|file|HOME/keep|ok|1|HOME/keep: it is not a folder|kept"
  "a folder of the user's where wineboot works|user|HOME/keep|ok|0||ready"
  "a relative name of a new folder is made absolute|none|new/prefix|ok|0||ready"
  "a prefix it makes, where the first boot fails|none|-|second|0|incomplete \(attempt 1\); making it again|ready"
  "a prefix it makes, where wineboot always fails|none|HOME/made|fail|1|wineboot failed three times|gone"
)
for c in "${folder_cases[@]}"; do
  IFS='|' read -r name setup named mode want message after <<<"$c"
  home=$work/home
  rm -rf "$home" "$stand_in/log" "$stand_in/booted-once"
  mkdir -p "$home/tmp"
  : >"$stand_in/log"
  echo "$mode" >"$stand_in/boot-mode"
  if [ "$named" = - ]; then
    prefix=$home/tmp/newton-wine-$(id -u)
  else
    prefix=${named/HOME/$home}
    [ "${prefix#/}" != "$prefix" ] || prefix=$home/$prefix
  fi
  case $setup in
    user) mkdir -p "$prefix" && echo data >"$prefix/precious" ;;
    file) echo data >"$prefix" ;;
    other)
      if [ "$(id -u)" != 0 ]; then
        echo "skip $name: needs root"
        continue
      fi
      mkdir -p "$prefix" && echo data >"$prefix/precious" && chown -R nobody "$prefix"
      ;;
  esac
  before=$(cd "$home" && find . | sort)
  (
    cd "$home" || exit 99
    if [ "$named" = - ]; then unset WINEPREFIX; else export WINEPREFIX=${named/HOME/$home}; fi
    TMPDIR=$home/tmp WINE64=$stand_in/wine64 bash "$tool" program.exe arg </dev/null >"$work/out" 2>"$work/err"
  )
  status=$?
  message=${message//HOME/$home}
  now=$(cd "$home" && find . | sort)
  if [ "$status" != "$want" ]; then
    fail "$name" "exit status $status, expected $want; stderr: $(cat "$work/err")"
  elif [ -n "$message" ] && ! grep -q -E -- "$message" "$work/err"; then
    fail "$name" "message lacks '$message': $(cat "$work/err")"
  elif find "$home" -name '*.lock' | grep -q .; then
    fail "$name" "left a lock file: $(find "$home" -name '*.lock')"
  else
    case $after in
      kept)
        if [ "$now" != "$before" ]; then
          fail "$name" "the folder changed: $(diff <(echo "$before") <(echo "$now") | tr '\n' ' ')"
        elif [ "$(runs)" != 0 ]; then
          fail "$name" "the program ran"
        else
          pass "$name"
        fi
        ;;
      ready)
        if [ ! -e "$prefix/.newton-ready" ]; then
          fail "$name" "$prefix is not ready"
        elif [ "$setup" = user ] && [ "$(cat "$prefix/precious" 2>/dev/null)" != data ]; then
          fail "$name" "the user's file is gone"
        elif [ "$(grep '^run ' "$stand_in/log")" != "run $prefix program.exe arg" ]; then
          fail "$name" "wine ran as: $(grep '^run ' "$stand_in/log")"
        else
          pass "$name"
        fi
        ;;
      gone)
        if [ "$now" != "$before" ]; then
          fail "$name" "left behind: $(diff <(echo "$before") <(echo "$now") | tr '\n' ' ')"
        else
          pass "$name"
        fi
        ;;
    esac
  fi
done

# At a terminal (a pty of script(1), under dash): the stand-in leaves the
# terminal raw and then exits with a status or dies of SIGINT. The settings
# are those from before, and the status is the program's.
# Each: name | what the stand-in does | status
terminal_cases=(
  "raw, then exit status 3|status|3"
  "raw, then killed by SIGINT|INT|130"
)
prefix=$work/terminal-prefix
echo ok >"$stand_in/boot-mode"
for c in "${terminal_cases[@]}"; do
  IFS='|' read -r name action want <<<"$c"
  rm -f "$work/before" "$work/after" "$work/status"
  SHELL=/bin/sh WINEPREFIX=$prefix WINE64=$stand_in/wine64 RAW_AND=$action TOOL=$tool W=$work \
    script -qec 'stty -g >"$W/before"; bash "$TOOL" program.exe; echo $? >"$W/status"; stty -g >"$W/after"' \
    /dev/null </dev/null >/dev/null 2>&1
  status=$(cat "$work/status" 2>/dev/null)
  if [ ! -s "$work/before" ] || [ ! -s "$work/after" ]; then
    fail "at a terminal: $name" "no settings read"
  elif [ "$(cat "$work/after")" != "$(cat "$work/before")" ]; then
    fail "at a terminal: $name" "settings $(cat "$work/after"), before $(cat "$work/before")"
  elif [ "$status" != "$want" ]; then
    fail "at a terminal: $name" "status '$status', expected $want"
  else
    pass "at a terminal: $name: settings put back, status $status"
  fi
done

summary "wine-run"
