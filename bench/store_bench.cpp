// Benchmarks of the knowledge store at 10^3, 10^4, 10^5 and 10^6 distinct triples:
// learning a new line (with the indexes and without them), composing a reply, loading and
// saving the knowledge file; and loading a record with 50,000 to 200,000 answers.
//
// The knowledge is built the way the dialogue builds it: line after line is learned with
// the previous reply's key and answered. The lines come from the corpora (kjv.txt,
// fortunes.txt, sv.txt, in that order); once they are used up they come again with every
// word marked by its round ("word~1"), which gives new triples of the same shape, until
// the list holds the wanted number of triples (it may overshoot by the last line's).
// Everything runs in a fresh temporary directory, which holds the "language.txt" that the
// file benchmarks write and read.
//
// The corpora are looked for in PRATA_CORPUS (environment) or else next to the sources
// (../shared/corpus). See bench/README.md for building and running.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversation/prata.hpp"
#include "conversation/random_source.hpp"
#include "conversation/remember.hpp"
#include "persistence/knowledge_file.hpp"
#include "store/numberlist.hpp"
#include "store/ordstruct.hpp"
#include "store/ordstructslista.hpp"
#include "store/strings.hpp"

namespace {

// --- the temporary working directory -------------------------------------------------

struct WorkDir {
  std::string path;
  WorkDir() {
    char name[] = "/tmp/prata_bench_XXXXXX";
    if (mkdtemp(name) == nullptr || chdir(name) != 0) {
      std::perror("prata bench: temporary directory");
      std::exit(1);
    }
    path = name;
  }
  ~WorkDir() {
    std::remove((path + "/" + KNOWLEDGE_FILE).c_str());
    rmdir(path.c_str());
  }
};
WorkDir work_dir;

// --- the lines to learn ----------------------------------------------------------------

std::size_t kjv_lines = 0;  // the corpus lines that come from kjv.txt, the first corpus

std::vector<std::string> read_corpus_lines() {
  const char* env = std::getenv("PRATA_CORPUS");
  const std::string dir = env != nullptr ? env : PRATA_CORPUS_DIR;
  std::vector<std::string> lines;
  for (const char* name : {"kjv.txt", "fortunes.txt", "sv.txt"}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "prata bench: cannot read %s/%s (set PRATA_CORPUS)\n", dir.c_str(), name);
      std::exit(1);
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
      if (line.size() > LINE_SIZE - 1) line.resize(LINE_SIZE - 1);
      if (!line.empty()) lines.push_back(line);
    }
    if (kjv_lines == 0) kjv_lines = lines.size();
  }
  return lines;
}

const std::vector<std::string>& corpus_lines() {
  static const std::vector<std::string> lines = read_corpus_lines();
  return lines;
}

// The i-th line of the endless stream: the corpora, then the corpora again with every
// word marked by its round.
std::string stream_line(std::size_t i) {
  const auto& lines = corpus_lines();
  const std::size_t round = i / lines.size();
  const std::string& line = lines[i % lines.size()];
  if (round == 0) return line;
  std::string mark(1, '~');
  mark += std::to_string(round);
  std::string out;
  out.reserve(line.size() + line.size() / 4 * mark.size());
  for (std::size_t pos = 0; pos <= line.size();) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    if (end > pos) out.append(line, pos, end - pos).append(mark);
    if (end < line.size()) out.push_back(' ');
    pos = end + 1;
  }
  if (out.size() > LINE_SIZE - 1) out.resize(LINE_SIZE - 1);
  return out;
}

// A LINE_SIZE buffer holding one line, zero after it, as remember() wants.
class LineBuffer {
 public:
  const char* set(const std::string& line) {
    std::memset(bytes_, 0, length_);
    std::memcpy(bytes_, line.data(), line.size());
    length_ = line.size();
    return bytes_;
  }

 private:
  char bytes_[LINE_SIZE] = {};
  std::size_t length_ = 0;
};

// --- the knowledge ----------------------------------------------------------------------

