#!/usr/bin/env python3
"""`audiosnap --once` beside `pactl list short source-outputs`, wall time and CPU, in the mix
with owners at stake (bench/audio_mix.py: 20 clients, 10 recording, 5 of them from application
bundles, 10 playing), optionally with idle processes beside them.

Each round runs the commands once each, in turn, in an order that rotates from round to round,
so that a burst of load from elsewhere falls on all of them. Wall time is from the start of the
child to its reaping; CPU is user + system from wait4. Both are given as medians over the rounds
and as the median of the per-round ratios to pactl.

TOOL_USER=UID (as root) runs pactl and the tool as that user against root's server, as a desktop
user's tool meets a system-wide one: the kernel does not let the tool copy the server's sockets,
and it tells who is connected by socket diagnostics instead (audiosnap(1), IMPLEMENTATION NOTES).

SERVER=pipewire runs it all on a private PipeWire (bench/audio_mix.py). With OTHER_AUDIOSNAP
set to a second build, it runs in the same rounds. With IDLE set to a list of counts ("200 1000
4000"), the whole comparison is repeated with that many idle processes added for each count, on
the same server and clients.

usage: bench/once_cost.py [AUDIOSNAP] [ROUNDS]     (default build/audiosnap, 200 rounds)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from audio_mix import IdleProcesses, process_count, sound_server, start_mix, timed_run  # noqa: E402,E501


def run_as(user):
    """timed_run, as `user` when one is given."""
    if user is None:
        return timed_run

    def become():
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)

    return lambda command, env: timed_run(command, env, become)


def compare(commands, env, rounds, user=None):
    run = run_as(user)
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for _ in range(5):  # warm-up, not counted
        for command in commands:
            run(command, env)
    for round_number in range(rounds):
        shift = round_number % len(commands)
        for i in list(range(shift, len(commands))) + list(range(shift)):
            wall, cpu = run(commands[i], env)
            walls[i].append(wall)
            cpus[i].append(cpu)
    rows = []
    for i, command in enumerate(commands):
        wall_ratio = statistics.median(w / p for w, p in zip(walls[i], walls[0]))
        cpu_ratio = statistics.median(c / p for c, p in zip(cpus[i], cpus[0]))
        rows.append((" ".join(command), statistics.median(walls[i]) * 1e3,
                     statistics.median(cpus[i]) * 1e3, wall_ratio, cpu_ratio))
    return rows


def main(arguments):
    tool = os.path.abspath(arguments[0] if arguments else "build/audiosnap")
    rounds = int(arguments[1]) if len(arguments) > 1 else 200
    idle_counts = [int(n) for n in os.environ.get("IDLE", "").split()]
    tools = [tool]
    if os.environ.get("OTHER_AUDIOSNAP"):
        tools.append(os.path.abspath(os.environ["OTHER_AUDIOSNAP"]))
    commands = [["pactl", "list", "short", "source-outputs"]] + [[t, "--once"] for t in tools]
    user = int(os.environ["TOOL_USER"]) if os.environ.get("TOOL_USER") else None
    work = tempfile.mkdtemp(prefix="audiosnap-once-")
    try:
        if user is not None:
            os.chmod(work, 0o755)  # the server's socket and the bundles, for the tool's user
        with sound_server(os.path.join(work, "server")) as server:
            start_mix(server, work)
            if user is not None:
                os.chmod(server.directory, 0o755)
            as_user = [] if user is None else ["setpriv", "--reuid=%d" % user,
                                                 "--regid=%d" % user, "--clear-groups"]
            line = subprocess.run(as_user + [tool, "--once"], env=server.env,
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  check=True).stdout
            print("server: 20 clients; the tool lists %d processes, %d recording, %d with an owner"
                  % (line.count(b'"pid":'), line.count(b'"isRunningInput":true'),
                     line.count(b'"owningBundleId"')))
            for idle in [0] + idle_counts:
                with IdleProcesses(idle):
                    print("\n%d idle processes added, %d in /proc; %d rounds, medians"
                          % (idle, process_count(), rounds))
                    print("  %-50s %9s %9s %11s %10s" % ("command", "wall ms", "CPU ms",
                                                        "wall ratio", "CPU ratio"))
                    for row in compare(commands, server.env, rounds, user):
                        print("  %-50s %9.3f %9.3f %11.3f %10.3f" % row)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
