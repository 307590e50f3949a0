#include "persistence/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int MAX_LINKS = 40;  // as many links in a row as the system follows

bool always_named = false;  // set by tests

// Splits a path into its directory and its last name; the name is empty for a path that
// ends in a slash.
void split(const std::string& path, std::string* directory, std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  if (directory == "/") return "/" + name;
  return directory + "/" + name;
}

// The text of the link `path`, or false.
bool read_link(const std::string& path, std::string* text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      text->assign(buffer.data(), static_cast<std::size_t>(got));
      return !text->empty();
    }
    if (buffer.size() >= (1u << 16)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// The link `info` in `directory` may be followed: outside a sticky, world-writable
// directory always; inside one only when it belongs to this user or to the directory's
// owner.
bool may_follow(const struct stat& info, const std::string& directory) {
  struct stat dir_info {};
  if (::stat(directory.c_str(), &dir_info) != 0) return false;
  const bool shared_sticky = (dir_info.st_mode & S_ISVTX) != 0 && (dir_info.st_mode & S_IWOTH) != 0;
  if (!shared_sticky) return true;
  return info.st_uid == ::geteuid() || info.st_uid == dir_info.st_uid;
}

// What an interrupting signal needs to remove a named temporary file: the directory's
// descriptor and the name, set before the file is created and cleared once it is gone
// or in place.
volatile std::sig_atomic_t temporary_armed = 0;
int temporary_dir_fd = -1;
std::array<char, NAME_MAX + 1> temporary_name{};

constexpr std::array<int, 3> INTERRUPTS = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, INTERRUPTS.size()> previous_actions{};
std::array<bool, INTERRUPTS.size()> handler_installed{};

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_armed != 0) ::unlinkat(temporary_dir_fd, temporary_name.data(), 0);
  temporary_armed = 0;
  // The handler was reset to the default on entry and the signal is not held back: the
  // program now ends as the signal would have ended it.
  ::raise(signal_number);
}

// Interrupting signals that would end the program remove the named temporary file first;
// those the program ignores or handles otherwise are left as they are.
void install_handlers() {
  for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(INTERRUPTS[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    handler_installed[i] = ::sigaction(INTERRUPTS[i], &action, &previous_actions[i]) == 0;
  }
}

void restore_handlers() {
  for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
    if (handler_installed[i]) ::sigaction(INTERRUPTS[i], &previous_actions[i], nullptr);
    handler_installed[i] = false;
  }
}

// Holds back the interrupting signals while a file is being put in place, so that none
// ends the program between naming the temporary file and renaming it.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : INTERRUPTS) sigaddset(&held, s);
    held_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
  }
  ~HeldSignals() {
    if (held_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
  bool held_ = false;
};

std::string temporary_name_for(const std::string& name) {
  return name + TEMPORARY_INFIX + std::to_string(::getpid());
}

// Removes the temporary files of `name` that runs of the program which no longer exist
// left behind in the directory (a run ended by SIGKILL, or by a power loss, between
// naming its temporary file and renaming it).
void remove_leftovers(int dir_fd, const std::string& name) {
  const int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (dir == nullptr) {
    ::close(scan_fd);
    return;
  }
  const std::string prefix = name + TEMPORARY_INFIX;
  std::vector<std::string> gone;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name.size() <= prefix.size() || entry_name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = entry_name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    const bool dead = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
    struct stat info {};
    if (!dead || ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) gone.emplace_back(entry_name);
  }
  ::closedir(dir);
  for (const std::string& leftover : gone) ::unlinkat(dir_fd, leftover.c_str(), 0);
}

