// Opening and replacing the knowledge file safely. A name is followed through symbolic
// links only where the system's protected-symlinks rule lets an ordinary open follow
// them; only regular files are read, and a file is replaced only by a whole new one that
// carries its permissions and owner, never leaving a temporary file behind.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// What tells one version of a file from another: where it lives, its size and when it
// was last written.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity&) const = default;
};

// The file a name stands for after following its symbolic links: the directory it lives
// in and its name there. `exists` is false when the name, or the end of its links, does
// not exist yet; `info` then holds nothing.
struct ResolvedFile {
  std::string directory;
  std::string name;
  bool exists = false;
  struct stat info {};
};

// Follows `path` through its links. Null when a link may not be followed (it stands in a
// sticky, world-writable directory and belongs neither to this user nor to the
// directory's owner), when the links go round, or when the name cannot be looked up.
std::optional<ResolvedFile> resolve_file(const char* path);

// A descriptor open for reading on the regular file `path` stands for, or -1 (for a
// missing file, a link that may not be followed, a directory, a FIFO, a device or a
// socket). Never waits: a FIFO is opened without blocking and then turned down.
// `info` receives the file's status.
int open_regular_for_reading(const char* path, struct stat* info);

// A descriptor open for reading on `path` when it is a regular file, for a file the user
// names (--check, --learn); else -1, with `why` set to the reason in English ("it is a
// directory", "it is not a regular file", or the system's words). A device is not even
// opened (opening some, a tape, acts on them), and a FIFO is opened without waiting.
int open_regular_or_say_why(const char* path, std::string* why);

// A new version of the file a name stands for, written beside it and put in its place
// whole. The temporary file has no name while it is written where the system allows it
// (so that nothing is left however the program ends); otherwise its name holds this
// process's id, and interrupting signals remove it before the program ends.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // removes the temporary file unless it was committed

  // Resolves `path` and opens the temporary file. False, with nothing changed, when the
  // name stands for something other than a regular file, for a file this user may not
  // write, or for a file whose owner the new one could not keep.
  bool begin(const char* path);

  int descriptor() const { return fd_; }

  // The file as it stands now, when there is one.
  const std::optional<FileIdentity>& existing() const { return existing_; }
  const std::string& directory() const { return target_.directory; }
  const std::string& name() const { return target_.name; }

  // Flushes the written bytes to the disk, first keeps the existing file under the
  // first free backup name when `keep_backup` is set (storing that name in
  // `backup_name`), then puts the new file in place and flushes the directory. False,
  // with the old file in its place, after any failure.
  bool commit(bool keep_backup, std::string* backup_name);

  // The new file's identity after a commit.
  const FileIdentity& committed() const { return committed_; }

 private:
  bool open_temporary();
  void discard();

  ResolvedFile target_;
  int dir_fd_ = -1;
  int fd_ = -1;
  bool unnamed_ = false;      // opened with no name (O_TMPFILE)
  std::string temp_name_;     // the temporary file's name in the directory, once it has one
  std::optional<FileIdentity> existing_;
  FileIdentity committed_;
};

// For tests: from now on, temporary files get a name from the start, as on a file
// system that has no unnamed files.
void file_replacement_name_temporaries(bool named);

// The first name of "<name>.bak", "<name>.bak.1", ... up to this many that is free.
inline constexpr int MAX_BACKUPS = 1000;

// The prefix of temporary files' names, after the target's name: "<name>.prata-tmp.<pid>".
inline constexpr char TEMPORARY_INFIX[] = ".prata-tmp.";
