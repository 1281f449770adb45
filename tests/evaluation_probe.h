// Which evaluation Newton() takes, seen in what it returns. With the
// program's table both evaluations give the same bits everywhere, so the
// probe plants a table of its own on which they differ inside the node
// range, evaluates once, and puts the program's table back.

#ifndef TESTS_EVALUATION_PROBE_H_
#define TESTS_EVALUATION_PROBE_H_

#include <cstring>

#include "interpolation/interpolation.h"

namespace evaluation_probe {

// The planted table: every coefficient 0 but a_0 = 1 and
// a_1 = 3 * 2^-23 * (1 + 2^-22), so that P(x) = 1 + a_1 (x - x_0), a line.
// At x = -1.61f the factor x - x_0 (x_0 = -2.11f) is exactly
// 2^-1 (1 - 2^-22), a float. Then a_1 (x - x_0) = 3 * 2^-24 (1 - 2^-44), and
//   P = 1 + 3 * 2^-24 - 3 * 2^-68,
// just below the midpoint 1 + 3 * 2^-24 between the floats 1 + 2^-23 and
// 1 + 2^-22, by far less than half a double's unit at 1 (2^-53):
//   rounded once, straight to float (the all-float form's fma): 1 + 2^-23;
//   rounded to double first, the midpoint exactly, then to float, ties to
//   even (the portable form, and the fused form in double): 1 + 2^-22.
inline constexpr float kX = -1.61f;
inline constexpr float kA1 = 0x1.800006p-22f;
inline constexpr float kFloatForm = 1.0f + 0x1p-23f;
inline constexpr float kDoubleForm = 1.0f + 0x1p-22f;

// Returns evaluate(kX) on the planted table; the program's table (create_y())
// is in place again afterwards, whatever was there before.
template <typename Evaluate>
float on_planted_table(Evaluate evaluate) {
  using interpolation::_y;
  std::memset(_y, 0, sizeof _y);
  _y[0][0] = 1.0f;
  _y[1][0] = kA1;
  const float value = evaluate(kX);
  interpolation::create_y();
  return value;
}

// "fused" when Newton(kX, 0) on the planted table gives the all-float form's
// value, "portable" when it gives the double form's, "neither" otherwise.
// Newton() takes the all-float form there exactly when it evaluates with
// newton_fused() (kX is in the node range).
inline const char* newton_takes() {
  const float got = on_planted_table([](float x) { return interpolation::Newton(x, 0); });
  if (got == kFloatForm) {
    return "fused";
  }
  return got == kDoubleForm ? "portable" : "neither";
}

}  // namespace evaluation_probe

#endif  // TESTS_EVALUATION_PROBE_H_
