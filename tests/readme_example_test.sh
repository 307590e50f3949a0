#!/usr/bin/env bash
# Each example session in README.md (a fenced block after a line
# "<!-- example-session -->") is what the program prints. The README shows it as a
# terminal shows it: every line typed stands after its ">" prompt, and the program's
# ISO 8859-1 bytes appear as UTF-8 letters. The lines typed are taken from the example,
# fed to the program in an empty directory, and its output, converted with iconv, must
# be the example without the typed text.
# Usage: readme_example_test.sh README PRATA
set -uo pipefail
readme="$1"
prata="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The fenced blocks after the marker lines, one file each: session.1, session.2, ...
awk -v out="$work/session" '
  /^<!-- example-session -->$/ { marked = 1; next }
  marked && /^```/ { if (inside) { inside = 0; marked = 0; next } inside = 1; n++; next }
  inside { print > (out "." n) }
' "$readme"
if [ ! -s "$work/session.1" ]; then
  echo "FAIL: no example after <!-- example-session --> in $readme"
  exit 1
fi

# Checks one example; prints what differs and gives 1 when it is not what the program
# prints.
check_example() {
  # A line that starts with one ">" and not with ">>" is a prompt with the line typed.
  grep -E '^>([^>]|$)' "$work/session" | cut -c2- >"$work/input"
  if [ ! -s "$work/input" ]; then
    echo "FAIL: the example shows no typed line"
    return 1
  fi

  # What the program itself prints: every prompt is a line break and ">", and the typed
  # text with the line break after it is the terminal's echo, so a reply follows its
  # prompt directly. Nothing follows the last line ("Hejd\xe5!").
  python3 - "$work/session" "$work/expected" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
out = []
for line in lines:
    if line.startswith(">") and not line.startswith(">>"):
        out.append("\n>")
    else:
        out.append(line)
open(sys.argv[2], "w", encoding="utf-8", newline="").write("".join(out))
PY

  rm -rf "$work/run"
  mkdir "$work/run"
  # Typed as on a Latin-1 terminal: the letters arrive as ISO 8859-1 bytes.
  if ! iconv -f UTF-8 -t ISO-8859-1 "$work/input" >"$work/input.latin1"; then
    echo "FAIL: a typed line has a letter that ISO 8859-1 lacks"
    return 1
  fi
  (cd "$work/run" && "$prata" <"$work/input.latin1" >"$work/printed.latin1")
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: the program ended with status $status"
    return 1
  fi
  if ! iconv -f ISO-8859-1 -t UTF-8 "$work/printed.latin1" >"$work/printed"; then
    echo "FAIL: iconv could not convert the output"
    return 1
  fi
  if ! cmp -s "$work/printed" "$work/expected"; then
    echo "FAIL: the README's example differs from what the program prints"
    echo "--- README (the program's part, typed lines removed) / +++ printed:"
    diff -u "$work/expected" "$work/printed" | tail -n +3 | cat -A
    return 1
  fi
  echo "README example $1 matches ($(wc -l <"$work/input") lines typed)"
}

failed=0
for session in "$work"/session.*; do
  cp "$session" "$work/session"
  check_example "${session##*.}" || failed=1
done
exit "$failed"
