// Composing a reply: from the line's rarest triple, or a triple that once answered it,
// a chain of overlapping triples grows backwards to a sentence start and forwards to a
// sentence end, each step picked at random among the triples that fit.
#pragma once
#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"

// Takes over and releases `chain`. Writes the reply text (the third words of the reply's
// triples, each followed by one space, at most LINE_SIZE - 1 bytes) zero-terminated into
// `reply`, a LINE_SIZE buffer, and stores in `*reply_key` the reply's rarest triple
// (the last among equals); null for a null chain.
void prata(ordstructslista_* chain, char* reply, ordstruct_** reply_key);
