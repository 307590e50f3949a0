// Member groups: the records of one pair's group, in list order, each with the word
// that orders the group, and the arena their arrays come from. A group is eight bytes
// and owns its array; the arena owns the memory the arrays are cut from, so it is
// handed to every call that may obtain or give back an array, and it outlives its
// groups. A call that reports failure leaves its group as it was.
#pragma once
#include <cstdint>

#include "store/allocation.hpp"
#include "store/store_array.hpp"

// A record in a group, with the word that orders the group: its third word in a
// leading group, its first word in a trailing group (see pair_table.hpp). The array's first slot holds the
// group's size in `word` instead.
struct Member {
  std::uint32_t word;    // vocabulary id
  std::uint32_t record;  // pool id
};

// Where member arrays come from. Each holds `capacity` members behind one slot for
// their number. Arrays up to LARGE members are cut from large blocks (see
// large_block.hpp), one size class per capacity, and a released array waits on its
// class's list for the next array of that class: no allocator header, no search. Larger
// arrays, and every array in sanitizer builds (so that an overrun is caught), come from
// malloc.
class MemberArena {
 public:
  static constexpr std::uint32_t LARGE = 8192;

  MemberArena() = default;
  MemberArena(const MemberArena&) = delete;
  MemberArena& operator=(const MemberArena&) = delete;
  ~MemberArena() { clear(); }

  // An array of `capacity` members and its size slot, or null.
  Member* obtain(std::uint32_t capacity);

  void release(Member* block, std::uint32_t capacity);

  // The array `block`, its first `used` slots in use, moved into one of `capacity`; or
  // null, and `block` is untouched.
  Member* move(Member* block, std::uint32_t used, std::uint32_t old_capacity,
               std::uint32_t capacity);

  // Forgets every array cut from the chunks; those from malloc must be released first.
  void clear();

 private:
  struct Free {
    Free* next;
  };

  static constexpr std::size_t CHUNK = std::size_t{2} << 20;
  static constexpr std::uint32_t CLASSES = 9 + 4 * 11;  // capacities 2..8, then 4 per octave

  static std::size_t bytes_for(std::uint32_t capacity) {
    return (std::size_t{capacity} + 1) * sizeof(Member);
  }

  static bool direct([[maybe_unused]] std::uint32_t capacity) {
#ifdef PRATA_SANITIZED
    return true;
#else
    return capacity > LARGE;
#endif
  }

  // The class of a capacity that member_capacity_for gives, at most LARGE.
  static std::uint32_t size_class(std::uint32_t capacity);

  bool add_chunk();

  StoreArray<void*> chunks_;
  Free* free_[CLASSES] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Capacity of the array holding `size` members (2 or more): the size itself up to 8,
// then rounded up to one of four steps per power of two, so that little room is left.
std::uint32_t member_capacity_for(std::uint32_t size);

// A group of members in list order, in eight bytes: none (all zero); one, held in
// place (its record in the high half, its word in the low half shifted up a bit, the
// lowest bit set: words have 31-bit ids); or more, in an array from the arena whose
// first slot holds their number: then the address (arrays start on 8-byte boundaries,
// and addresses take 48 bits) with that number in the top 16 bits as well when it fits
// (0 there: read it from the array), so that a step that counts the group reads only
// the array's member. Sanitizer builds keep the bare address, which their leak check
// knows for a pointer.
class MemberGroup {
 public:
  std::uint32_t size() const {
    if (bits_ == 0) return 0;
    if (held_in_place()) return 1;
    const auto size = static_cast<std::uint32_t>(bits_ >> ADDRESS_BITS);
    return size != 0 ? size : array()[0].word;
  }

  Member at(std::uint32_t k) const {
    if (!held_in_place()) return array()[k + 1];
    return Member{static_cast<std::uint32_t>(bits_) >> 1, static_cast<std::uint32_t>(bits_ >> 32)};
  }

  // Inserts `member` before position `at` (at most size()): 1, or 0 without memory.
  bool insert(MemberArena& arena, std::uint32_t at, Member member);

  // The members in order when they are in an array, else null.
  const Member* members() const { return in_array() ? array() + 1 : nullptr; }

  // Empty, the array given back to `arena`.
  void release(MemberArena& arena);

 private:
  static constexpr int ADDRESS_BITS = 48;
  static constexpr std::uint64_t ADDRESS_MASK = (std::uint64_t{1} << ADDRESS_BITS) - 1;
#ifdef PRATA_SANITIZED
  static constexpr std::uint32_t LARGEST_SIZE_KEPT = 0;
#else
  static constexpr std::uint32_t LARGEST_SIZE_KEPT = 0xFFFF;
#endif

  bool held_in_place() const { return (bits_ & 1) != 0; }
  bool in_array() const { return bits_ != 0 && !held_in_place(); }
  Member* array() const {
    return reinterpret_cast<Member*>(static_cast<std::uintptr_t>(bits_ & ADDRESS_MASK));
  }
  static bool fits(const Member* many) {
    return (reinterpret_cast<std::uintptr_t>(many) & ~ADDRESS_MASK) == 0;
  }
  void point_to(Member* many, std::uint32_t size) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(many));
    const std::uint64_t kept = size <= LARGEST_SIZE_KEPT ? size : 0;
    bits_ = address | kept << ADDRESS_BITS;
  }

  std::uint64_t bits_ = 0;
};
