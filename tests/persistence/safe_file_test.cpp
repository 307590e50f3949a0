#include "persistence/safe_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "persistence/knowledge_file.hpp"
#include "support/fixture.hpp"

namespace {

using Names = std::vector<std::string>;

const std::string CANNOT_READ = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
const std::string CANNOT_WRITE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!";
constexpr uid_t NOBODY = 65534;
const std::string TWO_LINES = "3\na b c 1 0 !NULL!\nd e f 1 1 !NULL!\n!END!";

bool is_root() { return ::geteuid() == 0; }


// The kind of file `path` is, without following a link.
std::string kind_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISREG(info.st_mode)) return "file";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (S_ISCHR(info.st_mode)) return "device";
  return "other";
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

class SafeFileTest : public KnowledgeFixture {
 protected:
  void SetUp() override {
    KnowledgeFixture::SetUp();
    ordstructslista_free(learn("hej du"));
  }
  void TearDown() override {
    file_replacement_name_temporaries(false);
    KnowledgeFixture::TearDown();
  }
  static std::string saved() {
    return printed_by([] { save(); });
  }
  static std::string loaded() {
    ordstruct_release_all();
    return printed_by([] { load(); });
  }
  // Runs `body` in a new subdirectory `name` of the test's directory.
  static void inside(const std::string& name, const std::function<void()>& body) {
    ASSERT_TRUE(std::filesystem::create_directory(name));
    ASSERT_EQ(::chdir(name.c_str()), 0);
    body();
    ASSERT_EQ(::chdir(".."), 0);
  }
};

const char SAVED_HEJ_DU[] =
    "3\n!NULL! !NULL! hej 1 0 !NULL!\n!NULL! hej du 1 1 !NULL!\nhej du !NULL! 1 2 !NULL!\n!END!";
// TWO_LINES read, "hej du" learned and saved.
const char SAVED_TWO_LINES_HEJ_DU[] =
    "3\na b c 1 0 !NULL!\n!NULL! !NULL! hej 1 2 !NULL!\n!NULL! hej du 1 3 !NULL!\nd e f 1 1 !NULL!"
    "\nhej du !NULL! 1 4 !NULL!\n!END!";

// Where the name stands for anything but a regular file (or for nothing yet), saving
// fails and changes nothing, and reading gives the reading message at once.
TEST_F(SafeFileTest, OnlyRegularFilesAreReadAndReplaced) {
  const struct {
    const char* label;
    std::function<void()> make;
    bool needs_root;
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("language.txt", 0644), 0); }, false},
      {"a link to a FIFO",
       [] {
         ASSERT_EQ(::mkfifo("pipe", 0644), 0);
         ASSERT_EQ(::symlink("pipe", "language.txt"), 0);
       },
       false},
      {"a link to a socket",
       [] {
         make_socket("socket");
         ASSERT_EQ(::symlink("socket", "language.txt"), 0);
       },
       false},
      {"a link to a directory",
       [] {
         ASSERT_EQ(::mkdir("dir", 0755), 0);
         ASSERT_EQ(::symlink("dir", "language.txt"), 0);
       },
       false},
      {"links that go round",
       [] {
         ASSERT_EQ(::symlink("other", "language.txt"), 0);
         ASSERT_EQ(::symlink("language.txt", "other"), 0);
       },
       false},
      {"a link into a missing directory",
       [] { ASSERT_EQ(::symlink("missing/language.txt", "language.txt"), 0); }, false},
      {"a device node", [] { ASSERT_EQ(::mknod("language.txt", S_IFCHR | 0666, makedev(1, 3)), 0); },
       true},
      {"a link to a device node",
       [] {
         ASSERT_EQ(::mknod("zero", S_IFCHR | 0666, makedev(1, 5)), 0);
         ASSERT_EQ(::symlink("zero", "language.txt"), 0);
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !is_root()) {
      std::printf("skipped '%s': making a device node needs root\n", c.label);
      continue;
    }
    inside("case" + std::to_string(n++), [&] {
      c.make();
      const Names before = names_in();
      std::vector<std::string> kinds;
      for (const std::string& name : before) kinds.push_back(kind_of(name));
      EXPECT_EQ(loaded(), CANNOT_READ);
      EXPECT_EQ(language, nullptr);
      ordstructslista_free(learn("hej du"));
      EXPECT_EQ(saved(), CANNOT_WRITE);
      EXPECT_EQ(names_in(), before);
      for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(kind_of(before[i]), kinds[i]);
    });
  }
}

