#include "conversation/prata.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversation/random_source.hpp"
#include "store/allocation.hpp"
#include "support/fixture.hpp"

namespace {

class PrataTest : public KnowledgeFixture {
 protected:
  // Replies to `chain` (taken over); returns the reply text and sets `key`.
  std::string reply_to(ordstructslista_* chain) {
    std::memset(reply, 'r', sizeof reply);
    prata(chain, reply, &key);
    return reply;
  }
  // Replies to a chain of the single triple `seed`.
  std::string reply_to_seed(ordstruct_* seed) {
    ordstructslista_* chain = nullptr;
    ordstructslista_add_after(&chain, seed);
    return reply_to(chain);
  }
  ordstruct_* find(const char* a, const char* b, const char* c) {
    const Words words(a, b, c);
    ordstruct_settle_list();
    for (ordstruct_* t = language; t != nullptr; t = t->next)
      if (ordstruct_ordcompare(words.w, t) == 0) return t;
    return nullptr;
  }
  char reply[LINE_SIZE];
  ordstruct_* key = nullptr;
};

// What a line is answered with, as the dialogue does it.
std::string turn(const std::string& line, ordstruct_** key) {
  char reply[LINE_SIZE];
  prata(learn(line, *key), reply, key);
  return reply;
}

}  // namespace

TEST_F(PrataTest, NullChainGivesTheEmptyReplyAndNoKey) {
  key = reinterpret_cast<ordstruct_*>(&reply);  // anything: it is overwritten
  script_draws({});
  EXPECT_EQ(reply_to(nullptr), "");
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(draws_taken(), 0);
}

TEST_F(PrataTest, HejDuIsAnsweredWithItself) {
  script_draws({0, 0});
  EXPECT_EQ(reply_to(learn("hej du")), "hej du ");
  EXPECT_EQ(key, find("hej", "du", "!NULL!"));  // the last of three equally rare
  EXPECT_EQ(draws_taken(), 2);  // one per forward step, each with one candidate
}

TEST_F(PrataTest, LineBeginningWithASpaceIsLaterAnsweredThroughTheJump) {
  script_draws({});
  EXPECT_EQ(reply_to(learn(" x")), "");
  ordstruct_* empty = find("!NULL!", "!NULL!", "!NULL!");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(key, empty);
  EXPECT_EQ(draws_taken(), 0);
  // The line after that empty reply answers it.
  script_draws({0, 0});
  EXPECT_EQ(reply_to(learn("hej du", key)), "hej du ");
  ASSERT_EQ(number_count(empty->svar), 1);
  EXPECT_EQ(empty->svar->number, find("!NULL!", "!NULL!", "hej")->number);
  // The next line beginning with a space jumps there: one draw, then two forward.
  script_draws({0, 0, 0});
  EXPECT_EQ(reply_to(learn(" y")), "hej du ");
  EXPECT_EQ(draws_taken(), 3);
  EXPECT_EQ(key, find("hej", "du", "!NULL!"));
}

TEST_F(PrataTest, SpaceLineAfterAnEmptyReplyAnswersItselfAndJumps) {
  script_draws({});
  EXPECT_EQ(reply_to(learn(" x")), "");
  ordstruct_* empty = key;
  // The line's only triple is the key itself: it becomes its own answer before the
  // reply is composed, so the jump draws once and lands where it started.
  script_draws({0});
  EXPECT_EQ(reply_to(learn(" y", key)), "");
  EXPECT_EQ(draws_taken(), 1);
  EXPECT_EQ(key, empty);
  ASSERT_EQ(number_count(empty->svar), 1);
  EXPECT_EQ(empty->svar->number, empty->number);
  EXPECT_EQ(empty->count, 2);
}

