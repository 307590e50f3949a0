#include "store/large_block.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/allocation.hpp"

namespace {

// Small blocks and blocks of many megabytes, exact multiples of a huge page and not:
// each comes zero-filled, whole and writable, and goes back.
TEST(LargeBlockTest, BlocksOfEverySizeAreZeroWholeAndWritable) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  for (const std::size_t bytes : {std::size_t{16}, MIB - 1, MIB, 2 * MIB, 3 * MIB + 5, 6 * MIB}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(large_block_obtain(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
#if defined(PRATA_HAS_MMAP)
    if (bytes >= MIB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * MIB), 0u);
    }
#endif
    for (std::size_t at = 0; at < bytes; at += 4093) ASSERT_EQ(block[at], 0) << at;
    EXPECT_EQ(block[bytes - 1], 0);
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    large_block_release(block, bytes);
  }
  large_block_release(nullptr, MIB);  // ignored
}

}  // namespace
