// Where replies get their random numbers: the C library's sequence of rand(), never
// seeded, so every run draws the same sequence. Tests may put a chosen sequence in its
// place.
#pragma once

// An index below `choices` (at least 1): the next draw modulo `choices`.
int random_below(int choices);

// Draws come from `source` from now on; null restores the C library's sequence.
void random_set_source(int (*source)());

// The next number of the C library's sequence, 0 to RAND_MAX: what rand() gives in a
// process that never seeded it, from its own copy of the generator where the library
// offers one (src/platform.hpp), so that no lock is taken. random_below draws from it
// when no source is set.
int random_library_draw();

// The C library's sequence starts again from its first number, as in a fresh process;
// rand() too is seeded anew (srand(1), its unseeded start).
void random_library_restart();
