#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz (or the directory given as $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/obj"
if ! clang++ -fsanitize=fuzzer -x c++ - -o /dev/null <<<'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' 2>/dev/null; then
  apt-get update && apt-get install -y clang libclang-rt-14-dev
fi
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -I"$root/src" -I"$root/fuzz")
# Everything but the command line (main and its options): the targets drive the dialogue.
sources=$(cd "$root" && ls src/*.cpp src/*/*.cpp | grep -v -e '^src/main.cpp$' -e '^src/command_line.cpp$')
objects=()
pids=()
for source in $sources; do
  object="$out/obj/$(echo "${source%.cpp}" | tr / _).o"
  # Program sources get the sanitizers and coverage, not libFuzzer's main.
  clang++ "${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" \
    -c "$root/$source" -o "$object" &
  pids+=($!)
  objects+=("$object")
done
for pid in "${pids[@]}"; do wait "$pid"; done
pids=()
for target in knowledge_file dialogue learn_save_load knowledge_check; do
  clang++ "${flags[@]}" "$root/fuzz/${target}_fuzz.cpp" "${objects[@]}" -o "$out/${target}_fuzz" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "fuzz targets in $out"
