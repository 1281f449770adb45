#include "interpolation/interpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/report.h"
#include "tests/evaluation_probe.h"
#include "tests/test_support.h"

namespace {

using interpolation::_x;
using interpolation::_y;
using interpolation::f_x;
using interpolation::kNodes;

using test_support::bits;
using test_support::from_bits;

// Distance in units in the last place between two floats of the same sign.
std::uint32_t ulps_apart(float a, float b) {
  const std::uint32_t ba = bits(a);
  const std::uint32_t bb = bits(b);
  return ba > bb ? ba - bb : bb - ba;
}

// Inputs are built at run time so that the compiler cannot fold them.
double sum(double a, double b) {
  volatile double va = a;
  volatile double vb = b;
  return va + vb;
}

TEST(RoundToFloat, RoundsToNearestWithTiesToEven) {
  struct Case {
    double high, low;
    float expected;
  };
  const Case cases[] = {
      {1.0, 0x1p-24, 1.0f},                       // tie, down to even
      {1.0, 0x3p-24, 1.0f + 0x1p-22f},            // tie, up to even
      {1.0, 0x1p-24 + 0x1p-52, 1.0f + 0x1p-23f},  // just above the tie
      {-1.0, -0x1p-24, -1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(interpolation::round_to_float(sum(c.high, c.low))), bits(c.expected))
        << c.high << " + " << c.low;
  }
}

// Expected values are e^s for the exact exponent s of the float argument,
// to 25 significant digits; the compiler rounds each literal to float.
TEST(Func, IsTheNearestFloatToTheExactValue) {
  struct Case {
    float x, expected;
  };
  const Case cases[] = {
      {1.0f, 1.0f},                           // exponent exactly 0
      {-2.0f, 0.0001234098040866795494976f},  // e^-9, start of the sweep
      {-1.5f, 0.006737946999085467096636f},   // e^-5
      {-1.0f, 0.01831563888873418029371f},    // e^-4, local maximum
      {0.0f, 0.006737946999085467096636f},    // e^-5, local minimum
      {0.34f, 0.01031050510679262286853f},    // a node
      {0.76f, 0.09169860829631655652896f},    // a float exponent misses this one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(interpolation::func(c.x)), bits(c.expected)) << "x = " << c.x;
  }
}

class CreateY : public ::testing::Test {
 protected:
  void SetUp() override { interpolation::create_y(); }
};

// The whole table, row i holding the divided differences of order i, as bit
// patterns from an exact-arithmetic model that rounds to float at the same
// points (tests/golden/derive_report.py); the entries past the last node of
// each row are never written and stay 0.
TEST_F(CreateY, TableMatchesTheRoundingModel) {
  const std::uint32_t expected[kNodes][kNodes] = {
      {0x37fba882, 0x3a7ba882, 0x3bdcdb38, 0x3c8b4396, 0x3c94ee39, 0x3bfa0514, 0x3be3150e,
       0x3c28eb46, 0x3d6e58a3, 0x3f800000},
      {0x3b449ba8, 0x3c9dd523, 0x3cf02483, 0x3bc154bd, 0xbc6cc850, 0xbbbf2588, 0x3bfbb7c1,
       0x3e083127, 0x4048eb62},
      {0x3cda7413, 0x3c7d4301, 0xbd2e5f63, 0xbcb345ea, 0x3c2620e1, 0x3cc5b513, 0x3e206843,
       0x4091c363},
      {0xbc3f4c08, 0xbd8bd106, 0x3c84666c, 0x3cf9d857, 0x3c31bdc2, 0x3e137e4b, 0x407fe8f6},
      {0xbd47d5cc, 0x3d5ae1b6, 0x3c27c750, 0xbc5812b7, 0x3da55087, 0x404a34cf},
      {0x3d5d8b16, 0xbcd02947, 0xbc509d73, 0x3d4feae2, 0x3fca17af},
      {0xbd220081, 0x3bc21e7e, 0x3cec6dad, 0x3f35f2ed},
      {0x3c980df9, 0x3c1651a5, 0x3e8ba600},
      {0xbb5aeb23, 0x3dc0c980},
      {0x3d0060db},
  };
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 0; j < kNodes; ++j) {
      EXPECT_EQ(bits(_y[i][j]), expected[i][j]) << "_y[" << i << "][" << j << "] = " << _y[i][j];
    }
  }
}

