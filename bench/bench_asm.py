#!/usr/bin/env python3
"""Times scrivo -c (the assembler) on the shared 64 MiB AIN workload.

The workload's code (32 MiB at scale 1; this script uses scale 0.6, about
64 MiB of plain data) is listed with scrutor -c; scrivo then assembles that
text back into the same file.

Targets:
  the assembler reads at least 60 MB of text per second: asm_assemble_jam
  of the text into the opened model, timed in process by
  bench_asm_timing (reading the file, parsing, encoding, checking), the
  best of ROUNDS rounds by processor time (the time on the clock is shown
  beside it: on a busy machine it also counts the waits for a processor);
  peak memory of the whole scrivo -c run at most 4x the plain (unwrapped)
  size plus the size of the text.
The code assembled by scrivo -c must list as the same text again. (It is
not the same bytes: the workload's string table repeats texts, and a string
named by its text reads back as the first string of that text.)
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib

ROUNDS = 5
SCALE = "0.6"


def run_once(argv, stdout=None, stderr_path=None):
    """Runs argv; returns (seconds, peak RSS in bytes)."""
    elapsed, rss, _ = benchlib.measure(argv, stdout, stderr_path=stderr_path)
    return elapsed, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrivo, scrutor, bench_ain_gen and bench_asm_timing")
    args = ap.parse_args()
    scrivo, scrutor, gen, timing = benchlib.programs(args.bindir, "scrivo", "scrutor", "bench_ain_gen", "bench_asm_timing")

    verdicts = benchlib.Verdicts()
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-asm-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain, "--scale", SCALE], check=True)
        errors = os.path.join(tmp, "stderr")
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        jam = os.path.join(tmp, "bench.jam")
        run_once([scrutor, "-c", ain, "-o", jam])
        text = os.path.getsize(jam)
        print("workload: %.1f MiB on disk, %.1f MiB plain; listing %.1f MB of text" % (
            os.path.getsize(ain) / 2**20, plain / 2**20, text / 1e6))

        # The assembly alone, in process.
        rounds = os.path.join(tmp, "rounds")
        with open(rounds, "wb") as out:
            run_once([timing, ain, jam, str(ROUNDS)], out, errors)
        with open(rounds) as f:
            times = [tuple(float(x) for x in line.split()) for line in f if line.strip()]
        # The workload's string table repeats texts: the string lookup the
        # assembler builds reports each repeat, as the model's own does.
        with open(errors, "rb") as f:
            warnings = sum(1 for _ in f) // len(times)
        wall = min(t[0] for t in times)
        cpu = min(t[1] for t in times)
        print("assembly: best of %d rounds %.3f s of processor time, %.3f s on the clock (%d warning lines each)" % (
            len(times), cpu, wall, warnings))
        report("-c text rate", text / cpu / 1e6, ">= 60 MB/s", text / cpu >= 60e6, " MB/s")

        # The whole run: its peak memory, and the code it writes.
        out = os.path.join(tmp, "out.ain")
        _, rss_base = run_once([scrivo, "--silent", ain, "-o", out])
        t_run, rss = run_once([scrivo, "--silent", ain, "-c", jam, "-o", out])
        print("scrivo -c: %.3f s on the clock for the whole run" % t_run)
        again = os.path.join(tmp, "again.jam")
        run_once([scrutor, "-c", out, "-o", again])
        with open(jam, "rb") as a, open(again, "rb") as b:
            identical = a.read() == b.read()
        print("%-34s %s" % ("code assembled, listed again", "same text" if identical else "DIFFERS"))
        verdicts.failed |= not identical

        budget = 4 * plain + text
        report("-c peak memory / budget", rss / budget, "<= 1.00", rss <= budget, "x")
        print("  (peak %.1f MiB, without -c %.1f MiB; 4x plain %.1f MiB + text %.1f MiB)" % (
            rss / 2**20, rss_base / 2**20, 4 * plain / 2**20, text / 2**20))

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
