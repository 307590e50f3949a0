// The order the index gives for fetching records ahead of a walk along the list (saving
// uses it): a mistake there would not change a byte, only slow the walk, so it is
// checked here against the list itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversation/remember.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/knowledge_index.hpp"
#include "store/record_pool.hpp"
#include "support/fixture.hpp"

namespace {

using IndexOrderTest = KnowledgeFixture;

// What the walk gives, as records, up to its end.
std::vector<const ordstruct_*> walked() {
  std::vector<const ordstruct_*> records;
  IndexOrderWalk walk(language);
  for (std::uint32_t id = walk.next(); id != NO_RECORD; id = walk.next())
    records.push_back(record_pool_at(id));
  return records;
}

std::vector<const ordstruct_*> listed() {
  std::vector<const ordstruct_*> records;
  for (const ordstruct_* t = language; t != nullptr; t = t->next) records.push_back(t);
  return records;
}

// Learns each line as the dialogue hands it over: in a zero-filled line buffer.
void learn(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    char buffer[LINE_SIZE] = {};
    line.copy(buffer, LINE_SIZE - 1);
    ordstructslista_free(remember(buffer, nullptr));
  }
}

TEST_F(IndexOrderTest, LearnedListIsWalkedInListOrder) {
  // Enough words for a pair tree of several levels (64 pairs to a node).
  std::srand(5);
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    for (int w = 1 + std::rand() % 12; w > 0; --w) {
      if (!line.empty()) line += ' ';
      line += 'w';
      line += std::to_string(std::rand() % 900);
    }
    lines.push_back(line);
  }
  learn(lines);
  ASSERT_TRUE(ordstruct_list_is_indexed());
  ASSERT_GT(listed().size(), 10000u);
  EXPECT_EQ(walked(), listed());
}

TEST_F(IndexOrderTest, TinyListsAreWalkedInListOrder) {
  learn({"a"});
  EXPECT_EQ(walked(), listed());
  learn({"b a", "a b c", "c"});
  EXPECT_EQ(walked(), listed());
}

TEST_F(IndexOrderTest, ListsThatNeedNoHelpGiveNothing) {
  // Read from a file: the records stand in memory in list order already.
  write_file(
      "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a b 1 1 !NULL!\na b !NULL! 1 2 !NULL!\n!END!");
  ASSERT_EQ(load(), 1);
  ASSERT_TRUE(ordstruct_list_is_indexed());
  EXPECT_TRUE(walked().empty());

  // Out of order: the list is walked, not indexed.
  ordstruct_release_all();
  write_file("3\n!NULL! !NULL! a 1 0 !NULL!\nz z z 1 1 !NULL!\nb b b 1 2 !NULL!\n!END!");
  ASSERT_EQ(load(), 1);
  ASSERT_FALSE(ordstruct_list_is_indexed());
  EXPECT_TRUE(walked().empty());
}

}  // namespace
