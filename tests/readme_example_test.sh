#!/usr/bin/env bash
# The example session in README.md is what the program prints. The README shows it as a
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

# The fenced block after the marker line.
awk '
  /^<!-- example-session -->$/ { marked = 1; next }
  marked && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }
' "$readme" >"$work/session"
if [ ! -s "$work/session" ]; then
  echo "FAIL: no example after <!-- example-session --> in $readme"
  exit 1
fi

# A line that starts with one ">" and not with ">>" is a prompt with the line typed.
grep -E '^>([^>]|$)' "$work/session" | cut -c2- >"$work/input"
if [ ! -s "$work/input" ]; then
  echo "FAIL: the example shows no typed line"
  exit 1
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

mkdir "$work/run"
# Typed as on a terminal under luit: the letters arrive as ISO 8859-1 bytes.
if ! iconv -f UTF-8 -t ISO-8859-1 "$work/input" >"$work/input.latin1"; then
  echo "FAIL: a typed line has a letter that ISO 8859-1 lacks"
  exit 1
fi
(cd "$work/run" && "$prata" <"$work/input.latin1" >"$work/printed.latin1")
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the program ended with status $status"
  exit 1
fi
if ! iconv -f ISO-8859-1 -t UTF-8 "$work/printed.latin1" >"$work/printed"; then
  echo "FAIL: iconv could not convert the output"
  exit 1
fi
if ! cmp -s "$work/printed" "$work/expected"; then
  echo "FAIL: the README's example differs from what the program prints"
  echo "--- README (the program's part, typed lines removed) / +++ printed:"
  diff -u "$work/expected" "$work/printed" | tail -n +3 | cat -A
  exit 1
fi
echo "README example matches ($(wc -l <"$work/input") lines typed)"
