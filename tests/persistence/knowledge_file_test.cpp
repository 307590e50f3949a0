#include "persistence/knowledge_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conversation/prata.hpp"
#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

class KnowledgeFileTest : public KnowledgeFixture {
 protected:
  // Loads the file into an empty list; returns what loading printed.
  std::string loaded() {
    ordstruct_release_all();
    return printed_by([] { load(); });
  }
  // A small session with answers: every line answers the reply before it.
  void learn_session(const std::vector<std::string>& lines) {
    ordstruct_* key = nullptr;
    char reply[LINE_SIZE];
    for (const std::string& line : lines) prata(learn(line, key), reply, &key);
  }
};

using Strings = std::vector<std::string>;

// Links (a, b, c) with the given count, number and answers at the end of the list.
ordstruct_* link(const char* a, const char* b, const char* c, int count, int number,
                 std::vector<int> answers = {}) {
  ordstruct_* t = ordstruct_obtain();
  const Words words(a, b, c);
  std::memcpy(t->ord, words.w, sizeof words.w);
  t->count = count;
  t->number = number;
  for (const int n : answers) number_add(n, &t->svar);
  ordstruct_link_last(t);
  return t;
}

const char TWO_RECORDS[] = "3\na b c 1 0 svar: 4 !NULL!\nd e f 2 1 svar: 5 svar: 6 !NULL!\n!END!";

}  // namespace

TEST_F(KnowledgeFileTest, EmptyListSavesAsVersionAndEndMark) {
  EXPECT_EQ(save(), 1);
  EXPECT_EQ(read_file(), "3\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(language, nullptr);
}

TEST_F(KnowledgeFileTest, RecordLayout) {
  link("!NULL!", "!NULL!", "hej", 2, 0, {4});
  link("!NULL!", "hej", "!NULL!", 1, 4);
  link("x", "y", "z", 2147483647, 2147483647, {-2147483647 - 1, 0, 17});
  ASSERT_EQ(printed_by([] { save(); }), "");
  const std::string file =
      "3\n!NULL! !NULL! hej 2 0 svar: 4 !NULL!\n!NULL! hej !NULL! 1 4 !NULL!"
      "\nx y z 2147483647 2147483647 svar: -2147483648 svar: 0 svar: 17 !NULL!\n!END!";
  EXPECT_EQ(read_file(), file);
  const Strings records = list_records();
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), records);
}

TEST_F(KnowledgeFileTest, RoundTripIsByteExact) {
  learn_session({"hej du", "hur m\xe5r du", "hej du hur m\xe5r du", "la la la la", " x",
                 "a\tb c", std::string(30, 'l') + " ord", std::string(21, 'u') + "\xe2\x82\xac",
                 "!END! mitt i", "svar: 3", "du", "hej du"});
  const Strings records = list_records();
  ASSERT_GT(records.size(), 20u);
  ASSERT_EQ(save(), 1);
  const std::string first = read_file();
  EXPECT_NE(first.find("a\tb c "), std::string::npos);
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), records);
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(read_file(), first);
}

