#!/usr/bin/env python3
"""The program at a terminal as a person has it: a pseudo-terminal that is its
controlling terminal, with standard input and output on it.

Each line is typed through the line editor: the keys of a table of cases edit it,
recall it from the history or drop it, and the knowledge the session saves must be
byte for byte what the lines the case names give when they are piped in, so that no
key ever leaves an escape sequence in what is learned. Then the end of a session:
"#quit" takes one key, and asks first when lines are not saved ("s" saves them); the
end of input says how many were not saved; and the terminal is left as it was found,
also when a signal ends the program.

Usage: line_editing_test.py PATH_TO_PRATA [--no-editor]
With --no-editor (a build without the line editor) only the end of a session is
tested: lines are then read as the terminal itself edits them.
"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from terminal_screen import TIMEOUT, Failed, Screen, fail, have_locale  # noqa: E402

UTF8_LOCALE = "C.UTF-8"
GOODBYE_UTF8 = "Hejd\xe5!".encode("utf-8")

LEFT, RIGHT, UP, DOWN = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B"
DELETE, BACKSPACE, ENTER = b"\x1b[3~", b"\x7f", b"\r"
CTRL = {letter: bytes([ord(letter) - ord("a") + 1]) for letter in "abcdeknruvw"}
PAGE_UP, F1, F5, INSERT, CTRL_UP, SHIFT_TAB = (b"\x1b[5~", b"\x1bOP", b"\x1b[15~",
                                               b"\x1b[2~", b"\x1b[1;5A", b"\x1b[Z")

failures = 0


def environment(home, **names):
    """A terminal's environment: xterm, a home of the test's own (no ~/.editrc), and
    only the given locale variables."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE", "EDITRC"))}
    env.update(TERM="xterm", HOME=home)
    env.update(names)
    return env


class Terminal(Screen):
    """The program on a pseudo-terminal of its own, which is its controlling
    terminal; standard error there too, or on a pipe."""

    def __init__(self, program, directory, env, error_on_terminal=True, non_blocking=False,
                 keep_slave=False):
        master, slave = os.openpty()
        super().__init__(master)
        self.found = termios.tcgetattr(master)
        if non_blocking:  # as a program that started us might leave it
            os.set_blocking(slave, False)

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [program], cwd=directory, env=env, stdin=slave, stdout=slave,
            stderr=slave if error_on_terminal else subprocess.PIPE,
            preexec_fn=controlling_terminal)
        # Kept open, the test can read what the program left in the terminal's input.
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)

    def type(self, keys):
        for at in range(0, len(keys), 256):  # no more than the terminal's queue takes
            os.write(self.master, keys[at:at + 256])
            self.drain(0.01 if len(keys) > 256 else 0)

    def settings_now(self):
        return termios.tcgetattr(self.master)

    def finish(self):
        self.wait_for_end(self.proc)
        err = self.proc.stderr.read() if self.proc.stderr is not None else None
        settings = self.settings_now()
        os.close(self.master)
        return self.proc.returncode, err, settings


def piped_knowledge(program, lines, env):
    """The language.txt that the lines give when they are piped in, then saved."""
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([program], cwd=directory, env=env, capture_output=True,
                       input=b"".join(line + b"\n" for line in lines) + b"#save\n#quit\n",
                       timeout=TIMEOUT, check=True)
        with open(os.path.join(directory, "language.txt"), "rb") as saved:
            return saved.read()


def start(program, directory, env, **options):
    term = Terminal(program, directory, env, **options)
    term.read_until(b">>\r\n>")
    return term


def type_line(term, keys):
    """Types a line's keys. Those ending in Enter get a reply and a new prompt; an
    empty line or one dropped with Ctrl-C only the prompt."""
    term.type(keys)
    if keys.endswith(ENTER) and keys != ENTER:
        term.read_until(b"\r\n>>")
    term.read_until(b"\r\n>")


def save_and_quit(term):
    term.type(b"#save" + ENTER)
    term.read_until(b"\r\n>>")
    term.read_until(b"\r\n>")
    term.type(b"#quit" + ENTER)
    term.read_until(GOODBYE_UTF8)
    term.type(b"q")
    status, _, _ = term.finish()
    if status != 0:
        fail("exit status %d" % status)


