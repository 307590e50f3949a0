/*
 * Exercises a singly linked chain whose nodes point at records, through its functions for pushing,
 * appending, copying one node and freeing. The fixture holds one chain and three stack records.
 * Tests grow the chain through the address of its head pointer and compare the record addresses
 * read back in order, and teardown frees the nodes.
 */
#include "store/ordstructslista.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "store/allocation.hpp"
#include "store/ordstruct.hpp"
#include "support/fixture.hpp"

namespace {

class OrdstructslistaTest : public KnowledgeFixture {
 protected:
  // A test that frees the chain itself has to null the pointer afterwards, or this would pass
  // freed nodes to the free function again.
  void TearDown() override {
    ordstructslista_free(chain);
    KnowledgeFixture::TearDown();
  }
  std::vector<const ordstruct_*> refs() const {
    std::vector<const ordstruct_*> out;
    for (const ordstructslista_* n = chain; n != nullptr; n = n->next) out.push_back(n->ordstruct);
    return out;
  }
  // The chain does not own these: plain records on the stack do.
  ordstruct_ a{}, b{}, c{};
  ordstructslista_* chain = nullptr;
};

}  // namespace

TEST_F(OrdstructslistaTest, AddBeforePushesAndAddAfterAppends) {
  EXPECT_EQ(ordstructslista_add_after(&chain, &b), 1);
  EXPECT_EQ(ordstructslista_add_before(&chain, &a), 1);
  EXPECT_EQ(ordstructslista_add_after(&chain, &c), 1);
  EXPECT_EQ(ordstructslista_add_after(&chain, &a), 1);  // one triple, several nodes
  EXPECT_EQ(refs(), (std::vector<const ordstruct_*>{&a, &b, &c, &a}));
  // Passing the last node's link appends there.
  ordstructslista_* last = chain->next->next->next;
  // The last link is null, so the append treats it as an empty chain and writes the new node
  // there.
  EXPECT_EQ(ordstructslista_add_after(&last->next, &b), 1);
  EXPECT_EQ(refs(), (std::vector<const ordstruct_*>{&a, &b, &c, &a, &b}));
}

TEST_F(OrdstructslistaTest, CopyOneOverwritesTheTargetWithAFreshNode) {
  ordstructslista_ source{&b, nullptr};
  ordstructslista_ other{&c, nullptr};
  // The source gets a successor so that the null next checked below proves a single node was
  // copied, not the rest of its chain.
  source.next = &other;
  ordstructslista_* target = nullptr;
  EXPECT_EQ(ordstructslista_copy_one(&target, &source), 1);
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target, &source);
  EXPECT_EQ(target->ordstruct, &b);
  EXPECT_EQ(target->next, nullptr);
  chain = target;
}

TEST_F(OrdstructslistaTest, FreeIgnoresNullAndLeavesTriplesAlone) {
  ordstructslista_free(nullptr);
  a.count = 7;
  for (int i = 0; i < 100; ++i) ordstructslista_add_after(&chain, &a);
  ordstructslista_free(chain);
  chain = nullptr;
  EXPECT_EQ(a.count, 7);
}

TEST_F(OrdstructslistaTest, FailedAllocationsPrintTheirWarningsAndChangeNothing) {
  ordstructslista_add_after(&chain, &a);
  const std::vector<const ordstruct_*> before = refs();
  int result = -1;

  store_fail_at(1);
  EXPECT_EQ(printed_by([&] { result = ordstructslista_add_before(&chain, &b); }),
            "\nWARNING ordstructslista_add_before failed");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(refs(), before);

  store_fail_at(1);
  EXPECT_EQ(printed_by([&] { result = ordstructslista_add_after(&chain, &b); }),
            "\nWARNING ordstructslista_add_after failed");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(refs(), before);

  ordstructslista_* empty = nullptr;
  store_fail_at(1);
  EXPECT_EQ(printed_by([&] { result = ordstructslista_add_after(&empty, &b); }),
            "\nWARNING ordstructslista_add_after failed");
  EXPECT_EQ(empty, nullptr);

  ordstructslista_ stale{&c, nullptr};
  // The old target lies on the stack, so a copy that tried to free it would break here. Unlike the
  // two add functions, which leave the chain as it was, a failed copy leaves null in the target.
  ordstructslista_* target = &stale;  // overwritten, not released
  store_fail_at(1);
  EXPECT_EQ(printed_by([&] { result = ordstructslista_copy_one(&target, chain); }),
            "\nWARNING ordstructslista_copy_one failed");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(target, nullptr);

  store_fail_at(0);
  EXPECT_EQ(printed_by([&] { result = ordstructslista_add_before(&chain, &b); }), "");
  EXPECT_EQ(result, 1);
}
