#include "persistence/knowledge_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "persistence/knowledge_format.hpp"
#include "store/ordstruct.hpp"

namespace {

#if defined(PRATA_SMALL_BLOCKS)
constexpr std::size_t WRITE_BLOCK = 256;  // small, so that short inputs cross its boundaries
#else
constexpr std::size_t WRITE_BLOCK = 1 << 18;  // the file is written this much at a time
#endif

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
      if (put <= 0) {
        ok_ = false;
        error_ = put < 0 ? errno : EIO;
      } else {
        done += static_cast<std::size_t>(put);
      }
    }
    used_ = 0;
    return ok_;
  }

  int error() const { return error_; }  // the errno of the write that failed

  static constexpr std::size_t ROOM = 256;  // the most that room() gives at once

 private:
  int out_;
  std::unique_ptr<char[]> text_;
  std::size_t used_ = 0;
  bool ok_ = true;
  int error_ = 0;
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

}  // namespace

bool write_knowledge(int out, int* error) {
  // A record up to its answers: a line break, three words and their spaces, two numbers.
  constexpr std::size_t RECORD_START = 1 + 3 * WORD_SIZE + 2 * 12;
  constexpr std::size_t ANSWER = ANSWER_MARK.size() + 1 + 12;  // the mark, a space, a number
  static_assert(RECORD_START <= Writer::ROOM && ANSWER + RECORD_END.size() <= Writer::ROOM);
  Writer writer(out);
  char* version = writer.room(11);
  writer.commit(std::to_chars(version, version + 11, FILE_VERSION).ptr);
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
    writer.commit(put_text(writer.room(RECORD_END.size()), RECORD_END));
  });
  char* end = put_text(writer.room(1 + END_MARK.size()), "\n");
  writer.commit(put_text(end, END_MARK));
  const bool ok = writer.flush();
  if (!ok && error != nullptr) *error = writer.error();
  return ok;
}

