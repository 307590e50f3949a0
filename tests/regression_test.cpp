// Inputs the fuzz targets (fuzz/) found faults with, kept as ordinary cases so that
// the faults stay fixed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "conversation/prata.hpp"
#include "conversation/remember.hpp"
#include "line_reader.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"
#include "support/fixture.hpp"

namespace {

class RegressionTest : public KnowledgeFixture {
 protected:
  // The loaded records as "word word word count number" lines.
  static std::vector<std::string> loaded() {
    std::vector<std::string> records;
    ordstruct_settle_list();
    for (const ordstruct_* t = language; t != nullptr; t = t->next)
      records.push_back(std::string(t->ord[0]) + " " + t->ord[1] + " " + t->ord[2] + " " +
                        std::to_string(t->count) + " " + std::to_string(t->number));
    return records;
  }
};

// The last token of a file, read when the reader had to look for more bytes behind it,
// was taken with stale bytes and the reader then walked past the end of its buffer
// (every saved file ends in "!END!" with nothing after it).
TEST_F(RegressionTest, LastTokenOfTheFileIsReadWhole) {
  const struct {
    const char* label;
    std::string file;
    std::vector<std::string> want;
  } cases[] = {
      {"saved file", "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej !NULL! 1 1 !NULL!\n!END!",
       {"!NULL! !NULL! hej 1 0", "!NULL! hej !NULL! 1 1"}},
      {"empty list", "3\n!END!", {}},
      {"ends after the number", "3\n!NULL! !NULL! hej 1 7", {"!NULL! !NULL! hej 1 7"}},
      {"ends after a word", "3\n!NULL! !NULL! hej 1 7 !NULL!\nx y", {"!NULL! !NULL! hej 1 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ordstruct_release_all();
    write_file(c.file);
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(loaded(), c.want);
  }
}

// Standard input left non-blocking (O_NONBLOCK set by whoever started the program):
// a read that found no input yet was taken for the end of input, and the dialogue
// said goodbye before the user typed anything.
TEST(RegressionLineReader, NonBlockingInputIsWaitedFor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader waits first
    ASSERT_EQ(::write(ends[1], "hej\n", 4), 4);
    ::close(ends[1]);
  });
  LineReader input(ends[0]);
  static char line[LINE_SIZE];
  EXPECT_TRUE(input.read_line(line));
  EXPECT_STREQ(line, "hej");
  EXPECT_FALSE(input.read_line(line));
  typist.join();
  ::close(ends[0]);
}

}  // namespace

// A file may hold the largest count there is; learning that triple again, in a list in
// order or out of order, wrapped the count round to a negative one. The count now stays
// where it is. Found by the dialogue fuzzer.
TEST_F(RegressionTest, LargestCountStaysLargestWhenLearnedAgain) {
  const struct { const char* label; const char* file; } cases[] = {
      {"in order", "3\n!NULL! !NULL! a 2147483647 0 !NULL!\n!END!"},
      {"out of order",
       "3\n!NULL! !NULL! a 2147483647 0 !NULL!\nz z z 1 2 !NULL!\ny y y 1 1 !NULL!\n!END!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ordstruct_release_all();
    write_file(c.file);
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(ordstruct_list_is_indexed());
    char line[LINE_SIZE] = "a";
    ordstructslista_free(remember(line, nullptr));
    bool seen = false;
    ordstruct_settle_list();
    for (const ordstruct_* t = language; t != nullptr; t = t->next) {
      if (std::string(t->ord[0]) + " " + t->ord[1] + " " + t->ord[2] == "!NULL! !NULL! a") {
        EXPECT_EQ(t->count, INT_MAX);
        seen = true;
      }
      EXPECT_GT(t->count, 0) << t->ord[0] << " " << t->ord[1] << " " << t->ord[2];
    }
    EXPECT_TRUE(seen);
  }
}

// A lookup by words makes room in the index's table of word pairs before it looks, and
// so may move the pairs although the line brings nothing new; the reply that followed
// then read the group of its last question from where the pair had stood. Lines with
// new words, each said twice, fill the table past several of its growths. Found by the
// dialogue and learn_save_load fuzzers, built with small tables.
TEST_F(RegressionTest, RepliesAfterTheWordPairsMoved) {
  static char reply[LINE_SIZE];
  ordstruct_* reply_key = nullptr;
  for (int n = 0; n < 1500; ++n) {
    std::string line = std::string("w").append(std::to_string(n));
    if (n % 3 != 0) line.append(" w").append(std::to_string(n * 7 % 1500));
    for (int again = 0; again < 2; ++again) prata(learn(line, reply_key), reply, &reply_key);
  }
  EXPECT_EQ(list_fault(), "");
}
