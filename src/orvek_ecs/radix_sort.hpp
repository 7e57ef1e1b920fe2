#pragma once
// A least-significant-digit radix sort for the index's results, whose keys are world slots or
// pairs of them. Private to orvek_ecs.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace orvek_ecs::detail {

// The bits that slots below `slots` need (at least 1, at most 32).
inline std::uint32_t slotBits(std::size_t slots) noexcept {
  const std::size_t top =
      std::min<std::size_t>(std::max<std::size_t>(slots, 2) - 1, std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(std::bit_width(top));
}

// Sorts items[0, n) by key(item), an unsigned 64-bit value whose set bits lie in fields of
// `bits` bits (1 to 32) at the offsets `fields`, ascending. Each field takes as few passes of at
// most 11 bits as it needs (fewer passes and wider digits keep the counters of one pass from
// queueing on each other), and a pass where every item has the same digit is skipped. scratch
// has room for n.
template <class T, class Key>
void radixSort(T* items, T* scratch, std::size_t n, std::uint32_t bits, std::initializer_list<std::uint32_t> fields,
               Key key) noexcept {
  if (n < 2) return;
  const std::uint32_t passes = (bits + 10) / 11;
  const std::uint32_t width = (bits + passes - 1) / passes;
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  const std::size_t buckets = std::size_t{1} << width;
  std::size_t count[2048];
  T* from = items;
  T* to = scratch;
  for (const std::uint32_t base : fields) {
    for (std::uint32_t p = 0; p < passes; ++p) {
      const std::uint32_t shift = base + p * width;
      std::fill_n(count, buckets, std::size_t{0});
      for (std::size_t i = 0; i < n; ++i) ++count[(key(from[i]) >> shift) & mask];
      if (count[(key(from[0]) >> shift) & mask] == n) continue;
      std::size_t start = 0;
      for (std::size_t d = 0; d < buckets; ++d) {
        const std::size_t c = count[d];
        count[d] = start;
        start += c;
      }
      for (std::size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> shift) & mask]++] = from[i];
      std::swap(from, to);
    }
  }
  if (from != items) std::copy_n(from, n, items);
}

}  // namespace orvek_ecs::detail
