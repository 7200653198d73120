#!/usr/bin/env python3
"""Runs a command with standard output and standard error on a pseudo-terminal
and prints what it wrote there as lines: each progress line drawn
("\\r\\033[K" then the text) becomes nothing, every other line is printed as it is; the end tells whether a
progress line was shown, whether its counts stayed sound (never down, never
more done than there are), and whether the last one was cleared.

    tty_progress.py kistor -x ...

The command's status is printed last when it is not 0.
"""
import errno
import os
import re
import subprocess
import sys

CLEAR = b"\r\x1b[K"
PROGRESS = re.compile(rb"^(\d+)/(\d+) entries, [0-9.]+ (B|KiB|MiB|GiB|TiB) written, [0-9.]+ (B|KiB|MiB|GiB|TiB)/s$")

master, slave = os.openpty()
proc = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
os.close(slave)
chunks = []
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError as e:
        if e.errno != errno.EIO:
            raise
        break
    if not chunk:
        break
    chunks.append(chunk)
status = proc.wait()
data = b"".join(chunks)
parts = data.split(CLEAR)
out = sys.stdout.buffer
shown = 0
cleared = True
counts = []
for i, part in enumerate(parts):
    if not part:
        continue
    m = PROGRESS.match(part)
    if m:
        shown += 1
        counts.append((int(m.group(1)), int(m.group(2))))
        # Another clear comes after it: the line does not stay.
        cleared = i + 1 < len(parts)
        continue
    # Anything else is whole lines, each starting on a line of its own.
    if not part.endswith(b"\r\n"):
        out.write(b"NOT A WHOLE LINE: %r\n" % part)
        continue
    for line in part[:-2].split(b"\r\n"):
        out.write(line + b"\n")
if not shown:
    out.write(b"no progress\n")
else:
    out.write(b"progress shown\n")
    if any(d > t for d, t in counts) or any(a > b for a, b in zip(counts, counts[1:])):
        out.write(b"COUNTS GO WRONG: %r\n" % counts)
    out.write(b"cleared at the end\n" if cleared else b"NOT CLEARED\n")
if status:
    out.write(b"status %d\n" % status)
