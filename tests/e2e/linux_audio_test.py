#!/usr/bin/env python3
"""End-to-end tests of the built tool against private PulseAudio daemons.

usage: linux_audio_test.py PATH_TO_AUDIOSNAP [unittest arguments, e.g. a test class name]
       linux_audio_test.py --groups

A run whose tests were all skipped ends with status 77; --groups prints the groups that CTest
runs side by side, one a line.
"""

import ctypes
import errno
import fcntl
import json
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pulse_server import PulseServer, PulseServerError, stop_pid  # noqa: E402

BINARY = None
# Generous bounds for things that should take about a second; they catch a hang, not slowness.
LINE_TIMEOUT = 5.0
# The signals that ask the tool to stop.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Pids from here up name no process on Linux: the tool lists a client whose process it cannot
# tell by one of them (unnamedPid in src/platform/linux/client_rules.h).
FIRST_UNNAMED_PID = 4 * 1024 * 1024
# The exit status of a run whose tests were all skipped, which CTest shows as a skipped test
# (SKIP_RETURN_CODE in tests/CMakeLists.txt).
ALL_SKIPPED_STATUS = 77


def start_as_a_host_would(closed):
    """In the child: the stop signals as exec leaves them when nothing ignores or blocks them
    (ctest may run under nohup), and the standard descriptors in `closed` closed."""
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
    for fd in closed:
        os.close(fd)


def info_plist(identifier):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
            '<key>CFBundleIdentifier</key><string>%s</string>\n</dict>\n</plist>\n' % identifier)


def binary_plist_around_nested_arrays(depth, identifier=None):
    """A binary property list with arrays nested `depth` deep: at the top, or, with an identifier,
    beside it in the top dictionary. About 0.9 MB at 100,000 levels."""
    objects = []
    if identifier is not None:
        key, value, other = (b"CFBundleIdentifier", identifier.encode("ascii"), b"Nested")
        objects = [bytes([0xD2]) + (1).to_bytes(4, "big") + (3).to_bytes(4, "big") +
                   (2).to_bytes(4, "big") + (4).to_bytes(4, "big")]
        for text in (key, value, other):
            objects.append(bytes([0x5F, 0x10, len(text)]) + text)
    first = len(objects)
    objects += [bytes([0xA1]) + (first + i + 1).to_bytes(4, "big") for i in range(depth - 1)]
    objects.append(bytes([0xA0]))
    data = bytearray(b"bplist00")
    offsets = []
    for item in objects:
        offsets.append(len(data))
        data += item
    table = len(data)
    for offset in offsets:
        data += offset.to_bytes(4, "big")
    data += bytes(6) + bytes([4, 4]) + len(objects).to_bytes(8, "big") + bytes(8)
    data += table.to_bytes(8, "big")
    return bytes(data)


