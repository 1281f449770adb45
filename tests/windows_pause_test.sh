#!/usr/bin/env bash
# The Windows program's console pause, under wine:
#   * without a console (standard input or output a file, a pipe or NUL) the
#     output is the report alone, with CR LF line ends, and the program
#     returns at once;
#   * in a tmux pane, a console for wine, the prompt follows the 26th row,
#     the program waits until a key is sent, exits 0, and `stty -a` reads the
#     same before and after; one press of a non-ASCII letter or of an arrow
#     key ends the wait;
#   * no cmd.exe is started (strace of execve).
# Usage: windows_pause_test.sh WINE_RUN NEWTON_EXE GOLDEN_REPORT
# Needs tmux and strace.
set -u
source "$(dirname "$0")/lib.sh"

wine_run=$(absolute_path "$1")
newton=$(absolute_path "$2")
golden=$3
work=$(mktemp -d)
tmux_socket=$work/tmux.sock
cleanup() {
  tmux -S "$tmux_socket" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# As tmux shows it: without the prompt's trailing space.
prompt='Press any key to continue . . .'


with_crlf "$golden" "$work/golden-crlf.txt"

# --- no console -----------------------------------------------------------

# Standard input: the null device, and a pipe that stays open and silent (a
# pause that waited for it would hang).
"$wine_run" "$newton" </dev/null >"$work/null-in.out" 2>"$work/null-in.err"
status=$?
if [ $status -ne 0 ]; then
  fail "input NUL" "exit status $status"
elif ! cmp -s "$work/null-in.out" "$work/golden-crlf.txt"; then
  fail "input NUL" "output is not the golden report with CR LF: $(head -c 300 "$work/null-in.out" | od -c | tail -n 3)"
else
  pass "input NUL: the report alone, CR LF"
fi

start=$SECONDS
mkfifo "$work/silent"
sleep 40 >"$work/silent" 2>/dev/null &
writer=$!
timeout 30 "$wine_run" "$newton" <"$work/silent" >"$work/pipe-in.out" 2>/dev/null
status=$?
kill $writer 2>/dev/null
elapsed=$((SECONDS - start))
if [ $status -ne 0 ]; then
  fail "input an open pipe" "exit status $status after ${elapsed}s (124: it waited)"
elif ! cmp -s "$work/pipe-in.out" "$work/golden-crlf.txt"; then
  fail "input an open pipe" "output is not the golden report with CR LF"
else
  pass "input an open pipe: returns at once with the report alone"
fi

# --- a console: a tmux pane -------------------------------------------------

# Each case runs `$2` in a new pane after recording `stty -a`, then records
# its exit status and `stty -a` again.
start_pane() {
  local name=$1 command=$2
  cat >"$work/$name.sh" <<EOF
export WINEPREFIX='${WINEPREFIX:-}' WINEDEBUG=-all
[ -n "\$WINEPREFIX" ] || unset WINEPREFIX
stty -a >'$work/$name.before'
$command
echo \$? >'$work/$name.status'
stty -a >'$work/$name.after'
sleep 60
EOF
  if [ -e "$tmux_socket" ]; then
    tmux -S "$tmux_socket" new-window -d -n "$name" "bash --norc --noprofile '$work/$name.sh'"
  else
    tmux -S "$tmux_socket" -f /dev/null new-session -d -s newton -n "$name" -x 120 -y 60 \
      "bash --norc --noprofile '$work/$name.sh'"
  fi
}

screen_of() { tmux -S "$tmux_socket" capture-pane -p -t "newton:$1" -S -100; }

# Output redirected to a file from a console: no pause, nothing waits.
start_pane redirected "'$wine_run' '$newton' >'$work/redirected.out'"
if ! wait_for_file "$work/redirected.status" 60; then
  fail "console input, output to a file" "still running after 60 s: it waits for a key"
elif [ "$(cat "$work/redirected.status")" != 0 ]; then
  fail "console input, output to a file" "exit status $(cat "$work/redirected.status")"
elif ! cmp -s "$work/redirected.out" "$work/golden-crlf.txt"; then
  fail "console input, output to a file" "the file is not the golden report with CR LF"
else
  pass "console input, output to a file: the 26 rows alone, CR LF"
fi

# Both on the console: the pause.
start_pane console "'$wine_run' '$newton'"
shown=0
for ((i = 0; i < 600; i++)); do
  if screen_of console | grep -q -F "$prompt"; then
    shown=1
    break
  fi
  sleep 0.1
done
if [ $shown -eq 0 ]; then
  fail "console: prompt" "no prompt within 60 s; screen:"$'\n'"$(screen_of console)"
else
  # tmux shows tabs as spaces: compare the rows field by field.
  screen_of console | sed '/^$/d' | awk -v prompt="$prompt" '
    index($0, prompt) == 1 { exit } { $1 = $1; print }' >"$work/console.rows"
  awk '{ $1 = $1; print }' "$golden" >"$work/golden.rows"
  if cmp -s "$work/console.rows" "$work/golden.rows"; then
    pass "console: the 26 rows, then the prompt"
  else
    fail "console: the 26 rows, then the prompt" "screen:"$'\n'"$(screen_of console)"
  fi
  sleep 1
  if [ -e "$work/console.status" ]; then
    fail "console: waits for a key" "ended without one"
  else
    pass "console: waits for a key"
  fi
  tmux -S "$tmux_socket" send-keys -t newton:console x
  if ! wait_for_file "$work/console.status" 30; then
    fail "console: a key ends it" "still waiting 30 s after the key"
  elif [ "$(cat "$work/console.status")" != 0 ]; then
    fail "console: a key ends it" "exit status $(cat "$work/console.status")"
  elif ! wait_for_file "$work/console.after" 10 || ! cmp -s "$work/console.before" "$work/console.after"; then
    fail "console: terminal as before" "stty -a differs:"$'\n'"$(diff "$work/console.before" "$work/console.after")"
  elif screen_of console | grep -F "$prompt" | grep -q x; then
    fail "console: the key is not echoed" "$(screen_of console | grep -F "$prompt")"
  else
    pass "console: one key ends it with status 0, not echoed, terminal as before"
  fi
fi

# One press of a key that is not a plain ASCII letter ends the wait: a
# letter whose code in the console's code page is the lead byte of an arrow
# key (alpha is 0xE0 in code page 437), and an arrow key itself. Each comes
# to the program as one key event; nothing of it reaches the shell after.
press_ends_the_wait() {
  local name=$1 i
  shift
  start_pane "$name" "'$wine_run' '$newton'"
  for ((i = 0; i < 600; i++)); do
    screen_of "$name" | grep -q -F "$prompt" && break
    sleep 0.1
  done
  tmux -S "$tmux_socket" send-keys -t "newton:$name" "$@"
  if ! wait_for_file "$work/$name.status" 10; then
    fail "console: one press of $name ends the wait" "still waiting 10 s after it"
  elif [ "$(cat "$work/$name.status")" != 0 ]; then
    fail "console: one press of $name ends the wait" "exit status $(cat "$work/$name.status")"
  elif ! wait_for_file "$work/$name.after" 10 || ! cmp -s "$work/$name.before" "$work/$name.after"; then
    fail "console: one press of $name ends the wait" "stty -a differs"
  else
    pass "console: one press of $name ends the wait, status 0, terminal as before"
  fi
}
press_ends_the_wait alpha -l $'\u03b1'
press_ends_the_wait up-arrow Up

# --- no command processor ---------------------------------------------------

# The session is up already, so what strace sees is the program's own start.
strace -f -qq -s 512 -e trace=execve -o "$work/strace.log" "$wine_run" "$newton" </dev/null >/dev/null 2>&1
if ! grep -q -F 'newton.exe' "$work/strace.log"; then
  fail "no cmd.exe" "strace did not see the program start: $(head -n 5 "$work/strace.log")"
elif grep -q -i 'cmd\.exe' "$work/strace.log"; then
  fail "no cmd.exe" "$(grep -i 'cmd\.exe' "$work/strace.log" | head -n 3)"
else
  pass "no cmd.exe started"
fi

summary "windows pause"
