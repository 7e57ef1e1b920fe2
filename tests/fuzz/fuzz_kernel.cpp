// fuzz_kernel: arbitrary bytes as doubles and floats to every kernel operation, checking
// the properties the kernel promises for any input and aborting on the first violation.
//
// Each input is decoded into two points, a tolerance, two matrices, scalars and two 4-lane
// vectors (see fuzz_input.hpp); a selector byte can derive the second point from the first
// (its negation, a multiple, the point itself) so that the related-pair properties are hit.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "orvek_kernel/orvek_kernel.hpp"

namespace {

using orvek_fuzz::bitsOf;
using orvek_fuzz::isNaN;
using orvek_fuzz::require;
using orvek_fuzz::sameBits;
using orvek_kernel::f32x4;
using orvek_kernel::HomVec4;
using orvek_kernel::PGL4;

constexpr double kHalfPi = 1.5707963267948966;

bool hasNaN(HomVec4 v) { return isNaN(v.x) || isNaN(v.y) || isNaN(v.z) || isNaN(v.w); }
bool allFinite(HomVec4 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
bool allFinite(const PGL4& m) {
  for (double d : m.data) {
    if (!std::isfinite(d)) return false;
  }
  return true;
}
HomVec4 negated(HomVec4 v) { return HomVec4::init(-v.x, -v.y, -v.z, -v.w); }

// Equal bits, or both NaN (which NaN comes out is not specified).
bool sameResult(double a, double b) { return sameBits(a, b) || (isNaN(a) && isNaN(b)); }

void checkMetric(HomVec4 a, HomVec4 b) {
  // Every property here holds for any input, including NaN and infinite coordinates, which
  // collapse the distance to 0 instead of spreading; the last check holds even when a itself has a
  // NaN.
  const double d = orvek_kernel::fsDistance(a, b);
  require(d >= 0.0 && d <= kHalfPi, "fsDistance lies in [0, pi/2] and is never NaN");
  require(sameBits(d, orvek_kernel::fsDistance(b, a)), "fsDistance is exactly symmetric");
  if (hasNaN(a) || hasNaN(b)) require(d == 0.0, "fsDistance with a NaN coordinate is 0");
  // The same 1e-15 norm threshold below which checkPoint expects normalize to return its fixed
  // point.
  if (a.norm() < 1e-15 || b.norm() < 1e-15) require(d == 0.0, "fsDistance with a (near) zero vector is 0");
  require(orvek_kernel::fsDistance(a, HomVec4::zero()) == 0.0, "fsDistance to the zero vector is 0");
}

// ldexp multiplies by 2^e exactly unless a component overflows or drops into the subnormal range;
// checkScaled skips both cases.
HomVec4 timesPowerOfTwo(HomVec4 v, int e) {
  return HomVec4::init(std::ldexp(v.x, e), std::ldexp(v.y, e), std::ldexp(v.z, e), std::ldexp(v.w, e));
}

// A subnormal component has fewer significant bits, so scaling it is not exact and the scaled
// vector would not name the same point.
bool hasSubnormal(HomVec4 v) {
  for (double c : {v.x, v.y, v.z, v.w}) {
    if (std::fpclassify(c) == FP_SUBNORMAL) return true;
  }
  return false;
}

// a scaled by 2^e names the same point at any scale: the answers are a's up to rounding, whether
// or not the norms of the scaled vector overflow.
void checkScaled(HomVec4 a, HomVec4 b, int e) {
  const HomVec4 s = timesPowerOfTwo(a, e);
  // A non-finite s means ldexp overflowed; a subnormal s means bits were lost on the way down. The
  // exponent comes from the entry point and lies in [-1000, 1000].
  if (!allFinite(a) || !allFinite(b) || !allFinite(s) || hasSubnormal(a) || hasSubnormal(s)) return;
  // Near-zero vectors have distance 0 by rule, so the scale comparison below would say nothing
  // about them.
  if (a.norm() < 1e-15 || s.norm() < 1e-15 || b.norm() < 1e-15) return;
  // Checked within 1e-7 rather than bit for bit, because the kernel works from the scaled
  // coordinates and may round differently.
  require(orvek_kernel::fsDistance(a, s) <= 1e-7, "a and 2^e a are at distance 0 up to rounding");
  require(std::fabs(orvek_kernel::fsDistance(s, b) - orvek_kernel::fsDistance(a, b)) <= 1e-7,
          "fsDistance is blind to a power-of-two scale");
  const HomVec4 us = s.normalize();
  const HomVec4 ua = a.normalize();
  // Unit vectors must agree to 1e-15 per lane, far tighter than the distance bound above.
  require(std::fabs(us.x - ua.x) <= 1e-15 && std::fabs(us.y - ua.y) <= 1e-15 && std::fabs(us.z - ua.z) <= 1e-15 &&
              std::fabs(us.w - ua.w) <= 1e-15,
          "normalize is blind to a power-of-two scale");
  // isSamePoint is asked only when both norms are at least 1e-8, the same value as the tolerance
  // passed.
  if (a.norm() >= 1e-8 && s.norm() >= 1e-8) require(HomVec4::isSamePoint(a, s, 1e-8), "a and 2^e a are the same point");
}

void checkPoint(HomVec4 a, HomVec4 b, double tol) {
  const double n = a.norm();
  const HomVec4 u = a.normalize();
  // Compared with sameBits, so a -0.0 lane or a w that is not exactly 1.0 fails.
  if (n < 1e-15) {
    require(sameBits(u.x, 0.0) && sameBits(u.y, 0.0) && sameBits(u.z, 0.0) && sameBits(u.w, 1.0),
            "normalize of a vector with norm below 1e-15 is exactly (0, 0, 0, 1)");
  } else if (!isNaN(n)) {
    const HomVec4 v = negated(a).normalize();
    require(sameResult(v.x, -u.x) && sameResult(v.y, -u.y) && sameResult(v.z, -u.z) && sameResult(v.w, -u.w),
            "normalize(-v) is the negation of normalize(v)");
  }

  // This must hold for every pair and tolerance, so with selector 1 (b = -a) both calls see a
  // vector and its negation.
  require(HomVec4::isAntipodalTo(a, b, tol) == HomVec4::isSamePoint(a, b, tol),
          "isAntipodalTo gives the answer of isSamePoint");
  // With a tolerance of zero, a negative tolerance or NaN, no claim is made about the zero vector.
  if (tol > 0.0) {
    require(!HomVec4::isSamePoint(a, HomVec4::zero(), tol) && !HomVec4::isSamePoint(HomVec4::zero(), a, tol),
            "no vector is the same point as the zero vector");
  }
  require(HomVec4::isSamePoint(a, b, tol) == HomVec4::isSamePoint(b, a, tol), "isSamePoint is symmetric");

  // The chart of the largest magnitude; ties go to the earlier of W, X, Y, Z.
  const std::array<double, 4> magnitude = {std::fabs(a.w), std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)};
  // magnitude is ordered W, X, Y, Z, so it is indexed directly by the chart number. For a = (x 2,
  // y 0, z -2, w 1) the magnitudes are {1, 2, 0, 2}, and the card must be 1, because the tie with
  // Z at index 3 goes to the earlier chart.
  const auto card = static_cast<std::size_t>(a.pickBestCard());
  require(card < 4, "pickBestCard returns one of the four charts");
  if (!hasNaN(a)) {
    for (std::size_t i = 0; i < 4; ++i) {
      require(magnitude[i] <= magnitude[card], "pickBestCard picks a coordinate of largest magnitude");
      if (i < card) require(magnitude[i] < magnitude[card], "pickBestCard breaks ties for the earlier chart");
    }
  } else if (isNaN(a.x) && isNaN(a.y) && isNaN(a.z) && isNaN(a.w)) {
    // With some NaN coordinates, the comparisons make no claim; only the all-NaN vector has a
    // fixed answer.
    require(a.pickBestCard() == orvek_kernel::AffineCard::UZ, "pickBestCard of four NaNs is UZ");
  }

  // A point at infinity dehomogenises to a direction of length at most 1.
  if (std::fabs(a.w) < orvek_kernel::W_EPS && allFinite(a)) {
    for (double c : a.cartesian3())
      require(std::fabs(c) <= 1.0, "cartesian3 of a point at infinity is a unit direction");
  }
}

void checkWeights(double w, double r, double s) {
  const double distance = orvek_kernel::sFromW(w, r);
  const bool finite_diameter = std::isfinite(r);
  // A NaN weight or an infinite diameter is left out of the NaN check; the negativity check below
  // also needs R >= 0.
  if (!isNaN(w) && finite_diameter) require(!isNaN(distance), "sFromW is never NaN for a non-NaN W and finite R");
  if (!isNaN(w) && std::isfinite(r) && r >= 0.0) require(!(distance < 0.0), "sFromW is not negative for R >= 0");
  if (isNaN(w) && finite_diameter) require(distance == 0.0, "sFromW of a NaN weight is 0");
  const double weight = orvek_kernel::wFromDistance(s, r);
  // Written as !(|weight| > 1), so a NaN weight passes; evenness uses sameResult, so NaN matches
  // NaN.
  require(!(std::fabs(weight) > 1.0), "wFromDistance lies in [-1, 1]");
  require(sameResult(weight, orvek_kernel::wFromDistance(-s, r)), "wFromDistance is even in the distance");
}

void checkMatrices(const PGL4& m, const PGL4& n, double delta, std::uint32_t max_iter) {
  const PGL4 mt = m.transpose();
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c)
      require(sameBits(mt.get(r, c), m.get(c, r)), "transpose swaps rows and columns");
  }
  const PGL4 mtt = mt.transpose();
  for (std::size_t i = 0; i < 16; ++i) require(sameBits(mtt.data[i], m.data[i]), "transpose is involutive");

  // Entries are compared with ==, so off the diagonal +0 against -0 is accepted. Diagonal entries
  // must be +0 bit for bit, but only where m's diagonal entry is finite.
  const PGL4 j = orvek_kernel::computeResonance(m);
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      const double upper = j.get(r, c);
      const double lower = j.get(c, r);
      if (!isNaN(upper)) require(upper == -lower, "computeResonance is exactly antisymmetric");
      if (r == c && std::isfinite(m.get(r, r))) require(sameBits(upper, 0.0), "the diagonal of the resonance is +0");
    }
  }

  const PGL4 product = PGL4::mul(m, n);
  // The bitwise match with mul is required only for finite inputs; the call with the fuzzed delta
  // below just has to return.
  if (allFinite(m) && allFinite(n)) {
    const PGL4 deformed = orvek_kernel::deformedTensorProduct(m, n, 0.0);
    for (std::size_t i = 0; i < 16; ++i) {
      require(sameResult(deformed.data[i], product.data[i]), "the deformed product with epsilon 0 is mul, bit for bit");
    }
  }
  (void)orvek_kernel::deformedTensorProduct(m, n, delta);

  // Finite matrices only, since inf times an identity zero gives NaN. Entries are compared with
  // ==, so a zero of the other sign passes.
  if (allFinite(m)) {
    const PGL4 left = PGL4::mul(PGL4::identity(), m);
    const PGL4 right = PGL4::mul(m, PGL4::identity());
    for (std::size_t i = 0; i < 16; ++i) {
      require(left.data[i] == m.data[i] && right.data[i] == m.data[i], "the identity is neutral for mul");
    }
  }

  const double det = m.det();
  const PGL4 scaled = m.normalizeDet();
  // A NaN determinant fails this test and goes to the else branch, where NaN entries are skipped.
  if (std::fabs(det) < 1e-15) {
    for (std::size_t i = 0; i < 16; ++i)
      require(sameBits(scaled.data[i], m.data[i]), "normalizeDet leaves a singular matrix unchanged");
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      if (!isNaN(scaled.data[i]) && !isNaN(m.data[i])) {
        // Every non-NaN entry keeps its sign, which shows the scale factor is positive.
        require(std::signbit(scaled.data[i]) == std::signbit(m.data[i]), "normalizeDet scales by a positive factor");
      }
    }
  }

  // No property beyond "returns": bounded passes, no undefined behaviour on any input.
  (void)m.inverse(delta, max_iter);
  (void)orvek_kernel::computeProjector(m, delta);
  (void)m.apply(HomVec4::init(delta, 1.0, -1.0, 0.5));
}