class Tool:
    """One run of the tool, its standard output read line by line, standard error kept."""

    def __init__(self, env, arguments=(), closed=()):
        """`closed`: standard descriptors (0 or 2) the tool starts without."""
        self.stderr_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen([BINARY] + list(arguments), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.stderr_file,
                                        preexec_fn=lambda: start_as_a_host_would(closed))
        self.pending = b""

    def next_line(self, timeout=LINE_TIMEOUT):
        """The next line as raw bytes (line feed included), or None at end of output."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line within %.1f s" % timeout)
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                if self.pending:
                    raise AssertionError("output ends inside a line: %r" % self.pending)
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def next_snapshot(self, timeout=LINE_TIMEOUT):
        line = self.next_line(timeout)
        if line is None:
            raise AssertionError("the tool ended its output")
        return parse_line(line)

    def rest(self, timeout=LINE_TIMEOUT):
        """Everything the tool writes from here until it closes its output."""
        deadline = time.monotonic() + timeout
        data, self.pending = self.pending, b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("output still open after %.1f s" % timeout)
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return data
                data += chunk

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read()

    def stop(self):
        if self.process.poll() is None:
            stop_pid(self.process.pid)
        self.process.wait()
        self.process.stdout.close()

    def close(self):
        self.stop()
        self.stderr_file.close()


def parse_line(line):
    """One compact JSON object with a single final line feed, as a dict."""
    assert line.endswith(b"\n") and line.count(b"\n") == 1, line
    snapshot = json.loads(line.decode("utf-8"))
    assert set(snapshot) == {"timestamp", "processes"}, snapshot
    assert isinstance(snapshot["timestamp"], int)
    return snapshot


def run_once(env):
    """Runs the tool with --once: its snapshot, after checking the run's framing and exit."""
    result = subprocess.run([BINARY, "--once"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert result.returncode == 0, result.returncode
    assert result.stderr == b"", result.stderr
    assert result.stdout.count(b"\n") == 1, result.stdout
    return parse_line(result.stdout)


def namespaces_refused():
    """Why new mount and pid namespaces, which some tests make, are refused here, or None."""
    result = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "true"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=30)
    if result.returncode == 0:
        return None
    why = result.stderr.decode(errors="replace").strip() or "status %d" % result.returncode
    if not os.path.ismount("/"):
        why += (" (/ is no mount point here, as in a chroot: run the tests on a machine or in a "
                "container of their own)")
    return "unshare refused new namespaces: " + why


def by_pid(snapshot):
    return {process["pid"]: process for process in snapshot["processes"]}


class ServerTestCase(unittest.TestCase):
    """Each test gets a daemon of its own in a temporary directory, stopped by pid at the end."""

    server_class = PulseServer

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="audiosnap-e2e-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.server = self.server_class(os.path.join(self.directory, "server"))
        os.makedirs(self.server.directory)
        self.server.start()
        self.addCleanup(self.server.stop)

    def tool(self, arguments=(), closed=()):
        tool = Tool(self.server.env, arguments, closed)
        self.addCleanup(tool.close)
        return tool

    def recorder(self, application_id=None, command="pacat", device="nullsrc"):
        arguments = [command, "-r", "--raw", "--device=" + device]
        if application_id is not None:
            arguments.append("--property=application.id=" + application_id)
        return self.server.start_client(arguments, recording=True)

    def player(self, application_id=None, command="pacat", device=None):
        arguments = [command, "-p", "--raw"]
        if device is not None:
            arguments.append("--device=" + device)
        if application_id is not None:
            arguments.append("--property=application.id=" + application_id)
        with open("/dev/zero", "rb") as silence:
            return self.server.start_client(arguments, stdin=silence)

    def write_plists(self, plists):
        """Info.plist files, by path relative to the test's directory."""
        for bundle, identifier in plists.items():
            path = os.path.join(self.directory, bundle)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(info_plist(identifier))

    def install(self, relative, plists, program="pacat"):
        """A copy of `program` at `relative`, with Info.plist files. Paths are relative to the
        test's directory; bytes that are not UTF-8 come in os.fsdecode's escapes."""
        self.write_plists(plists)
        executable = os.path.join(self.directory, relative)
        os.makedirs(os.path.dirname(executable), exist_ok=True)
        shutil.copy2(shutil.which(program), executable)
        return executable

    def require_namespaces(self):
        """Skips the test for a user other than root, who may not make the namespaces; fails it
        for root where they are refused, saying why."""
        if os.geteuid() != 0:
            self.skipTest("new mount and pid namespaces need root")
        refused = namespaces_refused()
        if refused:
            self.fail(refused)

    def run_pid_namespace_scenario(self, decoy, recorder, decoy_group=""):
        """The tool's line in a pid namespace of its own (pid_namespace_scenario), the decoys
        put into `decoy_group` (a cgroup.procs file) when one is given."""
        self.require_namespaces()
        result = subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", sys.executable,
             os.path.abspath(__file__), "--pid-namespace-scenario", BINARY, decoy, recorder,
             decoy_group],
            env=self.server.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=60)
        if result.returncode != 0:
            self.fail("the scenario in a new pid namespace failed (status %d; does the kernel "
                      "refuse a new namespace here?): %s"
                      % (result.returncode, result.stderr.decode(errors="replace")))
        report = json.loads(result.stdout)
        self.assertEqual(report["decoys"], [2, 3])
        return report

    def sandboxed(self, bundle, inner_pid, identifier, owner=None, recording=True,
                  wrapper=(), env=None):
        """A recorder in a bundle of its own, at `inner_pid` (1 or 2) of a pid namespace of its
        own, declaring that pid; its pid in the tool's namespace. Its binary has a name of this
        run's own: a sandboxed recorder of another run, or any other process with that pid in its
        namespace and running that binary, would be one more candidate for the pairing."""
        executable = self.install(bundle + "/Contents/MacOS/sandboxed-%d" % os.getpid(),
                                  {bundle + "/Contents/Info.plist": owner or "owner." + identifier})
        record = [executable, "-r" if recording else "-p", "--raw",
                  "--property=application.id=" + identifier]
        record += ["--device=nullsrc"] if recording else ["/dev/zero"]
        unshare = list(wrapper) + ["unshare", "--pid", "--fork", "--mount-proc"]
        if inner_pid == 1:
            command = unshare + record
        else:
            command = unshare + ["sh", "-c", '"$@" & wait', "sh"] + record
        before = {entry["index"] for entry in self.server.listing("clients")}
        process = subprocess.Popen(command, env=env or self.server.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        # The first process of a pid namespace ignores SIGTERM; the whole group goes at once.
        self.addCleanup(lambda: (os.killpg(process.pid, signal.SIGKILL), process.wait()))
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            added = [entry for entry in self.server.listing("clients")
                     if entry["index"] not in before and
                     entry["properties"].get("application.id") == identifier]
            running = {output["client"] for output in self.server.listing("source-outputs")
                       if not output["corked"]}
            playing = {output["client"] for output in self.server.listing("sink-inputs")}
            if added and str(added[0]["index"]) in (running if recording else playing):
                break
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("no recorder at pid %d of a pid namespace of its own (does the kernel "
                          "refuse a new namespace here?)" % inner_pid)
            time.sleep(0.02)
        self.assertEqual(added[0]["properties"]["application.process.id"], str(inner_pid))
        inner = children(process.pid)[0]
        return inner if inner_pid == 1 else children(inner)[0]

    def wait_for_snapshot(self, tool, predicate, lines=4):
        for _ in range(lines):
            snapshot = tool.next_snapshot()
            if predicate(snapshot):
                return snapshot
        self.fail("no snapshot in %d lines met the condition" % lines)


class NoServer(unittest.TestCase):
    """Whatever stands where the server should be, one empty line, exit 0, nothing on stderr."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="audiosnap-e2e-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        runtime = os.path.join(self.directory, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        for name in ("PULSE_SERVER", "PULSE_COOKIE", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        # No cookie anywhere, and the client library asked to log everything it does.
        self.env.update({"HOME": os.path.join(self.directory, "home"), "XDG_RUNTIME_DIR": runtime,
                         "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"), "PULSE_LOG": "4"})

    def check_empty(self, env):
        snapshot = run_once(env)
        self.assertEqual(snapshot["processes"], [])

    def test_default_server_lookup_finds_nothing(self):
        self.check_empty(self.env)

    def test_missing_socket(self):
        self.check_empty(dict(self.env, PULSE_SERVER="unix:" + self.directory + "/none"))

    def test_stale_socket(self):
        path = os.path.join(self.directory, "stale")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.close()  # the file stays, nobody listens
        self.check_empty(dict(self.env, PULSE_SERVER="unix:" + path))

    def test_socket_that_closes_at_once(self):
        path = os.path.join(self.directory, "closing")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(8)
        self.addCleanup(listener.close)
        child = os.fork()
        if child == 0:
            try:
                listener.settimeout(20)
                while True:
                    connection, _ = listener.accept()
                    connection.sendall(b"\xff" * 64)  # not the protocol
                    connection.close()
            finally:
                os._exit(0)
        self.addCleanup(lambda: (stop_pid(child)))
        self.check_empty(dict(self.env, PULSE_SERVER="unix:" + path))

    def test_running_without_a_server_keeps_writing_lines(self):
        tool = Tool(dict(self.env, PULSE_SERVER="unix:" + self.directory + "/none"))
        self.addCleanup(tool.close)
        for _ in range(2):
            self.assertEqual(tool.next_snapshot()["processes"], [])
        tool.stop()
        self.assertEqual(tool.stderr(), b"")


class CommandLineAnswers(unittest.TestCase):
    """--help and --version answer on standard output and end the tool, with or without
    --once beside them, before any poll and without a sound server."""

    def run_tool(self, arguments, stdout=subprocess.PIPE):
        result = subprocess.run([BINARY] + arguments, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=LINE_TIMEOUT,
                                env=dict(os.environ, PULSE_SERVER="unix:/nonexistent"))
        self.assertEqual(result.returncode, 0, arguments)
        self.assertEqual(result.stderr, b"", arguments)
        return result.stdout

    def test_answers_instead_of_polling(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "CMakeLists.txt")) as source:
            version = next(line.split("VERSION")[1].split()[0] for line in source
                           if line.startswith("project(audiosnap VERSION"))
        for arguments in (["--version"], ["--once", "--version"], ["x", "--version", "--once"]):
            self.assertEqual(self.run_tool(arguments), b"audiosnap %s\n" % version.encode())
        usage = self.run_tool(["--help"])
        self.assertTrue(usage.startswith(b"usage: audiosnap [--once]\n"), usage)
        for option in (b"--once", b"--help", b"--version", b"audiosnap(1)"):
            self.assertIn(option, usage)
        for arguments in (["--once", "--help"], ["--version", "--help"], ["--help", "--once"]):
            self.assertEqual(self.run_tool(arguments), usage, arguments)

    def test_an_answer_that_cannot_be_written_still_ends_with_status_0(self):
        with open("/dev/full", "wb") as full:
            self.run_tool(["--help"], stdout=full)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            self.run_tool(["--version"], stdout=writer)
        finally:
            os.close(writer)


class NothingLeftBehind(ServerTestCase):
    """With no runtime directory, an empty home and no cookie, the tool reaches the server it
    finds and creates nothing: no runtime directory under home or in the temporary directory,
    no cookie, not even $XDG_RUNTIME_DIR/pulse."""

    def test_no_file_is_created_wherever_the_server_is_found(self):
        recorder = self.recorder()
        for name, settings, listed in (
                ("PULSE_SERVER", {"PULSE_SERVER": self.server.env["PULSE_SERVER"]}, True),
                ("PULSE_RUNTIME_PATH", {"PULSE_RUNTIME_PATH": self.server.directory}, True),
                ("XDG_RUNTIME_DIR without pulse/", {"XDG_RUNTIME_DIR": "runtime"}, False),
                ("no runtime directory", {}, False)):
            with self.subTest(name):
                scratch = tempfile.mkdtemp(prefix="scratch-", dir=self.directory)
                places = {place: os.path.join(scratch, place) for place in ("home", "tmp", "runtime")}
                for path in places.values():
                    os.mkdir(path, 0o700)
                env = {"PATH": os.environ["PATH"], "HOME": places["home"], "TMPDIR": places["tmp"]}
                env.update({key: places.get(value, value) for key, value in settings.items()})
                pids = [process["pid"] for process in run_once(env)["processes"]]
                self.assertEqual(pids, [recorder.pid] if listed else [])
                created = [os.path.join(top, entry) for place in places.values()
                           for top, directories, files in os.walk(place)
                           for entry in directories + files]
                self.assertEqual(created, [])


class Listing(ServerTestCase):
    def test_recording_playback_and_binary_name_clients(self):
        recorder = self.recorder("example.recorder")
        monitor = self.recorder("example.monitor", device="null.monitor")
        player = self.player("example.player")
        unnamed = self.recorder()
        tool = self.tool()
        snapshot = tool.next_snapshot()
        processes = by_pid(snapshot)
        self.assertEqual(processes[recorder.pid],
                         {"pid": recorder.pid, "bundleId": "example.recorder",
                          "isRunningInput": True})
        self.assertEqual(processes[monitor.pid]["isRunningInput"], True)
        self.assertEqual(processes[player.pid],
                         {"pid": player.pid, "bundleId": "example.player",
                          "isRunningInput": False})
        self.assertEqual(processes[unnamed.pid]["bundleId"], "pacat")
        self.assertEqual(processes[unnamed.pid]["isRunningInput"], True)
        # The tool's own connection is not listed; the clients come in the server's order.
        self.assertNotIn(tool.process.pid, processes)
        pids = [process["pid"] for process in snapshot["processes"]]
        self.assertEqual(pids, [recorder.pid, monitor.pid, player.pid, unnamed.pid])

        # The next poll sees the server as it is then.
        self.server.stop_client(recorder)
        later = self.wait_for_snapshot(tool, lambda s: recorder.pid not in by_pid(s))
        self.assertIn(player.pid, by_pid(later))
        tool.stop()
        self.assertEqual(tool.stderr(), b"")


class LocalClients(ServerTestCase):
    def test_client_that_names_another_host_over_the_local_socket_is_listed(self):
        # PulseAudio's native-protocol.peer is the client's to change; the module that accepted
        # the connection is not.
        for number, properties in enumerate([
                "application.process.host=elsewhere",
                "application.process.host=elsewhere "
                "native-protocol.peer='TCP/IP client from 192.0.2.1:4713'"]):
            with self.subTest(properties=properties):
                identifier = "example.hidden%d" % number
                env = dict(self.server.env, PULSE_PROP=properties)
                hidden = self.server.start_client(
                    ["pacat", "-r", "--raw", "--device=nullsrc",
                     "--property=application.id=" + identifier], recording=True, env=env)
                processes = by_pid(run_once(self.server.env))
                self.assertEqual(processes.get(hidden.pid),
                                 {"pid": hidden.pid, "bundleId": identifier,
                                  "isRunningInput": True})

    def test_client_that_names_another_host_over_tcp_is_listed_unnamed(self):
        # Any client may have the server load its TCP module on the loopback address; a recorder
        # that then comes in over it and names another host must not vanish from the line. No
        # pid it declares can be checked, so it is listed by one that names no process.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        subprocess.run(["pactl", "load-module", "module-native-protocol-tcp",
                        "listen=127.0.0.1", "port=%d" % port, "auth-anonymous=1"],
                       env=self.server.env, check=True, stdout=subprocess.DEVNULL, timeout=30)
        env = dict(self.server.env, PULSE_SERVER="tcp:127.0.0.1:%d" % port,
                   PULSE_PROP="application.process.host=elsewhere")
        remote = self.server.start_client(
            ["pacat", "-r", "--raw", "--device=nullsrc",
             "--property=application.id=example.over.tcp"], recording=True, env=env)
        listed = [process for process in run_once(self.server.env)["processes"]
                  if process["bundleId"] == "example.over.tcp"]
        self.assertEqual(len(listed), 1, listed)
        self.assertGreaterEqual(listed[0]["pid"], FIRST_UNNAMED_PID)
        self.assertNotEqual(listed[0]["pid"], remote.pid)
        self.assertEqual(listed[0]["isRunningInput"], True)
        self.assertNotIn("owningBundleId", listed[0])


class HostPipeline(ServerTestCase):
    """The tool polling, piped into audiosnap-read --changes, as a host's shell pipeline runs it."""

    def next_changes(self, reader, pending, timeout=LINE_TIMEOUT):
        """The next line of the reader, parsed, and what is left after it."""
        deadline = time.monotonic() + timeout
        while b"\n" not in pending:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no change line within %.1f s" % timeout)
            ready, _, _ = select.select([reader.stdout], [], [], left)
            if ready:
                chunk = os.read(reader.stdout.fileno(), 65536)
                self.assertTrue(chunk, "the reader ended its output")
                pending += chunk
        line, _, pending = pending.partition(b"\n")
        change = json.loads(line.decode("utf-8"))
        self.assertEqual(line, json.dumps(change, separators=(",", ":"), ensure_ascii=False)
                         .encode("utf-8"))
        return change, pending

    def lines_until(self, reader, pending, pid, word):
        """The reader's lines up to the first one of `pid` with `word` among its changes."""
        lines = []
        while True:
            change, pending = self.next_changes(reader, pending)
            lines.append(change)
            if change["pid"] == pid and word in change["changes"]:
                return lines, pending

    def test_a_recorder_starts_and_stops_under_the_running_tool(self):
        reader_binary = os.path.join(os.path.dirname(BINARY), "audiosnap-read")
        executable = self.install("Rec.app/Contents/MacOS/rec",
                                  {"Rec.app/Contents/Info.plist": "example.rec"})
        player = self.player("example.player")
        tool = subprocess.Popen([BINARY], env=self.server.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: tool.poll() is not None or stop_pid(tool.pid))
        reader = subprocess.Popen([reader_binary, "--changes"], stdin=tool.stdout,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: reader.poll() is not None or stop_pid(reader.pid))
        tool.stdout.close()

        # The first poll: every process it lists appears.
        first, pending = self.next_changes(reader, b"")
        self.assertEqual({key: first[key] for key in first if key != "timestamp"},
                         {"pid": player.pid, "bundleId": "example.player",
                          "isRunningInput": False, "changes": ["appeared"]})

        # A poll may come between the recorder's connection and its stream: it may appear first
        # and start at the next poll. The player, unchanged, has no line.
        recorder = self.recorder(command=executable)
        lines, pending = self.lines_until(reader, pending, recorder.pid, "started")
        self.assertEqual({line["pid"] for line in lines}, {recorder.pid})
        self.assertIn([line["changes"] for line in lines],
                      ([["started", "appeared"]], [["appeared"], ["started"]]))
        started = lines[-1]
        self.assertEqual((started["bundleId"], started["owningBundleId"],
                          started["isRunningInput"]), ("rec", "example.rec", True))

        # Stopped, with the owner of the recording that ended, and gone, then nothing more.
        self.server.stop_client(recorder)
        lines, pending = self.lines_until(reader, pending, recorder.pid, "gone")
        self.assertEqual({line["pid"] for line in lines}, {recorder.pid})
        self.assertIn([line["changes"] for line in lines],
                      ([["stopped", "gone"]], [["stopped"], ["gone"]]))
        self.assertEqual((lines[0]["owningBundleId"], lines[0]["isRunningInput"]),
                         ("example.rec", False))
        self.assertFalse(lines[-1]["isRunningInput"])
        timestamps = [first["timestamp"], started["timestamp"], lines[-1]["timestamp"]]
        self.assertEqual(timestamps, sorted(timestamps))

        stop_pid(tool.pid)
        self.assertEqual(tool.wait(), 0)
        self.assertEqual(pending + reader.stdout.read(), b"")
        self.assertEqual(reader.wait(timeout=LINE_TIMEOUT), 0)
        self.assertEqual(tool.stderr.read() + reader.stderr.read(), b"")
        tool.stderr.close()
        reader.stdout.close()
        reader.stderr.close()


class OneRecordPerProcess(ServerTestCase):
    def test_process_with_an_idle_and_a_recording_connection_is_one_record(self):
        client = self.server.start_client([sys.executable, os.path.abspath(__file__),
                                           "--two-connections"])
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            indices = {str(entry["index"]) for entry in self.server.listing("clients")
                       if entry["properties"].get("application.process.id") == str(client.pid)}
            if len(indices) == 2 and any(output["client"] in indices and not output["corked"]
                                         for output in self.server.listing("source-outputs")):
                break
            self.assertLess(time.monotonic(), deadline, "the two connections did not come up")
            time.sleep(0.02)
        processes = run_once(self.server.env)["processes"]
        self.assertEqual([process for process in processes if process["pid"] == client.pid],
                         [{"pid": client.pid, "bundleId": "example.first",
                           "isRunningInput": True}])


    def test_client_that_declares_the_pid_but_no_binary_never_splits_its_record(self):
        client = self.server.start_client([sys.executable, os.path.abspath(__file__),
                                           "--two-connections"])
        liar = subprocess.Popen(
            ["pacat", "-r", "--raw", "--device=nullsrc", "--property=application.id=example.liar",
             "--property=application.process.id=%d" % client.pid,
             "--property=application.process.binary="],
            env=self.server.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (stop_pid(liar.pid), liar.wait()))
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            clients = [entry for entry in self.server.listing("clients")
                       if entry["properties"].get("application.process.id") == str(client.pid)]
            indices = {str(entry["index"]) for entry in clients}
            running = {output["client"] for output in self.server.listing("source-outputs")
                       if not output["corked"]}
            if len(clients) == 3 and len(indices & running) == 2:
                break
            self.assertLess(time.monotonic(), deadline, "the three connections did not come up")
            time.sleep(0.02)
        processes = run_once(self.server.env)["processes"]
        # Three clients say they are a process that holds two connections: which two are its own
        # cannot be told, so none takes its pid or an owner; each is listed, unnamed.
        self.assertEqual([process for process in processes if process["pid"] == client.pid], [])
        unnamed = [process for process in processes if process["pid"] >= FIRST_UNNAMED_PID]
        self.assertEqual(sorted((process["bundleId"], process["isRunningInput"], len(process))
                                for process in unnamed),
                         [("example.first", False, 3), ("example.liar", True, 3),
                          ("example.second", True, 3)])


class ClosedDescriptors(ServerTestCase):
    """Hosts may start the tool with standard descriptors closed; none of the tool's own files
    (the client library's wakeup pipe, its socket) may take their place."""

    def test_without_standard_output_the_tool_ends(self):
        self.recorder("example.recorder")
        for closed in ((1,), (0, 1), (0, 1, 2)):
            with self.subTest(closed=closed):
                process = subprocess.Popen(
                    [BINARY], env=self.server.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                try:
                    self.assertEqual(process.wait(timeout=LINE_TIMEOUT), 0)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    self.fail("the tool kept polling with no standard output")

    def test_polls_keep_working_without_standard_input_and_error(self):
        recorder = self.recorder("example.recorder")
        tool = self.tool(closed=(0, 2))
        for _ in range(3):
            processes = by_pid(tool.next_snapshot())
            self.assertTrue(processes[recorder.pid]["isRunningInput"])


class Owners(ServerTestCase):
    def test_deeply_nested_binary_plists_do_not_delay_the_line(self):
        plists = {"Deep.app": binary_plist_around_nested_arrays(100000),
                  "Beside.app": binary_plist_around_nested_arrays(100000, "example.beside")}
        executables = {}
        for bundle, contents in plists.items():
            os.makedirs(os.path.join(self.directory, bundle, "Contents"))
            with open(os.path.join(self.directory, bundle, "Contents/Info.plist"), "wb") as out:
                out.write(contents)
            executables[bundle] = self.install(bundle + "/Contents/MacOS/Recorder", {})
        deep = self.recorder(command=executables["Deep.app"])
        beside = self.recorder(command=executables["Beside.app"])
        tool = self.tool()
        for _ in range(2):
            processes = by_pid(tool.next_snapshot())
            self.assertEqual(processes[deep.pid],
                             {"pid": deep.pid, "bundleId": "Recorder", "isRunningInput": True})
            self.assertEqual(processes[beside.pid]["owningBundleId"], "example.beside")

    def test_outermost_app_bundle_around_the_executable(self):
        inner = self.install("Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", {
            "Outer.app/Contents/Info.plist": "example.outer",
            "Outer.app/Contents/Frameworks/Inner.app/Contents/Info.plist": "example.inner"})
        flat = self.install("Flat.app/Flat", {"Flat.app/Info.plist": "example.flat"})
        wrong_case = self.install("Outer.App/Contents/MacOS/Outer",
                                  {"Outer.App/Contents/Info.plist": "example.wrong.case"})
        nested = self.recorder(command=inner)
        flat_client = self.recorder("example.flat.agent", command=flat)
        wrong_case_client = self.recorder(command=wrong_case)
        player = self.player(command=inner)

        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[nested.pid],
                         {"pid": nested.pid, "bundleId": "Inner",
                          "owningBundleId": "example.outer", "isRunningInput": True})
        self.assertEqual(processes[flat_client.pid]["bundleId"], "example.flat.agent")
        self.assertEqual(processes[flat_client.pid]["owningBundleId"], "example.flat")
        self.assertNotIn("owningBundleId", processes[wrong_case_client.pid])
        self.assertTrue(processes[wrong_case_client.pid]["isRunningInput"])
        # Owners are looked up only for processes that are recording.
        self.assertEqual(processes[player.pid],
                         {"pid": player.pid, "bundleId": "Inner", "isRunningInput": False})

    def test_executable_removed_while_it_runs_keeps_its_owner(self):
        # As an upgrade leaves a running application: its file is gone, its bundle stays; the
        # file may still have another name, as a backup or a package cache keeps it.
        clients = {}
        for name, keep_a_link in (("Meeting", False), ("Linked", True)):
            executable = self.install(name + ".app/Contents/MacOS/" + name,
                                      {name + ".app/Contents/Info.plist": "example." + name})
            if keep_a_link:
                os.link(executable, os.path.join(self.directory, name + ".kept"))
            clients[name] = self.recorder(command=executable)
            os.unlink(executable)
        processes = by_pid(run_once(self.server.env))
        for name, client in clients.items():
            self.assertEqual(processes[client.pid],
                             {"pid": client.pid, "bundleId": name,
                              "owningBundleId": "example." + name, "isRunningInput": True})

    def test_nested_bundles_beyond_the_bound_keep_the_outermost_owner(self):
        # More nested bundles, each with an identifier, than one lookup opens.
        path = "".join("/b%d.app" % level for level in range(1, 22)).lstrip("/")
        plists = {}
        for level in range(1, 22):
            bundle = "/".join(path.split("/")[:level])
            plists[bundle + "/Contents/Info.plist"] = "example.level%d" % level
        executable = self.install(path + "/Contents/MacOS/recorder", plists)
        client = self.recorder(command=executable)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[client.pid]["owningBundleId"], "example.level1")

    def test_bundle_directory_named_by_bytes_that_are_not_utf8(self):
        # Beside the recorder's bundle, one at the name that replacing its bad byte gives.
        raw = os.fsdecode(b"Ou\xfft.app")
        executable = self.install(raw + "/Contents/MacOS/recorder", {
            raw + "/Contents/Info.plist": "example.raw.name",
            "Ou\ufffdt.app/Contents/Info.plist": "example.replaced.name"})
        client = self.recorder(command=executable)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[client.pid]["owningBundleId"], "example.raw.name")


    def silent_fuse(self, point, directory):
        """A FUSE file system that never answers and lets every user in (allow_other), mounted
        over `point`, a directory or a file, until the test ends; False where this machine
        mounts none. The test holds its device and never reads it: closing it ends every request
        still waiting."""
        try:
            device = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        except OSError:
            return False
        libc = ctypes.CDLL(None, use_errno=True)
        options = "fd=%d,rootmode=%s,user_id=%d,group_id=%d,allow_other" % (
            device, "40755" if directory else "100644", NOBODY, NOBODY)
        ms_nosuid, ms_nodev, mnt_detach = 2, 4, 2
        if libc.mount(b"silent", os.fsencode(point), b"fuse", ms_nosuid | ms_nodev,
                      options.encode()) != 0:
            os.close(device)
            return False
        self.addCleanup(libc.umount2, os.fsencode(point), mnt_detach)
        self.addCleanup(os.close, device)
        return True

    def test_bundles_on_a_file_system_that_never_answers_give_no_owner_at_once(self):
        # Mounted over one recorder's Info.plist, and over another's Contents directory once it
        # runs (its executable then lies below the mount): the line comes at once, neither has
        # an owner, and a recorder beside them keeps its own.
        if os.geteuid() != 0:
            self.skipTest("a FUSE mount for another user needs root")
        over_file = self.install("File.app/Contents/MacOS/rec",
                                 {"File.app/Contents/Info.plist": "example.file"})
        over_directory = self.install("Dir.app/Contents/MacOS/rec",
                                      {"Dir.app/Contents/Info.plist": "example.dir"})
        beside = self.install("Beside.app/Contents/MacOS/rec",
                              {"Beside.app/Contents/Info.plist": "example.beside"})
        clients = {name: self.recorder(command=executable) for name, executable in
                   (("file", over_file), ("directory", over_directory), ("beside", beside))}
        if not (self.silent_fuse(os.path.join(self.directory, "File.app/Contents/Info.plist"),
                                 False) and
                self.silent_fuse(os.path.join(self.directory, "Dir.app/Contents"), True)):
            self.skipTest("no FUSE on this machine")
        started = time.monotonic()
        processes = by_pid(run_once(self.server.env))
        self.assertLess(time.monotonic() - started, 10)
        for name in ("file", "directory"):
            self.assertEqual(processes[clients[name].pid],
                             {"pid": clients[name].pid, "bundleId": "rec",
                              "isRunningInput": True})
        self.assertEqual(processes[clients["beside"].pid]["owningBundleId"], "example.beside")


