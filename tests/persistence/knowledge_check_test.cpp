// Where and why reading a knowledge file stops: the load report, the notice the program
// gives on standard error at start, and "prata --check", on a table of damaged files,
// on files the program wrote, and on hand-edited files that read whole.
#include "persistence/knowledge_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence/knowledge_file.hpp"
#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

// The messages are compared byte by byte, so å, ä and ö stand as their single Latin-1 bytes. An
// escape ends at the first character that is no hex digit, as the p after \xf6 here.
const std::string NO_FILE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
const std::string BAD_VERSION = "Felaktig version!";
// A message from loading ends without a line break, so the tests put it straight in front of this
// text.
const std::string QUIT = ">>\n>Hejd\xe5!";  // the first reply, the prompt, "#quit"

// What one run of the program left behind. A status of -1 means that no run has filled it in.
struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

class KnowledgeCheckTest : public KnowledgeFixture {
 protected:
  // The built program with `args`, in the test's directory, with `input` on standard
  // input.
  Ran run(const std::vector<std::string>& args, const std::string& input = "#quit\n") {
    // This call has to come first: it sets errors and exit_status, which the next line copies, so
    // that a later run does not change an earlier result.
    std::string out = run_program(input, false, args);
    return Ran{std::move(out), errors, exit_status};
  }

};

// The singular is for exactly 1: 0 gives "0 records read", 1 gives "1 record read".
std::string records_read(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " record read" : " records read");
}

// The notice at start, for a stop at `line` and `byte`.
std::string notice(std::uint64_t line, std::uint64_t byte, const std::string& expected,
                   const std::string& found, std::int64_t records) {
  return "prata: language.txt: reading stopped at line " + std::to_string(line) +
         ", byte offset " + std::to_string(byte) + ": expected " + expected + ", found " + found +
         "; " + records_read(records) +
         "; the file will be kept as language.txt.bak (or .bak.N when that is taken) at the next"
         " #save\n";
}

// Past the first read block: the reader takes the file a MiB at a time.
std::string many_records(int n) {
  std::string records;
  // Record i is "w<i> x y 1 <i> !NULL!" and a line break, 18 to 26 bytes. With n = 70000 that is
  // 1797780 bytes, well past the first MiB, and neither words nor numbers repeat.
  for (int i = 0; i < n; ++i)
    records.append("w").append(std::to_string(i)).append(" x y 1 ").append(std::to_string(i)).append(" !NULL!\n");
  return records;
}

// One damaged file and the stop it must lead to. The same values are checked against the load
// report, the notice at start and the output of --check, so the three cannot drift apart.
struct Damage {
  const char* label;
  std::string file;
  std::uint64_t line;
  std::uint64_t byte;
  const char* expected;
  // The text as printed: a token is already quoted, its control and high bytes escaped and its
  // length cut, while the end of the file stands without quotes.
  std::string found;
  // A record counts once its count and number are read, even when its answers are cut off: "a b c
  // 1 0 svar: x" gives 1, "d e f 1" at the end of the file adds none.
  std::int64_t records;
  bool bad_version;
};

