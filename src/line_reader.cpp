/*
 * Cuts buffered input into zero-terminated lines. read_line and read_char take from the same
 * buffer, so a byte asked for after a line is the one following its line break, and fill refills
 * it only once it is used up. line_finish trims each line and clears what a longer one left
 * behind.
 */
#include "line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.hpp"

#if defined(PRATA_HAS_POLL)
#include <poll.h>
#else
#include <chrono>
#include <thread>
#endif

std::size_t line_finish(char* line, std::size_t kept, std::size_t total, std::size_t dirty) {
  const std::size_t written = kept;
  if (kept == total && kept > 0 && line[kept - 1] == '\r') --kept;
  if (const void* nul = std::memchr(line, '\0', kept); nul != nullptr)
    kept = static_cast<const char*>(nul) - line;
  if (kept > LINE_SIZE - 1) kept = LINE_SIZE - 1;
  if (written > dirty) dirty = written;
  // After a 10-byte line, a 3-byte one has bytes 3 to 9 cleared. A line as long as `dirty` clears
  // nothing and ends at a zero already there, so the buffer must be all zero before its first
  // line.
  std::memset(line + kept, 0, dirty - kept);
  return kept;
}

ssize_t read_waiting(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return got;
    // Input left non-blocking by whoever started us: wait for it as a blocking read would.
#if defined(PRATA_HAS_POLL)
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, -1);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
  }
}

bool LineReader::fill() {
  if (eof_) return false;
  std::fflush(stdout);
  const ssize_t got = read_waiting(fd_, buffer_, sizeof buffer_);
  if (got > 0) {
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
  eof_ = true;  // the end of input, or an error that ends it
  return false;
}

bool LineReader::read_line(char* line) {
  constexpr std::size_t KEEP = LINE_SIZE;  // one byte more than a line holds: a CR may go
  std::size_t kept = 0;
  std::size_t total = 0;
  bool any = false;
  for (;;) {
    if (pos_ == end_ && !fill()) break;
    any = true;
    const char* start = buffer_ + pos_;
    const auto* newline =
        static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    const std::size_t length = newline != nullptr ? newline - start : end_ - pos_;
    if (kept < KEEP) {
      const std::size_t take = length < KEEP - kept ? length : KEEP - kept;
      std::memcpy(line + kept, start, take);
      kept += take;
    }
    total += length;
    pos_ += length;
    if (newline != nullptr) {
      ++pos_;
      break;
    }
  }
  // Input that ends without a line break still gives its last bytes as a line.
  if (!any) return false;
  dirty_ = line_finish(line, kept, total, dirty_);
  return true;
}

int LineReader::read_char() {
  if (pos_ == end_ && !fill()) return -1;
  // Unsigned, so that byte 0xFF comes back as 255 and not as the -1 of the end.
  return static_cast<unsigned char>(buffer_[pos_++]);
}
