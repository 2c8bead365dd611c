#!/usr/bin/env python3
"""The tool under `leaks --atExit`, with the job's recorders running so that owner lookups take
place: once with --once, and once in loop mode for a few polls, ended by SIGTERM. Each run must
end with status 0, and leaks must report no leak.

usage: leaks_check.py TOOL STATE
"""

import os
import re
import signal
import subprocess
import sys
import time

import job

POLLS = 4
NO_LEAKS = re.compile(r"^Process \d+: 0 leaks for 0 total leaked bytes\.$", re.M)


def leaks_report(output, status, what):
    text = output.decode("utf-8", errors="replace")
    if status != 0 or not NO_LEAKS.search(text):
        raise job.Failure(f"leaks --atExit on {what}: status {status}:\n{text[-4000:]}")
    return [line for line in text.splitlines() if line.startswith('{"timestamp"')]


def tool_under(leaks, tool):
    """The pid of the tool that leaks runs: its one child, or leaks itself should it have become
    the tool."""
    for _ in range(100):
        result = subprocess.run(["pgrep", "-P", str(leaks)], capture_output=True, text=True)
        children = result.stdout.split()
        if len(children) == 1:
            return int(children[0])
        command = subprocess.run(["ps", "-o", "comm=", "-p", str(leaks)], capture_output=True,
                                 text=True).stdout.strip()
        if command and os.path.basename(command) == os.path.basename(tool):
            return leaks
        time.sleep(0.1)
    raise job.Failure(f"leaks (pid {leaks}) runs no tool to stop: no single child, and it is "
                      "not the tool itself")


def check(tool, state, report):
    recorders = job.load_recorders(state)["recorders"]
    result = subprocess.run(["leaks", "--atExit", "--", tool, "--once"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    lines = leaks_report(result.stdout + result.stderr, result.returncode, "--once")
    if len(lines) != 1:
        raise job.Failure(f"--once under leaks wrote {len(lines)} lines")
    snapshot = job.snapshot_of((lines[0] + "\n").encode())
    owners = [p for p in snapshot["processes"] if "owningBundleId" in p]
    report.show(f"--once: no leaks, with {len(owners)} owner(s) looked up and found")

    leaks = subprocess.Popen(["leaks", "--atExit", "--", tool], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        tool_pid = tool_under(leaks.pid, tool)
        time.sleep(POLLS + 0.5)
        os.kill(tool_pid, signal.SIGTERM)
        output, _ = leaks.communicate(timeout=300)
    except BaseException:
        leaks.kill()
        raise
    lines = leaks_report(output, leaks.returncode, "the loop")
    if len(lines) < POLLS:
        raise job.Failure(f"the loop under leaks wrote {len(lines)} lines in {POLLS} s")
    for line in lines:
        snapshot = job.snapshot_of((line + "\n").encode())
        pids = {p["pid"] for p in snapshot["processes"] if p["isRunningInput"]}
        missing = [r["name"] for r in recorders if r["pid"] not in pids]
        if missing:
            raise job.Failure(f"a loop line under leaks misses the recorders {missing}")
    report.show(f"the loop: no leaks after {len(lines)} polls, each with every recorder listed")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    tool, state = (os.path.abspath(path) for path in sys.argv[1:])
    job.run_step("leaks --atExit", lambda report: check(tool, state, report))


if __name__ == "__main__":
    main()
