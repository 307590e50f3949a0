#include "store/knowledge_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "store/ordstruct.hpp"
#include "store/record_pool.hpp"

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFF;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t hash_word(const char* word) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (; *word != '\0'; ++word) h = (h ^ static_cast<unsigned char>(*word)) * 0x100000001b3ULL;
  return mix(h);
}

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Distinct words, each with a small id. Ids are never taken back while the index lives.
class Vocabulary {
 public:
  std::uint32_t find(const char* word) const {
    if (slots_.empty()) return NONE;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_word(word) & mask;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == NONE || same(words_[id].data(), word)) return id;
    }
  }

  std::uint32_t intern(const char* word) {
    if (const std::uint32_t id = find(word); id != NONE) return id;
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    std::array<char, WORD_SIZE> copy{};
    std::memcpy(copy.data(), word, std::strlen(word));
    const auto id = static_cast<std::uint32_t>(words_.size());
    words_.push_back(copy);
    place(id);
    return id;
  }

  const char* text(std::uint32_t id) const { return words_[id].data(); }

  void clear() {
    words_ = {};
    slots_ = {};
  }

 private:
  void place(std::uint32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_word(words_[id].data()) & mask;
    while (slots_[i] != NONE) i = (i + 1) & mask;
    slots_[i] = id;
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(1024, slots_.size() * 2), NONE);
    for (std::uint32_t id = 0; id < words_.size(); ++id) place(id);
  }

  std::vector<std::array<char, WORD_SIZE>> words_;
  std::vector<std::uint32_t> slots_;  // open addressing, NONE is empty
};

// A group of record ids kept in list order: one id inline, more in an array whose
// capacity is the size rounded up to a power of two.
union Items {
  std::uint32_t one;
  std::uint32_t* many;
};

std::uint32_t items_at(const Items& items, std::uint32_t size, std::uint32_t k) {
  return size == 1 ? items.one : items.many[k];
}

void items_insert(Items& items, std::uint32_t& size, std::uint32_t at, std::uint32_t id) {
  if (size == 0) {
    items.one = id;
  } else if (size == 1) {
    auto* many = static_cast<std::uint32_t*>(std::malloc(2 * sizeof(std::uint32_t)));
    if (many == nullptr) throw std::bad_alloc();
    many[at] = id;
    many[1 - at] = items.one;
    items.many = many;
  } else {
    if (std::has_single_bit(size)) {  // full: double the capacity
      auto* grown = static_cast<std::uint32_t*>(
          std::realloc(items.many, std::size_t{size} * 2 * sizeof(std::uint32_t)));
      if (grown == nullptr) throw std::bad_alloc();
      items.many = grown;
    }
    std::memmove(items.many + at + 1, items.many + at, (size - at) * sizeof(std::uint32_t));
    items.many[at] = id;
  }
  ++size;
}

void items_free(Items& items, std::uint32_t size) {
  if (size >= 2) std::free(items.many);
}

// Two words in a row, with the records whose first two words they are (`after`:
// they can follow a record ending in these words) and the records whose last two
// words they are (`before`), each group in list order.
struct Pair {
  std::uint32_t x, y;
  std::uint32_t after_size, before_size;
  Items after, before;
};

