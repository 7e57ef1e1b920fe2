#include "orvek_kernel/pgl4.hpp"

#include <cmath>

#include "orvek_kernel/detail/lanes.hpp"

namespace orvek_kernel {
namespace {

// A matrix column per Quad: the four rows are the lanes (see detail/lanes.hpp for why that keeps
// every entry's bits).
using detail::load;
using detail::Quad;
using detail::QuadMask;
using detail::store;

ORVEK_ALWAYS_INLINE Quad splat(double s) noexcept { return detail::splat<Quad>(s); }

// ((((0 + c0·s0) + c1·s1) + c2·s2) + c3·s3) lane by lane: one entry of a product per lane, its
// four terms added from 0.0 in ascending k.
ORVEK_ALWAYS_INLINE Quad sumOfProducts(const Quad& c0, double s0, const Quad& c1, double s1, const Quad& c2, double s2,
                                       const Quad& c3, double s3) noexcept {
  Quad sum = Quad{} + c0 * splat(s0);
  sum = sum + c1 * splat(s1);
  sum = sum + c2 * splat(s2);
  return sum + c3 * splat(s3);
}

// The matrix whose rows are r0..r3: the transpose of the one whose columns they are.
ORVEK_ALWAYS_INLINE PGL4 fromRows(const Quad& r0, const Quad& r1, const Quad& r2, const Quad& r3) noexcept {
  PGL4 columns;
  store(&columns.data[0], r0);
  store(&columns.data[4], r1);
  store(&columns.data[8], r2);
  store(&columns.data[12], r3);
  return columns.transpose();
}

}  // namespace

PGL4 PGL4::mul(const PGL4& a, const PGL4& b) noexcept {
  // Column c of a·b is Σk a.col(k)·b(k, c): the four rows of the column are the lanes.
  const Quad a0 = load<Quad>(&a.data[0]);
  const Quad a1 = load<Quad>(&a.data[4]);
  const Quad a2 = load<Quad>(&a.data[8]);
  const Quad a3 = load<Quad>(&a.data[12]);
  PGL4 result;
  for (std::size_t col = 0; col < 4; ++col) {
    const double* bc = &b.data[col * 4];
    store(&result.data[col * 4], sumOfProducts(a0, bc[0], a1, bc[1], a2, bc[2], a3, bc[3]));
  }
  return result;
}

std::span<HomVec4> applyMany(const PGL4& m, std::span<const HomVec4> points, std::span<HomVec4> out) noexcept {
  if (out.size() < points.size()) panicIndexOutOfBounds(points.size() - 1, out.size());
  // Each point as a column of the product m·v: the four rows are the lanes, and each row's sum
  // runs from 0.0 over k = 0..3 as in apply.
  const Quad c0 = load<Quad>(&m.data[0]);
  const Quad c1 = load<Quad>(&m.data[4]);
  const Quad c2 = load<Quad>(&m.data[8]);
  const Quad c3 = load<Quad>(&m.data[12]);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const HomVec4 v = points[i];  // read whole before out[i], which may be the same point, is written
    const Quad r = sumOfProducts(c0, v.x, c1, v.y, c2, v.z, c3, v.w);
    out[i] = HomVec4::init(r[0], r[1], r[2], r[3]);
  }
  return out.first(points.size());
}

PGL4 PGL4::transpose() const noexcept {
  PGL4 result;
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) result.data[col * 4 + row] = data[row * 4 + col];
  }
  return result;
}

PGL4 PGL4::normalizeDet() const noexcept {
  const double d = det();
  if (std::fabs(d) < ZERO_NORM) return *this;
  // A positive factor: the sign of the determinant is kept.
  const double det_scale = std::pow(std::fabs(d), -0.25);
  PGL4 result;
  for (std::size_t i = 0; i < 16; i += 4) store(&result.data[i], load<Quad>(&data[i]) * splat(det_scale));
  return result;
}

namespace {

// Row r of a·b = Σk a(r, k)·b.row(k) for one r, with a(r, k) = ar[k·stride], summed
// ((p0 + p1) + p2) + p3: without the leading 0.0, see PGL4::inverse. In the inverse every
// matrix is held as its four rows, one per vector. Then the broadcast operand of m·x is m,
// fixed for the whole iteration, and that of x·t is x, known a whole product earlier, so no
// broadcast lies on the chain from one product to the next.
ORVEK_ALWAYS_INLINE Quad rowOfProduct(const double* ar, std::size_t stride, const Quad& b0, const Quad& b1,
                                      const Quad& b2, const Quad& b3) noexcept {
  Quad sum = b0 * splat(ar[0]) + b1 * splat(ar[stride]);
  sum = sum + b2 * splat(ar[2 * stride]);
  return sum + b3 * splat(ar[3 * stride]);
}

// Lanes where |d| ≥ 1e-12; a NaN lane fails the comparison.
ORVEK_ALWAYS_INLINE QuadMask largeLanes(const Quad& d) noexcept { return detail::magnitude(d) >= splat(1e-12); }

ORVEK_ALWAYS_INLINE bool anyLane(const QuadMask& m) noexcept { return detail::laneBits(m) != 0; }

}  // namespace

