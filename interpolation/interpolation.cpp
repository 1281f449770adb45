#include "interpolation/interpolation.h"

#include <cassert>
#include <cmath>

namespace interpolation {

// Each constant is the float nearest to the decimal written.
const float _x[kNodes] = {-2.11f, -1.8f, -1.5f, -1.15f, -0.95f, -0.22f, -0.1f, 0.34f, 0.7f, 1.0f};
const float f_x[kNodes] = {0.00003f, 0.00096f, 0.00674f, 0.017f,   0.01818f,
                           0.00763f, 0.00693f, 0.01031f, 0.05819f, 1.0f};

float _y[kNodes][kNodes] = {};

float func(float x) {
  const double xd = widen(x);
  // Rounding the exponent to double before std::exp pins the argument on
  // targets that evaluate wider; the result is clear of every float rounding
  // boundary by far more than a double rounding of the exponent can move it,
  // so fusing or widening the multiply-adds cannot change the float.
  const double s = round_to_double(((2.0 * xd) * xd) * xd + (3.0 * xd) * xd - 5.0);
  return round_to_float(std::exp(s));
}

void create_y() {
  for (int j = 0; j < kNodes; ++j) {
    _y[0][j] = f_x[j];
  }
  // Order i from the stored order i - 1. Both differences are exact in
  // double; the quotient is rounded once, to the float that is stored and
  // that every later order and every evaluation reads.
  for (int i = 1; i < kNodes; ++i) {
    for (int j = 0; j + i < kNodes; ++j) {
      const double numerator = widen(_y[i - 1][j]) - widen(_y[i - 1][j + 1]);
      const double denominator = widen(_x[j]) - widen(_x[i + j]);
      _y[i][j] = round_to_float(numerator / denominator);
    }
  }
}

float Newton(float x, int level) {
  assert(0 <= level && level < kNodes);
  // Innermost bracket first: the value of the tail from level k is built from
  // the tail from level k + 1, exactly as a recursion on the level would
  // unwind, but without ten calls per evaluation.
  float tail = _y[kNodes - 1][0];
  for (int k = kNodes - 2; k >= level; --k) {
    // The factor x - x_k is a float before it is used. Left in double it
    // would change the sixth digit on several rows of the report.
    const float t = round_to_float(widen(x) - widen(_x[k]));
    // The product of two floats is exact in double, so a fused multiply-add
    // gives the same double as a separate multiply and add; each level's
    // value is then rounded once, to float.
    tail = round_to_float(widen(tail) * widen(t) + widen(_y[k][0]));
  }
  return tail;
}

}  // namespace interpolation
