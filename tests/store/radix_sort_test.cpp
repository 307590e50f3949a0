#include "store/index/radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::uint64_t below_bits(std::uint64_t n, int bits) {
  return bits == 64 ? n : n & ((std::uint64_t{1} << bits) - 1);
}

// The radix sort gives std::sort's order on random numbers of every width, with
// repeats, of sizes around the one below which it compares instead.
TEST(RadixSortTest, GivesWhatStdSortGivesOnRandomNumbers) {
  std::mt19937_64 random(26);
  for (int round = 0; round < 3000; ++round) {
    const int bits = 1 + static_cast<int>(random() % 64);
    const std::size_t size = round % 3 == 0 ? random() % 130 : random() % 6000;
    std::vector<std::uint64_t> numbers(size);
    for (std::uint64_t& n : numbers) {
      n = below_bits(random(), bits);
      if (random() % 4 == 0) n = below_bits(random() % 8, bits);  // many repeats
    }
    std::vector<std::uint64_t> want = numbers;
    std::sort(want.begin(), want.end());
    radix_sort(numbers.data(), numbers.data() + numbers.size(), bits);
    ASSERT_EQ(numbers, want) << bits << " bits, " << size << " numbers";
  }
}

// Hand-made inputs: empty, all equal, descending, only the top or the lowest bits set,
// the numbers of the pairs' keys (places and a slot, packed as the list's walk does).
TEST(RadixSortTest, GivesWhatStdSortGivesOnHandMadeNumbers) {
  std::vector<std::vector<std::uint64_t>> cases;
  std::vector<int> widths;
  cases.push_back({});
  widths.push_back(8);
  cases.push_back(std::vector<std::uint64_t>(1000, 77));
  widths.push_back(7);
  std::vector<std::uint64_t> descending;
  for (std::uint64_t n = 5000; n > 0; --n) descending.push_back(n);
  cases.push_back(descending);
  widths.push_back(13);
  std::vector<std::uint64_t> top;
  for (std::uint64_t n = 0; n < 3000; ++n) top.push_back(((n * 7919) % 256) << 56);
  cases.push_back(top);
  widths.push_back(64);
  std::vector<std::uint64_t> lowest;
  for (std::uint64_t n = 0; n < 3000; ++n) lowest.push_back((n * 31) % 2);
  cases.push_back(lowest);
  widths.push_back(40);
  std::vector<std::uint64_t> keys;
  for (std::uint64_t x = 0; x < 60; ++x)
    for (std::uint64_t y = 0; y < 60; y += 1 + x % 3) keys.push_back(((59 - x) << 6 | y) << 20 | (x * 60 + y) * 97);
  cases.push_back(keys);
  widths.push_back(32);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::uint64_t> numbers = cases[i];
    std::vector<std::uint64_t> want = numbers;
    std::sort(want.begin(), want.end());
    radix_sort(numbers.data(), numbers.data() + numbers.size(), widths[i]);
    EXPECT_EQ(numbers, want) << "case " << i;
  }
}

}  // namespace
