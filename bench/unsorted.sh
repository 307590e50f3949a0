#!/usr/bin/env bash
# Learning on top of a hand-edited knowledge file, whose records are no longer in order,
# against the same knowledge in order, in the same run.
#
#   bash bench/unsorted.sh                      builds build/default (cmake --preset default)
#   PRATA_BUILD_DIR=build/mine bash bench/unsorted.sh   a Release dir of your own instead
#   RUNS=5 bash bench/unsorted.sh               5 rounds instead of 3
#   BENCH_LINES=100 bash bench/unsorted.sh      learn the first 100 lines instead of 10,000
#
# The knowledge: the program learns ../shared/corpus/kjv.txt (every line answered, then
# "#save" and "#quit"); the file it saves (459,497 records, in order from the second on)
# is "sorted". Three hand edits of it keep the version line "3" first and "!END!" last
# and every record line byte for byte, and change only the order of the records:
#   moved     the record in the middle of the list moved to its end;
#   swapped   100 pairs of neighbours swapped, one pair in the middle of each hundredth
#             of the list after its head;
#   reversed  every record from the second on in reverse order (the head stays first).
#
# Timed, on each of the four files, each run in a fresh copy of the file as language.txt:
#   whole     the program learning the first BENCH_LINES lines of kjv.txt (each line
#             typed and answered), then "#save" and "#quit";
#   load      the program on "#quit" alone: loading the file and ending.
# The learning part is whole - load: the lines learned and answered, and the save.
#
# Every command runs once in each of RUNS rounds (3 by default), all eight one after the
# other in every round, so that a busy spell of the machine falls on all of them. A time
# is the best (least wall time) of its rounds; the best learning part is the best whole
# less the best load. Each ratio to the sorted file is given twice: of the best times,
# and as the median over the rounds of the ratio within each round. Peak memory is the
# largest of the whole runs' rounds, under /usr/bin/time -v (Debian package `time`); the
# wall time is taken around it by the shell, so process start and exit count, the same
# for every command. Bytes per record: peak RSS over the records of the saved file.
#
# Every run must exit with status 0; a whole run must leave a saved language.txt that
# differs from the file it loaded (learning known lines raises counts) and ends in
# "!END!", a load run the file as it was. The md5 of each file's last whole run's
# standard output and saved file is printed, to hold against another build's.
set -euo pipefail

ROOT=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
SHARED="$ROOT/../shared"
CORPUS="$SHARED/corpus/kjv.txt"
RUNS=${RUNS:-3}
BENCH_LINES=${BENCH_LINES:-10000}
FILES="sorted moved swapped reversed"
for knob in RUNS BENCH_LINES; do
  case "${!knob}" in '' | *[!0-9]* | 0) echo "$knob must be a whole number above 0" >&2; exit 2 ;; esac
done

[ -x /usr/bin/time ] || bash "$ROOT/scripts/setup.sh" time

