#include "store/ordstruct.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

class OrdstructTest : public KnowledgeFixture {};

// Links a blank record holding (a, b, c) and `number` at the end of the knowledge list.
ordstruct_* link(const char* a, const char* b, const char* c, int number) {
  ordstruct_* t = ordstruct_obtain();
  const Words words(a, b, c);
  std::memcpy(t->ord, words.w, sizeof words.w);
  t->number = number;
  t->count = 1;
  ordstruct_link_last(t);
  return t;
}

// The smallest non-negative number no record of `list` holds, as the plain walk finds
// it: restarting at the head whenever the candidate is met.
std::int32_t restarting_walk(const ordstruct_* list) {
  std::int32_t candidate = 0;
  for (const ordstruct_* t = list; t != nullptr;) {
    if (t->number == candidate) {
      ++candidate;
      t = list;
    } else {
      t = t->next;
    }
  }
  return candidate;
}

// Records holding `numbers`, linked in that order; not the knowledge list.
struct HandList {
  std::vector<ordstruct_> records;
  explicit HandList(const std::vector<std::int32_t>& numbers) : records(numbers.size()) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      records[i].number = numbers[i];
      records[i].next = i + 1 < numbers.size() ? &records[i + 1] : nullptr;
    }
  }
  const ordstruct_* head() const { return records.empty() ? nullptr : &records[0]; }
};

// The number ordstruct_create gives a record for `list`; -1 when it gives none.
std::int32_t created_number(const ordstruct_* list) {
  const Words words("a", "b", "c");
  ordstruct_* t = ordstruct_create(words.w, list);
  if (t == nullptr) return -1;
  const std::int32_t number = t->number;
  ordstruct_delete(t);
  return number;
}

}  // namespace

TEST_F(OrdstructTest, OrdcompareTakesTheFirstDifferingWord) {
  ordstruct_ t{};
  const Words held("b", "b", "b");
  std::memcpy(t.ord, held.w, sizeof held.w);
  const struct { Words words; int want; } cases[] = {
      {{"b", "b", "b"}, 0},  {{"a", "z", "z"}, -1}, {{"c", "a", "a"}, 1},
      {{"b", "a", "z"}, -1}, {{"b", "c", "a"}, 1},  {{"b", "b", "a"}, -1},
      {{"b", "b", "c"}, 1},  {{"b", "b", "bb"}, 1}, {{"\xe4", "b", "b"}, -1},
      {{"!NULL!", "b", "b"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.words.w[0]) + " " + c.words.w[1] + " " + c.words.w[2]);
    EXPECT_EQ(ordstruct_ordcompare(c.words.w, &t), c.want);
  }
  EXPECT_EQ(ordstruct_ordcompare(held.w, nullptr), -1);
}

TEST_F(OrdstructTest, CompareBeforeAndAfterMatchOverlappingWords) {
  ordstruct_ a{}, b{};
  const struct { Words a; Words b; int before; int after; } cases[] = {
      {{"x", "p", "q"}, {"p", "q", "y"}, 0, 1},   // a can stand before b
      {{"q", "y", "z"}, {"x", "q", "y"}, 1, 0},   // a can stand after b
      {{"p", "p", "p"}, {"p", "p", "p"}, 0, 0},
      {{"x", "a", "q"}, {"b", "q", "y"}, -1, 1},  // first pair decides
      {{"x", "p", "a"}, {"p", "b", "y"}, -1, 1},  // then the second
      {{"x", "p", "c"}, {"p", "b", "y"}, 1, 1},
      {{"b", "q", "z"}, {"x", "c", "q"}, -1, -1},
      {{"c", "b", "z"}, {"x", "c", "c"}, -1, -1},
  };
  for (const auto& c : cases) {
    std::memcpy(a.ord, c.a.w, sizeof a.ord);
    std::memcpy(b.ord, c.b.w, sizeof b.ord);
    SCOPED_TRACE(words_of(&a) + " | " + words_of(&b));
    EXPECT_EQ(ordstruct_compare_before(&a, &b), c.before);
    EXPECT_EQ(ordstruct_compare_after(&a, &b), c.after);
  }
}

