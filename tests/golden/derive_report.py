#!/usr/bin/env python3
"""Derives the expected report of the newton program from first principles.

This is the record of how tests/golden/report.txt was made. It does not run or
read the program: it models every rounding point of the program with exact
rational arithmetic (fractions.Fraction), rounds to binary32/binary64 by hand,
takes the exponential with the decimal module at 60 significant digits, and
formats with Python's own correctly rounded %-formatting.

Beyond writing the report, it checks the properties the report must have, by
running the same model with each rounding point moved or removed:
  * intermediates carried in binary64, in x87 extended (64-bit significand) or
    exactly all give the same bits for every stored value;
  * the evaluation at the nodes is off from the tabulated value by
    0,0,0,0,1,24,6,29,5,0 units in the last place;
  * leaving t unrounded changes rows 0.04, 0.4, 0.52, 0.64 and 0.76 only;
  * doing everything in binary32 changes the coefficients of orders 4 to 8 and
    eight rows from -0.32 to 0.52;
  * a binary64 sweep with a binary64 step ends after 25 rows;
  * a binary32 exponent in f changes row 0.76 only;
  * rows 0.04, 0.4 and 0.52 change under every one of those departures;
  * fusing the exponent's multiply-adds changes nothing;
  * every printed number is more than 1/100 of a last-digit unit away from a
    decimal rounding tie, and every binary32 result of exp more than 1/100 of
    an ulp away from a binary32 rounding boundary.

Usage: derive_report.py [OUTPUT]   (writes to stdout without OUTPUT)
Exit status 0 when every check holds, 1 otherwise.
"""

import decimal
import sys
from fractions import Fraction

# ---------------------------------------------------------------------------
# Rounding to a binary format with round-to-nearest-even.


def round_bits(q, p):
    """Rounds the rational q to p significant bits, ties to even.

    Exponent range is not modelled: the caller checks that binary32 results
    stay normal, which they do for every value here.
    """
    if p is None or q == 0:
        return Fraction(q)
    sign = -1 if q < 0 else 1
    a = abs(Fraction(q))
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    # now 2^e <= a < 2^(e+1); scale so the significand has p bits before the point
    scale = Fraction(2) ** (p - 1 - e)
    m = a * scale
    n = m.numerator // m.denominator
    rem = m - n
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return sign * Fraction(n) / scale


F32, F64, F80, EXACT = 24, 53, 64, None


def f32(q):
    r = round_bits(q, F32)
    assert r == 0 or abs(r) >= Fraction(2) ** -126, "binary32 underflow"
    assert abs(r) < Fraction(2) ** 128, "binary32 overflow"
    return r


def f64(q):
    return round_bits(q, F64)


def f32_bits(q):
    """IEEE 754 binary32 bit pattern of a binary32 value q."""
    import struct

    return struct.unpack("<I", struct.pack("<f", float(q)))[0]


def ulp_distance(a, b):
    """Distance in binary32 units in the last place between two values of the
    same sign (enough here: no value crosses zero)."""
    return abs(f32_bits(a) - f32_bits(b))


# ---------------------------------------------------------------------------
# The program's constants. Each is the binary32 value nearest to the decimal.

NODES = ["-2.11", "-1.8", "-1.5", "-1.15", "-0.95", "-0.22", "-0.1", "0.34", "0.7", "1.0"]
VALUES = ["0.00003", "0.00096", "0.00674", "0.017", "0.01818", "0.00763", "0.00693", "0.01031", "0.05819", "1.0"]
X = [f32(Fraction(s)) for s in NODES]
FX = [f32(Fraction(s)) for s in VALUES]
N = len(X)
STEP_DECIMAL = "0.12"

# ---------------------------------------------------------------------------
# The model. `inter` is the precision of intermediate results (bits, or None
# for exact); the flags move or remove one rounding point each.


class Variant:
    def __init__(self, name, inter=F64, table=F32, level=F32, round_t=True,
                 sweep="single", exponent="inter", fused_exponent=False,
                 store_via_f64=False):
        self.name = name
        self.inter = inter  # precision of every unrounded intermediate
        self.table = table  # precision of a stored table entry
        self.level = level  # precision of an inner level of Newton
        self.round_t = round_t  # t = x - x_k rounded to binary32 before use
        self.sweep = sweep  # "single": binary32 step and sum; "double": binary64
        self.exponent = inter if exponent == "inter" else exponent  # exponent's operations
        self.fused_exponent = fused_exponent  # cubic + quadratic as one FMA
        self.store_via_f64 = store_via_f64  # a stored value rounds to binary64 first


