#!/usr/bin/env bash
# The Windows program in a console window of its own, as Windows opens one
# for a double-click: wine's windowed console (wineconsole) on a virtual X
# display (Xvfb), with no window manager or desktop. Checks that the window
# appears, that it is still open a few seconds later (the pause waits), that
# a screenshot of it is not blank (kept as ARTIFACT), that modifier keys
# alone leave it open, that one key (a Greek letter) closes it, and that the
# exit status is 0.
# Usage: windows_window_test.sh WINE_RUN NEWTON_EXE ARTIFACT.png
# Needs Xvfb, xdotool and ImageMagick (tools/install-deps windows).
set -u
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
wine_run=$(absolute_path "$1")
newton=$(absolute_path "$2")
artifact=$3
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

for tool in Xvfb xdotool import identify; do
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
export DISPLAY=:$(head -n 1 "$work/display")

# The program in a new console window; its exit status, when it ends, in
# $work/status.
(
  "$wine_run" wineconsole "$newton" </dev/null >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
) &
program_pid=$!

# Waits up to $1 seconds for the console window; prints its id.
find_window() {
  local i id
  for ((i = 0; i < $1 * 10; i++)); do
    id=$(xdotool search --name 'newton\.exe' 2>/dev/null | head -n 1)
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
finish
