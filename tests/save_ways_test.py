#!/usr/bin/env python3
"""Saves that a rename alone would get wrong, with the kjv knowledge so that a save takes
a while: two copies of the program saving at the same moment (0 to 0.1 s apart), by
rename and in place; two copies that are both process 1 of their own pid namespace, on
a file system without unnamed files (/proc hidden in a private mount namespace); and a
language.txt bound over by a mount, as containers have it. Nothing may be lost: every
file whole, each run's line in the file or in a backup named on its standard error.

Needs root (unshare, mount); each case is skipped with the reason where the machine
lacks it.

Usage: save_ways_test.py PRATA CORPUS"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def skip(what, why):
    print(f"skipped {what}: {why}")


def run(command, directory, text):
    return subprocess.run(command, input=text, cwd=directory, capture_output=True, check=False)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def backups(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("language.txt.bak"))


def whole(data):
    return data.startswith(b"3\n") and data.endswith(b"\n!END!")


def can_unshare(flags, script, directory):
    """Whether `script` runs in the namespaces `flags` give, in `directory`."""
    try:
        probe = subprocess.run(["unshare", *flags, "sh", "-c", script], cwd=directory,
                               capture_output=True, check=False)
    except OSError as error:
        return False, str(error)
    return probe.returncode == 0, probe.stderr.decode(errors="replace").strip()


def save_together(command, directory, delay, watch=None):
    """Two runs, each teaching its own line and saving, the second `delay` seconds after
    the first; returns their standard errors and the lines they taught."""
    stamp = str(time.monotonic_ns()).encode()
    lines = [b"alpha " + stamp + b" line", b"beta " + stamp + b" line"]
    procs = []
    for line in lines:
        procs.append(subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, cwd=directory))
    # Both read the whole knowledge first; the input waits in the pipe meanwhile.
    procs[0].stdin.write(lines[0] + b"\n#save\n#quit\n")
    procs[0].stdin.close()
    time.sleep(delay)
    procs[1].stdin.write(lines[1] + b"\n#save\n#quit\n")
    procs[1].stdin.close()
    seen = set()
    while watch is not None and any(p.poll() is None for p in procs):
        seen.update(n for n in os.listdir(directory) if ".prata-tmp." in n)
    errors = [p.stderr.read() for p in procs]
    for p in procs:
        p.wait()
    return errors, lines, seen


def check_nothing_lost(directory, errors, lines, what):
    files = ["language.txt"] + backups(directory)
    contents = {name: read(os.path.join(directory, name)) for name in files}
    for name, data in contents.items():
        check(whole(data), f"{what}: {name} is whole")
    for i, line in enumerate(lines):
        holders = [name for name, data in contents.items() if line in data]
        check(holders, f"{what}: the line {line!r} is kept")
        if holders and holders != ["language.txt"]:
            # The run whose knowledge went to a backup is not the one that made it: the
            # other names the backup on its standard error.
            other = errors[1 - i]
            check(any(h.encode() in other for h in holders),
                  f"{what}: the backup of {line!r} is named: {other!r}")
    check(len(backups(directory)) == 1, f"{what}: one backup, of the first save: {backups(directory)}")
    check(not [n for n in os.listdir(directory) if ".prata-tmp." in n], f"{what}: no temporary file left")


def two_copies_at_once(prata, knowledge, top):
    for in_place in (False, True):
        for delay in (0, 0, 0.03, 0.06, 0.1):
            what = f"two copies {delay} s apart, {'in place' if in_place else 'by rename'}"
            work = tempfile.mkdtemp(dir=top)
            shutil.copyfile(knowledge, os.path.join(work, "language.txt"))
            if in_place:
                os.link(os.path.join(work, "language.txt"), os.path.join(work, "second"))
            errors, lines, _ = save_together([prata], work, delay)
            check_nothing_lost(work, errors, lines, what)
            if in_place:
                check(read(os.path.join(work, "second")) == read(os.path.join(work, "language.txt")),
                      f"{what}: both names hold the same")
            shutil.rmtree(work)


def pid_namespaces(prata, knowledge, top):
    ok, why = can_unshare(["-m", "--pid", "--fork"], "mount -t tmpfs none /proc", top)
    if not ok:
        return skip("two runs that are both process 1", why)
    # Without /proc the program cannot name an unnamed file, and names its temporary
    # files from the start.
    command = ["unshare", "-m", "--pid", "--fork", "sh", "-c",
               'mount -t tmpfs none /proc && exec "$0"', prata]
    seen_any = set()
    for delay in (0, 0, 0.05):
        what = f"two runs that are both process 1, {delay} s apart"
        work = tempfile.mkdtemp(dir=top)
        shutil.copyfile(knowledge, os.path.join(work, "language.txt"))
        errors, lines, seen = save_together(command, work, delay, watch=True)
        seen_any |= seen
        check_nothing_lost(work, errors, lines, what)
        shutil.rmtree(work)
    check(any(".prata-tmp.1." in n for n in seen_any),
          f"named temporary files of process 1 were seen while saving: {sorted(seen_any)[:4]}")


def bind_mount(prata, top):
    work = tempfile.mkdtemp(dir=top)
    open(os.path.join(work, "probe"), "wb").close()
    ok, why = can_unshare(["-m"], "mount --bind probe probe", work)
    os.remove(os.path.join(work, "probe"))
    if not ok:
        return skip("a language.txt bound over by a mount", why)
    mounted = os.path.join(work, "mounted.txt")
    with open(mounted, "wb") as f:
        f.write(b"3\nbroken")
    open(os.path.join(work, "language.txt"), "wb").close()
    command = ["unshare", "-m", "sh", "-c", 'mount --bind mounted.txt language.txt && exec "$0"', prata]
    for run_number in (1, 2):
        what = f"a bound language.txt, run {run_number}"
        done = run(command, work, b"hej du\n#save\n#save\n#quit\n")
        check(done.returncode == 0, f"{what}: the exit status {done.returncode}: {done.stderr!r}")
        check(b"kunde inte" not in done.stdout, f"{what}: the saves succeeded: {done.stdout!r}")
        data = read(mounted)
        check(whole(data) and b"\n!NULL! hej du " in data, f"{what}: the bound file holds the new knowledge")
        check(read(os.path.join(work, "language.txt")) == b"", f"{what}: the file under the mount untouched")
        check(backups(work) == ["language.txt.bak"], f"{what}: one backup, of the damaged file: {backups(work)}")
        check(b"written in place, since it cannot be renamed over (Device or resource busy)" in done.stderr,
              f"{what}: says it wrote in place: {done.stderr!r}")
    check(read(os.path.join(work, "language.txt.bak")) == b"3\nbroken", "the damaged file is kept")
    check(sorted(os.listdir(work)) == ["language.txt", "language.txt.bak", "mounted.txt"],
          f"nothing else left: {sorted(os.listdir(work))}")


def main():
    prata, corpus = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        skip("every case", "mounts, pid namespaces and unshare need root")
        return 0
    if not os.path.exists(corpus):
        skip("every case", f"no corpus at {corpus}")
        return 0
    with tempfile.TemporaryDirectory() as top:
        os.environ["XDG_STATE_HOME"] = os.path.join(top, "state")
        build = os.path.join(top, "build")
        os.mkdir(build)
        with open(corpus, "rb") as f:
            run([prata], build, f.read() + b"\n#save\n#quit\n")
        knowledge = os.path.join(top, "knowledge.txt")
        shutil.move(os.path.join(build, "language.txt"), knowledge)
        two_copies_at_once(prata, knowledge, top)
        pid_namespaces(prata, knowledge, top)
        bind_mount(prata, top)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
