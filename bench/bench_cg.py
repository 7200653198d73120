#!/usr/bin/env python3
"""Benchmark of QNT decoding and QNT -> PNG conversion.

The workload (200 QNT images of 1024x768 with alpha, artwork-like: shaded
backgrounds, soft-edged shapes, fine grain, soft alpha borders) is generated
deterministically into a temporary directory by bench_cg_qnt, which then
reads the files and, image by image in the same run, times decoding
(cg_load_data), decoding plus PNG encoding (cg_encode_png), and libpng
encoding the same decoded pixels alone with the same settings; the best of
--repeat rounds is kept. Targets:

  - decoding yields at least 150 MB of RGBA per second (PNG excluded);
  - QNT -> PNG takes at most 1.15 times libpng encoding the pixels alone.

Usage: bench_cg.py --bindir build/bench/bin [--images 200] [--repeat 3]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (p.returncode, " ".join(cmd), p.stdout, p.stderr))
    return p


def values(text):
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\w+) ([0-9.]+)$", text, re.M)}


def report(name, value, unit, target, ok):
    print("%-34s %10.3f %-6s target %-12s %s" % (name, value, unit, target, "PASS" if ok else "FAIL"))
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--images", type=int, default=200)
    ap.add_argument("--width", type=int, default=1024)
    ap.add_argument("--height", type=int, default=768)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    prog = os.path.join(args.bindir, "bench_cg_qnt")
    work = tempfile.mkdtemp(prefix="bench_cg.")
    try:
        run([prog, "--generate", work, "--images", str(args.images),
             "--width", str(args.width), "--height", str(args.height)])
        v = values(run([prog, "--measure", work, "--repeat", str(args.repeat)]).stdout)
    finally:
        shutil.rmtree(work)
    mb_per_s = v["pixels_bytes"] / v["decode_seconds"] / 1e6
    ratio = v["convert_seconds"] / v["libpng_seconds"]
    print("%d images %dx%d: decode %.3f s, QNT -> PNG %.3f s, libpng alone %.3f s"
          % (v["images"], args.width, args.height, v["decode_seconds"], v["convert_seconds"],
             v["libpng_seconds"]))
    ok = report("QNT decode throughput (RGBA)", mb_per_s, "MB/s", ">= 150", mb_per_s >= 150)
    ok &= report("QNT -> PNG / libpng alone", ratio, "x", "<= 1.15", ratio <= 1.15)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
