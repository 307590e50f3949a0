// What the program takes from the compiler, the processor and the system beyond the C++
// library and POSIX, each with a portable fallback. A build with PRATA_PORTABLE defined
// uses the fallbacks only, so that they are built and tested too:
//   PRATA_HAS_PREFETCH  the compiler can ask the processor for memory ahead of a read
//                       (fallback: no request; the read waits as it would)
//   PRATA_HAS_BSWAP     the compiler reverses the bytes of a 64-bit number in one
//                       instruction (fallback: shifts and masks)
//   PRATA_HAS_SSE2      the processor compares 16 bytes at once (fallback: byte by byte)
//   PRATA_HAS_MMAP      the system maps anonymous memory and takes a wish for huge pages
//                       (fallback: zero-filled blocks from the C++ library's allocator)
//   PRATA_HAS_POLL      a descriptor can be waited on until it has input (fallback: a
//                       short sleep before the read is tried again)
//   PRATA_HAS_RANDOM_R  the C library's generator can be run on a state of our own
//                       (glibc's initstate_r and random_r), which gives rand()'s sequence
//                       without the lock rand() takes on each call (fallback: rand())
// PRATA_SANITIZED is set in builds with AddressSanitizer, which must see every block.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PRATA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRATA_SANITIZED 1
#endif
#endif

#if !defined(PRATA_PORTABLE)
#if defined(__GNUC__) || defined(__clang__)
#define PRATA_HAS_PREFETCH 1
#define PRATA_HAS_BSWAP 1
#endif
#if defined(__SSE2__)
#define PRATA_HAS_SSE2 1
#endif
#if defined(__linux__) && !defined(PRATA_SANITIZED)
#define PRATA_HAS_MMAP 1
#endif
#if defined(__unix__)
#define PRATA_HAS_POLL 1
#endif
#if defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>  // says whether the C library is glibc
#endif
#endif
#if defined(__GLIBC__)
#define PRATA_HAS_RANDOM_R 1
#endif
#endif
