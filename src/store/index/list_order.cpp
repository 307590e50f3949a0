// The knowledge index's walks of the list in order: the records after the head, pair by
// pair in ascending order of the pairs' words, each pair's leading group in its order;
// and the same walk's waiting records, for a list out of word order.
#include <algorithm>
#include <bit>

#include "store/allocation.hpp"
#include "store/fetch_ahead.hpp"
#include "store/index/knowledge_index.hpp"
#include "store/index/radix_sort.hpp"
#include "store/record_pool.hpp"

namespace {

// The records of the list after its head, in list order, from the pairs' slots in order.
class RecordsInOrder {
 public:
  RecordsInOrder(const PairTable& pairs, const StoreArray<std::uint64_t>& order)
      : pairs_(pairs), order_(order) {}

  // The next record's pool id, or NO_RECORD at the end.
  std::uint32_t next() {
    while (pair_ == nullptr || member_ == pair_->leading.size()) {
      if (at_ == order_.size()) return NO_RECORD;
      // Each pair and its group would be a wait of their own: the pair eight places on
      // is asked for, and the group of the one four places on, found by then.
      if (at_ + 8 < order_.size()) fetch_ahead(&pairs_.in_slot(order_[at_ + 8]), sizeof(Pair));
      if (at_ + 4 < order_.size()) fetch_ahead(pairs_.in_slot(order_[at_ + 4]).leading.members());
      pair_ = &pairs_.in_slot(order_[at_]);
      member_ = 0;
      ++at_;
    }
    return pair_->leading.at(member_++).record;
  }

 private:
  const PairTable& pairs_;  // not changed while the walk lasts: the pairs stay where they are
  const StoreArray<std::uint64_t>& order_;
  std::size_t at_ = 0;
  const Pair* pair_ = nullptr;
  std::uint32_t member_ = 0;
};

// The bits that numbers below `n` take.
int bits_below(std::uint64_t n) { return std::bit_width(n > 0 ? n - 1 : 0); }

}  // namespace

// The slots of the pairs whose leading groups are not empty, in ascending order of the
// pairs' words: the order of the list from its second record on, group by group. False
// when there is no memory for it.
bool KnowledgeIndex::pairs_in_order(StoreArray<std::uint64_t>* pairs) const {
  // Each word's place among all words, so that sorting pairs compares two numbers.
  const std::uint32_t words = vocabulary_.size();
  StoreArray<std::uint32_t> by_place;
  StoreArray<std::uint32_t> place;
  if (!by_place.assign(words, 0) || !place.assign(words, 0)) return false;
  for (std::uint32_t id = 0; id < words; ++id) by_place[id] = id;
  std::sort(by_place.begin(), by_place.end(), [this](std::uint32_t a, std::uint32_t b) {
    return word_order(a, sought(b)) < 0;
  });
  for (std::uint32_t i = 0; i < words; ++i) place[by_place[i]] = i;
  std::size_t leading = 0;
  pairs_.for_each([&leading](const Pair& pair) { leading += pair.leading.size() != 0; });
  if (!pairs->reserve(leading)) return false;
  // Each pair as the places of its words, then its slot, in one number: sorted, the
  // slots stand in the pairs' order. Where the three do not fit in 64 bits, the slots
  // are sorted by comparing the places.
  const int place_bits = bits_below(words);
  const int slot_bits = bits_below(pairs_.slots());
  const int bits = 2 * place_bits + slot_bits;
  if (bits > 64) {
    pairs_.for_each_slot([&](std::size_t i, const Pair& pair) {
      if (pair.leading.size() != 0) pairs->push_back(i);  // room was made
    });
    std::sort(pairs->begin(), pairs->end(), [&](std::uint64_t a, std::uint64_t b) {
      const Pair& p = pairs_.in_slot(a);
      const Pair& q = pairs_.in_slot(b);
      return place[p.x] != place[q.x] ? place[p.x] < place[q.x] : place[p.y] < place[q.y];
    });
    return true;
  }
  pairs_.for_each_slot([&](std::size_t i, const Pair& pair) {
    if (pair.leading.size() != 0)
      pairs->push_back((std::uint64_t{place[pair.x]} << place_bits | place[pair.y]) << slot_bits |
                       i);  // room was made
  });
  radix_sort(pairs->begin(), pairs->end(), bits);
  const std::uint64_t slot_mask = (std::uint64_t{1} << slot_bits) - 1;
  for (std::uint64_t& pair : *pairs) pair &= slot_mask;
  return true;
}

