// The knowledge file "language.txt" in the working directory: the version number 3,
// then one record per triple in list order, then "!END!". `load` reads it once at start;
// `save` writes it when the user types "#save". Both print their own failure messages,
// without line breaks, each followed by one line on standard error with the reason (but
// for a file that does not exist yet at start), and return 1 on success, 0 after a failure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/knowledge_format.hpp"
#include "persistence/knowledge_reader.hpp"

inline constexpr char KNOWLEDGE_FILE[] = "language.txt";

// Writes the whole knowledge list, by rename or in place (safe_file.hpp), with a line on
// standard error for a backup kept and for a write in place. After any failure the old
// file is as it was.
int save();

// How many calls of save() this run wrote the file whole.
int saves_made();

// Reads the file into the knowledge list, which must be empty. Records stay in the
// file's order. A damaged file is read up to the damage: a record is kept once its
// words, count and number were read, with the answers read before the damage.
int load();

// As save() and load(), but printing nothing on standard output, for a run that is no
// dialogue (--learn). A save that fails gives 0 and, in `why`, the reason in English;
// a backup it keeps is noted on standard error as save() notes it.
int save_quietly(std::string* why);
int load_quietly();

// The report of the last load() (all false and empty before the first).
const LoadReport& load_report();
