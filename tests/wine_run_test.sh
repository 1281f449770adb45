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
# wineboot does: ok (the system libraries appear), fail (nothing appears),
# second (only from the second boot on), or slow (fails after a second). A program run logs the prefix and
# its arguments, then does what RAW_AND exit status or signal says.
stand_in=$work/wine
mkdir -p "$stand_in"
cat >"$stand_in/wine64" <<STUB
#!/bin/sh
log=$stand_in/log
case \$1 in
  wineboot)
    echo "boot \$WINEPREFIX" >>"\$log"
    # Never anywhere but in the test's own folder, whatever wine-run asks.
    case \$WINEPREFIX in "$work"/*) ;; *) exit 1 ;; esac
    mode=\$(cat "$stand_in/boot-mode")
    if [ "\$mode" = slow ]; then
      sleep 1
      mode=fail
    fi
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
      sleep) stty raw -echo; exec sleep 10 ;;
    esac
    ;;
esac
STUB
printf '#!/bin/sh\n' >"$stand_in/wineserver"
chmod +x "$stand_in/wine64" "$stand_in/wineserver"

# Lines of the log for a program run.
runs() { grep -c '^run ' "$stand_in/log"; }

# Each folder case: name | setup | WINEPREFIX (relative names are taken in
# $home; "-" leaves it unset, with HOME=$home) | boot mode | status | message
# part | what must hold afterwards.
#   setup:  none, user (a folder holding "precious"), file (a file), other (a
#           folder of the user's owned by another user; as root only),
#           planted (a folder of the user's that all may write, holding a
#           marker of another user's; as root only), link (keep, a link to
#           the user's folder real), dangling (keep, a link to the missing
#           folder real), open (the default's private folder, writable by
#           all), private-link (the default's private folder, a link)
#   after:  kept (precious and nothing of ours), ready (used and ready),
#           gone (nothing left in $home but what was there), linked (the link
#           kept, its folder used and ready), private (ready, in a private
#           folder of mode 0700)
folder_cases=(
  "a relative folder of the user's where wineboot fails|user|keep|fail|1|cannot use the wine prefix HOME/keep: wineboot|kept"
  "the user's own .wine, named from HOME, where wineboot fails|user|.wine|fail|1|HOME/.wine: wineboot|kept"
  "an absolute folder of the user's where wineboot fails|user|HOME/keep|fail|1|is left as it is|kept"
  "a folder owned by another user|other|HOME/keep|ok|1|owned by another user|kept"
  "a marker planted by another user|planted|HOME/keep|fail|1|not a prefix that wine-run made|kept"
  "a file, not a folder|file|HOME/keep|ok|1|HOME/keep: it is not a folder|kept"
  "the root folder|none|/|ok|1|it is the root folder|kept"
  "the root folder, written //|none|//|ok|1|it is the root folder|kept"
  "a folder of the user's where wineboot works|user|HOME/keep|ok|0||ready"
  "a link to a folder of the user's|link|HOME/keep|ok|0||linked"
  "a link to a missing folder, where wineboot always fails|dangling|HOME/keep|fail|1|wineboot failed three times|gone"
  "a relative name of a new folder is made absolute|none|new/prefix|ok|0||ready"
  "a new folder named with a trailing slash, where wineboot fails|none|HOME/new/|fail|1|wineboot failed three times|gone"
  "a new folder in new folders, where wineboot fails|none|HOME/a/b/c|fail|1|wineboot failed three times|gone"
  "the default, in the user's cache|none|-|ok|0||private"
  "the default, where the first boot fails|none|-|second|0|incomplete \(attempt 1\); making it again|private"
  "the default, where its folder is writable by all|open|-|ok|1|can be written by other users|kept"
  "the default, where its folder is a link|private-link|-|ok|1|is not a folder|kept"
  "a prefix it makes, where wineboot always fails|none|HOME/made|fail|1|wineboot failed three times|gone"
)
for c in "${folder_cases[@]}"; do
  IFS='|' read -r name setup named mode want message after <<<"$c"
  home=$work/home
  chmod 700 "$work"
  rm -rf "$home" "$stand_in/log" "$stand_in/booted-once"
  mkdir -p "$home/tmp"
  : >"$stand_in/log"
  echo "$mode" >"$stand_in/boot-mode"
  if [ "$named" = - ]; then
    prefix=$home/.cache/newton/wine-prefix
  else
    prefix=${named/HOME/$home}
    [ "${prefix#/}" != "$prefix" ] || prefix=$home/$prefix
  fi
  case $setup in
    user) mkdir -p "$prefix" && echo data >"$prefix/precious" ;;
    file) echo data >"$prefix" ;;
    other | planted)
      if [ "$(id -u)" != 0 ]; then
        echo "skip $name: needs root"
        continue
      fi
      mkdir -p "$prefix" && echo data >"$prefix/precious"
      if [ "$setup" = other ]; then
        chown -R nobody "$prefix"
      else
        chmod 711 "$work" "$home" && chmod 777 "$prefix" && setpriv --reuid=nobody --regid=nogroup --clear-groups touch "$prefix/.made-by-wine-run"
      fi
      ;;
    link) mkdir "$home/real" && echo data >"$home/real/precious" && ln -s real "$home/keep" ;;
    dangling) ln -s real "$home/keep" ;;
    open) mkdir -p "$home/.cache/newton" && chmod 777 "$home/.cache/newton" ;;
    private-link) mkdir -p "$home/.cache" "$home/elsewhere" && ln -s ../elsewhere "$home/.cache/newton" ;;
  esac
  before=$(cd "$home" && find . | sort)
  (
    cd "$home" || exit 99
    if [ "$named" = - ]; then unset WINEPREFIX; else export WINEPREFIX=${named/HOME/$home}; fi
    unset XDG_CACHE_HOME
    HOME=$home TMPDIR=$home/tmp WINE64=$stand_in/wine64 bash "$tool" program.exe arg </dev/null >"$work/out" 2>"$work/err"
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
  elif [ "$mode" = fail ] && [ "$after" = gone ] && [ "$(grep -c 'making it again' "$work/err")" != 2 ]; then
    fail "$name" "not two attempts made again: $(cat "$work/err")"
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
      ready | linked | private)
        used=$prefix
        [ "$after" != linked ] || used=$home/real
        if [ ! -e "$used/.newton-ready" ]; then
          fail "$name" "$used is not ready"
        elif [ "$after" = linked ] && [ "$(readlink "$home/keep")" != real ]; then
          fail "$name" "the link was replaced"
        elif [ "$after" = private ] && [ "$(stat -c %a "$home/.cache/newton")" != 700 ]; then
          fail "$name" "its folder has mode $(stat -c %a "$home/.cache/newton")"
        elif [ "$setup" = user ] || [ "$setup" = link ] &&
             [ "$(cat "$used/precious" 2>/dev/null)" != data ]; then
          fail "$name" "the user's file is gone"
        elif [ "$(grep '^run ' "$stand_in/log")" != "run $used program.exe arg" ]; then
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

# A folder that holds the prefix which the user may not read (as another
# user, where the test runs as root): wine-run's own message, naming the
# folder and the reason.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 711 "$work"
  for perm in 333 111; do
    name="a folder the user may not read (mode $perm) holds the prefix"
    rm -rf "$work/locked"
    mkdir -m "$perm" "$work/locked"
    chmod "$perm" "$work/locked"
    echo ok >"$stand_in/boot-mode"
    # A copy of the tool that the other user can read, wherever the clone is.
    install -m 755 "$tool" "$work/wine-run-copy"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
      WINEPREFIX="$work/locked/prefix" WINE64="$stand_in/wine64" bash "$work/wine-run-copy" program.exe \
      </dev/null >"$work/out" 2>"$work/err"
    status=$?
    if [ $status -ne 1 ]; then
      fail "$name" "status $status: $(cat "$work/err")"
    elif ! grep -q "^wine-run: .*$work/locked.*: Permission denied$" "$work/err" || grep -q 'line [0-9]' "$work/err"; then
      fail "$name" "message: $(cat "$work/err")"
    else
      pass "$name"
    fi
  done
  chmod 700 "$work"
else
  echo "skip a folder the user may not read: needs root and setpriv"
fi

# Ended during its first boot: nothing of it goes on booting, and after
# SIGTERM nothing it made is left. Each: signal | whether its folder must go.
echo slow >"$stand_in/boot-mode"
for sig in TERM KILL; do
  name="SIG$sig during the first boot"
  rm -rf "$work/booting"
  mkdir "$work/booting"
  : >"$stand_in/log"
  WINEPREFIX=$work/booting/p/q WINE64=$stand_in/wine64 bash "$tool" program.exe </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep 0.5
  kill -"$sig" "$pid"
  wait "$pid" 2>/dev/null
  boots=$(grep -c '^boot ' "$stand_in/log")
  sleep 3
  if [ "$(grep -c '^boot ' "$stand_in/log")" != "$boots" ]; then
    fail "$name" "it went on booting: $(tr '\n' ' ' <"$stand_in/log")"
  elif [ "$sig" = TERM ] && [ -n "$(ls -A "$work/booting")" ]; then
    fail "$name" "left behind: $(find "$work/booting" | tr '\n' ' ')"
  else
    pass "$name"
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

# Sent to wine-run alone at a terminal, while the program runs (the stand-in
# leaves the terminal raw and sleeps 10 s): handed on to wine, the settings
# put back, 128 + the signal's number, at once.
for sig in HUP INT TERM; do
  name="at a terminal: SIG$sig sent to wine-run alone"
  rm -f "$work/before" "$work/after" "$work/status"
  start=$SECONDS
  SHELL=/bin/sh WINEPREFIX=$prefix WINE64=$stand_in/wine64 RAW_AND=sleep TOOL=$tool W=$work SIG=$sig \
    timeout 20 script -qec 'stty -g >"$W/before"
      sh -c "(sleep 1; kill -s $SIG \$\$) & exec bash \"\$TOOL\" program.exe"
      echo $? >"$W/status"; stty -g >"$W/after"' /dev/null </dev/null >/dev/null 2>&1
  took=$((SECONDS - start))
  status=$(cat "$work/status" 2>/dev/null)
  want=$((128 + $(kill -l "$sig")))
  if [ "$status" != "$want" ]; then
    fail "$name" "status '$status', expected $want"
  elif [ "$took" -gt 5 ]; then
    fail "$name" "took $took s: it waited for the program"
  elif [ "$(cat "$work/after" 2>/dev/null)" != "$(cat "$work/before")" ]; then
    fail "$name" "settings not put back"
  else
    pass "$name: status $status in $took s, settings put back"
  fi
done

# In the background of an interactive shell (dash, job control): it ends
# without being stopped for touching a terminal that is not its own.
name="at a terminal, in the background"
rm -f "$work/status"
SHELL=/bin/sh WINEPREFIX=$prefix WINE64=$stand_in/wine64 RAW_AND='' TOOL=$tool W=$work \
  timeout 20 script -qec 'sh -ic "bash \"\$TOOL\" program.exe >/dev/null & wait \$!; echo \$? >\"\$W/status\"; exit"' \
  /dev/null </dev/null >/dev/null 2>&1
status=$(cat "$work/status" 2>/dev/null)
if [ "$status" != 0 ]; then
  fail "$name" "status '$status' (stopped, or cut off after 20 s?)"
else
  pass "$name: status 0"
fi

summary "wine-run"
