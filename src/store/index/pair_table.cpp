/*
 * Grows the pair table by placing its pairs anew, or empties it, counting each as a move so that
 * older PairRefs give null.
 */
#include "store/index/pair_table.hpp"

#include <algorithm>

#include "store/index/index_sizes.hpp"

bool PairTable::rehash() {
  LargeTable<Pair> old = LargeTable<Pair>::filled(std::max(INDEX_FIRST_SLOTS, table_.size() * 2),
                                                  Pair{NO_WORD, NO_WORD, {}, {}});
  if (old.empty()) return false;
  ++moves_;
  old.swap(table_);
  for (const Pair& pair : old)
    if (pair.x != NO_WORD) *place(pair.x, pair.y) = pair;
  return true;
}

void PairTable::clear(MemberArena& arena) {
  ++moves_;
  for (Pair& pair : table_) {
    if (pair.x == NO_WORD) continue;
    pair.leading.release(arena);
    pair.trailing.release(arena);
  }
  // Arrays from malloc are in no chunk, so the groups go first.
  arena.clear();
  table_ = LargeTable<Pair>();
  size_ = 0;
}
