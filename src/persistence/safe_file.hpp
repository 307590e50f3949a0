// Opening and replacing the knowledge file safely. A name is followed through symbolic
// links only where the system's protected-symlinks rule lets an ordinary open follow
// them; only regular files are read. Saves of one file take turns under a lock on its
// directory, which a read takes shared. A file is replaced by a whole new one only when
// that loses nothing of what the file is (its links, owner, group, mode, ACL, extended
// attributes and attribute flags); otherwise it is first copied, flushed, and then
// written in place. Either way a crash leaves the whole old file (in place or in the
// copy) or the whole new one, and never a temporary file that a later save cannot
// tell from a living one.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Why opening, reading or saving a file failed: the system's error of the call that
// failed, or what is wrong in plain words.
struct FileError {
  int code = 0;       // the call's errno, when the system gave one
  std::string words;  // otherwise the reason, in English

  static FileError system(int code);
  static FileError of(std::string words);
  std::string text() const;  // the words, or the system's text for the code
  const char* c_str() const;  // the same, without building a text (memory may have run out)
};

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

// Follows `path` through every link met on the way, one name at a time, links to
// directories included; a relative link target starts from the link's own directory.
// The directory found has no links in it. Null when a link may not be followed (it
// stands in a sticky, world-writable directory and belongs neither to this user nor to
// the directory's owner), when the links go round, when a name on the way is not a
// directory, when the path names a directory (it ends in a slash, "." or ".."), or when
// a name cannot be looked up; `why`, when given, then tells which.
std::optional<ResolvedFile> resolve_file(const char* path, FileError* why = nullptr);

// A descriptor open for reading on the regular file `path` stands for, as resolve_file
// finds it, or -1 (for a missing file, a link that may not be followed, a directory, a
// FIFO, a device or a socket, or a file put in the found one's place meanwhile; `why`,
// when given, says which). Never waits: a FIFO is opened without blocking and then
// turned down. `info` receives the file's status.
int open_regular_for_reading(const char* path, struct stat* info, FileError* why = nullptr);

// open_regular_for_reading for a file the user names (--check, --stats, --learn): -1
// with `why` set to the reason as a sentence's end ("it is a directory", "it is not a
// regular file", or the system's words). A device is not even opened (opening some, a
// tape, acts on them), and a FIFO is opened without waiting.
int open_regular_or_say_why(const char* path, std::string* why);

// The shared lock on the directory of the file `path` stands for, held while the file
// is read, so that no save of it (which holds the lock alone) runs meanwhile. Where the
// directory cannot be opened nothing is locked, and reading goes on as it would.
class ReadingLock {
 public:
  explicit ReadingLock(const char* path);
  ~ReadingLock();
  ReadingLock(const ReadingLock&) = delete;
  ReadingLock& operator=(const ReadingLock&) = delete;

  // False when a save held the lock for longer than the program waits; `error` says so.
  bool ok() const { return ok_; }
  const FileError& error() const { return error_; }

 private:
  int dir_fd_ = -1;
  bool ok_ = true;
  FileError error_;
};

// How a save put the new version in place.
enum class SaveWay {
  RENAMED,   // a new file, renamed over the old one (or made, where there was none)
  IN_PLACE,  // the old file copied first, then written over
};

