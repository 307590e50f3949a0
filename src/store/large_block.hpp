// Memory for the store's large tables: whole pages, zero-filled, and where the system
// offers them, in huge pages, so that reaching a random place in a table of many
// megabytes seldom misses the processor's table of page addresses. Private to the store.
#pragma once
#include <cstddef>

// A zero-filled block of `bytes`, aligned for any object, or null when memory cannot be
// obtained.
void* large_block_obtain(std::size_t bytes);

// Gives back a block from large_block_obtain for the same `bytes`; null is ignored.
void large_block_release(void* block, std::size_t bytes);