PGL4 PGL4::inverse(double delta, std::uint32_t max_iter) const noexcept {
  // m = self + delta·I, column by column. Adding −0 leaves every double as it is (+0 and −0
  // included), so one vector addition per column shifts its diagonal entry alone.
  constexpr double z = -0.0;
  const Quad c0 = load<Quad>(&data[0]) + Quad{delta, z, z, z};
  const Quad c1 = load<Quad>(&data[4]) + Quad{z, delta, z, z};
  const Quad c2 = load<Quad>(&data[8]) + Quad{z, z, delta, z};
  const Quad c3 = load<Quad>(&data[12]) + Quad{z, z, z, delta};
  double m[16];  // m(r, k) = m[k·4 + r], the broadcast operand of m·x
  store(&m[0], c0);
  store(&m[4], c1);
  store(&m[8], c2);
  store(&m[12], c3);

  // ‖m‖F² summed in flat order. The sum starts at 0.0, and 0.0 + m0·m0 is m0·m0 bit for bit
  // (a square is never −0), so the first term is taken as it is.
  const Quad q0 = c0 * c0, q1 = c1 * c1, q2 = c2 * c2, q3 = c3 * c3;
  double norm_sq = q0[0];
  for (std::size_t i = 1; i < 4; ++i) norm_sq = norm_sq + q0[i];
  for (std::size_t i = 0; i < 4; ++i) norm_sq = norm_sq + q1[i];
  for (std::size_t i = 0; i < 4; ++i) norm_sq = norm_sq + q2[i];
  for (std::size_t i = 0; i < 4; ++i) norm_sq = norm_sq + q3[i];

  // Starting guess X0 = mᵀ / ‖m‖F², one division per entry: row r of mᵀ is column r of m.
  // m·X0 is symmetric with eigenvalues in (0, 1), so every pass shrinks the error; a zero m
  // makes it 0/0, all NaN.
  const Quad n = splat(norm_sq);
  Quad x0 = c0 / n;
  Quad x1 = c1 / n;
  Quad x2 = c2 / n;
  Quad x3 = c3 / n;
  if (max_iter == 0) return fromRows(x0, x1, x2, x3);

  // Inside the loop the sums of the products leave out the 0.0 they start from, which takes
  // one addition off every chain. That changes a sum only when all its terms are −0: it is
  // then −0 instead of +0. Nothing downstream can tell: a zero factor makes a product ±0, a
  // zero term changes no sum other than a zero one, whose sign again is irrelevant, and
  // 2·I4 − m·x and |m·x − I4| come out the same for either zero. So m·x, the residual test
  // and x are what the written-out steps give, up to the sign of zeros; the returned iterate
  // gets its 0.0 added back, which turns −0 into +0 and changes no other value.
  const Quad i0 = {1, 0, 0, 0}, i1 = {0, 1, 0, 0}, i2 = {0, 0, 1, 0}, i3 = {0, 0, 0, 1};
  const Quad two_i0 = {2, 0, 0, 0}, two_i1 = {0, 2, 0, 0}, two_i2 = {0, 0, 2, 0}, two_i3 = {0, 0, 0, 2};

  // The residual product of one pass is the m·x the next pass starts from; it is formed once
  // and carried over, which changes no bit.
  Quad mx0 = rowOfProduct(&m[0], 4, x0, x1, x2, x3);
  Quad mx1 = rowOfProduct(&m[1], 4, x0, x1, x2, x3);
  Quad mx2 = rowOfProduct(&m[2], 4, x0, x1, x2, x3);
  Quad mx3 = rowOfProduct(&m[3], 4, x0, x1, x2, x3);
  for (std::uint32_t pass = 0; pass < max_iter; ++pass) {
    const Quad t0 = two_i0 - mx0, t1 = two_i1 - mx1, t2 = two_i2 - mx2, t3 = two_i3 - mx3;
    // x ← x·(2I − m·x), the old iterate on the left; its entries, row by row, are the
    // broadcasts. They are read back from memory: a load-and-broadcast takes no arithmetic
    // slot, while broadcasting from the registers would cost 16 shuffles per pass.
    double xe[16];
    store(&xe[0], x0);
    store(&xe[4], x1);
    store(&xe[8], x2);
    store(&xe[12], x3);
    asm("" : "+m"(xe));
    x0 = rowOfProduct(&xe[0], 1, t0, t1, t2, t3);
    x1 = rowOfProduct(&xe[4], 1, t0, t1, t2, t3);
    x2 = rowOfProduct(&xe[8], 1, t0, t1, t2, t3);
    x3 = rowOfProduct(&xe[12], 1, t0, t1, t2, t3);

    mx0 = rowOfProduct(&m[0], 4, x0, x1, x2, x3);
    mx1 = rowOfProduct(&m[1], 4, x0, x1, x2, x3);
    mx2 = rowOfProduct(&m[2], 4, x0, x1, x2, x3);
    mx3 = rowOfProduct(&m[3], 4, x0, x1, x2, x3);
    // residual = max |m·x − I4| with NaN entries skipped, compared < 1e-12: the same as "no
    // entry has |d| ≥ 1e-12".
    if (!anyLane((largeLanes(mx0 - i0) | largeLanes(mx1 - i1)) | (largeLanes(mx2 - i2) | largeLanes(mx3 - i3)))) break;
  }
  const Quad zero = {};
  return fromRows(x0 + zero, x1 + zero, x2 + zero, x3 + zero);
}

}  // namespace orvek_kernel