// Every cause of a stop. The byte is the offset of the token that stood where the
// reader expected something else, or the size of the file when it ended too soon.
const std::vector<Damage>& damages() {
  static const std::string big = "3\n" + many_records(70000);
  // The stop often lies behind the damage, since the reader takes tokens in turn. A tab does not
  // separate words, so the tabbed line is one word, d and e are the next two, and f at byte 23
  // stands where a count should. Without its colon, svar ends the first record; 9, !NULL! and d
  // become the words of the next, and e at byte 28 is the bad count. With !NULL! left out, d ends
  // the record, e, f and 1 are words, the second 1 is the count, and !NULL! at byte 30 fails as
  // the number.
  static const std::vector<Damage> table = {
      {"a count written 2l", "3\na b c 1 0 !NULL!\nd e f 2l 1 !NULL!\n!END!", 3, 25, "a count",
       "'2l'", 1, false},
      {"tabs instead of spaces", "3\na\tb\tc\t1\t0\t!NULL!\nd e f 1 1 !NULL!\n!END!", 3, 23,
       "a count", "'f'", 0, false},
      {"svar without the colon", "3\na b c 1 0 svar 9 !NULL!\nd e f 1 1 !NULL!\n!END!", 3, 28,
       "a count", "'e'", 1, false},
      {"a record's !NULL! left out", "3\na b c 1 0 svar: 4\nd e f 1 1 !NULL!\n!END!", 3, 30,
       "a record's number", "'!NULL!'", 1, false},
      {"an answer that is no number", "3\na b c 1 0 svar: x !NULL!\n!END!", 2, 18,
       "an answer number", "'x'", 1, false},
      {"a number out of the 32-bit range", "3\na b c 1 2147483648 !NULL!\n!END!", 2, 10,
       "a record's number", "'2147483648'", 0, false},
      {"the file ends inside a record", "3\na b c 1 0 !NULL!\nd e f 1", 3, 26,
       "a record's number", "the end of the file", 1, false},
      {"the file ends after an answer mark", "3\na b c 1 0 svar:", 2, 17, "an answer number",
       "the end of the file", 1, false},
      {"the file ends after a number", "3\na b c 1 0", 2, 11, "svar: or the record end !NULL!",
       "the end of the file", 1, false},
      {"the file ends before !END!", "3\na b c 1 0 !NULL!\n", 3, 19,
       "a record or the end mark !END!", "the end of the file", 1, false},
      {"!END! with a cut-off record behind it", "3\na b c 1 0 !NULL!\n!END! x", 3, 26,
       "the third word of a record", "the end of the file", 1, false},
      {"a word cut off at the end", "3\na b c 1 0 !NULL!\nd", 3, 20,
       "the second word of a record", "the end of the file", 1, false},
      {"CR LF line ends", "3\r\na b c 1 0 !NULL!\r\nd e f x 1 !NULL!\r\n!END!\r\n", 3, 27,
       "a count", "'x'", 1, false},
      {"an overlong count", "3\na b c " + std::string(5000, '9') + " 0 !NULL!\n!END!", 2, 8,
       "a count", "'" + std::string(40, '9') + "'... (5000 bytes)", 0, false},
      {"control bytes where a count stands", "3\na b c \x01\x7f\\'\xe5 0 !NULL!\n!END!", 2, 8,
       "a count", "'\\x01\\x7f\\\\\\'\\xe5'", 0, false},
      {"damage past the first read block", big + "d e f BAD 1 !NULL!\n!END!", 70002,
       big.size() + 6, "a count", "'BAD'", 70000, false},
      {"the byte-order mark", "\xef\xbb\xbf" "3\na b c 1 0 !NULL!\n!END!", 1, 0,
       "the version number 3", "'\\xef\\xbb\\xbf3', which starts with a byte-order mark", 0, true},
      {"a wrong version", "4\na b c 1 0 !NULL!\n!END!", 1, 0, "the version number 3", "'4'", 0,
       true},
      {"a version after blank lines", "\n\n 2\n!END!", 3, 3, "the version number 3", "'2'", 0,
       true},
      {"an empty file", "", 1, 0, "the version number 3", "the end of the file", 0, true},
  };
  return table;
}

}  // namespace

TEST_F(KnowledgeCheckTest, LoadReportTellsWhereAndWhyReadingStopped) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.label);
    write_file(d.file);
    // Loading starts from an empty list, so that list_records() below counts the records of this
    // row's file and not those of the row before.
    ordstruct_release_all();
    // On standard output a stop among the records is silent; a wrong version alone prints its
    // message. The load report is what tells the two kinds of stop apart.
    EXPECT_EQ(printed_by([] { load(); }), d.bad_version ? BAD_VERSION : "");
    const LoadReport& report = load_report();
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.version_ok, !d.bad_version);
    // This holds for the row with "!END! x" too: the mark ends the file just where no token
    // follows it, and is otherwise the first word of a record.
    EXPECT_FALSE(report.end_mark);
    EXPECT_FALSE(report.read_whole);
    EXPECT_FALSE(report.out_of_memory);
    EXPECT_EQ(report.line, d.line);
    EXPECT_EQ(report.byte, d.byte);
    EXPECT_EQ(report.expected, std::string(d.expected));
    EXPECT_EQ(report.found, d.found);
    EXPECT_EQ(report.records, d.records);
    // The report's count is held against the list itself, so a record that was counted but not
    // linked, or linked but not counted, fails here.
    EXPECT_EQ(static_cast<std::int64_t>(list_records().size()), d.records);
  }
}

