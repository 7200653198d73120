"""Helpers shared by the benchmark scripts: timed runs with their peak memory."""
import os
import subprocess
import sys
import tempfile
import time


def measure(argv, stdout=None, capture=False, stderr_path=None):
    """Runs argv; returns (seconds, peak RSS in bytes, standard output or None).

    Standard output goes to `stdout` (an open file), or nowhere, or is kept and
    returned when `capture` is set. Standard error goes to a file (the one at
    `stderr_path`, kept for the caller, or a temporary one), so a chatty
    program never blocks on a full pipe; its end is shown when the program
    fails.
    """
    err_file = open(stderr_path, "w+b") if stderr_path else tempfile.TemporaryFile()
    with err_file as err, tempfile.TemporaryFile() as out:
        sink = out if capture else (stdout if stdout is not None else subprocess.DEVNULL)
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=sink, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            tail = err.read()[-4000:]
            sys.exit("%s failed (%d): %s" % (" ".join(argv), proc.returncode, tail.decode(errors="replace")))
        data = None
        if capture:
            out.seek(0)
            data = out.read()
    return elapsed, usage.ru_maxrss * 1024, data


def best_of(argv, runs):
    """Fastest of `runs` runs with output discarded, and the largest peak RSS."""
    times, peaks = [], []
    for _ in range(runs):
        t, rss, _ = measure(argv)
        times.append(t)
        peaks.append(rss)
    return min(times), max(peaks)


def output_size(argv, path):
    """Size of what argv writes to standard output (through the file at path)."""
    with open(path, "wb") as f:
        measure(argv, f)
    size = os.path.getsize(path)
    os.unlink(path)
    return size


def run_output(argv):
    """Runs argv; returns its standard output as text."""
    return measure(argv, capture=True)[2].decode()


def programs(bindir, *names):
    """Paths of the named programs in bindir; exits naming the first one missing."""
    paths = [os.path.join(bindir, name) for name in names]
    for path in paths:
        if not os.access(path, os.X_OK):
            sys.exit("missing %s (build with -DTESSEL_BENCH=ON)" % path)
    return paths


class Verdicts:
    """Prints each figure against its target with PASS or FAIL and keeps
    whether any failed; `status` is then the script's exit status."""

    def __init__(self, name_width=34, value_format="%10.2f"):
        self.line = "%-" + str(name_width) + "s " + value_format + "%s  target %s  %s"
        self.failed = False

    def check(self, name, value, target, ok, unit=""):
        self.failed |= not ok
        print(self.line % (name, value, unit, target, "PASS" if ok else "FAIL"))

    @property
    def status(self):
        return 1 if self.failed else 0