TEST_F(CreateY, SecondRunWritesTheSameTable) {
  float first[kNodes][kNodes];
  std::memcpy(first, _y, sizeof first);
  interpolation::create_y();
  EXPECT_EQ(std::memcmp(first, _y, sizeof first), 0);
}

class Newton : public CreateY {};

// At the nodes the interpolant reproduces the tabulated values, up to the
// rounding of the table and of each level; exactly at the last node, x = 1.
TEST_F(Newton, AtTheNodes) {
  const std::uint32_t expected_ulps[kNodes] = {0, 0, 0, 0, 1, 24, 6, 29, 5, 0};
  for (int k = 0; k < kNodes; ++k) {
    EXPECT_EQ(ulps_apart(interpolation::Newton(_x[k], 0), f_x[k]), expected_ulps[k])
        << "node " << k << " at x = " << _x[k];
  }
}

TEST_F(Newton, LastLevelIsTheLastCoefficient) {
  for (float x : {-2.0f, 0.0f, 1.0f}) {
    EXPECT_EQ(bits(interpolation::Newton(x, kNodes - 1)), bits(_y[kNodes - 1][0]));
  }
}

// Whether this processor can take the fused evaluation, asked of the
// compiler's own run-time support on x86-64, and known from the build
// elsewhere. Newton() must take it exactly then: a fused evaluation that is
// never taken would leave every comparison below comparing the portable one
// with itself, and one taken without FMA is a crash or, emulated, several
// times slower. Which one Newton() takes is seen in what it returns on a
// table where the two differ (tests/evaluation_probe.h), not in what it
// says it takes.
TEST(EvaluationChoice, NewtonTakesTheFusedEvaluationWhereTheProcessorHasFma) {
#if defined(__GNUC__) && defined(__x86_64__) && !INTERPOLATION_FORCE_STORE
  __builtin_cpu_init();
  const bool expected = __builtin_cpu_supports("fma") != 0;
#elif defined(FP_FAST_FMAF) && !INTERPOLATION_FORCE_STORE
  const bool expected = true;
#else
  const bool expected = false;
#endif
  EXPECT_EQ(interpolation::paths::fused_available(), expected);
  EXPECT_EQ(interpolation::paths::newton_uses_fused(), expected);
  EXPECT_STREQ(evaluation_probe::newton_takes(), expected ? "fused" : "portable");
}

// The probe's table separates the two forms: its premises in exact double
// arithmetic (the difference and the product of two floats are exact), and
// each form's value there as its comment derives it.
TEST(EvaluationChoice, TheProbesTableSeparatesTheForms) {
  namespace probe = evaluation_probe;
  using interpolation::widen;
  const double t = widen(probe::kX) - widen(_x[0]);
  EXPECT_EQ(t, 0x1p-1 - 0x1p-23);
  EXPECT_EQ(widen(probe::kA1) * t, 0x3p-24 - 0x3p-68);
  EXPECT_EQ(bits(probe::on_planted_table(
                [](float x) { return interpolation::paths::newton_portable(x, 0); })),
            bits(probe::kDoubleForm));
  if (interpolation::paths::fused_available()) {
    EXPECT_EQ(bits(probe::on_planted_table(interpolation::paths::newton_float_fused)),
              bits(probe::kFloatForm));
  }
  // The program's table is back.
  const float first[] = {_y[0][0], _y[1][0], _y[kNodes - 1][0]};
  interpolation::create_y();
  EXPECT_EQ(bits(first[0]), bits(_y[0][0]));
  EXPECT_EQ(bits(first[1]), bits(_y[1][0]));
  EXPECT_EQ(bits(first[2]), bits(_y[kNodes - 1][0]));
}

