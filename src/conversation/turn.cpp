/*
 * The old `*reply_key` must be learned against first, since prata then overwrites it with the new
 * one.
 */
#include "conversation/turn.hpp"

#include "conversation/prata.hpp"
#include "conversation/remember.hpp"

void take_turn(const char* line, LineUse use, char* reply, ordstruct_** reply_key) {
  ordstructslista_* chain =
      use == LineUse::TYPED ? remember(line, *reply_key) : remember_sentence(line, *reply_key);
  prata(chain, reply, reply_key);
}
