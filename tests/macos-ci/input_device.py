#!/usr/bin/env python3
"""Finds an input device for the job's recorders, installing one when the runner has none.

The HAL reader lists the devices with input channels. Where there is none (hosted runners may
come up without their "Null Audio Device"), BlackHole is installed with Homebrew, coreaudiod is
restarted to load it, and the step waits for it. The device's UID goes to GITHUB_ENV as
AUDIOSNAP_INPUT_DEVICE (and is printed), the default input device when it has input channels,
else the first one listed. When no device comes, the step fails and says what it tried.

usage: input_device.py HAL_READER
"""

import os
import subprocess
import sys
import time

import job

WAIT = 90.0  # seconds for a device to appear once coreaudiod restarts


def input_devices(reader):
    listing = job.reader_output(reader, "input-devices")
    return listing["defaultInput"], listing["devices"]


def describe(devices):
    return ", ".join(f"{d['name']!r} ({d['uid']}, {d['inputChannels']} channels)"
                     for d in devices) or "none"


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=900)
    print(f"$ {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result


def restart_coreaudiod():
    """launchctl kickstart where System Integrity Protection allows it; else coreaudiod is
    ended by its pid, and launchd starts it again on demand."""
    if run(["sudo", "launchctl", "kickstart", "-k", "system/com.apple.audio.coreaudiod"]
           ).returncode == 0:
        return "launchctl kickstart"
    pids = run(["pgrep", "-x", "coreaudiod"]).stdout.split()
    if len(pids) != 1:
        raise job.Failure(f"no input device; kickstart refused, and pgrep finds coreaudiod as "
                          f"{pids}")
    if run(["sudo", "kill", "-TERM", pids[0]]).returncode != 0:
        raise job.Failure(f"no input device; kickstart refused, and coreaudiod (pid {pids[0]}) "
                          "could not be ended")
    return f"ending coreaudiod (pid {pids[0]})"


def install_blackhole(report):
    result = run(["brew", "install", "blackhole-2ch"])
    if result.returncode != 0:
        raise job.Failure(f"no input device, and brew install blackhole-2ch failed with status "
                          f"{result.returncode}")
    how = restart_coreaudiod()
    report.show(f"the runner had no input device: installed blackhole-2ch and restarted "
                f"coreaudiod by {how}")


def check(reader, report):
    default, devices = input_devices(reader)
    if not devices:
        install_blackhole(report)
        deadline = time.monotonic() + WAIT
        while not devices and time.monotonic() < deadline:
            time.sleep(2.0)
            default, devices = input_devices(reader)
        if not devices:
            raise job.Failure(f"no input device {WAIT:.0f} s after installing BlackHole and "
                              "restarting coreaudiod")
    report.show(f"input devices: {describe(devices)}")
    chosen = next((d for d in devices if d["object"] == default), devices[0])
    if not chosen["uid"]:
        raise job.Failure(f"the input device {chosen['name']!r} has no UID to record from")
    report.show(f"the recorders record from {chosen['name']!r} ({chosen['uid']})")
    environment = os.environ.get("GITHUB_ENV")
    if environment:
        with open(environment, "a", encoding="utf-8") as file:
            file.write(f"AUDIOSNAP_INPUT_DEVICE={chosen['uid']}\n")
    print(f"AUDIOSNAP_INPUT_DEVICE={chosen['uid']}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    job.run_step("Input device", lambda report: check(os.path.abspath(sys.argv[1]), report))


if __name__ == "__main__":
    main()
