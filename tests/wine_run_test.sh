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
# second (only from the second boot on), slow (fails after a second), slow-ok
# (works after a second), hang (notes its pid in boot-pids and sleeps), or
# stubborn (hang, ignoring SIGTERM). A program run logs the prefix and its
# arguments, then does what RAW_AND says: an exit status after making the
# terminal raw, a signal, a sleep, or a sleep that a signal ends with status
# 3 (handles). The wineserver logs how it was run.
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
      handles) stty raw -echo; trap 'exit 3' HUP INT TERM; sleep 10 & wait ;;
    esac
    ;;
esac
STUB
printf '#!/bin/sh\necho "server $*" >>"%s/log"\n' "$stand_in" >"$stand_in/wineserver"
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
  "the root folder, written /.|none|/.|ok|1|it is the root folder|kept"
  "the root folder, written /./|none|/./|ok|1|it is the root folder|kept"
  "the root folder, written //.|none|//.|ok|1|it is the root folder|kept"
  "the root folder, written /tmp/..|none|/tmp/..|ok|1|it is the root folder|kept"
  "the root folder, as . from /|from-root|.|ok|1|it is the root folder|kept"
  "a new folder below one that does not exist, with ..|none|HOME/new/../x|ok|1|names . or .. below a folder that does not exist|kept"
  "a folder of the user's where wineboot works|user|HOME/keep|ok|0||ready"
  "a link to a folder of the user's|link|HOME/keep|ok|0||linked"
  "a link to a missing folder|dangling|HOME/keep|ok|1|HOME/keep is a symbolic link to nothing|kept"
  "a relative name of a new folder is made absolute|none|new/prefix|ok|0||ready"
  "a new folder named with a trailing slash, where wineboot fails|none|HOME/new/|fail|1|wineboot failed three times|gone"
  "a new folder in new folders, where wineboot fails|none|HOME/a/b/c|fail|1|wineboot failed three times|gone"
  "the default, in the user's cache|none|-|ok|0||private"
  "the default, where the first boot fails|none|-|second|0|incomplete \(attempt 1\); making it again|private"
  "the default, where wineboot always fails|none|-|fail|1|wineboot failed three times|gone"
  "the default, with a relative HOME|relative-home|-|ok|1|not an absolute path \\(home\\)|kept"
  "the default, where its folder is writable by all|open|-|ok|1|can be written by other users \(mode 777\)|kept"
  "the default, where its folder is writable by its group|open-775|-|ok|1|can be written by other users \(mode 775\)|kept"
  "the default, where its folder is writable by others alone|open-757|-|ok|1|can be written by other users \(mode 757\)|kept"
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
    open-775) mkdir -p "$home/.cache/newton" && chmod 775 "$home/.cache/newton" ;;
    open-757) mkdir -p "$home/.cache/newton" && chmod 757 "$home/.cache/newton" ;;
    private-link) mkdir -p "$home/.cache" "$home/elsewhere" && ln -s ../elsewhere "$home/.cache/newton" ;;
  esac
  before=$(cd "$home" && find . | sort)
  (
    from=$home
    [ "$setup" != from-root ] || from=/
    cd "$from" || exit 99
    user_home=$home
    [ "$setup" != relative-home ] || user_home=home
    if [ "$named" = - ]; then unset WINEPREFIX; else export WINEPREFIX=${named/HOME/$home}; fi
    unset XDG_CACHE_HOME
    HOME=$user_home TMPDIR=$home/tmp WINE64=$stand_in/wine64 timeout -k 2 30 \
      bash "$tool" program.exe arg </dev/null >"$work/out" 2>"$work/err"
  )
  status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    fail "$name" "did not end within 30 s"
    continue
  fi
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
    mkdir -p "$work/tools-copy" && chmod 755 "$work/tools-copy"
    install -m 755 "$tool" "$root/tools/common.sh" "$work/tools-copy/"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
      WINEPREFIX="$work/locked/prefix" WINE64="$stand_in/wine64" timeout -k 2 30 bash "$work/tools-copy/wine-run" program.exe \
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

