// The sanitizers' settings for the fuzz targets, before any given in ASAN_OPTIONS or
// UBSAN_OPTIONS (which still win). An input makes and frees many small blocks; what each
// costs under AddressSanitizer is mostly the stack trace kept for its report and the
// freed memory held back from reuse:
// - malloc_context_size: frames kept of the stack that made or freed a block. Ten reach
//   from the store through the conversation into the target; the frames below are
//   libFuzzer's own and the same for every input.
// - quarantine_size_mb: freed memory held back before it is used again, so that a read
//   through a stale pointer is caught. An input frees far less than this, so a block it
//   frees stays held back for the rest of that input and several after.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=10:quarantine_size_mb=64";
}