TEST_F(OrdstructTest, CreateGivesAFreshUnlinkedRecord) {
  const Words words("!NULL!", "hej", "du");
  ordstruct_* t = ordstruct_create(words.w, language);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(words_of(t), "!NULL! hej du");
  EXPECT_EQ(t->number, 0);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->svar, nullptr);
  EXPECT_EQ(t->next, nullptr);
  EXPECT_EQ(language, nullptr);
  ordstruct_delete(t);
  ordstruct_delete(nullptr);
}

TEST_F(OrdstructTest, HeadRecordIsNeverDisplaced) {
  add("b", "x", "x");
  add("a", "x", "x");
  EXPECT_EQ(list_words(), (std::vector<std::string>{"b x x", "a x x"}));
  ordstruct_release_all();
  for (const char* w : {"m", "c", "a", "z", "b", "\xe4", "!NULL!", "m"}) add(w, "x", "x");
  EXPECT_EQ(list_words(), (std::vector<std::string>{"m x x", "\xe4 x x", "!NULL! x x", "a x x",
                                                    "b x x", "c x x", "z x x"}));
  EXPECT_EQ(language->count, 2);
  EXPECT_EQ(list_fault(), "");
}

TEST_F(OrdstructTest, SameWordsTwiceRaiseTheCountOfOneRecord) {
  ordstruct_* first = add("hej", "du", "!NULL!");
  add("a", "b", "c");
  ordstruct_* again = add("a", "b", "c");
  ordstruct_settle_list();
  EXPECT_EQ(again, language->next);
  EXPECT_EQ(again->count, 2);
  EXPECT_EQ(add("hej", "du", "!NULL!"), first);
  EXPECT_EQ(first->count, 2);
  EXPECT_EQ(list_words().size(), 2u);
}

TEST_F(OrdstructTest, NumberingFillsGapsFirst) {
  link("p", "p", "p", 0);
  link("q", "q", "q", 1);
  link("r", "r", "r", 3);
  ordstruct_list_changed();
  EXPECT_EQ(add("s", "s", "s")->number, 2);
  EXPECT_EQ(add("t", "t", "t")->number, 4);
  EXPECT_EQ(add("a", "a", "a")->number, 5);
}

TEST_F(OrdstructTest, NumberingWalksTheListItIsGiven) {
  // A list that is not the knowledge list: numbers 2, 0, 1 in this order give 3.
  ordstruct_ r2{}, r0{}, r1{};
  r2.number = 2;
  r0.number = 0;
  r1.number = 1;
  r2.next = &r0;
  r0.next = &r1;
  const Words words("a", "b", "c");
  ordstruct_* t = ordstruct_create(words.w, &r2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->number, 3);
  ordstruct_delete(t);
  r1.number = 5;
  t = ordstruct_create(words.w, &r2);
  EXPECT_EQ(t->number, 1);
  ordstruct_delete(t);
  t = ordstruct_create(words.w, nullptr);
  EXPECT_EQ(t->number, 0);
  ordstruct_delete(t);
}

