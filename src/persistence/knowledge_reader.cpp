#include "persistence/knowledge_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "persistence/file_tokens.hpp"
#include "persistence/knowledge_format.hpp"
#include "persistence/safe_file.hpp"

namespace {

// What the reader expects at each place of the file, as a report names it.
constexpr char EXPECT_VERSION[] = "the version number 3";
constexpr char EXPECT_RECORD[] = "a record or the end mark !END!";
constexpr char EXPECT_WORD_2[] = "the second word of a record";
constexpr char EXPECT_WORD_3[] = "the third word of a record";
constexpr char EXPECT_COUNT[] = "a count";
constexpr char EXPECT_NUMBER[] = "a record's number";
constexpr char EXPECT_ANSWER_OR_END[] = "svar: or the record end !NULL!";
constexpr char EXPECT_ANSWER[] = "an answer number";
constexpr char EXPECT_MEMORY[] = "memory for a record";
constexpr char BYTE_ORDER_MARK[] = "\xef\xbb\xbf";

// Reading stopped at the token the reader stands on, which is not what it expected.
void stop_at_token(LoadReport& report, const TokenReader& tokens, const char* expected) {
  report.byte = tokens.offset();
  report.expected = expected;
  report.found = report_quote(tokens.text(), tokens.size());
  if (tokens.text().starts_with(BYTE_ORDER_MARK))
    report.found += ", which starts with a byte-order mark";
}

// Reading stopped at the end of the file (or at a read error), where `expected` stands
// in a whole file.
void stop_at_end(LoadReport& report, const TokenReader& tokens, const char* expected) {
  report.byte = tokens.end_offset();
  report.expected = expected;
  report.read_error = tokens.failed();
  report.found = report.read_error ? "a read error" : "the end of the file";
}

// Tells `watch` when the word just taken from the token the reader stands on was cut.
void watch_word(RecordWatch& watch, const TokenReader& tokens, const char* word, int i) {
  if (const std::size_t kept = std::strlen(word); kept < tokens.size())
    watch.word_cut(i, std::string_view(word, kept), tokens.size(), tokens.offset());
}

// Reads the records that follow the version number; stops at the end mark, at the end
// of the file, or at the first damage, and tells `report` which. `watch` is heard only
// in the WATCHED form, so that load's own reading does not pay for it.
template <bool WATCHED>
void read_records(TokenReader& tokens, LoadReport& report, RecordWatch* watch) {
  char words[3][WORD_SIZE];
  // The end mark needs no test of its own: it ends the file only where nothing follows
  // it, and where something follows, it is the first word of a record.
  while (tokens.next()) {
    const std::uint64_t start = tokens.offset();
    word_assign(words[0], tokens.text());
    if constexpr (WATCHED) watch_word(*watch, tokens, words[0], 0);
    if (!tokens.next()) {
      report.end_mark = END_MARK == words[0];
      if (!report.end_mark) stop_at_end(report, tokens, EXPECT_WORD_2);
      return;
    }
    word_assign(words[1], tokens.text());
    if constexpr (WATCHED) watch_word(*watch, tokens, words[1], 1);
    if (!tokens.next()) return stop_at_end(report, tokens, EXPECT_WORD_3);
    word_assign(words[2], tokens.text());
    if constexpr (WATCHED) watch_word(*watch, tokens, words[2], 2);
    std::int32_t count = 0;
    std::int32_t number = 0;
    if (!tokens.next()) return stop_at_end(report, tokens, EXPECT_COUNT);
    if (!tokens.integer(&count)) return stop_at_token(report, tokens, EXPECT_COUNT);
    if (!tokens.next()) return stop_at_end(report, tokens, EXPECT_NUMBER);
    if (!tokens.integer(&number)) return stop_at_token(report, tokens, EXPECT_NUMBER);
    ordstruct_* t = ordstruct_obtain();
    if (t == nullptr) {
      report.out_of_memory = true;
      report.byte = start;
      report.expected = EXPECT_MEMORY;
      report.found = "none left";
      return;
    }
    t->number = number;
    std::memcpy(t->ord, words, sizeof words);
    t->count = count;
    ordstruct_link_last(t);
    ++report.records;
    if constexpr (WATCHED) watch->record(t, start);
    for (;;) {
      if (!tokens.next()) return stop_at_end(report, tokens, EXPECT_ANSWER_OR_END);
      if (!tokens.is(ANSWER_MARK)) break;  // normally the record end "!NULL!"
      std::int32_t answer = 0;
      if (!tokens.next()) return stop_at_end(report, tokens, EXPECT_ANSWER);
      if (!tokens.integer(&answer)) return stop_at_token(report, tokens, EXPECT_ANSWER);
      number_add(answer, &t->svar);
    }
    if constexpr (WATCHED) {
      if (!tokens.is(RECORD_END)) watch->record_end(tokens.text(), tokens.offset());
    }
  }
  stop_at_end(report, tokens, EXPECT_RECORD);
}

// Writes `text` to `out` with every byte outside printable ASCII, the backslash and the
// quote escaped.
void escape_into(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    }
  }
}

