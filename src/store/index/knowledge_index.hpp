// The knowledge index: the one object that owns the indexes over the knowledge list and
// answers in constant or logarithmic time what the plain walks over the list answer,
// with exactly the same results: a record by its three words, the smallest free number,
// the first record holding a number, and the records that can stand before or after a
// given one, in list order. It also knows the whole list's order, and links the records
// learned since the list was last settled into it (see ordstruct.hpp). It is private to
// the knowledge list, which calls it for every change.
//
// It serves any list, in any order, with repeats. The walk that counts or inserts a
// triple can stop only at a step: a record, from the second on, greater than every
// record before it. Steps ascend along the list. The walk stops at the step holding the
// words, or links a new record right in front of the first step greater than them, and
// the new record is a step too. A record's place is the words of the last step at or
// before it (a step's place is its own words): records stand in list order as their
// places ascend, those sharing a place in the order they were loaded. So a group, kept
// in list order, is in order of its members' places, and the first member whose place
// is not below the words looked for is the step holding them, if there is one.
//
// Two ways to search a group serve the two kinds of list. A list the program built or
// saved ascends from its second record on: every record is a step in its own place, and
// a group is searched by its members' words, needing nothing beside the groups. The
// first record loaded out of order turns the index to searching by place: it marks
// each record loaded out of its own place (a bit a record) and keeps its place (four
// bytes, and the step's words once); the place of every other record is its own words. The order of such a list,
// once settled, is known from the list itself, which the walk that links the waiting
// records follows.
//
// Running out of memory inside an index turns it off (a call reports it, and the ready
// checks say so afterwards); the list itself is never touched, except by link_in_order.
//
// What it holds: the vocabulary (words and their ids), the pair table (each pair of
// words in a row with its two member groups, whose arrays come from the arena owned
// here), the number index and, for a list out of order, the places. Every record is
// known by its pool id.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>

#include "store/index/member_group.hpp"
#include "store/index/number_index.hpp"
#include "store/index/pair_table.hpp"
#include "store/index/vocabulary.hpp"
#include "store/index/word_key.hpp"
#include "store/record.hpp"

class KnowledgeIndex {
 public:
  // Where a record that find_words did not find goes, as the lookup found out; the
  // caller holds it and gives it to note_inserted. It is used only when nothing changed
  // the index in between (then the insert looks the place up again itself).
  struct InsertPlace {
    bool valid = false;    // the rest is set by a lookup that sets this
    WordBytes bytes[3];    // the words looked for
    std::uint32_t ids[3];  // NO_WORD for a word no record holds
    PairRef leading;                                 // the pair of the first two words, if any
    std::uint32_t at = 0;                            // where the record goes in its group
    std::uint64_t changes = 0;                       // the index's changes() when looked up
  };

  KnowledgeIndex() = default;
  ~KnowledgeIndex() { all_off(); }
  KnowledgeIndex(const KnowledgeIndex&) = delete;
  KnowledgeIndex& operator=(const KnowledgeIndex&) = delete;

  // Forgets everything and indexes the list headed by `head` anew.
  void rebuild(ordstruct_* head);

  // Turns the indexes off as running out of memory inside them does, until the next
  // rebuild: the walks answer.
  void give_up() { all_off(); }

  // True when the indexes were built for the list that `head` heads now.
  bool numbers_ready(const ordstruct_* head) const { return numbers_on_ && head_ == head; }
  bool words_ready(const ordstruct_* head) const { return words_on_ && head_ == head; }

  // True when the words index is ready and the list ascends from its second record on,
  // so that the index knows the list's whole order: link_in_order can settle it.
  bool knows_order(const ordstruct_* head) const { return words_ready(head) && in_word_order_; }

  // `t` (pool id `id`) was just linked as the last record of the list headed by `head`.
  void note_appended(ordstruct_* head, ordstruct_* t, std::uint32_t id);

  // `t` was just linked into the list headed by `head` by a walk (words index off).
  void note_walk_inserted(ordstruct_* head, ordstruct_* t, std::uint32_t id);

  // The smallest non-negative number no record holds (numbers ready); -1 when there was
  // no memory to work it out, and then the indexes are off.
  std::int32_t smallest_free_number();

  // The first record in list order holding `number`, or null (numbers ready). Without
  // memory the indexes turn off and it gives null: check numbers_ready afterwards.
  ordstruct_* find_number(std::int32_t number);