def store(v, q, p):
    """A value stored or returned at precision p (None: left unrounded)."""
    if v.store_via_f64 and p is not None:
        q = f64(q)
    return round_bits(q, p)


def create_y(v):
    r = lambda q: round_bits(q, v.inter)
    y = [[Fraction(0)] * N for _ in range(N)]
    y[0] = list(FX)
    for i in range(1, N):
        for j in range(N - i):
            num = r(y[i - 1][j] - y[i - 1][j + 1])
            den = r(X[j] - X[i + j])
            y[i][j] = store(v, r(num / den), v.table)
    return y


def newton(v, y, x, level=0):
    r = lambda q: round_bits(q, v.inter)
    if level == N - 1:
        return y[N - 1][0]
    t = r(x - X[level])
    if v.round_t:
        t = store(v, t, F32)
    inner = newton(v, y, x, level + 1)
    value = r(r(inner * t) + y[level][0])
    # the outermost level is the function's result and always binary32
    return store(v, value, F32 if level == 0 else v.level)


DEC = decimal.Context(prec=60)


def exp_exact_to_f32(s):
    """Binary32 value of e^s for rational s, with the exact value's distance
    to the nearest binary32 rounding boundary, in ulps."""
    d = DEC.divide(decimal.Decimal(s.numerator), decimal.Decimal(s.denominator))
    e = Fraction(DEC.exp(d))
    res = f32(e)
    # ulp of res: spacing of binary32 at res's binade
    lo = Fraction(2) ** (Fraction(res).numerator.bit_length() - Fraction(res).denominator.bit_length())
    while lo > res:
        lo /= 2
    while lo * 2 <= res:
        lo *= 2
    ulp = lo * Fraction(2) ** -23
    frac = (e - res) / ulp  # in (-1/2, 1/2]
    return res, Fraction(1, 2) - abs(frac)


def func(v, x):
    r = lambda q: round_bits(q, v.exponent)
    cubic_part = r(r(2 * x) * x)  # (2x)x
    quad = r(r(3 * x) * x)
    if v.fused_exponent:
        s = r(cubic_part * x + quad)  # one rounding for the multiply-add
    else:
        s = r(r(cubic_part * x) + quad)
    s = f64(r(s - 5))
    value, margin = exp_exact_to_f32(s)
    return value, margin


def report(v):
    """Rows of (x, f, P) as exact binary32 values, plus the smallest exp margin."""
    y = create_y(v)
    if v.sweep == "single":
        step = f32(Fraction(STEP_DECIMAL))
        advance = lambda x: f32(x + step)
    else:
        step = f64(Fraction(STEP_DECIMAL))
        advance = lambda x: f64(x + step)
    rows, margin = [], Fraction(1)
    x = Fraction(-2)
    while x <= 1:
        xv = f32(x)  # the functions take binary32 arguments
        assert v.sweep != "single" or xv == x
        p = newton(v, y, xv)
        f, m = func(v, xv)
        margin = min(margin, m)
        rows.append((x, f, p))
        x = advance(x)
    return y, rows, margin


# ---------------------------------------------------------------------------
# Formatting, with a check that no printed digit sits near a decimal tie.


