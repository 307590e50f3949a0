// A check of a knowledge file, for "prata --check": the file is read as the program's
// start reads it, and what a hand edit can leave behind is listed. Nothing is written.
#pragma once

// Reads the knowledge file at `path` into the knowledge list, which must be empty (it is
// empty again afterwards), and prints a report on standard output: the records read,
// whether reading reached the end mark and, if not, where it stopped and why; then the
// findings, each kind with its count and its first few places. Only regular files are
// read; a FIFO or a device is refused without waiting on it.
// Returns the exit status: 0 when the file was read whole (findings or not), 1 when
// reading stopped before the end mark, the version was wrong, the file could not be
// read, or the report could not be written.
int knowledge_check(const char* path);
