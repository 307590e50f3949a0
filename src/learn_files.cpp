#include "learn_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "conversation/prata.hpp"
#include "conversation/turn.hpp"
#include "line_reader.hpp"
#include "persistence/knowledge_check.hpp"
#include "persistence/knowledge_file.hpp"
#include "persistence/knowledge_reader.hpp"
#include "persistence/safe_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A file to learn, open before any learning starts.
struct Source {
  const char* name;
  int fd = -1;
  std::int64_t size = -1;  // bytes to read, when known (a regular file)
  std::int64_t start = 0;  // the offset reading starts from
};

// Opens every file of `names`; false after naming on standard error each one that
// cannot be read, and then none stays open.
bool open_all(const std::vector<const char*>& names, std::vector<Source>* sources) {
  bool all = true;
  for (const char* name : names) {
    Source source{name};
    if (std::strcmp(name, STANDARD_INPUT_NAME) == 0) {
      source.fd = STDIN_FILENO;
      struct stat info {};
      if (::fstat(source.fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at = ::lseek(source.fd, 0, SEEK_CUR);
        if (at >= 0 && at <= info.st_size) {
          source.start = at;
          source.size = info.st_size - at;
        }
      }
    } else {
      std::string why;
      source.fd = open_regular_or_say_why(name, &why);
      if (source.fd < 0) {
        say_cannot_read(name, why);
        all = false;
        continue;
      }
      struct stat info {};
      if (::fstat(source.fd, &info) == 0) source.size = info.st_size;
    }
    sources->push_back(source);
  }
  if (!all) {
    for (const Source& source : *sources)
      if (source.fd != STDIN_FILENO) ::close(source.fd);
    sources->clear();
  }
  return all;
}

std::int64_t records_in_list() {
  std::int64_t n = 0;
  ordstruct_visit_list([&n](const ordstruct_*) { ++n; });
  return n;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The progress line on standard error, redrawn in place at most ten times a second.
class Progress {
 public:
  Progress(bool shown, const std::vector<Source>& sources) : shown_(shown) {
    for (const Source& source : sources) {
      if (source.size < 0) total_known_ = false;
      else total_ += source.size;
    }
  }

  // One more line learned; `done` tells the bytes read of the files so far.
  template <class Done>
  void line_learned(const Done& done) {
    ++lines_;
    if (!shown_ || (lines_ & 63) != 0) return;
    const Clock::time_point now = Clock::now();
    if (now < next_draw_) return;
    next_draw_ = now + std::chrono::milliseconds(100);
    draw(done(), now);
  }

  double elapsed(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
  }

  // Blanks the progress line, so that what the save says stands on a line of its own.
  void clear() {
    if (!shown_ || drawn_ == 0) return;
    put("");
    std::fputc('\r', stderr);
    std::fflush(stderr);
  }

  // The summary line.
  void finish(std::int64_t new_triples) {
    if (!shown_) return;
    const std::string text = "prata: learned " + std::to_string(lines_) +
                             (lines_ == 1 ? " line, " : " lines, ") + std::to_string(new_triples) +
                             (new_triples == 1 ? " new triple, in " : " new triples, in ") +
                             seconds_text(elapsed(Clock::now()));
    put(text);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  void draw(std::int64_t done, Clock::time_point now) {
    put(learn_progress_text(done, total_known_ ? total_ : -1, lines_, elapsed(now)));
    std::fflush(stderr);
  }

  // Writes `text` over the line drawn before, blanking what it leaves of it.
  void put(const std::string& text) {
    std::string line = "\r" + text;
    if (text.size() < drawn_) line.append(drawn_ - text.size(), ' ');
    drawn_ = text.size();
    std::fputs(line.c_str(), stderr);
  }

  bool shown_;
  bool total_known_ = true;
  std::int64_t total_ = 0;
  std::int64_t lines_ = 0;
  std::size_t drawn_ = 0;  // the length of the line on the screen
  Clock::time_point start_ = Clock::now();
  Clock::time_point next_draw_ = start_ + std::chrono::milliseconds(100);
};

}  // namespace

std::string learn_progress_text(std::int64_t done, std::int64_t total, std::int64_t lines,
                                double seconds) {
  std::string text = "prata: learning";
  if (total > 0) {
    if (done > total) done = total;
    text += " " + std::to_string(done * 100 / total) + "%";
  }
  text += ", " + std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") + seconds_text(seconds);
  if (total > 0 && done > 0)
    text += ", about " +
            seconds_text(seconds * static_cast<double>(total - done) / static_cast<double>(done)) +
            " left";
  return text;
}

int learn_files(const std::vector<const char*>& files, bool progress) {
  std::vector<Source> sources;
  if (!open_all(files, &sources)) return 1;

  load_quietly();
  if (load_report().opened && !load_report().read_whole)
    say_load_notice(load_report(), KNOWLEDGE_FILE);
  const std::int64_t records_before = load_report().records;

  char line[LINE_SIZE] = {};
  char reply[LINE_SIZE] = {};
  ordstruct_* reply_key = nullptr;
  prata(nullptr, reply, &reply_key);  // the dialogue's first, empty reply

  Progress shown(progress, sources);
  std::int64_t finished_bytes = 0;  // of the files read to their end
  for (const Source& source : sources) {
    // A file's last line is a line of its own, also without a line break.
    LineReader input(source.fd);
    std::memset(line, 0, sizeof line);
    const auto done = [&] {
      const off_t at = source.size >= 0 ? ::lseek(source.fd, 0, SEEK_CUR) : -1;
      return finished_bytes + (at > source.start ? static_cast<std::int64_t>(at) - source.start : 0);
    };
    while (input.read_line(line)) {
      if (line[0] == '\0') continue;  // skipped, as the dialogue skips it
      take_turn(line, LineUse::TEXT, reply, &reply_key);
      shown.line_learned(done);
    }
    if (source.size > 0) finished_bytes += source.size;
    if (source.fd != STDIN_FILENO) ::close(source.fd);
  }

  shown.clear();
  std::string why;
  if (save_quietly(&why) != 1) {
    std::fprintf(stderr, "prata: %s: %s; nothing was saved\n", KNOWLEDGE_FILE, why.c_str());
    return 1;
  }
  if (progress) shown.finish(records_in_list() - records_before);
  return 0;
}
