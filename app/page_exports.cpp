// What the WebAssembly module gives the page (web/) besides the report its
// _start writes: the nodes, their tabulated values, the table of divided
// differences, f, P and every level of the Newton form at any x, and the C
// library's own printf and strtof, so that each number the page shows is one
// this program computed and wrote. Built into newton.wasm only.
//
// The page calls these after _start has returned (main has run create_y()).
// Floats cross as WebAssembly f32 values, which a page holds exactly.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/report.h"
#include "interpolation/interpolation.h"

#define NEWTON_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

// The page writes a number's text here for newton_read(), and
// newton_format() writes one here for the page; NUL-ended after either.
char g_text[64];

}  // namespace

// Returns the number of nodes (10).
NEWTON_EXPORT("newton_node_count") int newton_node_count() { return interpolation::kNodes; }

// Returns the address of the nodes _x[0..9], in increasing order.
NEWTON_EXPORT("newton_nodes") const float* newton_nodes() { return interpolation::_x; }

// Returns the address of the tabulated values f_x[0..9].
NEWTON_EXPORT("newton_values") const float* newton_values() { return interpolation::f_x; }

// Returns the address of the table of divided differences _y, row by row:
// the entry of order i over the nodes j .. j + i at float index
// i * newton_node_count() + j. Fills it first (create_y() writes the same
// values on every run).
NEWTON_EXPORT("newton_table") const float* newton_table() {
  interpolation::create_y();
  return &interpolation::_y[0][0];
}

// Returns Newton(x, level): the tail of the Newton form from coefficient
// a_level, so that level 0 is P(x); NaN for a level outside 0 .. 9.
NEWTON_EXPORT("newton_at") float newton_at(float x, int level) {
  if (level < 0 || level >= interpolation::kNodes) {
    return NAN;
  }
  return interpolation::Newton(x, level);
}

// Returns f(x), as the report computes it.
NEWTON_EXPORT("newton_f") float newton_f(float x) { return interpolation::func(x); }

// Returns |P(x) - f(x)| / f(x) in double: the difference of the two floats is
// exact in double, the quotient rounded once. Infinite or NaN where f(x) is 0.
NEWTON_EXPORT("newton_deviation") double newton_deviation(float x) {
  const double f = interpolation::widen(interpolation::func(x));
  const double p = interpolation::widen(interpolation::Newton(x, 0));
  return std::fabs(p - f) / f;
}

// Returns the x of the report's row k (0 for the first), reached as the
// report reaches it: k steps from its start; NaN past its last row.
NEWTON_EXPORT("newton_sweep_x") float newton_sweep_x(int k) {
  float x = report::kStart;
  for (int step = 0; step < k && x <= report::kEnd; ++step) {
    x = report::next_x(x);
  }
  return k >= 0 && x <= report::kEnd ? x : NAN;
}

// Returns the x of point k of `count` evenly spaced over the nodes' range,
// from _x[0] (k = 0) to _x[9] (k = count - 1), rounded to float; NaN for a k
// outside 0 .. count - 1 or a count under 2.
NEWTON_EXPORT("newton_sample_x") float newton_sample_x(int k, int count) {
  if (count < 2 || k < 0 || k >= count) {
    return NAN;
  }
  const double low = interpolation::widen(interpolation::_x[0]);
  const double high = interpolation::widen(interpolation::_x[interpolation::kNodes - 1]);
  if (k == count - 1) {
    return interpolation::_x[interpolation::kNodes - 1];
  }
  return interpolation::round_to_float(low + (high - low) * k / (count - 1));
}

// Returns the address of the text buffer newton_read() reads and
// newton_format() writes, of newton_text_size() bytes.
NEWTON_EXPORT("newton_text") char* newton_text() { return g_text; }
NEWTON_EXPORT("newton_text_size") int newton_text_size() { return sizeof g_text; }

// Writes v as printf's "%.*g" with `digits` significant digits (1 to 9; 6,
// the report's %g, otherwise) into the text buffer; returns its length.
NEWTON_EXPORT("newton_format") int newton_format(double v, int digits) {
  if (digits < 1 || digits > 9) {
    digits = 6;
  }
  return std::snprintf(g_text, sizeof g_text, "%.*g", digits, v);
}

// Returns the float strtof() reads from the first `length` bytes of the text
// buffer, when they are a finite number and nothing else; NaN otherwise (the
// page checks the text's form first: decimal digits, a point, an exponent).
NEWTON_EXPORT("newton_read") float newton_read(int length) {
  if (length <= 0 || length >= static_cast<int>(sizeof g_text)) {
    return NAN;
  }
  g_text[length] = '\0';
  if (std::strlen(g_text) != static_cast<std::size_t>(length)) {
    return NAN;
  }
  char* end = nullptr;
  const float x = std::strtof(g_text, &end);
  return end == g_text + length && std::isfinite(x) ? x : NAN;
}
