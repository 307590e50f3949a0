/*
 * Learns a line as overlapping word triples added to `language` and returns them as a chain in
 * line order, which prata takes over. A three-word window slides along one word per round. The
 * line's rarest triple is also recorded as an answer to `reply_key`.
 */
#include "conversation/remember.hpp"

#include <cstring>
#include <string_view>

#include "persistence/knowledge_file.hpp"

ordstructslista_* remember(const char* line, ordstruct_* reply_key) {
  // A result of 2 means equal; the null chain makes prata give an empty reply.
  if (compare_strings(line, "#save") == 2) {
    save();
    return nullptr;
  }
  return remember_sentence(line, reply_key);
}

ordstructslista_* remember_sentence(const char* line, ordstruct_* reply_key) {
  char window[3][WORD_SIZE];
  for (auto& word : window) std::strcpy(word, NULL_WORD);
  ordstructslista_* chain = nullptr;
  ordstructslista_** chain_end = &chain;
  ordstruct_* rarest = nullptr;
  std::size_t position = 0;
  bool line_ended = false;  // the last word ran to the end of the line: nothing follows
  // "a b" gives (null, null, a), (null, a, b), (a, b, null).
  for (bool done = false; !done;) {
    std::memcpy(window[0], window[1], WORD_SIZE);
    std::memcpy(window[1], window[2], WORD_SIZE);
    std::size_t length = 0;
    while (!line_ended && position + length < LINE_SIZE && line[position + length] != ' ' &&
           line[position + length] != '\0')
      ++length;
    // Two spaces in a row also end the sentence here.
    if (length == 0) {
      std::strcpy(window[2], NULL_WORD);
      done = true;
    } else {
      word_assign(window[2], std::string_view(line + position, length));
      // `position` then steps past the NUL, so the next round must not read there.
      line_ended = position + length == LINE_SIZE || line[position + length] == '\0';
    }
    position += length + 1;
    ordstruct_* t = ordstruct_add_to_list(window, &language);
    if (t == nullptr) continue;  // no memory for the record: this triple is not learned
    // After a failed add the same link is tried for the next triple.
    if (ordstructslista_add_after(chain_end, t) == 1) chain_end = &(*chain_end)->next;
    if (reply_key != nullptr && (rarest == nullptr || t->count < rarest->count)) rarest = t;
  }
  // answer_jump later draws from these numbers.
  if (reply_key != nullptr && rarest != nullptr) number_add(rarest->number, &reply_key->svar);
  return chain;
}