// The FMA decision on words a processor and a system could give. The bit
// numbers are Intel's (SDM vol. 2, CPUID leaf 1 ECX: FMA 12, OSXSAVE 27,
// AVX 28; vol. 1 13.3, XCR0: x87 0, SSE 1, AVX 2), written out here rather
// than taken from the header.
TEST(EvaluationChoice, FmaRunsOnlyWhereTheSystemSavesXmmAndYmm) {
  constexpr unsigned kAll = (1u << 12) | (1u << 27) | (1u << 28);
  struct Case {
    const char* what;
    unsigned ecx, xcr0;
    bool fma;
  } const cases[] = {
      {"everything", kAll, 0b111, true},
      {"XMM and YMM without x87 state", kAll, 0b110, true},
      {"no FMA bit", kAll & ~(1u << 12), 0b111, false},
      {"no OSXSAVE", kAll & ~(1u << 27), 0b111, false},
      {"no AVX", kAll & ~(1u << 28), 0b111, false},
      {"XCR0 = 0 (not read)", kAll, 0, false},
      {"XMM saved, YMM not", kAll, 0b011, false},
      {"YMM saved, XMM not", kAll, 0b101, false},
      {"only x87", kAll, 0b001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interpolation::paths::fma_may_run(c.ecx, c.xcr0), c.fma) << c.what;
  }
}

// Floats of the node range [-2.11, 1] at which the evaluations are
// compared: the nodes, the report's sweep, a million floats evenly spaced in
// value, and a million evenly spaced in bit pattern, which reaches the tiny
// magnitudes around 0 as well.
std::vector<float> node_range_points() {
  std::vector<float> xs(_x, _x + kNodes);
  for (float x = report::kStart; x <= report::kEnd; x = report::next_x(x)) {
    xs.push_back(x);
  }
  constexpr int kCount = 1000000;
  const double low = -2.11, high = 1.0;
  for (int k = 0; k <= kCount; ++k) {
    xs.push_back(interpolation::round_to_float(low + (high - low) * k / kCount));
  }
  const std::uint32_t lowest = bits(-2.11f) & 0x7fffffffu, highest = bits(1.0f);
  for (std::uint32_t b = 0; b <= lowest; b += lowest / (kCount / 2)) {
    xs.push_back(from_bits(b | 0x80000000u));
  }
  for (std::uint32_t b = 0; b <= highest; b += highest / (kCount / 2)) {
    xs.push_back(from_bits(b));
  }
  return xs;
}

// The floats outside the node range where the evaluation all in float would
// not give the portable bits, as the exhaustive check (every_float) lists
// them; empty when the list cannot be read.
std::vector<float> float_form_differs() {
  std::vector<std::uint32_t> patterns;
  test_support::read_float_list(FLOAT_FMA_DIFFERS, &patterns);
  std::vector<float> xs;
  for (std::uint32_t b : patterns) {
    xs.push_back(from_bits(b));
  }
  return xs;
}

// Floats on both sides outside the node range: a hundred thousand evenly
// spaced in value over [-40, -2.11) and over (1, 40], where the polynomial
// grows to about 1e8, and the listed floats where the float form differs.
std::vector<float> outside_points() {
  std::vector<float> xs;
  constexpr int kCount = 100000;
  for (int k = 0; k < kCount; ++k) {
    xs.push_back(interpolation::round_to_float(-40.0 + (40.0 - 2.11) * k / kCount));
    xs.push_back(interpolation::round_to_float(40.0 - (40.0 - 1.0) * k / kCount));
  }
  const std::vector<float> listed = float_form_differs();
  xs.insert(xs.end(), listed.begin(), listed.end());
  return xs;
}

