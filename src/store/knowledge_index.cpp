#include "store/knowledge_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "store/allocation.hpp"
#include "store/fetch_ahead.hpp"
#include "store/large_block.hpp"
#include "store/ordstruct.hpp"
#include "store/record_pool.hpp"

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFF;

#if defined(PRATA_SMALL_BLOCKS)
// Tables that start small and numbers that leave the dense table early, so that a test
// or fuzz input of a few records crosses every growth of the index.
constexpr std::size_t FIRST_SLOTS = 16;
constexpr int NUMBER_CHUNK_BITS = 6;
constexpr std::size_t DENSE_FREE_NUMBERS = 64;
#else
constexpr std::size_t FIRST_SLOTS = 1024;  // of the word and pair tables
constexpr int NUMBER_CHUNK_BITS = 14;
constexpr std::size_t DENSE_FREE_NUMBERS = std::size_t{1} << 20;
#endif

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A word zero-padded to its 24-byte slot, read as three 64-bit parts, so that
// hashing and comparing words take a few instructions.
struct WordBytes {
  std::uint64_t part[3];

  bool operator==(const WordBytes&) const = default;
  const char* text() const { return reinterpret_cast<const char*>(part); }
};

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// The high bit of each byte of `v` that is not zero.
std::uint64_t nonzero_bytes(std::uint64_t v) { return (v | ((v & ~HIGHS) + ~HIGHS)) & HIGHS; }

// The high bit of the first zero byte of `v` (the lowest one, the parts being
// little-endian) and maybe of bytes above it; 0 when no byte is zero.
std::uint64_t zero_bytes(std::uint64_t v) { return (v - ONES) & ~v & HIGHS; }

// `v` with the bytes from its first zero byte on cleared; `zero` is zero_bytes(v) != 0.
std::uint64_t keep_below(std::uint64_t v, std::uint64_t zero) {
  const int bits = std::countr_zero(zero) & ~7;  // the zero byte's first bit
  return bits == 0 ? 0 : v & (~std::uint64_t{0} >> (64 - bits));
}

// The word in `slot` (a 24-byte word slot), with the bytes after its end cleared.
WordBytes load_word(const char* slot) {
  WordBytes w;
  std::memcpy(w.part, slot, sizeof w.part);
  if (const std::uint64_t zero = zero_bytes(w.part[0]); zero != 0) {
    w.part[0] = keep_below(w.part[0], zero);
    w.part[1] = 0;
    w.part[2] = 0;
  } else if (const std::uint64_t zero1 = zero_bytes(w.part[1]); zero1 != 0) {
    w.part[1] = keep_below(w.part[1], zero1);
    w.part[2] = 0;
  } else if (const std::uint64_t zero2 = zero_bytes(w.part[2]); zero2 != 0) {
    w.part[2] = keep_below(w.part[2], zero2);
  }
  return w;
}

std::uint64_t hash_word(const WordBytes& w) {
  return mix(w.part[0] * 0x9e3779b97f4a7c15ULL ^ w.part[1] * 0xc2b2ae3d27d4eb4fULL ^
             w.part[2] * 0x165667b19e3779f9ULL);
}

// The first eight bytes of a word as one number that orders words as
// compare_strings_alpha does wherever two numbers differ; equal numbers leave the
// order to the full comparison. Signed bytes become unsigned by flipping the top bit,
// and missing bytes count as zero, so a word sorts before its longer continuations.
std::uint64_t order_key(const WordBytes& w) {
  const std::uint64_t first = w.part[0];
  return __builtin_bswap64(first ^ nonzero_bytes(first));
}

// Distinct words, each with a small id. Ids are never taken back while the index lives.
class Vocabulary {
 public:
  std::uint32_t find(const WordBytes& word) const {
    if (slots_.empty()) return NONE;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_word(word) & mask;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == NONE || words_[id] == word) return id;
    }
  }

  std::uint32_t find(const char* slot) const { return find(load_word(slot)); }

  std::uint32_t intern(const WordBytes& word) {
    if (const std::uint32_t id = find(word); id != NONE) return id;
    if (words_.size() == MAX_WORDS) throw std::bad_alloc();  // the index gives up
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    const auto id = static_cast<std::uint32_t>(words_.size());
    words_.push_back(word);
    keys_.push_back(order_key(word));
    place(id);
    return id;
  }

  std::uint32_t intern(const char* slot) { return intern(load_word(slot)); }

  const char* text(std::uint32_t id) const { return words_[id].text(); }
  std::uint64_t key(std::uint32_t id) const { return keys_[id]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(words_.size()); }

  void clear() {
    words_ = {};
    keys_ = {};
    slots_ = {};
  }

 private:
  void place(std::uint32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_word(words_[id]) & mask;
    while (slots_[i] != NONE) i = (i + 1) & mask;
    slots_[i] = id;
  }

  void grow() {
    slots_.assign(std::max(FIRST_SLOTS, slots_.size() * 2), NONE);
    for (std::uint32_t id = 0; id < words_.size(); ++id) place(id);
  }

  // Ids fit 31 bits, as the groups keep them (see Items).
  static constexpr std::size_t MAX_WORDS = std::size_t{1} << 31;

  std::vector<WordBytes> words_;  // text() points in here: no word is added while one is used
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> slots_;  // open addressing, NONE is empty
};