def tie_margin(q, digits):
    """Distance, in units of the last printed digit, from q to the nearest
    decimal rounding tie when q is printed with `digits` significant digits."""
    a = abs(q)
    e = 0
    while Fraction(10) ** (e + 1) <= a:
        e += 1
    while Fraction(10) ** e > a:
        e -= 1
    unit = Fraction(10) ** (e - digits + 1)
    scaled = a / unit
    frac = scaled - (scaled.numerator // scaled.denominator)
    return abs(frac - Fraction(1, 2))


def format_row(x, f, p):
    return "%.03g\t%g\t%g\n" % (float(x), float(f), float(p))


def text(rows):
    return "".join(format_row(*r) for r in rows)


def row_labels(rows):
    return ["%.03g" % float(r[0]) for r in rows]


def differing_rows(a, b):
    """Labels of rows whose printed text differs between two reports."""
    out = []
    for i in range(max(len(a), len(b))):
        ra = format_row(*a[i]) if i < len(a) else None
        rb = format_row(*b[i]) if i < len(b) else None
        if ra != rb:
            out.append(("%.03g" % float((a if i < len(a) else b)[i][0])))
    return out


# ---------------------------------------------------------------------------


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    base = Variant("binary64 intermediates")
    y, rows, exp_margin = report(base)
    golden = text(rows)

    # The step really is the binary32 value 0x3DF5C28F, below 0.12.
    step = f32(Fraction(STEP_DECIMAL))
    check(f32_bits(step) == 0x3DF5C28F and step < Fraction(STEP_DECIMAL), "step bit pattern")

    # Shape of the report.
    check(len(rows) == 26, "26 rows, got %d" % len(rows))
    check(rows[-1] == (1, 1, 1), "last row is x = f = P = 1 exactly")
    check(golden.splitlines()[-1] == "1\t1\t1", "last row prints as 1 1 1")
    check(all(Fraction(-2) <= r[0] <= 1 for r in rows), "x within [-2, 1]")
    check(all(Fraction(1, 10000) < v <= 1 for r in rows for v in r[1:]), "f and P within (1e-4, 1]")
    check("e" not in golden, "no exponent notation")
    check(exp_margin > Fraction(1, 100), "exp results clear of binary32 rounding boundaries")
    for r in rows:
        check(tie_margin(r[0], 3) > Fraction(1, 100), "x clear of decimal ties")
        for val in r[1:]:
            check(tie_margin(val, 6) > Fraction(1, 100), "f, P clear of decimal ties")

    # Table: untouched entries stay zero; column 0 holds the coefficients.
    check(all(y[i][j] == 0 for i in range(N) for j in range(N - i, N)), "unused entries zero")
    check(y[0] == FX, "row 0 copies f_x")

    # Any intermediate wider than binary64 gives the same bits everywhere.
    for inter, via, name in ((F80, False, "x87 extended"), (EXACT, False, "exact"),
                             (F80, True, "x87 extended, stored by way of binary64")):
        v = Variant(name, inter=inter, store_via_f64=via)
        y2, rows2, _ = report(v)
        check(y2 == y, "%s: same table" % name)
        check(rows2 == rows, "%s: same report values" % name)
    check(report(Variant("fused", fused_exponent=True))[1] == rows, "fused exponent: same report")
    check(report(Variant("fused exact", inter=EXACT, fused_exponent=True))[1] == rows,
          "fused exponent, exact: same report")

    # At the nodes.
    offsets = [ulp_distance(newton(base, y, X[k]), FX[k]) for k in range(N)]
    check(offsets == [0, 0, 0, 0, 1, 24, 6, 29, 5, 0], "node offsets %s" % offsets)
    check("%g" % float(newton(base, y, X[5])) != "%g" % float(FX[5]), "node 5 shows in 6th digit")

    # Departures from the rounding points.
    departures = {
        "t unrounded": Variant("t unrounded", round_t=False),
        "all binary32": Variant("all binary32", inter=F32, exponent=F64),
        "table in binary64": Variant("table in binary64", table=F64),
        "levels unrounded": Variant("levels unrounded", level=None),
        "binary64 sweep": Variant("binary64 sweep", sweep="double"),
    }
    changed = {}
    for name, v in departures.items():
        yv, rv, _ = report(v)
        changed[name] = (yv, rv, differing_rows(rows, rv))
    check(changed["t unrounded"][2] == ["0.04", "0.4", "0.52", "0.64", "0.76"],
          "t unrounded changes %s" % changed["t unrounded"][2])
    ys = changed["all binary32"][0]
    check([i for i in range(N) if ys[i][0] != y[i][0]] == [4, 5, 6, 7, 8],
          "all binary32 changes coefficients %s" % [i for i in range(N) if ys[i][0] != y[i][0]])
    single_rows = changed["all binary32"][2]
    check(len(single_rows) == 8 and single_rows[0] == "-0.32" and single_rows[-1] == "0.52",
          "all binary32 changes %s" % single_rows)
    check(len(changed["binary64 sweep"][1]) == 25, "binary64 sweep has 25 rows")
    for name, (_, _, diff) in changed.items():
        check({"0.04", "0.4", "0.52"} <= set(diff), "%s changes rows 0.04, 0.4, 0.52: %s" % (name, diff))

    single_exp = Variant("binary32 exponent", exponent=F32)
    check(differing_rows(rows, report(single_exp)[1]) == ["0.76"], "binary32 exponent changes 0.76 only")

    if failures:
        for what in failures:
            print("check failed: " + what, file=sys.stderr)
        return 1
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", newline="\n") as out:
            out.write(golden)
    else:
        sys.stdout.write(golden)
    return 0


if __name__ == "__main__":
    sys.exit(main())
