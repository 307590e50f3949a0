// One turn of the conversation: a line is learned, as an answer to the last reply, and
// answered. The dialogue and the teaching of files (--learn) both take every line
// through here, so that a file teaches exactly what the same lines typed would.
#pragma once
#include "store/ordstruct.hpp"

// How a line is taken: as typed in the dialogue, where "#save" saves, or as text from a
// file, where every line is a sentence.
enum class LineUse {
  TYPED,
  TEXT,
};

// Learns `line` (remember) as an answer to `*reply_key`, composes the reply (prata)
// into `reply`, a LINE_SIZE buffer, and stores the new reply key in `*reply_key`.
void take_turn(const char* line, LineUse use, char* reply, ordstruct_** reply_key);