// The knowledge list as built by learn_until(): how many triples it holds, where the
// stream stands, and the triples of some learned lines (for the reply benchmark).
struct Knowledge {
  std::size_t target = 0;       // the size it was built for; 0: nothing built
  std::size_t triples = 0;      // distinct triples (records) in the list
  std::size_t next_line = 0;    // stream position of the next line to learn
  bool exact = false;           // nothing learned since the build
  bool records_valid = false;   // `learned` still points at live records
  ordstruct_* reply_key = nullptr;
  std::vector<std::vector<ordstruct_*>> learned;  // triples of sampled learned lines
};
Knowledge knowledge;

// Learns one line as the dialogue does (with the previous reply's key, then answered).
// Returns the line's triples; updates the triple count (numbers are 0..n-1 in a list
// built from empty, so the count is one more than the largest number seen).
std::vector<ordstruct_*> learn_and_answer(const char* line) {
  static char reply[LINE_SIZE];
  ordstructslista_* chain = remember(line, knowledge.reply_key);
  std::vector<ordstruct_*> triples;
  for (ordstructslista_* n = chain; n != nullptr; n = n->next) {
    triples.push_back(n->ordstruct);
    knowledge.triples =
        std::max(knowledge.triples, static_cast<std::size_t>(n->ordstruct->number) + 1);
  }
  prata(chain, reply, &knowledge.reply_key);
  return triples;
}

// The target that stands for the knowledge of exactly the whole of kjv.txt.
constexpr std::size_t KJV = 0;

bool built_enough(std::size_t target) {
  return target == KJV ? knowledge.next_line >= kjv_lines : knowledge.triples >= target;
}

// Empties the store and learns stream lines until it holds at least `target` triples
// (for KJV: until every line of kjv.txt is learned).
void build_knowledge(std::size_t target) {
  corpus_lines();
  ordstruct_release_all();
  random_library_restart();  // replies draw the sequence from its start, as a fresh run
  knowledge = Knowledge{};
  knowledge.target = target;
  LineBuffer buffer;
  std::vector<ordstruct_*> triples;
  while (!built_enough(target)) {
    triples = learn_and_answer(buffer.set(stream_line(knowledge.next_line++)));
    // Every 7th line's triples are kept, at most 4096 lines (the most recent ones).
    if (knowledge.next_line % 7 == 0) {
      if (knowledge.learned.size() < 4096)
        knowledge.learned.push_back(triples);
      else
        knowledge.learned[(knowledge.next_line / 7) % 4096] = triples;
    }
  }
  if (knowledge.learned.empty()) knowledge.learned.push_back(triples);
  knowledge.exact = true;
  knowledge.records_valid = true;
}

// Makes sure the store holds the knowledge built for `target`: exactly as built (for
// replies, with the sampled lines' records alive), or else as built and then grown by
// BM_Learn.
void ensure_knowledge(std::size_t target, bool exact, bool need_records) {
  if (knowledge.target != target || knowledge.triples == 0 || (exact && !knowledge.exact) ||
      (need_records && !knowledge.records_valid)) {
    build_knowledge(target);
  }
}

// The size, and whether the store serves the list through its indexes (1) or walks it.
void set_counters(benchmark::State& state) {
  state.counters["triples"] = static_cast<double>(knowledge.triples);
  state.counters["indexed"] = ordstruct_list_is_indexed() ? 1 : 0;
}

// --- the benchmarks ---------------------------------------------------------------------

// Composing a reply: prata() on the chain of a learned line (the chain as remember()
// returned it), which it takes over and releases. Chains are made outside the timing,
// each call is timed on its own; besides the mean per call, the median and the 99th
// percentile of the single calls are reported (median_us, p99_us), and the mean length
// of a reply in words (reply_words). BM_ReplyKjv does the same on the knowledge of
// exactly kjv.txt (459,497 triples).
//
// BM_ReplyKjvWarm composes each reply twice with the same draws and times the second
// only: everything it touches was just touched, so it runs from the caches. What it
// takes less than BM_ReplyKjv is the time a reply waits for memory.
std::vector<int> draws;          // the draws of the reply composed first
std::size_t draws_replayed = 0;  // how many of them the second one has taken
bool replaying = false;

