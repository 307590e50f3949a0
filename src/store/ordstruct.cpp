#include "store/ordstruct.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "store/allocation.hpp"
#include "store/index/knowledge_index.hpp"
#include "store/record_pool.hpp"

ordstruct_* language = nullptr;

namespace {

// The knowledge list's own state beside its head `language`: where it ends, the records
// waiting to be linked, and the indexes over it. The records themselves live in the
// pool (record_pool.hpp).
struct KnowledgeList {
  // The last record of the list, valid while `tail_head` is its head.
  ordstruct_* tail = nullptr;
  const ordstruct_* tail_head = nullptr;

  // Records learned while the indexes serve the list and not linked into it yet, chained
  // through their own `next` links, the one learned last first. There are some only
  // while the word index is ready: whatever turns it off settles the list first, or,
  // when the index gives up while a record is learned, right after.
  ordstruct_* waiting = nullptr;

  KnowledgeIndex index;
};

KnowledgeList& knowledge = *new KnowledgeList;  // never destroyed: lives as long as the records

// The last record of the list, or null when it is empty: at once while the one noted
// last is still the last, else by walking.
ordstruct_* last_record() {
  if (knowledge.tail != nullptr && knowledge.tail_head == language && knowledge.tail->next == nullptr)
    return knowledge.tail;
  ordstruct_* t = language;
  while (t != nullptr && t->next != nullptr) t = t->next;
  return t;
}

ordstruct_** end_link() {
  ordstruct_* last = last_record();
  return last == nullptr ? &language : &last->next;
}

void note_linked(ordstruct_* t) {
  if (t->next == nullptr) {
    knowledge.tail = t;
    knowledge.tail_head = language;
  }
}

// The records of the chain `list`, sorted by their words, by merging ever longer runs
// of it in place: it takes no memory, so it serves when no memory is to be had.
ordstruct_* sort_by_words(ordstruct_* chain) {
  for (std::size_t run = 1; chain != nullptr; run *= 2) {
    ordstruct_* sorted = nullptr;
    ordstruct_** end = &sorted;
    ordstruct_* rest = chain;
    bool merged_once = true;
    for (bool first_merge = true; rest != nullptr; first_merge = false) {
      if (!first_merge) merged_once = false;
      ordstruct_* a = rest;
      ordstruct_* b = rest;
      std::size_t a_size = 0;
      while (b != nullptr && a_size < run) {
        b = b->next;
        ++a_size;
      }
      std::size_t b_size = run;
      while (a_size > 0 || (b_size > 0 && b != nullptr)) {
        ordstruct_* taken = nullptr;
        if (a_size > 0 && (b_size == 0 || b == nullptr || ordstruct_ordcompare(a->ord, b) <= 0)) {
          taken = a;
          a = a->next;
          --a_size;
        } else {
          taken = b;
          b = b->next;
          --b_size;
        }
        *end = taken;
        end = &taken->next;
      }
      rest = b;
    }
    *end = nullptr;
    chain = sorted;
    if (merged_once) return chain;
  }
  return chain;
}

// Links the chain `sorted`, the waiting records in ascending order of their words, by
// walking the list: each is linked where the walk of ordstruct_add_to_list would link
// it, the walk going on from the one linked before. Gives the list's last record.
ordstruct_* link_by_walking(ordstruct_* sorted) {
  knowledge.waiting = nullptr;
  if (language == nullptr && sorted != nullptr) {
    language = sorted;
    sorted = sorted->next;
    language->next = nullptr;
  }
  ordstruct_* at = language;
  while (sorted != nullptr) {
    ordstruct_* t = sorted;
    if (knowledge.index.after_settled_steps(language, t->ord)) {
      // The walk would pass every record: this one and the rest, greater still, go at
      // the end.
      *end_link() = t;
      while (t->next != nullptr) t = t->next;
      note_linked(t);
      return t;
    }
    sorted = t->next;
    while (at->next != nullptr && ordstruct_ordcompare(t->ord, at->next) > 0) at = at->next;
    t->next = at->next;
    at->next = t;
    note_linked(t);
    at = t;
  }
  return last_record();
}

ordstruct_* link_waiting_by_walking() { return link_by_walking(sort_by_words(knowledge.waiting)); }

// Settles the list, and then calls `visit` (when not null) for every record in list
// order. Where the indexes know the list's order (it ascends), they link the waiting
// records in one pass over it; else, or without memory for that, the records are linked
// by walking the list.
void settle(const std::function<void(const ordstruct_*)>* visit) {
  KnowledgeIndex& index = knowledge.index;
  if (knowledge.waiting == nullptr && visit == nullptr) return;
  if (index.knows_order(language) && (knowledge.waiting != nullptr || index.order_helps(language))) {
    if (ordstruct_* last = index.link_in_order(language, visit); last != nullptr) {
      knowledge.waiting = nullptr;
      note_linked(last);
      return;
    }
  }
  if (knowledge.waiting != nullptr) {
    // The indexes know the order of the waiting records, if not of the whole list.
    ordstruct_* sorted =
        index.words_ready(language) ? index.waiting_in_order(knowledge.waiting) : nullptr;
    ordstruct_* last = sorted != nullptr ? link_by_walking(sorted) : link_waiting_by_walking();
    if (last != nullptr) note_linked(last);
    index.note_settled(language, last);
  }
  if (visit != nullptr)
    for (const ordstruct_* t = language; t != nullptr; t = t->next) (*visit)(t);
}

// A count stops at the largest 32-bit value rather than wrapping round to a negative
// one: a loaded file may already hold that value.
void count_once_more(ordstruct_* t) {
  if (t->count < INT32_MAX) ++t->count;
}

// The smallest non-negative number no record of `list` holds, by walking it and
// restarting at the head for every candidate: quadratic, for when there is no memory.
std::int32_t restarting_free_number(const ordstruct_* list) {
  std::int32_t candidate = 0;
  // Restart the walk: a record we already passed may hold the new candidate.
  for (const ordstruct_* t = list; t != nullptr;) {
    if (t->number == candidate) {
      ++candidate;
      t = list;
    } else {
      t = t->next;
    }
  }
  return candidate;
}

// The same number in two walks. `records` records hold at most all of 0..records-1, so
// the number is at most `records`: marks for the numbers below it are enough.
std::int32_t walk_free_number(const ordstruct_* list) {
  std::size_t records = 0;
  for (const ordstruct_* t = list; t != nullptr; t = t->next) ++records;
  constexpr std::size_t BITS = 64;
  const std::size_t words = records / BITS + 1;
  std::uint64_t* marks =
      store_should_fail() ? nullptr : new (std::nothrow) std::uint64_t[words]();
  if (marks == nullptr) return restarting_free_number(list);
  for (const ordstruct_* t = list; t != nullptr; t = t->next)
    if (t->number >= 0 && static_cast<std::size_t>(t->number) < records)
      marks[t->number / BITS] |= std::uint64_t{1} << (t->number % BITS);
  std::size_t word = 0;
  while (marks[word] == ~std::uint64_t{0}) ++word;
  const auto free = static_cast<std::int32_t>(word * BITS + std::countr_one(marks[word]));
  delete[] marks;
  return free;
}

ordstruct_* create(const char words[3][WORD_SIZE], std::int32_t number, std::uint32_t* id) {
  ordstruct_* t = record_pool_obtain(id);
  if (t == nullptr) return nullptr;
  t->number = number;
  for (int i = 0; i < 3; ++i) {
    std::memcpy(t->ord[i], words[i], WORD_SIZE);
    t->ord[i][WORD_SIZE - 1] = '\0';
  }
  t->count = 1;
  return t;
}

std::int32_t free_number(const ordstruct_* head) {
  if (head == language && knowledge.index.numbers_ready(language))
    if (const std::int32_t free = knowledge.index.smallest_free_number(); free >= 0) return free;
  return walk_free_number(head);  // also when the index ran out of memory just now
}

// The counting or inserting walk, for lists the indexes do not serve.
ordstruct_* walk_add(const char words[3][WORD_SIZE], ordstruct_** target) {
  if (target == &language) ordstruct_settle_list();
  for (ordstruct_** here = target;; here = &(*here)->next) {
    ordstruct_* linked = *here;
    if (linked != nullptr && ordstruct_ordcompare(words, linked) == 0) {
      count_once_more(linked);
      return linked;
    }
    if (linked == nullptr || ordstruct_ordcompare(words, linked->next) < 0) {
      std::uint32_t id = NO_RECORD;
      ordstruct_* t = create(words, free_number(language), &id);
      if (t == nullptr) return nullptr;
      if (linked == nullptr) {
        *here = t;
      } else {
        t->next = linked->next;
        linked->next = t;
      }
      if (target == &language) {
        note_linked(t);
        knowledge.index.note_walk_inserted(language, t, id);
      }
      return t;
    }
  }
}

}  // namespace

