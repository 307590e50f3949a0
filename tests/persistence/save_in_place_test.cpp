// A save renames a new file into place only when that loses nothing of what the file
// is; otherwise it copies the old file first and writes in place. Saves take turns under
// the directory's lock, temporary names cannot be taken by another process, and every
// failed open says why on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "persistence/knowledge_file.hpp"
#include "persistence/safe_file.hpp"
#include "support/fixture.hpp"

namespace {

using Names = std::vector<std::string>;

const std::string CANNOT_READ = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
const std::string CANNOT_WRITE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!";
const std::string BYE = "Hejd\xe5!";
constexpr uid_t NOBODY = 65534;
const std::string TWO_LINES = "3\na b c 1 0 !NULL!\nd e f 1 1 !NULL!\n!END!";
const std::string SESSION = "hej du\n#save\n#quit\n";

bool is_root() { return ::geteuid() == 0; }

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string attribute_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "" : std::string(value, static_cast<std::size_t>(got));
}

int flags_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

// An access ACL in the system's extended attribute layout: the owner rw, the user 65534
// rw, the owning group nothing, the mask rw, others nothing (mode 0660).
std::string acl_for_nobody() {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the layout's version
  const struct { std::uint16_t tag, perm; std::uint32_t id; } entries[] = {
      {0x01, 6, 0xffffffff}, {0x02, 6, NOBODY}, {0x04, 0, 0xffffffff}, {0x10, 6, 0xffffffff},
      {0x20, 0, 0xffffffff}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return acl;
}

class SaveInPlaceTest : public KnowledgeFixture {
 protected:
  void TearDown() override {
    file_lock_patience(5000);
    file_replacement_name_temporaries(false);
    ::chmod(directory.c_str(), 0700);
    KnowledgeFixture::TearDown();
  }
  // What `fn` writes to standard error.
  static std::string errors_of(const std::function<void()>& fn) {
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(capture);
    std::string out;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, capture)) > 0;) out.append(block, got);
    std::fclose(capture);
    return out;
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

const char SAVED_HEJ_DU_AFTER_TWO_LINES[] = "\n!NULL! hej du 1 ";

// A second hard link: both names get the new knowledge, through the same file; the copy
// made first goes once the new file is whole. A file not read whole keeps its copy as
// its backup, once.
TEST_F(SaveInPlaceTest, AHardLinkedFileIsWrittenInPlace) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "read whole");
    write_file(damaged ? "3\nbroken" : TWO_LINES);
    ASSERT_EQ(::link("language.txt", "second"), 0);
    const ino_t inode = status_of("language.txt").st_ino;
    EXPECT_EQ(run_program("hej du\n#save\n#save\n#quit\n"), ">>\n>>>hej du \n>>>\n>>>\n>" + BYE);
    EXPECT_EQ(status_of("language.txt").st_ino, inode);
    EXPECT_EQ(status_of("language.txt").st_nlink, 2u);
    EXPECT_EQ(read_file("second"), read_file());
    EXPECT_TRUE(has(read_file(), SAVED_HEJ_DU_AFTER_TWO_LINES)) << read_file();
    const std::string copied =
        "prata: language.txt: written in place, since it has 2 links; the old file was copied to"
        " language.txt.bak first, and the copy removed once the new one was whole\n";
    if (damaged) {
      EXPECT_EQ(names_in(), (Names{"language.txt", "language.txt.bak", "second"}));
      EXPECT_EQ(read_file("language.txt.bak"), "3\nbroken");
      EXPECT_TRUE(has(errors,
                      "prata: language.txt was not read whole when this run started; the file was kept"
                      " as language.txt.bak\nprata: language.txt: written in place, since it has 2 links;"
                      " the old file is kept in language.txt.bak\n"))
          << errors;
      // The second save knows the file: its copy (the next free name) goes.
      EXPECT_TRUE(errors.ends_with(
          "prata: language.txt: written in place, since it has 2 links; the old file was copied to"
          " language.txt.bak.1 first, and the copy removed once the new one was whole\n"))
          << errors;
    } else {
      EXPECT_EQ(names_in(), (Names{"language.txt", "second"}));
      EXPECT_EQ(errors, copied + copied);
    }
    for (const char* name : {"language.txt", "language.txt.bak", "second"}) std::filesystem::remove(name);
  }
}