// Numbering a list the index does not serve, on hand-made and random lists with negative,
// repeated and huge numbers: the same number as the restarting walk, also when the marks
// it asks memory for are refused (the first request) and it restarts the walk itself.
TEST_F(OrdstructTest, NumberingWithoutTheIndexGivesWhatTheRestartingWalkGives) {
  std::vector<std::vector<std::int32_t>> lists = {
      {},
      {0},
      {1},
      {2, 1, 0},
      {0, 0, 1, 1, 3},
      {-1, -2, INT32_MIN, 0},
      {INT32_MAX, 0, 1},
      {3, 3, 3},  // as many records as the number: it is not the free one
      {1, 2, 3},
  };
  for (const int length : {63, 64, 65, 127, 128, 129}) {  // around a word of marks
    std::vector<std::int32_t> dense, reversed;
    for (int i = 0; i < length; ++i) dense.push_back(i);
    reversed.assign(dense.rbegin(), dense.rend());
    lists.push_back(dense);
    lists.push_back(reversed);
    dense.back() = length;  // the last record holds the length itself
    lists.push_back(dense);
  }
  std::mt19937 random(99);
  for (int i = 0; i < 400; ++i) {
    const auto length = static_cast<int>(random() % 300);
    std::vector<std::int32_t> numbers;
    for (int k = 0; k < length; ++k) {
      switch (random() % 10) {
        case 0: numbers.push_back(-static_cast<std::int32_t>(random() % 1000) - 1); break;
        case 1: numbers.push_back(static_cast<std::int32_t>(random() % INT32_MAX)); break;
        case 2: numbers.push_back(INT32_MAX); break;
        default: numbers.push_back(static_cast<std::int32_t>(random() % (length + 2)));
      }
    }
    lists.push_back(numbers);
  }
  for (const auto& numbers : lists) {
    const HandList list(numbers);
    std::string label;
    for (const std::int32_t n : numbers) {
      label += std::to_string(n);
      label += ' ';
    }
    SCOPED_TRACE(label);
    const std::int32_t want = restarting_walk(list.head());
    EXPECT_EQ(created_number(list.head()), want);
    if (list.head() == nullptr) continue;  // the empty knowledge list: the index answers
    store_fail_at(1);
    EXPECT_EQ(created_number(list.head()), want);
    store_fail_at(1, true);
    EXPECT_EQ(created_number(list.head()), -1);
    store_fail_at(0);
  }
}

// Learning into a knowledge list whose index has given up: every new record gets the
// number the restarting walk gives, gaps of a loaded numbering filled first.
TEST_F(OrdstructTest, NumberingWithTheIndexOffGivesWhatTheRestartingWalkGives) {
  std::mt19937 random(5);
  link("m", "m", "m", 3);
  for (int i = 0; i < 200; ++i) {
    std::string w = "w";
    w += std::to_string(i);
    link(w.c_str(), "x", "x", static_cast<int>(random() % 150));
  }
  ordstruct_list_changed();
  ordstruct_turn_indexes_off();
  ASSERT_FALSE(ordstruct_list_is_indexed());
  for (int i = 0; i < 300; ++i) {
    std::string w = "v";
    w += std::to_string(random() % 500);
    const std::int32_t want = restarting_walk(language);
    bool known = false;
    for (const ordstruct_* t = language; t != nullptr; t = t->next) known |= w == t->ord[0];
    ordstruct_* t = add(w.c_str(), "y", "y");
    ASSERT_NE(t, nullptr);
    if (!known) {
      ASSERT_EQ(t->number, want) << i;
    }
  }
  EXPECT_FALSE(ordstruct_list_is_indexed());
}

TEST_F(OrdstructTest, RemoveFromListUnlinksByIdentity) {
  ordstruct_* head = add("m", "m", "m");
  ordstruct_* a = add("a", "a", "a");
  ordstruct_* z = add("z", "z", "z");
  ordstruct_ stranger{};
  EXPECT_EQ(ordstruct_remove_from_list(&stranger, &language), 0);
  EXPECT_EQ(ordstruct_remove_from_list(a, &language), 1);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"m m m", "z z z"}));
  EXPECT_EQ(ordstruct_remove_from_list(head, &language), 1);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"z z z"}));
  // The freed numbers 0 and 1 are given out again; the list stays ordered behind its head.
  EXPECT_EQ(add("b", "b", "b")->number, 0);
  EXPECT_EQ(add("y", "y", "y")->number, 1);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"z z z", "b b b", "y y y"}));
  EXPECT_EQ(ordstruct_find_number(1), language->next->next);
  EXPECT_EQ(ordstruct_remove_from_list(z, &language), 1);
  EXPECT_EQ(ordstruct_find_number(2), nullptr);
  EXPECT_EQ(list_fault(), "");
}