mode_t usual_new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Copies the file `from` to the new file `to` in the same directory, for file systems
// that have no hard links. False when `to` exists (errno EEXIST) or on any failure.
bool copy_file(int dir_fd, const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::openat(dir_fd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::openat(dir_fd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  bool ok = true;
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = ::write(out, block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      done += put > 0 ? put : 0;
    }
    if (!ok) break;
  }
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (!ok) {
    ::unlinkat(dir_fd, to.c_str(), 0);
    errno = EIO;
  }
  return ok;
}

// Keeps the file `name` under the first free backup name: a second link to the same
// file where the file system has them, a copy where it does not.
bool keep_backup_of(int dir_fd, const std::string& name, mode_t mode, std::string* backup_name) {
  for (int n = 0; n < MAX_BACKUPS; ++n) {
    const std::string candidate = name + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    if (::linkat(dir_fd, name.c_str(), dir_fd, candidate.c_str(), 0) == 0) {
      *backup_name = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
      return false;
    if (copy_file(dir_fd, name, candidate, mode)) {
      *backup_name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified_seconds = info.st_mtim.tv_sec;
  identity.modified_nanoseconds = info.st_mtim.tv_nsec;
  return identity;
}

std::optional<ResolvedFile> resolve_file(const char* path) {
  std::string current = path;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    ResolvedFile file;
    split(current, &file.directory, &file.name);
    if (file.name.empty()) return std::nullopt;
    if (::lstat(current.c_str(), &file.info) != 0) {
      if (errno != ENOENT) return std::nullopt;
      file.info = {};
      return file;
    }
    if (!S_ISLNK(file.info.st_mode)) {
      file.exists = true;
      return file;
    }
    std::string target;
    if (!may_follow(file.info, file.directory) || !read_link(current, &target)) return std::nullopt;
    current = target[0] == '/' ? target : join(file.directory, target);
  }
  return std::nullopt;
}

int open_regular_for_reading(const char* path, struct stat* info) {
  const std::optional<ResolvedFile> file = resolve_file(path);
  if (!file || !file->exists || !S_ISREG(file->info.st_mode)) return -1;
  const std::string full = join(file->directory, file->name);
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int open_regular_or_say_why(const char* path, std::string* why) {
  struct stat before {};
  if (::stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
    *why = S_ISDIR(before.st_mode) ? "it is a directory" : "it is not a regular file";
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    *why = "it is a directory";
  } else if (!S_ISREG(info.st_mode)) {
    *why = "it is not a regular file";
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    *why = std::strerror(errno);
  }
  ::close(fd);
  return -1;
}

void file_replacement_name_temporaries(bool named) { always_named = named; }

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::begin(const char* path) {
  const std::optional<ResolvedFile> file = resolve_file(path);
  if (!file) return false;
  target_ = *file;
  dir_fd_ = ::open(target_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return false;
  if (!target_.exists) {
    remove_leftovers(dir_fd_, target_.name);
    if (open_temporary() && ::fchmod(fd_, usual_new_file_mode()) == 0) return true;
    discard();
    return false;
  }
  if (!S_ISREG(target_.info.st_mode)) return false;
  // The file must be one this user could write in place.
  const int probe =
      ::openat(dir_fd_, target_.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return false;
  struct stat now {};
  const bool same = ::fstat(probe, &now) == 0 && S_ISREG(now.st_mode) &&
                    now.st_dev == target_.info.st_dev && now.st_ino == target_.info.st_ino;
  ::close(probe);
  if (!same) return false;
  target_.info = now;
  existing_ = FileIdentity::of(now);
  remove_leftovers(dir_fd_, target_.name);
  const mode_t mode = now.st_mode & 0777;  // never the set-user-ID, set-group-ID or sticky bits
  if (!open_temporary()) return false;
  if (::fchown(fd_, now.st_uid, now.st_gid) != 0) {
    // Another user's file cannot be replaced by one of ours; our own keeps its group
    // where this user may give it.
    if (now.st_uid != ::geteuid()) {
      discard();
      return false;
    }
  }
  if (::fchmod(fd_, mode) != 0) {
    discard();
    return false;
  }
  return true;
}

bool FileReplacement::open_temporary() {
  // Only this user may read the new file until it has the permissions it is to keep.
#if defined(O_TMPFILE)
  // An unnamed file is given its name through /proc/self/fd, which any user may use.
  if (!always_named && ::access("/proc/self/fd", X_OK) == 0)
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    unnamed_ = true;
    return true;
  }
#endif
  temp_name_ = temporary_name_for(target_.name);
  if (temp_name_.size() >= temporary_name.size()) {
    temp_name_.clear();
    return false;
  }
  std::memcpy(temporary_name.data(), temp_name_.c_str(), temp_name_.size() + 1);
  temporary_dir_fd = dir_fd_;
  temporary_armed = 1;
  install_handlers();
  // begin() removed what an earlier process with this id left under the name; whatever
  // stands there now is not ours, and the save fails rather than touch it.
  fd_ = ::openat(dir_fd_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600);
  if (fd_ < 0) {
    temp_name_.clear();
    temporary_armed = 0;
    restore_handlers();
    return false;
  }
  return true;
}

bool FileReplacement::commit(bool keep_backup, std::string* backup_name) {
  if (fd_ < 0 || ::fsync(fd_) != 0) return false;
  if (keep_backup && existing_ &&
      !keep_backup_of(dir_fd_, target_.name, target_.info.st_mode & 0777, backup_name))
    return false;
  {
    const HeldSignals held;
    if (unnamed_) {
      temp_name_ = temporary_name_for(target_.name);
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      bool named =
          ::linkat(AT_FDCWD, self.c_str(), dir_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
#if defined(AT_EMPTY_PATH)
      if (!named && errno != EEXIST)
        named = ::linkat(fd_, "", dir_fd_, temp_name_.c_str(), AT_EMPTY_PATH) == 0;
#endif
      if (!named) {
        temp_name_.clear();
        return false;
      }
    }
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_.name.c_str()) != 0) return false;
    temp_name_.clear();
    temporary_armed = 0;
  }
  // The rename is done: the new file is in place even if the directory cannot be flushed.
  ::fsync(dir_fd_);
  struct stat info {};
  if (::fstat(fd_, &info) == 0) committed_ = FileIdentity::of(info);
  discard();
  return true;
}

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  temporary_armed = 0;
  restore_handlers();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}
