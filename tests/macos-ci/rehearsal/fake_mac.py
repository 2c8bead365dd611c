#!/usr/bin/env python3
"""A stand-in for what the macOS job runs, so that its steps can be rehearsed anywhere: one
program that acts by the name it is started under.

  audiosnap-hal-reader processes|input-devices   the HAL as the recorders registered themselves
  audiosnap-test-recorder [DEVICE_UID]           registers itself as recording until SIGTERM
  audiosnap [--once]                             the tool: the same processes, owners by the
                                                 outermost *.app's Info.plist; FAKE_TOOL_FAULT
                                                 names a fault to commit (see FAULTS)
  codesign ...                                   does nothing
  leaks --atExit -- COMMAND...                   runs the command and reports no leaks
  brew install blackhole-2ch                     installs the input device (FAKE_BREW_FAILS:
                                                 fails instead)
  sudo COMMAND... / launchctl ...                run the command / do nothing

With FAKE_NO_DEVICE set the HAL has no input device until brew has installed one.

The HAL's state is the directory FAKE_HAL_DIR: one file per recording process, named by its pid
and holding its executable's path. Besides the recorders it lists a process that is not
recording and an object whose bundle id is null.
"""

import json
import os
import plistlib
import signal
import subprocess
import sys
import time

HAL = os.environ.get("FAKE_HAL_DIR", "")
FAULTS = {"no-owner", "empty", "late"}  # owners left out; nothing listed; recorders seen late


def recording():
    """(pid, executable) of every registered process that is still there."""
    found = []
    for name in sorted(os.listdir(HAL)):
        pid = int(name)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            continue
        with open(os.path.join(HAL, name), encoding="utf-8") as file:
            found.append((pid, file.read()))
    return found


def bundle_id(executable):
    return "example." + os.path.basename(executable).lower().replace("_", "-")


def device_installed():
    return os.path.exists(os.path.join(HAL, "..", "blackhole"))


def reader(mode):
    if mode == "input-devices" and os.environ.get("FAKE_NO_DEVICE") and not device_installed():
        print(json.dumps({"defaultInput": 0, "devices": []}))
        return
    if mode == "input-devices":
        print(json.dumps({"defaultInput": 40, "devices": [
            {"object": 40, "uid": "FakeInput_UID", "name": "Fake Input", "inputChannels": 2}]}))
        return
    objects = [{"object": 10, "pidStatus": 0, "pid": 1, "bundleIdStatus": 0,
                "bundleId": "com.apple.idle", "runningInputStatus": 0, "runningInput": 0},
               {"object": 11, "pidStatus": 0, "pid": 2, "bundleIdStatus": 0, "bundleId": None,
                "runningInputStatus": 0, "runningInput": 0}]
    for pid, executable in recording():
        objects.append({"object": 100 + pid, "pidStatus": 0, "pid": pid, "bundleIdStatus": 0,
                        "bundleId": bundle_id(executable), "runningInputStatus": 0,
                        "runningInput": 1})
    print(json.dumps({"processes": objects}))


def recorder():
    registration = os.path.join(HAL, str(os.getpid()))
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    with open(registration, "w", encoding="utf-8") as file:
        file.write(os.path.realpath(sys.argv[0]))
    print(f"recording {os.getpid()} 40", flush=True)
    buffers = 0
    # A runner whose state is gone has ended: so has each recorder of it.
    while not stop and os.path.exists(registration):
        time.sleep(0.05)
        buffers += 1
    if not os.path.exists(registration):
        sys.exit("the runner's state is gone")
    os.unlink(registration)
    print(f"recorded {buffers} buffers", flush=True)


def owner(executable):
    found = None
    directory = os.path.dirname(executable)
    while directory != "/":
        info = os.path.join(directory, "Contents", "Info.plist")
        if directory.endswith(".app") and os.path.exists(info):
            with open(info, "rb") as file:
                found = plistlib.load(file).get("CFBundleIdentifier", found)
        directory = os.path.dirname(directory)
    return found


def tool(arguments):
    fault = os.environ.get("FAKE_TOOL_FAULT", "")
    started = time.monotonic()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    while not stop:
        processes = [{"pid": 1, "bundleId": "com.apple.idle", "isRunningInput": False}]
        for pid, executable in recording():
            if fault == "late" and time.monotonic() - started < 60:
                continue
            record = {"pid": pid, "bundleId": bundle_id(executable)}
            if fault != "no-owner" and owner(executable) is not None:
                record["owningBundleId"] = owner(executable)
            record["isRunningInput"] = True
            processes.append(record)
        line = {"timestamp": int(time.time() * 1000),
                "processes": [] if fault == "empty" else processes}
        os.write(1, (json.dumps(line, separators=(",", ":")) + "\n").encode())
        if "--once" in arguments:
            return
        time.sleep(1.0)


def leaks(arguments):
    if arguments[:2] != ["--atExit", "--"]:
        sys.exit("fake leaks: only --atExit -- COMMAND...")
    child = subprocess.Popen(arguments[2:])
    status = child.wait()
    print(f"Process {child.pid}: 0 leaks for 0 total leaked bytes.", flush=True)
    sys.exit(0 if status == 0 else 1)


def main():
    name = os.path.basename(sys.argv[0])
    arguments = sys.argv[1:]
    if name == "audiosnap-hal-reader":
        reader(arguments[0])
    elif name in ("codesign", "launchctl"):
        pass
    elif name == "sudo":
        sys.exit(subprocess.run(arguments).returncode)
    elif name == "brew":
        if arguments != ["install", "blackhole-2ch"] or os.environ.get("FAKE_BREW_FAILS"):
            sys.exit(1)
        open(os.path.join(HAL, "..", "blackhole"), "w", encoding="utf-8").close()
    elif name == "leaks":
        leaks(arguments)
    elif name == "audiosnap":
        tool(arguments)
    else:  # the recorder, under whichever name a bundle gives its copy
        recorder()


if __name__ == "__main__":
    main()
