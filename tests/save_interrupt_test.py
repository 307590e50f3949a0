#!/usr/bin/env python3
"""Ends the program at random moments while it saves a large knowledge file: by SIGKILL
(200 times) and by SIGINT, SIGTERM and SIGHUP (20 times each). After every run the file
must be the whole old one or the whole new one, and no temporary file may be left;
after a SIGKILL between naming the temporary file and renaming it, the next save must
remove what it left.

Usage: save_interrupt_test.py PRATA CORPUS"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KILLS = 200
SIGNALS = 20


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def run(prata, directory, text):
    started = time.monotonic()
    subprocess.run([prata], input=text, cwd=directory, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def main():
    prata, corpus = sys.argv[1], sys.argv[2]
    random.seed(14)
    with tempfile.TemporaryDirectory() as top:
        work = os.path.join(top, "work")
        os.mkdir(work)
        with open(corpus, "rb") as f:
            run(prata, work, f.read() + b"\n#save\n#quit\n")
        old = os.path.join(top, "old.txt")
        shutil.move(os.path.join(work, "language.txt"), old)
        target = os.path.join(work, "language.txt")
        session = b"one more line to learn\n#save\n"

        shutil.copyfile(old, target)
        loading = min(run(prata, work, b"#quit\n") for _ in range(3))
        shutil.copyfile(old, target)
        whole = run(prata, work, session)
        new_digest, old_digest = digest(target), digest(old)
        assert new_digest != old_digest

        failures = []
        outcomes = {}
        leftovers_removed = 0
        plan = [signal.SIGKILL] * KILLS + [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * SIGNALS
        random.shuffle(plan)
        for number, sig in enumerate(plan):
            shutil.copyfile(old, target)
            process = subprocess.Popen([prata], stdin=subprocess.PIPE, cwd=work,
                                       stdout=subprocess.DEVNULL)
            process.stdin.write(session)
            process.stdin.close()
            time.sleep(random.uniform(loading * 0.7, whole * 1.1))
            try:
                process.send_signal(sig)
            except ProcessLookupError:
                pass
            process.wait()
            state = {old_digest: "old", new_digest: "new"}.get(digest(target), "damaged")
            key = (signal.Signals(sig).name, state)
            outcomes[key] = outcomes.get(key, 0) + 1
            if state == "damaged":
                failures.append(f"run {number}, {signal.Signals(sig).name}: the file is neither old nor new")
            extra = sorted(set(os.listdir(work)) - {"language.txt"})
            if extra and sig == signal.SIGKILL:
                # The only moment a SIGKILL can leave a name: the next save removes it.
                run(prata, work, b"#save\n")
                leftovers_removed += 1
                extra = sorted(set(os.listdir(work)) - {"language.txt"})
            if extra:
                failures.append(f"run {number}, {signal.Signals(sig).name}: left {extra}")
        for (name, state), count in sorted(outcomes.items()):
            print(f"{name:8} {state:8} {count}")
        print(f"leftovers removed by the next save: {leftovers_removed}")
        if failures:
            print("\n".join(failures))
            return 1
        # The moments must have spanned the save: some runs ended before it, some after.
        states = {s for (n, s) in outcomes}
        if states != {"old", "new"}:
            print("the signals did not span the save; the timing is off")
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
