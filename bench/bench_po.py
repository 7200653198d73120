#!/usr/bin/env python3
"""Benchmark of the PO catalogue export and import on the shared AIN workload (bench_ain_gen).

Measured in one run, best of --repeat each, on the workload at --scale 0.6
(about 64 MiB plain):
  - scrutor --po, its output to a file: MB of catalogue per second over the
    run's time less that of scrutor -V (which opens the file and does
    nothing else); target at least 100 MB/s;
  - scrivo --po of the unedited catalogue (nothing to apply: every entry
    read and checked) and of the catalogue with every msgstr set to its
    msgid (every entry compared with the model's text, converted into
    CP932 and stored): MB of catalogue per second over the run's time less
    that of the same scrivo run without --po (open and write); target at
    least 100 MB/s each. The translated import must give back the
    original's plain stream.

Usage: bench_po.py --bindir build/bench/bin [--repeat 3] [--scale 0.6]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib


def translate_all(src, dst):
    """Copies the catalogue with every empty msgstr after a msgid set to
    that msgid's strings (the header's msgstr is left alone)."""
    out = []
    msgid = None
    with open(src, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines:
        if line.startswith("msgid "):
            msgid = [line[6:]]
        elif msgid is not None and line.startswith('"'):
            msgid.append(line)
            out.append(line)
            continue
        elif line == 'msgstr ""' and msgid is not None and msgid != ['""']:
            out.append("msgstr " + msgid[0])
            out.extend(msgid[1:])
            msgid = None
            continue
        else:
            msgid = None
        out.append(line)
    with open(dst, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", default="build/bench/bin", help="directory holding scrutor, scrivo and bench_ain_gen")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement (the best counts)")
    ap.add_argument("--scale", default="0.6", help="workload scale passed to bench_ain_gen")
    args = ap.parse_args()
    scrutor, scrivo, gen = benchlib.programs(args.bindir, "scrutor", "scrivo", "bench_ain_gen")

    verdicts = benchlib.Verdicts(36)
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-po-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        subprocess.run([gen, ain, "--scale", args.scale], check=True)
        plain = benchlib.output_size([scrutor, "--decrypt", ain], os.path.join(tmp, "plain"))
        print("workload: %.1f MiB on disk, %.1f MiB plain" % (os.path.getsize(ain) / 2**20, plain / 2**20))

        po = os.path.join(tmp, "bench.po")
        t_open, _ = benchlib.best_of([scrutor, "-V", ain], args.repeat)
        t_po, rss_po = benchlib.best_of([scrutor, "--po", "-o", po, ain], args.repeat)
        size = os.path.getsize(po)
        entries = sum(1 for line in open(po, encoding="utf-8") if line.startswith("msgctxt "))
        extra = t_po - t_open
        print("scrutor --po: %.1f MB, %d entries in %.3f s (scrutor -V %.3f s), peak %.0f MiB" % (
            size / 1e6, entries, t_po, t_open, rss_po / 2**20))
        rate = size / extra / 1e6 if extra > 0 else float("inf")
        report("--po export (catalogue)", rate, ">= 100 MB/s", rate >= 100, " MB/s")

        translated = os.path.join(tmp, "translated.po")
        translate_all(po, translated)
        out = os.path.join(tmp, "out.ain")
        t_write, _ = benchlib.best_of([scrivo, "--silent", ain, "-o", out], args.repeat)
        print("scrivo without --po (open and write): %.3f s" % t_write)
        for name, catalogue in (("unedited", po), ("translated", translated)):
            # (No peak memory here: the resident size of a child counts
            # the memory of this script that it was forked from, which
            # holds the translated catalogue.)
            t_import, _ = benchlib.best_of([scrivo, "--silent", "--po", catalogue, ain, "-o", out], args.repeat)
            csize = os.path.getsize(catalogue)
            extra = t_import - t_write
            rate = csize / extra / 1e6 if extra > 0 else float("inf")
            print("scrivo --po %s: %.1f MB in %.3f s" % (name, csize / 1e6, t_import))
            report("--po import, %s (catalogue)" % name, rate, ">= 100 MB/s", rate >= 100, " MB/s")

        # The translated catalogue (the last one imported) changes every
        # text to itself.
        a = os.path.join(tmp, "a.plain")
        b = os.path.join(tmp, "b.plain")
        with open(a, "wb") as f:
            benchlib.measure([scrutor, "--decrypt", ain], f)
        with open(b, "wb") as f:
            benchlib.measure([scrutor, "--decrypt", out], f)
        if open(a, "rb").read() != open(b, "rb").read():
            sys.exit("the translated catalogue did not give back the original plain stream")

    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
