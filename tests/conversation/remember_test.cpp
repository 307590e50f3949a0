#include "conversation/remember.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

class RememberTest : public KnowledgeFixture {
 protected:
  // Learns `line` and returns its chain's triples, releasing the chain.
  std::vector<std::string> learned(const std::string& line, ordstruct_* key = nullptr) {
    ordstructslista_* chain = learn(line, key);
    std::vector<std::string> words = chain_words(chain);
    ordstructslista_free(chain);
    return words;
  }
};

using Strings = std::vector<std::string>;

ordstruct_* find(const char* a, const char* b, const char* c) {
  const Words words(a, b, c);
  ordstruct_settle_list();
  for (ordstruct_* t = language; t != nullptr; t = t->next)
    if (ordstruct_ordcompare(words.w, t) == 0) return t;
  return nullptr;
}

}  // namespace

TEST_F(RememberTest, HejDuMakesThreeTriplesNumberedInOrder) {
  ordstructslista_* chain = learn("hej du");
  EXPECT_EQ(chain_words(chain),
            (Strings{"!NULL! !NULL! hej", "!NULL! hej du", "hej du !NULL!"}));
  int number = 0;
  for (const ordstructslista_* n = chain; n != nullptr; n = n->next, ++number) {
    EXPECT_EQ(n->ordstruct->number, number);
    EXPECT_EQ(n->ordstruct->count, 1);
  }
  ordstructslista_free(chain);
  EXPECT_EQ(list_records(), (Strings{"!NULL! !NULL! hej n=0 c=1 svar=[]",
                                     "!NULL! hej du n=1 c=1 svar=[]",
                                     "hej du !NULL! n=2 c=1 svar=[]"}));
  learned("hej du");
  EXPECT_EQ(list_records(), (Strings{"!NULL! !NULL! hej n=0 c=2 svar=[]",
                                     "!NULL! hej du n=1 c=2 svar=[]",
                                     "hej du !NULL! n=2 c=2 svar=[]"}));
}

TEST_F(RememberTest, RepeatedWordsShareOneRecord) {
  ordstructslista_* chain = learn("la la la la");
  EXPECT_EQ(chain_words(chain), (Strings{"!NULL! !NULL! la", "!NULL! la la", "la la la",
                                         "la la la", "la la !NULL!"}));
  const ordstructslista_* third = chain->next->next;
  EXPECT_EQ(third->next->ordstruct, third->ordstruct);
  EXPECT_EQ(third->ordstruct->count, 2);
  ordstructslista_free(chain);
  EXPECT_EQ(list_words().size(), 4u);
}

