#!/usr/bin/env bash
# Big and hostile input through the whole program. Each stream is generated on the fly
# and piped into the release binary; the file- cases first write a big knowledge file
# (nothing large is kept: the files and the output live in a temporary directory).
# For each the script prints the elapsed time and peak
# resident memory measured by /usr/bin/time -v, and whether the output is right.
#
# Usage: bench/hostile.sh [PATH_TO_PRATA]   (default build/default/prata)
# Exit status 1 when any output is wrong.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/default/prata}")"
if [ ! -x /usr/bin/time ]; then
  apt-get update && apt-get install -y time
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The checks, by name, on the output file: the loader's message (no knowledge file),
# the empty first reply, then one ">>reply" after each prompt, then the goodbye.
cat >check.py <<'PY'
import sys
name, path = sys.argv[1], sys.argv[2]
out = open(path, "rb").read()
start = b"Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!>>"
if name.startswith("file-"):  # these bring a knowledge file: no loader message
    start = b">>"
if not out.startswith(start):
    sys.exit("no loader message and first reply: %r" % out[:80])
turns = out[len(start):].split(b"\n>")
if turns[0] != b"" or turns[-1] != b"Hejd\xe5!":
    sys.exit("not prompt ... goodbye: %r ... %r" % (out[:80], out[-80:]))
replies = turns[1:-1]
if any(not r.startswith(b">>") or len(r) - 2 > 3071 for r in replies):
    sys.exit("a turn is not a reply of at most 3071 bytes")
replies = [r[2:] for r in replies]
if name == "endless-line" or name == "endless-word":
    ok = len(replies) == 1 and 0 < len(replies[0]) <= 3071
elif name == "empty-lines" or name == "nul-bytes":
    ok = out == start + b"\n>Hejd\xe5!"
elif name == "million-copies":
    ok = len(replies) == 1000000 and all(r == b"hej du hur m\xe5r du " for r in replies)
elif name == "mid-line-end":
    ok = replies == [b"hej du ", b"hur m\xe5r "]
elif name == "file-huge-tokens":
    ok = replies == [b"hej "]
elif name == "file-million-records":
    saved = open("language.txt", "rb").read()
    ok = (replies == [b"w0000001 ", b""] and saved.count(b"\n") == 1000002
          and saved.endswith(b"\n!END!"))
else:
    sys.exit("unknown case " + name)
print("%d replies, %d bytes of output%s" % (len(replies), len(out), "" if ok else ", WRONG"))
sys.exit(0 if ok else 1)
PY

generate() {
  case "$1" in
    endless-line) yes 'hej du' | tr '\n' ' ' | head -c 100000000 ;;  # 100 MB, no line break
    endless-word) head -c 100000000 /dev/zero | tr '\0' 'a' ;;       # one 100 MB token
    nul-bytes) head -c 100000000 /dev/zero ;;                         # 100 MB of NUL bytes
    empty-lines) yes '' | head -n 1000000 ;;
    million-copies) yes $'hej du hur m\xe5r du' | head -n 1000000 ;;
    mid-line-end) printf 'hej du\nhur m\xe5r' ;;
    file-huge-tokens) printf 'hej\n#quit\n' ;;
    file-million-records) printf 'w0000001\n#save\n#quit\n' ;;
  esac
}

# Knowledge files for the file- cases, written into the temporary directory.
knowledge() {
  case "$1" in
    file-huge-tokens)  # a 100 MB word, a 100 MB number and a record cut off after it
      { printf '3\n!NULL! !NULL! '; head -c 100000000 /dev/zero | tr '\0' 'w'
        printf ' 1 0 !NULL!\n!NULL! !NULL! hej 1 '; head -c 100000000 /dev/zero | tr '\0' '7'
        printf ' !NULL!\n!END!'; } ;;
    file-million-records)  # a million ordered records, about 40 MB
      python3 -c '
import sys
out = sys.stdout.buffer
out.write(b"3")
for i in range(1000000):
    out.write(b"\n!NULL! !NULL! w%07d 1 %d !NULL!" % (i, i))
out.write(b"\n!END!")' ;;
  esac
}

status=0
printf '%-21s %10s %12s  %s\n' case elapsed peak-rss output
for name in endless-line endless-word nul-bytes empty-lines million-copies mid-line-end \
    file-huge-tokens file-million-records; do
  rm -f language.txt
  case "$name" in file-*) knowledge "$name" >language.txt ;; esac
  # The generators end by SIGPIPE or not at all; only the program's status counts.
  set +e
  generate "$name" | /usr/bin/time -v -o time.txt "$program" >out.bin
  exit_status=${PIPESTATUS[1]}
  set -e
  elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  if verdict=$(python3 check.py "$name" out.bin 2>&1); then :; else status=1; fi
  if [ "$exit_status" != 0 ]; then verdict="$verdict, EXIT STATUS $exit_status"; status=1; fi
  printf '%-21s %10s %9s kB  %s\n' "$name" "$elapsed" "$rss" "$verdict"
done
exit "$status"
