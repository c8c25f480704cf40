#!/usr/bin/env python3
"""The same inputs give the same archive: packs the files of a release archive
again, from files with other times and permissions, and compares the bytes.
(Two full builds compared: release/check-reproducible.sh.)

    repack_test.py ZIP SOURCE_DIR
"""
import calendar
import os
import subprocess
import sys
import tempfile
import zipfile


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    good, source_dir = argv[1], argv[2]
    with open(good, "rb") as f:
        expected = f.read()
    with zipfile.ZipFile(good) as z:
        names = [i.filename for i in z.infolist() if not i.filename.endswith("/")]
        epoch = calendar.timegm(z.infolist()[0].date_time + (0, 0, 0))
        files = {n[len("zubo/"):]: z.read(n) for n in names}
    if "zubo.exe" not in files:
        print("FAIL: no zubo.exe in " + good)
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        # Other times, other permissions, written in another order.
        for i, (name, data) in enumerate(sorted(files.items(), reverse=True)):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o600 if i % 2 else 0o755)
            os.utime(path, (1000000000 + 7777 * i, 1000000000 + 7777 * i))
        for attempt in (1, 2):
            out = os.path.join(tmp, f"again{attempt}.zip")
            subprocess.run([sys.executable, os.path.join(source_dir, "release", "pack.py"), tmp,
                            os.path.join(source_dir, "release", "readme.txt"), out, str(epoch)], check=True)
            with open(out, "rb") as f:
                if f.read() != expected:
                    failures.append(f"packing again (attempt {attempt}) gives other bytes than {good}")
            os.utime(tmp, None)
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(f"PASS: {os.path.basename(good)} packs again to the same bytes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
