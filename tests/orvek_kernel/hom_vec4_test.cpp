/*
 * Pins the exact floating-point behaviour of the homogeneous 4-vector: the summation order of the
 * dot product, the strict near-zero thresholds in normalize and cartesian3, how sameness of points
 * depends on scalar multiples and the tolerance, and how the best affine chart is picked. Most
 * checks compare bit patterns through sameBits, so a changed rounding or zero sign cannot hide
 * behind ordinary ==. Guard assertions check that the chosen inputs really tell the rival formulas
 * apart.
 */
#include "orvek_kernel/hom_vec4.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "bit_equal.hpp"

namespace orvek_kernel {
namespace {

using testing::sameBits;

// Quiet NaN used to check that a non-finite coordinate or tolerance propagates.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares each coordinate by bit pattern, so +0 where −0 is expected, or a result one rounding
// step off, fails where EXPECT_EQ would pass.
void expectExactly(HomVec4 v, double x, double y, double z, double w) {
  EXPECT_TRUE(sameBits(v.x, x));
  EXPECT_TRUE(sameBits(v.y, y));
  EXPECT_TRUE(sameBits(v.z, z));
  EXPECT_TRUE(sameBits(v.w, w));
}

TEST(HomVec4, DotSumsLeftToRightInCoordinateOrder) {
  // ((1e17 + 1) − 1e17) + 1 is 1; summed from the other end or in pairs it is 0.
  const HomVec4 a = HomVec4::init(1e17, 1, -1e17, 1);
  const HomVec4 ones = HomVec4::init(1, 1, 1, 1);
  EXPECT_EQ(HomVec4::dot(a, ones), 1.0);
  // Guard: pairwise summing loses both 1s to rounding at 1e17, so this differs from 1 and the
  // check above really pins the order.
  ASSERT_NE((1e17 + 1.0) + (-1e17 + 1.0), 1.0);
  // Also runs at compile time: 5 + 12 + 21 + 32 is 70.
  static_assert(HomVec4::dot(HomVec4::init(1, 2, 3, 4), HomVec4::init(5, 6, 7, 8)) == 70.0);
}

TEST(HomVec4, NormIsSquareRootOfSelfDot) {
  const HomVec4 v = HomVec4::init(0.1, -0.7, 2.3, 1e-3);
  EXPECT_TRUE(sameBits(v.norm(), std::sqrt(HomVec4::dot(v, v))));
  EXPECT_EQ(HomVec4::zero().norm(), 0.0);
  EXPECT_TRUE(std::isnan(HomVec4::init(1, kNaN, 0, 0).norm()));
}

TEST(HomVec4, ZeroAndTinyVectorsNormalizeToChartOrigin) {
  expectExactly(HomVec4::zero().normalize(), 0, 0, 0, 1);
  expectExactly(HomVec4::init(1e-16, 0, 0, 0).normalize(), 0, 0, 0, 1);
  // The norm here is about 7.07e-16, still under the 1e-15 threshold, so the result is the chart
  // origin rather than a division.
  expectExactly(HomVec4::init(0, -5e-16, 5e-16, 0).normalize(), 0, 0, 0, 1);
}

TEST(HomVec4, NormExactlyAtZeroThresholdIsDivided) {
  const HomVec4 v = HomVec4::init(1e-15, 0, 0, 0);
  ASSERT_EQ(v.norm(), 1e-15);  // the threshold is strict, so this one is divided
  expectExactly(v.normalize(), 1, 0, 0, 0);
}

TEST(HomVec4, NormalizeDividesEachCoordinateByTheNorm) {
  const HomVec4 v = HomVec4::init(1, 0.3, 7, 0.1);
  const double n = v.norm();
  // Guard: for this vector a reciprocal-and-multiply would give other bits.
  ASSERT_FALSE(v.x / n == v.x * (1.0 / n) && v.y / n == v.y * (1.0 / n) && v.z / n == v.z * (1.0 / n) &&
               v.w / n == v.w * (1.0 / n));
  expectExactly(v.normalize(), v.x / n, v.y / n, v.z / n, v.w / n);
}

// Normalizing does not force w positive: negating the input negates every output coordinate
// exactly, and w = −4 stays negative.
TEST(HomVec4, NormalizeKeepsTheSign) {
  const HomVec4 v = HomVec4::init(3, -1, 0.5, -4);
  const HomVec4 p = v.normalize();
  const HomVec4 m = HomVec4::init(-3, 1, -0.5, 4).normalize();
  expectExactly(m, -p.x, -p.y, -p.z, -p.w);
  EXPECT_LT(p.w, 0.0);
}

TEST(HomVec4, NaNNormalizesToNaN) {
  // A NaN norm is not below the zero threshold, so the division runs and spreads NaN to all four
  // coordinates.
  const HomVec4 n = HomVec4::init(1, 2, kNaN, 4).normalize();
  EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z) && std::isnan(n.w));
}