// A link whose target does not exist yet: the target is made through it, the link stays.
TEST_F(SafeFileTest, ADanglingLinkGetsItsTarget) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::symlink("sub/target.txt", "language.txt"), 0);
  EXPECT_EQ(saved(), "");
  EXPECT_EQ(kind_of("language.txt"), "link");
  EXPECT_EQ(read_file("sub/target.txt"), SAVED_HEJ_DU);
  EXPECT_EQ(names_in(), (Names{"language.txt", "sub"}));
  EXPECT_EQ(names_in("sub"), (Names{"target.txt"}));
  // A second save replaces the target, not the link, and keeps no backup.
  EXPECT_EQ(saved(), "");
  EXPECT_EQ(kind_of("language.txt"), "link");
  EXPECT_EQ(names_in("sub"), (Names{"target.txt"}));
}

// In a sticky, world-writable directory a link is followed only when it belongs to
// this user or to the directory's owner, as the system's protected-symlinks rule does.
TEST_F(SafeFileTest, LinksInASharedStickyDirectory) {
  if (!is_root()) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_EQ(::mkdir("private", 0700), 0);
  write_file("private/secret", "root's own");
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  ASSERT_EQ(::chmod("shared", 01777), 0);
  ASSERT_EQ(::symlink((directory + "/private/secret").c_str(), "shared/language.txt"), 0);
  ASSERT_EQ(::chdir("shared"), 0);
  ASSERT_EQ(::lchown("language.txt", NOBODY, NOBODY), 0);
  EXPECT_EQ(loaded(), CANNOT_READ);
  ordstructslista_free(learn("hej du"));
  EXPECT_EQ(saved(), CANNOT_WRITE);
  EXPECT_EQ(read_file("../private/secret"), "root's own");
  EXPECT_EQ(names_in(), (Names{"language.txt"}));
  // The directory's owner's link is followed, and so is this user's own.
  for (const uid_t dir_owner : {NOBODY, uid_t{0}}) {
    ASSERT_EQ(::chown(".", dir_owner, dir_owner), 0);
    ASSERT_EQ(::lchown("language.txt", dir_owner, dir_owner), 0);
    write_file("../private/secret", "root's own");
    EXPECT_EQ(saved(), "") << "owner " << dir_owner;
    EXPECT_EQ(read_file("../private/secret"), SAVED_HEJ_DU);
  }
  ASSERT_EQ(::chdir(".."), 0);
}

// A relative link target starts from the directory that holds the link, wherever the
// links that led there stood; what the links lead to is read at start and replaced by
// the save, and a file where a wrong reading of the links would land is left alone.
TEST_F(SafeFileTest, RelativeLinkTargetsStartFromTheLinksDirectory) {
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // name, target, made in order
    std::vector<std::string> directories;
    std::string target;
  } cases[] = {
      {"a link beside its target", {{"sub/link", "k.txt"}, {"language.txt", "sub/link"}}, {"sub"},
       "sub/k.txt"},
      {"a target up from the link's directory",
       {{"sub/link", "../other/k.txt"}, {"language.txt", "sub/link"}}, {"sub", "other"},
       "other/k.txt"},
      {"up from a directory reached through a link",
       {{"a/b/link", "../k.txt"}, {"dl", "a/b"}, {"language.txt", "dl/link"}}, {"a", "a/b"}, "a/k.txt"},
      {"links to links to a directory",
       {{"d1", "sub"}, {"d2", "d1"}, {"language.txt", "d2/k.txt"}}, {"sub"}, "sub/k.txt"},
      {"a relative link reached by an absolute one",
       {{"sub/link", "k.txt"}, {"language.txt", "@/sub/link"}}, {"sub"}, "sub/k.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    inside("case" + std::to_string(n++), [&] {
      for (const std::string& dir : c.directories) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      const std::string here = std::filesystem::current_path().string();
      for (const auto& [name, target] : c.links) {
        const std::string text = target[0] == '@' ? here + target.substr(1) : target;
        ASSERT_EQ(::symlink(text.c_str(), name.c_str()), 0) << name;
      }
      write_file(c.target, TWO_LINES);
      write_file("k.txt", "decoy");
      const Names before = names_in();
      EXPECT_EQ(loaded(), "");
      EXPECT_EQ(list_words(), (Names{"a b c", "d e f"}));
      ordstructslista_free(learn("hej du"));
      EXPECT_EQ(saved(), "");
      EXPECT_EQ(read_file(c.target), SAVED_TWO_LINES_HEJ_DU);
      EXPECT_EQ(read_file("k.txt"), "decoy");
      EXPECT_EQ(names_in(), before);  // no backup: the file was read whole
      for (const auto& link : c.links) EXPECT_EQ(kind_of(link.first), "link") << link.first;
    });
  }
}

