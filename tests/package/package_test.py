#!/usr/bin/env python3
"""Checks what scripts/package leaves as Debian would, and runs the packaged tool.

usage: package_test.py PACKAGE_DIR [unittest arguments]

PACKAGE_DIR holds the Debian package, the release archive and the build they came from. The
package is checked with lintian, its contents, ownership and Depends are read with dpkg-deb, and
it is unpacked with dpkg -x into a temporary root (never installed into the machine), whose
usr/bin/audiosnap --once runs against a private PulseAudio daemon with a recording client.
"""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import linux_audio_test as e2e  # noqa: E402

PACKAGE_DIR = None
TOOLS = ("audiosnap", "audiosnap-read")
unpacked = None  # the temporary root the package is unpacked into


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True, **kwargs).stdout


def project_version():
    with open(os.path.join(PACKAGE_DIR, "build", "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:STATIC="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("the package build has no project version")


def architecture():
    return run(["dpkg", "--print-architecture"]).decode().strip()


def deb_path():
    return os.path.join(PACKAGE_DIR, "audiosnap_%s_%s.deb" % (project_version(), architecture()))


def archive_path():
    return os.path.join(PACKAGE_DIR, "audiosnap-%s-linux-%s.tar.gz"
                        % (project_version(), architecture()))


def field(name):
    return run(["dpkg-deb", "--field", deb_path(), name]).decode().strip()


def read_source(relative):
    with open(os.path.join(SOURCE, relative), "rb") as source:
        return source.read()


def digest(data):
    return hashlib.sha256(data).hexdigest()


def setUpModule():
    global unpacked
    unpacked = tempfile.mkdtemp(prefix="audiosnap-package-")
    run(["dpkg", "-x", deb_path(), unpacked])
    e2e.BINARY = os.path.join(unpacked, "usr", "bin", "audiosnap")


def tearDownModule():
    shutil.rmtree(unpacked, True)


class Lintian(unittest.TestCase):
    def test_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info",
                                 "--show-overrides", deb_path()],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        said = result.stdout.decode()
        sys.stdout.write("lintian: %s\n" % (said.strip().replace("\n", "\nlintian: ")
                                           if said.strip() else "nothing"))
        self.assertEqual(result.returncode, 0, said + result.stderr.decode())
        self.assertFalse([line for line in said.splitlines() if line[:2] in ("E:", "W:")])


class Contents(unittest.TestCase):
    def entries(self):
        """Path -> (mode, owner) of every member, as dpkg-deb --contents lists them."""
        listing = {}
        for line in run(["dpkg-deb", "--contents", deb_path()]).decode().splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            listing[path.split(" -> ")[0]] = (mode, owner)
        return listing

    def test_files_modes_and_owners(self):
        expected = {
            "./usr/bin/audiosnap": "-rwxr-xr-x",
            "./usr/bin/audiosnap-read": "-rwxr-xr-x",
            "./usr/share/man/man1/audiosnap.1.gz": "-rw-r--r--",
            "./usr/share/man/man1/audiosnap-read.1.gz": "-rw-r--r--",
            "./usr/share/doc/audiosnap/copyright": "-rw-r--r--",
            "./usr/share/doc/audiosnap/changelog.gz": "-rw-r--r--",
        }
        listing = self.entries()
        files = {path: mode for path, (mode, _) in listing.items() if not path.endswith("/")}
        self.assertEqual(files, expected)
        for path, (mode, owner) in listing.items():
            self.assertEqual(owner, "root/root", path)
            if path.endswith("/"):
                self.assertEqual(mode, "drwxr-xr-x", path)

    def test_version_is_the_project_version(self):
        self.assertEqual(field("Version"), project_version())
        self.assertEqual(field("Architecture"), architecture())

    def test_manual_pages_are_those_of_the_repository(self):
        for tool in TOOLS:
            with gzip.open(os.path.join(unpacked, "usr/share/man/man1/%s.1.gz" % tool)) as page:
                self.assertEqual(page.read(), read_source("man/%s.1" % tool), tool)

    def test_copyright_is_machine_readable_and_holds_the_licence(self):
        with open(os.path.join(unpacked, "usr/share/doc/audiosnap/copyright")) as source:
            copyright = source.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        licence = read_source("LICENSE").decode()
        holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
        self.assertIn("\nFiles: *\nCopyright: %s\nLicense: Expat\n" % holder, copyright)
        body = licence.split("\n\n", 2)[2].strip()
        indented = "\n".join(" " + (line or ".") for line in body.split("\n"))
        self.assertTrue(copyright.rstrip("\n").endswith(indented))

    def test_tools_are_stripped(self):
        for tool in TOOLS:
            sections = run(["readelf", "-S", "-W", os.path.join(unpacked, "usr/bin", tool)])
            names = set(re.findall(r"\] (\.\S+)", sections.decode()))
            self.assertFalse({".symtab", ".comment"} & names, tool)
            self.assertFalse([name for name in names if name.startswith(".debug")], tool)


class Depends(unittest.TestCase):
    """Depends must name exactly the packages whose shared libraries the tools link."""

    @staticmethod
    def owner_of(path):
        # A merged /usr reaches a library under /lib and /usr/lib; dpkg knows one of them.
        for candidate in (path, re.sub(r"^/usr/", "/", path), "/usr" + path):
            result = subprocess.run(["dpkg-query", "-S", candidate], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            if result.returncode == 0:
                return result.stdout.decode().split(":", 1)[0]
        raise AssertionError("no package holds %s" % path)

    def test_depends_follow_the_linked_libraries(self):
        owners = set()
        for tool in TOOLS:
            binary = os.path.join(unpacked, "usr/bin", tool)
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                                run(["readelf", "-d", binary]).decode())
            # ldd also lists the libraries' own libraries: only the tool's are its to depend on.
            resolved = {os.path.basename(path): path for path in
                        re.findall(r"^\s*(?:\S+ => )?(/\S+) \(0x", run(["ldd", binary]).decode(),
                                   re.M)}
            for soname in needed:
                self.assertIn(soname, resolved, tool)
                owners.add(self.owner_of(resolved[soname]))
        depends = field("Depends")
        sys.stdout.write("Depends: %s\n" % depends)
        entries = [entry.strip() for entry in depends.split(",")]
        for entry in entries:
            self.assertRegex(entry, r"^[a-z0-9.+-]+ \(>= [^)]+\)$")
        self.assertEqual({entry.split()[0] for entry in entries}, owners)
        self.assertIn("libc6", owners)


class Archive(unittest.TestCase):
    def test_members(self):
        top = "audiosnap-%s-linux-%s" % (project_version(), architecture())
        expected = {
            top + "/bin/audiosnap": 0o755, top + "/bin/audiosnap-read": 0o755,
            top + "/share/man/man1/audiosnap.1": 0o644,
            top + "/share/man/man1/audiosnap-read.1": 0o644,
            top + "/README.md": 0o644, top + "/LICENSE": 0o644,
        }
        with tarfile.open(archive_path()) as archive:
            members = archive.getmembers()
            files = {member.name: member.mode for member in members if member.isfile()}
            self.assertEqual(files, expected)
            for member in members:
                self.assertEqual((member.uid, member.gid), (0, 0), member.name)
                self.assertTrue(member.isfile() or member.isdir(), member.name)
                if member.isdir():
                    self.assertEqual(member.mode, 0o755, member.name)
            # The same stripped tools as in the package, the pages and texts of the repository.
            for tool in TOOLS:
                with open(os.path.join(unpacked, "usr/bin", tool), "rb") as packaged:
                    self.assertEqual(digest(archive.extractfile(top + "/bin/" + tool).read()),
                                     digest(packaged.read()), tool)
                self.assertEqual(archive.extractfile(top + "/share/man/man1/%s.1" % tool).read(),
                                 read_source("man/%s.1" % tool))
            for text in ("README.md", "LICENSE"):
                self.assertEqual(archive.extractfile(top + "/" + text).read(), read_source(text))


class PackagedTool(e2e.ServerTestCase):
    def test_once_lists_the_recorder_and_reads_back(self):
        recorder = self.recorder("example.recorder")
        processes = e2e.by_pid(e2e.run_once(self.server.env))
        self.assertEqual(processes[recorder.pid], {"pid": recorder.pid,
                                                   "bundleId": "example.recorder",
                                                   "isRunningInput": True})
        # The packaged reader gives the packaged tool's line back unchanged.
        line = run([e2e.BINARY, "--once"], env=self.server.env, timeout=30)
        result = subprocess.run([os.path.join(unpacked, "usr/bin/audiosnap-read")], input=line,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, line, b""))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    PACKAGE_DIR = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
