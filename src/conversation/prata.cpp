#include "conversation/prata.hpp"

#include <cstring>
#include <string_view>

#include "conversation/random_source.hpp"

namespace {

// The word in a 24-byte slot is the null word (compare_strings would give 2).
bool is_null_word(const char* word) { return std::memcmp(word, NULL_WORD, sizeof NULL_WORD) == 0; }

// The word a triple adds to the reply: its third word; no data for the null word.
std::string_view reply_word(const ordstruct_* t) {
  const char* word = ordstruct_word(t, 2);
  return is_null_word(word) ? std::string_view() : std::string_view(word);
}

// The reply text, built outward from the seed's word: each word with one space behind
// it, those found growing backward in front, those found growing forward behind. The
// words come from the indexes, so the records passed need not be fetched for them.
class ReplyText {
 public:
  std::size_t length() const { return static_cast<std::size_t>(back_ - front_); }

  // The length the text would have with `word` added.
  std::size_t length_with(std::string_view word) const {
    return length() + (word.data() == nullptr ? 0 : word.size() + 1);
  }

  void prepend(std::string_view word) {
    if (word.data() == nullptr) return;
    front_ -= word.size() + 1;
    std::memcpy(front_, word.data(), word.size());
    front_[word.size()] = ' ';
  }

  void append(std::string_view word) {
    if (word.data() == nullptr) return;
    std::memcpy(back_, word.data(), word.size());
    back_[word.size()] = ' ';
    back_ += word.size() + 1;
  }

  void copy_to(char* reply) const {
    std::memcpy(reply, front_, length());
    reply[length()] = '\0';
  }

 private:
  // The text stays under LINE_SIZE bytes, so it fits either side of the middle.
  char buffer_[2 * LINE_SIZE];
  char* front_ = buffer_ + LINE_SIZE;
  char* back_ = front_;
};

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
  ReplyText text;
  text.append(reply_word(reply_chain->ordstruct));
  const std::size_t limit = LINE_SIZE - 1;

  while (!is_null_word(ordstruct_word(reply_chain->ordstruct, 1))) {
    const ordstruct_* first = reply_chain->ordstruct;
    const int candidates = ordstruct_count_before(first);
    if (candidates == 0) break;
    ordstruct_* leader = ordstruct_find_before(first, random_below(candidates));
    const std::string_view word = reply_word(leader);
    if (text.length_with(word) > limit) break;
    if (ordstructslista_add_before(&reply_chain, leader) == 0) break;
    text.prepend(word);
  }

  ordstructslista_* last = reply_chain;
  while (last->next != nullptr) last = last->next;
  while (!is_null_word(ordstruct_word(last->ordstruct, 2))) {
    const int candidates = ordstruct_count_after(last->ordstruct);
    if (candidates == 0) break;
    ordstruct_* follower = ordstruct_find_after(last->ordstruct, random_below(candidates));
    const std::string_view word = reply_word(follower);
    if (text.length_with(word) > limit) break;
    if (ordstructslista_add_after(&last->next, follower) == 0) break;
    last = last->next;
    text.append(word);
  }
  text.copy_to(reply);

  // The key: the triple with the lowest count, the last among equals. Only the counts
  // are read from the records, all asked for at once.
  ordstructslista_fetch_counts(reply_chain);
  ordstruct_* key = reply_chain->ordstruct;
  for (const ordstructslista_* node = reply_chain; node != nullptr; node = node->next)
    if (node->ordstruct->count <= key->count) key = node->ordstruct;
  *reply_key = key;
  ordstructslista_free(reply_chain);
}
