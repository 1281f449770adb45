#!/usr/bin/env bash
# Tests of tools/plot-report: pictures from the real program and from
# standard input, at any path the file system allows; for each bad input a
# non-zero status, a message, and an existing picture left as it was; nothing
# temporary left behind, also when interrupted; the axis range from the data;
# the command line.
# Usage: plot_report_test.sh NEWTON GOLDEN_REPORT
set -u
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/tools/plot-report
newton=$1
golden=$(absolute_path "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


# Prints "WIDTH HEIGHT" of a PNG file, or nothing when it is not one.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  [ "$(head -c 16 "$1" | tail -c 4)" = IHDR ] || return 0
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
                                           $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

expect_picture() {
  local name=$1 file=$2 size
  size=$(png_size "$file")
  if [ -z "$size" ]; then
    fail "$name" "$file is not a PNG"
    return
  fi
  read -r w h <<<"$size"
  if [ "$w" -ge 400 ] && [ "$w" -le 4000 ] && [ "$h" -ge 300 ] && [ "$h" -le 4000 ]; then
    pass "$name (${w}x${h})"
  else
    fail "$name" "implausible size ${w}x${h}"
  fi
}

# From the real program, and from a report on standard input.
"$tool" -o "$work/program.png" "$newton" >/dev/null 2>"$work/err" ||
  fail "from the program" "status $?: $(cat "$work/err")"
expect_picture "from the program" "$work/program.png"
"$tool" -o "$work/stdin.png" - <"$golden" >/dev/null 2>"$work/err" ||
  fail "from standard input" "status $?: $(cat "$work/err")"
expect_picture "from standard input" "$work/stdin.png"
mkdir "$work/cwd"
(cd "$work/cwd" && "$tool" - <"$golden" >/dev/null 2>&1)
expect_picture "default output report.png" "$work/cwd/report.png"

# A program that prints a good report and then fails.
printf '#!/bin/sh\ncat "%s"\nexit 3\n' "$golden" >"$work/failing"
chmod +x "$work/failing"

# Each bad input: name | report on stdin (printf format) | arguments | message part
bad_cases=(
  "two columns|1\t2\n|-|not three numbers"
  "four columns|1\t2\t3\t4\n|-|not three numbers"
  "words|x\tf\tP\n|-|not three numbers"
  "spaces for tabs|1 0.5 0.5\n|-|not three numbers"
  "one bad line among good|-2\t0.00012341\t0.0087739\n-1.88\t0.000459145\tabc\n|-|line 2"
  "empty report||-|empty"
  "zero on a log axis|1\t0\t1\n|-|positive"
  "negative P|0\t1\t-1\n1\t1\t1\n|-|line 1: f and P must be positive"
  "a single row|1\t1\t1\n|-|one row"
  "x out of order|0\t1\t1\n-1\t1\t1\n|-|line 2: x is not greater"
  "x repeated|0\t1\t1\n0.5\t1\t1\n0.5\t1\t1\n|-|line 3: x is not greater"
  "x equal as floats near 1|0\t1\t1\n1.000000001\t1\t1\n1.000000002\t1\t1\n|-|line 3: x is not greater"
  "x equal as floats near 1e8|123456789.1\t1\t1\n123456789.2\t1\t1\n|-|line 2: x is not greater"
  "a value too large for doubles|0\t1\t1\n1\t1e999\t1\n|-|line 2: a value is not finite"
  "a value too large for floats|0\t1\t1\n1\t1\t3.5e38\n|-|line 2: a value is not finite"
  "a value too small for floats|0\t1\t1\n1e-320\t1\t1\n|-|line 2: a value is not finite"
  "program exits non-zero||$work/failing|status 3"
  "program missing||$work/no-such-program|not an executable"
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r name input arg message <<<"$c"
  printf 'original picture\n' >"$work/keep.png"
  # shellcheck disable=SC2059
  printf -- "$input" | "$tool" -o "$work/keep.png" "$arg" >/dev/null 2>"$work/err"
  status=$?
  if [ "$status" -eq 0 ]; then
    fail "$name" "exit status 0"
  elif ! grep -q -- "$message" "$work/err"; then
    fail "$name" "message lacks '$message': $(cat "$work/err")"
  elif [ "$(cat "$work/keep.png")" != "original picture" ]; then
    fail "$name" "the existing picture was changed"
  elif ls -A "$work" | grep -q '^\.plot-report'; then
    fail "$name" "left a partial file behind"
  else
    pass "$name"
  fi
done

# gnuplot missing: says which package to install, leaves the picture.
printf 'original picture\n' >"$work/keep.png"
GNUPLOT=/nonexistent/gnuplot "$tool" -o "$work/keep.png" - <"$golden" >/dev/null 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] && grep -q gnuplot-nox "$work/err" &&
   [ "$(cat "$work/keep.png")" = "original picture" ]; then
  pass "gnuplot missing"
else
  fail "gnuplot missing" "status $status: $(cat "$work/err")"
fi

# Any name the file system allows, for the folder or the picture: none may
# reach gnuplot as code (the PWNED file), none may be taken for an option.
names=$work/names
mkdir -p "$names"
folders=('q"uote' ';system("touch PWNED");"' '");system("touch PWNED");#' 'back\slash'
         '-dash' 'with space' 'späce ü' '|pipe' '<pipe' "it's" $'nl\n' $'two\n\n')
for folder in "${folders[@]}"; do
  mkdir -p -- "$names/$folder"
  for target in "$folder/p.png" "$names/$folder/q.png"; do
    (cd "$names" && "$tool" -o "$target" - <"$golden" >/dev/null 2>"$work/err")
    status=$?
    picture=$target
    [ "${target#/}" != "$target" ] || picture=$names/$target
    if [ $status -ne 0 ]; then
      fail "name $target" "status $status: $(cat "$work/err")"
    elif find "$names" "$work/cwd" -name PWNED | grep -q .; then
      fail "name $target" "a command in the name was run"
    elif find "$names" -name '.plot-report*' | grep -q .; then
      fail "name $target" "left a temporary file"
    else
      expect_picture "name $target" "$picture"
    fi
  done
done
(cd "$names" && "$tool" -o -picture.png - <"$golden" >/dev/null 2>"$work/err") ||
  fail "-o -picture.png" "$(cat "$work/err")"
expect_picture "-o -picture.png" "$names/-picture.png"

# Names that are not a plain file: a symbolic link stays and its target gets
# the picture; a device or a FIFO is written into, never replaced; nothing
# temporary is left. Each: name | the -o name, made by make_target | what
# must hold afterwards (checked by check_target).
make_target() {
  case $1 in
    link) printf 'original picture\n' >"$targets/real.png" && ln -s real.png "$targets/link.png" ;;
    dangling) ln -s new.png "$targets/dangling.png" ;;
    chain) printf 'x\n' >"$targets/end.png" && ln -s end.png "$targets/mid.png" &&
      ln -s mid.png "$targets/chain.png" ;;
    device) mknod "$targets/device" c 1 3 ;;  # the null device, under another name
    fifo) mkfifo "$targets/fifo" && { timeout 10 cat "$targets/fifo" >"$targets/from-fifo.png" & } ;;
  esac
}
check_target() {  # KIND NAME: prints what is wrong, nothing when all holds
  case $1 in
    link) [ "$(readlink "$targets/link.png")" = real.png ] || echo "the link was replaced"
      [ -n "$(png_size "$targets/real.png")" ] || echo "the target is not a PNG" ;;
    dangling) [ "$(readlink "$targets/dangling.png")" = new.png ] || echo "the link was replaced"
      [ -n "$(png_size "$targets/new.png")" ] || echo "the target is not a PNG" ;;
    chain) [ "$(readlink "$targets/chain.png")" = mid.png ] && [ "$(readlink "$targets/mid.png")" = end.png ] ||
      echo "a link was replaced"
      [ -n "$(png_size "$targets/end.png")" ] || echo "the last target is not a PNG" ;;
    device) [ -c "$targets/device" ] || echo "the device node was replaced" ;;
    fifo) wait
      [ -p "$targets/fifo" ] || echo "the FIFO was replaced"
      [ -n "$(png_size "$targets/from-fifo.png")" ] || echo "its reader got no PNG" ;;
  esac
}
target_cases=(
  "a symbolic link to a picture|link|link.png"
  "a dangling symbolic link|dangling|dangling.png"
  "a chain of two links|chain|chain.png"
  "a device node|device|device"
  "a FIFO with a reader|fifo|fifo"
)
targets=$work/targets
for c in "${target_cases[@]}"; do
  IFS='|' read -r name kind file <<<"$c"
  rm -rf "$targets"
  mkdir "$targets"
  if [ "$kind" = device ] && [ "$(id -u)" != 0 ]; then
    echo "skip $name: mknod needs root"
    continue
  fi
  make_target "$kind"
  "$tool" -o "$targets/$file" - <"$golden" >/dev/null 2>"$work/err"
  status=$?
  wrong=$(check_target "$kind")
  if [ $status -ne 0 ]; then
    fail "-o $name" "status $status: $(cat "$work/err")"
  elif [ -n "$wrong" ]; then
    fail "-o $name" "$wrong"
  elif ls -A "$targets" | grep -q '^\.plot-report'; then
    fail "-o $name" "left a temporary file"
  else
    pass "-o $name"
  fi
