#include "persistence/knowledge_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "message_output.hpp"
#include "messages.hpp"
#include "persistence/safe_file.hpp"
#include "store/ordstruct.hpp"

namespace {

#if defined(PRATA_SMALL_BLOCKS)
// Small blocks, so that a test or fuzz input of a few kilobytes crosses their boundaries
// many times. The reader's block is as small as it may be: it must hold a token of
// LINE_SIZE - 1 bytes, a CR behind it, and one byte more.
constexpr std::size_t READ_BLOCK = LINE_SIZE + 1 + 64;
constexpr std::size_t WRITE_BLOCK = 256;
#else
constexpr std::size_t READ_BLOCK = 1 << 20;   // the file is read this much at a time
constexpr std::size_t WRITE_BLOCK = 1 << 18;  // and written this much at a time
#endif
static_assert(READ_BLOCK > LINE_SIZE, "a token shorter than LINE_SIZE must fit with one byte more");
constexpr char END_MARK[] = "!END!";
constexpr char ANSWER_MARK[] = "svar:";

// Reads a decimal integer in the 32-bit range, an optional sign before its digits,
// byte by byte, however many leading zeros it has.
class IntegerParse {
 public:
  void feed(char c) {
    if (bad_) return;
    if (!started_) {
      started_ = true;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        return;
      }
    }
    if (c < '0' || c > '9') {
      bad_ = true;
      return;
    }
    digits_ = true;
    value_ = value_ * 10 + (c - '0');
    if (value_ > LIMIT) value_ = LIMIT + 1;  // out of range whatever follows
  }

  bool result(std::int32_t* value) const {
    if (bad_ || !digits_) return false;
    if (value_ > (negative_ ? LIMIT : LIMIT - 1)) return false;
    *value = static_cast<std::int32_t>(negative_ ? -value_ : value_);
    return true;
  }

 private:
  static constexpr std::int64_t LIMIT = std::int64_t{1} << 31;
  bool started_ = false;
  bool negative_ = false;
  bool digits_ = false;
  bool bad_ = false;
  std::int64_t value_ = 0;
};

#if !defined(__SSE2__)
// The bytes at which a token may end: space, LF, NUL, and CR (when an LF follows).
constexpr auto MAY_END_TOKEN = [] {
  std::array<bool, 256> may_end{};
  for (const unsigned char c : {' ', '\n', '\0', '\r'}) may_end[c] = true;
  return may_end;
}();
#endif

// A block of bytes left as obtained, not cleared: the reader fills what it reads, and
// clearing a megabyte for a file of a few lines would cost more than reading it.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size) : bytes_(std::make_unique_for_overwrite<char[]>(size)) {}
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  char& operator[](std::size_t i) { return bytes_[i]; }
  char operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::unique_ptr<char[]> bytes_;
};

// The file's tokens: runs of bytes between spaces, line breaks (LF, with a CR directly
// before it) and NUL bytes. Any other byte, tab included, belongs to the token.
class TokenReader {
 public:
  explicit TokenReader(std::FILE* in) : in_(in), buffer_(READ_BLOCK + 1 + SCAN_SLACK) {}

  // Moves to the next token; false at the end of the file.
  bool next() {
    if (!skip_separators()) return false;
    long_ = false;
    std::size_t at = pos_;
    for (;;) {
      at = scan_to_may_end(at);
      if (at == end_ || (buffer_[at] == '\r' && at + 1 == end_)) {
        if (at - pos_ >= LINE_SIZE) return read_long(at);
        const std::size_t offset = at - pos_;
        const bool more = refill();
        at = pos_ + offset;  // refill moved the token to the front, also when it read nothing
        if (more) continue;
        if (at == end_) break;
        ++at;  // a CR at the very end belongs to the token
        continue;
      }
      if (is_break(at)) break;
      ++at;
    }
    token_ = std::string_view(buffer_.data() + pos_, at - pos_);
    pos_ = at;
    return true;
  }

  // The token's first LINE_SIZE - 1 bytes at most.
  std::string_view text() const {
    if (long_) return std::string_view(long_text_, LINE_SIZE - 1);
    return token_.substr(0, LINE_SIZE - 1);
  }

  bool is(const char* mark) const { return !long_ && token_ == mark; }

  // The token's size in bytes, also when it is longer than text().
  std::size_t size() const { return long_ ? long_size_ : token_.size(); }

  // Where the token starts: the offset of its first byte in the file.
  std::uint64_t offset() const {
    if (long_) return long_offset_;
    return consumed_ + static_cast<std::uint64_t>(token_.data() - buffer_.data());
  }

  // The offset of the end of the file, once next() has found no more tokens.
  std::uint64_t end_offset() const { return consumed_ + end_; }

