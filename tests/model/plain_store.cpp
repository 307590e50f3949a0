/*
 * Learns lines as overlapping three-word records in one linked list and composes replies by
 * chaining records that share two words. remember sends each triple of a line through add_to_list,
 * and the chain it returns is what prata starts from. The reply key prata returns can go into the
 * next remember, which notes in the key's svar the number of a record from that line; later
 * replies follow those numbers through find_number. save writes the list as text and load rebuilds
 * it in an empty store. Chains and keys only point at the store's records, so they die with clear.
 */
#include "model/plain_store.hpp"

#include <algorithm>
#include <cstring>
#include <deque>

namespace plain {

namespace {

bool is_null_word(const char* word) { return compare_strings(word, NULL_WORD) == 2; }

// 0 when `a`'s last two words are `b`'s first two.
int compare_before(const Record* a, const Record* b) {
  // With a = (x, y, z) and b = (y, z, w) both pairs match, so a can stand directly before b in a
  // sentence.
  if (const int order = compare_strings_alpha(a->ord[1], b->ord[0]); order != 0) return order;
  return compare_strings_alpha(a->ord[2], b->ord[1]);
}

// 0 when `a`'s first two words are `b`'s last two.
int compare_after(const Record* a, const Record* b) {
  if (const int order = compare_strings_alpha(a->ord[0], b->ord[1]); order != 0) return order;
  return compare_strings_alpha(a->ord[1], b->ord[2]);
}

Record* create(const char words[3][WORD_SIZE], const Record* numbering) {
  auto* t = new Record;
  // The number is taken before the record is linked, so its own default 0 is not mistaken for a
  // number in use.
  t->number = free_number(numbering);
  std::memcpy(t->ord, words, sizeof t->ord);
  t->count = 1;
  return t;
}

// Bytes a triple adds to the reply text: its third word and a space.
std::size_t text_length(const Record* t) {
  // Must agree with what prata appends for a record, because the reply's length limit is checked
  // with this sum alone.
  return is_null_word(t->ord[2]) ? 0 : std::strlen(t->ord[2]) + 1;
}

// The file's tokens: runs of bytes between spaces, LFs, NULs and CRs standing right
// before an LF.
class Tokens {
 public:
  explicit Tokens(std::string_view bytes) : bytes_(bytes) {}

  bool next(std::string_view* token) {
    while (at_ < bytes_.size() && separator(at_)) ++at_;
    if (at_ == bytes_.size()) return false;
    const std::size_t start = at_;
    while (at_ < bytes_.size() && !separator(at_)) ++at_;
    *token = bytes_.substr(start, at_ - start);
    return true;
  }

