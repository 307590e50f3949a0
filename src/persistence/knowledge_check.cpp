#include "persistence/knowledge_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/knowledge_file.hpp"
#include "persistence/safe_file.hpp"
#include "store/ordstruct.hpp"

namespace {

constexpr std::size_t SHOWN = 10;  // places listed for each kind of finding
constexpr std::uint64_t NO_BYTE = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t NO_RECORD = std::numeric_limits<std::uint32_t>::max();

// One place of a finding: "line L: text", and " line M" behind it when `other` names
// the byte of a second place (the record it repeats or follows).
struct Place {
  std::uint64_t byte;
  std::string text;
  std::uint64_t other = NO_BYTE;
};

// One kind of finding: how many there are, and the first few places in file order.
struct Kind {
  explicit Kind(const char* kind_name) : name(kind_name) {}
  const char* name;
  std::uint64_t count = 0;
  std::vector<Place> shown;

  // Counts one more; true when its place is to be listed (then pass it to show).
  bool note() { return ++count <= SHOWN; }
  void show(std::uint64_t byte, std::string text, std::uint64_t other = NO_BYTE) {
    shown.push_back({byte, std::move(text), other});
  }
};

std::string words_text(const ordstruct_* t) {
  const std::string words = std::string(t->ord[0]) + ' ' + t->ord[1] + ' ' + t->ord[2];
  return report_quote(words, words.size(), 3 * WORD_SIZE);
}

// What the reader hands over as it reads, and the findings that need no more than one
// record and the one before it.
class Check final : public RecordWatch {
 public:
  std::vector<const ordstruct_*> records;  // the records read, in file order
  std::vector<std::uint64_t> starts;       // the byte of each one's first word
  bool ascending = true;  // from the second record on, none sorts before the one before it
  bool short_of_memory = false;  // the findings could not all be looked for

  Kind out_of_order{"records out of order"};
  Kind same_words{"records with the same three words as an earlier one"};
  Kind same_number{"numbers held twice"};
  Kind negative{"negative numbers"};
  Kind missing{"answers to numbers no record holds"};
  Kind low_count{"counts below 1"};
  Kind cut{"words cut to 23 bytes"};
  Kind odd_end{"records ended by another token than !NULL!"};

  void record(const ordstruct_* t, std::uint64_t byte) override {
    if (records.size() >= 2 && ordstruct_ordcompare(t->ord, records.back()) < 0) {
      ascending = false;
      if (out_of_order.note())
        out_of_order.show(byte, words_text(t) + " after " + words_text(records.back()) + " on",
                          starts.back());
    }
    if (t->count < 1 && low_count.note()) low_count.show(byte, "count " + std::to_string(t->count));
    if (t->number < 0 && negative.note()) negative.show(byte, "number " + std::to_string(t->number));
    if (short_of_memory) return;
    try {
      records.push_back(t);
      starts.push_back(byte);
    } catch (const std::bad_alloc&) {
      give_up();
    }
  }

  void word_cut(int word, std::string_view kept, std::size_t token_size,
                std::uint64_t byte) override {
    if (cut.note())
      cut.show(byte, "word " + std::to_string(word + 1) + " of " + std::to_string(token_size) +
                         " bytes read as " + report_quote(kept, kept.size()));
  }

  void record_end(std::string_view token, std::uint64_t byte) override {
    if (odd_end.note()) odd_end.show(byte, report_quote(token, token.size()) + " in place of !NULL!");
  }

