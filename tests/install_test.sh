#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed program's two options and
# a bad argument there, in an empty working directory that must stay empty.
# Usage: install_test.sh BUILD_DIR VERSION
set -uo pipefail
build="$1"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
[ -x "$prefix/bin/prata" ] || fail "bin/prata is missing or not executable"
[ -f "$prefix/share/man/man1/prata.1" ] || fail "share/man/man1/prata.1 is missing"
cmp -s "$prefix/share/man/man1/prata.1" "$(dirname "$0")/../man/prata.1" ||
  fail "the installed manual page differs from man/prata.1"
[ -x "$prefix/bin/prata" ] || exit 1

# With the prefix's bin on PATH, man finds the page by itself (README, Installing).
if command -v man >/dev/null; then
  found="$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w prata 2>&1)"
  [ "$found" = "$prefix/share/man/man1/prata.1" ] ||
    fail "with $prefix/bin on PATH, man -w prata gives: $found"
fi

run_dir="$work/run"
# Runs the installed program with the given arguments in an empty directory, with
# standard input that would end a dialogue at once; sets status, out and err.
run() {
  rm -rf "$run_dir"
  mkdir "$run_dir"
  (cd "$run_dir" && "$prefix/bin/prata" "$@" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
  local left
  left="$(ls -A "$run_dir")"
  [ -z "$left" ] || fail "prata $*: left in the working directory: $left"
}

run --version
[ "$status" -eq 0 ] || fail "--version: exit status $status, expected 0"
printf 'prata %s\n' "$version" >"$work/want"
cmp -s "$work/out" "$work/want" || fail "--version printed '$out', expected 'prata $version' and a line break"
[ -z "$err" ] || fail "--version wrote to standard error: $err"

cat >"$work/usage" <<'USAGE'
Usage: prata [--help | --version | --check [FILE] | --stats [FILE]]
       prata --learn FILE...

Talks with you on standard input and standard output: it learns every line you
type as word triples and answers with a sentence grown from what it has learned.
Its knowledge is read from language.txt in the working directory at start.

Lines it understands as commands:
  #save      write what it knows to language.txt
  #quit      end the program (without saving)

Options:
  -h, --help  print this text and exit
  --version   print the version and exit
  --check [FILE], --check=FILE
              read FILE (language.txt when none is named) as the start would,
              change nothing, and report the records read, where reading stopped
              if it did, and what a hand edit left behind; exit status 0 when the
              file reads whole, 1 when it does not or cannot be read
  --stats [FILE], --stats=FILE
              show what FILE (language.txt when none is named) holds: records,
              words, sentence starts, answer links, size, the most seen triples;
              exit status as for --check
  --learn FILE..., --learn=FILE
              learn every line of the files (- for standard input) as if typed,
              #save and #quit as text, then save language.txt; nothing goes to
              standard output, progress to standard error when it is a terminal

See the manual page prata(1).
USAGE

for help in --help -h; do
  run "$help"
  [ "$status" -eq 0 ] || fail "$help: exit status $status, expected 0"
  cmp -s "$work/out" "$work/usage" || fail "$help printed: $(diff "$work/usage" "$work/out")"
  [ -z "$err" ] || fail "$help wrote to standard error: $err"
done

# A bad usage: one line naming what was wrong and where to find help go to standard
# error, nothing to standard output, and the dialogue does not start (no message about
# language.txt, no prompt, no file). The first argument is the line that names it.
bad_usage() {
  local complaint="$1"
  shift
  run "$@"
  printf "%s\nTry 'prata --help' for more information.\n" "$complaint" >"$work/want"
  [ "$status" -eq 2 ] || fail "prata $*: exit status $status, expected 2"
  [ -z "$out" ] || fail "prata $* wrote to standard output: $out"
  cmp -s "$work/err" "$work/want" || fail "prata $*: on standard error: $(diff "$work/want" "$work/err")"
}
bad_usage "prata: unrecognized option '--Help'" --Help
bad_usage "prata: unrecognized option '--help='" --help=
bad_usage "prata: unexpected argument 'help'" help
bad_usage "prata: unexpected argument ''" ""
bad_usage "prata: unexpected argument 'language.txt'" language.txt
bad_usage "prata: unexpected argument '--version' after '--help'" --help --version
bad_usage "prata: unexpected argument '--version' after '--version'" --version --version
bad_usage "prata: unexpected argument ''" --help ""

# Help or version text that cannot be written: one line saying why, status 1. A full
# device takes the text and fails at the flush; a closed standard output refuses it.
written_nowhere() {
  local what="$1" reason="$2"
  shift 2
  rm -rf "$run_dir"
  mkdir "$run_dir"
  if [ "$reason" = full ]; then
    (cd "$run_dir" && "$prefix/bin/prata" "$@" >/dev/full 2>"$work/err")
  else
    (cd "$run_dir" && "$prefix/bin/prata" "$@" >&- 2>"$work/err")
  fi
  status=$?
  [ "$status" -eq 1 ] || fail "prata $* to a $reason output: exit status $status, expected 1"
  [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q "^prata: cannot write $what to standard output: " "$work/err" ||
    fail "prata $* to a $reason output: on standard error: $(cat "$work/err")"
}
if [ -w /dev/full ]; then
  written_nowhere "the help" full --help
  written_nowhere "the version" full --version
fi
written_nowhere "the help" closed -h
written_nowhere "the version" closed --version
bad_usage "prata: unexpected argument 'b'" --check a b
bad_usage "prata: unexpected argument '--check' after '--help'" --help --check
bad_usage "prata: option '--learn' requires a file" --learn

# Learning a file that is not there: named, status 1, and no language.txt is made.
run --learn book.txt
[ "$status" -eq 1 ] || fail "--learn of a missing file: exit status $status, expected 1"
[ -z "$out" ] || fail "--learn of a missing file wrote to standard output: $out"
[ "$err" = "prata: cannot read 'book.txt': No such file or directory" ] ||
  fail "--learn of a missing file: on standard error: $err"

# A check in an empty directory: there is no language.txt to read, and none is made.
run --check
[ "$status" -eq 1 ] || fail "--check without a file: exit status $status, expected 1"
[ -z "$out" ] || fail "--check without a file wrote to standard output: $out"
[ "$err" = "prata: cannot read 'language.txt': No such file or directory" ] ||
  fail "--check without a file: on standard error: $err"

# Without arguments the dialogue runs as before: the loader's message, the first reply
# and the prompt, then the end of input ends it.
rm -rf "$run_dir"
mkdir "$run_dir"
(cd "$run_dir" && "$prefix/bin/prata" </dev/null >"$work/out" 2>"$work/err")
status=$?
printf "Fil 'language.txt' kunde inte \366ppnas f\366r l\344sning!>>\n>Hejd\345!" >"$work/want"
[ "$status" -eq 0 ] || fail "no arguments: exit status $status, expected 0"
cmp -s "$work/out" "$work/want" || fail "no arguments: printed $(od -c "$work/out" | head -5)"
[ ! -s "$work/err" ] || fail "no arguments: wrote to standard error"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install test passed"
