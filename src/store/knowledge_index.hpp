// The indexes over the knowledge list, private to the store. They answer in constant or
// logarithmic time what the plain walks over the list answer, with exactly the same
// results: a record by its three words, the smallest free number, the first record
// holding a number, and the records that can stand before or after a given one, in list
// order. They also know the whole list's order, and link the records learned since the
// list was last settled into it (see ordstruct.hpp).
//
// Numbers are indexed for any list. The word indexes need the list, from its second
// record on, in strictly ascending order, as every list the program builds is; for any
// other list (a hand-edited knowledge file) they stay off and the walks answer.
// Running out of memory inside an index turns it off; the list itself is never touched.
#pragma once
#include <cstdint>
#include <functional>

#include "store/strings.hpp"

struct ordstruct_;

// Forgets everything and indexes the list headed by `head` anew.
void index_rebuild(ordstruct_* head);

// Turns the indexes off as running out of memory inside them does, until the next
// index_rebuild: the walks answer. For tests and benchmarks of the walks.
void index_give_up();

// True when the indexes were built for the list that `head` heads now.
bool index_numbers_ready(const ordstruct_* head);
bool index_words_ready(const ordstruct_* head);

// `t` (pool id `id`) was just linked as the last record of the list headed by `head`.
void index_note_appended(ordstruct_* head, ordstruct_* t, std::uint32_t id);

// `t` was just linked into the list headed by `head` by a walk (words index off).
void index_note_walk_inserted(ordstruct_* head, ordstruct_* t, std::uint32_t id);

// The smallest non-negative number no record holds (numbers ready).
std::int32_t index_smallest_free_number();

// The first record in list order holding `number`, or null (numbers ready).
ordstruct_* index_find_number(std::int32_t number);

// The record holding `words`, or null (words ready). The records not linked yet count.
ordstruct_* index_find_words(const char words[3][WORD_SIZE]);

// `t` was just made for the words index_find_words did not find (words ready): the head
// of a list that was empty, or a record that waits to be linked in order.
void index_note_inserted(ordstruct_* t, std::uint32_t id);

// Records that can stand before `first`, reverse list order; after `last`, list order.
int index_count_before(const ordstruct_* first);
ordstruct_* index_find_before(const ordstruct_* first, int k);
int index_count_after(const ordstruct_* last);
ordstruct_* index_find_after(const ordstruct_* last, int k);

// Word `i` of `t` from the vocabulary when `t` is the record the last find_before or
// find_after gave (the same bytes as t->ord[i]), else null.
const char* index_known_word(const ordstruct_* t, int i);

// Links every record of the list headed by `head` (words ready), those waiting among
// them, in list order, and calls `visit` (when not null) for each record in that order.
// Gives the last record; or null, having changed and visited nothing, when there is no
// memory for the work (each call counts as one request of the allocation seam).
ordstruct_* index_link_in_order(ordstruct_* head,
                                const std::function<void(const ordstruct_*)>* visit);

// Whether index_link_in_order serves a walk of the settled list better than `next` does:
// the records were mostly learned, and stand in memory in the order they came, not in
// list order.
bool index_order_helps(const ordstruct_* head);

// The list headed by `head` was settled by walking; `last` is its last record.
void index_note_settled(const ordstruct_* head, ordstruct_* last);
