#include "conversation/random_source.hpp"

#include <cstdlib>

namespace {

int (*draw)() = nullptr;

}  // namespace

int random_below(int choices) { return (draw != nullptr ? draw() : std::rand()) % choices; }

void random_set_source(int (*source)()) { draw = source; }
