#include "interpolation/interpolation.h"

#include <atomic>
#include <cassert>
#include <cmath>

// How Newton() evaluates, decided here once for the build:
//   kChosenAtRunTime  x86-64 GCC and Clang (zig's and MinGW-w64's too): a
//                     fused evaluation built for FMA (INTERPOLATION_FMA_TARGET),
//                     taken where the processor has FMA and the system saves
//                     the AVX registers, the portable one elsewhere;
//   kAlwaysFused      targets whose float fma is always one instruction
//                     (FP_FAST_FMAF: aarch64, ppc64le, s390x, riscv64,
//                     mips64r6, powerpc and the like);
//   kPortableOnly     everything else, x87 and other targets with excess
//                     precision among them: the float form relies on float
//                     operations rounding to float.
namespace interpolation {
namespace {
enum class Mode { kPortableOnly, kChosenAtRunTime, kAlwaysFused };
#if defined(__GNUC__) && defined(__x86_64__) && !INTERPOLATION_FORCE_STORE
constexpr Mode kMode = Mode::kChosenAtRunTime;
#define INTERPOLATION_FMA_TARGET __attribute__((target("fma")))

// The processor is asked directly, with CPUID and XGETBV, rather than through
// __builtin_cpu_supports(): that needs the compiler's runtime library
// (__cpu_model, __cpu_indicator_init), which zig's lacks for macOS and musl.
struct CpuidLeaf {
  unsigned eax, ebx, ecx, edx;
};
inline CpuidLeaf cpuid(unsigned leaf) {
  CpuidLeaf r{};
  __asm__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0u));
  return r;
}

// The words fma_may_run() decides on, read from this processor. XGETBV
// exists only where OSXSAVE is set, so XCR0 is read only then (0 otherwise,
// which fma_may_run() refuses anyway).
inline bool processor_has_fma() {
  if (cpuid(0).eax < 1) {
    return false;  // no leaf 1
  }
  const unsigned features = cpuid(1).ecx;
  unsigned xcr0_low = 0, xcr0_high = 0;
  if ((features & paths::kCpuidOsxsave) != 0) {
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0u));
  }
  return paths::fma_may_run(features, xcr0_low);
}
#else
#if defined(FP_FAST_FMAF) && !INTERPOLATION_FORCE_STORE
constexpr Mode kMode = Mode::kAlwaysFused;
#else
constexpr Mode kMode = Mode::kPortableOnly;
#endif
#define INTERPOLATION_FMA_TARGET
inline bool processor_has_fma() { return false; }  // asked in kChosenAtRunTime only
#endif
}  // namespace
}  // namespace interpolation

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

// a * b + c, rounded once. GCC and Clang expand the builtins to the processor's
// instruction wherever the target has one, at every optimisation level;
// std::fma is a call to the C library's fma or fmaf without optimisation, and
// MinGW-w64's fmaf does not round once (the report's rows at -0.32, 0.52,
// 0.64 and 0.76 changed with it).
#if defined(__GNUC__)
INTERPOLATION_ALWAYS_INLINE double fused_multiply_add(double a, double b, double c) {
  return __builtin_fma(a, b, c);
}
INTERPOLATION_ALWAYS_INLINE float fused_multiply_add(float a, float b, float c) {
  return __builtin_fmaf(a, b, c);
}
#else
inline double fused_multiply_add(double a, double b, double c) { return std::fma(a, b, c); }
inline float fused_multiply_add(float a, float b, float c) { return std::fma(a, b, c); }
#endif