// A word being looked for: its id (NONE when no record holds it), order key and text.
struct Word {
  std::uint32_t id;
  std::uint64_t key;
  const char* text;
};

// A record in a group, with the word that orders the group: its third word in an
// `after` group, its first word in a `before` group.
struct Member {
  std::uint32_t word;
  std::uint32_t record;
};

// Capacity of the array holding `size` members (2 or more): the size itself up to 8,
// then rounded up to one of four steps per power of two, so that little room is left.
std::uint32_t capacity_for(std::uint32_t size) {
  const int shift = std::max(0, static_cast<int>(std::bit_width(size - 1)) - 3);
  return (((size - 1) >> shift) + 1) << shift;
}

// Where member arrays come from. Each holds `capacity` members behind one slot for
// their number (see Items). Arrays up to LARGE members are cut from large blocks
// (see large_block.hpp), one size class per capacity, and a released array waits on its
// class's list for the next array of that class: no allocator header, no search. Larger
// arrays, and every array in sanitizer builds (so that an overrun is caught), come from
// malloc.
class MemberArena {
 public:
  Member* obtain(std::uint32_t capacity) {
    if (direct(capacity)) {
      auto* block = static_cast<Member*>(std::malloc(bytes_for(capacity)));
      if (block == nullptr) throw std::bad_alloc();
      return block;
    }
    const std::uint32_t kind = size_class(capacity);
    if (Free* block = free_[kind]; block != nullptr) {
      free_[kind] = block->next;
      return reinterpret_cast<Member*>(block);
    }
    const std::size_t bytes = bytes_for(capacity);
    if (static_cast<std::size_t>(end_ - next_) < bytes) add_chunk();
    char* block = next_;
    next_ += bytes;
    return reinterpret_cast<Member*>(block);
  }

  void release(Member* block, std::uint32_t capacity) {
    if (direct(capacity)) {
      std::free(block);
      return;
    }
    Free*& list = free_[size_class(capacity)];
    list = new (block) Free{list};
  }

  // The array `block`, its first `used` slots in use, moved into one of `capacity`.
  Member* move(Member* block, std::uint32_t used, std::uint32_t old_capacity,
               std::uint32_t capacity) {
    if (direct(old_capacity) && direct(capacity)) {
      auto* moved = static_cast<Member*>(std::realloc(block, bytes_for(capacity)));
      if (moved == nullptr) throw std::bad_alloc();
      return moved;
    }
    Member* moved = obtain(capacity);
    std::memcpy(moved, block, used * sizeof(Member));
    release(block, old_capacity);
    return moved;
  }

  // Forgets every array cut from the chunks; those from malloc must be released first.
  void clear() {
    for (void* chunk : chunks_) large_block_release(chunk, CHUNK);
    chunks_.clear();
    std::fill(std::begin(free_), std::end(free_), nullptr);
    next_ = end_ = nullptr;
  }

 private:
  struct Free {
    Free* next;
  };

  static constexpr std::uint32_t LARGE = 8192;
  static constexpr std::size_t CHUNK = std::size_t{2} << 20;
  static constexpr std::uint32_t CLASSES = 9 + 4 * 11;  // capacities 2..8, then 4 per octave

  static std::size_t bytes_for(std::uint32_t capacity) {
    return (std::size_t{capacity} + 1) * sizeof(Member);
  }

  static bool direct([[maybe_unused]] std::uint32_t capacity) {
#ifdef PRATA_SANITIZED
    return true;
#else
    return capacity > LARGE;
#endif
  }

  // The class of a capacity that capacity_for gives, at most LARGE.
  static std::uint32_t size_class(std::uint32_t capacity) {
    if (capacity <= 8) return capacity;
    const int shift = static_cast<int>(std::bit_width(capacity - 1)) - 3;
    return 9 + static_cast<std::uint32_t>(shift - 1) * 4 + ((capacity >> shift) - 5);
  }

  void add_chunk() {
    chunks_.reserve(chunks_.size() + 1);
    void* chunk = large_block_obtain(CHUNK);
    if (chunk == nullptr) throw std::bad_alloc();
    chunks_.push_back(chunk);  // the last one's rest is left
    next_ = static_cast<char*>(chunk);
    end_ = next_ + CHUNK;
  }

  std::vector<void*> chunks_;
  Free* free_[CLASSES] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
};

MemberArena& arena = *new MemberArena;  // never destroyed: lives as long as the index

// A group of members in list order, in eight bytes: none (all zero); one, held in
// place (its record in the high half, its word in the low half shifted up a bit, the
// lowest bit set: words have 31-bit ids); or more, in an array from the arena whose
// first slot holds their number: then the address (arrays start on 8-byte boundaries,
// and addresses take 48 bits) with that number in the top 16 bits as well when it fits
// (0 there: read it from the array), so that a step that counts the group reads only
// the array's member. Sanitizer builds keep the bare address, which their leak check
// knows for a pointer.
class Items {
 public:
  std::uint32_t size() const {
    if (bits_ == 0) return 0;
    if (held_in_place()) return 1;
    const auto size = static_cast<std::uint32_t>(bits_ >> ADDRESS_BITS);
    return size != 0 ? size : array()[0].word;
  }

