#!/usr/bin/env python3
"""The program in a real terminal: a pseudo-terminal, lines typed as a person types
them. Each prompt must be on screen before the program waits for the line, a reply
must follow each line, and after "#quit" the program says goodbye and waits for one
more key press before it ends with status 0.

On a terminal whose locale (for character types) speaks UTF-8 the program's own
messages come in UTF-8; under any other locale, and whenever standard output is not a
terminal, they are single ISO 8859-1 bytes. What is typed is learned byte for byte
either way. A newcomer's hint goes to standard error only when standard input and
standard error are terminals and there is no language.txt, and the end of input puts a
line break after the goodbye only when standard output is a terminal. Where luit is
installed, the README's way to talk Latin-1 on a UTF-8 terminal is run as well.

Usage: terminal_test.py PATH_TO_PRATA
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from terminal_screen import TIMEOUT, Failed, Screen, fail, have_locale  # noqa: E402

UTF8_LOCALE = "C.UTF-8"  # on every current glibc; the cases that need it say so when not

NO_FILE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!"
BAD_VERSION = "Felaktig version!"
NO_WRITE = "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r skrivning!"
GOODBYE = "Hejd\xe5!"
HINT = b"prata: no knowledge yet; it learns each line, #save keeps it, #quit ends it."
UNSAVED_QUESTION = (b"prata: 2 lines learned since the last save are not saved; s saves them,"
                    b" another key quits.")
UNSAVED_AT_END = b"prata: 1 line learned since the start was not saved.\r\n"

failures = 0
current = ""  # the case being run, for the failure messages


def expect(shown, wanted, what):
    if shown != wanted:
        fail("%s: wanted %r, got %r" % (what, wanted, shown))


def latin1(message):
    return message.encode("latin-1")


def in_utf8(message):
    return message.encode("utf-8")


def environment(**names):
    """The test's own environment with only the given locale variables set."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env.update(names)
    return env


class Program(Screen):
    """The program with each of standard input, output and error either on one
    pseudo-terminal (the screen) or on a pipe of its own."""

    def __init__(self, program, directory, env, terminal=("in", "out", "err")):
        master, slave = os.openpty()
        super().__init__(master)
        ends = [slave if name in terminal else subprocess.PIPE for name in ("in", "out", "err")]
        self.proc = subprocess.Popen([program], cwd=directory, env=env, stdin=ends[0],
                                     stdout=ends[1], stderr=ends[2])
        os.close(slave)
        self.typed_to_screen = "in" in terminal

    def type(self, text):
        if self.typed_to_screen:
            os.write(self.master, text)
        else:
            self.proc.stdin.write(text)
            self.proc.stdin.flush()

    def running(self):
        return self.proc.poll() is None

    def finish(self):
        """Waits for the end; gives the exit status and what went to the pipes."""
        if self.proc.stdin is not None:
            self.proc.stdin.close()
        self.wait_for_end(self.proc)
        out = self.proc.stdout.read() if self.proc.stdout is not None else None
        err = self.proc.stderr.read() if self.proc.stderr is not None else None
        os.close(self.master)
        return self.proc.returncode, out, err


def session(program, env, encode, edited):
    """The whole dialogue at a terminal, as a person has it: the messages in `encode`;
    `edited` when the lines go through the line editor."""
    with tempfile.TemporaryDirectory() as directory:
        term = Program(program, directory, env)
        # The loader's message, the hint on a line of its own, the empty first reply and
        # the first prompt, before any key is pressed.
        expect(term.read_until(b">>\r\n>"),
               encode(NO_FILE) + b"\r\n" + HINT + b"\r\n>>\r\n>", "the first screen")

        # A typed line is echoed with the terminal's line break; the reply follows it
        # after ">>", then the next prompt.
        def turn(line, echo=None):
            term.type(line + b"\n")
            expect(term.read_until(b"\r\n>>"), (echo or line) + b"\r\n>>",
                   "the echo of %r and the start of its reply" % line)
            shown = term.read_until(b"\r\n>")
            return shown[:-3]

        # What is typed is learned and given back byte for byte, in whatever encoding.
        # The editor shows a byte that is no UTF-8 letter as a code of its own.
        stray = b"hur m\\U+DCE5r du" if edited else None
        for line, reply, echo in [(b"hej du", b"hej du ", None),
                                  (b"hur m\xe5r du", b"hur m\xe5r du ", stray),
                                  (b"sm\xc3\xa5 ord", b"sm\xc3\xa5 ord ", None),
                                  (b"#save", b"", None)]:
            expect(turn(line, echo), reply, "the reply to %r" % line)
        if not os.path.isfile(os.path.join(directory, "language.txt")):
            fail("#save wrote no language.txt")
        # An empty line gets no reply. The line editor gives the prompt again; without
        # it the next line's reply follows directly after its echo.
        term.type(b"\n")
        reply = turn(b"du", echo=b"\r\n>du" if edited else b"\r\ndu")
        if not reply.endswith(b"du "):
            fail("the reply to 'du' after an empty line: %r" % reply)
        # Typed in pieces, as a slow typist does: the reply comes only after Enter.
        term.type(b"hej ")
        reply = turn(b"du", echo=b"hej du")
        if b"hej du " not in reply:
            fail("the reply to 'hej du' typed in pieces: %r" % reply)
        # "#quit": goodbye, the question for the two lines not saved, then the program
        # waits for one more key press, which does not save them.
        term.type(b"#quit\n")
        expect(term.read_until(encode(GOODBYE)), b"#quit\r\n" + encode(GOODBYE), "the goodbye")
        expect(term.read_until(b"another key quits."), b"\r\n" + UNSAVED_QUESTION, "the question")
        time.sleep(0.5)  # give a program that does not wait the time to end
        if not term.running():
            fail("the program ended before the last key press")
        term.type(b"\n")
        status, _, _ = term.finish()
        if status != 0:
            fail("exit status %d" % status)
        expect(term.rest_of_screen(), b"\r\n", "the screen after the key")
        with open(os.path.join(directory, "language.txt"), "rb") as saved:
            return saved.read()


