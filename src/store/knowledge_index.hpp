// The indexes over the knowledge list, private to the store. They answer in constant or
// logarithmic time what the plain walks over the list answer, with exactly the same
// results: a record by its three words, where a new record is linked, the smallest free
// number, the first record holding a number, and the records that can stand before or
// after a given one, in list order.
//
// Numbers are indexed for any list. The word indexes need the list, from its second
// record on, in strictly ascending order, as every list the program builds is; for any
// other list (a hand-edited knowledge file) they stay off and the walks answer.
// Running out of memory inside an index turns it off; the list itself is never touched.
#pragma once
#include <cstdint>

#include "store/strings.hpp"

struct ordstruct_;

// Forgets everything and indexes the list headed by `head` anew.
void index_rebuild(ordstruct_* head);

// Turns the indexes off as running out of memory inside them does, until the next
// index_rebuild: the walks answer. For tests and benchmarks of the walks.
void index_give_up();

// True when the indexes were built for the list that `head` heads now.
bool index_numbers_ready(const ordstruct_* head);
bool index_words_ready(const ordstruct_* head);

// `t` (pool id `id`) was just linked as the last record of the list headed by `head`.
void index_note_appended(ordstruct_* head, ordstruct_* t, std::uint32_t id);

// `t` was just linked into the list headed by `head` by a walk (words index off).
void index_note_walk_inserted(ordstruct_* head, ordstruct_* t, std::uint32_t id);

// The smallest non-negative number no record holds (numbers ready).
std::int32_t index_smallest_free_number();

// The first record in list order holding `number`, or null (numbers ready).
ordstruct_* index_find_number(std::int32_t number);

// The record holding `words`, or null; then `*after` is the record a new one with these
// words is linked behind (null: the list is empty). Words ready.
ordstruct_* index_find_words(const char words[3][WORD_SIZE], ordstruct_** after);

// `t` was just linked behind the record index_find_words named (words ready).
void index_note_inserted(ordstruct_* t, std::uint32_t id);

// Records that can stand before `first`, reverse list order; after `last`, list order.
int index_count_before(const ordstruct_* first);
ordstruct_* index_find_before(const ordstruct_* first, int k);
int index_count_after(const ordstruct_* last);
ordstruct_* index_find_after(const ordstruct_* last, int k);

// Word `i` of `t` from the vocabulary when `t` is the record the last find_before or
// find_after gave (the same bytes as t->ord[i]), else null.
const char* index_known_word(const ordstruct_* t, int i);

// The most levels the tree that orders the word pairs may have; past it the index gives
// up, as when memory runs out. 64-way nodes, mostly half full or more: ample.
inline constexpr int INDEX_TREE_MAX_DEPTH = 16;

// Goes through the records of the list headed by `head` in list order, head first, by
// the indexes alone (no record is read); gives nothing when the words index is not
// ready for that list, or when the list's records stand in memory mostly in list order
// already (then walking `next` is fast by itself). Valid while the list is unchanged.
class IndexOrderWalk {
 public:
  explicit IndexOrderWalk(const ordstruct_* head);

  // The next record's pool id, or 0xFFFFFFFF at the end.
  std::uint32_t next();

 private:
  struct Level {
    const void* node;
    int at;
  };
  void descend(const void* node);

  Level path_[INDEX_TREE_MAX_DEPTH] = {};
  int depth_ = -1;
  const void* pair_ = nullptr;
  std::uint32_t member_ = 0;
  std::uint32_t head_ = 0xFFFFFFFF;
};