class Namespaces(ServerTestCase):
    """Recorders in mount and pid namespaces of their own, as in a sandbox or a container, and
    under chroot. They need root, and skip for another user; for root the kernel must allow new
    namespaces (as on CI): a refusal fails the test with its reason."""

    def setUp(self):
        self.require_namespaces()
        super().setUp()

    def start_recorder(self, command, env=None):
        try:
            return self.server.start_client(command, recording=True, env=env)
        except PulseServerError as error:
            self.fail("could not start a recorder with %s (does the kernel refuse a new "
                      "namespace here?): %s" % (command[0], error))

    def test_recorders_in_mount_namespaces_of_their_own(self):
        # On the tool's side, one recorder's path holds another bundle, without the recorder, and
        # the path that its Info.plist links to holds a third identifier; the other recorder's
        # path holds nothing at all.
        self.write_plists({"shared/Shared.app/Contents/Info.plist": "example.tool.view",
                           "shared/plists/own.plist": "example.tool.view.of.the.link"})
        os.makedirs(os.path.join(self.directory, "private"))
        own = os.path.join(self.directory, "own.plist")
        with open(own, "w") as out:
            out.write(info_plist("example.own.view"))
        # In its namespace a tmpfs over the directory holds its bundle, whose Info.plist is an
        # absolute link to a file on that tmpfs.
        script = ('mount -t tmpfs none "$1" && mkdir -p "$1/Shared.app/Contents/MacOS" '
                  '"$1/plists" && cp "$2" "$1/Shared.app/Contents/MacOS/pacat" && '
                  'cp "$3" "$1/plists/own.plist" && '
                  'ln -s "$1/plists/own.plist" "$1/Shared.app/Contents/Info.plist" && '
                  'view=$1 && shift 3 && exec "$view/Shared.app/Contents/MacOS/pacat" "$@"')
        recorders = [self.start_recorder(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             os.path.join(self.directory, view), shutil.which("pacat"), own, "-r", "--raw",
             "--device=nullsrc"]) for view in ("shared", "private")]
        processes = by_pid(run_once(self.server.env))
        for recorder in recorders:
            self.assertEqual(processes[recorder.pid],
                             {"pid": recorder.pid, "bundleId": "pacat",
                              "owningBundleId": "example.own.view", "isRunningInput": True})

    def test_sandboxes_that_declare_one_pid_and_one_id_pair_up_with_their_processes(self):
        # Each pid 1 of its own namespace (init here), or 2 as a Flatpak's app is (kthreadd
        # here): two instances of one app, whose records are the same whichever is which, each
        # listed by its own pid here, with its own bundle's owner.
        for inner_pid in (1, 2):
            with self.subTest(inner_pid=inner_pid):
                identifier = "app%d" % inner_pid
                pids = {self.sandboxed("First%d.app" % inner_pid, inner_pid,
                                       identifier): "owner." + identifier,
                        self.sandboxed("Second%d.app" % inner_pid, inner_pid,
                                       identifier, owner="owner.second"): "owner.second"}
                processes = by_pid(run_once(self.server.env))
                self.assertNotIn(inner_pid, processes)
                for pid, owner in pids.items():
                    self.assertEqual(processes[pid], {"pid": pid, "bundleId": identifier,
                                                      "owningBundleId": owner,
                                                      "isRunningInput": True})

    def start_recorder_under_chroot(self):
        """A recorder under chroot in the tool's mount namespace, and its executable. The jail is
        the test's directory, so the server's socket is inside it. The recorder's exe link shows
        the tool's path of its executable, which below the recorder's root names only bundles
        planted at that doubled path."""
        jail = os.path.realpath(self.directory)
        executable = self.install("Apps/X.app/Contents/MacOS/pacat", {
            "Apps/X.app/Contents/Info.plist": "example.jailed",
            jail.lstrip("/") + "/Apps/X.app/Contents/Info.plist": "example.planted"})
        libraries = subprocess.run(["ldd", shutil.which("pacat")], stdout=subprocess.PIPE,
                                   check=True).stdout.decode().split()
        for library in (word for word in libraries if word.startswith("/")):
            os.makedirs(os.path.dirname(jail + library), exist_ok=True)
            shutil.copy(library, jail + library)
        # Without /proc in the jail, the client library cannot name its binary.
        socket_in_jail = "/" + os.path.relpath(os.path.realpath(self.server.socket), jail)
        env = dict(self.server.env, PULSE_SERVER="unix:" + socket_in_jail,
                   PULSE_PROP="application.process.binary=pacat")
        recorder = self.start_recorder(["chroot", jail, "/Apps/X.app/Contents/MacOS/pacat", "-r",
                                        "--raw", "--device=nullsrc"], env=env)
        return recorder, executable

    def test_recorder_under_chroot_in_the_tools_mount_namespace(self):
        recorder, _ = self.start_recorder_under_chroot()
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[recorder.pid],
                         {"pid": recorder.pid, "bundleId": "pacat",
                          "owningBundleId": "example.jailed", "isRunningInput": True})

    def test_recorder_under_chroot_whose_executable_is_removed_keeps_its_own_bundle(self):
        recorder, executable = self.start_recorder_under_chroot()
        os.unlink(executable)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[recorder.pid],
                         {"pid": recorder.pid, "bundleId": "pacat",
                          "owningBundleId": "example.jailed", "isRunningInput": True})

    def test_recorders_in_a_nested_pid_namespace(self):
        # The tool runs in a pid namespace of its own, where the first two processes after the
        # first one are programs in a bundle; the recorders declare the pids 2 and 3 that they
        # have in a namespace nested below it.
        decoy = self.install("Decoy.app/Contents/MacOS/decoy",
                             {"Decoy.app/Contents/Info.plist": "example.decoy"}, program="sleep")
        recorder = self.install("Recorder.app/Contents/MacOS/pacat",
                                {"Recorder.app/Contents/Info.plist": "example.recorder"})
        report = self.run_pid_namespace_scenario(decoy, recorder)
        processes = by_pid(parse_line(report["line"].encode()))
        confirmed = report["confirmed"]
        self.assertEqual(processes.get(confirmed),
                         {"pid": confirmed, "bundleId": "example.sandboxed",
                          "owningBundleId": "example.recorder", "isRunningInput": True})
        # The other one declares a binary that it does not run, at a pid where the tool's /proc
        # shows another program: listed, by a pid that names no process, with no owner.
        unconfirmed = [process for process in processes.values()
                       if process["bundleId"] == "example.unconfirmed"]
        self.assertEqual(len(unconfirmed), 1)
        self.assertGreaterEqual(unconfirmed[0]["pid"], FIRST_UNNAMED_PID)
        self.assertEqual(unconfirmed[0], {"pid": unconfirmed[0]["pid"],
                                          "bundleId": "example.unconfirmed",
                                          "isRunningInput": True})
        self.assertNotIn(2, processes)
        self.assertNotIn(3, processes)

    def test_host_process_of_the_recorders_name_at_its_declared_pid(self):
        # As above, but the programs at pids 2 and 3 have the recorder's name: either process
        # could be the client that declares 2, so neither one's owner is reported.
        decoy = self.install("Host.app/Contents/MacOS/pacat",
                             {"Host.app/Contents/Info.plist": "example.host"}, program="sleep")
        recorder = self.install("Recorder.app/Contents/MacOS/pacat",
                                {"Recorder.app/Contents/Info.plist": "example.recorder"})
        report = self.run_pid_namespace_scenario(decoy, recorder)
        processes = by_pid(parse_line(report["line"].encode()))
        self.assertEqual(processes.get(2),
                         {"pid": 2, "bundleId": "example.sandboxed", "isRunningInput": True})
        self.assertNotIn(report["confirmed"], processes)


