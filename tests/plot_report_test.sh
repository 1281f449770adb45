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
  elif compgen -G "$work/.plot-report*" >/dev/null; then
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
  elif compgen -G "$targets/.plot-report*" >/dev/null; then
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

# Interrupted at every stage that can take a while: it ends at once, nothing
# temporary is left, the old picture stays, and what it was running is ended
# too, with everything that started. SIGINT is not ignored in the background
# here (env --default-signal), as it is not for a command typed at a shell.
# The stand-in `slow` writes its pid and sleeps; `parent` runs it as a child
# before printing a report. Each stage: name | how it is started | when it is
# under way (ready_for) | whether `slow` must have ended with it.
printf '#!/bin/sh\necho $$ >"%s/slow-pid"\nexec sleep 30\n' "$work" >"$work/slow"
printf '#!/bin/sh\n"%s/slow"\ncat "%s"\n' "$work" "$golden" >"$work/parent"
chmod +x "$work/slow" "$work/parent"
awk 'BEGIN { for (i = 1; i <= 1000000; i++) printf "%d\t1\t1\n", i }' >"$work/large-report"
# True once the stage is under way: `slow` has started, or the tool's
# temporary folder shows the checks (data.tsv) or a finished picture.
ready_for() {
  case $1 in
    checks) compgen -G "$work/tmp/*/data.tsv" >/dev/null ;;
    fifo) compgen -G "$work/tmp/*/picture.png" >/dev/null && sleep 0.5 ;;
    *) [ -s "$work/slow-pid" ] ;;
  esac
}
start_stage() {  # STAGE SIGNAL: starts the tool in the background, $pid
  local stage=$1 sig=$2
  local run=(env --default-signal="$sig" TMPDIR="$work/tmp" "$tool" -o "$work/intr/keep.png")
  case $stage in
    PROGRAM) "${run[@]}" "$work/slow" >/dev/null 2>&1 & ;;
    "PROGRAM's child") "${run[@]}" "$work/parent" >/dev/null 2>&1 & ;;
    gnuplot) GNUPLOT=$work/slow "${run[@]}" - <"$golden" >/dev/null 2>&1 & ;;
    "a slow standard input") "${run[@]}" - < <("$work/slow") >/dev/null 2>&1 & ;;
    checks) "${run[@]}" - <"$work/large-report" >/dev/null 2>&1 & ;;
    fifo) mkfifo "$work/intr/fifo"
      env --default-signal="$sig" TMPDIR="$work/tmp" "$tool" -o "$work/intr/fifo" - \
        <"$golden" >/dev/null 2>&1 & ;;
  esac
  pid=$!
}
stages=(
  "PROGRAM|yes"
  "PROGRAM's child|yes"
  "gnuplot|yes"
  "a slow standard input|no"
  "checks|no"
  "fifo|no"
)
for c in "${stages[@]}"; do
  IFS='|' read -r stage ends <<<"$c"
  for sig in INT TERM HUP; do
    name="interrupted by SIG$sig while $stage"
    rm -rf "$work/intr" "$work/tmp" "$work/slow-pid"
    mkdir "$work/intr" "$work/tmp"
    printf 'original picture\n' >"$work/intr/keep.png"
    start_stage "$stage" "$sig"
    reached=0
    for ((i = 0; i < 100; i++)); do
      ready_for "$stage" && reached=1 && break
      sleep 0.1
    done
    kill -"$sig" "$pid"
    # Ended within two seconds, or it waited for the stage to end.
    for ((i = 0; i < 20; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name" "still running 2 s after the signal"
      kill -9 "$pid" 2>/dev/null
    fi
    wait "$pid"
    status=$?
    left=$(find "$work/intr" "$work/tmp" -mindepth 1 -maxdepth 1 ! -name keep.png ! -name fifo -printf '%f\n')
    if [ $reached -eq 0 ]; then
      fail "$name" "the stage was never reached"
    elif [ $status -eq 0 ]; then
      fail "$name" "exit status 0"
    elif [ -n "$left" ]; then
      fail "$name" "left behind: $left"
    elif [ "$(cat "$work/intr/keep.png")" != "original picture" ]; then
      fail "$name" "the old picture was changed"
    elif [ "$ends" = yes ] && sleep 0.2 && running "$(cat "$work/slow-pid")"; then
      fail "$name" "the program it ran (or its child) still runs"
    else
      pass "$name: status $status, nothing left behind"
    fi
    [ ! -s "$work/slow-pid" ] || kill "$(cat "$work/slow-pid")" 2>/dev/null
  done
done

# A picture cut short (a full disk: gnuplot exits 0 all the same) replaces
# nothing: exit 1, a message, the old picture byte for byte. First with a
# stand-in gnuplot that writes half of a real picture; then, where a small
# tmpfs can be mounted, on a real full disk.
printf '#!/bin/sh\nhead -c 30000 "%s" >"$3"\n' "$work/program.png" >"$work/truncating-gnuplot"
chmod +x "$work/truncating-gnuplot"
head -c 50000 /dev/urandom >"$work/old-picture"
expect_kept() {  # NAME FILE STATUS
  if [ "$3" -eq 0 ]; then
    fail "$1" "exit status 0: $(cat "$work/err")"
  elif ! grep -q 'incomplete' "$work/err"; then
    fail "$1" "message: $(cat "$work/err")"
  elif ! cmp -s "$work/old-picture" "$2"; then
    fail "$1" "the old picture was changed"
  elif compgen -G "$(dirname "$2")/.plot-report*" >/dev/null; then
    fail "$1" "left a partial file behind"
  else
    pass "$1"
  fi
}
cp "$work/old-picture" "$work/cut.png"
GNUPLOT=$work/truncating-gnuplot "$tool" -o "$work/cut.png" - <"$golden" >/dev/null 2>"$work/err"
expect_kept "a picture cut short replaces nothing" "$work/cut.png" $?
mkdir "$work/small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=100k tmpfs "$work/small" 2>/dev/null; then
  cp "$work/old-picture" "$work/small/full.png"
  "$tool" -o "$work/small/full.png" - <"$golden" >/dev/null 2>"$work/err"
  expect_kept "a full disk (a 100 KB tmpfs) replaces nothing" "$work/small/full.png" $?
  umount "$work/small"
else
  echo "skip a full disk: cannot mount a tmpfs here"
fi

# Every report that the checks accept is drawn: numbers gnuplot would not
# read as written (1e-06), values and deviations far from the program's own,
# x in the thousands and the millionths, every row exact.
valid_cases=(
  "a deviation of 1e-05 (axis floor 1e-06)|0\t1\t1.00001\n1\t2\t2.00002\n"
  "x from 0 to 0.0006|0\t1\t1.1\n0.0003\t1\t1.2\n0.0006\t1\t1.3\n"
  "x in the millionths|1e-06\t1\t1.5\n2e-06\t1\t1.25\n3e-06\t2\t1\n"
  "x in the thousands|1000\t1\t1.5\n1000.5\t1\t1.25\n1001\t2\t1\n"
  "values near 1e-30|0\t1e-30\t1.1e-30\n1\t2e-30\t2.2e-30\n"
  "values near 3e38 and 1e-38|0\t3e+38\t1e-38\n1\t1e-38\t3e+38\n"
  "a deviation of 1e-07 on a single-precision float|-1\t1\t1.0000001\n1\t1\t1.0000002\n"
  "every row exact|0\t0.5\t0.5\n1\t0.25\t0.25\n2\t1\t1\n"
)
for c in "${valid_cases[@]}"; do
  IFS='|' read -r name input <<<"$c"
  rm -f "$work/valid.png"
  # shellcheck disable=SC2059
  if printf -- "$input" | "$tool" -o "$work/valid.png" - >/dev/null 2>"$work/err"; then
    expect_picture "drawn: $name" "$work/valid.png"
  else
    fail "drawn: $name" "$(head -c 300 "$work/err")"
  fi
done

# Modes: a new picture gets what the umask gives, an existing one keeps its
# own; a hard link to the old picture keeps the old picture. Each: name |
# umask | mode of the existing picture ("-": none) | mode afterwards.
mode_cases=(
  "a new picture under umask 077|077|-|600"
  "a new picture under umask 022|022|-|644"
  "an existing 0600 picture under umask 022|022|600|600"
  "an existing 0640 picture under umask 077|077|640|640"
  "an existing 0666 picture under umask 022|022|666|666"
)
for c in "${mode_cases[@]}"; do
  IFS='|' read -r name mask before after <<<"$c"
  rm -f "$work/mode.png"
  if [ "$before" != - ]; then
    printf 'old\n' >"$work/mode.png"
    chmod "$before" "$work/mode.png"
  fi
  (umask "$mask" && "$tool" -o "$work/mode.png" - <"$golden" >/dev/null 2>"$work/err")
  status=$?
  mode=$(stat -c %a "$work/mode.png")
  if [ $status -ne 0 ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ "$mode" != "$after" ]; then
    fail "$name" "mode $mode, expected $after"
  else
    expect_picture "$name: mode $mode" "$work/mode.png"
  fi
done
printf 'old\n' >"$work/linked.png"
ln "$work/linked.png" "$work/other-name.png"
"$tool" -o "$work/linked.png" - <"$golden" >/dev/null 2>"$work/err"
if [ "$(cat "$work/other-name.png")" != old ]; then
  fail "a hard link" "the other name no longer holds the old picture"
else
  expect_picture "a hard link: the name gets a new picture, the other keeps the old" "$work/linked.png"
fi

# Refused, with the old picture (or the device) as it was: a picture the
# user may not write (as another user, where the test runs as root), a block
# device (a node of the test's own, for no disk there is).
refusal() {  # NAME STATUS MESSAGE-PART FILE CONTENT
  if [ "$2" -eq 0 ]; then
    fail "$1" "exit status 0"
  elif ! grep -q -- "$3" "$work/err"; then
    fail "$1" "message lacks '$3': $(cat "$work/err")"
  elif [ -f "$4" ] && [ "$(cat "$4")" != "$5" ]; then
    fail "$1" "the picture was changed"
  else
    pass "$1"
  fi
}
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 711 "$work"
  mkdir -m 777 "$work/shared"
  printf 'read-only\n' >"$work/shared/ro.png"
  chmod 444 "$work/shared/ro.png"
  chown nobody "$work/shared/ro.png"
  # A copy of the tool that the other user can run, wherever the clone is.
  install -m 755 "$tool" "$work/plot-report-copy"
  (cd "$work/shared" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/nonexistent TMPDIR="$work/shared" "$work/plot-report-copy" -o ro.png - \
    <"$golden" >/dev/null 2>"$work/err")
  refusal "a picture the user may not write (0444, another user)" $? "not writable" \
    "$work/shared/ro.png" "read-only"
  if find "$work/shared" -mindepth 1 ! -name ro.png | grep -q .; then
    fail "a picture the user may not write: nothing left" "$(ls -A "$work/shared")"
  fi
  mknod "$work/disk" b 240 0
  "$tool" -o "$work/disk" - <"$golden" >/dev/null 2>"$work/err"
  refusal "a block device" $? "block device" /dev/null ""
  [ -b "$work/disk" ] || fail "a block device" "the node was replaced"
else
  echo "skip another user's picture and a block device: needs root and setpriv"
fi

# Standard output: -o - into a pipe (and no file named "-"); -o /dev/stdout
# with standard output a regular file (a link of the test's own stands for
# /dev/stdout, as above).
mkdir "$work/dash"
(cd "$work/dash" && "$tool" -o - - <"$golden" 2>"$work/err" | cat >"$work/dash.png")
if [ -e "$work/dash/-" ]; then
  fail "-o -" "made a file named -"
elif [ "$(tail -c 12 "$work/dash.png" | od -An -tx1 | tr -d ' \n')" != 0000000049454e44ae426082 ]; then
  fail "-o -" "no whole picture on standard output: $(cat "$work/err")"
else
  expect_picture "-o - writes to standard output" "$work/dash.png"
fi
"$tool" -o "$work/stdout" - <"$golden" >"$work/stdout-file.png" 2>"$work/err"
status=$?
if [ $status -ne 0 ]; then
  fail "-o /dev/stdout into a regular file" "status $status: $(cat "$work/err")"
elif [ "$(readlink "$work/stdout")" != /proc/self/fd/1 ]; then
  fail "-o /dev/stdout into a regular file" "the link was replaced"
else
  expect_picture "-o /dev/stdout into a regular file" "$work/stdout-file.png"
fi

# Where it runs from: an exported CDPATH (cd must print nothing), a link to
# the script (the build is looked for beside the script).
mkdir -p "$work/cdpath/sub" "$work/linked-tool"
(cd "$work/cdpath" && CDPATH=.:x "$tool" -o sub/p.png - <"$golden" >/dev/null 2>"$work/err") ||
  fail "CDPATH exported, a relative folder" "$(cat "$work/err")"
expect_picture "CDPATH exported, a relative folder" "$work/cdpath/sub/p.png"
(cd "$root" && CDPATH=.:x tools/plot-report -o "$work/cdpath/default.png" >/dev/null 2>"$work/err") ||
  fail "CDPATH exported, the default program" "$(cat "$work/err")"
expect_picture "CDPATH exported, the default program" "$work/cdpath/default.png"
ln -s "$tool" "$work/linked-tool/plot-report"
"$work/linked-tool/plot-report" -o "$work/linked-tool/p.png" >/dev/null 2>"$work/err" ||
  fail "run through a link, the default program" "$(cat "$work/err")"
expect_picture "run through a link, the default program" "$work/linked-tool/p.png"

# A refused line is quoted short, with control characters shown safely.
{
  printf '0\t1\t1\n'
  printf '\033]0;title\007\033[2J'
  head -c 1000000 /dev/zero | tr '\0' 'x'
  printf '\n'
} | "$tool" -o "$work/never.png" - >/dev/null 2>"$work/err"
if [ "$(wc -c <"$work/err")" -gt 300 ]; then
  fail "a long line with escape sequences" "a message of $(wc -c <"$work/err") bytes"
elif grep -q $'\033' "$work/err"; then
  fail "a long line with escape sequences" "an escape character reached the message"
elif ! grep -q 'line 2: .*\\x1b\]0;title\\x07' "$work/err"; then
  fail "a long line with escape sequences" "no safe excerpt: $(cat "$work/err")"
else
  pass "a long line with escape sequences: a short, safe excerpt"
fi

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
