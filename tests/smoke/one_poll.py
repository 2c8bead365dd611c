#!/usr/bin/env python3
"""One poll of the built tool against whatever audio service the machine has.

usage: one_poll.py PATH_TO_AUDIOSNAP

Runs the tool with --once and checks what a host would rely on: exit status 0, nothing on
standard error, exactly one line on standard output, and in it the snapshot's members in order
and of their kinds. Any process list passes, the empty one included, so it runs on machines with
no audio device or no sound server: CI's macOS runners against the real HAL, or any Linux machine.
"""

import json
import subprocess
import sys

TIMEOUT = 30.0


def check_process(process):
    assert list(process) in (["pid", "bundleId", "isRunningInput"],
                             ["pid", "bundleId", "owningBundleId", "isRunningInput"]), process
    assert type(process["pid"]) is int and -2**31 <= process["pid"] < 2**31, process
    assert isinstance(process["bundleId"], str) and process["bundleId"], process
    assert type(process["isRunningInput"]) is bool, process
    if "owningBundleId" in process:
        assert isinstance(process["owningBundleId"], str), process
        assert process["isRunningInput"], process


def main(arguments):
    if len(arguments) != 1:
        sys.stderr.write(__doc__)
        return 2
    result = subprocess.run([arguments[0], "--once"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    out, err = result.stdout, result.stderr
    assert result.returncode == 0, f"exit status {result.returncode}"
    assert err == b"", f"standard error is not empty: {err!r}"
    assert out.endswith(b"\n") and out.count(b"\n") == 1, f"not exactly one line: {out!r}"
    snapshot = json.loads(out.decode("utf-8"))
    assert isinstance(snapshot, dict) and list(snapshot) == ["timestamp", "processes"], snapshot
    assert type(snapshot["timestamp"]) is int, snapshot
    assert isinstance(snapshot["processes"], list), snapshot
    for process in snapshot["processes"]:
        check_process(process)
    print(f"one line, {len(snapshot['processes'])} processes: {out.decode().strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