  void give_up() {
    short_of_memory = true;
    records = {};
    starts = {};
  }
};

// A later record that repeats something of an earlier one: both by their index.
using Repeat = std::pair<std::uint32_t, std::uint32_t>;

// Lists the repeats, sorted here by the later record, under `kind`.
void show_repeats(Kind& kind, std::vector<Repeat>& repeats, const Check& check,
                  const auto& describe) {
  std::sort(repeats.begin(), repeats.end());
  kind.count = repeats.size();
  for (std::size_t i = 0; i < repeats.size() && i < SHOWN; ++i) {
    const auto [later, first] = repeats[i];
    kind.show(check.starts[later], describe(check.records[later]), check.starts[first]);
  }
}

// Records whose three words an earlier record holds.
void find_same_words(Check& check) {
  const auto& records = check.records;
  const auto n = static_cast<std::uint32_t>(records.size());
  std::vector<Repeat> repeats;
  if (check.ascending) {
    // From the second record on, equal words stand side by side; only the first record
    // can stand anywhere.
    std::uint32_t group = 1;
    for (std::uint32_t i = 1; i < n; ++i) {
      if (ordstruct_ordcompare(records[i]->ord, records[0]) == 0)
        repeats.emplace_back(i, 0);
      else if (i > 1 && ordstruct_ordcompare(records[i]->ord, records[i - 1]) == 0)
        repeats.emplace_back(i, group);
      else
        group = i;
    }
  } else {
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = ordstruct_ordcompare(records[a]->ord, records[b]);
      return c != 0 ? c < 0 : a < b;
    });
    for (std::uint32_t i = 1, group = 0; i < n; ++i) {
      if (ordstruct_ordcompare(records[order[i]]->ord, records[order[group]]) == 0)
        repeats.emplace_back(order[i], order[group]);
      else
        group = i;
    }
  }
  show_repeats(check.same_words, repeats, check,
               [](const ordstruct_* t) { return words_text(t) + " as on"; });
}

// Which numbers the records hold, asked for by value: a table by number when the
// numbers are few and small, as the program writes them, else a sorted list.
class HeldNumbers {
 public:
  // Fills the table and gives every record whose number an earlier record holds.
  std::vector<Repeat> take(const std::vector<const ordstruct_*>& records) {
    std::vector<Repeat> repeats;
    const auto n = static_cast<std::uint32_t>(records.size());
    std::int64_t low = 0;
    std::int64_t high = -1;
    for (const ordstruct_* t : records) {
      low = std::min<std::int64_t>(low, t->number);
      high = std::max<std::int64_t>(high, t->number);
    }
    by_number_ = low == 0 && high < 4 * static_cast<std::int64_t>(n) + 64;
    if (by_number_) {
      first_.assign(static_cast<std::size_t>(high + 1), NO_RECORD);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t& first = first_[static_cast<std::size_t>(records[i]->number)];
        if (first == NO_RECORD)
          first = i;
        else
          repeats.emplace_back(i, first);
      }
      return repeats;
    }
    sorted_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) sorted_[i] = key(records[i]->number) << 32 | i;
    std::sort(sorted_.begin(), sorted_.end());
    for (std::size_t i = 1, group = 0; i < sorted_.size(); ++i) {
      if (sorted_[i] >> 32 == sorted_[group] >> 32)
        repeats.emplace_back(static_cast<std::uint32_t>(sorted_[i]), static_cast<std::uint32_t>(sorted_[group]));
      else
        group = i;
    }
    return repeats;
  }

  bool holds(std::int32_t number) const {
    if (by_number_) return number >= 0 && static_cast<std::size_t>(number) < first_.size() &&
                           first_[static_cast<std::size_t>(number)] != NO_RECORD;
    const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key(number) << 32);
    return at != sorted_.end() && *at >> 32 == key(number);
  }

 private:
  // The number moved to the unsigned range, in the same order.
  static std::uint64_t key(std::int32_t number) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(number) + (std::int64_t{1} << 31));
  }
  bool by_number_ = false;
  std::vector<std::uint32_t> first_;  // by number: the first record holding it
  std::vector<std::uint64_t> sorted_;  // number (as key) and record, ascending
};

void find_numbers(Check& check) {
  HeldNumbers held;
  std::vector<Repeat> repeats = held.take(check.records);
  show_repeats(check.same_number, repeats, check,
               [](const ordstruct_* t) { return "number " + std::to_string(t->number) + " as on"; });
  for (std::size_t i = 0; i < check.records.size(); ++i) {
    for (const numberlist_* answer = check.records[i]->svar; answer != nullptr; answer = answer->next)
      if (!held.holds(answer->number) && check.missing.note())
        check.missing.show(check.starts[i], "svar: " + std::to_string(answer->number));
  }
}