// Whether a name is a link, for each of `path`'s leading parts and the whole.
bool has_link_in(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    struct stat info {};
    const std::string part = path.substr(0, end);
    if (!part.empty() && ::lstat(part.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
    if (end == std::string::npos) return false;
  }
}

// Random trees of directories, files and links (relative and absolute, to files, to
// directories, dangling, going round, with "." and ".." and doubled or trailing
// slashes): where the system finds a file, resolving finds the same one by a path with
// no links in it; where the system would make a file through a dangling link,
// resolving names the place it would make it; and where the system can neither open
// nor make a file, resolving finds nothing. An absolute path starts at the tree, and
// the trees stand so deep in the test's directory that no chain of ".." leaves it: a
// path of three names and the targets of the at most 40 links it meets, three names
// each, hold fewer than 130 of them.
TEST_F(SafeFileTest, ResolvingFindsWhatTheSystemFinds) {
  const std::vector<std::string> directories = {".", "d0", "d1", "d0/d2", "d1/d3"};
  const std::vector<std::string> pieces = {"",   "..", ".",  "d0", "d1", "d2", "d3", "f",
                                           "l0", "l1", "l2", "missing"};  // "" first
  std::string deep = "x";
  for (int depth = 1; depth < 130; ++depth) deep += "/x";
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  std::mt19937 random(24);
  int found = 0, made = 0, refused = 0;
  for (int round = 0; round < 60; ++round) {
    inside("round" + std::to_string(round), [&] {
      const std::string top = std::filesystem::current_path().string();
      const auto some_path = [&] {
        const bool absolute = random() % 6 == 0;
        std::string path = absolute ? top : "";
        const int parts = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < parts; ++i) {
          // A relative path never starts with a slash.
          const std::size_t piece = i == 0 && !absolute ? 1 + random() % (pieces.size() - 1)
                                                        : random() % pieces.size();
          path += (i > 0 || absolute ? "/" : "") + pieces[piece];
        }
        if (random() % 8 == 0) path += "/";
        return path;
      };
      for (const std::string& dir : directories) {
        if (dir != ".") {
          ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        }
        if (random() % 3 != 0) write_file(dir + "/f", "3\n!END!");
      }
      for (const std::string& dir : directories)
        for (const char* link : {"l0", "l1", "l2"}) {
          std::string target = some_path();
          if (!target.empty()) {
            ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + link).c_str()), 0);
          }
        }
      for (int query = 0; query < 60; ++query) {
        const std::string path = some_path();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + path);
        const std::optional<ResolvedFile> file = resolve_file(path.c_str());
        struct stat system {};
        const bool system_found = ::stat(path.c_str(), &system) == 0;
        if (file && file->exists) {
          ++found;
          ASSERT_TRUE(system_found);
          EXPECT_EQ(file->info.st_ino, system.st_ino);
          EXPECT_EQ(file->info.st_dev, system.st_dev);
          EXPECT_FALSE(has_link_in(file->directory + "/" + file->name)) << file->directory;
          continue;
        }
        // Making the file as the system would, through the links.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
        struct stat made_info {};
        if (fd >= 0) ::fstat(fd, &made_info);
        if (fd >= 0) ::close(fd);
        if (!file) {
          ++refused;
          EXPECT_LT(fd, 0) << "the system made or opened a file";
          continue;
        }
        ++made;
        EXPECT_FALSE(system_found);
        ASSERT_GE(fd, 0) << "the system could not make the file";
        const std::string place = file->directory + "/" + file->name;
        struct stat info {};
        EXPECT_EQ(::lstat(place.c_str(), &info), 0) << place;
        EXPECT_EQ(info.st_ino, made_info.st_ino) << place;
        EXPECT_FALSE(has_link_in(place)) << place;
        ::unlink(place.c_str());
      }
    });
  }
  ASSERT_EQ(::chdir(directory.c_str()), 0);
  // The trees gave every outcome many times.
  EXPECT_GT(found, 200);
  EXPECT_GT(made, 100);
  EXPECT_GT(refused, 200);
  std::printf("found %d, made %d, refused %d\n", found, made, refused);
}

