/*
 * Checks fsDistance, the angle between two vectors taken as lines through the origin, and the
 * conversions between a distance s and a weight W for a radius R. The distance tests cover exact
 * known angles and blindness to length and sign. They also cover zero, NaN and overflowing
 * vectors, and bit-exact symmetry. A fixture sweeps scale factors across the exponent range and
 * checks normalize, isSamePoint and isAntipodalTo along the way. The weight tests tie
 * wFromDistance and sFromW to cos(s/2R) and 2R·acos of the clamped W, including NaN, infinities
 * and an overflowing diameter.
 */
#include "orvek_kernel/fs_metric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bit_equal.hpp"

namespace orvek_kernel {
namespace {

using testing::sameBits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The radius scaled by 1000: 5838.4 becomes 5,838,400.
constexpr double kR = R_VORENA_KM * 1000.0;

TEST(FsDistance, KnownValues) {
  const HomVec4 ex = HomVec4::init(1, 0, 0, 0);
  EXPECT_EQ(fsDistance(ex, ex), 0.0);
  // Orthogonal axes are exactly π/2 apart, and on the next line lengths of 2 and 5 change nothing.
  EXPECT_EQ(fsDistance(ex, HomVec4::init(0, 1, 0, 0)), std::numbers::pi / 2);
  EXPECT_EQ(fsDistance(HomVec4::init(2, 0, 0, 0), HomVec4::init(0, 0, 0, 5)), std::numbers::pi / 2);
  // (1, 0, 0, 1) has cosine 1/√2 to the first axis, so the angle is π/4 up to rounding.
  EXPECT_NEAR(fsDistance(ex, HomVec4::init(1, 0, 0, 1)), std::numbers::pi / 4, 1e-15);
}

TEST(FsDistance, BlindToLengthAndSign) {
  const HomVec4 v = HomVec4::init(0.3, -1.2, 2.5, 0.7);
  // Negative factors are included because a vector and its negation name the same point; the 1e-6
  // tolerance absorbs the rounding of k·v.
  for (const double k : {1.0, -1.0, 2.0, -0.25, 1e6, -1e-6}) {
    const HomVec4 kv = HomVec4::init(k * v.x, k * v.y, k * v.z, k * v.w);
    EXPECT_NEAR(fsDistance(v, kv), 0.0, 1e-6) << "k = " << k;
  }
}

TEST(FsDistance, RatioRoundedAboveOneIsClamped) {
  // For this vector |dot(v, v)| / (norm·norm) rounds to 1 + 2^-52; without the clamp
  // the arccosine would be NaN.
  const HomVec4 v = HomVec4::init(0.1, 0.3, 0.7, 1.1);
  const double n = v.norm();
  // Guards the premise: if the ratio did not round above 1, the test would prove nothing.
  ASSERT_GT(std::fabs(HomVec4::dot(v, v)) / (n * n), 1.0);
  // Clamping to 1 yields acos(1) = +0 exactly.
  EXPECT_TRUE(sameBits(fsDistance(v, v), 0.0));
}

TEST(FsDistance, ZeroAndNaNVectorsAreAtDistanceZero) {
  const HomVec4 v = HomVec4::init(1, 2, 3, 4);
  EXPECT_TRUE(sameBits(fsDistance(v, HomVec4::zero()), 0.0));
  EXPECT_TRUE(sameBits(fsDistance(HomVec4::zero(), v), 0.0));
  // A norm of 1e-16 is below the zero-norm threshold, so it counts as the zero vector.
  EXPECT_TRUE(sameBits(fsDistance(v, HomVec4::init(1e-16, 0, 0, 0)), 0.0));
  // A NaN coordinate also gives +0, in either argument position.
  EXPECT_TRUE(sameBits(fsDistance(v, HomVec4::init(kNaN, 0, 0, 1)), 0.0));
  EXPECT_TRUE(sameBits(fsDistance(HomVec4::init(0, kNaN, 0, 0), v), 0.0));
}

TEST(FsDistance, SymmetricBitForBitAndInRange) {
  // Tiny, mixed and 1e12-sized coordinates. Every ordered pair, including each point with itself,
  // must be symmetric to the bit and lie in [0, π/2].
  const HomVec4 points[] = {HomVec4::init(1, 2, 3, 4),           HomVec4::init(-0.3, 0.1, 7, 1e-3),
                            HomVec4::init(1e-7, -2e-8, 0, 5e-8), HomVec4::init(0.6, 0.8, 0, 0),
                            HomVec4::init(3, 1, -4, 1.5),        HomVec4::init(1e12, 1, 1, 1)};
  for (const HomVec4& a : points) {
    for (const HomVec4& b : points) {
      const double ab = fsDistance(a, b);
      EXPECT_TRUE(sameBits(ab, fsDistance(b, a)));
      EXPECT_GE(ab, 0.0);
      EXPECT_LE(ab, std::numbers::pi / 2);
    }
  }
}

// v·k for k = ±2^e over the whole exponent range, and for k with other mantissas: a multiple
// names the same point however large it is, so the answers are those for v itself, up to what
// the zero-norm threshold and rounding allow.
class ScaledMultiples : public ::testing::Test {
 protected:
  static HomVec4 times(HomVec4 v, double k) { return HomVec4::init(v.x * k, v.y * k, v.z * k, v.w * k); }

