#!/usr/bin/env python3
"""Prints what the real HAL lists, so that a run on a Mac answers what no stand-in can: which
processes it reports, under which bundle ids, whether the polling tool is among them, and what
bundle id it gives a process that lies in no bundle.

It starts a second copy of the tool in loop mode (a HAL client that lies in no bundle and stays
up), waits for its first line, then runs the tool with --once and prints every process of that
line, marking the --once run's own pid and the loop's. It checks only that the tool ran as a host
expects (status 0, one line, nothing on standard error); whatever the HAL lists, it passes.

usage: show_hal_clients.py TOOL
"""

import json
import os
import subprocess
import sys

TIMEOUT = 30.0


def describe(process, marks):
    owner = process.get("owningBundleId")
    text = (f"  pid {process['pid']}: bundleId {process['bundleId']!r}, "
            f"isRunningInput {str(process['isRunningInput']).lower()}")
    if owner is not None:
        text += f", owningBundleId {owner!r}"
    mark = marks.get(process["pid"])
    return text + (f"  <- {mark}" if mark else "")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    tool = os.path.abspath(sys.argv[1])
    loop = subprocess.Popen([tool], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        loop.stdout.readline()  # the loop's own HAL client is up
        once = subprocess.Popen([tool, "--once"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output, error = once.communicate(timeout=TIMEOUT)
    finally:
        loop.kill()
        loop.wait()
    if once.returncode != 0 or error or output.count(b"\n") != 1:
        print(f"show_hal_clients: --once gave status {once.returncode}, standard error {error!r}, "
              f"output {output!r}")
        sys.exit(1)
    processes = json.loads(output)["processes"]
    marks = {once.pid: "the polling tool itself (--once)",
             loop.pid: "the tool in loop mode, in no bundle"}
    print(f"show_hal_clients: the HAL lists {len(processes)} process(es):")
    for process in processes:
        print(describe(process, marks))
    pids = {process["pid"] for process in processes}
    for pid, what in marks.items():
        print(f"show_hal_clients: {what} (pid {pid}) is {'' if pid in pids else 'not '}listed")


if __name__ == "__main__":
    main()