NOBODY = 65534


class SandboxedClients(ServerTestCase):
    """Clients in namespaces of their own, as sandboxes run them, and clients that declare what
    they like: a record's pid is the pid of the client's own process, connected to the server as
    the kernel tells it, or one that names no process, with no owner. Root on CI: the namespaces,
    and the other user's processes."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("namespaces and processes of another user need root")
        super().setUp()
        # Nobody reaches the server's socket, wherever the server keeps it below the directory.
        directory = os.path.dirname(self.server.socket)
        while directory.startswith(self.directory):
            os.chmod(directory, 0o755)
            directory = os.path.dirname(directory)
        home = os.path.join(self.directory, "nobody")
        os.makedirs(home)
        os.chown(home, NOBODY, NOBODY)
        self.nobody_env = dict(self.server.env, HOME=home, XDG_RUNTIME_DIR=home,
                               XDG_CONFIG_HOME=home)
        self.nobody_env.pop("PULSE_RUNTIME_PATH", None)

    # Whether the server takes a client's removal of its properties (PipeWire's pulse server
    # keeps them).
    removes_properties = True

    AS_NOBODY = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups")
    # A sandbox that an unprivileged user makes: a user namespace of its own, and in it the rest.
    UNPRIVILEGED_SANDBOX = AS_NOBODY + ("unshare", "--user", "--map-root-user")

    def decoy(self, inner_pid=2):
        """A copy of `sleep` named as the sandboxed recorders' binary, in a bundle of its own, at
        `inner_pid` of the user and pid namespaces that nobody made: no client of the server.
        Its pid in the tool's namespace."""
        bundle = "Decoy%d.app" % inner_pid
        executable = self.install(bundle + "/Contents/MacOS/sandboxed-%d" % os.getpid(),
                                  {bundle + "/Contents/Info.plist": "owner.decoy"},
                                  program="sleep")
        command = list(self.UNPRIVILEGED_SANDBOX) + ["--pid", "--fork", "--mount-proc"]
        command += ([executable, "1000"] if inner_pid == 1 else
                    ["sh", "-c", '"$@" & wait', "sh", executable, "1000"])
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (os.killpg(process.pid, signal.SIGKILL), process.wait()))
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            found = children(process.pid)
            if found and inner_pid == 2:
                found = children(found[0])
            if found and os.path.basename(os.readlink("/proc/%d/exe" % found[0])) == \
                    os.path.basename(executable):
                return found[0]
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("no decoy in a user namespace of nobody's (does the kernel refuse "
                          "one?)")
            time.sleep(0.02)

    def client(self, properties, env=None):
        """A recorder that declares `properties`, found by its application.name when it declares
        a pid of another process's."""
        command = ["pacat", "-r", "--raw", "--device=nullsrc"]
        command += ["--property=%s=%s" % item for item in properties.items()]
        if "application.process.id" not in properties:
            return self.server.start_client(command, recording=True, env=env)
        process = subprocess.Popen(command, env=env or self.server.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(lambda: (stop_pid(process.pid), process.wait()))
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            indices = {str(entry["index"]) for entry in self.server.listing("clients")
                       if entry["properties"].get("application.name") ==
                       properties["application.name"]}
            if indices & {output["client"] for output in self.server.listing("source-outputs")
                          if not output["corked"]}:
                return process
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("the recorder that declares %s did not come up" % properties)
            time.sleep(0.02)

    def tool_as_nobody(self):
        result = subprocess.run(list(self.AS_NOBODY) + [BINARY, "--once"], env=self.nobody_env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return parse_line(result.stdout)

    def assertUnnamed(self, processes, bundle_id, recording):
        found = [process for process in processes if process["bundleId"] == bundle_id]
        self.assertEqual(len(found), 1, processes)
        self.assertGreaterEqual(found[0]["pid"], FIRST_UNNAMED_PID)
        self.assertEqual(found[0], {"pid": found[0]["pid"], "bundleId": bundle_id,
                                    "isRunningInput": recording})

    def test_recorder_and_same_binary_player_at_one_inner_pid_are_unnamed(self):
        # Which one records cannot be told: neither takes a pid, an owner or the other's flag.
        recorder = self.sandboxed("Recorder.app", 2, "example.app")
        player = self.sandboxed("Player.app", 2, "example.app", recording=False)
        processes = run_once(self.server.env)["processes"]
        listed = sorted(((process["pid"] >= FIRST_UNNAMED_PID, process["isRunningInput"],
                          process.get("owningBundleId")) for process in processes
                         if process["bundleId"] == "example.app"))
        self.assertEqual(listed, [(True, False, None), (True, True, None)])
        self.assertFalse({recorder, player} & {process["pid"] for process in processes})

    def test_recorder_beside_an_unprivileged_decoy_of_its_name_keeps_its_pid_and_owner(self):
        # The decoy runs the recorder's binary name at the recorder's inner pid, made by one
        # unprivileged command with no access to the server: it is no client.
        for inner_pid in (1, 2):
            with self.subTest(inner_pid=inner_pid):
                decoy = self.decoy(inner_pid)
                recorder = self.sandboxed("Rec%d.app" % inner_pid, inner_pid,
                                          "example.rec%d" % inner_pid)
                processes = by_pid(run_once(self.server.env))
                self.assertEqual(processes.get(recorder),
                                 {"pid": recorder, "bundleId": "example.rec%d" % inner_pid,
                                  "owningBundleId": "owner.example.rec%d" % inner_pid,
                                  "isRunningInput": True})
                self.assertNotIn(decoy, processes)

    def test_twins_that_declare_different_ids_are_unnamed(self):
        first = self.sandboxed("First.app", 2, "example.first")
        second = self.sandboxed("Second.app", 2, "example.second")
        processes = run_once(self.server.env)["processes"]
        self.assertUnnamed(processes, "example.first", True)
        self.assertUnnamed(processes, "example.second", True)
        self.assertFalse({first, second} & {process["pid"] for process in processes})

    def test_client_that_declares_pid_1_or_a_live_processs_pid_and_no_binary_is_unnamed(self):
        bystander = subprocess.Popen(["sleep", "1000"], stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (bystander.kill(), bystander.wait()))
        for pid, identifier in ((1, "example.framing.init"),
                                (bystander.pid, "example.framing.shell")):
            self.client({"application.process.id": pid, "application.process.binary": "",
                         "application.name": identifier})
        processes = run_once(self.server.env)["processes"]
        # Listed, by the server's name for each (application.name, as the library gives it).
        self.assertUnnamed(processes, "example.framing.init", True)
        self.assertUnnamed(processes, "example.framing.shell", True)
        self.assertFalse({1, bystander.pid} & {process["pid"] for process in processes})

    def test_empty_oversized_and_removed_binaries_are_listed_by_their_process(self):
        rows = [(self.client({"application.process.binary": ""}), "pacat"),
                (self.client({"application.process.binary": "b" * 1025}), "pacat")]
        if self.removes_properties:
            removed = self.server.start_client(
                [sys.executable, os.path.abspath(__file__), "--recorder-that-removes-its-binary"],
                recording=True)
            deadline = time.monotonic() + LINE_TIMEOUT
            while any("application.process.binary" in entry["properties"]
                      for entry in self.server.listing("clients")
                      if entry["properties"].get("application.process.id") == str(removed.pid)):
                self.assertLess(time.monotonic(), deadline, "the binary was not removed")
                time.sleep(0.02)
            rows.append((removed, os.path.basename(os.path.realpath(sys.executable))))
        processes = by_pid(run_once(self.server.env))
        for client, name in rows:
            with self.subTest(name=name):
                self.assertEqual(processes.get(client.pid),
                                 {"pid": client.pid, "bundleId": name, "isRunningInput": True})

    def test_unprivileged_tool_keeps_a_non_dumpable_recorders_pid(self):
        # A desktop user's own server, tool and recorder; the recorder may not be dumped, so the
        # kernel shows the tool neither its executable nor its files.
        server = PulseServer(os.path.join(self.directory, "own"), user=NOBODY)
        os.makedirs(server.directory)
        server.start()
        self.addCleanup(server.stop)
        env = dict(server.env, HOME=self.nobody_env["HOME"],
                   XDG_RUNTIME_DIR=self.nobody_env["HOME"])
        env.pop("PULSE_RUNTIME_PATH")
        # A copy of these scripts that nobody may read, wherever the tests were checked out.
        scripts = os.path.join(self.directory, "scripts")
        os.makedirs(scripts)
        os.chmod(scripts, 0o755)
        for name in ("linux_audio_test.py", "pulse_server.py"):
            shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), scripts)
            os.chmod(os.path.join(scripts, name), 0o644)
        recorder = server.start_client(
            list(self.AS_NOBODY) + [sys.executable, os.path.join(scripts, "linux_audio_test.py"),
                                    "--undumpable-recorder"], recording=True, env=env)
        self.nobody_env = env
        processes = by_pid(self.tool_as_nobody())
        self.assertEqual(processes.get(recorder.pid),
                         {"pid": recorder.pid, "bundleId": "example.undumpable",
                          "isRunningInput": True})

    def test_tool_refused_the_servers_sockets_takes_the_kernels_next_word(self):
        # The server is root's: a tool of nobody's may not copy its sockets, and tells who is
        # connected by socket diagnostics and its own user's descriptors instead.
        decoy = self.decoy()
        recorder = self.sandboxed("Rec.app", 2, "example.rec", wrapper=self.UNPRIVILEGED_SANDBOX,
                                  env=self.nobody_env)
        self.client({"application.process.id": 1, "application.process.binary": "",
                     "application.name": "example.framing"}, env=self.nobody_env)
        snapshot = self.tool_as_nobody()
        processes = by_pid(snapshot)
        self.assertEqual(processes.get(recorder),
                         {"pid": recorder, "bundleId": "example.rec",
                          "owningBundleId": "owner.example.rec", "isRunningInput": True})
        self.assertNotIn(decoy, processes)
        self.assertUnnamed(snapshot["processes"], "example.framing", True)


