/*
 * Counts store requests and fails those chosen beforehand.
 */
#include "store/allocation.hpp"

namespace {

std::uint64_t requests = 0;
std::uint64_t fail_at = 0;
bool fail_after = false;

}  // namespace

bool store_should_fail() {
  ++requests;
  if (fail_at == 0) return false;
  // With fail_at 3, request 3 fails, and request 4 only if fail_after is set.
  return requests == fail_at || (fail_after && requests > fail_at);
}

void store_fail_at(std::uint64_t n, bool every_after) {
  requests = 0;
  fail_at = n;
  fail_after = every_after;
}

std::uint64_t store_requests() { return requests; }
