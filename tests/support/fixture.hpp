// The shared test fixture: every test gets a fresh working directory and an empty
// knowledge list, the allocation seam turned off and rand() as the random source, and
// leaves all of them that way. Helpers write and read files, capture what a call prints
// and run the built program on chosen input.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"

class KnowledgeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `contents` byte for byte to `name` (default "language.txt") in the test's
  // directory, and reads such a file back ("" when it does not exist).
  static void write_file(const std::string& contents);
  static void write_file(const std::string& name, const std::string& contents);
  static std::string read_file(const std::string& name = "language.txt");

  // The names in `dir`, sorted.
  static std::vector<std::string> names_in(const std::string& dir = ".");

  // What `fn` writes to standard output, byte for byte.
  static std::string printed_by(const std::function<void()>& fn);

  // Runs the built program with `args` in the test's directory with `input` as its
  // standard input, as this user or, with `as_nobody`, as the user 65534; returns its
  // standard output. `exit_status` and `errors` (its standard error) hold the rest
  // afterwards. A run that hangs is ended after 30 seconds.
  std::string run_program(const std::string& input, bool as_nobody = false,
                          const std::vector<std::string>& args = {});
  int exit_status = -1;
  std::string errors;

  std::string directory;  // the test's working directory
  // $XDG_STATE_HOME for the test and the runs it starts, beside the directory; made only
  // by a save that needs it.
  std::string state_directory() const { return directory + ".state"; }

 private:
  std::string previous_directory_;
};

// Words of one triple, as ordstruct_add_to_list takes them.
struct Words {
  char w[3][WORD_SIZE];
  Words(const char* a, const char* b, const char* c);
};

// Counts or inserts (a, b, c) in the knowledge list.
ordstruct_* add(const char* a, const char* b, const char* c);

// The knowledge list, one "a b c" per record in list order, and the same with count,
// number and answers: "a b c n=0 c=1 svar=[4,2]".
std::vector<std::string> list_words();
std::vector<std::string> list_records();

// A triple written as "a b c".
std::string words_of(const ordstruct_* t);

// The triples a chain refers to, "a b c" each, in chain order.
std::vector<std::string> chain_words(const ordstructslista_* chain);

// Empty when the knowledge list keeps its promises (from the second record on strictly
// ascending by ordstruct_ordcompare, numbers unique and non-negative); else what is wrong.
std::string list_fault();

// Learns `line` as the dialogue does: from a zeroed LINE_SIZE buffer.
ordstructslista_* learn(const std::string& line, ordstruct_* reply_key = nullptr);

// Draws come from `draws`, in order, from now on; a draw past its end fails the test
// and gives 0. draws_taken() tells how many were used.
void script_draws(std::vector<int> draws);
int draws_taken();
