#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time (FUZZ_SECONDS, default 60)
# from a copy of its seed corpus. Any crash, hang (over 10 s for one input), memory
# blow-up (over 2 GB) or broken property ends the run with a non-zero status and leaves
# the input that found it in build/fuzz-work/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
bash "$root/fuzz/build.sh" "$root/build/fuzz"
status=0
for target in knowledge_file dialogue learn_save_load knowledge_check; do
  work="$root/build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  echo "== $target: $seconds s"
  if (cd "$work" && "$root/build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -dict="$root/fuzz/$target.dict" \
        -artifact_prefix="$work/" "$work/corpus" >log.txt 2>&1); then
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' "$work/log.txt" || true
  else
    status=1
    echo "$target FAILED; the input is in $work:"
    tail -n 60 "$work/log.txt"
  fi
done
exit "$status"
