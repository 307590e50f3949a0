#include "conversation/prata.hpp"

#include <cstring>

#include "conversation/random_source.hpp"

namespace {

// The word in a 24-byte slot is the null word (compare_strings would give 2).
bool is_null_word(const char* word) { return std::memcmp(word, NULL_WORD, sizeof NULL_WORD) == 0; }

// Bytes the triple adds to the reply text: its third word and one space.
std::size_t text_length(const ordstruct_* t) {
  const char* word = ordstruct_word(t, 2);
  return is_null_word(word) ? 0 : std::strlen(word) + 1;
}

// The seed: the line's triple with the lowest count, the first among equals.
ordstruct_* pick_seed(const ordstructslista_* chain) {
  ordstruct_* seed = chain->ordstruct;
  for (const ordstructslista_* node = chain->next; node != nullptr; node = node->next)
    if (node->ordstruct->count < seed->count) seed = node->ordstruct;
  return seed;
}

// A triple that once answered `seed`, or `seed` itself.
ordstruct_* answer_jump(ordstruct_* seed) {
  const int answers = number_count(seed->svar);
  if (answers == 0) return seed;
  const numberlist_* entry = seed->svar;
  for (int k = random_below(answers); k > 0; --k) entry = entry->next;
  ordstruct_* answer = ordstruct_find_number(entry->number);
  return answer != nullptr ? answer : seed;
}

}  // namespace

void prata(ordstructslista_* chain, char* reply, ordstruct_** reply_key) {
  reply[0] = '\0';
  *reply_key = nullptr;
  if (chain == nullptr) return;
  ordstructslista_ seed_node{pick_seed(chain), nullptr};
  ordstructslista_* reply_chain = nullptr;
  const bool started = ordstructslista_copy_one(&reply_chain, &seed_node) == 1;
  ordstructslista_free(chain);
  if (!started) return;
  reply_chain->ordstruct = answer_jump(reply_chain->ordstruct);

  // The text must fit the reply buffer; growth in a direction stops where it would not.
  std::size_t length = text_length(reply_chain->ordstruct);
  const std::size_t limit = LINE_SIZE - 1;

  while (!is_null_word(ordstruct_word(reply_chain->ordstruct, 1))) {
    const ordstruct_* first = reply_chain->ordstruct;
    const int candidates = ordstruct_count_before(first);
    if (candidates == 0) break;
    ordstruct_* leader = ordstruct_find_before(first, random_below(candidates));
    const std::size_t added = text_length(leader);
    if (length + added > limit) break;
    if (ordstructslista_add_before(&reply_chain, leader) == 0) break;
    length += added;
  }

  ordstructslista_* last = reply_chain;
  while (last->next != nullptr) last = last->next;
  while (!is_null_word(ordstruct_word(last->ordstruct, 2))) {
    const int candidates = ordstruct_count_after(last->ordstruct);
    if (candidates == 0) break;
    ordstruct_* follower = ordstruct_find_after(last->ordstruct, random_below(candidates));
    const std::size_t added = text_length(follower);
    if (length + added > limit) break;
    if (ordstructslista_add_after(&last->next, follower) == 0) break;
    last = last->next;
    length += added;
  }

  // The records were not needed while growing: fetch them all at once.
  for (const ordstructslista_* node = reply_chain; node != nullptr; node = node->next)
    __builtin_prefetch(node->ordstruct);
  char* end = reply;
  ordstruct_* key = reply_chain->ordstruct;
  for (const ordstructslista_* node = reply_chain; node != nullptr; node = node->next) {
    const ordstruct_* t = node->ordstruct;
    if (!is_null_word(t->ord[2])) {
      const std::size_t word = std::strlen(t->ord[2]);
      std::memcpy(end, t->ord[2], word);
      end[word] = ' ';
      end += word + 1;
    }
    if (t->count <= key->count) key = node->ordstruct;
  }
  *end = '\0';
  *reply_key = key;
  ordstructslista_free(reply_chain);
}
