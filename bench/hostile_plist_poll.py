#!/usr/bin/env python3
"""The cost of one poll when every recorder's bundle holds the costliest XML Info.plist: a private
PulseAudio daemon, RECORDERS recorders (40) each in a bundle of its own whose identifier is a
string of control-character references filling the size limit, and `audiosnap --once` run RUNS
times (5). Reports the CPU time of each run (user + system, from wait4), its line's size, and
whether audiosnap-read accepts the line when its path is given.

usage: hostile_plist_poll.py PATH_TO_AUDIOSNAP [PATH_TO_AUDIOSNAP_READ] [RECORDERS] [RUNS]
    [REFERENCE]

REFERENCE is the reference the identifier repeats, "&#9;" unless told.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pulse_server import PulseServer  # noqa: E402

LIST_LIMIT = 1024 * 1024


def reference_heavy_plist(reference=b"&#9;"):
    head = (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
            b"<key>CFBundleIdentifier</key><string>")
    tail = b"</string>\n</dict>\n</plist>\n"
    return head + reference * ((LIST_LIMIT - len(head) - len(tail)) // len(reference)) + tail


def timed_once(binary, env):
    """The line of one `--once` run and the CPU seconds it took."""
    started = time.monotonic()
    process = subprocess.Popen([binary, "--once"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.stdout.close()
    if status != 0:
        sys.exit("audiosnap --once failed: status %d" % status)
    return line, usage.ru_utime + usage.ru_stime, time.monotonic() - started


def main(arguments):
    if not 1 <= len(arguments) <= 5:
        sys.stderr.write(__doc__)
        return 2
    binary = os.path.abspath(arguments[0])
    reader = os.path.abspath(arguments[1]) if len(arguments) > 1 and arguments[1] else None
    recorders = int(arguments[2]) if len(arguments) > 2 else 40
    runs = int(arguments[3]) if len(arguments) > 3 else 5
    reference = arguments[4].encode("ascii") if len(arguments) > 4 else b"&#9;"
    directory = tempfile.mkdtemp(prefix="audiosnap-bench-")
    try:
        plist = reference_heavy_plist(reference)
        with PulseServer(os.path.join(directory, "server")) as server:
            for index in range(recorders):
                bundle = os.path.join(directory, "Recorder%d.app" % index, "Contents")
                os.makedirs(os.path.join(bundle, "MacOS"))
                with open(os.path.join(bundle, "Info.plist"), "wb") as out:
                    out.write(plist)
                executable = os.path.join(bundle, "MacOS", "Recorder")
                shutil.copy2(shutil.which("pacat"), executable)
                server.start_client([executable, "-r", "--raw", "--device=nullsrc"],
                                    recording=True)
            print("%d recorders, each with a %d-byte Info.plist" % (recorders, len(plist)))
            for _ in range(runs):
                line, cpu, wall = timed_once(binary, server.env)
                verdict = ""
                if reader:
                    checked = subprocess.run([reader], input=line, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                    verdict = ", audiosnap-read %s" % (
                        "accepts it" if checked.returncode == 0 else "refuses it")
                print("cpu %.1f ms, wall %.1f ms, line %d bytes%s" %
                      (cpu * 1000, wall * 1000, len(line), verdict))
    finally:
        shutil.rmtree(directory, True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