# The release program.
if [ -n "${PRATA_BUILD_DIR:-}" ]; then
  case "$PRATA_BUILD_DIR" in /*) BUILD="$PRATA_BUILD_DIR" ;; *) BUILD="$ROOT/$PRATA_BUILD_DIR" ;; esac
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPRATA_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target prata -j 4 >/dev/null
else
  (cd "$ROOT" && cmake --preset default >/dev/null && cmake --build --preset default --target prata >/dev/null)
  BUILD="$ROOT/build/default"
fi
PRATA="$BUILD/prata"

WORK=$(mktemp -d /tmp/prata_unsorted_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/run"

# The kjv knowledge, in order.
{ cat "$CORPUS"; printf '#save\n#quit\n'; } >"$WORK/make.in"
(cd "$WORK/run" && "$PRATA" <"$WORK/make.in" >/dev/null)
mv "$WORK/run/language.txt" "$WORK/sorted.txt"

# The hand edits. The file is "3", a line break before each record, "\n!END!" at the end
# and no line break after it; split on line breaks only, so every record stays whole.
python3 - "$WORK" <<'EOF'
import sys

work = sys.argv[1]
with open(f"{work}/sorted.txt", "rb") as f:
    data = f.read()
first, rest = data.split(b"\n", 1)
body, last = rest.rsplit(b"\n", 1)
if first != b"3" or last != b"!END!":
    sys.exit("sorted.txt: not a version 3 file ending in !END!")
records = body.split(b"\n")
n = len(records)

middle = n // 2
moved = records[:middle] + records[middle + 1:] + [records[middle]]

swapped = list(records)
for k in range(100):
    i = 1 + (2 * k + 1) * (n - 1) // 200  # the middle of the k-th hundredth after the head
    swapped[i], swapped[i + 1] = swapped[i + 1], swapped[i]

reversed_ = [records[0]] + records[:0:-1]

for name, order in (("moved", moved), ("swapped", swapped), ("reversed", reversed_)):
    with open(f"{work}/{name}.txt", "wb") as f:
        f.write(first + b"\n" + b"\n".join(order) + b"\n" + last)
EOF

# Each edit holds the same lines as the sorted file, the first and last in their places.
sorted_lines=$(sort "$WORK/sorted.txt" | md5sum)
for file in moved swapped reversed; do
  if [ "$(sort "$WORK/$file.txt" | md5sum)" != "$sorted_lines" ] ||
    [ "$(head -n 1 "$WORK/$file.txt")" != 3 ] || [ "$(tail -n 1 "$WORK/$file.txt")" != '!END!' ] ||
    cmp -s "$WORK/$file.txt" "$WORK/sorted.txt"; then
    echo "$file.txt is not a reordering of sorted.txt" >&2
    exit 1
  fi
done
RECORDS=$(($(wc -l <"$WORK/sorted.txt") - 1))

# The inputs.
{ head -n "$BENCH_LINES" "$CORPUS"; printf '#save\n#quit\n'; } >"$WORK/whole.in"
printf '#quit\n' >"$WORK/load.in"
LEARNED=$(head -n "$BENCH_LINES" "$CORPUS" | wc -l)

# run FILE KIND: runs the program on $WORK/KIND.in in $WORK/run, on a fresh copy of
# $WORK/FILE.txt as language.txt, and checks what it left; sets T (seconds) and M (peak
# RSS in KB).
run() {
  local file=$1 kind=$2 start end status=0
  cp "$WORK/$file.txt" "$WORK/run/language.txt"
  start=$EPOCHREALTIME
  (cd "$WORK/run" && /usr/bin/time -v -o "$WORK/time.txt" "$PRATA" <"$WORK/$kind.in" \
    >"$WORK/$file.$kind.out" 2>"$WORK/$file.$kind.err") || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ]; then
    echo "$file, $kind: the program exited with status $status" >&2
    cat "$WORK/$file.$kind.err" >&2
    exit 1
  fi
  tail -c 6 "$WORK/$file.$kind.out" | grep -q 'Hejd' ||
    { echo "$file, $kind: the program did not say goodbye" >&2; exit 1; }
  [ -f "$WORK/run/language.txt" ] || { echo "$file, $kind: no language.txt after the run" >&2; exit 1; }
  if [ "$kind" = whole ]; then
    if [ "$(tail -c 5 "$WORK/run/language.txt")" != '!END!' ] ||
      cmp -s "$WORK/run/language.txt" "$WORK/$file.txt"; then
      echo "$file, whole: the saved language.txt is not a new whole file" >&2
      exit 1
    fi
    mv "$WORK/run/language.txt" "$WORK/$file.saved.txt"
  else
    cmp -s "$WORK/run/language.txt" "$WORK/$file.txt" ||
      { echo "$file, load: language.txt changed" >&2; exit 1; }
  fi
  T=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  M=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
}

# One line a round: for each file in FILES order its whole time, whole peak KB, load time.
: >"$WORK/rounds.txt"
for ((round = 0; round < RUNS; round++)); do
  row=""
  for file in $FILES; do
    run "$file" whole; row="$row $T $M"
    run "$file" load; row="$row $T"
  done
  echo "$row" >>"$WORK/rounds.txt"
done

SAVED_RECORDS=""
for file in $FILES; do SAVED_RECORDS="$SAVED_RECORDS $(($(wc -l <"$WORK/$file.saved.txt") - 1))"; done

echo "kjv knowledge: $RECORDS records, $(wc -c <"$WORK/sorted.txt") bytes;" \
  "learned on top: the first $LEARNED lines of kjv.txt, then \"#save\"; rounds: $RUNS"
echo "times: best of the rounds, wall clock with process start; learning = whole - load"
echo
awk -v files="$FILES" -v saved="$SAVED_RECORDS" '
function median(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
BEGIN { nf = split(files, name, " "); split(saved, records, " ") }
{
  n++
  for (f = 1; f <= nf; f++) {
    w = $(3 * f - 2); k = $(3 * f - 1); l = $(3 * f)
    if (n == 1 || w < whole[f]) whole[f] = w
    if (n == 1 || l < load[f]) load[f] = l
    if (k > peak[f]) peak[f] = k
    rw[f, n] = w; rl[f, n] = l
  }
}
END {
  printf "%-9s %9s %9s %9s   %-18s %-18s %9s %11s\n", "file", "whole s", "learn s", "load s",
    "whole/sorted <=1.5", "learn/sorted <=1.5", "peak KB", "B/rec <=200"
  printf "%-9s %9s %9s %9s   %-18s %s\n", "", "", "", "", "  best  median", "  best  median"
  for (f = 1; f <= nf; f++) {
    learn = whole[f] - load[f]
    if (f == 1) {
      printf "%-9s %9.3f %9.3f %9.3f   %-18s %-18s %9d %11.1f\n", name[f], whole[f], learn, load[f],
        "", "", peak[f], peak[f] * 1024 / records[f]
      continue
    }
    for (i = 1; i <= n; i++) {
      a[i] = rw[f, i] / rw[1, i]
      b[i] = (rw[f, i] - rl[f, i]) / (rw[1, i] - rl[1, i])
    }
    printf "%-9s %9.3f %9.3f %9.3f   %6.2f %7.2f     %6.2f %7.2f     %9d %11.1f\n", name[f],
      whole[f], learn, load[f], whole[f] / whole[1], median(a, n),
      learn / (whole[1] - load[1]), median(b, n), peak[f], peak[f] * 1024 / records[f]
  }
  printf "targets: each ratio to the sorted file at most 1.5; bytes per record (B/rec) at most 200\n"
}' "$WORK/rounds.txt"

echo
for file in $FILES; do
  echo "md5 $file: standard output $(md5sum <"$WORK/$file.whole.out" | cut -c1-32)," \
    "saved language.txt $(md5sum <"$WORK/$file.saved.txt" | cut -c1-32)"
done
for file in $FILES; do
  for kind in whole load; do
    if [ -s "$WORK/$file.$kind.err" ]; then
      echo "standard error of the last $file $kind run: $(head -c 300 "$WORK/$file.$kind.err" | tr '\n' ' ')"
    fi
  done
done
