#pragma once
/// Rounded products for the inline functions of the kernel headers.
///
/// The kernel is built with -ffp-contract=off and passes that option on to its users, but
/// a user's translation unit may still turn contraction on after it (-ffp-contract=fast).
/// An inline function of a public header is then compiled with the user's option, and the
/// compiler may fuse a product with the sum that follows into one multiply-add, which
/// rounds once instead of twice and changes the bits. Each product of such a function goes
/// through `roundedMul`, whose value the compiler cannot see through at run time, so it has
/// to be rounded on its own. In constant evaluation nothing is fused and the barrier is
/// skipped, so the functions stay constexpr. The barrier emits no instruction.

#include <type_traits>

#include "orvek_kernel/config.hpp"

namespace orvek_kernel::detail {

/// Makes the compiler forget how `value` was computed, without changing it or emitting code.
///
/// The empty assembly statement claims to read and rewrite `value` in a register, so
/// the operation that produced it cannot be merged with the one that consumes it.
template <typename T>
inline void forgetOrigin(T& value) noexcept {
  __asm__("" : "+x"(value));  // in place in its SSE register, which every x86-64 has
}

/// The product a·b rounded to double on its own, never fused with a following sum.
constexpr double roundedMul(double a, double b) noexcept {
  double product = a * b;
  if (!std::is_constant_evaluated()) forgetOrigin(product);
  return product;
}

/// Four doubles side by side, for entries that are computed alike (the rows of one column).
typedef double Quad __attribute__((vector_size(32)));

/// sum + a·s lane by lane, each product rounded on its own before it is added.
///
/// Taken by reference: a 32-byte vector passed by value is passed differently with and without
/// AVX. The barrier must work on every target without a 32-byte register: GCC's
/// `__builtin_assoc_barrier` does; Clang 14 has no such built-in, so there each half of the
/// product goes through `forgetOrigin` in an SSE register.
inline void addRoundedProduct(Quad& sum, const Quad& a, double s) noexcept {
  const Quad factor = {s, s, s, s};
#if __has_builtin(__builtin_assoc_barrier)
  sum = sum + __builtin_assoc_barrier(a * factor);
#else
  typedef double Pair __attribute__((vector_size(16)));
  Pair low = __builtin_shufflevector(a, a, 0, 1) * __builtin_shufflevector(factor, factor, 0, 1);
  Pair high = __builtin_shufflevector(a, a, 2, 3) * __builtin_shufflevector(factor, factor, 2, 3);
  forgetOrigin(low);
  forgetOrigin(high);
  sum = sum + __builtin_shufflevector(low, high, 0, 1, 2, 3);
#endif
}

}  // namespace orvek_kernel::detail
