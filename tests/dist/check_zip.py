#!/usr/bin/env python3
"""Checks one release archive as a user receives it, without running it.

    check_zip.py ZIP ARCH SOURCE_DIR     (ARCH: x86 or x64)

- the entries: the folder zubo/ and exactly the five files in it, in name
  order, all with one date and fixed permissions, no extra fields;
- zubo.exe and UNLHA32.DLL: built for ARCH, no link time stamps, importing only
  DLLs that every Windows has (so no runtime DLL is missing), the library
  exporting the nine entry points;
- their version resources: the Japanese block 041103A4 with its fields, the
  translation 0411/932, the numbers matching the texts;
- readme.txt: CP932 with CRLF line ends, naming every menu command and key of
  res/zubo.rc and the files of the archive;
- zubo.hlp and zubo.html: a WinHelp file and the page with the installing topic.
Prints every failure and exits 1 when there was one.
"""
import os
import re
import sys
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe  # noqa: E402

FILES = ["UNLHA32.DLL", "readme.txt", "zubo.exe", "zubo.hlp", "zubo.html"]
# DLLs that are part of every Windows this program runs on.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
               "advapi32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll", "version.dll"}
ENTRY_POINTS = {"Unlha", "UnlhaGetVersion", "UnlhaGetRunning", "UnlhaGetBackGroundMode", "UnlhaSetBackGroundMode",
                "UnlhaGetCursorMode", "UnlhaSetCursorMode", "UnlhaGetCursorInterval", "UnlhaSetCursorInterval"}
BLOCK = "041103A4"  # Japanese, code page 932
VFT_APP, VFT_DLL = 1, 2


def version_numbers(text):
    """0.04A -> (0, 4, 1, 0); 1.00 -> (1, 0, 0, 0): a letter counts from A = 1."""
    m = re.fullmatch(r"(\d+)\.(\d+)([A-Z]?)", text)
    if not m:
        return None
    return (int(m.group(1)), int(m.group(2)), ord(m.group(3)) - ord("A") + 1 if m.group(3) else 0, 0)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok


def menu_texts(rc_path):
    """Popup and item texts of the main menu as the user reads them (no '&'),
    and the keys written after their tabs."""
    with open(rc_path, encoding="utf-8") as f:
        rc = f.read()
    menu = rc[rc.index("IDR_MAINMENU MENU"):rc.index("IDR_ACCEL")]
    texts, keys = [], []
    for text in re.findall(r'(?:POPUP|MENUITEM)\s+"([^"]*)"', menu):
        label, _, key = text.partition("\\t")
        texts.append(label.replace("&", "").removesuffix("..."))
        if key:
            keys.append(key)
    return texts, keys


def check_program(check, name, data, arch, kind):
    try:
        image = pe.Pe(data)
    except pe.PeError as e:
        check.expect(False, f"{name}: not a PE file ({e})")
        return None
    check.expect(pe.MACHINES.get(image.machine) == arch, f"{name}: machine 0x{image.machine:04X}, not {arch}")
    check.expect(image.timestamp == 0, f"{name}: link time 0x{image.timestamp:08X} in the PE header")
    check.expect(all(s == 0 for s in image.debug_stamps()), f"{name}: time stamps in the debug directory")
    resources, stamps = image.resources()
    check.expect(all(s == 0 for s in stamps), f"{name}: time stamps in the resource directory")
    for dll in image.imported_dlls():
        check.expect(dll.lower() in SYSTEM_DLLS, f"{name}: imports {dll}, which Windows does not bring")
    exports = image.export_directory()
    if kind == VFT_DLL:
        if check.expect(exports is not None, f"{name}: no export table"):
            check.expect(exports[0] == 0, f"{name}: time stamp in the export directory")
            missing = ENTRY_POINTS - set(exports[1])
            check.expect(not missing, f"{name}: does not export {sorted(missing)}")
    else:
        check.expect(image.subsystem == 2, f"{name}: subsystem {image.subsystem}, not a GUI program")
    try:
        return pe.version_info(image)
    except pe.PeError as e:
        check.expect(False, f"{name}: version resource: {e}")
        return None