TEST_F(KnowledgeFileTest, EndMarkEndsTheFileOnlyWhereNothingFollows) {
  const struct { const char* label; const char* file; Strings want; } cases[] = {
      {"record whose first word is !END!",
       "3\na b c 1 0 !NULL!\n!END! x y 1 1 !NULL!\nd e f 1 2 !NULL!\n!END!",
       {"a b c n=0 c=1 svar=[]", "!END! x y n=1 c=1 svar=[]", "d e f n=2 c=1 svar=[]"}},
      {"!END! as second and third word", "3\na !END! !END! 1 0 !NULL!\n!END!",
       {"a !END! !END! n=0 c=1 svar=[]"}},
      {"line breaks after the end mark", "3\na b c 1 0 !NULL!\n!END!\n\n  \n",
       {"a b c n=0 c=1 svar=[]"}},
      {"!END! followed by a cut-off record", "3\na b c 1 0 !NULL!\n!END! x", {"a b c n=0 c=1 svar=[]"}},
      {"no end mark at all", "3\na b c 1 0 !NULL!", {"a b c n=0 c=1 svar=[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(c.file);
    EXPECT_EQ(loaded(), "");
    EXPECT_EQ(list_records(), c.want);
  }
}

TEST_F(KnowledgeFileTest, RepeatedAnswersCollapse) {
  write_file("3\na b c 1 0 svar: 4 svar: 2 svar: 4 svar: 2 svar: 9 !NULL!\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), (Strings{"a b c n=0 c=1 svar=[4,2,9]"}));
}

// Records with thousands of answers, repeats and extreme values among them, and one just
// long enough to be no longer walked: the answers load in the order they first came, each
// once, save back as loaded, and learning on top adds an answer once.
TEST_F(KnowledgeFileTest, ManyAnswersLoadInFirstComingOrderRepeatsCollapsed) {
  std::mt19937 random(3);
  const struct { const char* words; std::size_t answers; int range; } records[] = {
      {"a b c", 6000, 2500}, {"d e f", 60, 34}, {"g h i", 40, 1000}, {"j k l", 0, 1}};
  std::string file = "3";
  Strings want;
  for (std::size_t r = 0; r < std::size(records); ++r) {
    std::vector<std::int32_t> all, first_coming;
    for (std::size_t i = 0; i < records[r].answers; ++i) {
      switch (random() % 40) {
        case 0: all.push_back(INT32_MIN); break;
        case 1: all.push_back(INT32_MAX); break;
        case 2: all.push_back(-1); break;
        default: all.push_back(100 + static_cast<std::int32_t>(random() % records[r].range));
      }
    }
    file += '\n';
    file += records[r].words;
    file += " 1 " + std::to_string(r) + " ";
    for (const std::int32_t a : all) {
      file += "svar: ";
      file += std::to_string(a);
      file += ' ';
      if (std::find(first_coming.begin(), first_coming.end(), a) == first_coming.end())
        first_coming.push_back(a);
    }
    file += "!NULL!";
    std::string record = records[r].words;
    record += " n=" + std::to_string(r) + " c=1 svar=[";
    for (std::size_t i = 0; i < first_coming.size(); ++i) {
      if (i > 0) record += ',';
      record += std::to_string(first_coming[i]);
    }
    want.push_back(record + "]");
  }
  file += "\n!END!";
  write_file(file);
  EXPECT_EQ(loaded(), "");
  ASSERT_EQ(list_records(), want);
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), want);
  // Learning answers the long list's record: once, however often the line comes.
  ordstruct_* key = language;
  const int before = number_count(key->svar);
  for (int i = 0; i < 3; ++i) ordstructslista_free(learn("ny rad", key));
  EXPECT_EQ(number_count(key->svar), before + 1);
  const numberlist_* last = key->svar;
  while (last->next != nullptr) last = last->next;
  EXPECT_EQ(last->number, 4);  // (!NULL! !NULL! ny), the first new triple
}

TEST_F(KnowledgeFileTest, AnyTokenEndsTheAnswers) {
  // The record end need not be the null word; the token after it starts the next record.
  write_file("3\na b c 1 0 svar: 4 slut d e f 1 1 !NULL!\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), (Strings{"a b c n=0 c=1 svar=[4]", "d e f n=1 c=1 svar=[]"}));
}

TEST_F(KnowledgeFileTest, WrongVersionLeavesKnowledgeEmpty) {
  const char* cases[] = {"2\n!END!", "4\na b c 1 0 !NULL!\n!END!", "", "\n\n", "x\n!END!",
                         "3.0\n!END!", "3a\n!END!", "!END!", "-3\n!END!", "4294967299\n!END!"};
  for (const char* file : cases) {
    SCOPED_TRACE(file);
    write_file(file);
    EXPECT_EQ(loaded(), "Felaktig version!");
    EXPECT_EQ(language, nullptr);
  }
  for (const char* file : {"+3\na b c 1 0 !NULL!\n!END!", "003\na b c 1 0 !NULL!\n!END!",
                           "  \n 3 a b c 1 0 !NULL! !END!"}) {
    SCOPED_TRACE(file);
    write_file(file);
    EXPECT_EQ(loaded(), "");
    EXPECT_EQ(list_words(), (Strings{"a b c"}));
  }
}

TEST_F(KnowledgeFileTest, MissingOrUnreadableFileLeavesKnowledgeEmpty) {
  EXPECT_EQ(printed_by([] { EXPECT_EQ(load(), 0); }),
            "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!");
  EXPECT_EQ(language, nullptr);
  std::filesystem::create_directory("language.txt");
  EXPECT_EQ(loaded(), "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!");
  EXPECT_EQ(language, nullptr);
}

// The file's order is kept: an unsorted file with repeated words and gaps in its numbers.
// Learning into it then follows the insertion walk from the head and fills the gaps.
TEST_F(KnowledgeFileTest, UnsortedFileIsKeptAndLearnedIntoByTheWalk) {
  write_file("3\nm m m 1 0 !NULL!\nz z z 1 5 !NULL!\nb b b 1 2 !NULL!\nz z z 2 7 svar: 0 !NULL!"
             "\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), (Strings{"m m m n=0 c=1 svar=[]", "z z z n=5 c=1 svar=[]",
                                     "b b b n=2 c=1 svar=[]", "z z z n=7 c=2 svar=[0]"}));
  EXPECT_TRUE(ordstruct_list_is_indexed());  // any order is indexed
  EXPECT_EQ(add("c", "c", "c")->number, 1);  // before (z z z): behind the head
  EXPECT_EQ(add("z", "z", "z")->number, 5);  // the first (z z z) met is counted
  EXPECT_EQ(add("a", "a", "a")->number, 3);
  EXPECT_EQ(add("b", "b", "b")->number, 4);  // the walk never reaches the loaded (b b b)
  EXPECT_EQ(add("y", "y", "y")->number, 6);
  EXPECT_EQ(add("zz", "zz", "zz")->number, 8);  // past every record: at the end
  EXPECT_EQ(add("b", "b", "b")->number, 4);
  EXPECT_EQ(list_records(),
            (Strings{"m m m n=0 c=1 svar=[]", "a a a n=3 c=1 svar=[]", "b b b n=4 c=2 svar=[]",
                     "c c c n=1 c=1 svar=[]", "y y y n=6 c=1 svar=[]", "z z z n=5 c=2 svar=[]",
                     "b b b n=2 c=1 svar=[]", "z z z n=7 c=2 svar=[0]",
                     "zz zz zz n=8 c=1 svar=[]"}));
  // Numbers are found in list order: the answer jump to 5 lands on the first (z z z).
  EXPECT_EQ(ordstruct_find_number(5), language->next->next->next->next->next);
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(read_file(),
            "3\nm m m 1 0 !NULL!\na a a 1 3 !NULL!\nb b b 2 4 !NULL!\nc c c 1 1 !NULL!"
            "\ny y y 1 6 !NULL!\nz z z 2 5 !NULL!\nb b b 1 2 !NULL!\nz z z 2 7 svar: 0 !NULL!"
            "\nzz zz zz 1 8 !NULL!\n!END!");
}

