#pragma once
/// The floating-point contract of the kernel, and the build-time guard that keeps it.
///
/// Every result of the kernel is fixed bit for bit, the same on every build:
/// - every product and every quotient is rounded on its own (no fused multiply-add, no
///   reciprocal in place of a division), and sums run left to right in ascending index (x, y,
///   z, w for vectors; matrix sums start at 0.0; entry-wise steps run over flat order 0..15);
/// - -ffp-contract=off is a PUBLIC compile option of the orvek_kernel target, so it reaches
///   every target that links it; the inline functions of the public headers also keep each
///   product apart by themselves (detail/rounded.hpp), where a user's translation unit turns
///   contraction back on, and have one body for every target;
/// - -ffast-math would undo all of this (reordered sums, reciprocals, no NaNs or infinities),
///   so a translation unit built with it stops here, as soon as it includes a kernel header.
/// The other headers state each operation's order and refer here for the rest.

#if defined(__FAST_MATH__)
#error \
    "orvek_kernel: -ffast-math is not supported. The kernel's results are specified bit for bit (IEEE-754 rounding, NaN and infinity semantics, fixed evaluation order); build without -ffast-math."
#endif
