#!/usr/bin/env python3
"""Times scrivo -c (the assembler) on the shared 64 MiB AIN workload.

The workload's code (32 MiB at scale 1; this script uses scale 0.6, about
64 MiB of plain data) is listed with scrutor -c; scrivo then assembles that
text back into the same file.

Targets:
  the assembler reads at least 60 MB of text per second: scrivo -c FILE.jam
  against scrivo with no change (opening and writing the file alone), both
  timed in the same run, the difference being the assembly;
  peak memory of the -c run at most 4x the plain (unwrapped) size plus the
  size of the text.
The code assembled must list as the same text again. (It is not the same
bytes: the workload's string table repeats texts, and a string named by its
text reads back as the first string of that text.)
"""
import argparse
import os
import subprocess
import sys
import tempfile

RUNS = 3
SCALE = "0.6"


def run_once(argv, stderr_path):
    """Runs argv (standard error to a file); returns (seconds, peak RSS in
    bytes). The time is the processor time of the run (user and system):
    unlike the time on the clock it does not grow when other processes
    share the machine."""
    with open(os.devnull, "wb") as null, open(stderr_path, "wb") as err:
        proc = subprocess.Popen(argv, stdout=null, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = usage.ru_utime + usage.ru_stime
    if os.waitstatus_to_exitcode(status) != 0:
        with open(stderr_path, "rb") as f:
            tail = f.read()[-2000:]
        sys.exit("%s failed: %s" % (" ".join(argv), tail.decode(errors="replace")))
    return elapsed, usage.ru_maxrss * 1024


def best_of(argv, stderr_path):
    """Fastest of RUNS runs, and the largest peak RSS."""
    times, peaks = [], []
    for _ in range(RUNS):
        t, rss = run_once(argv, stderr_path)
        times.append(t)
        peaks.append(rss)
    return min(times), max(peaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrivo, scrutor and bench_ain_gen")
    args = ap.parse_args()
    scrivo = os.path.join(args.bindir, "scrivo")
    scrutor = os.path.join(args.bindir, "scrutor")
    gen = os.path.join(args.bindir, "bench_ain_gen")
    for prog in (scrivo, scrutor, gen):
        if not os.access(prog, os.X_OK):
            sys.exit("missing %s (build with -DTESSEL_BENCH=ON)" % prog)

    failed = False

    def report(name, value, target, ok, unit=""):
        nonlocal failed
        failed |= not ok
        print("%-34s %10.2f%s  target %s  %s" % (name, value, unit, target, "PASS" if ok else "FAIL"))

    with tempfile.TemporaryDirectory(prefix="bench-asm-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain, "--scale", SCALE], check=True)
        errors = os.path.join(tmp, "stderr")
        plain_path = os.path.join(tmp, "plain")
        run_once([scrutor, "--decrypt", ain, "-o", plain_path], errors)
        plain = os.path.getsize(plain_path)
        os.unlink(plain_path)
        jam = os.path.join(tmp, "bench.jam")
        run_once([scrutor, "-c", ain, "-o", jam], errors)
        text = os.path.getsize(jam)
        print("workload: %.1f MiB on disk, %.1f MiB plain; listing %.1f MB of text" % (
            os.path.getsize(ain) / 2**20, plain / 2**20, text / 1e6))

        same = os.path.join(tmp, "same.ain")
        out = os.path.join(tmp, "out.ain")
        t_base, rss_base = best_of([scrivo, "--silent", ain, "-o", same], errors)
        t_asm, rss = best_of([scrivo, "--silent", ain, "-c", jam, "-o", out], errors)
        # The workload's string table repeats texts: the string lookup the
        # assembler builds reports each repeat, as the model's own does.
        with open(errors, "rb") as f:
            warnings = sum(1 for _ in f)
        asm_time = max(t_asm - t_base, 1e-9)
        print("scrivo (no change): %.3f s   scrivo -c: %.3f s, %.3f s assembling (%d warning lines)" % (
            t_base, t_asm, asm_time, warnings))
        again = os.path.join(tmp, "again.jam")
        run_once([scrutor, "-c", out, "-o", again], errors)
        with open(jam, "rb") as a, open(again, "rb") as b:
            identical = a.read() == b.read()
        print("%-34s %s" % ("code assembled, listed again", "same text" if identical else "DIFFERS"))
        failed |= not identical
        report("-c text rate", text / asm_time / 1e6, ">= 60 MB/s", text / asm_time >= 60e6, " MB/s")

        budget = 4 * plain + text
        report("-c peak memory / budget", rss / budget, "<= 1.00", rss <= budget, "x")
        print("  (peak %.1f MiB, without -c %.1f MiB; 4x plain %.1f MiB + text %.1f MiB)" % (
            rss / 2**20, rss_base / 2**20, 4 * plain / 2**20, text / 2**20))

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
