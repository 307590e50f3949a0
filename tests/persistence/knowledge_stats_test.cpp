// "prata --stats": the figures of a knowledge file the program wrote, of a damaged one
// (what was read, and where reading stopped), and of files that cannot be read.
#include "persistence/knowledge_stats.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fixture.hpp"

namespace {

class KnowledgeStatsTest : public KnowledgeFixture {
 protected:
  // Teaches `lines` through the dialogue, which saves at the end.
  void teach(const std::string& lines) {
    // The commands are appended as they stand, so `lines` must end in a newline or "#save" would
    // run into the last taught line.
    run_program(lines + "#save\n#quit\n");
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(exit_status, 0);
  }
};

TEST_F(KnowledgeStatsTest, AFileTheProgramWroteIsCountedWhole) {
  teach("hej du\nja\nhej du\n");
  // The exact bytes are pinned first because every figure below is derived from them.
  ASSERT_EQ(read_file(),
            "3\n"
            "!NULL! !NULL! hej 2 0 !NULL!\n"
            "!NULL! !NULL! ja 1 3 !NULL!\n"
            "!NULL! hej du 2 1 !NULL!\n"
            "!NULL! ja !NULL! 1 4 svar: 0 !NULL!\n"
            "hej du !NULL! 2 2 svar: 3 !NULL!\n"
            "!END!");
  // Distinct words are hej, ja and du, as !NULL! is not counted. Sentence starts are the records
  // opening with two !NULL!, not the sum of their counts, which would be 3. The size divides as
  // 158 / 5 = 31.6.
  const std::string want =
      "file: language.txt\n"
      "records read: 5\n"
      "end mark: reached\n"
      "distinct words: 3\n"
      "sentence starts: 2\n"
      "answer links: 2 in 2 records\n"
      "file size: 158 bytes, 31.6 bytes per record\n"
      "most seen:\n"
      "  2  !NULL! !NULL! hej\n"
      "  2  !NULL! hej du\n"
      "  2  hej du !NULL!\n"
      "  1  !NULL! !NULL! ja\n"
      "  1  !NULL! ja !NULL!\n";
  // No name, a separate name and a name joined by "=" must all give the same report.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--stats"}, {"--stats", "language.txt"}, {"--stats=language.txt"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(run_program("", false, args), want);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(exit_status, 0);
  }
  EXPECT_EQ(names_in(), std::vector<std::string>{"language.txt"});  // nothing written
}

// Ten records at most, the most seen first and equals in the file's order; words
// outside printable ASCII are escaped as --check escapes them.
TEST_F(KnowledgeStatsTest, TheTenMostSeenComeFirstEqualsInFileOrder) {
  // The count of 10 shows that counts are ordered as numbers, not as text, and -1000 that a
  // negative one is read and sorts last. After 10, 5, 5, 3 and 2, five places remain for six
  // records with count 1, so "a b l" drops out along with "a b m".
  write_file(
      "3\n"
      "a b c 1 0 !NULL!\n"
      "a b d 5 1 svar: 0 svar: 2 !NULL!\n"
      "a b e 2 2 !NULL!\n"
      "a b f 5 3 !NULL!\n"
      "a b g 1 4 !NULL!\n"
      "a b h 10 5 !NULL!\n"
      "a b i 1 6 !NULL!\n"
      "a b j 1 7 !NULL!\n"
      "a b k 1 8 !NULL!\n"
      "a b l 1 9 !NULL!\n"
      "a b m -1000 10 !NULL!\n"
      "a b n\xe5 3 11 !NULL!\n"
      "!END!");
  EXPECT_EQ(run_program("", false, {"--stats"}),
            "file: language.txt\n"
            "records read: 12\n"
            "end mark: reached\n"
            "distinct words: 14\n"
            "sentence starts: 0\n"
            "answer links: 2 in 1 record\n"
            "file size: 235 bytes, 19.6 bytes per record\n"
            "most seen:\n"
            "  10  a b h\n"
            "   5  a b d\n"
            "   5  a b f\n"
            "   3  a b n\\xe5\n"
            "   2  a b e\n"
            "   1  a b c\n"
            "   1  a b g\n"
            "   1  a b i\n"
            "   1  a b j\n"
            "   1  a b k\n");
  EXPECT_EQ(exit_status, 0);
}

TEST_F(KnowledgeStatsTest, AnEmptyKnowledgeHasNoneMostSeen) {
  // With no records there is nothing to divide by, so the size line leaves out the bytes per
  // record.
  write_file("3\n!END!");
  EXPECT_EQ(run_program("", false, {"--stats"}),
            "file: language.txt\n"
            "records read: 0\n"
            "end mark: reached\n"
            "distinct words: 0\n"
            "sentence starts: 0\n"
            "answer links: 0 in 0 records\n"
            "file size: 7 bytes\n"
            "most seen: none\n");
  EXPECT_EQ(exit_status, 0);
}

// What was read is counted; where reading stopped is told as --check tells it.
TEST_F(KnowledgeStatsTest, ADamagedFileGivesTheFiguresOfWhatWasRead) {
  write_file("3\n!NULL! !NULL! hej 2 0 !NULL!\n!NULL! hej du 2l 1 !NULL!\n!END!");
  EXPECT_EQ(run_program("", false, {"--stats"}),
            "file: language.txt\n"
            "records read: 1\n"
            "end mark: not reached\n"
            "stopped at: line 3, byte offset 45\n"
            "expected: a count\n"
            "found: '2l'\n"
            "distinct words: 1\n"
            "sentence starts: 1\n"
            "answer links: 0 in 0 records\n"
            "file size: 62 bytes, 62.0 bytes per record\n"
            "most seen:\n"
            "  2  !NULL! !NULL! hej\n");
  // Damage shows in the exit status and the report itself, while the error stream stays empty.
  EXPECT_EQ(exit_status, 1);
  EXPECT_EQ(errors, "");
}

TEST_F(KnowledgeStatsTest, AFileThatCannotBeReadIsNamedWithTheReason) {
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  // The last case shows that an empty name after "=" is taken as given and does not fall back to
  // language.txt.
  const struct {
    std::vector<std::string> args;
    const char* errors;
  } cases[] = {
      {{"--stats"}, "prata: cannot read 'language.txt': No such file or directory\n"},
      {{"--stats", "folder"}, "prata: cannot read 'folder': it is a directory\n"},
      {{"--stats=fifo"}, "prata: cannot read 'fifo': it is not a regular file\n"},
      {{"--stats="}, "prata: cannot read '': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run_program("", false, c.args), "");
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
