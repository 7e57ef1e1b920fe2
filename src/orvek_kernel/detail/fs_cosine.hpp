#pragma once
/// The Fubini–Study cosine |dot(a, b)| / (‖a‖·‖b‖), the one place it is written.
///
/// `fsDistance` is the arccosine of `fsCosine`; `isSamePoint` compares `cosineRatio`; the
/// world's nearest-entity scan takes `fsCosines` for several entities at once and `fsCosine`
/// for the rest. Any change here changes all of them alike, which is what keeps the scan's
/// answers those of `fsDistance`.

#include <cmath>

#include "orvek_kernel/detail/lanes.hpp"
#include "orvek_kernel/hom_vec4.hpp"

namespace orvek_kernel::detail {

/// v scaled by a power of two (exact but for coordinates that become subnormal) so that its
/// largest coordinate magnitude lies in [1, 2); v itself when a coordinate is not finite or all
/// are zero. Names the same point as v.
HomVec4 scaledToUnitRange(HomVec4 v) noexcept;

/// |dot(a, b)| / (na·nb) computed from a and b each scaled by a power of two (exact) so that
/// their largest coordinate lies in [1, 2); `plain` when a coordinate is not finite.
[[gnu::cold]] double rescaledCosineRatio(const HomVec4& a, const HomVec4& b, double plain) noexcept;

/// |dot(a, b)| / (na·nb) for the norms na = ‖a‖ and nb = ‖b‖, not clamped.
///
/// Where the product of the norms or the dot product overflows, the vectors are scaled first
/// (see `rescaledCosineRatio`): a vector of finite coordinates names a point however long it is.
/// Wherever nothing overflows, this is the plain quotient, bit for bit.
ORVEK_ALWAYS_INLINE double cosineRatio(HomVec4 a, HomVec4 b, double na, double nb) noexcept {
  const double dot = HomVec4::dot(a, b);
  const double product = na * nb;
  const double plain = std::fabs(dot) / product;
  if (std::isinf(product) || std::isinf(dot)) [[unlikely]]
    return rescaledCosineRatio(a, b, plain);
  return plain;
}

/// The cosine whose arccosine is fsDistance(a, b), for an `a` of norm na ≥ `ZERO_NORM`.
///
/// 1 when b's norm is below `ZERO_NORM`; otherwise `cosineRatio` capped at 1, a NaN ratio
/// counting as 1.
ORVEK_ALWAYS_INLINE double fsCosineWithNorm(HomVec4 a, double na, HomVec4 b) noexcept {
  const double nb = b.norm();
  if (nb < ZERO_NORM) return 1.0;
  const double d = cosineRatio(a, b, na, nb);
  return d < 1.0 ? d : 1.0;  // written as a comparison so that NaN becomes 1
}

/// The cosine whose arccosine is fsDistance(a, b): 1 when either norm is below `ZERO_NORM`.
ORVEK_ALWAYS_INLINE double fsCosine(HomVec4 a, HomVec4 b) noexcept {
  const double na = a.norm();
  const double nb = b.norm();
  if (na < ZERO_NORM || nb < ZERO_NORM) return 1.0;
  const double d = cosineRatio(a, b, na, nb);
  return d < 1.0 ? d : 1.0;  // written as a comparison so that NaN becomes 1
}

/// dot(p, p) and dot(q, p) for one p per lane, given as its coordinates x, y, z, w.
template <class V = Lanes>
struct LaneDots {
  V pp;
  V qp;
};

/// `LaneDots` of q and the lanes' points, each sum ((x + y) + z) + w as `HomVec4::dot` takes it.
template <class V>
ORVEK_ALWAYS_INLINE LaneDots<V> laneDots(HomVec4 q, const V& x, const V& y, const V& z, const V& w) noexcept {
  return LaneDots<V>{((x * x + y * y) + z * z) + w * w,
                     ((splat<V>(q.x) * x + splat<V>(q.y) * y) + splat<V>(q.z) * z) + splat<V>(q.w) * w};
}

/// `fsCosineWithNorm(q, na, p)` for one p per lane, from qp = dot(q, p) and pp = dot(p, p).
///
/// `overflowed` gets the lanes where the norms' product or the dot product overflowed: their
/// result is not the cosine, and the caller takes `fsCosineWithNorm` for them one by one.
template <class V>
ORVEK_ALWAYS_INLINE V fsCosines(const V& qp, const V& pp, double na, MaskOf<V>& overflowed) noexcept {
  const V nb = squareRoot(pp);
  const V product = splat<V>(na) * nb;
  overflowed = infiniteLanes(product) | infiniteLanes(qp);
  const V d = magnitude(qp) / product;
  const V one = splat<V>(1.0);
  const V clamped = select<V>(d < one, d, one);
  return select<V>(nb < splat<V>(ZERO_NORM), one, clamped);
}

}  // namespace orvek_kernel::detail
