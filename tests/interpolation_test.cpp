#include "interpolation/interpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/report.h"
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
      {0.12, 0.0, 0x1.eb851ep-4f},  // 0.12 itself, to 0x3DF5C28F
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

TEST_F(CreateY, RowZeroIsTheTabulatedValues) {
  for (int j = 0; j < kNodes; ++j) {
    EXPECT_EQ(bits(_y[0][j]), bits(f_x[j])) << "j = " << j;
  }
}

TEST_F(CreateY, LeavesEntriesPastTheLastNodeZero) {
  for (int i = 0; i < kNodes; ++i) {
    for (int j = kNodes - i; j < kNodes; ++j) {
      EXPECT_EQ(bits(_y[i][j]), 0u) << "_y[" << i << "][" << j << "]";
    }
  }
}

// Bit patterns of a_i = _y[i][0] from an exact-arithmetic model that rounds
// to float at the same points (tests/golden/derive_report.py).
TEST_F(CreateY, NewtonCoefficientsMatchTheRoundingModel) {
  const std::uint32_t expected[kNodes] = {
      0x37fba882, 0x3b449ba8, 0x3cda7413, 0xbc3f4c08, 0xbd47d5cc,
      0x3d5d8b16, 0xbd220081, 0x3c980df9, 0xbb5aeb23, 0x3d0060db,
  };
  for (int i = 0; i < kNodes; ++i) {
    EXPECT_EQ(bits(_y[i][0]), expected[i]) << "a_" << i << " = " << _y[i][0];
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
// rounding of the table and of each level.
TEST_F(Newton, AtTheNodes) {
  const std::uint32_t expected_ulps[kNodes] = {0, 0, 0, 0, 1, 24, 6, 29, 5, 0};
  for (int k = 0; k < kNodes; ++k) {
    EXPECT_EQ(ulps_apart(interpolation::Newton(_x[k], 0), f_x[k]), expected_ulps[k])
        << "node " << k << " at x = " << _x[k];
  }
}

TEST_F(Newton, IsExactlyOneAtOne) { EXPECT_EQ(bits(interpolation::Newton(1.0f, 0)), bits(1.0f)); }

TEST_F(Newton, LastLevelIsTheLastCoefficient) {
  for (float x : {-2.0f, 0.0f, 1.0f}) {
    EXPECT_EQ(bits(interpolation::Newton(x, kNodes - 1)), bits(_y[kNodes - 1][0]));
  }
}

// Floats at which the evaluations are compared: the nodes, the report's
// sweep, a million floats evenly spaced in value over [-2.11, 1], and a
// million evenly spaced in bit pattern over the same range, which reaches
// the tiny magnitudes around 0 as well.
std::vector<float> comparison_points() {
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

using EvaluationPaths = CreateY;

// The first value of xs at which `evaluate` and newton_portable() differ,
// at level 0, or at any level for the nodes and the sweep (the first 36).
template <typename Evaluate>
::testing::AssertionResult same_as_portable(const std::vector<float>& xs, Evaluate evaluate) {
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const int deepest = k < 36 ? kNodes - 1 : 0;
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
  return ::testing::AssertionSuccess() << xs.size() << " points";
}

TEST_F(EvaluationPaths, NewtonGivesTheBitsOfThePortableEvaluation) {
  EXPECT_TRUE(same_as_portable(comparison_points(), interpolation::Newton));
}

TEST_F(EvaluationPaths, FusedEvaluationGivesTheBitsOfThePortableOne) {
  if (!interpolation::paths::fused_available()) {
    GTEST_SKIP() << "no fused evaluation in this build or no FMA on this processor";
  }
  const std::vector<float> xs = comparison_points();
  const ::testing::AssertionResult same = same_as_portable(xs, interpolation::paths::newton_fused);
  EXPECT_TRUE(same);
  if (same) {
    std::printf("fused and portable evaluations agree bit for bit at %zu points\n", xs.size());
  }
  EXPECT_TRUE(interpolation::paths::newton_uses_fused()) << "Newton() does not take the fused path";
}

}  // namespace

// The floats outside the node range where the evaluation all in float would
// not give the portable bits, as the exhaustive check (every_float) lists
// them.
std::vector<float> float_form_differs() {
  std::vector<std::uint32_t> patterns;
  test_support::read_float_list(FLOAT_FMA_DIFFERS, &patterns);
  std::vector<float> xs;
  for (std::uint32_t b : patterns) {
    xs.push_back(from_bits(b));
  }
  return xs;
}

// A float form taken outside the node range fails here: these are exactly
// the floats where it would give other bits.
TEST_F(EvaluationPaths, OutsideTheNodeRangeNewtonKeepsTheDoubleForm) {
  const std::vector<float> xs = float_form_differs();
  ASSERT_EQ(xs.size(), 251u) << "cannot read " << FLOAT_FMA_DIFFERS;
  for (float x : xs) {
    EXPECT_TRUE(x < _x[0] || x > _x[kNodes - 1]) << x;
    const float portable = interpolation::paths::newton_portable(x, 0);
    EXPECT_EQ(bits(interpolation::Newton(x, 0)), bits(portable)) << "x = " << x;
    if (interpolation::paths::fused_available()) {
      EXPECT_NE(bits(interpolation::paths::newton_float_fused(x)), bits(portable))
          << "the float form agrees at x = " << x << ": the list is stale";
      EXPECT_EQ(bits(interpolation::paths::newton_fused(x, 0)), bits(portable)) << "x = " << x;
    }
  }
}

// In the node range, the float form is the portable evaluation.
TEST_F(EvaluationPaths, InTheNodeRangeTheFloatFormGivesThePortableBits) {
  if (!interpolation::paths::fused_available()) {
    GTEST_SKIP() << "no fused evaluation in this build or no FMA on this processor";
  }
  EXPECT_TRUE(same_as_portable(comparison_points(), [](float x, int level) {
    return level == 0 ? interpolation::paths::newton_float_fused(x)
                      : interpolation::paths::newton_portable(x, level);
  }));
}