  Member at(std::uint32_t k) const {
    if (!held_in_place()) return array()[k + 1];
    return Member{static_cast<std::uint32_t>(bits_) >> 1, static_cast<std::uint32_t>(bits_ >> 32)};
  }

  void insert(std::uint32_t at, Member member) {
    const std::uint32_t size = this->size();
    if (size == 0) {
      bits_ = std::uint64_t{member.record} << 32 | std::uint64_t{member.word} << 1 | 1;
      return;
    }
    if (size == 1) {
      Member* many = arena.obtain(capacity_for(2));
      many[0] = Member{2, 0};
      many[1 + at] = member;
      many[2 - at] = this->at(0);
      point_to(many, 2);
      return;
    }
    Member* many = array();
    if (const std::uint32_t grown = capacity_for(size + 1); grown != capacity_for(size))
      many = arena.move(many, size + 1, capacity_for(size), grown);
    std::memmove(many + at + 2, many + at + 1, (size - at) * sizeof(Member));
    many[at + 1] = member;
    many[0].word = size + 1;
    point_to(many, size + 1);
  }

  // The members in order when they are in an array, else null.
  const Member* members() const { return in_array() ? array() + 1 : nullptr; }

  void release() {
    if (in_array()) arena.release(array(), capacity_for(size()));
    bits_ = 0;
  }

 private:
  static constexpr int ADDRESS_BITS = 48;
  static constexpr std::uint64_t ADDRESS_MASK = (std::uint64_t{1} << ADDRESS_BITS) - 1;
#ifdef PRATA_SANITIZED
  static constexpr std::uint32_t LARGEST_SIZE_KEPT = 0;
#else
  static constexpr std::uint32_t LARGEST_SIZE_KEPT = 0xFFFF;
#endif

  bool held_in_place() const { return (bits_ & 1) != 0; }
  bool in_array() const { return bits_ != 0 && !held_in_place(); }
  Member* array() const {
    return reinterpret_cast<Member*>(static_cast<std::uintptr_t>(bits_ & ADDRESS_MASK));
  }

  void point_to(Member* many, std::uint32_t size) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(many));
    if ((address & ~ADDRESS_MASK) != 0) throw std::bad_alloc();  // the index gives up
    const std::uint64_t kept = size <= LARGEST_SIZE_KEPT ? size : 0;
    bits_ = address | kept << ADDRESS_BITS;
  }

  std::uint64_t bits_ = 0;
};

// A table of entries in a large block (see large_block.hpp), each set to `empty` at first.
template <class T>
class LargeTable {
 public:
  LargeTable() = default;

  LargeTable(std::size_t size, const T& empty)
      : entries_(static_cast<T*>(large_block_obtain(size * sizeof(T)))), size_(size) {
    if (entries_ == nullptr) throw std::bad_alloc();
    std::uninitialized_fill_n(entries_, size, empty);
  }

  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;

  LargeTable& operator=(LargeTable&& other) noexcept {
    swap(other);
    return *this;
  }

  ~LargeTable() { large_block_release(entries_, size_ * sizeof(T)); }

  void swap(LargeTable& other) noexcept {
    std::swap(entries_, other.entries_);
    std::swap(size_, other.size_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return entries_[i]; }
  const T* data() const { return entries_; }
  T* begin() { return entries_; }
  T* end() { return entries_ + size_; }

 private:
  T* entries_ = nullptr;
  std::size_t size_ = 0;
};

// Two words in a row, with the records whose first two words they are (`after`: they
// can follow a record ending in these words) and the records whose last two words they
// are (`before`), each group in list order.
struct Pair {
  std::uint32_t x, y;
  Items after, before;
};

// The pairs, stored in the open-addressing table itself so that finding one touches
// one place in memory. A rehash moves them: pointers last until the next intern.
class PairTable {
 public:
  Pair* find(std::uint32_t x, std::uint32_t y) {
    if (table_.empty() || x == NONE || y == NONE) return nullptr;
    for (std::size_t i = slot(x, y);; i = i + 1 == table_.size() ? 0 : i + 1) {
      Pair& pair = table_[i];
      if (pair.x == NONE) return nullptr;
      if (pair.x == x && pair.y == y) return &pair;
    }
  }

  // Asks for the place where the pair (x, y) is looked for first. An empty table asks
  // for the null pointer, which does no harm.
  void prefetch(std::uint32_t x, std::uint32_t y) const {
    const std::uintptr_t place =
        reinterpret_cast<std::uintptr_t>(table_.data()) + slot(x, y) * sizeof(Pair);
    fetch_ahead(reinterpret_cast<const void*>(place), sizeof(Pair));
  }

  // Room for `more` pairs without a rehash.
  void reserve(std::size_t more) {
    if ((size_ + more) * 5 <= table_.size() * 4) return;
    ++moves_;
    LargeTable<Pair> old(std::max(FIRST_SLOTS, table_.size() * 2), Pair{NONE, NONE, {}, {}});
    old.swap(table_);
    for (const Pair& pair : old)
      if (pair.x != NONE) *place(pair.x, pair.y) = pair;
  }

  // The pair (x, y), added empty if new; call reserve first.
  Pair* intern(std::uint32_t x, std::uint32_t y) {
    if (Pair* pair = find(x, y); pair != nullptr) return pair;
    Pair* pair = place(x, y);
    *pair = Pair{x, y, {}, {}};
    ++size_;
    return pair;
  }

