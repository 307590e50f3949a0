// Lines from standard input, read in large blocks. Standard output is flushed before
// every read that may wait, so whoever is at the other end sees each prompt first.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "store/strings.hpp"

// Ends a line of `total` bytes whose first `kept` (at most LINE_SIZE) stand in `line`:
// drops a CR at its end when the line is whole, ends it at its first NUL, keeps at most
// LINE_SIZE - 1 bytes, and zeroes the bytes after it up to `dirty`, the bytes an earlier
// line may have left nonzero. Gives the line's length, which the next call takes as
// `dirty`.
std::size_t line_finish(char* line, std::size_t kept, std::size_t total, std::size_t dirty);

// Reads as read(2) does, but goes on after an interrupting signal and waits for input on
// a descriptor left non-blocking by whoever started the program, as a blocking read
// would: more than 0 bytes, 0 at the end of input, or -1 after an error.
ssize_t read_waiting(int fd, void* buffer, std::size_t size);

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads the next line into `line`, a LINE_SIZE buffer: the bytes before the LF, without
  // a CR just before it (or before the end of input), up to the first NUL, at most
  // LINE_SIZE - 1 bytes; the rest of a longer line is skipped. Every byte after the line
  // is left zero. False at the end of input, when no line was there.
  bool read_line(char* line);

  // The next byte of input, or -1 at the end of input.
  int read_char();

  // True when input already read waits in the buffer.
  bool buffered() const { return pos_ < end_; }

 private:
  bool fill();

#if defined(PRATA_SMALL_BLOCKS)
  static constexpr std::size_t INPUT_BLOCK = 64;  // so that a short input crosses many blocks
#else
  static constexpr std::size_t INPUT_BLOCK = 1 << 16;
#endif

  int fd_;
  char buffer_[INPUT_BLOCK];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t dirty_ = 0;  // bytes of the line buffer the last line may have left nonzero
};
