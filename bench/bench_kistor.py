#!/usr/bin/env python3
"""Benchmark of kistor's extraction, against baselines measured in the same run.

The workloads are generated deterministically into a temporary directory by
bench_archive_gen. Runs alternate between the baseline and kistor and the
best of each is kept. Targets:

  - kistor -x --raw of an AFA of 10,000 entries of 50 KiB takes at most 1.5
    times tar -xf of a tar holding the same files;
  - kistor -x -j 1 of an AFA of 2,000 QNT images of 1024x768 (converted to
    PNG, on one thread) takes at most 1.1 times decoding and PNG-encoding the
    same images in one process, without any archive or file work.

bench_kistor_jobs.py measures the same extraction on several threads.

Usage: bench_kistor.py --bindir build/bench/bin [--files 10000] [--images 2000] [--repeat 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, **kw)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (p.returncode, " ".join(cmd),
                                             p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")))
    return p


def timed(cmd, cwd=None):
    t0 = time.perf_counter()
    run(cmd, cwd=cwd)
    return time.perf_counter() - t0


def fresh(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.mkdir(path)
    return path


def report(name, ratio, target):
    ok = ratio <= target
    print("%-28s %.3f (target <= %.2f) %s" % (name, ratio, target, "PASS" if ok else "FAIL"))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", required=True, help="directory with kistor and bench_archive_gen")
    ap.add_argument("--files", type=int, default=10000, help="entries of the raw workload")
    ap.add_argument("--size", type=int, default=50 * 1024, help="bytes per raw entry")
    ap.add_argument("--images", type=int, default=2000, help="images of the conversion workload")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement (the best counts)")
    ap.add_argument("--workdir", default=None, help="where the temporary directory goes")
    args = ap.parse_args()

    kistor = os.path.join(args.bindir, "kistor")
    gen = os.path.join(args.bindir, "bench_archive_gen")
    for prog in (kistor, gen):
        if not os.access(prog, os.X_OK):
            sys.exit("%s not found: build with -DTESSEL_BENCH=ON (see bench/README.md)" % prog)
    work = tempfile.mkdtemp(prefix="bench-kistor-", dir=args.workdir)
    ok = True
    try:
        # Raw extraction against tar.
        run([gen, "raw", work, str(args.files), str(args.size)])
        tar = os.path.join(work, "raw.tar")
        run(["tar", "-cf", tar, "-C", os.path.join(work, "tree"), "."])
        afa = os.path.join(work, "raw.afa")
        out = os.path.join(work, "out")
        base, ours = [], []
        for _ in range(args.repeat):
            base.append(timed(["tar", "-xf", tar], cwd=fresh(out)))
            ours.append(timed([kistor, "-x", "--raw", afa, "-o", fresh(out)]))
        check = subprocess.run(["diff", "-r", "-q", os.path.join(work, "tree"), out], capture_output=True)
        if check.returncode != 0:
            sys.exit("kistor's output differs from the files:\n" + check.stdout.decode())
        print("raw: %d x %d bytes; tar -xf %.3fs, kistor -x --raw %.3fs" % (
            args.files, args.size, min(base), min(ours)))
        ok &= report("raw extraction / tar -xf", min(ours) / min(base), 1.5)
        shutil.rmtree(out)
        for name in ("raw.afa", "raw.tar"):
            os.unlink(os.path.join(work, name))
        shutil.rmtree(os.path.join(work, "tree"))

        # Conversion against decoding and encoding in memory.
        run([gen, "qnt", work, str(args.images)])
        images = os.path.join(work, "images.afa")
        base, ours = [], []
        for _ in range(args.repeat):
            base.append(float(run([gen, "baseline", str(args.images)]).stdout))
            ours.append(timed([kistor, "-x", "-j", "1", images, "-o", fresh(out)]))
        pngs = sum(len(f) for _, _, f in os.walk(out))
        if pngs != args.images:
            sys.exit("kistor wrote %d files, expected %d" % (pngs, args.images))
        print("images: %d QNT 1024x768; decode+PNG in memory %.3fs, kistor -x -j 1 %.3fs" % (
            args.images, min(base), min(ours)))
        ok &= report("conversion / decode+encode", min(ours) / min(base), 1.1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
