#!/usr/bin/env python3
"""The two long sessions of tests/dialogue_test.cpp: their inputs, made from a fixed LCG,
and their expected transcripts and knowledge files, made by this model of learning and
replying, which is written apart from the program (glibc's unseeded rand() included).

    python3 tests/data/sessions_model.py    rewrites the six session files beside it
"""
import os


class GlibcRand:
    def __init__(self, seed=1):
        r = [0] * 344
        r[0] = seed
        for i in range(1, 31):
            r[i] = (16807 * r[i - 1]) % 2147483647
        for i in range(31, 34):
            r[i] = r[i - 31]
        for i in range(34, 344):
            r[i] = (r[i - 31] + r[i - 3]) & 0xFFFFFFFF
        self.r = r
    def __call__(self):
        r = self.r
        v = (r[-31] + r[-3]) & 0xFFFFFFFF
        r.append(v)
        return v >> 1

NULL = b"!NULL!"

def skey(w):
    return tuple(b - 256 if b >= 128 else b for b in w) + (-1000,)

def okey(words):
    return tuple(skey(w) for w in words)

class Rec:
    def __init__(s, words, number):
        s.ord = words; s.number = number; s.count = 1; s.svar = []

class Prog:
    def __init__(s):
        s.lst = []
        s.rand = GlibcRand()
        s.out = bytearray()
        s.draws = 0
    def draw(s, n):
        s.draws += 1
        return s.rand() % n
    def free_number(s):
        c = 0
        nums = set(r.number for r in s.lst)
        while c in nums: c += 1
        return c
    def add(s, w):
        i = 0
        while True:
            if i < len(s.lst) and s.lst[i].ord == w:
                s.lst[i].count += 1; return s.lst[i]
            if i == len(s.lst) or i + 1 == len(s.lst) or okey(w) < okey(s.lst[i + 1].ord):
                r = Rec(w, s.free_number())
                s.lst.insert(i if i == len(s.lst) else i + 1, r)
                return r
            i += 1
    def remember(s, line, key):
        if line == b"#save":
            s.save(); return None
        win = [NULL, NULL, NULL]
        chain = []; rarest = None; pos = 0
        while True:
            win = [win[1], win[2], None]
            j = pos
            while j < len(line) and line[j:j+1] != b" ": j += 1
            tok = line[pos:j]
            done = len(tok) == 0
            win[2] = NULL if done else tok[:23]
            pos = j + 1
            t = s.add(tuple(win))
            chain.append(t)
            if key is not None and (rarest is None or t.count < rarest.count): rarest = t
            if done: break
        if key is not None and rarest.number not in key.svar: key.svar.append(rarest.number)
        return chain
    def prata(s, chain):
        if chain is None: return b"", None
        seed = chain[0]
        for t in chain[1:]:
            if t.count < seed.count: seed = t
        if seed.svar:
            k = s.draw(len(seed.svar))
            n = seed.svar[k]
            for t in s.lst:
                if t.number == n: seed = t; break
        rc = [seed]
        tl = lambda t: 0 if t.ord[2] == NULL else len(t.ord[2]) + 1
        length = tl(seed)
        while rc[0].ord[1] != NULL:
            f = rc[0]
            cands = [t for t in s.lst if t.ord[1] == f.ord[0] and t.ord[2] == f.ord[1]]
            if not cands: break
            cands.reverse()
            c = cands[s.draw(len(cands))]
            if length + tl(c) > 3071: break
            length += tl(c)
            rc.insert(0, c)
        while rc[-1].ord[2] != NULL:
            l = rc[-1]
            cands = [t for t in s.lst if t.ord[0] == l.ord[1] and t.ord[1] == l.ord[2]]
            if not cands: break
            c = cands[s.draw(len(cands))]
            if length + tl(c) > 3071: break
            length += tl(c)
            rc.append(c)
        text = b"".join(t.ord[2] + b" " for t in rc if t.ord[2] != NULL)
        assert len(text) <= 3071
        key = rc[0]
        for t in rc:
            if t.count <= key.count: key = t
        return text, key
    def save(s):
        o = bytearray(b"3")
        for t in s.lst:
            o += b"\n" + b"".join(w + b" " for w in t.ord) + b"%d %d " % (t.count, t.number)
            for a in t.svar: o += b"svar: %d " % a
            o += NULL
        o += b"\n!END!"
        s.saved = bytes(o)
    def run(s, data):
        s.out += "Fil 'language.txt' kunde inte \xf6ppnas f\xf6r l\xe4sning!".encode("latin-1")
        s.out += b">>"
        key = None
        lines = data.split(b"\n")
        if lines and lines[-1] == b"": lines.pop()
        it = iter(lines)
        while True:
            s.out += b"\n>"
            line = None
            for l in it:
                if l.endswith(b"\r"): l = l[:-1]
                l = l.split(b"\0")[0][:3071]
                if l: line = l; break
            if line is None or line == b"#quit":
                s.out += "Hejd\xe5!".encode("latin-1"); return
            chain = s.remember(line, key)
            text, key = s.prata(chain)
            s.out += b">>" + text


