#include "store/record_pool.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "store/allocation.hpp"
#include "store/large_block.hpp"
#include "store/record.hpp"
#include "store/store_array.hpp"

ordstruct_* record_pool_blocks[std::size_t{1} << (32 - RECORD_BLOCK_BITS)];

namespace {

constexpr std::uint32_t BLOCK_BITS = RECORD_BLOCK_BITS;
constexpr std::uint32_t BLOCK_SIZE = 1u << BLOCK_BITS;

// Blocks are cut from slabs taken from the system a few at a time, so that the records
// stand in large stretches of memory (in sanitizer builds a slab is one block, so that
// the allocator checks the bounds of each).
#ifdef PRATA_SANITIZED
constexpr std::uint32_t SLAB_BLOCKS = 1;
#else
constexpr std::uint32_t SLAB_BLOCKS = 16;
#endif

// A block's first record and its index among the blocks.
struct BlockStart {
  const ordstruct_* first;
  std::uint32_t index;
};

struct Pool {
  std::uint32_t blocks = 0;
  StoreArray<BlockStart> by_address;  // sorted by address
  StoreArray<std::uint32_t> free_ids;
  std::uint32_t used = 0;  // ids handed out from the blocks, never given back
  ordstruct_* slab = nullptr;     // the next block of the slab in use
  std::uint32_t slab_blocks = 0;  // blocks left in it
};

// Never destroyed: records live until the process ends, and whatever they own stays
// reachable through them.
Pool& pool = *new Pool;

bool add_block() {
  if (pool.slab_blocks == 0) {
    void* slab = large_block_obtain(std::size_t{SLAB_BLOCKS} * BLOCK_SIZE * sizeof(ordstruct_));
    if (slab == nullptr) return false;
    pool.slab = static_cast<ordstruct_*>(slab);  // zero-filled: blank records
    pool.slab_blocks = SLAB_BLOCKS;
  }
  ordstruct_* block = pool.slab;
  const BlockStart* after = std::upper_bound(
      pool.by_address.begin(), pool.by_address.end(), block,
      [](const ordstruct_* p, const BlockStart& start) { return std::less<>()(p, start.first); });
  if (!pool.by_address.insert(static_cast<std::size_t>(after - pool.by_address.begin()),
                              BlockStart{block, pool.blocks}))
    return false;  // the block stays for the next try
  pool.slab += BLOCK_SIZE;
  --pool.slab_blocks;
  record_pool_blocks[pool.blocks++] = block;
  return true;
}

}  // namespace

ordstruct_* record_pool_obtain(std::uint32_t* id) {
  *id = NO_RECORD;
  if (store_should_fail()) return nullptr;
  if (!pool.free_ids.empty()) {
    *id = pool.free_ids.back();
    pool.free_ids.pop_back();
    ordstruct_* t = record_pool_at(*id);
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    return t;
  }
  if (pool.used == NO_RECORD) return nullptr;
  if (pool.used == std::size_t{pool.blocks} * BLOCK_SIZE && !add_block()) return nullptr;
  *id = pool.used++;
  return record_pool_at(*id);
}

void record_pool_release(ordstruct_* t) {
  const std::uint32_t id = record_pool_id(t);
  if (id == NO_RECORD) return;
  pool.free_ids.push_back(id);  // without memory the record stays unused, not given back
}

std::uint32_t record_pool_id(const ordstruct_* t) {
  if (t == nullptr) return NO_RECORD;
  // Most often asked about the record handed out last.
  if (pool.used > 0 && t == record_pool_at(pool.used - 1)) return pool.used - 1;
  // The last block starting at or below `t`, if `t` lies inside it.
  const BlockStart* after = std::upper_bound(
      pool.by_address.begin(), pool.by_address.end(), t,
      [](const ordstruct_* p, const BlockStart& start) { return std::less<>()(p, start.first); });
  if (after == pool.by_address.begin()) return NO_RECORD;
  const auto& [base, index] = *(after - 1);
  if (!std::less<>()(t, base + BLOCK_SIZE)) return NO_RECORD;
  const auto offset = static_cast<std::uint32_t>(t - base);
  const std::uint32_t id = (index << BLOCK_BITS) | offset;
  return id < pool.used ? id : NO_RECORD;
}