class PairTable {
 public:
  std::uint32_t find(std::uint32_t x, std::uint32_t y) const {
    if (slots_.empty() || x == NONE || y == NONE) return NONE;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(x, y) & mask;; i = (i + 1) & mask) {
      const std::uint32_t p = slots_[i];
      if (p == NONE || (pairs_[p].x == x && pairs_[p].y == y)) return p;
    }
  }

  std::uint32_t intern(std::uint32_t x, std::uint32_t y) {
    if (const std::uint32_t p = find(x, y); p != NONE) return p;
    if ((pairs_.size() + 1) * 2 > slots_.size()) grow();
    const auto p = static_cast<std::uint32_t>(pairs_.size());
    pairs_.push_back(Pair{x, y, 0, 0, {}, {}});
    place(p);
    return p;
  }

  Pair& operator[](std::uint32_t p) { return pairs_[p]; }
  const Pair& operator[](std::uint32_t p) const { return pairs_[p]; }

  void clear() {
    for (Pair& pair : pairs_) {
      items_free(pair.after, pair.after_size);
      items_free(pair.before, pair.before_size);
    }
    pairs_ = {};
    slots_ = {};
  }

 private:
  static std::uint64_t hash(std::uint32_t x, std::uint32_t y) {
    return mix((std::uint64_t{x} << 32 | y) * 0x9e3779b97f4a7c15ULL);
  }

  void place(std::uint32_t p) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(pairs_[p].x, pairs_[p].y) & mask;
    while (slots_[i] != NONE) i = (i + 1) & mask;
    slots_[i] = p;
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(1024, slots_.size() * 2), NONE);
    for (std::uint32_t p = 0; p < pairs_.size(); ++p) place(p);
  }

  std::vector<Pair> pairs_;
  std::vector<std::uint32_t> slots_;
};

// Numbers held by the records, each with the first record in list order holding it.
class Numbers {
 public:
  bool held(std::int32_t n) const { return holder(n) != NONE; }

  std::uint32_t holder(std::int32_t n) const {
    if (n >= 0 && static_cast<std::size_t>(n) < dense_.size()) return dense_[n];
    const auto found = sparse_.find(n);
    return found == sparse_.end() ? NONE : found->second;
  }

  // Keeps an earlier holder of `n`: records come in list order.
  void add(std::int32_t n, std::uint32_t id) {
    ++records_;
    if (n >= 0 && static_cast<std::size_t>(n) >= dense_.size() &&
        static_cast<std::size_t>(n) < 2 * records_ + 1024)
      widen(static_cast<std::size_t>(n) + 1);
    if (n >= 0 && static_cast<std::size_t>(n) < dense_.size()) {
      if (dense_[n] == NONE) dense_[n] = id;
    } else {
      sparse_.try_emplace(n, id);
    }
    while (next_free_ < INT_MAX && held(next_free_)) ++next_free_;
  }

  std::int32_t smallest_free() const { return next_free_; }

  void clear() {
    dense_ = {};
    sparse_ = {};
    next_free_ = 0;
    records_ = 0;
  }

