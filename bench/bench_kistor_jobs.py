#!/usr/bin/env python3
"""Benchmark of kistor's extraction on several threads, against one thread in the same run.

The workload (an AFA of 2,000 QNT images of 1024x768, converted to PNG) is
generated deterministically into a temporary directory by bench_archive_gen.
Runs alternate between -j 1 and the parallel run, and the best of each counts.
Targets:

  - with at least 4 processors, kistor -x -j 4 takes at most 0.35 times
    kistor -x -j 1 (on 2 or 3 processors: -j 2 at most 0.6 times);
  - the files written are the same;
  - peak memory (resident set) of kistor -x -j 8 is at most
    64 MiB + 8 x 4 x the RGBA size of one image;
  - the parallel run with the default memory budget takes at most 1.05
    times the same run with no budget to speak of (--max-memory of 4 EiB),
    runs alternating; with --base-bindir, also at most 1.05 times the
    parallel run of the kistor there (a build without the budget).

Usage: bench_kistor_jobs.py --bindir build/bench/bin [--images 2000] [--repeat 1]
                            [--base-bindir OLD/build/bench/bin]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib

WIDTH, HEIGHT = 1024, 768


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, **kw)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (p.returncode, " ".join(cmd),
                                             p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")))
    return p


def fresh(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.mkdir(path)
    return path


def report(name, value, target, fmt="%.3f"):
    ok = value <= target
    print(("%-34s " + fmt + " (target <= " + fmt + ") %s") % (name, value, target, "PASS" if ok else "FAIL"))
    return ok


def same_trees(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_trees(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", required=True, help="directory with kistor and bench_archive_gen")
    ap.add_argument("--images", type=int, default=2000, help="images in the archive")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each measurement (the best counts)")
    ap.add_argument("--workdir", default=None, help="where the temporary directory goes")
    ap.add_argument("--base-bindir", default=None, help="a kistor without the memory budget, to compare with")
    args = ap.parse_args()

    kistor = os.path.join(args.bindir, "kistor")
    gen = os.path.join(args.bindir, "bench_archive_gen")
    for prog in (kistor, gen):
        if not os.access(prog, os.X_OK):
            sys.exit("%s not found: build with -DTESSEL_BENCH=ON (see bench/README.md)" % prog)
    cpus = len(os.sched_getaffinity(0))
    if cpus >= 4:
        jobs, target = 4, 0.35
    elif cpus >= 2:
        jobs, target = 2, 0.6
    else:
        jobs, target = None, None

    work = tempfile.mkdtemp(prefix="bench-kistor-jobs-", dir=args.workdir)
    ok = True
    try:
        run([gen, "qnt", work, str(args.images), str(WIDTH), str(HEIGHT)])
        images = os.path.join(work, "images.afa")
        one_out, par_out = os.path.join(work, "one"), os.path.join(work, "par")
        if jobs:
            one, par = [], []
            for _ in range(args.repeat):
                one.append(benchlib.measure([kistor, "-x", "-j", "1", images, "-o", fresh(one_out)])[0])
                par.append(benchlib.measure([kistor, "-x", "-j", str(jobs), images, "-o", fresh(par_out)])[0])
            print("%d QNT %dx%d to PNG on %d processors: -j 1 %.3fs, -j %d %.3fs" % (
                args.images, WIDTH, HEIGHT, cpus, min(one), jobs, min(par)))
            ok &= report("-j %d / -j 1" % jobs, min(par) / min(one), target)
            same = same_trees(one_out, par_out)
            print("%-34s %s" % ("files of -j %d = files of -j 1" % jobs, "PASS" if same else "FAIL"))
            ok &= same
            shutil.rmtree(one_out)
            shutil.rmtree(par_out)

            # The memory budget against none, side by side.
            unlimited = [kistor, "-x", "-j", str(jobs), "--max-memory", str(1 << 62)]
            runs = {"default budget": [kistor, "-x", "-j", str(jobs)], "no budget": unlimited}
            if args.base_bindir:
                runs["base build"] = [os.path.join(args.base_bindir, "kistor"), "-x", "-j", str(jobs)]
            times = {name: [] for name in runs}
            for _ in range(max(3, args.repeat)):
                for name, cmd in runs.items():
                    times[name].append(benchlib.measure(cmd + [images, "-o", fresh(par_out)])[0])
            print("-j %d: %s" % (jobs, ", ".join("%s %.3fs" % (n, min(t)) for n, t in times.items())))
            for other in runs:
                if other != "default budget":
                    ok &= report("default budget / %s" % other, min(times["default budget"]) / min(times[other]), 1.05)
            shutil.rmtree(par_out)
        else:
            print("one processor: the speed-up is not measured")

        mib = 1024 * 1024
        limit = 64 * mib + 8 * 4 * WIDTH * HEIGHT * 4
        took, peak, _ = benchlib.measure([kistor, "-x", "-j", "8", images, "-o", fresh(par_out)])
        print("-j 8: %.3fs, peak resident set %.1f MiB" % (took, peak / mib))
        ok &= report("peak memory of -j 8 (MiB)", peak / mib, limit / mib, "%.1f")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
