#!/usr/bin/env python3
"""Times scrutor's listings on a generated 64 MiB AIN file.

Targets:
  scrutor -V (open and check only) takes at most 2x scrutor --decrypt of
  the same file to /dev/null;
  scrutor -s and scrutor -f write at least 150 MB/s of text (the time
  of the -V run, opening the file, subtracted);
  peak memory of every run at most 3x the plain (unwrapped) size.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib

RUNS = 3
REPEAT = 10


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrutor and bench_ain_gen")
    args = ap.parse_args()
    scrutor, gen = benchlib.programs(args.bindir, "scrutor", "bench_ain_gen")

    verdicts = benchlib.Verdicts()
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-ain-listings-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain], check=True)
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        print("workload: %s, %.1f MiB on disk, %.1f MiB plain" % (
            os.path.basename(ain), os.path.getsize(ain) / 2**20, plain / 2**20))

        t_decrypt, rss_decrypt = benchlib.best_of([scrutor, "--decrypt", ain], RUNS)
        t_version, rss_version = benchlib.best_of([scrutor, "-V", ain], RUNS)
        print("scrutor --decrypt: %.3f s   scrutor -V: %.3f s" % (t_decrypt, t_version))
        report("-V time / --decrypt time", t_version / t_decrypt, "<= 2.00", t_version <= 2 * t_decrypt, "x")
        report("-V peak memory / plain size", rss_version / plain, "<= 3.00", rss_version <= 3 * plain, "x")

        # The listing is asked for REPEAT times in one run, so that the time
        # spent writing text stands well above the time of opening the file
        # (the -V run, subtracted).
        for option in ("-s", "-f"):
            argv = [scrutor] + [option] * REPEAT + [ain]
            size = benchlib.output_size(argv, os.path.join(tmp, "listing"))
            t, rss = benchlib.best_of(argv, RUNS)
            rate = size / max(t - t_version, 1e-9) / 1e6
            print("scrutor %s (x%d): %.1f MB of text in %.3f s, %.3f s after opening" % (
                option, REPEAT, size / 1e6, t, t - t_version))
            report("%s text rate" % option, rate, ">= 150 MB/s", rate >= 150, " MB/s")
            report("%s peak memory / plain size" % option, rss / plain, "<= 3.00", rss <= 3 * plain, "x")

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
