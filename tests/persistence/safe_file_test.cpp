#include "persistence/safe_file.hpp"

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
#include <random>
#include <string>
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
