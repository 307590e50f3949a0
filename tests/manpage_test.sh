#!/usr/bin/env bash
# Renders the manual page as man(1) would and fails on any warning, on a byte that is not
# ASCII in its source, or on a missing section. With the program given, every example
# conversation in the page (from "$ prata" to "Hejd\xe5!") must be what it prints.
# Usage: manpage_test.sh PAGE [PRATA]
set -uo pipefail
page="$1"
prata="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$page" ] || { echo "FAIL: no manual page at $page"; exit 1; }

if LC_ALL=C grep -n '[^[:print:][:space:]]' "$page" >"$work/bytes"; then
  fail "bytes that are not ASCII in the source (write them as roff escapes):"
  cat "$work/bytes"
fi

# All warnings on; -z renders without output, so stderr holds only the complaints.
groff -man -Tutf8 -ww -z "$page" 2>"$work/groff.err"
if [ -s "$work/groff.err" ]; then
  fail "groff warns:"
  cat "$work/groff.err"
fi

# man(1) itself, at two widths: lines that do not fit and other formatting trouble are
# warnings too.
if command -v man >/dev/null; then
  for width in 80 60; do
    MANWIDTH="$width" MAN_KEEP_STDERR=1 LC_ALL=C.UTF-8 man --warnings=w -l "$page" \
      >"$work/page.$width" 2>"$work/man.err"
    [ -s "$work/man.err" ] && { fail "man -l at width $width warns:"; cat "$work/man.err"; }
  done
else
  fail "man(1) is not installed (scripts/setup.sh installs man-db)"
fi

# Plain text without hyphenation, one space between words, so that a quoted text that
# the page breaks over two lines is found whole.
groff -man -Tutf8 -rHY=0 "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' >"$work/page"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS FILES ENCODING ENVIRONMENT \
               "EXIT STATUS" EXAMPLE; do
  grep -qx "$heading" "$work/page" || fail "no section $heading"
done
tr -s ' \n' '  ' <"$work/page" >"$work/words"

# The messages the page quotes, as they render: the program prints them as ISO 8859-1
# bytes, the page shows the letters.
for quoted in "Hejdå!" "Fil 'language.txt' kunde inte öppnas för läsning!" \
              "Fil 'language.txt' kunde inte öppnas för skrivning!" "Felaktig version!" \
              "LC_ALL=C luit -encoding ISO-8859-1 prata" "cat book.txt - | prata" \
              "{ cat book.txt; printf '\n#save\n#quit\n'; } | prata > /dev/null" \
              "Try 'prata --help' for more information."; do
  grep -qF -- "$quoted" "$work/words" || fail "the page does not show: $quoted"
done

# The example conversations, as the README's are checked: each becomes a block the
# README example test reads, with the marked space at the end of a reply a space again.
if [ -n "$prata" ]; then
  awk '
    /^       \$ prata$/ { inside = 1; block = ""; next }
    inside && $0 == "" { inside = 0 }  # the end of an example that is no conversation
    inside {
      line = substr($0, 8)
      gsub("\342\220\243", " ", line)
      block = block line "\n"
      if (line ~ /^Hejd/) { printf "<!-- example-session -->\n```\n%s```\n", block; inside = 0 }
    }
  ' "$work/page" >"$work/examples.md"
  if ! grep -q example-session "$work/examples.md"; then
    fail "the page shows no example conversation"
  elif ! bash "$(dirname "$0")/readme_example_test.sh" "$work/examples.md" "$prata" \
      >"$work/examples.log"; then
    fail "an example conversation is not what the program prints:"
    cat "$work/examples.log"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "manual page test passed"