void checkLanes(f32x4 a, f32x4 b) {
  const float ab = orvek_kernel::simdDot4(a, b);
  const float ba = orvek_kernel::simdDot4(b, a);
  // x != x is the float NaN test, so two NaN results of either payload count as symmetric.
  require(bitsOf(ab) == bitsOf(ba) || (ab != ab && ba != ba), "simdDot4 is exactly symmetric");

  const float d = orvek_kernel::simdDot4(a, a);
  const std::array<float, 4> u = orvek_kernel::simdLanes(orvek_kernel::simdNormalize3(a));
  // The threshold is compared in float; a NaN dot product takes neither branch.
  if (d < static_cast<float>(1e-15)) {
    require(bitsOf(u[0]) == 0 && bitsOf(u[1]) == 0 && bitsOf(u[2]) == 0 && u[3] == 1.0f,
            "simdNormalize3 of a (near) zero vector is exactly (0, 0, 0, 1)");
  } else if (std::isfinite(d)) {
    // The 1e-6 slack absorbs float rounding and applies only when the squared length is finite.
    for (float lane : u) require(std::fabs(lane) <= 1.0f + 1e-6f, "simdNormalize3 gives lanes of magnitude at most 1");
  }
}

void checkInvSqrt(double x) {
  const double y = orvek_kernel::cordicInvSqrt(x);
  if (x <= 0.0) require(sameBits(y, 0.0), "cordicInvSqrt of x <= 0 is 0");
  if (isNaN(x)) require(isNaN(y), "cordicInvSqrt of NaN is NaN");
  if (x == std::numeric_limits<double>::infinity()) require(y == 0.0, "cordicInvSqrt of +inf is 0");
  // Covers finite x from the smallest positive normal double up. The bound is one-sided: at most
  // 1e-15 above 1/sqrt(x) and at most 3.3e-11 below it.
  if (x >= std::numeric_limits<double>::min() && std::isfinite(x)) {
    const double exact = 1.0 / std::sqrt(x);
    const double relative = (y - exact) / exact;
    require(relative <= 1e-15 && relative >= -3.3e-11, "cordicInvSqrt lies within 3.2e-11 below 1/sqrt(x)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvek_fuzz::Input in(data, size);
  // The selector picks b: 1 negates a, 2 multiplies a by k, 3 copies a, and 0 or 4 keep the
  // decoded b.
  const std::uint8_t selector = in.u8();
  const HomVec4 a = in.vec();
  HomVec4 b = in.vec();
  const double k = in.f64();
  switch (selector % 5) {
    case 1: b = negated(a); break;
    case 2: b = HomVec4::init(k * a.x, k * a.y, k * a.z, k * a.w); break;
    case 3: b = a; break;
    default: break;
  }
  const double tol = in.f64();
  checkMetric(a, b);
  checkPoint(a, b, tol);
  // Maps k's bits into [-1000, 1000]; for example, bits % 2001 = 1500 gives e = 500.
  checkScaled(a, b, static_cast<int>(bitsOf(k) % 2001) - 1000);

  const double w = in.f64();
  const double r = in.f64();
  // The same k also serves as the distance for wFromDistance and as an invSqrt input, so one
  // decoded value reaches several checks.
  checkWeights(w, r, k);
  checkInvSqrt(w);
  checkInvSqrt(k);

  const PGL4 m = in.mat();
  const PGL4 n = in.mat();
  const double delta = in.f64();
  // Keeps the inverse's iteration count in [0, 39], so each call stays bounded.
  const std::uint32_t max_iter = in.u8() % 40;
  checkMatrices(m, n, delta, max_iter);

  // The lanes are read into named locals because the evaluation order of constructor arguments is
  // unspecified, and the byte order of reads must not depend on it.
  const float a0 = in.f32();
  const float a1 = in.f32();
  const float a2 = in.f32();
  const float a3 = in.f32();
  const float b0 = in.f32();
  const float b1 = in.f32();
  const float b2 = in.f32();
  const float b3 = in.f32();
  checkLanes(f32x4(a0, a1, a2, a3), f32x4(b0, b1, b2, b3));
  return 0;
}
