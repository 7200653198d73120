#!/usr/bin/env python3
"""Times scrutor's code listing (-c) on the shared 64 MiB AIN workload.

Targets:
  scrutor -c lists at least 120 MB of byte code per second: the listing that
  scrutor -c runs (disassemble_ain into /dev/null, with scrutor's default
  converters) is timed in process by bench_dasm_timing, the fastest of
  ROUNDS listings by processor time of the listing thread;
  peak memory of a scrutor -c run (the listing asked for REPEAT times) at
  most 3x the plain (unwrapped) size plus the label tables (two bits per even
  code address, one for labels and one for any jump target, and 16 bytes per
  switch target).

For information the whole-run rate is printed too: REPEAT listings in one
scrutor run with the time of opening the file (scrutor -V) subtracted. On a
shared machine whose processor core is at times busy with another guest's
work, that figure swings by up to 2x between runs seconds apart, and the
subtraction of two such times adds to the swing; a single listing takes a
quarter of a second, so the fastest of many of them shows the code's own
speed.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import benchlib

RUNS = 3
REPEAT = 5
ROUNDS = 40


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrutor, bench_ain_gen and bench_dasm_timing")
    args = ap.parse_args()
    scrutor, gen, timing = benchlib.programs(args.bindir, "scrutor", "bench_ain_gen", "bench_dasm_timing")

    verdicts = benchlib.Verdicts()
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-dasm-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain], check=True)
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        section_map = subprocess.run([scrutor, "--map", ain], check=True, capture_output=True, text=True).stdout
        m = re.search(r"^CODE: ([0-9a-f]+) -> ([0-9a-f]+)$", section_map, re.M)
        if not m:
            sys.exit("no CODE section in the workload")
        code = int(m.group(2), 16) - int(m.group(1), 16)

        # One listing to a file: its size and its switch target lines.
        listing = os.path.join(tmp, "listing.jam")
        with open(listing, "wb") as f:
            benchlib.measure([scrutor, "-c", ain], f)
        text = os.path.getsize(listing)
        targets = 0
        with open(listing, "rb") as f:
            for line in f:
                if line.startswith((b".CASE ", b".STRCASE ", b".DEFAULT ")):
                    targets += 1
        os.unlink(listing)
        print("workload: %.1f MiB on disk, %.1f MiB plain, %.1f MB of code; listing %.1f MB of text" % (
            os.path.getsize(ain) / 2**20, plain / 2**20, code / 1e6, text / 1e6))

        t_open, rss_open = benchlib.best_of([scrutor, "-V", ain], RUNS)
        t_list, rss = benchlib.best_of([scrutor] + ["-c"] * REPEAT + [ain], RUNS)
        listing_time = max(t_list - t_open, 1e-9) / REPEAT
        print("scrutor -V: %.3f s   scrutor -c (x%d): %.3f s, %.3f s per listing after opening (%.1f MB/s)" % (
            t_open, REPEAT, t_list, listing_time, code / listing_time / 1e6))

        timed = benchlib.run_output([timing, ain, str(ROUNDS)])
        m = re.search(r"fastest ([0-9.]+) s  median ([0-9.]+) s", timed)
        if not m:
            sys.exit("bench_dasm_timing printed no times: " + timed)
        fastest, median = float(m.group(1)), float(m.group(2))
        print("listing in process, %d rounds: fastest %.4f s, median %.4f s (%.1f MB/s)" % (
            ROUNDS, fastest, median, code / median / 1e6))
        rate = code / max(fastest, 1e-9)
        report("-c code rate", rate / 1e6, ">= 120 MB/s", rate >= 120e6, " MB/s")

        label_table = 2 * (code // 2) // 8 + 16 * targets
        budget = 3 * plain + label_table
        report("-c peak memory / budget", rss / budget, "<= 1.00", rss <= budget, "x")
        print("  (peak %.1f MiB, opening alone %.1f MiB; 3x plain %.1f MiB + label tables %.1f MiB)" % (
            rss / 2**20, rss_open / 2**20, 3 * plain / 2**20, label_table / 2**20))

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
