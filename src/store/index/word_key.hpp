// A word as the indexes hold it: its 24-byte slot read as three 64-bit parts, the bytes
// after its end cleared, so that hashing and comparing words take a few instructions;
// and its order key, a number whose order is the words' order wherever two keys differ.
// Everything here is a pure function of the word's bytes.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform.hpp"

inline std::uint64_t index_mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

struct WordBytes {
  std::uint64_t part[3];  // the slot's bytes, little-endian, zero from the word's end on

  bool operator==(const WordBytes&) const = default;
  const char* text() const { return reinterpret_cast<const char*>(part); }
};

namespace word_key_detail {

// `v` read from memory with its first byte as the most significant one.
inline std::uint64_t first_byte_highest(std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    return v;
  } else {
#if defined(PRATA_HAS_BSWAP)
    return __builtin_bswap64(v);
#else
    v = ((v & 0x00FF00FF00FF00FFULL) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
    v = ((v & 0x0000FFFF0000FFFFULL) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFULL);
    return (v << 32) | (v >> 32);
#endif
  }
}

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// The high bit of each byte of `v` that is not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t v) {
  return (v | ((v & ~HIGHS) + ~HIGHS)) & HIGHS;
}

// The high bit of the first zero byte of `v` (the lowest one, the parts being
// little-endian) and maybe of bytes above it; 0 when no byte is zero.
inline std::uint64_t zero_bytes(std::uint64_t v) { return (v - ONES) & ~v & HIGHS; }

// `v` with the bytes from its first zero byte on cleared; `zero` is zero_bytes(v) != 0.
inline std::uint64_t keep_below(std::uint64_t v, std::uint64_t zero) {
  const int bits = std::countr_zero(zero) & ~7;  // the zero byte's first bit
  return bits == 0 ? 0 : v & (~std::uint64_t{0} >> (64 - bits));
}

}  // namespace word_key_detail

// The word in `slot` (a 24-byte word slot), with the bytes after its end cleared.
inline WordBytes load_word(const char* slot) {
  using namespace word_key_detail;
  WordBytes w;
  std::memcpy(w.part, slot, sizeof w.part);
  if (const std::uint64_t zero = zero_bytes(w.part[0]); zero != 0) {
    w.part[0] = keep_below(w.part[0], zero);
    w.part[1] = 0;
    w.part[2] = 0;
  } else if (const std::uint64_t zero1 = zero_bytes(w.part[1]); zero1 != 0) {
    w.part[1] = keep_below(w.part[1], zero1);
    w.part[2] = 0;
  } else if (const std::uint64_t zero2 = zero_bytes(w.part[2]); zero2 != 0) {
    w.part[2] = keep_below(w.part[2], zero2);
  }
  return w;
}

inline std::uint64_t hash_word(const WordBytes& w) {
  return index_mix(w.part[0] * 0x9e3779b97f4a7c15ULL ^ w.part[1] * 0xc2b2ae3d27d4eb4fULL ^
                   w.part[2] * 0x165667b19e3779f9ULL);
}

// The first eight bytes of a word as one number that orders words as
// compare_strings_alpha does wherever two numbers differ; equal numbers leave the
// order to the full comparison. Signed bytes become unsigned by flipping the top bit,
// and missing bytes count as zero, so a word sorts before its longer continuations.
inline std::uint64_t order_key(const WordBytes& w) {
  const std::uint64_t first = w.part[0];
  return word_key_detail::first_byte_highest(first ^ word_key_detail::nonzero_bytes(first));
}