  // Calls `f` for every pair, in no particular order.
  template <class F>
  void for_each(F f) const {
    for (const Pair* pair = table_.data(); pair != table_.data() + table_.size(); ++pair)
      if (pair->x != NONE) f(*pair);
  }

  // Changes whenever the pairs move, so that a pointer kept from before can be told stale.
  std::uint64_t moves() const { return moves_; }

  void clear() {
    ++moves_;
    for (Pair& pair : table_) {
      if (pair.x == NONE) continue;
      pair.after.release();
      pair.before.release();
    }
    arena.clear();
    table_ = LargeTable<Pair>();
    size_ = 0;
  }

 private:
  std::size_t slot(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t h = mix((std::uint64_t{x} << 32 | y) * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(((h >> 32) * table_.size()) >> 32);
  }

  Pair* place(std::uint32_t x, std::uint32_t y) {
    std::size_t i = slot(x, y);
    while (table_[i].x != NONE) i = i + 1 == table_.size() ? 0 : i + 1;
    return &table_[i];
  }

  LargeTable<Pair> table_;  // at most four fifths full; x == NONE marks a free slot
  std::size_t size_ = 0;
  std::uint64_t moves_ = 0;  // rehashes so far
};

// Record ids by number for the numbers 0 to size() - 1, NONE where no record holds one,
// kept in chunks that never move, so that growing copies nothing.
class DenseNumbers {
 public:
  std::size_t size() const { return size_; }
  std::uint32_t at(std::size_t n) const { return chunks_[n >> CHUNK_BITS][n & CHUNK_MASK]; }
  std::uint32_t& at(std::size_t n) { return chunks_[n >> CHUNK_BITS][n & CHUNK_MASK]; }

  // Grows to `size` numbers, the new ones held by no record.
  void grow(std::size_t size) {
    while (chunks_.size() << CHUNK_BITS < size) {
      chunks_.push_back(std::unique_ptr<std::uint32_t[]>(new std::uint32_t[CHUNK]));
      std::fill_n(chunks_.back().get(), CHUNK, NONE);
    }
    size_ = std::max(size_, size);
  }

  void clear() {
    std::vector<std::unique_ptr<std::uint32_t[]>>().swap(chunks_);
    size_ = 0;
  }

 private:
  static constexpr int CHUNK_BITS = NUMBER_CHUNK_BITS;
  static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_BITS;
  static constexpr std::size_t CHUNK_MASK = CHUNK - 1;

  std::vector<std::unique_ptr<std::uint32_t[]>> chunks_;
  std::size_t size_ = 0;
};

// Numbers held by the records, each with the first record in list order holding it.
class Numbers {
 public:
  std::uint32_t holder(std::int32_t n) {
    settle();
    return settled_holder(n);
  }

  // Keeps an earlier holder of `n`: records come in list order. The number is settled a
  // few adds later, so that the place it is kept at can be fetched from memory meanwhile.
  void add(std::int32_t n, std::uint32_t id) {
    if (waiting_size_ == WAITING) settle();
    if (is_dense(n)) fetch_ahead(&dense_.at(n));
    waiting_[waiting_size_++] = {n, id};
  }

  std::int32_t smallest_free() {
    settle();
    return next_free_;
  }

  void clear() {
    dense_.clear();
    sparse_ = {};
    next_free_ = 0;
    records_ = 0;
    waiting_size_ = 0;
  }

 private:
  // Whether `n` is kept in the dense table rather than in the sparse map.
  bool is_dense(std::int32_t n) const {
    return n >= 0 && static_cast<std::size_t>(n) < dense_.size();
  }

  std::uint32_t settled_holder(std::int32_t n) const {
    if (is_dense(n)) return dense_.at(n);
    const auto found = sparse_.find(n);
    return found == sparse_.end() ? NONE : found->second;
  }

  void settle() {
    for (std::uint32_t i = 0; i < waiting_size_; ++i) settle(waiting_[i].n, waiting_[i].id);
    waiting_size_ = 0;
  }

  void settle(std::int32_t n, std::uint32_t id) {
    ++records_;
    // Numbers up to a little past the count of records stay dense: those are the ones
    // the smallest free number can reach. A loaded file's numbers come in any order.
    if (n >= 0 && static_cast<std::size_t>(n) >= dense_.size() &&
        static_cast<std::size_t>(n) < 4 * records_ + DENSE_FREE)
      widen(static_cast<std::size_t>(n) + 1);
    if (is_dense(n)) {
      if (dense_.at(n) == NONE) dense_.at(n) = id;
    } else {
      sparse_.try_emplace(n, id);
    }
    while (next_free_ < INT_MAX && settled_holder(next_free_) != NONE) ++next_free_;
  }

