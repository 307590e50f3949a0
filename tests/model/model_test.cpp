// The indexed knowledge store against the plain walks: the real learning, replying,
// saving and loading run side by side with the plain store of plain_store.hpp, and every
// returned record, every candidate set, every draw, every reply and every saved byte
// must be the same. A mismatch is shrunk to the fewest lines (and file lines) that
// still show it and printed whole. PRATA_MODEL_SESSIONS, PRATA_MODEL_LONG_SESSIONS,
// PRATA_MODEL_LISTS, PRATA_MODEL_FILE_SESSIONS and PRATA_MODEL_UNSORTED_SESSIONS set how
// many cases run (fewer by default under AddressSanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "conversation/prata.hpp"
#include "conversation/random_source.hpp"
#include "conversation/remember.hpp"
#include "model/plain_store.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/allocation.hpp"
#include "store/numberlist.hpp"
#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODEL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MODEL_UNDER_ASAN 1
#endif

namespace {

#ifdef MODEL_UNDER_ASAN
constexpr int DEFAULT_SESSIONS = 2000;
constexpr int DEFAULT_LISTS = 600;
constexpr int DEFAULT_LONG_SESSIONS = 3;
constexpr int DEFAULT_FILE_SESSIONS = 60;
constexpr int DEFAULT_UNSORTED_SESSIONS = 2000;
constexpr int LARGE_FILE_RECORDS = 40000;
#else
constexpr int DEFAULT_SESSIONS = 10000;
constexpr int DEFAULT_LISTS = 3000;
constexpr int DEFAULT_LONG_SESSIONS = 6;
constexpr int DEFAULT_FILE_SESSIONS = 200;
constexpr int DEFAULT_UNSORTED_SESSIONS = 10000;
constexpr int LARGE_FILE_RECORDS = 100000;
#endif

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// ---- The draws: a deterministic generator whose every value is recorded, so that the
// plain store can be given the very values the real prata drew.

std::uint64_t draw_state = 0;
std::vector<int> drawn;

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int recorded_draw() {
  const int value = static_cast<int>(splitmix(draw_state) >> 33);  // 0 .. 2^31 - 1
  drawn.push_back(value);
  return value;
}

// The generator that makes the cases.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() { return splitmix(state); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

// ---- Reporting.

std::string escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

template <class R>
std::string describe(const R* t) {
  if (t == nullptr) return "(none)";
  std::ostringstream out;
  out << "(" << escaped(t->ord[0]) << ", " << escaped(t->ord[1]) << ", " << escaped(t->ord[2])
      << ") count " << t->count << " number " << t->number;
  return out.str();
}

std::vector<std::int32_t> answers_of(const ordstruct_* t) {
  std::vector<std::int32_t> values;
  for (const numberlist_* n = t->svar; n != nullptr; n = n->next) values.push_back(n->number);
  return values;
}

std::string numbers_text(const std::vector<std::int32_t>& values) {
  std::string text;
  for (const std::int32_t n : values) text += " " + std::to_string(n);
  return text;
}

bool same_record(const ordstruct_* real, const plain::Record* model) {
  if (real == nullptr || model == nullptr) return real == nullptr && model == nullptr;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(real->ord[i], model->ord[i]) != 0) return false;
  return real->count == model->count && real->number == model->number;
}

// One run: the knowledge file before it (if any) and the lines typed; RELOAD saves,
// empties the knowledge and loads it again, as a new run of the program would.
const std::string RELOAD = "\x01reload";

struct Case {
  bool has_file = false;
  std::string file;
  std::vector<std::string> lines;
  std::uint64_t seed = 0;
  std::vector<std::string> probe_words;  // words for the direct store probes
};

