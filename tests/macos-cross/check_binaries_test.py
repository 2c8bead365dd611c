#!/usr/bin/env python3
"""Checks that check_binaries.py refuses a code signature that is wrong in any of the ways it
checks: each case changes one field of the real signature of a slice that scripts/cross-macos
built, and the checker must name that field. The unchanged slice must pass.

usage: check_binaries_test.py DIRECTORY
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_binaries  # noqa: E402


def put(image, at, fmt, value):
    struct.pack_into(fmt, image, at, value)


def fewer_pages(image, cd):
    put(image, cd + 28, ">I", struct.unpack_from(">I", image, cd + 28)[0] - 1)


def other_identifier(image, cd):
    ident = cd + struct.unpack_from(">I", image, cd + 20)[0]
    image[ident] = ord("X")


def not_linker_signed(image, cd):
    flags = struct.unpack_from(">I", image, cd + 12)[0]
    put(image, cd + 12, ">I", flags & ~check_binaries.CS_LINKER_SIGNED)


def not_ad_hoc(image, cd):
    flags = struct.unpack_from(">I", image, cd + 12)[0]
    put(image, cd + 12, ">I", flags & ~check_binaries.CS_ADHOC)


def older_version(image, cd):
    put(image, cd + 8, ">I", 0x20300)


def executable_segment_too_long(image, cd):
    put(image, cd + 72, ">Q", struct.unpack_from(">Q", image, cd + 72)[0] + 0x1000)


def executable_segment_moved(image, cd):
    put(image, cd + 64, ">Q", 0x1000)


def not_main_binary(image, cd):
    put(image, cd + 80, ">Q", 0)


def code_changed(image, cd):
    limit = struct.unpack_from(">I", image, cd + 32)[0]
    image[limit - 1] ^= 0xFF


# The change, and the words of the problem the checker must report.
CASES = [
    (fewer_pages, "page hashes for a code limit"),
    (other_identifier, "identifier"),
    (not_linker_signed, "linker-signed"),
    (not_ad_hoc, "ad hoc"),
    (older_version, "no executable segment"),
    (executable_segment_too_long, "executable segment"),
    (executable_segment_moved, "executable segment"),
    (not_main_binary, "executable segment"),
    (code_changed, "does not match its hash"),
]


def problems(name, image):
    checker = check_binaries.Checker("")
    checker.check_signature(name, name, bytes(image), check_binaries.load_commands(bytes(image)))
    return checker.failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    failures = []
    checked = 0
    for name in check_binaries.LIBRARIES:
        data = open(os.path.join(sys.argv[1], name), "rb").read()
        for architecture, slice_bytes in check_binaries.slices(data):
            where = f"{name} [{architecture}]"
            commands = check_binaries.load_commands(slice_bytes)
            offset, size = next(
                struct.unpack_from("<II", body)
                for command, body in commands
                if command == check_binaries.LC_CODE_SIGNATURE
            )
            cd, problem = check_binaries.code_directory_at(slice_bytes, offset, size)
            if problem:
                failures.append(f"{where}: {problem}")
                continue
            found = problems(name, slice_bytes)
            if found:
                failures.append(f"{where}: the unchanged slice fails: {found}")
            for change, words in CASES:
                image = bytearray(slice_bytes)
                change(image, cd)
                found = problems(name, image)
                if not any(words in problem for problem in found):
                    failures.append(f"{where}, {change.__name__}: reported {found or 'nothing'}, "
                                    f"not /{words}/")
                checked += 1
    for failure in failures:
        print(f"check_binaries_test: {failure}")
    if failures:
        sys.exit(1)
    print(f"check_binaries_test: {checked} changed signatures refused")


if __name__ == "__main__":
    main()
