#!/usr/bin/env python3
"""Starts and stops the job's recorders: the test recorder (tests/macos-layer/hal/) plainly, in
no bundle; as the executable of Fake.app; and as a helper application inside another one,
Outer.app/Contents/Frameworks/Inner.app. Each is signed ad hoc with an identifier of its own, so
that the HAL has a bundle id to give, and records from AUDIOSNAP_INPUT_DEVICE until stopped.

`start` leaves them running and writes the state file: per recorder its name, pid, executable,
log and the owner the tool must find (none for the plain one, the outermost bundle's identifier
for the others). `stop` ends them and checks that each recorded until then.

usage: recorders.py start|stop STATE RECORDER DIRECTORY
"""

import json
import os
import plistlib
import shutil
import subprocess
import sys
import time

import job

START = 30.0  # seconds for a recorder to say it records

# name, executable below the directory, {bundle: identifier}, the owner the tool must find
LAYOUT = [
    ("plain", "plain/audiosnap-test-recorder", {}, None),
    ("Fake.app", "Fake.app/Contents/MacOS/Fake", {"Fake.app": "example.fake"}, "example.fake"),
    ("Outer.app/.../Inner.app", "Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner",
     {"Outer.app/Contents/Frameworks/Inner.app": "example.inner", "Outer.app": "example.outer"},
     "example.outer"),
]
# Bundles whose own executable is another copy, never run: an application that carries the
# recording helper, as one does.
OWN_EXECUTABLES = {"Outer.app": "Outer.app/Contents/MacOS/Outer"}


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise job.Failure(f"{' '.join(command)}: status {result.returncode}: "
                          f"{(result.stdout + result.stderr).strip()}")


def make_bundle(directory, bundle, identifier, executable):
    contents = os.path.join(directory, bundle, "Contents")
    os.makedirs(contents, exist_ok=True)
    info = {"CFBundleIdentifier": identifier, "CFBundleName": os.path.basename(bundle)[:-4],
            "CFBundlePackageType": "APPL", "CFBundleExecutable": executable}
    with open(os.path.join(contents, "Info.plist"), "wb") as file:
        plistlib.dump(info, file)


def lay_out(recorder, directory):
    """The recorders' copies and bundles, innermost bundles signed first."""
    made = []
    for name, relative, bundles, owner in LAYOUT:
        executable = os.path.join(directory, relative)
        os.makedirs(os.path.dirname(executable), exist_ok=True)
        shutil.copy2(recorder, executable)
        for bundle, identifier in bundles.items():
            own = OWN_EXECUTABLES.get(bundle)
            if own:
                os.makedirs(os.path.dirname(os.path.join(directory, own)), exist_ok=True)
                shutil.copy2(recorder, os.path.join(directory, own))
            else:
                own = relative
            make_bundle(directory, bundle, identifier, os.path.basename(own))
        if bundles:
            for bundle in sorted(bundles, key=len, reverse=True):
                run(["codesign", "--force", "--sign", "-", os.path.join(directory, bundle)])
        else:
            run(["codesign", "--force", "--sign", "-", "--identifier", "example.plain-recorder",
                 executable])
        made.append((name, executable, owner))
    return made


def wait_recording(name, process, log):
    deadline = time.monotonic() + START
    while time.monotonic() < deadline:
        with open(log, encoding="utf-8", errors="replace") as file:
            text = file.read()
        if "recording " in text:
            return text
        if process.poll() is not None:
            raise job.Failure(f"{name} ended with status {process.returncode}: {text.strip()}")
        time.sleep(0.2)
    raise job.Failure(f"{name} did not start recording within {START:.0f} s")


def start(state, recorder, directory, report):
    device = os.environ.get("AUDIOSNAP_INPUT_DEVICE")
    if not device:
        raise job.Failure("AUDIOSNAP_INPUT_DEVICE is not set: the input device step did not run")
    directory = os.path.realpath(directory)
    started = []
    for name, executable, owner in lay_out(recorder, directory):
        log = executable + ".log"
        with open(log, "w", encoding="utf-8") as output:
            process = subprocess.Popen([executable, device], stdin=subprocess.DEVNULL,
                                       stdout=output, stderr=output, start_new_session=True)
        wait_recording(name, process, log)
        started.append({"name": name, "pid": process.pid, "executable": executable, "log": log,
                        "owner": owner})
        report.show(f"{name} (pid {process.pid}) records from {device}: {executable}")
    with open(state, "w", encoding="utf-8") as file:
        json.dump({"device": device, "recorders": started}, file, indent=1)


def stop(state, report):
    problems = []
    for recorder in job.load_recorders(state)["recorders"]:
        if job.stop_process(recorder["pid"], recorder["log"]):
            with open(recorder["log"], encoding="utf-8", errors="replace") as file:
                report.show(f"{recorder['name']} (pid {recorder['pid']}): "
                            f"{file.read().strip().splitlines()[-1]}")
        else:
            problems.append(f"{recorder['name']} (pid {recorder['pid']}) had ended before the "
                            "end, or did not end on SIGTERM, or did not say what it recorded")
    if problems:
        raise job.Failure("; ".join(problems))


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__.strip().splitlines()[-1])
    action, state, recorder, directory = sys.argv[1:]
    if action == "start":
        job.run_step("Recorders start", lambda report: start(
            state, os.path.abspath(recorder), directory, report))
    else:
        job.run_step("Recorders stop", lambda report: stop(state, report))


if __name__ == "__main__":
    main()