ordstruct_* ordstruct_create(const char words[3][WORD_SIZE], const ordstruct_* list) {
  std::uint32_t id = NO_RECORD;
  return create(words, free_number(list), &id);
}

ordstruct_* ordstruct_add_to_list(const char words[3][WORD_SIZE], ordstruct_** target) {
  KnowledgeIndex& index = knowledge.index;
  if (target != &language || !index.words_ready(language)) return walk_add(words, target);
  KnowledgeIndex::InsertPlace place;
  if (ordstruct_* found = index.find_words(words, &place); found != nullptr) {
    count_once_more(found);
    return found;
  }
  if (!index.words_ready(language)) return walk_add(words, target);  // the index gave up
  const std::int32_t number = index.smallest_free_number();
  if (number < 0) return walk_add(words, target);  // the index gave up
  std::uint32_t id = NO_RECORD;
  ordstruct_* t = create(words, number, &id);
  if (t == nullptr) return nullptr;
  if (language == nullptr) {
    language = t;
    note_linked(t);
    index.note_inserted(t, id, place);
    return t;
  }
  // Linked in order when the list is next read.
  index.note_inserted(t, id, place);
  t->next = knowledge.waiting;
  knowledge.waiting = t;
  if (!index.words_ready(language)) ordstruct_settle_list();  // the index gave up: walk
  return t;
}

