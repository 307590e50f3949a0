// The tokens of a knowledge file, read a block at a time: runs of bytes between spaces,
// line breaks and NUL bytes, each given as text or as a decimal integer in the 32-bit
// range. Used by the file's reader only; it is all here so that the reading loop can
// inline it.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform.hpp"
#include "store/strings.hpp"

#if defined(PRATA_HAS_SSE2)
#include <emmintrin.h>
#endif

#if defined(PRATA_SMALL_BLOCKS)
// A small block, so that a test or fuzz input of a few kilobytes crosses its boundaries
// many times. It is as small as it may be: it must hold a token of LINE_SIZE - 1 bytes,
// a CR behind it, and one byte more.
inline constexpr std::size_t READ_BLOCK = LINE_SIZE + 1 + 64;
#else
inline constexpr std::size_t READ_BLOCK = 1 << 20;  // the file is read this much at a time
#endif
static_assert(READ_BLOCK > LINE_SIZE, "a token shorter than LINE_SIZE must fit with one byte more");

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

#if !defined(PRATA_HAS_SSE2)
// The bytes at which a token may end: space, LF, NUL, and CR (when an LF follows).
inline constexpr auto MAY_END_TOKEN = [] {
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

  bool is(std::string_view mark) const { return !long_ && token_ == mark; }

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
#if defined(PRATA_HAS_SSE2)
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