TEST(HomVec4, Cartesian3DividesByW) {
  const auto c = HomVec4::init(2, 4, 6, 2).cartesian3();
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(c[1], 2.0);
  EXPECT_EQ(c[2], 3.0);
}

// One boundary case for cartesian3: |w| of 1e-6 or more divides by w, while 9.9e-7 and ±0 are
// treated as a point at infinity.
struct WEpsRow {
  double w;
  bool at_infinity;
};

void PrintTo(const WEpsRow& row, std::ostream* os) { *os << "w = " << row.w; }

class Cartesian3WEps : public ::testing::TestWithParam<WEpsRow> {};

TEST_P(Cartesian3WEps, BoundaryIsStrict) {
  const WEpsRow row = GetParam();
  const HomVec4 v = HomVec4::init(1, 0, 0, row.w);
  const auto c = v.cartesian3();
  // At infinity the direction is divided by the 4-D norm, w included: just under 1.
  const double divisor = row.at_infinity ? std::sqrt(1.0 + row.w * row.w) : row.w;
  EXPECT_TRUE(sameBits(c[0], 1.0 / divisor));
  EXPECT_TRUE(sameBits(c[1], 0.0 / divisor));  // −0 for a negative w
  EXPECT_TRUE(sameBits(c[2], 0.0 / divisor));
}

INSTANTIATE_TEST_SUITE_P(HomVec4, Cartesian3WEps,
                         ::testing::Values(WEpsRow{1e-6, false}, WEpsRow{-1e-6, false}, WEpsRow{9.9e-7, true},
                                           WEpsRow{-9.9e-7, true}, WEpsRow{0.0, true}, WEpsRow{-0.0, true}),
                         [](const ::testing::TestParamInfo<WEpsRow>& row) {
                           // Names each case from its kind and index, such as Divides0 or
                           // AtInfinity4.
                           return std::string(row.param.at_infinity ? "AtInfinity" : "Divides") +
                                  std::to_string(row.index);
                         });

TEST(HomVec4, Cartesian3AtInfinityIsUnitDirection) {
  // (0, 3, 4) has norm 5, so the direction comes out as (0, 0.6, 0.8).
  const auto c = HomVec4::init(0, 3, 4, 0).cartesian3();
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.6);
  EXPECT_EQ(c[2], 0.8);
  // Below the w threshold x becomes 1/√(1 + w²), not 1/w, which would be about 1e6.
  const auto just_under = HomVec4::init(1, 0, 0, 9.9e-7).cartesian3();
  EXPECT_LT(just_under[0], 1.0);
}

TEST(HomVec4, Cartesian3OfZeroVectorIsOrigin) {
  // The second vector has norm about 1.4e-16, so both fall under the zero threshold and give +0 in
  // every coordinate, not NaN.
  for (const HomVec4 v : {HomVec4::zero(), HomVec4::init(1e-16, 0, 0, 1e-16)}) {
    const auto c = v.cartesian3();
    EXPECT_TRUE(sameBits(c[0], 0.0) && sameBits(c[1], 0.0) && sameBits(c[2], 0.0));
  }
}

TEST(HomVec4, Cartesian3WithNaNWeightDivides) {
  // A NaN weight fails the |w| comparison, so the division path is taken.
  const auto c = HomVec4::init(1, 2, 3, kNaN).cartesian3();
  EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]) && std::isnan(c[2]));
}

TEST(HomVec4, MultiplesNameTheSamePoint) {
  const HomVec4 v = HomVec4::init(1, 2, 3, 4);
  // Positive, negative, tiny and huge factors all name the same point; isSamePoint holds in both
  // orders and isAntipodalTo holds too, for positive k as well.
  for (const double k : {1.0, 2.0, -1.0, -3.5, 1e-3, -1e5, 1e8}) {
    const HomVec4 kv = HomVec4::init(k * v.x, k * v.y, k * v.z, k * v.w);
    EXPECT_TRUE(HomVec4::isSamePoint(v, kv, 1e-8)) << "k = " << k;
    EXPECT_TRUE(HomVec4::isSamePoint(kv, v, 1e-8)) << "k = " << k;
    EXPECT_TRUE(HomVec4::isAntipodalTo(v, kv, 1e-8)) << "k = " << k;
  }
}

TEST(HomVec4, ZeroVectorIsNoPoint) {
  const HomVec4 v = HomVec4::init(1, 2, 3, 4);
  // The zero vector is never a point, whatever the tolerance, even compared with itself.
  for (const double tol : {1e-300, 1e-15, 1e-8, 0.5}) {
    EXPECT_FALSE(HomVec4::isSamePoint(v, HomVec4::zero(), tol)) << tol;
    EXPECT_FALSE(HomVec4::isSamePoint(HomVec4::zero(), v, tol)) << tol;
    EXPECT_FALSE(HomVec4::isSamePoint(HomVec4::zero(), HomVec4::zero(), tol)) << tol;
    EXPECT_FALSE(HomVec4::isAntipodalTo(HomVec4::zero(), HomVec4::zero(), tol)) << tol;
  }
}

