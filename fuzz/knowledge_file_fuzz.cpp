// The knowledge-file reader on arbitrary bytes: it returns, keeps every word inside its
// slot, and saving is a fixed point after one load (load, save, load, save gives the
// same bytes twice).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_empty_directory();
  ordstruct_release_all();
  fuzz::write_file(KNOWLEDGE_FILE, data, size);
  std::string first;
  std::string second;
  {
    fuzz::Capture quiet;  // the loader's messages
    load();
    static std::string copy;  // kept from one input to the next
    fuzz::snapshot(copy);  // checks the word slots
    if (save() != 1) fuzz::fail("first save failed");
    first = fuzz::read_file(KNOWLEDGE_FILE);
    ordstruct_release_all();
    load();
    if (save() != 1) fuzz::fail("second save failed");
    second = fuzz::read_file(KNOWLEDGE_FILE);
    ordstruct_release_all();
  }
  if (first != second) fuzz::fail("saving is not a fixed point after one load");
  return 0;
}
