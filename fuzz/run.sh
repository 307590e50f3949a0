#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from a copy of its seed
# corpus. Any crash, hang (over 10 s for one input), memory blow-up (over 2 GB per
# process) or broken property ends the run with a non-zero status and leaves the input
# that found it in build/fuzz-work/<target>/.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1; also the first
#                 argument); they share one corpus directory, each taking up what the
#                 others found
#   FUZZ_RUNS     stop a target after about this many executions, all its processes
#                 together (default: no limit)
#   FUZZ_MAX_LEN  largest input in bytes (default 8192 for the knowledge file targets,
#                 4096 for dialogue and learn_save_load, which learn and answer a line
#                 every few bytes: either crosses every block of the small-block build
#                 and is longer than an input line or a file token)
#   FUZZ_TARGETS  the targets to run (default: all four)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
jobs="${1:-${FUZZ_JOBS:-1}}"
runs="${FUZZ_RUNS:--1}"
targets="${FUZZ_TARGETS:-knowledge_file dialogue learn_save_load knowledge_check}"
bash "$root/fuzz/build.sh" "$root/build/fuzz"
status=0
for target in $targets; do
  work="$root/build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  # What the program writes on standard error (a line for each backup a save keeps of a
  # damaged file) is discarded; libFuzzer's and the sanitizers' reports are not.
  case "$target" in
    dialogue | learn_save_load) max_len="${FUZZ_MAX_LEN:-4096}" ;;
    *) max_len="${FUZZ_MAX_LEN:-8192}" ;;
  esac
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
           -print_final_stats=1 -dict="$root/fuzz/$target.dict" -close_fd_mask=2
           -artifact_prefix="$work/")
  if [ "$jobs" -gt 1 ]; then
    # Independent processes (not fork mode: its short jobs spend their time starting),
    # each writing fuzz-<n>.log.
    options+=(-jobs="$jobs" -workers="$jobs")
    if [ "$runs" -ge 0 ]; then options+=(-runs=$(( (runs + jobs - 1) / jobs ))); fi
  else
    # A single process finds every new input itself: nothing to read back from the
    # corpus directory, which libFuzzer otherwise lists every second.
    options+=(-runs="$runs" -reload=0)
  fi
  echo "== $target: $seconds s, $jobs process(es), inputs up to $max_len bytes"
  if (cd "$work" && "$root/build/fuzz/${target}_fuzz" "${options[@]}" "$work/corpus" \
        >log.txt 2>&1); then
    failed=0
  else
    failed=1
  fi
  # Each process's last status line: executions, coverage (cov: edges, ft: features),
  # corpus; then the executions of all of them.
  logs=("$work/log.txt")
  if [ "$jobs" -gt 1 ]; then logs=("$work"/fuzz-*.log); fi
  for log in "${logs[@]}"; do grep -E '^#[0-9]+' "$log" | tail -n 1 || true; done
  grep -h 'stat::number_of_executed_units' "${logs[@]}" |
    awk '{ n += $2 } END { if (NR > 0) print "executions:", n }'
  if [ "$failed" -ne 0 ]; then
    status=1
    echo "$target FAILED; the input is in $work:"
    for log in "${logs[@]}"; do
      if grep -qE 'ERROR|property broken|Test unit written' "$log"; then tail -n 60 "$log"; fi
    done
  fi
done
exit "$status"
