#!/usr/bin/env python3
"""The deflate round: this build against an older one, side by side in one run.

Targets:
  - ain_write of the shared AIN workload (plain stream, compression, the
    file written) at most 0.7x zlib's level-1 compress2 of the same plain
    stream alone (bench_scrivo_write_timing of this build, in process);
  - tabulo's build rate on the generated EX source at least 1.5x the old
    build's (whole runs, alternating, best of --repeat);
  - kistor -x -j 1 of the AFA of --images QNT images of 1024x768 converted to
    PNG: at least 3x the old build's images per second, with at most 1.03x
    its total output bytes.
For information: both PNG writers of this build in process on artwork and
on photograph-like pictures (bench_png_timing), time and bytes.

The readers (--part readers), against the old build's readers that walk
behind a second thread inflating with zlib:
  - scrutor --decrypt (to /dev/null) and scrutor -V of the shared AIN
    workload at --scale 0.6 (about 64 MiB plain): each at most 0.6x the old
    build's time (whole runs, alternating, best of --repeat);
  - the EX read rate (bench_ex_gen read of the file tabulo builds from the
    generated source, the whole run as bench_ex.py times it): at least 1.5x
    the old build's;
  - peak memory of each of these runs at most 1.1x the old build's.

Usage: bench_deflate.py --bindir build/bench/bin --base-bindir OLD/bin [--part all|writers|readers]
The old build is a Release build of the tree before the change (for example
`git worktree add /tmp/deflate-base b79f3df`, built as bench/README.md says).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import benchlib


def tree_bytes(path):
    total, files = 0, 0
    for root, _, names in os.walk(path):
        for name in names:
            total += os.path.getsize(os.path.join(root, name))
            files += 1
    return total, files


def alternate(commands, repeat, prepare=None, peaks=None):
    """Best time of each command, the commands run in turn `repeat` times;
    the largest peak memory of each goes to `peaks` when given."""
    best = [float("inf")] * len(commands)
    if peaks is not None:
        peaks[:] = [0] * len(commands)
    for _ in range(repeat):
        for i, cmd in enumerate(commands):
            if prepare:
                prepare(i)
            t, rss, _ = benchlib.measure(cmd)
            best[i] = min(best[i], t)
            if peaks is not None:
                peaks[i] = max(peaks[i], rss)
    return best


def readers(args, work, report):
    """The AIN and EX readers, this build against the old one."""
    gen_ain, new_scrutor, new_tabulo, new_gen_ex = benchlib.programs(
        args.bindir, "bench_ain_gen", "scrutor", "tabulo", "bench_ex_gen")
    old_scrutor, old_gen_ex = benchlib.programs(args.base_bindir, "scrutor", "bench_ex_gen")
    ain = os.path.join(work, "readers.ain")
    subprocess.run([gen_ain, ain, "--scale", "0.6"], check=True, stdout=subprocess.DEVNULL)
    plain = benchlib.output_size([new_scrutor, "--decrypt", ain], os.path.join(work, "plain"))
    print("AIN workload: %.1f MiB on disk, %.1f MiB plain" % (os.path.getsize(ain) / 2**20, plain / 2**20))
    for option in ("--decrypt", "-V"):
        peaks = []
        t_old, t_new = alternate([[old_scrutor, option, ain], [new_scrutor, option, ain]], args.repeat, peaks=peaks)
        print("scrutor %s: old %.3f s (%.1f MiB peak), new %.3f s (%.1f MiB peak)" % (
            option, t_old, peaks[0] / 2**20, t_new, peaks[1] / 2**20))
        report("scrutor %s time, new / old" % option, t_new / t_old, "<= 0.60", t_new <= 0.6 * t_old, "x")
        report("scrutor %s peak, new / old" % option, peaks[1] / peaks[0], "<= 1.10",
               peaks[1] <= 1.1 * peaks[0], "x")
    os.unlink(ain)

    src = os.path.join(work, "readers.txt")
    ex = os.path.join(work, "readers.ex")
    subprocess.run([new_gen_ex, "source", src, str(args.ex_mb)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([new_tabulo, "-o", ex, src], check=True, stdout=subprocess.DEVNULL)
    os.unlink(src)
    with open(ex, "rb") as f:
        payload = struct.unpack("<I", f.read(32)[28:32])[0]
    peaks = []
    t_old, t_new = alternate([[old_gen_ex, "read", ex], [new_gen_ex, "read", ex]], args.repeat, peaks=peaks)
    mb = payload / 1e6
    print("ex_read of %.1f MB of payload: old %.3f s (%.1f MB/s, %.1f MiB peak), new %.3f s (%.1f MB/s, %.1f MiB peak)" % (
        mb, t_old, mb / t_old, peaks[0] / 2**20, t_new, mb / t_new, peaks[1] / 2**20))
    report("ex_read rate, new / old", t_old / t_new, ">= 1.50", t_old / t_new >= 1.5, "x")
    report("ex_read peak, new / old", peaks[1] / peaks[0], "<= 1.10", peaks[1] <= 1.1 * peaks[0], "x")
    os.unlink(ex)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin")
    ap.add_argument("--base-bindir", required=True, help="bin directory of the old build")
    ap.add_argument("--images", type=int, default=2000)
    ap.add_argument("--ex-mb", type=float, default=50.0)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workdir", default=None)
    ap.add_argument("--part", choices=("all", "writers", "readers"), default="all")
    args = ap.parse_args()
    new_kistor, new_tabulo, gen_ain, write_timing, gen_ex, gen_archive, png_timing = benchlib.programs(
        args.bindir, "kistor", "tabulo", "bench_ain_gen", "bench_scrivo_write_timing", "bench_ex_gen",
        "bench_archive_gen", "bench_png_timing")
    old_kistor, old_tabulo = benchlib.programs(args.base_bindir, "kistor", "tabulo")
    verdicts = benchlib.Verdicts()
    report = verdicts.check

    work = tempfile.mkdtemp(prefix="bench-deflate-", dir=args.workdir)
    try:
        if args.part != "writers":
            readers(args, work, report)
        if args.part == "readers":
            return verdicts.status
        # AIN writer against zlib level 1 alone.
        ain = os.path.join(work, "bench.ain")
        subprocess.run([gen_ain, ain], check=True, stdout=subprocess.DEVNULL)
        lines = benchlib.run_output([write_timing, ain, os.path.join(work, "out.ain"), str(args.repeat)])
        rows = [tuple(float(x) for x in line.split()) for line in lines.splitlines()
                if line.strip() and not line.startswith("memory")]
        t_write, t_zlib = min(r[0] for r in rows), min(r[1] for r in rows)
        print("ain_write %.3f s, compress2 level 1 alone %.3f s (%.1f MiB plain)" % (
            t_write, t_zlib, rows[0][3] / 2**20))
        report("ain_write / compress2 level 1", t_write / t_zlib, "<= 0.70", t_write <= 0.7 * t_zlib, "x")
        os.unlink(ain)

        # EX build rate, old and new.
        src = os.path.join(work, "source.txt")
        subprocess.run([gen_ex, "source", src, str(args.ex_mb)], check=True, stdout=subprocess.DEVNULL)
        outs = [os.path.join(work, "old.ex"), os.path.join(work, "new.ex")]
        t_old, t_new = alternate([[old_tabulo, "-o", outs[0], src], [new_tabulo, "-o", outs[1], src]], args.repeat)
        mb = os.path.getsize(src) / 1e6
        print("tabulo on %.1f MB: old %.3f s (%.1f MB/s), new %.3f s (%.1f MB/s); files %d / %d bytes" % (
            mb, t_old, mb / t_old, t_new, mb / t_new, os.path.getsize(outs[0]), os.path.getsize(outs[1])))
        report("EX build rate, new / old", t_old / t_new, ">= 1.50", t_old / t_new >= 1.5, "x")
        os.unlink(src)

        # kistor's PNG conversion, old and new.
        subprocess.run([gen_archive, "qnt", work, str(args.images)], check=True, stdout=subprocess.DEVNULL)
        images = os.path.join(work, "images.afa")
        dirs = [os.path.join(work, "png-old"), os.path.join(work, "png-new")]

        def fresh(i):
            shutil.rmtree(dirs[i], ignore_errors=True)

        t_old, t_new = alternate([[old_kistor, "-x", "-j", "1", images, "-o", dirs[0]],
                                  [new_kistor, "-x", "-j", "1", images, "-o", dirs[1]]], args.repeat, fresh)
        (b_old, n_old), (b_new, n_new) = tree_bytes(dirs[0]), tree_bytes(dirs[1])
        if n_old != args.images or n_new != args.images:
            sys.exit("kistor wrote %d and %d files, expected %d" % (n_old, n_new, args.images))
        print("kistor -x -j 1, %d QNT 1024x768: old %.3f s (%.0f images/s, %d bytes), new %.3f s (%.0f images/s, %d bytes)" % (
            args.images, t_old, args.images / t_old, b_old, t_new, args.images / t_new, b_new))
        report("kistor images/s, new / old", t_old / t_new, ">= 3.00", t_old / t_new >= 3.0, "x")
        report("kistor output bytes, new / old", b_new / b_old, "<= 1.03", b_new / b_old <= 1.03, "x")

        # Both writers in process, for information.
        for line in benchlib.run_output([png_timing, str(args.repeat)]).splitlines():
            kind, count, t_ref, t_fast, b_ref, b_fast = line.split()
            print("PNG writers on %s %s images: reference %.1f ms each, fast %.1f ms each (%.2fx); bytes %.3fx" % (
                count, kind, 1000 * float(t_ref) / int(count), 1000 * float(t_fast) / int(count),
                float(t_ref) / float(t_fast), int(b_fast) / int(b_ref)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return verdicts.status


if __name__ == "__main__":
    sys.exit(main())
