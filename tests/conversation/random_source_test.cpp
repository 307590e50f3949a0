#include "conversation/random_source.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The program's copy of the C library's generator gives rand()'s own sequence, from the
// first number on, as an unseeded rand() does in a fresh process.
TEST(RandomSourceTest, LibraryDrawsAreRandsSequence) {
  // The two sequences one after the other: where the library offers no generator of
  // our own, both are rand()'s.
  constexpr int DRAWS = 1000000;
  std::vector<int> ours(DRAWS);
  random_library_restart();
  for (int& n : ours) n = random_library_draw();
  std::srand(1);  // rand() from its unseeded start
  for (int i = 0; i < DRAWS; ++i) {
    ASSERT_EQ(ours[i], std::rand()) << "draw " << i;
    ASSERT_GE(ours[i], 0);
    ASSERT_LE(ours[i], RAND_MAX);
  }
#if defined(__GLIBC__)
  EXPECT_EQ(ours[0], 1804289383);  // glibc's first two numbers
  EXPECT_EQ(ours[1], 846930886);
#endif
  // Starting again gives the same numbers again.
  random_library_restart();
  EXPECT_EQ(random_library_draw(), ours[0]);
  EXPECT_EQ(random_library_draw(), ours[1]);
}

// Without a source set, an index is the library's next draw modulo the choices; with a
// source, that source's draw; null gives the library's sequence back where it stood.
TEST(RandomSourceTest, IndexesComeFromTheSourceSet) {
  random_set_source(nullptr);
  random_library_restart();
  const int first = random_library_draw();
  const int second = random_library_draw();
  const int third = random_library_draw();
  random_library_restart();
  EXPECT_EQ(random_below(1000), first % 1000);
  random_set_source([] { return 4321; });
  EXPECT_EQ(random_below(1000), 321);
  EXPECT_EQ(random_below(1), 0);
  random_set_source(nullptr);
  EXPECT_EQ(random_below(7), second % 7);
  EXPECT_EQ(random_below(RAND_MAX), third % RAND_MAX);
}

}  // namespace
