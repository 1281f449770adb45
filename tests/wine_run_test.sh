#!/usr/bin/env bash
# Tests of tools/wine-run with a stand-in wine: which prefixes it uses, makes
# or refuses (it deletes none it did not make, and takes a relative
# WINEPREFIX from the current folder), what a signal at any point leaves,
# and that at a terminal it puts the settings back after wine, keeping
# wine's status.
# Usage: wine_run_test.sh
set -u
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/tools/wine-run
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT


# The stand-in: wine64 and wineserver in $work/wine. `boot-mode` says what
# wineboot does: ok (the system libraries appear), fail (nothing appears),
# second (only from the second boot on), slow (fails after a second), slow-ok
# (works after a second), hang (notes its pid in boot-pids and sleeps), or
# stubborn (hang, ignoring SIGTERM). A program run logs the prefix and its
# arguments, then (noting its pid in run-pid) does what RAW_AND says after
# making the terminal raw: an exit status, a signal, a sleep of 10 s or 2 s
# (short), or a sleep that a signal ends with status 3 (handles). wineboot
# runs the script boot-hook first if there is one; hostname (wine-run's
# first call in a prefix) logs the prefix and runs the script hostname-hook
# if there is one. The wineserver logs how
# it was run; with server-hangs, its -k notes its pid in server-pids and
# hangs, deaf to HUP, INT and TERM.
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
    case \$mode in
      slow) sleep 1; mode=fail ;;
      slow-ok) sleep 1; mode=ok ;;
      hang) echo \$\$ >>"$stand_in/boot-pids"; exec sleep 30 ;;
      stubborn) trap "" TERM; echo \$\$ >>"$stand_in/boot-pids"; exec sleep 30 ;;
    esac
    if [ "\$mode" = second ]; then
      [ -e "$stand_in/booted-once" ] && mode=ok
      touch "$stand_in/booted-once"
    fi
    [ ! -e "$stand_in/boot-hook" ] || sh "$stand_in/boot-hook"
    if [ "\$mode" = ok ]; then
      mkdir -p "\$WINEPREFIX/drive_c/windows/system32"
      : >"\$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
    fi
    ;;
  hostname)
    echo "hostname \$WINEPREFIX" >>"\$log"
    [ ! -e "$stand_in/hostname-hook" ] || sh "$stand_in/hostname-hook"
    ;;
  *)
    echo "run \$WINEPREFIX \$*" >>"\$log"
    [ -z "\${RAW_AND-}" ] || echo \$\$ >"$stand_in/run-pid"
    case \${RAW_AND-} in
      '') ;;
      short) stty raw -echo; exec sleep 2 ;;
      status) stty raw -echo; exit 3 ;;
      INT) stty raw -echo; kill -INT \$\$ ;;
      sleep) stty raw -echo; exec sleep 10 ;;
      handles) stty raw -echo; trap 'exit 3' HUP INT TERM; sleep 10 & wait ;;
    esac
    ;;
esac
STUB
cat >"$stand_in/wineserver" <<STUB
#!/bin/sh
echo "server \$*" >>"$stand_in/log"
if [ "\$1" = -k ] && [ -e "$stand_in/server-hangs" ]; then
  echo \$\$ >>"$stand_in/server-pids"
  trap '' HUP INT TERM
  exec sleep 60
fi
STUB
chmod +x "$stand_in/wine64" "$stand_in/wineserver"

# Lines of the log for a program run.
runs() { grep -c '^run ' "$stand_in/log"; }