  // The record holding `words`, or null (words ready); the records not linked yet count.
  // When it gives null, `place` tells note_inserted where a new record goes. Without
  // memory the indexes turn off: check words_ready afterwards.
  ordstruct_* find_words(const char words[3][WORD_SIZE], InsertPlace* place);

  // `t` was just made for the words find_words did not find (words ready), `place` being
  // what that lookup gave: the head of a list that was empty, or a record that waits to
  // be linked in order.
  void note_inserted(ordstruct_* t, std::uint32_t id, const InsertPlace& place);

  // Records that can stand before `first`, reverse list order; after `last`, list order
  // (words ready). A count and the finds after it for the same record share one query
  // of the pair table, cached in `query_` (see GroupQuery).
  int count_before(const ordstruct_* first) { return candidates(query_for(first, false)); }
  ordstruct_* find_before(const ordstruct_* first, int k);
  int count_after(const ordstruct_* last) { return candidates(query_for(last, true)); }
  ordstruct_* find_after(const ordstruct_* last, int k);

  // Word `i` of `t` from the vocabulary when `t` is the record the last find_before or
  // find_after gave (the same bytes as t->ord[i]), else null.
  const char* found_word(const ordstruct_* t, int i) const;

  // Links every record of the list headed by `head` (knows_order), those waiting among
  // them, in list order, and calls `visit` (when not null) for each record in that order.
  // Gives the last record; or null, having changed and visited nothing, when there is no
  // memory for the work (each call counts as one request of the allocation seam).
  ordstruct_* link_in_order(ordstruct_* head, const std::function<void(const ordstruct_*)>* visit);

  // The chain `waiting` (the records learned since the list was last settled, words
  // ready) relinked in ascending order of their words: the order in which the walk of
  // the list links them. Gives its first record; or null, having changed nothing, when
  // there is no memory for the work (each call counts as one request of the allocation
  // seam).
  ordstruct_* waiting_in_order(ordstruct_* waiting);

  // Whether link_in_order serves a walk of the settled list better than `next` does: the
  // records were mostly learned, and stand in memory in the order they came, not in list
  // order.
  bool order_helps(const ordstruct_* head) const;

  // The list headed by `head` was settled by walking; `last` is its last record.
  void note_settled(const ordstruct_* head, ordstruct_* last) {
    if (head_ != head) return;
    last_ = last;
    note_settled_step();
  }

  // Whether a waiting record holding `words` goes after every record of the list headed
  // by `head` as it was last settled (words ready): it is greater than all its steps.
  bool after_settled_steps(const ordstruct_* head, const char words[3][WORD_SIZE]) const;

  // Changes whenever a record joins the index or the index is cleared.
  std::uint64_t changes() const { return changes_; }

  // Rehashes of the pair table so far (for tests).
  std::uint64_t pair_moves() const { return pairs_.moves(); }

 private:
  // A word being looked for: its id (NO_WORD when no record holds it), key and text.
  struct SoughtWord {
    std::uint32_t id;
    std::uint64_t key;
    const char* text;
  };

  // A word with what the vocabulary knows of it.
  struct InternedWord {
    WordBytes bytes{};
    std::uint32_t id = NO_WORD;
    std::uint64_t key = 0;
  };

  // Three words by their vocabulary ids.
  struct WordIds {
    std::uint32_t ids[3];
  };

  // A record with the ids of its words, so that asking about it needs no word lookups.
  struct RecordWords {
    const ordstruct_* record = nullptr;
    std::uint32_t ids[3] = {NO_WORD, NO_WORD, NO_WORD};
  };

  // The group one record asks about: the records that can stand after it (`after`) or
  // before it, as a count and the finds after it ask for them. `group` points into the
  // pair table (or at an empty group): it is read only as query_for gives it, which
  // asks anew when the pairs moved since (see query_).
  struct GroupQuery {
    const ordstruct_* probe = nullptr;
    std::uint32_t ids[3] = {NO_WORD, NO_WORD, NO_WORD};  // the probe's words
    bool after = false;
    bool head_fits = false;  // the head, which is in no group, is one of them
    const MemberGroup* group = nullptr;  // the pair's leading or trailing group
    std::uint64_t moves = 0;             // the pairs' moves() when asked
  };

