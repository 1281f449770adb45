#!/usr/bin/env bash
# Tests of tools/plot-report: pictures from the real program and from
# standard input; for each bad input a non-zero status, a message, and an
# existing picture left as it was; what gnuplot is given, checked in what it
# draws; where it writes and where it refuses to; nothing left behind, also
# when a signal comes at any point; bounded input; the command line.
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
  [ "$(head -c 16 "$1" | tail -c 4 | tr -d '\0')" = IHDR ] || return 0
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
  "an x too small for doubles, as one too small for floats|0\t1\t1\n1e-400\t1\t1\n|-|line 2: a value is not finite or out of single-precision range"
  "an f too small for doubles, as one too small for floats|0\t1\t1\n1\t1e-400\t1\n|-|line 2: a value is not finite or out of single-precision range"
  "a P too small for doubles, negative|0\t1\t1\n1\t1\t-0.5e-400\n|-|line 2: a value is not finite or out of single-precision range"
  "program exits non-zero||$work/failing|status 3"
  "program missing||$work/no-such-program|not an executable"
  "a FIFO named as the program||$work/fifo-program|not an executable"
  "a line longer than 200 bytes|0\t1\t1\n1\t1\t1$(printf '%0200d' 0)\n|-|line 2: longer than 200 bytes"
  "a CR alone ends no line|0\t1\t1\r1\t1\t1\r|-|line 1: not three numbers"
)
mkfifo "$work/fifo-program"
chmod +x "$work/fifo-program"
for c in "${bad_cases[@]}"; do
  IFS='|' read -r name input arg message <<<"$c"
  printf 'original picture\n' >"$work/keep.png"
  # shellcheck disable=SC2059
  printf -- "$input" | timeout 20 "$tool" -o "$work/keep.png" "$arg" >/dev/null 2>"$work/err"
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

# A FIFO named gnuplot first in PATH (as another user's folder there would
# hold): passed over, the picture drawn, nothing waited on.
mkdir "$work/fifo-bin" && mkfifo "$work/fifo-bin/gnuplot" && chmod 755 "$work/fifo-bin/gnuplot"
PATH=$work/fifo-bin:$PATH timeout 20 "$tool" -o "$work/fifo-path.png" - <"$golden" >/dev/null 2>"$work/err"
status=$?
if [ $status -ne 0 ]; then
  fail "a FIFO named gnuplot first in PATH" "status $status (124: it waited): $(cat "$work/err")"
else
  expect_picture "a FIFO named gnuplot first in PATH: passed over" "$work/fifo-path.png"
fi

# Names of the folder or the picture, with what a shell or gnuplot would
# read as code, a leading dash, a newline: each one written, none run.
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

# What is at FILE: a symbolic link is replaced by the picture, never
# followed (its target stays as it was); anything else that is not a
# regular file is refused, as are the folders in /dev and /proc (standard
# output is "-").
# Each: name | what is made at $targets/FILE | FILE | status | what holds
# afterwards.
targets=$work/targets
target_cases=(
  "a symbolic link to a picture|link|link.png|0|replaced"
  "a dangling symbolic link|dangling|link.png|0|replaced"
  "a symbolic link to a folder|dirlink|link.png|0|replaced"
  "a FIFO without a reader|fifo|fifo|1|fifo"
  "a device node|device|device|1|device"
  "/dev/null|none|/dev/null|1|none"
  "/dev/stdout|none|/dev/stdout|1|none"
  "/proc/self/fd/1|none|/proc/self/fd/1|1|none"
  "a file in /dev/shm|none|/dev/shm/plot-report-test.$$.png|1|none"
)
for c in "${target_cases[@]}"; do
  IFS='|' read -r name kind file want after <<<"$c"
  name="-o $name"
  rm -rf "$targets"
  mkdir "$targets"
  case $kind in
    link) printf 'original picture\n' >"$targets/real.png" && ln -s real.png "$targets/link.png" ;;
    dangling) ln -s real.png "$targets/link.png" ;;
    dirlink) mkdir "$targets/realdir" && printf 'original picture\n' >"$targets/realdir/report.png" &&
      ln -s realdir "$targets/link.png" ;;
    fifo) mkfifo "$targets/fifo" ;;
    device) if [ "$(id -u)" != 0 ]; then echo "skip $name: mknod needs root"; continue; fi
      mknod "$targets/device" c 1 3 ;;  # the null device, under another name
  esac
  [ "${file#/}" != "$file" ] || file=$targets/$file
  timeout 20 "$tool" -o "$file" - <"$golden" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne "$want" ]; then
    fail "$name" "status $status, expected $want: $(cat "$work/err")"
  elif [ "$want" = 1 ] && ! grep -q 'not a regular file\|not a file for a picture' "$work/err"; then
    fail "$name" "message: $(cat "$work/err")"
  elif [ "$after" = replaced ] && { [ -L "$file" ] || [ -z "$(png_size "$file")" ]; }; then
    fail "$name" "the link is not replaced by the picture"
  elif [ "$kind" = link ] && [ "$(cat "$targets/real.png")" != "original picture" ]; then
    fail "$name" "the link's target was written"
  elif [ "$kind" = dirlink ] && [ "$(ls -A "$targets/realdir")" != report.png ] ||
    { [ "$kind" = dirlink ] && [ "$(cat "$targets/realdir/report.png")" != "original picture" ]; }; then
    fail "$name" "the folder the link points at was written in"
  elif [ "$kind" = dangling ] && [ -e "$targets/real.png" ]; then
    fail "$name" "the link's target was made"
  elif [ "$after" = fifo ] && [ ! -p "$file" ]; then
    fail "$name" "the FIFO was replaced"
  elif [ "$after" = device ] && [ ! -c "$file" ]; then
    fail "$name" "the device node was replaced"
  elif [ "${file#/dev/shm/}" != "$file" ] && { [ -e "$file" ] && rm -f "$file"; }; then
    fail "$name" "it was written"
  elif [ -n "$(find "$targets" /dev /dev/shm -maxdepth 1 -name '.plot-report*' 2>/dev/null)" ]; then
    fail "$name" "left a new file behind"
  else
    pass "$name: status $status"
  fi
