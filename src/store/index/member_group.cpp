/*
 * Keeps a lone member in the group's own eight bytes and moves to an arena array when a second one
 * joins. An array's capacity is stored nowhere: insert and release compute it again from the size
 * with member_capacity_for, and the arena picks the free list from it, so both must agree. Lack of
 * memory travels up as null or false.
 */
#include "store/index/member_group.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "store/large_block.hpp"

Member* MemberArena::obtain(std::uint32_t capacity) {
  if (direct(capacity)) return static_cast<Member*>(std::malloc(bytes_for(capacity)));
  const std::uint32_t kind = size_class(capacity);
  if (Free* block = free_[kind]; block != nullptr) {
    free_[kind] = block->next;
    return reinterpret_cast<Member*>(block);
  }
  const std::size_t bytes = bytes_for(capacity);
  if (static_cast<std::size_t>(end_ - next_) < bytes && !add_chunk()) return nullptr;
  char* block = next_;
  next_ += bytes;
  return reinterpret_cast<Member*>(block);
}

void MemberArena::release(Member* block, std::uint32_t capacity) {
  if (direct(capacity)) {
    std::free(block);
    return;
  }
  Free*& list = free_[size_class(capacity)];
  // The link is written into the released block itself, which even at capacity 2 has 24 bytes.
  list = new (block) Free{list};
}

Member* MemberArena::move(Member* block, std::uint32_t used, std::uint32_t old_capacity,
                          std::uint32_t capacity) {
  if (direct(old_capacity) && direct(capacity))
    return static_cast<Member*>(std::realloc(block, bytes_for(capacity)));
  Member* moved = obtain(capacity);
  // The old block is still whole here, as it is released only after the copy.
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, used * sizeof(Member));
  release(block, old_capacity);
  return moved;
}

void MemberArena::clear() {
  for (void* chunk : chunks_) large_block_release(chunk, CHUNK);
  chunks_.clear();
  std::fill(std::begin(free_), std::end(free_), nullptr);
  next_ = end_ = nullptr;
}

std::uint32_t MemberArena::size_class(std::uint32_t capacity) {
  if (capacity <= 8) return capacity;
  // Here capacity >> shift is 5 to 8: capacity 10 gives shift 1 and class 9, 20 gives shift 2 and
  // class 13.
  const int shift = static_cast<int>(std::bit_width(capacity - 1)) - 3;
  return 9 + static_cast<std::uint32_t>(shift - 1) * 4 + ((capacity >> shift) - 5);
}

bool MemberArena::add_chunk() {
  // Room for the pointer comes first, so that a chunk once obtained can be recorded for clear.
  if (!chunks_.make_room(1)) return false;
  void* chunk = large_block_obtain(CHUNK);
  if (chunk == nullptr) return false;
  chunks_.push_back(chunk);  // the last one's rest is left
  next_ = static_cast<char*>(chunk);
  end_ = next_ + CHUNK;
  return true;
}

std::uint32_t member_capacity_for(std::uint32_t size) {
  // Size 9 gives shift 1 and capacity 10; size 17 gives shift 2 and capacity 20.
  const int shift = std::max(0, static_cast<int>(std::bit_width(size - 1)) - 3);
  return (((size - 1) >> shift) + 1) << shift;
}

bool MemberGroup::insert(MemberArena& arena, std::uint32_t at, Member member) {
  const std::uint32_t size = this->size();
  if (size == 0) {
    bits_ = std::uint64_t{member.record} << 32 | std::uint64_t{member.word} << 1 | 1;
    return true;
  }
  if (size == 1) {
    Member* many = arena.obtain(member_capacity_for(2));
    if (many == nullptr) return false;
    if (!fits(many)) {
      arena.release(many, member_capacity_for(2));
      return false;
    }
    many[0] = Member{2, 0};
    many[1 + at] = member;
    // The old member takes the slot left over: slot 2 when at is 0, slot 1 when it is 1.
    many[2 - at] = this->at(0);
    point_to(many, 2);
    return true;
  }
  Member* many = array();
  if (const std::uint32_t grown = member_capacity_for(size + 1);
      grown != member_capacity_for(size)) {
    Member* moved = arena.move(many, size + 1, member_capacity_for(size), grown);
    if (moved == nullptr) return false;
    many = moved;
    if (!fits(many)) {
      // Moved where the group cannot point: it is given back empty, and the index,
      // told of the failure, gives up.
      arena.release(many, grown);
      bits_ = 0;
      return false;
    }
  }
  // Member k stands in slot k + 1, so the members from `at` on shift up by one slot.
  std::memmove(many + at + 2, many + at + 1, (size - at) * sizeof(Member));
  many[at + 1] = member;
  many[0].word = size + 1;
  point_to(many, size + 1);
  return true;
}

void MemberGroup::release(MemberArena& arena) {
  // The size must be read before bits_ is zeroed.
  if (in_array()) arena.release(array(), member_capacity_for(size()));
  bits_ = 0;
}