TEST_F(KnowledgeCheckTest, DamagedFileGivesTheNoticeAndTheSameDialogue) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.label);
    write_file(d.file);
    const Ran got = run({});
    // Apart from the version message the dialogue is the one an undamaged file gives; the stop
    // shows on standard error and leaves the exit status at 0.
    EXPECT_EQ(got.out, (d.bad_version ? BAD_VERSION : "") + QUIT);
    EXPECT_EQ(got.err, notice(d.line, d.byte, d.expected, d.found, d.records));
    EXPECT_EQ(got.status, 0);
  }
}

TEST_F(KnowledgeCheckTest, CheckReportsTheStopOfEachDamagedFile) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.label);
    write_file(d.file);
    const Ran got = run({"--check"});
    // Here a stop is the result asked for: it goes to standard output with status 1, and standard
    // error stays empty.
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "");
    const std::string report = "file: language.txt\nrecords read: " + std::to_string(d.records) +
                               "\nend mark: not reached\nstopped at: line " + std::to_string(d.line) +
                               ", byte offset " + std::to_string(d.byte) + "\nexpected: " + d.expected +
                               "\nfound: " + d.found + "\n";
    // The beginning alone is compared, because findings may follow. In the row where svar lacks
    // its colon, for example, the first record was ended by another token than !NULL!.
    EXPECT_EQ(got.out.substr(0, report.size()), report);
    EXPECT_EQ(read_file(), d.file);  // nothing changed
    // The check makes neither a backup nor a temporary file beside the one it read.
    EXPECT_EQ(names_in(), std::vector<std::string>{"language.txt"});
  }
}

TEST_F(KnowledgeCheckTest, FileReadWholeGivesNoNotice) {
  // Variations that must not count as damage: CR LF line ends, blank lines behind the end mark, a
  // version with a plus sign, everything on one line, and a word far longer than a record holds.
  const std::string files[] = {
      "3\n!END!",
      "3\na b c 1 0 svar: 1 !NULL!\nd e f 2 1 !NULL!\n!END!",
      "3\r\na b c 1 0 !NULL!\r\n!END!\r\n",
      "3\na b c 1 0 !NULL!\n!END!\n\n  \n",
      "+3 a b c 1 0 !NULL! !END!",
      "3\n" + std::string(100000, 'h') + " b c 1 0 !NULL!\n!END!",  // a word is cut, not a stop
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 60));
    write_file(file);
    ordstruct_release_all();
    EXPECT_EQ(printed_by([] { load(); }), "");
    EXPECT_TRUE(load_report().read_whole);
    EXPECT_TRUE(load_report().end_mark);
    // An empty notice is how load_notice says there is nothing to tell. The run below checks the
    // same through the built program.
    EXPECT_EQ(load_notice(load_report(), KNOWLEDGE_FILE), "");
    const Ran got = run({});
    EXPECT_EQ(got.out, QUIT);
    EXPECT_EQ(got.err, "");
  }
  // No file: the Swedish message says it, nothing more; a directory in its place: the
  // reason follows on standard error.
  std::filesystem::remove("language.txt");
  const Ran missing = run({});
  EXPECT_EQ(missing.out, NO_FILE + QUIT);
  EXPECT_EQ(missing.err, "");
  // Removing a name that does not exist is no error, so this line works whether or not the run
  // above left a file.
  std::filesystem::remove("language.txt");
  std::filesystem::create_directory("language.txt");
  const Ran directory_run = run({});
  EXPECT_EQ(directory_run.out, NO_FILE + QUIT);
  EXPECT_EQ(directory_run.err, "prata: language.txt: is a directory\n");
}

// Every request of a load failing in turn: reading stops at the record that got no
// memory, and the report says so.
TEST_F(KnowledgeCheckTest, NoMemoryForARecordIsReported) {
  write_file("3\na a a 1 0 !NULL!\nb b b 1 1 svar: 0 !NULL!\nc c c 1 2 !NULL!\n!END!");
  // Set when some n hits the allocation of the second record. Without it the test would pass even
  // if the loop met no such failure.
  bool stopped_at_second = false;
  for (std::uint64_t n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    ordstruct_release_all();
    // Makes request n fail, counted from here. The list is released first, so that every round
    // loads the same file from the same start.
    store_fail_at(n);
    load();
    // Failing is switched off before the report and the list are looked at, so that the checks
    // themselves get their memory.
    store_fail_at(0);
    const LoadReport& report = load_report();
    if (!report.out_of_memory) continue;  // the request was an answer's, or past the load
    EXPECT_FALSE(report.read_whole);
    EXPECT_EQ(report.records, static_cast<std::int64_t>(list_records().size()));
    if (report.records == 1) {
      stopped_at_second = true;
      EXPECT_EQ(report.line, 3u);
      EXPECT_EQ(report.byte, 19u);
      EXPECT_EQ(load_notice(report, KNOWLEDGE_FILE),
                "prata: language.txt: reading stopped at line 3, byte offset 19: no memory for a"
                " record; 1 record read; the file will be kept as language.txt.bak (or .bak.N"
                " when that is taken) at the next #save\n");
    }
  }
  EXPECT_TRUE(stopped_at_second);
}