std::string escaped(std::string_view text) {
  const std::string quoted = report_quote(text, text.size(), text.size());
  return quoted.substr(1, quoted.size() - 2);
}

std::string report_text(const char* path, const LoadReport& report, Check& check, int fd) {
  Kind* const kinds[] = {&check.out_of_order, &check.same_words, &check.same_number,
                         &check.negative,     &check.missing,    &check.low_count,
                         &check.cut,          &check.odd_end};
  // Every place to be printed, for its line.
  std::vector<std::uint64_t> bytes;
  for (const Kind* kind : kinds) {
    for (const Place& place : kind->shown) {
      bytes.push_back(place.byte);
      if (place.other != NO_BYTE) bytes.push_back(place.other);
    }
  }
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  const std::vector<std::uint64_t> lines = report_lines(fd, bytes);
  const auto line_of = [&](std::uint64_t byte) {
    const auto at = std::lower_bound(bytes.begin(), bytes.end(), byte) - bytes.begin();
    const auto i = static_cast<std::size_t>(at);
    return i < lines.size() ? "line " + std::to_string(lines[i])
                            : "byte offset " + std::to_string(byte);
  };

  std::string out = check_reading_lines(path, report);
  std::uint64_t findings = 0;
  for (const Kind* kind : kinds) findings += kind->count;
  out += "findings: " + std::to_string(findings) + "\n";
  if (check.short_of_memory)
    out += "not every finding was looked for: there was not memory enough\n";
  for (const Kind* kind : kinds) {
    if (kind->count == 0) continue;
    out += std::string(kind->name) + ": " + std::to_string(kind->count) + "\n";
    for (const Place& place : kind->shown) {
      out += "  " + line_of(place.byte) + ": " + place.text;
      if (place.other != NO_BYTE) {
        out += ' ';
        out += line_of(place.other);
      }
      out += "\n";
    }
    if (kind->count > kind->shown.size())
      out += "  ... and " + std::to_string(kind->count - kind->shown.size()) + " more\n";
  }
  return out;
}

}  // namespace

void say_cannot_read(const char* path, const std::string& why) {
  std::fprintf(stderr, "prata: cannot read '%s': %s\n", escaped(path).c_str(), why.c_str());
}

std::FILE* check_open(const char* path, const ReadingLock& lock) {
  std::string why;
  if (!lock.ok()) {
    why = lock.error().text();
  } else {
    const int fd = open_regular_or_say_why(path, &why);
    std::FILE* in = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (in != nullptr) return in;
    if (fd >= 0) {
      why = std::strerror(errno);
      ::close(fd);
    }
  }
  say_cannot_read(path, why);
  return nullptr;
}

std::string check_reading_lines(const char* path, const LoadReport& report) {
  std::string out = "file: " + escaped(path) + "\n";
  out += "records read: " + std::to_string(report.records) + "\n";
  out += std::string("end mark: ") + (report.read_whole ? "reached" : "not reached") + "\n";
  if (!report.read_whole) {
    out += "stopped at: ";
    if (report.line > 0) out += "line " + std::to_string(report.line) + ", ";
    out += "byte offset " + std::to_string(report.byte) + "\n";
    out += std::string("expected: ") + report.expected + "\n";
    out += "found: " + report.found + "\n";
  }
  return out;
}

int knowledge_check(const char* path) {
  // As at start, under the directory's shared lock: no save is halfway through the file.
  const ReadingLock lock(path);
  std::FILE* in = check_open(path, lock);
  if (in == nullptr) return 1;
  std::string text;
  bool whole = false;
  {
    Check check;
    const LoadReport report = load_from(in, &check);
    whole = report.read_whole;
    try {
      if (!check.short_of_memory) {
        find_same_words(check);
        find_numbers(check);
      }
    } catch (const std::bad_alloc&) {
      check.give_up();
    }
    text = report_text(path, report, check, ::fileno(in));
  }
  std::fclose(in);
  ordstruct_release_all();
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  if (std::fflush(stdout) != 0 || !written) return 1;
  return whole ? 0 : 1;
}
