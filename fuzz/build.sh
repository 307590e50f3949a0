#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz (or the directory given as $1). The program
# is built with small read, write and input blocks (PRATA_SMALL_BLOCKS), so that inputs
# of a few kilobytes cross their boundaries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/obj"
if ! clang++ -fsanitize=fuzzer -x c++ - -o /dev/null <<<'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' 2>/dev/null; then
  apt-get update && apt-get install -y clang libclang-rt-14-dev
fi
flags=(-std=c++20 -g -O2 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -DPRATA_SMALL_BLOCKS -I"$root/src" -I"$root/fuzz")
# Everything but the command line (main and its options): the targets drive the dialogue.
sources=$(cd "$root" && ls src/*.cpp src/*/*.cpp src/*/*/*.cpp | grep -v -e '^src/main.cpp$' -e '^src/command_line.cpp$')
objects=()
pids=()
jobs="${FUZZ_BUILD_JOBS:-6}"  # compilers at once
for source in $sources; do
  object="$out/obj/$(echo "${source%.cpp}" | tr / _).o"
  if [ "${#pids[@]}" -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  # Program sources get the sanitizers and coverage, not libFuzzer's main. The store's
  # comparisons are of words and record ids, not of input bytes the fuzzer could learn
  # from; tracing them took half of the run time. The knowledge file writer's are of its
  # block's fill and of the digits of numbers (it copies the words whole): they cost a
  # twentieth of the time of the targets that save, and teach the fuzzer nothing.
  store=()
  case "$source" in
    src/store/* | src/persistence/knowledge_writer.cpp) store=(-fno-sanitize-coverage=trace-cmp) ;;
  esac
  clang++ "${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" \
    "${store[@]}" -c "$root/$source" -o "$object" &
  pids+=($!)
  objects+=("$object")
done
for pid in "${pids[@]}"; do wait "$pid"; done
pids=()
# The targets' own code (driving the program, checking what it did) gets the sanitizers
# but no coverage: its branches are not the program's, and counting them only costs time.
harness_flags=("${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=address,undefined}")
clang++ "${harness_flags[@]}" -c "$root/fuzz/sanitizer_options.cpp" -o "$out/obj/fuzz_sanitizer_options.o"
for target in knowledge_file dialogue learn_save_load knowledge_check; do
  (clang++ "${harness_flags[@]}" -c "$root/fuzz/${target}_fuzz.cpp" -o "$out/obj/fuzz_${target}.o" &&
   clang++ "${flags[@]}" "$out/obj/fuzz_${target}.o" "$out/obj/fuzz_sanitizer_options.o" \
     "${objects[@]}" -o "$out/${target}_fuzz") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "fuzz targets in $out"