int recorded_draw() {
  if (replaying) return draws[draws_replayed++];
  draws.push_back(std::rand());
  return draws.back();
}

void reply_benchmark(benchmark::State& state, bool warm) {
  const auto target = static_cast<std::size_t>(state.range(0));
  ensure_knowledge(target, true, true);
  std::srand(2);
  if (warm) random_set_source(recorded_draw);
  char reply[LINE_SIZE];
  ordstruct_* key = nullptr;
  std::vector<double> times;
  times.reserve(1 << 20);
  std::size_t line = 0;
  std::size_t words = 0;
  for (auto _ : state) {
    const auto& triples = knowledge.learned[line++ % knowledge.learned.size()];
    const auto chain_of_line = [&triples] {
      ordstructslista_* chain = nullptr;
      ordstructslista_** end = &chain;
      for (ordstruct_* t : triples)
        if (ordstructslista_add_after(end, t) == 1) end = &(*end)->next;
      return chain;
    };
    ordstructslista_* chain = chain_of_line();
    if (warm) {
      draws.clear();
      replaying = false;
      prata(chain, reply, &key);
      chain = chain_of_line();
      draws_replayed = 0;
      replaying = true;
    }
    const auto start = std::chrono::steady_clock::now();
    prata(chain, reply, &key);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reply);
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    if (times.size() < times.capacity()) times.push_back(seconds);
    for (const char* c = reply; *c != '\0'; ++c) words += *c == ' ';
  }
  state.counters["reply_words"] =
      state.iterations() > 0 ? double(words) / double(state.iterations()) : 0;
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2] * 1e6;
    state.counters["p99_us"] = times[times.size() * 99 / 100] * 1e6;
  }
  set_counters(state);
  if (warm) random_set_source(nullptr);
}

void BM_Reply(benchmark::State& state) { reply_benchmark(state, false); }
void BM_ReplyWarm(benchmark::State& state) { reply_benchmark(state, true); }

// Saving the knowledge file: save() of the whole list to "language.txt".
void BM_Save(benchmark::State& state) {
  ensure_knowledge(static_cast<std::size_t>(state.range(0)), true, false);
  for (auto _ : state) {
    if (save() != 1) state.SkipWithError("save failed");
  }
  set_counters(state);
}

// Loading the knowledge file: load() of the file saved from the built knowledge into the
// emptied store (emptying it is not timed). Afterwards the store holds the same list
// in fresh records.
void BM_Load(benchmark::State& state) {
  ensure_knowledge(static_cast<std::size_t>(state.range(0)), true, false);
  if (save() != 1) state.SkipWithError("save failed");
  for (auto _ : state) {
    state.PauseTiming();
    ordstruct_release_all();
    state.ResumeTiming();
    if (load() != 1) state.SkipWithError("load failed");
  }
  knowledge.records_valid = false;
  knowledge.reply_key = nullptr;
  set_counters(state);
}

