#include "store/large_block.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform.hpp"

#if defined(PRATA_HAS_MMAP)
#include <sys/mman.h>

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Blocks smaller than this come from the allocator: they would waste most of a page.
constexpr std::size_t SMALLEST = HUGE_PAGE / 2;

// `n` rounded up to a whole number of huge pages.
std::uintptr_t round_up(std::uintptr_t n) { return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

void* map(std::size_t size) {
  void* mapped =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

bool on_boundary(const void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  return round_up(at) == at;
}

// A mapping of `size` bytes that starts on a huge-page boundary: the system's own choice
// when it is one (as recent Linux kernels make it for large mappings), else one mapped
// with a huge page to spare and cut to the boundary.
void* map_on_boundary(std::size_t size) {
  void* block = map(size);
  if (block == nullptr || on_boundary(block)) return block;
  ::munmap(block, size);
  void* mapped = map(size + HUGE_PAGE);
  if (mapped == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t end = start + size + HUGE_PAGE; end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* large_block_obtain(std::size_t bytes) {
  if (bytes < SMALLEST) return std::calloc(1, bytes);
  const std::size_t size = round_up(bytes);
  void* block = map_on_boundary(size);
  if (block != nullptr) ::madvise(block, size, MADV_HUGEPAGE);  // a wish: may be refused
  return block;
}

void large_block_release(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < SMALLEST) {
    std::free(block);
    return;
  }
  ::munmap(block, round_up(bytes));
}

#else

// Elsewhere, in portable builds and in sanitizer builds (so that the allocator checks
// every access), the blocks come from the allocator.
void* large_block_obtain(std::size_t bytes) { return std::calloc(1, bytes); }

void large_block_release(void* block, std::size_t) { std::free(block); }

#endif
