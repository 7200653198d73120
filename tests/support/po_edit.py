#!/usr/bin/python3
"""Edits a PO catalogue with polib, as a translator's PO editor would save it.

    po_edit.py IN OUT [CTXT=TEXT | CTXT~TEXT ...]

CTXT=TEXT sets the msgstr of the entry whose msgctxt is CTXT; CTXT~TEXT
sets it and marks the entry fuzzy. TEXT takes Python escapes (\\n, \\u00e9).
With no edit at all, every msgstr becomes a copy of its msgid.
polib is Debian's python3-polib, hence the interpreter path above.
"""
import sys

import polib


def main():
    src, dst, edits = sys.argv[1], sys.argv[2], sys.argv[3:]
    po = polib.pofile(src)
    by_context = {e.msgctxt: e for e in po}
    if not edits:
        for e in po:
            e.msgstr = e.msgid
    for edit in edits:
        fuzzy = "~" in edit.split("=", 1)[0]
        ctxt, text = edit.split("~" if fuzzy else "=", 1)
        entry = by_context[ctxt]
        entry.msgstr = text.encode("latin-1", "backslashreplace").decode("unicode_escape")
        if fuzzy:
            entry.flags.append("fuzzy")
    po.save(dst)


if __name__ == "__main__":
    main()
