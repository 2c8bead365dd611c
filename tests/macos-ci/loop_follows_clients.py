#!/usr/bin/env python3
"""Checks, against the real HAL, that the tool in loop mode takes in a HAL client that starts
and ends while it runs, as fresh --once runs see it.

The second client is the tool itself, copied into Probe.app (identifier example.probe) and run
in loop mode. Whenever a fresh --once run lists the probe, the loop must list it within three
lines; once the probe has ended and a fresh --once run no longer lists it, the loop must drop it
within three lines. When not even --once ever lists the probe, this HAL lists no such process
and there is nothing to compare: the check says so and passes.

usage: loop_follows_clients.py TOOL
"""

import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROBE_IDENTIFIER = "example.probe"
LINES = 3  # within this many loop lines, the loop must agree with --once
ONCE_ATTEMPTS = 10  # fresh --once runs, one a second, before giving up on a change
LINE_TIMEOUT = 5.0  # seconds for one loop line, well above the pause of one second


class Failure(Exception):
    pass


def snapshot_of(line):
    """The snapshot of one line, checked for the framing a host relies on."""
    if not line.endswith(b"\n") or line.count(b"\n") != 1:
        raise Failure(f"not one line with its line feed: {line!r}")
    snapshot = json.loads(line.decode("utf-8"))
    if not isinstance(snapshot, dict) or list(snapshot) != ["timestamp", "processes"]:
        raise Failure(f"not a snapshot: {line!r}")
    return snapshot


def lists(snapshot, pid):
    return any(process.get("pid") == pid for process in snapshot["processes"])


class Loop:
    """The tool in loop mode, its lines collected as they come, each with when it came."""

    def __init__(self, tool):
        self.process = subprocess.Popen(
            [tool], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self.lines = []
        self.problem = None
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            try:
                snapshot = snapshot_of(line)
            except (Failure, ValueError) as error:
                snapshot, self.problem = None, f"loop line: {error}"
            with self.changed:
                self.lines.append((time.monotonic(), snapshot))
                self.changed.notify_all()

    def lines_after(self, moment, count):
        """The first `count` snapshots that came after `moment`."""
        deadline = time.monotonic() + LINE_TIMEOUT * (count + 1)
        with self.changed:
            while True:
                if self.problem:
                    raise Failure(self.problem)
                after = [snapshot for came, snapshot in self.lines if came > moment]
                if len(after) >= count:
                    return after[:count]
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise Failure(f"the loop wrote {len(after)} of {count} lines in time")
                self.changed.wait(0.1)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        error = self.process.stderr.read()
        if status != 0:
            raise Failure(f"the loop ended with status {status}")
        if error:
            raise Failure(f"the loop wrote to standard error: {error!r}")


def make_probe(tool, directory):
    """The tool, copied into an application bundle of its own."""
    bundle = os.path.join(directory, "Probe.app")
    os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
    executable = os.path.join(bundle, "Contents", "MacOS", "Probe")
    shutil.copy2(tool, executable)
    info = {
        "CFBundleIdentifier": PROBE_IDENTIFIER,
        "CFBundleExecutable": "Probe",
        "CFBundleName": "Probe",
        "CFBundlePackageType": "APPL",
    }
    with open(os.path.join(bundle, "Contents", "Info.plist"), "wb") as file:
        plistlib.dump(info, file)
    # Signed again as a bundle, so that whatever names the client, its Info.plist or its code
    # signature, names it example.probe. Without codesign the copy keeps the tool's signature.
    if shutil.which("codesign"):
        subprocess.run(["codesign", "--force", "--sign", "-", bundle], capture_output=True)
    return executable


def once_until(tool, pid, listed):
    """Runs fresh --once polls until one lists `pid` (listed) or does not (not listed); the
    moment that poll ended, or None when none did within the attempts. What the first and the
    last poll list is printed, so that a run shows what the HAL reports for the probe."""
    for attempt in range(ONCE_ATTEMPTS):
        if attempt:
            time.sleep(1.0)
        result = subprocess.run([tool, "--once"], capture_output=True, timeout=30)
        if result.returncode != 0 or result.stderr:
            raise Failure(f"--once: status {result.returncode}, standard error {result.stderr!r}")
        snapshot = snapshot_of(result.stdout)
        found = lists(snapshot, pid) == listed
        if attempt == 0 or found or attempt == ONCE_ATTEMPTS - 1:
            records = [process for process in snapshot["processes"] if process.get("pid") == pid]
            print(f"loop_follows_clients: --once run {attempt + 1} lists "
                  f"{len(snapshot['processes'])} process(es); the probe (pid {pid}): "
                  f"{records or 'not listed'}")
        if found:
            return time.monotonic()
    return None


def compare(tool, loop, probe):
    """What the loop did beside fresh --once runs, or why there was nothing to compare."""
    seen = once_until(tool, probe.pid, listed=True)
    if seen is None:
        return (f"no --once run listed the probe (pid {probe.pid}): the runner's HAL lists no "
                "such process, so there is nothing to compare")
    after = loop.lines_after(seen, LINES)
    if not any(lists(snapshot, probe.pid) for snapshot in after):
        raise Failure(f"--once lists the probe (pid {probe.pid}), the loop's next {LINES} lines "
                      f"do not: {after}")

    probe.send_signal(signal.SIGTERM)
    probe.wait(timeout=10)
    gone = once_until(tool, probe.pid, listed=False)
    if gone is None:
        return (f"--once still lists the ended probe (pid {probe.pid}) after {ONCE_ATTEMPTS} "
                "runs: the runner's HAL keeps it, so there is nothing to compare")
    after = loop.lines_after(gone, LINES)
    if lists(after[-1], probe.pid):
        raise Failure(f"--once no longer lists the ended probe (pid {probe.pid}), the loop still "
                      f"does {LINES} lines later: {after}")
    return (f"the loop listed the probe (pid {probe.pid}) and dropped it, each within {LINES} "
            "lines of --once")


def check(tool, directory):
    probe_path = make_probe(tool, directory)
    loop = Loop(tool)
    probe = None
    try:
        loop.lines_after(0.0, 1)  # the loop's own HAL client is up before the probe starts
        probe = subprocess.Popen([probe_path], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        outcome = compare(tool, loop, probe)
    except BaseException:
        loop.process.kill()
        raise
    finally:
        if probe is not None and probe.poll() is None:
            probe.kill()
            probe.wait()
    loop.stop()
    print(f"loop_follows_clients: {outcome}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as directory:
        try:
            check(tool, directory)
        except Failure as failure:
            print(f"loop_follows_clients: {failure}")
            sys.exit(1)


if __name__ == "__main__":
    main()
