#!/usr/bin/env python3
"""Ends the program at random moments while it saves a large knowledge file: by SIGKILL
(200 times) and by SIGINT, SIGTERM and SIGHUP (20 times each), on each of the two ways
a save puts the file in place, at the same time: by rename, and in place (the file has a
second hard link). After every run the file must be the whole old one or the whole new
one, or, in place, the whole old one must be in its copy; no temporary file may be left,
and after a SIGKILL between naming the temporary file and renaming it, the next save
must remove what it left.

Usage: save_interrupt_test.py PRATA CORPUS"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

KILLS = 200
SIGNALS = 20
WORKERS = 2  # for each way, each with its own directory and a share of the plan
COPY = "language.txt.bak"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def run(prata, directory, text):
    started = time.monotonic()
    subprocess.run([prata], input=text, cwd=directory, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def interrupt(prata, top, old, in_place, worker, report):
    """The worker's share of the plan on one way of saving; `report` receives its
    outcomes and failures."""
    rng = random.Random(14 + 2 * worker + in_place)
    way = "in place" if in_place else "rename"
    work = os.path.join(top, f"{'in-place' if in_place else 'rename'}-{worker}")
    os.mkdir(work)
    target = os.path.join(work, "language.txt")
    second = os.path.join(work, "second")
    session = b"one more line to learn\n#save\n"
    shutil.copyfile(old, target)
    own = {"language.txt"}
    if in_place:
        os.link(target, second)
        own.add("second")

    loading = min(run(prata, work, b"#quit\n") for _ in range(3))
    shutil.copyfile(old, target)  # through the same file: both names stay one file
    whole = run(prata, work, session)
    new_digest, old_digest = digest(target), digest(old)
    assert new_digest != old_digest

    failures = []
    outcomes = {}
    leftovers_removed = 0
    copies_left = 0
    plan = ([signal.SIGKILL] * KILLS + [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * SIGNALS)[worker::WORKERS]
    rng.shuffle(plan)
    for number, sig in enumerate(plan):
        name = signal.Signals(sig).name
        shutil.copyfile(old, target)
        process = subprocess.Popen([prata], stdin=subprocess.PIPE, cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.stdin.write(session)
        process.stdin.close()
        time.sleep(rng.uniform(loading * 0.7, whole * 1.1))
        try:
            process.send_signal(sig)
        except ProcessLookupError:
            pass
        process.wait()
        state = {old_digest: "old", new_digest: "new"}.get(digest(target), "damaged")
        copy = os.path.join(work, COPY)
        if in_place and state == "damaged" and os.path.exists(copy) and digest(copy) == old_digest:
            state = "in copy"
        key = (name, state)
        outcomes[key] = outcomes.get(key, 0) + 1
        if state == "damaged":
            failures.append(f"{way}, run {number}, {name}: the file is neither old nor new")
        if in_place and digest(second) != digest(target):
            failures.append(f"{way}, run {number}, {name}: the two names no longer hold the same")
        extra = sorted(set(os.listdir(work)) - own)
        if in_place and extra == [COPY] and sig == signal.SIGKILL:
            # Killed while the copy stood: it is the old file's, kept for the user.
            os.remove(copy)
            copies_left += 1
            extra = []
        if extra and sig == signal.SIGKILL and not in_place:
            # The only moment a SIGKILL can leave a name: the next save removes it.
            run(prata, work, b"#save\n")
            leftovers_removed += 1
            extra = sorted(set(os.listdir(work)) - own)
        if extra:
            failures.append(f"{way}, run {number}, {name}: left {extra}")
    report[(way, worker)] = (outcomes, leftovers_removed, copies_left, failures)


def main():
    prata, corpus = sys.argv[1], sys.argv[2]
    if not os.path.exists(corpus):
        print(f"skipped: no corpus at {corpus}")
        return 77
    with tempfile.TemporaryDirectory() as top:
        os.environ["XDG_STATE_HOME"] = os.path.join(top, "state")
        work = os.path.join(top, "work")
        os.mkdir(work)
        with open(corpus, "rb") as f:
            run(prata, work, f.read() + b"\n#save\n#quit\n")
        old = os.path.join(top, "old.txt")
        shutil.move(os.path.join(work, "language.txt"), old)
        report = {}
        runs = [threading.Thread(target=interrupt, args=(prata, top, old, in_place, worker, report))
                for in_place in (False, True) for worker in range(WORKERS)]
        for each in runs:
            each.start()
        for each in runs:
            each.join()
        failures = []
        for way in ("rename", "in place"):
            outcomes = {}
            left = 0
            for worker in range(WORKERS):
                if (way, worker) not in report:
                    failures.append(f"{way}: worker {worker} ended early")
                    continue
                counts, removed, copies, failed = report[(way, worker)]
                for key, count in counts.items():
                    outcomes[key] = outcomes.get(key, 0) + count
                left += removed + copies
                failures += failed
            print(f"{way}:")
            for (name, state), count in sorted(outcomes.items()):
                print(f"  {name:8} {state:8} {count}")
            if way == "in place":
                print(f"  copies of the old file left by a SIGKILL: {left}")
            else:
                print(f"  leftovers removed by the next save: {left}")
            # The moments must have spanned the save: some runs ended before it, some after.
            if not {"old", "new"} <= {s for (n, s) in outcomes}:
                failures.append(f"{way}: the signals did not span the save; the timing is off")
        if failures:
            print("\n".join(failures))
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
