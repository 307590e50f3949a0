// Learning, saving and loading: for any lines, the knowledge list after a save and a
// load holds the same records in the same order with the same words, counts, numbers
// and answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "conversation/prata.hpp"
#include "conversation/remember.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_empty_directory();
  ordstruct_release_all();
  fuzz::reset_random();
  {
    fuzz::Capture quiet;
    static char line[LINE_SIZE];
    static char reply[LINE_SIZE];
    std::size_t dirty = sizeof line;  // the bytes of `line` that may be nonzero
    ordstruct_* reply_key = nullptr;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t start = 0; start < size;) {
      const void* found = std::memchr(bytes + start, '\n', size - start);
      const std::size_t end =
          found != nullptr ? static_cast<const char*>(found) - bytes : size;
      const std::size_t length = end - start < LINE_SIZE - 1 ? end - start : LINE_SIZE - 1;
      std::memcpy(line, bytes + start, length);  // the line ends at a NUL as it would
      if (dirty > length) std::memset(line + length, 0, dirty - length);  // zero behind it
      dirty = length;
      start = end + 1;
      if (line[0] == '\0') continue;
      ordstructslista_* chain = remember(line, reply_key);
      prata(chain, reply, &reply_key);
      if (std::strlen(reply) >= LINE_SIZE) fuzz::fail("reply too long");
    }
    fuzz::check_learned_list();
    if (save() != 1) fuzz::fail("save failed");
    static std::string before;  // the copies keep their memory from one input to the next
    static std::string after;
    fuzz::snapshot(before);
    ordstruct_release_all();
    if (load() != 1) fuzz::fail("load failed");
    fuzz::snapshot(after);
    if (before != after) fuzz::fail("the loaded list differs from the saved one");
    ordstruct_release_all();
  }
  return 0;
}