// A directory link planted by another user in a sticky, world-writable directory is not
// followed on the way to the file either, unless it belongs to whoever runs the program
// or to the directory's owner: the file behind it is neither read nor replaced.
TEST_F(SafeFileTest, ADirectoryLinkInASharedStickyDirectory) {
  if (!is_root()) GTEST_SKIP() << "giving a link to another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t OTHER = 65533;
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  const struct {
    const char* label;
    uid_t link_owner;
    uid_t directory_owner;
    bool as_nobody;
    bool followed;
  } cases[] = {
      {"another user's link, run by root", NOBODY, 0, false, false},
      {"the directory owner's link, run by root", NOBODY, NOBODY, false, true},
      {"root's own link", 0, NOBODY, false, true},
      {"the user's own link, run by the user", NOBODY, 0, true, true},
      {"another user's link, run by the user", OTHER, 0, true, false},
      {"the directory owner's link, run by the user", 0, 0, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    inside("case" + std::to_string(n++), [&] {
      ASSERT_EQ(::mkdir("private", 0755), 0);
      ASSERT_EQ(::chown("private", NOBODY, NOBODY), 0);
      write_file("private/kb.txt", TWO_LINES);
      ASSERT_EQ(::chown("private/kb.txt", NOBODY, NOBODY), 0);
      ASSERT_EQ(::mkdir("shared", 0755), 0);
      ASSERT_EQ(::chmod("shared", 01777), 0);
      ASSERT_EQ(::chown("shared", c.directory_owner, c.directory_owner), 0);
      ASSERT_EQ(::symlink("../private", "shared/sub"), 0);
      ASSERT_EQ(::lchown("shared/sub", c.link_owner, c.link_owner), 0);
      ASSERT_EQ(::symlink("shared/sub/kb.txt", "language.txt"), 0);
      const std::string out = run_program("hej du\n#save\n#quit\n", c.as_nobody);
      EXPECT_EQ(out.find(CANNOT_READ) == std::string::npos, c.followed) << out;
      EXPECT_EQ(out.find(CANNOT_WRITE) == std::string::npos, c.followed) << out;
      EXPECT_EQ(read_file("private/kb.txt"), c.followed ? SAVED_TWO_LINES_HEJ_DU : TWO_LINES);
      EXPECT_EQ(names_in("private"), (Names{"kb.txt"}));
      EXPECT_EQ(names_in("shared"), (Names{"sub"}));
      EXPECT_EQ(names_in(), (Names{"language.txt", "private", "shared"}));
      EXPECT_EQ(status_of("private/kb.txt").st_uid, NOBODY);
    });
  }
}

// The new file keeps the old one's permission bits (never set-user-ID, set-group-ID or
// sticky) and its owner and group; a new file gets the usual permissions.
TEST_F(SafeFileTest, PermissionsAndOwnerAreKept) {
  const mode_t mask = ::umask(022);
  EXPECT_EQ(saved(), "");
  EXPECT_EQ(status_of("language.txt").st_mode & 07777, 0644u);
  for (const mode_t mode : {0600, 0640, 0444, 0604}) {
    ASSERT_EQ(::chmod("language.txt", mode), 0);
    EXPECT_EQ(saved(), "");
    EXPECT_EQ(status_of("language.txt").st_mode & 07777, mode);
  }
  if (is_root()) {
    ASSERT_EQ(::chown("language.txt", NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod("language.txt", 06755), 0);
    EXPECT_EQ(saved(), "");
    const struct stat info = status_of("language.txt");
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, NOBODY);
    EXPECT_EQ(info.st_gid, NOBODY);
  } else {
    std::printf("skipped the owner case: giving a file to another user needs root\n");
  }
  EXPECT_EQ(read_file(), SAVED_HEJ_DU);
  ::umask(mask);
}

// A name standing where a save puts its named temporary file, another user's file or a
// link to a file elsewhere, is never opened, emptied or put in the file's place: the save
// either leaves everything as it was or puts its own new file in place.
TEST_F(SafeFileTest, APlantedTemporaryNameIsNeverTakenOver) {
  const std::string planted = "language.txt.prata-tmp." + std::to_string(::getpid());
  const struct {
    const char* label;
    std::function<void()> make;
    std::string holder;  // the file whose bytes the planted name stands for
    bool needs_root;
  } cases[] = {
      {"another user's file",
       [&] {
         write_file(planted, "planted");
         ASSERT_EQ(::chown(planted.c_str(), NOBODY, NOBODY), 0);
       },
       planted, true},
      {"a link to a file elsewhere",
       [&] {
         write_file("elsewhere", "planted");
         ASSERT_EQ(::symlink("elsewhere", planted.c_str()), 0);
       },
       "elsewhere", false},
  };
  file_replacement_name_temporaries(true);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !is_root()) {
      std::printf("skipped '%s': giving a file to another user needs root\n", c.label);
      continue;
    }
    inside("case" + std::to_string(n++), [&] {
      write_file(TWO_LINES);
      EXPECT_EQ(loaded(), "");
      ordstructslista_free(learn("hej du"));
      c.make();
      const Names before = names_in();
      const struct stat planted_before = status_of(planted);
      const std::string out = saved();
      EXPECT_TRUE(out.empty() || out == CANNOT_WRITE) << out;
      const struct stat planted_after = status_of(planted);
      EXPECT_EQ(planted_after.st_ino, planted_before.st_ino);
      EXPECT_EQ(planted_after.st_uid, planted_before.st_uid);
      EXPECT_EQ(planted_after.st_mode, planted_before.st_mode);
      EXPECT_EQ(read_file(c.holder), "planted");
      EXPECT_NE(status_of("language.txt").st_ino, planted_before.st_ino);
      EXPECT_EQ(read_file(), out.empty() ? SAVED_TWO_LINES_HEJ_DU : TWO_LINES);
      EXPECT_EQ(names_in(), before);
    });
  }
}

