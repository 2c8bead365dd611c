#!/usr/bin/env python3
"""A private PulseAudio daemon in a directory of its own, for tests and benchmarks.

It runs as root with no sound card and no D-Bus: a null sink, a null source named "nullsrc" and
the native protocol on DIR/native with anonymous access. Clients reach it through the environment
in PulseServer.env (PULSE_SERVER=unix:DIR/native, with HOME and XDG_RUNTIME_DIR inside DIR).

From Python:

    with PulseServer(directory) as server:
        recorder = server.start_client(["pacat", "-r", "--device=nullsrc"], recording=True)

From a shell (the daemon outlives the command; stop it by the pid it wrote):

    eval "$(tests/e2e/pulse_server.py start DIR)"   # exports PULSE_SERVER and PULSE_DAEMON_PID
    tests/e2e/pulse_server.py stop DIR
"""

import json
import os
import signal
import subprocess
import sys
import time

START_TIMEOUT = 10.0
CLIENT_TIMEOUT = 10.0


class PulseServerError(RuntimeError):
    pass


def _wait_gone(pid, timeout):
    """True when the process is gone (reaped by us or by someone else) within the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return True
        except ChildProcessError:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
        time.sleep(0.01)
    return False


def stop_pid(pid, timeout=5.0):
    """Ends one process by its pid: SIGTERM (and SIGCONT, should it be stopped), then SIGKILL."""
    for sig in (signal.SIGTERM, signal.SIGCONT):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
    if not _wait_gone(pid, timeout):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return
        _wait_gone(pid, timeout)


class PulseServer:
    def __init__(self, directory, user=None):
        """`user`: a uid to run the daemon as (root may ask), as a desktop user's own daemon
        runs; its directory is then that user's."""
        self.directory = os.path.abspath(directory)
        self.user = user
        self.socket = os.path.join(self.directory, "native")
        self.process = None
        self.clients = []
        home = os.path.join(self.directory, "home")
        runtime = os.path.join(self.directory, "runtime")
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_COOKIE",
                     "PULSE_CLIENTCONFIG", "PULSE_PROP", "PULSE_LOG"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "PULSE_SERVER": "unix:" + self.socket,
        })

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=START_TIMEOUT):
        """Starts the daemon (again, after stop or kill) and waits until it answers."""
        os.makedirs(self.env["HOME"], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        user = []
        if self.user is not None:
            for path in (self.directory, self.env["HOME"], self.env["XDG_RUNTIME_DIR"]):
                os.chown(path, self.user, self.user)
            user = ["setpriv", "--reuid=%d" % self.user, "--regid=%d" % self.user,
                    "--clear-groups"]
        if os.path.exists(self.socket):
            os.unlink(self.socket)  # a stale socket of a killed daemon
        log = open(os.path.join(self.directory, "pulseaudio.log"), "ab")
        try:
            self.process = subprocess.Popen(
                user + ["pulseaudio", "-n", "--use-pid-file=no", "--daemonize=no",
                 "--exit-idle-time=-1", "--disallow-exit",
                 "-L", "module-null-sink",
                 "-L", "module-null-source source_name=nullsrc",
                 "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        finally:
            log.close()
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise PulseServerError("pulseaudio exited with %s; see %s/pulseaudio.log"
                                       % (self.process.returncode, self.directory))
            if self.pactl(["info"], check=False, timeout=2.0).returncode == 0:
                return
            if time.monotonic() > deadline:
                self.stop()
                raise PulseServerError("pulseaudio did not answer within %.0f s" % timeout)
            time.sleep(0.01)

    def stop(self):
        """Stops every client started here, then the daemon, each by its pid."""
        for client in self.clients:
            if client.poll() is None:
                stop_pid(client.pid)
            client.wait()
        self.clients = []
        self.stop_daemon()

    def stop_daemon(self):
        if self.process is not None:
            stop_pid(self.process.pid)
            self.process.wait()
            self.process = None

    def kill_daemon(self):
        """Kills the daemon with SIGKILL, leaving its socket behind as a crash would."""
        self.process.kill()
        self.process.wait()
        self.process = None

    def pactl(self, arguments, check=True, timeout=5.0):
        result = subprocess.run(["pactl"] + arguments, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        if check and result.returncode != 0:
            raise PulseServerError("pactl %s: %s" % (" ".join(arguments), result.stderr.decode()))
        return result

    def listing(self, kind):
        return json.loads(self.pactl(["-f", "json", "list", kind]).stdout.decode("utf-8", "replace"))

    def client_index(self, pid):
        for client in self.listing("clients"):
            if client["properties"].get("application.process.id") == str(pid):
                return client["index"]
        return None

    def start_client(self, command, recording=False, stdin=subprocess.DEVNULL,
                     timeout=CLIENT_TIMEOUT, env=None):
        """Starts one client and waits until the server lists it (and, when recording, until it
        has a running recording stream), so that clients connect one at a time."""
        process = subprocess.Popen(command, env=env or self.env, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.clients.append(process)
        deadline = time.monotonic() + timeout
        while True:
            if process.poll() is not None:
                raise PulseServerError("%s exited with %s" % (command[0], process.returncode))
            index = self.client_index(process.pid)
            if index is not None and (not recording or any(
                    output["client"] == str(index) and not output["corked"]
                    for output in self.listing("source-outputs"))):
                return process
            if time.monotonic() > deadline:
                raise PulseServerError("%s did not show up as a client" % command[0])
            time.sleep(0.01)

    def stop_client(self, process):
        stop_pid(process.pid)
        process.wait()
        self.clients.remove(process)


def _main(arguments):
    if len(arguments) != 2 or arguments[0] not in ("start", "stop"):
        sys.stderr.write("usage: pulse_server.py start|stop DIR\n")
        return 2
    command, directory = arguments
    server = PulseServer(directory)
    pid_file = os.path.join(server.directory, "pulseaudio.pid")
    if command == "start":
        os.makedirs(server.directory, exist_ok=True)
        try:
            server.start()
        except BaseException:
            # The daemon runs in a session of its own: stopped here, or by no one.
            server.stop_daemon()
            raise
        with open(pid_file, "w") as out:
            out.write("%d\n" % server.pid)
        print("export PULSE_SERVER=%s" % server.env["PULSE_SERVER"])
        print("export PULSE_DAEMON_PID=%d" % server.pid)
        return 0
    try:
        with open(pid_file) as source:
            pid = int(source.read())
    except (OSError, ValueError):
        return 0
    stop_pid(pid)
    os.unlink(pid_file)
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
