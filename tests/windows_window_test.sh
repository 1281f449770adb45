#!/usr/bin/env bash
# The Windows program in a console window of its own, as Windows opens one
# for a double-click: wine's windowed console (wineconsole) on a virtual X
# display (Xvfb), with no window manager or desktop. Checks that the window
# appears, that it is still open a few seconds later (the pause waits), that
# a screenshot of it is not blank (kept as ARTIFACT), that modifier keys
# alone leave it open, that one key (a Greek letter) closes it, and that the
# exit status is 0. Then, each in a window of its own: two pauses at once in
# one console, and one killed, leave the console's input mode as it was
# (CONSOLE_CHECK runs them and reports the mode); AltGr alone under a German
# keyboard layout leaves the pause waiting; a burst of typing whose first key
# ends the pause leaves nothing for cmd to run.
# Usage: windows_window_test.sh WINE_RUN NEWTON_EXE ARTIFACT.png CONSOLE_CHECK_EXE
# Needs Xvfb, xdotool, setxkbmap and ImageMagick (tools/install-deps windows).
set -u
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
wine_run=$(absolute_path "$1")
newton=$(absolute_path "$2")
artifact=$3
console_check=$(absolute_path "$4")
xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

finish() {
  summary "windows window"
  exit
}

for tool in Xvfb xdotool setxkbmap import identify; do
  command -v "$tool" >/dev/null || { fail "tools" "$tool not found (tools/install-deps windows)"; finish; }
done

# A wine session started without this display would open no window: wait
# until any earlier session of the prefix has ended.
wine=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
timeout 30 "$(dirname "$wine")/wineserver" -w 2>/dev/null

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  fail "Xvfb" "no display: $(head -c 300 "$work/xvfb.log")"
  finish
fi
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# The program in a new console window; its exit status, when it ends, in
# $work/status.
(
  "$wine_run" wineconsole "$newton" </dev/null >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
) &
program_pid=$!

