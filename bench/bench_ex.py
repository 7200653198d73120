#!/usr/bin/env python3
"""EX benchmark: tabulo's build rate and peak memory, and the EX reader's rate.

Generates a source of about 50 MB (large tables with sub-tables, long lists,
trees; some Japanese text) into a temporary directory, then times whole runs:
  - tabulo -o out.ex source.txt: MB of source per second (target >= 30), and
    peak resident memory against the source size (target <= 6x);
  - bench_ex_gen read out.ex: MB of payload per second through ex_read
    (target >= 150);
  - tabulo -d out.ex -o dump.txt: MB of source text written per second,
    the whole run (target >= 100), and the dump stage alone (the whole run
    less the whole run of the read); the dump must build out.ex again;
  - bench_ex_gen dump out.ex: the dump in process on one thread against the
    dump's own threads, side by side (target >= 1.3x);
  - bench_ex_gen build source.txt: the build in process (parse and file
    image, without process start, reading and writing files), the image
    made after the parse by ex_flatten against the writer beside the parse
    (ex_stream), side by side, fastest of 5 each (target >= 1.3x).
As context, zlib level 1 (what the writer uses) is timed on one thread over
the source text in the same run. Each command runs --repeat times; the best
time counts, and the largest peak memory.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def run(cmd):
    """Runs a command; returns (seconds, peak RSS in bytes, stdout)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    t1 = time.perf_counter()
    out = p.stdout.read()
    err = p.stderr.read()
    p.stdout.close()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(cmd), p.returncode, err.decode(errors="replace")))
    return t1 - t0, usage.ru_maxrss * 1024, out.decode()


def best(cmd, repeat):
    runs = [run(cmd) for _ in range(repeat)]
    return min(runs, key=lambda r: r[0]), max(r[1] for r in runs)


def verdict(ok):
    return "PASS" if ok else "FAIL"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin")
    ap.add_argument("--mb", type=float, default=50.0, help="source size in MB")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    tabulo = os.path.join(args.bindir, "tabulo")
    gen = os.path.join(args.bindir, "bench_ex_gen")
    failed = False
    with tempfile.TemporaryDirectory(prefix="bench-ex-") as tmp:
        src = os.path.join(tmp, "source.txt")
        out = os.path.join(tmp, "out.ex")
        subprocess.run([gen, "source", src, str(args.mb)], check=True, stdout=subprocess.DEVNULL)
        src_size = os.path.getsize(src)

        (t_build, _, _), rss = best([tabulo, "-o", out, src], args.repeat)
        with open(out, "rb") as f:
            header = f.read(32)
        compressed, payload = struct.unpack("<II", header[24:32])
        (t_read, _, read_out), _ = best([gen, "read", out], args.repeat)
        t_read_inner = float(read_out.split()[3])

        dump = os.path.join(tmp, "dump.txt")
        again = os.path.join(tmp, "again.ex")
        (t_dump, _, _), dump_rss = best([tabulo, "-d", out, "-o", dump], args.repeat)
        dump_size = os.path.getsize(dump)
        _, _, dump_out = run([gen, "dump", out, "5"])
        dump_words = dump_out.split()
        t_dump_serial, t_dump_parallel = float(dump_words[3]), float(dump_words[5])
        _, _, build_out = run([gen, "build", src, "5"])
        bw = build_out.split()
        plain_parse, plain_image, plain_whole = float(bw[2]), float(bw[4]), float(bw[6])
        beside_parse, beside_image, beside_whole = float(bw[9]), float(bw[11]), float(bw[13])
        run([tabulo, "-o", again, dump])
        with open(out, "rb") as f1, open(again, "rb") as f2:
            dump_rebuilds = f1.read() == f2.read()

        # Baseline, for context: zlib level 1 on one thread over the source
        # text, in this process.
        with open(src, "rb") as f:
            sample = f.read()
        t0 = time.perf_counter()
        zlib.compress(sample, 1)
        t_zlib = time.perf_counter() - t0

    mb = 1e6
    build_rate = src_size / mb / t_build
    read_rate = payload / mb / t_read
    ratio = rss / src_size
    dump_rate = dump_size / mb / t_dump
    dump_speedup = t_dump_serial / t_dump_parallel
    beside_speedup = plain_whole / beside_whole
    print("source %.1f MB, payload %.1f MB, compressed %.1f MB" % (src_size / mb, payload / mb, compressed / mb))
    print("baseline: zlib level 1, one thread, on the source text: %.1f MB/s" % (len(sample) / mb / t_zlib))
    rows = [
        ("tabulo build rate", "%.1f MB/s" % build_rate, ">= 30 MB/s", build_rate >= 30),
        ("tabulo peak memory", "%.2fx source" % ratio, "<= 6x", ratio <= 6),
        ("ex_read rate (whole run)", "%.1f MB/s" % read_rate, ">= 150 MB/s", read_rate >= 150),
        ("tabulo -d text rate", "%.1f MB/s" % dump_rate, ">= 100 MB/s", dump_rate >= 100),
        ("tabulo -d rebuilds the file", "yes" if dump_rebuilds else "no", "yes", dump_rebuilds),
        ("dump threads vs one", "%.2fx" % dump_speedup, ">= 1.3x", dump_speedup >= 1.3),
        ("build, writer beside parse", "%.2fx" % beside_speedup, ">= 1.3x", beside_speedup >= 1.3),
    ]
    for name, value, target, ok in rows:
        print("%-26s %-16s target %-12s %s" % (name, value, target, verdict(ok)))
        failed |= not ok
    print("(ex_read alone, without process start and file read: %.1f MB/s)" % (payload / mb / t_read_inner))
    print("(the dump in process, fastest of 5, unconverted: one thread %.3f s, %.1f MB/s; its own threads %.3f s,"
          " %.1f MB/s)" % (t_dump_serial, dump_size / mb / t_dump_serial, t_dump_parallel, dump_size / mb / t_dump_parallel))
    print("(the build in process: after the parse %.3f s (parse %.3f, image %.3f), beside it %.3f s (parse %.3f,"
          " image %.3f))" % (plain_whole, plain_parse, plain_image, beside_whole, beside_parse, beside_image))
    print("(tabulo -d: %.1f MB of text in %.3f s, peak memory %.2fx the text; the dump stage alone, less the"
          " read's whole run of %.3f s: %.1f MB/s)"
          % (dump_size / mb, t_dump, dump_rss / dump_size, t_read, dump_size / mb / max(t_dump - t_read, 1e-6)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
