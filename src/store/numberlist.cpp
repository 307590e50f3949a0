#include "store/numberlist.hpp"

#include <climits>
#include <cstddef>
#include <new>
#include <unordered_map>
#include <utility>

#include "store/allocation.hpp"

namespace {

// number_add walks this many nodes at most; a longer list is served by an appender.
constexpr int WALKED = 32;

// A set of 32-bit values: open addressing with linear probing, at most half full, so
// that a lookup costs a probe or two. One value marks an empty slot; whether the set
// holds that value itself is kept on the side.
class ValueSet {
 public:
  ValueSet() = default;
  ValueSet(const ValueSet&) = delete;
  ValueSet& operator=(const ValueSet&) = delete;
  ValueSet(ValueSet&& other) noexcept { swap(other); }
  ValueSet& operator=(ValueSet&& other) noexcept {
    swap(other);
    return *this;
  }
  ~ValueSet() { delete[] slots_; }

  bool contains(std::int32_t value) const {
    if (value == EMPTY) return holds_empty_;
    if (slots_ == nullptr) return false;
    for (std::size_t at = place(value);; at = (at + 1) & mask_) {
      if (slots_[at] == value) return true;
      if (slots_[at] == EMPTY) return false;
    }
  }

  // Adds `value` (not yet held). False when the table would have to grow and its
  // memory cannot be obtained; the set is then as it was.
  bool insert(std::int32_t value) {
    if (value == EMPTY) {
      holds_empty_ = true;
      return true;
    }
    if ((size_ + 1) * 2 > capacity() && !grow()) return false;
    put(value);
    ++size_;
    return true;
  }

 private:
  static constexpr std::int32_t EMPTY = INT32_MIN;
  static constexpr std::size_t FIRST_CAPACITY = 64;

  std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }

  std::size_t place(std::int32_t value) const {
    // Fibonacci hashing: the high bits of the product spread neighbouring values.
    const std::uint64_t product = static_cast<std::uint32_t>(value) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(product >> 32) & mask_;
  }

  void put(std::int32_t value) {
    std::size_t at = place(value);
    while (slots_[at] != EMPTY) at = (at + 1) & mask_;
    slots_[at] = value;
  }

  bool grow() {
    const std::size_t wanted = capacity() == 0 ? FIRST_CAPACITY : capacity() * 2;
    std::int32_t* fresh =
        store_should_fail() ? nullptr : new (std::nothrow) std::int32_t[wanted];
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < wanted; ++i) fresh[i] = EMPTY;
    std::int32_t* old = slots_;
    const std::size_t old_capacity = capacity();
    slots_ = fresh;
    mask_ = wanted - 1;
    for (std::size_t i = 0; i < old_capacity; ++i)
      if (old[i] != EMPTY) put(old[i]);
    delete[] old;
    return true;
  }

  void swap(ValueSet& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(mask_, other.mask_);
    std::swap(size_, other.size_);
    std::swap(holds_empty_, other.holds_empty_);
  }

  std::int32_t* slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;  // values in slots_, the empty mark not counted
  bool holds_empty_ = false;
};

// What number_add knows about a long list, so that adding to it costs constant time:
// its last node and the values it holds. It is in step while the list still starts with
// `first` and `last` is still its end; a list grown at its end through another head link
// (or by hand) is noticed by `last` having a follower. Releasing any node forgets every
// appender (see forget_all), so that a node given out again can never pass for a node
// an appender knew.
struct Appender {
  const numberlist_* first = nullptr;
  numberlist_* last = nullptr;
  ValueSet values;
};

// The appenders, by the address of the head link of their list.
std::unordered_map<numberlist_* const*, Appender>& appenders() {
  static std::unordered_map<numberlist_* const*, Appender> by_head;
  return by_head;
}

void forget_all() {
  if (!appenders().empty()) appenders().clear();
}

void forget(numberlist_* const* list) { appenders().erase(list); }

