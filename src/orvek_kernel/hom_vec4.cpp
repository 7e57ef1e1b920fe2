#include "orvek_kernel/hom_vec4.hpp"

#include <cmath>

#include "orvek_kernel/detail/fs_cosine.hpp"

namespace orvek_kernel {

double HomVec4::norm() const noexcept { return std::sqrt(dot(*this, *this)); }

namespace {

// v and its norm, or, where the norm overflows, v scaled down to the unit range and that norm:
// the same point, with a norm that a division can use.
struct Measured {
  HomVec4 v;
  double norm;
};

Measured measured(HomVec4 v) noexcept {
  const double n = v.norm();
  if (!std::isinf(n)) return {v, n};
  const HomVec4 scaled = detail::scaledToUnitRange(v);
  return {scaled, scaled.norm()};
}

}  // namespace

HomVec4 HomVec4::normalize() const noexcept {
  const auto [v, n] = measured(*this);
  if (n < ZERO_NORM) return {0.0, 0.0, 0.0, 1.0};
  // Four divisions, not one reciprocal and four products: the bits are specified.
  return {v.x / n, v.y / n, v.z / n, v.w / n};
}

std::array<double, 3> HomVec4::cartesian3() const noexcept {
  if (std::fabs(w) < W_EPS) {
    const auto [v, n] = measured(*this);
    if (n < ZERO_NORM) return {0.0, 0.0, 0.0};
    return {v.x / n, v.y / n, v.z / n};
  }
  return {x / w, y / w, z / w};
}

bool HomVec4::isSamePoint(HomVec4 a, HomVec4 b, double tol) noexcept {
  const double na = a.norm();
  const double nb = b.norm();
  if (na < tol || nb < tol) return false;
  return detail::cosineRatio(a, b, na, nb) > 1.0 - tol;
}

bool HomVec4::isAntipodalTo(HomVec4 a, HomVec4 b, double tol) noexcept {
  return isSamePoint(a, {-b.x, -b.y, -b.z, -b.w}, tol);
}

AffineCard HomVec4::pickBestCard() const noexcept {
  const double aw = std::fabs(w);
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  const double az = std::fabs(z);
  if (aw >= ax && aw >= ay && aw >= az) return AffineCard::UW;
  if (ax >= ay && ax >= az) return AffineCard::UX;
  if (ay >= az) return AffineCard::UY;
  return AffineCard::UZ;
}

namespace detail {

HomVec4 scaledToUnitRange(HomVec4 v) noexcept {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(v.w)) return v;
  const double largest =
      std::fmax(std::fmax(std::fabs(v.x), std::fabs(v.y)), std::fmax(std::fabs(v.z), std::fabs(v.w)));
  if (largest == 0.0) return v;
  const int e = std::ilogb(largest);
  return {std::ldexp(v.x, -e), std::ldexp(v.y, -e), std::ldexp(v.z, -e), std::ldexp(v.w, -e)};
}

double rescaledCosineRatio(const HomVec4& a, const HomVec4& b, double plain) noexcept {
  const HomVec4 sa = scaledToUnitRange(a);
  const HomVec4 sb = scaledToUnitRange(b);
  const double na = sa.norm();
  const double nb = sb.norm();
  // Still overflowing: a coordinate is not finite, and the plain quotient stands.
  if (std::isinf(na) || std::isinf(nb)) return plain;
  return std::fabs(HomVec4::dot(sa, sb)) / (na * nb);
}

}  // namespace detail

}  // namespace orvek_kernel
