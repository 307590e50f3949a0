// Allocation failure swept over whole sessions: the n-th record or node request fails
// (and, in a second sweep, every request from the n-th on), for every n until a run
// completes without reaching the failure. Each run must end normally, print a chain
// warning only where a chain node was refused, and leave a knowledge list that is still
// ordered, uniquely numbered and counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conversation/random_source.hpp"
#include "dialogue.hpp"
#include "persistence/knowledge_file.hpp"
#include "support/fixture.hpp"
#include "store/allocation.hpp"
#include "store/ordstruct.hpp"

namespace {

const char* const WARNINGS[] = {
    "\nWARNING ordstructslista_copy_one failed",
    "\nWARNING ordstructslista_add_before failed",
    "\nWARNING ordstructslista_add_after failed",
};

std::uint32_t draw_state = 0;
int counting_draw() { return static_cast<int>(draw_state++ * 7 % 101); }

struct Session {
  const char* label;
  const char* knowledge;  // contents of language.txt at start, or null for none
  const char* input;      // standard input
  int lines;              // lines answered before "#quit"
  bool index_off;         // the store's indexes are turned off before the run
  bool in_order = true;   // the knowledge ascends from its second record on, and stays so
};

// What one run printed and left behind.
struct Outcome {
  std::string printed;  // with the warnings taken out
  int warnings = 0;
  std::uint64_t requests = 0;  // record and node requests made during the run
  bool unknown_text = false;     // something other than the dialogue and the warnings
  std::map<std::string, int> counts;  // words -> count of each record
  std::int64_t total_count = 0;
  std::string problem;  // empty when the list keeps its order, numbering and counts
  bool indexed = false;  // the list was served by the indexes at the end of the run
};

std::string read_all(const char* path) {
  std::string bytes;
  if (std::FILE* in = std::fopen(path, "rb")) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.append(block, got);
    std::fclose(in);
  }
  return bytes;
}

void write_all(const char* path, const std::string& bytes) {
  std::FILE* out = std::fopen(path, "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// Empty when the list is uniquely numbered and counted and, when `in_order`, ascends
// from its second record on.
std::string list_problem(bool in_order) {
  std::set<std::int32_t> numbers;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    const std::string words = std::string(t->ord[0]) + " " + t->ord[1] + " " + t->ord[2];
    if (t->count <= 0) return "count not positive: " + words;
    if (!numbers.insert(t->number).second) return "number repeated: " + words;
    if (in_order && t != language && t->next != nullptr && ordstruct_ordcompare(t->ord, t->next) >= 0)
      return "out of order after: " + words;
  }
  return "";
}

// The shared fixture's directory takes the session's files and is removed after.
class AllocationSweepTest : public KnowledgeFixture {
 protected:
  // Runs the dialogue on the session with the seam set as given (n = 0: no failure).
  static Outcome run(const Session& s, std::uint64_t n, bool every_after) {
    Outcome o;
    ordstruct_release_all();
    std::remove(KNOWLEDGE_FILE);
    if (s.knowledge != nullptr) write_all(KNOWLEDGE_FILE, s.knowledge);
    write_all("input.txt", s.input);
    draw_state = 0;
    random_set_source(counting_draw);
    const int input = ::open("input.txt", O_RDONLY);
    const int out = ::open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(out, 1);
    ::close(out);
    if (s.index_off) ordstruct_turn_indexes_off();
    store_fail_at(n, every_after);
    run_dialogue(input);
    o.requests = store_requests();
    store_fail_at(0);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(input);
    std::string text = read_all("stdout.txt");
    for (const char* warning : WARNINGS) {
      const std::string w = warning;
      for (std::size_t at; (at = text.find(w)) != std::string::npos;) {
        text.erase(at, w.size());
        ++o.warnings;
      }
    }
    o.printed = text;
    o.unknown_text = text.find("WARNING") != std::string::npos;
    ordstruct_settle_list();
    for (const ordstruct_* t = language; t != nullptr; t = t->next) {
      o.counts[std::string(t->ord[0]) + " " + t->ord[1] + " " + t->ord[2]] = t->count;
      o.total_count += t->count;
    }
    o.problem = list_problem(s.in_order);
    o.indexed = ordstruct_list_is_indexed();
    ordstruct_release_all();
    return o;
  }

  // Every n from 1 until a run no longer reaches the failure.
  static void sweep(const Session& s, bool every_after) {
    const Outcome reference = run(s, 0, false);
    ASSERT_EQ(reference.warnings, 0);
    ASSERT_EQ(reference.problem, "");
    int chain_failures = 0;
    int record_failures = 0;
    int index_failures = 0;
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(s.label) + (every_after ? ", from request " : ", request ") +
                   std::to_string(n));
      const Outcome o = run(s, n, every_after);
      const std::uint64_t requests = o.requests;
      if (n > 100000) {
        ADD_FAILURE() << "the session never completes";
        break;
      }
      EXPECT_EQ(o.problem, "");
      // Out of order, the indexes keep more, and may give up when that is refused.
      if (s.in_order) {
        EXPECT_EQ(o.indexed, !s.index_off);
      }
      index_failures += !o.indexed && !s.index_off;
      EXPECT_FALSE(o.unknown_text) << o.printed;
      // The dialogue goes on to its end: a prompt before every line and "Hejd\xe5!".
      std::size_t prompts = 0;
      for (std::size_t at = 0; (at = o.printed.find("\n>", at)) != std::string::npos; ++at)
        ++prompts;
      EXPECT_EQ(prompts, static_cast<std::size_t>(s.lines + 1)) << o.printed;
      EXPECT_EQ(o.printed.substr(o.printed.size() - 8), "\n>Hejd\xe5!");
      if (requests < n) {  // the failure was never reached: the run is the reference
        EXPECT_EQ(o.warnings, 0);
        EXPECT_EQ(o.printed, reference.printed);
        EXPECT_EQ(o.counts, reference.counts);
        break;
      }
      if (every_after) {
        EXPECT_LE(static_cast<std::uint64_t>(o.warnings), requests - n + 1);
        EXPECT_LE(o.total_count, reference.total_count);
        continue;
      }
      // One request failed. A refused chain node leaves the learned triples and counts
      // as they were and says so once; a refused record or answer node says nothing.
      EXPECT_LE(o.warnings, 1);
      if (o.warnings == 1) {
        ++chain_failures;
        EXPECT_EQ(o.counts, reference.counts);
      } else if (o.total_count < reference.total_count) {
        ++record_failures;
      } else {
        EXPECT_EQ(o.counts, reference.counts);  // an answer node was refused
      }
    }
    if (!every_after) {
      EXPECT_GT(chain_failures, 0);
      EXPECT_GT(record_failures, 0);
      if (!s.in_order) {
        EXPECT_GT(index_failures, 0);  // the sweep reached the places
      }
    }
  }

};

