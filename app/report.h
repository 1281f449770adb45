// The tabulation report: x, f(x) and the interpolant P(x) side by side.

#ifndef APP_REPORT_H_
#define APP_REPORT_H_

#include <cstdio>

#include "interpolation/interpolation.h"

namespace report {

// The sweep: x = kStart, then x + kStep rounded to float, while x <= kEnd.
// kStep is the float nearest to 0.12 (0x3DF5C28F, a little below 0.12);
// accumulating it in float is what lands the last step on exactly 1.
inline constexpr float kStart = -2.0f;
inline constexpr float kStep = 0.12f;
inline constexpr float kEnd = 1.0f;

// Returns the x of the sweep after x: x + kStep, rounded to float.
inline float next_x(float x) {
  return interpolation::round_to_float(interpolation::widen(x) + interpolation::widen(kStep));
}

// Writes one line per x of the sweep to out, as "%.03g\t%g\t%g\n" of x, f(x)
// and P(x): 26 lines, from x = -2 to x = 1.
// Precondition: interpolation::create_y() has run.
// Returns 0 when every line was handed to out, otherwise the errno of the
// first line that was not (EIO where the C library left errno unset). A line
// is not handed over when fprintf fails or leaves out's error indicator set
// (also when it was set before). Lines still buffered in out are not flushed.
int write_report(std::FILE* out);

}  // namespace report

#endif  // APP_REPORT_H_