// The appender of the non-empty list `list` designates, in step with it (built by one
// walk when missing or out of step), or null when memory for it cannot be obtained.
Appender* appender_for(numberlist_** list) {
  auto& by_head = appenders();
  auto found = by_head.find(list);
  if (found != by_head.end()) {
    Appender& known = found->second;
    if (known.first == *list && known.last->next == nullptr) return &known;
  }
  Appender fresh;
  fresh.first = *list;
  for (numberlist_* node = *list; node != nullptr; node = node->next) {
    if (!fresh.values.contains(node->number) && !fresh.values.insert(node->number)) {
      if (found != by_head.end()) by_head.erase(found);
      return nullptr;
    }
    fresh.last = node;
  }
  if (found != by_head.end()) {
    found->second = std::move(fresh);
    return &found->second;
  }
  if (store_should_fail()) return nullptr;
  try {
    return &by_head.emplace(list, std::move(fresh)).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// number_add's walk over the whole list.
int walk_add(std::int32_t value, numberlist_** list) {
  numberlist_** here = list;
  for (; *here != nullptr; here = &(*here)->next)
    if ((*here)->number == value) return 0;
  *here = number_create(value);
  return *here != nullptr ? 1 : 0;
}

// number_add for a list longer than WALKED nodes.
int appender_add(std::int32_t value, numberlist_** list) {
  Appender* appender = appender_for(list);
  if (appender == nullptr) return walk_add(value, list);
  if (appender->values.contains(value)) return 0;
  numberlist_* node = number_create(value);
  if (node == nullptr) return 0;
  appender->last->next = node;
  appender->last = node;
  // Without room for the value the appender no longer knows the list: the next add
  // builds it anew, or walks.
  if (!appender->values.insert(value)) forget(list);
  return 1;
}

}  // namespace

numberlist_* number_create(std::int32_t value) {
  numberlist_* node = store_obtain<numberlist_>();
  if (node != nullptr) node->number = value;
  return node;
}

int number_add(std::int32_t value, numberlist_** list) {
  numberlist_** here = list;
  for (int walked = 0; *here != nullptr; here = &(*here)->next, ++walked) {
    if (walked == WALKED) return appender_add(value, list);
    if ((*here)->number == value) return 0;
  }
  *here = number_create(value);
  return *here != nullptr ? 1 : 0;
}

int number_remove(std::int32_t value, numberlist_** list) {
  for (numberlist_** here = list; *here != nullptr; here = &(*here)->next) {
    if ((*here)->number != value) continue;
    numberlist_* gone = *here;
    *here = gone->next;
    forget_all();
    store_release(gone);
    return 1;
  }
  return 0;
}

int number_remove_order(int position, numberlist_** list) {
  numberlist_** here = list;
  for (int step = 0; step < position && *here != nullptr; ++step) here = &(*here)->next;
  if (*here == nullptr) return 0;
  numberlist_* gone = *here;
  *here = gone->next;
  forget_all();
  store_release(gone);
  return 1;
}

int number_remove_list(numberlist_** list) {
  if (*list != nullptr) forget_all();
  // Turn the list around, then release from its new head: the last node goes first.
  numberlist_* reversed = nullptr;
  while (*list != nullptr) {
    numberlist_* node = *list;
    *list = node->next;
    node->next = reversed;
    reversed = node;
  }
  while (reversed != nullptr) {
    numberlist_* node = reversed;
    reversed = node->next;
    store_release(node);
  }
  return 1;
}

int number_find(std::int32_t value, const numberlist_* list) {
  for (; list != nullptr; list = list->next)
    if (list->number == value) return 1;
  return 0;
}

int number_count(const numberlist_* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

numberlist_* number_copylist(const numberlist_* list) {
  numberlist_* copy = nullptr;
  numberlist_** tail = &copy;
  for (; list != nullptr; list = list->next) {
    *tail = number_create(list->number);
    if (*tail == nullptr) break;
    tail = &(*tail)->next;
  }
  return copy;
}