# Each folder case: name | setup | WINEPREFIX (relative names are taken in
# $home; "-" leaves it unset, with HOME=$home) | boot mode | status | message
# part | what must hold afterwards.
#   setup:  none, user (a folder holding "precious"), file (a file), ready (a
#           prefix that wine-run finished), half (a prefix booted, but not
#           marked ready), link (keep, a link to a finished prefix real),
#           dangling (keep, a link to the missing folder real), open-777
#           (the default's folder newton/ writable by all: the caller's),
#           own-group (newton/ of mode 775, the user's own group: umask
#           002), private-link (newton/ a link to a private folder of the
#           user's)
#   after:  kept (nothing changed, the program not run), ready (used and
#           ready), gone (nothing left in $home but what was there and the
#           cache folders), linked (the link kept, its folder used)
folder_cases=(
  "a relative folder of the user's|user|keep|ok|1|cannot use the wine prefix HOME/keep: it is not a prefix that wine-run finished|kept"
  "the user's own .wine, named from HOME|user|.wine|ok|1|HOME/.wine: it is not a prefix that wine-run finished|kept"
  "a half-booted prefix is not taken as ready|half|HOME/keep|ok|1|is not a prefix that wine-run finished|kept"
  "a file, not a folder|file|HOME/keep|ok|1|HOME/keep: it is not a prefix|kept"
  "the root folder|none|/|ok|1|it is not a folder's own name|kept"
  "the root folder, written //|none|//|ok|1|it is not a folder's own name|kept"
  "the root folder, written /.|none|/.|ok|1|it is not a folder's own name|kept"
  "the root folder, written /./|none|/./|ok|1|it is not a folder's own name|kept"
  "the root folder, written /tmp/..|none|/tmp/..|ok|1|it is not a folder's own name|kept"
  "the root folder, as . from /|from-root|.|ok|1|it is not a folder's own name|kept"
  "a new folder in one that does not exist|none|HOME/new/x|ok|1|cannot enter the folder that holds it|kept"
  "a finished prefix: used, not booted|ready|HOME/keep|fail|0||ready"
  "a finished prefix named HOME/keep/.|ready|HOME/keep/.|fail|0||ready"
  "a link to a finished prefix|link|HOME/keep|fail|0||linked"
  "a link to a missing folder|dangling|HOME/keep|ok|1|not a prefix that wine-run finished|kept"
  "a relative name of a new folder is made absolute|none|new|ok|0||ready"
  "a new folder named with a trailing slash, where wineboot fails|none|HOME/new/|fail|1|wineboot failed three times|gone"
  "the default, in the user's cache|none|-|ok|0||ready"
  "the default, where the first boot stops early|none|-|second|0|stopped early \(attempt 1\); booting again|ready"
  "the default, where wineboot always fails|none|-|fail|1|wineboot failed three times|gone"
  "the default, with a relative HOME|relative-home|-|ok|1|no absolute [H]OME for the default prefix|kept"
  "the default, where its folder is writable by all (the caller's)|open-777|-|ok|0||ready"
  "the default, where the user's own group may write in its folder (umask 002)|own-group|-|ok|0||ready"
  "the default, where its folder is a link to a private one|private-link|-|ok|0||ready"
)
for c in "${folder_cases[@]}"; do
  IFS='|' read -r name setup named mode want message after <<<"$c"
  home=$work/home
  chmod 700 "$work"
  rm -rf "$home" "$stand_in/booted-once" "$work/victim"
  mkdir -p "$home"
  : >"$stand_in/log"
  echo "$mode" >"$stand_in/boot-mode"
  if [ "$named" = - ]; then
    prefix=$home/.cache/newton/wine-prefix
  else
    prefix=${named/HOME/$home}
    [ "${prefix#/}" != "$prefix" ] || prefix=$home/$prefix
    prefix=${prefix%/.}
  fi
  case $setup in
    user) mkdir -p "$prefix" && echo data >"$prefix/precious" ;;
    file) echo data >"$prefix" ;;
    ready) mkdir -p "$prefix" && : >"$prefix/.newton-ready" ;;
    half) mkdir -p "$prefix/drive_c/windows/system32" && : >"$prefix/drive_c/windows/system32/kernel32.dll" ;;
    link) mkdir "$home/real" && : >"$home/real/.newton-ready" && ln -s real "$home/keep" ;;
    dangling) ln -s real "$home/keep" ;;
    open-777) mkdir -p "$home/.cache/newton" && chmod 777 "$home/.cache/newton" ;;
    own-group) mkdir -p "$home/.cache/newton" && chmod 775 "$home/.cache/newton" ;;
    private-link) mkdir -p "$home/.cache" "$home/elsewhere" && chmod 700 "$home/elsewhere" && ln -s ../elsewhere "$home/.cache/newton" ;;
  esac
  before=$(cd "$home" && find . -printf '%p %m %u\n' | sort)
  (
    from=$home
    [ "$setup" != from-root ] || from=/
    cd "$from" || exit 99
    user_home=$home
    [ "$setup" != relative-home ] || user_home=home
    if [ "$named" = - ]; then unset WINEPREFIX; else export WINEPREFIX=${named/HOME/$home}; fi
    unset XDG_CACHE_HOME
    HOME=$user_home WINE64=$stand_in/wine64 timeout -k 2 30 \
      bash "$tool" program.exe arg </dev/null >"$work/out" 2>"$work/err"
  )
  status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    fail "$name" "did not end within 30 s"
    continue
  fi
  message=${message//HOME/$home}
  now=$(cd "$home" && find . -printf '%p %m %u\n' | sort)
  used=$prefix
  [ "$after" != linked ] || used=$home/real
  if [ "$status" != "$want" ]; then
    fail "$name" "exit status $status, expected $want; stderr: $(cat "$work/err")"
  elif [ -n "$message" ] && ! grep -q -E -- "$message" "$work/err"; then
    fail "$name" "message lacks '$message': $(cat "$work/err")"
  elif [ -n "$(find "$home" -name '.wine-run*')" ]; then
    fail "$name" "left a boot folder: $(find "$home" -name '.wine-run*')"
  elif [ "$mode" = fail ] && [ "$after" = gone ] &&
    { [ "$(grep -c '^boot ' "$stand_in/log")" != 3 ] || [ "$(grep -c 'booting again' "$work/err")" != 2 ]; }; then
    fail "$name" "not three boots, two said again: $(grep -c '^boot ' "$stand_in/log") boots; $(cat "$work/err")"
  elif [ "$(grep -c '^boot ' "$stand_in/log")" -gt 0 ] && [ "$(grep -c 'making the wine prefix .* (once; ' "$work/err")" != 1 ]; then
    fail "$name" "a boot not said once: $(cat "$work/err")"
  elif ! grep -q '^boot ' "$stand_in/log" && grep -q 'making the wine prefix' "$work/err"; then
    fail "$name" "a boot said, none run: $(cat "$work/err")"
  elif [ "$after" = kept ] && [ "$now" != "$before" ]; then
    fail "$name" "it changed: $(diff <(echo "$before") <(echo "$now") | tr '\n' ' ')"
  elif [ "$after" = kept ] && [ "$(runs)" != 0 ]; then
    fail "$name" "the program ran"
  elif [ "$after" = gone ] && [ -n "$(diff <(echo "$before") <(echo "$now") | grep '^>' | grep -vE '^> \./\.cache(/newton)? 700 ')" ]; then
    fail "$name" "left behind: $(diff <(echo "$before") <(echo "$now") | tr '\n' ' ')"
  elif { [ "$after" = ready ] || [ "$after" = linked ]; } && [ ! -e "$used/.newton-ready" ]; then
    fail "$name" "$used is not ready"
  elif [ "$after" = linked ] && [ "$(readlink "$home/keep")" != real ]; then
    fail "$name" "the link was replaced"
  elif [ "$setup" = none ] && [ "$after" = ready ] && [ "$named" = - ] && [ "$(stat -c %a "$home/.cache/newton")" != 700 ]; then
    fail "$name" "the folder it made has mode $(stat -c %a "$home/.cache/newton")"
  elif { [ "$after" = ready ] || [ "$after" = linked ]; } &&
    [ "$(grep -E '^(run|hostname) ' "$stand_in/log")" != "hostname $(cd -P "$used" && pwd)"$'\n'"run $(cd -P "$used" && pwd) program.exe arg" ]; then
    fail "$name" "wine ran as: $(grep -E '^(run|hostname) ' "$stand_in/log")"
  elif [ "$setup" = ready ] || [ "$setup" = link ] && grep -q '^boot ' "$stand_in/log"; then
    fail "$name" "a finished prefix was booted again"
  else
    pass "$name"
  fi
done

# A folder that holds the prefix in which the user may not write, or that
# the user may not enter (as another user, where the test runs as root):
# wine-run's own message, naming the prefix, and no shell error.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 711 "$work"
  for perm in 111 000; do
    name="a folder of mode $perm holds the prefix"
    rm -rf "$work/locked"
    mkdir -m "$perm" "$work/locked"
    chmod "$perm" "$work/locked"
    echo ok >"$stand_in/boot-mode"
    # A copy of the tools that the other user can read, wherever the clone is.
    mkdir -p "$work/tools-copy" && chmod 755 "$work/tools-copy"
    install -m 755 "$tool" "$root/tools/common.sh" "$work/tools-copy/"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
      WINEPREFIX="$work/locked/prefix" WINE64="$stand_in/wine64" timeout -k 2 30 bash "$work/tools-copy/wine-run" program.exe \
      </dev/null >"$work/out" 2>"$work/err"
    status=$?
    if [ $status -ne 1 ]; then
      fail "$name" "status $status: $(cat "$work/err")"
    elif ! grep -q "^wine-run: cannot use the wine prefix $work/locked/prefix: " "$work/err" || grep -q 'line [0-9]' "$work/err"; then
      fail "$name" "message: $(cat "$work/err")"
    else
      pass "$name"
    fi
  done
  chmod 700 "$work"
else
  echo "skip a folder the user may not write in or enter: needs root and setpriv"
fi

# The prefix made by someone else while wineboot runs (a run at the same
# time, or anyone): the rename replaces nothing, and what is there is judged
# as at the start: a finished prefix is used; an empty folder is refused and
# left as it was. Nothing of this run's is left beside it. Each: what
# appears | status.
for c in "ready|0" "empty|1"; do
  IFS='|' read -r kind want <<<"$c"
  name="a prefix made by someone else during the boot ($kind)"
  rm -rf "$work/meanwhile" && mkdir "$work/meanwhile"
  : >"$stand_in/log"
  echo ok >"$stand_in/boot-mode"
  made="mkdir '$work/meanwhile/p'"
  [ "$kind" = empty ] || made="$made && touch '$work/meanwhile/p/.newton-ready'"
  echo "$made" >"$stand_in/boot-hook"
  WINEPREFIX=$work/meanwhile/p WINE64=$stand_in/wine64 timeout -k 2 30 bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err"
  status=$?
  rm -f "$stand_in/boot-hook"
  theirs=$([ "$kind" = empty ] || echo .newton-ready)
  if [ $status != "$want" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ "$want" = 1 ] && ! grep -q "cannot use the wine prefix $work/meanwhile/p: it is not a prefix that wine-run finished" "$work/err"; then
    fail "$name" "message: $(cat "$work/err")"
  elif [ "$(runs)" != $((1 - want)) ]; then
    fail "$name" "the program ran $(runs) times"
  elif [ "$(ls -A "$work/meanwhile/p")" != "$theirs" ]; then
    fail "$name" "what was there was changed: $(ls -A "$work/meanwhile/p" | tr '\n' ' ')"
  elif [ "$(ls -A "$work/meanwhile")" != p ]; then
    fail "$name" "left beside it: $(ls -A "$work/meanwhile" | tr '\n' ' ')"
  else
    pass "$name: status $status, what was there left as it was"
  fi
done

# WINEPREFIX named through a link that is flipped to another finished
# prefix while wine-run runs: at wine's first call in the prefix (a prefix
# that exists), or during the boot (a new one). Every call of wine, from
# start to end, is in the one prefix first found. Each: when | the prefix
# under the link at the start.
for c in "hostname|ready" "boot|missing"; do
  IFS='|' read -r when start <<<"$c"
  name="a link at WINEPREFIX flipped during the $when"
  rm -rf "$work/good" "$work/evil" "$work/l"
  mkdir -p "$work/good" "$work/evil/p" && : >"$work/evil/p/.newton-ready"
  [ "$start" = missing ] || { mkdir "$work/good/p" && : >"$work/good/p/.newton-ready"; }
  ln -s good "$work/l"
  echo "ln -sfn evil '$work/l'" >"$stand_in/$when-hook"
  : >"$stand_in/log"
  echo ok >"$stand_in/boot-mode"
  WINEPREFIX=$work/l/p WINE64=$stand_in/wine64 timeout -k 2 30 bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err"
  status=$?
  rm -f "$stand_in/$when-hook"
  prefixes=$(grep -E '^(hostname|run) ' "$stand_in/log" | awk '{ print $2 }' | sort -u)
  if [ "$(readlink "$work/l")" != evil ]; then
    fail "$name" "the link was never flipped: $(cat "$work/err")"
  elif [ $status != 0 ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ "$prefixes" != "$work/good/p" ] || [ "$(runs)" != 1 ]; then
    fail "$name" "wine ran in: $(grep -E '^(hostname|run) ' "$stand_in/log" | tr '\n' ' ')"
  elif [ ! -e "$work/good/p/.newton-ready" ] || [ "$(ls -A "$work/evil/p")" != .newton-ready ]; then
    fail "$name" "the prefixes: $(ls -A "$work/good" "$work/evil/p" | tr '\n' ' ')"
  else
    pass "$name: wine in $work/good/p from start to end"
  fi
done
rm -rf "$work/good" "$work/evil" "$work/l"

# wine64 found through a relative PATH entry (PATH=bin:$PATH): found once,
# from the current folder, and run from there, for a prefix elsewhere.
name="wine64 found through a relative PATH entry"
rm -rf "$work/relative" "$work/elsewhere" && mkdir -p "$work/relative/bin" "$work/elsewhere"
ln -s "$stand_in/wine64" "$work/relative/bin/wine64"
: >"$stand_in/log"
echo ok >"$stand_in/boot-mode"
(cd "$work/relative" && unset WINE64 && PATH=bin:$PATH WINEPREFIX=$work/elsewhere/p timeout -k 2 30 \
  bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err")
status=$?
if [ $status != 0 ]; then
  fail "$name" "status $status: $(cat "$work/err")"
elif [ "$(grep '^run ' "$stand_in/log")" != "run $work/elsewhere/p program.exe" ]; then
  fail "$name" "wine ran as: $(grep '^run ' "$stand_in/log")"
else
  pass "$name: booted and run"
fi

# WINE64 a name without a slash: found through PATH, not taken as a file in
# the current folder (which holds none).
name="WINE64=wine64, found through PATH"
rm -rf "$work/bare" && mkdir -p "$work/bare/bin" "$work/bare/cwd"
ln -s "$stand_in/wine64" "$work/bare/bin/wine64"
: >"$stand_in/log"
echo ok >"$stand_in/boot-mode"
(cd "$work/bare/cwd" && PATH=$work/bare/bin:$PATH WINE64=wine64 WINEPREFIX=$work/bare/p timeout -k 2 30 \
  bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err")
status=$?
if [ $status != 0 ] || [ "$(grep '^run ' "$stand_in/log")" != "run $work/bare/p program.exe" ]; then
  fail "$name" "status $status: $(cat "$work/err"); wine ran as: $(grep '^run ' "$stand_in/log")"
else
  pass "$name: booted and run"
fi

# Another user makes a folder at the name the boot folder had, right after
# the rename (an mv first in PATH that does the rename, then, as nobody,
# mkdir at its source): wine-run removes only what it made, so whatever
# nobody could make there stays. In a sticky folder all may write in.
name="a folder another user makes where the boot folder was"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  rm -rf "$work/shared" && mkdir -p "$work/shared/bin" "$work/shared/tmp" && chmod 1777 "$work/shared/tmp"
  chmod 711 "$work"  # (nobody may pass through to it)
  cat >"$work/shared/bin/mv" <<STUB
#!/bin/sh
$(command -v mv) "\$@"; status=\$?
for a; do last=\$source; source=\$a; done
setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir "\$last" 2>/dev/null && echo "\$last" >>"$work/shared/planted"
exit \$status
STUB
  chmod 755 "$work/shared/bin/mv"
  : >"$stand_in/log"
  echo ok >"$stand_in/boot-mode"
  PATH=$work/shared/bin:$PATH WINE64=$stand_in/wine64 WINEPREFIX=$work/shared/tmp/p timeout -k 2 30 \
    bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err"
  status=$?
  gone=
  for d in $(cat "$work/shared/planted" 2>/dev/null); do [ -d "$d" ] || gone="$gone $d"; done
  if [ $status != 0 ] || [ ! -e "$work/shared/tmp/p/.newton-ready" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ -n "$gone" ]; then
    fail "$name" "removed the other user's folder:$gone"
  else
    pass "$name: left as it was ($(cat "$work/shared/planted" 2>/dev/null | wc -l) made)"
  fi
  rm -rf "$work/shared"
  chmod 700 "$work"
else
  echo "skip $name: needs root and setpriv"
fi

# A wineserver -k that hangs, deaf to signals, as the first boot is cut
# short by a Ctrl-C: wine-run still ends (within 15 s), with 130, the boot
# folder gone and the hanging server ended.
name="a hanging wineserver -k after a Ctrl-C during the first boot"
rm -rf "$work/booting" "$stand_in/boot-pids" "$stand_in/server-pids"
mkdir "$work/booting"
: >"$stand_in/log" && : >"$stand_in/server-hangs"
echo hang >"$stand_in/boot-mode"
(WINEPREFIX=$work/booting/p WINE64=$stand_in/wine64 exec setsid env --default-signal \
  bash "$tool" program.exe </dev/null >/dev/null 2>&1) &
pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$stand_in/boot-pids" ] && break
  sleep 0.1
done
kill -INT -- -"$pid"
for ((i = 0; i < 150; i++)); do
  running "$pid" || break
  sleep 0.1
done
hung=
if running "$pid"; then
  hung=1
  kill -KILL -- -"$pid"
  for p in $(cat "$stand_in/server-pids" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
fi
wait "$pid"
status=$?
server_left=
for p in $(cat "$stand_in/server-pids" 2>/dev/null); do
  running "$p" && server_left="$server_left $p" && kill -KILL "$p"
done
for p in $(cat "$stand_in/boot-pids" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
if [ -n "$hung" ]; then
  fail "$name" "still running 15 s after the signal"
elif [ ! -s "$stand_in/server-pids" ]; then
  fail "$name" "wineserver -k never ran: $(tr '\n' ' ' <"$stand_in/log")"
elif [ -n "$server_left" ]; then
  fail "$name" "the hanging wineserver runs on:$server_left"
elif [ "$status" != 130 ]; then
  fail "$name" "status $status"
elif [ -n "$(ls -A "$work/booting")" ]; then
  fail "$name" "left behind: $(ls -A "$work/booting" | tr '\n' ' ')"
else
  pass "$name: status 130, nothing left"
fi
rm -f "$stand_in/server-hangs"

# The command line: no PROGRAM is the usage on standard error with status
# 2, -h the contract on standard output with status 0; nothing booted.
for c in "|2|err" "-h|0|out" "--help|0|out"; do
  IFS='|' read -r arg want where <<<"$c"
  : >"$stand_in/log"
  echo ok >"$stand_in/boot-mode"
  rm -rf "$work/cli-prefix"
  # shellcheck disable=SC2086
  WINEPREFIX=$work/cli-prefix WINE64=$stand_in/wine64 timeout 30 bash "$tool" $arg </dev/null >"$work/cli.out" 2>"$work/cli.err"
  status=$?
  if [ $status != "$want" ]; then
    fail "command line '$arg'" "status $status, expected $want"
  elif ! grep -q 'tools/wine-run PROGRAM.exe' "$work/cli.$where"; then
    fail "command line '$arg'" "no usage on std$where"
  elif [ -s "$stand_in/log" ] || [ -e "$work/cli-prefix" ]; then
    fail "command line '$arg'" "it went on: $(tr '\n' ' ' <"$stand_in/log")"
  else
    pass "command line '$arg': usage on std$where, status $status, nothing booted"
  fi
done
# -h on a standard output that cannot be written: status 1, one line of
# ours, none of sed's.
for redirect in full closed; do
  if [ $redirect = full ]; then bash "$tool" -h >/dev/full 2>"$work/err"; else bash "$tool" -h >&- 2>"$work/err"; fi
  status=$?
  if [ $status != 1 ] || [ "$(cat "$work/err")" != "wine-run: cannot write this text on standard output" ]; then
    fail "-h on a $redirect standard output" "status $status: $(cat "$work/err")"
  else
    pass "-h on a $redirect standard output: status 1, one line of ours"
  fi
done

# A signal during the first boot: Ctrl-C at the terminal (SIGINT to the
# process group) ends wineboot and wine-run with it; HUP or TERM to wine-run
# alone end it once the boot step ends. Either way: 128 + the signal's
# number, nothing left of the boot, no prefix (a later run boots anew), and
# on standard error wine-run's lines alone (bash says nothing of wine's
# end). Each: signal | to | boot mode.
boot_signal_cases=(
  "INT|group|hang"
  "TERM|group|hang"
  "HUP|group|hang"
  "TERM|alone|slow-ok"
  "HUP|alone|slow-ok"
)
for c in "${boot_signal_cases[@]}"; do
  IFS='|' read -r sig to mode <<<"$c"
  name="SIG$sig to the $([ "$to" = group ] && echo process group || echo tool alone) during the first boot"
  rm -rf "$work/booting" "$stand_in/boot-pids"
  mkdir "$work/booting"
  : >"$stand_in/log"
  echo "$mode" >"$stand_in/boot-mode"
  (WINEPREFIX=$work/booting/p WINE64=$stand_in/wine64 exec setsid env --default-signal \
    bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err") &
  pid=$!
  for ((i = 0; i < 100; i++)); do
    grep -q '^boot ' "$stand_in/log" && break
    sleep 0.1
  done
  if [ "$to" = group ]; then kill -"$sig" -- -"$pid"; else kill -"$sig" "$pid"; fi
  for ((i = 0; i < 100; i++)); do
    running "$pid" || break
    sleep 0.1
  done
  running "$pid" && kill -KILL -- -"$pid"
  wait "$pid"
  status=$?
  left_running=
  for p in $(cat "$stand_in/boot-pids" 2>/dev/null); do
    running "$p" && left_running="$left_running $p" && kill -KILL "$p"
  done
  if ! grep -q '^boot ' "$stand_in/log"; then
    fail "$name" "it never booted"
  elif [ "$status" != $((128 + $(kill -l "$sig"))) ]; then
    fail "$name" "status $status"
  elif [ "$(grep -c '^boot ' "$stand_in/log")" != 1 ] || [ "$(runs)" != 0 ]; then
    fail "$name" "it went on: $(tr '\n' ' ' <"$stand_in/log")"
  elif [ -n "$left_running" ]; then
    fail "$name" "wineboot runs on:$left_running"
  elif grep -q -v '^wine-run: ' "$work/err"; then
    fail "$name" "lines not of ours: $(grep -v '^wine-run: ' "$work/err" | tr '\n' ' ')"
  elif [ -n "$(ls -A "$work/booting")" ]; then
    fail "$name" "left behind: $(ls -A "$work/booting" | tr '\n' ' ')"
  else
    pass "$name: status $status, nothing left"
  fi
done

# A signal to wine-run alone as each of its forks returns, through the
# first boot and the run: 128 + the signal's number, nothing left of a boot,
# and the prefix either missing or finished.
fork_prepare() {
  rm -rf "$work/booting" && mkdir "$work/booting"
  echo ok >"$stand_in/boot-mode"
}
fork_check() {
  local left
  left=$(ls -A "$work/booting")
  [ -z "$left" ] || { [ "$left" = p ] && [ -e "$work/booting/p/.newton-ready" ]; } || echo "left behind: $left"
}
for sig in TERM INT HUP; do
  signal_at_each_fork "SIG$sig to wine-run alone as each fork returns" "$sig" fork_prepare fork_check \
    env WINEPREFIX="$work/booting/p" WINE64="$stand_in/wine64" bash "$tool" program.exe
done

# Two wine-runs at once on a new prefix (wineboot takes a second): both run
# the program in it, and only the prefix is left (the rename decides).
name="two wine-runs at once on a new prefix"
rm -rf "$work/together"
mkdir "$work/together"
: >"$stand_in/log"
echo slow-ok >"$stand_in/boot-mode"
for n in 1 2; do
  (WINEPREFIX=$work/together/p WINE64=$stand_in/wine64 timeout -k 2 30 bash "$tool" program.exe \
    </dev/null >/dev/null 2>"$work/err-$n"; echo $? >"$work/status-$n") &
done
wait
if [ "$(cat "$work/status-1") $(cat "$work/status-2")" != "0 0" ]; then
  fail "$name" "status $(cat "$work/status-1") and $(cat "$work/status-2"): $(cat "$work/err-1" "$work/err-2")"
elif [ "$(grep -c "^run $work/together/p program.exe" "$stand_in/log")" != 2 ]; then
  fail "$name" "the program ran as: $(grep '^run ' "$stand_in/log" | tr '\n' ' ')"
elif [ "$(ls -A "$work/together")" != p ] || [ ! -e "$work/together/p/.newton-ready" ]; then
  fail "$name" "left: $(ls -A "$work/together" | tr '\n' ' ')"
else
  pass "$name: both ran in one finished prefix"
fi

# A FIFO named as wine64: not waited on, wine-run ends with the failure.
name="a FIFO named as wine64"
mkfifo "$work/fifo-wine64" && chmod 755 "$work/fifo-wine64"
WINEPREFIX=$work/fifo-prefix WINE64=$work/fifo-wine64 timeout 20 bash "$tool" program.exe </dev/null >/dev/null 2>"$work/err"
status=$?
if [ $status = 124 ] || [ $status = 0 ]; then
  fail "$name" "status $status (124: it waited): $(cat "$work/err")"
else
  pass "$name: status $status, nothing waited on"
fi

# wine64 found on PATH through a symbolic link (as Debian's /usr/bin/wine64
# into /usr/lib/wine): its wineserver and its 32-bit wine are those beside
# what the link names, so a 32-bit program runs, and the server used is that
# one.
name="wine64 on PATH as a symbolic link, a 32-bit program"
mkdir -p "$work/on-path"
ln -sf ../wine/wine64 "$work/on-path/wine64"
printf '#!/bin/sh\n' >"$stand_in/wine"
chmod +x "$stand_in/wine"
# A PE header: its offset at 60, "PE\0\0", then machine 0x14c (i386).
{ printf 'MZ'; head -c 58 /dev/zero; printf '\100\000\000\000'; printf 'PE\000\000\114\001'; } >"$work/program32.exe"
rm -rf "$work/path-prefix"
: >"$stand_in/log"
echo ok >"$stand_in/boot-mode"
(unset WINE64; PATH=$work/on-path:$PATH WINEPREFIX=$work/path-prefix timeout -k 2 30 \
  bash "$tool" "$work/program32.exe" </dev/null >/dev/null 2>"$work/err")
status=$?
if [ $status -ne 0 ]; then
  fail "$name" "status $status: $(cat "$work/err")"
elif ! grep -q '^server -w' "$stand_in/log" || [ "$(runs)" != 1 ]; then
  fail "$name" "the wineserver beside wine64 was not used: $(tr '\n' ' ' <"$stand_in/log")"
else
  pass "$name"
fi
rm -f "$stand_in/wine"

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

# At a terminal, under an interactive shell's job control, while the
# program runs: a Ctrl-C (SIGINT to the foreground job's group) ends the
# program (which dies of it, or handles it and exits 3) and wine-run with
# 130; HUP or TERM sent to wine-run alone end it once wine ends (2 s later),
# with 128 + the signal's number. The settings are put back each time.
for c in INT:group:sleep INT:group:handles HUP:alone:short TERM:alone:short; do
  IFS=: read -r sig to action <<<"$c"
  name="at a terminal: SIG$sig to $([ "$to" = group ] && echo the foreground job || echo wine-run alone), the program ${action/sleep/dying of it}"
  rm -f "$work/before" "$work/after" "$work/status" "$stand_in/run-pid"
  SHELL=/bin/sh WINEPREFIX=$prefix WINE64=$stand_in/wine64 RAW_AND=$action TOOL=$tool W=$work \
    timeout 30 script -qec 'stty -g >"$W/before"
      sh -ic "bash \"\$TOOL\" program.exe; echo \$? >\"\$W/status\"; stty -g >\"\$W/after\"; exit"' \
    /dev/null </dev/null >/dev/null 2>&1 &
  spid=$!
  wait_for_file "$stand_in/run-pid" 20
  program_pid=$(cat "$stand_in/run-pid" 2>/dev/null)
  if [ "$to" = group ]; then
    kill -s "$sig" -- -"$(ps -o pgid= -p "$program_pid" | tr -d ' ')"
  else
    kill -s "$sig" "$(ps -o ppid= -p "$program_pid" | tr -d ' ')"
  fi
  wait "$spid"
  status=$(cat "$work/status" 2>/dev/null)
  want=$((128 + $(kill -l "$sig")))
  if [ -z "$program_pid" ]; then
    fail "$name" "the program never ran"
  elif [ "$status" != "$want" ]; then
    fail "$name" "status '$status', expected $want"
  elif [ "$(cat "$work/after" 2>/dev/null)" != "$(cat "$work/before")" ]; then
    fail "$name" "settings not put back"
  else
    pass "$name: status $status, settings put back"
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