# What is typed, a line's keys at a time, and the lines it must teach.
EDITING = [
    ("Left, then a letter", [b"hej d" + LEFT + b"x" + ENTER], [b"hej xd"]),
    ("Right after Left", [b"abc" + LEFT + LEFT + RIGHT + b"x" + ENTER], [b"abxc"]),
    ("Home (CSI H)", [b"bc\x1b[Ha" + ENTER], [b"abc"]),
    ("Home (SS3 H)", [b"bc\x1bOHa" + ENTER], [b"abc"]),
    ("Home (1~)", [b"bc\x1b[1~a" + ENTER], [b"abc"]),
    ("Ctrl-A", [b"bc" + CTRL["a"] + b"a" + ENTER], [b"abc"]),
    ("End (CSI F)", [b"ab" + CTRL["a"] + b"\x1b[Fc" + ENTER], [b"abc"]),
    ("End (SS3 F)", [b"ab" + CTRL["a"] + b"\x1bOFc" + ENTER], [b"abc"]),
    ("End (4~)", [b"ab" + CTRL["a"] + b"\x1b[4~c" + ENTER], [b"abc"]),
    ("Ctrl-E", [b"ab" + CTRL["a"] + CTRL["e"] + b"c" + ENTER], [b"abc"]),
    ("Backspace", [b"abx" + BACKSPACE + b"c" + ENTER], [b"abc"]),
    ("Ctrl-H", [b"abx\x08c" + ENTER], [b"abc"]),
    ("Delete", [b"xabc" + CTRL["a"] + DELETE + ENTER], [b"abc"]),
    ("Ctrl-K", [b"abc def" + CTRL["a"] + RIGHT * 3 + CTRL["k"] + ENTER], [b"abc"]),
    ("Ctrl-U", [b"xyz abc" + LEFT * 3 + CTRL["u"] + ENTER], [b"abc"]),
    ("Ctrl-W", [b"abc def" + CTRL["w"] + b"ghi" + ENTER], [b"abc ghi"]),
    ("Ctrl-Left", [b"abc def\x1b[1;5Dx" + ENTER], [b"abc xdef"]),
    ("keys with no use here",
     [b"a" + PAGE_UP + b"b" + F1 + F5 + INSERT + CTRL_UP + SHIFT_TAB + b"c" + ENTER],
     [b"abc"]),
    ("Up recalls the last line", [b"hej du" + ENTER, UP + ENTER], [b"hej du", b"hej du"]),
    ("Up, Up, Down", [b"one" + ENTER, b"two" + ENTER, UP + UP + DOWN + ENTER],
     [b"one", b"two", b"two"]),
    ("Up, then an edit", [b"hej du" + ENTER, UP + b"x" + ENTER], [b"hej du", b"hej dux"]),
    ("Ctrl-R searches back", [b"hej du" + ENTER, b"god morgon" + ENTER,
                              CTRL["r"] + b"hej" + ENTER],
     [b"hej du", b"god morgon", b"hej du"]),
    ("Ctrl-C drops the line", [b"abc" + CTRL["c"], b"def" + ENTER], [b"def"]),
    ("a dropped line is no history", [b"def" + ENTER, b"abc" + CTRL["c"], UP + ENTER],
     [b"def", b"def"]),
    ("Ctrl-C on an empty line", [CTRL["c"], b"abc" + ENTER], [b"abc"]),
    ("an empty line", [ENTER, b"abc" + ENTER], [b"abc"]),
    ("a UTF-8 letter is one step of the cursor",
     [b"hej d\xc3\xa5" + LEFT + b"x" + ENTER], [b"hej dx\xc3\xa5"]),
    ("a byte that is no UTF-8 is learned as it is", [b"hur m\xe5r du" + ENTER],
     [b"hur m\xe5r du"]),
    ("Ctrl-V puts a control letter in, as a pipe gives it",
     [b"abc" + CTRL["v"] + b"\n" + b"def" + CTRL["v"] + b"\x01" + ENTER], [b"abc\rdef\x01"]),
    ("Ctrl-D deletes the letter under the cursor", [b"xabc" + CTRL["a"] + CTRL["d"] + ENTER],
     [b"abc"]),
    ("a line too long is cut as a piped one is", [b"ab " * 1400 + ENTER], [b"ab " * 1400]),
]


def editing_case(program, keys, lines, env):
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        for line_keys in keys:
            type_line(term, line_keys)
        save_and_quit(term)
        with open(os.path.join(directory, "language.txt"), "rb") as saved:
            got = saved.read()
    wanted = piped_knowledge(program, lines, env)
    if got != wanted:
        fail("language.txt: wanted %r, got %r" % (wanted[:300], got[:300]))


def empty_line_prompts_again(program, env):
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        term.type(ENTER + ENTER)
        shown = term.read_until(b"\r\n>\r\n>")
        if shown != b"\r\n>\r\n>":
            fail("two empty lines: %r" % shown)
        save_and_quit(term)


def unsaved_notice(lines, since):
    verb = "is" if lines == 1 else "are"
    return ("prata: %d %s learned since %s %s not saved; s saves %s, another key quits."
            % (lines, "line" if lines == 1 else "lines", since, verb,
               "it" if lines == 1 else "them")).encode()