TEST_F(PrataTest, AnswerNumberNoTripleHoldsLeavesTheSeed) {
  ordstructslista_free(learn("z"));
  ordstruct_* seed = find("!NULL!", "!NULL!", "z");
  number_add(99, &seed->svar);
  script_draws({0, 0});
  EXPECT_EQ(reply_to_seed(seed), "z ");
  EXPECT_EQ(draws_taken(), 2);  // the jump draws although nothing is found
  EXPECT_EQ(key, find("!NULL!", "z", "!NULL!"));
}

TEST_F(PrataTest, SixTriplesGrowBackwardsOneCandidateAtATime) {
  for (const Words& w : {Words("!NULL!", "!NULL!", "a"), Words("!NULL!", "a", "b"),
                         Words("a", "b", "!NULL!"), Words("!NULL!", "!NULL!", "c"),
                         Words("!NULL!", "c", "b"), Words("c", "b", "!NULL!")})
    ordstruct_add_to_list(w.w, &language);
  script_draws({0, 0});
  EXPECT_EQ(reply_to_seed(find("a", "b", "!NULL!")), "a b ");
  EXPECT_EQ(draws_taken(), 2);
  EXPECT_EQ(key, find("a", "b", "!NULL!"));
}

// Backward candidates of (m n o) are (a m n), (b m n), (c m n) in list order, index 0
// being (c m n), then one each for (!NULL! x m) and (!NULL! !NULL! x); forward ones are (n o p), (n o q), index 0 being (n o p). A seed with
// answers [99, (m n o)] draws first for the jump.
TEST_F(PrataTest, DrawOrderAndCandidateOrders) {
  for (const char* x : {"a", "b", "c"}) {
    add("!NULL!", "!NULL!", x);
    add("!NULL!", x, "m");
    add(x, "m", "n");
  }
  add("m", "n", "o");
  for (const char* x : {"p", "q"}) {
    add("n", "o", x);
    add("o", x, "!NULL!");
  }
  add("!NULL!", "!NULL!", "z");
  add("!NULL!", "z", "!NULL!");
  ordstruct_* mno = find("m", "n", "o");
  ordstruct_* z = find("!NULL!", "!NULL!", "z");
  number_add(99, &z->svar);
  number_add(mno->number, &z->svar);
  const struct { ordstruct_* seed; std::vector<int> draws; const char* want; } cases[] = {
      {mno, {0, 0, 0, 0, 0}, "c m n o p "},
      {mno, {1, 0, 0, 1, 0}, "b m n o q "},
      {mno, {2, 0, 0, 0, 0}, "a m n o p "},
      {mno, {3, 5, 6, 7, 9}, "c m n o q "},  // each draw taken modulo its choices
      {mno, {5, 0, 0, 4, 0}, "a m n o p "},
      {z, {1, 1, 0, 0, 0, 0}, "b m n o p "},  // the jump to (m n o) draws first
      {z, {3, 0, 0, 0, 1, 0}, "c m n o q "},
      {z, {0, 0}, "z "},                    // 99: no triple, the seed stays
      {z, {2, 6}, "z "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    script_draws(c.draws);
    EXPECT_EQ(reply_to_seed(c.seed), c.want);
    EXPECT_EQ(draws_taken(), static_cast<int>(c.draws.size()));
  }
}

TEST_F(PrataTest, SeedIsTheFirstRarestAndKeyTheLastRarest) {
  for (const char* line : {"a", "b", "c"}) ordstructslista_free(learn(line));
  ordstruct_* a = find("!NULL!", "!NULL!", "a");
  ordstruct_* b = find("!NULL!", "!NULL!", "b");
  ordstruct_* c = find("!NULL!", "!NULL!", "c");
  ordstruct_* b_end = find("!NULL!", "b", "!NULL!");
  a->count = 3;
  b->count = 1;
  c->count = 1;
  ordstructslista_* chain = nullptr;
  for (ordstruct_* t : {a, b, c}) ordstructslista_add_after(&chain, t);
  b_end->count = 1;
  script_draws({0});
  EXPECT_EQ(reply_to(chain), "b ");
  EXPECT_EQ(key, b_end);  // (!NULL! !NULL! b) and (!NULL! b !NULL!) both 1: the last
  b_end->count = 2;
  chain = nullptr;
  for (ordstruct_* t : {a, b, c}) ordstructslista_add_after(&chain, t);
  script_draws({0});
  EXPECT_EQ(reply_to(chain), "b ");
  EXPECT_EQ(key, b);
}

// A hand-made cycle with no sentence end grows in both directions until the next word
// would not fit 3071 bytes; the draw that picked it is still taken.
TEST_F(PrataTest, CycleEndsWithinTheReplyBuffer) {
  const struct { const char* word; std::size_t repeats; } cases[] = {
      {"a", 1535},                    // 2 bytes each: 3070
      {"bb", 1023},                   // 3 bytes each: 3069
      {"ccccccccccccccccccccccc", 127},  // 24 bytes each: 3048
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ordstruct_release_all();
    ordstruct_* loop = add(c.word, c.word, c.word);
    script_draws(std::vector<int>(c.repeats + 1, 0));
    std::string want;
    for (std::size_t i = 0; i < c.repeats; ++i) want += std::string(c.word) + " ";
    EXPECT_EQ(reply_to_seed(loop), want);
    // repeats - 1 added backwards, one refused there, one refused forwards.
    EXPECT_EQ(draws_taken(), static_cast<int>(c.repeats + 1));
    EXPECT_EQ(key, loop);
  }
  // Two triples that follow each other for ever.
  ordstruct_release_all();
  ordstruct_* xyx = add("x", "y", "x");
  add("y", "x", "y");
  random_set_source(nullptr);
  const std::string text = reply_to_seed(xyx);
  EXPECT_EQ(text.size(), 3070u);
  std::string want;
  while (want.size() < 3070) want += want.size() % 4 == 0 ? "x " : "y ";  // ends with (x y x)
  EXPECT_EQ(text, want);
}

// Every request of a session of turns fails once in turn: only the chain warnings are
// printed, the key is a triple of the list or null, and the list stays ordered.
TEST_F(PrataTest, SurvivesEveryFailedAllocation) {
  const char* session[] = {"hej du", "du hej du", "hej  x", " y", "a b c d e", "du hej",
                           "b c d", " q", "hej du"};
  auto run = [&] {
    ordstruct_* k = nullptr;
    std::string replies;
    for (const char* line : session) {
      replies += turn(line, &k) + "|";
      bool in_list = k == nullptr;
      ordstruct_settle_list();
      for (const ordstruct_* t = language; t != nullptr; t = t->next) in_list |= t == k;
      EXPECT_TRUE(in_list) << line;
    }
    return replies;
  };
  script_draws(std::vector<int>(1000, 1));
  store_fail_at(0);
  const std::string want = run();
  const std::uint64_t requests = store_requests();
  const char* warnings[] = {"\nWARNING ordstructslista_copy_one failed",
                            "\nWARNING ordstructslista_add_before failed",
                            "\nWARNING ordstructslista_add_after failed"};
  for (const bool every_after : {false, true}) {
    for (std::uint64_t n = 1; n <= requests + 1; ++n) {
      SCOPED_TRACE(std::to_string(n) + (every_after ? " and after" : ""));
      ordstruct_release_all();
      script_draws(std::vector<int>(1000, 1));
      store_fail_at(n, every_after);
      std::string replies;
      std::string out = printed_by([&] { replies = run(); });
      store_fail_at(0);
      for (bool found = true; found && !out.empty();) {
        found = false;
        for (const char* w : warnings)
          if (out.rfind(w, 0) == 0) {
            out.erase(0, std::strlen(w));
            found = true;
          }
      }
      EXPECT_EQ(out, "");
      EXPECT_EQ(list_fault(), "");
      if (n > requests) {
        EXPECT_EQ(replies, want);
      }
    }
  }
}