# Ended during its first boot: nothing of it goes on booting, the helper
# that boots is ended with it (also one that ignores SIGTERM), and after a
# signal it can catch nothing it made is left (for the default prefix, its
# folder newton/ and the cache folder it made too). Each: signal | boot mode
# | prefix ("-": the default, in HOME's cache) | whether its helper must be
# ended and what it made taken away.
boot_signal_cases=(
  "TERM|hang|$work/booting/p/q|yes"
  "TERM|stubborn|$work/booting/p/q|yes"
  "INT|hang|-|yes"
  "HUP|slow|$work/booting/p/q|yes"
  "KILL|slow|$work/booting/p/q|no"
)
for c in "${boot_signal_cases[@]}"; do
  IFS='|' read -r sig mode named ends <<<"$c"
  name="SIG$sig during the first boot ($mode, prefix ${named/$work/WORK})"
  rm -rf "$work/booting" "$stand_in/boot-pids"
  mkdir "$work/booting"
  : >"$stand_in/log"
  echo "$mode" >"$stand_in/boot-mode"
  (
    if [ "$named" = - ]; then unset WINEPREFIX XDG_CACHE_HOME; else export WINEPREFIX=$named; fi
    HOME=$work/booting WINE64=$stand_in/wine64 exec env --default-signal=INT \
      timeout -k 2 30 bash "$tool" program.exe </dev/null >/dev/null 2>&1
  ) &
  pid=$!
  for ((i = 0; i < 50; i++)); do
    grep -q '^boot ' "$stand_in/log" && break
    sleep 0.1
  done
  sleep 0.3
  # The subshell became timeout, whose child is wine-run.
  tool_pid=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null)
  [ -z "$tool_pid" ] || kill -"$sig" $tool_pid
  wait "$pid" 2>/dev/null
  boots=$(grep -c '^boot ' "$stand_in/log")
  sleep 0.5
  left_running=
  for p in $(cat "$stand_in/boot-pids" 2>/dev/null); do
    running "$p" && left_running="$left_running $p" && kill -KILL "$p"
  done
  [ "$mode" != slow ] || sleep 2
  if [ -z "$tool_pid" ]; then
    fail "$name" "wine-run never started"
  elif [ "$(grep -c '^boot ' "$stand_in/log")" != "$boots" ]; then
    fail "$name" "it went on booting: $(tr '\n' ' ' <"$stand_in/log")"
  elif [ "$ends" = yes ] && [ -n "$left_running" ]; then
    fail "$name" "the boot helper runs on:$left_running"
  elif [ "$ends" = yes ] && [ -n "$(ls -A "$work/booting")" ]; then
    fail "$name" "left behind: $(find "$work/booting" | tr '\n' ' ')"
  else
    pass "$name"
  fi
done

# A signal as each of its forks returns, up to the one that starts wineboot
# (which notes its pid and sleeps): it ends each time, with wineboot, and
# leaves nothing it made.
fork_prepare() {
  rm -rf "$work/booting" "$stand_in/boot-pids"
  mkdir "$work/booting"
  echo hang >"$stand_in/boot-mode"
}
fork_check() {
  local p
  for p in $(cat "$stand_in/boot-pids" 2>/dev/null); do
    running "$p" && echo "wineboot $p runs on" && kill -KILL "$p"
  done
  [ -z "$(ls -A "$work/booting")" ] || echo "left behind: $(ls -A "$work/booting")"
}
signal_at_each_fork "SIGTERM as each fork returns, up to wineboot's" fork_prepare fork_check \
  env WINEPREFIX="$work/booting/p/q" WINE64="$stand_in/wine64" bash "$tool" program.exe

# Two wine-runs at once on a new prefix (wineboot takes a second): it is
# booted once, and both run the program.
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
elif [ "$(grep -c '^boot ' "$stand_in/log")" != 1 ]; then
  fail "$name" "booted $(grep -c '^boot ' "$stand_in/log") times"
elif [ "$(runs)" != 2 ]; then
  fail "$name" "the program ran $(runs) times"
else
  pass "$name: one boot, two runs"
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

# Sent to wine-run alone at a terminal, while the program runs (the stand-in
# leaves the terminal raw and sleeps 10 s): handed on to wine, the settings
# put back, 128 + the signal's number, at once.
# Also when the program handles the signal and exits with a status of its
# own (3): wine-run's status says the signal.
for c in HUP:sleep INT:sleep TERM:sleep HUP:handles INT:handles TERM:handles; do
  sig=${c%:*}
  action=${c#*:}
  name="at a terminal: SIG$sig sent to wine-run alone, the program ${action/sleep/dies of it}"
  rm -f "$work/before" "$work/after" "$work/status"
  start=$SECONDS
  SHELL=/bin/sh WINEPREFIX=$prefix WINE64=$stand_in/wine64 RAW_AND=$action TOOL=$tool W=$work SIG=$sig \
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
