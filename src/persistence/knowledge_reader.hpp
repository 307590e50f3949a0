// Reading a knowledge file into the knowledge list, with a report of how it went: where
// and why reading stopped when it stopped before the end mark, for the notice at start
// and for the check of a file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "store/ordstruct.hpp"

// How the last reading of a knowledge file went: what was read, and where and why it
// stopped when it stopped before the end mark. Positions count from the start of the
// file: `line` from 1, `byte` as the offset of the byte (the first byte is 0).
struct LoadReport {
  bool opened = false;         // the file was opened for reading
  bool version_ok = false;     // its first token was the version number 3
  bool end_mark = false;       // reading ended at the end mark "!END!", at the end of the file
  bool read_whole = false;     // both: every record of the file is in the knowledge list
  bool out_of_memory = false;  // a record (or the read buffer) could not be obtained
  bool read_error = false;     // the system reported an error while reading
  std::int64_t records = 0;    // records linked into the knowledge list
  // Where reading stopped, when it did not end at the end mark:
  std::uint64_t line = 0;     // the line of the stop (0 when it could not be counted)
  std::uint64_t byte = 0;     // the offset of the token that stood there, or of the end
  const char* expected = "";  // what the reader expected there, in English
  std::string found;          // what stood there: quoted and escaped (report_quote), or
                              // "the end of the file", "a read error", "none left"
  bool backup_free = true;    // a backup name beside the file is free (set by load)
};

// A record as the reader met it, for a check that looks at more than load keeps.
class RecordWatch {
 public:
  // A record was linked into the knowledge list; its first word stands at `byte`.
  virtual void record(const ordstruct_* t, std::uint64_t byte) = 0;
  // Word `word` (0..2) of the record being read was cut from a token of `token_size`
  // bytes to `kept`; the token stands at `byte`. Comes before record() for the record.
  virtual void word_cut(int word, std::string_view kept, std::size_t token_size,
                        std::uint64_t byte) = 0;
  // The token that ended the answers of the record just linked, when it is not the null
  // word "!NULL!" (its first LINE_SIZE - 1 bytes at most).
  virtual void record_end(std::string_view token, std::uint64_t byte) = 0;

 protected:
  ~RecordWatch() = default;
};

// Reads an open file as load() does, into the knowledge list, which must be empty,
// and tells how it went; prints nothing. `watch`, when given, hears of every record
// as it is read (for a check of the file; load reads without one). The file stays open.
LoadReport load_from(std::FILE* in, RecordWatch* watch = nullptr);

// `text` (the first bytes of `size` in all) for a one-line message: between single
// quotes, cut to its first `limit` bytes (then "..." and the size in bytes), every byte outside printable ASCII, and the
// backslash and the quote, written as an escape (\t, \r, \n, \\, \', \xHH).
std::string report_quote(std::string_view text, std::size_t size, std::size_t limit = 40);

// The lines on which the bytes at the given offsets stand (1 for the first line), read
// from the file open at `fd` without moving its position; `bytes` ascending. Gives the
// lines in the same order, or an empty result when the file cannot be read again.
std::vector<std::uint64_t> report_lines(int fd, const std::vector<std::uint64_t>& bytes);

// The notice for standard error after a load that did not read `file` whole: one line,
// with "prata: " first and a line break last. Empty when the file was read whole or
// could not be opened (load's own message says so).
std::string load_notice(const LoadReport& report, const char* file);

// The notice for the knowledge file when there is no memory to make the whole one.
inline constexpr char LOAD_NOTICE_SHORT[] =
    "prata: language.txt: not read whole; it will be kept as language.txt.bak (or .bak.N"
    " when that is taken) at the next #save\n";

// Writes load_notice on standard error, or LOAD_NOTICE_SHORT when memory runs out.
void say_load_notice(const LoadReport& report, const char* file);