std::string case_text(const Case& c) {
  std::ostringstream out;
  if (!c.has_file) out << "no language.txt\n";
  else if (c.file.size() <= 4000) out << "language.txt: \"" << escaped(c.file) << "\"\n";
  else out << "language.txt of " << c.file.size() << " bytes: \"" << escaped(c.file.substr(0, 4000)) << "...\"\n";
  out << "draw seed " << c.seed << "\nlines:\n";
  for (const std::string& line : c.lines)
    out << (line == RELOAD ? std::string("  <save, end the run, load>") : "  \"" + escaped(line) + "\"")
        << "\n";
  return out.str();
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& bytes) {
  std::ofstream out(KNOWLEDGE_FILE, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// ---- Running the real store and the plain one side by side.

class SideBySide {
 public:
  // Empty when every comparison held, else what differed first.
  std::string run(const Case& c) {
    ordstruct_release_all();
    store_fail_at(0);
    draw_state = c.seed;
    random_set_source(recorded_draw);
    // Half the runs walk the list after every line, which settles it each time; the
    // others leave learned records waiting over many lines, and walk now and then.
    settle_rng_ = Rng{c.seed ^ 0x7f4a7c15u};
    walk_every_line_ = settle_rng_.chance(50);
    std::filesystem::remove(KNOWLEDGE_FILE);
    model_.clear();
    std::string problem = run_steps(c);
    ordstruct_release_all();
    model_.clear();
    return problem;
  }

 private:
  std::string run_steps(const Case& c) {
    std::string problem;
    if (c.has_file) {
      write_file(c.file);
      if (!(problem = load_both(c.file)).empty()) return "after loading: " + problem;
    }
    ordstruct_* real_key = nullptr;
    plain::Record* model_key = nullptr;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string at = "at line " + std::to_string(i + 1) + ": ";
      if (c.lines[i] == RELOAD) {
        if (save() != 1) return at + "save failed";
        const std::string bytes = read_file(KNOWLEDGE_FILE);
        if (bytes != plain::save(model_))
          return at + "saved \"" + escaped(bytes) + "\", the walks save \"" +
                 escaped(plain::save(model_)) + "\"";
        ordstruct_release_all();
        model_.clear();
        if (!(problem = load_both(bytes)).empty()) return at + "after reloading: " + problem;
        real_key = nullptr;
        model_key = nullptr;
        continue;
      }
      if (!(problem = one_line(c.lines[i], &real_key, &model_key)).empty()) return at + problem;
    }
    return final_checks(c);
  }

  std::string load_both(const std::string& bytes) {
    testing::internal::CaptureStdout();
    const int real = load();
    const std::string printed = testing::internal::GetCapturedStdout();
    const bool model = plain::load(model_, bytes);
    if (real != (model ? 1 : 0)) return "load gave " + std::to_string(real);
    if (printed != (model ? "" : "Felaktig version!")) return "load printed \"" + escaped(printed) + "\"";
    if (std::string problem = compare_lists(); !problem.empty()) return problem;
    return compare_indexed();
  }

  // Every list is served by the indexes, in any order.
  std::string compare_indexed() {
    if (!ordstruct_list_is_indexed())
      return std::string("list ") +
             (plain::sorted_from_second(model_) ? "sorted" : "unsorted") +
             " from its second record, ordstruct_list_is_indexed() gives false";
    return "";
  }

  // Rebuilds the maps from records to their positions in the two lists, walking them
  // (the real one settled first, as every walk of it is).
  void map_positions() {
    ordstruct_settle_list();
    positions_known_ = true;
    real_position_.clear();
    model_position_.clear();
    real_records_.clear();
    model_records_.clear();
    for (ordstruct_* t = language; t != nullptr; t = t->next) {
      real_position_.emplace(t, static_cast<int>(real_records_.size()));
      real_records_.push_back(t);
    }
    for (plain::Record* t = model_.head; t != nullptr; t = t->next) {
      model_position_.emplace(t, static_cast<int>(model_records_.size()));
      model_records_.push_back(t);
    }
  }

  int real_at(const ordstruct_* t) const {
    const auto found = real_position_.find(t);
    return found == real_position_.end() ? -1 : found->second;
  }

  int model_at(const plain::Record* t) const {
    const auto found = model_position_.find(t);
    return found == model_position_.end() ? -1 : found->second;
  }

  // The same record at the same place of the list (the same record, while the list has
  // not been walked since it last changed).
  std::string compare_returned(const std::string& what, const ordstruct_* real,
                               const plain::Record* model) const {
    if (same_record(real, model) &&
        (real == nullptr || !positions_known_ || real_at(real) == model_at(model)))
      return "";
    return what + ": got " + describe(real) + " at " + std::to_string(real ? real_at(real) : -1) +
           ", the walks give " + describe(model) + " at " +
           std::to_string(model ? model_at(model) : -1);
  }

  std::string compare_lists() {
    map_positions();
    const std::size_t n = std::max(real_records_.size(), model_records_.size());
    for (std::size_t i = 0; i < n; ++i) {
      const ordstruct_* real = i < real_records_.size() ? real_records_[i] : nullptr;
      const plain::Record* model = i < model_records_.size() ? model_records_[i] : nullptr;
      if (!same_record(real, model) || (real != nullptr && answers_of(real) != model->svar))
        return "record " + std::to_string(i) + " of the list is " + describe(real) +
               (real ? " answers" + numbers_text(answers_of(real)) : "") + ", the walks have " +
               describe(model) + (model ? " answers" + numbers_text(model->svar) : "");
    }
    return "";
  }

  // The candidates before and after `real` (words as `model`), count and every element.
  std::string compare_candidates(const ordstruct_* real, const plain::Record* model) const {
    const std::vector<plain::Record*> before = plain::candidates_before(model_, model);
    const int before_count = ordstruct_count_before(real);
    if (before_count != static_cast<int>(before.size()))
      return "ordstruct_count_before " + describe(real) + " gave " + std::to_string(before_count) +
             ", the walks find " + std::to_string(before.size());
    for (int k = 0; k < before_count; ++k)
      if (std::string p = compare_returned("ordstruct_find_before " + describe(real) + " k " +
                                               std::to_string(k),
                                           ordstruct_find_before(real, k), before[k]);
          !p.empty())
        return p;
    const std::vector<plain::Record*> after = plain::candidates_after(model_, model);
    const int after_count = ordstruct_count_after(real);
    if (after_count != static_cast<int>(after.size()))
      return "ordstruct_count_after " + describe(real) + " gave " + std::to_string(after_count) +
             ", the walks find " + std::to_string(after.size());
    for (int k = 0; k < after_count; ++k)
      if (std::string p = compare_returned("ordstruct_find_after " + describe(real) + " k " +
                                               std::to_string(k),
                                           ordstruct_find_after(real, k), after[k]);
          !p.empty())
        return p;
    return "";
  }

  std::string one_line(const std::string& text, ordstruct_** real_key,
                       plain::Record** model_key) {
    std::vector<char> line(LINE_SIZE, '\0');
    std::memcpy(line.data(), text.data(), std::min(text.size(), LINE_SIZE - 1));
    // Walks after some lines only, when records are left waiting.
    const bool walk = walk_every_line_ || settle_rng_.chance(12);
    if (walk_every_line_) map_positions();
    const int real_key_at = positions_known_ ? real_at(*real_key) : -1;
    // Now and then the memory settling asks for is refused while saving.
    const bool refuse = text == "#save" && settle_rng_.chance(30);
    if (refuse) store_fail_at(1, true);
    ordstructslista_* chain = remember(line.data(), *real_key);
    if (refuse) store_fail_at(0);
    positions_known_ = positions_known_ && chain == nullptr;  // a line learned is not mapped
    const plain::Learned learned = plain::remember(model_, line.data(), *model_key);
    std::string problem;
    if (walk && !walk_every_line_ && settle_rng_.chance(30)) {
      store_fail_at(1, true);  // settled by walking the list, without the indexes' help
      ordstruct_settle_list();
      store_fail_at(0);
    }
    if (learned.saved) {
      if (chain != nullptr) return "remember(\"#save\") gave a chain";
      const std::string bytes = read_file(KNOWLEDGE_FILE);
      if (bytes != learned.file)
        return "saved \"" + escaped(bytes) + "\", the walks save \"" + escaped(learned.file) + "\"";
    }
    if (walk && !(problem = compare_lists()).empty()) {
      ordstructslista_free(chain);
      return "after remember (reply key at " + std::to_string(real_key_at) + "): " + problem;
    }
    // The line's chain, node for node.
    std::size_t i = 0;
    for (const ordstructslista_* node = chain; node != nullptr; node = node->next, ++i) {
      if (i == learned.chain.size()) problem = "remember's chain is longer than the walks' one";
      else problem = compare_returned("node " + std::to_string(i) + " of remember's chain",
                                      node->ordstruct, learned.chain[i]);
      if (!problem.empty()) break;
    }
    if (problem.empty() && i != learned.chain.size()) problem = "remember's chain is shorter";
    // The candidate sets around the line's triples, as the reply will ask for them.
    i = 0;
    for (const ordstructslista_* node = chain; problem.empty() && node != nullptr;
         node = node->next, ++i)
      problem = compare_candidates(node->ordstruct, learned.chain[i]);
    if (problem.empty()) problem = compare_indexed();
    if (!problem.empty()) {
      ordstructslista_free(chain);
      return problem;
    }

    drawn.clear();
    char reply[LINE_SIZE];
    std::memset(reply, 'x', sizeof reply);
    ordstruct_* real_reply_key = nullptr;
    prata(chain, reply, &real_reply_key);
    std::string model_reply;
    std::size_t used = 0;
    std::vector<int> moduli;
    bool overdrawn = false;
    plain::Record* model_reply_key = plain::prata(
        model_, learned.saved ? nullptr : &learned.chain, &model_reply, [&](int choices) {
          moduli.push_back(choices);
          if (used == drawn.size()) {
            overdrawn = true;
            return 0;
          }
          return drawn[used++] % choices;
        });
    if (overdrawn || used != drawn.size()) {
      std::string moduli_text;
      for (const int m : moduli) moduli_text += " %" + std::to_string(m);
      return "prata drew " + std::to_string(drawn.size()) + " times, the walks draw " +
             std::to_string(moduli.size()) + " times:" + moduli_text;
    }
    if (std::string(reply) != model_reply)
      return "reply \"" + escaped(reply) + "\", the walks reply \"" + escaped(model_reply) + "\"";
    if (!(problem = compare_returned("reply key", real_reply_key, model_reply_key)).empty())
      return problem;
    *real_key = real_reply_key;
    *model_key = model_reply_key;
    return "";
  }

  std::string final_checks(const Case& c) {
    std::string problem;
    if (!(problem = compare_lists()).empty()) return "at the end: " + problem;
    // Every record of a small list, an even spread of a large one.
    const std::size_t stride = model_records_.size() > 6000 ? model_records_.size() / 300 : 1;
    for (std::size_t i = 0; i < model_records_.size(); i += stride)
      if (!(problem = compare_candidates(real_records_[i], model_records_[i])).empty())
        return "at the end: " + problem;
    // Numbers: every one held, and the ones around them.
    std::set<std::int32_t> numbers{-1, 0, 1};
    for (std::size_t i = 0; i < model_records_.size(); i += stride) {
      const plain::Record* t = model_records_[i];
      for (std::int64_t d = -1; d <= 1; ++d)
        if (const std::int64_t n = t->number + d; n >= INT32_MIN && n <= INT32_MAX)
          numbers.insert(static_cast<std::int32_t>(n));
    }
    for (const std::int32_t n : numbers)
      if (!(problem = compare_returned("ordstruct_find_number(" + std::to_string(n) + ")",
                                       ordstruct_find_number(n), plain::find_number(model_, n)))
               .empty())
        return "at the end: " + problem;
    // Direct probes: records of any words, numbering, counting or inserting.
    Rng rng{c.seed ^ 0x5bd1e995u};
    for (int probe = 0; probe < 12 && !c.probe_words.empty(); ++probe) {
      char words[3][WORD_SIZE];
      for (auto& word : words)  // now and then a word no record holds
        word_assign(word, rng.chance(10) ? std::string("never-seen")
                                         : c.probe_words[rng.below(static_cast<int>(c.probe_words.size()))]);
      ordstruct_* made = ordstruct_create(words, language);
      const std::int32_t want = plain::free_number(model_.head);
      const std::int32_t got = made->number;
      ordstruct_delete(made);
      if (got != want)
        return "ordstruct_create numbered " + std::to_string(got) + ", the walk gives " +
               std::to_string(want);
      ordstruct_ probe_record{};
      plain::Record model_probe;
      std::memcpy(probe_record.ord, words, sizeof words);
      std::memcpy(model_probe.ord, words, sizeof words);
      // Asked before the words are added, and again after (by the next probe's words).
      if (!(problem = compare_candidates(&probe_record, &model_probe)).empty())
        return "probe: " + problem;
      ordstruct_* real = ordstruct_add_to_list(words, &language);
      plain::Record* model = plain::add_to_list(words, &model_.head, model_.head);
      map_positions();
      if (!(problem = compare_returned("ordstruct_add_to_list", real, model)).empty()) return problem;
      if (!(problem = compare_lists()).empty()) return "after ordstruct_add_to_list: " + problem;
      if (!(problem = compare_indexed()).empty()) return problem;
      if (!(problem = compare_candidates(&probe_record, &model_probe)).empty())
        return "probe after adding it: " + problem;
    }
    if (save() != 1) return "save failed at the end";
    const std::string bytes = read_file(KNOWLEDGE_FILE);
    if (bytes != plain::save(model_))
      return "saved at the end \"" + escaped(bytes) + "\", the walks save \"" +
             escaped(plain::save(model_)) + "\"";
    return "";
  }

  plain::Store model_;
  Rng settle_rng_{0};
  bool walk_every_line_ = true;
  bool positions_known_ = false;  // the maps below are those of the lists as they are
  std::unordered_map<const ordstruct_*, int> real_position_;
  std::unordered_map<const plain::Record*, int> model_position_;
  std::vector<ordstruct_*> real_records_;
  std::vector<plain::Record*> model_records_;
};

// Splits at LF, keeping the LF with each piece.
std::vector<std::string> file_lines(const std::string& file) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    end = end == std::string::npos ? file.size() : end + 1;
    pieces.push_back(file.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// The fewest lines, and file lines, that still give a mismatch.
Case shrink(Case c, SideBySide& runner) {
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (std::size_t i = 0; i < c.lines.size();) {
      Case fewer = c;
      fewer.lines.erase(fewer.lines.begin() + static_cast<std::ptrdiff_t>(i));
      if (!runner.run(fewer).empty()) {
        c = fewer;
        smaller = true;
      } else {
        ++i;
      }
    }
    // Then the words of each line, one at a time (with the space after it).
    for (std::string& line : c.lines) {
      for (std::size_t start = 0; start < line.size();) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string::npos ? line.size() : space + 1;
        Case fewer = c;
        std::string& shorter = fewer.lines[static_cast<std::size_t>(&line - c.lines.data())];
        shorter.erase(start, end - start);
        if (!shorter.empty() && !runner.run(fewer).empty()) {
          line = shorter;
          smaller = true;
        } else {
          start = end;
        }
      }
    }
    std::vector<std::string> pieces = file_lines(c.file);
    if (!c.has_file || pieces.size() > 300) continue;  // a large file stays whole
    for (std::size_t i = 1; i < pieces.size();) {
      std::vector<std::string> rest = pieces;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      Case fewer = c;
      fewer.file.clear();
      for (const std::string& piece : rest) fewer.file += piece;
      if (!runner.run(fewer).empty()) {
        c = fewer;
        pieces = rest;
        smaller = true;
      } else {
        ++i;
      }
    }
  }
  return c;
}

