// The built program, run in a fresh directory with piped input; standard output is
// compared byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture.hpp"

namespace {

class DialogueTest : public KnowledgeFixture {};

const std::string NO_FILE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
const std::string BYE = "Hejd\xe5!";

std::string data_file(const std::string& name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program on two pipes, as a person at a terminal meets it: what it has printed can
// be read before the next line is typed.
class Conversation {
 public:
  Conversation() {
    std::signal(SIGPIPE, SIG_IGN);  // a program that died fails the test, not the process
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(PRATA_BINARY, PRATA_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Conversation() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  void type(const std::string& text) {
    EXPECT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void hang_up() {
    ::close(to_);
    to_ = -1;
  }
  // Reads until the output so far ends with `ending`; gives what was read. A program
  // that waits without printing it fails after a minute, so the test cannot hang.
  std::string read_until(const std::string& ending) {
    std::string got;
    while (got.size() < ending.size() || got.compare(got.size() - ending.size(), ending.size(), ending) != 0) {
      pollfd ready{from_, POLLIN, 0};
      if (::poll(&ready, 1, 60000) <= 0) {
        ADD_FAILURE() << "no \"" << ending << "\" after: " << got;
        break;
      }
      char block[4096];
      const ssize_t n = ::read(from_, block, sizeof block);
      if (n <= 0) break;
      got.append(block, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  pid_t child_ = -1;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace

TEST_F(DialogueTest, EachPromptIsSeenBeforeTheProgramWaits) {
  Conversation program;
  EXPECT_EQ(program.read_until("\n>"), NO_FILE + ">>\n>");
  program.type("hej du\n");
  EXPECT_EQ(program.read_until("\n>"), ">>hej du \n>");
  program.type("\n\n");
  program.type("du\n");
  EXPECT_EQ(program.read_until("\n>"), ">>du \n>");
  program.hang_up();
  EXPECT_EQ(program.read_until(BYE), BYE);
}

TEST_F(DialogueTest, EmptyLinesAreSkippedWithoutAPrompt) {
  EXPECT_EQ(run_program("\n\n#quit\n"), NO_FILE + ">>\n>" + BYE);
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(run_program("\n\nhej du\n\n\n\nhej du\n#quit\n"),
            NO_FILE + ">>\n>>>hej du \n>>>hej du \n>" + BYE);
}

TEST_F(DialogueTest, EndOfInputEndsLikeQuit) {
  const struct { const char* label; std::string input; std::string want; } cases[] = {
      {"no input", "", NO_FILE + ">>\n>" + BYE},
      {"only empty lines", "\n\n\n", NO_FILE + ">>\n>" + BYE},
      {"last line with a break", "hej du\n", NO_FILE + ">>\n>>>hej du \n>" + BYE},
      {"last line without a break", "hej du", NO_FILE + ">>\n>>>hej du \n>" + BYE},
      {"empty lines after the last", "hej du\n\n\n", NO_FILE + ">>\n>>>hej du \n>" + BYE},
      {"quit without a break", "hej\n#quit", NO_FILE + ">>\n>>>hej \n>" + BYE},
      {"input after quit is not read", "#quit\nhej\n", NO_FILE + ">>\n>" + BYE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_program(c.input), c.want);
    EXPECT_EQ(exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists("language.txt"));  // nothing saved on leaving
  }
}

TEST_F(DialogueTest, QuitWithATrailingSpaceIsLearned) {
  EXPECT_EQ(run_program("#quit \n#quit\n"), NO_FILE + ">>\n>>>#quit \n>" + BYE);
  EXPECT_EQ(run_program(" #quit\n#quit\n"), NO_FILE + ">>\n>>>\n>" + BYE);
  EXPECT_EQ(run_program("#Quit\n#quit\n"), NO_FILE + ">>\n>>>#Quit \n>" + BYE);
}

TEST_F(DialogueTest, LongLinesKeepTheirFirst3071Bytes) {
  const std::string cut(23, 'x');
  const struct { const char* label; std::string input; std::string want; } cases[] = {
      // The rest of the physical line is dropped, not read as a line of its own.
      {"5000 bytes", std::string(5000, 'x') + " tail\nb\n",
       NO_FILE + ">>\n>>>" + cut + " \n>>>b \n>" + BYE},
      {"second word at byte 3071 is cut off", std::string(3070, 'x') + " y\n",
       NO_FILE + ">>\n>>>" + cut + " \n>" + BYE},
      {"second word ending at byte 3071 stays", std::string(3069, 'x') + " y\n",
       NO_FILE + ">>\n>>>" + cut + " y \n>" + BYE},
      {"a million bytes", std::string(1000000, 'x') + "\n#quit\n",
       NO_FILE + ">>\n>>>" + cut + " \n>" + BYE},
      {"CR at byte 3071 of a long line is cut, not dropped", std::string(3069, 'x') + " y\r\n",
       NO_FILE + ">>\n>>>" + cut + " y \n>" + BYE},
      {"3071 bytes and CRLF", std::string(3068, 'x') + " yz\r\n",
       NO_FILE + ">>\n>>>" + cut + " yz \n>" + BYE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_program(c.input), c.want);
  }
}

TEST_F(DialogueTest, CarriageReturnsAndNulBytes) {
  const struct { const char* label; std::string input; std::string want; } cases[] = {
      {"CRLF lines", "hej du\r\n\r\n#quit\r\n", NO_FILE + ">>\n>>>hej du \n>" + BYE},
      {"CR before the end of input", "hej du\r", NO_FILE + ">>\n>>>hej du \n>" + BYE},
      {"CR inside a line belongs to it", "a\rb\n", NO_FILE + ">>\n>>>a\rb \n>" + BYE},
      {"two CRs: one is the line break's", "a\r\r\n", NO_FILE + ">>\n>>>a\r \n>" + BYE},
      {"NUL ends the line", std::string("hej\0 du\n", 8), NO_FILE + ">>\n>>>hej \n>" + BYE},
      {"NUL first: an empty line", std::string("\0abc\nb\n", 7),
       NO_FILE + ">>\n>>>b \n>" + BYE},
      {"quit before a NUL", std::string("#quit\0junk\nhej\n", 15), NO_FILE + ">>\n>" + BYE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_program(c.input), c.want);
  }
}

TEST_F(DialogueTest, SavedKnowledgeAnswersTheNextRun) {
  EXPECT_EQ(run_program("hej du\n#save\n#quit\n"), NO_FILE + ">>\n>>>hej du \n>>>\n>" + BYE);
  EXPECT_EQ(read_file(),
            "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej du 1 1 !NULL!\n"
            "hej du !NULL! 1 2 !NULL!\n!END!");
  // No message now; the rarest triple of "du" is new, so "du" is answered by itself.
  EXPECT_EQ(run_program("hej du\ndu\n#quit\n"), ">>\n>>>hej du \n>>>du \n>" + BYE);
  EXPECT_EQ(run_program("#save\n"), ">>\n>>>\n>" + BYE);
  EXPECT_EQ(read_file(),
            "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej du 1 1 !NULL!\n"
            "hej du !NULL! 1 2 !NULL!\n!END!");
}

TEST_F(DialogueTest, FileMessagesStandWhereTheCursorIs) {
  write_file("2\n!END!");
  EXPECT_EQ(run_program("a\n#quit\n"), "Felaktig version!>>\n>>>a \n>" + BYE);
  std::filesystem::remove("language.txt");
  std::filesystem::create_directory("language.txt");
  EXPECT_EQ(run_program("a\n#save\nb\n"),
            NO_FILE + ">>\n>>>a \n>Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!>>\n>>>b \n>" +
                BYE);
  EXPECT_TRUE(std::filesystem::is_directory("language.txt"));
}

// The answer link through the dialogue: after "#save" the key is null, so the next line
// is not recorded as an answer; otherwise each line answers the reply before it.
TEST_F(DialogueTest, AnswersAreLearnedButNotAcrossASave) {
  EXPECT_EQ(run_program("a\nb\n#save\nc\n#save\n"),
            NO_FILE + ">>\n>>>a \n>>>b \n>>>\n>>>c \n>>>\n>" + BYE);
  // (!NULL! a !NULL!) keyed the reply to "a" and was answered by (!NULL! !NULL! b),
  // number 2; "c" came after a save and answers nothing.
  EXPECT_EQ(read_file(),
            "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! !NULL! b 1 2 !NULL!\n"
            "!NULL! !NULL! c 1 4 !NULL!\n!NULL! a !NULL! 1 1 svar: 2 !NULL!\n"
            "!NULL! b !NULL! 1 3 !NULL!\n!NULL! c !NULL! 1 5 !NULL!\n!END!");
}

// A long session: 300 lines over ten words (tests/data/long_session_input.txt, with
// "#save" lines, lines beginning with a space, two spaces in a row and empty lines).
// The expected transcript and knowledge file come from tests/data/sessions_model.py, a
// model of learning and replying written apart from the program, which draws from the C
// library's unseeded rand() as glibc gives it (1804289383, 846930886, ...); the program
// gives the same bytes.
// The first turns, by hand:
//  1 "hej du": three new triples; seed (!NULL! !NULL! hej), no answers, no backward
//    growth; forward one candidate twice (draws 1, 2): "hej du ", key (hej du !NULL!).
//  2 "jag ser en katt": all new, count 1; (!NULL! !NULL! jag), number 3, answers the key
//    (hej du !NULL!). Seed (!NULL! !NULL! jag); four forward steps of one candidate
//    (draws 3-6): "jag ser en katt ", key (en katt !NULL!), the last of equal counts.
//  3 "hej du": counts rise to 2; the seed is the first of them, (!NULL! !NULL! hej), so
//    again "hej du " (draws 7, 8); (!NULL! !NULL! hej), number 0, answers (en katt !NULL!).
//  4-10 each new line is its own rarest triples and is answered by itself.
// 11 " du": the single triple (!NULL! !NULL! !NULL!), no answers: the empty reply, and
//    that triple is the key.
// 12 "jag ser en katt jag": the seed is the first new triple (en katt jag); backwards one
//    candidate each to (!NULL! !NULL! jag) (draws 27-30); forwards (katt jag !NULL!) and
//    (katt jag och) from line 10, in list order: draw 31 is 1101513929, odd, so index 1,
//    (katt jag och), then (jag och !NULL!) (draw 32): "jag ser en katt jag och ".
TEST_F(DialogueTest, LongSessionMatchesItsTranscript) {
  const std::string input = data_file("long_session_input.txt");
  const std::string transcript = data_file("long_session_expected.txt");
  const std::string knowledge = data_file("long_session_language.txt");
  ASSERT_FALSE(transcript.empty());
  const std::string opening =
      NO_FILE + ">>\n>>>hej du \n>>>jag ser en katt \n>>>hej du \n>>>en hund sover "
                "\n>>>du ser den \n>>>jag och \n>>>och \n>>>en en \n>>>sover katt hej ";
  EXPECT_EQ(transcript.substr(0, opening.size()), opening);
  EXPECT_NE(transcript.find("\n>>>du katt jag och \n>>>\n>>>jag ser en katt jag och \n>"),
            std::string::npos);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove("language.txt");
    EXPECT_EQ(run_program(input), transcript);
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(read_file(), knowledge);
  }
  // Loaded and saved again, the knowledge file is byte for byte the same.
  EXPECT_EQ(run_program("#save\n"), ">>\n>>>\n>" + BYE);
  EXPECT_EQ(read_file(), knowledge);
  // Two runs from the same file answer the same lines the same way.
  const std::string more = "hej du\nen katt\nsover\n du\nden\n";
  const std::string first = run_program(more);
  EXPECT_EQ(run_program(more), first);
  EXPECT_EQ(first.rfind(">>", 0), 0u);
}

// A second session of 400 lines (tests/data/latin1_session_input.txt): ISO 8859-1 words
// that sort before ASCII, "Apa" before "apa", a typed "!NULL!", a word holding a tab, a
// word cut at 23 bytes, "#quit " and "#save" inside sentences, CRLF lines and NUL bytes.
// Checked against the same separate model as the session above.
TEST_F(DialogueTest, Latin1SessionMatchesItsTranscript) {
  const std::string input = data_file("latin1_session_input.txt");
  const std::string transcript = data_file("latin1_session_expected.txt");
  const std::string knowledge = data_file("latin1_session_language.txt");
  ASSERT_FALSE(transcript.empty());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove("language.txt");
    EXPECT_EQ(run_program(input), transcript);
    EXPECT_EQ(read_file(), knowledge);
  }
  EXPECT_EQ(run_program("#save\n"), ">>\n>>>\n>" + BYE);
  EXPECT_EQ(read_file(), knowledge);
}

// The program reads its input in blocks of 64 KiB: a long first line moves the block
// boundary through every byte of the CRLF line after it.
TEST_F(DialogueTest, LineBreaksAcrossTheReadBlocks) {
  const std::size_t block = std::size_t{1} << 16;
  for (std::size_t length = block - 8; length < block + 2; ++length) {
    SCOPED_TRACE(length);
    const std::string input = std::string(length, 'x').append("\nhej\r\n").append(std::string("d\0u\r\n", 5));
    EXPECT_EQ(run_program(input),
              NO_FILE + ">>\n>>>" + std::string(23, 'x') + " \n>>>hej \n>>>d \n>" + BYE);
  }
}

// A hand-edited file with a cycle and no sentence end: the line's seed (!NULL! !NULL! q)
// jumps to (x y x), which has exactly one candidate each way for ever; the reply stops
// where the next word would pass 3071 bytes.
TEST_F(DialogueTest, CycleInAHandEditedFileEndsWithinTheBound) {
  write_file("3\n!NULL! !NULL! q 1 2 svar: 0 !NULL!\n!NULL! q !NULL! 5 3 !NULL!"
             "\nx y x 1 0 !NULL!\ny x y 1 1 !NULL!\n!END!");
  std::string reply;
  while (reply.size() < 3068) reply += "x y ";
  reply += "x ";
  ASSERT_EQ(reply.size(), 3070u);
  EXPECT_EQ(run_program("q\n#quit\n"), ">>\n>>>" + reply + "\n>" + BYE);
}
