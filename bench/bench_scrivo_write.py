#!/usr/bin/env python3
"""Times scrivo's AIN writer on the shared AIN workload.

Targets:
  writing the file (ain_write: the plain stream, compression, the file
  written and renamed into place) takes at most 1.3x zlib's level-1
  compression (compress2) of the same plain stream alone, both timed in
  one process on the model already open;
  peak memory of `scrivo IN -o OUT` at most 4x the plain (unwrapped) size.
For information it also prints the whole `scrivo IN -o OUT` run with the
time of `scrutor -V IN` (reading and checking the file) subtracted, the
resident size of the open model, the peak while writing, and the peak of
reading alone (`scrutor -V`), which bounds the whole run's peak from below.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib

RUNS = 3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrivo, scrutor, bench_ain_gen and bench_scrivo_write_timing")
    args = ap.parse_args()
    scrivo, scrutor, gen, timing = benchlib.programs(args.bindir, "scrivo", "scrutor", "bench_ain_gen", "bench_scrivo_write_timing")

    verdicts = benchlib.Verdicts()
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-scrivo-write-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        out = os.path.join(tmp, "out.ain")
        subprocess.run([gen, ain], check=True)
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        print("workload: %s, %.1f MiB on disk, %.1f MiB plain" % (
            os.path.basename(ain), os.path.getsize(ain) / 2**20, plain / 2**20))

        lines = benchlib.run_output([timing, ain, out, str(RUNS)])
        rows = [tuple(float(x) for x in line.split()) for line in lines.splitlines()
                if line.strip() and not line.startswith("memory")]
        memory = [line.split() for line in lines.splitlines() if line.startswith("memory")][0]
        model_rss, write_peak = int(memory[1]), int(memory[2])
        t_write = min(r[0] for r in rows)
        t_zlib = min(r[1] for r in rows)
        t_flatten = min(r[2] for r in rows)
        print("ain_write: %.3f s   compress2 level 1 alone: %.3f s   (plain stream built in %.3f s)" % (
            t_write, t_zlib, t_flatten))
        report("ain_write / compress2 level 1", t_write / t_zlib, "<= 1.30", t_write <= 1.3 * t_zlib, "x")

        print("model open: %.2fx plain; peak while writing: %.2fx plain (%.2fx above the model)" % (
            model_rss / plain, write_peak / plain, (write_peak - model_rss) / plain))

        t_read, rss_read = benchlib.best_of([scrutor, "-V", ain], RUNS)
        t_run, rss_run = benchlib.best_of([scrivo, "--silent", ain, "-o", out], RUNS)
        print("scrivo IN -o OUT: %.3f s, %.3f s after reading (scrutor -V: %.3f s)" % (
            t_run, t_run - t_read, t_read))
        print("peak of scrutor -V (reading alone): %.2fx plain" % (rss_read / plain))
        report("scrivo peak memory / plain size", rss_run / plain, "<= 4.00", rss_run <= 4 * plain, "x")

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