TEST_F(KnowledgeCheckTest, FilesTheProgramWroteHaveNoFindings) {
  // The remainders by 17 and 5 make words come back, so the saved file holds records that were
  // learned more than once and carry answers.
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += "rad " + std::to_string(i % 17) + " och " + std::to_string(i % 5) + " h\xe4r\n";
  // Both long words are cut when they are learned. The second has 21 + 3 = 24 bytes, and a cut at
  // 23 would split its last character, so 21 are kept. The file then holds the short forms, and
  // the check has no cut word to report.
  lines += std::string(40, 'l') + " " + std::string(21, 'u') + "\xe2\x82\xac\n";
  const struct { const char* label; std::string input; } sessions[] = {
      {"empty", "#save\n#quit\n"},
      {"a session", lines + "#save\n#quit\n"},
  };
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.label);
    // Without the old file each session starts with no knowledge, and its save is not added to
    // what the other one learned.
    std::filesystem::remove("language.txt");
    run({}, s.input);
    const std::string written = read_file();
    const Ran got = run({"--check"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    // A line break follows the version and each record but not !END!, so there is one more of them
    // than records: "3\n!END!" has one and gives 0.
    const auto records = std::count(written.begin(), written.end(), '\n') - 1;
    EXPECT_EQ(got.out, "file: language.txt\nrecords read: " + std::to_string(records) +
                           "\nend mark: reached\nfindings: 0\n");
    EXPECT_EQ(read_file(), written);
  }
  // The knowledge files of the session tests, by name.
  for (const char* name : {"latin1_session_language.txt", "long_session_language.txt"}) {
    SCOPED_TRACE(name);
    // Two steps up from this source file lies the directory that holds data. The program runs in
    // the test's own directory, so this needs __FILE__ to be an absolute path.
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / name;
    const Ran got = run({"--check", path.string()});
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("\nend mark: reached\nfindings: 0\n"), std::string::npos) << got.out;
  }
}

