#include "persistence/knowledge_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <bit>
#include <charconv>
#include <climits>
#include <memory>
#include <new>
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
    std::memcpy(long_text_, buffer_.data() + pos_, LINE_SIZE - 1);
    long_number_ = IntegerParse();
    for (std::size_t i = pos_; i < at; ++i) long_number_.feed(buffer_[i]);
    pos_ = at;
    for (;;) {
      if (pos_ == end_ || (buffer_[pos_] == '\r' && pos_ + 1 == end_)) {
        if (refill()) continue;
        if (pos_ == end_) return true;
        long_number_.feed(buffer_[pos_++]);
        continue;
      }
      if (is_break(pos_)) return true;
      long_number_.feed(buffer_[pos_++]);
    }
  }

  std::FILE* in_;
  ReadBuffer buffer_;  // the bytes read, pos_ to end_, and a NUL behind them
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string_view token_;
  bool long_ = false;
  char long_text_[LINE_SIZE] = {};
  IntegerParse long_number_;
};

// Reads the records that follow the version number; stops at the end mark, at the end
// of the file, or at the first damage. True when the file was read whole, up to its end
// mark.
bool read_records(TokenReader& tokens) {
  char words[3][WORD_SIZE];
  // The end mark needs no test of its own: it ends the file only where nothing follows
  // it, and where something follows, it is the first word of a record.
  while (tokens.next()) {
    word_assign(words[0], tokens.text());
    const bool end_mark = tokens.is(END_MARK);
    if (!tokens.next()) return end_mark;
    word_assign(words[1], tokens.text());
    if (!tokens.next()) return false;
    word_assign(words[2], tokens.text());
    std::int32_t count = 0;
    std::int32_t number = 0;
    if (!tokens.next() || !tokens.integer(&count)) return false;
    if (!tokens.next() || !tokens.integer(&number)) return false;
    ordstruct_* t = ordstruct_obtain();
    if (t == nullptr) return false;
    t->number = number;
    std::memcpy(t->ord, words, sizeof words);
    t->count = count;
    ordstruct_link_last(t);
    for (;;) {
      if (!tokens.next()) return false;
      if (!tokens.is(ANSWER_MARK)) break;  // normally the record end "!NULL!"
      std::int32_t answer = 0;
      if (!tokens.next() || !tokens.integer(&answer)) return false;
      number_add(answer, &t->svar);
    }
  }
  return false;
}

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

int load() {
  struct stat info {};
  const int fd = open_regular_for_reading(KNOWLEDGE_FILE, &info);
  std::FILE* in = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) ::close(fd);
    print_message(MSG_CANNOT_READ);
    return 0;
  }
  int result = 0;
  bool whole = false;
  try {
    TokenReader tokens(in);
    std::int32_t version = 0;
    if (!tokens.next() || !tokens.integer(&version) || version != FILE_VERSION) {
      print_message(MSG_BAD_VERSION);
    } else {
      whole = read_records(tokens);
      result = 1;
    }
  } catch (const std::bad_alloc&) {
    // No room for the read buffer: the run goes on with what was read.
  }
  std::fclose(in);
  if (whole) known_file = FileIdentity::of(info);
  return result;
}