// ---- Making the cases.

const std::vector<std::string>& word_pool() {
  static const std::vector<std::string> pool = {
      "a", "b", "c", "ab", "abc", "hej", "du", "la", "x", "y", "z", "0", "-1", "3",
      "!NULL!", "!END!", "svar:", "#save", "#quit",
      "\xe4pple", "\xf6", "\x80", "\xff", "\xc3\xa5r", "a\xe4",  // bytes from 0x80: signed order
      "abcdefghijklmnopqrstuvwxyzA",  // longer than a word slot; the next one cuts the same
      "abcdefghijklmnopqrstuvwxyzB", "aaaaaaaaaaaaaaaaaaaaaa\xc3\xa5zz",  // cut before the character
      "aaaaaaaaaaaaaaaaaaaaaaa", "t\tab", "cr\r",
      "ab\x80", "ab\x80" "c", "ab\x01", "abcdefgh", "abcdefgh\x80", "abcdefghi",  // past 8 bytes
      "abcdefg\xff", "abcdefghijklmnop", "abcdefghijklmnop\xe4", "abcdefghijklmnopq",
  };
  return pool;
}

std::vector<std::string> pick_vocabulary(Rng& rng, int size) {
  std::vector<std::string> pool = word_pool();
  std::vector<std::string> chosen;
  for (int i = 0; i < size && !pool.empty(); ++i) {
    const int at = rng.below(static_cast<int>(pool.size()));
    chosen.push_back(pool[at]);
    pool.erase(pool.begin() + at);
  }
  return chosen;
}

