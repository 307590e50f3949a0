/*
 * Reads a knowledge file into the knowledge list, works out its figures in one walk over the
 * records, and prints them after the lines telling how far reading went. The whole report is built
 * as one string before anything goes to standard output, so running out of memory leaves no half
 * report there. The ranked records are pointers into the list, so the text must be finished before
 * the list is released.
 */
#include "persistence/knowledge_stats.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "persistence/knowledge_check.hpp"
#include "persistence/knowledge_reader.hpp"
#include "store/ordstruct.hpp"

namespace {

constexpr std::size_t MOST_SEEN = 10;

// Holds `most_seen` as borrowed pointers, which dangle once ordstruct_release_all has run.
struct Figures {
  std::int64_t records = 0;
  std::int64_t words = 0;            // distinct words, the null word not counted
  std::int64_t sentence_starts = 0;  // records "!NULL! !NULL! w": a sentence's first word
  std::int64_t answers = 0;          // answer links, over all records
  std::int64_t answering = 0;        // records holding at least one
  std::vector<const ordstruct_*> most_seen;  // by count, the first of equals first
};

bool null_word(const char* word) { return std::strcmp(word, NULL_WORD) == 0; }

// Ranks `t` among the most seen: a higher count goes first, and among equal counts the
// record met first stays first.
void rank(std::vector<const ordstruct_*>& most_seen, const ordstruct_* t) {
  // With the list full, a count equal to the last one's loses: if the tenth has 4, a new 4 is
  // dropped and a 5 goes on.
  if (most_seen.size() == MOST_SEEN && most_seen.back()->count >= t->count) return;
  // Finds the first place with a lower count, so equals keep their order: into 9 5 5 2, a new 5
  // goes just before the 2.
  const auto at = std::upper_bound(
      most_seen.begin(), most_seen.end(), t,
      [](const ordstruct_* a, const ordstruct_* b) { return a->count > b->count; });
  most_seen.insert(at, t);
  if (most_seen.size() > MOST_SEEN) most_seen.pop_back();
}

Figures figures_of_list() {
  Figures figures;
  // The set holds views into the records' own words, so it copies no text but must not outlive
  // them.
  std::unordered_set<std::string_view> words;
  ordstruct_visit_list([&](const ordstruct_* t) {
    ++figures.records;
    for (const auto& word : t->ord)
      if (!null_word(word)) words.insert(word);
    if (null_word(t->ord[0]) && null_word(t->ord[1]) && !null_word(t->ord[2]))
      ++figures.sentence_starts;
    std::int64_t answers = 0;
    for (const numberlist_* answer = t->svar; answer != nullptr; answer = answer->next) ++answers;
    figures.answers += answers;
    if (answers > 0) ++figures.answering;
    rank(figures.most_seen, t);
  });
  figures.words = static_cast<std::int64_t>(words.size());
  return figures;
}

std::string escaped_words(const ordstruct_* t) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    // A stored word is shorter than WORD_SIZE, so this limit cuts nothing and adds no size note;
    // the last character is then the closing quote, and both quotes can be stripped below.
    const std::string quoted = report_quote(t->ord[i], std::strlen(t->ord[i]), WORD_SIZE);
    if (i > 0) text += ' ';
    text += quoted.substr(1, quoted.size() - 2);
  }
  return text;
}

std::string figures_text(const Figures& figures, std::int64_t file_size) {
  const auto line = [](const char* name, std::int64_t value) {
    return std::string(name) + ": " + std::to_string(value) + "\n";
  };
  std::string out = line("distinct words", figures.words);
  out += line("sentence starts", figures.sentence_starts);
  out += "answer links: " + std::to_string(figures.answers) + " in " +
         std::to_string(figures.answering) +
         (figures.answering == 1 ? " record\n" : " records\n");
  out += "file size: " + std::to_string(file_size) + " bytes";
  // A file may hold a version and no records, which would make this a division by zero.
  if (figures.records > 0) {
    char per_record[48];
    std::snprintf(per_record, sizeof per_record, ", %.1f bytes per record",
                  static_cast<double>(file_size) / static_cast<double>(figures.records));
    out += per_record;
  }
  out += "\n";
  out += "most seen:" + std::string(figures.most_seen.empty() ? " none\n" : "\n");
  // The counts right-aligned (a hand-edited file may hold negative ones).
  std::size_t width = 0;
  for (const ordstruct_* t : figures.most_seen)
    width = std::max(width, std::to_string(t->count).size());
  for (const ordstruct_* t : figures.most_seen) {
    const std::string count = std::to_string(t->count);
    // With counts 120 and 7 the width is 3, so 7 gets 2 + 3 - 1 = 4 spaces before it.
    out += std::string(2 + width - count.size(), ' ') + count + "  " + escaped_words(t) + "\n";
  }
  return out;
}

}  // namespace

int knowledge_stats(const char* path) {
  // As at start, under the directory's shared lock: no save is halfway through the file.
  const ReadingLock lock(path);
  std::FILE* in = check_open(path, lock);
  if (in == nullptr) return 1;
  std::string text;
  bool whole = false;
  try {
    const LoadReport report = load_from(in);
    whole = report.read_whole;
    struct stat info {};
    const std::int64_t size = ::fstat(::fileno(in), &info) == 0 ? info.st_size : 0;
    text = check_reading_lines(path, report) + figures_text(figures_of_list(), size);
  } catch (const std::bad_alloc&) {
    // Empty text is the sign of memory running out, since a finished report has at least its fixed
    // lines.
    text.clear();
  }
  std::fclose(in);
  ordstruct_release_all();
  if (text.empty()) {
    std::fputs("prata: not memory enough for the figures\n", stderr);
    return 1;
  }
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  // Output may still sit in the buffer after fputs, so a full disk may show only at the flush.
  if (std::fflush(stdout) != 0 || !written) return 1;
  return whole ? 0 : 1;
}
