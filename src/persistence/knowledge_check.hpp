// A check of a knowledge file, for "prata --check": the file is read as the program's
// start reads it, and what a hand edit can leave behind is listed. Nothing is written.
#pragma once
#include <cstdio>
#include <string>

#include "persistence/knowledge_reader.hpp"
#include "persistence/safe_file.hpp"

// Reads the knowledge file at `path` into the knowledge list, which must be empty (it is
// empty again afterwards), and prints a report on standard output: the records read,
// whether reading reached the end mark and, if not, where it stopped and why; then the
// findings, each kind with its count and its first few places. Only regular files are
// read; a FIFO or a device is refused without waiting on it.
// Returns the exit status: 0 when the file was read whole (findings or not), 1 when
// reading stopped before the end mark, the version was wrong, the file could not be
// read, or the report could not be written.
int knowledge_check(const char* path);

// Opens `path` for a report on it (the check, the figures of --stats): only a regular
// file, and never waiting on it, with `lock` (the directory's shared lock) held for as
// long as it is read. Null after one line on standard error saying why the file cannot
// be read, or why the lock could not be had.
std::FILE* check_open(const char* path, const ReadingLock& lock);

// One line on standard error: the file the user named at `path` cannot be read, and
// `why`; the name quoted, with its unprintable bytes escaped.
void say_cannot_read(const char* path, const std::string& why);

// The first lines of a report on the file at `path` read as `report` tells: "file:",
// "records read:", "end mark:" (reached or not) and, when reading stopped before the end
// mark, "stopped at:" (line and byte offset), "expected:" and "found:". Each line ends in
// a line break.
std::string check_reading_lines(const char* path, const LoadReport& report);
