/*
 * Compares triples word by word, the first differing word deciding the sign.
 */
#include "store/record.hpp"

int ordstruct_ordcompare(const char words[3][WORD_SIZE], const ordstruct_* t) {
  // Null ranks after any words, like the end of an ascending list.
  if (t == nullptr) return -1;
  for (int i = 0; i < 3; ++i)
    if (const int order = compare_strings_alpha(words[i], t->ord[i]); order != 0) return order;
  return 0;
}

int ordstruct_compare_before(const ordstruct_* a, const ordstruct_* b) {
  // (the, cat, sat) before (cat, sat, down) gives 0.
  if (const int order = compare_strings_alpha(a->ord[1], b->ord[0]); order != 0) return order;
  return compare_strings_alpha(a->ord[2], b->ord[1]);
}

// Equals ordstruct_compare_before(b, a) with its sign reversed.
int ordstruct_compare_after(const ordstruct_* a, const ordstruct_* b) {
  if (const int order = compare_strings_alpha(a->ord[0], b->ord[1]); order != 0) return order;
  return compare_strings_alpha(a->ord[1], b->ord[2]);
}