// Learning a new line: remember() of the next stream line with the previous line's last
// triple as the reply key, and the release of the returned chain. The knowledge grows
// by each learned line; once it has grown by a tenth it is built anew (not timed), so
// the figures stand for a store between the target and 1.1 times it. The lines are
// prepared in batches outside the timing.
//
// BM_LearnIndexOff does the same with the store's indexes turned off after each build,
// as running out of memory inside them turns them off: every triple is then counted or
// inserted by walking the list, and every new record numbered without the index.
void learn_benchmark(benchmark::State& state, bool index_off) {
  const auto target = static_cast<std::size_t>(state.range(0));
  ensure_knowledge(target, false, false);
  if (index_off) ordstruct_turn_indexes_off();
  LineBuffer buffer;
  ordstruct_* key = nullptr;
  std::vector<std::string> batch;
  std::size_t in_batch = 0;
  std::size_t learned_triples = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    if (knowledge.triples * 10 > target * 11 || in_batch == batch.size()) {
      state.PauseTiming();
      if (knowledge.triples * 10 > target * 11) {
        build_knowledge(target);
        if (index_off) ordstruct_turn_indexes_off();
        key = nullptr;
      }
      batch.clear();
      for (std::size_t i = 0; i < 1024; ++i) batch.push_back(stream_line(knowledge.next_line + i));
      in_batch = 0;
      state.ResumeTiming();
    }
    ordstructslista_* chain = remember(buffer.set(batch[in_batch++]), key);
    ++knowledge.next_line;
    knowledge.exact = false;
    for (ordstructslista_* n = chain; n != nullptr; n = n->next) {
      key = n->ordstruct;
      knowledge.triples = std::max(knowledge.triples, static_cast<std::size_t>(key->number) + 1);
      ++learned_triples;
    }
    ordstructslista_free(chain);
    ++lines;
  }
  knowledge.reply_key = nullptr;  // the dialogue's key may be anywhere: not used again
  state.counters["triples_per_line"] = lines > 0 ? double(learned_triples) / double(lines) : 0;
  state.counters["triples"] = static_cast<double>(target);
  state.counters["indexed"] = ordstruct_list_is_indexed() ? 1 : 0;
  if (index_off) ordstruct_list_changed();  // indexed again for the benchmarks after
}

void BM_Learn(benchmark::State& state) { learn_benchmark(state, false); }
void BM_LearnIndexOff(benchmark::State& state) { learn_benchmark(state, true); }

// Loading a file of one record holding many answers (the argument: how many "svar:"
// entries; one in eight repeats an earlier one, which the load collapses). The file is
// written once, and the store emptied before each load, both outside the timing. The
// `answers` counter is the length of the loaded answer list.
void BM_LoadManyAnswers(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  {
    std::string file = "3\n!NULL! !NULL! hej 1 0 ";
    std::uint32_t mix = 12345;
    for (std::size_t i = 0; i < entries; ++i) {
      mix = mix * 1103515245u + 12345u;
      // Distinct values, spread over the numbers; every eighth entry repeats the value of
      // an earlier entry (one at a multiple of eight, never itself a repeat).
      const std::size_t from = i % 8 == 7 ? ((mix >> 8) % i) & ~std::size_t{7} : i;
      const std::size_t value = from * 7 + 1;
      file += "svar: ";
      file += std::to_string(value);
      file += ' ';
    }
    file += "!NULL!\n!END!";
    std::FILE* out = std::fopen(KNOWLEDGE_FILE, "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size())
      state.SkipWithError("cannot write the knowledge file");
    if (out != nullptr) std::fclose(out);
  }
  knowledge = Knowledge{};  // the store no longer holds a built knowledge
  for (auto _ : state) {
    state.PauseTiming();
    ordstruct_release_all();
    state.ResumeTiming();
    if (load() != 1) state.SkipWithError("load failed");
  }
  state.counters["answers"] = language != nullptr ? number_count(language->svar) : 0;
  ordstruct_release_all();
}

void register_reply(const char* name, long n, bool warm = false) {
  benchmark::RegisterBenchmark(name, warm ? BM_ReplyWarm : BM_Reply)
      ->Arg(n)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

// Registered size by size, so that each size is built once for reply, save and load
// (learning comes last, as it changes the knowledge).
struct Registration {
  Registration() {
    for (long n : {1'000L, 10'000L, 100'000L, 1'000'000L}) {
      register_reply("BM_Reply", n);
      benchmark::RegisterBenchmark("BM_Save", BM_Save)->Arg(n)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Load", BM_Load)->Arg(n)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Learn", BM_Learn)->Arg(n)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_LearnIndexOff", BM_LearnIndexOff)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond);
    }
    for (long n : {50'000L, 100'000L, 200'000L})
      benchmark::RegisterBenchmark("BM_LoadManyAnswers", BM_LoadManyAnswers)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond);
    register_reply("BM_ReplyKjv", static_cast<long>(KJV));
    register_reply("BM_ReplyKjvWarm", static_cast<long>(KJV), true);
  }
};
Registration registration;

}  // namespace
