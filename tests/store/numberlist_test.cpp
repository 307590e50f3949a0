#include "store/numberlist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "store/allocation.hpp"

namespace {

numberlist_* make(std::initializer_list<int> values) {
  numberlist_* list = nullptr;
  numberlist_** end = &list;
  for (const int v : values) {
    *end = number_create(v);
    end = &(*end)->next;
  }
  return list;
}

std::vector<int> values(const numberlist_* list) {
  std::vector<int> out;
  for (; list != nullptr; list = list->next) out.push_back(list->number);
  return out;
}

class NumberList : public ::testing::Test {
 protected:
  void SetUp() override { store_fail_at(0); }
  void TearDown() override {
    store_fail_at(0);
    number_remove_list(&list);
  }
  numberlist_* list = nullptr;
};

// number_add as the plain walk does it, on a vector standing for the list.
int plain_add(int value, std::vector<int>& list) {
  if (std::find(list.begin(), list.end(), value) != list.end()) return 0;
  list.push_back(value);
  return 1;
}

// Values for the random lists: mostly from a small range, so that repeats are common,
// and now and then an extreme one.
int draw_value(std::mt19937& random) {
  switch (random() % 16) {
    case 0: return INT32_MIN;
    case 1: return INT32_MAX;
    case 2: return static_cast<int>(random());
    case 3: return -static_cast<int>(random() % 50);
    default: return static_cast<int>(random() % 400);
  }
}

}  // namespace

TEST_F(NumberList, AddKeepsFirstComingOrderAndRefusesRepeats) {
  EXPECT_EQ(number_add(4, &list), 1);
  EXPECT_EQ(number_add(2, &list), 1);
  EXPECT_EQ(number_add(-7, &list), 1);
  EXPECT_EQ(number_add(4, &list), 0);
  EXPECT_EQ(number_add(-7, &list), 0);
  EXPECT_EQ(number_add(0, &list), 1);
  EXPECT_EQ(values(list), (std::vector<int>{4, 2, -7, 0}));
}

TEST_F(NumberList, CreateHoldsTheValueAndNoFollower) {
  numberlist_* node = number_create(-3);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->number, -3);
  EXPECT_EQ(node->next, nullptr);
  number_remove_list(&node);
}