 private:
  // Numbers below `size` move from the sparse map into the dense table.
  void widen(std::size_t size) {
    dense_.resize(std::max(size, dense_.size() * 2), NONE);
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (it->first >= 0 && static_cast<std::size_t>(it->first) < dense_.size()) {
        dense_[it->first] = it->second;
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<std::uint32_t> dense_;                    // number -> record id, NONE if free
  std::unordered_map<std::int32_t, std::uint32_t> sparse_;  // negative and far numbers
  std::int32_t next_free_ = 0;
  std::size_t records_ = 0;
};

struct State {
  const ordstruct_* head = nullptr;  // the list the indexes were built for
  ordstruct_* last = nullptr;        // its last record
  bool numbers_on = true;
  bool words_on = true;
  Vocabulary vocabulary;
  PairTable pairs;
  Numbers numbers;
  struct TreeNode* order = nullptr;  // pairs with records after them, ascending
};

State& state = *new State;  // never destroyed: lives as long as the records

// The pairs that have a nonempty `after` group, in ascending order of their two words:
// a B+ tree whose inner nodes hold the first pair of each child.
constexpr int FANOUT = 64;

struct TreeNode {
  int size = 0;
  bool leaf = true;
  std::uint32_t keys[FANOUT];
  TreeNode* children[FANOUT];
};

int pair_compare(std::uint32_t p, const char* x, const char* y) {
  const Pair& pair = state.pairs[p];
  const int first = compare_strings_alpha(state.vocabulary.text(pair.x), x);
  return first != 0 ? first : compare_strings_alpha(state.vocabulary.text(pair.y), y);
}

// Index of the first key of `node` not below (x, y).
int tree_lower_bound(const TreeNode* node, const char* x, const char* y) {
  int low = 0;
  int high = node->size;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (pair_compare(node->keys[mid], x, y) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void tree_free(TreeNode* node) {
  if (node == nullptr) return;
  if (!node->leaf)
    for (int i = 0; i < node->size; ++i) tree_free(node->children[i]);
  delete node;
}

// Inserts pair `p`; returns the new right half when `node` had to split.
TreeNode* tree_insert(TreeNode* node, std::uint32_t p, const char* x, const char* y) {
  int at = tree_lower_bound(node, x, y);
  if (node->leaf) {
    std::copy_backward(node->keys + at, node->keys + node->size, node->keys + node->size + 1);
    node->keys[at] = p;
    ++node->size;
  } else {
    const int child = std::max(at - 1, 0);
    TreeNode* right = tree_insert(node->children[child], p, x, y);
    node->keys[child] = node->children[child]->keys[0];
    if (right != nullptr) {
      at = child + 1;
      std::copy_backward(node->keys + at, node->keys + node->size, node->keys + node->size + 1);
      std::copy_backward(node->children + at, node->children + node->size,
                         node->children + node->size + 1);
      node->keys[at] = right->keys[0];
      node->children[at] = right;
      ++node->size;
    }
  }
  if (node->size < FANOUT) return nullptr;
  auto* right = new TreeNode;
  right->leaf = node->leaf;
  const int half = FANOUT / 2;
  right->size = FANOUT - half;
  std::copy(node->keys + half, node->keys + FANOUT, right->keys);
  if (!node->leaf) std::copy(node->children + half, node->children + FANOUT, right->children);
  node->size = half;
  return right;
}

void order_insert(std::uint32_t p) {
  const char* x = state.vocabulary.text(state.pairs[p].x);
  const char* y = state.vocabulary.text(state.pairs[p].y);
  if (state.order == nullptr) state.order = new TreeNode;
  TreeNode* right = tree_insert(state.order, p, x, y);
  if (right == nullptr) return;
  auto* root = new (std::nothrow) TreeNode;
  if (root == nullptr) {
    tree_free(right);
    throw std::bad_alloc();
  }
  root->leaf = false;
  root->size = 2;
  root->keys[0] = state.order->keys[0];
  root->children[0] = state.order;
  root->keys[1] = right->keys[0];
  root->children[1] = right;
  state.order = root;
}

// The greatest pair of the tree below (x, y), or NONE.
std::uint32_t order_predecessor(const char* x, const char* y) {
  const TreeNode* node = state.order;
  if (node == nullptr) return NONE;
  for (;;) {
    const int below = tree_lower_bound(node, x, y) - 1;
    if (below < 0) return NONE;
    if (node->leaf) return node->keys[below];
    node = node->children[below];
  }
}

ordstruct_* record(std::uint32_t id) { return record_pool_at(id); }

void words_off() {
  state.words_on = false;
  state.pairs.clear();
  state.vocabulary.clear();
  tree_free(state.order);
  state.order = nullptr;
}

void all_off() {
  words_off();
  state.numbers_on = false;
  state.numbers.clear();
}

// Position of the first record of `items` whose word `slot` is not below `word`.
std::uint32_t items_lower_bound(const Items& items, std::uint32_t size, int slot,
                                const char* word) {
  std::uint32_t low = 0;
  std::uint32_t high = size;
  while (low < high) {
    const std::uint32_t mid = (low + high) / 2;
    if (compare_strings_alpha(record(items_at(items, size, mid))->ord[slot], word) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Adds `t` to its two groups (words on; `t` is not the head).
void groups_insert(ordstruct_* t, std::uint32_t id) {
  const std::uint32_t a = state.vocabulary.intern(t->ord[0]);
  const std::uint32_t b = state.vocabulary.intern(t->ord[1]);
  const std::uint32_t c = state.vocabulary.intern(t->ord[2]);
  const std::uint32_t first = state.pairs.intern(a, b);
  const std::uint32_t second = state.pairs.intern(b, c);
  Pair& leading = state.pairs[first];
  const bool new_in_order = leading.after_size == 0;
  items_insert(leading.after, leading.after_size,
               items_lower_bound(leading.after, leading.after_size, 2, t->ord[2]), id);
  Pair& trailing = state.pairs[second];
  items_insert(trailing.before, trailing.before_size,
               items_lower_bound(trailing.before, trailing.before_size, 0, t->ord[0]), id);
  if (new_in_order) order_insert(first);
}

// Word ids of two words, NONE for a word no record holds.
void find_ids(const char* x, const char* y, std::uint32_t* ix, std::uint32_t* iy) {
  *ix = state.vocabulary.find(x);
  *iy = *ix == NONE ? NONE : state.vocabulary.find(y);
}

void append(ordstruct_* t, std::uint32_t id) {
  if (id == NONE) {
    all_off();  // a record from elsewhere has no id to index it by
    return;
  }
  if (state.numbers_on) state.numbers.add(t->number, id);
  if (state.words_on) {
    if (state.head == t) {
      state.vocabulary.intern(t->ord[0]);
      state.vocabulary.intern(t->ord[1]);
      state.vocabulary.intern(t->ord[2]);
    } else if (state.last != state.head && ordstruct_ordcompare(t->ord, state.last) <= 0) {
      words_off();  // out of order: only the walks give what the walks give
    } else {
      groups_insert(t, id);
    }
  }
  state.last = t;
}

// Brings the index to the list headed by `head` when `t` has just joined it.
bool follows(const ordstruct_* head, const ordstruct_* t) {
  if (state.head == head) return true;
  if (state.head == nullptr && head == t) {
    state.head = head;
    return true;
  }
  index_rebuild(const_cast<ordstruct_*>(head));
  return false;
}

}  // namespace

void index_rebuild(ordstruct_* head) {
  all_off();
  state.head = head;
  state.last = nullptr;
  state.numbers_on = true;
  state.words_on = true;
  try {
    for (ordstruct_* t = head; t != nullptr; t = t->next) append(t, record_pool_id(t));
  } catch (const std::bad_alloc&) {
    all_off();
  }
}

bool index_numbers_ready(const ordstruct_* head) { return state.numbers_on && state.head == head; }

bool index_words_ready(const ordstruct_* head) { return state.words_on && state.head == head; }

void index_note_appended(ordstruct_* head, ordstruct_* t, std::uint32_t id) {
  if (!follows(head, t)) return;
  try {
    append(t, id);
  } catch (const std::bad_alloc&) {
    all_off();
  }
}

void index_note_walk_inserted(ordstruct_* head, ordstruct_* t, std::uint32_t id) {
  if (!follows(head, t)) return;
  words_off();
  try {
    if (state.numbers_on) state.numbers.add(t->number, id);
  } catch (const std::bad_alloc&) {
    all_off();
  }
  if (t->next == nullptr) state.last = t;
}

std::int32_t index_smallest_free_number() { return state.numbers.smallest_free(); }

ordstruct_* index_find_number(std::int32_t number) {
  const std::uint32_t id = state.numbers.holder(number);
  return id == NONE ? nullptr : record(id);
}

ordstruct_* index_find_words(const char words[3][WORD_SIZE], ordstruct_** after) {
  ordstruct_* head = const_cast<ordstruct_*>(state.head);
  *after = head;
  if (head == nullptr) return nullptr;
  if (ordstruct_ordcompare(words, head) == 0) return head;
  std::uint32_t a = NONE;
  std::uint32_t b = NONE;
  find_ids(words[0], words[1], &a, &b);
  const std::uint32_t p = state.pairs.find(a, b);
  if (p != NONE && state.pairs[p].after_size > 0) {
    const Pair& pair = state.pairs[p];
    const std::uint32_t at = items_lower_bound(pair.after, pair.after_size, 2, words[2]);
    if (at < pair.after_size) {
      ordstruct_* t = record(items_at(pair.after, pair.after_size, at));
      if (same(t->ord[2], words[2])) return t;
    }
    if (at > 0) {
      *after = record(items_at(pair.after, pair.after_size, at - 1));
      return nullptr;
    }
  }
  const std::uint32_t q = order_predecessor(words[0], words[1]);
  if (q != NONE) {
    const Pair& pair = state.pairs[q];
    *after = record(items_at(pair.after, pair.after_size, pair.after_size - 1));
  }
  return nullptr;
}

void index_note_inserted(ordstruct_* t, std::uint32_t id) {
  try {
    if (state.head == nullptr) state.head = t;
    if (state.numbers_on) state.numbers.add(t->number, id);
    if (t == state.head) {
      state.vocabulary.intern(t->ord[0]);
      state.vocabulary.intern(t->ord[1]);
      state.vocabulary.intern(t->ord[2]);
    } else {
      groups_insert(t, id);
    }
  } catch (const std::bad_alloc&) {
    all_off();
  }
  if (t->next == nullptr) state.last = t;
}

int index_count_before(const ordstruct_* first) {
  const ordstruct_* head = state.head;
  int count = head != nullptr && same(head->ord[1], first->ord[0]) &&
              same(head->ord[2], first->ord[1]);
  std::uint32_t x = NONE;
  std::uint32_t y = NONE;
  find_ids(first->ord[0], first->ord[1], &x, &y);
  if (const std::uint32_t p = state.pairs.find(x, y); p != NONE)
    count += static_cast<int>(state.pairs[p].before_size);
  return count;
}

ordstruct_* index_find_before(const ordstruct_* first, int k) {
  const ordstruct_* head = state.head;
  const bool head_fits = head != nullptr && same(head->ord[1], first->ord[0]) &&
                         same(head->ord[2], first->ord[1]);
  std::uint32_t x = NONE;
  std::uint32_t y = NONE;
  find_ids(first->ord[0], first->ord[1], &x, &y);
  const std::uint32_t p = state.pairs.find(x, y);
  const std::uint32_t size = p == NONE ? 0 : state.pairs[p].before_size;
  // Index 0 is the last of them in list order; the head, when it fits, is the first.
  const auto position = static_cast<std::uint32_t>(static_cast<int>(size) + head_fits - 1 - k);
  if (head_fits && position == 0) return const_cast<ordstruct_*>(head);
  return record(items_at(state.pairs[p].before, size, position - head_fits));
}

int index_count_after(const ordstruct_* last) {
  const ordstruct_* head = state.head;
  int count = head != nullptr && same(head->ord[0], last->ord[1]) &&
              same(head->ord[1], last->ord[2]);
  std::uint32_t x = NONE;
  std::uint32_t y = NONE;
  find_ids(last->ord[1], last->ord[2], &x, &y);
  if (const std::uint32_t p = state.pairs.find(x, y); p != NONE)
    count += static_cast<int>(state.pairs[p].after_size);
  return count;
}

ordstruct_* index_find_after(const ordstruct_* last, int k) {
  const ordstruct_* head = state.head;
  const bool head_fits = head != nullptr && same(head->ord[0], last->ord[1]) &&
                         same(head->ord[1], last->ord[2]);
  if (head_fits && k == 0) return const_cast<ordstruct_*>(head);
  std::uint32_t x = NONE;
  std::uint32_t y = NONE;
  find_ids(last->ord[1], last->ord[2], &x, &y);
  const std::uint32_t p = state.pairs.find(x, y);
  return record(items_at(state.pairs[p].after, state.pairs[p].after_size,
                         static_cast<std::uint32_t>(k - head_fits)));
}