  // True when reading stopped at an error of the system rather than at the end.
  bool failed() const { return std::ferror(in_) != 0; }

  bool integer(std::int32_t* value) const {
    if (long_) return long_number_.result(value);
    // Most numbers are a few plain digits: at most nine cannot leave the range.
    if (!token_.empty() && token_.size() <= 9) {
      std::int32_t plain = 0;
      std::size_t i = 0;
      while (i < token_.size() && token_[i] >= '0' && token_[i] <= '9')
        plain = plain * 10 + (token_[i++] - '0');
      if (i == token_.size()) {
        *value = plain;
        return true;
      }
    }
    IntegerParse parse;
    for (const char c : token_) parse.feed(c);
    return parse.result(value);
  }

 private:
  // Bytes kept readable behind the NUL that follows the data, so that the scan below may
  // read 16 bytes at a time wherever it stands.
  static constexpr std::size_t SCAN_SLACK = 15;

  // The first byte at or after `at` that may end a token (space, LF, NUL, CR); the NUL
  // kept behind the data stops the scan there at the latest.
  std::size_t scan_to_may_end(std::size_t at) const {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    for (;; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer_.data() + at));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, line_feed)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_return), _mm_cmpeq_epi8(bytes, nul)));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
        return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
#else
    while (!MAY_END_TOKEN[static_cast<unsigned char>(buffer_[at])]) ++at;
    return at;
#endif
  }

  bool is_break(std::size_t at) const {
    const char c = buffer_[at];
    return c == ' ' || c == '\n' || c == '\0' || (c == '\r' && buffer_[at + 1] == '\n');
  }

  // Keeps the bytes from pos_ on, moved to the front, and reads more behind them.
  bool refill() {
    if (eof_) return false;
    consumed_ += pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    const std::size_t got = std::fread(buffer_.data() + end_, 1, READ_BLOCK - end_, in_);
    if (got == 0) eof_ = true;
    end_ += got;
    buffer_[end_] = '\0';
    return got > 0;
  }

  bool skip_separators() {
    for (;;) {
      if (pos_ == end_ && !refill()) return false;
      if (buffer_[pos_] == '\r' && pos_ + 1 == end_ && refill()) continue;
      if (!is_break_at_separator()) return true;
      ++pos_;
    }
  }

  bool is_break_at_separator() const {
    if (buffer_[pos_] == '\r') return pos_ + 1 < end_ && buffer_[pos_ + 1] == '\n';
    return is_break(pos_);
  }

  // A token longer than the token buffer: its first bytes are kept, the rest is only
  // read for its value as a number.
  bool read_long(std::size_t at) {
    long_ = true;
    long_offset_ = consumed_ + pos_;
    std::memcpy(long_text_, buffer_.data() + pos_, LINE_SIZE - 1);
    long_number_ = IntegerParse();
    for (std::size_t i = pos_; i < at; ++i) long_number_.feed(buffer_[i]);
    long_size_ = at - pos_;
    pos_ = at;
    for (;;) {
      if (pos_ == end_ || (buffer_[pos_] == '\r' && pos_ + 1 == end_)) {
        if (refill()) continue;
        if (pos_ == end_) return true;
      } else if (is_break(pos_)) {
        return true;
      }
      long_number_.feed(buffer_[pos_++]);
      ++long_size_;
    }
  }

  std::FILE* in_;
  ReadBuffer buffer_;  // the bytes read, pos_ to end_, and a NUL behind them
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the file before buffer_[0]
  bool eof_ = false;
  std::string_view token_;
  bool long_ = false;
  char long_text_[LINE_SIZE] = {};
  IntegerParse long_number_;
  std::uint64_t long_offset_ = 0;
  std::size_t long_size_ = 0;
};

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
      report.end_mark = std::strcmp(words[0], END_MARK) == 0;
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
      if (!tokens.is(NULL_WORD)) watch->record_end(tokens.text(), tokens.offset());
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

LoadReport last_report;

// The file's text, gathered in a block and written a block at a time.
class Writer {
 public:
  explicit Writer(int out) : out_(out), text_(new char[WRITE_BLOCK + ROOM]) {}

  // Room for `size` bytes (at most ROOM) at the end of the text, to fill and then pass to
  // commit.
  char* room(std::size_t size) {
    if (used_ + size > WRITE_BLOCK + ROOM) flush();
    return text_.get() + used_;
  }

  // The text now ends at `end`, inside the room asked for last.
  void commit(char* end) {
    used_ = static_cast<std::size_t>(end - text_.get());
    if (used_ >= WRITE_BLOCK) flush();
  }