def quit_key(program, env, key, saves):
    """Lines not saved at "#quit": the question, then `key`."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        for line in (b"hej du", b"god morgon"):
            type_line(term, line + ENTER)
        term.type(b"#quit" + ENTER)
        shown = term.read_until(unsaved_notice(2, "the start"))
        if not shown.endswith(GOODBYE_UTF8 + b"\r\n" + unsaved_notice(2, "the start")):
            fail("the goodbye and the question: %r" % shown)
        time.sleep(0.3)
        if term.proc.poll() is not None:
            fail("the program ended before the key")
        term.type(key)
        status, _, _ = term.finish()
        if status != 0:
            fail("exit status %d" % status)
        saved = os.path.isfile(os.path.join(directory, "language.txt"))
        if saved != saves:
            fail("key %r: language.txt %s" % (key, "missing" if saves else "written"))
        if saves:
            with open(os.path.join(directory, "language.txt"), "rb") as file:
                if file.read() != piped_knowledge(program, [b"hej du", b"god morgon"], env):
                    fail("the file the key s saved is not the lines' knowledge")
        if term.screen[term.seen:] != b"\r\n":
            fail("after the key: %r" % term.screen[term.seen:])


def quit_after_a_save(program, env):
    """Lines since the last save are counted from it; nothing unsaved, nothing asked."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        for line in (b"hej du", b"#save", b"god morgon"):
            type_line(term, line + ENTER)
        term.type(b"#quit" + ENTER)
        term.read_until(unsaved_notice(1, "the last save"))
        term.type(b"x")
        term.finish()
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        for line in (b"hej du", b"#save"):
            type_line(term, line + ENTER)
        term.type(b"#quit" + ENTER)
        term.read_until(GOODBYE_UTF8)
        time.sleep(0.3)
        term.type(b"x")
        term.finish()
        if term.screen[term.seen:] != b"\r\n":
            fail("nothing unsaved, after the goodbye: %r" % term.screen[term.seen:])


def non_blocking_terminal(program, env):
    """A terminal left non-blocking: lines and the key after "#quit" are waited for as
    on any other."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env, non_blocking=True)
        time.sleep(0.3)
        type_line(term, b"hej du" + ENTER)
        term.type(b"#quit" + ENTER)
        term.read_until(unsaved_notice(1, "the start"))
        time.sleep(0.3)
        term.type(b"s")
        status, _, _ = term.finish()
        if status != 0:
            fail("exit status %d" % status)
        path = os.path.join(directory, "language.txt")
        if not os.path.exists(path):
            fail("the key s saved nothing")
        with open(path, "rb") as saved:
            if saved.read() != piped_knowledge(program, [b"hej du"], env):
                fail("the key s did not save the line")


def key_taken_whole(program, env):
    """An arrow key after "#quit" is one key: none of its bytes is left for whatever
    reads the terminal next."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env, keep_slave=True)
        term.type(b"#quit" + ENTER)
        term.read_until(b"Hejd")  # in UTF-8 or Latin-1
        time.sleep(0.3)
        term.type(UP)
        term.wait_for_end(term.proc)
        # Read as a shell's line editor reads: byte by byte, with no line to wait for.
        settings = termios.tcgetattr(term.slave)
        settings[3] &= ~termios.ICANON
        termios.tcsetattr(term.slave, termios.TCSANOW, settings)
        os.set_blocking(term.slave, False)
        try:
            left = os.read(term.slave, 100)
        except BlockingIOError:
            left = b""
        os.close(term.slave)
        status, _, _ = term.finish()
        if status != 0 or left:
            fail("exit status %d, left in the terminal: %r" % (status, left))


def no_question_unseen(program, env):
    """Standard error not on the terminal: no question, and the key saves nothing."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env, error_on_terminal=False)
        type_line(term, b"hej du" + ENTER)
        term.type(b"#quit" + ENTER)
        term.read_until(GOODBYE_UTF8)
        time.sleep(0.3)
        term.type(b"s")
        status, err, _ = term.finish()
        if status != 0 or err != b"":
            fail("exit status %d, standard error %r" % (status, err))
        if os.path.exists(os.path.join(directory, "language.txt")):
            fail("the key saved after a question nobody saw")


def quit_save_fails(program, env):
    """The key s when the file cannot be written: the message, then its reason."""
    with tempfile.TemporaryDirectory() as directory:
        os.mkdir(os.path.join(directory, "language.txt"))
        term = start(program, directory, env)
        type_line(term, b"hej du" + ENTER)
        term.type(b"#quit" + ENTER)
        term.read_until(unsaved_notice(1, "the start"))
        term.type(b"s")
        status, _, _ = term.finish()
        if status != 0:
            fail("exit status %d" % status)
        wanted = (b"\r\n" + "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!".encode()
                  + b"\r\nprata: language.txt: is a directory\r\n")
        if term.screen[term.seen:] != wanted:
            fail("after the key: wanted %r, got %r" % (wanted, term.screen[term.seen:]))


def end_of_input(program, env, lines, wanted_error):
    """Ctrl-D at the prompt, standard error on a pipe."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env, error_on_terminal=False)
        for line in lines:
            type_line(term, line + ENTER)
        term.type(CTRL["d"])
        status, err, _ = term.finish()
        if status != 0:
            fail("exit status %d" % status)
        if term.screen[term.seen:] != GOODBYE_UTF8 + b"\r\n":
            fail("the end of input: %r" % term.screen[term.seen:])
        if err != wanted_error:
            fail("standard error: wanted %r, got %r" % (wanted_error, err))