// A new version of the file a name stands for. Where renaming a new file over the old
// one loses nothing, the new file is written beside it, with no name while it is
// written where the system allows it, else under a name no other process can take,
// locked while it is written, and removed by interrupting signals. Elsewhere the old
// file is copied first (beside it, or in the user's state directory) and then written
// over, with the interrupting signals held until it is whole. From begin() to the end
// the directory's lock is held, so that saves of one file take turns.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // removes the temporary file, or restores the old file, unless
                       // the new one was committed

  // Resolves `path`, takes the lock, and opens where the new version is to be written.
  // `known` is the file as this run last read it whole or wrote it: a file that
  // differs from it (or any file, when there is none) is kept under a backup name
  // before it is replaced. False, with nothing changed, when the name stands for
  // something other than a regular file, for a file this user may not write, when the
  // lock cannot be had, or when no copy of a file to be written in place can be made;
  // error() tells why.
  bool begin(const char* path, const std::optional<FileIdentity>& known);

  int descriptor() const { return fd_; }

  // `written` is true when every byte of the new version went to descriptor(). Then
  // flushes it to the disk and puts it in place: by rename, keeping a file to be kept
  // under the first free backup name first (a second link, or a copy); or, where the
  // rename cannot be done, in place. After a failed write in place the old file is
  // written back from its copy. False after any failure, with the old file in its
  // place where that could be done (restored() tells).
  bool commit(bool written);

  const FileError& error() const { return error_; }
  SaveWay way() const { return way_; }
  // Why the file was written in place, in words ("it has 2 links"); empty after a rename.
  const std::string& in_place_reason() const { return in_place_reason_; }
  // The backup or copy of the old file, as it may be shown ("language.txt.bak", or a
  // path in the state directory); empty when none was made.
  const std::string& copy_name() const { return copy_shown_; }
  // The copy stays: the file differed from the known one. Otherwise a copy made for a
  // write in place is removed once the new file is whole.
  bool copy_kept() const { return keep_copy_; }
  // The file existed and differed from the known one (or there was no known one).
  bool changed() const { return changed_; }
  bool existed() const { return target_.exists; }
  // After a failed write in place: the old file was written back from its copy.
  bool restored() const { return restored_; }

  // The file in place after a commit, or after a restore.
  const FileIdentity& committed() const { return committed_; }
  const std::string& directory() const { return target_.directory; }
  const std::string& name() const { return target_.name; }
  std::string path() const;  // the file's directory and name, as a path to show

 private:
  bool fail(FileError error);
  bool prepare_rename(const struct stat& now);
  bool open_temporary();
  bool rename_into_place();
  bool copy_old_file();
  bool write_in_place_from(int from_fd);
  bool restore_from_copy();
  void hold_signals();
  void release_signals();
  void discard();

  ResolvedFile target_;
  int dir_fd_ = -1;          // the directory, locked alone from begin() on
  int fd_ = -1;              // where the new version is written
  int target_fd_ = -1;       // the old file, open for writing
  int copy_fd_ = -1;         // the copy of the old file, open for reading
  int copy_dir_fd_ = -1;     // the directory of the copy
  std::string copy_entry_;   // the copy's name in that directory
  std::string copy_shown_;
  bool keep_copy_ = false;
  bool unnamed_ = false;     // the temporary file was opened with no name (O_TMPFILE)
  std::string temp_name_;    // the temporary file's name in the directory, once it has one
  std::optional<FileIdentity> known_;
  bool changed_ = false;
  bool committed_ok_ = false;
  bool restored_ = false;
  bool signals_held_ = false;
  sigset_t previous_mask_{};
  bool file_size_signal_ignored_ = false;
  struct sigaction previous_file_size_action_ {};
  SaveWay way_ = SaveWay::RENAMED;
  std::string in_place_reason_;
  FileError error_;
  FileIdentity committed_;
};

// For tests: from now on, temporary files get a name from the start, as on a file
// system that has no unnamed files.
void file_replacement_name_temporaries(bool named);

// For tests: how long a save or a read waits for the directory's lock (at the start,
// five seconds).
void file_lock_patience(int milliseconds);

// The first free name of "<name>.bak", "<name>.bak.1", ... up to this many keeps a
// backup.
inline constexpr int MAX_BACKUPS = 1000;

// True when one of the backup names of the file `path` stands for is free (or cannot
// be told to be taken).
bool backup_name_free(const char* path);

// The infix of temporary files' names, after the target's name:
// "<name>.prata-tmp.<pid>.<16 random hexadecimal digits>".
inline constexpr char TEMPORARY_INFIX[] = ".prata-tmp.";
