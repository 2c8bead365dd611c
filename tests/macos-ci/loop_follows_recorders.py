#!/usr/bin/env python3
"""The tool in loop mode against the HAL: every line lists the job's recorders as the HAL gives
them (bundle id, running input, owner); a recorder that starts while the loop runs (a copy in
Probe.app) is listed within a few lines, with its owner, and dropped within a few lines of its
end; the loop ends on SIGTERM with status 0 and nothing on standard error.

usage: loop_follows_recorders.py TOOL HAL_READER STATE
"""

import os
import plistlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import job

LINES = 3  # within this many lines the loop must follow a recorder that starts or ends
LINE_TIMEOUT = 5.0  # seconds for one line, well above the pause of one second
PROBE_OWNER = "example.probe"


class Loop:
    """The tool in loop mode, its lines collected as they come."""

    def __init__(self, tool):
        self.process = subprocess.Popen([tool], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.problem = None
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            try:
                snapshot = job.snapshot_of(line)
            except (job.Failure, ValueError) as error:
                snapshot, self.problem = None, f"loop line: {error}"
            with self.changed:
                self.lines.append(snapshot)
                self.changed.notify_all()

    def next_lines(self, count):
        """The next `count` lines from now on."""
        with self.changed:
            start = len(self.lines)
        deadline = time.monotonic() + LINE_TIMEOUT * (count + 1)
        with self.changed:
            while len(self.lines) < start + count:
                if self.problem:
                    raise job.Failure(self.problem)
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise job.Failure(f"the loop wrote {len(self.lines) - start} of {count} "
                                      "lines in time")
                self.changed.wait(0.1)
            return self.lines[start:start + count]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        error = self.process.stderr.read()
        if status != 0 or error:
            raise job.Failure(f"the loop ended with status {status}, standard error {error!r}")


def listed(snapshot, pid):
    return [process for process in snapshot["processes"] if process["pid"] == pid]


def expect_recorder(snapshot, recorder, bundle_id):
    records = listed(snapshot, recorder["pid"])
    wanted = {"pid": recorder["pid"], "bundleId": bundle_id, "isRunningInput": True}
    if recorder["owner"] is not None:
        wanted["owningBundleId"] = recorder["owner"]
    if records != [wanted]:
        raise job.Failure(f"{recorder['name']}: the loop lists {records}, the HAL and the job "
                          f"expect {wanted}")


def hal_bundle_id(reader, pid):
    ids = [job.tool_text(item["bundleId"]) for item in job.hal_processes(reader)
           if item["pidStatus"] == 0 and item["pid"] == pid and item["bundleId"]]
    if len(ids) != 1:
        raise job.Failure(f"the HAL gives pid {pid} the bundle ids {ids}")
    return ids[0]


def start_probe(recorders, directory, device):
    """A copy of the plain recorder inside Probe.app, signed as a bundle, recording."""
    plain = next(r for r in recorders if r["owner"] is None)
    executable = os.path.join(directory, "Probe.app", "Contents", "MacOS", "Probe")
    os.makedirs(os.path.dirname(executable))
    shutil.copy2(plain["executable"], executable)
    with open(os.path.join(directory, "Probe.app", "Contents", "Info.plist"), "wb") as file:
        plistlib.dump({"CFBundleIdentifier": PROBE_OWNER, "CFBundleExecutable": "Probe",
                       "CFBundlePackageType": "APPL"}, file)
    subprocess.run(["codesign", "--force", "--sign", "-",
                    os.path.join(directory, "Probe.app")], check=True, capture_output=True)
    probe = subprocess.Popen([executable, device], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = probe.stdout.readline()
    if not line.startswith(b"recording "):
        probe.kill()
        raise job.Failure(f"the probe did not start recording: {line!r} "
                          f"{probe.stderr.read()!r}")
    return probe


def follow(tool, reader, state, report):
    recorders_state = job.load_recorders(state)
    recorders = recorders_state["recorders"]
    bundle_ids = {r["pid"]: hal_bundle_id(reader, r["pid"]) for r in recorders}
    loop = Loop(tool)
    probe = None
    try:
        for snapshot in loop.next_lines(LINES):
            for recorder in recorders:
                expect_recorder(snapshot, recorder, bundle_ids[recorder["pid"]])
        report.show(f"{LINES} loop lines list each of the {len(recorders)} recorders as the HAL "
                    "gives them, with their owners")

        probe = start_probe(recorders, os.path.dirname(recorders[0]["executable"]),
                            recorders_state["device"])
        probe_record = {"name": "Probe.app", "pid": probe.pid, "owner": PROBE_OWNER}
        probe_id = hal_bundle_id(reader, probe.pid)
        after = loop.next_lines(LINES)
        if not listed(after[-1], probe.pid):
            raise job.Failure(f"a recorder started (pid {probe.pid}); {LINES} loop lines later "
                              f"the loop does not list it: {after[-1]}")
        expect_recorder(after[-1], probe_record, probe_id)
        report.show(f"a recorder in Probe.app (pid {probe.pid}, HAL bundle id {probe_id!r}) that "
                    f"started while the loop ran was listed with owner {PROBE_OWNER!r} within "
                    f"{LINES} lines")

        probe.send_signal(signal.SIGTERM)
        if probe.wait(timeout=10) != 0:
            raise job.Failure(f"the probe ended with status {probe.returncode}")
        after = loop.next_lines(LINES)
        if listed(after[-1], probe.pid):
            raise job.Failure(f"the probe (pid {probe.pid}) has ended; {LINES} loop lines later "
                              f"the loop still lists it: {after[-1]}")
        report.show(f"the loop dropped the probe within {LINES} lines of its end")
    except BaseException:
        loop.process.kill()
        raise
    finally:
        if probe is not None and probe.poll() is None:
            probe.kill()
            probe.wait()
    loop.stop()
    report.show("the loop ended on SIGTERM with status 0 and nothing on standard error")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    tool, reader, state = (os.path.abspath(path) for path in sys.argv[1:])
    job.run_step("The loop follows recorders", lambda report: follow(tool, reader, state, report))


if __name__ == "__main__":
    main()
