#!/usr/bin/env bash
# The README's command for teaching a book, run as written (the indented line after
# "<!-- teach-book -->") on a small book, in an empty directory with the built program
# as `prata` on PATH. It must print nothing, and language.txt must hold every triple of
# the book's lines with its count, and nothing else: the "#save" and "#quit" after the
# book are commands, also when the book's last line has no line break.
# Usage: readme_teaching_test.sh README PRATA
set -uo pipefail
readme="$1"
prata="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command="$(awk '
  /^<!-- teach-book -->$/ { marked = 1; next }
  marked && /^    [^ ]/ { print substr($0, 5); exit }
' "$readme")"
if [ -z "$command" ]; then
  echo "FAIL: no indented command after <!-- teach-book --> in $readme"
  exit 1
fi
case "$command" in
  *book.txt*prata*) ;;
  *) echo "FAIL: the teaching command does not read book.txt into prata: $command"; exit 1 ;;
esac
mkdir "$work/bin"
ln -s "$prata" "$work/bin/prata"

# The records of language.txt as "w1 w2 w3 count", sorted.
records() {
  awk 'NR > 1 && $1 != "!END!" { print $1, $2, $3, $4 }' "$1" | LC_ALL=C sort
}

# What learning the book's lines gives: each line's words with two null words before
# and one after, every three in a row a triple, counted over the book.
model() {
  python3 - "$1" <<'PY'
import collections, sys
counts = collections.Counter()
for line in open(sys.argv[1], "rb").read().decode("latin-1").split("\n"):
    if line == "":
        continue
    words = ["!NULL!", "!NULL!"] + line.split(" ") + ["!NULL!"]
    for i in range(len(words) - 2):
        counts[" ".join(words[i:i + 3])] += 1
for triple, count in counts.items():
    print(triple, count)
PY
}

for ending in "with a final line break" "without a final line break"; do
  run="$work/run"
  rm -rf "$run"
  mkdir "$run"
  {
    printf 'In the beginning was the word\n'
    printf 'the word was with the cat\n'
    printf 'and the cat sat on the mat\n'
    printf 'the word was with the cat\n'
    printf 'Amen.'
    [ "$ending" = "with a final line break" ] && printf '\n'
  } >"$run/book.txt"
  (cd "$run" && PATH="$work/bin:$PATH" bash -c "$command" >"$work/out" 2>"$work/err" </dev/null)
  status=$?
  [ "$status" -eq 0 ] || fail "$ending: the command ended with status $status"
  [ ! -s "$work/out" ] || fail "$ending: the command printed: $(head -c 200 "$work/out")"
  [ ! -s "$work/err" ] || fail "$ending: on standard error: $(cat "$work/err")"
  if [ ! -f "$run/language.txt" ]; then
    fail "$ending: no language.txt was saved"
    continue
  fi
  [ "$(tail -c 5 "$run/language.txt")" = "!END!" ] || fail "$ending: language.txt is not whole"
  model "$run/book.txt" | LC_ALL=C sort >"$work/want"
  records "$run/language.txt" >"$work/got"
  cmp -s "$work/want" "$work/got" ||
    fail "$ending: language.txt holds other triples: $(diff "$work/want" "$work/got")"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "README teaching command learns the book: $command"