TEST_F(KnowledgeCheckTest, HandEditsThatReadWholeAreListed) {
  const struct { const char* label; std::string file; std::string findings; } cases[] = {
      {"a record out of order",
       "3\nm m m 1 0 !NULL!\nz z z 1 1 !NULL!\nb b b 1 2 !NULL!\n!END!",
       "findings: 1\nrecords out of order: 1\n  line 4: 'b b b' after 'z z z' on line 3\n"},
      {"the first record stands anywhere",
       "3\nz z z 1 0 !NULL!\na a a 1 1 !NULL!\nb b b 1 2 !NULL!\n!END!", "findings: 0\n"},
      {"the same words side by side",
       "3\nm m m 1 0 !NULL!\na a a 1 1 !NULL!\na a a 2 2 !NULL!\na a a 1 3 !NULL!\n!END!",
       "findings: 2\nrecords with the same three words as an earlier one: 2\n"
       "  line 4: 'a a a' as on line 3\n  line 5: 'a a a' as on line 3\n"},
      {"the words of the first record again",
       "3\nm m m 1 0 !NULL!\na a a 1 1 !NULL!\nm m m 1 2 !NULL!\nz z z 1 3 !NULL!\n!END!",
       "findings: 1\nrecords with the same three words as an earlier one: 1\n"
       "  line 4: 'm m m' as on line 2\n"},
      {"the same words apart, out of order",
       "3\nm m m 1 0 !NULL!\nz z z 1 1 !NULL!\nb b b 1 2 !NULL!\nz z z 1 3 !NULL!\n"
       "b b b 1 4 !NULL!\n!END!",
       "findings: 4\nrecords out of order: 2\n  line 4: 'b b b' after 'z z z' on line 3\n"
       "  line 6: 'b b b' after 'z z z' on line 5\n"
       "records with the same three words as an earlier one: 2\n"
       "  line 5: 'z z z' as on line 3\n  line 6: 'b b b' as on line 4\n"},
      {"bytes from 0x80 sort before ASCII",
       "3\nm m m 1 0 !NULL!\n\xe5 a a 1 1 !NULL!\na a a 1 2 !NULL!\n!END!", "findings: 0\n"},
      {"a number held twice",
       "3\na a a 1 3 !NULL!\nb b b 1 3 !NULL!\nc c c 1 0 svar: 3 !NULL!\n!END!",
       "findings: 1\nnumbers held twice: 1\n  line 3: number 3 as on line 2\n"},
      {"large numbers held twice",
       "3\na a a 1 2000000000 !NULL!\nb b b 1 7 !NULL!\nc c c 1 2000000000 !NULL!\n!END!",
       "findings: 1\nnumbers held twice: 1\n  line 4: number 2000000000 as on line 2\n"},
      {"a negative number", "3\na a a 1 0 !NULL!\nb b b 1 -4 svar: -4 svar: 0 !NULL!\n!END!",
       "findings: 1\nnegative numbers: 1\n  line 3: number -4\n"},
      {"answers to numbers no record holds",
       "3\na a a 1 0 svar: 7 svar: 0 !NULL!\nb b b 1 1 svar: -1 svar: 2147483647 !NULL!\n!END!",
       "findings: 3\nanswers to numbers no record holds: 3\n  line 2: svar: 7\n"
       "  line 3: svar: -1\n  line 3: svar: 2147483647\n"},
      {"counts below 1", "3\na a a 0 0 !NULL!\nb b b -2 1 !NULL!\nc c c 1 2 !NULL!\n!END!",
       "findings: 2\ncounts below 1: 2\n  line 2: count 0\n  line 3: count -2\n"},
      {"words cut to 23 bytes",
       "3\n" + std::string(30, 'a') + " b " + std::string(21, 'u') + "\xe2\x82\xac 1 0 !NULL!\n!END!",
       "findings: 2\nwords cut to 23 bytes: 2\n  line 2: word 1 of 30 bytes read as '" +
           std::string(23, 'a') + "'\n  line 2: word 3 of 24 bytes read as '" +
           std::string(21, 'u') + "'\n"},
      {"a record ended by another token",
       "3\na a a 1 0 svar: 1 slut\nb b b 1 1 !NULL!\n!END!",
       "findings: 1\nrecords ended by another token than !NULL!: 1\n  line 2: 'slut' in place of"
       " !NULL!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(c.file);
    const Ran got = run({"--check"});
    // Findings do not make the check fail; status 1 is kept for a file that was not read whole or
    // could not be read.
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    const std::string head = "\nend mark: reached\n";
    const auto at = got.out.find(head);
    // An assertion and not an expectation, since the substr below would compute a meaningless
    // position from npos.
    ASSERT_NE(at, std::string::npos) << got.out;
    // The findings must be the whole rest of the output, so an extra kind of finding fails the
    // case as well as a missing one.
    EXPECT_EQ(got.out.substr(at + head.size()), c.findings);
    EXPECT_EQ(read_file(), c.file);
  }
}

TEST_F(KnowledgeCheckTest, FindingsAreCountedInFullAndListedUpToTen) {
  std::string file = "3\n";
  // Starting at 100 keeps the words at three digits and so in sorted order, w100 to w124. With
  // different numbers too, the count of 0 is the one finding per record.
  for (int i = 0; i < 25; ++i)
    file.append("w").append(std::to_string(100 + i)).append(" x y 0 ").append(std::to_string(i)).append(" !NULL!\n");
  write_file(file + "!END!");
  const Ran got = run({"--check"});
  EXPECT_EQ(got.status, 0);
  std::string want = "findings: 25\ncounts below 1: 25\n";
  for (int line = 2; line < 12; ++line) want += "  line " + std::to_string(line) + ": count 0\n";
  want += "  ... and 15 more\n";
  EXPECT_NE(got.out.find(want), std::string::npos) << got.out;
}

// Findings and a stop in one file: the findings of the records read are listed too.
TEST_F(KnowledgeCheckTest, FindingsBeforeAStopAreListed) {
  // The word svar ends the second record, so 2, !NULL! and d are taken as the next three words and
  // e as the count. Its offset is 2 + 17 + 24 + 2 = 45.
  write_file("3\nm m m 1 0 !NULL!\nz z z 1 1 svar 2 !NULL!\nd e f 1 2 !NULL!\n!END!");
  const Ran got = run({"--check"});
  // The stop decides the status, whatever the findings are.
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out,
            "file: language.txt\nrecords read: 2\nend mark: not reached\n"
            "stopped at: line 4, byte offset 45\nexpected: a count\nfound: 'e'\nfindings: 1\n"
            "records ended by another token than !NULL!: 1\n  line 3: 'svar' in place of !NULL!\n");
}