TEST_F(RememberTest, TokensAreCutAtSpacesOnly) {
  const struct { const char* label; std::string line; Strings chain; } cases[] = {
      {"a, two spaces, b", "a  b", {"!NULL! !NULL! a", "!NULL! a !NULL!"}},
      {"leading space", " a b", {"!NULL! !NULL! !NULL!"}},
      {"trailing space", "a b ", {"!NULL! !NULL! a", "!NULL! a b", "a b !NULL!"}},
      {"one word", "ord", {"!NULL! !NULL! ord", "!NULL! ord !NULL!"}},
      {"tab inside a word", "a\tb c", {"!NULL! !NULL! a\tb", "!NULL! a\tb c", "a\tb c !NULL!"}},
      {"typed null word", "!NULL! x", {"!NULL! !NULL! !NULL!", "!NULL! !NULL! x",
                                       "!NULL! x !NULL!"}},
      {"#quit with a space is a sentence", "#quit ", {"!NULL! !NULL! #quit",
                                                      "!NULL! #quit !NULL!"}},
      {"#save with a space is a sentence", "#save ", {"!NULL! !NULL! #save",
                                                      "!NULL! #save !NULL!"}},
      {"Latin-1 bytes", "h\xe4j d\xe5", {"!NULL! !NULL! h\xe4j", "!NULL! h\xe4j d\xe5",
                                         "h\xe4j d\xe5 !NULL!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ordstruct_release_all();
    EXPECT_EQ(learned(c.line), c.chain);
    EXPECT_EQ(list_fault(), "");
  }
}

TEST_F(RememberTest, LongTokensAreCutAndTheNextWordStillFollows) {
  const std::string long_word(40, 'w');
  const std::string cut(23, 'w');
  EXPECT_EQ(learned(long_word + " b"),
            (Strings{"!NULL! !NULL! " + cut, "!NULL! " + cut + " b", cut + " b !NULL!"}));
  ordstruct_release_all();
  // A UTF-8 character across the cut goes whole to neither side.
  const std::string euro_word = std::string(21, 'e') + "\xe2\x82\xac" "x";
  EXPECT_EQ(learned(euro_word), (Strings{"!NULL! !NULL! " + std::string(21, 'e'),
                                         "!NULL! " + std::string(21, 'e') + " !NULL!"}));
  ordstruct_release_all();
  // A line that fills the whole buffer: the token ends at the buffer's end.
  EXPECT_EQ(learned(std::string(3071, 'w')),
            (Strings{"!NULL! !NULL! " + cut, "!NULL! " + cut + " !NULL!"}));
}

// A line is read up to its end and no further: not into bytes a longer line left
// behind in a reused buffer, nor past the end of a string of exactly its size.
TEST_F(RememberTest, NothingPastTheEndOfTheLineIsRead) {
  char buffer[LINE_SIZE] = "a b\0c d";
  ordstructslista_* chain = remember(buffer, nullptr);
  EXPECT_EQ(chain_words(chain), (Strings{"!NULL! !NULL! a", "!NULL! a b", "a b !NULL!"}));
  ordstructslista_free(chain);

  const std::vector<char> exact{'a', ' ', 'b', '\0'};  // AddressSanitizer sees any step past
  chain = remember(exact.data(), nullptr);
  EXPECT_EQ(chain_words(chain), (Strings{"!NULL! !NULL! a", "!NULL! a b", "a b !NULL!"}));
  ordstructslista_free(chain);
}

TEST_F(RememberTest, RarestTripleOfTheLineAnswersTheReplyKey) {
  learned("hej du");
  ordstruct_* key = find("hej", "du", "!NULL!");
  learned("ny mening", key);
  // All new, all count 1: the first triple of the line is the rarest.
  EXPECT_EQ(number_count(key->svar), 1);
  EXPECT_EQ(key->svar->number, find("!NULL!", "!NULL!", "ny")->number);
  learned("ny mening", key);  // the same answer is not added twice
  EXPECT_EQ(number_count(key->svar), 1);
  learned("ny fras", key);  // (!NULL! ny fras) is now the rarest
  EXPECT_EQ(number_count(key->svar), 2);
  EXPECT_EQ(key->svar->next->number, find("!NULL!", "ny", "fras")->number);
  learned("ny fras");  // no key, no answer
  EXPECT_EQ(number_count(key->svar), 2);
}

TEST_F(RememberTest, RarestTripleIsARunningMinimum) {
  for (int i = 0; i < 5; ++i) learned("x y z");
  ordstruct_* key = find("x", "y", "z");
  learned("x y x y x", key);
  // (x y x) is held with count 1 when (y x y) comes with count 1; it rises to 2 and
  // (y x !NULL!) then arrives with count 1.
  ASSERT_EQ(number_count(key->svar), 1);
  EXPECT_EQ(key->svar->number, find("y", "x", "!NULL!")->number);
  EXPECT_EQ(find("x", "y", "x")->count, 2);
}

TEST_F(RememberTest, KeyMayAnswerItself) {
  learned("a");
  ordstruct_* key = find("!NULL!", "!NULL!", "a");
  learned("a", key);  // counts 2, 2: the first, the key itself
  ASSERT_EQ(number_count(key->svar), 1);
  EXPECT_EQ(key->svar->number, key->number);
}

TEST_F(RememberTest, SaveCommandSavesAndLearnsNothing) {
  learned("hej du");
  ordstruct_* key = language;
  ordstructslista_* chain = reinterpret_cast<ordstructslista_*>(1);
  EXPECT_EQ(printed_by([&] { chain = learn("#save", key); }), "");
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(key->svar, nullptr);
  EXPECT_EQ(list_words().size(), 3u);
  EXPECT_EQ(read_file(),
            "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej du 1 1 !NULL!\n"
            "hej du !NULL! 1 2 !NULL!\n!END!");
}

// Text from a file holds no commands: "#save" and "#quit" are sentences there, learned
// and answered as any other, and nothing is saved.
TEST_F(RememberTest, ASentenceReadingAsACommandIsLearnedAsText) {
  learned("hej du");
  ordstruct_* key = language;
  for (const char* line : {"#save", "#quit"}) {
    SCOPED_TRACE(line);
    ordstructslista_* chain = nullptr;
    EXPECT_EQ(printed_by([&] { chain = remember_sentence(line, key); }), "");
    EXPECT_EQ(chain_words(chain),
              (std::vector<std::string>{std::string("!NULL! !NULL! ") + line,
                                        std::string("!NULL! ") + line + " !NULL!"}));
    ordstructslista_free(chain);
  }
  EXPECT_EQ(read_file(), "");
  EXPECT_NE(key->svar, nullptr);
  EXPECT_EQ(list_fault(), "");
}

// Every request of a short session fails once in turn, then every request from the n-th
// on: nothing crashes, only the chain warning is printed, nothing missing is used, and the
// list stays ordered with unique numbers.
TEST_F(RememberTest, SurvivesEveryFailedAllocation) {
  const char* session[] = {"hej du", "du hej du", "la la la la", "hej  x", " y", "a b c d e",
                           "du hej"};
  std::size_t triples = 0;  // chain nodes of the whole session without failures
  auto run = [&](std::size_t* nodes) {
    ordstruct_* key = nullptr;
    *nodes = 0;
    for (const char* line : session) {
      ordstructslista_* chain = learn(line, key);
      for (const ordstructslista_* n = chain; n != nullptr; n = n->next, ++*nodes) {
        bool in_list = false;
        ordstruct_settle_list();
        for (const ordstruct_* t = language; t != nullptr; t = t->next) in_list |= t == n->ordstruct;
        EXPECT_TRUE(in_list) << line;
        key = n->ordstruct;
      }
      ordstructslista_free(chain);
    }
  };
  store_fail_at(0);
  run(&triples);
  const std::uint64_t requests = store_requests();
  const Strings full = list_words();
  ASSERT_GT(requests, 20u);
  const std::string warning = "\nWARNING ordstructslista_add_after failed";
  for (const bool every_after : {false, true}) {
    for (std::uint64_t n = 1; n <= requests + 1; ++n) {
      SCOPED_TRACE(std::to_string(n) + (every_after ? " and after" : ""));
      ordstruct_release_all();
      store_fail_at(n, every_after);
      std::size_t nodes = 0;
      const std::string out = printed_by([&] { run(&nodes); });
      store_fail_at(0);
      std::string rest = out;
      int warnings = 0;
      while (rest.rfind(warning, 0) == 0) {
        rest.erase(0, warning.size());
        ++warnings;
      }
      EXPECT_EQ(rest, "");
      EXPECT_EQ(list_fault(), "");
      if (!every_after) {
        EXPECT_LE(warnings, 1);
        if (warnings == 1) {
          EXPECT_EQ(list_words(), full);  // the node failed, not the record
        }
        // One failure leaves out at most one node; none past the last request.
        EXPECT_GE(nodes + 1, triples);
        EXPECT_LE(nodes, triples);
        if (n > requests) {
          EXPECT_EQ(nodes, triples);
        }
      }
    }
  }
}