def check_version(check, name, info, kind, expected):
    if info is None:
        return
    check.expect(info.translations == [(0x0411, 932)], f"{name}: translation {info.translations}, not 0411/932")
    check.expect(list(info.strings) == [BLOCK], f"{name}: string blocks {list(info.strings)}, not [{BLOCK}]")
    fields = info.strings.get(BLOCK, {})
    for field, value in expected.items():
        check.expect(fields.get(field) == value, f"{name}: {field} is {fields.get(field)!r}, not {value!r}")
    numbers = version_numbers(fields.get("FileVersion", ""))
    check.expect(info.file_version == numbers, f"{name}: file version {info.file_version} for the text {fields.get('FileVersion')!r}")
    check.expect(info.product_version == version_numbers(fields.get("ProductVersion", "")),
                 f"{name}: product version {info.product_version} for the text {fields.get('ProductVersion')!r}")
    check.expect(info.file_type == kind, f"{name}: file type {info.file_type}, not {kind}")


def check_readme(check, data, source_dir):
    try:
        text = data.decode("cp932")
    except UnicodeDecodeError as e:
        check.expect(False, f"readme.txt: not CP932 at byte {e.start}")
        return
    check.expect(text.endswith("\r\n"), "readme.txt: the last line has no CRLF")
    bare = [i for i, c in enumerate(text) if (c == "\n" and text[i - 1:i] != "\r") or (c == "\r" and text[i + 1:i + 2] != "\n")]
    check.expect(not bare, f"readme.txt: {len(bare)} line ends that are not CRLF, the first at character {bare[:1]}")
    texts, keys = menu_texts(os.path.join(source_dir, "res", "zubo.rc"))
    check.expect(len(texts) > 5, "res/zubo.rc: no menu found")
    for menu_text in texts + keys:
        check.expect(menu_text in text, f"readme.txt: does not name the menu command or key {menu_text!r}")
    for word in FILES + ["-lhd-", "右クリック", "ダブルクリック", "Windows 10", "Windows 11", "アンインストール",
                         "ライセンス", "履歴", "UNLHA32.DLL のロードに失敗しました"]:
        check.expect(word in text, f"readme.txt: does not mention {word!r}")


def main(argv):
    if len(argv) != 4 or argv[2] not in ("x86", "x64"):
        raise SystemExit(__doc__)
    path, arch, source_dir = argv[1], argv[2], argv[3]
    check = Check()
    version = re.search(r"zubo-(.+)-(x86|x64)\.zip$", os.path.basename(path))
    check.expect(version and version.group(2) == arch, f"{path}: not named zubo-<version>-{arch}.zip")
    version = version.group(1) if version else None

    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        expected = ["zubo/"] + ["zubo/" + f for f in FILES]
        check.expect(names == expected, f"entries {names}, not {expected}")
        check.expect(len({i.date_time for i in infos}) == 1, "the entries carry different dates")
        for i in infos:
            mode = i.external_attr >> 16
            want = 0o40755 if i.filename.endswith("/") else 0o100644
            check.expect(i.create_system == 3 and mode == want, f"{i.filename}: mode {oct(mode)}, not {oct(want)}")
            check.expect(not i.extra, f"{i.filename}: extra fields {i.extra!r}")
        contents = {n[len("zubo/"):]: z.read(n) for n in names if n in expected and not n.endswith("/")}

    if "zubo.exe" in contents:
        info = check_program(check, "zubo.exe", contents["zubo.exe"], arch, VFT_APP)
        check_version(check, "zubo.exe", info, VFT_APP,
                      {"ProductName": "Zubo", "FileVersion": version, "ProductVersion": version,
                       "OriginalFilename": "zubo.exe", "InternalName": "zubo",
                       "FileDescription": "Zubo - ファイルとフォルダを LZH 書庫に纏めるツール"})
    if "UNLHA32.DLL" in contents:
        info = check_program(check, "UNLHA32.DLL", contents["UNLHA32.DLL"], arch, VFT_DLL)
        check_version(check, "UNLHA32.DLL", info, VFT_DLL,
                      {"ProductName": "UNLHA32.DLL", "FileVersion": "1.00", "ProductVersion": "1.00",
                       "OriginalFilename": "UNLHA32.DLL", "InternalName": "UNLHA32",
                       "FileDescription": "LZH 書庫ライブラリ"})
    if "readme.txt" in contents:
        check_readme(check, contents["readme.txt"], source_dir)
    if "zubo.hlp" in contents:
        check.expect(contents["zubo.hlp"][:4] == b"\x3f\x5f\x03\x00", "zubo.hlp: not a WinHelp file")
    if "zubo.html" in contents:
        html = contents["zubo.html"].decode("utf-8", "replace")
        check.expect(html.startswith("<!DOCTYPE html>") and '<section id="install">' in html and
                     '<section id="keyword-index">' in html, "zubo.html: not the help page with its installing topic and index")

    for failure in check.failures:
        print(f"FAIL: {os.path.basename(path)}: {failure}")
    if not check.failures:
        print(f"PASS: {os.path.basename(path)}")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
