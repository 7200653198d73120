#!/usr/bin/env python3
"""Benchmark of kistor's archive writing, against baselines measured in the same run.

The workloads are generated deterministically into a temporary directory by
bench_archive_gen and bench_cg_qnt. Runs alternate between the baseline and
kistor and the best of each is kept. Targets:

  - kistor -c --raw of 5,000 files of 50 KiB into an AFA takes at most 1.5
    times tar -cf of the same files;
  - QNT encoding of 1024x768 images (cg_encode_qnt of decoded pixels, in
    process) is at least as fast as the QNT -> PNG conversion of the same
    images (decoding plus PNG encoding), image by image in one run.

For information, the whole commands are timed as well: kistor -c of the PNG
files that kistor -x -j 1 wrote for an AFA of QNT images, against that
extraction.

Usage: bench_kistor_write.py --bindir build/bench/bin [--files 5000] [--images 200] [--repeat 3]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from benchlib import Verdicts, measure, programs


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)
    return path


def best_alternating(repeat, first, second, reset_first, reset_second):
    """Times `first` and `second` (argv lists) in turn, each after its reset; best of each."""
    a, b = [], []
    for _ in range(repeat):
        reset_first()
        a.append(measure(first)[0])
        reset_second()
        b.append(measure(second)[0])
    return min(a), min(b)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", required=True, help="directory with kistor, bench_archive_gen and bench_cg_qnt")
    ap.add_argument("--files", type=int, default=5000, help="files of the raw workload")
    ap.add_argument("--size", type=int, default=50 * 1024, help="bytes per raw file")
    ap.add_argument("--images", type=int, default=200, help="images of the QNT workload")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement (the best counts)")
    ap.add_argument("--workdir", default=None, help="where the temporary directory goes")
    args = ap.parse_args()

    kistor, gen, cgq = programs(args.bindir, "kistor", "bench_archive_gen", "bench_cg_qnt")
    work = tempfile.mkdtemp(prefix="bench-kistor-write-", dir=args.workdir)
    v = Verdicts()
    try:
        # Raw creation against tar.
        measure([gen, "raw", work, str(args.files), str(args.size)])
        os.unlink(os.path.join(work, "raw.afa"))
        tree = os.path.join(work, "tree")
        tar = os.path.join(work, "out.tar")
        afa = os.path.join(work, "out.afa")

        def reset():
            fresh(tar)
            fresh(afa)

        base, ours = best_alternating(args.repeat, ["tar", "-cf", tar, "-C", tree, "."],
                                      [kistor, "-c", tree, "--raw", afa], reset, reset)
        out = os.path.join(work, "check")
        measure([kistor, "-x", "--raw", afa, "-o", out])
        check = subprocess.run(["diff", "-r", "-q", tree, out], capture_output=True)
        if check.returncode != 0:
            sys.exit("the archive does not hold the files:\n" + check.stdout.decode())
        print("raw: %d x %d bytes; tar -cf %.3fs, kistor -c --raw %.3fs" % (args.files, args.size, base, ours))
        v.check("raw creation / tar -cf", ours / base, "<= 1.50", ours / base <= 1.5, "x")
        for p in (tree, out, tar, afa):
            fresh(p)

        # QNT encoding against QNT -> PNG, in process.
        qdir = os.path.join(work, "qnt")
        os.mkdir(qdir)
        measure([cgq, "--generate", qdir, "--images", str(args.images)])
        text = measure([cgq, "--measure", qdir, "--repeat", str(args.repeat)], capture=True)[2].decode()
        vals = {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\w+) ([0-9.]+)$", text, re.M)}
        # Against the conversion extraction ships (the fast PNG writer); the
        # reference writer's time is printed beside it.
        enc, conv = vals["encode_seconds"], vals["convert_fast_seconds"]
        print("qnt: %d images 1024x768; QNT -> PNG %.3fs (reference writer %.3fs), QNT encoding %.3fs"
              % (args.images, conv, vals["convert_seconds"], enc))
        v.check("QNT encoding / QNT -> PNG", enc / conv, "<= 1.00", enc / conv <= 1.0, "x")
        fresh(qdir)

        # The whole commands, for information.
        measure([gen, "qnt", work, str(args.images)])
        images = os.path.join(work, "images.afa")
        pngs = os.path.join(work, "pngs")
        back = os.path.join(work, "back.afa")
        ext, cre = best_alternating(args.repeat, [kistor, "-x", "-j", "1", images, "-o", pngs],
                                    [kistor, "-c", pngs, back], lambda: fresh(pngs), lambda: fresh(back))
        print("whole runs: kistor -x -j 1 (QNT -> PNG) %.3fs, kistor -c (PNG -> QNT) %.3fs, ratio %.2f"
              % (ext, cre, cre / ext))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return v.status


if __name__ == "__main__":
    sys.exit(main())
