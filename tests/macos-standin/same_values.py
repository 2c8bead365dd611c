#!/usr/bin/env python3
"""Holds the stand-in headers' constants to the platform's: every enumerator written
`kName = number` and every `#define NAME number` in the stand-in headers must have that value
in the headers that the compiler given after "--" reads (the macOS SDK, in scripts/cross-macos).
One deliberately wrong value must fail to compile, so that the check shows it can fail.

usage: same_values.py STANDIN_INCLUDE_DIR -- COMPILER [OPTION...]
"""

import os
import re
import subprocess
import sys
import tempfile

HEADERS = ["CoreAudio/AudioHardware.h", "CoreFoundation/CoreFoundation.h", "libproc.h",
           "sys/resource.h"]
ENUMERATOR = re.compile(r"^\s*(k[A-Za-z0-9_]+)\s*=\s*(0x[0-9a-fA-F]+|\d+)\s*,?", re.M)
MACRO = re.compile(r"^#define\s+([A-Z][A-Z0-9_]+)\s+(0x[0-9a-fA-F]+|\d+)\s*$", re.M)


def standin_values(include):
    values = {}
    for header in HEADERS:
        with open(os.path.join(include, header), encoding="utf-8") as file:
            text = file.read()
        for name, value in ENUMERATOR.findall(text) + MACRO.findall(text):
            values[name] = int(value, 0)
    return values


def compiles(command, values):
    lines = [f"#include <{header}>" for header in HEADERS]
    lines += [f"static_assert({name} == {value}, \"{name} is not {value}\");"
              for name, value in sorted(values.items())]
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as source:
        source.write("\n".join(lines) + "\n")
    try:
        return subprocess.run([*command, "-std=c++20", "-fsyntax-only", source.name],
                              capture_output=True, text=True)
    finally:
        os.unlink(source.name)


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__.strip().splitlines()[-1])
    values = standin_values(sys.argv[1])
    command = sys.argv[3:]
    if not values:
        sys.exit("same_values: no constants found in the stand-in headers")
    result = compiles(command, values)
    if result.returncode != 0:
        print(f"same_values: the platform's headers give other values:\n{result.stderr}")
        sys.exit(1)
    name = sorted(values)[0]
    if compiles(command, {name: values[name] + 1}).returncode == 0:
        sys.exit(f"same_values: {name} == {values[name] + 1} compiled as well: nothing checked")
    print(f"same_values: {len(values)} constants of the stand-in have the platform's values")


if __name__ == "__main__":
    main()