// As an ordinary user: a file this user may not write is not replaced; the user's own
// file is, and so is another user's file the user may write, in place.
TEST_F(SafeFileTest, AnOrdinaryUserReplacesOnlyWhatItMayWrite) {
  if (!is_root()) GTEST_SKIP() << "running as another user needs root";
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  ASSERT_EQ(::chown(directory.c_str(), NOBODY, NOBODY), 0);
  const std::string input = "hej du\n#save\n#quit\n";
  const struct {
    const char* label;
    mode_t mode;
    uid_t owner;
    bool replaced;
  } cases[] = {
      {"read-only file of the user", 0444, NOBODY, false},
      {"root's private file", 0600, 0, false},
      {"root's file the user may write", 0666, 0, true},  // in place: a new file could not keep its owner
      {"the user's own file", 0640, NOBODY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(TWO_LINES);
    ASSERT_EQ(::chown("language.txt", c.owner, c.owner), 0);
    ASSERT_EQ(::chmod("language.txt", c.mode), 0);
    const std::string out = run_program(input, true);
    EXPECT_EQ(out.find(CANNOT_WRITE) != std::string::npos, !c.replaced) << out;
    const struct stat info = status_of("language.txt");
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(read_file() == TWO_LINES, !c.replaced);
    EXPECT_EQ(names_in(), (Names{"language.txt"}));
    ASSERT_EQ(::unlink("language.txt"), 0);
  }
}

// Temporary files left by runs that no longer exist are removed at the next save;
// those of a living process, another file's or another user's are left alone.
TEST_F(SafeFileTest, LeftoverTemporaryFilesAreRemoved) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // its id now names no process
  const std::string dead = std::to_string(child);
  const std::string living = std::to_string(::getppid());
  const Names kept = {"language.txt", "language.txt.prata-tmp." + living,
                      "language.txt.prata-tmp.x" + dead, "other.txt.prata-tmp." + dead};
  for (const std::string& name : kept) write_file(name, "x");
  write_file("language.txt.prata-tmp." + dead, "half a file");
  Names expected = kept;
  if (is_root()) {
    write_file("foreign", "x");
    ASSERT_EQ(::chown("foreign", NOBODY, NOBODY), 0);
    ASSERT_EQ(::rename("foreign", ("language.txt.prata-tmp.1" + dead).c_str()), 0);
    expected.push_back("language.txt.prata-tmp.1" + dead);
  }
  std::sort(expected.begin(), expected.end());
  // The file was never read: it is kept as a backup.
  EXPECT_EQ(saved(), "");
  expected.insert(std::lower_bound(expected.begin(), expected.end(), "language.txt.bak"),
                  "language.txt.bak");
  EXPECT_EQ(names_in(), expected);
}

// A signal that ends the program while a named temporary file is written removes the
// file first; the knowledge file is the whole old one or the whole new one.
TEST_F(SafeFileTest, InterruptingSignalsRemoveANamedTemporaryFile) {
  for (int i = 0; i < 3000; ++i)
    ordstructslista_free(learn("rad " + std::to_string(i) + " med ord " + std::to_string(i * 7)));
  ASSERT_EQ(saved(), "");
  const std::string whole = read_file();
  std::mt19937 random(14);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " round " + std::to_string(round));
      std::fflush(stdout);
      const pid_t child = ::fork();
      if (child == 0) {
        ::signal(sig, SIG_DFL);
        file_replacement_name_temporaries(true);
        for (;;) save();
      }
      ASSERT_GT(child, 0);
      ::usleep(2000 + random() % 20000);
      ::kill(child, sig);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(names_in(), (Names{"language.txt"}));
      EXPECT_EQ(read_file(), whole);
      EXPECT_EQ(loaded(), "");  // this run now knows the file the child wrote
    }
  }
}

}  // namespace
