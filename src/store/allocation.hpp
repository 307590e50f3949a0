// The one place the store's records and nodes come from, with a seam for tests that
// makes a chosen request fail. Every record and node is obtained zero-filled, one at a
// time; a failed request returns null and changes nothing.
#pragma once
#include <cstdint>
#include <new>

#include "platform.hpp"

// Counts a request; true when the test seam says this one is to fail.
bool store_should_fail();

// From now on the `n`-th request (1 for the next one) fails; 0 turns failures off.
// With `every_after` set, every request from the `n`-th on fails.
void store_fail_at(std::uint64_t n, bool every_after = false);

// Requests counted since the program started or since the seam was last set.
std::uint64_t store_requests();


// Released nodes wait here to be handed out again, so that the short-lived nodes of
// chains cost no trip to the allocator. Sanitizer builds give every node back instead,
// so that a use after release is caught.
template <class T>
struct StoreNodeCache {
  static inline T* released = nullptr;
};

// A zero-filled node of a type with a `next` link, or null.
template <class T>
T* store_obtain() {
  if (store_should_fail()) return nullptr;
#ifndef PRATA_SANITIZED
  if (T* node = StoreNodeCache<T>::released; node != nullptr) {
    StoreNodeCache<T>::released = node->next;
    *node = T{};
    return node;
  }
#endif
  return new (std::nothrow) T{};
}

template <class T>
void store_release(T* node) {
#ifndef PRATA_SANITIZED
  if (node != nullptr) {
    node->next = StoreNodeCache<T>::released;
    StoreNodeCache<T>::released = node;
    return;
  }
#endif
  delete node;
}