done

# -o /dev/stdout into a pipe: the pipe gets the picture and nothing else (it
# ends with the PNG's IEND chunk), the "wrote" line goes to standard error.
# A link of the test's own to the same place stands for /dev/stdout, which a
# fault would replace.
ln -s /proc/self/fd/1 "$work/stdout"
"$tool" -o "$work/stdout" - <"$golden" 2>"$work/err" | cat >"$work/piped.png"
ending=$(tail -c 12 "$work/piped.png" | od -An -tx1 | tr -d ' \n')
if [ -z "$(png_size "$work/piped.png")" ]; then
  fail "-o /dev/stdout into a pipe" "no PNG came through: $(cat "$work/err")"
elif [ "$ending" != 0000000049454e44ae426082 ]; then
  fail "-o /dev/stdout into a pipe" "the picture does not end with IEND: ...$ending"
elif [ "$(readlink "$work/stdout")" != /proc/self/fd/1 ]; then
  fail "-o /dev/stdout into a pipe" "the link was replaced"
elif ! grep -q 'wrote' "$work/err"; then
  fail "-o /dev/stdout into a pipe" "no 'wrote' line on standard error"
else
  pass "-o /dev/stdout into a pipe: the picture alone, the message on stderr"
fi

# -o naming a folder: FOLDER/report.png, and nothing else in the folder.
mkdir "$work/folder"
"$tool" -o "$work/folder" - <"$golden" >/dev/null 2>"$work/err" || fail "-o FOLDER" "$(cat "$work/err")"
if [ "$(ls -A "$work/folder")" != report.png ]; then
  fail "-o FOLDER" "the folder holds: $(ls -A "$work/folder" | tr '\n' ' ')"
