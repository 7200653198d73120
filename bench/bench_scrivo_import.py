#!/usr/bin/env python3
"""Times scrivo -j on the JSON export of a generated 64 MiB AIN file.

Targets:
  scrivo -j of the document (the whole run: open the AIN file, import,
  write) at least 0.7x the speed of cJSON parsing the same document alone
  (cJSON_ParseWithLength timed inside bench_scrivo_import_cjson, reading the
  file not counted);
  peak memory of the scrivo run at most 4x the plain (unwrapped) size of the
  AIN file plus the size of the document.
The rebuilt file must have the original's plain data (the document loses
nothing for this workload).
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

import benchlib

RUNS = 3
SCALE = "0.6"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrivo, scrutor, bench_ain_gen and bench_scrivo_import_cjson")
    args = ap.parse_args()
    names = ("scrivo", "scrutor", "bench_ain_gen", "bench_scrivo_import_cjson")
    progs = dict(zip(names, benchlib.programs(args.bindir, *names)))
    verdicts = benchlib.Verdicts()
    report = verdicts.check

    with tempfile.TemporaryDirectory(prefix="bench-scrivo-import-") as tmp:
        ain = os.path.join(tmp, "bench.ain")
        doc = os.path.join(tmp, "bench.json")
        out = os.path.join(tmp, "out.ain")
        subprocess.run([progs["bench_ain_gen"], ain, "--scale", SCALE], check=True)
        plain = os.path.join(tmp, "bench.plain")
        subprocess.run([progs["scrutor"], "--decrypt", ain, "-o", plain], check=True)
        subprocess.run([progs["scrutor"], "-j", ain, "-o", doc], check=True)
        plain_size = os.path.getsize(plain)
        doc_size = os.path.getsize(doc)
        print("workload: %.1f MiB on disk, %.1f MiB plain, JSON document %.1f MiB" % (
            os.path.getsize(ain) / 2**20, plain_size / 2**20, doc_size / 2**20))

        # Alternate the two so that both see the same machine.
        t_scrivo, t_cjson, peak = [], [], 0
        for _ in range(RUNS):
            t, rss, _ = benchlib.measure([progs["scrivo"], "--silent", "-j", doc, ain, "-o", out])
            t_scrivo.append(t)
            peak = max(peak, rss)
            _, _, text = benchlib.measure([progs["bench_scrivo_import_cjson"], doc], capture=True)
            text = text.decode()
            t_cjson.append(float(text.strip()))
        t_s, t_c = min(t_scrivo), min(t_cjson)
        print("scrivo -j: %.3f s; cJSON_ParseWithLength alone: %.3f s" % (t_s, t_c))

        rebuilt = os.path.join(tmp, "out.plain")
        subprocess.run([progs["scrutor"], "--decrypt", out, "-o", rebuilt], check=True)
        if not filecmp.cmp(plain, rebuilt, shallow=False):
            print("rebuilt file differs from the original")
            verdicts.failed = True

        report("speed vs cJSON parse (x)", t_c / t_s, ">= 0.70", t_c / t_s >= 0.7)
        limit = 4 * plain_size + doc_size
        report("peak memory / (4 plain + doc)", peak / limit, "<= 1.00", peak <= limit)
        print("peak memory: %.1f MiB (limit %.1f MiB)" % (peak / 2**20, limit / 2**20))

    sys.exit(verdicts.status)


if __name__ == "__main__":
    main()