bool KnowledgeIndex::order_helps(const ordstruct_* head) const {
  // A list that mostly came from a file stands in memory as it stands in the list: the
  // walk along it is fast without help.
  return knows_order(head) && head != nullptr && inserted_ * 8 >= appended_;
}

ordstruct_* KnowledgeIndex::link_in_order(ordstruct_* head,
                                          const std::function<void(const ordstruct_*)>* visit) {
  if (!knows_order(head) || head == nullptr) return nullptr;
  if (store_should_fail()) return nullptr;
  StoreArray<std::uint64_t> pairs;
  if (!pairs_in_order(&pairs)) return nullptr;
  // Records are asked for a few places ahead of their turn: all of a record when it is
  // to be visited, else only its link.
  constexpr std::size_t AHEAD = 16;
  RecordsInOrder order(pairs_, pairs);
  auto ask = [visit](std::uint32_t id) {
    if (id == NO_RECORD) return;
    const ordstruct_* t = record_pool_at(id);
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
    if (slot == NO_RECORD) break;
    ordstruct_* t = record_pool_at(slot);
    ask(slot = order.next());
    if (last->next != t) last->next = t;  // a record left as it was stays unwritten
    if (visit != nullptr) (*visit)(last);
    last = t;
  }
  if (last->next != nullptr) last->next = nullptr;
  if (visit != nullptr) (*visit)(last);
  last_ = last;
  note_settled_step();
  return last;
}

ordstruct_* KnowledgeIndex::waiting_in_order(ordstruct_* waiting) {
  if (!words_on_ || store_should_fail()) return nullptr;
  // The waiting records by pool id, marked.
  StoreArray<std::uint32_t> ids;
  std::uint32_t largest = 0;
  for (const ordstruct_* t = waiting; t != nullptr; t = t->next) {
    const std::uint32_t id = record_pool_id(t);
    if (id == NO_RECORD || !ids.push_back(id)) return nullptr;
    largest = std::max(largest, id);
  }
  const std::size_t count = ids.size();
  constexpr std::uint32_t BITS = 64;
  StoreArray<std::uint64_t> marks;
  StoreArray<ordstruct_*> in_order;
  if (!marks.assign(largest / BITS + 1, 0) || !in_order.reserve(count)) return nullptr;
  for (const std::uint32_t id : ids) marks[id / BITS] |= std::uint64_t{1} << (id % BITS);
  StoreArray<std::uint64_t> pairs;
  if (!pairs_in_order(&pairs)) return nullptr;
  for (const std::uint64_t slot : pairs) {
    const MemberGroup& group = pairs_.in_slot(slot).leading;
    for (std::uint32_t k = 0; k < group.size(); ++k) {
      const std::uint32_t id = group.at(k).record;
      if (id > largest) continue;
      std::uint64_t& word = marks[id / BITS];
      const std::uint64_t bit = std::uint64_t{1} << (id % BITS);
      if ((word & bit) == 0) continue;
      word &= ~bit;
      if (in_order.size() == count) return nullptr;  // not the waiting records: walk
      in_order.push_back(record_pool_at(id));  // room was made
    }
  }
  if (in_order.size() != count) return nullptr;
  for (std::size_t i = 0; i < count; ++i)
    in_order[i]->next = i + 1 < count ? in_order[i + 1] : nullptr;
  return in_order[0];
}