 private:
  bool separator(std::size_t i) const {
    const char c = bytes_[i];
    // A CR that is not followed by an LF, even as the last byte, stays part of its token.
    if (c == '\r') return i + 1 < bytes_.size() && bytes_[i + 1] == '\n';
    return c == ' ' || c == '\n' || c == '\0';
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A decimal integer in the 32-bit range, with an optional sign.
bool integer(std::string_view token, std::int32_t* value) {
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::size_t i = 0;
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    i = 1;
  }
  // Refuses an empty token and a lone sign.
  if (i == token.size()) return false;
  std::int64_t n = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    // Capping at limit + 1 keeps n * 10 far from 64-bit overflow however many digits follow, and
    // the capped value is still out of range for either sign.
    n = std::min(n * 10 + (token[i] - '0'), limit + 1);
  }
  // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
  if (n > (negative ? limit : limit - 1)) return false;
  *value = static_cast<std::int32_t>(negative ? -n : n);
  return true;
}

void assign_token(char word[WORD_SIZE], std::string_view token) {
  word_assign(word, token.substr(0, LINE_SIZE - 1));
}

}  // namespace

void Store::clear() {
  while (head != nullptr) {
    Record* t = head;
    // The link is read before the record is deleted. The loop leaves head null, so the store can
    // be used again and a second clear does nothing.
    head = t->next;
    delete t;
  }
}

int ordcompare(const char words[3][WORD_SIZE], const Record* t) {
  // A null record compares as if it came after every triple, which lets add_to_list append at the
  // end through its ordinary insertion step.
  if (t == nullptr) return -1;
  for (int i = 0; i < 3; ++i)
    if (const int order = compare_strings_alpha(words[i], t->ord[i]); order != 0) return order;
  return 0;
}

// Gives the smallest non-negative number that no record holds. For numbers 1, 0, 2 the candidate
// rises 0, 1, 2, 3 with a restart each time, and 3 is returned; an empty list gives 0.
std::int32_t free_number(const Record* list) {
  std::int32_t candidate = 0;
  const Record* t = list;
  while (t != nullptr) {
    if (t->number == candidate) {
      ++candidate;
      t = list;  // restart: an earlier record may hold the new candidate
    } else {
      t = t->next;
    }
  }
  return candidate;
}

Record* add_to_list(const char words[3][WORD_SIZE], Record** list, const Record* numbering) {
  Record** here = list;
  for (;;) {
    Record* linked = *here;
    if (linked != nullptr && ordcompare(words, linked) == 0) {  // step 1
      ++linked->count;
      return linked;
    }
    // Reached only for an empty list, since step 3 already inserts when there is no next record.
    if (linked == nullptr) {  // step 2
      *here = create(words, numbering);
      return *here;
    }
    // Compares with the next record, not the current one, so nothing is ever placed ahead of the
    // head. Adding m, then a, then z as first words gives m, a, z: only the part after the head is
    // sorted. An equal next record gives 0 here and is counted by step 1 on the following turn.
    if (ordcompare(words, linked->next) < 0) {  // step 3
      Record* t = create(words, numbering);
      t->next = linked->next;
      linked->next = t;
      return t;
    }
    here = &linked->next;  // step 4
  }
}

Record* find_number(const Store& store, std::int32_t number) {
  for (Record* t = store.head; t != nullptr; t = t->next)
    if (t->number == number) return t;
  return nullptr;
}

std::vector<Record*> candidates_before(const Store& store, const Record* first) {
  std::deque<Record*> chain;
  // The order matters because prata picks by index: matches met as A, B, C come back as C, B, A.
  for (Record* t = store.head; t != nullptr; t = t->next)
    if (compare_before(t, first) == 0) chain.push_front(t);
  return {chain.begin(), chain.end()};
}

std::vector<Record*> candidates_after(const Store& store, const Record* last) {
  std::vector<Record*> chain;
  for (Record* t = store.head; t != nullptr; t = t->next)
    if (compare_after(t, last) == 0) chain.push_back(t);
  return chain;
}

bool answer_add(std::int32_t value, std::vector<std::int32_t>& svar) {
  for (const std::int32_t n : svar)
    if (n == value) return false;
  svar.push_back(value);
  return true;
}

Learned remember(Store& store, const char* line, Record* reply_key) {
  Learned learned;
  if (compare_strings(line, "#save") == 2) {
    learned.saved = true;
    learned.file = save(store);
    return learned;
  }
  char window[3][WORD_SIZE] = {};
  // Null words fill the window so that the line "a b" gives (null, null, a), (null, a, b) and (a,
  // b, null), one triple more than it has words.
  for (auto& word : window) std::strcpy(word, NULL_WORD);
  Record* rarest = nullptr;
  std::size_t position = 0;
  bool done = false;
  while (!done) {
    // The shift must run from the front; copying the other way round would put the last word in
    // both places.
    std::memcpy(window[0], window[1], WORD_SIZE);
    std::memcpy(window[1], window[2], WORD_SIZE);
    std::string_view token;
    if (position < LINE_SIZE) {
      std::size_t end = position;
      while (end < LINE_SIZE && line[end] != ' ' && line[end] != '\0') ++end;
      token = std::string_view(line + position, end - position);
    }
    // An empty token ends the line, so two spaces in a row also cut it there. After the last word,
    // position is already one past the terminating zero, which is why the buffer must be zero
    // beyond the line.
    if (token.empty()) {
      std::strcpy(window[2], NULL_WORD);
      done = true;
    } else {
      word_assign(window[2], token);
    }
    position += token.size() + 1;
    Record* t = add_to_list(window, &store.head, store.head);
    learned.chain.push_back(t);
    // Counts are compared as they stand at this point of the walk, and a tie keeps the earlier
    // triple.
    if (reply_key != nullptr && (rarest == nullptr || t->count < rarest->count)) rarest = t;
  }
  if (reply_key != nullptr) answer_add(rarest->number, reply_key->svar);
  return learned;
}

Record* prata(const Store& store, const std::vector<Record*>* chain, std::string* reply,
              const Draw& draw) {
  reply->clear();
  if (chain == nullptr) return nullptr;
  // The chain must hold at least one record. The rarest one becomes the seed, the first of them on
  // a tie.
  Record* seed = chain->front();
  for (Record* t : *chain)
    if (t->count < seed->count) seed = t;
  std::deque<Record*> replied{seed};
  if (!seed->svar.empty()) {
    const int k = draw(static_cast<int>(seed->svar.size()));
    // If no record holds the drawn number, the reply grows from the seed itself.
    if (Record* answer = find_number(store, seed->svar[k]); answer != nullptr)
      replied.front() = answer;
  }
  // The reply text must fit its buffer: growth in a direction stops where it would not.
  std::size_t length = text_length(replied.front());
  const std::size_t limit = LINE_SIZE - 1;
  while (compare_strings_alpha(replied.front()->ord[1], NULL_WORD) != 0) {
    const std::vector<Record*> candidates = candidates_before(store, replied.front());
    if (candidates.empty()) break;
    // The draw comes before the length check, so a candidate that is then refused has still used
    // one draw.
    Record* leader = candidates[draw(static_cast<int>(candidates.size()))];
    // This bound also ends the growth when records lead back to one another in a circle, as each
    // added word lengthens the text.
    if (length + text_length(leader) > limit) break;
    length += text_length(leader);
    replied.push_front(leader);
  }
  while (compare_strings_alpha(replied.back()->ord[2], NULL_WORD) != 0) {
    const std::vector<Record*> candidates = candidates_after(store, replied.back());
    if (candidates.empty()) break;
    Record* follower = candidates[draw(static_cast<int>(candidates.size()))];
    if (length + text_length(follower) > limit) break;
    length += text_length(follower);
    replied.push_back(follower);
  }
  Record* key = replied.front();
  for (Record* t : replied) {
    if (compare_strings(t->ord[2], NULL_WORD) != 2) {
      reply->append(t->ord[2]);
      reply->push_back(' ');
    }
    // On a tie the last record in the reply becomes the key, unlike the seed, where the first
    // wins.
    if (t->count <= key->count) key = t;
  }
  return key;
}

std::string save(const Store& store) {
  std::string file = "3";
  for (const Record* t = store.head; t != nullptr; t = t->next) {
    file += "\n";
    // A record (a, b, c) with count 2, number 5 and answer 7 becomes the line "a b c 2 5 svar: 7
    // !NULL!".
    for (const auto& word : t->ord) file += std::string(word) + " ";
    file += std::to_string(t->count) + " ";
    file += std::to_string(t->number) + " ";
    for (const std::int32_t n : t->svar) file += "svar: " + std::to_string(n) + " ";
    file += "!NULL!";
  }
  file += "\n!END!";
  return file;
}

bool load(Store& store, std::string_view bytes) {
  Tokens tokens(bytes);
  std::string_view token;
  std::int32_t version = 0;
  if (!tokens.next(&token) || !integer(token, &version) || version != 3) return false;
  // Records are linked in file order with their stored numbers, bypassing add_to_list, so neither
  // sorting nor merging happens. The store must be empty, because the first record overwrites
  // head.
  Record** tail = &store.head;
  while (tokens.next(&token)) {  // "!END!" with nothing after it ends here too
    char words[3][WORD_SIZE] = {};
    assign_token(words[0], token);
    if (!tokens.next(&token)) return true;
    assign_token(words[1], token);
    if (!tokens.next(&token)) return true;
    assign_token(words[2], token);
    std::int32_t count = 0;
    std::int32_t number = 0;
    // Both integers are read before the record is allocated, so a record cut short here adds
    // nothing, while those already linked are kept and the result is still true.
    if (!tokens.next(&token) || !integer(token, &count)) return true;
    if (!tokens.next(&token) || !integer(token, &number)) return true;
    auto* t = new Record;
    std::memcpy(t->ord, words, sizeof words);
    t->count = count;
    t->number = number;
    *tail = t;
    tail = &t->next;
    for (;;) {
      if (!tokens.next(&token)) return true;
      // Whatever token is not "svar:" closes the record and is consumed, normally "!NULL!".
      if (token != "svar:") break;
      std::int32_t answer = 0;
      if (!tokens.next(&token) || !integer(token, &answer)) return true;
      answer_add(answer, t->svar);
    }
  }
  return true;
}

bool sorted_from_second(const Store& store) {
  if (store.head == nullptr) return true;
  // The head is left out because add_to_list never moves it. Equal neighbours fail as well as
  // descending ones.
  for (const Record* t = store.head->next; t != nullptr && t->next != nullptr; t = t->next)
    if (ordcompare(t->next->ord, t) <= 0) return false;
  return true;
}

}  // namespace plain
