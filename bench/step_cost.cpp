// step_cost: what a reply's growth step costs, against what one read from memory costs.
//
//   step_cost CORPUS
//
// Learns CORPUS (a file of lines) as the dialogue does, every line answered with the
// previous reply's key, timing each reply; a reply of n words took n growth steps (each
// step adds one triple, whose third word the text shows; the last one ends the sentence
// with the null word, and the seed shows one word). Then it times a pointer chase: one
// dependent read per 64-byte line, the lines in one random cycle, over a working set as
// large as the memory the knowledge took (the process's resident memory after learning
// less before), in a large block as the store takes its tables (huge pages where the
// system offers them). Prints both and their ratio, and what each quarter of the lines
// cost (learning and replying, in this one process): per line and per triple learned.
// Release build: see bench/README.md.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "conversation/prata.hpp"
#include "conversation/remember.hpp"
#include "store/large_block.hpp"
#include "store/ordstruct.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t words_in(const char* text) {
  std::size_t words = 0;
  for (const char* p = text; *p != '\0'; ++p) words += *p == ' ';
  return words;
}

struct Line {
  std::uint64_t next;
  std::uint64_t pad[7];
};

// Nanoseconds per dependent read over `bytes` of lines in one random cycle.
double chase_ns(std::size_t bytes) {
  const std::size_t lines = bytes / sizeof(Line);
  auto* table = static_cast<Line*>(large_block_obtain(lines * sizeof(Line)));
  if (table == nullptr) return 0;
  std::vector<std::uint64_t> order(lines);
  for (std::size_t i = 0; i < lines; ++i) order[i] = i;
  std::mt19937_64 random(17);
  for (std::size_t i = lines - 1; i > 0; --i)  // one cycle through every line
    std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(0, i - 1)(random)]);
  for (std::size_t i = 0; i < lines; ++i) table[order[i]].next = order[(i + 1) % lines];
  const std::size_t reads = std::max<std::size_t>(4 * lines, 20'000'000);
  std::uint64_t at = order[0];
  for (std::size_t i = 0; i < lines; ++i) at = table[at].next;  // once round: pages mapped
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < reads; ++i) at = table[at].next;
    best = std::min(best, seconds_since(start) * 1e9 / static_cast<double>(reads));
  }
  if (at == lines) std::puts("");  // keeps the chase
  large_block_release(table, lines * sizeof(Line));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: step_cost CORPUS\n");
    return 2;
  }
  std::ifstream corpus(argv[1], std::ios::binary);
  if (!corpus) {
    std::fprintf(stderr, "step_cost: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> texts;
  for (std::string text; std::getline(corpus, text);)
    if (!text.empty()) texts.push_back(text);  // as the dialogue skips empty lines
  const std::size_t resident_before = resident_bytes();
  static char line[LINE_SIZE];
  static char reply[LINE_SIZE];
  ordstruct_* key = nullptr;
  const std::size_t lines = texts.size();
  std::size_t steps = 0;
  double reply_seconds = 0;
  double quarter_seconds[4] = {};
  std::size_t quarter_triples[4] = {};
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t quarter = i * 4 / lines;
    const std::string& text = texts[i];
    const Clock::time_point learning = Clock::now();
    std::memset(line, 0, sizeof line);
    std::memcpy(line, text.data(), std::min(text.size(), LINE_SIZE - 1));
    ordstructslista_* chain = remember(line, key);
    for (const ordstructslista_* node = chain; node != nullptr; node = node->next)
      ++quarter_triples[quarter];
    const Clock::time_point start = Clock::now();
    prata(chain, reply, &key);
    reply_seconds += seconds_since(start);
    quarter_seconds[quarter] += seconds_since(learning);
    steps += words_in(reply);
  }
  const std::size_t knowledge = resident_bytes() - resident_before;
  const double step = reply_seconds * 1e9 / static_cast<double>(steps);
  const double read = chase_ns(knowledge);
  std::printf("%s: %zu lines, %zu reply growth steps (%.1f a reply)\n", argv[1], lines, steps,
              static_cast<double>(steps) / static_cast<double>(lines));
  const double all_seconds =
      quarter_seconds[0] + quarter_seconds[1] + quarter_seconds[2] + quarter_seconds[3];
  std::printf("  learning %.3f s, replies %.3f s\n", all_seconds - reply_seconds, reply_seconds);
  std::printf("  reply growth step        %7.1f ns\n", step);
  std::printf("  pointer-chase read       %7.1f ns over %.0f MB (the knowledge's memory)\n", read,
              static_cast<double>(knowledge) / 1e6);
  std::printf("  step / read              %7.2f      (target <= 1.5)\n", step / read);
  for (int q = 0; q < 4; ++q) {
    const std::size_t quarter_lines = (q + 1) * lines / 4 - q * lines / 4;
    std::printf("  quarter %d: %6.2f us a line, %5.0f ns a triple (%zu triples)\n", q + 1,
                quarter_seconds[q] * 1e6 / static_cast<double>(quarter_lines),
                quarter_seconds[q] * 1e9 / static_cast<double>(quarter_triples[q]),
                quarter_triples[q]);
  }
  std::printf("  last quarter / first     %7.2f a line, %.2f a triple (target <= 1.2)\n",
              quarter_seconds[3] / quarter_seconds[0] *
                  static_cast<double>(lines / 4) / static_cast<double>(lines - 3 * lines / 4),
              quarter_seconds[3] / quarter_seconds[0] * static_cast<double>(quarter_triples[0]) /
                  static_cast<double>(quarter_triples[3]));
  return 0;
}