# Waits up to $1 seconds for a console window whose name matches $2 (by
# default newton.exe's); prints its id.
find_window() {
  local i id
  for ((i = 0; i < $1 * 10; i++)); do
    id=$(xdotool search --name "${2:-newton\.exe}" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

window=$(find_window 60)
if [ -z "$window" ]; then
  fail "the window appears" "no window named newton.exe within 60 s; $(head -c 300 "$work/err")"
  finish
fi
pass "the window appears ($(xdotool getwindowname "$window"))"

sleep 3
if [ -e "$work/status" ] || ! xdotool getwindowname "$window" >/dev/null 2>&1; then
  fail "the window stays open" "closed within 3 s, status $(cat "$work/status" 2>/dev/null)"
  finish
fi
pass "the window is still open 3 s later"

mkdir -p "$(dirname "$artifact")"
if ! import -window root "$artifact" 2>"$work/import.log"; then
  fail "screenshot" "$(head -c 300 "$work/import.log")"
else
  colours=$(identify -format '%k' "$artifact" 2>/dev/null)
  if [ "${colours:-0}" -lt 2 ]; then
    fail "screenshot" "$artifact is blank (${colours:-no} colours)"
  else
    pass "screenshot not blank: $artifact ($colours colours)"
  fi
fi

# Modifier keys alone do not end the wait; the next key, a Greek letter
# (0xE0 in code page 437, the lead byte of an arrow key), ends it at once.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key Shift_L Control_L Alt_L
sleep 1
if [ -e "$work/status" ]; then
  fail "Shift, Ctrl and Alt alone leave it waiting" "ended, status $(cat "$work/status")"
  finish
fi
pass "Shift, Ctrl and Alt alone leave it waiting"
xdotool key --clearmodifiers Greek_alpha
for ((i = 0; i < 200; i++)); do
  [ -e "$work/status" ] && break
  sleep 0.1
done
if [ ! -e "$work/status" ]; then
  fail "one key closes it" "still running 20 s after the key"
elif [ "$(cat "$work/status")" != 0 ]; then
  fail "one key closes it" "exit status $(cat "$work/status")"
elif xdotool getwindowname "$window" >/dev/null 2>&1; then
  fail "one key closes it" "the program ended, but the window is still there"
else
  pass "one key closes it, exit status 0"
fi
program_pid=

# The rest run in $work, with copies of the programs there: console_check
# finds newton.exe beside itself, and cmd's files land in $work.
cp "$newton" "$work/newton.exe"
cp "$console_check" "$work/console_check.exe"

# Starts `wineconsole ARGS...` in $work; its exit status, when it ends, in
# $work/NAME.status. Waits for its window (named after PATTERN) and focuses
# it; $window is its id, empty when none came.
start_window() {
  local name=$1 pattern=$2
  shift 2
  (
    cd "$work" || exit 99
    "$wine_run" wineconsole "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
  ) &
  program_pid=$!
  window=$(find_window 60 "$pattern")
  [ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null
  [ -n "$window" ]
}

# The console's input mode around two pauses at once (a key about 4 s in and
# another about 6 s in, each ending one of them), and around a pause ended as
# taskkill /f ends a program: as it was before, Ctrl-C still Ctrl-C.
mode_cases=(
  "two pauses at once|two|4 2"
  "a pause killed by taskkill /f|kill|"
)
for c in "${mode_cases[@]}"; do
  IFS='|' read -r name how gaps <<<"$c"
  rm -f "$work/modes.txt"
  if ! start_window "mode-$how" 'console_check' console_check.exe "$how" newton.exe modes.txt; then
    fail "$name: the console's mode" "no window within 60 s: $(head -c 300 "$work/mode-$how.err")"
    continue
  fi
  for gap in $gaps; do
    sleep "$gap"
    xdotool key --clearmodifiers a
  done
  if ! wait_for_file "$work/mode-$how.status" 30; then
    fail "$name: the console's mode" "still running 30 s later"
  elif [ "$(cat "$work/mode-$how.status")" != 0 ] || [ ! -s "$work/modes.txt" ]; then
    fail "$name: the console's mode" "status $(cat "$work/mode-$how.status"), no modes written"
  else
    read -r _ before <"$work/modes.txt"
    after=$(sed -n 's/^after //p' "$work/modes.txt")
    if [ "$before" != "$after" ]; then
      fail "$name: the console's mode" "before $before, after $after"
    else
      pass "$name: the console's input mode as it was ($before)"
    fi
  fi
  program_pid=
done

# AltGr alone, as wine delivers it under a German layout (ISO_Level3_Shift
# comes as a key code of its own, 0xDF here, with no character): the pause
# keeps waiting; a letter then ends it.
# Wine reads the layout when its session starts: a fresh one, then.
setxkbmap -layout de 2>"$work/setxkbmap.log"
timeout 30 "$(dirname "$wine")/wineserver" -w 2>/dev/null
if ! start_window altgr 'newton\.exe' "$work/newton.exe"; then
  fail "AltGr alone under a German layout" "no window within 60 s"
else
  sleep 2
  xdotool key ISO_Level3_Shift
  sleep 1
  if wait_for_file "$work/altgr.status" 0; then
    fail "AltGr alone under a German layout leaves it waiting" "ended, status $(cat "$work/altgr.status")"
  else
    pass "AltGr alone under a German layout leaves it waiting"
    xdotool key --clearmodifiers a
    if wait_for_file "$work/altgr.status" 20 && [ "$(cat "$work/altgr.status")" = 0 ]; then
      pass "a letter then ends it, status 0"
    else
      fail "a letter then ends it" "status $(cat "$work/altgr.status" 2>/dev/null)"
    fi
  fi
fi
program_pid=
setxkbmap -layout us

# A burst of typing at the pause, in cmd: its first key ends the pause and
# cmd runs none of the rest (no leak.txt); then cmd takes "exit".
rm -f "$work/leak.txt"
if ! start_window burst 'cmd' cmd /k newton.exe; then
  fail "a burst of typing" "no window within 60 s"
else
  sleep 4
  xdotool type --delay 5 'xecho leaked>leak.txt'
  xdotool key Return
  sleep 3
  if [ -e "$work/leak.txt" ]; then
    fail "a burst of typing at the pause" "cmd ran the rest: leak.txt was made"
  else
    pass "a burst of typing at the pause: cmd ran none of the rest"
  fi
  xdotool type --delay 20 'exit'
  xdotool key Return
  wait_for_file "$work/burst.status" 20 || kill "$program_pid" 2>/dev/null
fi
program_pid=
finish
