#!/usr/bin/env python3
"""Checks the universal macOS files that scripts/cross-macos leaves in a directory.

Each binary must hold exactly an arm64 and an x86_64 slice, each slice must be built for macOS
with 14.2 as its oldest version and carry the linker's ad hoc code signature that matches its
content (its pages up to the code limit, its identifier, its executable segment),
audiosnap must load exactly the libraries and import exactly the platform calls of the macOS
layer, and audiosnap-read no framework. The release archive must hold exactly those binaries in
bin/, their manual pages in share/man/man1/, the records library's development install (as the
arm64 tree installs it, with the universal library in place of that slice's), the README and the
licence, all as the repository and the build have them and dated by SOURCE_DATE_EPOCH (else the
last commit's time). Every failure names the
file, the slice and what was found; the exit status is 1 when there is any.

usage: check_binaries.py DIRECTORY [LLVM_BIN]
"""

import glob
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

ARCHITECTURES = ["arm64", "x86_64"]
CPU_TYPES = {0x0100000C: "arm64", 0x01000007: "x86_64"}
PLATFORM_MACOS = 1
MINIMUM_MACOS = (14, 2, 0)

LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
LC_VERSION_MIN_MACOSX = 0x24
DYLIB_COMMANDS = {0xC, 0x20, 0x80000018, 0x8000001F, 0x80000023}

FRAMEWORKS = "/System/Library/Frameworks/"
CORE_AUDIO = FRAMEWORKS + "CoreAudio.framework/Versions/A/CoreAudio"
CORE_FOUNDATION = FRAMEWORKS + "CoreFoundation.framework/Versions/A/CoreFoundation"
LIBOBJC = "/usr/lib/libobjc.A.dylib"
LIBCXX = "/usr/lib/libc++.1.dylib"
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"

LIBRARIES = {
    "audiosnap": {CORE_AUDIO, CORE_FOUNDATION, LIBOBJC, LIBCXX, LIBSYSTEM},
    "audiosnap-read": {LIBCXX, LIBSYSTEM},
}

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ARCHIVE_TEXTS = ["README.md", "LICENSE"]

# What the macOS layer imports from each library that only it uses, exactly; from libSystem,
# which the whole program uses, the layer's own calls must be among the imports.
LAYER_IMPORTS = {
    "CoreAudio": {
        "_AudioObjectGetPropertyData",
        "_AudioObjectGetPropertyDataSize",
        "_AudioObjectSetPropertyData",
    },
    # The layer reads each Info.plist itself and hands CoreFoundation only its bytes: no bundle
    # or URL call, which would open and read whatever lies at the path.
    "CoreFoundation": {
        "_CFDataCreate",
        "_CFDictionaryGetTypeID",
        "_CFDictionaryGetValue",
        "_CFGetTypeID",
        "_CFPropertyListCreateWithData",
        "_CFRelease",
        "_CFStringGetBytes",
        "_CFStringGetLength",
        "_CFStringGetTypeID",
        "_kCFAllocatorDefault",
        "_kCFBundleIdentifierKey",
    },
    "libobjc": {"_objc_autoreleasePoolPop", "_objc_autoreleasePoolPush"},
}
# The Info.plist reads are the layer's own: stat before any open, then open, fstat and read. On
# x86_64 the file-status calls carry their 64-bit-inode variant's suffix ($INODE64).
LAYER_SYSTEM_IMPORTS = {"_proc_pidpath", "_stat", "_open", "_fstat", "_read"}
IMPORT_SOURCES = {"CoreAudio", "CoreFoundation", "libobjc", "libc++", "libSystem"}

# Code signature blobs (big-endian).
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
CS_EXECSEG_MAIN_BINARY = 0x1
CS_SUPPORTSEXECSEG = 0x20400  # the first code directory version with the executable segment
MH_EXECUTE = 2
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


