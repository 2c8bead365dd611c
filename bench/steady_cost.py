#!/usr/bin/env python3
"""The running tool's CPU per poll beside one run of `pactl`, against one private server.

The tool runs as a host runs it, in loop mode with its one-second pause, so every poll starts
with cold caches; its CPU comes from /proc/PID/schedstat (time on CPU, in nanoseconds) read after
the first line and after the last, divided by the polls between them. The yardsticks are the
whole CPU (user + system, from wait4) of one `pactl list short source-outputs`, the list the
answer needs, and of the pair a script would run (`pactl list short clients` as well).

The server has 20 clients: 10 recorders, each a copy of pacat inside an application bundle (five
of them a helper nested two bundles deep), 5 players and 5 idle `pactl subscribe`.

With OTHER_AUDIOSNAP set to a second build, both run side by side against the same server and
clients, their polls interleaved, so that a change is judged under one machine state: the
spread between runs here is as large as most changes. Each then lists the other as one more
idle client.

usage: bench/steady_cost.py [AUDIOSNAP] [POLLS]     (default build/audiosnap, 30 polls)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from pulse_server import PulseServer  # noqa: E402

PLIST = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
         '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
         '<plist version="1.0">\n<dict>\n'
         '\t<key>CFBundleExecutable</key>\n\t<string>pacat</string>\n'
         '\t<key>CFBundleIdentifier</key>\n\t<string>%s</string>\n'
         '\t<key>CFBundleName</key>\n\t<string>%s</string>\n'
         '\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n'
         '\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n'
         '</dict>\n</plist>\n')


def bundle(root, relative, identifiers):
    """Makes the bundles on `relative` (each *.app gets the next identifier) and puts a copy of
    pacat at its end; returns the copy's path."""
    path = root
    names = iter(identifiers)
    for part in relative.split("/"):
        path = os.path.join(path, part)
        if part.endswith(".app"):
            os.makedirs(os.path.join(path, "Contents"), exist_ok=True)
            identifier = next(names)
            with open(os.path.join(path, "Contents", "Info.plist"), "w") as out:
                out.write(PLIST % (identifier, identifier))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(shutil.which("pacat"), path)
    return path


def cpu_of_run(command, env):
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s failed" % " ".join(command))
    return usage.ru_utime + usage.ru_stime


def schedstat_ns(pid):
    with open("/proc/%d/schedstat" % pid) as source:
        return int(source.read().split()[0])


def main(arguments):
    tool = os.path.abspath(arguments[0] if arguments else "build/audiosnap")
    polls = int(arguments[1]) if len(arguments) > 1 else 30
    work = tempfile.mkdtemp(prefix="audiosnap-steady-")
    try:
        with PulseServer(os.path.join(work, "server")) as server:
            apps = os.path.join(work, "Applications")
            for i in range(10):
                if i % 2:
                    path = bundle(apps, "Meet%d.app/Contents/Frameworks/Agent.app/Contents/MacOS/pacat" % i,
                                  ["example.meet%d" % i, "example.meet%d.agent" % i])
                else:
                    path = bundle(apps, "Rec%d.app/Contents/MacOS/pacat" % i, ["example.rec%d" % i])
                server.start_client([path, "-r", "--device=nullsrc"], recording=True)
            for _ in range(5):
                server.start_client(["pacat", "-p"], stdin=subprocess.PIPE)
            for _ in range(5):
                server.start_client(["pactl", "subscribe"])

            tools = [tool]
            if os.environ.get("OTHER_AUDIOSNAP"):
                tools.append(os.path.abspath(os.environ["OTHER_AUDIOSNAP"]))
            processes = []
            try:
                for binary in tools:
                    processes.append(subprocess.Popen(
                        [binary], env=server.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
                    # Half a pause apart, so that their polls do not meet.
                    time.sleep(0.5)
                for process in processes:
                    process.stdout.readline()
                start = [schedstat_ns(process.pid) for process in processes]
                lines = [b""] * len(processes)
                for _ in range(polls):
                    for i, process in enumerate(processes):
                        lines[i] = process.stdout.readline()
                end = [schedstat_ns(process.pid) for process in processes]
            finally:
                for process in processes:
                    process.terminate()
                    process.wait()
            line = lines[0]
            recording = line.count(b'"isRunningInput":true')
            owned = line.count(b'"owningBundleId"')
            per_poll = [(e - s) / polls / 1e9 for s, e in zip(start, end)]

            source_outputs, pair = [], []
            for _ in range(polls):
                time.sleep(0.2)
                source_outputs.append(cpu_of_run(["pactl", "list", "short", "source-outputs"],
                                                 server.env))
                pair.append(source_outputs[-1] +
                            cpu_of_run(["pactl", "list", "short", "clients"], server.env))
            yardstick = statistics.median(source_outputs)
            pair_median = statistics.median(pair)

            print("server: 20 clients; the tool lists %d processes, %d recording, %d with an owner"
                  % (line.count(b'"pid":'), recording, owned))
            print("pactl list short source-outputs, CPU per run (median of %d): %.1f us"
                  % (polls, yardstick * 1e6))
            print("pactl list short clients + source-outputs, CPU (median of %d): %.1f us"
                  % (polls, pair_median * 1e6))
            for binary, cost in zip(tools, per_poll):
                label = "" if len(tools) == 1 else " (%s)" % binary
                print("audiosnap%s, CPU per poll (schedstat, %d polls with the 1 s pause): %.1f us"
                      % (label, polls, cost * 1e6))
                print("ratio to one pactl run: %.3f; to the pair: %.3f"
                      % (cost / yardstick, cost / pair_median))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