def file_messages(program, env, encode):
    """The two other file messages, and no hint where a language.txt stands."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "language.txt"), "wb") as old:
            old.write(b"2\n!END!")
        term = Program(program, directory, env)
        # The notice on standard error stands on a line of its own.
        expect(term.read_until(b">>\r\n>"),
               encode(BAD_VERSION) + b"\r\nprata: language.txt: reading stopped at line 1, byte"
               b" offset 0: expected the version number 3, found '2'; 0 records read; the file"
               b" will be kept as language.txt.bak (or .bak.N when that is taken) at the next"
               b" #save\r\n>>\r\n>", "the first screen with a file of another version")
        os.remove(os.path.join(directory, "language.txt"))
        os.mkdir(os.path.join(directory, "language.txt"))  # cannot be written
        term.type(b"#save\n")
        # The message stands where the cursor is, after the echo, before the reply; the
        # reason follows on a line of its own.
        expect(term.read_until(b">>\r\n>"),
               b"#save\r\n" + encode(NO_WRITE) + b"\r\nprata: language.txt: is a directory\r\n>>\r\n>",
               "a save that fails")
        term.type(b"#quit\n\n")
        status, _, _ = term.finish()
        expect(status, 0, "the exit status")


def end_of_input(program, env, encode):
    """Ctrl-D on a terminal: the goodbye, then a line break for the shell's prompt."""
    for keys, echo, notice, what in [
            (b"hej\n\x04", b"hej\r\n>>hej \r\n>", UNSAVED_AT_END, "at the prompt"),
            (b"#quit\n\x04", b"#quit\r\n", b"", "after #quit")]:
        with tempfile.TemporaryDirectory() as directory:
            term = Program(program, directory, env)
            term.read_until(b">>\r\n>")
            term.type(keys)
            status, _, _ = term.finish()
            expect(status, 0, "the exit status, end of input %s" % what)
            expect(term.rest_of_screen(), echo + encode(GOODBYE) + b"\r\n" + notice,
                   "the end of input %s" % what)


def not_all_terminals(program, env, encode):
    """Standard input or output on a pipe: only what stands on a terminal changes."""
    with tempfile.TemporaryDirectory() as directory:
        # Input piped, output and error on the screen: the messages as the terminal
        # takes them, a line break at the end of input, but no hint.
        term = Program(program, directory, env, terminal=("out", "err"))
        term.type(b"hej\n")
        status, _, _ = term.finish()
        expect(status, 0, "the exit status, input piped")
        expect(term.rest_of_screen(),
               encode(NO_FILE) + b">>\r\n>>>hej \r\n>" + encode(GOODBYE) + b"\r\n",
               "the screen with input piped")
    with tempfile.TemporaryDirectory() as directory:
        # Output piped, input and error on the screen: the hint, and standard output
        # byte for byte what it is everywhere else.
        term = Program(program, directory, env, terminal=("in", "err"))
        term.read_until(HINT + b"\r\n")
        term.type(b"hej\n\x04")
        status, out, _ = term.finish()
        expect(status, 0, "the exit status, output piped")
        expect(out, latin1(NO_FILE) + b">>\n>>>hej \n>" + latin1(GOODBYE), "the output piped")
    with tempfile.TemporaryDirectory() as directory:
        # Error piped, input and output on the screen: no hint, anywhere.
        term = Program(program, directory, env, terminal=("in", "out"))
        expect(term.read_until(b">>\r\n>"), encode(NO_FILE) + b">>\r\n>",
               "the first screen with standard error piped")
        term.type(b"\x04")
        status, _, err = term.finish()
        expect(status, 0, "the exit status, error piped")
        expect(err, b"", "standard error piped")
    with tempfile.TemporaryDirectory() as directory:
        # Nothing on a terminal.
        proc = subprocess.run([program], cwd=directory, env=env, input=b"hej\n#save\n",
                              capture_output=True, timeout=TIMEOUT)
        expect(proc.returncode, 0, "the exit status, all piped")
        expect(proc.stdout, latin1(NO_FILE) + b">>\n>>>hej \n>>>\n>" + latin1(GOODBYE),
               "the output, all piped")
        expect(proc.stderr, b"", "standard error, all piped")


