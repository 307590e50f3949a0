// Where triple records live: fixed-size blocks of records, handed out zero-filled one
// at a time, each with a small id the store's indexes use instead of a pointer.
// Private to the store.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/record.hpp"

// The id of no record: what the pool and the indexes give where there is none.
inline constexpr std::uint32_t NO_RECORD = 0xFFFFFFFF;

// A zero-filled record and its id, or null (id NO_RECORD) when memory cannot be
// obtained. Each call counts as one request of the allocation seam.
ordstruct_* record_pool_obtain(std::uint32_t* id);

// Gives the record back; it may be handed out again. Null is ignored.
void record_pool_release(ordstruct_* t);

inline constexpr std::uint32_t RECORD_BLOCK_BITS = 12;  // records per block: 4096

// The blocks by index; entries past the last block are null. The table has room for
// every id there can be; its untouched pages take no memory.
extern ordstruct_* record_pool_blocks[std::size_t{1} << (32 - RECORD_BLOCK_BITS)];

// The record with this id.
inline ordstruct_* record_pool_at(std::uint32_t id) {
  return record_pool_blocks[id >> RECORD_BLOCK_BITS] + (id & ((1u << RECORD_BLOCK_BITS) - 1));
}

// The id of a record from the pool, or NO_RECORD for any other pointer.
std::uint32_t record_pool_id(const ordstruct_* t);
