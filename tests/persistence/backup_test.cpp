// A save never destroys a file this run did not read whole or did not write itself: such
// a file is kept under a backup name first, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "persistence/knowledge_file.hpp"
#include "persistence/safe_file.hpp"
#include "support/fixture.hpp"

namespace {

using Names = std::vector<std::string>;

const std::string CANNOT_WRITE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!";
const std::string BYE = "Hejd\xe5!";


class BackupTest : public KnowledgeFixture {};

const std::string GOOD = "3\na b c 1 0 svar: 1 !NULL!\nd e f 2 1 !NULL!\n!END!";

// Files that reading does not take whole, and what the dialogue prints for each: the same
// as it always has.
const struct {
  const char* label;
  std::string file;
  std::string start;  // what the program prints before its first reply
} DAMAGED[] = {
    {"a count with a letter", "3\na b c 1 5 !NULL!\nd e f 2l 0 !NULL!\n!END!", ""},
    {"tabs instead of spaces", "3\na b c 1 5 !NULL!\nd\te\tf\t1\t0\t!NULL!\ng h i 1 1 !NULL!\n!END!", ""},
    {"an answer without its colon", "3\na b c 1 0 svar 9 !NULL!\nd e f 1 1 !NULL!\n!END!", ""},
    {"a record end left out", "3\na b c 1 0\nd e f 1 1 !NULL!\ng h i 1 2 !NULL!\n!END!", ""},
    {"no end mark", "3\na b c 1 0 !NULL!\nd e f 1 1 !NULL!\n", ""},
    {"a byte-order mark", "\xef\xbb\xbf" + GOOD, "Felaktig version!"},
    {"another version", "4" + GOOD.substr(1), "Felaktig version!"},
    {"an empty file", "", "Felaktig version!"},
};

TEST_F(BackupTest, AFileNotReadWholeIsKeptBeforeTheSave) {
  for (const auto& c : DAMAGED) {
    SCOPED_TRACE(c.label);
    write_file(c.file);
    const std::string out = run_program("x y z\n#save\n#save\n#quit\n");
    EXPECT_EQ(out.substr(0, c.start.size() + 3), c.start + ">>\n");
    EXPECT_TRUE(out.ends_with(">>>\n>>>\n>" + BYE)) << out;
    EXPECT_EQ(read_file("language.txt.bak"), c.file);
    // One backup, at the first save: the second replaces a file this run wrote.
    EXPECT_EQ(names_in(), (Names{"language.txt", "language.txt.bak"}));
    EXPECT_NE(errors.find("prata: language.txt was not read whole when this run started; the file "
                          "was kept as language.txt.bak\n"),
              std::string::npos)
        << errors;
    // What was read before the damage is in the new file, with the new line's triples.
    const std::string saved = read_file();
    EXPECT_NE(saved.find("\n!NULL! x y 1 "), std::string::npos) << saved;
    if (c.start.empty()) {
      EXPECT_NE(saved.find("\na b c "), std::string::npos) << saved;
    }
    std::filesystem::remove("language.txt");
    std::filesystem::remove("language.txt.bak");
  }
}

TEST_F(BackupTest, AFileReadWholeGetsNoBackup) {
  write_file(GOOD);
  EXPECT_EQ(run_program("x y z\n#save\n#quit\n"), ">>\n>>>x y z \n>>>\n>" + BYE);
  EXPECT_EQ(names_in(), (Names{"language.txt"}));
  EXPECT_EQ(errors, "");
  // A new file gets none either.
  std::filesystem::remove("language.txt");
  run_program("x y z\n#save\n#quit\n");
  EXPECT_EQ(names_in(), (Names{"language.txt"}));
  EXPECT_EQ(errors, "");
}

// Backup names are never reused: the next free one is taken.
TEST_F(BackupTest, ExistingBackupsAreNeverOverwritten) {
  write_file("language.txt.bak", "first");
  std::filesystem::create_directory("language.txt.bak.1");
  write_file("language.txt.bak.2", "third");
  write_file("3\nbroken");
  run_program("#save\n#quit\n");
  EXPECT_EQ(read_file("language.txt.bak"), "first");
  EXPECT_TRUE(std::filesystem::is_directory("language.txt.bak.1"));
  EXPECT_EQ(read_file("language.txt.bak.2"), "third");
  EXPECT_EQ(read_file("language.txt.bak.3"), "3\nbroken");
  EXPECT_EQ(read_file(), "3\n!END!");
}

// Another copy of the program saved in the same directory: the second save keeps what
// the first wrote.
TEST_F(BackupTest, AFileChangedOnDiskIsKept) {
  write_file(GOOD);
  run_program("x y z\n#save\n#quit\n");
  const std::string written_by_first = read_file();
  // A run that started before the first saved: it read GOOD, and the file changed since.
  ordstruct_release_all();
  printed_by([] { load(); });
  write_file(written_by_first + " ");  // as if saved by another copy after this load
  ordstructslista_free(learn("p q r"));
  EXPECT_EQ(printed_by([] { save(); }), "");
  EXPECT_EQ(read_file("language.txt.bak"), written_by_first + " ");
  EXPECT_NE(read_file().find("p q r"), std::string::npos);
  // Saving again replaces only what this run wrote.
  EXPECT_EQ(printed_by([] { save(); }), "");
  EXPECT_EQ(names_in(), (Names{"language.txt", "language.txt.bak"}));
}

TEST_F(BackupTest, AFailedBackupFailsTheSave) {
  write_file("3\nbroken");
  for (int n = 0; n < MAX_BACKUPS; ++n) {
    std::string name = "language.txt.bak";
    if (n > 0) name.append(".").append(std::to_string(n));
    write_file(name, "taken");
  }
  EXPECT_EQ(run_program("x y z\n#save\n#quit\n"),
            std::string(">>\n>>>x y z \n>") + CANNOT_WRITE + ">>\n>" + BYE);
  EXPECT_EQ(read_file(), "3\nbroken");
  EXPECT_EQ(names_in().size(), static_cast<std::size_t>(MAX_BACKUPS) + 1);
  EXPECT_EQ(read_file("language.txt.bak"), "taken");
}

// A directory the user may not write, a file the user may: the file is written in
// place, its backup kept in the user's state directory; where no copy can be made there
// either, the save fails and changes nothing.
TEST_F(BackupTest, ABackupInAReadOnlyDirectoryGoesToTheStateDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);  // nobody may not add names here
  std::string state_name = directory + "/language.txt";
  for (char& c : state_name)
    if (c == '/') c = '%';
  for (const bool state_writable : {false, true}) {
    SCOPED_TRACE(state_writable ? "a state directory" : "none that can be made");
    write_file("3\nbroken");
    ASSERT_EQ(::chmod("language.txt", 0666), 0);
    ASSERT_EQ(::chown("language.txt", 65534, 65534), 0);
    ::setenv("XDG_STATE_HOME", state_writable ? state_directory().c_str() : (directory + "/none").c_str(), 1);
    const std::string out = run_program("x y z\n#save\n#quit\n", true);
    EXPECT_EQ(names_in(), (Names{"language.txt"}));
    if (!state_writable) {
      EXPECT_EQ(out, std::string(">>\n>>>x y z \n>") + CANNOT_WRITE + ">>\n>" + BYE);
      EXPECT_EQ(read_file(), "3\nbroken");
      EXPECT_NE(errors.find("prata: language.txt: no copy of the old file could be made"), std::string::npos)
          << errors;
      continue;
    }
    EXPECT_EQ(out, ">>\n>>>x y z \n>>>\n>" + BYE);
    const std::string copy = state_directory() + "/prata/" + state_name + ".bak";
    EXPECT_EQ(read_file(copy), "3\nbroken");
    EXPECT_NE(read_file().find("\n!NULL! x y 1 "), std::string::npos);
    EXPECT_TRUE(errors.ends_with("prata: language.txt was not read whole when this run started; the file was kept as " +
                          copy + "\nprata: language.txt: written in place, since no new file can be made in"
                          " its directory (Permission denied); the old file is kept in " + copy + "\n"))
        << errors;
  }
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
}

}  // namespace
