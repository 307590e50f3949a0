// The sanitizers' settings for the fuzz targets, before any given in ASAN_OPTIONS (which
// still wins). An input makes and frees a block for every triple of every line; what
// each costs under AddressSanitizer is mostly the stack kept for its report and the
// freed memory held back from reuse:
// - malloc_context_size: frames kept of the stack that made or freed a block. Twelve
//   reach from the store's deepest allocation through the conversation into the
//   target; the frames below it are libFuzzer's own and the same for every input.
// - quarantine_size_mb: freed memory held back before it is used again, so that a use
//   through a stale pointer is caught. An input frees less than a megabyte, so a block
//   it frees stays held back for the rest of that input and dozens after.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=12:quarantine_size_mb=64";
}
