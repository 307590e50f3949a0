// The one place the store's records and nodes come from, with a seam for tests that
// makes a chosen request fail. Every record and node is obtained zero-filled, one at a
// time; a failed request returns null and changes nothing.
#pragma once
#include <cstdint>
#include <new>

// Counts a request; true when the test seam says this one is to fail.
bool store_should_fail();

// From now on the `n`-th request (1 for the next one) fails; 0 turns failures off.
// With `every_after` set, every request from the `n`-th on fails.
void store_fail_at(std::uint64_t n, bool every_after = false);

// Requests counted since the program started or since the seam was last set.
std::uint64_t store_requests();

template <class T>
T* store_obtain() {
  if (store_should_fail()) return nullptr;
  return new (std::nothrow) T{};
}

template <class T>
void store_release(T* node) {
  delete node;
}