// The level-0 value all in float, as an evaluation of any level (at levels
// above 0 it is not used, and the portable evaluation stands in).
float float_form(float x, int level) {
  return level == 0 ? interpolation::paths::newton_float_fused(x)
                    : interpolation::paths::newton_portable(x, level);
}

// An evaluation of the Newton form that must give newton_portable()'s bits:
// at every level for the nodes and the sweep, at level 0 elsewhere.
struct Evaluation {
  const char* name;
  float (*evaluate)(float x, int level);
};

void PrintTo(const Evaluation& e, std::ostream* os) { *os << e.name; }

std::string evaluation_name(const ::testing::TestParamInfo<Evaluation>& param_info) {
  return param_info.param.name;
}

// The first x of xs at which `evaluate` and newton_portable() differ, at
// level 0, or at any level for the first `all_levels` of them.
::testing::AssertionResult same_as_portable(const std::vector<float>& xs, std::size_t all_levels,
                                            float (*evaluate)(float, int)) {
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const int deepest = k < all_levels ? kNodes - 1 : 0;
    for (int level = 0; level <= deepest; ++level) {
      const float expected = interpolation::paths::newton_portable(xs[k], level);
      const float got = evaluate(xs[k], level);
      if (bits(got) != bits(expected)) {
        return ::testing::AssertionFailure()
               << "at x = " << xs[k] << " (bits " << std::hex << bits(xs[k]) << "), level "
               << std::dec << level << ": " << got << " against " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every evaluation, in the node range.
class InTheNodeRange : public ::testing::TestWithParam<Evaluation> {
 protected:
  void SetUp() override { interpolation::create_y(); }
};

TEST_P(InTheNodeRange, GivesThePortableBits) {
  const std::size_t nodes_and_sweep = kNodes + 26;
  EXPECT_TRUE(same_as_portable(node_range_points(), nodes_and_sweep, GetParam().evaluate));
}

INSTANTIATE_TEST_SUITE_P(Evaluations, InTheNodeRange,
                         ::testing::Values(Evaluation{"Newton", interpolation::Newton},
                                           Evaluation{"Fused", interpolation::paths::newton_fused},
                                           Evaluation{"FloatForm", float_form}),
                         evaluation_name);

// The evaluations used outside the node range (the float form is not).
class OutsideTheNodeRange : public InTheNodeRange {};

TEST_P(OutsideTheNodeRange, GivesThePortableBits) {
  const std::vector<float> xs = outside_points();
  ASSERT_GT(xs.size(), 200000u + 250u) << "cannot read " << FLOAT_FMA_DIFFERS;
  EXPECT_TRUE(same_as_portable(xs, 0, GetParam().evaluate));
}

INSTANTIATE_TEST_SUITE_P(Evaluations, OutsideTheNodeRange,
                         ::testing::Values(Evaluation{"Newton", interpolation::Newton},
                                           Evaluation{"Fused", interpolation::paths::newton_fused}),
                         evaluation_name);

// Outside the node range the float form gives other bits at exactly the
// listed floats: a list gone stale (a change of nodes or values without
// regenerating it) would leave the check above testing the wrong points.
TEST(FloatForm, DiffersAtTheListedFloatsOnly) {
  interpolation::create_y();
  if (!interpolation::paths::fused_available()) {
    GTEST_SKIP() << "no float form on this processor (the choice is checked above)";
  }
  const std::vector<float> xs = float_form_differs();
  ASSERT_EQ(xs.size(), 251u) << "cannot read " << FLOAT_FMA_DIFFERS;
  for (float x : xs) {
    EXPECT_TRUE(x < _x[0] || x > _x[kNodes - 1]) << x;
    EXPECT_NE(bits(interpolation::paths::newton_float_fused(x)),
              bits(interpolation::paths::newton_portable(x, 0)))
        << "the float form agrees at x = " << x << ": the list is stale";
  }
}

}  // namespace
