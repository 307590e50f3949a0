// Where triple records live: fixed-size blocks of records, handed out zero-filled one
// at a time, each with a small id the store's indexes use instead of a pointer.
// Private to the store.
#pragma once
#include <cstdint>

struct ordstruct_;

inline constexpr std::uint32_t NO_RECORD = 0xFFFFFFFF;

// A zero-filled record and its id, or null (id NO_RECORD) when memory cannot be
// obtained. Each call counts as one request of the allocation seam.
ordstruct_* record_pool_obtain(std::uint32_t* id);

// Gives the record back; it may be handed out again. Null is ignored.
void record_pool_release(ordstruct_* t);

// The record with this id.
ordstruct_* record_pool_at(std::uint32_t id);

// The id of a record from the pool, or NO_RECORD for any other pointer.
std::uint32_t record_pool_id(const ordstruct_* t);
