#!/usr/bin/env bash
# Times the whole program learning ../shared/corpus/kjv.txt (every line answered, then
# "#save" and "#quit") against the floor (../shared/bench/floor.cpp: it only reads the
# corpus and counts its triples), in the same run, and prints the ratios.
#
#   bash bench/kjv.sh                      builds build/default (cmake --preset default)
#   PRATA_BUILD_DIR=build/mine bash bench/kjv.sh   builds and uses that Release dir instead
#   RUNS=5 bash bench/kjv.sh               5 rounds instead of 3
#
# Every command runs once in each of RUNS rounds (3 by default); a timing is the best
# (least wall time) of its rounds, to cut the noise of a shared machine, and each ratio
# is also given as the median of its rounds. Peak memory is the largest. Commands run
# under /usr/bin/time -v (Debian package `time`), which reports the peak RSS; the wall
# time is taken around it by the shell, so process start and exit count, the same for
# every command.
#
# Saving: the file is loaded and saved 5 times in one run ("#save" 5 times, "#quit");
# a save costs a fifth of what that run takes beyond the run that only loads. That is a
# save of loaded records; the save that ends the whole run, of learned records, is
# also shown: the whole run less the run that learns every line and quits unsaved.
#
# The halves: the first 15,551 lines are learned alone ("#quit" at the end, no save),
# then all 31,102 lines the same way; the second half costs the difference. Both runs
# start from an empty store and neither loads or saves, so the second half is learned
# exactly as in the whole run, onto the knowledge of the first, and process start and
# exit cancel out.
set -euo pipefail

ROOT=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
SHARED="$ROOT/../shared"
CORPUS="$SHARED/corpus/kjv.txt"
FLOOR_SRC="$SHARED/bench/floor.cpp"
RUNS=${RUNS:-3}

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