TEST(HomVec4, ToleranceIsAlsoTheZeroNormThreshold) {
  const HomVec4 ex = HomVec4::init(1, 0, 0, 0);
  EXPECT_TRUE(HomVec4::isSamePoint(ex, ex, 1.0));   // norm 1 is not below tol 1
  EXPECT_FALSE(HomVec4::isSamePoint(ex, ex, 1.5));  // norm 1 counts as zero here
  const HomVec4 short_v = HomVec4::init(1e-9, 0, 0, 0);
  // Norm 1e-9 is below tol 1e-8, so the vector counts as zero and is not even the same as itself;
  // tol 1e-10 makes it a point again.
  EXPECT_FALSE(HomVec4::isSamePoint(short_v, short_v, 1e-8));
  EXPECT_TRUE(HomVec4::isSamePoint(short_v, short_v, 1e-10));
}

TEST(HomVec4, DifferentPointsAndNaNAreNotTheSame) {
  const HomVec4 v = HomVec4::init(1, 2, 3, 4);
  EXPECT_FALSE(HomVec4::isSamePoint(v, HomVec4::init(1, 2, 3, 5), 1e-8));
  EXPECT_FALSE(HomVec4::isAntipodalTo(v, HomVec4::init(1, 2, 3, 5), 1e-8));
  EXPECT_FALSE(HomVec4::isSamePoint(v, HomVec4::init(1, 0, 0, 0), 1e-8));
  EXPECT_FALSE(HomVec4::isSamePoint(v, HomVec4::init(kNaN, 2, 3, 4), 1e-8));
  // A NaN tolerance gives false rather than accepting everything.
  EXPECT_FALSE(HomVec4::isSamePoint(v, v, kNaN));
}

TEST(HomVec4, EveryVectorIsAntipodalToItself) {
  // The middle vector's norm equals the tolerance 1e-8, which is not below it and so not treated
  // as zero.
  for (const HomVec4 v : {HomVec4::init(1, 2, 3, 4), HomVec4::init(-1e-8, 0, 0, 0), HomVec4::init(0, 0, 0, 1e10)}) {
    EXPECT_TRUE(HomVec4::isAntipodalTo(v, v, 1e-8));
  }
}

struct CardRow {
  HomVec4 v;
  AffineCard expected;
};

void PrintTo(const CardRow& row, std::ostream* os) {
  *os << "(" << row.v.x << ", " << row.v.y << ", " << row.v.z << ", " << row.v.w << ")";
}

class PickBestCard : public ::testing::TestWithParam<CardRow> {};

TEST_P(PickBestCard, LargestMagnitudeWithTiesToTheEarlierChart) {
  EXPECT_EQ(GetParam().v.pickBestCard(), GetParam().expected);
}

// Largest |coordinate| wins, and ties go to the chart earliest in the order W, X, Y, Z: (2, 2, 1,
// 1) gives UX, (1, 1, 3, 3) gives UW. Signs do not matter, the zero vector gives UW and an all-NaN
// vector is pinned to UZ.
INSTANTIATE_TEST_SUITE_P(
    HomVec4, PickBestCard,
    ::testing::Values(
        CardRow{HomVec4::init(1, 2, 3, 4), AffineCard::UW}, CardRow{HomVec4::init(5, 1, 1, 1), AffineCard::UX},
        CardRow{HomVec4::init(1, 6, 1, 1), AffineCard::UY}, CardRow{HomVec4::init(1, 1, 7, 1), AffineCard::UZ},
        CardRow{HomVec4::init(1, 1, 1, 1), AffineCard::UW}, CardRow{HomVec4::zero(), AffineCard::UW},
        CardRow{HomVec4::init(2, 2, 1, 1), AffineCard::UX}, CardRow{HomVec4::init(1, 3, 3, 1), AffineCard::UY},
        CardRow{HomVec4::init(1, 1, 3, 3), AffineCard::UW}, CardRow{HomVec4::init(-5, 1, 1, 1), AffineCard::UX},
        CardRow{HomVec4::init(0, 0, -2, 1), AffineCard::UZ}, CardRow{HomVec4::init(1, 1, 1, -4), AffineCard::UW},
        CardRow{HomVec4::init(kNaN, kNaN, kNaN, kNaN), AffineCard::UZ}),
    [](const ::testing::TestParamInfo<CardRow>& row) { return "Row" + std::to_string(row.index); });

TEST(HomVec4, AffineCardIsOneByteInChartOrder) {
  // Pins the enum to one byte and to the values 0 to 3, in the same order as the tie-break.
  static_assert(sizeof(AffineCard) == 1);
  static_assert(static_cast<int>(AffineCard::UW) == 0 && static_cast<int>(AffineCard::UX) == 1 &&
                static_cast<int>(AffineCard::UY) == 2 && static_cast<int>(AffineCard::UZ) == 3);
}

}  // namespace
}  // namespace orvek_kernel