  // Numbers below `size` move from the sparse map into the dense table.
  void widen(std::size_t size) {
    dense_.grow(std::max(size, dense_.size() + dense_.size() / 2));
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (is_dense(it->first)) {
        dense_.at(it->first) = it->second;
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static constexpr std::size_t DENSE_FREE = DENSE_FREE_NUMBERS;

  struct Waiting {
    std::int32_t n;
    std::uint32_t id;
  };
  static constexpr std::uint32_t WAITING = 16;

  DenseNumbers dense_;
  std::unordered_map<std::int32_t, std::uint32_t> sparse_;  // negative and far numbers
  Waiting waiting_[WAITING];  // added, not settled yet, in the order they came
  std::uint32_t waiting_size_ = 0;
  std::int32_t next_free_ = 0;
  std::size_t records_ = 0;
};

// A record whose word ids are known, so that asking about it needs no word lookups.
struct Known {
  const ordstruct_* record = nullptr;
  std::uint32_t ids[3] = {NONE, NONE, NONE};
};

// The group of the last question asked about a record, for the question that follows.
struct Answer {
  const ordstruct_* probe = nullptr;
  std::uint32_t ids[3] = {NONE, NONE, NONE};  // the probe's words
  bool after = false;
  const Items* group = nullptr;  // the pair's `after` or `before` group, empty without the pair
  bool head_fits = false;
  std::uint64_t moves = 0;  // the pairs' moves when it was asked: `group` is stale after one
};

// A word met lately, with what the vocabulary knows of it.
struct Recent {
  WordBytes bytes{};
  std::uint32_t id = NONE;
  std::uint64_t key = 0;
};

// What a lookup by words that found nothing knows of where the new record goes.
struct Pending {
  bool valid = false;
  WordBytes bytes[3];
  std::uint32_t ids[3];  // NONE for a word no record holds yet
  Pair* leading;         // the pair of the first two words, or null
  std::uint32_t at;      // where the record goes in that pair's `after` group
};

// The first pair of the record appended last, while the pairs have not moved since.
struct LastLeading {
  Pair* pair = nullptr;
  std::uint64_t moves = 0;
};

struct State {
  const ordstruct_* head = nullptr;  // the list the indexes were built for
  ordstruct_* last = nullptr;        // its last record when it was last settled
  bool numbers_on = true;
  bool words_on = true;
  std::uint32_t head_ids[3] = {NONE, NONE, NONE};
  Vocabulary vocabulary;
  PairTable pairs;
  Numbers numbers;
  Known known;
  Answer answer;
  Recent recent[3];  // the words of the last lookup by words
  LastLeading last_leading;  // the first pair of the record appended last
  // Records linked at the end (a loaded file: they stand in memory in list order) and
  // linked in between (learned: they stand in memory in the order they were learned).
  std::size_t appended = 0;
  std::size_t inserted = 0;
  const ordstruct_* last_ids_record = nullptr;  // the record whose word ids last_ids are
  std::uint32_t last_ids[3] = {NONE, NONE, NONE};
  Pending pending;   // what that lookup found out for the insertion that follows
};

State& state = *new State;  // never destroyed: lives as long as the records

ordstruct_* record(std::uint32_t id) { return record_pool_at(id); }

Word word_of(std::uint32_t id) {
  return Word{id, state.vocabulary.key(id), state.vocabulary.text(id)};
}

// Looks up word `slot` of a lookup by words: a line's windows overlap by two words, so
// most of them were met in the lookup before.
Word look_up_recent(const char* text, int slot) {
  const WordBytes bytes = load_word(text);
  Word word{NONE, 0, text};
  bool met = false;
  for (const Recent& recent : state.recent) {
    if (recent.id != NONE && recent.bytes == bytes) {
      word.id = recent.id;
      word.key = recent.key;
      met = true;
      break;
    }
  }
  if (!met) {
    word.id = state.vocabulary.find(bytes);
    word.key = order_key(bytes);
  }
  state.pending.bytes[slot] = bytes;
  state.pending.ids[slot] = word.id;
  return word;
}

// The order of member word `id` against `word`, as compare_strings_alpha gives it.
int word_order(std::uint32_t id, const Word& word) {
  if (id == word.id) return 0;
  const std::uint64_t key = state.vocabulary.key(id);
  if (key != word.key) return key < word.key ? -1 : 1;
  return compare_strings_alpha(state.vocabulary.text(id), word.text);
}

// Position of the first member of `items` whose word is not below `word`.
std::uint32_t items_lower_bound(const Items& items, const Word& word) {
  std::uint32_t low = 0;
  std::uint32_t high = items.size();
  const Member* many = items.members();
  while (low < high) {
    const std::uint32_t mid = (low + high) / 2;
    // Both places the next step may look at are asked for now, so that in a large group
    // the search does not wait for each line in turn.
    if (many != nullptr && high - low > 16) {
      fetch_ahead(many + (low + mid) / 2);
      fetch_ahead(many + (mid + 1 + high) / 2);
    }
    if (word_order(items.at(mid).word, word) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void forget_answers() {
  state.known = Known{};
  state.answer = Answer{};
  state.pending.valid = false;
}

void words_off() {
  state.words_on = false;
  state.last_ids_record = nullptr;
  for (Recent& recent : state.recent) recent = Recent{};
  state.pairs.clear();
  state.vocabulary.clear();
  forget_answers();
}

void all_off() {
  words_off();
  state.numbers_on = false;
  state.numbers.clear();
  state.appended = 0;
  state.inserted = 0;
}

void intern_words(const ordstruct_* t, std::uint32_t ids[3]) {
  for (int i = 0; i < 3; ++i) ids[i] = state.vocabulary.intern(t->ord[i]);
}

// Adds `t` to its two groups (words on; `t` is not the head), using what the lookup
// before it found out when `pending` is given.
void groups_insert(const ordstruct_* t, std::uint32_t id, const Pending* pending) {
  std::uint32_t ids[3];
  if (pending != nullptr) {
    for (int i = 0; i < 3; ++i)
      ids[i] = pending->ids[i] != NONE ? pending->ids[i]
                                       : state.vocabulary.intern(pending->bytes[i]);
  } else {
    intern_words(t, ids);
  }
  state.pairs.reserve(2);  // the lookup made this room already when `pending` is given
  const bool leading_known = pending != nullptr && pending->leading != nullptr;
  Pair& leading = leading_known ? *pending->leading : *state.pairs.intern(ids[0], ids[1]);
  Pair& trailing = *state.pairs.intern(ids[1], ids[2]);
  const std::uint32_t at =
      leading_known ? pending->at : items_lower_bound(leading.after, word_of(ids[2]));
  leading.after.insert(at, Member{ids[2], id});
  trailing.before.insert(items_lower_bound(trailing.before, word_of(ids[0])), Member{ids[0], id});
}

// The ids of an appended record's words, interned. A loaded file's records stand in
// order, so neighbours share words: those of the last one are reused.
void intern_appended_words(const ordstruct_* t, std::uint32_t ids[3]) {
  for (int i = 0; i < 3; ++i) {
    const WordBytes bytes = load_word(t->ord[i]);
    Recent& recent = state.recent[i];
    if (recent.id == NONE || !(recent.bytes == bytes))
      recent = Recent{bytes, state.vocabulary.intern(bytes), order_key(bytes)};
    ids[i] = recent.id;
  }
}

// The order of the words `ids` against `last`, as ordstruct_ordcompare gives it.
int ids_order(const std::uint32_t ids[3], const std::uint32_t last[3]) {
  for (int i = 0; i < 3; ++i)
    if (const int order = word_order(ids[i], word_of(last[i])); order != 0) return order;
  return 0;
}

// Whether `t`, whose words are `ids`, sorts after the list's last record; by the ids
// when that record was appended last, else by its words.
bool follows_last(const ordstruct_* t, const std::uint32_t ids[3]) {
  if (state.last_ids_record == state.last) return ids_order(ids, state.last_ids) > 0;
  return ordstruct_ordcompare(t->ord, state.last) > 0;
}

// Adds the record `id`, whose words are `ids` and which is greater than every record
// before it, to its two groups: it goes at the end of both.
void groups_append(std::uint32_t id, const std::uint32_t ids[3]) {
  state.pairs.reserve(2);
  LastLeading& last = state.last_leading;
  if (last.pair == nullptr || last.moves != state.pairs.moves() || last.pair->x != ids[0] ||
      last.pair->y != ids[1])
    last = LastLeading{state.pairs.intern(ids[0], ids[1]), state.pairs.moves()};
  Pair& leading = *last.pair;
  Pair& trailing = *state.pairs.intern(ids[1], ids[2]);
  leading.after.insert(leading.after.size(), Member{ids[2], id});
  trailing.before.insert(trailing.before.size(), Member{ids[0], id});
}

void append(ordstruct_* t, std::uint32_t id) {
  forget_answers();
  ++state.appended;
  if (id == NONE) {
    all_off();  // a record from elsewhere has no id to index it by
    return;
  }
  if (state.numbers_on) state.numbers.add(t->number, id);
  if (state.words_on) {
    if (state.head == t) {
      intern_words(t, state.head_ids);
    } else {
      std::uint32_t ids[3];
      intern_appended_words(t, ids);
      if (state.last != state.head && !follows_last(t, ids)) {
        words_off();  // out of order: only the walks give what the walks give
      } else {
        groups_append(id, ids);
        std::copy(ids, ids + 3, state.last_ids);
        state.last_ids_record = t;
      }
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

// Word ids of a record's words, from what is known about it or by looking them up.
void ids_of(const ordstruct_* t, std::uint32_t ids[3]) {
  if (state.known.record == t) {
    std::copy(state.known.ids, state.known.ids + 3, ids);
    return;
  }
  for (int i = 0; i < 3; ++i) ids[i] = state.vocabulary.find(t->ord[i]);
}

// The group `probe` asks about and whether the head fits it.
const Answer& answer_for(const ordstruct_* probe, bool after) {
  Answer& answer = state.answer;
  // A lookup by words may move the pairs without learning anything (it makes room first).
  if (answer.probe == probe && answer.after == after && answer.moves == state.pairs.moves())
    return answer;
  std::uint32_t* ids = answer.ids;
  ids_of(probe, ids);
  const std::uint32_t x = after ? ids[1] : ids[0];
  const std::uint32_t y = after ? ids[2] : ids[1];
  const std::uint32_t* head = state.head_ids;
  answer.probe = probe;
  answer.after = after;
  answer.moves = state.pairs.moves();
  static constexpr Items none{};
  const Pair* pair = state.pairs.find(x, y);
  answer.group = pair == nullptr ? &none : after ? &pair->after : &pair->before;
  // The group's number is in the pair: its members are asked for while the draw is made.
  fetch_ahead(answer.group->members());
  answer.head_fits = state.head != nullptr && x != NONE && y != NONE &&
                     (after ? head[0] == x && head[1] == y : head[1] == x && head[2] == y);
  return answer;
}

// How many records the group asked about holds, the head included when it fits.
int candidates(const Answer& answer) {
  return static_cast<int>(answer.group->size()) + answer.head_fits;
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

void index_give_up() { all_off(); }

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

namespace {

// Asks for the members of `items` a search of them reads first.
void fetch_group_ahead(const Items& items) {
  if (const Member* many = items.members(); many != nullptr) {
    fetch_ahead(many);
    fetch_ahead(many + items.size() / 2);
  }
}

// The lookup of words ending in (x, y) is done: the next lookup of the line searches the
// pair's `after` group, and a new record here joins its `before` group. The pair was
// asked for when the lookup began, and is at hand by now: its groups are asked for.
void fetch_next_groups(std::uint32_t x, std::uint32_t y) {
  if (const Pair* pair = state.pairs.find(x, y); pair != nullptr) {
    fetch_group_ahead(pair->after);
    fetch_group_ahead(pair->before);
  }
}

ordstruct_* find_words(const Word& a, const Word& b, const Word& c);

}  // namespace

ordstruct_* index_find_words(const char words[3][WORD_SIZE]) {
  ordstruct_* head = const_cast<ordstruct_*>(state.head);
  state.pending.valid = false;
  if (head == nullptr) return nullptr;
  try {
    state.pairs.reserve(2);  // so that the pair found stays where it is until inserted
  } catch (const std::bad_alloc&) {
    all_off();
    return nullptr;  // the caller sees the words index off and walks
  }
  const Word a = look_up_recent(words[0], 0);
  const Word b = look_up_recent(words[1], 1);
  const Word c = look_up_recent(words[2], 2);
  // The last two words are the first two of the line's next triple, and the pair of a
  // new record's `before` group: asked for now, while this lookup goes on.
  state.pairs.prefetch(b.id, c.id);
  ordstruct_* found = find_words(a, b, c);
  fetch_next_groups(b.id, c.id);
  return found;
}

namespace {

// The rest of index_find_words, once the words are looked up.
ordstruct_* find_words(const Word& a, const Word& b, const Word& c) {
  ordstruct_* head = const_cast<ordstruct_*>(state.head);
  const std::uint64_t keys[3] = {a.key, b.key, c.key};
  for (int i = 0; i < 3; ++i)
    state.recent[i] = Recent{state.pending.bytes[i], state.pending.ids[i], keys[i]};
  if (a.id == state.head_ids[0] && b.id == state.head_ids[1] && c.id == state.head_ids[2] &&
      a.id != NONE && b.id != NONE && c.id != NONE)
    return head;
  Pair* p = state.pairs.find(a.id, b.id);
  state.pending.valid = true;
  state.pending.leading = p;
  state.pending.at = 0;
  if (const std::uint32_t size = p == nullptr ? 0 : p->after.size(); size > 0) {
    const std::uint32_t at = items_lower_bound(p->after, c);
    state.pending.at = at;
    if (at < size) {
      const Member member = p->after.at(at);
      if (member.word == c.id) {
        state.pending.valid = false;
        return record(member.record);
      }
    }
  }
  return nullptr;
}

}  // namespace

void index_note_inserted(ordstruct_* t, std::uint32_t id) {
  // What the lookup found out stays in state.pending, marked stale from here on.
  const bool pending_valid = state.pending.valid;
  const Pending& pending = state.pending;
  forget_answers();
  ++state.inserted;
  try {
    if (state.head == nullptr) {
      state.head = t;
      state.last = t;
    }
    if (state.numbers_on) state.numbers.add(t->number, id);
    if (t == state.head)
      intern_words(t, state.head_ids);
    else
      groups_insert(t, id, pending_valid ? &pending : nullptr);
  } catch (const std::bad_alloc&) {
    all_off();
  }
}

int index_count_before(const ordstruct_* first) { return candidates(answer_for(first, false)); }

ordstruct_* index_find_before(const ordstruct_* first, int k) {
  const Answer& answer = answer_for(first, false);
  const std::uint32_t* ids = answer.ids;
  // Index 0 is the last of them in list order; the head, when it fits, is the first.
  const auto position = static_cast<std::uint32_t>(candidates(answer) - 1 - k);
  ordstruct_* found = nullptr;
  std::uint32_t word = NONE;
  if (answer.head_fits && position == 0) {
    found = const_cast<ordstruct_*>(state.head);
    word = state.head_ids[0];
  } else {
    const Member member = answer.group->at(position - answer.head_fits);
    found = record(member.record);
    word = member.word;
  }
  state.known = Known{found, {word, ids[0], ids[1]}};
  state.pairs.prefetch(word, ids[0]);  // what a growing reply asks about `found` next
  return found;
}

int index_count_after(const ordstruct_* last) { return candidates(answer_for(last, true)); }

ordstruct_* index_find_after(const ordstruct_* last, int k) {
  const Answer& answer = answer_for(last, true);
  const std::uint32_t* ids = answer.ids;
  ordstruct_* found = nullptr;
  std::uint32_t word = NONE;
  if (answer.head_fits && k == 0) {
    found = const_cast<ordstruct_*>(state.head);
    word = state.head_ids[2];
  } else {
    const Member member = answer.group->at(static_cast<std::uint32_t>(k - answer.head_fits));
    found = record(member.record);
    word = member.word;
  }
  state.known = Known{found, {ids[1], ids[2], word}};
  state.pairs.prefetch(ids[2], word);  // what a growing reply asks about `found` next
  return found;
}

const char* index_known_word(const ordstruct_* t, int i) {
  if (!state.words_on || state.known.record != t || t == nullptr) return nullptr;
  const std::uint32_t id = state.known.ids[i];
  return id == NONE ? nullptr : state.vocabulary.text(id);
}

namespace {

// The pairs whose `after` groups are not empty, as (x, y) word ids with x in the high
// half, in ascending order of their words: the order of the list from its second record
// on, group by group. Throws std::bad_alloc when there is no memory for it.
std::vector<std::uint64_t> pairs_in_order() {
  // Each word's place among all words, so that sorting pairs compares two numbers.
  const std::uint32_t words = state.vocabulary.size();
  std::vector<std::uint32_t> by_place(words);
  for (std::uint32_t id = 0; id < words; ++id) by_place[id] = id;
  std::sort(by_place.begin(), by_place.end(), [](std::uint32_t a, std::uint32_t b) {
    return word_order(a, word_of(b)) < 0;
  });
  std::vector<std::uint32_t> place(words);
  for (std::uint32_t i = 0; i < words; ++i) place[by_place[i]] = i;
  std::size_t leading = 0;
  state.pairs.for_each([&leading](const Pair& pair) { leading += pair.after.size() != 0; });
  std::vector<std::uint64_t> pairs;
  pairs.reserve(leading);
  state.pairs.for_each([&](const Pair& pair) {
    if (pair.after.size() != 0) pairs.push_back(std::uint64_t{place[pair.x]} << 32 | place[pair.y]);
  });
  std::sort(pairs.begin(), pairs.end());
  for (std::uint64_t& pair : pairs)
    pair = std::uint64_t{by_place[pair >> 32]} << 32 | by_place[static_cast<std::uint32_t>(pair)];
  return pairs;
}

// The records of the list after its head, in list order, from the pairs in order.
class RecordsInOrder {
 public:
  explicit RecordsInOrder(const std::vector<std::uint64_t>& pairs) : pairs_(pairs) {}

  // The next record's pool id, or NONE at the end.
  std::uint32_t next() {
    while (pair_ == nullptr || member_ == pair_->after.size()) {
      if (at_ == pairs_.size()) return NONE;
      // Each pair and its group would be a wait of their own: the pair eight places on
      // is asked for, and the group of the one four places on, found by then.
      if (at_ + 8 < pairs_.size()) state.pairs.prefetch(first(at_ + 8), second(at_ + 8));
      if (at_ + 4 < pairs_.size())
        if (const Pair* soon = state.pairs.find(first(at_ + 4), second(at_ + 4)))
          fetch_ahead(soon->after.members());
      pair_ = state.pairs.find(first(at_), second(at_));
      member_ = 0;
      ++at_;
    }
    return pair_->after.at(member_++).record;
  }

 private:
  std::uint32_t first(std::size_t i) const { return static_cast<std::uint32_t>(pairs_[i] >> 32); }
  std::uint32_t second(std::size_t i) const { return static_cast<std::uint32_t>(pairs_[i]); }

  const std::vector<std::uint64_t>& pairs_;
  std::size_t at_ = 0;
  const Pair* pair_ = nullptr;
  std::uint32_t member_ = 0;
};

}  // namespace

bool index_order_helps(const ordstruct_* head) {
  // A list that mostly came from a file stands in memory as it stands in the list: the
  // walk along it is fast without help.
  return index_words_ready(head) && head != nullptr && state.inserted * 8 >= state.appended;
}

ordstruct_* index_link_in_order(ordstruct_* head,
                                const std::function<void(const ordstruct_*)>* visit) {
  if (!index_words_ready(head) || head == nullptr) return nullptr;
  std::vector<std::uint64_t> pairs;
  try {
    if (store_should_fail()) return nullptr;
    pairs = pairs_in_order();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Records are asked for a few places ahead of their turn: all of a record when it is
  // to be visited, else only its link.
  constexpr std::size_t AHEAD = 16;
  RecordsInOrder order(pairs);
  auto ask = [visit](std::uint32_t id) {
    if (id == NONE) return;
    const ordstruct_* t = record(id);
    if (visit != nullptr)
      fetch_ahead(t, sizeof *t);
    else
      fetch_ahead(&t->next);
  };
  std::uint32_t ahead[AHEAD];
  for (std::uint32_t& id : ahead) ask(id = order.next());
  ordstruct_* last = head;
  for (std::size_t i = 0;; ++i) {
    std::uint32_t& slot = ahead[i % AHEAD];
    if (slot == NONE) break;
    ordstruct_* t = record(slot);
    ask(slot = order.next());
    if (last->next != t) last->next = t;  // a record left as it was stays unwritten
    if (visit != nullptr) (*visit)(last);
    last = t;
  }
  if (last->next != nullptr) last->next = nullptr;
  if (visit != nullptr) (*visit)(last);
  state.last = last;
  return last;
}

void index_note_settled(const ordstruct_* head, ordstruct_* last) {
  if (state.head == head) state.last = last;
}
