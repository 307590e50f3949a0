#!/usr/bin/env python3
"""The progress of "prata --learn" on a terminal: with standard error on a
pseudo-terminal (the program's controlling terminal), one line is redrawn in place
(a CR before each drawing, no line break), blanked before the save, and a summary
line ends it; with standard
error on a pipe, nothing at all is written there. Standard output stays empty either
way, and language.txt is the same.

The lines come through standard input ("-") from a pipe, in two parts with a pause
between them, so that the second part is learned after the first drawing is due
whatever the machine's speed.

Usage: learn_progress_test.py PATH_TO_PRATA
"""
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT = 30.0
failures = 0


def fail(message):
    global failures
    failures += 1
    print("FAIL:", message)


def lines(first, count):
    return b"".join(b"rad %d av en text om katter\n" % i for i in range(first, first + count))


def teach(program, directory, stderr_on_terminal):
    """Runs prata --learn - in `directory` with the text fed in two parts; gives the
    exit status, standard output and standard error."""
    master = slave = None
    if stderr_on_terminal:
        master, slave = os.openpty()

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    else:
        controlling_terminal = None
    proc = subprocess.Popen([program, "--learn", "-"], cwd=directory, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE,
                            stderr=slave if stderr_on_terminal else subprocess.PIPE,
                            preexec_fn=controlling_terminal)
    if slave is not None:
        os.close(slave)
    proc.stdin.write(lines(0, 2000))
    proc.stdin.flush()
    time.sleep(0.4)  # the first drawing is due 0.1 s after the start
    proc.stdin.write(lines(2000, 2000) + b"the end")
    proc.stdin.close()
    err = b""
    deadline = time.monotonic() + TIMEOUT
    while master is not None:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's last user is gone
            break
        if not chunk:
            break
        err += chunk
        if time.monotonic() > deadline:
            break
    out = proc.stdout.read()
    if master is None:
        err = proc.stderr.read()
    else:
        os.close(master)
    proc.wait(timeout=TIMEOUT)
    return proc.returncode, out, err


def main():
    if len(sys.argv) != 2:
        print("usage: learn_progress_test.py PATH_TO_PRATA")
        sys.exit(2)
    program = os.path.abspath(sys.argv[1])
    saved = {}
    for on_terminal in (True, False):
        label = "standard error on a terminal" if on_terminal else "standard error on a pipe"
        with tempfile.TemporaryDirectory() as directory:
            status, out, err = teach(program, directory, on_terminal)
            if status != 0:
                fail("%s: exit status %d" % (label, status))
            if out != b"":
                fail("%s: standard output: %r" % (label, out[:200]))
            with open(os.path.join(directory, "language.txt"), "rb") as knowledge:
                saved[on_terminal] = knowledge.read()
        if not on_terminal:
            if err != b"":
                fail("%s: standard error: %r" % (label, err[:200]))
            continue
        # The terminal shows each drawing after a CR; only the summary ends in a line
        # break (the terminal's CR LF).
        if not err.endswith(b"\r\n") or err.count(b"\n") != 1:
            fail("%s: not one line ended by the summary: %r" % (label, err))
            continue
        drawings = err[:-2].split(b"\r")
        if drawings[0] != b"":
            fail("%s: something before the first CR: %r" % (label, drawings[0]))
        # The last drawing is blanked before the save (its notices would stand behind
        # it), then the summary is drawn.
        drawings = [d.rstrip(b" ") for d in drawings[1:]]
        summary = drawings.pop()
        blanked = False
        while drawings and drawings[-1] == b"":
            drawings.pop()
            blanked = True
        if not blanked:
            fail("%s: the progress line was not blanked before the summary: %r" % (label, err))
        if not re.fullmatch(rb"prata: learned 4001 lines, \d+ new triples, in \d+\.\d s", summary):
            fail("%s: the summary: %r" % (label, summary))
        if not drawings:
            fail("%s: no progress was drawn" % label)
        for drawing in drawings:
            # Standard input is a pipe: its size is not known, so no part and no time left.
            if not re.fullmatch(rb"prata: learning, \d+ lines, \d+\.\d s", drawing):
                fail("%s: a progress line: %r" % (label, drawing))
        counts = [int(re.search(rb"(\d+) lines", d).group(1)) for d in drawings]
        if counts != sorted(counts) or (counts and counts[-1] > 4001):
            fail("%s: the lines learned do not grow: %r" % (label, counts))
    if saved.get(True) != saved.get(False):
        fail("language.txt differs with standard error on a terminal")
    if failures:
        print("%d failed" % failures)
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