std::string random_line(Rng& rng, const std::vector<std::string>& vocabulary) {
  if (rng.chance(4)) return "#save";
  const int words = 1 + rng.below(8);
  std::string line = rng.chance(5) ? " " : "";
  for (int i = 0; i < words; ++i) {
    if (i > 0) line += rng.chance(8) ? "  " : " ";
    line += vocabulary[rng.below(static_cast<int>(vocabulary.size()))];
  }
  if (rng.chance(5)) line += " ";
  return line;
}

std::vector<std::string> random_lines(Rng& rng, const std::vector<std::string>& vocabulary,
                                      int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(rng.chance(3) ? RELOAD : random_line(rng, vocabulary));
  return lines;
}

Case random_session(Rng& rng) {
  Case c;
  c.seed = rng.next();
  const std::vector<std::string> vocabulary = pick_vocabulary(rng, 2 + rng.below(11));
  c.lines = random_lines(rng, vocabulary, 1 + rng.below(40));
  c.probe_words = vocabulary;
  return c;
}

struct FileRecord {
  std::string words[3];
  std::int32_t count;
  std::int32_t number;
  std::vector<std::int32_t> answers;
};

int order_of(const FileRecord& a, const FileRecord& b) {
  char x[3][WORD_SIZE];
  plain::Record y;
  for (int i = 0; i < 3; ++i) {
    word_assign(x[i], a.words[i]);
    word_assign(y.ord[i], b.words[i]);
  }
  return plain::ordcompare(x, &y);
}

