#include "persistence/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/file_attributes.hpp"

namespace {

constexpr int MAX_LINKS = 40;  // as many links in a row as the system follows

bool always_named = false;  // set by tests

constexpr char IS_A_DIRECTORY[] = "is a directory";
constexpr char NOT_REGULAR[] = "is not a regular file (a FIFO, a device or a socket)";
constexpr char LINK_NOT_FOLLOWED[] =
    "a link that the rules do not follow (in a sticky, world-writable directory, owned by"
    " neither you nor the directory's owner)";

// Resolution failed for the reason `error`.
std::nullopt_t refuse(FileError* why, FileError error) {
  if (why != nullptr) *why = error;
  return std::nullopt;
}

// Why the file with the status `info` (when it `exists`) is not read or replaced.
FileError not_regular(bool exists, const struct stat& info) {
  if (!exists) return FileError::system(ENOENT);
  if (S_ISDIR(info.st_mode)) return FileError::of(IS_A_DIRECTORY);
  return FileError::of(NOT_REGULAR);
}

// Adds the names of `path` between its slashes to `pending`, whose last entry is the next
// to look up, so that they come before the names already there. A path that ends in a
// slash gets "." after its last name: what it names must be a directory.
void push_names(const std::string& path, std::vector<std::string>* pending) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!path.empty() && path.back() == '/') names.emplace_back(".");
  pending->insert(pending->end(), names.rbegin(), names.rend());
}