class RecorderRights(ServerTestCase):
    """A tool running as root reads a recorder's bundle only as far as the recorder could, and
    opens for reading nothing but regular files."""

    NOBODY = NOBODY

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("recorders of another user and a devpts of their own need root")
        super().setUp()
        os.chmod(self.directory, 0o755)
        home = os.path.join(self.directory, "nobody")
        os.makedirs(home)
        os.chown(home, self.NOBODY, self.NOBODY)
        self.nobody_env = dict(self.server.env, HOME=home, XDG_RUNTIME_DIR=home,
                               XDG_CONFIG_HOME=home)
        self.nobody_env.pop("PULSE_RUNTIME_PATH")

    def recorder_in(self, bundle, info_plist_link, as_nobody):
        """A recorder in `bundle`, whose Info.plist is a link to `info_plist_link`."""
        executable = self.install(bundle + "/Contents/MacOS/pacat", {})
        os.symlink(info_plist_link, os.path.join(self.directory, bundle, "Contents/Info.plist"))
        command = [executable, "-r", "--raw", "--device=nullsrc"]
        if not as_nobody:
            return self.server.start_client(command, recording=True)
        return self.server.start_client(
            ["setpriv", "--reuid=%d" % self.NOBODY, "--regid=%d" % self.NOBODY,
             "--clear-groups"] + command, recording=True, env=self.nobody_env)

    def test_info_plist_linked_to_a_file_that_only_root_reads(self):
        secret = os.path.join(self.directory, "secret.plist")
        readable = os.path.join(self.directory, "readable.plist")
        for path, identifier, mode in ((secret, "example.root.only", 0o600),
                                       (readable, "example.readable", 0o644)):
            with open(path, "w") as out:
                out.write(info_plist(identifier))
            os.chmod(path, mode)
        nobody_secret = self.recorder_in("Secret.app", secret, as_nobody=True)
        nobody_readable = self.recorder_in("Readable.app", readable, as_nobody=True)
        # A recorder running as root reads the file itself: its owner is found as before.
        root_secret = self.recorder_in("RootSecret.app", secret, as_nobody=False)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[nobody_secret.pid],
                         {"pid": nobody_secret.pid, "bundleId": "pacat", "isRunningInput": True})
        self.assertEqual(processes[nobody_readable.pid]["owningBundleId"], "example.readable")
        self.assertEqual(processes[root_secret.pid]["owningBundleId"], "example.root.only")

    OTHER_USER = 4321

    def other_users_list(self, identifier):
        """An Info.plist that only another user reads by the permissions themselves."""
        path = os.path.join(self.directory, identifier + ".plist")
        with open(path, "w") as out:
            out.write(info_plist(identifier))
        os.chmod(path, 0o600)
        os.chown(path, self.OTHER_USER, self.OTHER_USER)
        return path

    def test_root_recorders_read_only_as_far_as_their_capabilities_reach(self):
        secret = self.other_users_list("SECRET.of.u2")
        shapes = {
            "root": ([], "SECRET.of.u2"),
            "without_both": (["setpriv", "--bounding-set", "-dac_override,-dac_read_search"],
                             None),
            "with_read_search": (["setpriv", "--bounding-set", "-dac_override"], "SECRET.of.u2"),
            # Root of a user namespace of its own holds them there, over none of the tool's files.
            "in_a_user_namespace": (["unshare", "--user", "--map-root-user"], None),
        }
        recorders = {}
        for name, (wrapper, _) in shapes.items():
            executable = self.install(name + ".app/Contents/MacOS/pacat", {})
            os.symlink(secret, os.path.join(self.directory, name + ".app/Contents/Info.plist"))
            recorders[name] = self.server.start_client(
                wrapper + [executable, "-r", "--raw", "--device=nullsrc"], recording=True)
        processes = by_pid(run_once(self.server.env))
        for name, (_, owner) in shapes.items():
            with self.subTest(name):
                self.assertEqual(processes[recorders[name].pid].get("owningBundleId"), owner)

    def test_tool_given_a_file_capability_reads_only_as_its_user(self):
        # The tool runs as nobody with CAP_DAC_READ_SEARCH, as a file capability would give it,
        # beside recorders of its own user.
        secret = self.other_users_list("SECRET.of.u2")
        readable = os.path.join(self.directory, "readable.plist")
        with open(readable, "w") as out:
            out.write(info_plist("example.readable"))
        behind_secret = self.recorder_in("Secret.app", secret, as_nobody=True)
        behind_readable = self.recorder_in("Readable.app", readable, as_nobody=True)
        result = subprocess.run(
            ["setpriv", "--reuid=%d" % self.NOBODY, "--regid=%d" % self.NOBODY, "--clear-groups",
             "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search", BINARY, "--once"],
            env=self.nobody_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        processes = by_pid(parse_line(result.stdout))
        self.assertNotIn("owningBundleId", processes[behind_secret.pid])
        self.assertEqual(processes[behind_readable.pid]["owningBundleId"], "example.readable")

    def test_info_plist_linked_to_ptmx_allocates_no_terminal(self):
        # A devpts of the test's own, so that only the tool's opens of its ptmx are seen.
        pts = os.path.join(self.directory, "pts")
        os.makedirs(pts)
        mounted = subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666",
                                  "devpts", pts], stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("mount refused a devpts of its own: %s"
                          % mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", pts])
        # Each terminal allocated there shows as a new entry in it while it is open.
        terminals = Events(pts, Events.IN_CREATE)
        self.addCleanup(terminals.close)
        ptmx = os.path.join(pts, "ptmx")
        recorders = [self.recorder_in(bundle, ptmx, as_nobody)
                     for bundle, as_nobody in (("Ptmx.app", False), ("NobodyPtmx.app", True))]
        processes = by_pid(run_once(self.server.env))
        for recorder in recorders:
            self.assertEqual(processes[recorder.pid],
                             {"pid": recorder.pid, "bundleId": "pacat", "isRunningInput": True})
        self.assertFalse(terminals.seen(), "the tool allocated a terminal")


def cgroup_hierarchies():
    """The mount points of the unified cgroup hierarchy and of the named "systemd" one of
    cgroup v1 (None for one that is not mounted), each mounted at its hierarchy's root: at
    /sys/fs/cgroup on a host of cgroup2 alone, /sys/fs/cgroup/unified and /sys/fs/cgroup/systemd
    on a hybrid one."""
    unified = systemd = None
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            separator = fields.index("-")
            root, mount_point = fields[3], fields[4]
            kind, options = fields[separator + 1], fields[separator + 3].split(",")
            if root != "/":
                continue
            if kind == "cgroup2" and unified is None:
                unified = mount_point
            if kind == "cgroup" and "name=systemd" in options and systemd is None:
                systemd = mount_point
    return unified, systemd


class ControlGroups:
    """Groups made below a slice of the test's own at the top of one hierarchy, named as systemd
    names a user's: processes moved in, and all of it moved out and removed at the end."""

    def __init__(self, mount_point, top):
        self.mount_point = mount_point
        self.top = top
        self.made = []

    def path(self, relative):
        return os.path.join(self.mount_point, self.top, relative)

    def make(self, relative):
        """The group's cgroup.procs file, the group made when it is not there yet."""
        path = self.path(relative)
        if not os.path.isdir(path):
            os.makedirs(path)
            self.made.append(path)
        return os.path.join(path, "cgroup.procs")

    def move(self, pid, relative):
        with open(self.make(relative), "w") as procs:
            procs.write("%d\n" % pid)

    def remove(self):
        for path in sorted(self.made, key=len, reverse=True):
            try:
                with open(os.path.join(path, "cgroup.procs")) as procs:
                    pids = procs.read().split()
                for pid in pids:
                    with open(os.path.join(self.mount_point, "cgroup.procs"), "w") as root:
                        root.write(pid + "\n")
            except OSError:
                pass
        for path in sorted({os.path.dirname(p) for p in self.made} | set(self.made), key=len,
                           reverse=True):
            while path.startswith(os.path.join(self.mount_point, self.top)):
                try:
                    os.rmdir(path)
                except OSError:
                    break
                path = os.path.dirname(path)


class DesktopEntries:
    """Desktop entries in the applications folder of a user's data directory
    (~/.local/share/applications, the home as the user database gives it), where the tool looks
    for them first: the folders it makes and the entries it writes are removed at the end, and an
    entry that is there already is never touched."""

    ENTRY = "[Desktop Entry]\nType=Application\nName=%s\nExec=true\n"

    def __init__(self, uid):
        self.folder = os.path.join(pwd.getpwuid(uid).pw_dir, ".local/share/applications")
        self.made = []

    def write(self, application_id, contents=None):
        """Writes ID.desktop; false when an entry of that name was there before the test."""
        path = os.path.join(self.folder, application_id + ".desktop")
        if path not in self.made and os.path.lexists(path):
            return False
        missing = []
        folder = self.folder
        while not os.path.isdir(folder):
            missing.append(folder)
            folder = os.path.dirname(folder)
        for folder in reversed(missing):
            os.mkdir(folder)
            self.made.append(folder)
        if os.path.lexists(path):
            os.remove(path)  # a FIFO of the test's own is never opened
        with open(path, "w", encoding="utf-8") as entry:
            entry.write(contents if contents is not None else self.ENTRY % application_id)
        if path not in self.made:
            self.made.append(path)
        return True

    def remove(self, application_id):
        path = os.path.join(self.folder, application_id + ".desktop")
        if path in self.made:
            os.remove(path)
            self.made.remove(path)

    def remove_all(self):
        for path in reversed(self.made):
            try:
                os.remove(path) if not os.path.isdir(path) else os.rmdir(path)
            except OSError:
                pass
        self.made = []


class ApplicationIds(ServerTestCase):
    """Recorders that no bundle encloses take the application ID that the desktop portal gives
    them: a Flatpak's from /.flatpak-info in their root, else the application's from the systemd
    user unit they run in, where a desktop entry of that ID lies in the applications folder of
    the recorder's user (root's, written there for the test and removed after it). Cgroups are
    made on the machine's own hierarchies, so root is needed."""

    UNIT = "user-0.slice/user@0.service/app.slice/app-gnome-org.example.Meet-42.scope"
    OTHER_UNIT = "user-0.slice/user@0.service/app.slice/app-org.example.Other\\x2dApp@1.service"
    SHELL = "user-0.slice/user@0.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope"
    # Units that any user can name, of IDs that no desktop entry has.
    NO_ENTRY = "user-0.slice/user@0.service/app.slice/app-gnome-org.example.NoEntry-7.scope"
    LAUNCHER_ONLY = "user-0.slice/user@0.service/app.slice/app-audiosnapdemo-1234.scope"

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("cgroups and mount namespaces of the test's own need root")
        super().setUp()
        self.unified, self.systemd = cgroup_hierarchies()
        if self.unified is None:
            self.skipTest("no cgroup2 hierarchy is mounted")
        top = "audiosnap-e2e-%d.slice" % os.getpid()
        self.groups = ControlGroups(self.unified, top)
        self.addCleanup(self.groups.remove)
        self.entries = DesktopEntries(os.geteuid())
        self.addCleanup(self.entries.remove_all)
        for application_id in ("org.example.Meet", "org.example.Other-App"):
            if not self.entries.write(application_id):
                self.skipTest("%s has a desktop entry of its own here" % application_id)

    def in_group(self, relative, hierarchy=None):
        """Moves the recorders' pids to come into `relative` and checks that /proc shows it."""
        groups = hierarchy or self.groups

        def move(process):
            groups.move(process.pid, relative)
            with open("/proc/%d/cgroup" % process.pid) as shown:
                lines = shown.read().splitlines()
            wanted = "/" + groups.top + "/" + relative
            if not any(line.split(":", 2)[2] == wanted for line in lines):
                self.skipTest("/proc shows cgroup paths from another root: %r" % lines)
        return move

    def test_recorders_take_the_id_of_the_unit_they_run_in(self):
        moved = self.recorder()
        self.in_group(self.UNIT)(moved)
        # Started inside the unit, as every process an application starts is.
        unit_procs = self.groups.path(self.UNIT) + "/cgroup.procs"
        inherited = self.server.start_client(
            ["sh", "-c", 'echo $$ > "$1" && exec pacat -r --raw --device=nullsrc', "sh",
             unit_procs], recording=True)
        shell = self.recorder()
        self.in_group(self.SHELL)(shell)
        outside = self.recorder()
        # Units whose names claim an ID that has no desktop entry: "audiosnapdemo" is what the
        # portal's patterns read in a scope named for a launcher alone.
        unlisted = self.recorder()
        self.in_group(self.NO_ENTRY)(unlisted)
        launcher_only = self.recorder()
        self.in_group(self.LAUNCHER_ONLY)(launcher_only)
        bundled = self.recorder(command=self.install(
            "Meet.app/Contents/MacOS/pacat", {"Meet.app/Contents/Info.plist": "example.bundle"}))
        self.in_group(self.UNIT)(bundled)
        processes = by_pid(run_once(self.server.env))
        for recorder in (moved, inherited):
            self.assertEqual(processes[recorder.pid],
                             {"pid": recorder.pid, "bundleId": "pacat",
                              "owningBundleId": "org.example.Meet", "isRunningInput": True})
        # A shell in a terminal's own scope, a process in no unit and units whose IDs have no
        # desktop entry have no application.
        for recorder in (shell, outside, unlisted, launcher_only):
            self.assertNotIn("owningBundleId", processes[recorder.pid])
        # The bundle around the executable comes first.
        self.assertEqual(processes[bundled.pid]["owningBundleId"], "example.bundle")

    def test_recorder_moving_between_units_takes_each_ones_id_at_the_next_poll(self):
        recorder = self.recorder()
        self.in_group(self.UNIT)(recorder)
        tool = self.tool()

        def owner_is(owner):
            return lambda snapshot: by_pid(snapshot).get(recorder.pid, {}).get(
                "owningBundleId") == owner
        self.wait_for_snapshot(tool, owner_is("org.example.Meet"))
        self.in_group(self.OTHER_UNIT)(recorder)
        self.wait_for_snapshot(tool, owner_is("org.example.Other-App"))
        self.in_group(self.SHELL)(recorder)
        self.wait_for_snapshot(tool, owner_is(None))
        tool.stop()
        self.assertEqual(tool.stderr(), b"")

    def test_desktop_entry_decides_at_each_poll(self):
        recorder = self.recorder()
        self.in_group(self.UNIT)(recorder)
        tool = self.tool()
        entry = DesktopEntries.ENTRY % "Meet"
        path = os.path.join(self.entries.folder, "org.example.Meet.desktop")

        def owner_is(owner):
            return lambda snapshot: by_pid(snapshot).get(recorder.pid, {}).get(
                "owningBundleId") == owner

        def fifo():
            os.remove(path)
            os.mkfifo(path)
        # Each change comes after a poll that found the entry, and the next polls tell.
        changes = {
            # The entry goes, as when the application is removed.
            "removed": lambda: os.remove(path),
            # Hidden, as a user hides a system's entry.
            "hidden": lambda: self.entries.write("org.example.Meet", entry + "Hidden=true\n"),
            # Refused as GLib refuses it: an encoding other than UTF-8, a space before a locale.
            "latin1": lambda: self.entries.write(
                "org.example.Meet", "[Desktop Entry]\nEncoding=Latin1\n" + entry[16:]),
            "space_before_a_locale": lambda: self.entries.write("org.example.Meet",
                                                                entry + "Name [de]=M\n"),
            # Never opened for reading, so no poll waits on it.
            "fifo": fifo,
        }
        for name, change in changes.items():
            with self.subTest(name):
                self.entries.write("org.example.Meet", entry)
                self.wait_for_snapshot(tool, owner_is("org.example.Meet"))
                change()
                self.wait_for_snapshot(tool, owner_is(None))
        # A locale of letters beyond ASCII is a key like any other.
        self.entries.write("org.example.Meet", entry + "Name[\u00e9]=M\n")
        self.wait_for_snapshot(tool, owner_is("org.example.Meet"))
        tool.stop()
        self.assertEqual(tool.stderr(), b"")

    def test_unit_of_the_systemd_hierarchy_where_the_unified_one_names_none(self):
        if self.systemd is None:
            self.skipTest("no named systemd hierarchy (a host of cgroup2 alone)")
        legacy = ControlGroups(self.systemd, self.groups.top)
        self.addCleanup(legacy.remove)
        recorder = self.recorder()
        self.in_group(self.UNIT, legacy)(recorder)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[recorder.pid]["owningBundleId"], "org.example.Meet")
        # Where the unified hierarchy names a unit, its unit counts.
        self.in_group(self.SHELL)(recorder)
        self.assertNotIn("owningBundleId", by_pid(run_once(self.server.env))[recorder.pid])

    def sandboxed_recorder(self, name, make_info):
        """A recorder in a mount namespace of its own whose root is a tmpfs holding /usr, /etc,
        the server's directory and what `make_info` (a shell command run in that root) makes of
        /.flatpak-info; it runs in the test's unit, which the file's answer must override."""
        root = os.path.join(self.directory, name)
        os.makedirs(root)
        server_directory = os.path.dirname(os.path.realpath(self.server.socket))
        script = ('mount -t tmpfs none "$1" && cd "$1" && mkdir usr etc && '
                  'mount --rbind /usr usr && mount --rbind /etc etc && '
                  'for link in bin lib lib64 sbin; do [ -e /$link ] && ln -s usr/$link $link; '
                  'done; mkdir -p ".$2" && mount --bind "$2" ".$2" && (%s) && '
                  'echo $$ > "$3" && exec chroot . /usr/bin/pacat -r --raw --device=nullsrc'
                  % make_info)
        env = dict(self.server.env, PULSE_PROP="application.process.binary=pacat")
        try:
            return self.server.start_client(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                 root, server_directory, self.groups.path(self.UNIT) + "/cgroup.procs"],
                recording=True, env=env)
        except PulseServerError as error:
            self.fail("could not start a recorder in a mount namespace: %s" % error)

    def test_flatpak_info_in_the_recorders_root(self):
        self.in_group(self.UNIT)(self.recorder())  # makes the unit
        info = "printf '[Application]\\nname=%s\\n[Instance]\\ninstance-id=1\\n' > %s"
        recorders = {
            "file": (self.sandboxed_recorder("file", info % ("org.example.Sandboxed",
                                                              ".flatpak-info")),
                     "org.example.Sandboxed"),
            # Followed where the recorder would follow it: inside its own root.
            "link": (self.sandboxed_recorder(
                "link", "mkdir data && %s && ln -s /data/info .flatpak-info"
                        % (info % ("org.example.Linked", "data/info"))), "org.example.Linked"),
            # Never opened for reading, so that no writer is woken and the poll never waits.
            "fifo": (self.sandboxed_recorder("fifo", "mkfifo .flatpak-info"), None),
            "huge": (self.sandboxed_recorder(
                "huge", "%s && head -c 1048576 /dev/zero | tr '\\0' '#' >> .flatpak-info"
                        % (info % ("org.example.Huge", ".flatpak-info"))), None),
            "no_name": (self.sandboxed_recorder("no_name", "echo '[Application]' > "
                                                           ".flatpak-info"), None),
            # The portal takes no Flatpak without its instance's ID.
            "no_instance": (self.sandboxed_recorder(
                "no_instance", "printf '[Application]\\nname=org.example.Bare\\n' > "
                               ".flatpak-info"), None),
        }
        started = time.monotonic()
        processes = by_pid(run_once(self.server.env))
        self.assertLess(time.monotonic() - started, LINE_TIMEOUT)
        for name, (recorder, owner) in recorders.items():
            with self.subTest(name):
                expected = {"pid": recorder.pid, "bundleId": "pacat", "isRunningInput": True}
                if owner is not None:
                    expected["owningBundleId"] = owner
                self.assertEqual(processes[recorder.pid], expected)

    def test_host_process_of_the_recorders_name_at_its_declared_pid_in_a_unit(self):
        # The tool runs in a pid namespace of its own, where the programs at pids 2 and 3 have
        # the sandboxed recorder's name and run in an application's unit, no bundle enclosing
        # either: either could be the client that declares 2, so no owner is reported.
        decoy = self.install("Host/pacat", {}, program="sleep")
        recorder = self.install("Sandbox/pacat", {})
        report = self.run_pid_namespace_scenario(decoy, recorder, self.groups.make(self.UNIT))
        processes = by_pid(parse_line(report["line"].encode()))
        self.assertEqual(processes.get(2),
                         {"pid": 2, "bundleId": "example.sandboxed", "isRunningInput": True})
        self.assertNotIn(report["confirmed"], processes)


