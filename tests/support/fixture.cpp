/*
 * Works by changing process-wide state around each test: the working directory, XDG_STATE_HOME,
 * the random source, the allocation seam and the global list `language`. SetUp changes into a new
 * temporary directory, so relative names given to the file helpers land there and a child started
 * by run_program inherits it; TearDown resets the list and the sources, changes back and deletes
 * the directory. The free functions build and inspect `language`, settling the list before they
 * walk it. script_draws swaps in a random source that reads from two file-level variables.
 */
#include "support/fixture.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "conversation/random_source.hpp"
#include "conversation/remember.hpp"
#include "store/allocation.hpp"

namespace {

std::vector<int> scripted;
std::size_t next_draw = 0;

int scripted_draw() {
  if (next_draw >= scripted.size()) {
    ADD_FAILURE() << "draw " << next_draw + 1 << " is past the scripted " << scripted.size();
    // Advances past the end too, so draws_taken() also counts the failed draws: with {3, 5}
    // scripted, a third draw returns 0 and the count becomes 3.
    ++next_draw;
    return 0;
  }
  return scripted[next_draw++];
}

}  // namespace

void KnowledgeFixture::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  previous_directory_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "prata_test.XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so `pattern` holds the real path only after
  // this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  directory = pattern;
  ASSERT_EQ(::chdir(directory.c_str()), 0);
  // Copies that a save makes in the user's state directory stay beside the test's own.
  ::setenv("XDG_STATE_HOME", state_directory().c_str(), 1);
  store_fail_at(0);
  random_set_source(nullptr);
  ordstruct_release_all();
}

void KnowledgeFixture::TearDown() {
  store_fail_at(0);
  random_set_source(nullptr);
  ordstruct_release_all();
  // Leaves the directory before deleting it, so the process never stands in a removed one.
  EXPECT_EQ(::chdir(previous_directory_.c_str()), 0);
  // The error_code overload reports failure here instead of throwing, so a failed cleanup does not
  // fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  std::filesystem::remove_all(state_directory(), ignored);
}

void KnowledgeFixture::write_file(const std::string& contents) {
  write_file("language.txt", contents);
}

void KnowledgeFixture::write_file(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << name;
}

std::string KnowledgeFixture::read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string KnowledgeFixture::printed_by(const std::function<void()>& fn) {
  // Text already buffered must go to the real standard output; otherwise it would be flushed into
  // the capture.
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int saved = ::dup(1);
  ::dup2(::fileno(capture), 1);
  fn();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  // Descriptor 1 was a duplicate of the capture's and shares its file offset, which now stands
  // after the last byte written.
  std::rewind(capture);
  std::string out;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, capture)) > 0;)
    out.append(block, got);
  std::fclose(capture);
  return out;
}

std::string KnowledgeFixture::run_program(const std::string& input, bool as_nobody,
                                          const std::vector<std::string>& args) {
  // Input and output go through files outside the working directory, so that any bytes
  // pass unquoted and the program sees only what it made itself.
  const std::string in_path = directory + ".in";
  const std::string out_path = directory + ".out";
  const std::string err_path = directory + ".err";
  {
    // The inner scope closes the stream, so the input is on disk before the child opens it.
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  std::vector<const char*> argv;
  if (as_nobody)
    for (const char* arg : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      argv.push_back(arg);
  // With as_nobody, argv[0] is setpriv, which changes the ids and then executes this program;
  // otherwise the program is argv[0] itself.
  argv.push_back(PRATA_BINARY);
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child opens the files before setpriv drops its identity. User 65534 could not open these
    // 0600 files, but can use descriptors that are already open.
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::alarm(30);  // a run that hangs ends, and fails its test
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit gives its own code and a signal gives 128 plus its number, so a run ended by the
  // alarm (SIGALRM, 14) gives 142. The child's own failures give 126 when a file cannot be opened
  // and 127 when exec fails.
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string out = read_file(out_path);
  errors = read_file(err_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return out;
}

std::vector<std::string> KnowledgeFixture::names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Zeroing `w` and copying at most WORD_SIZE - 1 bytes keeps each word terminated; longer words are
// cut.
Words::Words(const char* a, const char* b, const char* c) : w{} {
  std::strncpy(w[0], a, WORD_SIZE - 1);
  std::strncpy(w[1], b, WORD_SIZE - 1);
  std::strncpy(w[2], c, WORD_SIZE - 1);
}

ordstruct_* add(const char* a, const char* b, const char* c) {
  const Words words(a, b, c);
  return ordstruct_add_to_list(words.w, &language);
}

std::string words_of(const ordstruct_* t) {
  return std::string(t->ord[0]) + " " + t->ord[1] + " " + t->ord[2];
}

std::vector<std::string> list_words() {
  std::vector<std::string> out;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) out.push_back(words_of(t));
  return out;
}

std::vector<std::string> list_records() {
  std::vector<std::string> out;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    std::ostringstream record;
    record << words_of(t) << " n=" << t->number << " c=" << t->count << " svar=[";
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next)
      record << a->number << (a->next != nullptr ? "," : "");
    record << "]";
    out.push_back(record.str());
  }
  return out;
}

std::vector<std::string> chain_words(const ordstructslista_* chain) {
  std::vector<std::string> out;
  for (; chain != nullptr; chain = chain->next) out.push_back(words_of(chain->ordstruct));
  return out;
}

// Stops at the first broken rule and names the record or number concerned.
std::string list_fault() {
  std::vector<std::int32_t> numbers;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    if (t->number < 0) return "negative number at " + words_of(t);
    for (const std::int32_t n : numbers)
      if (n == t->number) return "number " + std::to_string(n) + " twice";
    numbers.push_back(t->number);
    // The first record is exempt from the order, so with records r0, r1, r2 only r1 and r2 are
    // compared; an equal pair counts as out of order too.
    if (t != language && t->next != nullptr && ordstruct_ordcompare(t->next->ord, t) != 1)
      return "out of order: " + words_of(t) + " before " + words_of(t->next);
  }
  return "";
}

ordstructslista_* learn(const std::string& line, ordstruct_* reply_key) {
  static char buffer[LINE_SIZE];
  // The buffer is reused between calls, so clearing it removes the tail of a longer earlier line.
  // Copying at most LINE_SIZE - 1 bytes leaves a final zero.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, line.data(), line.size() < LINE_SIZE ? line.size() : LINE_SIZE - 1);
  return remember(buffer, reply_key);
}

void script_draws(std::vector<int> draws) {
  scripted = std::move(draws);
  next_draw = 0;
  random_set_source(scripted_draw);
}

int draws_taken() { return static_cast<int>(next_draw); }
