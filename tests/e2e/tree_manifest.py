#!/usr/bin/env python3
"""Prints the names, folders and contents of a tree, one sorted line each, so that two
trees (what was packed, what a decoder extracted) compare with diff.

tree_manifest.py ROOT CHARSET: names decoded from CHARSET (utf-8, cp932, ...); with the
charset "-", only the contents of the files, without names (for decoders that cannot
give the names back as they were).
"""
import hashlib
import os
import sys

root, charset = sys.argv[1].encode(), sys.argv[2]
lines = []
for top, dirs, files in os.walk(root):
    rel = os.path.relpath(top, root)
    for d in dirs:
        if charset != "-":
            lines.append("d " + os.path.normpath(os.path.join(rel, d)).decode(charset))
    for f in files:
        with open(os.path.join(top, f), "rb") as fh:
            digest = hashlib.sha256(fh.read()).hexdigest()
        name = "" if charset == "-" else os.path.normpath(os.path.join(rel, f)).decode(charset) + " "
        lines.append("f " + name + digest)
print("\n".join(sorted(lines)))