done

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
mkdir -p "$work/path-bin" "$work/here"
printf '#!/bin/sh\ntouch "%s/path-newton-ran"\n' "$work" >"$work/path-bin/newton"
chmod +x "$work/path-bin/newton"
cp "$newton" "$work/here/newton"
(cd "$work/here" && PATH=$work/path-bin:$PATH "$tool" -o "$work/here.png" newton >/dev/null 2>"$work/err")
status=$?
if [ -e "$work/path-newton-ran" ]; then
  fail "PROGRAM without a slash" "the newton in PATH ran"
elif [ $status -ne 0 ]; then
  fail "PROGRAM without a slash" "status $status: $(cat "$work/err")"
else
  expect_picture "PROGRAM without a slash is the file here" "$work/here.png"
fi

# What gnuplot is given, checked in what it draws: a stand-in keeps the
# script it reads, then hands it to the real one; the kept script is
# replayed by the real gnuplot into a table (the curves' points), its
# ranges, and a text picture (the x ticks). Its data block holds the
# report's columns; the curve titled P(x) is drawn from the report's third
# column (a replay on data of the test's own, each column a power of ten of
# its own, tells which column each curve draws); the x axis spans the rows
# with a margin of 1/60 of their range; the deviation's floor is a power of
# ten below the smallest non-zero deviation; no two x ticks read alike. The
# program's report with CR LF line ends (as the Windows build prints it) is
# drawn as the one without.
kept=$work/kept
printf '#!/bin/sh\ncat >"%s/plot.gp" && exec gnuplot <"%s/plot.gp"\n' "$kept" "$kept" >"$work/keeping-gnuplot"
chmod +x "$work/keeping-gnuplot"
with_crlf "$golden" "$work/golden-crlf"
# The kept script's data block.
data_block() { awk '$0 == "EOD" { on = 0 } on { print } $0 == "$report << EOD" { on = 1 }' "$kept/plot.gp"; }
# replay [COLUMNS]: the kept script, with its data or with COLUMNS, drawn
# into $kept/table, its x range and the deviation axis' bottom into
# $kept/ranges, the x ticks into $kept/ticks.
replay() {
  {
    echo "set table \"$kept/table\""
    if [ -n "${1-}" ]; then
      awk -F'\t' -v with="$1" '$0 == "EOD" { on = 0 } { print on ? $1 "\t" with : $0 } $0 == "$report << EOD" { on = 1 }' "$kept/plot.gp"
    else
      cat "$kept/plot.gp"
    fi
    echo "unset table"
    echo "set print \"$kept/ranges\""
    echo 'print sprintf("%.17g %.17g %.17g", GPVAL_X_MIN, GPVAL_X_MAX, GPVAL_Y_MIN)'
    echo "set terminal dumb size 200,40"
    echo "set output \"$kept/ticks\""
    echo "replot"
  } | gnuplot >/dev/null 2>"$kept/replay.err"
}
# The y values of the curve titled $1 in the table.
curve() {
  awk -v title="# Curve title: \"$1\"" '$0 == title { on = 1; next } /^# Curve title/ { on = 0 }
    on && NF >= 2 && $1 !~ /^#/ { print $2 }' "$kept/table"
}
near() {  # A B: true when A and B agree to 12 significant digits
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; m = (a < 0 ? -a : a); exit !(d <= 1e-12 * (m > 1e-300 ? m : 1)) }'
}
# name | report (printf format; @FILE: that file) | xmin xmax | floor
drawn_cases=(
  "the program's report|@$golden|-2.05 1.05|0.0001"
  "the program's report with CR LF line ends|@$work/golden-crlf|-2.05 1.05|0.0001"
  "a wider report with more rows|-5\t1\t2\n-3\t2\t2\n0\t3\t1\n1\t2\t2\n3\t1\t1\n|-5.133333333333334 3.1333333333333333|0.01"
  "a narrow report of two rows|0.5\t1\t2\n0.56\t2\t1\n|0.499 0.561|0.01"
  "deviations 0.25 and 0.125|0\t4\t5\n1\t8\t9\n|-0.016666666666666666 1.0166666666666666|0.01"
  "two rows a float apart near 1.3|1.2999999523162842\t1\t2\n1.3000000715255737\t2\t3\n|1.2999999503294626 1.3000000735123953|0.01"
)
for c in "${drawn_cases[@]}"; do
  IFS='|' read -r name input range floor <<<"$c"
  name="drawn: $name"
  rm -rf "$kept" "$work/range.png"
  mkdir "$kept"
  if [ "${input#@}" != "$input" ]; then
    cp "${input#@}" "$work/drawn-report"
  else
    # shellcheck disable=SC2059
    printf -- "$input" >"$work/drawn-report"
  fi
  GNUPLOT=$work/keeping-gnuplot "$tool" -o "$work/range.png" - <"$work/drawn-report" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ] || [ -z "$(data_block)" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
    continue
  fi
  # The data: the report's columns (its line ends aside) and |P - f| / f.
  wrong=$(paste <(tr -d '\r' <"$work/drawn-report") <(data_block) | awk -F'\t' '
    function off(a, b,  d, m) { d = a - b; if (d < 0) d = -d; m = a < 0 ? -a : a; return d > 1e-12 * (m > 0 ? m : 1) }
    NF != 7 { print "row " NR ": " $0; exit }
    { dev = ($3 - $2) / $2; if (dev < 0) dev = -dev
      if (off($1, $4) || off($2, $5) || off($3, $6) || off(dev, $7)) { print "row " NR ": " $0; exit } }')
  # Which column each curve draws: f 1e10, P 1e20, the deviation 1e5.
  replay $'1e10\t1e20\t1e5'
  p_curve=$(curve "P(x)" | sort -u | tr '\n' ' ')
  f_curve=$(curve "f(x)" | sort -u | tr '\n' ' ')
  dev_curve=$(curve "relative deviation" | sort -u | tr '\n' ' ')
  replay
  read -r got_min got_max got_floor <"$kept/ranges" 2>/dev/null
  read -r want_min want_max <<<"$range"
  # The tick labels: the line above the axis' label "x".
  ticks=$(awk '/^ *x *$/ { print previous; exit } { previous = $0 }' "$kept/ticks" | tr -s ' ' '\n' | grep .)
  if [ -n "$wrong" ]; then
    fail "$name" "the data are not the report's: $wrong"
  elif [ "$p_curve" != "10^{20} " ] || [ "$f_curve" != "10^{10} " ] || [ "$dev_curve" != "10^{5} " ]; then
    fail "$name" "curves drawn from the wrong columns: f '$f_curve', P '$p_curve', deviation '$dev_curve'"
  elif ! near "${got_min-}" "$want_min" || ! near "${got_max-}" "$want_max"; then
    fail "$name" "x axis [${got_min-} ${got_max-}], expected [$want_min $want_max]; $(cat "$kept/replay.err")"
  elif ! awk -v f="${got_floor-}" -v w="$floor" 'BEGIN { exit !(f > w * 0.999999 && f < w * 1.000001) }'; then
    fail "$name" "the deviation axis starts at ${got_floor-}, expected $floor"
  elif [ "$(wc -l <<<"$ticks")" -lt 2 ] || [ -n "$(sort <<<"$ticks" | uniq -d)" ]; then
    fail "$name" "x ticks that read alike: $(tr '\n' ' ' <<<"$ticks")"
  else
    expect_picture "$name [$range], floor $floor" "$work/range.png"
  fi
done

# Ctrl-C at the terminal, or HUP or TERM to the whole process group, while
# each step that can take a while runs (a stand-in notes its pid and waits):
# the step ends with it, and the tool with status 128 + the signal's number,
# nothing of its own left, the old picture as it was. Also with an exported
# SHELLOPTS that turns job control on (as `export SHELLOPTS` does in an
# interactive shell), which would put each step in a process group of its
# own, out of the signal's reach. (What writes into standard input is the
# user's, in a group of its own here.) Each: step | the command's end.
printf '#!/bin/sh\necho $$ >"%s/slow-pid"\nexec sleep 30\n' "$work" >"$work/slow"
chmod +x "$work/slow"
stages=(
  "PROGRAM|$work/slow"
  "standard input|-"
  "gnuplot|-"
)
for c in "${stages[@]}"; do
  IFS='|' read -r stage arg <<<"$c"
  for sig in INT HUP TERM INT:monitor; do
    opts=
    [ "${sig#*:}" = "$sig" ] || { opts=braceexpand:hashall:interactive-comments:monitor; sig=${sig%%:*}; }
    name="SIG$sig to the process group while $stage runs${opts:+, SHELLOPTS with monitor}"
    rm -rf "$work/intr" "$work/slow-pid"
    mkdir "$work/intr"
    printf 'original picture\n' >"$work/intr/keep.png"
    gnuplot=gnuplot
    [ "$stage" != gnuplot ] || gnuplot=$work/slow
    (
      if [ "$stage" = "standard input" ]; then exec <&-; exec < <("$work/slow"); else exec <"$golden"; fi
      GNUPLOT=$gnuplot exec setsid env --default-signal ${opts:+SHELLOPTS=$opts} "$tool" -o "$work/intr/keep.png" "$arg" >/dev/null 2>"$work/err"
    ) &
    pid=$!
    wait_for_file "$work/slow-pid" 10
    sleep 0.1
    kill -"$sig" -- -"$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      fail "$name" "still running 10 s after the signal"
      kill -KILL -- -"$pid"
    fi
    wait "$pid"
    status=$?
    left=$(find "$work/intr" -mindepth 1 ! -name keep.png -printf '%f ')
    if [ ! -s "$work/slow-pid" ]; then
      fail "$name" "the step never started: $(cat "$work/err")"
    elif [ "$status" != $((128 + $(kill -l "$sig"))) ]; then
      fail "$name" "status $status: $(cat "$work/err")"
    elif [ -n "$left" ]; then
      fail "$name" "left behind: $left"
    elif [ "$(cat "$work/intr/keep.png")" != "original picture" ]; then
      fail "$name" "the old picture was changed"
    elif grep -q -v '^$' "$work/err"; then
      # (gnuplot ends a line of its own on SIGINT.)
      fail "$name" "said: $(cat "$work/err")"
    elif [ "$stage" != "standard input" ] && running "$(cat "$work/slow-pid")"; then
      fail "$name" "the step runs on"
    else
      pass "$name: status $status, nothing left"
    fi
    kill "$(cat "$work/slow-pid")" 2>/dev/null
  done
done

# A signal to the shell that waits for the stages (gnuplot's parent) while
# gnuplot runs, alone or with the tool: 128 + the signal's number, no line
# of any shell's, nothing left, the old picture as it was. Each: signal |
# to.
signal_cases=("TERM|waiting shell" "HUP|waiting shell" "INT|waiting shell and tool" "TERM|waiting shell and tool")
for c in "${signal_cases[@]}"; do
  IFS='|' read -r sig to <<<"$c"
  name="SIG$sig to the $to while gnuplot runs"
  rm -rf "$work/intr" "$work/slow-pid" && mkdir "$work/intr"
  printf 'original picture\n' >"$work/intr/keep.png"
  printf '#!/bin/sh\necho $$ >"%s/slow-pid"\nsleep 2\nexec gnuplot "$@"\n' "$work" >"$work/slow-gnuplot"
  chmod +x "$work/slow-gnuplot"
  GNUPLOT=$work/slow-gnuplot setsid env --default-signal "$tool" -o "$work/intr/keep.png" - <"$golden" >/dev/null 2>"$work/err" &
  pid=$!
  wait_for_file "$work/slow-pid" 10
  sleep 0.1
  waiting=$(awk '$1 == "PPid:" { print $2 }' "/proc/$(cat "$work/slow-pid")/status")
  kill -"$sig" "$waiting"
  [ "$to" = "waiting shell" ] || kill -"$sig" "$pid"
  wait "$pid"
  status=$?
  left=$(find "$work/intr" -mindepth 1 ! -name keep.png -printf '%f ')
  if [ "$waiting" = "$pid" ]; then
    fail "$name" "gnuplot's parent is the tool itself"
  elif [ "$status" != $((128 + $(kill -l "$sig"))) ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ -s "$work/err" ]; then
    fail "$name" "said: $(cat "$work/err")"
  elif [ -n "$left" ]; then
    fail "$name" "left behind: $left"
  elif [ "$(cat "$work/intr/keep.png")" != "original picture" ]; then
    fail "$name" "the old picture was changed"
  else
    pass "$name: status $status, nothing said, nothing left"
  fi
done

# A PROGRAM that a signal ends: one line of ours, none of a shell's.
printf '#!/bin/sh\ncat "%s"\nkill -SEGV $$\n' "$golden" >"$work/crashing"
chmod +x "$work/crashing"
"$tool" -o "$work/never.png" "$work/crashing" >/dev/null 2>"$work/err"
status=$?
if [ $status != 1 ] || [ "$(cat "$work/err")" != "plot-report: $work/crashing exited with status 139" ]; then
  fail "a PROGRAM that a signal ends" "status $status: $(cat "$work/err")"
else
  pass "a PROGRAM that a signal ends: status 1, one line of ours"
fi

# The new file's name is in no process's arguments while the picture is
# written (anyone may read them, and make the file first): a gnuplot that
# looks, after it has drawn, while the tool is still writing.
printf '#!/bin/sh\ngnuplot "$@"\ncat /proc/[0-9]*/cmdline 2>/dev/null | tr "\\0" " " | grep -o "[^ ]*[.]plot-report[.][^ ]*" >>"%s/seen"\nexit 0\n' \
  "$work" >"$work/looking-gnuplot"
chmod +x "$work/looking-gnuplot"
rm -f "$work/seen"
GNUPLOT=$work/looking-gnuplot "$tool" -o "$work/looked.png" - <"$golden" >/dev/null 2>"$work/err"
status=$?
if [ $status != 0 ]; then
  fail "the new file's name in no process's arguments" "status $status: $(cat "$work/err")"
elif [ -s "$work/seen" ]; then
  fail "the new file's name in no process's arguments" "seen: $(cat "$work/seen")"
else
  expect_picture "the new file's name in no process's arguments" "$work/looked.png"
fi

# A signal sent to the tool alone at any point (strace hands it over as each
# of its forks returns): once the step in progress ends, status 128 + the
# signal's number, and nothing of its own left beside the old picture.
printf 'original picture\n' >"$work/original"
fork_prepare() {
  rm -rf "$work/forks"
  mkdir "$work/forks"
  cp "$work/original" "$work/forks/keep.png"
}
fork_check() {
  [ "$(ls -A "$work/forks")" = keep.png ] || echo "left behind: $(ls -A "$work/forks" | tr '\n' ' ')"
  cmp -s "$work/original" "$work/forks/keep.png" || [ -n "$(png_size "$work/forks/keep.png")" ] ||
    echo "the picture is neither the old one nor a new one"
}
for sig in TERM INT HUP; do
  signal_at_each_fork "SIG$sig to the tool alone as each fork returns" "$sig" fork_prepare fork_check \
    "$tool" -o "$work/forks/keep.png" "$newton"
done

# A picture cut short (a full disk: gnuplot exits 0 all the same) replaces
# nothing: exit 1, a message, the old picture byte for byte. First with a
# stand-in gnuplot that writes half of a real picture; then, where a small
# tmpfs can be mounted, on a real full disk.
printf '#!/bin/sh\ncat >/dev/null\nhead -c 30000 "%s"\n' "$work/program.png" >"$work/truncating-gnuplot"
chmod +x "$work/truncating-gnuplot"
head -c 50000 /dev/urandom >"$work/old-picture"
expect_kept() {  # NAME FILE STATUS [OLD-PICTURE]
  if [ "$3" -eq 0 ]; then
    fail "$1" "exit status 0: $(cat "$work/err")"
  elif ! grep -q -E '^plot-report: .*(incomplete|cannot write the picture)' "$work/err" || [ "$(wc -l <"$work/err")" != 1 ]; then
    fail "$1" "message: $(cat "$work/err")"
  elif ! cmp -s "${4:-$work/old-picture}" "$2"; then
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
# A gnuplot that ends before it has read its script: a failure, and said.
printf '#!/bin/sh\nexit 0\n' >"$work/deaf-gnuplot"
chmod +x "$work/deaf-gnuplot"
cp "$work/old-picture" "$work/cut.png"
{ cat "$golden"; awk 'BEGIN { for (i = 2; i < 30000; i++) printf "%d\t1\t1\n", i }'; } |
  GNUPLOT=$work/deaf-gnuplot "$tool" -o "$work/cut.png" - >/dev/null 2>"$work/err"
status=$?
if [ $status -ne 1 ] || ! grep -q 'gnuplot ended before it had read its script' "$work/err" || ! cmp -s "$work/old-picture" "$work/cut.png"; then
  fail "a gnuplot that reads nothing" "status $status: $(cat "$work/err")"
else
  pass "a gnuplot that reads nothing: status 1, said, the old picture kept"
fi
# Each: the tmpfs' size | the old picture's size in bytes.
full_cases=("100k|50000" "4k|4")
mkdir "$work/small"
for c in "${full_cases[@]}"; do
  IFS='|' read -r size old <<<"$c"
  if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size="$size" tmpfs "$work/small" 2>/dev/null; then
    echo "skip a full disk of $size: cannot mount a tmpfs here"
    continue
  fi
  head -c "$old" "$work/old-picture" >"$work/old-part"
  cp "$work/old-part" "$work/small/full.png"
  "$tool" -o "$work/small/full.png" - <"$golden" >/dev/null 2>"$work/err"
  expect_kept "a full disk (a $size tmpfs, an old picture of $old bytes) replaces nothing" \
    "$work/small/full.png" $? "$work/old-part"
  umount "$work/small"
done
# A folder where no new file can be made (a read-only tmpfs): one line of
# ours saying so, the old picture as it was.
name="a folder where no new file can be made"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=100k tmpfs "$work/small" 2>/dev/null; then
  cp "$work/old-picture" "$work/small/ro.png" && mount -o remount,ro "$work/small"
  "$tool" -o "$work/small/ro.png" - <"$golden" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 1 ] || [ "$(cat "$work/err")" != "plot-report: cannot make a new file in $work/small/" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif ! cmp -s "$work/old-picture" "$work/small/ro.png"; then
    fail "$name" "the old picture was changed"
  else
    pass "$name: status 1, said"
  fi
  umount "$work/small"
else
  echo "skip $name: cannot mount a tmpfs here"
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
  "x of 0 written with an exponent beyond doubles|-1\t1\t2\n0.00e-999\t1\t2\n1\t1\t2\n"
  "lines of 200 bytes before their CR LF|$(printf '%0196d' 1)\t1\t1\r\n$(printf '%0196d' 2)\t1\t1\r\n"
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


# The new picture gets the mode the umask gives; a hard link to the old
# picture keeps the old picture. Each: umask | mode.
for c in "022|644" "077|600" "002|664"; do
  IFS='|' read -r mask after <<<"$c"
  rm -f "$work/mode.png"
  (umask "$mask" && "$tool" -o "$work/mode.png" - <"$golden" >/dev/null 2>"$work/err")
  mode=$(stat -c %a "$work/mode.png" 2>/dev/null)
  if [ "$mode" != "$after" ]; then
    fail "umask $mask" "mode ${mode:-(none)}, expected $after: $(cat "$work/err")"
  else
    pass "umask $mask: a new picture of mode $mode"
  fi
done
printf 'old picture\n' >"$work/linked.png"
ln -f "$work/linked.png" "$work/other-name.png"
"$tool" -o "$work/linked.png" - <"$golden" >/dev/null 2>"$work/err"
if [ "$(cat "$work/other-name.png")" != "old picture" ]; then
  fail "a hard link" "the other name no longer holds the old picture"
else
  expect_picture "a hard link to the old picture keeps it" "$work/linked.png"
fi

# A folder another user may write in is the caller's choice: the picture is
# written there all the same, and a link that user planted at FILE, pointing
# at a file of the user's, is replaced, never followed: the file stays as it
# was. Each: name | owner | group | mode of the folder (the link planted by
# nobody, of group nogroup).
owners_cases=(
  "a folder all may write in|-|-|777"
  "a folder another group may write in|-|nogroup|775"
  "a folder of another user's|nobody|-|755"
  "a sticky folder all may write in|-|-|1777"
)
if [ "$(id -u)" = 0 ] && [ "$(id -gn)" = root ] && getent group nogroup >/dev/null; then
  chmod 711 "$work"
  for c in "${owners_cases[@]}"; do
    IFS='|' read -r name owner group mode <<<"$c"
    name="$name: a link planted at FILE"
    rm -rf "$work/owned"
    mkdir "$work/owned"
    chmod "$mode" "$work/owned"
    [ "$owner" = - ] || chown "$owner" "$work/owned"
    [ "$group" = - ] || chgrp "$group" "$work/owned"
    printf 'precious\n' >"$work/victim"
    setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$work/victim" "$work/owned/p.png"
    "$tool" -o "$work/owned/p.png" - <"$golden" >/dev/null 2>"$work/err"
    status=$?
    if [ $status -ne 0 ]; then
      fail "$name" "status $status: $(cat "$work/err")"
    elif [ "$(cat "$work/victim")" != precious ]; then
      fail "$name" "the file the link points at was written"
    elif [ -L "$work/owned/p.png" ] || [ -n "$(find "$work/owned" -name '.plot-report*')" ]; then
      fail "$name" "the link is still there, or a new file is left: $(ls -A "$work/owned" | tr '\n' ' ')"
    else
      expect_picture "$name: replaced, its target as it was" "$work/owned/p.png"
    fi
  done

  # A link that another user plants at FILE, in a sticky folder, while root
  # draws (gnuplot is then running): replaced by the picture, and the file
  # it points at stays as it was.
  name="a link planted at FILE by another user while root draws"
  rm -rf "$work/sticky" && mkdir -m 1777 "$work/sticky" && chmod 1777 "$work/sticky"
  printf 'precious\n' >"$work/victim"
  printf '#!/bin/sh\nsetpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "%s" "%s" && exec gnuplot\n' \
    "$work/victim" "$work/sticky/p.png" >"$work/planting-gnuplot"
  chmod 755 "$work/planting-gnuplot"
  GNUPLOT=$work/planting-gnuplot "$tool" -o "$work/sticky/p.png" - <"$golden" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ "$(cat "$work/victim")" != precious ]; then
    fail "$name" "the file the link points at was written"
  elif [ -L "$work/sticky/p.png" ] || [ "$(stat -c %u "$work/sticky/p.png")" != 0 ]; then
    fail "$name" "the link is still there"
  else
    expect_picture "$name: replaced, the file it points at as it was" "$work/sticky/p.png"
  fi

  # TMPDIR in another user's folder: nothing is written there.
  name="TMPDIR in another user's folder"
  rm -rf "$work/theirs" && mkdir -m 777 "$work/theirs" && chown nobody "$work/theirs"
  TMPDIR=$work/theirs "$tool" -o "$work/tmpdir.png" "$newton" >/dev/null 2>"$work/err"
  if [ -n "$(ls -A "$work/theirs")" ]; then
    fail "$name" "it wrote there: $(ls -A "$work/theirs")"
  else
    expect_picture "$name: nothing written there" "$work/tmpdir.png"
  fi

  # Another user's link at FILE in a sticky folder, to a folder of the
  # user's that holds report.png: the link is replaced, the folder and its
  # file as they were.
  name="another user's link at FILE to a folder of the user's"
  rm -rf "$work/sticky" "$work/mydir" && mkdir -m 1777 "$work/sticky" && chmod 1777 "$work/sticky"
  mkdir "$work/mydir" && printf 'precious\n' >"$work/mydir/report.png"
  setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$work/mydir" "$work/sticky/report.png"
  "$tool" -o "$work/sticky/report.png" - <"$golden" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ "$(cat "$work/mydir/report.png")" != precious ] || [ "$(ls -A "$work/mydir")" != report.png ]; then
    fail "$name" "the folder the link points at was written in"
  elif [ -L "$work/sticky/report.png" ]; then
    fail "$name" "the link is still there"
  else
    expect_picture "$name: replaced, the folder as it was" "$work/sticky/report.png"
  fi
  rm -rf "$work/sticky" "$work/mydir"
  chmod 700 "$work"
else
  echo "skip the folders that other users may write in: needs root, of group root, and a group nogroup"
fi

# The user's own ~/.gnuplot is not loaded (gnuplot -d): the picture is the
# script's alone.
name="the user's own ~/.gnuplot is not loaded"
rm -rf "$work/myhome" "$work/gnuplot-ran" && mkdir "$work/myhome"
printf 'system("touch %s/gnuplot-ran")\n' "$work" >"$work/myhome/.gnuplot"
HOME=$work/myhome "$tool" -o "$work/myhome.png" - <"$golden" >/dev/null 2>"$work/err"
if [ -e "$work/gnuplot-ran" ]; then
  fail "$name" "it was loaded"
else
  expect_picture "$name" "$work/myhome.png"
fi

# The programs are run from the current folder, whatever the folder written
# in: with "." first in PATH, a head in the folder written in never runs, and
# a relative GNUPLOT is found from the current folder.
name="'.' first in PATH, a head in the folder written in"
rm -rf "$work/runs-here" "$work/out-folder" "$work/head-ran"
mkdir "$work/runs-here" "$work/out-folder"
for p in head cut awk od tr; do
  printf '#!/bin/sh\ntouch "%s/head-ran"\nexit 1\n' "$work" >"$work/out-folder/$p"
  chmod 755 "$work/out-folder/$p"
done
printf '#!/bin/sh\nexec gnuplot "$@"\n' >"$work/runs-here/gp"
chmod 755 "$work/runs-here/gp"
(cd "$work/runs-here" && PATH=.:$PATH "$tool" -o "$work/out-folder/p.png" - <"$golden" >/dev/null 2>"$work/err")
if [ -e "$work/head-ran" ]; then
  fail "$name" "a program of the folder written in ran"
else
  expect_picture "$name" "$work/out-folder/p.png"
fi
rm -f "$work/out-folder/p.png"
(cd "$work/runs-here" && GNUPLOT=./gp "$tool" -o "$work/out-folder/p.png" - <"$golden" >/dev/null 2>"$work/err") ||
  fail "a relative GNUPLOT" "status $?: $(cat "$work/err")"
expect_picture "a relative GNUPLOT, found from the current folder" "$work/out-folder/p.png"

# True when the file $1 is a whole PNG: its signature, then chunks whose
# lengths and CRCs hold, the last of them IEND, at the file's end.
png_whole() {
  python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, kind = 8, b""
whole = data[:8] == b"\x89PNG\r\n\x1a\n"
while whole and kind != b"IEND" and at + 12 <= len(data):
    n, = struct.unpack(">I", data[at:at + 4])
    kind, body = data[at + 4:at + 8], data[at + 4:at + 8 + n]
    whole = at + 12 + n <= len(data) and struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(body)
    at += 12 + n
sys.exit(0 if whole and kind == b"IEND" and at == len(data) else 1)
PY
}

# No descriptor of the tool's reaches PROGRAM or gnuplot: a child of
# PROGRAM that outlives it, or gnuplot before it draws, notes where each
# descriptor it inherited beyond its standard streams leads, and writes into
# each one that leads into the picture's folder. The picture comes out
# whole, and none led there. Each: name | PROGRAM | GNUPLOT.
cat >"$work/scribble" <<STUB
#!$(command -v bash)
for f in /proc/\$\$/fd/*; do
  n=\${f##*/}
  case \$n in 0 | 1 | 2 | 255) continue ;; esac
  to=\$(readlink "\$f") || continue
  echo "\$n \$to" >>"$work/fds"
  case \$to in "$work/fd-folder"/*) echo scribbled >&"\$n" ;; esac
done
STUB
printf '#!/bin/sh\ncat "%s"\n"%s" &\n' "$golden" "$work/scribble" >"$work/scribbling-program"
printf '#!/bin/sh\n"%s"\nexec gnuplot "$@"\n' "$work/scribble" >"$work/scribbling-gnuplot"
chmod +x "$work/scribble" "$work/scribbling-program" "$work/scribbling-gnuplot"
fd_cases=(
  "a child of PROGRAM that outlives it|$work/scribbling-program|gnuplot"
  "gnuplot|$newton|$work/scribbling-gnuplot"
)
for c in "${fd_cases[@]}"; do
  IFS='|' read -r name program gp <<<"$c"
  name="no descriptor of the tool's reaches $name"
  rm -rf "$work/fd-folder" "$work/fds" && mkdir "$work/fd-folder"
  GNUPLOT=$gp "$tool" -o "$work/fd-folder/p.png" "$program" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif grep -q " $work/fd-folder" "$work/fds" 2>/dev/null; then
    fail "$name" "it held: $(tr '\n' ' ' <"$work/fds")"
  elif ! png_whole "$work/fd-folder/p.png"; then
    fail "$name" "the picture is not whole"
  else
    pass "$name: none led into the picture's folder, the picture whole"
  fi
done

# An exported SHELLOPTS with noclobber and noglob: the same picture.
rm -f "$work/shellopts.png"
env SHELLOPTS=noclobber:noglob "$tool" -o "$work/shellopts.png" - <"$golden" >/dev/null 2>"$work/err" ||
  fail "SHELLOPTS with noclobber and noglob" "status $?: $(cat "$work/err")"
expect_picture "SHELLOPTS with noclobber and noglob" "$work/shellopts.png"

# Bounded input: no line and no count makes it take long or keep much.
# Each: name | the report's source (a function) | message part.
zeros() { cat /dev/zero; }
long_line() { head -c 100000000 /dev/zero | tr '\0' 1; echo; }
many_lines() { awk 'BEGIN { for (i = 1; i <= 1000001; i++) printf "%d\t1\t1\n", i }'; }
# A million lines of 201 bytes (201,000,000 in all), and more.
many_long_lines() { awk 'BEGIN { for (i = 1; i <= 1000100; i++) printf "%0196d\t1\t1\n", i }'; }
bounded_cases=(
  "endless input without a line end (/dev/zero)|zeros|line 1: longer than 200 bytes: \\x00"
  "a line of 100 MB|long_line|line 1: longer than 200 bytes"
  "a million and one lines|many_lines|more than a million lines"
  "a million lines of 200 bytes and more, not cut short|many_long_lines|more than a million lines"
)
# At the bound: exactly a million lines of 200 bytes and CR LF, drawn.
name="exactly a million lines of 200 bytes with CR LF"
rm -f "$work/million.png"
awk 'BEGIN { for (i = 1; i <= 1000000; i++) printf "%0196d\t1\t2\r\n", i }' |
  "$tool" -o "$work/million.png" - >/dev/null 2>"$work/err"
status=$?
if [ $status -ne 0 ]; then
  fail "$name" "status $status: $(head -c 300 "$work/err")"
else
  expect_picture "$name: drawn" "$work/million.png"
fi
for c in "${bounded_cases[@]}"; do
  IFS='|' read -r name producer message <<<"$c"
  start=$SECONDS
  "$producer" 2>/dev/null | timeout 60 "$tool" -o "$work/keep.png" - >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 1 ]; then
    fail "$name" "status $status after $((SECONDS - start)) s: $(head -c 300 "$work/err")"
  elif ! grep -q -F -- "$message" "$work/err" || [ "$(wc -c <"$work/err")" -gt 400 ]; then
    fail "$name" "message: $(head -c 300 "$work/err")"
  else
    pass "$name: refused in $((SECONDS - start)) s"
  fi
done

# Standard output ("-"): the picture into a pipe; refused at a terminal
# (a pty of script(1)); a closed or full standard output is a failure.
"$tool" -o - - <"$golden" 2>"$work/err" | cat >"$work/piped.png"
expect_picture "-o - into a pipe" "$work/piped.png"
TOOL=$tool GOLDEN=$golden W=$work script -qec '"$TOOL" -o - - <"$GOLDEN" 2>"$W/tty.err"; echo $? >"$W/tty.status"' \
  /dev/null </dev/null >"$work/tty.out" 2>&1
if [ "$(cat "$work/tty.status" 2>/dev/null)" != 1 ] || ! grep -q 'terminal' "$work/tty.err"; then
  fail "-o - at a terminal" "status $(cat "$work/tty.status" 2>/dev/null): $(cat "$work/tty.err" 2>/dev/null)"
elif grep -q PNG "$work/tty.out"; then
  fail "-o - at a terminal" "the picture reached the terminal"
else
  pass "-o - at a terminal: refused"
fi
# Each failure of a standard stream: status 1 and one line of ours, no
# line of a shell's or cat's before it. Each: name | message.
stream_cases=(
  "-o - with a closed standard output|cannot write the picture"
  "-o - with a full standard output|cannot write the picture"
  "a report from a closed standard input|standard input is closed; no report to read"
)
for c in "${stream_cases[@]}"; do
  IFS='|' read -r name message <<<"$c"
  rm -f "$work/never.png"
  case $name in
    *"closed standard output") "$tool" -o - - <"$golden" >&- 2>"$work/err" ;;
    *"full standard output") "$tool" -o - - <"$golden" >/dev/full 2>"$work/err" ;;
    *) "$tool" -o "$work/never.png" - <&- >/dev/null 2>"$work/err" ;;
  esac
  status=$?
  if [ $status -ne 1 ] || [ "$(cat "$work/err")" != "plot-report: $message" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
  elif [ -e "$work/never.png" ]; then
    fail "$name" "a picture was written"
  else
    pass "$name: status 1, one line of ours"
  fi
done

# What gnuplot writes is checked as a picture in both modes: one that
# writes nothing, or what is not a PNG, is a failure, said, in a file (the
# old picture kept) and on standard output alike. Each: name | what the
# stand-in writes after reading its script.
printf '#!/bin/sh\ncat >/dev/null\n' >"$work/silent-gnuplot"
printf '#!/bin/sh\ncat >/dev/null\necho "not a picture at all"\n' >"$work/junk-gnuplot"
chmod +x "$work/silent-gnuplot" "$work/junk-gnuplot"
for g in silent junk; do
  for where in - file; do
    name="a gnuplot that writes $([ $g = silent ] && echo nothing || echo "what is not a PNG"), -o $where"
    cp "$work/old-picture" "$work/junk.png"
    target=$work/junk.png
    [ "$where" = file ] || target=-
    GNUPLOT=$work/$g-gnuplot "$tool" -o "$target" - <"$golden" >"$work/junk.out" 2>"$work/err"
    status=$?
    if [ $status != 1 ] || ! grep -q 'gnuplot wrote no PNG picture' "$work/err"; then
      fail "$name" "status $status: $(cat "$work/err")"
    elif ! cmp -s "$work/old-picture" "$work/junk.png"; then
      fail "$name" "the old picture was changed"
    else
      pass "$name: status 1, said"
    fi
  done
done

# The line saying it wrote the picture cannot be written (standard output
# full or closed): the picture is there, and the status is 3, not 1 (which
# says the old picture is kept), with the reason on standard error.
# A pipe nobody reads (its reader has ended) is one of them.
exec 5> >(:)
wait $!
for redirect in full closed unread; do
  name="the 'wrote' line on a $redirect standard output"
  printf 'old\n' >"$work/said.png"
  case $redirect in
    full) "$tool" -o "$work/said.png" - <"$golden" >/dev/full 2>"$work/err" ;;
    closed) "$tool" -o "$work/said.png" - <"$golden" >&- 2>"$work/err" ;;
    *) "$tool" -o "$work/said.png" - <"$golden" >&5 2>"$work/err" ;;
  esac
  status=$?
  if [ $status -ne 3 ]; then
    fail "$name" "status $status, expected 3: $(cat "$work/err")"
  elif [ "$(cat "$work/err")" != "plot-report: wrote $work/said.png, but cannot say so on standard output" ]; then
    fail "$name" "message: $(cat "$work/err")"
  else
    expect_picture "$name: status 3, the picture written" "$work/said.png"
  fi
done
exec 5>&-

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

# -h on a standard output that cannot be written: status 1, one line of
# ours, none of sed's.
for redirect in full closed; do
  if [ $redirect = full ]; then "$tool" -h >/dev/full 2>"$work/err"; else "$tool" -h >&- 2>"$work/err"; fi
  status=$?
  if [ $status != 1 ] || [ "$(cat "$work/err")" != "plot-report: cannot write this text on standard output" ]; then
    fail "-h on a $redirect standard output" "status $status: $(cat "$work/err")"
  else
    pass "-h on a $redirect standard output: status 1, one line of ours"
  fi
done

summary "plot_report"
