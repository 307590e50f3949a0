// Asking the processor for memory a little before it is read.
#pragma once

// Asks for the cache line holding `p`; nothing else happens, and any address will do.
// The empty statement in front keeps the request where the compiler would drop it:
// GCC takes a function whose only effect is such a request for one with no effect at
// all, and leaves out the calls to it.
inline void fetch_ahead(const void* p) {
  asm volatile("" : : "r"(p));
  __builtin_prefetch(p);
}
