// Where replies get their random numbers: the C library's rand(), never seeded, so every
// run draws the same sequence. Tests may put a chosen sequence in its place.
#pragma once

// An index below `choices` (at least 1): the next draw modulo `choices`.
int random_below(int choices);

// Draws come from `source` from now on; null restores rand().
void random_set_source(int (*source)());
