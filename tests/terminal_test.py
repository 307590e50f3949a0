#!/usr/bin/env python3
"""The program in a real terminal: a pseudo-terminal, lines typed as a person types
them. Each prompt must be on screen before the program waits for the line, a reply
must follow each line, and after "#quit" the program says goodbye and waits for one
more key press before it ends with status 0.

Usage: terminal_test.py PATH_TO_PRATA
"""
import os
import pty
import select
import sys
import tempfile
import time

TIMEOUT = 20.0  # seconds to wait for expected output before giving up


class Terminal:
    def __init__(self, program, directory):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.execv(program, [program])
        self.screen = b""  # everything shown so far, with the terminal's \r\n
        self.seen = 0      # how much of the screen the test has matched

    def read_until(self, expected):
        """Waits until `expected` appears on screen after what was matched before;
        returns the bytes shown up to and including it."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            at = self.screen.find(expected, self.seen)
            if at >= 0:
                shown = self.screen[self.seen:at + len(expected)]
                self.seen = at + len(expected)
                return shown
            left = deadline - time.monotonic()
            if left <= 0:
                fail("waited for %r; the screen shows %r after what was matched"
                     % (expected, self.screen[self.seen:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail("the terminal closed; waiting for %r, the screen shows %r"
                         % (expected, self.screen[self.seen:]))
                self.screen += chunk

    def type(self, text):
        os.write(self.fd, text)

    def running(self):
        pid, _ = os.waitpid(self.pid, os.WNOHANG)
        return pid == 0

    def exit_status(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                return os.waitstatus_to_exitcode(status)
            try:  # keep draining the screen so the program cannot block on output
                if select.select([self.fd], [], [], 0.05)[0]:
                    self.screen += os.read(self.fd, 4096)
            except OSError:
                pass
        fail("the program did not end after the last key press")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def expect(shown, wanted, what):
    if shown != wanted:
        fail("%s: wanted %r, the screen shows %r" % (what, wanted, shown))


def main():
    if len(sys.argv) != 2:
        fail("usage: terminal_test.py PATH_TO_PRATA")
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as directory:
        term = Terminal(program, directory)
        # The loader's message, the empty first reply and the first prompt, before any
        # key is pressed.
        expect(term.read_until(b"\r\n>"),
               b"Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!>>\r\n>",
               "the first screen")
        # A typed line is echoed with the terminal's line break; the reply follows it
        # after ">>", then the next prompt.
        def turn(line, echo=None):
            term.type(line + b"\n")
            expect(term.read_until(b"\r\n>>"), (echo or line) + b"\r\n>>",
                   "the echo of %r and the start of its reply" % line)
            shown = term.read_until(b"\r\n>")
            return shown[:-3]

        for line, reply in [(b"hej du", b"hej du "), (b"hur m\xe5r du", b"hur m\xe5r du "),
                            (b"#save", b"")]:
            expect(turn(line), reply, "the reply to %r" % line)
        if not os.path.isfile(os.path.join(directory, "language.txt")):
            fail("#save wrote no language.txt")
        # An empty line gets no reply and no new prompt: the next line's reply follows
        # directly after its echo.
        term.type(b"\n")
        reply = turn(b"du", echo=b"\r\ndu")
        if not reply.endswith(b"du "):
            fail("the reply to 'du' after an empty line: %r" % reply)
        # Typed in pieces, as a slow typist does: the reply comes only after Enter.
        term.type(b"hej ")
        reply = turn(b"du", echo=b"hej du")
        if b"hej du " not in reply:
            fail("the reply to 'hej du' typed in pieces: %r" % reply)
        # "#quit": goodbye, then the program waits for one more key press.
        term.type(b"#quit\n")
        expect(term.read_until(b"Hejd\xe5!"), b"#quit\r\nHejd\xe5!", "the goodbye")
        time.sleep(0.5)  # give a program that does not wait the time to end
        if not term.running():
            fail("the program ended before the last key press")
        term.type(b"\n")
        status = term.exit_status()
        if status != 0:
            fail("exit status %d" % status)
        extra = term.screen[term.seen:]
        if extra not in (b"", b"\r\n"):  # the echo of the last key press
            fail("the program printed %r after the goodbye" % extra)
    print("PASS")


if __name__ == "__main__":
    main()