// What the file is stays: a rename where a new file can be given all of it, a write in
// place where it cannot. Each case as the user 65534 or as root, in a directory of
// root's that the user may not write unless said.
TEST_F(SaveInPlaceTest, OwnerGroupModeAclAttributesAndFlagsAreKept) {
  if (!is_root()) GTEST_SKIP() << "giving files to other users and security attributes need root";
  write_file("probe", "x");
  if (::setxattr("probe", "user.probe", "1", 1, 0) != 0 ||
      ::setxattr("probe", "security.probe", "1", 1, 0) != 0 ||
      ::setxattr("probe", "system.posix_acl_access", acl_for_nobody().data(), acl_for_nobody().size(), 0) != 0)
    GTEST_SKIP() << "the file system of the test's directory has no user or security attributes or ACLs: "
                 << std::strerror(errno);
  std::filesystem::remove("probe");
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  const struct {
    const char* label;
    bool as_nobody;
    bool directory_writable;  // by the user 65534
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* attribute;  // set on the file, when not null
    bool acl;
    bool no_dump;
    bool renamed;
    const char* reason;  // why it was written in place
  } cases[] = {
      {"root's file with an ACL, attributes and chattr +d", false, false, 0, 0, 0640, "user.note", true, true,
       true, ""},
      {"the named user of the ACL saves", true, false, 0, 0, 0640, nullptr, true, false, false,
       "no new file can be made in its directory (Permission denied)"},
      {"nobody:root 0640 saved by nobody", true, true, NOBODY, 0, 0640, nullptr, false, false, false,
       "a new file could not be given its owner and group"},
      // An attribute the user may read but not set (trusted.* ones it cannot even see).
      {"nobody's file with a security attribute", true, true, NOBODY, NOBODY, 0644, "security.note", false, false,
       false, "a new file could not be given its ACL, extended attributes or attribute flags"},
      {"nobody's plain file", true, true, NOBODY, NOBODY, 0644, nullptr, false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(::chown(directory.c_str(), c.directory_writable ? NOBODY : 0, 0), 0);
    write_file(TWO_LINES);
    ASSERT_EQ(::chown("language.txt", c.owner, c.group), 0);
    ASSERT_EQ(::chmod("language.txt", c.mode), 0);
    if (c.attribute != nullptr) { ASSERT_EQ(::setxattr("language.txt", c.attribute, "kept", 4, 0), 0); }
    const std::string acl = acl_for_nobody();
    if (c.acl) { ASSERT_EQ(::setxattr("language.txt", "system.posix_acl_access", acl.data(), acl.size(), 0), 0); }
    bool flags_held = false;
    if (c.no_dump) {
      const int fd = ::open("language.txt", O_RDONLY);
      int flags = 0;
      flags_held = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_NODUMP_FL) &&
                   ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::close(fd);
      if (!flags_held) std::printf("skipped chattr +d: %s\n", std::strerror(errno));
    }
    const struct stat before = status_of("language.txt");
    const std::string out = run_program(SESSION, c.as_nobody);
    EXPECT_EQ(out, ">>\n>>>hej du \n>>>\n>" + BYE);
    EXPECT_TRUE(has(read_file(), SAVED_HEJ_DU_AFTER_TWO_LINES)) << read_file();
    const struct stat after = status_of("language.txt");
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    if (c.attribute != nullptr) { EXPECT_EQ(attribute_of("language.txt", c.attribute), "kept"); }
    if (c.acl) { EXPECT_EQ(attribute_of("language.txt", "system.posix_acl_access"), acl); }
    if (flags_held) { EXPECT_NE(flags_of("language.txt") & FS_NODUMP_FL, 0); }
    if (c.renamed)
      EXPECT_EQ(errors, "");
    else
      EXPECT_TRUE(has(errors, std::string("written in place, since ") + c.reason + "; the old file was copied to "))
          << errors;
    EXPECT_EQ(names_in(), (Names{"language.txt"}));
    std::filesystem::remove("language.txt");
  }
}