class Lcg:
    def __init__(s, seed):
        s.state = seed
    def __call__(s, n):
        s.state = (s.state * 1103515245 + 12345) % 2**31
        return (s.state >> 8) % n


def long_session():
    """300 lines over ten words, with "#save", space-led lines, two spaces, empty lines."""
    nxt = Lcg(20261222)
    words = ["hej", "du", "jag", "ser", "en", "katt", "hund", "och", "den", "sover"]
    phrases = [["hej", "du"], ["jag", "ser", "en", "katt"], ["en", "hund", "sover"],
               ["du", "ser", "den"], ["katt", "och", "hund"]]
    lines = ["hej du", "jag ser en katt", "hej du", "en hund sover", "du ser den"]
    while len(lines) < 300:
        r = nxt(20)
        if r == 0:
            lines.append("#save")
        elif r == 1:
            lines.append(" " + words[nxt(10)])
        elif r == 2:
            lines.append(words[nxt(10)] + "  " + words[nxt(10)])
        elif r == 3:
            lines.append("")
        elif r < 10:
            lines.append(" ".join(phrases[nxt(5)] + [words[nxt(10)] for _ in range(nxt(3))]))
        else:
            lines.append(" ".join(words[nxt(10)] for _ in range(1 + nxt(6))))
    lines.append("#quit")
    return ("\n".join(lines) + "\n").encode()


def latin1_session():
    """400 lines: Latin-1 words, "!NULL!", a tab, a long word, CRLF, NUL, "#quit "."""
    nxt = Lcg(4242)
    words = [b"\xe4pple", b"\xf6l", b"apa", b"Apa", b"!NULL!", b"ett\ttv\xe5", b"b",
             b"bb", b"h\xe4r", b"supercalifragilisticexpialidocious", b"z", b"#save"]
    lines = []
    while len(lines) < 400:
        r = nxt(30)
        ws = [words[nxt(len(words))] for _ in range(1 + nxt(5))]
        line = b" ".join(ws)
        if r == 0: line = b"#save"
        elif r == 1: line = b" " + line
        elif r == 2: line = line + b"\r"
        elif r == 3: line = line + b"\0" + b"gone"
        elif r == 4: line = b"#quit "
        elif r == 5: line = ws[0] + b"  " + line
        elif r == 6: line = b""
        lines.append(line)
    lines.append(b"#quit")
    return b"\n".join(lines) + b"\n"


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in (("long_session", long_session()), ("latin1_session", latin1_session())):
        program = Prog()
        program.run(data)
        for suffix, content in (("input", data), ("expected", bytes(program.out)),
                                ("language", program.saved)):
            with open(os.path.join(here, "%s_%s.txt" % (name, suffix)), "wb") as f:
                f.write(content)
