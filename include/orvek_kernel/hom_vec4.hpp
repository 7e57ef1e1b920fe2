#pragma once
/// Points of real projective 3-space P³ as homogeneous 4-vectors.
///
/// A `HomVec4` (x, y, z, w) names the Cartesian point (x/w, y/w, z/w); every non-zero
/// multiple of it, its negation included, names the same point. P³ is treated as the
/// unit 3-sphere S³ with antipodes identified: `normalize` picks the representative on
/// S³ and the point comparisons ignore the sign.
///
/// Sums run x, y, z, w from left to right, under the floating-point contract of config.hpp. A
/// norm below `ZERO_NORM` (compared strictly) counts as zero.

#include <array>
#include <cstdint>

#include "orvek_kernel/config.hpp"
#include "orvek_kernel/detail/rounded.hpp"

namespace orvek_kernel {

/// |w| below this is a point at infinity in `cartesian3`; also the verification cases' tolerance.
inline constexpr double W_EPS = 1e-6;

/// A Euclidean norm below this (compared strictly) counts as the zero vector: in `normalize`,
/// `cartesian3`, `fsDistance` and the entity position setter. `PGL4::normalizeDet` and
/// `pglFromHomogeneous` hold a determinant's magnitude to the same bound.
inline constexpr double ZERO_NORM = 1e-15;

/// The four affine charts of P³, named by the coordinate that must be non-zero.
enum class AffineCard : std::uint8_t {
  UW = 0,  ///< w ≠ 0: the ordinary chart, Cartesian (x/w, y/w, z/w)
  UX = 1,  ///< x ≠ 0
  UY = 2,  ///< y ≠ 0
  UZ = 3,  ///< z ≠ 0
};

/// A point of P³ held as a homogeneous 4-vector; any four values are stored unchanged.
struct HomVec4 {
  /// First homogeneous coordinate.
  double x;
  /// Second homogeneous coordinate.
  double y;
  /// Third homogeneous coordinate.
  double z;
  /// Homogeneous weight; 0 is a point at infinity with direction (x, y, z).
  double w;

  /// The vector (x, y, z, w), unchanged.
  static constexpr HomVec4 init(double x, double y, double z, double w) noexcept { return {x, y, z, w}; }

  /// The affine point (x, y, z) in the chart `UW`: (x, y, z, 1).
  static constexpr HomVec4 fromCartesian(double x, double y, double z) noexcept { return {x, y, z, 1.0}; }

  /// The all-zero vector, which names no point.
  static constexpr HomVec4 zero() noexcept { return {0.0, 0.0, 0.0, 0.0}; }

  /// Euclidean 4-D dot product, summed ((x + y) + z) + w.
  ///
  static constexpr double dot(HomVec4 a, HomVec4 b) noexcept {
    return ((detail::roundedMul(a.x, b.x) + detail::roundedMul(a.y, b.y)) + detail::roundedMul(a.z, b.z)) +
           detail::roundedMul(a.w, b.w);
  }

  /// Euclidean length of the 4-vector: the square root of `dot(self, self)`.
  double norm() const noexcept;

  /// The representative on S³ (four divisions by the norm), or (0, 0, 0, 1) when the norm is below `ZERO_NORM`.
  HomVec4 normalize() const noexcept;

  /// The dehomogenised point (x/w, y/w, z/w); for |w| < `W_EPS` the direction divided by the
  /// 4-D norm instead, and (0, 0, 0) when that norm is below `ZERO_NORM`.
  std::array<double, 3> cartesian3() const noexcept;

  /// True when a and b name the same point of P³ within `tol`; a vector shorter than `tol` names none.
  static bool isSamePoint(HomVec4 a, HomVec4 b, double tol) noexcept;

  /// `isSamePoint` of a and the negation of b; since the sign is ignored, the same answer.
  static bool isAntipodalTo(HomVec4 a, HomVec4 b, double tol) noexcept;

  /// The chart of the coordinate of largest magnitude; ties go to the earlier of W, X, Y, Z.
  AffineCard pickBestCard() const noexcept;
};

}  // namespace orvek_kernel
