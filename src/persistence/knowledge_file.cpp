#include "persistence/knowledge_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "message_output.hpp"
#include "persistence/knowledge_writer.hpp"
#include "persistence/safe_file.hpp"

namespace {

// The file's own messages, as single ISO 8859-1 bytes, printed where the cursor stands.
constexpr char MSG_CANNOT_READ[] = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
constexpr char MSG_BAD_VERSION[] = "Felaktig version!";
constexpr char MSG_CANNOT_WRITE[] = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!";

LoadReport last_report;

int whole_saves = 0;

// The knowledge file as this run last read it whole or wrote it; empty when it did
// neither.
std::optional<FileIdentity> known_file;

// After one of the file messages: one line on standard error with the reason, on a line
// of its own on a terminal, where the message stands on the screen.
void say_reason(const FileError& why) {
  std::fflush(stdout);
  if (::isatty(STDOUT_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0) std::fputc('\n', stderr);
  std::fprintf(stderr, "prata: %s: %s\n", KNOWLEDGE_FILE, why.c_str());
}

// One line on standard error for each file a save kept.
void note_backup(const FileReplacement& replacement, bool changed) {
  const std::string file = replacement.path();
  std::fprintf(stderr, "prata: %s %s; the file was kept as %s\n", file.c_str(),
               changed ? "changed on disk since this run read or saved it"
                       : "was not read whole when this run started",
               replacement.copy_name().c_str());
}

// The line on standard error after a save that wrote the file in place.
void note_in_place(const FileReplacement& replacement) {
  const std::string file = replacement.path();
  if (replacement.copy_kept())
    std::fprintf(stderr, "prata: %s: written in place, since %s; the old file is kept in %s\n",
                 file.c_str(), replacement.in_place_reason().c_str(), replacement.copy_name().c_str());
  else
    std::fprintf(stderr,
                 "prata: %s: written in place, since %s; the old file was copied to %s first, and"
                 " the copy removed once the new one was whole\n",
                 file.c_str(), replacement.in_place_reason().c_str(), replacement.copy_name().c_str());
}

// After a failed write in place: whether the old file is back, and where its copy is.
void note_failed_in_place(const FileReplacement& replacement) {
  const std::string file = replacement.path();
  if (!replacement.restored())
    std::fprintf(stderr,
                 "prata: %s: the write in place failed, and the old file could not be written"
                 " back: it is whole in %s\n",
                 file.c_str(), replacement.copy_name().c_str());
  else if (replacement.copy_kept())
    std::fprintf(stderr, "prata: %s: the old file was written back from its copy, kept as %s\n",
                 file.c_str(), replacement.copy_name().c_str());
  else
    std::fprintf(stderr, "prata: %s: the old file was written back from its copy\n", file.c_str());
}

// Writes the knowledge file. After a failure: the writing message and its reason when
// `speak` is set, else the reason in `why_text`; either way what a failed write in place
// did to the old file, on standard error.
int save_file(bool speak, std::string* why_text) {
  FileReplacement replacement;
  FileError why;
  bool ok = replacement.begin(KNOWLEDGE_FILE, known_file);
  if (!ok) {
    why = replacement.error();
  } else {
    bool written = false;
    int error = 0;
    try {
      written = write_knowledge(replacement.descriptor(), &error);  // false at the first failed write
      if (!written) why = FileError::system(error != 0 ? error : EIO);
    } catch (const std::bad_alloc&) {
      why = FileError::system(ENOMEM);
    }
    // A file this run did not read whole, or that changed since this run read or wrote
    // it, is kept under a backup name before it is replaced; the lock held since begin()
    // keeps other runs of the program from changing it meanwhile.
    ok = replacement.commit(written);
    if (written && !ok) why = replacement.error();
    if (ok) {
      const bool was_known = known_file.has_value();
      known_file = replacement.committed();
      if (replacement.existed() && replacement.changed()) note_backup(replacement, was_known);
      if (replacement.way() == SaveWay::IN_PLACE) note_in_place(replacement);
    } else if (replacement.restored() && !replacement.changed()) {
      known_file = replacement.committed();  // the known file, written back
    }
  }
  if (ok) {
    ++whole_saves;
    return 1;
  }
  if (speak) {
    print_message(MSG_CANNOT_WRITE);
    say_reason(why);
  } else if (why_text != nullptr) {
    *why_text = why.c_str();
  }
  if (replacement.way() == SaveWay::IN_PLACE && (replacement.restored() || !replacement.copy_name().empty()))
    note_failed_in_place(replacement);
  return 0;
}

// Reads the knowledge file; its messages go to standard output when `speak` is set.
int load_file(bool speak) {
  last_report = LoadReport{};
  struct stat info {};
  FileError why;
  // Read under the directory's shared lock: no save of the file is halfway meanwhile.
  const ReadingLock lock(KNOWLEDGE_FILE);
  const int fd = lock.ok() ? open_regular_for_reading(KNOWLEDGE_FILE, &info, &why) : -1;
  if (!lock.ok()) why = lock.error();
  std::FILE* in = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) {
      why = FileError::system(errno);
      ::close(fd);
    }
    if (!speak) return 0;  // a save, if one comes, says why it cannot replace the file
    print_message(MSG_CANNOT_READ);
    // No file yet is how every run in a new directory starts (the newcomer's hint says
    // so on a terminal): that needs no reason.
    if (why.code != ENOENT) say_reason(why);
    return 0;
  }
  last_report = load_from(in);
  if (!last_report.read_whole) last_report.backup_free = backup_name_free(KNOWLEDGE_FILE);
  if (speak && !last_report.version_ok && !last_report.out_of_memory) print_message(MSG_BAD_VERSION);
  std::fclose(in);
  if (last_report.read_whole) known_file = FileIdentity::of(info);
  return last_report.version_ok ? 1 : 0;
}

}  // namespace

int save() { return save_file(true, nullptr); }

int save_quietly(std::string* why) { return save_file(false, why); }

int load_quietly() { return load_file(false); }

int saves_made() { return whole_saves; }

const LoadReport& load_report() { return last_report; }

int load() { return load_file(true); }