// Saves take turns: while another process holds the directory's lock a save waits, and
// one that cannot have it in time fails with the reason and changes nothing; a start
// waits the same way, for it never reads a file that a save is writing in place.
TEST_F(SaveInPlaceTest, ALockHeldByAnotherRun) {
  write_file(TWO_LINES);
  printed_by([] { load(); });
  ordstructslista_free(learn("hej du"));
  file_lock_patience(100);
  const int dir_fd = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(dir_fd, LOCK_EX), 0);
  std::string printed;
  std::string reason = errors_of([&printed] { printed = printed_by([] { save(); }); });
  EXPECT_EQ(printed, CANNOT_WRITE);
  EXPECT_EQ(reason,
            "prata: language.txt: another run of the program held the lock of its directory for the whole wait\n");
  EXPECT_EQ(read_file(), TWO_LINES);
  EXPECT_EQ(names_in(), (Names{"language.txt"}));
  ordstruct_release_all();
  reason = errors_of([&printed] { printed = printed_by([] { load(); }); });
  EXPECT_EQ(printed, CANNOT_READ);
  EXPECT_TRUE(has(reason, "held the lock")) << reason;
  ::close(dir_fd);
  // A reader that holds the lock shared for a moment: the save waits for it, then saves.
  printed_by([] { load(); });
  ordstructslista_free(learn("hej du"));
  file_lock_patience(5000);
  std::fflush(stdout);
  const pid_t reader = ::fork();
  if (reader == 0) {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_SH);
    ::usleep(300000);
    ::_exit(0);
  }
  ::usleep(50000);
  EXPECT_EQ(printed_by([] { save(); }), "");
  ::waitpid(reader, nullptr, 0);
  EXPECT_TRUE(has(read_file(), SAVED_HEJ_DU_AFTER_TWO_LINES));
}

