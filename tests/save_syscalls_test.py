#!/usr/bin/env python3
"""Watches the system calls of a save with strace and checks their order: the new file
is created only as a new name (O_CREAT with O_EXCL and O_NOFOLLOW), flushed to the disk
after its last write and before it is renamed into place, and a SIGINT that comes while
an unnamed new file is given its name ends the program only once the file is in place,
leaving no temporary file. Runs with the unnamed temporary file the system offers and
with a named one (strace makes the program's look at /proc fail).

Usage: save_syscalls_test.py PRATA
Exits 77, with the reason, where strace is missing or may not trace."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SESSION = b"hej du\n#save\n#quit\n"
OLD = b"3\n!END!"
# A "?" before a name: not every processor has every call.
TRACED = ",".join("?" + name for name in (
    "open", "openat", "openat2", "creat", "write", "writev", "pwrite64", "fsync", "fdatasync",
    "close", "link", "linkat", "rename", "renameat", "renameat2",
    "access", "faccessat", "faccessat2"))  # traced, so that the look at /proc can be made to fail
NO_PROC = "?access,?faccessat,?faccessat2:error=ENOENT"

CALL = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)\) += (-?\d+|\?)")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def run_traced(strace, prata, work, *options):
    """Runs a save in `work` under strace; returns the calls as (name, arguments, result)."""
    log = os.path.join(os.path.dirname(work), "trace")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # LeakSanitizer cannot run traced
    subprocess.run([strace, "-f", "-qq", "-s", "4096", "-o", log, "-e", "trace=" + TRACED,
                    *options, prata], input=SESSION, cwd=work, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            match = CALL.match(line)
            if match:
                result = match.group(3)
                calls.append((match.group(1), match.group(2), int(result) if result != "?" else None))
    return calls


def names(arguments):
    return STRING.findall(arguments)


def first_number(arguments):
    match = re.match(r"\s*(-?\d+)", arguments)
    return int(match.group(1)) if match else None


def check_order(calls, problems):
    """The file renamed to language.txt was made as a new name and flushed after its last
    write, before the rename. Returns whether it had no name while it was written."""
    renames = [i for i, (name, args, result) in enumerate(calls)
               if name.startswith("rename") and result == 0 and names(args)[-1:] == ["language.txt"]]
    if len(renames) != 1:
        problems.append(f"expected one rename to language.txt, saw {len(renames)}")
        return False
    at = renames[0]
    source = names(calls[at][1])[0]
    fd, opened_at, unnamed = None, None, False
    for i in range(at - 1, -1, -1):
        name, args, result = calls[i]
        if name == "linkat" and result == 0 and names(args)[-1:] == [source]:
            linked = names(args)[0]
            fd = int(linked.rsplit("/", 1)[1]) if linked.startswith("/proc/self/fd/") else first_number(args)
            unnamed = True
        elif name.startswith("open") and result is not None and result >= 0:
            if fd is None and source in names(args):
                fd, opened_at = result, i
                if not all(flag in args for flag in ("O_CREAT", "O_EXCL", "O_NOFOLLOW")):
                    problems.append(f"the temporary file was not made as a new name: {name}({args})")
            elif unnamed and result == fd:
                opened_at = i
            if opened_at is not None:
                break
    if opened_at is None:
        problems.append(f"no open of the file renamed into place ({source})")
        return unnamed
    last_write, flushed = None, None
    for i in range(opened_at + 1, at):
        name, args, result = calls[i]
        if first_number(args) != fd:
            continue
        if name == "close":
            problems.append("the new file was closed and its descriptor used again before the rename")
        elif name in ("write", "writev", "pwrite64"):
            last_write = i
        elif name in ("fsync", "fdatasync") and result == 0:
            flushed = i
    if last_write is None:
        problems.append("no write to the new file")
    elif flushed is None or flushed < last_write:
        problems.append("the new file was not flushed to the disk after its last write and before the rename")
    return unnamed


def main():
    prata = os.path.abspath(sys.argv[1])
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: strace is not installed (scripts/setup.sh installs it)")
        return SKIP
    if subprocess.run([strace, "-qq", "-o", os.devnull, "true"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: strace may not trace here (ptrace is not permitted)")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as top:
        reference = os.path.join(top, "reference")
        os.mkdir(reference)
        with open(os.path.join(reference, "language.txt"), "wb") as f:
            f.write(OLD)
        subprocess.run([prata], input=SESSION, cwd=reference, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(reference, "language.txt"), "rb") as f:
            new = f.read()

        cases = [
            ("unnamed temporary file", [], "unnamed"),
            ("named temporary file", ["-e", "inject=" + NO_PROC], "named"),
            ("SIGINT while the unnamed file is given its name",
             ["-e", "inject=linkat:signal=SIGINT"], "unnamed"),
        ]
        for number, (label, options, kind) in enumerate(cases):
            work = os.path.join(top, f"case{number}", "work")
            os.makedirs(work)
            with open(os.path.join(work, "language.txt"), "wb") as f:
                f.write(OLD)
            calls = run_traced(strace, prata, work, *options)
            problems = []
            unnamed = check_order(calls, problems)
            if kind == "unnamed" and not unnamed and not problems:
                print(f"skipped '{label}': this file system gives no unnamed files")
                continue
            if kind == "named" and unnamed:
                problems.append("the temporary file had no name although /proc could not be used")
            with open(os.path.join(work, "language.txt"), "rb") as f:
                if f.read() != new:
                    problems.append("language.txt is not the new file")
            left = sorted(set(os.listdir(work)) - {"language.txt"})
            if left:
                problems.append(f"left behind: {left}")
            print(f"{label}: {'ok' if not problems else 'FAILED'}")
            failures += [f"{label}: {p}" for p in problems]
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
