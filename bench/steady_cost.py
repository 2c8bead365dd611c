#!/usr/bin/env python3
"""The running tool's CPU per poll beside the floor and one run of `pactl`, against one private
server with the mix of bench/audio_mix.py (20 clients: 10 recording, 5 of them from application
bundles, 10 playing).

The tool runs as a host runs it, in loop mode with its one-second pause, so every poll starts
with cold caches; its CPU comes from /proc/PID/schedstat (time on CPU, in nanoseconds) read after
the first line and after the last, divided by the polls between them. The floor
(bench/floor_client.c, built beside the benchmarks) runs the same way beside it: one connection,
the clients and the recording streams asked for and walked once a second, nothing else. Each
program lists or counts the others as more idle clients. The yardsticks are also the whole CPU
(user + system, from wait4) of one `pactl list short source-outputs`, and of the pair a script
would run (`pactl list short clients` as well).

All of them poll side by side, a fraction of a pause apart, so that every figure is judged under
one machine state. SERVER=pipewire runs it all on a private PipeWire (bench/audio_mix.py). With
OTHER_AUDIOSNAP set to a second build, it runs beside them too. FLOOR names the floor's binary
(default build-bench/bench/audiosnap_floor_client). With IDLE set to a list of counts ("200 1000
4000"), the whole measure is repeated with that many idle processes added for each count.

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
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from audio_mix import IdleProcesses, process_count, sound_server, start_mix, timed_run  # noqa: E402,E501


def schedstat_ns(pid):
    with open("/proc/%d/schedstat" % pid) as source:
        return int(source.read().split()[0])


def processes_created():
    with open("/proc/stat") as source:
        for line in source:
            if line.startswith("processes "):
                return int(line.split()[1])
    return 0


def measure(programs, env, polls):
    """CPU per poll of each program (a list of argument lists), run side by side, and the
    processes (and threads) the machine created per second meanwhile: the tool reads the pid
    namespace of each new one while an owner is at stake."""
    processes = []
    try:
        for command in programs:
            processes.append(subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
            # Apart, so that their polls do not meet.
            time.sleep(1.0 / (len(programs) + 1))
        lines = [process.stdout.readline() for process in processes]
        start = [schedstat_ns(process.pid) for process in processes]
        created, began = processes_created(), time.monotonic()
        for _ in range(polls):
            for i, process in enumerate(processes):
                lines[i] = process.stdout.readline()
        end = [schedstat_ns(process.pid) for process in processes]
        rate = (processes_created() - created) / (time.monotonic() - began)
    finally:
        for process in processes:
            process.terminate()
            process.wait()
    return [(e - s) / polls / 1e9 for s, e in zip(start, end)], lines, rate


def main(arguments):
    tool = os.path.abspath(arguments[0] if arguments else "build/audiosnap")
    polls = int(arguments[1]) if len(arguments) > 1 else 30
    floor = os.path.abspath(os.environ.get("FLOOR", "build-bench/bench/audiosnap_floor_client"))
    idle_counts = [int(n) for n in os.environ.get("IDLE", "").split()]
    programs = [[tool]]
    if os.environ.get("OTHER_AUDIOSNAP"):
        programs.append([os.path.abspath(os.environ["OTHER_AUDIOSNAP"])])
    if not os.access(floor, os.X_OK):
        sys.exit("steady_cost.py: no floor client at %s (build the benchmarks, or set FLOOR)"
                 % floor)
    programs.append([floor])
    work = tempfile.mkdtemp(prefix="audiosnap-steady-")
    try:
        with sound_server(os.path.join(work, "server")) as server:
            start_mix(server, work)
            for idle in [0] + idle_counts:
                with IdleProcesses(idle):
                    costs, lines, rate = measure(programs, server.env, polls)
                    line = lines[0]
                    source_outputs, pair = [], []
                    for _ in range(polls):
                        time.sleep(0.2)
                        source_outputs.append(timed_run(
                            ["pactl", "list", "short", "source-outputs"], server.env)[1])
                        pair.append(source_outputs[-1] + timed_run(
                            ["pactl", "list", "short", "clients"], server.env)[1])
                    yardstick = statistics.median(source_outputs)
                    pair_median = statistics.median(pair)
                    floor_cost = costs[-1]
                    print("%d idle processes added, %d in /proc, %.0f created a second; the tool "
                          "lists %d processes, %d recording, %d with an owner"
                          % (idle, process_count(), rate, line.count(b'"pid":'),
                             line.count(b'"isRunningInput":true'),
                             line.count(b'"owningBundleId"')))
                    print("  pactl list short source-outputs, CPU per run (median of %d): %.1f us"
                          % (polls, yardstick * 1e6))
                    print("  pactl list short clients + source-outputs, CPU (median of %d): %.1f us"
                          % (polls, pair_median * 1e6))
                    print("  floor (%s), CPU per poll: %.1f us" % (lines[-1].decode().strip(),
                                                                floor_cost * 1e6))
                    for command, cost in zip(programs[:-1], costs[:-1]):
                        print("  audiosnap (%s), CPU per poll (schedstat, %d polls with the 1 s "
                              "pause): %.1f us" % (command[0], polls, cost * 1e6))
                        print("    ratio to the floor: %.3f; to one pactl run: %.3f; to the "
                              "pair: %.3f" % (cost / floor_cost, cost / yardstick,
                                              cost / pair_median))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
