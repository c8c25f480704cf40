#!/usr/bin/env python3
"""Writes one release archive of Zubo: the folder zubo/ with the program, its
library, its help and the readme.

    pack.py BUILD_DIR README_UTF8 OUT.zip EPOCH

BUILD_DIR holds zubo.exe, UNLHA32.DLL, zubo.hlp and zubo.html (build/win32 or
build/win64). The readme is kept in UTF-8 with LF line ends and shipped in
CP932 with CRLF, as Japanese Windows editors expect it. EPOCH (seconds, UTC) is
the date every entry carries, so that the same inputs give the same bytes:
entries in name order, fixed permissions, no extra fields.
"""
import os
import sys
import time
import zipfile

FOLDER = "zubo/"
FROM_BUILD = ["zubo.exe", "UNLHA32.DLL", "zubo.hlp", "zubo.html"]


def readme_bytes(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "\r" in text:
        raise SystemExit(f"{path}: keep the source with LF line ends; CRLF is made here")
    try:
        return text.replace("\n", "\r\n").encode("cp932")
    except UnicodeEncodeError as e:
        line = text.count("\n", 0, e.start) + 1
        raise SystemExit(f"{path}:{line}: {text[e.start]!r} (U+{ord(text[e.start]):04X}) has no CP932 form")


def entry(name, date, mode):
    info = zipfile.ZipInfo(name, date_time=date)
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory flag
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__)
    build, readme, out, epoch = argv[1], argv[2], argv[3], int(argv[4])
    # A zip entry's date is an MS-DOS date: from 1980 on, in 2-second steps.
    date = time.gmtime(max(epoch, 315532800))[:6]
    contents = {"readme.txt": readme_bytes(readme)}
    for name in FROM_BUILD:
        with open(os.path.join(build, name), "rb") as f:
            contents[name] = f.read()

    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        z.writestr(entry(FOLDER, date, 0o40755), b"")
        for name in sorted(contents):
            z.writestr(entry(FOLDER + name, date, 0o100644), contents[name], compresslevel=9)
    os.replace(partial, out)


if __name__ == "__main__":
    main(sys.argv)
