/*
 * Adds new words under the next id, with an open-addressing table of ids that place fills by each
 * word's hash.
 */
#include "store/index/vocabulary.hpp"

#include <algorithm>

#include "store/index/index_sizes.hpp"

namespace {

constexpr std::size_t MAX_WORDS = std::size_t{1} << 31;

}  // namespace

std::uint32_t Vocabulary::add(const WordBytes& word) {
  if (words_.size() == MAX_WORDS) return NO_WORD;
  // Both arrays get room before either changes, so a failure leaves no word without its key.
  if (!words_.make_room(1) || !keys_.make_room(1)) return NO_WORD;
  if ((words_.size() + 1) * 2 > slots_.size()) {
    StoreArray<std::uint32_t> grown;
    if (!grown.assign(std::max(INDEX_FIRST_SLOTS, slots_.size() * 2), NO_WORD)) return NO_WORD;
    slots_.swap(grown);
    // The new table starts empty, so the ids held so far are placed again; the new word follows
    // below.
    for (std::uint32_t id = 0; id < words_.size(); ++id) place(id);
  }
  const auto id = static_cast<std::uint32_t>(words_.size());
  words_.push_back(word);  // room was made above
  keys_.push_back(order_key(word));
  place(id);
  return id;
}

void Vocabulary::clear() {
  words_.clear();
  keys_.clear();
  slots_.clear();
}

void Vocabulary::place(std::uint32_t id) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_word(words_[id]) & mask;
  while (slots_[i] != NO_WORD) i = (i + 1) & mask;
  slots_[i] = id;
}