// A knowledge file as a person might have edited it: unsorted or sorted, duplicate
// words and numbers, negative numbers, gaps, answers to numbers no record holds, CRLF
// line breaks, extra spaces, a damaged end.
std::string random_file(Rng& rng, const std::vector<std::string>& vocabulary) {
  std::vector<FileRecord> records(static_cast<std::size_t>(rng.below(25)));
  for (FileRecord& r : records) {
    for (auto& word : r.words)
      word = rng.chance(25) ? "!NULL!" : vocabulary[rng.below(static_cast<int>(vocabulary.size()))];
    r.count = rng.below(8) - 2;
  }
  const int numbering = rng.below(5);
  for (std::size_t i = 0; i < records.size(); ++i) {
    FileRecord& r = records[i];
    switch (numbering) {
      case 0: r.number = static_cast<std::int32_t>(i); break;                         // in order
      case 1: r.number = static_cast<std::int32_t>(i * 2 + rng.below(2)); break;    // gaps
      case 2: r.number = rng.below(20) - 3; break;             // duplicates, negatives
      case 3: {                                                  // far apart, the extremes
        const std::int32_t far[] = {0, 1, 2, 1500, 1501, 4000, 2147483647, -2147483647 - 1};
        r.number = far[rng.below(8)];
        break;
      }
      default: r.number = static_cast<std::int32_t>(i) + (rng.chance(20) ? 5 : 0); break;
    }
    for (int a = rng.below(4); a > 0; --a) r.answers.push_back(rng.below(30) - 2);
    if (!r.answers.empty() && rng.chance(20)) r.answers.push_back(r.answers.front());
  }
  if (rng.chance(60)) {  // as the program writes it: sorted from the second record on
    std::sort(records.begin(), records.end(),
              [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) < 0; });
    records.erase(std::unique(records.begin(), records.end(),
                              [](const FileRecord& a, const FileRecord& b) {
                                return order_of(a, b) == 0;
                              }),
                  records.end());
    if (records.size() > 2) {
      const int head_kind = rng.below(4);
      if (head_kind == 1) {  // a head that sorts out of place
        const int moved = 1 + rng.below(static_cast<int>(records.size()) - 1);
        std::rotate(records.begin(), records.begin() + moved, records.begin() + moved + 1);
      } else if (head_kind == 2) {  // a head whose words stand again later
        FileRecord copy = records[rng.below(static_cast<int>(records.size()))];
        copy.number = rng.below(30);
        records.insert(records.begin(), copy);
      }
    }
  }
  const std::string line_break = rng.chance(20) ? "\r\n" : "\n";
  const std::string gap = rng.chance(10) ? "  " : " ";
  std::string file = rng.chance(5) ? "03" : "3";
  for (const FileRecord& r : records) {
    file += line_break;
    for (const auto& word : r.words) file += word + gap;
    file += std::to_string(r.count) + gap + std::to_string(r.number) + " ";
    for (const std::int32_t a : r.answers) file += "svar: " + std::to_string(a) + gap;
    file += "!NULL!";
  }
  file += line_break + "!END!";
  if (rng.chance(5)) file += line_break;
  if (rng.chance(8)) file.resize(static_cast<std::size_t>(rng.below(static_cast<int>(file.size()) + 1)));
  return file;
}

// The text of a knowledge file holding `records` in that order.
std::string file_of(const std::vector<FileRecord>& records) {
  std::string file = "3";
  for (const FileRecord& r : records) {
    file += "\n" + r.words[0] + " " + r.words[1] + " " + r.words[2] + " " + std::to_string(r.count) +
            " " + std::to_string(r.number) + " ";
    for (const std::int32_t a : r.answers) file += "svar: " + std::to_string(a) + " ";
    file += "!NULL!";
  }
  return file + "\n!END!";
}

// A list the program saved, then edited by hand out of order: reversed, neighbours
// swapped, one record moved to the end or elsewhere, records copied to other places (the
// same three words twice), shuffled, or a head that sorts out of place with the rest
// swapped about. Numbers in order, repeated or negative.
std::vector<FileRecord> unsorted_records(Rng& rng, const std::vector<std::string>& vocabulary) {
  std::vector<FileRecord> records;
  for (int i = 3 + rng.below(40); i > 0; --i) {
    FileRecord r;
    for (auto& word : r.words) word = vocabulary[rng.below(static_cast<int>(vocabulary.size()))];
    r.count = 1 + rng.below(4);
    records.push_back(r);
  }
  std::sort(records.begin(), records.end(),
            [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) < 0; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) == 0; }),
                records.end());
  const auto n = static_cast<int>(records.size());
  auto at = [&records](int i) { return records.begin() + i; };
  switch (rng.below(7)) {
    case 0: std::reverse(at(1), records.end()); break;
    case 1:
      for (int swaps = 1 + rng.below(4); swaps > 0 && n > 2; --swaps) {
        const int i = 1 + rng.below(n - 2);
        std::swap(records[i], records[i + 1]);
      }
      break;
    case 2:
      if (n > 2) {
        const int moved = 1 + rng.below(n - 2);
        std::rotate(at(moved), at(moved) + 1, records.end());
      }
      break;
    case 3: {
      const FileRecord moved = records[rng.below(n)];
      records.erase(std::find_if(records.begin(), records.end(),
                                 [&moved](const FileRecord& r) { return order_of(r, moved) == 0; }));
      records.insert(at(rng.below(static_cast<int>(records.size()) + 1)), moved);
      break;
    }
    case 4:
      for (int copies = 1 + rng.below(4); copies > 0; --copies) {
        const FileRecord copy = records[rng.below(static_cast<int>(records.size()))];
        records.insert(at(rng.below(static_cast<int>(records.size()) + 1)), copy);
      }
      break;
    case 5:
      for (int i = static_cast<int>(records.size()) - 1; i > 0; --i)
        std::swap(records[i], records[rng.below(i + 1)]);
      break;
    default:
      if (n > 3) {
        std::rotate(records.begin(), at(n / 2), at(n / 2 + 1));
        std::swap(records[1 + rng.below(n - 2)], records[n - 1]);
      }
      break;
  }
  const bool repeated = rng.chance(30);
  for (std::size_t i = 0; i < records.size(); ++i) {
    FileRecord& r = records[i];
    r.number = repeated ? rng.below(12) - 3 : static_cast<std::int32_t>(i);
    for (int a = rng.below(3); a > 0; --a) r.answers.push_back(rng.below(static_cast<int>(records.size()) + 2) - 1);
  }
  return records;
}