def terminal_left_as_found(program, env, at_quit):
    """SIGTERM while a line is edited, or during the wait after "#quit"."""
    with tempfile.TemporaryDirectory() as directory:
        term = start(program, directory, env)
        term.type(b"hej")
        if at_quit:
            term.type(ENTER)
            term.read_until(b"\r\n>>")
            term.read_until(b"\r\n>")
            term.type(b"#quit" + ENTER)
            term.read_until(b"another key quits.")
        time.sleep(0.3)
        if term.settings_now()[3] == term.found[3]:
            fail("the terminal was never changed: the case shows nothing")
        term.proc.send_signal(signal.SIGTERM)
        status, _, settings = term.finish()
        if status != -signal.SIGTERM:
            fail("exit status %d, wanted the end by SIGTERM" % status)
        if settings != term.found:
            fail("the terminal was left as %r, found as %r" % (settings, term.found))


def named_locale_not_installed(program, home):
    """A UTF-8 locale the machine lacks: the messages in UTF-8 and lines edited as
    UTF-8, as under an installed one."""
    env = environment(home, LANG="sv_SE.UTF-8")
    with tempfile.TemporaryDirectory() as directory:
        term = Terminal(program, directory, env)
        term.read_until("Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!".encode())
        term.read_until(b">>\r\n>")
        type_line(term, b"hej d\xc3\xa5" + LEFT + b"x" + ENTER)
        save_and_quit(term)
        with open(os.path.join(directory, "language.txt"), "rb") as saved:
            if saved.read() != piped_knowledge(program, [b"hej dx\xc3\xa5"], env):
                fail("the line edited under %s" % env["LANG"])


def run(label, check, *args):
    global failures
    try:
        check(*args)
        print("ok:", label)
    except Failed as failure:
        failures += 1
        print("FAIL: %s: %s" % (label, failure))


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--no-editor"]):
        print(__doc__)
        sys.exit(2)
    program = os.path.abspath(sys.argv[1])
    editor = sys.argv[2:] != ["--no-editor"]
    if not have_locale(UTF8_LOCALE):
        print("skipped: every case: this machine has no %s locale" % UTF8_LOCALE)
        return
    with tempfile.TemporaryDirectory() as home:
        env = environment(home, LC_ALL=UTF8_LOCALE)
        if editor:
            for label, keys, lines in EDITING:
                run("editing: " + label, editing_case, program, keys, lines, env)
            run("an empty line gives the prompt again", empty_line_prompts_again, program, env)
            if have_locale("sv_SE.UTF-8"):
                print("skipped: a locale named but not installed: sv_SE.UTF-8 is installed")
            else:
                run("a UTF-8 locale named but not installed", named_locale_not_installed,
                    program, home)
        for key, saves in [(b"s", True), (b"x", False), (ENTER, False), (CTRL["c"], False),
                           (CTRL["d"], False)]:
            run("#quit with lines not saved, then %r" % key, quit_key, program, env, key,
                saves)
        run("#quit after a save", quit_after_a_save, program, env)
        run("#quit, then s, and the save fails", quit_save_fails, program, env)
        run("#quit with standard error elsewhere", no_question_unseen, program, env)
        run("an arrow key after #quit is taken whole", key_taken_whole, program, env)
        run("an arrow key after #quit is taken whole, in the C locale", key_taken_whole,
            program, environment(home, LC_ALL="C"))
        run("a terminal left non-blocking", non_blocking_terminal, program, env)
        run("a terminal left non-blocking, in the C locale", non_blocking_terminal, program,
            environment(home, LC_ALL="C"))
        run("Ctrl-D with lines not saved", end_of_input, program, env, [b"hej du"],
            b"prata: 1 line learned since the start was not saved.\n")
        run("Ctrl-D with nothing not saved", end_of_input, program, env,
            [b"hej du", b"#save"], b"")
        run("the terminal after SIGTERM during the wait after #quit", terminal_left_as_found,
            program, env, True)
        if editor:
            run("the terminal after SIGTERM while a line is edited", terminal_left_as_found,
                program, env, False)
    if failures:
        print("%d failed" % failures)
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
