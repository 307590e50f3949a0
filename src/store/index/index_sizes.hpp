// The first sizes of the indexes' tables. Builds with small blocks start them small and
// move numbers out of the dense table early, so that a test or fuzz input of a few
// records crosses every growth of the index; the results are the same either way.
#pragma once
#include <cstddef>

#if defined(PRATA_SMALL_BLOCKS)
inline constexpr std::size_t INDEX_FIRST_SLOTS = 16;
inline constexpr int INDEX_NUMBER_CHUNK_BITS = 6;
inline constexpr std::size_t INDEX_DENSE_FREE_NUMBERS = 64;
#else
inline constexpr std::size_t INDEX_FIRST_SLOTS = 1024;  // of the word and pair tables
inline constexpr int INDEX_NUMBER_CHUNK_BITS = 14;
inline constexpr std::size_t INDEX_DENSE_FREE_NUMBERS = std::size_t{1} << 20;
#endif
