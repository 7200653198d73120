#!/usr/bin/env python3
"""Checks of the manual pages and the shell completion.

    docs_check.py render PAGE...
        Renders each built page with man(1) and fails on any warning.
    docs_check.py options PROGRAM PAGE.scd COMPLETION
        Runs PROGRAM -h and fails unless every option of its usage text is
        described in the page (as a bold term), shown there in an example
        command line, and offered by the completion file.
"""
import os
import re
import subprocess
import sys

OPTION_RE = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def render(pages):
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    failed = False
    for page in pages:
        p = subprocess.run(["man", "-l", "--warnings", page], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode != 0 or p.stderr or not p.stdout:
            failed = True
            print("FAIL %s (status %d)" % (page, p.returncode))
            sys.stdout.write(p.stderr.decode(errors="replace"))
    return 1 if failed else 0


def usage_options(program):
    """The options of the usage text, each entry a list of its spellings
    (["-c", "--code"]); descriptions are not read."""
    p = subprocess.run([program, "-h"], stdout=subprocess.PIPE, check=True)
    entries = []
    for line in p.stdout.decode().splitlines():
        if not line.startswith("    "):
            continue
        column = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
        if not column.startswith("-"):
            continue
        names = [n for n in OPTION_RE.findall(column)]
        if names:
            entries.append(names)
    return entries


def options(program, page, completion):
    name = os.path.basename(program)
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    with open(completion, encoding="utf-8") as f:
        offered = set(OPTION_RE.findall(f.read()))
    entries = usage_options(program)
    if not entries:
        print("FAIL %s -h shows no options" % name)
        return 1
    missing = []
    for names in entries:
        for n in names:
            if not any(("*%s*" % n) in l for l in lines):
                missing.append("%s is not described in %s" % (n, os.path.basename(page)))
            if n not in offered:
                missing.append("%s is not offered by the completion" % n)
        word = re.compile(r"(?<![\w-])(%s)(?![\w-])" % "|".join(map(re.escape, names)))
        if not any(re.search(r"\b%s\b" % name, l) and "Example" in l and word.search(l) for l in lines):
            missing.append("%s has no example in %s" % (" / ".join(names), os.path.basename(page)))
    for m in missing:
        print("FAIL", m)
    print("%d options of %s checked" % (len(entries), name))
    return 1 if missing else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "render":
        return render(sys.argv[2:])
    if len(sys.argv) == 5 and sys.argv[1] == "options":
        return options(*sys.argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
