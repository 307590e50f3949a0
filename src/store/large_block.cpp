#include "store/large_block.hpp"

#include <cstdint>
#include <cstdlib>

#include "store/allocation.hpp"

#if defined(__linux__) && !defined(PRATA_SANITIZED)
#include <sys/mman.h>
#define PRATA_HUGE_PAGES 1
#endif

#ifdef PRATA_HUGE_PAGES

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Blocks smaller than this come from the allocator: they would waste most of a page.
constexpr std::size_t SMALLEST = HUGE_PAGE / 2;

std::size_t mapped_size(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

}  // namespace

void* large_block_obtain(std::size_t bytes) {
  if (bytes < SMALLEST) return std::calloc(1, bytes);
  const std::size_t size = mapped_size(bytes);
  // Mapped with a huge page to spare, then cut to a start on a huge-page boundary.
  void* mapped = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t end = start + size + HUGE_PAGE; end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a wish: may be refused
  return reinterpret_cast<void*>(aligned);
}

void large_block_release(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < SMALLEST) {
    std::free(block);
    return;
  }
  ::munmap(block, mapped_size(bytes));
}

#else

// Elsewhere, and in sanitizer builds (so that the allocator checks every access), the
// blocks come from the allocator.
void* large_block_obtain(std::size_t bytes) { return std::calloc(1, bytes); }

void large_block_release(void* block, std::size_t) { std::free(block); }

#endif