  bool flush() {
    for (std::size_t done = 0; ok_ && done < used_;) {
      const ssize_t put = ::write(out_, text_.get() + done, used_ - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ok_ = false;
      else done += static_cast<std::size_t>(put);
    }
    used_ = 0;
    return ok_;
  }

  static constexpr std::size_t ROOM = 256;  // the most that room() gives at once

 private:
  int out_;
  std::unique_ptr<char[]> text_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

char* put_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A number and the space behind it.
char* put_number(char* at, std::int32_t n) {
  at = std::to_chars(at, at + 11, n).ptr;  // "-2147483648" is the longest
  *at = ' ';
  return at + 1;
}

bool write_knowledge(int out) {
  // A record up to its answers: a line break, three words and their spaces, two numbers.
  constexpr std::size_t RECORD_START = 1 + 3 * WORD_SIZE + 2 * 12;
  constexpr std::size_t ANSWER = sizeof ANSWER_MARK + 12;  // the mark, a space, a number
  static_assert(RECORD_START <= Writer::ROOM && ANSWER + sizeof NULL_WORD <= Writer::ROOM);
  Writer writer(out);
  writer.commit(put_text(writer.room(1), "3"));
  ordstruct_visit_list([&writer](const ordstruct_* t) {
    char* at = writer.room(RECORD_START);
    *at++ = '\n';
    for (const auto& word : t->ord) {
      at = put_text(at, std::string_view(word, strnlen(word, WORD_SIZE)));
      *at++ = ' ';
    }
    at = put_number(at, t->count);
    writer.commit(put_number(at, t->number));
    for (const numberlist_* answer = t->svar; answer != nullptr; answer = answer->next) {
      at = put_text(writer.room(ANSWER), ANSWER_MARK);
      *at++ = ' ';
      writer.commit(put_number(at, answer->number));
    }
    writer.commit(put_text(writer.room(sizeof NULL_WORD), NULL_WORD));
  });
  char* at = put_text(writer.room(sizeof END_MARK), "\n");
  writer.commit(put_text(at, END_MARK));
  return writer.flush();
}

// The knowledge file as this run last read it whole or wrote it; empty when it did
// neither.
std::optional<FileIdentity> known_file;

std::string shown_name(const FileReplacement& replacement, const std::string& name) {
  if (replacement.directory() == ".") return name;
  return replacement.directory() + "/" + name;
}

// One line on standard error for each file a save kept.
void note_backup(const FileReplacement& replacement, const std::string& backup, bool changed) {
  const std::string file = shown_name(replacement, replacement.name());
  std::fprintf(stderr, "prata: %s %s; the file was kept as %s\n", file.c_str(),
               changed ? "changed on disk since this run read or saved it"
                       : "was not read whole when this run started",
               shown_name(replacement, backup).c_str());
}

}  // namespace

int save() {
  bool ok = false;
  FileReplacement replacement;
  if (replacement.begin(KNOWLEDGE_FILE)) {
    try {
      ok = write_knowledge(replacement.descriptor());  // false at the first failed write
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    // A file this run did not read whole, or that changed since this run read or wrote
    // it, is kept under a backup name before it is replaced.
    const bool keep = replacement.existing() && replacement.existing() != known_file;
    const bool was_known = known_file.has_value();
    std::string backup;
    ok = ok && replacement.commit(keep, &backup);
    if (ok) {
      known_file = replacement.committed();
      if (keep) note_backup(replacement, backup, was_known);
    }
  }
  if (ok) return 1;
  print_message(MSG_CANNOT_WRITE);
  return 0;
}

const LoadReport& load_report() { return last_report; }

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
  notice += ": reading stopped";
  if (report.line > 0) notice += " at line " + std::to_string(report.line) + ",";
  notice += " byte offset " + std::to_string(report.byte);
  if (report.out_of_memory)
    notice += ": no memory for a record";
  else
    notice += std::string(": expected ") + report.expected + ", found " + report.found;
  notice += "; " + std::to_string(report.records) + (report.records == 1 ? " record" : " records");
  notice += " read; the file will be kept as ";
  escape_into(notice, file);
  notice += ".bak (or .bak.N when that is taken) at the next #save\n";
  return notice;
}

int load() {
  last_report = LoadReport{};
  struct stat info {};
  const int fd = open_regular_for_reading(KNOWLEDGE_FILE, &info);
  std::FILE* in = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) ::close(fd);
    print_message(MSG_CANNOT_READ);
    return 0;
  }
  last_report = load_from(in);
  if (!last_report.version_ok && !last_report.out_of_memory) print_message(MSG_BAD_VERSION);
  std::fclose(in);
  if (last_report.read_whole) known_file = FileIdentity::of(info);
  return last_report.version_ok ? 1 : 0;
}
