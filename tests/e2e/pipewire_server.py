#!/usr/bin/env python3
"""A private PipeWire server with its pulse server, in a directory of its own, for tests.

It runs as root with no sound card and no system D-Bus: a private session bus (dbus-daemon),
pipewire with a null sink "null" and a null source "nullsrc", wireplumber as the session manager
(it links streams to devices, so a recording stream runs) with every device monitor off, and
pipewire-pulse on DIR/runtime/pulse/native. Clients reach it through the environment in
PipeWireServer.env, just as with PulseServer, whose client helpers this class shares:

    with PipeWireServer(directory) as server:
        recorder = server.start_client(["pacat", "-r", "--device=nullsrc"], recording=True)
"""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pulse_server import PulseServer, PulseServerError, stop_pid  # noqa: E402

START_TIMEOUT = 15.0

NULL_DEVICES = """\
context.objects = [
    { factory = adapter
        args = {
            factory.name   = support.null-audio-sink
            node.name      = "null"
            media.class    = "Audio/Sink"
            audio.position = "FL,FR"
        }
    }
    { factory = adapter
        args = {
            factory.name   = support.null-audio-sink
            node.name      = "nullsrc"
            media.class    = "Audio/Source/Virtual"
            audio.position = "FL,FR"
        }
    }
]
"""

# Sound cards, cameras and Bluetooth of the machine stay out of the private server, so servers
# running side by side never compete for a device.
NO_DEVICE_MONITORS = """\
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
"""
NO_BLUETOOTH = "bluez_monitor.enabled = false\n"


def _listening(path):
    """Whether a server accepts connections on the socket: the file appears before it listens."""
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


class PipeWireServer(PulseServer):
    def __init__(self, directory):
        super().__init__(directory)
        runtime = self.env["XDG_RUNTIME_DIR"]
        self.socket = os.path.join(runtime, "pulse", "native")
        self.bus = os.path.join(runtime, "bus")
        self.daemons = []
        self.pulse = None
        home = self.env["HOME"]
        self.env.update({
            # wireplumber keeps its state under these; none of it may leave the directory.
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "PIPEWIRE_RUNTIME_DIR": runtime,
            "PULSE_SERVER": "unix:" + self.socket,
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus,
        })
        for name in ("PIPEWIRE_REMOTE", "PIPEWIRE_CORE", "PIPEWIRE_CONFIG_DIR",
                     "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_DEBUG", "WIREPLUMBER_CONFIG_DIR",
                     "WIREPLUMBER_DEBUG"):
            self.env.pop(name, None)

    def _write_config(self):
        config = self.env["XDG_CONFIG_HOME"]
        files = {
            os.path.join(config, "pipewire", "pipewire.conf.d", "null-devices.conf"): NULL_DEVICES,
            os.path.join(config, "wireplumber", "main.lua.d", "60-no-devices.lua"):
                NO_DEVICE_MONITORS,
            os.path.join(config, "wireplumber", "bluetooth.lua.d", "60-no-bluetooth.lua"):
                NO_BLUETOOTH,
        }
        for path, text in files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(text)

    def _spawn(self, name, command):
        log = open(os.path.join(self.directory, name + ".log"), "ab")
        try:
            process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log, start_new_session=True)
        finally:
            log.close()
        self.daemons.append(process)
        return process

    def _wait(self, what, ready, deadline):
        while not ready():
            for process in self.daemons:
                if process.poll() is not None:
                    raise PulseServerError("%s exited with %s while waiting for %s; see the logs "
                                           "in %s" % (os.path.basename(process.args[0]),
                                                      process.returncode, what, self.directory))
            if time.monotonic() > deadline:
                raise PulseServerError("no %s in time; see the logs in %s"
                                       % (what, self.directory))
            time.sleep(0.01)

    def _pulse_ready(self):
        try:
            if self.pactl(["info"], check=False, timeout=2.0).returncode != 0:
                return False
            sources = self.pactl(["list", "short", "sources"], check=False, timeout=2.0)
            clients = self.pactl(["list", "clients"], check=False, timeout=2.0)
        except subprocess.TimeoutExpired:
            return False  # a server still starting up; the overall deadline bounds the wait
        return (b"\tnullsrc\t" in sources.stdout and
                b'application.process.binary = "wireplumber"' in clients.stdout)

    def start(self, timeout=START_TIMEOUT):
        """Starts every daemon and waits until the pulse server answers with the null source
        and the session manager in place; on any failure stops what it started."""
        os.makedirs(self.env["HOME"], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self._write_config()
        core = os.path.join(self.env["PIPEWIRE_RUNTIME_DIR"], "pipewire-0")
        for stale in (self.bus, core):  # left behind by daemons that were killed
            if os.path.exists(stale):
                os.unlink(stale)
        deadline = time.monotonic() + timeout
        try:
            self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
            self._wait("session bus", lambda: _listening(self.bus), deadline)
            self._spawn("pipewire", ["pipewire"])
            self._wait("pipewire socket", lambda: _listening(core), deadline)
            self._spawn("wireplumber", ["wireplumber"])
            self._start_pulse(deadline)
        except BaseException:
            self.stop()
            raise

    def _start_pulse(self, deadline):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.pulse = self._spawn("pipewire-pulse", ["pipewire-pulse"])
        self._wait("pulse server", self._pulse_ready, deadline)

    def start_pulse_server(self, timeout=START_TIMEOUT):
        """Starts pipewire-pulse again, beside the running pipewire and wireplumber, and waits
        until it answers."""
        self._start_pulse(time.monotonic() + timeout)

    def kill_pulse_server(self):
        """Kills pipewire-pulse with SIGKILL, leaving its socket behind as a crash would; its
        clients lose their connection, pipewire and wireplumber keep running."""
        self.pulse.kill()
        self.pulse.wait()
        self.daemons.remove(self.pulse)
        self.pulse = None

    def stop_daemon(self):
        """Stops the daemons by pid, the last started first."""
        while self.daemons:
            process = self.daemons.pop()
            if process.poll() is None:
                stop_pid(process.pid)
            process.wait()
        self.pulse = None
