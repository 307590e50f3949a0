#include "conversation/random_source.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform.hpp"

namespace {

int (*draw)() = nullptr;

#if defined(PRATA_HAS_RANDOM_R)
// glibc's rand() is random() on a state of 128 bytes (its TYPE_3 generator) made as
// initstate(1, ...) makes it; random_r on such a state of our own gives the same numbers.
class LibraryGenerator {
 public:
  LibraryGenerator() { restart(); }

  void restart() {
    data_ = random_data{};  // initstate_r reads the struct: it must start zeroed
    initstate_r(1, state_, sizeof state_, &data_);
  }

  int next() {
    std::int32_t result = 0;
    random_r(&data_, &result);
    return result;
  }

 private:
  random_data data_{};
  alignas(std::int32_t) char state_[128] = {};
};

LibraryGenerator generator;
#endif

}  // namespace

int random_library_draw() {
#if defined(PRATA_HAS_RANDOM_R)
  return generator.next();
#else
  return std::rand();
#endif
}

void random_library_restart() {
#if defined(PRATA_HAS_RANDOM_R)
  generator.restart();
#endif
  std::srand(1);
}

int random_below(int choices) {
  return (draw != nullptr ? draw() : random_library_draw()) % choices;
}

void random_set_source(int (*source)()) { draw = source; }