Case random_list_case(Rng& rng) {
  Case c;
  c.seed = rng.next();
  std::vector<std::string> vocabulary = pick_vocabulary(rng, 2 + rng.below(5));
  c.has_file = true;
  c.file = random_file(rng, vocabulary);
  vocabulary.push_back("!NULL!");
  c.lines = random_lines(rng, vocabulary, 1 + rng.below(25));
  c.probe_words = vocabulary;
  return c;
}

class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when there is such a place: the cases create thousands of files.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/prata_model_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ordstruct_release_all();
    store_fail_at(0);
  }

  void TearDown() override {
    ordstruct_release_all();
    store_fail_at(0);
    random_set_source(nullptr);
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // Runs every case; the first mismatch is shrunk and reported whole.
  void run_all(const std::vector<Case>& cases) {
    SideBySide runner;
    int failed = 0;
    for (const Case& c : cases) {
      if (runner.run(c).empty()) continue;
      if (failed++ > 0) continue;
      const Case small = shrink(c, runner);
      ADD_FAILURE() << "the indexed store and the walks differ\n"
                    << case_text(small) << runner.run(small);
    }
    EXPECT_EQ(failed, 0) << "cases with a mismatch, of " << cases.size();
  }

  std::filesystem::path dir_;
  std::filesystem::path old_dir_;
};

TEST_F(ModelTest, RandomSessionsGiveWhatTheWalksGive) {
  Rng rng{20261222};
  std::vector<Case> cases;
  for (int i = setting("PRATA_MODEL_SESSIONS", DEFAULT_SESSIONS); i > 0; --i)
    cases.push_back(random_session(rng));
  run_all(cases);
}

// Fewer, longer sessions over large vocabularies: thousands of triples and word pairs.
TEST_F(ModelTest, LongSessionsGiveWhatTheWalksGive) {
  Rng rng{77};
  std::vector<Case> cases;
  for (int i = setting("PRATA_MODEL_LONG_SESSIONS", DEFAULT_LONG_SESSIONS); i > 0; --i) {
    Case c;
    c.seed = rng.next();
    std::vector<std::string> vocabulary = word_pool();
    for (int w = 20 + rng.below(i == 1 ? 400 : 120); w > 0; --w) {
      std::string word(rng.chance(20) ? "\xe5" : "w");
      word.append(std::to_string(rng.below(100000)));
      vocabulary.push_back(word);
    }
    c.lines = random_lines(rng, vocabulary, i == 1 ? 350 : 150 + rng.below(150));
    c.probe_words = vocabulary;
    cases.push_back(c);
  }
  run_all(cases);
}

// Large loaded lists, as the program saves them after a long time of learning (sorted
// from the second record on; thousands of word pairs), and one out of order: numbers
// far from 0 keep the numbering walk of the new triples short.
TEST_F(ModelTest, LargeLoadedListsGiveWhatTheWalksGive) {
  Rng rng{4242};
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 80; ++w) {
    std::string word(w % 9 == 0 ? "\xf6" : "v");
    word.append(std::to_string(w));
    vocabulary.push_back(word);
  }
  vocabulary.push_back("!NULL!");
  auto before = [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) < 0; };
  std::vector<Case> cases;
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<FileRecord> records;
    // The last one spans several of the loader's read blocks, with CRLF line breaks.
    for (int i = 0; i < (variant == 3 ? LARGE_FILE_RECORDS : 5000); ++i) {
      FileRecord r;
      for (auto& word : r.words) word = vocabulary[rng.below(static_cast<int>(vocabulary.size()))];
      r.count = 1 + rng.below(4);
      records.push_back(r);
    }
    std::sort(records.begin(), records.end(), before);
    records.erase(std::unique(records.begin(), records.end(),
                              [](const FileRecord& a, const FileRecord& b) {
                                return order_of(a, b) == 0;
                              }),
                  records.end());
    if (variant == 1) {  // a head that sorts out of place, its words again later
      records.insert(records.begin(), records[records.size() / 2]);
    } else if (variant == 2) {  // two records out of order
      std::swap(records[100], records[101]);
    }
    std::string file = "3";
    for (std::size_t i = 0; i < records.size(); ++i) {
      FileRecord& r = records[i];
      r.number = 1000000 + static_cast<std::int32_t>(i) * 2;
      file += (variant == 3 ? "\r\n" : "\n") + r.words[0] + " " + r.words[1] + " " + r.words[2] + " " +
              std::to_string(r.count) + " " + std::to_string(r.number) + " ";
      if (rng.chance(30)) file += "svar: " + std::to_string(1000000 + rng.below(11000)) + " ";
      file += "!NULL!";
    }
    file += "\n!END!";
    Case c;
    c.has_file = true;
    c.file = file;
    c.seed = rng.next();
    // Each new triple walks for its number past the ones numbered before it.
    c.lines = random_lines(rng, vocabulary, variant == 3 ? 12 : 60);
    c.probe_words = vocabulary;
    cases.push_back(c);
  }
  run_all(cases);
}

