#!/usr/bin/env python3
"""audiosnap-read --changes beside plain reading, on one file of about 1 GB of the tool's lines.

The lines are the reader benchmark's sample poll (bench/sample_snapshot.h: 20 processes, 5 of
them running input, 4 with an owner, one identifier with non-ASCII letters, one with escapes)
with the timestamp of each poll. In the mix "every-poll", the hardest that a running tool
gives, something changes at every poll, in turn: a process starts recording with its owner, it
stops, an owner is lost, then found again, a process goes away, and it comes back (so that the
lists differ in length and order and the comparison has to match them up). In "none" nothing
changes, as between most polls. "all" changes every process at every poll, which no tool
writes; it is the comparison's worst case.

Both commands read the same file from the page cache into /dev/null, one after the other,
RUNS times each (default 5) in alternation; the figures are the ratio of the medians of their
CPU time (user + system, from wait4), with the wall times beside it, and the median of the ratios
of the pairs run back to back, which share the machine's state of the moment.

usage: bench/read_changes.py [AUDIOSNAP_READ] [MIX] [SIZE_MB]
       (default build/audiosnap-read, every-poll, 1000)
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLE = [
    (612, "example.meeting.AudioAgent", "example.meeting.App", True),
    (388, "example.player.App", None, False),
    (141, "example.system.SoundServer", None, False),
    (1733, "example.browser.App.helper.Renderer", "example.browser.App", True),
    (1734, "example.browser.App.helper.GPU", None, False),
    (2051, "example.notes.Dictation", None, True),
    (977, "example.chat.Desktop", None, False),
    (978, "example.chat.Desktop.CallHelper", "example.chat.Desktop", True),
    (4410, "example.recorder.Studio", "example.recorder.Studio", True),
    (303, "example.system.NotificationCenter", None, False),
    (5120, "example.m\u00fasica.Reproductor", None, False),
    (5121, "example.video.Editor", None, False),
    (6002, "example.games.Launcher", None, False),
    (6003, "example.games.Launcher.Overlay", None, False),
    (7100, "example.tools.Screen \"Capture\"", None, False),
    (7200, "example.system.Accessibility", None, False),
    (7301, "example.mail.Client", None, False),
    (7302, "example.calendar.Alerts", None, False),
    (8800, "example.terminal.App", None, False),
    (9001, "example.voice.Assistant", None, False),
]


def line(timestamp, rows):
    processes = []
    for pid, bundle, owner, running in rows:
        process = {"pid": pid, "bundleId": bundle}
        if owner is not None:
            process["owningBundleId"] = owner
        process["isRunningInput"] = running
        processes.append(process)
    return json.dumps({"timestamp": timestamp, "processes": processes},
                      separators=(",", ":"), ensure_ascii=False) + "\n"


def every_poll_lines():
    """Six polls, each one change from the one before, the last one back at the first."""
    rows = list(SAMPLE)
    started = list(rows)
    started[1] = (388, "example.player.App", "example.player.Owner", True)
    stopped = list(rows)
    owner_lost = list(rows)
    owner_lost[0] = (612, "example.meeting.AudioAgent", None, True)
    owner_found = list(rows)
    gone = [row for row in rows if row[0] != 1733]
    came_back = gone[:5] + [rows[3]] + gone[5:]  # another place in the list
    return [started, stopped, owner_lost, owner_found, gone, came_back]


def all_change_lines():
    """Every process toggles its input at every poll, and the list is reversed."""
    flipped = [(pid, bundle, None if running else owner or "example.owner", not running)
               for pid, bundle, owner, running in SAMPLE]
    return [list(SAMPLE), list(reversed(flipped))]


def write_file(path, mix, size):
    cycles = {"every-poll": every_poll_lines(), "none": [list(SAMPLE)],
              "all": all_change_lines()}[mix]
    timestamp = 1718000002517
    written = 0
    with open(path, "w", encoding="utf-8") as out:
        while written < size:
            block = []
            for _ in range(1000):
                block.append(line(timestamp, cycles[(timestamp // 1000) % len(cycles)]))
                timestamp += 1000
            text = "".join(block)
            out.write(text)
            written += len(text.encode("utf-8"))
    return (timestamp - 1718000002517) // 1000


def cpu_of(command, path):
    with open(path, "rb") as source, open(os.devnull, "wb") as sink:
        started = time.monotonic()
        process = subprocess.Popen(command, stdin=source, stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with %d" % (" ".join(command), os.waitstatus_to_exitcode(status)))
    return usage.ru_utime + usage.ru_stime, wall


def main():
    reader = sys.argv[1] if len(sys.argv) > 1 else "build/audiosnap-read"
    mix = sys.argv[2] if len(sys.argv) > 2 else "every-poll"
    size = int(sys.argv[3] if len(sys.argv) > 3 else 1000) * 1000 * 1000
    runs = int(os.environ.get("RUNS", "5"))
    with tempfile.TemporaryDirectory(prefix="audiosnap-read-changes-") as directory:
        path = os.path.join(directory, "lines")
        polls = write_file(path, mix, size)
        file_size = os.path.getsize(path)
        with open(path, "rb") as warm:  # into the page cache
            while warm.read(1 << 24):
                pass
        changes = subprocess.run([reader, "--changes"], stdin=open(path, "rb"),
                                 stdout=subprocess.PIPE, check=True).stdout.count(b"\n")
        plain, with_changes = [], []
        for _ in range(runs):
            plain.append(cpu_of([reader], path))
            with_changes.append(cpu_of([reader, "--changes"], path))
    cpu_plain = statistics.median(cpu for cpu, _ in plain)
    cpu_changes = statistics.median(cpu for cpu, _ in with_changes)
    print("file: %.2f GB, %d polls, mix %s, %d change lines" % (
        file_size / 1e9, polls, mix, changes))
    print("plain reading:  CPU %.2f s (median of %d), wall %.2f s" % (
        cpu_plain, runs, statistics.median(wall for _, wall in plain)))
    print("--changes:      CPU %.2f s (median of %d), wall %.2f s" % (
        cpu_changes, runs, statistics.median(wall for _, wall in with_changes)))
    pairs = [c / p for (c, _), (p, _) in zip(with_changes, plain)]
    print("ratio --changes / plain: %.3fx of the medians, %.3fx the median of the %d pairs run "
          "back to back (%.3f to %.3f)" % (cpu_changes / cpu_plain, statistics.median(pairs),
                                           runs, min(pairs), max(pairs)))


if __name__ == "__main__":
    main()