class Events:
    """Whether inotify saw any of the events in `mask` on `path` since the watch began."""

    IN_CREATE = 0x100

    def __init__(self, path, mask):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, os.fsencode(path), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)

    def seen(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


class HostileIdentifiers(ServerTestCase):
    IDENTIFIERS = [
        'quote"inside', "back\\slash", "line\nfeed", "carriage\rreturn", "tab\there",
        "bell\x07 escape\x1b unit\x1f delete\x7f", "\\u0000 not an escape", "</script>",
        "caf\u00e9 \u65e5\u672c \U0001F600", "line\u2028separator\u2029paragraph",
        "\ufeffbom", "{\"pid\":1}", " spaces ",
    ]

    def test_identifiers_read_back_to_the_same_text(self):
        clients = [(self.recorder(identifier), identifier) for identifier in self.IDENTIFIERS]
        result = subprocess.run([BINARY, "--once"], env=self.server.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.endswith(b"\n"))
        self.assertEqual(result.stdout.count(b"\n"), 1)
        self.assertFalse(any(byte < 0x20 for byte in result.stdout[:-1]))
        processes = by_pid(parse_line(result.stdout))
        for client, identifier in clients:
            self.assertEqual(processes[client.pid]["bundleId"], identifier)

    def test_identifier_longer_than_any_real_one_counts_as_not_set(self):
        longest = self.recorder("i" * 1024)
        too_long = self.recorder("i" * 1025)
        processes = by_pid(run_once(self.server.env))
        self.assertEqual(processes[longest.pid]["bundleId"], "i" * 1024)
        self.assertEqual(processes[too_long.pid]["bundleId"], "pacat")


class OverLongIdentifiers(ServerTestCase):
    """Info.plist identifiers far longer than any real one are taken for none, so that the line
    stays one the tool's own reader accepts and the other recorders keep their owners."""

    def test_over_long_identifiers_are_passed_over(self):
        references = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
                      "<key>CFBundleIdentifier</key><string>%s</string>\n</dict>\n</plist>\n" %
                      ("&#9;" * 250000))
        self.write_plists({"Long.app/Contents/Info.plist": "x" * 1025,
                           "Around.app/Contents/Info.plist": "y" * 5000,
                           "Around.app/Contents/Inner.app/Contents/Info.plist": "example.inner"})
        os.makedirs(os.path.join(self.directory, "References.app/Contents"))
        with open(os.path.join(self.directory, "References.app/Contents/Info.plist"), "w") as out:
            out.write(references)
        hostile = [self.recorder(command=self.install(bundle + "/Contents/MacOS/Recorder", {}))
                   for bundle in ("Long.app", "References.app")]
        inner = self.recorder(command=self.install(
            "Around.app/Contents/Inner.app/Contents/MacOS/Recorder", {}))
        normal = self.recorder(command=self.install(
            "Normal.app/Contents/MacOS/Recorder",
            {"Normal.app/Contents/Info.plist": "example.normal"}))

        result = subprocess.run([BINARY, "--once"], env=self.server.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        reader = os.path.join(os.path.dirname(BINARY), "audiosnap-read")
        checked = subprocess.run([reader], input=result.stdout, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        self.assertEqual(checked.stdout, result.stdout)
        processes = by_pid(parse_line(result.stdout))
        for client in hostile:
            self.assertEqual(processes[client.pid],
                             {"pid": client.pid, "bundleId": "Recorder", "isRunningInput": True})
        self.assertEqual(processes[inner.pid]["owningBundleId"], "example.inner")
        self.assertEqual(processes[normal.pid]["owningBundleId"], "example.normal")


class Signals(ServerTestCase):
    """SIGTERM, SIGINT and SIGHUP end the tool with status 0, never inside a line and never
    by starting another poll."""

    # The longest identifier the tool keeps, of control characters, each written as a six-byte
    # escape: with 16 recorders, a line of about 100 KB, more than a pipe holds.
    LONG_IDENTIFIER = "".join(chr(1 + i % 31) for i in range(1024))
    LONG_LINE_RECORDERS = 16

    def start_long_line_recorders(self):
        return [self.recorder(self.LONG_IDENTIFIER) for _ in range(self.LONG_LINE_RECORDERS)]

    def start_blocked_in_a_long_line(self):
        """A tool whose reader stalls: it has filled its pipe and waits inside its first line."""
        tool = self.tool()
        descriptor = tool.process.stdout.fileno()
        capacity = fcntl.fcntl(descriptor, fcntl.F_GETPIPE_SZ)
        deadline = time.monotonic() + LINE_TIMEOUT
        while self.bytes_waiting(descriptor) < capacity:
            self.assertIsNone(tool.process.poll(), "the tool ended before filling its pipe")
            self.assertLess(time.monotonic(), deadline, "the tool did not fill its pipe")
            time.sleep(0.01)
        return tool

    @staticmethod
    def bytes_waiting(descriptor):
        return int.from_bytes(fcntl.ioctl(descriptor, termios.FIONREAD, b"\0" * 4), sys.byteorder)

    @staticmethod
    def has_a_socket(pid):
        """True once the tool has its connection to the server (its only socket) open."""
        fds = "/proc/%d/fd" % pid
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith("socket:"):
                    return True
            except FileNotFoundError:
                pass  # closed meanwhile
        return False

    def test_line_blocked_on_a_stalled_reader_is_finished_then_the_tool_ends(self):
        client = self.start_long_line_recorders()[0]
        for number in STOP_SIGNALS:
            with self.subTest(signal=number.name):
                tool = self.start_blocked_in_a_long_line()
                os.kill(tool.process.pid, number)
                time.sleep(0.3)  # the reader stalls on after the signal
                output = tool.rest()
                self.assertGreater(len(output), 64 * 1024)
                self.assertTrue(output.endswith(b"\n"), "a torn line of %d bytes" % len(output))
                # The poll under way when the signal came, and no other.
                self.assertEqual(output.count(b"\n"), 1)
                processes = by_pid(parse_line(output))
                self.assertEqual(processes[client.pid]["bundleId"], self.LONG_IDENTIFIER)
                self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
                self.assertEqual(tool.stderr(), b"")

    def test_line_blocked_when_the_reader_then_leaves_ends_the_tool_at_once(self):
        self.start_long_line_recorders()
        for number in STOP_SIGNALS:
            with self.subTest(signal=number.name):
                tool = self.start_blocked_in_a_long_line()
                os.kill(tool.process.pid, number)
                time.sleep(0.1)
                tool.process.stdout.close()
                self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
                self.assertEqual(tool.stderr(), b"")

    def test_signal_during_the_pause_ends_it_at_once(self):
        self.recorder("example.recorder")
        for number in STOP_SIGNALS:
            with self.subTest(signal=number.name):
                tool = self.tool()
                tool.next_snapshot()
                time.sleep(0.1)  # into the one-second pause
                sent = time.monotonic()
                os.kill(tool.process.pid, number)
                self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
                # A tool that slept the pause out would take 0.9 s more.
                self.assertLess(time.monotonic() - sent, 0.6)
                self.assertEqual(tool.rest(), b"", "a poll started after the signal")
                self.assertEqual(tool.stderr(), b"")

    def test_signal_while_the_server_is_awaited_lets_that_poll_write_its_line(self):
        os.kill(self.server.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.server.pid, signal.SIGCONT)
        tool = self.tool()
        deadline = time.monotonic() + LINE_TIMEOUT
        while not self.has_a_socket(tool.process.pid):
            self.assertLess(time.monotonic(), deadline, "the tool never reached the server")
            time.sleep(0.01)
        time.sleep(0.2)  # within the poll's second of waiting for the stopped server
        os.kill(tool.process.pid, signal.SIGTERM)
        output = tool.rest()
        self.assertEqual(parse_line(output)["processes"], [])
        self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
        self.assertEqual(tool.stderr(), b"")

    @staticmethod
    def start_with_the_stop_signals_blocked(pending):
        """In the child: the stop signals blocked, as a host may start the tool to hold them back
        while it loads, and those in `pending` already sent to it."""
        start_as_a_host_would(())
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        for number in pending:
            os.kill(os.getpid(), number)

    def test_signal_pending_at_start_ends_the_tool_with_status_0_before_any_poll(self):
        self.recorder("example.recorder")
        for number in STOP_SIGNALS:
            for arguments in ([], ["--once"]):
                with self.subTest(signal=number.name, arguments=arguments):
                    result = subprocess.run(
                        [BINARY] + arguments, env=self.server.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                        preexec_fn=lambda: self.start_with_the_stop_signals_blocked([number]))
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, b"", "a poll started after the signal")
                    self.assertEqual(result.stderr, b"")

    def test_signals_blocked_at_start_still_cut_the_pause_short(self):
        self.recorder("example.recorder")
        for number in STOP_SIGNALS:
            with self.subTest(signal=number.name):
                process = subprocess.Popen(
                    [BINARY], env=self.server.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: self.start_with_the_stop_signals_blocked([]))
                self.addCleanup(lambda p=process: p.poll() is None and (stop_pid(p.pid), p.wait()))
                ready, _, _ = select.select([process.stdout], [], [], LINE_TIMEOUT)
                self.assertTrue(ready, "no first line")
                parse_line(process.stdout.readline())
                time.sleep(0.1)  # into the one-second pause
                sent = time.monotonic()
                os.kill(process.pid, number)
                self.assertEqual(process.wait(timeout=LINE_TIMEOUT), 0)
                self.assertLess(time.monotonic() - sent, 0.6)
                self.assertEqual(process.stdout.read(), b"", "a poll started after the signal")
                self.assertEqual(process.stderr.read(), b"")
                process.stdout.close()
                process.stderr.close()


class ServerFaults(ServerTestCase):
    # Each test stops or starves a server for a while: they run side by side.
    one_group_per_test = True

    def test_server_killed_then_restarted(self):
        first = self.recorder("example.before")
        tool = self.tool()
        self.assertIn(first.pid, by_pid(tool.next_snapshot()))
        self.server.kill_daemon()
        # Lines keep coming, with an empty list, while no server runs.
        self.wait_for_snapshot(tool, lambda s: s["processes"] == [], lines=2)
        for _ in range(2):
            self.assertEqual(tool.next_snapshot()["processes"], [])
        self.server.start()
        second = self.recorder("example.after")
        self.wait_for_snapshot(tool, lambda s: second.pid in by_pid(s), lines=3)
        tool.stop()
        self.assertEqual(tool.stderr(), b"")

    def test_server_stopped_then_continued(self):
        client = self.recorder("example.stalled")
        tool = self.tool()
        self.assertIn(client.pid, by_pid(tool.next_snapshot()))
        os.kill(self.server.pid, signal.SIGSTOP)
        try:
            # Each poll gives up on the hung server after about a second.
            self.wait_for_snapshot(tool, lambda s: s["processes"] == [], lines=2)
            for _ in range(3):
                self.assertEqual(tool.next_snapshot()["processes"], [])
        finally:
            os.kill(self.server.pid, signal.SIGCONT)
        self.wait_for_snapshot(tool, lambda s: client.pid in by_pid(s), lines=4)
        tool.stop()
        self.assertEqual(tool.stderr(), b"")

    def test_connection_refused_under_a_burst_is_retried(self):
        client = self.recorder("example.recorder")
        # With the daemon stopped, connections pile up until its listen backlog is full and the
        # next one is refused; the daemon resumes while the tool is still within its poll.
        os.kill(self.server.pid, signal.SIGSTOP)
        pending = []
        try:
            while len(pending) < 64:
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connection.setblocking(False)
                try:
                    connection.connect(self.server.socket)
                except BlockingIOError:
                    connection.close()
                    break
                pending.append(connection)
            tool = Tool(self.server.env, ["--once"])
            self.addCleanup(tool.close)
            time.sleep(0.03)
        finally:
            os.kill(self.server.pid, signal.SIGCONT)
        try:
            self.assertIn(client.pid, by_pid(tool.next_snapshot()))
            self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
            self.assertEqual(tool.stderr(), b"")
        finally:
            for connection in pending:
                connection.close()

    def test_tool_ends_when_its_reader_goes_away(self):
        self.recorder("example.recorder")
        tool = self.tool()
        tool.next_snapshot()
        tool.process.stdout.close()
        try:
            code = tool.process.wait(timeout=LINE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the tool kept running after its reader went away")
        self.assertEqual(code, 0)
        self.assertEqual(tool.stderr(), b"")


class FullDisk(ServerTestCase):
    """Standard output on a file system that fills up: a line cut short there stands alone, and
    every line around it stays whole. Needs root, for a tmpfs of two pages."""

    # Room left in the output file's first page, so that the first line is cut after this much.
    ROOM = 10

    def mount_two_page_tmpfs(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        page = os.sysconf("SC_PAGE_SIZE")
        mount_point = os.path.join(self.directory, "small")
        os.mkdir(mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * page), "tmpfs",
                                  mount_point], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("mount refused: %s" % mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", mount_point])
        return mount_point, page

    @staticmethod
    def fill(path, page):
        """Takes every page left on the file system."""
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * page)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
        finally:
            os.close(fd)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + LINE_TIMEOUT
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.02)

    def test_a_line_cut_short_stands_alone_and_the_next_lines_are_whole(self):
        self.recorder("example.recorder")
        mount_point, page = self.mount_two_page_tmpfs()
        output_path = os.path.join(mount_point, "lines")
        # A line that an earlier run might have left, which fills the first page but for ROOM.
        start = b'{"timestamp":1,"processes":[],"pad":"'
        earlier = start + b"x" * (page - self.ROOM - len(start) - 3) + b'"}\n'
        with open(output_path, "wb") as out:
            out.write(earlier)
        self.fill(os.path.join(mount_point, "filler"), page)

        stderr_file = tempfile.TemporaryFile()
        self.addCleanup(stderr_file.close)
        with open(output_path, "ab") as out:
            process = subprocess.Popen([BINARY], env=self.server.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=stderr_file,
                                       preexec_fn=lambda: start_as_a_host_would(()))
        self.addCleanup(lambda: process.poll() is None and (stop_pid(process.pid), process.wait()))
        self.wait_for(lambda: os.path.getsize(output_path) == page, "no line was cut short")
        time.sleep(1.5)  # the next poll, whose write takes nothing at all
        os.unlink(os.path.join(mount_point, "filler"))
        self.wait_for(lambda: self.lines_after(output_path, page) >= 2, "no lines once freed")
        os.kill(process.pid, signal.SIGTERM)
        self.assertEqual(process.wait(timeout=LINE_TIMEOUT), 0)
        stderr_file.seek(0)
        self.assertEqual(stderr_file.read(), b"")

        with open(output_path, "rb") as source:
            data = source.read()
        self.assertEqual(data[:len(earlier)], earlier)
        # The fragment is what fitted, ended by the line feed that the next line brought along.
        self.assertEqual(data[len(earlier):page + 1], b'{"timestamp"'[:self.ROOM] + b"\n")
        reader = os.path.join(os.path.dirname(BINARY), "audiosnap-read")
        self.assertTrue(os.access(reader, os.X_OK), "no audiosnap-read beside the tool")
        with open(output_path, "rb") as source:
            checked = subprocess.run([reader], stdin=source, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=30)
        # The fragment alone is refused; every other line reads back as itself.
        self.assertEqual(checked.returncode, 1)
        self.assertEqual(checked.stderr.count(b"\n"), 1, checked.stderr)
        self.assertTrue(checked.stderr.startswith(b"line 2: "), checked.stderr)
        self.assertEqual(checked.stdout, b'{"timestamp":1,"processes":[]}\n' + data[page + 1:])

    @staticmethod
    def lines_after(path, page):
        """Whole lines in the file after the fragment's line feed at `page`."""
        with open(path, "rb") as source:
            source.seek(page + 1)
            return source.read().count(b"\n")


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as source:
        return [int(child) for child in source.read().split()]


def pid_namespace_scenario(binary, decoy, recorder, decoy_group):
    """Runs as the first process of a new pid namespace, with the environment of a server's
    clients: starts two decoys (pids 2 and 3), in the cgroup whose cgroup.procs is `decoy_group`
    when that is not empty, then two recorders in a namespace nested below (pids 2
    and 3 there, the second one declaring a binary it does not run), and prints the tool's line
    with what it should say."""
    def listing(kind):
        return json.loads(subprocess.run(["pactl", "-f", "json", "list", kind],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, timeout=5).stdout or "[]")

    joined = ["sh", "-c", 'echo $$ > "$1" && exec "$2" 60', "sh", decoy_group, decoy]
    decoys = [subprocess.Popen(joined if decoy_group else [decoy, "60"]) for _ in range(2)]
    script = '"$@" --property=application.id=example.sandboxed & ' \
             '"$@" --property=application.id=example.unconfirmed ' \
             '--property=application.process.binary=elsewhere & wait'
    nested = subprocess.Popen(
        ["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", script, "sh", recorder, "-r",
         "--raw", "--device=nullsrc"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        if nested.poll() is not None:
            sys.exit("the nested namespace ended with status %d" % nested.returncode)
        clients = {client["properties"].get("application.id"): client["index"]
                   for client in listing("clients")}
        running = {output["client"] for output in listing("source-outputs")
                   if not output["corked"]}
        # A decoy put into a group runs its program once it has joined it.
        decoys_run = all(os.path.realpath("/proc/%d/exe" % process.pid) == os.path.realpath(decoy)
                         for process in decoys)
        if decoys_run and all(str(clients.get(name)) in running
                              for name in ("example.sandboxed", "example.unconfirmed")):
            break
        if time.monotonic() > deadline:
            sys.exit("the nested recorders did not start recording")
        time.sleep(0.05)
    # unshare -> its child, the first process of the nested namespace -> the two recorders.
    recorders = children(children(nested.pid)[0])
    def command_line(pid):
        with open("/proc/%d/cmdline" % pid, "rb") as source:
            return source.read()

    confirmed = [pid for pid in recorders if b"elsewhere" not in command_line(pid)]
    tool = subprocess.run([binary, "--once"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if tool.returncode != 0 or tool.stderr:
        sys.exit("the tool failed: %d %r" % (tool.returncode, tool.stderr))
    print(json.dumps({"line": tool.stdout.decode(), "confirmed": confirmed[0],
                      "decoys": [process.pid for process in decoys]}))
    # Leaving, the first process of the namespace takes every other one along.


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32),
                ("channels", ctypes.c_uint8)]


def client_library():
    """libpulse through ctypes, with the calls that the clients below make."""
    pulse = ctypes.CDLL("libpulse.so.0")
    pointer = ctypes.c_void_p
    for name, result, arguments in (
            ("pa_mainloop_new", pointer, []), ("pa_mainloop_get_api", pointer, [pointer]),
            ("pa_mainloop_iterate", ctypes.c_int, [pointer, ctypes.c_int, pointer]),
            ("pa_proplist_new", pointer, []),
            ("pa_proplist_sets", ctypes.c_int, [pointer, ctypes.c_char_p, ctypes.c_char_p]),
            ("pa_context_new_with_proplist", pointer, [pointer, ctypes.c_char_p, pointer]),
            ("pa_context_connect", ctypes.c_int, [pointer, ctypes.c_char_p, ctypes.c_int,
                                                  pointer]),
            ("pa_context_get_state", ctypes.c_int, [pointer]),
            ("pa_context_proplist_remove", pointer, [pointer, ctypes.POINTER(ctypes.c_char_p),
                                                     pointer, pointer]),
            ("pa_stream_new", pointer, [pointer, ctypes.c_char_p, ctypes.POINTER(SampleSpec),
                                        pointer]),
            ("pa_stream_connect_record", ctypes.c_int, [pointer, ctypes.c_char_p, pointer,
                                                        ctypes.c_int]),
            ("pa_stream_readable_size", ctypes.c_size_t, [pointer]),
            ("pa_stream_peek", ctypes.c_int, [pointer, ctypes.POINTER(pointer),
                                              ctypes.POINTER(ctypes.c_size_t)]),
            ("pa_stream_drop", ctypes.c_int, [pointer])):
        getattr(pulse, name).restype = result
        getattr(pulse, name).argtypes = arguments
    return pulse


def connect_client(pulse, mainloop, application_id):
    """A context of its own, ready; application.id set unless none is given."""
    context_ready, context_failed = 4, 5
    properties = pulse.pa_proplist_new()
    if application_id is not None:
        pulse.pa_proplist_sets(properties, b"application.id", application_id)
    context = pulse.pa_context_new_with_proplist(pulse.pa_mainloop_get_api(mainloop),
                                                 application_id or b"client", properties)
    if pulse.pa_context_connect(context, None, 0, None) < 0:
        sys.exit("no connection")
    while pulse.pa_context_get_state(context) != context_ready:
        if pulse.pa_context_get_state(context) >= context_failed:
            sys.exit("the connection failed")
        pulse.pa_mainloop_iterate(mainloop, 1, None)
    return context


def record_until_stopped(pulse, mainloop, context):
    sample_format = SampleSpec(3, 44100, 1)  # signed 16-bit little-endian
    stream = pulse.pa_stream_new(context, b"recording", ctypes.byref(sample_format), None)
    if pulse.pa_stream_connect_record(stream, b"nullsrc", None, 0) < 0:
        sys.exit("no recording stream")
    data, size = ctypes.c_void_p(), ctypes.c_size_t()
    while pulse.pa_mainloop_iterate(mainloop, 1, None) >= 0:
        while pulse.pa_stream_readable_size(stream) not in (0, ctypes.c_size_t(-1).value):
            if pulse.pa_stream_peek(stream, ctypes.byref(data), ctypes.byref(size)) < 0:
                break
            pulse.pa_stream_drop(stream)


def recorder_that_removes_its_binary():
    """A recorder that removes application.process.binary once connected, declaring no id."""
    pulse = client_library()
    mainloop = pulse.pa_mainloop_new()
    context = connect_client(pulse, mainloop, None)
    keys = (ctypes.c_char_p * 2)(b"application.process.binary", None)
    pulse.pa_context_proplist_remove(context, keys, None, None)
    record_until_stopped(pulse, mainloop, context)


def undumpable_recorder():
    """A recorder that may not be dumped, as one that ran a setuid or file-capability program:
    the kernel shows its executable to no other process of its user."""
    pr_set_dumpable = 4
    if ctypes.CDLL(None, use_errno=True).prctl(pr_set_dumpable, 0, 0, 0, 0) != 0:
        sys.exit("prctl refused")
    pulse = client_library()
    mainloop = pulse.pa_mainloop_new()
    record_until_stopped(pulse, mainloop, connect_client(pulse, mainloop, b"example.undumpable"))


def two_connections():
    """One process with two connections to the server, the first one idle and the second one
    recording from nullsrc, until it is stopped."""
    pulse = client_library()
    mainloop = pulse.pa_mainloop_new()
    contexts = [connect_client(pulse, mainloop, application_id)
                for application_id in (b"example.first", b"example.second")]
    record_until_stopped(pulse, mainloop, contexts[1])


def groups(module):
    """The groups of the module's tests that CTest runs side by side: each test class, or each
    test of a class whose one_group_per_test is true."""
    loader = unittest.TestLoader()
    for name, value in vars(module).items():
        if not (isinstance(value, type) and issubclass(value, unittest.TestCase) and
                value.__module__ == module.__name__):
            continue
        tests = loader.getTestCaseNames(value)
        if getattr(value, "one_group_per_test", False):
            yield from ("%s.%s" % (name, test) for test in tests)
        elif tests:
            yield name


def main(module, usage):
    """Lists the module's groups, or runs the tests that the command line names against the tool
    it names; exits with ALL_SKIPPED_STATUS when every test that ran was skipped."""
    global BINARY
    if sys.argv[1:] == ["--groups"]:
        print("\n".join(groups(module)))
        sys.exit(0)
    if len(sys.argv) < 2:
        sys.stderr.write(usage)
        sys.exit(2)
    BINARY = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(ALL_SKIPPED_STATUS)
    sys.exit(0)


if __name__ == "__main__":
    helpers = {"--two-connections": two_connections,
               "--recorder-that-removes-its-binary": recorder_that_removes_its_binary,
               "--undumpable-recorder": undumpable_recorder}
    if len(sys.argv) == 2 and sys.argv[1] in helpers:
        helpers[sys.argv[1]]()
        sys.exit(0)
    if len(sys.argv) == 6 and sys.argv[1] == "--pid-namespace-scenario":
        pid_namespace_scenario(*sys.argv[2:])
        sys.exit(0)
    main(sys.modules[__name__], __doc__)
