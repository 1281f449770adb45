#!/usr/bin/env bash
# The Windows program in a console window of its own, as Windows opens one
# for a double-click: wine's windowed console (wineconsole) on a virtual X
# display (Xvfb), with no window manager or desktop. Checks that the window
# appears and shows the prompt, that it is still open a few seconds later
# (the pause waits), that a screenshot of it is not blank (kept as
# ARTIFACT), that modifier keys alone leave it open, that one key (a Greek
# letter) closes it, and that the exit status is 0. Then, each in a window of
# its own: two pauses at once in one console, and one killed, leave the
# console's input mode as it was (CONSOLE_CHECK runs them and reports the
# mode); started as an odd parent starts it (CONSOLE_LAUNCH): Ctrl-C ends
# the pause where the parent had Ctrl-C ignored, also while the parent
# holds the pauses' turn (before the prompt shows), and ends three, five and
# ten pauses in one console (also with input read-only) after one key record
# ended one of them; no wait without a window, with the window hidden, or
# with standard output the console's input or the window's buffer opened
# read-only; a pause with the window's buffer opened write-only, and one
# with a buffer never made active; a key ends it within a bound, and keys
# typed before the prompt do not; AltGr alone under a German keyboard layout
# leaves the pause waiting; a burst of typing whose first key ends the pause
# leaves nothing for cmd to run. Keys are typed once the prompt shows in the
# console's buffer (CONSOLE_LAUNCH wait reads it there).
# Usage: windows_window_test.sh WINE_RUN NEWTON_EXE ARTIFACT.png CONSOLE_CHECK_EXE CONSOLE_LAUNCH_EXE
# Needs Xvfb, xdotool, setxkbmap and ImageMagick (tools/install-deps windows).
set -u
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
wine_run=$(absolute_path "$1")
newton=$(absolute_path "$2")
artifact=$3
console_check=$(absolute_path "$4")
console_launch=$(absolute_path "$5")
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

# The programs run in $work, as copies: console_check finds newton.exe
# beside itself, and cmd's files land in $work.
cp "$newton" "$work/newton.exe"
cp "$console_check" "$work/console_check.exe"
cp "$console_launch" "$work/console_launch.exe"

# Waits until exactly $1 programs named newton.exe run in the prefix; with
# "prompt" as $2, also until the pause's prompt has shown at the cursor of
# their console's window for 0.5 s. True when that came within 60 s.
wait_for_newton() {
  (cd "$work" && timeout 90 "$wine_run" console_launch.exe wait newton.exe "$@" </dev/null >/dev/null 2>&1)
}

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

if wait_for_newton 1 prompt; then
  pass "the prompt shows in the window's buffer"
else
  fail "the prompt shows in the window's buffer" "not within 60 s"
fi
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

