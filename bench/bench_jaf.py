#!/usr/bin/env python3
"""Times the JAF compiler on two generated programs of about 200,000 lines each.

The workloads: the main program (scenes of messages, functions with locals,
arithmetic, loops, strings, structures and calls) and a declaration-heavy
mix (globals with initial values, structures, function types and short
functions: bench_jaf_gen --decls).

Targets, for each workload:
  a whole `scrivo --jaf` run (compiling the program into a new model and
  writing it) peaks at 200 bytes of resident memory per source line or less;
  compiling the program into a new model (parse, analysis, code generation
  and releasing the tree, in a process of its own, without reading the
  model or writing the result) runs at 600,000 source lines per second or
  more.
For information it also prints the time of each stage, the peak resident
size of the compilation alone and after each stage, the whole run with the
time of writing its output (ain_write of the compiled model, timed in
process) subtracted, and the front end alone (parsing). For orientation: a
C compiler checking syntax only (gcc -fsyntax-only) manages about 177,000
lines per second, a small fast one (tcc) about 1,300,000.
"""
import argparse
import os
import sys
import tempfile

import benchlib

RUNS = 3
LINES = 200000
RATE_TARGET = 600000
BYTES_PER_LINE_TARGET = 200


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", default="build/bench/bin",
                    help="directory holding scrivo, bench_jaf_gen, bench_jaf_compile_timing"
                         " and bench_scrivo_write_timing")
    ap.add_argument("--lines", type=int, default=LINES, help="size of the generated program")
    args = ap.parse_args()
    scrivo, gen, timing, write_timing = benchlib.programs(
        args.bindir, "scrivo", "bench_jaf_gen", "bench_jaf_compile_timing", "bench_scrivo_write_timing")
    verdicts = benchlib.Verdicts(44, "%12.1f")
    report = verdicts.check

    def info(name, value, unit=""):
        print("%-44s %12.3f%s" % (name, value, unit) if unit == " s" else "%-44s %12.1f" % (name, value))

    with tempfile.TemporaryDirectory(prefix="bench-jaf-") as tmp:
        for label, mode in (("main", []), ("declarations", ["--decls"])):
            print("-- %s workload" % label)
            src = os.path.join(tmp, label + ".jaf")
            out = os.path.join(tmp, label + ".ain")
            print(benchlib.run_output([gen] + mode + [src, str(args.lines)]).strip())
            lines = sum(1 for _ in open(src, "rb"))

            # The whole program run: its peak resident size, and its time
            # less the time of writing what it compiled.
            whole, peak = benchlib.best_of([scrivo, "--silent", "--jaf", src, "-o", out], RUNS)
            report("scrivo --jaf, peak bytes per line", peak / lines, "<= %d" % BYTES_PER_LINE_TARGET,
                   peak / lines <= BYTES_PER_LINE_TARGET)

            # In process: each stage of the compilation into a new model, one
            # compilation per process (as in a real run, the heap starts empty).
            rounds, memory = [], None
            for _ in range(RUNS + 2):
                for line in benchlib.run_output([timing, src, "1"]).splitlines():
                    fields = line.split()
                    if fields[0] == "round":
                        rounds.append([float(f) for f in fields[1:5]])
                    elif fields[0] == "memory":
                        memory = [max(a, float(f)) for a, f in zip(memory or [0, 0, 0], fields[1:4])]
            best = min(rounds, key=lambda r: r[0])
            rate = lines / best[0]
            report("compile, lines per second", rate, ">= %d" % RATE_TARGET, rate >= RATE_TARGET)
            info("  parse, seconds", best[1], " s")
            info("  analysis, seconds", best[2], " s")
            info("  code generation, seconds", best[3], " s")
            info("  releasing the tree, seconds", best[0] - best[1] - best[2] - best[3], " s")
            info("compile alone, peak bytes per line", memory[0])
            info("  after parsing, bytes per line", memory[1])
            info("  after analysis, bytes per line", memory[2])

            writes = []
            for line in benchlib.run_output([write_timing, out, out + ".w", str(RUNS)]).splitlines():
                fields = line.split()
                if fields and fields[0] != "memory":
                    writes.append(float(fields[0]))
            write = min(writes)
            info("scrivo --jaf, seconds", whole, " s")
            info("  of which writing, seconds", write, " s")
            info("scrivo --jaf less writing, lines per second", lines / max(whole - write, 1e-9))

            # The front end alone.
            parses = [float(l.split()[2]) for l in benchlib.run_output([gen, "--parse", src, str(RUNS)]).splitlines()
                      if l.startswith("parse ")]
            info("parse alone, lines per second", max(parses))

    sys.exit(verdicts.status)


if __name__ == "__main__":
    main()
