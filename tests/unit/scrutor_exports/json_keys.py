#!/usr/bin/env python3
"""Reads a JSON declaration document on standard input with Python's json
module and prints, for each kind of object, every distinct key order met:
one line per (place, keys). Texts are read as Latin-1, so any bytes pass."""
import json
import sys


def pairs(p):
    return p


seen = []


def walk(value, place):
    if isinstance(value, list):
        if value and isinstance(value[0], tuple):
            keys = " ".join(k for k, _ in value)
            if (place, keys) not in seen:
                seen.append((place, keys))
            for k, v in value:
                walk(v, place + "." + k if place else k)
        else:
            for v in value:
                walk(v, place + "[]")


doc = json.loads(sys.stdin.buffer.read().decode("latin-1"), object_pairs_hook=pairs)
walk(doc, "")
for place, keys in seen:
    print("%s: %s" % (place or "(document)", keys))
