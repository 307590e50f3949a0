#include "store/numberlist.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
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
