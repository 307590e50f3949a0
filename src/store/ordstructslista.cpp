#include "store/ordstructslista.hpp"

#include <cstdio>

#include "store/allocation.hpp"
#include "store/fetch_ahead.hpp"
#include "store/record.hpp"

namespace {

// What a chain operation prints when it cannot obtain a node; each begins with a line
// break, and none ends with one.
constexpr char WARN_COPY_ONE[] = "\nWARNING ordstructslista_copy_one failed";
constexpr char WARN_ADD_BEFORE[] = "\nWARNING ordstructslista_add_before failed";
constexpr char WARN_ADD_AFTER[] = "\nWARNING ordstructslista_add_after failed";

}  // namespace

void ordstructslista_free(ordstructslista_* chain) {
  // Turn the chain around, then release from its new head: the last node goes first.
  ordstructslista_* reversed = nullptr;
  while (chain != nullptr) {
    ordstructslista_* node = chain;
    chain = node->next;
    node->next = reversed;
    reversed = node;
  }
  while (reversed != nullptr) {
    ordstructslista_* node = reversed;
    reversed = node->next;
    store_release(node);
  }
}

int ordstructslista_copy_one(ordstructslista_** target, const ordstructslista_* node) {
  *target = store_obtain<ordstructslista_>();
  if (*target == nullptr) {
    std::fputs(WARN_COPY_ONE, stdout);
    return 0;
  }
  (*target)->ordstruct = node->ordstruct;
  return 1;
}

int ordstructslista_add_before(ordstructslista_** chain, ordstruct_* t) {
  ordstructslista_* node = store_obtain<ordstructslista_>();
  if (node == nullptr) {
    std::fputs(WARN_ADD_BEFORE, stdout);
    return 0;
  }
  node->ordstruct = t;
  node->next = *chain;
  *chain = node;
  return 1;
}

int ordstructslista_add_after(ordstructslista_** chain, ordstruct_* t) {
  ordstructslista_* node = store_obtain<ordstructslista_>();
  if (node == nullptr) {
    std::fputs(WARN_ADD_AFTER, stdout);
    return 0;
  }
  node->ordstruct = t;
  ordstructslista_** here = chain;
  while (*here != nullptr) here = &(*here)->next;
  *here = node;
  return 1;
}

void ordstructslista_fetch_counts(const ordstructslista_* chain) {
  for (; chain != nullptr; chain = chain->next) fetch_ahead(&chain->ordstruct->count);
}
