// The pair table: every two words that stand in a row in some record, each with its two
// member groups. The pairs are stored in the open-addressing table itself, so that
// finding one touches one place in memory, and a rehash (reserve, clear) moves them all:
// a Pair* lasts until the next reserve or clear. Whatever keeps a pair longer keeps a
// PairRef, which gives the pair back only while the pairs have not moved since it was
// taken, and null after: a stale pointer cannot be followed by mistake.
#pragma once
#include <cstdint>

#include "store/fetch_ahead.hpp"
#include "store/index/large_table.hpp"
#include "store/index/member_group.hpp"
#include "store/index/vocabulary.hpp"
#include "store/index/word_key.hpp"

// Two words in a row (vocabulary ids), with the records whose first two words they are
// (`leading`: they can follow a record ending in these words) and the records whose last
// two words they are (`trailing`: they can stand before a record starting with them),
// each group in list order.
struct Pair {
  std::uint32_t x, y;
  MemberGroup leading, trailing;
};

// A pair kept across calls that may move the pairs. Empty (the default) holds none.
struct PairRef {
  Pair* pair = nullptr;
  std::uint64_t moves = 0;  // the table's moves() when it was taken
};

class PairTable {
 public:
  PairTable() = default;
  PairTable(const PairTable&) = delete;
  PairTable& operator=(const PairTable&) = delete;

  // The pair (x, y), or null; null for NO_WORD.
  Pair* find(std::uint32_t x, std::uint32_t y) {
    if (table_.empty() || x == NO_WORD || y == NO_WORD) return nullptr;
    for (std::size_t i = slot(x, y);; i = i + 1 == table_.size() ? 0 : i + 1) {
      Pair& pair = table_[i];
      if (pair.x == NO_WORD) return nullptr;
      if (pair.x == x && pair.y == y) return &pair;
    }
  }

  // Asks for the place where the pair (x, y) is looked for first. An empty table asks
  // for the null pointer, which does no harm.
  void prefetch(std::uint32_t x, std::uint32_t y) const {
    const std::uintptr_t place =
        reinterpret_cast<std::uintptr_t>(table_.data()) + slot(x, y) * sizeof(Pair);
    fetch_ahead(reinterpret_cast<const void*>(place), sizeof(Pair));
  }

  // Room for `more` pairs without a rehash: 1, or 0 without memory (nothing moved).
  bool reserve(std::size_t more) {
    return (size_ + more) * 5 <= table_.size() * 4 || rehash();
  }

  // The pair (x, y), added empty if new; reserve room first.
  Pair* intern(std::uint32_t x, std::uint32_t y) {
    if (Pair* pair = find(x, y); pair != nullptr) return pair;
    Pair* pair = place(x, y);
    *pair = Pair{x, y, {}, {}};
    ++size_;
    return pair;
  }

  PairRef hold(Pair* pair) const { return PairRef{pair, moves_}; }

  // The pair `ref` holds while the pairs have not moved since it was taken, else null.
  Pair* get(const PairRef& ref) const { return ref.moves == moves_ ? ref.pair : nullptr; }

  // Calls `f` for every pair, in no particular order.
  template <class F>
  void for_each(F f) const {
    for (const Pair& pair : table_)
      if (pair.x != NO_WORD) f(pair);
  }

  // The slots of the table, each a pair or free, and the pair in slot `i` (a slot that
  // for_each_slot gave, until the pairs move).
  std::size_t slots() const { return table_.size(); }
  const Pair& in_slot(std::size_t i) const { return table_[i]; }

  // Calls `f(i, pair)` for every pair and its slot, in slot order.
  template <class F>
  void for_each_slot(F f) const {
    for (std::size_t i = 0; i < table_.size(); ++i)
      if (table_[i].x != NO_WORD) f(i, table_[i]);
  }

  std::size_t size() const { return size_; }

  // Changes whenever the pairs move.
  std::uint64_t moves() const { return moves_; }

  // No pairs; their groups' arrays are given back to `arena`, which is then cleared.
  void clear(MemberArena& arena);

 private:
  std::size_t slot(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t h = index_mix((std::uint64_t{x} << 32 | y) * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(((h >> 32) * table_.size()) >> 32);
  }

  // Twice the slots (or the first ones), every pair moved: 1, or 0 without memory.
  bool rehash();

  Pair* place(std::uint32_t x, std::uint32_t y) {
    std::size_t i = slot(x, y);
    while (table_[i].x != NO_WORD) i = i + 1 == table_.size() ? 0 : i + 1;
    return &table_[i];
  }

  LargeTable<Pair> table_;  // at most four fifths full; x == NO_WORD marks a free slot
  std::size_t size_ = 0;
  std::uint64_t moves_ = 0;  // rehashes and clears so far
};
