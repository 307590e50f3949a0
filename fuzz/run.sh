#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from a copy of its seed
# corpus. Any crash, hang (over 10 s for one input), memory blow-up (over 2 GB per
# process) or broken property ends the run with a non-zero status and leaves the input
# that found it in build/fuzz-work/<target>/.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1; also the first
#                 argument); more than one runs libFuzzer's fork mode, which shares
#                 one corpus among them
#   FUZZ_RUNS     stop a target after this many executions (default: no limit)
#   FUZZ_MAX_LEN  largest input in bytes (default 16384: several times every block of
#                 the small-block build, and longer than an input line or file token)
#   FUZZ_TARGETS  the targets to run (default: all four)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
jobs="${1:-${FUZZ_JOBS:-1}}"
runs="${FUZZ_RUNS:--1}"
max_len="${FUZZ_MAX_LEN:-16384}"
targets="${FUZZ_TARGETS:-knowledge_file dialogue learn_save_load knowledge_check}"
# Fork mode keeps the jobs' corpora and logs in a temporary directory: in memory too.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
bash "$root/fuzz/build.sh" "$root/build/fuzz"
status=0
for target in $targets; do
  work="$root/build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  # What the program writes on standard error (a line for each backup a save keeps of a
  # damaged file) is discarded; libFuzzer's and the sanitizers' reports are not.
  options=(-max_total_time="$seconds" -runs="$runs" -max_len="$max_len" -timeout=10
           -rss_limit_mb=2048 -print_final_stats=1 -dict="$root/fuzz/$target.dict"
           -close_fd_mask=2 -artifact_prefix="$work/")
  if [ "$jobs" -gt 1 ]; then options+=(-fork="$jobs"); fi
  echo "== $target: $seconds s, $jobs job(s)"
  if (cd "$work" && "$root/build/fuzz/${target}_fuzz" "${options[@]}" "$work/corpus" \
        >log.txt 2>&1); then
    # The last status line: executions, coverage (cov: edges, ft: features), corpus.
    grep -E '^#[0-9]+' "$work/log.txt" | tail -n 1 || true
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$work/log.txt" || true
  else
    status=1
    echo "$target FAILED; the input is in $work:"
    tail -n 60 "$work/log.txt"
  fi
done
exit "$status"