void ordstruct_delete(ordstruct_* t) { record_pool_release(t); }

int ordstruct_remove_from_list(ordstruct_* t, ordstruct_** from) {
  if (from == &language) ordstruct_settle_list();
  for (ordstruct_** here = from; *here != nullptr; here = &(*here)->next) {
    if (*here != t) continue;
    *here = t->next;
    ordstruct_delete(t);
    if (from == &language) ordstruct_list_changed();
    return 1;
  }
  return 0;
}

ordstruct_* ordstruct_obtain() {
  std::uint32_t id = NO_RECORD;
  return record_pool_obtain(&id);
}

void ordstruct_link_last(ordstruct_* t) {
  ordstruct_settle_list();
  t->next = nullptr;
  *end_link() = t;
  note_linked(t);
  knowledge.index.note_appended(language, t, record_pool_id(t));
}

ordstruct_* ordstruct_find_number(std::int32_t number) {
  if (knowledge.index.numbers_ready(language)) {
    ordstruct_* found = knowledge.index.find_number(number);
    if (knowledge.index.numbers_ready(language)) return found;  // else it ran out of memory: walk
  }
  ordstruct_settle_list();
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (t->number == number) return t;
  return nullptr;
}

int ordstruct_count_before(const ordstruct_* first) {
  if (knowledge.index.words_ready(language)) return knowledge.index.count_before(first);
  ordstruct_settle_list();
  int count = 0;
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    count += ordstruct_compare_before(t, first) == 0;
  return count;
}

ordstruct_* ordstruct_find_before(const ordstruct_* first, int k) {
  if (knowledge.index.words_ready(language)) return knowledge.index.find_before(first, k);
  ordstruct_settle_list();
  // Index 0 is the last fitting record in list order.
  const int position = ordstruct_count_before(first) - 1 - k;
  int seen = 0;
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (ordstruct_compare_before(t, first) == 0 && seen++ == position) return t;
  return nullptr;
}

int ordstruct_count_after(const ordstruct_* last) {
  if (knowledge.index.words_ready(language)) return knowledge.index.count_after(last);
  ordstruct_settle_list();
  int count = 0;
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    count += ordstruct_compare_after(t, last) == 0;
  return count;
}

ordstruct_* ordstruct_find_after(const ordstruct_* last, int k) {
  if (knowledge.index.words_ready(language)) return knowledge.index.find_after(last, k);
  ordstruct_settle_list();
  int seen = 0;
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (ordstruct_compare_after(t, last) == 0 && seen++ == k) return t;
  return nullptr;
}

const char* ordstruct_word(const ordstruct_* t, int i) {
  if (knowledge.index.words_ready(language))
    if (const char* word = knowledge.index.found_word(t, i); word != nullptr) return word;
  return t->ord[i];
}

void ordstruct_settle_list() {
  if (knowledge.waiting != nullptr) settle(nullptr);
}

void ordstruct_visit_list(const std::function<void(const ordstruct_*)>& visit) { settle(&visit); }

void ordstruct_list_changed() {
  // The indexes may no longer know the list's order: records still waiting are linked
  // by walking it.
  if (knowledge.waiting != nullptr) link_waiting_by_walking();
  knowledge.tail = nullptr;
  knowledge.tail_head = nullptr;
  knowledge.index.rebuild(language);
}

void ordstruct_release_all() {
  while (knowledge.waiting != nullptr) {
    ordstruct_* t = knowledge.waiting;
    knowledge.waiting = t->next;
    number_remove_list(&t->svar);
    ordstruct_delete(t);
  }
  while (language != nullptr) {
    ordstruct_* t = language;
    language = t->next;
    number_remove_list(&t->svar);
    ordstruct_delete(t);
  }
  ordstruct_list_changed();
}

bool ordstruct_list_is_indexed() { return knowledge.index.words_ready(language); }

void ordstruct_turn_indexes_off() { knowledge.index.give_up(); }