TEST_F(KnowledgeCheckTest, FilesThatCannotBeReadAreRefusedAtOnce) {
  // Opening a FIFO for reading waits until something opens it for writing, so a check that simply
  // opened this one would hang the test.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("dir");
  write_file("other.txt", "3\n!END!");
  write_file("-h", "3\n!END!");
  // A refusal goes to standard error with status 1 and leaves standard output empty. The name is
  // escaped in the message, so one holding a line break still gives a single line.
  const struct { std::vector<std::string> args; int status; std::string out; std::string err; } cases[] = {
      {{"--check"}, 1, "", "prata: cannot read 'language.txt': No such file or directory\n"},
      {{"--check", "fifo"}, 1, "", "prata: cannot read 'fifo': it is not a regular file\n"},
      {{"--check", "/dev/null"}, 1, "", "prata: cannot read '/dev/null': it is not a regular file\n"},
      {{"--check", "dir"}, 1, "", "prata: cannot read 'dir': it is a directory\n"},
      {{"--check", ""}, 1, "", "prata: cannot read '': No such file or directory\n"},
      {{"--check", "new\nline"}, 1, "", "prata: cannot read 'new\\nline': No such file or directory\n"},
      {{"--check", "other.txt"}, 0, "file: other.txt\nrecords read: 0\nend mark: reached\nfindings: 0\n", ""},
      // A name after --check is a file's, also when it looks like an option.
      {{"--check", "-x"}, 1, "", "prata: cannot read '-x': No such file or directory\n"},
      {{"--check", "--help"}, 1, "", "prata: cannot read '--help': No such file or directory\n"},
      {{"--check", "-h"}, 0, "file: -h\nrecords read: 0\nend mark: reached\nfindings: 0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Ran got = run(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
  // Names that were asked for but did not exist must not have been created by the check.
  EXPECT_EQ(names_in(), (std::vector<std::string>{"-h", "dir", "fifo", "other.txt"}));
  // More than one file is a bad usage.
  const Ran bad = run({"--check", "a", "b"});
  // Bad usage has its own status, 2, so a caller can tell it from a file that cannot be read.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // Compared up to the first line break, as more text may follow. With no line break at all, npos
  // + 1 is 0, the piece is empty and the comparison fails.
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n') + 1), "prata: unexpected argument 'b'\n");
}

// Ran as an ordinary user, a file without read permission cannot be opened.
TEST_F(KnowledgeCheckTest, UnreadableFileIsRefused) {
  // Root passes the permission check on files, so the refusal shows only when the program runs as
  // another user, and changing to one takes root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  write_file("3\n!END!");
  ASSERT_EQ(::chmod("language.txt", 0600), 0);
  // The other user must be able to enter the directory, or cd would fail and the test would not
  // reach the file's own permissions.
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  // Clearing the groups keeps root's from granting access. Standard error is merged into the pipe,
  // and echo adds the exit status behind it, so one string carries both the message and the
  // result.
  const std::string command = "cd '" + directory + "' && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              PRATA_BINARY + " --check 2>&1; echo \" status $?\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char block[256];
  // Reads until fread returns 0. The output has to be taken in full before pclose, which waits for
  // the command to end.
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, got);
  ::pclose(pipe);
  EXPECT_EQ(out, "prata: cannot read 'language.txt': Permission denied\n status 1\n");
}

// In the process itself: the check leaves the knowledge list empty.
TEST_F(KnowledgeCheckTest, CheckLeavesTheKnowledgeListEmpty) {
  write_file("3\na b c 1 0 !NULL!\n!END!");
  int status = -1;
  const std::string out = printed_by([&] { status = knowledge_check("language.txt"); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "file: language.txt\nrecords read: 1\nend mark: reached\nfindings: 0\n");
  // The record was read, as the output shows, yet none of it stays behind in the list that the
  // dialogue and save() work on.
  EXPECT_EQ(language, nullptr);
}