// One word pair with thousands of records after it and before it, in a loaded file in
// order and the same file shuffled, then learned lines that add to both groups and
// replies that pass through them.
TEST_F(ModelTest, LargeGroupsGiveWhatTheWalksGive) {
  constexpr int GROUP_RECORDS = 8400;  // more than the arena keeps: the largest arrays too
  Rng rng{1024};
  auto before = [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) < 0; };
  std::vector<FileRecord> records;
  std::vector<std::string> words;
  for (int i = 0; i < GROUP_RECORDS; ++i) {
    words.push_back(std::to_string(rng.below(1000000)).insert(0, 1, 'w'));
    records.push_back(FileRecord{{"x", "y", words.back()}, 1 + rng.below(3), 0, {}});
    records.push_back(FileRecord{{words.back(), "x", "y"}, 1 + rng.below(3), 0, {}});
  }
  std::sort(records.begin(), records.end(), before);
  records.erase(std::unique(records.begin(), records.end(),
                            [](const FileRecord& a, const FileRecord& b) { return order_of(a, b) == 0; }),
                records.end());
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i].number = 1000000 + static_cast<std::int32_t>(i);
  std::vector<FileRecord> shuffled = records;
  for (std::size_t i = shuffled.size() - 1; i > 1; --i)
    std::swap(shuffled[i], shuffled[1 + rng.below(static_cast<int>(i))]);
  std::vector<Case> cases;
  for (const std::vector<FileRecord>* order : {&records, &shuffled}) {
    Case c;
    c.has_file = true;
    c.file = file_of(*order);
    c.seed = rng.next();
    for (int i = 0; i < 50; ++i) {
      std::string line;
      if (rng.chance(50)) {
        line.append("x y n").append(std::to_string(i));
      } else {
        line.append("n").append(std::to_string(i)).append(" x y ");
        line.append(words[rng.below(GROUP_RECORDS)]);
      }
      c.lines.push_back(line);
    }
    c.probe_words = {"x", "y", "!NULL!", words[0], words[1], "n1"};
    cases.push_back(c);
  }
  run_all(cases);
}

TEST_F(ModelTest, RandomEditedFilesGiveWhatTheWalksGive) {
  Rng rng{5};
  std::vector<Case> cases;
  for (int i = setting("PRATA_MODEL_LISTS", DEFAULT_LISTS); i > 0; --i)
    cases.push_back(random_list_case(rng));
  run_all(cases);
}

// Long sessions on top of lists edited out of order, the indexes serving them.
TEST_F(ModelTest, UnsortedListsGiveWhatTheWalksGive) {
  Rng rng{190};
  std::vector<Case> cases;
  for (int i = setting("PRATA_MODEL_UNSORTED_SESSIONS", DEFAULT_UNSORTED_SESSIONS); i > 0;) {
    std::vector<std::string> vocabulary = pick_vocabulary(rng, 2 + rng.below(6));
    vocabulary.push_back("!NULL!");
    const std::vector<FileRecord> records = unsorted_records(rng, vocabulary);
    plain::Store edited;
    const std::string file = file_of(records);
    plain::load(edited, file);
    if (plain::sorted_from_second(edited)) continue;  // the edit left it in order
    Case c;
    c.has_file = true;
    c.file = file;
    c.seed = rng.next();
    c.lines = random_lines(rng, vocabulary, 8 + rng.below(30));
    c.probe_words = vocabulary;
    cases.push_back(c);
    --i;
  }
  run_all(cases);
}