// A file another run wrote after this run read it is kept, with its notice, also when
// this run writes in place: the check runs under the lock, right before the write.
TEST_F(SaveInPlaceTest, AFileAnotherRunSavedIsKeptBeforeAWriteInPlace) {
  write_file(TWO_LINES);
  ASSERT_EQ(::link("language.txt", "second"), 0);
  printed_by([] { load(); });
  // Another run, started at the same time, saves first.
  EXPECT_EQ(run_program("p q r\n#save\n#quit\n"), ">>\n>>>p q r \n>>>\n>" + BYE);
  const std::string theirs = read_file();
  ordstructslista_free(learn("hej du"));
  std::string printed;
  const std::string notices = errors_of([&printed] { printed = printed_by([] { save(); }); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(read_file("language.txt.bak"), theirs);
  EXPECT_EQ(notices,
            "prata: language.txt changed on disk since this run read or saved it; the file was kept as"
            " language.txt.bak\nprata: language.txt: written in place, since it has 2 links; the old file is"
            " kept in language.txt.bak\n");
  EXPECT_TRUE(has(read_file(), SAVED_HEJ_DU_AFTER_TWO_LINES));
  EXPECT_EQ(read_file("second"), read_file());
}

// A write in place that fails (here the file size limit) writes the old file back from
// its copy and says so; a rename that fails leaves no temporary file. Neither the file
// nor its names change.
TEST_F(SaveInPlaceTest, AFailedWriteLeavesTheOldFile) {
  for (int i = 0; i < 400; ++i) ordstructslista_free(learn("rad " + std::to_string(i) + " med ord"));
  for (const bool linked : {true, false}) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(linked ? "in place" : "by rename") + (named ? ", named" : ""));
      write_file(TWO_LINES);
      if (linked) { ASSERT_EQ(::link("language.txt", "second"), 0); }
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t child = ::fork();
      if (child == 0) {
        file_replacement_name_temporaries(named);
        const int err = ::open("../errors", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = ::open("../output", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::dup2(out, 1);
        ordstruct_release_all();
        printed_by([] { load(); });
        for (int i = 0; i < 400; ++i) ordstructslista_free(learn("rad " + std::to_string(i) + " med ord"));
        const struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int saved = save();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(saved == 0 ? 0 : 1);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(read_file("../output"), CANNOT_WRITE);
      const std::string reasons = read_file("../errors");
      if (linked)
        EXPECT_EQ(reasons,
                  "prata: language.txt: File too large\nprata: language.txt: the old file was written back"
                  " from its copy\n");
      else
        EXPECT_EQ(reasons, "prata: language.txt: File too large\n");
      EXPECT_EQ(read_file(), TWO_LINES);
      EXPECT_EQ(names_in(), linked ? (Names{"language.txt", "second"}) : (Names{"language.txt"}));
      std::filesystem::remove("second");
    }
  }
  std::filesystem::remove("../errors");
  std::filesystem::remove("../output");
}

// Temporary files are named with random digits and locked while written: a leftover is
// removed only when its lock is free, an old-style "<pid>" name only when that process
// is gone too; others' files and names are left alone, and never make a save fail.
TEST_F(SaveInPlaceTest, LeftoversAreRemovedOnlyWhenTheirWriterIsGone) {
  const std::string prefix = "language.txt.prata-tmp.";
  write_file(TWO_LINES);
  printed_by([] { load(); });
  ordstructslista_free(learn("hej du"));
  write_file(prefix + "1.0123456789abcdef", "dead: no lock");
  write_file(prefix + "1.fedcba9876543210", "alive: locked");
  write_file(prefix + "1", "old style, process 1 alive");
  write_file(prefix + "1.0123456789ABCDEF", "not a name the program makes");
  Names planted;
  if (is_root()) {
    for (int i = 0; i < 20; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%d.%016x", prefix.c_str(), i, i);
      write_file(name, "another user's");
      ASSERT_EQ(::chown(name, NOBODY, NOBODY), 0);
      planted.emplace_back(name);
    }
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(stdout);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open((prefix + "1.fedcba9876543210").c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  for (const bool named : {true, false}) {
    file_replacement_name_temporaries(named);
    EXPECT_EQ(printed_by([] { save(); }), "");
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  Names expected = {"language.txt", prefix + "1", prefix + "1.0123456789ABCDEF", prefix + "1.fedcba9876543210"};
  expected.insert(expected.end(), planted.begin(), planted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(), expected);
  EXPECT_TRUE(has(read_file(), SAVED_HEJ_DU_AFTER_TWO_LINES));
  // Its writer gone, the locked one goes at the next save.
  EXPECT_EQ(printed_by([] { save(); }), "");
  expected.erase(std::find(expected.begin(), expected.end(), prefix + "1.fedcba9876543210"));
  EXPECT_EQ(names_in(), expected);
}

// Each failed open is followed by one line on standard error with the reason, while
// standard output is as it always was. A missing file, as at every first start, needs
// none.
TEST_F(SaveInPlaceTest, AFailedOpenSaysWhy) {
  const struct {
    const char* label;
    std::function<void()> make;
    bool as_nobody;
    std::string load_reason;  // empty: none
    std::string save_reason;
  } cases[] = {
      {"no file", [] {}, false, "", ""},
      {"a directory", [] { ASSERT_EQ(::mkdir("language.txt", 0755), 0); }, false, "is a directory",
       "is a directory"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("language.txt", 0644), 0); }, false,
       "is not a regular file (a FIFO, a device or a socket)",
       "is not a regular file (a FIFO, a device or a socket)"},
      {"a file nobody may not read or write",
       [] {
         write_file(TWO_LINES);
         ASSERT_EQ(::chmod("language.txt", 0600), 0);
       },
       true, "Permission denied", "Permission denied"},
      {"a link that the rules do not follow",
       [] {
         ASSERT_EQ(::mkdir("shared", 0777), 0);
         ASSERT_EQ(::chmod("shared", 01777), 0);
         write_file("target", TWO_LINES);
         ASSERT_EQ(::symlink("../target", "shared/link"), 0);
         ASSERT_EQ(::lchown("shared/link", NOBODY, NOBODY), 0);
         ASSERT_EQ(::symlink("shared/link", "language.txt"), 0);
       },
       false,
       "a link that the rules do not follow (in a sticky, world-writable directory, owned by neither you nor"
       " the directory's owner)",
       "a link that the rules do not follow (in a sticky, world-writable directory, owned by neither you nor"
       " the directory's owner)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!is_root() && (c.as_nobody || std::string(c.label).find("link") != std::string::npos)) {
      std::printf("skipped '%s': needs root\n", c.label);
      continue;
    }
    const std::string sub = "case" + std::to_string(n++);
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    ASSERT_EQ(::chdir(sub.c_str()), 0);
    c.make();
    const std::string out = run_program("#save\n#quit\n", c.as_nobody);
    const bool saves = c.save_reason.empty();
    EXPECT_EQ(out, CANNOT_READ + ">>\n>" + (saves ? "" : CANNOT_WRITE) + ">>\n>" + BYE);
    std::string wanted;
    if (!c.load_reason.empty()) wanted += "prata: language.txt: " + c.load_reason + "\n";
    if (!saves) wanted += "prata: language.txt: " + c.save_reason + "\n";
    EXPECT_EQ(errors, wanted);
    ASSERT_EQ(::chdir(".."), 0);
  }
}

// The notice at start promises a backup only where a backup name is free; with no line
// to tell, it still says where reading stopped.
TEST_F(SaveInPlaceTest, TheStartNoticeKeepsItsPromises) {
  LoadReport report;
  report.opened = true;
  report.byte = 1998848;
  report.expected = "a count";
  report.found = "a read error";
  report.read_error = true;
  EXPECT_EQ(load_notice(report, "language.txt"),
            "prata: language.txt: reading stopped at byte offset 1998848: expected a count, found a read error;"
            " 0 records read; the file will be kept as language.txt.bak (or .bak.N when that is taken) at the"
            " next #save\n");
  write_file("3\nbroken");
  for (int i = 0; i < MAX_BACKUPS; ++i)
    write_file(i == 0 ? "language.txt.bak" : "language.txt.bak." + std::to_string(i), "taken");
  run_program("#quit\n");
  EXPECT_EQ(errors,
            "prata: language.txt: reading stopped at line 2, byte offset 8: expected the second word of a"
            " record, found the end of the file; 0 records read; every backup name from language.txt.bak to"
            " .bak.999 is taken, so no backup of it can be kept beside it\n");
}

}  // namespace

namespace {

// The check for a changed file runs right before the rename: a file another program
// wrote into while the new one was written is kept first; one it replaced is not
// replaced, and the save fails with the reason.
TEST_F(SaveInPlaceTest, TheCheckRunsRightBeforeTheRename) {
  write_file(TWO_LINES);
  struct stat info {};
  ASSERT_EQ(::stat("language.txt", &info), 0);
  const FileIdentity known = FileIdentity::of(info);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "written into");
    FileReplacement replacement;
    ASSERT_TRUE(replacement.begin("language.txt", known));
    ASSERT_EQ(::write(replacement.descriptor(), "3\n!END!", 7), 7);
    if (replaced) {
      write_file("other", "an editor's");
      ASSERT_EQ(::rename("other", "language.txt"), 0);
    } else {
      write_file("an editor's");
    }
    EXPECT_EQ(replacement.commit(true), !replaced);
    if (replaced) {
      EXPECT_EQ(replacement.error().text(), "was replaced by another program during the save");
      EXPECT_EQ(read_file(), "an editor's");
      EXPECT_EQ(names_in(), (Names{"language.txt"}));
    } else {
      EXPECT_TRUE(replacement.changed());
      EXPECT_EQ(read_file("language.txt.bak"), "an editor's");
      EXPECT_EQ(read_file(), "3\n!END!");
      std::filesystem::remove("language.txt.bak");
    }
  }
}

}  // namespace
