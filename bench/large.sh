#!/usr/bin/env bash
# The whole program on a corpus seven times kjv's size (../shared/corpus/large.txt.xz)
# against kjv itself, in the same run: for each, the program learning it (every line
# answered, then "#save" and "#quit") against the floor (../shared/bench/floor.cpp) on
# the same corpus; bytes per distinct triple; and for the large corpus the cost per line
# of each quarter of the run. Then bench/step_cost on both: a reply growth step against
# a pointer-chase read over the same memory.
#
#   bash bench/large.sh                      builds build/default (cmake --preset default)
#   PRATA_BUILD_DIR=build/mine bash bench/large.sh   a Release dir of your own instead
#   RUNS=5 bash bench/large.sh               5 rounds instead of 3
#
# Every command runs once in each round; each ratio is taken within a round and the
# median over the rounds is printed. Quarters: the program learns the first quarter of
# the lines alone ("#quit", no save), then the first half, three quarters, all; a
# quarter costs the difference of two of these runs (the first, that of the run on
# "#quit" alone), divided by its lines. It also prints the md5 of the whole runs'
# standard output and language.txt, to hold against another build's.
set -euo pipefail

ROOT=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
SHARED="$ROOT/../shared"
FLOOR_SRC="$SHARED/bench/floor.cpp"
RUNS=${RUNS:-3}

[ -x /usr/bin/time ] || bash "$ROOT/scripts/setup.sh" time

