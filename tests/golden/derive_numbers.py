#!/usr/bin/env python3
"""Derives, from derive_report.py's model, the numbers the page shows besides
the report: the nodes, the tabulated values, the table of divided
differences, and f, each level of the Newton form and the relative deviation
at the report's x's, at the nodes and at each X given.

Usage: derive_numbers.py [X...]   (decimal texts; each taken as the float
nearest to it, as strtof reads it)

Writes one JSON object to stdout. Every number is a float (binary32) value,
or for "deviation" the binary64 |P - f| / f, written as the shortest decimal
that reads back as the same double. The "text" of each is as printf writes
it: "%g" (6 significant digits), and x also as "%.9g" ("x"; "xg" is "%g").
"""

import json
import sys
from fractions import Fraction

import derive_report as model


def g(q):
    return "%g" % float(q)


def at(v, y, x):
    """f, every level and the deviation at the binary32 value x."""
    f, _ = model.func(v, x)
    levels = [model.newton(v, y, x, level) for level in range(model.N)]
    deviation = model.f64(abs(levels[0] - f) / f)
    return {
        "x": float(x),
        "f": float(f),
        "levels": [float(q) for q in levels],
        "deviation": float(deviation),
        "text": {"x": "%.9g" % float(x), "xg": g(x), "f": g(f), "levels": [g(q) for q in levels]},
    }


def main():
    v = model.Variant("binary64 intermediates")
    y, rows, _ = model.report(v)
    table = [[float(y[i][j]) for j in range(model.N - i)] for i in range(model.N)]
    out = {
        "nodes": [float(q) for q in model.X],
        "values": [float(q) for q in model.FX],
        "table": table,
        "table_text": [[g(q) for q in order] for order in table],
        "rows": [at(v, y, x) for x, _, _ in rows],
        "at_nodes": [at(v, y, x) for x in model.X],
        "typed": {text: at(v, y, model.f32(Fraction(text))) for text in sys.argv[1:]},
    }
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
