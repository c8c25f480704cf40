#!/usr/bin/env python3
"""Turns the guest's ctest report (JUnit XML) into a test list for ctest on
the host: one case per case of the guest's run, which replays its output and
exit code (scripts/vm/replay.sh); an end-to-end case (E2E.*, and Dist.Unpacked.*
for the unpacked release zip; DllE2E.CASE, archiver/tests/dll/case_e2e.sh) also runs
its decoders' half here, on the work its Wine half left in RESULTS/e2e/CASE
(RESULTS/e2e/ZIP/CASE).

    results.py JUNIT RESULTS REPO
Writes RESULTS/cases/ and RESULTS/CTestTestfile.cmake."""
import glob
import os
import sys
import xml.etree.ElementTree as ET

junit, results, repo = sys.argv[1:4]
cases_dir = os.path.join(results, "cases")
os.makedirs(cases_dir, exist_ok=True)
replay = os.path.join(repo, "scripts", "vm", "replay.sh")
e2e = os.path.join(repo, "tests", "e2e", "compress_e2e.sh")


def bracket(text):
    # A CMake bracket argument that no text can end early.
    eq = "="
    while "]" + eq + "]" in text:
        eq += "="
    return "[" + eq + "[" + text + "]" + eq + "]"


lines = []
root = ET.parse(junit).getroot()
for n, case in enumerate(root.iter("testcase"), 1):
    name = case.get("name")
    stem = "%04d" % n
    failed = any(case.find(tag) is not None for tag in ("failure", "error", "skipped"))
    out = case.findtext("system-out") or ""
    with open(os.path.join(cases_dir, stem + ".out"), "w", encoding="utf-8", errors="replace") as f:
        f.write(out if out.endswith("\n") or not out else out + "\n")
    with open(os.path.join(cases_dir, stem + ".status"), "w") as f:
        f.write("1\n" if failed else "0\n")
    command = ["bash", replay, cases_dir, stem]
    if name.startswith("DllE2E."):
        # The DLL's own end-to-end cases (archiver/tests/dll/names_e2e.sh).
        check = os.path.join(repo, "archiver", "tests", "dll", name.rsplit(".", 1)[1].lower() + "_e2e.sh")
        command += ["bash", check, "--check", os.path.join(results, "e2e", name.rsplit(".", 1)[1])]
    elif name.startswith("E2E."):
        command += ["bash", e2e, "--check", os.path.join(results, "e2e", name.rsplit(".", 1)[1])]
    elif name.startswith("Dist.Unpacked."):
        # An unpacked release zip's runs keep their work under the zip's name.
        arch, run = name.split(".")[2:4]
        found = glob.glob(os.path.join(results, "e2e", "zubo-*-" + arch, run))
        work = found[0] if len(found) == 1 else os.path.join(results, "e2e", "zubo-?-" + arch, run)
        command += ["bash", e2e, "--check", work]
    lines.append("add_test(%s %s)" % (bracket(name), " ".join(bracket(c) for c in command)))

with open(os.path.join(results, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
    f.write("# The guest's test run, replayed; written by scripts/vm/results.py.\n")
    f.write("\n".join(lines) + "\n")
