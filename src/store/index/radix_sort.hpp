// Sorting 64-bit numbers in place, by their bytes from the most significant one that
// any of them uses: the same order as std::sort gives, in linear time for the many
// short keys of the list's pairs, with no memory beyond the stack.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

// Sorts [first, last) ascending, every number being below 2^bits (1 <= bits <= 64).
inline void radix_sort(std::uint64_t* first, std::uint64_t* last, int bits) {
  constexpr std::ptrdiff_t SMALL = 64;  // fewer numbers than this are sorted by comparing
  const std::ptrdiff_t size = last - first;
  if (size < SMALL || bits <= 0) {
    std::sort(first, last);
    return;
  }
  const int shift = bits > 8 ? bits - 8 : 0;
  const auto digit = [shift](std::uint64_t n) { return static_cast<unsigned>(n >> shift) & 0xFF; };
  // Each number is swapped into its digit's bucket, bucket by bucket.
  std::size_t count[256] = {};
  for (const std::uint64_t* n = first; n != last; ++n) ++count[digit(*n)];
  std::size_t start[257];
  start[0] = 0;
  for (int d = 0; d < 256; ++d) start[d + 1] = start[d] + count[d];
  std::size_t next[256];
  std::copy(start, start + 256, next);
  for (int d = 0; d < 256; ++d) {
    while (next[d] < start[d + 1]) {
      std::uint64_t n = first[next[d]];
      unsigned home = digit(n);
      while (static_cast<int>(home) != d) {  // carry it on to its bucket until one fits here
        std::swap(n, first[next[home]++]);
        home = digit(n);
      }
      first[next[d]++] = n;
    }
  }
  if (shift == 0) return;
  for (int d = 0; d < 256; ++d)
    if (count[d] > 1) radix_sort(first + start[d], first + start[d + 1], shift);
}
