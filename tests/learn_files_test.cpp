// "prata --learn": the built program teaching files, against the same lines piped into
// the dialogue with "#save" and "#quit" after them, which must leave the same
// language.txt byte for byte; the errors that leave language.txt untouched; and the
// progress line's text.
#include "learn_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/fixture.hpp"

namespace {

const std::string FILE_HEAD = "3\n";

std::string data_file(const std::string& name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` without its lines that the dialogue reads as commands: "#save" or "#quit" up
// to a NUL byte or a CR before the line's end.
std::string without_commands(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    std::string read = line.substr(0, line.find('\0'));
    if (!read.empty() && read.back() == '\n') read.pop_back();
    if (!read.empty() && read.back() == '\r' && read.size() == line.find_first_of("\r\n") + 1)
      read.pop_back();
    if (read != "#save" && read != "#quit") kept += line;
    start = end;
  }
  return kept;
}

// Lines as a careless text has them: words from a small vocabulary (so that triples
// repeat and answers are drawn), double and leading spaces, CR before LF, empty lines,
// NUL bytes, Latin-1 and UTF-8 bytes, overlong words and lines, and maybe no final LF.
std::string random_text(unsigned seed, int lines) {
  std::mt19937 draw(seed);
  const char* const words[] = {"hej", "du", "jag", "ser", "en", "katt", "och", "den",
                               "hund", "sover", "m\xe5r", "sm\xc3\xa5", "#save", "#quit"};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const unsigned kind = draw() % 40;
    if (kind == 0) {
      text += "\n";
      continue;
    }
    if (kind == 1) text += " ";
    const int n = 1 + static_cast<int>(draw() % 8);
    for (int w = 0; w < n; ++w) {
      if (w > 0) text += draw() % 30 == 0 ? "  " : " ";
      std::string word = words[draw() % (sizeof words / sizeof *words)];
      if (draw() % 50 == 0) word = std::string(30 + draw() % 10, 'x');  // cut to 23 bytes
      text += word;
    }
    if (kind == 2) text += std::string(3100, 'y');  // past the 3071 bytes a line keeps
    if (kind == 3) text += std::string("\0tail", 5);
    text += kind == 4 ? "\r\n" : "\n";
  }
  if (seed % 2 == 1) text += "the last line without a line break";
  return text;
}

class LearnFilesTest : public KnowledgeFixture {
 protected:
  // The language.txt the dialogue leaves from `start` ("" for none) when `text` is
  // piped into it, then a line break, "#save" and "#quit".
  std::string by_dialogue(const std::string& start, const std::string& text) {
    reset(start);
    run_program(text + "\n#save\n#quit\n");
    EXPECT_EQ(exit_status, 0);
    return read_file();
  }

  // The language.txt `prata --learn` leaves from `start` with `files` (name and
  // contents; "-" is standard input, fed `input`). Nothing may go to standard output or
  // to standard error, which is no terminal.
  std::string by_learning(const std::string& start,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& input = "") {
    reset(start);
    std::vector<std::string> args = {"--learn"};
    for (const auto& [name, contents] : files) {
      if (name != "-") write_file(name, contents);
      args.push_back(name);
    }
    EXPECT_EQ(run_program(input, false, args), "");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(exit_status, 0);
    for (const auto& [name, contents] : files)
      if (name != "-") std::remove(name.c_str());
    return read_file();
  }

  // A knowledge file the program wrote, to start from.
  std::string some_knowledge() {
    return by_learning("", {{"start.txt", "hej du\njag ser en katt\nhej du\n"}});
  }

  void reset(const std::string& start) {
    std::remove("language.txt");
    if (!start.empty()) write_file(start);
  }
};

TEST_F(LearnFilesTest, AFileTeachesWhatTheSameLinesPipedTeach) {
  const std::string start = some_knowledge();
  ASSERT_EQ(start.substr(0, 2), FILE_HEAD);
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"one line", "hej du\n"},
      {"the last line without a line break", "hej du\njag ser en katt"},
      {"empty lines", "\n\nhej du\n\n\nhej du\n\n"},
      {"only empty lines", "\n\n\n"},
      {"an empty file", ""},
      {"CR LF", "hej du\r\njag ser\r\nen katt\r\n"},
      {"a CR at the very end", "hej du\r"},
      {"double and leading spaces", " hej du\nhej  du\njag ser  en katt\n"},
      {"a line of 3071 bytes", std::string(3071, 'a') + "\nhej\n"},
      {"a line of 3072 bytes", std::string(3072, 'a') + "\nhej\n"},
      {"a line of 10000 bytes in words", [] {
         std::string line;
         while (line.size() < 10000) line += "ord ";
         return line + "\nord ord\n";
       }()},
      {"a NUL byte", std::string("hej\0du\nhej du\n", 14)},
      {"commands with a space after them", "#save \n#quit \n #save\n"},
      {"answers drawn again", "hello\nhow are you\nhello\nhello there\nhello\nhello\nhello\n"},
      {"the long session", without_commands(data_file("long_session_input.txt"))},
      {"the Latin-1 session", without_commands(data_file("latin1_session_input.txt"))},
  };
  for (const auto& c : cases) {
    for (const std::string& from : {std::string(), start}) {
      SCOPED_TRACE(std::string(c.label) + (from.empty() ? ", from no file" : ", from a file"));
      const std::string want = by_dialogue(from, c.text);
      EXPECT_EQ(by_learning(from, {{"book.txt", c.text}}), want);
      EXPECT_EQ(by_learning(from, {{"-", ""}}, c.text), want) << "from standard input";
    }
  }
}

TEST_F(LearnFilesTest, RandomTextsTeachWhatTheyTeachPiped) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string text = without_commands(random_text(seed, 300));
    const std::string start = seed % 3 == 0 ? by_dialogue("", random_text(seed + 100, 50)) : "";
    EXPECT_EQ(by_learning(start, {{"book.txt", text}}), by_dialogue(start, text));
  }
}

// Each file's last line is a line of its own: files are taught as if each ended in a
// line break, so "cat" would join a last line without one to the next file's first.
TEST_F(LearnFilesTest, FilesAreTaughtInOrderEachLastLineALineOfItsOwn) {
  const std::string a = "hej du\njag ser en katt\n";
  const std::string b = "en hund sover";
  const std::string c = "hej du och katt\nhund";
  const std::string want = by_dialogue("", a + b + "\n" + c);
  EXPECT_EQ(by_learning("", {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}), want);
  EXPECT_EQ(by_learning("", {{"a.txt", a}, {"-", ""}, {"c.txt", c}}, b), want);
  // The same file twice is taught twice.
  EXPECT_EQ(by_learning("", {{"a.txt", a}, {"a.txt", a}}), by_dialogue("", a + a));
}

TEST_F(LearnFilesTest, ACorpusSliceTeachesWhatItTeachesPiped) {
  const auto corpus =
      std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "corpus" / "kjv.txt";
  std::ifstream in(corpus, std::ios::binary);
  if (!in.good()) GTEST_SKIP() << "no corpus at " << corpus;
  std::string text;
  std::string line;
  for (int n = 0; n < 3000 && std::getline(in, line); ++n) text += line + "\n";
  const std::string start = by_dialogue("", text.substr(0, text.size() / 3));
  for (const std::string& from : {std::string(), start}) {
    SCOPED_TRACE(from.empty() ? "from no file" : "from a file");
    EXPECT_EQ(by_learning(from, {{"kjv.txt", text}}), by_dialogue(from, text));
  }
}

// In a file, "#save" and "#quit" are text: learned, answered, and the teaching goes on.
TEST_F(LearnFilesTest, CommandLinesInAFileAreLearnedAsText) {
  const std::string learned = by_learning("", {{"book.txt", "hej du\n#save\n#quit\nhej sist\n"}});
  for (const char* record : {"!NULL! !NULL! #save 1 ", "!NULL! #save !NULL! 1 ",
                             "!NULL! !NULL! #quit 1 ", "!NULL! hej sist 1 "})
    EXPECT_NE(learned.find(std::string("\n") + record), std::string::npos) << record;
  // "#save" gets an answer link: the next line answered its reply.
  EXPECT_NE(learned.find("!NULL! #save !NULL! 1 4 svar: "), std::string::npos) << learned;
}

TEST_F(LearnFilesTest, ADamagedFileIsKeptAsABackupAndReadUpToTheDamage) {
  const std::string damaged = "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej !NULL! 2l";
  write_file(damaged);
  write_file("book.txt", "hej du\n");
  EXPECT_EQ(run_program("", false, {"--learn", "book.txt"}), "");
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(errors,
            "prata: language.txt: reading stopped at line 3, byte offset 49: expected a count,"
            " found '2l'; 1 record read; the file will be kept as language.txt.bak (or .bak.N"
            " when that is taken) at the next #save\n"
            "prata: language.txt was not read whole when this run started; the file was kept"
            " as language.txt.bak\n");
  EXPECT_EQ(read_file("language.txt.bak"), damaged);
  EXPECT_NE(read_file().find("\n!NULL! !NULL! hej 2 0 !NULL!\n"), std::string::npos) << read_file();
}

// Every file is opened first: one that cannot be read is named with the reason, the
// status is 1, and language.txt is left as it was, nothing learned and no backup made.
TEST_F(LearnFilesTest, AFileThatCannotBeReadStopsEverythingBeforeLearning) {
  const std::string start = some_knowledge();
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  write_file("good.txt", "hej du\n");
  write_file("secret.txt", "hej du\n");
  ASSERT_EQ(::chmod("secret.txt", 0), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);  // nobody may go in and save
  ASSERT_EQ(::chmod("language.txt", 0666), 0);
  const bool have_device = ::mknod("device", S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const struct {
    std::vector<std::string> files;
    bool as_nobody;
    const char* errors;
  } cases[] = {
      {{"missing.txt"}, false, "prata: cannot read 'missing.txt': No such file or directory\n"},
      {{"folder"}, false, "prata: cannot read 'folder': it is a directory\n"},
      {{"fifo"}, false, "prata: cannot read 'fifo': it is not a regular file\n"},
      {{"secret.txt"}, true, "prata: cannot read 'secret.txt': Permission denied\n"},
      {{"good.txt", "missing.txt", "good.txt", "folder"}, false,
       "prata: cannot read 'missing.txt': No such file or directory\n"
       "prata: cannot read 'folder': it is a directory\n"},
      {{"-", "missing.txt"}, false, "prata: cannot read 'missing.txt': No such file or directory\n"},
      {{"odd\tname"}, false, "prata: cannot read 'odd\\tname': No such file or directory\n"},
      {{"device"}, false, "prata: cannot read 'device': it is not a regular file\n"},
  };
  for (const auto& c : cases) {
    if (c.files[0] == "device" && !have_device) {
      std::printf("skipped: the device case: mknod is not allowed here\n");
      continue;
    }
    std::string label;
    for (const std::string& file : c.files) label += file + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = {"--learn"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(run_program("hej du\n", c.as_nobody, args), "");
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(read_file(), start);
    EXPECT_EQ(read_file("language.txt.bak"), "");
  }
}

TEST_F(LearnFilesTest, AFailedSaveSaysWhyAndEndsWithStatusOne) {
  write_file("book.txt", "hej du\n");
  ASSERT_EQ(::mkdir("language.txt", 0755), 0);
  EXPECT_EQ(run_program("", false, {"--learn", "book.txt"}), "");
  EXPECT_EQ(exit_status, 1);
  EXPECT_EQ(errors, "prata: language.txt: is a directory; nothing was saved\n");
  ASSERT_EQ(::rmdir("language.txt"), 0);

  // A directory this user may not write in.
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  ASSERT_EQ(::chmod("book.txt", 0644), 0);
  EXPECT_EQ(run_program("", true, {"--learn", "book.txt"}), "");
  EXPECT_EQ(exit_status, 1);
  EXPECT_EQ(errors, "prata: language.txt: Permission denied; nothing was saved\n");
  EXPECT_EQ(read_file(), "");
}

// A disk that fills while the new file is written: the reason, status 1, and the old
// file (here none) as it was. A small file system of its own, mounted where only this
// test's process sees it.
TEST_F(LearnFilesTest, ASaveOntoAFullDiskSaysSo) {
  std::string book;
  for (int i = 0; i < 3000; ++i) book += "rad " + std::to_string(i) + " om en katt\n";
  write_file("book.txt", book);
  ASSERT_EQ(::mkdir("small", 0755), 0);
  const std::string command =
      "cd '" + directory + "' && unshare -m sh -c 'mount -t tmpfs -o size=32k tmpfs small"
      " 2>/dev/null || exit 77; cd small && \"" PRATA_BINARY "\" --learn ../book.txt"
      " >../out 2>../err; echo $? >../status; ls -A >../left' >/dev/null 2>&1";
  const int ran = std::system(command.c_str());
  if (!WIFEXITED(ran) || WEXITSTATUS(ran) == 77 || read_file("status").empty())
    GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
  EXPECT_EQ(read_file("status"), "1\n");
  EXPECT_EQ(read_file("out"), "");
  EXPECT_EQ(read_file("err"), "prata: language.txt: No space left on device; nothing was saved\n");
  EXPECT_EQ(read_file("left"), "");  // no language.txt, no temporary file
}

TEST(LearnProgressText, TellsThePartDoneTheLinesAndTheTime) {
  const struct {
    std::int64_t done, total, lines;
    double seconds;
    const char* want;
  } cases[] = {
      {0, 1000, 0, 0.0, "prata: learning 0%, 0 lines, 0.0 s"},
      {250, 1000, 64, 0.5, "prata: learning 25%, 64 lines, 0.5 s, about 1.5 s left"},
      {999, 1000, 31102, 2.0, "prata: learning 99%, 31102 lines, 2.0 s, about 0.0 s left"},
      {1200, 1000, 7, 1.0, "prata: learning 100%, 7 lines, 1.0 s, about 0.0 s left"},
      {500, -1, 1024, 0.3, "prata: learning, 1024 lines, 0.3 s"},  // standard input, a pipe
      {0, 0, 0, 0.1, "prata: learning, 0 lines, 0.1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(learn_progress_text(c.done, c.total, c.lines, c.seconds), c.want);
  }
}

}  // namespace