// Knowledge files written by hand, each learned into with many random sessions.
TEST_F(ModelTest, HandMadeFilesGiveWhatTheWalksGive) {
  const struct {
    const char* label;
    std::string file;
    bool ascending;  // from its second record on
  } files[] = {
      {"unsorted", "3\nb x x 1 0 !NULL!\na x x 1 1 !NULL!\nc x x 1 2 !NULL!\n!NULL! !NULL! a 1 3 "
                   "!NULL!\n!NULL! a x 1 4 !NULL!\nx x !NULL! 1 5 !NULL!\n!END!",
       false},
      {"duplicate words", "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a b 2 1 !NULL!\n!NULL! a b 1 2 "
                          "!NULL!\na b !NULL! 1 3 !NULL!\n!NULL! !NULL! a 3 4 !NULL!\n!END!",
       false},
      {"adjacent duplicate", "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a b 2 1 !NULL!\na b !NULL! 1 2 "
                             "!NULL!\na b !NULL! 1 3 !NULL!\n!END!",
       false},
      {"duplicate and negative numbers",
       "3\n!NULL! !NULL! a 1 -1 svar: 2 !NULL!\n!NULL! a b 1 2 svar: -1 !NULL!\na b !NULL! 1 2 "
       "!NULL!\na b c 1 -5 !NULL!\nb c !NULL! 1 0 svar: 0 !NULL!\n!END!",
       true},
      {"gaps", "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a b 1 3 !NULL!\na b !NULL! 1 7 svar: 3 "
               "!NULL!\nb a b 1 1 !NULL!\n!END!",
       true},
      {"head out of place", "3\nb b !NULL! 2 4 svar: 0 !NULL!\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! "
                            "!NULL! b 1 1 !NULL!\n!NULL! a b 1 2 !NULL!\n!NULL! b b 1 3 !NULL!\na "
                            "b !NULL! 1 5 !NULL!\n!END!",
       true},
      {"head duplicated later", "3\n!NULL! a b 1 9 svar: 1 !NULL!\n!NULL! !NULL! a 1 0 "
                                "!NULL!\n!NULL! a b 1 1 !NULL!\na b !NULL! 1 2 !NULL!\na b b 1 3 "
                                "!NULL!\nb b !NULL! 1 4 !NULL!\n!END!",
       true},
      {"answers to missing numbers", "3\n!NULL! !NULL! a 0 0 svar: 40 svar: 41 !NULL!\n!NULL! a b 1 "
                                     "1 svar: 99 !NULL!\na b !NULL! 1 2 svar: -7 svar: -7 "
                                     "!NULL!\n!END!",
       true},
      {"rarest triples answered", "3\n!NULL! !NULL! a -1 0 svar: 4 svar: 1 !NULL!\n!NULL! a b -1 1 "
                                  "svar: 2 !NULL!\na b !NULL! -1 2 svar: 0 !NULL!\n!NULL! !NULL! "
                                  "b -1 3 svar: 5 !NULL!\n!NULL! b a 0 4 !NULL!\nb a !NULL! 0 5 "
                                  "svar: 0 !NULL!\n!END!",
       false},
      {"CRLF, end mark with more behind it",
       "3\r\n!NULL! !NULL! a 1 0 !NULL!\r\n!END! a b 1 1 !NULL!\r\n!NULL! a !NULL! 1 2 "
       "!NULL!\r\n!END!",
       true},
      {"damaged count", "3\n!NULL! !NULL! a 1 0 svar: 1 !NULL!\n!NULL! a b 1 1 svar: x !NULL!\na b "
                        "!NULL! one 2 !NULL!\n!END!",
       true},
      {"long tokens", "3\n!NULL! !NULL! " + std::string(5000, 'q') + " 1 " + std::string(4000, '0') +
                          "4 !NULL!\n!NULL! " + std::string(30, 'q') + " !NULL! 1 +2 !NULL!\n!END!",
       true},
      {"cut words collide", "3\n!NULL! !NULL! abcdefghijklmnopqrstuvwxyzA 1 0 !NULL!\n!NULL! !NULL! "
                            "abcdefghijklmnopqrstuvwxyzB 1 1 !NULL!\n!END!",
       true},  // two records: the list from its second record on is trivially in order
      {"a cycle with no sentence end", "3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a a 1 1 !NULL!\na a a 1 2 "
                                       "!NULL!\n!END!",
       true},
      {"a cycle of long words",
       "3\n!NULL! !NULL! " + std::string(23, 'q') + " 1 0 !NULL!\n!NULL! " + std::string(23, 'q') +
           " " + std::string(23, 'q') + " 1 1 !NULL!\nb " + std::string(23, 'q') + " " +
           std::string(23, 'q') + " 0 3 !NULL!\n" + std::string(23, 'q') + " " +
           std::string(23, 'q') + " " + std::string(23, 'q') + " 1 2 !NULL!\n!END!",
       true},
      {"wrong version", "2\n!NULL! !NULL! a 1 0 !NULL!\n!END!", true},
      {"empty", "3\n!END!", true},
  };
  SideBySide runner;
  for (const auto& f : files) {
    SCOPED_TRACE(f.label);
    plain::Store model;
    plain::load(model, f.file);
    EXPECT_EQ(plain::sorted_from_second(model), f.ascending) << "the case is not what it says";
    write_file(f.file);
    testing::internal::CaptureStdout();
    load();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ordstruct_list_is_indexed());
    ordstruct_release_all();

    std::vector<std::string> vocabulary = {"a", "b", "c", "x", "!NULL!", "!END!",
                                           std::string(30, 'q')};
    Rng rng{std::hash<std::string>{}(f.file)};
    std::vector<Case> cases;
    for (int i = setting("PRATA_MODEL_FILE_SESSIONS", DEFAULT_FILE_SESSIONS); i > 0; --i) {
      Case c;
      c.has_file = true;
      c.file = f.file;
      c.seed = rng.next();
      c.lines = random_lines(rng, vocabulary, 1 + rng.below(12));
      c.probe_words = vocabulary;
      cases.push_back(c);
    }
    run_all(cases);
  }
}

// Lists other than the knowledge list are walked; new records are numbered over the
// knowledge list all the same.
TEST_F(ModelTest, OtherListsAreWalked) {
  write_file("3\n!NULL! !NULL! a 1 0 !NULL!\n!NULL! a b 1 1 !NULL!\na b !NULL! 1 3 !NULL!\n!END!");
  testing::internal::CaptureStdout();
  load();
  testing::internal::GetCapturedStdout();
  plain::Store model_language;
  plain::load(model_language, read_file(KNOWLEDGE_FILE));

  // A separate list: b x x (number 0), a x x (2), c x x (5).
  ordstruct_* other = nullptr;
  plain::Store model_other;
  const struct { const char* word; std::int32_t number; } own[] = {{"b", 0}, {"a", 2}, {"c", 5}};
  ordstruct_** link = &other;
  plain::Record** model_link = &model_other.head;
  for (const auto& r : own) {
    ordstruct_* t = ordstruct_obtain();
    ASSERT_NE(t, nullptr);
    auto* m = new plain::Record;
    for (int i = 0; i < 3; ++i) {
      std::strcpy(t->ord[i], i == 0 ? r.word : "x");
      std::strcpy(m->ord[i], i == 0 ? r.word : "x");
    }
    t->count = m->count = 1;
    t->number = m->number = r.number;
    *link = t;
    link = &t->next;
    *model_link = m;
    model_link = &m->next;
  }
  char words[3][WORD_SIZE] = {"b", "x", "y"};
  ordstruct_* made = ordstruct_create(words, other);
  EXPECT_EQ(made->number, plain::free_number(model_other.head));
  EXPECT_EQ(made->number, 1);
  ordstruct_delete(made);

  const char* firsts[] = {"a", "d", "b", "0", "b", "\xe4"};
  for (const char* first : firsts) {
    SCOPED_TRACE(first);
    std::strcpy(words[0], first);
    ordstruct_* got = ordstruct_add_to_list(words, &other);
    plain::Record* want = plain::add_to_list(words, &model_other.head, model_language.head);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(same_record(got, want)) << describe(got) << " / " << describe(want);
    const ordstruct_* t = other;
    const plain::Record* m = model_other.head;
    for (; t != nullptr && m != nullptr; t = t->next, m = m->next)
      EXPECT_TRUE(same_record(t, m)) << describe(t) << " / " << describe(m);
    EXPECT_EQ(t == nullptr, m == nullptr);
    // Records made for other lists take numbers no record of the knowledge list holds,
    // yet are not in it: the knowledge list numbers them again.
  }
  while (other != nullptr) {
    ordstruct_* t = other;
    other = t->next;
    number_remove_list(&t->svar);
    ordstruct_delete(t);
  }
}

}  // namespace
