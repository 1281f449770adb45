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

# What gnuplot is given, checked in what it draws: a stand-in keeps the
# script, the data and the arguments, then runs the real one; the kept
# script is replayed by the real gnuplot into a table (the curves' points),
# its ranges, and a text picture (the x ticks). The data hold the report's
# columns; the curve titled P(x) is drawn from the report's third column (a
# replay on data of the test's own, each column a power of ten of its own,
# tells which column each curve draws); the x axis spans the rows with a
# margin of 1/60 of their range; the deviation's floor is a power of ten
# below the smallest non-zero deviation; no two x ticks read alike.
kept=$work/kept
cat >"$work/keeping-gnuplot" <<STUB
#!/bin/sh
# -c SCRIPT PICTURE DATA XMIN XMAX FLOOR DIGITS
cp "\$2" "$kept/plot.gp" && cp "\$4" "$kept/data.tsv" && printf '%s\n' "\$@" >"$kept/args"
exec gnuplot "\$@"
STUB
chmod +x "$work/keeping-gnuplot"
# replay DATA: the kept script drawn from DATA into $kept/table, its x range
# and the deviation axis' bottom into $kept/ranges, the x ticks into
# $kept/ticks.
replay() {
  local a=()
  mapfile -t a <"$kept/args"
  cat >"$kept/replay.gp" <<REPLAY
set table "$kept/table"
call "$kept/plot.gp" "/dev/null" "$1" "${a[4]}" "${a[5]}" "${a[6]}" "${a[7]}"
unset table
set print "$kept/ranges"
print sprintf("%.17g %.17g %.17g", GPVAL_X_MIN, GPVAL_X_MAX, GPVAL_Y_MIN)
ARG2 = "$1"
set terminal dumb size 200,40
set output "$kept/ticks"
replot
REPLAY
  gnuplot "$kept/replay.gp" 2>"$kept/replay.err"
}
# The y values of the curve titled $1 in the table.
curve() {
  awk -v title="# Curve title: \"$1\"" '$0 == title { on = 1; next } /^# Curve title/ { on = 0 }
    on && NF >= 2 && $1 !~ /^#/ { print $2 }' "$kept/table"
}
near() {  # A B: true when A and B agree to 12 significant digits
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; m = (a < 0 ? -a : a); exit !(d <= 1e-12 * (m > 1e-300 ? m : 1)) }'
}
# name | report (printf format; @golden: the program's) | xmin xmax | floor
drawn_cases=(
  "the program's report|@golden|-2.05 1.05|0.0001"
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
  if [ "$input" = @golden ]; then
    cat "$golden"
  else
    # shellcheck disable=SC2059
    printf -- "$input"
  fi | tr -d '\r' >"$work/drawn-report"
  GNUPLOT=$work/keeping-gnuplot "$tool" -o "$work/range.png" - <"$work/drawn-report" >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ] || [ ! -s "$kept/data.tsv" ]; then
    fail "$name" "status $status: $(cat "$work/err")"
    continue
  fi
  # The data: the report's columns and |P - f| / f.
  wrong=$(paste "$work/drawn-report" "$kept/data.tsv" | awk -F'\t' '
    function off(a, b,  d, m) { d = a - b; if (d < 0) d = -d; m = a < 0 ? -a : a; return d > 1e-12 * (m > 0 ? m : 1) }
    { dev = ($3 - $2) / $2; if (dev < 0) dev = -dev
      if (off($1, $4) || off($2, $5) || off($3, $6) || off(dev, $7)) { print "row " NR ": " $0; exit } }')
  # Which column each curve draws: f 1e10, P 1e20, the deviation 1e5.
  awk -F'\t' '{ printf "%s\t1e10\t1e20\t1e5\n", $1 }' "$kept/data.tsv" >"$kept/signature.tsv"
  replay "$kept/signature.tsv"
  p_curve=$(curve "P(x)" | sort -u | tr '\n' ' ')
  f_curve=$(curve "f(x)" | sort -u | tr '\n' ' ')
  dev_curve=$(curve "relative deviation" | sort -u | tr '\n' ' ')
  replay "$kept/data.tsv"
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

# Interrupted at every stage that can take a while: it ends at once, nothing
# temporary is left, the old picture stays, and what it was running is ended
# too, with everything that started. SIGINT is not ignored in the background
# here (env --default-signal), as it is not for a command typed at a shell.
# The stand-in `slow` writes its pid and sleeps; `parent` runs it as a child
# before printing a report; `stubborn` is `slow` ignoring SIGTERM. Each stage: name | how it is started | when it is
# under way (ready_for) | whether `slow` must have ended with it.
printf '#!/bin/sh\necho $$ >"%s/slow-pid"\nexec sleep 30\n' "$work" >"$work/slow"
printf '#!/bin/sh\n"%s/slow"\ncat "%s"\n' "$work" "$golden" >"$work/parent"
printf '#!/bin/sh\ntrap "" TERM\necho $$ >"%s/slow-pid"\nexec sleep 30\n' "$work" >"$work/stubborn"
chmod +x "$work/slow" "$work/parent" "$work/stubborn"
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
    "PROGRAM ignoring SIGTERM") "${run[@]}" "$work/stubborn" >/dev/null 2>&1 & ;;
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
  "PROGRAM ignoring SIGTERM|yes"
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
    # Ended within three seconds (what ignores SIGTERM is killed after one),
    # or it waited for the stage to end.
    for ((i = 0; i < 30; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name" "still running 3 s after the signal"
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

# A signal at any point, also between starting a helper and noting its pid:
# SIGTERM as each of its forks returns, up to the one that starts PROGRAM
# (which notes its pid and sleeps). Each time it ends, and nothing it
# started runs on.
printf '#!/bin/sh\necho $$ >>"%s/forked-pids"\nexec sleep 30\n' "$work" >"$work/forked"
chmod +x "$work/forked"
fork_prepare() {
  rm -rf "$work/tmp"
  mkdir "$work/tmp"
  : >"$work/forked-pids"
}
fork_check() {
  local p
  for p in $(cat "$work/forked-pids"); do
    running "$p" && echo "PROGRAM $p runs on" && kill -KILL "$p"
  done
  [ -z "$(ls -A "$work/tmp")" ] || echo "left behind: $(ls -A "$work/tmp")"
}
signal_at_each_fork "SIGTERM as each fork returns, up to PROGRAM's" fork_prepare fork_check \
  env TMPDIR="$work/tmp" "$tool" -o "$work/tmp-picture.png" "$work/forked"

# A picture cut short (a full disk: gnuplot exits 0 all the same) replaces
# nothing: exit 1, a message, the old picture byte for byte. First with a
# stand-in gnuplot that writes half of a real picture; then, where a small
# tmpfs can be mounted, on a real full disk.
printf '#!/bin/sh\nhead -c 30000 "%s" >"$3"\n' "$work/program.png" >"$work/truncating-gnuplot"
chmod +x "$work/truncating-gnuplot"
head -c 50000 /dev/urandom >"$work/old-picture"
expect_kept() {  # NAME FILE STATUS [OLD-PICTURE]
  if [ "$3" -eq 0 ]; then
    fail "$1" "exit status 0: $(cat "$work/err")"
  elif ! grep -q -E 'incomplete|nothing was replaced' "$work/err" || grep -q ': $' "$work/err"; then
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

# What reaches the terminal from gnuplot, or from a name, is shown with its
# control characters as \xHH; a picture that is not a PNG is said to be none.
# Each: name | the stand-in gnuplot's commands ("-": the real one) | -o |
# message part (fixed text).
shown_cases=(
  "a gnuplot that writes an empty file|: >\"\$3\"|keep.png|did not write a PNG (it wrote 0 bytes"
  "a gnuplot that fails with escape sequences|printf '\\033]0;title\\007\\033[2Jbad\\n' >&2; exit 1|keep.png|gnuplot said: \\x1b]0;title\\x07\\x1b[2Jbad"
  "a gnuplot that writes text and a warning|echo text >\"\$3\"; printf '\\033[31mwarning\\n' >&2|keep.png|did not write a PNG (it wrote 5 bytes); gnuplot said: \\x1b[31mwarning"
  "a folder name with escape sequences|-|$(printf 'no\033[2Jsuch')/p.png|no\\x1b[2Jsuch: no such directory"
)
for c in "${shown_cases[@]}"; do
  IFS='|' read -r name commands out message <<<"$c"
  gnuplot=gnuplot
  if [ "$commands" != - ]; then
    printf '#!/bin/sh\n%s\n' "$commands" >"$work/odd-gnuplot"
    chmod +x "$work/odd-gnuplot"
    gnuplot=$work/odd-gnuplot
  fi
  printf 'original picture\n' >"$work/keep.png"
  (cd "$work" && GNUPLOT=$gnuplot "$tool" -o "$out" - <"$golden" >/dev/null 2>"$work/err")
  status=$?
  if [ $status -ne 1 ]; then
    fail "$name" "status $status: $(cat -v "$work/err")"
  elif grep -q $'\033' "$work/err"; then
    fail "$name" "an escape character reached the message: $(cat -v "$work/err")"
  elif ! grep -q -F -- "$message" "$work/err"; then
    fail "$name" "message lacks '$message': $(cat -v "$work/err")"
  elif [ "$(cat "$work/keep.png")" != "original picture" ]; then
    fail "$name" "the picture was changed"
  else
    pass "$name"
  fi
done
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
  mkdir -m 755 "$work/tools-copy"
  install -m 755 "$tool" "$root/tools/common.sh" "$work/tools-copy/"
  (cd "$work/shared" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/nonexistent TMPDIR="$work/shared" "$work/tools-copy/plot-report" -o ro.png - \
    <"$golden" >/dev/null 2>"$work/err")
  refusal "a picture the user may not write (0444, another user)" $? "not writable" \
    "$work/shared/ro.png" "read-only"
  if find "$work/shared" -mindepth 1 ! -name ro.png | grep -q .; then
    fail "a picture the user may not write: nothing left" "$(ls -A "$work/shared")"
  fi
  # Another user's link named like the picture in a sticky folder open to
  # all: refused, its target as it was.
  mkdir -m 1777 "$work/sticky"
  printf 'precious\n' >"$work/victim.txt"
  setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$work/victim.txt" "$work/sticky/report.png"
  (cd "$work/sticky" && "$tool" - <"$golden" >/dev/null 2>"$work/err")
  refusal "another user's link in a sticky folder" $? "a symbolic link of another user's" \
    "$work/victim.txt" "precious"
  # Root re-plotting another user's picture: it stays theirs, with its mode.
  mkdir "$work/theirs"
  printf 'old\n' >"$work/theirs/p.png"
  chown nobody:nogroup "$work/theirs/p.png"
  chmod 640 "$work/theirs/p.png"
  "$tool" -o "$work/theirs/p.png" - <"$golden" >/dev/null 2>"$work/err"
  owner=$(stat -c '%U:%G %a' "$work/theirs/p.png")
  if [ "$owner" != "nobody:nogroup 640" ]; then
    fail "root replacing another user's picture" "now $owner: $(cat "$work/err")"
  else
    expect_picture "root replacing another user's picture: still theirs, mode 640" "$work/theirs/p.png"
  fi
  mknod "$work/disk" b 240 0
  "$tool" -o "$work/disk" - <"$golden" >/dev/null 2>"$work/err"
  refusal "a block device" $? "block device" /dev/null ""
  [ -b "$work/disk" ] || fail "a block device" "the node was replaced"
else
  echo "skip another user's picture and a block device: needs root and setpriv"
fi

# The names of a descriptor: the picture goes into it as it is (into the
# pipe; appended to a log opened for appending, whose earlier lines stay),
# nothing else goes there (the "wrote" line goes to the other stream), and no
# file of that name is made. Each: name | -o | where the descriptor points:
# pipe (standard output into a pipe), file (standard output a new file),
# log (standard output appended to a log), errlog (standard error appended to
# a log).
descriptor_cases=(
  "-o - into a pipe|-|pipe"
  "-o /dev/stdout into a pipe|/dev/stdout|pipe"
  "-o /dev/fd/1 into a pipe|/dev/fd/1|pipe"
  "-o /proc/self/fd/1 into a pipe|/proc/self/fd/1|pipe"
  "-o /dev/stdout into a regular file|/dev/stdout|file"
  "-o /dev/stdout appended to a log|/dev/stdout|log"
  "-o /dev/fd/2 appended to a log|/dev/fd/2|errlog"
)
rm -rf "$work/dash"
mkdir "$work/dash"
for c in "${descriptor_cases[@]}"; do
  IFS='|' read -r name out where <<<"$c"
  rm -f "$work/received" "$work/other" "$work/dash/"*
  earlier=
  (
    cd "$work/dash" || exit
    case $where in
      pipe) "$tool" -o "$out" - <"$golden" 2>"$work/other" | cat >"$work/received" ;;
      file) "$tool" -o "$out" - <"$golden" >"$work/received" 2>"$work/other" ;;
      log) printf 'earlier line\n' >"$work/received"
        "$tool" -o "$out" - <"$golden" >>"$work/received" 2>"$work/other" ;;
      errlog) printf 'earlier line\n' >"$work/received"
        "$tool" -o "$out" - <"$golden" 2>>"$work/received" >"$work/other" ;;
    esac
  )
  case $where in log | errlog) earlier='earlier line' ;; esac
  skip=1
  [ -z "$earlier" ] || skip=$((${#earlier} + 2))
  start=$(tail -c +"$skip" "$work/received" | head -c 8 | od -An -tx1 | tr -d ' \n')
  ending=$(tail -c 12 "$work/received" | od -An -tx1 | tr -d ' \n')
  if [ -n "$earlier" ] && [ "$(head -n 1 "$work/received")" != "$earlier" ]; then
    fail "$name" "the log's earlier line is gone: $(head -c 40 "$work/received" | od -c | head -n 2)"
  elif [ "$start" != 89504e470d0a1a0a ] || [ "$ending" != 0000000049454e44ae426082 ]; then
    fail "$name" "no whole picture went into it: $(cat "$work/other")"
  elif ! grep -q "wrote" "$work/other"; then
    fail "$name" "no 'wrote' line on the other stream"
  elif [ -n "$(ls -A "$work/dash")" ]; then
    fail "$name" "made a file: $(ls -A "$work/dash")"
  else
    pass "$name"
  fi
done

# The line saying it wrote the picture cannot be written (standard output
# full or closed): the picture is there, and the status is 3, not 1 (which
# says the old picture is kept), with the reason on standard error.
for redirect in full closed; do
  name="the 'wrote' line on a $redirect standard output"
  printf 'old\n' >"$work/said.png"
  if [ "$redirect" = full ]; then
    "$tool" -o "$work/said.png" - <"$golden" >/dev/full 2>"$work/err"
  else
    "$tool" -o "$work/said.png" - <"$golden" >&- 2>"$work/err"
  fi
  status=$?
  if [ $status -ne 3 ]; then
    fail "$name" "status $status, expected 3: $(cat "$work/err")"
  elif ! grep -q 'cannot say so' "$work/err"; then
    fail "$name" "message: $(cat "$work/err")"
  else
    expect_picture "$name: status 3, the picture written" "$work/said.png"
  fi
done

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
