#!/usr/bin/env python3
"""Runs golden test cases: commands with their expected output and status.

A case file holds blocks of this shape, run in order in one scratch
directory:

    # a comment
    $ scrutor -h                 the command (run by bash)
    | a line of standard output
    ! a line of standard error
    ? 1                          exit status (0 when absent)
    %noeol-stdout                the last stdout line has no newline
    %noeol-stderr                likewise for standard error

Before comparing, "*ERROR*(file:function:line): " becomes "*ERROR*: " (and
likewise for *WARNING*), so cases do not depend on source positions.
The environment has the built programs first on PATH, $FIXTURES (the text
fixtures), $TOOLS (test helper programs) and $SRC (the source tree).
--rebase rewrites the case file with what the programs printed.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

PREFIX_RE = re.compile(rb"\*(ERROR|WARNING)\*\([^()\n]*:[^()\n]*:\d+\): ")


def normalise(data):
    return PREFIX_RE.sub(lambda m: b"*" + m.group(1) + b"*: ", data)


class Block:
    def __init__(self, comments, command):
        self.comments = comments
        self.command = command
        self.stdout = []
        self.stderr = []
        self.status = 0
        self.noeol_out = False
        self.noeol_err = False

    def expected(self, lines, noeol):
        if not lines:
            return b""
        data = b"\n".join(lines)
        return data if noeol else data + b"\n"


def parse(path):
    blocks = []
    comments = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            line = raw
            if line.startswith(b"$ "):
                blocks.append(Block(comments, line[2:].decode()))
                comments = []
            elif not blocks or line.startswith(b"#") or line == b"":
                if line != b"" or comments:
                    comments.append(line)
            elif line.startswith(b"| ") or line == b"|":
                blocks[-1].stdout.append(line[2:])
            elif line.startswith(b"! ") or line == b"!":
                blocks[-1].stderr.append(line[2:])
            elif line.startswith(b"? "):
                blocks[-1].status = int(line[2:])
            elif line == b"%noeol-stdout":
                blocks[-1].noeol_out = True
            elif line == b"%noeol-stderr":
                blocks[-1].noeol_err = True
            else:
                raise SystemExit("%s: unreadable line: %r" % (path, line))
    return blocks


def render_output(prefix, data, noeol_marker):
    if not data:
        return []
    lines = data.split(b"\n")
    out = []
    if lines[-1] == b"":
        lines = lines[:-1]
        noeol = False
    else:
        noeol = True
    for l in lines:
        out.append(prefix + b" " + l if l else prefix)
    if noeol:
        out.append(noeol_marker)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", action="append", default=[])
    ap.add_argument("--tools", default="")
    ap.add_argument("--src", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    ap.add_argument("--rebase", action="store_true")
    ap.add_argument("cases", nargs="+")
    args = ap.parse_args()

    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.abspath(b) for b in args.bindir] + [env.get("PATH", "")])
    env["SRC"] = os.path.abspath(args.src)
    env["FIXTURES"] = os.path.join(env["SRC"], "tests", "fixtures")
    env["TOOLS"] = os.path.abspath(args.tools) if args.tools else ""
    env["LC_ALL"] = "C.UTF-8"

    failed = 0
    for case in args.cases:
        blocks = parse(case)
        rebased = []
        with tempfile.TemporaryDirectory(prefix="golden-") as tmp:
            for b in blocks:
                p = subprocess.run(["bash", "-c", b.command], cwd=tmp, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
                out, err = normalise(p.stdout), normalise(p.stderr)
                want_out = b.expected(b.stdout, b.noeol_out)
                want_err = b.expected(b.stderr, b.noeol_err)
                ok = out == want_out and err == want_err and p.returncode == b.status
                if not ok and not args.rebase:
                    failed += 1
                    sys.stdout.write("FAIL %s: $ %s\n" % (case, b.command))
                    if p.returncode != b.status:
                        sys.stdout.write("  status %d, expected %d\n" % (p.returncode, b.status))
                    for name, got, want in (("stdout", out, want_out), ("stderr", err, want_err)):
                        if got != want:
                            sys.stdout.write("  %s differs:\n--- expected\n%s\n--- got\n%s\n" % (
                                name, want.decode(errors="replace"), got.decode(errors="replace")))
                rebased.extend(b.comments)
                rebased.append(b"$ " + b.command.encode())
                rebased.extend(render_output(b"|", out, b"%noeol-stdout"))
                rebased.extend(render_output(b"!", err, b"%noeol-stderr"))
                if p.returncode:
                    rebased.append(b"? %d" % p.returncode)
                rebased.append(b"")
        if args.rebase:
            with open(case, "wb") as f:
                f.write(b"\n".join(rebased).rstrip(b"\n") + b"\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
