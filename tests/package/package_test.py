#!/usr/bin/env python3
"""Checks what scripts/package leaves as Debian would, and runs and builds against it.

usage: package_test.py PACKAGE_DIR [unittest arguments]

PACKAGE_DIR holds the Debian packages (the tools and the development package), the release
archive and the build they came from. The packages are checked with lintian, their contents,
ownership and fields are read with dpkg-deb, and they are unpacked with dpkg -x into a temporary
root (never installed into the machine), whose usr/bin/audiosnap --once runs against a private
PulseAudio daemon with a recording client and whose records library a host project links, as it
links the one of the archive.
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
DEV_PACKAGE = "libaudiosnap-records-dev"
# The headers a host includes and what they include, as the repository has them.
HEADER_DIR = "src/records/include/audiosnap/records/"
HEADERS = ("coding_keys.h", "process_snapshot.h", "read_error.h", "short_text.h", "snapshot.h",
           "snapshot_changes.h", "snapshot_reader.h")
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


def deb_path(package="audiosnap"):
    return os.path.join(PACKAGE_DIR, "%s_%s_%s.deb" % (package, project_version(), architecture()))


def multiarch():
    return run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).decode().strip()


def archive_path():
    return os.path.join(PACKAGE_DIR, "audiosnap-%s-linux-%s.tar.gz"
                        % (project_version(), architecture()))


def field(name, package="audiosnap"):
    return run(["dpkg-deb", "--field", deb_path(package), name]).decode().strip()


def read_source(relative):
    with open(os.path.join(SOURCE, relative), "rb") as source:
        return source.read()


def digest(data):
    return hashlib.sha256(data).hexdigest()


def setUpModule():
    global unpacked
    unpacked = tempfile.mkdtemp(prefix="audiosnap-package-")
    run(["dpkg", "-x", deb_path(), unpacked])
    run(["dpkg", "-x", deb_path(DEV_PACKAGE), unpacked])
    e2e.BINARY = os.path.join(unpacked, "usr", "bin", "audiosnap")


def tearDownModule():
    shutil.rmtree(unpacked, True)


class Lintian(unittest.TestCase):
    def test_no_error_and_no_warning(self):
        for package in ("audiosnap", DEV_PACKAGE):
            with self.subTest(package=package):
                result = subprocess.run(["lintian", "--fail-on", "error,warning",
                                         "--display-info", "--show-overrides",
                                         deb_path(package)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                said = result.stdout.decode()
                sys.stdout.write("lintian %s: %s\n" % (package, said.strip().replace(
                    "\n", "\nlintian: ") if said.strip() else "nothing"))
                self.assertEqual(result.returncode, 0, said + result.stderr.decode())
                self.assertFalse([line for line in said.splitlines()
                                  if line[:2] in ("E:", "W:")])


def entries(package="audiosnap"):
    """Path -> (mode, owner) of every member, as dpkg-deb --contents lists them."""
    listing = {}
    for line in run(["dpkg-deb", "--contents", deb_path(package)]).decode().splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        listing[path.split(" -> ")[0]] = (mode, owner)
    return listing


def check_owners_and_directories(test, listing):
    for path, (mode, owner) in listing.items():
        test.assertEqual(owner, "root/root", path)
        if path.endswith("/"):
            test.assertEqual(mode, "drwxr-xr-x", path)


def dev_files(top, arch):
    """The development package's files under `top` (./usr or the archive's directory)."""
    lib = top + "/lib/" + arch
    return ([top + "/include/audiosnap/records/" + header for header in HEADERS] +
            [lib + "/libaudiosnap_records.a"] +
            [lib + "/cmake/audiosnap/" + name for name in (
                "audiosnapConfig.cmake", "audiosnapConfigVersion.cmake",
                "audiosnapTargets.cmake", "audiosnapTargets-release.cmake")])


def build_host_against(test, prefix):
    """Builds tests/reader/install_consumer, an executable and a shared library, against the
    records library under `prefix`, and runs the executable."""
    build = tempfile.mkdtemp(prefix="audiosnap-host-")
    try:
        run(["cmake", "-S", os.path.join(SOURCE, "tests", "reader", "install_consumer"),
             "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
             "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF", "-DCMAKE_BUILD_TYPE=Release"])
        # The package found is the one under test, not one installed on the machine.
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            found = re.search(r"^audiosnap_DIR:PATH=(.*)$", cache.read(), re.M).group(1)
        test.assertTrue(os.path.realpath(found).startswith(os.path.realpath(prefix) + "/"), found)
        run(["cmake", "--build", build])
        test.assertEqual(run([os.path.join(build, "host")]), b"ok\n")
    finally:
        shutil.rmtree(build, True)

    def test_files_modes_and_owners(self):
        expected = {
            "./usr/bin/audiosnap": "-rwxr-xr-x",
            "./usr/bin/audiosnap-read": "-rwxr-xr-x",
            "./usr/share/man/man1/audiosnap.1.gz": "-rw-r--r--",
            "./usr/share/man/man1/audiosnap-read.1.gz": "-rw-r--r--",
            "./usr/share/doc/audiosnap/copyright": "-rw-r--r--",
            "./usr/share/doc/audiosnap/changelog.gz": "-rw-r--r--",
        }
        listing = entries()
        files = {path: mode for path, (mode, _) in listing.items() if not path.endswith("/")}
        self.assertEqual(files, expected)
        check_owners_and_directories(self, listing)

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


class DevelopmentPackage(unittest.TestCase):
    def test_files_modes_and_owners(self):
        expected = {path: "-rw-r--r--" for path in dev_files("./usr", multiarch())}
        expected["./usr/share/doc/%s/copyright" % DEV_PACKAGE] = "-rw-r--r--"
        expected["./usr/share/doc/%s/changelog.gz" % DEV_PACKAGE] = "-rw-r--r--"
        listing = entries(DEV_PACKAGE)
        files = {path: mode for path, (mode, _) in listing.items() if not path.endswith("/")}
        self.assertEqual(files, expected)
        check_owners_and_directories(self, listing)

    def test_fields(self):
        self.assertEqual(field("Version", DEV_PACKAGE), project_version())
        self.assertEqual(field("Architecture", DEV_PACKAGE), architecture())
        self.assertEqual(field("Source", DEV_PACKAGE), "audiosnap")
        self.assertEqual(field("Section", DEV_PACKAGE), "libdevel")
        self.assertEqual(field("Multi-Arch", DEV_PACKAGE), "same")
        # A static library: nothing to depend on at run time.
        self.assertEqual(field("Depends", DEV_PACKAGE), "")

    def test_headers_and_documents_are_those_of_the_repository(self):
        for header in HEADERS:
            with open(os.path.join(unpacked, "usr/include/audiosnap/records", header), "rb") as f:
                self.assertEqual(f.read(), read_source(HEADER_DIR + header), header)
        for name in ("copyright", "changelog.gz"):
            with open(os.path.join(unpacked, "usr/share/doc/audiosnap", name), "rb") as tools, \
                    open(os.path.join(unpacked, "usr/share/doc", DEV_PACKAGE, name), "rb") as dev:
                self.assertEqual(tools.read(), dev.read(), name)

    def test_static_library_is_stripped_of_debugging_sections_only(self):
        library = os.path.join(unpacked, "usr/lib", multiarch(), "libaudiosnap_records.a")
        self.assertNotIn(".debug", run(["readelf", "-S", "-W", library]).decode())
        self.assertIn(b"snapshotChanges", run(["nm", "-C", "--defined-only", library]))

    # The host project's shared library links the package's static library into itself, which
    # fails with a relocation error unless it was built position-independent.
    def test_a_host_builds_against_the_unpacked_package(self):
        build_host_against(self, os.path.join(unpacked, "usr"))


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
        expected.update({path: 0o644 for path in dev_files(top, multiarch())})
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
            # The development package's files, the same bytes.
            for path in dev_files(top, multiarch()):
                with open(os.path.join(unpacked, "usr", path[len(top) + 1:]), "rb") as packaged:
                    self.assertEqual(digest(archive.extractfile(path).read()),
                                     digest(packaged.read()), path)

    def test_a_host_builds_against_the_unpacked_archive(self):
        top = "audiosnap-%s-linux-%s" % (project_version(), architecture())
        where = tempfile.mkdtemp(prefix="audiosnap-archive-")
        try:
            with tarfile.open(archive_path()) as archive:
                archive.extractall(where)
            build_host_against(self, os.path.join(where, top))
        finally:
            shutil.rmtree(where, True)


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
