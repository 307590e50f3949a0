// The triple record and its comparisons by words. It knows no list: the knowledge list
// (ordstruct.hpp), the pool the records live in and the indexes over them include this
// header, and it includes none of theirs.
#pragma once
#include <cstdint>

#include "store/numberlist.hpp"
#include "store/strings.hpp"

struct ordstruct_ {
  std::int32_t number;     // identity; answer lists and the file refer to it
  char ord[3][WORD_SIZE];  // the three words, in sentence order
  std::int32_t count;      // times seen, 1 when created
  numberlist_* svar;       // answer list, owned by this triple
  ordstruct_* next;        // following triple, null at the end
};

// -1 when `t` is null; else the first nonzero comparison of words[0..2] against
// t->ord[0..2] by compare_strings_alpha, or 0 when all three are equal.
int ordstruct_ordcompare(const char words[3][WORD_SIZE], const ordstruct_* t);

// 0 when `a`'s last two words are `b`'s first two (a can stand before b); otherwise
// the first nonzero comparison of a->ord[1] with b->ord[0], a->ord[2] with b->ord[1].
int ordstruct_compare_before(const ordstruct_* a, const ordstruct_* b);

// 0 when `a`'s first two words are `b`'s last two (a can stand after b); otherwise
// the first nonzero comparison of a->ord[0] with b->ord[1], a->ord[1] with b->ord[2].
int ordstruct_compare_after(const ordstruct_* a, const ordstruct_* b);
