// What the fuzz targets share: a private working directory for "language.txt",
// standard output captured in a file, a scripted random source, and checks over the
// knowledge list. A broken property aborts, so libFuzzer keeps the input that broke it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "conversation/random_source.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/ordstruct.hpp"

namespace fuzz {

inline void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Moves the process into a fresh temporary directory, once.
inline void enter_private_directory() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/prata-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) fail("no private directory");
}

// The whole contents of `path`, empty when it cannot be read.
inline std::string read_file(const char* path) {
  std::string bytes;
  if (std::FILE* in = std::fopen(path, "rb")) {
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.append(block, got);
    std::fclose(in);
  }
  return bytes;
}

inline void write_file(const char* path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) fail("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, out) != size) fail("short write");
  std::fclose(out);
}

// Standard output goes into a file while a Capture lives; text() gives what was printed.
class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || fd < 0 || ::dup2(fd, 1) < 0) fail("cannot capture stdout");
    ::close(fd);
  }
  ~Capture() { restore(); }
  std::string text() {
    restore();
    return read_file("stdout.txt");
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
};

// The same draws for the same input, whatever ran before it.
inline std::uint32_t random_state = 1;
inline int scripted_draw() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<int>((random_state >> 16) & 0x7fff);
}
inline void reset_random() {
  random_state = 1;
  random_set_source(scripted_draw);
}

// One record of the knowledge list, copied out.
struct Record {
  std::int32_t number;
  std::string words[3];
  std::int32_t count;
  std::vector<std::int32_t> answers;
  bool operator==(const Record&) const = default;
};

inline std::vector<Record> snapshot() {
  std::vector<Record> records;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    Record r{t->number, {}, t->count, {}};
    for (int i = 0; i < 3; ++i) {
      if (::strnlen(t->ord[i], WORD_SIZE) >= WORD_SIZE) fail("word fills its slot");
      r.words[i] = t->ord[i];
    }
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next) r.answers.push_back(a->number);
    records.push_back(std::move(r));
  }
  return records;
}

// What learning keeps true: from the second record on the list ascends strictly,
// numbers are unique and non-negative, counts are positive, answers name records.
inline void check_learned_list() {
  std::set<std::int32_t> numbers;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    if (t->count <= 0) fail("count not positive");
    if (t->number < 0 || !numbers.insert(t->number).second) fail("number repeated or negative");
    if (t != language && t->next != nullptr && ordstruct_ordcompare(t->ord, t->next) >= 0)
      fail("list out of order");
  }
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next)
      if (numbers.count(a->number) == 0) fail("answer names no record");
}

}  // namespace fuzz
