"""The mix of clients that the benchmarks measure the tool in, on one private PulseAudio daemon.

20 clients: 10 recording, 5 of them copies of pacat inside application bundles (three a helper
nested two bundles deep), so that an owner is at stake for each of those, 5 plain `pacat -r`;
and 10 playing. With `idle` set, that many idle processes run beside them (children of this
script that only wait), so that a figure can be read against the number of processes on the
machine. SERVER=pipewire runs the mix on a private PipeWire with its pulse server
(tests/e2e/pipewire_server.py) instead of a private PulseAudio daemon (the default,
SERVER=pulseaudio): sound_server() gives the one asked for.
"""

import os
import shutil
import signal
import subprocess
import time

PLIST = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
         '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
         '<plist version="1.0">\n<dict>\n'
         '\t<key>CFBundleExecutable</key>\n\t<string>pacat</string>\n'
         '\t<key>CFBundleIdentifier</key>\n\t<string>%s</string>\n'
         '\t<key>CFBundleName</key>\n\t<string>%s</string>\n'
         '\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n'
         '\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n'
         '</dict>\n</plist>\n')

def sound_server(directory):
    """The private server that SERVER names, not started: use it in a with block."""
    kind = os.environ.get("SERVER", "pulseaudio")
    if kind == "pipewire":
        from pipewire_server import PipeWireServer
        return PipeWireServer(directory)
    if kind != "pulseaudio":
        raise SystemExit("SERVER is pulseaudio or pipewire, not %r" % kind)
    from pulse_server import PulseServer
    return PulseServer(directory)


BUNDLED_RECORDERS = 5
PLAIN_RECORDERS = 5
PLAYERS = 10


def bundle(root, relative, identifiers):
    """Makes the bundles on `relative` (each *.app gets the next identifier) and puts a copy of
    pacat at its end; returns the copy's path."""
    path = root
    names = iter(identifiers)
    for part in relative.split("/"):
        path = os.path.join(path, part)
        if part.endswith(".app"):
            os.makedirs(os.path.join(path, "Contents"), exist_ok=True)
            identifier = next(names)
            with open(os.path.join(path, "Contents", "Info.plist"), "w") as out:
                out.write(PLIST % (identifier, identifier))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(shutil.which("pacat"), path)
    return path


def start_mix(server, work):
    """Starts the 20 clients on `server`, one at a time; they end with the server's stop."""
    apps = os.path.join(work, "Applications")
    for i in range(BUNDLED_RECORDERS):
        if i % 2 == 0:
            path = bundle(apps, "Meet%d.app/Contents/Frameworks/Agent.app/Contents/MacOS/pacat" % i,
                          ["example.meet%d" % i, "example.meet%d.agent" % i])
        else:
            path = bundle(apps, "Rec%d.app/Contents/MacOS/pacat" % i, ["example.rec%d" % i])
        server.start_client([path, "-r", "--device=nullsrc"], recording=True)
    for _ in range(PLAIN_RECORDERS):
        server.start_client(["pacat", "-r", "--device=nullsrc"], recording=True)
    for _ in range(PLAYERS):
        server.start_client(["pacat", "-p"], stdin=subprocess.PIPE)


class IdleProcesses:
    """`count` processes that only wait, ended (and reaped) when the block ends."""

    def __init__(self, count):
        self.count = count
        self.pids = []

    def __enter__(self):
        for _ in range(self.count):
            pid = os.fork()
            if pid == 0:
                try:
                    signal.pthread_sigmask(signal.SIG_SETMASK, [])
                    while True:
                        signal.pause()
                finally:
                    os._exit(0)
            self.pids.append(pid)
        return self

    def __exit__(self, *exc):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in self.pids:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        self.pids = []


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def timed_run(command, env, preexec_fn=None):
    """Runs a command to its end: its wall time and its CPU time (user and system), in seconds."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=preexec_fn)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % " ".join(command))
    return wall, usage.ru_utime + usage.ru_stime
