// What the fuzz targets share: a private working directory for "language.txt" (in
// memory where the system offers it), standard output and standard input through
// descriptors in memory that every input reuses, a scripted random source, and checks
// over the knowledge list. A broken property aborts, so libFuzzer keeps the input that
// broke it.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversation/random_source.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/ordstruct.hpp"

namespace fuzz {

// Also through the sanitizers' report, which run.sh keeps when it discards what the
// program writes on standard error (-close_fd_mask=2).
inline void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  const std::string summary = std::string("property broken: ") + what;
  __sanitizer_report_error_summary(summary.c_str());
  std::abort();
}

// Removes what the targets left in the private directory, and the directory itself.
inline void empty_private_directory();
inline void remove_private_directory();

// The private directory, once made.
inline std::string private_directory;

// Removes the files in `path` (the private directories hold no directories).
inline void remove_files_in(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
  }
}

constexpr char PRIVATE_PREFIX[] = "prata-fuzz-";

// Removes the private directories in `parent` of processes that are gone: a crash, a
// timeout or a kill ends a process without its exit handlers.
// Their names hold the process id: prata-fuzz-<pid>-XXXXXX.
inline void remove_abandoned_directories(const std::string& parent) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, PRIVATE_PREFIX, sizeof PRIVATE_PREFIX - 1) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name + sizeof PRIVATE_PREFIX - 1, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) abandoned.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : abandoned) {
    remove_files_in(parent + "/" + name);
    ::rmdir((parent + "/" + name).c_str());
  }
}

// Moves the process into a fresh directory of its own, once: on the memory file system
// (/dev/shm) where there is one, so that the saves of every input never reach a disk,
// else in /tmp. A normal end of the process removes it, and the next process to start
// removes it after any other end.
inline void enter_private_directory() {
  if (!private_directory.empty()) return;
  for (const char* parent : {"/dev/shm", "/tmp"}) {
    remove_abandoned_directories(parent);
    std::string dir = std::string(parent) + "/" + PRIVATE_PREFIX + std::to_string(::getpid()) +
                      "-XXXXXX";
    if (::mkdtemp(dir.data()) != nullptr && ::chdir(dir.c_str()) == 0) {
      private_directory = dir;
      std::atexit(remove_private_directory);
      return;
    }
  }
  fail("no private directory");
}

// Empties the private directory through a descriptor kept open on it and a buffer kept
// from one input to the next: no opening, no allocation.
inline void empty_private_directory() {
  if (private_directory.empty()) return;
  static const int dir = ::open(private_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    remove_files_in(private_directory);
    return;
  }
  alignas(8) static char entries[8192];
  if (::lseek(dir, 0, SEEK_SET) != 0) fail("cannot rewind the private directory");
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlinkat(dir, entry->d_name, 0);
    }
  }
}

inline void remove_private_directory() {
  empty_private_directory();
  if (!private_directory.empty()) ::rmdir(private_directory.c_str());
}

// The private directory as the next input finds it: empty, so that no file of an input
// before (a knowledge file, the backups saves keep of damaged ones) is there.
inline void enter_empty_directory() {
  enter_private_directory();
  empty_private_directory();
}

// The whole contents of `path`, empty when it cannot be read.
inline std::string read_file(const char* path) {
  std::string bytes;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(info.st_size);
  char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Writes all of `size` bytes at the current offset of `fd`.
inline void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("short write");
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

inline void write_file(const char* path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write the input file");
  write_all(fd, data, size);
  ::close(fd);
}

// A descriptor of a file in memory (a file in the private directory, unlinked, where
// the system has no memfd_create), emptied for every input instead of opened anew.
class Scratch {
 public:
  explicit Scratch(const char* name) {
    fd_ = ::memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) {
      enter_private_directory();
      fd_ = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd_ >= 0) ::unlink(name);
    }
    if (fd_ < 0) fail("no scratch file");
  }

  int fd() const { return fd_; }

  // Empties it; reading and writing start at its beginning.
  void clear() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot empty a scratch file");
  }

  // Holds exactly `size` bytes of `data`, to be read from its beginning.
  void fill(const std::uint8_t* data, std::size_t size) {
    clear();
    write_all(fd_, data, size);
    if (::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot rewind a scratch file");
  }

  // Everything written to it.
  std::string text() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail("cannot measure a scratch file");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("cannot read a scratch file");
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_ = -1;
};

// Standard output goes into a scratch file while a Capture lives; text() gives what was
// printed. Captures do not nest.
class Capture {
 public:
  Capture() {
    original();  // kept before the first capture
    std::fflush(stdout);
    sink().clear();
    if (::dup2(sink().fd(), 1) < 0) fail("cannot capture stdout");
    active_ = true;
  }
  ~Capture() { restore(); }
  std::string text() {
    restore();
    return sink().text();
  }

 private:
  static Scratch& sink() {
    static Scratch scratch("stdout");
    return scratch;
  }
  // Standard output as it was before the first capture.
  static int original() {
    static const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) fail("cannot keep stdout");
    return saved;
  }
  void restore() {
    if (!active_) return;
    std::fflush(stdout);
    if (::dup2(original(), 1) < 0) fail("cannot restore stdout");
    active_ = false;
  }
  bool active_ = false;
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

// The knowledge list, copied out in one string: for each record its number and count,
// its three words each ending in a zero byte, the number of its answers and the answers.
// Two lists are the same records in the same order with the same words, counts, numbers
// and answers exactly when their copies are equal. `out` keeps its memory from one input
// to the next.
inline void append_int(std::string& out, std::int32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void snapshot(std::string& out) {
  out.clear();
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    append_int(out, t->number);
    append_int(out, t->count);
    for (int i = 0; i < 3; ++i) {
      const std::size_t length = ::strnlen(t->ord[i], WORD_SIZE);
      if (length >= WORD_SIZE) fail("word fills its slot");
      out.append(t->ord[i], length + 1);
    }
    std::int32_t answers = 0;
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next) ++answers;
    append_int(out, answers);
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next) append_int(out, a->number);
  }
}

// What learning keeps true: from the second record on the list ascends strictly,
// numbers are unique and non-negative, counts are positive, answers name records.
inline void check_learned_list() {
  static std::vector<std::int32_t> numbers;  // kept from one input to the next
  numbers.clear();
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    if (t->count <= 0) fail("count not positive");
    if (t->number < 0) fail("number repeated or negative");
    numbers.push_back(t->number);
    if (t != language && t->next != nullptr && ordstruct_ordcompare(t->ord, t->next) >= 0)
      fail("list out of order");
  }
  std::sort(numbers.begin(), numbers.end());
  if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end())
    fail("number repeated or negative");
  for (const ordstruct_* t = language; t != nullptr; t = t->next)
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next)
      if (!std::binary_search(numbers.begin(), numbers.end(), a->number))
        fail("answer names no record");
}

}  // namespace fuzz