// A file as learning and saving leave it: ordered from its second record on.
constexpr char KNOWLEDGE[] =
    "3"
    "\n!NULL! !NULL! hej 2 0 svar: 5 !NULL!"
    "\n!NULL! !NULL! du 1 5 !NULL!"
    "\n!NULL! du !NULL! 1 6 !NULL!"
    "\n!NULL! hej du 2 1 svar: 5 svar: 0 !NULL!"
    "\ndu hur !NULL! 1 4 !NULL!"
    "\nhej du !NULL! 1 2 !NULL!"
    "\nhej du hur 1 3 svar: 6 !NULL!"
    "\n!END!";

// The same knowledge with a record whose answers are too many to be walked when added,
// repeats among them: the store keeps them on the side too, and that may fail as well.
const std::string MANY_ANSWERS = [] {
  std::string file = KNOWLEDGE;
  std::string answers;
  for (int i = 0; i < 60; ++i) {
    answers += "svar: ";
    answers += std::to_string(i % 3 == 0 ? i % 7 : 100 + i % 45);
    answers += ' ';
  }
  file.insert(file.find("!NULL!\n!END!"), answers);
  return file;
}();

// The same knowledge edited by hand out of order, a record's words twice.
constexpr char UNSORTED[] =
    "3"
    "\n!NULL! !NULL! hej 2 0 svar: 5 !NULL!"
    "\n!NULL! hej du 2 1 svar: 5 svar: 0 !NULL!"
    "\n!NULL! !NULL! du 1 5 !NULL!"
    "\nhej du hur 1 3 svar: 6 !NULL!"
    "\n!NULL! du !NULL! 1 6 !NULL!"
    "\ndu hur !NULL! 1 4 !NULL!"
    "\nhej du !NULL! 1 2 !NULL!"
    "\nhej du !NULL! 1 7 !NULL!"
    "\n!END!";

const char LEARNING[] =
    "hej du\nhur m\xe5r du\nhej du hur m\xe5r du\nla la la la\n du\nhej\nm\xe5r du\n#quit\n";

const Session SESSIONS[] = {
    {"learning and replying", nullptr, LEARNING, 7, false},
    {"saving", nullptr, "a b c\n#save\nb c d\na b c d\n#save\nc d e\n#quit\n", 6, false},
    {"loading and answering", KNOWLEDGE, "hej du\ndu\nhej du hur\nny rad h\xe4r\n#quit\n", 4,
     false},
    {"loading many answers", MANY_ANSWERS.c_str(), "hej du hur\nhej\ndu hur\n#quit\n", 3, false},
    {"learning into a list out of order", UNSORTED,
     "hej du hur\ndu hur\n#save\nhej du hur m\xe5r du\nny rad h\xe4r\n#save\n#quit\n", 6, false,
     false},
    // As when memory ran out inside the indexes: every new record is numbered by a walk.
    {"learning without the indexes", nullptr, LEARNING, 7, true},
};

TEST_F(AllocationSweepTest, EachSingleRequestFailing) {
  for (const Session& s : SESSIONS) sweep(s, false);
}

TEST_F(AllocationSweepTest, EveryRequestFromTheNthOnFailing) {
  for (const Session& s : SESSIONS) sweep(s, true);
}

}  // namespace