// The lines on which the bytes at the offsets bytes[0..n) stand, ascending, into
// lines[0..n): the file open at `fd` is read again from its start, in blocks on the
// stack, so that this works when memory has run out. False when it cannot be read.
bool count_lines(int fd, const std::uint64_t* bytes, std::size_t n, std::uint64_t* lines) {
  char block[1 << 16];
  std::uint64_t at = 0;    // the offset of block[0]
  std::uint64_t line = 1;  // the line of the byte at `at`
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    const std::uint64_t block_end = at + static_cast<std::uint64_t>(got);
    const char* from = block;
    for (; done < n && bytes[done] < block_end; ++done) {
      const char* to = block + (bytes[done] - at);
      line += static_cast<std::uint64_t>(std::count(from, to, '\n'));
      from = to;
      lines[done] = line;
    }
    line += static_cast<std::uint64_t>(std::count(from, static_cast<const char*>(block) + got, '\n'));
    at = block_end;
  }
  for (; done < n; ++done) lines[done] = line;  // offsets at the end of the file, or past it
  return true;
}

}  // namespace

LoadReport load_from(std::FILE* in, RecordWatch* watch) {
  LoadReport report;
  report.opened = true;
  try {
    TokenReader tokens(in);
    std::int32_t version = 0;
    if (!tokens.next()) {
      stop_at_end(report, tokens, EXPECT_VERSION);
    } else if (!tokens.integer(&version) || version != FILE_VERSION) {
      stop_at_token(report, tokens, EXPECT_VERSION);
    } else {
      report.version_ok = true;
      if (watch != nullptr)
        read_records<true>(tokens, report, watch);
      else
        read_records<false>(tokens, report, nullptr);
    }
  } catch (const std::bad_alloc&) {
    // No room for the read buffer (or for what a watch keeps): the run goes on with
    // what was read.
    report.out_of_memory = true;
    report.expected = EXPECT_MEMORY;
    report.found = "none left";
  }
  report.read_whole = report.version_ok && report.end_mark;
  if (!report.read_whole && !count_lines(::fileno(in), &report.byte, 1, &report.line))
    report.line = 0;
  return report;
}

std::string report_quote(std::string_view text, std::size_t size, std::size_t limit) {
  std::string out = "'";
  escape_into(out, text.substr(0, limit));
  out += '\'';
  if (size > limit) out += "... (" + std::to_string(size) + " bytes)";
  return out;
}

std::vector<std::uint64_t> report_lines(int fd, const std::vector<std::uint64_t>& bytes) {
  std::vector<std::uint64_t> lines(bytes.size());
  if (!count_lines(fd, bytes.data(), bytes.size(), lines.data())) return {};
  return lines;
}

std::string load_notice(const LoadReport& report, const char* file) {
  if (!report.opened || report.read_whole) return "";
  std::string notice = "prata: ";
  escape_into(notice, file);
  notice += ": reading stopped at";
  if (report.line > 0) notice += " line " + std::to_string(report.line) + ",";
  notice += " byte offset " + std::to_string(report.byte);
  if (report.out_of_memory)
    notice += ": no memory for a record";
  else
    notice += std::string(": expected ") + report.expected + ", found " + report.found;
  notice += "; " + std::to_string(report.records) + (report.records == 1 ? " record" : " records");
  notice += " read; ";
  if (report.backup_free) {
    notice += "the file will be kept as ";
    escape_into(notice, file);
    notice += ".bak (or .bak.N when that is taken) at the next #save\n";
  } else {
    notice += "every backup name from ";
    escape_into(notice, file);
    notice += ".bak to .bak." + std::to_string(MAX_BACKUPS - 1) +
              " is taken, so no backup of it can be kept beside it\n";
  }
  return notice;
}

void say_load_notice(const LoadReport& report, const char* file) {
  try {
    std::fputs(load_notice(report, file).c_str(), stderr);
  } catch (const std::bad_alloc&) {
    std::fputs(LOAD_NOTICE_SHORT, stderr);
  }
}