class Checker:
    def __init__(self, llvm_bin):
        self.llvm_bin = llvm_bin
        self.failures = []

    def fail(self, where, what):
        self.failures.append(f"{where}: {what}")

    def tool(self, name, *arguments):
        result = subprocess.run(
            [os.path.join(self.llvm_bin, name), *arguments], capture_output=True, text=True
        )
        if result.returncode != 0:
            raise RuntimeError(f"{name} {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout

    def architectures(self, path, name):
        found = sorted(self.tool("llvm-lipo", "-archs", path).split())
        if found != ARCHITECTURES:
            self.fail(name, f"slices {' '.join(found) or 'none'}, not exactly arm64 and x86_64")
        return found

    def check_binary(self, directory, name):
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            self.fail(name, "missing")
            return
        self.architectures(path, name)
        data = open(path, "rb").read()
        for architecture, image in slices(data):
            where = f"{name} [{architecture}]"
            commands = load_commands(image)
            self.check_build_version(where, commands)
            self.check_signature(where, name, image, commands)
            self.check_libraries(where, name, commands)
            if name == "audiosnap":
                self.check_imports(where, path, architecture)

    def check_build_version(self, where, commands):
        versions = [body for command, body in commands if command == LC_BUILD_VERSION]
        if len(versions) != 1:
            self.fail(where, f"{len(versions)} LC_BUILD_VERSION commands, not one")
            return
        platform, minos, sdk = struct.unpack_from("<III", versions[0])
        if platform != PLATFORM_MACOS:
            self.fail(where, f"LC_BUILD_VERSION platform {platform}, not macOS ({PLATFORM_MACOS})")
        if unpack_version(minos) != MINIMUM_MACOS:
            self.fail(where, f"LC_BUILD_VERSION minos {version_text(minos)}, not 14.2")
        if any(command == LC_VERSION_MIN_MACOSX for command, _ in commands):
            self.fail(where, "an LC_VERSION_MIN_MACOSX command beside LC_BUILD_VERSION")

    def check_signature(self, where, name, image, commands):
        signatures = [body for command, body in commands if command == LC_CODE_SIGNATURE]
        if len(signatures) != 1:
            self.fail(where, f"{len(signatures)} LC_CODE_SIGNATURE commands, not one")
            return
        offset, size = struct.unpack_from("<II", signatures[0])
        problem = code_directory_problem(image, commands, offset, size, name)
        if problem:
            self.fail(where, f"code signature: {problem}")

    def check_archive(self, directory):
        found = glob.glob(os.path.join(directory, "audiosnap-*-macos-universal.tar.gz"))
        if len(found) != 1:
            self.fail("release archive", f"{len(found)} in {directory}, not one")
            return
        where = os.path.basename(found[0])
        top = where[: -len(".tar.gz")]
        expected = {f"{top}/bin/{name}": (0o755, os.path.join(directory, name)) for name in LIBRARIES}
        for name in LIBRARIES:
            page = f"share/man/man1/{name}.1"
            expected[f"{top}/{page}"] = (0o644, os.path.join(SOURCE, "man", f"{name}.1"))
        for text in ARCHIVE_TEXTS:
            expected[f"{top}/{text}"] = (0o644, os.path.join(SOURCE, text))
        with tempfile.TemporaryDirectory() as development, tarfile.open(found[0]) as archive:
            self.install_development(directory, development)
            for base, _, names in os.walk(development):
                for name in names:
                    path = os.path.join(base, name)
                    if name == "libaudiosnap_records.a":
                        path = os.path.join(directory, name)
                    relative = os.path.relpath(os.path.join(base, name), development)
                    expected[f"{top}/{relative}"] = (0o644, path)
            members = archive.getmembers()
            files = {member.name: member for member in members if member.isfile()}
            for name in sorted(set(files) ^ set(expected)):
                self.fail(where, f"{'holds' if name in files else 'lacks'} {name}")
            stamp = source_date_epoch()
            for member in members:
                if stamp is not None and member.mtime != stamp:
                    self.fail(where, f"{member.name} is dated {member.mtime}, not {stamp} "
                              "(SOURCE_DATE_EPOCH, else the last commit's time)")
                if (member.uid, member.gid) != (0, 0):
                    self.fail(where, f"{member.name} belongs to {member.uid}:{member.gid}")
                if member.isdir() and member.mode != 0o755:
                    self.fail(where, f"{member.name}/ has mode {member.mode:o}")
                elif not member.isfile() and not member.isdir():
                    self.fail(where, f"{member.name} is neither a file nor a directory")
            for name, (mode, source) in expected.items():
                member = files.get(name)
                if member is None:
                    continue
                if member.mode != mode:
                    self.fail(where, f"{name} has mode {member.mode:o}, not {mode:o}")
                with open(source, "rb") as original:
                    if archive.extractfile(member).read() != original.read():
                        self.fail(where, f"{name} differs from {os.path.relpath(source)}")

    def install_development(self, directory, prefix):
        """The development component as the arm64 build tree installs it under `prefix`."""
        result = subprocess.run(["cmake", "--install", os.path.join(directory, "arm64"),
                                 "--component", "development", "--prefix", prefix],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.fail("release archive", f"cannot install the development component: "
                      f"{result.stderr.strip()}")

    def check_hidden(self, path, name):
        """Every symbol of the records' own (mangled, they name the namespace as 9audiosnap) that
        the library defines is a private external, so a shared object that links it exports none
        of them."""
        for architecture in ARCHITECTURES:
            listing = self.tool("llvm-nm", "-m", "--defined-only", f"--arch={architecture}", path)
            for line in listing.splitlines():
                if "9audiosnap" in line and " external " in line and "private external" not in line:
                    self.fail(f"{name} [{architecture}]", f"exports {line.split()[-1]}")

    def check_libraries(self, where, name, commands):
        found = [dylib_name(body) for command, body in commands if command in DYLIB_COMMANDS]
        expected = LIBRARIES[name]
        if sorted(found) != sorted(expected):
            loaded = ", ".join(found) or "nothing"
            self.fail(where, f"loads {loaded}; expected exactly {', '.join(sorted(expected))}")

    def check_imports(self, where, path, architecture):
        imports = {}
        for line in self.tool("llvm-nm", "-m", "-u", f"--arch={architecture}", path).splitlines():
            # "(undefined) external _CFRelease (from CoreFoundation)"
            if "(from " not in line:
                self.fail(where, f"an import without its library: {line.strip()}")
                continue
            symbol = line.split("(from ")[0].split()[-1]
            source = line.rsplit("(from ", 1)[1].rstrip(")")
            imports.setdefault(source, set()).add(symbol)
        for source in sorted(set(imports) - IMPORT_SOURCES):
            self.fail(where, f"imports from {source}: {', '.join(sorted(imports[source]))}")
        for source, expected in LAYER_IMPORTS.items():
            found = imports.get(source, set())
            if found != expected:
                missing = sorted(expected - found)
                extra = sorted(found - expected)
                self.fail(
                    where,
                    f"imports from {source}: missing {', '.join(missing) or 'nothing'}, "
                    f"unexpected {', '.join(extra) or 'nothing'}",
                )
        system = {symbol.split("$")[0] for symbol in imports.get("libSystem", set())}
        missing = sorted(LAYER_SYSTEM_IMPORTS - system)
        if missing:
            self.fail(where, f"does not import {', '.join(missing)} from libSystem")


def source_date_epoch():
    """The time that dates every packed file, as scripts/cross-macos takes it, or None when
    neither the environment nor git tells it."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    result = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def slices(data):
    """(architecture, bytes) for each slice of a universal file, or the one of a thin file."""
    magic = struct.unpack_from(">I", data)[0]
    if magic not in (0xCAFEBABE, 0xCAFEBABF):
        return [(CPU_TYPES.get(struct.unpack_from("<i", data, 4)[0] & 0xFFFFFFFF, "?"), data)]
    count = struct.unpack_from(">I", data, 4)[0]
    result = []
    for index in range(count):
        if magic == 0xCAFEBABE:
            cpu, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + index * 20)
        else:
            cpu, _, offset, size, _, _ = struct.unpack_from(">iiQQII", data, 8 + index * 32)
        result.append((CPU_TYPES.get(cpu & 0xFFFFFFFF, hex(cpu)), data[offset : offset + size]))
    return result


def load_commands(image):
    if struct.unpack_from("<I", image)[0] != 0xFEEDFACF:
        raise RuntimeError("not a 64-bit Mach-O image")
    count = struct.unpack_from("<I", image, 16)[0]
    offset = 32
    commands = []
    for _ in range(count):
        command, size = struct.unpack_from("<II", image, offset)
        commands.append((command, image[offset + 8 : offset + size]))
        offset += size
    return commands


def dylib_name(body):
    name_offset = struct.unpack_from("<I", body)[0] - 8
    return body[name_offset:].split(b"\0", 1)[0].decode()


def unpack_version(value):
    return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


def version_text(value):
    return ".".join(str(part) for part in unpack_version(value))


def code_directory_at(image, offset, size):
    """The offset in the image of the embedded signature's code directory, or a problem."""
    blob = image[offset : offset + size]
    if len(blob) < 12 or struct.unpack_from(">I", blob)[0] != CSMAGIC_EMBEDDED_SIGNATURE:
        return None, "no embedded signature"
    count = struct.unpack_from(">I", blob, 8)[0]
    for index in range(count):
        slot, at = struct.unpack_from(">II", blob, 12 + index * 8)
        if slot == 0 and struct.unpack_from(">I", blob, at)[0] == CSMAGIC_CODEDIRECTORY:
            return offset + at, None
    return None, "no code directory"


def text_segment(commands):
    """The file offset and size of the __TEXT segment, or None."""
    for command, body in commands:
        if command == LC_SEGMENT_64 and body[:16].rstrip(b"\0") == b"__TEXT":
            return struct.unpack_from("<QQ", body, 32)
    return None


def code_directory_problem(image, commands, offset, size, name):
    """Why the embedded signature is not the linker's ad hoc one over this image, or None."""
    at, problem = code_directory_at(image, offset, size)
    if problem:
        return problem
    (version, flags, hash_offset, ident_offset, _, code_slots, code_limit, hash_size, hash_type,
     _, page_shift) = struct.unpack_from(">IIIIIIIBBBB", image, at + 8)
    if flags & (CS_ADHOC | CS_LINKER_SIGNED) != CS_ADHOC | CS_LINKER_SIGNED:
        return f"code directory flags {flags:#x} lack the ad hoc or the linker-signed flag"
    if hash_type not in HASHES:
        return f"unknown hash type {hash_type}"
    if code_limit != offset:
        return f"covers {code_limit} bytes, the signature starts at {offset}"
    page = 1 << page_shift
    if code_slots != -(-code_limit // page):
        return f"{code_slots} page hashes for a code limit of {code_limit} bytes in pages of {page}"
    identifier = image[at + ident_offset :].split(b"\0", 1)[0]
    if identifier != name.encode():
        return f"identifier {identifier.decode(errors='replace')!r}, not {name!r}"
    if version < CS_SUPPORTSEXECSEG:
        return f"code directory version {version:#x} has no executable segment"
    base, limit, segment_flags = struct.unpack_from(">QQQ", image, at + 64)
    text = text_segment(commands)
    main_binary = struct.unpack_from("<I", image, 12)[0] == MH_EXECUTE
    expected_flags = CS_EXECSEG_MAIN_BINARY if main_binary else 0
    if text is None or (base, limit) != text or segment_flags != expected_flags:
        return (f"executable segment at {base:#x}, {limit:#x} bytes, flags {segment_flags:#x}; "
                f"__TEXT is {text and tuple(hex(value) for value in text)}, flags "
                f"{expected_flags:#x} expected")
    for number in range(code_slots):
        start = number * page
        digest = HASHES[hash_type](image[start : min(start + page, code_limit)]).digest()
        recorded = image[at + hash_offset + number * hash_size :][:hash_size]
        if digest[:hash_size] != recorded:
            return f"page {number} does not match its hash"
    return None


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    directory = sys.argv[1]
    checker = Checker(sys.argv[2] if len(sys.argv) == 3 else "/usr/lib/llvm-16/bin")
    for name in LIBRARIES:
        checker.check_binary(directory, name)
    checker.check_archive(directory)
    library = os.path.join(directory, "libaudiosnap_records.a")
    if os.path.isfile(library):
        checker.architectures(library, "libaudiosnap_records.a")
        checker.check_hidden(library, "libaudiosnap_records.a")
    else:
        checker.fail("libaudiosnap_records.a", "missing")
    for failure in checker.failures:
        print(f"check_binaries: {failure}")
    if checker.failures:
        sys.exit(1)
    print(f"check_binaries: {', '.join(LIBRARIES)} and the records library are universal "
          "(arm64, x86_64), for macOS 14.2, signed, with the expected libraries and imports, the "
          "library's own symbols hidden; the "
          "release archive holds them with their manual pages and the records library's development "
          "files")


if __name__ == "__main__":
    main()
