#!/usr/bin/env python3
"""Times scrutor's code listing (-c) on the shared 64 MiB AIN workload.

Targets:
  scrutor -c lists at least 120 MB of byte code per second: the listing is
  asked for REPEAT times in one run and the time of opening the file
  (scrutor -V, timed in the same run) is subtracted;
  peak memory of the run at most 3x the plain (unwrapped) size plus the
  label table (two bits per code byte and 16 bytes per switch target).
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrutor and bench_ain_gen")
    args = ap.parse_args()
    scrutor, gen = benchlib.programs(args.bindir, "scrutor", "bench_ain_gen")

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
        print("scrutor -V: %.3f s   scrutor -c (x%d): %.3f s, %.3f s per listing after opening" % (
            t_open, REPEAT, t_list, listing_time))
        report("-c code rate", code / listing_time / 1e6, ">= 120 MB/s", code / listing_time >= 120e6, " MB/s")

        label_table = code // 4 + 16 * targets
        budget = 3 * plain + label_table
        report("-c peak memory / budget", rss / budget, "<= 1.00", rss <= budget, "x")
        print("  (peak %.1f MiB, opening alone %.1f MiB; 3x plain %.1f MiB + label table %.1f MiB)" % (
            rss / 2**20, rss_open / 2**20, 3 * plain / 2**20, label_table / 2**20))

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