  ordstruct_* record(std::uint32_t id) const;
  SoughtWord sought(std::uint32_t id) const;
  SoughtWord look_up_line_word(const char* text, int slot, InsertPlace* place);
  int word_order(std::uint32_t id, const SoughtWord& word) const;
  std::uint32_t lower_bound(const MemberGroup& group, const SoughtWord& word) const;
  const GroupQuery& query_for(const ordstruct_* probe, bool after);
  int candidates(const GroupQuery& query) const {
    return static_cast<int>(query.group->size()) + query.head_fits;
  }
  void ids_of(const ordstruct_* t, std::uint32_t ids[3]) const;
  ordstruct_* find_in_groups(const SoughtWord& a, const SoughtWord& b, const SoughtWord& c,
                             InsertPlace* place);
  void fetch_next_groups(std::uint32_t x, std::uint32_t y);

  void forget_found();
  void words_off();
  void all_off();
  bool intern_words(const ordstruct_* t, std::uint32_t ids[3]);
  bool intern_appended_words(const ordstruct_* t, std::uint32_t ids[3]);
  bool groups_insert(const ordstruct_* t, std::uint32_t id, const InsertPlace* place);
  bool groups_append(std::uint32_t id, const std::uint32_t ids[3]);
  int ids_order(const std::uint32_t ids[3], const std::uint32_t last[3]) const;
  bool is_new_step(const std::uint32_t ids[3]) const;
  void note_step(const std::uint32_t ids[3]);
  void note_settled_step() {
    std::copy(step_ids_, step_ids_ + 3, settled_step_ids_);
    has_settled_step_ = has_step_;
  }
  bool displaced(std::uint32_t id) const;
  bool displace(std::uint32_t id);
  int place_order(const Pair& pair, bool leading, const Member& member,
                  const SoughtWord words[3]) const;
  std::uint32_t lower_bound_by_place(const Pair& pair, bool leading,
                                     const SoughtWord words[3]) const;
  bool append(ordstruct_* t, std::uint32_t id);
  bool follows(const ordstruct_* head, const ordstruct_* t);
  bool pairs_in_order(StoreArray<std::uint64_t>* pairs) const;

  const ordstruct_* head_ = nullptr;  // the list the indexes were built for
  ordstruct_* last_ = nullptr;        // its last record when it was last settled
  bool numbers_on_ = true;
  bool words_on_ = true;
  std::uint32_t head_ids_[3] = {NO_WORD, NO_WORD, NO_WORD};
  Vocabulary vocabulary_;
  PairTable pairs_;
  NumberIndex numbers_;

  // The record the last find_before or find_after gave, with its word ids: forgotten
  // whenever a record joins the index.
  RecordWords found_;

  // The last question asked about a record's group. It stands for that record while
  // its `moves` are the pairs' (a lookup by words may move the pairs without learning
  // anything), else it is asked anew; whatever adds a record to the index forgets it.
  GroupQuery query_;

  // The words of the last lookup by words or of the record appended last; the ids are
  // the vocabulary's until it is cleared.
  InternedWord line_words_[3];

  // The first pair of the record appended last.
  PairRef append_leading_;

  // Records linked at the end (a loaded file: they stand in memory in list order) and
  // linked in between (learned: they stand in memory in the order they were learned).
  std::size_t appended_ = 0;
  std::size_t inserted_ = 0;
  std::uint64_t changes_ = 0;

  // The greatest step (see the top of this file), while there is one; and the greatest
  // of the list as it was last settled.
  bool has_step_ = false;
  std::uint32_t step_ids_[3] = {NO_WORD, NO_WORD, NO_WORD};
  bool has_settled_step_ = false;
  std::uint32_t settled_step_ids_[3] = {NO_WORD, NO_WORD, NO_WORD};

  // True while every record after the head is a step: groups are ordered by words.
  // Else groups are searched by place: a record stands in its own place unless it is
  // marked in `displaced_` (a bit by pool id), and then its place is
  // places_[place_of_[id]], one for each step that records out of their place follow.
  bool in_word_order_ = true;
  StoreArray<std::uint64_t> displaced_;
  StoreArray<std::uint32_t> place_of_;
  StoreArray<WordIds> places_;
  bool step_has_place_ = false;  // places_ ends with the greatest step's words

  // Where the groups' arrays come from; apart from the fields a reply reads. The
  // destructor gives the arrays back before the arena goes.
  MemberArena arena_;
};
