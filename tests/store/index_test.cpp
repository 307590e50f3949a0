// The knowledge index's parts, each against a plain model, where a fault would reach
// the model test late or without pointing at its cause: a pair kept while the pair table
// rehashes, the number index where numbers cross from its sparse table to its dense
// one, and a member group growing from its place in the pair through the arena's
// classes into an array of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "store/index/knowledge_index.hpp"
#include "store/index/member_group.hpp"
#include "store/index/number_index.hpp"
#include "store/index/pair_table.hpp"
#include "store/record_pool.hpp"

namespace {

// --- The pair table --------------------------------------------------------------

TEST(PairTableTest, AHeldPairIsGivenBackUntilTheTableRehashesAndFoundAgainAfter) {
  MemberArena arena;
  PairTable pairs;
  ASSERT_TRUE(pairs.reserve(1));
  Pair* first = pairs.intern(7, 9);
  ASSERT_TRUE(first->leading.insert(arena, 0, Member{3, 42}));
  const PairRef held = pairs.hold(first);
  EXPECT_EQ(pairs.get(held), first);
  const std::uint64_t moves = pairs.moves();
  std::uint32_t x = 100;
  while (pairs.moves() == moves) {
    ASSERT_TRUE(pairs.reserve(1));
    pairs.intern(x++, 1);
  }
  EXPECT_EQ(pairs.get(held), nullptr);  // the pair moved: the old place is not given back
  Pair* moved = pairs.find(7, 9);
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(moved->leading.size(), 1u);
  EXPECT_EQ(moved->leading.at(0).record, 42u);
  EXPECT_EQ(pairs.get(pairs.hold(moved)), moved);
  for (std::uint32_t y = 100; y < x; ++y) EXPECT_NE(pairs.find(y, 1), nullptr);
  EXPECT_EQ(pairs.find(1, 7), nullptr);
  const PairRef kept = pairs.hold(moved);
  pairs.clear(arena);
  EXPECT_EQ(pairs.get(kept), nullptr);
}

// --- The knowledge index over a list of its own -------------------------------------

// Records from the pool, linked into a list of the test's own in ascending order, and
// given back at the end.
class OwnList {
 public:
  ~OwnList() {
    for (ordstruct_* t = head; t != nullptr;) {
      ordstruct_* next = t->next;
      record_pool_release(t);
      t = next;
    }
  }

  // Links a new record with these words last; its pool id goes to `id`.
  ordstruct_* append(const char* a, const char* b, const char* c, std::uint32_t* id) {
    ordstruct_* t = record_pool_obtain(id);
    if (t == nullptr) return nullptr;
    t->number = number_++;
    t->count = 1;
    std::snprintf(t->ord[0], WORD_SIZE, "%s", a);
    std::snprintf(t->ord[1], WORD_SIZE, "%s", b);
    std::snprintf(t->ord[2], WORD_SIZE, "%s", c);
    (last_ == nullptr ? head : last_->next) = t;
    last_ = t;
    return t;
  }

  ordstruct_* head = nullptr;