WORK=$(mktemp -d /tmp/prata_kjv_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
g++ -std=c++20 -O2 -o "$WORK/floor" "$FLOOR_SRC"

# The inputs.
LINES=$(wc -l <"$CORPUS")
HALF=$((LINES / 2))
{ cat "$CORPUS"; printf '#save\n#quit\n'; } >"$WORK/whole.in"
{ head -n "$HALF" "$CORPUS"; printf '#quit\n'; } >"$WORK/first.in"
{ cat "$CORPUS"; printf '#quit\n'; } >"$WORK/all.in"
printf '#quit\n' >"$WORK/quit.in"
SAVES=5
{ for ((i = 0; i < SAVES; i++)); do printf '#save\n'; done; printf '#quit\n'; } >"$WORK/save.in"
mkdir "$WORK/run"

# measure NAME SETUP COMMAND...: runs COMMAND once (in $WORK/run, stdin and stdout as
# set in the command) after `eval SETUP`; keeps in T_NAME the best seconds so far, in
# M_NAME the largest peak RSS in KB so far, and in L_NAME the seconds of this run.
measure() {
  local name=$1 setup=$2
  shift 2
  local start end t rss best peak
  eval "$setup"
  start=$EPOCHREALTIME
  (cd "$WORK/run" && /usr/bin/time -v -o "$WORK/time.txt" "$@")
  end=$EPOCHREALTIME
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
  best=$(eval "echo \${T_$name:-}")
  peak=$(eval "echo \${M_$name:-0}")
  if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  [ "$rss" -gt "$peak" ] && peak=$rss
  printf -v "T_$name" '%s' "$best"
  printf -v "M_$name" '%s' "$peak"
  printf -v "L_$name" '%s' "$t"
}

fresh='rm -f "$WORK/run/language.txt"'
keep=':'
restore='cp "$WORK/kjv.language.txt" "$WORK/run/language.txt"'

# Every command once a round, so that a busy spell of the machine falls on all of them;
# each round's ratios are kept too, and their medians printed beside the best times'.
ROUND_RATIOS="$WORK/ratios.txt"
: >"$ROUND_RATIOS"
for ((round = 0; round < RUNS; round++)); do
  measure floor "$keep" sh -c "\"$WORK/floor\" <\"$CORPUS\" >\"$WORK/floor.out\" 2>\"$WORK/floor.err\""
  measure whole "$fresh" sh -c "\"$PRATA\" <\"$WORK/whole.in\" >\"$WORK/whole.out\""
  tail -c 6 "$WORK/whole.out" | grep -q 'Hejd' || { echo "the program did not say goodbye" >&2; exit 1; }
  cp "$WORK/run/language.txt" "$WORK/kjv.language.txt"
  measure wc "$restore" sh -c 'wc -w <language.txt >/dev/null'
  measure load "$restore" sh -c "\"$PRATA\" <\"$WORK/quit.in\" >/dev/null"
  measure loadsave "$restore" sh -c "\"$PRATA\" <\"$WORK/save.in\" >/dev/null"
  cmp -s "$WORK/run/language.txt" "$WORK/kjv.language.txt" ||
    echo "note: loading and saving did not give the same file back" >&2
  measure first "$fresh" sh -c "\"$PRATA\" <\"$WORK/first.in\" >/dev/null"
  measure all "$fresh" sh -c "\"$PRATA\" <\"$WORK/all.in\" >\"$WORK/all.out\""
  echo "$L_floor $L_whole $L_wc $L_load $L_loadsave $L_first $L_all" >>"$ROUND_RATIOS"
done
DISTINCT=$(head -n 1 "$WORK/floor.out")
FILE_BYTES=$(wc -c <"$WORK/kjv.language.txt")

awk -v floor="$T_floor" -v whole="$T_whole" -v lines="$LINES" -v rss="$M_whole" \
  -v frss="$M_floor" -v distinct="$DISTINCT" -v wc="$T_wc" -v load_only="$T_load" \
  -v loadsave="$T_loadsave" -v first="$T_first" -v all="$T_all" -v half="$HALF" \
  -v bytes="$FILE_BYTES" -v runs="$RUNS" -v saves="$SAVES" -v floorerr="$(cat "$WORK/floor.err")" 'BEGIN {
  save = (loadsave - load_only) / saves; second = all - first; learned_save = whole - all
  printf "kjv.txt: %d lines; floor: %s\n", lines, floorerr
  printf "every time is the best of %d runs (wall clock, process start included)\n\n", runs
  printf "floor time                      %9.3f s   (peak RSS %d KB)\n", floor, frss
  printf "program time (learn+save)       %9.3f s\n", whole
  printf "ratio program / floor           %9.2f      (target <= 3.5, aim 3)\n", whole / floor
  printf "lines per second                %9.0f\n", lines / whole
  printf "peak RSS                        %9d KB\n", rss
  printf "bytes per distinct triple       %9.1f      (%d distinct; target <= 160)\n", rss * 1024 / distinct, distinct
  printf "knowledge file                  %9d bytes\n", bytes
  printf "wc -w on the file               %9.3f s\n", wc
  printf "load only (load, #quit)         %9.3f s   ratio to wc -w %.2f (target <= 2)\n", load_only, load_only / wc
  printf "load and %d saves                %9.3f s\n", saves, loadsave
  printf "save (difference / %d)           %9.3f s   ratio to wc -w %.2f (target <= 1)\n", saves, save, save / wc
  printf "save after learning (difference) %8.3f s   ratio to wc -w %.2f (whole run less unsaved run)\n", learned_save, learned_save / wc
  printf "first half alone                %9.3f s   (%d lines)\n", first, half
  printf "all lines, no save              %9.3f s\n", all
  printf "second half (difference)        %9.3f s\n", second
  printf "ratio second / first half       %9.2f      (target <= 1.3)\n", second / first
}'

# The same ratios within each round, and their medians: steadier than the best times
# when the machine is busy now and then.
awk -v saves="$SAVES" '{
  printf "%.2f %.2f %.2f %.2f\n", $2 / $1, $4 / $3, (($5 - $4) / saves) / $3, ($7 - $6) / $6
}' "$ROUND_RATIOS" >"$WORK/round_ratios.txt"
median() { cut -d' ' -f"$1" "$WORK/round_ratios.txt" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "median over the $RUNS rounds of each round's ratio:"
printf "  program / floor %s, load / wc -w %s, save / wc -w %s, second / first half %s\n" \
  "$(median 1)" "$(median 2)" "$(median 3)" "$(median 4)"