TEST_F(NumberList, FailedAllocationChangesNothing) {
  list = make({1, 2});
  store_fail_at(1);
  EXPECT_EQ(number_add(3, &list), 0);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
  store_fail_at(1);
  EXPECT_EQ(number_create(5), nullptr);
  numberlist_* empty = nullptr;
  store_fail_at(1);
  EXPECT_EQ(number_add(3, &empty), 0);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(NumberList, RemoveTakesTheFirstNodeHoldingTheValue) {
  const struct { const char* label; int value; int want; std::vector<int> left; } cases[] = {
      {"head", 1, 1, {2, 3}},
      {"middle", 2, 1, {1, 3}},
      {"last", 3, 1, {1, 2}},
      {"missing", 9, 0, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    number_remove_list(&list);
    list = make({1, 2, 3});
    EXPECT_EQ(number_remove(c.value, &list), c.want);
    EXPECT_EQ(values(list), c.left);
  }
  numberlist_* empty = nullptr;
  EXPECT_EQ(number_remove(1, &empty), 0);
}

TEST_F(NumberList, RemoveOrderCountsFromTheHead) {
  const struct { int position; int want; std::vector<int> left; } cases[] = {
      {0, 1, {20, 30}},    {1, 1, {10, 30}},    {2, 1, {10, 20}},
      {3, 0, {10, 20, 30}},  // past the end: nothing to remove
      {100, 0, {10, 20, 30}},
      {-1, 1, {20, 30}},  // a negative position moves no step: the head goes
      {-1000, 1, {20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    number_remove_list(&list);
    list = make({10, 20, 30});
    EXPECT_EQ(number_remove_order(c.position, &list), c.want);
    EXPECT_EQ(values(list), c.left);
  }
  numberlist_* empty = nullptr;
  EXPECT_EQ(number_remove_order(0, &empty), 0);
  EXPECT_EQ(number_remove_order(-1, &empty), 0);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(NumberList, RemoveListLeavesTheHeadNull) {
  list = make({1, 2, 3, 4});
  number_remove_list(&list);
  EXPECT_EQ(list, nullptr);
  number_remove_list(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(NumberList, FindAndCount) {
  EXPECT_EQ(number_count(nullptr), 0);
  EXPECT_EQ(number_find(0, nullptr), 0);
  list = make({5, -1, 5, 8});  // made by hand: a repeated value is counted twice
  EXPECT_EQ(number_count(list), 4);
  EXPECT_EQ(number_find(5, list), 1);
  EXPECT_EQ(number_find(-1, list), 1);
  EXPECT_EQ(number_find(8, list), 1);
  EXPECT_EQ(number_find(6, list), 0);
}

TEST_F(NumberList, CopyListKeepsOrderAndStopsWhereMemoryRanOut) {
  EXPECT_EQ(number_copylist(nullptr), nullptr);
  list = make({3, 1, 3, 2});
  numberlist_* copy = number_copylist(list);
  EXPECT_EQ(values(copy), (std::vector<int>{3, 1, 3, 2}));
  EXPECT_NE(copy, list);
  number_remove_list(&copy);
  for (int fail = 1; fail <= 4; ++fail) {
    SCOPED_TRACE(fail);
    store_fail_at(fail);
    copy = number_copylist(list);
    store_fail_at(0);
    const std::vector<int> all = values(list);
    EXPECT_EQ(values(copy), std::vector<int>(all.begin(), all.begin() + fail - 1));
    number_remove_list(&copy);
  }
  EXPECT_EQ(values(list), (std::vector<int>{3, 1, 3, 2}));
}

// Random work on several lists at once, some short and some of hundreds of nodes, with
// every operation of the family and lists made by hand (repeats included): number_add
// gives what the plain walk gives, and every list holds what the plain model holds.
TEST_F(NumberList, AddOnLongListsAgreesWithThePlainWalk) {
  constexpr int LISTS = 5;
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    numberlist_* heads[LISTS] = {};
    std::vector<int> model[LISTS];
    int limit[LISTS];  // a list is emptied when it passes its limit
    for (int& l : limit) l = 1 + static_cast<int>(random() % 600);
    for (int step = 0; step < 20000; ++step) {
      const int i = static_cast<int>(random() % LISTS);
      const int value = draw_value(random);
      const unsigned what = random() % 100;
      if (what < 80) {
        ASSERT_EQ(number_add(value, &heads[i]), plain_add(value, model[i])) << step;
      } else if (what < 85) {
        const auto at = std::find(model[i].begin(), model[i].end(), value);
        EXPECT_EQ(number_remove(value, &heads[i]), at != model[i].end() ? 1 : 0);
        if (at != model[i].end()) model[i].erase(at);
      } else if (what < 89) {
        const int position = static_cast<int>(random() % (model[i].size() + 3)) - 1;
        const std::size_t at = position < 0 ? 0 : static_cast<std::size_t>(position);
        EXPECT_EQ(number_remove_order(position, &heads[i]), at < model[i].size() ? 1 : 0);
        if (at < model[i].size()) model[i].erase(model[i].begin() + static_cast<long>(at));
      } else if (what < 92) {  // a node linked at the end by hand, repeats allowed
        numberlist_** end = &heads[i];
        while (*end != nullptr) end = &(*end)->next;
        *end = number_create(value);
        model[i].push_back(value);
      } else if (what < 94) {  // another list copied in place of this one
        const int from = static_cast<int>(random() % LISTS);
        numberlist_* copy = number_copylist(heads[from]);
        number_remove_list(&heads[i]);
        heads[i] = copy;
        model[i] = model[from];
      } else if (what < 95 || static_cast<int>(model[i].size()) > limit[i]) {
        number_remove_list(&heads[i]);
        model[i].clear();
        limit[i] = 1 + static_cast<int>(random() % 600);
      }
      ASSERT_EQ(values(heads[i]), model[i]) << step;
    }
    for (numberlist_*& head : heads) number_remove_list(&head);
  }
}

// The head link of a released list is used again for a new list, whose nodes may be the
// very nodes of the old one (released nodes are handed out again): nothing known about
// the old list survives into the new one.
TEST_F(NumberList, ANewListInTheSameHeadLinkStartsAfresh) {
  std::vector<int> old_values;
  for (int v = 0; v < 40; ++v) {
    ASSERT_EQ(number_add(v, &list), 1);
    old_values.push_back(v);
  }
  numberlist_* other = nullptr;
  for (int v = 100; v < 140; ++v) number_add(v, &other);
  // The list is let go by the head link (as a released record's is), and its nodes are
  // released through another one: the copy that follows gets them back.
  numberlist_* alias = list;
  list = nullptr;
  number_remove_list(&alias);
  list = number_copylist(other);
  EXPECT_EQ(number_add(5, &list), 1);    // only the old list held 5
  EXPECT_EQ(number_add(139, &list), 0);  // the new one holds 139
  std::vector<int> want;
  for (int v = 100; v < 140; ++v) want.push_back(v);
  want.push_back(5);
  EXPECT_EQ(values(list), want);
  // A fresh empty list in the same head link, its old nodes still alive elsewhere.
  numberlist_* kept = list;
  list = nullptr;
  for (const int v : old_values) EXPECT_EQ(number_add(v, &list), 1);
  EXPECT_EQ(values(list), old_values);
  // Grown through a second head link that reaches the same nodes: both see the value.
  numberlist_* second = list;
  EXPECT_EQ(number_add(1000, &second), 1);
  EXPECT_EQ(number_add(1000, &list), 0);
  EXPECT_EQ(number_add(1001, &list), 1);
  EXPECT_EQ(number_add(1001, &second), 0);
  number_remove_list(&kept);
  number_remove_list(&other);
}

// Each request of a run of adds on a list that grows long fails in turn, then every
// request from the n-th on: an add is refused only when its node was, at most once for
// one failed request; the list always holds what the plain walk would, and adds after the
// failure agree with the plain walk again.
TEST_F(NumberList, LongListsSurviveEveryFailedRequest) {
  std::mt19937 random(7);
  std::vector<int> adds;
  for (int i = 0; i < 300; ++i) adds.push_back(draw_value(random) % 120);
  adds.push_back(INT32_MIN);
  adds.push_back(INT32_MIN);
  store_fail_at(0);
  for (const int v : adds) number_add(v, &list);
  const std::uint64_t requests = store_requests();
  number_remove_list(&list);
  for (const bool every_after : {false, true}) {
    for (std::uint64_t n = 1; n <= requests + 1; ++n) {
      SCOPED_TRACE(std::to_string(n) + (every_after ? " and after" : ""));
      store_fail_at(n, every_after);
      std::vector<int> model;
      int refused = 0;
      for (const int v : adds) {
        const bool absent = std::find(model.begin(), model.end(), v) == model.end();
        const int got = number_add(v, &list);
        if (got == 1) {
          EXPECT_TRUE(absent);
          model.push_back(v);
        } else if (absent) {
          ++refused;
        }
      }
      store_fail_at(0);
      if (!every_after) {
        EXPECT_LE(refused, 1);
      }
      EXPECT_EQ(values(list), model);
      for (int v = 0; v < 200; v += 3) {
        ASSERT_EQ(number_add(v, &list), plain_add(v, model)) << v;
      }
      EXPECT_EQ(values(list), model);
      number_remove_list(&list);
    }
  }
  // An add to a list too long to be walked asks for memory on the side before its node,
  // as long as the list has none; when that is refused, the add walks and still appends.
  std::vector<int> model;
  for (int v = 0; v < 33; ++v) {
    number_add(v, &list);
    model.push_back(v);
  }
  store_fail_at(1);
  EXPECT_EQ(number_add(33, &list), 1);
  store_fail_at(0);
  EXPECT_EQ(number_add(33, &list), 0);
  EXPECT_EQ(number_add(34, &list), 1);
  model.push_back(33);
  model.push_back(34);
  EXPECT_EQ(values(list), model);
}
