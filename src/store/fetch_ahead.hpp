// Asking the processor for memory a little before it is read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform.hpp"

// Asks for the cache line holding `p`; nothing else happens, and any address will do.
// The empty statement in front keeps the request where the compiler would drop it:
// GCC takes a function whose only effect is such a request for one with no effect at
// all, and leaves out the calls to it.
inline void fetch_ahead([[maybe_unused]] const void* p) {
#if defined(PRATA_HAS_PREFETCH)
  asm volatile("" : : "r"(p));
  __builtin_prefetch(p);
#endif
}

// Asks for every cache line that the `bytes` bytes from `p` on touch.
inline void fetch_ahead(const void* p, std::size_t bytes) {
  if (bytes == 0) return;
  constexpr std::uintptr_t LINE = 64;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  for (std::uintptr_t line = start & ~(LINE - 1); line < start + bytes; line += LINE)
    fetch_ahead(reinterpret_cast<const void*>(line));
}