TEST_F(OrdstructTest, FailedAllocationLeavesTheListAsItWas) {
  store_fail_at(1);
  EXPECT_EQ(add("a", "b", "c"), nullptr);
  EXPECT_EQ(language, nullptr);
  add("m", "m", "m");
  add("z", "z", "z");
  const auto before = list_records();
  for (const char* w : {"a", "n", "zz"}) {
    store_fail_at(1);
    EXPECT_EQ(add(w, w, w), nullptr);
    EXPECT_EQ(list_records(), before);
  }
  store_fail_at(1);
  EXPECT_EQ(add("z", "z", "z")->count, 2);  // counting needs no memory
  store_fail_at(0);
  EXPECT_EQ(add("n", "n", "n")->number, 2);
}

// The before/after candidates on an ordered list and on a list linked by hand out of
// order, both served by the indexes, and on that list walked (the indexes off), in the
// orders the reply growth needs.
TEST_F(OrdstructTest, CandidatesBeforeInReverseListOrderAfterInListOrder) {
  for (const char* kind : {"ordered", "unordered", "walked"}) {
    SCOPED_TRACE(kind);
    const bool ordered = std::string(kind) == "ordered";
    ordstruct_release_all();
    std::vector<ordstruct_*> t;
    if (ordered) {
      t = {add("!NULL!", "a", "b"), add("x", "a", "b"), add("y", "a", "b"), add("a", "b", "c"),
           add("b", "c", "d"), add("b", "c", "!NULL!"), add("q", "a", "c")};
    } else {
      t = {link("y", "a", "b", 0), link("a", "b", "c", 1), link("!NULL!", "a", "b", 2),
           link("b", "c", "!NULL!", 3), link("q", "a", "c", 4), link("x", "a", "b", 5),
           link("b", "c", "d", 6)};
      ordstruct_list_changed();
      if (std::string(kind) == "walked") ordstruct_turn_indexes_off();
      EXPECT_EQ(ordstruct_list_is_indexed(), std::string(kind) == "unordered");
    }
    // List order of the three words that can stand before (a, b, c).
    std::vector<std::string> before_in_list, after_in_list;
    ordstruct_settle_list();
    for (const ordstruct_* r = language; r != nullptr; r = r->next) {
      if (std::string(r->ord[1]) == "a" && std::string(r->ord[2]) == "b")
        before_in_list.push_back(words_of(r));
      if (std::string(r->ord[0]) == "b" && std::string(r->ord[1]) == "c")
        after_in_list.push_back(words_of(r));
    }
    ordstruct_* abc = ordstruct_find_number(ordered ? 3 : 1);
    ASSERT_EQ(words_of(abc), "a b c");
    ASSERT_EQ(ordstruct_count_before(abc), 3);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(words_of(ordstruct_find_before(abc, k)), before_in_list[2 - k]) << k;
    ASSERT_EQ(ordstruct_count_after(abc), 2);
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(words_of(ordstruct_find_after(abc, k)), after_in_list[k]) << k;
    ordstruct_* head = language;
    EXPECT_EQ(ordstruct_count_after(head), 1);  // (a b c) after (!NULL! a b) or (y a b)
    ordstruct_* end = ordstruct_find_number(ordered ? 5 : 3);
    ASSERT_EQ(words_of(end), "b c !NULL!");
    EXPECT_EQ(ordstruct_count_after(end), 0);
    EXPECT_EQ(ordstruct_count_before(end), 1);
    EXPECT_EQ(ordstruct_find_before(end, 0), abc);
  }
}

TEST_F(OrdstructTest, FindNumberTakesTheFirstInListOrder) {
  link("a", "a", "a", 7);
  ordstruct_* second = link("b", "b", "b", 2);
  link("c", "c", "c", 7);
  ordstruct_list_changed();
  EXPECT_EQ(ordstruct_find_number(7), language);
  EXPECT_EQ(ordstruct_find_number(2), second);
  EXPECT_EQ(ordstruct_find_number(0), nullptr);
  EXPECT_EQ(ordstruct_find_number(-1), nullptr);
}

