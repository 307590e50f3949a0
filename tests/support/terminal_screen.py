"""What the terminal tests share: a failure that ends one case, whether a locale is
installed, and the screen of a pseudo-terminal, read from its master side."""
import locale
import os
import select
import time

TIMEOUT = 20.0  # seconds to wait for expected output before giving up


class Failed(Exception):
    pass


def fail(message):
    raise Failed(message)


def have_locale(name):
    """True when this machine has the locale `name`."""
    try:
        saved = locale.setlocale(locale.LC_CTYPE)
        locale.setlocale(locale.LC_CTYPE, name)
        locale.setlocale(locale.LC_CTYPE, saved)
        return True
    except locale.Error:
        return False


class Screen:
    """What a pseudo-terminal shows, read from its master side."""

    def __init__(self, master):
        self.master = master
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
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail("the terminal closed; waiting for %r, the screen shows %r"
                         % (expected, self.screen[self.seen:]))
                self.screen += chunk

    def drain(self, wait):
        """Keeps the screen read so the program cannot block on output."""
        try:
            while select.select([self.master], [], [], wait)[0]:
                chunk = os.read(self.master, 4096)
                if not chunk:
                    return
                self.screen += chunk
                wait = 0
        except OSError:
            pass

    def rest_of_screen(self):
        return self.screen[self.seen:]

    def wait_for_end(self, proc):
        """Keeps the screen read until the process `proc` ends."""
        deadline = time.monotonic() + TIMEOUT
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                fail("the program did not end")
            self.drain(0.05)
        self.drain(0)
