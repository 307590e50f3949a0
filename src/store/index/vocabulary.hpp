// The vocabulary: the distinct words of the indexed records, each with a small id, its
// bytes and its order key. An id, once given, stands for its word until clear(); ids
// are 0, 1, 2 ... in the order the words came, and fit 31 bits (the member groups keep
// them so). Adding a word may move the words: a text() pointer lasts until then.
#pragma once
#include <cstdint>

#include "store/store_array.hpp"
#include "store/index/word_key.hpp"

// No word: the id of a word the vocabulary does not hold.
inline constexpr std::uint32_t NO_WORD = 0xFFFFFFFF;

class Vocabulary {
 public:
  // The word's id, or NO_WORD.
  std::uint32_t find(const WordBytes& word) const {
    if (slots_.empty()) return NO_WORD;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_word(word) & mask;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == NO_WORD || words_[id] == word) return id;
    }
  }

  std::uint32_t find(const char* slot) const { return find(load_word(slot)); }

  // The word's id, the word added when new; NO_WORD, nothing changed, without memory
  // or when 2^31 words are held.
  std::uint32_t intern(const WordBytes& word) {
    const std::uint32_t id = find(word);
    return id != NO_WORD ? id : add(word);
  }
  std::uint32_t intern(const char* slot) { return intern(load_word(slot)); }

  const char* text(std::uint32_t id) const { return words_[id].text(); }
  std::uint64_t key(std::uint32_t id) const { return keys_[id]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(words_.size()); }

  void clear();

 private:
  std::uint32_t add(const WordBytes& word);  // a word find did not find
  void place(std::uint32_t id);

  StoreArray<WordBytes> words_;
  StoreArray<std::uint64_t> keys_;
  StoreArray<std::uint32_t> slots_;  // open addressing, at most half full, NO_WORD is empty
};
