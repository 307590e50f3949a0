// The figures of a knowledge file, for "prata --stats": what it holds, read as the
// program's start reads it (through the reading of --check). Nothing is written.
#pragma once

// Reads the knowledge file at `path` into the knowledge list, which must be empty (it is
// empty again afterwards), and prints on standard output, one per line: how far reading
// went (as --check tells it), the records, the distinct words, the sentence starts, the
// answer links and the records holding them, the file's size and bytes per record, and
// the ten records seen most often with their counts. Numbers are plain digits.
// Returns the exit status: 0 when the file was read whole, 1 when reading stopped
// before the end mark (the figures are then those of what was read), the file could not
// be read, or the figures could not be written.
int knowledge_stats(const char* path);