if [ -n "${PRATA_BUILD_DIR:-}" ]; then
  case "$PRATA_BUILD_DIR" in /*) BUILD="$PRATA_BUILD_DIR" ;; *) BUILD="$ROOT/$PRATA_BUILD_DIR" ;; esac
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPRATA_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target prata step_cost -j 4 >/dev/null
else
  (cd "$ROOT" && cmake --preset default >/dev/null &&
    cmake --build --preset default --target prata step_cost >/dev/null)
  BUILD="$ROOT/build/default"
fi
PRATA="$BUILD/prata"

WORK=$(mktemp -d /tmp/prata_large_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
g++ -std=c++20 -O2 -o "$WORK/floor" "$FLOOR_SRC"
mkdir "$WORK/run"

cp "$SHARED/corpus/kjv.txt" "$WORK/kjv.txt"
xz -dc "$SHARED/corpus/large.txt.xz" >"$WORK/large.txt"
for corpus in kjv large; do
  { cat "$WORK/$corpus.txt"; printf '#save\n#quit\n'; } >"$WORK/$corpus.in"
done
LINES=$(wc -l <"$WORK/large.txt")
printf '#quit\n' >"$WORK/q0.in"
for q in 1 2 3 4; do
  { head -n $((LINES * q / 4)) "$WORK/large.txt"; printf '#quit\n'; } >"$WORK/q$q.in"
done
# The triples of each quarter alone, as the floor counts them: the quarters' lines differ
# in length (the corpus is several books one after the other), so the cost per triple
# is given beside the cost per line.
QUARTER_TRIPLES=""
for q in 1 2 3 4; do
  start=$((LINES * (q - 1) / 4)); end=$((LINES * q / 4))
  sed -n "$((start + 1)),${end}p" "$WORK/large.txt" | "$WORK/floor" >/dev/null 2>"$WORK/floor_q.err"
  QUARTER_TRIPLES="$QUARTER_TRIPLES $(grep -o '[0-9]* triples' "$WORK/floor_q.err" | cut -d' ' -f1)"
done

# run NAME INPUT: runs the program (or the floor, for NAME floor_*) on INPUT in a fresh
# directory; sets T (seconds) and M (peak RSS in KB).
run() {
  local name=$1 input=$2 start end
  rm -f "$WORK/run/language.txt"
  local cmd=("$PRATA")
  case "$name" in floor_*) cmd=("$WORK/floor") ;; esac
  start=$EPOCHREALTIME
  (cd "$WORK/run" && /usr/bin/time -v -o "$WORK/time.txt" "${cmd[@]}" <"$input" \
    >"$WORK/$name.out" 2>"$WORK/$name.err")
  end=$EPOCHREALTIME
  T=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  M=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
  [ -f "$WORK/run/language.txt" ] && cp "$WORK/run/language.txt" "$WORK/$name.language.txt"
  return 0
}

: >"$WORK/rounds.txt"
for ((round = 0; round < RUNS; round++)); do
  row=""
  for corpus in kjv large; do
    run "floor_$corpus" "$WORK/$corpus.txt"; row="$row $T"
    run "$corpus" "$WORK/$corpus.in"; row="$row $T $M"
  done
  for q in 0 1 2 3 4; do run "q$q" "$WORK/q$q.in"; row="$row $T"; done
  echo "$row" >>"$WORK/rounds.txt"
done

KJV_DISTINCT=$(head -n 1 "$WORK/floor_kjv.out")
LARGE_DISTINCT=$(head -n 1 "$WORK/floor_large.out")
echo "kjv: $(wc -l <"$WORK/kjv.txt") lines, $KJV_DISTINCT distinct triples;" \
  "large: $LINES lines, $LARGE_DISTINCT distinct triples; $RUNS rounds"
for corpus in kjv large; do
  echo "md5 $corpus: standard output $(md5sum <"$WORK/$corpus.out" | cut -c1-32)," \
    "language.txt $(md5sum <"$WORK/$corpus.language.txt" | cut -c1-32)"
done
# Columns: 1 floor kjv, 2 kjv, 3 kjv KB, 4 floor large, 5 large, 6 large KB, 7-11 q0..q4.
awk -v lines="$LINES" -v kd="$KJV_DISTINCT" -v ld="$LARGE_DISTINCT" -v triples="$QUARTER_TRIPLES" '
function median(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
BEGIN { split(triples, tq, " ") }
{
  n++
  kr[n] = $2 / $1; lr[n] = $5 / $4; rr[n] = lr[n] / kr[n]
  if ($3 > kpeak) kpeak = $3
  if ($6 > lpeak) lpeak = $6
  for (q = 1; q <= 4; q++) {
    start = int(lines * (q - 1) / 4); end = int(lines * q / 4)
    c[q, n] = ($(7 + q) - $(6 + q)) / (end - start) * 1e6
    ct[q, n] = ($(7 + q) - $(6 + q)) / tq[q] * 1e9
  }
  last_first[n] = c[4, n] / c[1, n]
  last_first_t[n] = ct[4, n] / ct[1, n]
}
END {
  printf "ratio program / floor, kjv        %6.2f      (target <= 3.5)\n", median(kr, n)
  printf "ratio program / floor, large      %6.2f\n", median(lr, n)
  printf "large ratio / kjv ratio           %6.2f      (target <= 1.15)\n", median(rr, n)
  printf "bytes per distinct triple, kjv    %6.1f      (peak RSS %d KB; target <= 160)\n", kpeak * 1024 / kd, kpeak
  printf "bytes per distinct triple, large  %6.1f      (peak RSS %d KB; target <= 160)\n", lpeak * 1024 / ld, lpeak
  for (q = 1; q <= 4; q++) {
    for (i = 1; i <= n; i++) v[i] = c[q, i]
    for (i = 1; i <= n; i++) w[i] = ct[q, i]
    printf "large, quarter %d: cost per line   %6.1f us, per triple %6.0f ns (%d triples)\n", q, median(v, n), median(w, n), tq[q]
  }
  printf "last quarter / first quarter      %6.2f      per line (target <= 1.2)\n", median(last_first, n)
  printf "                                  %6.2f      per triple\n", median(last_first_t, n)
}' "$WORK/rounds.txt"

echo
"$BUILD/step_cost" "$WORK/kjv.txt"
"$BUILD/step_cost" "$WORK/large.txt"
