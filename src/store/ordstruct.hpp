// Word triples and the knowledge list, which owns every triple until the process ends.
// Its first record never moves; the rest ascend by their three words, none repeated, as
// the program builds it (a hand-edited file may give it any order, and everything below
// takes the list as it stands).
// The list is changed only through the functions below (after linking records by hand,
// call ordstruct_list_changed), so that the store's private indexes stay in step.
//
// Records that ordstruct_add_to_list adds while the indexes serve the list are not
// linked at once: they wait, known to the indexes, until the list is read, and then
// ordstruct_settle_list links them all in one pass. So every walk along `next` from
// `language` starts with ordstruct_settle_list() (ordstruct_visit_list does it itself),
// and so does any change made by hand. The functions below that walk the list settle it
// first; the rest (counting, finding, candidates) need no settled list.
#pragma once
#include <cstdint>
#include <functional>

#include "store/record.hpp"

extern ordstruct_* language;  // head of the knowledge list, null when empty

// A new record holding `words`, count 1, no answers, not linked anywhere, numbered with
// the smallest non-negative integer no record of `list` holds. Null without memory.
ordstruct_* ordstruct_create(const char words[3][WORD_SIZE], const ordstruct_* list);

// Raises the count of `words` if the list holds them, else links a new record in
// order. Returns the record now standing for them, or null when memory ran out,
// and then the list is exactly as before.
ordstruct_* ordstruct_add_to_list(const char words[3][WORD_SIZE], ordstruct_** list);

// Releases the record itself, not its answer list; null is ignored.
void ordstruct_delete(ordstruct_* t);

// Unlinks `t` (found by identity) from the list and releases it: 1, or 0 when `t` is
// not in the list.
int ordstruct_remove_from_list(ordstruct_* t, ordstruct_** list);

// A blank zero-filled record, not linked anywhere, or null without memory.
ordstruct_* ordstruct_obtain();

// Links `t` behind the last record of the knowledge list, in constant time.
void ordstruct_link_last(ordstruct_* t);

// The first record of the knowledge list, in list order, holding `number`, or null.
ordstruct_* ordstruct_find_number(std::int32_t number);

// The records of the knowledge list that can stand directly before `first`, in reverse
// list order: how many there are, and the k-th of them (0 <= k < count).
int ordstruct_count_before(const ordstruct_* first);
ordstruct_* ordstruct_find_before(const ordstruct_* first, int k);

// The records of the knowledge list that can stand directly after `last`, in list order:
// how many there are, and the k-th of them (0 <= k < count).
int ordstruct_count_after(const ordstruct_* last);
ordstruct_* ordstruct_find_after(const ordstruct_* last, int k);

// Word `i` (0..2) of `t`: the bytes of t->ord[i], read from the indexes' copy when they
// have it at hand, so that a reply can grow without fetching every record it passes.
const char* ordstruct_word(const ordstruct_* t, int i);

// Links every record still waiting into the knowledge list, in order: afterwards the
// list, walked along `next` from `language`, is exactly the list the plain walks would
// have built. Cheap when nothing waits. Works without memory too (then by walking the
// list); it never fails.
void ordstruct_settle_list();

// Settles the knowledge list and calls `visit` for every record of it in list order, as
// walking `next` from `language` does; where the indexes know the order, each record is
// fetched from memory ahead of its turn.
void ordstruct_visit_list(const std::function<void(const ordstruct_*)>& visit);

// The knowledge list was relinked by hand (settled before that): index it anew.
void ordstruct_list_changed();

// Releases every record of the knowledge list with its answer list; the list is empty.
void ordstruct_release_all();

// True while the knowledge list is served by its indexes rather than by walking it: in
// any order, until memory runs out inside them.
bool ordstruct_list_is_indexed();

// Turns the indexes off as running out of memory inside them does, until the list is
// next indexed anew (ordstruct_list_changed): the walks answer. For tests and
// benchmarks of the walks.
void ordstruct_turn_indexes_off();
