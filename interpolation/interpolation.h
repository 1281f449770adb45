// Newton's divided-difference interpolation of f(x) = e^(2x^3 + 3x^2 - 5)
// through ten tabulated nodes, in single precision.
//
// Arithmetic convention. Every stored quantity is a float, but expressions
// over floats are written in double precision and rounded to float only where
// a value is stored or returned. Those rounding points decide the sixth
// significant digit of the results, so each one goes through
// round_to_float() (or round_to_double()) below. With intermediates in double
// precision or in any wider format the stored floats come out bit for bit the
// same; evaluating the same expressions wholly in float does not.

#ifndef INTERPOLATION_INTERPOLATION_H_
#define INTERPOLATION_INTERPOLATION_H_

#include <cfloat>

#if defined(__FAST_MATH__)
// -ffast-math reassociates the sweep and the Horner steps and may drop the
// rounding points below; the results would no longer be the documented ones.
#error \
    "built with -ffast-math (or a flag implying it): the interpolation results depend on exact IEEE rounding; build without it"
#endif

// Targets that carry intermediates wider than their type (x87: FLT_EVAL_METHOD
// is 2) do not reliably round on a cast or an assignment: GCC's C++ mode before
// GCC 13 and Clang both keep the excess bits in registers. There the value is
// forced through memory. Elsewhere a conversion rounds by itself, and the
// volatile store would only cost time.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0 || \
    (defined(__i386__) && !defined(__SSE2_MATH__))
#define INTERPOLATION_FORCE_STORE 1
#else
#define INTERPOLATION_FORCE_STORE 0
#endif

namespace interpolation {

// Returns v as a double (exactly). Spelled out so that every widening of a
// float operand in the arithmetic below is visible.
inline constexpr double widen(float v) { return static_cast<double>(v); }

// Returns v rounded to the nearest float (ties to even), on every target.
inline float round_to_float(double v) {
#if INTERPOLATION_FORCE_STORE
  volatile float stored = static_cast<float>(v);
  return stored;
#else
  return static_cast<float>(v);
#endif
}

// Returns v rounded to the nearest double (ties to even), on every target.
inline double round_to_double(double v) {
#if INTERPOLATION_FORCE_STORE
  volatile double stored = v;
  return stored;
#else
  return v;
#endif
}

// Number of interpolation nodes; the interpolant has degree kNodes - 1.
inline constexpr int kNodes = 10;

// _x[k]: the nodes, in increasing order, from -2.11 to 1.
extern const float _x[kNodes];

// f_x[k]: the tabulated values at _x[k]: f(_x[k]) rounded to five decimal
// places. Stored constants; the interpolant depends on them alone.
extern const float f_x[kNodes];

// _y[i][j], for 0 <= i < kNodes and 0 <= j <= kNodes - 1 - i: the divided
// difference of order i over the nodes _x[j] .. _x[j + i]. Row 0 is f_x;
// column 0 holds the Newton coefficients a_i = _y[i][0]. Entries with
// j > kNodes - 1 - i are never written and stay 0. All zero until create_y().
extern float _y[kNodes][kNodes];

// Returns f(x) = e^(2x^3 + 3x^2 - 5). The exponent is evaluated in double
// precision as ((2x)x)x + (3x)x - 5, the exponential with std::exp, and the
// result rounded to float. No state; any float x for which the result is
// finite.
float func(float x);

// Fills _y from f_x and _x: order by order, each entry the quotient of the
// difference of two lower-order entries by the difference of their end nodes,
// rounded to float when stored. Must run once before Newton(); running it
// again writes the same values.
void create_y();

// Returns the value at x of the tail of the Newton form that starts at
// coefficient a_level:
//   a_level + (x - x_level)(a_{level+1} + ... + (x - x_8) a_9),
// so Newton(x, 0) is the interpolant P(x). Evaluated innermost first, from
// a_9 outward, each level's value rounded to float.
// Preconditions: create_y() has run; 0 <= level < kNodes.
float Newton(float x, int level);

// Internal: the evaluations behind Newton(), for the tests and benchmarks
// that compare them; not for other callers. Each has Newton()'s meaning and
// preconditions, and they return the same bits for every x and level.
namespace paths {

// A separate multiply and add in double at each level; runs on every target.
float newton_portable(float x, int level);

// The bits of CPUID leaf 1's ECX and of XCR0 that fma_may_run() reads.
constexpr unsigned kCpuidFma = 1u << 12, kCpuidOsxsave = 1u << 27, kCpuidAvx = 1u << 28;
constexpr unsigned kXcr0XmmYmm = (1u << 1) | (1u << 2);  // XMM and YMM state

// True when an x86-64 processor whose CPUID leaf 1 gives `cpuid1_ecx`, under a
// system whose XCR0 is `xcr0`, may run FMA instructions: the processor has
// FMA and AVX, the system has set OSXSAVE, and it saves both the XMM and the
// YMM registers across context switches (bits 1 and 2 of XCR0 both set: a
// system that saves only XMM would lose the upper halves FMA code writes).
// Pure: the caller reads the words (XCR0 only where OSXSAVE is set).
bool fma_may_run(unsigned cpuid1_ecx, unsigned xcr0);

// True when this build has the fused evaluation and this processor has FMA:
// x86-64 with FMA and a system that saves the AVX registers (asked of the
// processor at run time, with no runtime library), or a target whose float
// fma is always one instruction.
bool fused_available();

// The fused evaluation. For level 0 and _x[0] <= x <= _x[kNodes - 1], all in
// float, one float fma per level (newton_float_fused()); otherwise one double
// fma per level. Precondition: fused_available() (without it, this is
// newton_portable()).
float newton_fused(float x, int level);

// The level-0 value all in float: t = x - x_k rounded to float, then
// tail * t + a_k as one float fma, for any x. It returns newton_portable(x, 0)
// for every x of the node range, but not for some floats outside it, which is
// why newton_fused() uses it only there. Precondition: fused_available()
// (without it, this is newton_portable(x, 0)).
float newton_float_fused(float x);

// True when Newton() evaluates with newton_fused(), which it does whenever
// fused_available(). The choice is made on Newton()'s first call (made here
// if it has not happened yet).
bool newton_uses_fused();

}  // namespace paths

}  // namespace interpolation

#endif  // INTERPOLATION_INTERPOLATION_H_