// The insertion walk and the numbering rule written out on a plain vector, against the
// store on many random triples over a small vocabulary, with some requests failing.
TEST_F(OrdstructTest, AddToListAgreesWithThePlainWalk) {
  struct Record { std::array<std::string, 3> ord; int number; int count; };
  std::vector<Record> model;
  auto order = [](const std::array<std::string, 3>& w, const Record& r) {
    for (int i = 0; i < 3; ++i)
      if (const int o = compare_strings_alpha(w[i].c_str(), r.ord[i].c_str()); o != 0) return o;
    return 0;
  };
  auto free_number = [&] {
    int candidate = 0;
    for (std::size_t i = 0; i < model.size();)
      if (model[i].number == candidate) { ++candidate; i = 0; } else { ++i; }
    return candidate;
  };
  const char* vocabulary[] = {"!NULL!", "a", "b", "\xe4", "ab", "B"};
  std::mt19937 random(12345);
  for (int step = 0; step < 3000; ++step) {
    std::array<std::string, 3> w;
    for (auto& word : w) word = vocabulary[random() % 6];
    const bool fail = random() % 10 == 0;
    std::size_t i = 0;
    bool counted = false;
    for (;; ++i) {
      if (i < model.size() && order(w, model[i]) == 0) { ++model[i].count; counted = true; break; }
      if (i == model.size() || i + 1 == model.size() || order(w, model[i + 1]) < 0) break;
    }
    if (!counted && !fail) {
      const Record r{w, free_number(), 1};
      model.insert(model.begin() + static_cast<long>(i == model.size() ? i : i + 1), r);
    }
    store_fail_at(fail ? 1 : 0);
    ordstruct_* t = add(w[0].c_str(), w[1].c_str(), w[2].c_str());
    store_fail_at(0);
    EXPECT_EQ(t == nullptr, fail && !counted) << step;
    std::vector<std::string> want;
    for (const Record& r : model) {
      want.push_back(r.ord[0] + " " + r.ord[1] + " " + r.ord[2] + " n=" +
                     std::to_string(r.number) + " c=" + std::to_string(r.count) + " svar=[]");
    }
    ASSERT_EQ(list_records(), want) << step;
  }
  EXPECT_TRUE(ordstruct_list_is_indexed());
  EXPECT_EQ(list_fault(), "");
}

// Learning a triple again raises its count by one up to the largest 32-bit count, where
// it stays, whether the indexes or a walk find the triple, in the knowledge list or in
// a list of its own.
TEST_F(OrdstructTest, ACountRisesByOneUpToTheLargestAndStaysThere) {
  const struct { std::int32_t count, after; } counts[] = {
      {1, 2}, {INT32_MAX - 2, INT32_MAX - 1}, {INT32_MAX - 1, INT32_MAX}, {INT32_MAX, INT32_MAX}};
  const Words words("a", "b", "c");
  for (const char* kind : {"indexed", "walked", "own list"}) {
    for (const auto& c : counts) {
      SCOPED_TRACE(std::string(kind) + " from " + std::to_string(c.count));
      ordstruct_release_all();
      ordstruct_* own = nullptr;
      ordstruct_** list = std::string(kind) == "own list" ? &own : &language;
      if (std::string(kind) == "walked") {
        link("m", "m", "m", 0);
        link("a", "b", "c", 1);
        ordstruct_list_changed();
        ordstruct_turn_indexes_off();
      } else {
        ASSERT_NE(ordstruct_add_to_list(Words("m", "m", "m").w, list), nullptr);
        ASSERT_NE(ordstruct_add_to_list(words.w, list), nullptr);
      }
      if (list == &language) {
        EXPECT_EQ(ordstruct_list_is_indexed(), std::string(kind) == "indexed");
      }
      ordstruct_* t = ordstruct_add_to_list(words.w, list);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->count, 2);
      t->count = c.count;
      EXPECT_EQ(ordstruct_add_to_list(words.w, list), t);
      EXPECT_EQ(t->count, c.after);
      while (own != nullptr) {
        ordstruct_* next = own->next;
        ordstruct_delete(own);
        own = next;
      }
    }
  }
}
