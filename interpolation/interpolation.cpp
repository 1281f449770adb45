#include "interpolation/interpolation.h"

#include <atomic>
#include <cassert>
#include <cmath>

// x86-64 GCC and Clang also build Newton()'s evaluation with fused
// multiply-adds, taken at run time where the processor has FMA. Elsewhere (x87
// and other targets, other compilers) there is one evaluation.
#if defined(__GNUC__) && defined(__x86_64__) && !INTERPOLATION_FORCE_STORE
#define INTERPOLATION_FUSED_PATH 1
#else
#define INTERPOLATION_FUSED_PATH 0
#endif

#if defined(__GNUC__)
#define INTERPOLATION_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define INTERPOLATION_ALWAYS_INLINE inline
#endif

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

namespace {

// The multiply-add of one Newton level, as a separate multiply and add in
// double, or fused. The operands are floats widened to double, so their
// product has at most 48 significant bits and is exact in double: the sum is
// then rounded once either way, and both give the same double, bit for bit.
struct SeparateMultiplyAdd {
  double operator()(double a, double b, double c) const { return a * b + c; }
};
struct FusedMultiplyAdd {
  double operator()(double a, double b, double c) const { return std::fma(a, b, c); }
};

// The tail of the Newton form from `level`, as documented for Newton(), with
// each level's multiply-add done by `multiply_add`.
// Always inlined where the compiler allows it, so that the fused step is
// compiled for its caller's target.
template <typename MultiplyAdd>
INTERPOLATION_ALWAYS_INLINE float newton_tail(float x, int level, MultiplyAdd multiply_add) {
  assert(0 <= level && level < kNodes);
  // Innermost bracket first: the value of the tail from level k is built from
  // the tail from level k + 1, exactly as a recursion on the level would
  // unwind, but without ten calls per evaluation.
  float tail = _y[kNodes - 1][0];
  for (int k = kNodes - 2; k >= level; --k) {
    // The factor x - x_k is a float before it is used. Left in double it
    // would change the sixth digit on several rows of the report.
    const float t = round_to_float(widen(x) - widen(_x[k]));
    // Each level's value is rounded once, to float.
    tail = round_to_float(multiply_add(widen(tail), widen(t), widen(_y[k][0])));
  }
  return tail;
}

using Evaluator = float (*)(float, int);

float choose_and_evaluate(float x, int level);

// The evaluation Newton() calls. It starts as choose_and_evaluate, which puts
// the one for this processor in its place on the first call. Constant
// initialised, so it is ready before any constructor runs; atomic, so that
// threads calling Newton() for the first time at once do not race (each
// stores the same value).
std::atomic<Evaluator> g_evaluator{choose_and_evaluate};

float choose_and_evaluate(float x, int level) {
  const Evaluator chosen = paths::fused_available() ? paths::newton_fused : paths::newton_portable;
  g_evaluator.store(chosen, std::memory_order_relaxed);
  return chosen(x, level);
}

}  // namespace

namespace paths {

float newton_portable(float x, int level) { return newton_tail(x, level, SeparateMultiplyAdd{}); }

bool fused_available() {
#if INTERPOLATION_FUSED_PATH
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
#else
  return false;
#endif
}

#if INTERPOLATION_FUSED_PATH
__attribute__((target("fma"))) float newton_fused(float x, int level) {
  return newton_tail(x, level, FusedMultiplyAdd{});
}
#else
float newton_fused(float x, int level) { return newton_portable(x, level); }
#endif

bool newton_uses_fused() {
  if (g_evaluator.load(std::memory_order_relaxed) == choose_and_evaluate) {
    Newton(0.0f, 0);
  }
  return g_evaluator.load(std::memory_order_relaxed) == newton_fused;
}

}  // namespace paths

float Newton(float x, int level) { return g_evaluator.load(std::memory_order_relaxed)(x, level); }

}  // namespace interpolation
