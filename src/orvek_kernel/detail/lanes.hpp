#pragma once
/// Vector lanes of doubles for the libraries' own loops; never part of an interface.
///
/// Every operation here is the IEEE operation on each lane by itself, so a lane holds exactly
/// the value that the scalar code computes for its element: lanes only ever carry independent
/// elements (the rows of one matrix column, or one scanned entity each), and each element's own
/// sums keep their order. The headers of this folder are included by library sources only, all
/// built with the same target flags, so the width chosen below is one decision for the whole
/// library and no inline function here reaches a user's translation unit.

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "orvek_kernel/detail/rounded.hpp"

// Helpers take vectors by reference and return them by value. They are internal and always
// inlined into library code built with one set of target flags, so the calling convention of
// 32-byte vectors without AVX never comes into play: the returns' -Wpsabi warning is silenced
// here. Parameters are references because GCC's note on passing such vectors ("the ABI for
// passing parameters with 32-byte alignment has changed in GCC 4.6") ignores this pragma.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ORVEK_ALWAYS_INLINE inline __attribute__((always_inline))

// ORVEK_DISPATCH marks a hot loop that is compiled twice, for baseline x86-64 and for AVX2, the
// processor's width chosen once at load time (GCC's target_clones, an ifunc); the index's
// searches use it (the 4-wide box bounds and leaf reads then take one register instead of two).
// Everything a marked function calls is inlined into each copy (flatten): a helper left out of
// line would be built once, for the baseline, and the AVX2 copy would gain little. Both copies make
// the same IEEE operations on the same values (no FMA: AVX2 alone does not enable it, and
// contraction is off), so they give the same bits. The marked functions take and return no
// vector types, so no vector crosses between code built for different widths. Builds that
// target AVX2 already, Clang builds, sanitizer builds and builds configured with
// ORVEK_RUNTIME_DISPATCH off (ORVEK_NO_DISPATCH; valgrind does not decode every AVX2 encoding
// GCC and the assembler choose) compile one copy.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__AVX2__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__) && !defined(ORVEK_NO_DISPATCH)
#define ORVEK_DISPATCH __attribute__((target_clones("avx2", "default"), flatten))
#else
#define ORVEK_DISPATCH
#endif

namespace orvek_kernel::detail {

/// Doubles per native vector register: four with AVX, two (SSE2, every x86-64) otherwise.
#if defined(__AVX__)
inline constexpr std::size_t kNativeLanes = 4;
#else
inline constexpr std::size_t kNativeLanes = 2;
#endif

template <std::size_t N>
struct LaneTypes;

template <>
struct LaneTypes<2> {
  typedef double Values __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
};

template <>
struct LaneTypes<4> {
  using Values = Quad;
  typedef long long Mask __attribute__((vector_size(32)));
};

/// All bits set or clear per lane of a `Quad`, as comparisons give them.
using QuadMask = LaneTypes<4>::Mask;

/// As many doubles as one register holds: one scanned element per lane.
using Lanes = LaneTypes<kNativeLanes>::Values;
/// All bits set or clear per lane of `Lanes`.
using LaneMask = LaneTypes<kNativeLanes>::Mask;

/// The number of lanes of the vector type V.
template <class V>
inline constexpr std::size_t kLanesOf = sizeof(V) / sizeof(double);

/// The mask type matching the vector type V.
template <class V>
using MaskOf = typename LaneTypes<kLanesOf<V>>::Mask;

/// The lanes read from `p` (no alignment needed).
template <class V>
ORVEK_ALWAYS_INLINE V load(const double* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

/// Writes the lanes of `v` to `p` (no alignment needed).
template <class V>
ORVEK_ALWAYS_INLINE void store(double* p, const V& v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

/// `s` in every lane.
template <class V>
ORVEK_ALWAYS_INLINE V splat(double s) noexcept {
  // Spelled out: a loop over the lanes compiles to lane inserts, not one broadcast.
  if constexpr (kLanesOf<V> == 4) {
    return V{s, s, s, s};
  } else {
    return V{s, s};
  }
}

/// Lane by lane: a where m is set, b where it is clear.
template <class V>
ORVEK_ALWAYS_INLINE V select(const MaskOf<V>& m, const V& a, const V& b) noexcept {
  using M = MaskOf<V>;
  return reinterpret_cast<V>((m & reinterpret_cast<M>(a)) | (~m & reinterpret_cast<M>(b)));
}

/// Lane by lane: a where a > b, else b (so b where either is NaN), as one max instruction.
template <class V>
ORVEK_ALWAYS_INLINE V maximum(const V& a, const V& b) noexcept {
  return select<V>(a > b, a, b);
}

/// |v| lane by lane: the sign bit cleared, NaN payloads kept.
template <class V>
ORVEK_ALWAYS_INLINE V magnitude(const V& v) noexcept {
  using M = MaskOf<V>;
  M no_sign = {};
  for (std::size_t k = 0; k < kLanesOf<V>; ++k) no_sign[k] = 0x7fffffffffffffffLL;
  return reinterpret_cast<V>(reinterpret_cast<M>(v) & no_sign);
}

/// Lanes holding +∞ or −∞.
template <class V>
ORVEK_ALWAYS_INLINE MaskOf<V> infiniteLanes(const V& v) noexcept {
  return magnitude(v) == splat<V>(HUGE_VAL);
}

/// Lane by lane square root, correctly rounded like std::sqrt.
template <class V>
ORVEK_ALWAYS_INLINE V squareRoot(const V& v) noexcept {
  if constexpr (kLanesOf<V> == 2) {
    return reinterpret_cast<V>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
  } else {
#if defined(__AVX__)
    return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
    // Two halves (in a copy built for AVX2 at load time, two 2-wide square roots).
    using Pair = LaneTypes<2>::Values;
    const Pair lo = squareRoot(Pair{v[0], v[1]});
    const Pair hi = squareRoot(Pair{v[2], v[3]});
    return V{lo[0], lo[1], hi[0], hi[1]};
#endif
  }
}

/// Bit i set when lane i of m is set.
template <class M>
ORVEK_ALWAYS_INLINE unsigned laneBits(const M& m) noexcept {
  if constexpr (sizeof(M) == 16) {
    return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
  } else {
#if defined(__AVX__)
    return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#else
    using PairMask = LaneTypes<2>::Mask;
    return laneBits(PairMask{m[0], m[1]}) | laneBits(PairMask{m[2], m[3]}) << 2;
#endif
  }
}

}  // namespace orvek_kernel::detail