else
  expect_picture "-o FOLDER writes FOLDER/report.png" "$work/folder/report.png"
fi

# PROGRAM without a slash is the file in the current folder, never a command
# of the same name in PATH.
mkdir "$work/bare" "$work/impostor"
printf '#!/bin/sh\ncat "%s"\n' "$golden" >"$work/bare/newton"
printf '#!/bin/sh\ntouch "%s/impostor-ran"\necho "1\t1\t1"\n' "$work" >"$work/impostor/newton"
chmod +x "$work/bare/newton" "$work/impostor/newton"
(cd "$work/bare" && PATH=$work/impostor:$PATH "$tool" -o p.png newton >/dev/null 2>"$work/err")
status=$?
if [ -e "$work/impostor-ran" ]; then
  fail "PROGRAM without a slash" "the newton in PATH ran"
elif [ $status -ne 0 ]; then
  fail "PROGRAM without a slash" "status $status: $(cat "$work/err")"
else
  expect_picture "PROGRAM without a slash runs ./PROGRAM" "$work/bare/p.png"
fi

# The x axis spans the data: gnuplot's arguments, seen by a stand-in that
# then runs the real one, give the range; a wider report is drawn whole.
printf '#!/bin/sh\necho "$@" >"%s/gnuplot-args"\nexec gnuplot "$@"\n' "$work" >"$work/logging-gnuplot"
chmod +x "$work/logging-gnuplot"
range_cases=(
  "the program's report|@golden|-2.05 1.05"
  "a wider report with more rows|-5\t1\t2\n-3\t2\t2\n0\t3\t1\n1\t2\t2\n3\t1\t1\n|-5.13333333 3.13333333"
  "a narrow report of two rows|0.5\t1\t2\n0.56\t2\t1\n|0.499 0.561"
)
for c in "${range_cases[@]}"; do
  IFS='|' read -r name input range <<<"$c"
  rm -f "$work/gnuplot-args" "$work/range.png"
  if [ "$input" = @golden ]; then
    cat "$golden"
  else
    # shellcheck disable=SC2059
    printf -- "$input"
  fi | GNUPLOT=$work/logging-gnuplot "$tool" -o "$work/range.png" - >/dev/null 2>"$work/err"
  # -c SCRIPT PICTURE DATA XMIN XMAX FLOOR
  read -r _ _ _ _ xmin xmax _ <"$work/gnuplot-args" 2>/dev/null
  if [ "$xmin $xmax" != "$range" ]; then
    fail "x axis: $name" "range '${xmin-} ${xmax-}', expected '$range'; $(cat "$work/err")"
  else
    expect_picture "x axis: $name [$range]" "$work/range.png"
  fi