# Starts `wineconsole ARGS...` in $work; its exit status, when it ends, in
# $work/NAME.status. Waits up to 120 s (wine starts slowly on a loaded
# machine) for its window (named after PATTERN) and focuses it; $window is
# its id, empty when none came.
start_window() {
  local name=$1 pattern=$2
  shift 2
  (
    cd "$work" || exit 99
    "$wine_run" wineconsole "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
  ) &
  program_pid=$!
  window=$(find_window 120 "$pattern")
  [ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null
  [ -n "$window" ]
}

# The console's input mode around two pauses at once (a key once both show
# the prompt, another once the first has ended, each ending one of them),
# and around a pause ended as taskkill /f ends a program: as it was before,
# Ctrl-C still Ctrl-C. Before each key, what wait_for_newton waits for.
mode_cases=(
  "two pauses at once|two|2 prompt,1"
  "a pause killed by taskkill /f|kill|"
)
for c in "${mode_cases[@]}"; do
  IFS='|' read -r name how waits <<<"$c"
  rm -f "$work/modes.txt"
  if ! start_window "mode-$how" 'console_check' console_check.exe "$how" newton.exe modes.txt; then
    fail "$name: the console's mode" "no window within 120 s: $(head -c 300 "$work/mode-$how.err")"
    continue
  fi
  IFS=',' read -r -a waits <<<"$waits"
  for w in "${waits[@]}"; do
    # shellcheck disable=SC2086 # a count and a word
    wait_for_newton $w || fail "$name: the console's mode" "no newton.exe as $w within 60 s"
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

# Ctrl-C once the pause has returned is the program's, which then ends by
# itself with its own status: the pause's handler keeps it from the handler
# installed before the pause, where the default one would end the process
# with STATUS_CONTROL_C_EXIT (console_check after).
rm -f "$work/after.txt"
if ! start_window after 'console_check' console_check.exe after after.txt; then
  fail "Ctrl-C once the pause has returned" "no window within 120 s: $(head -c 300 "$work/after.err")"
else
  if (cd "$work" && timeout 90 "$wine_run" console_launch.exe wait console_check.exe 1 prompt </dev/null >/dev/null 2>&1); then
    xdotool key --clearmodifiers a
  else
    fail "Ctrl-C once the pause has returned" "no prompt within 60 s"
  fi
  if ! wait_for_file "$work/after.status" 60; then
    fail "Ctrl-C once the pause has returned" "still running 60 s later"
    kill "$program_pid" 2>/dev/null
  elif [ "$(cat "$work/after.status")" != 0 ] || [ "$(tr -d '\r' <"$work/after.txt" 2>/dev/null)" != dropped ]; then
    fail "Ctrl-C once the pause has returned" "status $(cat "$work/after.status"), $(cat "$work/after.txt" 2>/dev/null || echo 'no report')"
  else
    pass "Ctrl-C once the pause has returned: the pause's handler drops it"
  fi
fi
program_pid=

# Waits up to $3 seconds for a line of file $1 that matches $2.
wait_for_line() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -e "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The program as an odd parent starts it, through console_launch (in
# $work/HOW.txt: the input mode before and after, "prompt" when the prompt
# shows, "reported" once the report stands at the cursor while the parent
# holds the pauses' turn, "record" once a key record is in, "ctrl-c" once Ctrl-C is sent to
# the console (GenerateConsoleCtrlEvent), "exit-ms N" from a key record to
# the end, "line-ended" when the prompt's line was ended in the window,
# "status N" as each program ends, "status timeout" for one that still
# waited 20 s later; see console_launch.cpp). Each case: the line to wait
# for before pressing KEYS (none: no keys), the lines that must have come,
# and the statuses in the order the programs ended.
launch_cases=(
  "Ctrl-C, started in a new process group (as start /b)|group|prompt|ctrl+c|prompt line-ended|0"
  "Ctrl-C, started by a parent that ignores Ctrl-C|ignored|prompt|ctrl+c|prompt line-ended|0"
  "Ctrl-C while the parent holds the pauses' turn and ignores Ctrl-C|held-ignored|reported|ctrl+c|reported|0"
  "Ctrl-C while the parent holds the pauses' turn, started in a new process group|held-group|reported|ctrl+c|reported|0"
  "three pauses, one key record, then Ctrl-C: all end, and a key ends the next|pauses-3|||record ctrl-c next|0 0 0 0"
  "five pauses, one key record, then Ctrl-C: all end, and a key ends the next|pauses-5|||record ctrl-c next|0 0 0 0 0 0"
  "ten pauses, one key record, then Ctrl-C: all end, and a key ends the next|pauses-10|||record ctrl-c next|0 0 0 0 0 0 0 0 0 0 0"
  "three pauses with input read-only (< CON), one key record, then Ctrl-C: all end, and a key ends the next|read-only-3|||record ctrl-c next|0 0 0 0"
  "a console without a window (CREATE_NO_WINDOW): no wait|no-window||||0"
  "a console window hidden (SW_HIDE): no wait|hidden-window||||0"
  "standard output the console's input (CONIN\$): no wait, the write error's status, a key typed before it kept|conin|||kept|1"
  "standard output the window's buffer opened read-only: no wait, the write error's status, a key typed before it kept|conout-read|||kept|1"
  "standard input the window's buffer (CONOUT\$), no console's input: no wait, no prompt|input-conout|||unprompted|0"
  "the console's window minimized: the pause, a key ends it|minimized|||prompt line-ended|0"
  "the console's window minimized, then hidden: no wait, no prompt|minimized-hidden|||unprompted|0"
  "standard output the window's buffer opened write-only (> CON): the pause, Ctrl-C ends it|conout-write|prompt|ctrl+c|prompt line-ended|0"
  "standard output a screen buffer never made active: the prompt there, a key ends it|inactive-buffer|||prompt|0"
  "a key ends it without lingering|timed|||prompt exit-ms line-ended|0"
  "keys typed before the prompt (during the report) do not end the wait|typed-ahead|suspended|a b c|typed prompt waiting line-ended|0"
  "a key typed before it, input read-only (< CON): dropped, the pause waits, a key ends it|ahead-read-only|||prompt waiting line-ended|0"
  "a parent blocked reading the console: the pause waits, Ctrl-C ends it, the parent's read gets nothing of it|reader|||prompt waiting ctrl-c line-ended read-key|0"
  "a parent reading each record as it comes: the prompt, a key ends it, the parent gets key records only|poller|||prompt line-ended polled-keys|0"
  "a key typed before it, the pauses' turn abandoned by one that ended holding it: dropped, the pause waits, a key ends it|abandoned|||prompt waiting line-ended|0"
)
# From a key record to the program's end: the rest of the input is dropped
# until 40 ms of quiet; a second of it is a fault.
exit_bound_ms=600
for c in "${launch_cases[@]}"; do
  IFS='|' read -r name how line keys needed statuses <<<"$c"
  report=$work/$how.txt
  rm -f "$report"
  if ! start_window "launch-$how" 'console_launch' console_launch.exe "$how" newton.exe "$how.txt"; then
    fail "$name" "no window within 120 s: $(head -c 300 "$work/launch-$how.err")"
    continue
  fi
  if [ -n "$keys" ]; then
    # The launcher's last line comes instead where the program never prompts.
    if wait_for_line "$report" "^$line\|^after " 60 && grep -q "^$line" "$report"; then
      # shellcheck disable=SC2086 # one word a key
      xdotool key --clearmodifiers $keys
    else
      fail "$name" "no \"$line\" within 60 s: $(tr '\n' ' ' <"$report" 2>/dev/null)"
    fi
  fi
  if ! wait_for_line "$report" '^after ' 60 || ! wait_for_file "$work/launch-$how.status" 20; then
    fail "$name" "the launcher did not finish: $(tr '\n' ' ' <"$report" 2>/dev/null)"
    kill "$program_pid" 2>/dev/null
  else
    # Written as Windows writes text: CR LF.
    tr -d '\r' <"$report" >"$report.lf"
    got=$(sed -n 's/^status //p' "$report.lf" | tr '\n' ' ')
    read -r _ before <"$report.lf"
    after=$(sed -n 's/^after //p' "$report.lf")
    exit_ms=$(sed -n 's/^exit-ms //p' "$report.lf")
    missing=
    for l in $needed; do
      grep -q -E "^$l( |\$)" "$report.lf" || missing="$missing $l"
    done
    if [ -n "$missing" ]; then
      fail "$name" "no line$missing: $(tr '\n' ' ' <"$report.lf")"
    elif [ "${got% }" != "$statuses" ]; then
      fail "$name" "status ${got% } (expected $statuses): $(tr '\n' ' ' <"$report.lf")"
    elif [ "$before" != "$after" ]; then
      fail "$name" "input mode before $before, after $after"
    elif [ -n "$exit_ms" ] && [ "$exit_ms" -ge "$exit_bound_ms" ]; then
      fail "$name" "it ended ${exit_ms} ms after the key (bound ${exit_bound_ms} ms)"
    else
      pass "$name: status $statuses${exit_ms:+, ended ${exit_ms} ms after the key}, input mode as it was ($before)"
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
  fail "AltGr alone under a German layout" "no window within 120 s"
else
  wait_for_newton 1 prompt || fail "AltGr alone under a German layout" "no prompt within 60 s"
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
# cmd runs none of the rest. Once the program has ended, cmd takes "exit";
# had the rest reached it, it would have run it first and made leak.txt.
rm -f "$work/leak.txt"
if ! start_window burst 'cmd' cmd /k newton.exe; then
  fail "a burst of typing" "no window within 120 s"
else
  wait_for_newton 1 prompt || fail "a burst of typing at the pause" "no prompt within 60 s"
  xdotool type --delay 5 'xecho leaked>leak.txt'
  xdotool key Return
  wait_for_newton 0 || fail "a burst of typing at the pause" "the program still runs 60 s later"
  xdotool type --delay 20 'exit'
  xdotool key Return
  if ! wait_for_file "$work/burst.status" 20; then
    fail "a burst of typing at the pause" "cmd did not take exit"
    kill "$program_pid" 2>/dev/null
  elif [ -e "$work/leak.txt" ]; then
    fail "a burst of typing at the pause" "cmd ran the rest: leak.txt was made"
  else
    pass "a burst of typing at the pause: cmd ran none of the rest"
  fi
fi
program_pid=

# start /b under cmd /k: the pause shares the console with cmd's own read
# of a command line, and still prompts and waits there. Wine's cmd has no
# Ctrl-C handler: Ctrl-C then closes the window, cmd and all.
if ! start_window startb 'cmd' cmd /k; then
  fail "start /b under cmd /k" "no window within 120 s"
else
  xdotool type --delay 20 'start /b newton.exe'
  xdotool key Return
  if wait_for_newton 1 prompt; then
    pass "start /b under cmd /k: the prompt, the pause waits beside cmd's read"
  else
    fail "start /b under cmd /k" "no prompt within 60 s, or the program ended"
  fi
  xdotool key --clearmodifiers ctrl+c
  wait_for_file "$work/startb.status" 60 || kill "$program_pid" 2>/dev/null
fi
program_pid=
finish
