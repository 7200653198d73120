#!/usr/bin/env python3
"""Benchmark of scrutor's exports on the shared AIN workload (bench_ain_gen).

Measured in one run, best of --repeat each:
  - the text dump's walk over the code: the in-process time of the dump
    (file already open, output to /dev/null) by bench_scrutor_exports_timing,
    as code bytes per second; target at least 300 MB/s. The whole-run rate
    of scrutor -t (code bytes over its time less that of scrutor -V, which
    opens the file and does nothing else) is printed beside it;
  - scrutor -j, the whole run with its output to /dev/null, against cJSON
    printing the same document alone (the baseline: the timing program
    builds the whole tree, then times cJSON_Print of it); target at least
    0.8 times the baseline's speed;
  - peak memory (maximum resident set) of scrutor -j and scrutor -t; target
    at most 3 times the plain (unwrapped) size. The peak of scrutor -V, the
    opened model alone, is printed for reference.

Usage: bench_scrutor_exports.py --bindir build/bench/bin [--repeat 3] [--scale 1]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib


def best_timing(argv, repeat):
    """Smallest "SECONDS BYTES" reported by the timing program."""
    best = None
    for _ in range(repeat):
        _, _, out = benchlib.measure(argv, capture=True)
        seconds, size = out.split()
        if best is None or float(seconds) < best[0]:
            best = (float(seconds), int(size))
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrutor, bench_ain_gen and bench_scrutor_exports_timing")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement (the best counts)")
    ap.add_argument("--scale", default="1", help="workload scale passed to bench_ain_gen")
    args = ap.parse_args()
    scrutor, gen, timing = benchlib.programs(args.bindir, "scrutor", "bench_ain_gen", "bench_scrutor_exports_timing")

    verdicts = benchlib.Verdicts(36)
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-scrutor-exports-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain, "--scale", args.scale], check=True)
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        print("workload: %.1f MiB on disk, %.1f MiB plain" % (os.path.getsize(ain) / 2**20, plain / 2**20))

        t_open, rss_open = benchlib.best_of([scrutor, "-V", ain], args.repeat)
        print("scrutor -V (open only): %.3f s, peak %.0f MiB (%.2fx plain)" % (
            t_open, rss_open / 2**20, rss_open / plain))

        # The text dump.
        t_walk, code = best_timing([timing, "text", ain], args.repeat)
        t_text, rss_text = benchlib.best_of([scrutor, "-t", ain], args.repeat)
        text_size = benchlib.output_size([scrutor, "-t", ain], os.path.join(tmp, "text"))
        walk_rate = code / t_walk / 1e6
        extra = t_text - t_open
        print("scrutor -t: %.1f MB of text from %.1f MB of code in %.3f s; the dump alone %.3f s" % (
            text_size / 1e6, code / 1e6, t_text, t_walk))
        print("  whole run less -V: %.3f s, %s" % (
            extra, "%.0f MB/s of code" % (code / extra / 1e6) if extra > 0 else "within the noise"))
        report("-t walk rate (code)", walk_rate, ">= 300 MB/s", walk_rate >= 300, " MB/s")
        report("-t peak memory / plain size", rss_text / plain, "<= 3.00", rss_text <= 3 * plain, "x")

        # The JSON export against cJSON printing the same document alone.
        t_print, json_size = best_timing([timing, "json", ain], args.repeat)
        t_json, rss_json = benchlib.best_of([scrutor, "-j", ain], args.repeat)
        scrutor_size = benchlib.output_size([scrutor, "-j", ain], os.path.join(tmp, "json"))
        if scrutor_size != json_size:
            sys.exit("scrutor -j wrote %d bytes, cJSON printed %d" % (scrutor_size, json_size))
        print("scrutor -j: %.1f MB of JSON in %.3f s (%.1f MB/s); cJSON_Print alone %.3f s (%.1f MB/s)" % (
            json_size / 1e6, t_json, json_size / t_json / 1e6, t_print, json_size / t_print / 1e6))
        ratio = t_print / t_json
        report("-j speed / cJSON print speed", ratio, ">= 0.80", ratio >= 0.8, "x")
        report("-j peak memory / plain size", rss_json / plain, "<= 3.00", rss_json <= 3 * plain, "x")
        print("  (-j peak above the opened model: %.0f MiB)" % ((rss_json - rss_open) / 2**20))

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
