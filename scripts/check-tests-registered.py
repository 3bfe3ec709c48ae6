#!/usr/bin/env python3
"""Fails when a test program that the source tree holds registers no test.

A test folder whose programs are left out by the build (a missing package,
or a folder added before CTest is set up) would otherwise pass unseen: ctest
only runs what was registered. Every tests/<dir>/<name>_test.cpp is the
program <dir>_<name>, every tests/app/<name>_qttest.cpp the program
app_<name>; each must be the command of at least one registered test.

Usage: check-tests-registered.py BUILD_DIR [SOURCE_DIR]
"""
import json
import os
import subprocess
import sys


def expected_programs(source_dir):
    """{program name: source path} of the test programs of a Linux build."""
    tests = os.path.join(source_dir, "tests")
    programs = {}
    for folder in sorted(os.listdir(tests)):
        path = os.path.join(tests, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext != ".cpp":
                continue
            # Tests of the Windows places run only in the Windows build.
            if stem.endswith("_windows_test"):
                continue
            if stem.endswith("_qttest"):
                programs[f"app_{stem}"] = os.path.join("tests", folder, name)
            elif stem.endswith("_test"):
                programs[f"{folder}_{stem}"] = os.path.join("tests", folder, name)
    return programs


def registered_programs(build_dir):
    """Counts of registered tests by the program each runs."""
    shown = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    counts = {}
    for test in json.loads(shown).get("tests", []):
        command = test.get("command") or []
        if command:
            program = os.path.basename(command[0])
            counts[program] = counts.get(program, 0) + 1
    return counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    source_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..")
    counts = registered_programs(build_dir)
    missing = [(p, src) for p, src in expected_programs(source_dir).items() if counts.get(p, 0) == 0]
    for program, source in missing:
        print(f"check-tests: {source} registers no test in {build_dir} (program {program})")
    if missing:
        print("check-tests: a folder's tests are not built; the configure step says why "
              "(a missing package: run scripts/install-deps)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
