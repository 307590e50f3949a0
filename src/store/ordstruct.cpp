#include "store/ordstruct.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "store/allocation.hpp"
#include "store/fetch_ahead.hpp"
#include "store/knowledge_index.hpp"
#include "store/record_pool.hpp"

ordstruct_* language = nullptr;

namespace {

// The last record of the knowledge list, valid while `tail_head` is its head.
ordstruct_* tail = nullptr;
const ordstruct_* tail_head = nullptr;

ordstruct_** end_link() {
  if (tail != nullptr && tail_head == language && tail->next == nullptr) return &tail->next;
  ordstruct_** here = &language;
  while (*here != nullptr) here = &(*here)->next;
  return here;
}

void note_linked(ordstruct_* t) {
  if (t->next == nullptr) {
    tail = t;
    tail_head = language;
  }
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

std::int32_t free_number(const ordstruct_* list) {
  if (list == language && index_numbers_ready(language)) return index_smallest_free_number();
  return walk_free_number(list);
}

// The counting or inserting walk, for lists the indexes do not serve.
ordstruct_* walk_add(const char words[3][WORD_SIZE], ordstruct_** list) {
  for (ordstruct_** here = list;; here = &(*here)->next) {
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
      if (list == &language) {
        note_linked(t);
        index_note_walk_inserted(language, t, id);
      }
      return t;
    }
  }
}

}  // namespace

int ordstruct_ordcompare(const char words[3][WORD_SIZE], const ordstruct_* t) {
  if (t == nullptr) return -1;
  for (int i = 0; i < 3; ++i)
    if (const int order = compare_strings_alpha(words[i], t->ord[i]); order != 0) return order;
  return 0;
}

ordstruct_* ordstruct_create(const char words[3][WORD_SIZE], const ordstruct_* list) {
  std::uint32_t id = NO_RECORD;
  return create(words, free_number(list), &id);
}

ordstruct_* ordstruct_add_to_list(const char words[3][WORD_SIZE], ordstruct_** list) {
  if (list != &language || !index_words_ready(language)) return walk_add(words, list);
  ordstruct_* after = nullptr;
  if (ordstruct_* found = index_find_words(words, &after); found != nullptr) {
    count_once_more(found);
    return found;
  }
  if (!index_words_ready(language)) return walk_add(words, list);  // the index gave up
  std::uint32_t id = NO_RECORD;
  ordstruct_* t = create(words, index_smallest_free_number(), &id);
  if (t == nullptr) return nullptr;
  if (after == nullptr) {
    language = t;
  } else {
    t->next = after->next;
    after->next = t;
  }
  note_linked(t);
  index_note_inserted(t, id);
  return t;
}

int ordstruct_compare_before(const ordstruct_* a, const ordstruct_* b) {
  if (const int order = compare_strings_alpha(a->ord[1], b->ord[0]); order != 0) return order;
  return compare_strings_alpha(a->ord[2], b->ord[1]);
}

int ordstruct_compare_after(const ordstruct_* a, const ordstruct_* b) {
  if (const int order = compare_strings_alpha(a->ord[0], b->ord[1]); order != 0) return order;
  return compare_strings_alpha(a->ord[1], b->ord[2]);
}

void ordstruct_delete(ordstruct_* t) { record_pool_release(t); }

int ordstruct_remove_from_list(ordstruct_* t, ordstruct_** list) {
  for (ordstruct_** here = list; *here != nullptr; here = &(*here)->next) {
    if (*here != t) continue;
    *here = t->next;
    ordstruct_delete(t);
    if (list == &language) ordstruct_list_changed();
    return 1;
  }
  return 0;
}

ordstruct_* ordstruct_obtain() {
  std::uint32_t id = NO_RECORD;
  return record_pool_obtain(&id);
}

void ordstruct_link_last(ordstruct_* t) {
  t->next = nullptr;
  *end_link() = t;
  note_linked(t);
  index_note_appended(language, t, record_pool_id(t));
}

ordstruct_* ordstruct_find_number(std::int32_t number) {
  if (index_numbers_ready(language)) return index_find_number(number);
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (t->number == number) return t;
  return nullptr;
}

int ordstruct_count_before(const ordstruct_* first) {
  if (index_words_ready(language)) return index_count_before(first);
  int count = 0;
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    count += ordstruct_compare_before(t, first) == 0;
  return count;
}

ordstruct_* ordstruct_find_before(const ordstruct_* first, int k) {
  if (index_words_ready(language)) return index_find_before(first, k);
  // Index 0 is the last fitting record in list order.
  const int position = ordstruct_count_before(first) - 1 - k;
  int seen = 0;
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (ordstruct_compare_before(t, first) == 0 && seen++ == position) return t;
  return nullptr;
}

int ordstruct_count_after(const ordstruct_* last) {
  if (index_words_ready(language)) return index_count_after(last);
  int count = 0;
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    count += ordstruct_compare_after(t, last) == 0;
  return count;
}

ordstruct_* ordstruct_find_after(const ordstruct_* last, int k) {
  if (index_words_ready(language)) return index_find_after(last, k);
  int seen = 0;
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (ordstruct_compare_after(t, last) == 0 && seen++ == k) return t;
  return nullptr;
}

const char* ordstruct_word(const ordstruct_* t, int i) {
  if (index_words_ready(language))
    if (const char* word = index_known_word(t, i); word != nullptr) return word;
  return t->ord[i];
}

void ordstruct_visit_list(const std::function<void(const ordstruct_*)>& visit) {
  // The walk itself follows `next`; the index's order only says which records to fetch
  // ahead, and is dropped at the first record where it differs from the walk.
  constexpr std::size_t AHEAD = 16;
  IndexOrderWalk order(language);
  std::uint32_t ahead[AHEAD];
  for (std::uint32_t& id : ahead) id = order.next();
  bool fetching = true;
  std::size_t i = 0;
  for (const ordstruct_* t = language; t != nullptr; t = t->next, ++i) {
    if (fetching) {
      std::uint32_t& slot = ahead[i % AHEAD];
      if (slot == NO_RECORD || record_pool_at(slot) != t) {
        fetching = false;
      } else if (slot = order.next(); slot != NO_RECORD) {
        const ordstruct_* record = record_pool_at(slot);
        fetch_ahead(record, sizeof *record);
      }
    }
    visit(t);
  }
}

void ordstruct_list_changed() {
  tail = nullptr;
  tail_head = nullptr;
  index_rebuild(language);
}

void ordstruct_release_all() {
  while (language != nullptr) {
    ordstruct_* t = language;
    language = t->next;
    number_remove_list(&t->svar);
    ordstruct_delete(t);
  }
  ordstruct_list_changed();
}

bool ordstruct_list_is_indexed() { return index_words_ready(language); }
