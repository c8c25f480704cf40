#!/usr/bin/env python3
"""The release check must see the faults a release can have: each case spoils
a copy of a good archive in one way and expects check_zip to name the fault.

    check_zip_test.py ZIP ARCH SOURCE_DIR
"""
import io
import os
import struct
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_zip  # noqa: E402
import pe  # noqa: E402


def utf16(text):
    return text.encode("utf-16-le")


def replace(data, old, new):
    assert len(old) == len(new) and data.count(old) >= 1, (old, new)
    return data.replace(old, new)


def set_link_time(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    spoiled = bytearray(data)
    struct.pack_into("<I", spoiled, header + 8, 0x5F000000)
    return bytes(spoiled)


def readme_without(word):
    def spoil(data):
        text = data.decode("cp932")
        assert word in text
        return text.replace(word, "").encode("cp932")
    return spoil


# name, {file: spoil(bytes) -> bytes, or None to leave the file out}, extra file, what the check must say
CASES = [
    ("readme with LF line ends", {"readme.txt": lambda d: d.replace(b"\r\n", b"\n")}, None, "not CRLF"),
    ("readme in UTF-8", {"readme.txt": lambda d: d.decode("cp932").encode("utf-8")}, None, "readme.txt: not CP932"),
    ("readme without a menu command", {"readme.txt": readme_without("圧縮リストクリア(C)")}, None, "'圧縮リストクリア(C)'"),
    ("readme without a key", {"readme.txt": readme_without("Alt+X")}, None, "'Alt+X'"),
    ("version block of another language", {"zubo.exe": lambda d: replace(d, utf16("041103A4"), utf16("040904B0"))}, None,
     "zubo.exe: string blocks ['040904B0']"),
    ("version field missing", {"zubo.exe": lambda d: replace(d, utf16("ProductName"), utf16("ProductNamX"))}, None,
     "zubo.exe: ProductName is None"),
    ("library version text not its number", {"UNLHA32.DLL": lambda d: replace(d, utf16("1.00\0"), utf16("1.01\0"))}, None,
     "UNLHA32.DLL: FileVersion is '1.01'"),
    ("translation of another code page", {"UNLHA32.DLL": lambda d: replace(d, utf16("Translation\0") + b"\0\0" + struct.pack("<HH", 0x411, 932),
                                                                           utf16("Translation\0") + b"\0\0" + struct.pack("<HH", 0x411, 1200))}, None,
     "UNLHA32.DLL: translation"),
    ("link time in the header", {"zubo.exe": set_link_time}, None, "zubo.exe: link time"),
    ("a runtime DLL imported", {"UNLHA32.DLL": lambda d: replace(d, b"msvcrt.dll\0", b"libgcc.dll\0")}, None,
     "UNLHA32.DLL: imports libgcc.dll"),
    ("an entry point not exported", {"UNLHA32.DLL": lambda d: replace(d, b"UnlhaGetRunning\0", b"UnlhaGetRunnin_\0")}, None,
     "does not export ['UnlhaGetRunning']"),
    ("help page left out", {"zubo.html": None}, None, "entries"),
    ("a file more", {}, ("zubo/libstdc++-6.dll", b"MZ"), "entries"),
]


def spoiled_zip(good, spoils, extra, out):
    with zipfile.ZipFile(good) as z, zipfile.ZipFile(out, "w") as w:
        for info in z.infolist():
            name = info.filename[len("zubo/"):]
            data = z.read(info)
            if name in spoils:
                if spoils[name] is None:
                    continue
                data = spoils[name](data)
            w.writestr(info, data)
        if extra:
            w.writestr(zipfile.ZipInfo(extra[0], date_time=z.infolist()[0].date_time), extra[1])


def run_check(path, arch, source_dir):
    out = io.StringIO()
    saved, sys.stdout = sys.stdout, out
    try:
        status = check_zip.main(["check_zip.py", path, arch, source_dir])
    finally:
        sys.stdout = saved
    return status, out.getvalue()


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    good, arch, source_dir = argv[1:]
    failures = []
    status, said = run_check(good, arch, source_dir)
    if status != 0:
        failures.append("the good archive does not pass:\n" + said)
    other = "x64" if arch == "x86" else "x86"
    with tempfile.TemporaryDirectory() as tmp:
        cases = CASES + [("wrong machine", {}, None, "not " + other)]
        for name, spoils, extra, expected in cases:
            path = os.path.join(tmp, os.path.basename(good))
            spoiled_zip(good, spoils, extra, path)
            status, said = run_check(path, other if name == "wrong machine" else arch, source_dir)
            if status == 0 or expected not in said:
                failures.append(f"{name}: the check should fail saying {expected!r}, it said:\n{said}")
            else:
                print(f"ok: {name}")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