done

# Interrupted while PROGRAM or gnuplot runs (a stand-in that sleeps): it ends
# at once, nothing temporary is left, the old picture stays, and the one
# running is ended too. SIGINT is not ignored in the background here (env
# --default-signal), as it is not for a command typed at a shell.
printf '#!/bin/sh\necho $$ >"%s/slow-pid"\nexec sleep 30\n' "$work" >"$work/slow"
chmod +x "$work/slow"
for stage in PROGRAM gnuplot; do
  for sig in INT TERM HUP; do
    name="interrupted by SIG$sig while $stage runs"
    rm -rf "$work/intr" "$work/tmp" "$work/slow-pid"
    mkdir "$work/intr" "$work/tmp"
    printf 'original picture\n' >"$work/intr/keep.png"
    if [ $stage = PROGRAM ]; then
      TMPDIR=$work/tmp env --default-signal="$sig" \
        "$tool" -o "$work/intr/keep.png" "$work/slow" >/dev/null 2>&1 &
    else
      TMPDIR=$work/tmp GNUPLOT=$work/slow env --default-signal="$sig" \
        "$tool" -o "$work/intr/keep.png" - <"$golden" >/dev/null 2>&1 &
    fi
    pid=$!
    for ((i = 0; i < 100; i++)); do
      [ -s "$work/slow-pid" ] && break
      sleep 0.1
    done
    kill -"$sig" "$pid"
    # Ended within two seconds, or it waited for the stand-in.
    for ((i = 0; i < 20; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name" "still running 2 s after the signal"
      kill "$(cat "$work/slow-pid")" 2>/dev/null
    fi
    wait "$pid"
    status=$?
    left=$(ls -A "$work/intr" "$work/tmp" | grep -v -e keep.png -e '^$' -e ':$')
    if [ ! -s "$work/slow-pid" ]; then
      fail "$name" "$stage never started"
    elif [ $status -eq 0 ]; then
      fail "$name" "exit status 0"
    elif [ -n "$left" ]; then
      fail "$name" "left behind: $left"
    elif [ "$(cat "$work/intr/keep.png")" != "original picture" ]; then
      fail "$name" "the old picture was changed"
    elif sleep 0.2 && kill -0 "$(cat "$work/slow-pid")" 2>/dev/null; then
      fail "$name" "$stage still runs"
      kill "$(cat "$work/slow-pid")"
    else
      pass "$name: status $status, nothing left behind, $stage ended"
    fi
  done
done

# The command line: help on standard output with status 0; a bad command
# line, the usage on standard error with status 2.
cli_cases=(
  "-h|0|out"
  "--help|0|out"
  "--bogus|2|err"
  "-o|2|err"
  "one two|2|err"
  "- -|2|err"
)
for c in "${cli_cases[@]}"; do
  IFS='|' read -r args want where <<<"$c"
  # shellcheck disable=SC2086
  "$tool" $args </dev/null >"$work/cli.out" 2>"$work/cli.err"
  status=$?
  if [ $status -ne "$want" ]; then
    fail "command line '$args'" "status $status, expected $want"
  elif ! grep -q '^usage: plot-report' "$work/cli.$where"; then
    fail "command line '$args'" "no usage on std$where"
  else
    pass "command line '$args': usage on std$where, status $status"
  fi
done

summary "plot_report"