  // Three fixed vectors plus random ones with a norm above 0.1, 24 in all.
  std::vector<HomVec4> vectors() {
    std::vector<HomVec4> out = {HomVec4::init(1, 2, 3, 4), HomVec4::init(0, 0, 0, 1), HomVec4::init(-1, 1e-3, 0, 7)};
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    while (out.size() < 24) {
      const HomVec4 v = HomVec4::init(u(g_), u(g_), u(g_), u(g_));
      if (v.norm() > 0.1) out.push_back(v);
    }
    return out;
  }

  std::mt19937_64 g_{12};
};

TEST_F(ScaledMultiples, PowersOfTwoGiveTheUnscaledBits) {
  for (const HomVec4 v : vectors()) {
    // The unscaled results are the reference for every scaled case below.
    const double self = fsDistance(v, v);
    const HomVec4 unit = v.normalize();
    for (int e = -1000; e <= 1000; ++e) {
      for (const double sign : {1.0, -1.0}) {
        const HomVec4 kv = times(v, sign * std::ldexp(1.0, e));
        // For e near −1000 the multiple's norm drops under ZERO_NORM, and only a distance of 0 is
        // expected.
        if (kv.norm() < ZERO_NORM) {
          EXPECT_EQ(fsDistance(v, kv), 0.0) << "e = " << e;  // below the threshold: no point, distance 0
          continue;
        }
        // Scaling by a power of two is exact here, and every quotient is blind to it.
        ASSERT_TRUE(sameBits(fsDistance(v, kv), self)) << "e = " << e;
        ASSERT_TRUE(sameBits(fsDistance(kv, v), self)) << "e = " << e;
        ASSERT_TRUE(sameBits(fsDistance(kv, kv), self)) << "e = " << e;
        ASSERT_TRUE(sameBits(kv.normalize(), times(unit, sign))) << "e = " << e;
        // The same-point and antipodal answers are expected exactly when kv's norm reaches 1e-8.
        ASSERT_EQ(HomVec4::isSamePoint(v, kv, 1e-8), kv.norm() >= 1e-8) << "e = " << e;
        ASSERT_EQ(HomVec4::isAntipodalTo(kv, v, 1e-8), kv.norm() >= 1e-8) << "e = " << e;
      }
    }
  }
}

TEST_F(ScaledMultiples, OtherFactorsStayWithinRounding) {
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (const HomVec4 v : vectors()) {
    for (int e = -40; e <= 1000; e += 3) {
      // Mantissas in [1, 2) make the scaling inexact, so only closeness is required.
      const HomVec4 kv = times(v, -mantissa(g_) * std::ldexp(1.0, e));
      // A cosine a few ulps below 1 is an angle of a few 1e-8.
      EXPECT_LE(fsDistance(v, kv), 1e-7) << "e = " << e;
      EXPECT_EQ(HomVec4::isSamePoint(v, kv, 1e-8), kv.norm() >= 1e-8) << "e = " << e;
      const HomVec4 unit = kv.normalize();
      EXPECT_NEAR(unit.norm(), 1.0, 1e-15) << "e = " << e;
    }
  }
}

TEST(FsDistance, OverflowingNormsKeepTheirPoints) {
  const HomVec4 v = HomVec4::init(1, 2, 3, 4);
  // The second vector is exactly 2^600·(1, 2, 3, 4), but its squared norm, 30·2^1200, overflows;
  // the expected bits are those of v with itself.
  EXPECT_TRUE(sameBits(fsDistance(v, HomVec4::init(0x1p600, 0x1p601, 3 * 0x1p600, 0x1p602)), fsDistance(v, v)));
  EXPECT_LE(fsDistance(v, HomVec4::init(1e160, 2e160, 3e160, 4e160)), 1e-7);  // 1e160 rounds each coordinate
  // Two orthogonal axes of length 1e300 still give exactly π/2, though their squared norms
  // overflow.
  EXPECT_TRUE(sameBits(fsDistance(HomVec4::init(1e300, 0, 0, 0), HomVec4::init(0, 1e300, 0, 0)), std::numbers::pi / 2));
  // A coordinate that is not finite is left to the plain quotient, as before.
  EXPECT_EQ(fsDistance(HomVec4::init(kInf, 0, 0, 0), HomVec4::init(1, 0, 0, 0)), 0.0);
  EXPECT_EQ(fsDistance(HomVec4::init(kNaN, 1e300, 0, 0), HomVec4::init(1, 0, 0, 0)), 0.0);
}

TEST(WeightConversions, WFromDistance) {
  // s = 0 gives 1 for any radius, even a negative one.
  EXPECT_EQ(wFromDistance(0, kR), 1.0);
  EXPECT_EQ(wFromDistance(0, -3.0), 1.0);
  // s = πR gives cos(π/2), about 6e-17, hence the tolerance.
  EXPECT_NEAR(wFromDistance(std::numbers::pi * kR, kR), 0.0, 1e-15);
  // cos is even, so s and −s give the same bits.
  for (const double s : {1.0, 1000.0, 12345.678, 1e7})
    EXPECT_TRUE(sameBits(wFromDistance(-s, kR), wFromDistance(s, kR)));
  // The product 2·R is formed first, then the division.
  EXPECT_TRUE(sameBits(wFromDistance(1000.0, kR), std::cos(1000.0 / (2.0 * kR))));
}

// One sFromW case: an input weight and the arccosine of its clamped value.
struct ClampRow {
  double w;
  double expected_arccos;  // the arccosine of the clamped weight
};

// Lets gtest show a row as its weight in messages.
void PrintTo(const ClampRow& row, std::ostream* os) { *os << "W = " << row.w; }

class SFromWClamp : public ::testing::TestWithParam<ClampRow> {};

TEST_P(SFromWClamp, ClampsBeforeTheArccosine) {
  const ClampRow row = GetParam();
  const double s = sFromW(row.w, kR);
  EXPECT_FALSE(std::isnan(s));
  // The expected value multiplies by 2R first; NaN and +∞ clamp to 1, while −7 and −∞ clamp to −1.
  EXPECT_TRUE(sameBits(s, (2.0 * kR) * row.expected_arccos)) << "W = " << row.w;
}

INSTANTIATE_TEST_SUITE_P(WeightConversions, SFromWClamp,
                         ::testing::Values(ClampRow{1.0, 0.0}, ClampRow{1.5, 0.0}, ClampRow{kNaN, 0.0},
                                           ClampRow{std::numeric_limits<double>::infinity(), 0.0},
                                           ClampRow{-1.0, std::acos(-1.0)}, ClampRow{-7.0, std::acos(-1.0)},
                                           ClampRow{-std::numeric_limits<double>::infinity(), std::acos(-1.0)},
                                           ClampRow{0.25, std::acos(0.25)}),
                         [](const ::testing::TestParamInfo<ClampRow>& row) {
                           // Names the cases Row0 to Row7 by index.
                           return "Row" + std::to_string(row.index);
                         });

TEST(WeightConversions, RoundTripGivesBackTheDistance) {
  for (const double s : {0.0, 1.0, 1000.0, 1e6, 3e7}) {
    // With R = 5,838,400 the largest s, 3e7, gives s/2R ≈ 2.57, still below π, so it comes back
    // within 0.01; a negative s comes back as |s|.
    EXPECT_NEAR(sFromW(wFromDistance(s, kR), kR), s, 0.01) << s;
    EXPECT_NEAR(sFromW(wFromDistance(-s, kR), kR), s, 0.01) << "negative " << s;
  }
  // W = −1 gives the largest distance, 2R·π.
  EXPECT_NEAR(sFromW(-1.0, kR), 2.0 * std::numbers::pi * kR, 1e-6);
}

TEST(WeightConversions, HugeRadiusWhoseDiameterOverflowsIsNeverNaN) {
  const double huge = std::numeric_limits<double>::max();
  // 2·max overflows to infinity, yet W = 1 must give 0, not the NaN of ∞·0, for either sign of the
  // radius.
  EXPECT_EQ(sFromW(1.0, huge), 0.0);
  EXPECT_EQ(sFromW(1.0, -huge), 0.0);
  // W = −1 gives +∞ once the diameter overflows.
  EXPECT_EQ(sFromW(-1.0, huge), std::numeric_limits<double>::infinity());
  // With R = 1e307 the diameter 2e307 is finite, so the plain formula holds to the bit.
  EXPECT_TRUE(sameBits(sFromW(0.5, 1e307), (2.0 * 1e307) * std::acos(0.5)));  // diameter still finite
}

// An exact comparison, so any change to the constant shows up here.
TEST(WeightConversions, WorldRadius) { EXPECT_EQ(R_VORENA_KM, 5838.4); }

}  // namespace
}  // namespace orvek_kernel
