#!/usr/bin/env python3
"""Compiles refused_code.cpp with the compiler and options given after "--": once with no case,
which must succeed, and once per case, which must fail with that case's diagnostic. Run against
the stand-in headers by the Linux build and against the macOS SDK by scripts/cross-macos, so
that the stand-in refuses at least what the SDK refuses.

usage: refused_code.py SOURCE -- COMPILER [OPTION...]
"""

import re
import subprocess
import sys

# The case, and its diagnostic as clang or GCC words it.
CASES = {
    "NULL_ADDRESS": r"nonnull\]",
    "NULL_SIZE": r"nonnull\]",
    "NULL_DATA": r"nonnull\]",
    "NULL_SET_DATA": r"nonnull\]",
    "SCOPE_COMPARED_WITH_SELECTOR": r"(enum-compare|anon-enum-enum-conversion)\]",
    "SELECTORS_OF_TWO_GROUPS_COMPARED": r"(enum-compare|anon-enum-enum-conversion)\]",
    "STATUS_COMPARED_WITH_SCOPE": r"(enum-compare|anon-enum-enum-conversion)\]",
    "SELECTOR_COMBINED_WITH_SCOPE": r"enum-enum-conversion\]",
    "FORMAT_AS_AN_INDEX": r"CFPropertyListFormat ?\*",
    "NAMED_RANGE": r"typedef.{0,12}CFRange",
}
OPTIONS = ["-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fsyntax-only"]


def compile_case(command, source, case):
    defines = [f"-DREFUSED_{case}"] if case else []
    return subprocess.run(
        [*command, *OPTIONS, *defines, source], capture_output=True, text=True
    )


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__.strip().splitlines()[-1])
    source, command = sys.argv[1], sys.argv[3:]
    failures = []
    baseline = compile_case(command, source, None)
    if baseline.returncode != 0:
        failures.append(f"the allowed uses do not compile:\n{baseline.stderr}")
    for case, diagnostic in CASES.items():
        result = compile_case(command, source, case)
        if result.returncode == 0:
            failures.append(f"{case}: compiles")
        elif not re.search(diagnostic, result.stderr):
            failures.append(f"{case}: fails without /{diagnostic}/:\n{result.stderr}")
    for failure in failures:
        print(f"refused_code: {failure}")
    if failures:
        sys.exit(1)
    print(f"refused_code: {len(CASES)} refused uses refused by {command[0]}")


if __name__ == "__main__":
    main()
