// Chains: lists of references to triples, through which learning and replying pass
// sequences of triples around. A chain owns its nodes only, never the triples, and may
// refer to one triple from several nodes.
#pragma once

struct ordstruct_;

struct ordstructslista_ {
  ordstruct_* ordstruct;   // the triple referred to, not owned
  ordstructslista_* next;  // following node, null at the end
};

// Releases every node of `chain`, last first; the triples are untouched. Null is
// ignored; the caller's own head reference is left as it is.
void ordstructslista_free(ordstructslista_* chain);

// Stores into `*target` a new node referring to `node`'s triple, with a null next,
// and returns 1. Without memory it stores null, prints a warning and returns 0.
// Whatever `*target` held before is overwritten, not released.
int ordstructslista_copy_one(ordstructslista_** target, const ordstructslista_* node);

// Pushes a node referring to `t` in front of the chain; 1 on success. Without memory
// it prints a warning, leaves the chain as it was and returns 0.
int ordstructslista_add_before(ordstructslista_** chain, ordstruct_* t);

// Appends a node referring to `t` at the end of the chain; 1 on success. Without
// memory it prints a warning, leaves the chain as it was and returns 0. Passing the
// last node's `next` link appends without walking the chain.
int ordstructslista_add_after(ordstructslista_** chain, ordstruct_* t);

// Asks for the memory of the counts of the chain's triples, ahead of reading them all.
void ordstructslista_fetch_counts(const ordstructslista_* chain);
