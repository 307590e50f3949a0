// Learning a line: its word triples are counted into the knowledge list, and its rarest
// triple is linked as an answer to the triple that keyed the previous reply.
#pragma once
#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"

// Learns `line` (zero-terminated; at most LINE_SIZE bytes are read, nothing past its
// end). Words are separated by single spaces; an empty token ends the sentence.
// With `reply_key` set, the number of the line's rarest triple joins its answer list.
// Returns the line's triples in sentence order as a new chain owned by the caller.
// "#save" saves the knowledge file instead, learns nothing and returns null.
// When memory runs out a triple or node is left out; nothing missing is used.
ordstructslista_* remember(const char* line, ordstruct_* reply_key);

// As remember, but `line` is always learned as a sentence, also when it reads "#save":
// for text taken from a file, which holds no commands.
ordstructslista_* remember_sentence(const char* line, ordstruct_* reply_key);