TEST_F(KnowledgeFileTest, RepeatedNumbersAreKeptAsTheyAre) {
  write_file("3\na a a 1 3 !NULL!\nb b b 1 3 !NULL!\nc c c 1 -4 !NULL!\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), (Strings{"a a a n=3 c=1 svar=[]", "b b b n=3 c=1 svar=[]",
                                     "c c c n=-4 c=1 svar=[]"}));
  EXPECT_EQ(ordstruct_find_number(3), language);
  EXPECT_EQ(add("d", "d", "d")->number, 0);
  EXPECT_EQ(add("e", "e", "e")->number, 1);
}

TEST_F(KnowledgeFileTest, TabAndCarriageReturnInsideAWordReadBackWhole) {
  ordstructslista_free(learn("ett\tv\xe5 tre\rx"));
  const Strings records = list_records();
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), records);
  EXPECT_EQ(list_words()[1], "!NULL! ett\tv\xe5 tre\rx");
}

TEST_F(KnowledgeFileTest, CrlfFileReadsAsBefore) {
  write_file("3\r\na b c 1 0 svar: 4 !NULL!\r\nd e f 2 1 svar: 5 svar: 6 !NULL!\r\n!END!\r\n");
  EXPECT_EQ(loaded(), "");
  const Strings want{"a b c n=0 c=1 svar=[4]", "d e f n=1 c=2 svar=[5,6]"};
  EXPECT_EQ(list_records(), want);
  write_file("3\r\na b c 1 0 svar: 4 !NULL!\r\nd e f 2 1 svar: 5 svar: 6 !NULL!\r\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), want);
  // Runs of separators count as one.
  write_file("3 \n\n\r\n  a   b\nc 1\r\n\r\n0 svar:   4 !NULL! d e f 2 1 svar: 5 svar: 6 !NULL!\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(), want);
}

TEST_F(KnowledgeFileTest, TruncatedFileKeepsTheRecordsReadSoFar) {
  const struct { const char* file; Strings want; } cases[] = {
      {"3\na b c 1 0 svar: 4 !NULL!\nd e f 2 1 svar: 5 svar: 6 !NULL!",
       {"a b c n=0 c=1 svar=[4]", "d e f n=1 c=2 svar=[5,6]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\nd e f 2 1 svar: 5 svar:",
       {"a b c n=0 c=1 svar=[4]", "d e f n=1 c=2 svar=[5]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\nd e f 2 1 svar: 5 sv",
       {"a b c n=0 c=1 svar=[4]", "d e f n=1 c=2 svar=[5]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\nd e f 2 1", {"a b c n=0 c=1 svar=[4]", "d e f n=1 c=2 svar=[]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\nd e f 2", {"a b c n=0 c=1 svar=[4]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\nd e", {"a b c n=0 c=1 svar=[4]"}},
      {"3\na b c 1 0 svar: 4 !NULL!\n", {"a b c n=0 c=1 svar=[4]"}},
      {"3\na b c 1 0", {"a b c n=0 c=1 svar=[]"}},
      {"3\na b c 1", {}},
      {"3\na", {}},
      {"3\n", {}},
      {"3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(c.file);
    EXPECT_EQ(loaded(), "");
    EXPECT_EQ(list_records(), c.want);
  }
  // Every prefix of a file loads without a message and keeps at most its records.
  const std::string file = TWO_RECORDS;
  for (std::size_t length = 1; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    write_file(file.substr(0, length));
    EXPECT_EQ(loaded(), "");
    EXPECT_LE(list_records().size(), 2u);
  }
}

TEST_F(KnowledgeFileTest, GarbageWhereANumberStandsStopsTheReading) {
  const std::string rest = "\nd e f 1 1 !NULL!\n!END!";
  const struct { std::string file; Strings want; } cases[] = {
      {"3\na b c x 0 !NULL!" + rest, {}},
      {"3\na b c 1 y !NULL!" + rest, {}},
      {"3\na b c 1 0 svar: 4 svar: q svar: 5 !NULL!" + rest, {"a b c n=0 c=1 svar=[4]"}},
      {"3\na b c 1 0 svar: !NULL!" + rest, {"a b c n=0 c=1 svar=[]"}},
      {"3\na b c 1 0 !NULL!\nd e f 1 1e3 !NULL!\n!END!", {"a b c n=0 c=1 svar=[]"}},
      {"3\na b c 1 0 !NULL!\nd e f 0x1 1 !NULL!\n!END!", {"a b c n=0 c=1 svar=[]"}},
      {"3\na b c 2147483648 0 !NULL!" + rest, {}},
      {"3\na b c 1 -2147483649 !NULL!" + rest, {}},
      {"3\na b c 1 - !NULL!" + rest, {}},
      {"3\na b c 1 0 svar: 99999999999999999999 !NULL!" + rest, {"a b c n=0 c=1 svar=[]"}},
      {"3\na b c +7 -0 svar: -2147483648 svar: 2147483647 !NULL!" + rest,
       {"a b c n=0 c=7 svar=[-2147483648,2147483647]", "d e f n=1 c=1 svar=[]"}},
      {"3\na b c " + std::string(5000, '0') + "12 0 !NULL!" + rest,
       {"a b c n=0 c=12 svar=[]", "d e f n=1 c=1 svar=[]"}},
      {"3\na b c 1 " + std::string(5000, '9') + " !NULL!" + rest, {}},
      {"3\na b c 1 " + std::string(5000, '1') + "x !NULL!" + rest, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 60));
    write_file(c.file);
    EXPECT_EQ(loaded(), "");
    EXPECT_EQ(list_records(), c.want);
  }
}

TEST_F(KnowledgeFileTest, LongTokensAreCutAsLearningCutsThem) {
  const std::string huge(100000, 'h');
  write_file("3\n" + huge + " " + std::string(21, 'u') + "\xe2\x82\xac" "x " + std::string(3071, 'k') +
             " 1 0 svar: 2 " + huge + " d e f 1 1 !NULL!\n!END!");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_records(),
            (Strings{std::string(23, 'h') + " " + std::string(21, 'u') + " " + std::string(23, 'k') +
                         " n=0 c=1 svar=[2]",
                     "d e f n=1 c=1 svar=[]"}));
}

// We run as root, so a directory named "language.txt" is what makes the write fail.
TEST_F(KnowledgeFileTest, FailedSaveKeepsTheOldFileAndTheKnowledge) {
  ordstructslista_free(learn("hej du"));
  const Strings records = list_records();
  std::filesystem::create_directory("language.txt");
  write_file("language.txt/old", "what was there");
  int result = -1;
  EXPECT_EQ(printed_by([&] { result = save(); }),
            "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(std::filesystem::is_directory("language.txt"));
  EXPECT_EQ(read_file("language.txt/old"), "what was there");
  EXPECT_EQ(list_records(), records);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"language.txt"}));  // no temporary file left
  // Learning goes on, and a later save works once the way is clear.
  ordstructslista_free(learn("du"));
  std::filesystem::remove_all("language.txt");
  EXPECT_EQ(printed_by([&] { result = save(); }), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(list_words().size(), 5u);
}

TEST_F(KnowledgeFileTest, SaveReplacesALongerFileWhole) {
  write_file(std::string(TWO_RECORDS) + std::string(10000, ' ') + "trailing junk");
  ordstructslista_free(learn("a"));
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(read_file(), "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a !NULL! 1 1 !NULL!\n!END!");
}

// Each request of a load failing in turn: the records before the failed one are kept,
// a failed answer node loses only that answer, and nothing is printed.
TEST_F(KnowledgeFileTest, LoadSurvivesEveryFailedAllocation) {
  write_file("3\nm m m 1 0 svar: 1 svar: 2 !NULL!\na a a 1 1 svar: 0 !NULL!\nb b b 2 2 !NULL!"
             "\nz z z 1 3 svar: 1 svar: 3 !NULL!\n!END!");
  store_fail_at(0);
  EXPECT_EQ(loaded(), "");
  const Strings full = list_records();
  const std::uint64_t requests = store_requests();
  for (const bool every_after : {false, true}) {
    for (std::uint64_t n = 1; n <= requests + 1; ++n) {
      SCOPED_TRACE(std::to_string(n) + (every_after ? " and after" : ""));
      ordstruct_release_all();
      store_fail_at(n, every_after);
      EXPECT_EQ(printed_by([] { load(); }), "");
      store_fail_at(0);
      const Strings got = list_records();
      ASSERT_LE(got.size(), full.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        // Same words, count and number; answers may miss.
        EXPECT_EQ(got[i].substr(0, got[i].find(" svar=")), full[i].substr(0, full[i].find(" svar=")));
      }
      if (n > requests) {
        EXPECT_EQ(got, full);
      }
      // Learning on top of what was loaded keeps the list's promises.
      ordstructslista_free(learn("n m b"));
      EXPECT_EQ(list_fault(), "");
    }
  }
}

// The reader takes the file in blocks of 1 MiB: padding after the version number moves
// the block boundary through every byte of a record, CRLF pair and long token.
TEST_F(KnowledgeFileTest, TokensAcrossTheReadBlocksReadWhole) {
  const std::size_t block = std::size_t{1} << 20;
  for (const char* line_end : {"\n", "\r\n"}) {
    std::string records;
    int n = 0;
    while (records.size() < block + 100) {
      records += 'w';
      records += std::to_string(n) + " x\ty z " + std::to_string(n + 1) + " " +
                 std::to_string(n) + " svar: " + std::to_string(2 * n) + " !NULL!" + line_end;
      ++n;
    }
    records += "!END!";
    for (std::size_t pad = 0; pad < 40; ++pad) {
      SCOPED_TRACE(std::to_string(pad) + (line_end[0] == '\r' ? " CRLF" : " LF"));
      write_file(std::string("3").append(pad, ' ').append(line_end).append(records));
      ASSERT_EQ(loaded(), "");
      int i = 0;
      ordstruct_settle_list();
      for (const ordstruct_* t = language; t != nullptr; t = t->next, ++i) {
        const std::string want = std::to_string(i).insert(0, 1, 'w') + " x\ty z";
        if (words_of(t) != want || t->count != i + 1 || t->number != i || t->svar == nullptr ||
            t->svar->number != 2 * i || t->svar->next != nullptr) {
          ADD_FAILURE() << "record " << i << ": " << words_of(t) << " " << t->count << " "
                        << t->number;
          break;
        }
      }
      ASSERT_EQ(i, n);
    }
  }
  // A long token over the boundary, and a number over it.
  for (std::size_t pad = 0; pad < 8; ++pad) {
    SCOPED_TRACE(pad);
    const std::string before = std::string("3\n").append(block - 10 + pad, 'a').append(" b c ");
    write_file(before + "00000000000000000012 3 !NULL!\n!END!");
    ASSERT_EQ(loaded(), "");
    EXPECT_EQ(list_records(), (Strings{std::string(23, 'a') + " b c n=3 c=12 svar=[]"}));
  }
}