// The directory above `directory`, a path with no links in it, so that its ".." is the
// directory its text names before the last slash.
std::string parent_of(const std::string& directory) {
  if (directory == "/") return directory;
  if (directory == ".") return "..";
  const std::size_t slash = directory.rfind('/');
  const std::string last = slash == std::string::npos ? directory : directory.substr(slash + 1);
  if (last == "..") return directory + "/..";
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : directory.substr(0, slash);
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

sigset_t interrupt_set() {
  sigset_t held;
  sigemptyset(&held);
  for (const int s : INTERRUPTS) sigaddset(&held, s);
  return held;
}

// Holds back the interrupting signals while a file is being put in place, so that none
// ends the program between naming the temporary file and renaming it.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t held = interrupt_set();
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

int lock_patience_ms = 5000;  // changed by tests

// Takes the lock `operation` (LOCK_SH or LOCK_EX) on `fd`, waiting at most the
// patience. Where the file system has no such locks, goes on unlocked.
bool take_lock(int fd, int operation, FileError* why) {
  constexpr int STEP_MS = 5;
  for (int waited = 0;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;
    if (waited >= lock_patience_ms) {
      *why = FileError::of("another run of the program held the lock of its directory for the whole wait");
      return false;
    }
    const struct timespec step = {0, STEP_MS * 1000000L};
    ::nanosleep(&step, nullptr);
    waited += STEP_MS;
  }
}

// 16 hexadecimal digits no other process can foresee.
std::string random_digits() {
  std::uint64_t bits = 0;
#if defined(__linux__)
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
#endif
  {
    std::random_device device;
    bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string temporary_name_for(const std::string& name) {
  return name + TEMPORARY_INFIX + std::to_string(::getpid()) + "." + random_digits();
}

bool all_of(std::string_view text, const char* allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// The file `entry` in the directory is a temporary file whose writer is gone: this
// user's regular file, not locked (every writer locks its temporary file before it has
// a name, and this run holds the directory's lock, under which names are given). A name
// of the older kind, "<pid>" alone, is taken for dead only when that process is gone too.
bool dead_leftover(int dir_fd, const char* entry, bool with_pid_only, pid_t pid) {
  if (with_pid_only && !(::kill(pid, 0) != 0 && errno == ESRCH)) return false;
  const int fd = ::openat(dir_fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool dead = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return dead;
}

// Removes the temporary files of `name` that runs which no longer write them left in
// the directory (a run ended by SIGKILL, or by a power loss, while it wrote one).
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
    const std::string_view rest = entry_name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    const std::string_view digits = rest.substr(0, dot);
    if (digits.size() > 9 || !all_of(digits, "0123456789")) continue;
    const bool pid_only = dot == std::string_view::npos;
    if (!pid_only && (rest.size() - dot - 1 != 16 || !all_of(rest.substr(dot + 1), "0123456789abcdef")))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (dead_leftover(dir_fd, entry->d_name, pid_only, pid)) gone.emplace_back(entry_name);
  }
  ::closedir(dir);
  for (const std::string& leftover : gone) ::unlinkat(dir_fd, leftover.c_str(), 0);
}

mode_t usual_new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes `size` bytes from `data` to `fd` whole.
bool write_all(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Copies every byte of the file open at `from` (from its start, whatever its position)
// to `to`, at its position.
bool copy_bytes(int from, int to) {
  std::vector<char> block(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(to, block.data(), static_cast<std::size_t>(got))) return false;
    at += got;
  }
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
  bool ok = copy_bytes(in, out);
  int error = errno;
  if (ok && ::fsync(out) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  if (!ok) {
    ::unlinkat(dir_fd, to.c_str(), 0);
    errno = error == EEXIST ? EIO : error;
  }
  return ok;
}

std::string backup_candidate(const std::string& name, int n) {
  return name + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
}

// Keeps the file `name` under the first free backup name: a second link to the same
// file where the file system has them, a copy where it does not.
bool keep_backup_of(int dir_fd, const std::string& name, mode_t mode, std::string* backup_name) {
  for (int n = 0; n < MAX_BACKUPS; ++n) {
    const std::string candidate = backup_candidate(name, n);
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
  errno = EEXIST;
  return false;
}

// Flushes the directory `dir_fd` so that a name made in it lasts.
void flush_directory(int dir_fd) { ::fsync(dir_fd); }

// The user's state directory for this program, made when missing: $XDG_STATE_HOME/prata
// or ~/.local/state/prata. Empty when there is none.
std::string state_directory() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return "";
    base = std::string(home) + "/.local/state";
  }
  std::string made;
  for (std::size_t at = 1; at <= base.size(); ++at) {
    if (at < base.size() && base[at] != '/') continue;
    made = base.substr(0, at);
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return "";
  }
  const std::string own = base + "/prata";
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return own;
}

// A name for a copy of the file at `directory`/`name` in the state directory, made from
// its whole path: every '/' becomes '%'.
std::string state_name_for(const std::string& directory, const std::string& name) {
  char* real = ::realpath(directory.c_str(), nullptr);
  std::string path = real != nullptr ? real : directory;
  std::free(real);
  path += "/" + name;
  for (char& c : path)
    if (c == '/') c = '%';
  constexpr std::size_t ROOM = NAME_MAX - 16;  // for ".bak.N"
  if (path.size() > ROOM) path = path.substr(path.size() - ROOM);
  return path;
}

// Creates the first free backup name of `base` in `dir_fd`, open for reading and writing.
int create_copy(int dir_fd, const std::string& base, std::string* entry) {
  for (int n = 0; n < MAX_BACKUPS; ++n) {
    const std::string candidate = backup_candidate(base, n);
    const int fd = ::openat(dir_fd, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *entry = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FileError FileError::system(int code) {
  FileError error;
  error.code = code;
  return error;
}

FileError FileError::of(std::string words) {
  FileError error;
  error.words = std::move(words);
  return error;
}

const char* FileError::c_str() const {
  if (!words.empty()) return words.c_str();
  if (code != 0) return std::strerror(code);
  return "an unknown failure";
}

std::string FileError::text() const { return c_str(); }

std::string FileReplacement::path() const { return join(target_.directory, target_.name); }

FileIdentity FileIdentity::of(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified_seconds = info.st_mtim.tv_sec;
  identity.modified_nanoseconds = info.st_mtim.tv_nsec;
  return identity;
}

std::optional<ResolvedFile> resolve_file(const char* path, FileError* why) {
  // The names still to look up, the next one last, and the directory reached so far,
  // which has no links in it: every link met is taken out of the path, under the rule.
  std::vector<std::string> pending;
  push_names(path, &pending);
  std::string reached = path[0] == '/' ? "/" : ".";
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (name == "." || name == "..") {
      if (last) return refuse(why, FileError::of(IS_A_DIRECTORY));  // the path names one
      if (name == "..") reached = parent_of(reached);
      continue;
    }
    ResolvedFile file;
    file.directory = reached;
    file.name = name;
    const std::string here = join(reached, name);
    if (::lstat(here.c_str(), &file.info) != 0) {
      if (errno != ENOENT || !last) return refuse(why, FileError::system(errno));
      file.info = {};
      return file;
    }
    if (S_ISLNK(file.info.st_mode)) {
      // A relative target starts from the directory that holds the link.
      std::string target;
      if (++links > MAX_LINKS) return refuse(why, FileError::system(ELOOP));
      if (!may_follow(file.info, reached)) return refuse(why, FileError::of(LINK_NOT_FOLLOWED));
      if (!read_link(here, &target)) return refuse(why, FileError::system(errno));
      if (target[0] == '/') reached = "/";
      push_names(target, &pending);
      continue;
    }
    if (last) {
      file.exists = true;
      return file;
    }
    if (!S_ISDIR(file.info.st_mode)) return refuse(why, FileError::system(ENOTDIR));
    reached = here;
  }
  return refuse(why, FileError::system(ENOENT));  // an empty path
}

int open_regular_for_reading(const char* path, struct stat* info, FileError* why) {
  FileError ignored;
  if (why == nullptr) why = &ignored;
  const std::optional<ResolvedFile> file = resolve_file(path, why);
  if (!file) return -1;
  if (!file->exists || !S_ISREG(file->info.st_mode)) {
    *why = not_regular(file->exists, file->info);
    return -1;
  }
  const std::string full = join(file->directory, file->name);
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = FileError::system(errno);
    return -1;
  }
  if (::fstat(fd, info) != 0) {
    *why = FileError::system(errno);
    ::close(fd);
    return -1;
  }
  // The file opened must be the one the links led to, not one put in its place since.
  if (!S_ISREG(info->st_mode) || info->st_dev != file->info.st_dev ||
      info->st_ino != file->info.st_ino) {
    *why = S_ISREG(info->st_mode) ? FileError::of("was replaced while it was opened")
                                  : not_regular(true, *info);
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

ReadingLock::ReadingLock(const char* path) {
  const std::optional<ResolvedFile> file = resolve_file(path);
  if (!file) return;
  dir_fd_ = ::open(file->directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ >= 0) ok_ = take_lock(dir_fd_, LOCK_SH, &error_);
}

ReadingLock::~ReadingLock() {
  if (dir_fd_ >= 0) ::close(dir_fd_);  // and with it the lock
}

bool backup_name_free(const char* path) {
  const std::optional<ResolvedFile> file = resolve_file(path);
  if (!file) return true;
  const int dir_fd = ::open(file->directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return true;
  bool free = false;
  for (int n = 0; n < MAX_BACKUPS && !free; ++n) {
    struct stat info {};
    free = ::fstatat(dir_fd, backup_candidate(file->name, n).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
  }
  ::close(dir_fd);
  return free;
}

int open_regular_or_say_why(const char* path, std::string* why) {
  struct stat info {};
  FileError error;
  const int fd = open_regular_for_reading(path, &info, &error);
  if (fd >= 0) return fd;
  if (error.code != 0)
    *why = std::strerror(error.code);
  else if (error.words == IS_A_DIRECTORY)
    *why = "it is a directory";
  else if (error.words == NOT_REGULAR)
    *why = "it is not a regular file";
  else
    *why = error.words;
  return -1;
}

void file_replacement_name_temporaries(bool named) { always_named = named; }

void file_lock_patience(int milliseconds) { lock_patience_ms = milliseconds; }

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::fail(FileError error) {
  error_ = error;
  return false;
}

bool FileReplacement::begin(const char* path, const std::optional<FileIdentity>& known) {
  const std::optional<ResolvedFile> file = resolve_file(path, &error_);
  if (!file) return false;
  target_ = *file;
  dir_fd_ = ::open(target_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return fail(FileError::system(errno));
  if (!take_lock(dir_fd_, LOCK_EX, &error_)) return false;
  // A write past the file size limit fails with EFBIG, so that the save can clean up.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGXFSZ, nullptr, &previous_file_size_action_) == 0 &&
      previous_file_size_action_.sa_handler == SIG_DFL)
    file_size_signal_ignored_ = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  // Under the lock the file is looked at again: another run may have replaced it.
  struct stat now {};
  if (::fstatat(dir_fd_, target_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
    target_.exists = true;
    target_.info = now;
  } else if (errno == ENOENT) {
    target_.exists = false;
  } else {
    return fail(FileError::system(errno));
  }
  if (!target_.exists) {
    remove_leftovers(dir_fd_, target_.name);
    if (!open_temporary()) return false;
    if (::fchmod(fd_, usual_new_file_mode()) != 0) return fail(FileError::system(errno));
    return true;
  }
  if (S_ISLNK(target_.info.st_mode)) return fail(FileError::of("was replaced by a link during the save"));
  if (!S_ISREG(target_.info.st_mode)) return fail(not_regular(true, target_.info));
  // The file must be one this user could write in place.
  target_fd_ =
      ::openat(dir_fd_, target_.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (target_fd_ < 0) return fail(FileError::system(errno));
  if (::fstat(target_fd_, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != target_.info.st_dev ||
      now.st_ino != target_.info.st_ino)
    return fail(FileError::of("was replaced during the save"));
  target_.info = now;
  known_ = known;
  changed_ = !known || *known != FileIdentity::of(now);
  remove_leftovers(dir_fd_, target_.name);
  if (prepare_rename(now)) return true;
  // Written in place: the old file is copied first, and from here until the new file is
  // whole no interrupting signal ends the program.
  way_ = SaveWay::IN_PLACE;
  hold_signals();
  if (!copy_old_file()) return false;
  if (::ftruncate(target_fd_, 0) != 0 || ::lseek(target_fd_, 0, SEEK_SET) != 0) {
    error_ = FileError::system(errno);
    restore_from_copy();
    return false;
  }
  fd_ = target_fd_;
  return true;
}

// Opens the temporary file and gives it what the old file is. False, with the reason
// for writing in place in in_place_reason_, the temporary file gone and error_ clear,
// when a rename would lose something or no temporary file can be made.
bool FileReplacement::prepare_rename(const struct stat& now) {
  if (now.st_nlink > 1) {
    in_place_reason_ = "it has " + std::to_string(now.st_nlink) + " links";
    return false;
  }
  if (!open_temporary()) {
    in_place_reason_ = "no new file can be made in its directory (" + error_.text() + ")";
    error_ = FileError{};
    return false;
  }
  struct stat made {};
  const bool owner_kept = (::fchown(fd_, now.st_uid, now.st_gid) == 0 ||
                           (::fstat(fd_, &made) == 0 && made.st_uid == now.st_uid &&
                            made.st_gid == now.st_gid));
  if (!owner_kept) {
    in_place_reason_ = "a new file could not be given its owner and group";
  } else if (::fchmod(fd_, now.st_mode & 0777) != 0) {  // never set-user-ID, set-group-ID or sticky
    in_place_reason_ = "a new file could not be given its mode";
  } else if (!copy_attributes(target_fd_, fd_) ||
             ::fstat(fd_, &made) != 0 || (made.st_mode & 0777) != (now.st_mode & 0777)) {
    in_place_reason_ = "a new file could not be given its ACL, extended attributes or attribute flags";
  } else {
    return true;
  }
  // The temporary file goes; the save writes in place.
  ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  temporary_armed = 0;
  restore_handlers();
  unnamed_ = false;
  return false;
}

bool FileReplacement::open_temporary() {
  // Only this user may read the new file until it has the permissions it is to keep.
#if defined(O_TMPFILE)
  // An unnamed file is given its name through /proc/self/fd, which any user may use.
  if (!always_named && ::access("/proc/self/fd", X_OK) == 0)
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    unnamed_ = true;
    ::flock(fd_, LOCK_EX | LOCK_NB);  // before it has a name: a living writer's file
    return true;
  }
#endif
  // A name that stands already is not ours: another name is drawn, a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp_name_ = temporary_name_for(target_.name);
    if (temp_name_.size() >= temporary_name.size()) {
      temp_name_.clear();
      return fail(FileError::system(ENAMETOOLONG));
    }
    std::memcpy(temporary_name.data(), temp_name_.c_str(), temp_name_.size() + 1);
    temporary_dir_fd = dir_fd_;
    temporary_armed = 1;
    install_handlers();
    fd_ = ::openat(dir_fd_, temp_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    const int error = errno;
    if (fd_ >= 0) {
      // Locked while it is written; the directory's lock, held here, keeps any later
      // save from looking at it between its creation and this.
      ::flock(fd_, LOCK_EX | LOCK_NB);
      return true;
    }
    temp_name_.clear();
    temporary_armed = 0;
    restore_handlers();
    if (error != EEXIST) return fail(FileError::system(error));
  }
  return fail(FileError::system(EEXIST));
}

// Copies the old file, flushed, beside it under the first free backup name or, where
// its directory cannot hold one, in the state directory. False when no copy can be made.
bool FileReplacement::copy_old_file() {
  const int in = ::openat(dir_fd_, target_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (in < 0) return fail(FileError::system(errno));
  if (::fstat(in, &info) != 0 || info.st_ino != target_.info.st_ino || info.st_dev != target_.info.st_dev) {
    ::close(in);
    return fail(FileError::of("was replaced during the save"));
  }
  std::string directory_error;
  std::string state_error;
  for (int place = 0; place < 2 && copy_fd_ < 0; ++place) {
    int dir_fd = dir_fd_;
    std::string base = target_.name;
    std::string where = target_.directory;
    if (place == 1) {
      where = state_directory();
      if (where.empty()) {
        state_error = "there is no state directory";
        break;
      }
      dir_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd < 0) {
        state_error = std::strerror(errno);
        break;
      }
      base = state_name_for(target_.directory, target_.name);
    }
    std::string entry;
    const int out = create_copy(dir_fd, base, &entry);
    bool ok = out >= 0 && copy_bytes(in, out) && ::fsync(out) == 0;
    const int error = errno;
    if (ok) {
      flush_directory(dir_fd);
      ::fchown(out, info.st_uid, info.st_gid);
      const bool attributes_kept = copy_attributes(in, out);
      // A copy that lacks the file's ACL gets no more than the owner's permissions.
      ::fchmod(out, info.st_mode & (attributes_kept ? 0777 : 0700));
      copy_fd_ = out;
      copy_dir_fd_ = dir_fd;
      copy_entry_ = entry;
      copy_shown_ = place == 0 ? join(target_.directory, entry) : where + "/" + entry;
      break;
    }
    if (out >= 0) {
      ::close(out);
      ::unlinkat(dir_fd, entry.c_str(), 0);
    }
    if (dir_fd != dir_fd_) ::close(dir_fd);
    (place == 0 ? directory_error : state_error) = std::strerror(error);
  }
  ::close(in);
  if (copy_fd_ < 0) {
    return fail(FileError::of("no copy of the old file could be made, beside it (" + directory_error +
                              ") or in the state directory (" + state_error + ")"));
  }
  keep_copy_ = changed_;
  return true;
}

// Writes every byte of the file open at `from_fd` over the old file, and flushes it.
bool FileReplacement::write_in_place_from(int from_fd) {
  if (::ftruncate(target_fd_, 0) != 0 || ::lseek(target_fd_, 0, SEEK_SET) != 0 ||
      !copy_bytes(from_fd, target_fd_) || ::fsync(target_fd_) != 0)
    return false;
  struct stat info {};
  if (::fstat(target_fd_, &info) == 0) committed_ = FileIdentity::of(info);
  return true;
}

bool FileReplacement::restore_from_copy() {
  if (copy_fd_ < 0) return false;
  restored_ = write_in_place_from(copy_fd_);
  if (restored_ && !keep_copy_) {
    ::unlinkat(copy_dir_fd_, copy_entry_.c_str(), 0);
    copy_shown_.clear();
  }
  return restored_;
}

bool FileReplacement::rename_into_place() {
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
      error_ = FileError::system(errno);
      temp_name_.clear();
      return false;
    }
  }
  if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_.name.c_str()) != 0) {
    error_ = FileError::system(errno);
    return false;
  }
  temp_name_.clear();
  temporary_armed = 0;
  return true;
}

bool FileReplacement::commit(bool written) {
  if (fd_ < 0) return false;
  if (way_ == SaveWay::IN_PLACE) {
    if (written && ::fsync(fd_) != 0) {
      error_ = FileError::system(errno);
      written = false;
    }
    if (!written) {
      restore_from_copy();
      discard();
      return false;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) committed_ = FileIdentity::of(info);
    if (!keep_copy_) ::unlinkat(copy_dir_fd_, copy_entry_.c_str(), 0);
    committed_ok_ = true;
    discard();
    return true;
  }
  if (!written) {
    discard();
    return false;
  }
  if (::fsync(fd_) != 0) {
    error_ = FileError::system(errno);
    discard();
    return false;
  }
  if (target_.exists) {
    // Right before the rename, under the lock: is the file still the one this run knows?
    struct stat now {};
    if (::fstatat(dir_fd_, target_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != target_.info.st_dev || now.st_ino != target_.info.st_ino) {
      error_ = FileError::of("was replaced by another program during the save");
      discard();
      return false;
    }
    target_.info = now;
    changed_ = !known_ || *known_ != FileIdentity::of(now);
  }
  if (target_.exists && changed_) {
    if (!keep_backup_of(dir_fd_, target_.name, target_.info.st_mode & 0777, &copy_entry_)) {
      error_ = errno == EEXIST ? FileError::of("every backup name from .bak to .bak.999 is taken")
                               : FileError::system(errno);
      discard();
      return false;
    }
    copy_shown_ = join(target_.directory, copy_entry_);
    keep_copy_ = true;
  }
  if (!rename_into_place()) {
    const int error = error_.code;
    if (!target_.exists || (error != EBUSY && error != EXDEV && error != EPERM)) {
      discard();
      return false;
    }
    // A mount point (a file bound over another, as containers do) cannot be renamed
    // over: the new version is copied into it instead, after a copy of the old one.
    if (!copy_entry_.empty()) ::unlinkat(dir_fd_, copy_entry_.c_str(), 0);
    copy_entry_.clear();
    copy_shown_.clear();
    error_ = FileError{};
    in_place_reason_ = std::string("it cannot be renamed over (") + std::strerror(error) + ")";
    way_ = SaveWay::IN_PLACE;
    hold_signals();
    if (!copy_old_file()) {
      discard();
      return false;
    }
    if (!write_in_place_from(fd_)) {
      error_ = FileError::system(errno);
      restore_from_copy();
      discard();
      return false;
    }
    if (!keep_copy_) ::unlinkat(copy_dir_fd_, copy_entry_.c_str(), 0);
    committed_ok_ = true;
    discard();
    return true;
  }
  // The rename is done: the new file is in place even if the directory cannot be flushed.
  flush_directory(dir_fd_);
  struct stat info {};
  if (::fstat(fd_, &info) == 0) committed_ = FileIdentity::of(info);
  committed_ok_ = true;
  discard();
  return true;
}

void FileReplacement::hold_signals() {
  if (signals_held_) return;
  const sigset_t held = interrupt_set();
  signals_held_ = ::sigprocmask(SIG_BLOCK, &held, &previous_mask_) == 0;
}

void FileReplacement::release_signals() {
  if (signals_held_) ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
  signals_held_ = false;
}

void FileReplacement::discard() {
  // Written in place and neither committed nor restored (an exception left the save):
  // the old file goes back.
  if (way_ == SaveWay::IN_PLACE && fd_ >= 0 && fd_ == target_fd_ && !committed_ok_ && !restored_)
    restore_from_copy();
  if (fd_ >= 0 && fd_ != target_fd_) ::close(fd_);
  fd_ = -1;
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  if (copy_fd_ >= 0) ::close(copy_fd_);
  copy_fd_ = -1;
  if (copy_dir_fd_ >= 0 && copy_dir_fd_ != dir_fd_) ::close(copy_dir_fd_);
  copy_dir_fd_ = -1;
  if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  temporary_armed = 0;
  restore_handlers();
  if (dir_fd_ >= 0) ::close(dir_fd_);  // and with it the lock
  dir_fd_ = -1;
  if (file_size_signal_ignored_) ::sigaction(SIGXFSZ, &previous_file_size_action_, nullptr);
  file_size_signal_ignored_ = false;
  release_signals();
}
