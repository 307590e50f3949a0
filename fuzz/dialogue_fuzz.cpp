// A whole dialogue on arbitrary bytes as standard input: it ends, prints one reply per
// line it learned (none longer than LINE_SIZE - 1 bytes) and then "Hejd\xe5!", and the
// knowledge it holds is bounded by what it read. An input that begins with "3\n" brings
// its own knowledge file: the bytes up to the first "!END!" are written as language.txt
// (records out of order, repeated numbers, answers naming nothing, cycles with no
// sentence end), the rest is standard input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dialogue.hpp"
#include "fuzz_support.hpp"

namespace {

// How the dialogue reads the input: the lines it answers and whether "#quit" ends them.
// A line is the bytes before an LF (or the end), without a CR at its end, up to the
// first NUL, at most LINE_SIZE - 1 bytes; empty lines are skipped.
std::size_t lines_answered(std::string_view input, std::size_t* lines_read) {
  std::size_t answered = 0;
  *lines_read = 0;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    ++*lines_read;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));
    line = line.substr(0, LINE_SIZE - 1);
    if (line.empty()) continue;
    if (line == "#quit") break;
    ++answered;
  }
  return answered;
}

std::size_t records_in_list(std::size_t* answers) {
  std::size_t records = 0;
  *answers = 0;
  ordstruct_settle_list();
  for (const ordstruct_* t = language; t != nullptr; t = t->next) {
    ++records;
    for (const numberlist_* a = t->svar; a != nullptr; a = a->next) ++*answers;
  }
  return records;
}

constexpr std::string_view LOADER_MESSAGE =
    "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!";
constexpr std::string_view GOODBYE = "Hejd\xe5!";

// The output is the loader's message, then ">>" and a reply per turn, each turn after a
// prompt "\n>", then "Hejd\xe5!" after the last prompt. Replies hold no line break.
void check_output(std::string_view out, std::size_t answered, bool with_file) {
  if (!with_file) {
    if (out.substr(0, LOADER_MESSAGE.size()) != LOADER_MESSAGE) fuzz::fail("no loader message");
    out.remove_prefix(LOADER_MESSAGE.size());
  }
  std::size_t replies = 0;
  for (bool first = true;; first = false) {
    const std::size_t prompt = out.find("\n>");
    const std::string_view turn = out.substr(0, prompt);
    if (prompt == std::string_view::npos) {
      if (first || turn != GOODBYE) fuzz::fail("the output does not end in the goodbye");
      break;
    }
    if (turn.substr(0, 2) != ">>") fuzz::fail("a turn does not begin with >>");
    if (turn.size() - 2 > LINE_SIZE - 1) fuzz::fail("a reply is longer than its buffer");
    if (first && turn.size() != 2) fuzz::fail("the first reply is not empty");
    if (!first) ++replies;
    out.remove_prefix(prompt + 2);
  }
  if (replies != answered) fuzz::fail("not one reply per line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_empty_directory();  // every run starts with only the knowledge it brings
  ordstruct_release_all();
  fuzz::reset_random();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool with_file = text.substr(0, 2) == "3\n";
  std::size_t loaded = 0;
  if (with_file) {
    const std::size_t end = text.find("!END!");
    const std::string_view file = text.substr(0, end == std::string_view::npos ? end : end + 5);
    fuzz::write_file(KNOWLEDGE_FILE, reinterpret_cast<const std::uint8_t*>(file.data()),
                     file.size());
    text.remove_prefix(file.size());
    {
      fuzz::Capture quiet;
      load();
    }
    std::size_t answers = 0;
    loaded = records_in_list(&answers) + answers;
    ordstruct_release_all();
  }
  static fuzz::Scratch input("stdin");
  input.fill(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  {
    fuzz::Capture capture;
    if (run_dialogue(input.fd()) != 0) fuzz::fail("exit status not 0");
    out = capture.text();
  }
  std::size_t lines = 0;
  const std::size_t answered = lines_answered(text, &lines);
  check_output(out, answered, with_file);
  // Each line adds at most one record per byte and one more, and one answer.
  std::size_t answers = 0;
  const std::size_t records = records_in_list(&answers);
  if (records + answers > loaded + text.size() + 2 * lines) fuzz::fail("more knowledge than input");
  if (!with_file) fuzz::check_learned_list();
  ordstruct_release_all();
  if (language != nullptr) fuzz::fail("the knowledge list was not emptied");
  return 0;
}