 private:
  ordstruct_* last_ = nullptr;
  std::int32_t number_ = 0;
};

// A count asks the pair table for the probe's group and keeps it for the finds after
// it; a lookup by words between them may rehash the table without learning anything.
// The finds must then give what a walk gives, not read the group's old place.
TEST(KnowledgeIndexTest, ARehashThatMovesPairsUnderAHeldReference) {
  OwnList list;
  auto index = std::make_unique<KnowledgeIndex>();
  std::uint32_t id = NO_RECORD;
  ASSERT_NE(list.append("aa", "aa", "aa", &id), nullptr);
  index->note_appended(list.head, list.head, id);
  ordstruct_* probe = list.append("b", "c", "d", &id);
  ASSERT_NE(probe, nullptr);
  index->note_appended(list.head, probe, id);
  std::vector<ordstruct_*> before;  // the records ending in "b c", in list order
  int rehashes_between = 0;
  for (int i = 0; i < 3000; ++i) {
    char first[WORD_SIZE];
    std::snprintf(first, sizeof first, "k%05d", i);
    ordstruct_* t = list.append(first, "b", "c", &id);
    ASSERT_NE(t, nullptr);
    index->note_appended(list.head, t, id);
    before.push_back(t);
    ASSERT_TRUE(index->words_ready(list.head));
    const int count = index->count_before(probe);
    ASSERT_EQ(count, static_cast<int>(before.size()));
    const std::uint64_t moves = index->pair_moves();
    KnowledgeIndex::InsertPlace place;
    ASSERT_EQ(index->find_words(probe->ord, &place), probe);
    rehashes_between += index->pair_moves() != moves;
    for (int k = 0; k < count; ++k)
      ASSERT_EQ(index->find_before(probe, k), before[before.size() - 1 - k]) << i << ' ' << k;
  }
  EXPECT_GT(rehashes_between, 0) << "no lookup rehashed the pairs between a count and its finds";
}

// --- The number index --------------------------------------------------------------

// The first holder of each number and the smallest free number, the plain way.
struct PlainNumbers {
  std::map<std::int32_t, std::uint32_t> first;
  void add(std::int32_t n, std::uint32_t id) { first.try_emplace(n, id); }
  std::uint32_t holder(std::int32_t n) const {
    const auto found = first.find(n);
    return found == first.end() ? NO_RECORD : found->second;
  }
  std::int32_t smallest_free() const {
    std::int32_t n = 0;
    while (first.count(n) != 0) ++n;
    return n;
  }
};

// A number is dense when below 4 (records + 1) + INDEX_DENSE_FREE_NUMBERS at the time
// it is settled, else sparse until the dense table widens past it. The numbers are drawn
// around that edge, some twice (the first holder stays), some negative, with runs that
// fill the low numbers so that the smallest free number climbs.
TEST(NumberIndexTest, NumbersAroundTheDenseEdgeGiveWhatAPlainMapGives) {
  const auto edge = static_cast<std::int32_t>(4 + INDEX_DENSE_FREE_NUMBERS);
  struct Case {
    const char* name;
    int records;
    int spread;  // numbers within this distance of the edge
    int low_share;  // one in this many fills the next low number
  };
  const Case cases[] = {
      {"at the edge", 200, 4, 3},
      {"near the edge", 2000, 64, 2},
      {"sparse first, then widened", 3000, 4000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(static_cast<unsigned>(c.records));
    NumberIndex index;
    PlainNumbers plain;
    std::vector<std::int32_t> asked;
    std::int32_t low = 0;
    for (int r = 0; r < c.records; ++r) {
      std::int32_t n = 0;
      switch (random() % 8) {
        case 0: n = -static_cast<std::int32_t>(random() % 50); break;
        case 1: n = asked.empty() ? 0 : asked[random() % asked.size()]; break;
        default:
          n = random() % c.low_share == 0
                  ? low++
                  : edge + 4 * r - c.spread + static_cast<std::int32_t>(random() % (2 * c.spread + 1));
      }
      asked.push_back(n);
      const auto id = static_cast<std::uint32_t>(r);
      ASSERT_TRUE(index.add(n, id));
      plain.add(n, id);
      if (random() % 5 != 0) continue;  // numbers settle later at times
      ASSERT_TRUE(index.settle());
      ASSERT_EQ(index.smallest_free(), plain.smallest_free()) << r;
      for (std::int32_t probe : {n, n - 1, n + 1, edge + 4 * r, edge + 4 * r + 4})
        ASSERT_EQ(index.holder(probe), plain.holder(probe)) << r << ' ' << probe;
    }
    ASSERT_TRUE(index.settle());
    for (const auto& [n, id] : plain.first) ASSERT_EQ(index.holder(n), id) << n;
    const std::int32_t highest = *std::max_element(asked.begin(), asked.end());
    EXPECT_EQ(index.holder(highest + 1), NO_RECORD);
  }
}

// --- Member groups ------------------------------------------------------------------

// One member sits in the group's own eight bytes; two to eight in the arena's small
// classes; more in its rounded classes up to MemberArena::LARGE; past that in an array
// of its own; and past 0xFFFF members the group reads its size from the array. Members
// inserted at chosen places must stay in order through every move.
TEST(MemberGroupTest, AGroupGrowingPastItsPlaceAndTheArenaKeepsItsMembersInOrder) {
  MemberArena arena;
  MemberGroup group;
  std::vector<Member> plain;
  std::mt19937 random(18);
  const std::uint32_t checks[] = {1, 2, 3, 8, 9, 10, 16, 17, 1000, MemberArena::LARGE,
                                  MemberArena::LARGE + 1, 0xFFFF, 0x10000, 0x10001, 70000};
  std::uint32_t next_check = 0;
  for (std::uint32_t i = 1; i <= 70000; ++i) {
    // Mostly near the end (a long vector's front would cost too much to move each time),
    // at times at the front or in the middle.
    const auto size = static_cast<std::uint32_t>(plain.size());
    std::uint32_t at = size - std::min<std::uint32_t>(size, random() % 4);
    if (i % 997 == 0) at = 0;
    if (i % 1499 == 0) at = size / 2;
    const Member member{i * 2 % 0x7FFFFFFF, i};
    ASSERT_TRUE(group.insert(arena, at, member));
    plain.insert(plain.begin() + at, member);
    if (i != checks[next_check]) continue;
    ++next_check;
    ASSERT_EQ(group.size(), i);
    EXPECT_EQ(group.members() == nullptr, i == 1);
    for (std::uint32_t k = 0; k < i; ++k) {
      const Member got = group.at(k);
      ASSERT_TRUE(got.word == plain[k].word && got.record == plain[k].record) << i << ' ' << k;
    }
  }
  group.release(arena);
  EXPECT_EQ(group.size(), 0u);
  // The arena hands a released array out again: a second group grows as well.
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(group.insert(arena, 0, Member{i, i}));
  for (std::uint32_t k = 0; k < 100; ++k) EXPECT_EQ(group.at(k).record, 99 - k);
  group.release(arena);
}

}  // namespace
