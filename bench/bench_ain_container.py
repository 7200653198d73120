#!/usr/bin/env python3
"""Benchmark of the AIN container: scrutor --decrypt of one plain section
stream (256 MiB by default) in both wrappings.

The workload is generated deterministically into a temporary directory by
bench_ain_container_gen, which also measures the baselines in the same run:
zlib's uncompress of the same stream plus one write of its output, and the
keystream cipher over the bytes in memory. Runs alternate between the
baseline and scrutor and the best of each is kept. Targets:

  - deciphering costs at most 4 ns per byte;
  - scrutor --decrypt of the compressed file takes at most 1.2 times the
    baseline (uncompress + write);
  - peak memory (maximum resident set, from /usr/bin/time -v) is at most the
    file size plus the plain size, plus 10%.

Usage: bench_ain_container.py --bindir build/bench/bin [--mib 256] [--repeat 5]
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (p.returncode, " ".join(cmd), p.stdout, p.stderr))
    return p


def values(text):
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\w+) ([0-9.]+)$", text, re.M)}


def timed_scrutor(scrutor, path, out):
    """One whole run of scrutor --decrypt: wall seconds and peak RSS in bytes."""
    if os.path.exists(out):
        os.unlink(out)
    t0 = time.perf_counter()
    p = run(["/usr/bin/time", "-v", scrutor, "--decrypt", path, "-o", out])
    seconds = time.perf_counter() - t0
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    return seconds, int(rss.group(1)) * 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bindir", required=True, help="directory with scrutor and bench_ain_container_gen")
    ap.add_argument("--mib", type=int, default=256, help="size of the plain stream")
    ap.add_argument("--repeat", type=int, default=5, help="runs of each measurement (the best counts)")
    ap.add_argument("--workdir", default=None, help="where the temporary directory goes")
    args = ap.parse_args()

    scrutor = os.path.join(args.bindir, "scrutor")
    gen = os.path.join(args.bindir, "bench_ain_container_gen")
    for prog in (scrutor, gen):
        if not os.access(prog, os.X_OK):
            sys.exit("%s not found: build with -DTESSEL_BENCH=ON (see bench/README.md)" % prog)
    work = tempfile.mkdtemp(prefix="bench-ain-container-", dir=args.workdir)
    try:
        sizes = values(run([gen, "generate", work, str(args.mib)]).stdout)
        plain_size, compressed_size = int(sizes["plain"]), int(sizes["compressed"])
        plain = os.path.join(work, "plain.bin")
        compressed = os.path.join(work, "compressed.ain")
        enciphered = os.path.join(work, "enciphered.ain")
        out = os.path.join(work, "out.bin")
        print("workload: %d bytes plain, %d bytes compressed (%.2f:1)" % (
            plain_size, compressed_size, plain_size / compressed_size))

        base, comp, comp_rss = [], [], 0
        for _ in range(args.repeat):
            base.append(values(run([gen, "uncompress", compressed, os.path.join(work, "base.bin"), "1"]).stdout)["seconds"])
            os.unlink(os.path.join(work, "base.bin"))
            t, rss = timed_scrutor(scrutor, compressed, out)
            comp.append(t)
            comp_rss = max(comp_rss, rss)
        if not filecmp.cmp(out, plain, shallow=False):
            sys.exit("scrutor --decrypt of the compressed file differs from the plain stream")

        enc, enc_rss = [], 0
        for _ in range(args.repeat):
            t, rss = timed_scrutor(scrutor, enciphered, out)
            enc.append(t)
            enc_rss = max(enc_rss, rss)
        if not filecmp.cmp(out, plain, shallow=False):
            sys.exit("scrutor --decrypt of the enciphered file differs from the plain stream")
        decipher = values(run([gen, "decipher", enciphered, str(args.repeat)]).stdout)["ns_per_byte"]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rows = [
        ("deciphering, ns per byte (in memory)", decipher, 4.0),
        ("--decrypt compressed / (uncompress + write)", min(comp) / min(base), 1.2),
        ("peak memory, compressed / (file + plain)", comp_rss / (compressed_size + plain_size), 1.1),
        ("peak memory, enciphered / (file + plain)", enc_rss / (2 * plain_size), 1.1),
    ]
    print("baseline uncompress + write: %.3f s; scrutor --decrypt compressed: %.3f s, enciphered: %.3f s"
          " (%.2f ns per byte, whole run)" % (min(base), min(comp), min(enc), min(enc) * 1e9 / plain_size))
    failed = False
    for name, value, target in rows:
        ok = value <= target
        failed |= not ok
        print("%-48s %8.3f  target <= %-5g %s" % (name, value, target, "PASS" if ok else "FAIL"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