// The multiply-add of one Newton level, as a separate multiply and add in
// double, or fused. The operands are floats widened to double, so their
// product has at most 48 significant bits and is exact in double: the sum is
// then rounded once either way, and both give the same double, bit for bit.
struct SeparateMultiplyAdd {
  double operator()(double a, double b, double c) const { return a * b + c; }
};
struct FusedMultiplyAdd {
  double operator()(double a, double b, double c) const { return fused_multiply_add(a, b, c); }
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

// The level-0 value in single precision: t = x - x_k as one float
// subtraction, and each level as one float fused multiply-add. For x in the
// node range this gives the bits of newton_tail() for every float (the
// argument is at newton_fused()). The loop is unrolled whole: nine levels,
// known here.
INTERPOLATION_ALWAYS_INLINE float newton_float_tail(float x) {
  float tail = _y[kNodes - 1][0];
#if defined(__GNUC__)
#pragma GCC unroll 9
#endif
  for (int k = kNodes - 2; k >= 0; --k) {
    const float t = x - _x[k];
    tail = fused_multiply_add(tail, t, _y[k][0]);
  }
  return tail;
}

bool in_node_range(float x) { return _x[0] <= x && x <= _x[kNodes - 1]; }

// The all-float form compiled for FMA (on x86-64: the caller may not be).
INTERPOLATION_FMA_TARGET float newton_float_with_fma(float x) { return newton_float_tail(x); }

// Which evaluation Newton() takes when it is chosen at run time. Constant
// initialised, so it is ready before any constructor runs, and it needs no
// guard; atomic, so that threads calling Newton() for the first time at once
// do not race (each stores the same value).
enum Choice : int { kUnchosen, kFused, kPortable };
std::atomic<int> g_choice{kUnchosen};

int choose() {
  const int chosen = processor_has_fma() ? kFused : kPortable;
  g_choice.store(chosen, std::memory_order_relaxed);
  return chosen;
}

}  // namespace

namespace paths {

bool fma_may_run(unsigned cpuid1_ecx, unsigned xcr0) {
  constexpr unsigned kNeeded = kCpuidFma | kCpuidOsxsave | kCpuidAvx;
  return (cpuid1_ecx & kNeeded) == kNeeded && (xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
}

float newton_portable(float x, int level) { return newton_tail(x, level, SeparateMultiplyAdd{}); }

bool fused_available() {
  if constexpr (kMode == Mode::kChosenAtRunTime) {
    return processor_has_fma();
  }
  return kMode == Mode::kAlwaysFused;
}

bool newton_uses_fused() {
  if constexpr (kMode != Mode::kChosenAtRunTime) {
    return kMode == Mode::kAlwaysFused;
  }
  const int chosen = g_choice.load(std::memory_order_relaxed);
  return (chosen == kUnchosen ? choose() : chosen) == kFused;
}

// Newton()'s fused evaluation. Two forms meet here, and they give the same
// bits wherever each is used:
//
//   Level 0 with x in the node range [x_0, x_9]: newton_float_tail(), all in
//   float. Its t = x - x_k is one float subtraction, the correctly rounded
//   exact difference; the double form rounds that difference to double and
//   then to float, and double's 53 bits are more than 2 * 24 + 2, so rounding
//   one operation twice gives the same float. Its level step is one float
//   fma, rounding tail * t + a_k once, straight to float. The double form
//   rounds the same exact value to double first: the product of two floats
//   is exact in double, the sum is not. The two can differ only where that
//   first rounding lands exactly halfway between two floats. Whether it does
//   depends on the table, so it was checked for every float: for all
//   2,139,556,415 floats of the node range the two forms agree bit for bit;
//   over all 4,278,190,080 finite floats 251 differ, every one outside the
//   range (the nearest at |x| of about 30). tests/every_float.cpp is that
//   check (ctest --preset exhaustive); it also keeps the list of those floats
//   in tests/data/float_fma_differs.txt, where the unit tests look.
//
//   Any other level or x: the double form, newton_tail(), with each level's
//   multiply-add as one double fma.
//
// The float form needs no widening or narrowing per level: about a third of
// the operations of the double form.
float newton_float_fused(float x) {
  return newton_uses_fused() ? newton_float_with_fma(x) : newton_portable(x, 0);
}

INTERPOLATION_FMA_TARGET float newton_fused(float x, int level) {
  if constexpr (kMode == Mode::kPortableOnly) {
    return newton_portable(x, level);
  }
  if (level == 0 && in_node_range(x)) {
    return newton_float_tail(x);
  }
  return newton_tail(x, level, FusedMultiplyAdd{});
}

}  // namespace paths

float Newton(float x, int level) {
  return paths::newton_uses_fused() ? paths::newton_fused(x, level)
                                    : paths::newton_portable(x, level);
}

}  // namespace interpolation