def under_luit(program, luit):
    """The README's way to talk Latin-1 on a UTF-8 terminal: the program in the C
    locale under luit. The screen (UTF-8) shows the messages as letters, and a word
    typed in UTF-8 is learned as Latin-1 bytes."""
    with tempfile.TemporaryDirectory() as directory:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(directory)
            os.execve(luit, [luit, "-encoding", "ISO-8859-1", program],
                      environment(LC_ALL="C"))
        term = Screen(fd)
        term.read_until(in_utf8(NO_FILE))
        term.read_until(b">>\r\n>")
        os.write(fd, in_utf8("hur m\xe5r du\n"))
        expect(term.read_until(b"\r\n>>"), in_utf8("hur m\xe5r du\r\n>>"),
               "the echo under luit")
        expect(term.read_until(b"\r\n>"), in_utf8("hur m\xe5r du \r\n>"),
               "the reply under luit")
        os.write(fd, b"#save\n#quit\n")
        term.read_until(in_utf8(GOODBYE))
        os.write(fd, b"\n")
        deadline = time.monotonic() + TIMEOUT
        while os.waitpid(pid, os.WNOHANG)[0] == 0:
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                fail("luit did not end")
            term.drain(0.05)
        os.close(fd)
        with open(os.path.join(directory, "language.txt"), "rb") as saved:
            if b" m\xe5r " not in saved.read():
                fail("the typed word was not learned as Latin-1 bytes")


def run(label, check, *args):
    global failures
    try:
        result = check(*args)
        print("ok:", label)
        return result
    except Failed as failure:
        failures += 1
        print("FAIL: %s: %s" % (label, failure))
        return None


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--no-editor"]):
        print("usage: terminal_test.py PATH_TO_PRATA [--no-editor]")
        sys.exit(2)
    program = os.path.abspath(sys.argv[1])
    editor = sys.argv[2:] != ["--no-editor"]
    utf8 = have_locale(UTF8_LOCALE)
    c_env = environment(LC_ALL="C")
    # The C locale cannot carry the bytes above 127 through the line editor: the
    # terminal's own line editing reads the lines there.
    saved = {"C": run("a session under LC_ALL=C", session, program, c_env, latin1, False)}
    run("file messages under LC_ALL=C", file_messages, program, c_env, latin1)
    run("end of input under LC_ALL=C", end_of_input, program, c_env, latin1)
    run("pipes under LC_ALL=C", not_all_terminals, program, c_env, latin1)
    if not utf8:
        print("skipped: the UTF-8 cases: this machine has no %s locale" % UTF8_LOCALE)
    else:
        u_env = environment(LC_ALL=UTF8_LOCALE)
        saved["UTF-8"] = run("a session under LC_ALL=" + UTF8_LOCALE, session, program,
                             u_env, in_utf8, editor)
        run("file messages under " + UTF8_LOCALE, file_messages, program, u_env, in_utf8)
        run("end of input under " + UTF8_LOCALE, end_of_input, program, u_env, in_utf8)
        run("pipes under " + UTF8_LOCALE, not_all_terminals, program, u_env, in_utf8)
        if saved["C"] is not None and saved["UTF-8"] is not None:
            run("language.txt whatever the locale", expect, saved["UTF-8"], saved["C"],
                "the file the same session saved under UTF-8 (wanted: as under C)")
        # Which variable names the locale for character types: LC_ALL over LC_CTYPE
        # over LANG; a locale the machine lacks is judged by its name.
        for names, encode in [
            ({"LANG": UTF8_LOCALE}, in_utf8),
            ({"LANG": "C", "LC_CTYPE": UTF8_LOCALE}, in_utf8),
            ({"LANG": UTF8_LOCALE, "LC_CTYPE": "C"}, latin1),
            ({"LC_CTYPE": UTF8_LOCALE, "LC_ALL": "C"}, latin1),
            ({"LANG": UTF8_LOCALE, "LC_MESSAGES": "C", "LC_NUMERIC": "C"}, in_utf8),
            ({"LC_ALL": "xx_NOWHERE.UTF-8"}, in_utf8),
            ({"LC_ALL": "xx_NOWHERE.utf8"}, in_utf8),
            ({"LANG": "xx_NOWHERE.UTF-8@euro"}, in_utf8),
            ({"LANG": "xx_NOWHERE.ISO-8859-1"}, latin1),
            ({"LANG": "xx_NOWHERE"}, latin1),
            ({}, latin1),
        ]:
            label = " ".join("%s=%s" % item for item in sorted(names.items())) or "no locale"
            run("the end of input with " + label, end_of_input, program,
                environment(**names), encode)
    luit = shutil.which("luit")
    if luit is None:
        print("skipped: luit: not installed")
    else:
        run("luit under LC_ALL=C", under_luit, program, luit)
    if failures:
        print("%d failed" % failures)
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
