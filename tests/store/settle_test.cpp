// Learned records wait unlinked until the list is read; settling links them all. The
// list it gives must be the one linking each record at once gives: checked against a
// list settled after every line, on lists large and small, with and without the memory
// settling asks for, and from a loaded file on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "conversation/remember.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

using SettleTest = KnowledgeFixture;

// Lines of random words over a vocabulary of `words`.
std::vector<std::string> random_lines(int lines, int words, unsigned seed) {
  std::srand(seed);
  std::vector<std::string> out;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    for (int w = 1 + std::rand() % 12; w > 0; --w) {
      if (!line.empty()) line += ' ';
      line += std::rand() % 7 == 0 ? "\xe4" : "w";  // a byte that sorts before ASCII
      line += std::to_string(std::rand() % words);
    }
    out.push_back(line);
  }
  return out;
}

// When the list is settled: after every `period` lines (0: only at the end), with or
// without the memory the indexes ask for (without it, the list is walked).
struct Settle {
  std::size_t period;
  bool memory;
};

void settle(bool memory) {
  if (!memory) store_fail_at(1, true);
  ordstruct_settle_list();
  store_fail_at(0);
}

// The settled list after learning `lines` (each answering the one before) onto an empty
// list or the knowledge file `file` loaded, settled as `when` says.
std::vector<std::string> learned(const std::vector<std::string>& lines, Settle when,
                                 const std::string* file = nullptr) {
  ordstruct_release_all();
  if (file != nullptr) {
    std::ofstream(KNOWLEDGE_FILE, std::ios::binary) << *file;
    EXPECT_EQ(load(), 1);
    EXPECT_TRUE(ordstruct_list_is_indexed());
  }
  ordstruct_* key = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ordstructslista_* chain = learn(lines[i], key);
    key = chain != nullptr ? chain->ordstruct : nullptr;
    ordstructslista_free(chain);
    if (when.period != 0 && i % when.period == when.period - 1) settle(when.memory);
  }
  settle(when.memory);
  return list_records();
}

TEST_F(SettleTest, SettlingLateGivesTheListOfSettlingAtOnce) {
  const struct {
    int lines, words;
  } sizes[] = {{1, 3}, {5, 3}, {40, 6}, {1200, 900}, {1200, 40}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.lines);
    const std::vector<std::string> lines = random_lines(size.lines, size.words, size.lines);
    const std::vector<std::string> want = learned(lines, Settle{1, true});
    EXPECT_EQ(list_fault(), "");
    ASSERT_TRUE(ordstruct_list_is_indexed());
    for (const Settle when : {Settle{1, false}, Settle{17, true}, Settle{17, false},
                              Settle{0, true}, Settle{0, false}}) {
      SCOPED_TRACE(when.period + (when.memory ? 0 : 1000));
      EXPECT_EQ(learned(lines, when), want);
      EXPECT_TRUE(ordstruct_list_is_indexed());
    }
  }
}

TEST_F(SettleTest, VisitingTheListSettlesItAndGivesItsOrder) {
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory);
    ordstruct_release_all();
    for (const std::string& line : random_lines(500, 60, 9)) ordstructslista_free(learn(line));
    std::vector<const ordstruct_*> visited;
    if (!memory) store_fail_at(1, true);
    ordstruct_visit_list([&visited](const ordstruct_* t) { visited.push_back(t); });
    store_fail_at(0);
    std::vector<const ordstruct_*> walked;
    for (const ordstruct_* t = language; t != nullptr; t = t->next) walked.push_back(t);
    EXPECT_EQ(visited, walked);
    EXPECT_EQ(list_fault(), "");
    // Once more, with nothing waiting.
    visited.clear();
    ordstruct_visit_list([&visited](const ordstruct_* t) { visited.push_back(t); });
    EXPECT_EQ(visited, walked);
  }
}

TEST_F(SettleTest, RecordsLearnedOntoALoadedListAreLinkedInOrder) {
  write_file(
      "3\n!NULL! !NULL! m 1 0 !NULL!\n!NULL! m n 1 1 !NULL!\nm n !NULL! 1 3 !NULL!\n!END!");
  ASSERT_EQ(load(), 1);
  for (const char* line : {"a m n", "m n", "z", "m"}) ordstructslista_free(learn(line));
  // Records the file holds keep their places; the head stays first.
  EXPECT_EQ(list_words(),
            (std::vector<std::string>{"!NULL! !NULL! m", "!NULL! !NULL! a", "!NULL! !NULL! z",
                                      "!NULL! a m", "!NULL! m !NULL!", "!NULL! m n",
                                      "!NULL! z !NULL!", "a m n", "m n !NULL!"}));
  EXPECT_EQ(list_fault(), "");
}

// A loaded list out of order (records in random order, some words twice): the records
// learned onto it are linked where the walk links them, whether the indexes put them in
// order or they are sorted and walked without memory, settled late or at once.
TEST_F(SettleTest, RecordsLearnedOntoAListOutOfOrderAreLinkedAsTheWalkLinksThem) {
  std::srand(19);
  std::string file = "3";
  for (int i = 0; i < 3000; ++i) {
    file += "\n";
    for (int w = 0; w < 3; ++w) file += "w" + std::to_string(std::rand() % 25) + " ";
    file += "1 " + std::to_string(i) + " !NULL!";
  }
  file += "\n!END!";
  const std::vector<std::string> lines = random_lines(300, 30, 7);
  std::vector<std::string> want;
  for (const Settle when : {Settle{1, true}, Settle{1, false}, Settle{17, true},
                            Settle{17, false}, Settle{0, true}, Settle{0, false}}) {
    SCOPED_TRACE(when.period + (when.memory ? 0 : 1000));
    const std::vector<std::string> got = learned(lines, when, &file);
    EXPECT_TRUE(ordstruct_list_is_indexed());
    if (want.empty()) want = got;
    else EXPECT_EQ(got, want);
  }
}

TEST_F(SettleTest, RemovingAndLinkingByHandSettleFirst) {
  ordstruct_* head = add("m", "m", "m");
  ordstruct_* a = add("a", "a", "a");
  add("z", "z", "z");
  EXPECT_EQ(ordstruct_remove_from_list(a, &language), 1);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"m m m", "z z z"}));
  add("b", "b", "b");
  ordstruct_* last = ordstruct_obtain();
  ASSERT_NE(last, nullptr);
  for (auto& word : last->ord) std::strcpy(word, "zz");
  last->count = 1;
  last->number = 9;
  ordstruct_link_last(last);
  EXPECT_EQ(list_words(), (std::vector<std::string>{"m m m", "b b b", "z z z", "zz zz zz"}));
  EXPECT_EQ(language, head);
  EXPECT_TRUE(ordstruct_list_is_indexed());
  EXPECT_EQ(list_fault(), "");
}

}  // namespace
