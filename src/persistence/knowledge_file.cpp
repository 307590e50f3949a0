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

// The system's words for `error`, or a plain one when there is none.
std::string reason(int error) {
  return error != 0 ? std::strerror(error) : "it could not be written";
}

// Why FileReplacement::begin refused the file, `error` being the errno it left.
std::string replacement_refusal(int error) {
  struct stat info {};
  if (::stat(KNOWLEDGE_FILE, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  }
  return error != 0 ? std::strerror(error) : "it cannot be replaced";
}

// Writes the knowledge file; on failure gives 0 and the reason in `why`.
int save_file(std::string* why) {
  errno = 0;
  FileReplacement replacement;
  if (!replacement.begin(KNOWLEDGE_FILE)) {
    *why = replacement_refusal(errno);
    return 0;
  }
  bool ok = false;
  try {
    ok = write_knowledge(replacement.descriptor());  // false at the first failed write
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  if (!ok) {
    *why = reason(errno);
    return 0;
  }
  // A file this run did not read whole, or that changed since this run read or wrote
  // it, is kept under a backup name before it is replaced.
  const bool keep = replacement.existing() && replacement.existing() != known_file;
  const bool was_known = known_file.has_value();
  std::string backup;
  errno = 0;
  if (!replacement.commit(keep, &backup)) {
    *why = reason(errno);
    return 0;
  }
  known_file = replacement.committed();
  if (keep) note_backup(replacement, backup, was_known);
  return 1;
}

// Reads the knowledge file; the messages go to standard output when `speak` is set.
int load_file(bool speak) {
  last_report = LoadReport{};
  struct stat info {};
  const int fd = open_regular_for_reading(KNOWLEDGE_FILE, &info);
  std::FILE* in = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) ::close(fd);
    if (speak) print_message(MSG_CANNOT_READ);
    return 0;
  }
  last_report = load_from(in);
  if (speak && !last_report.version_ok && !last_report.out_of_memory) print_message(MSG_BAD_VERSION);
  std::fclose(in);
  if (last_report.read_whole) known_file = FileIdentity::of(info);
  return last_report.version_ok ? 1 : 0;
}

}  // namespace

int save() {
  std::string why;
  if (save_file(&why)) return 1;
  print_message(MSG_CANNOT_WRITE);
  return 0;
}

int save_quietly(std::string* why) { return save_file(why); }

int load_quietly() { return load_file(false); }

const LoadReport& load_report() { return last_report; }

int load() { return load_file(true); }
