#!/usr/bin/env python3
"""Runs the tool under valgrind's memcheck against a private PulseAudio daemon.

usage: memcheck.py PATH_TO_AUDIOSNAP

Three runs, each of which must end with status 0 and no memcheck error: "--once", and the polling
loop twice for three lines, after which the reader goes away and the tool ends by itself, or the
tool gets SIGTERM and ends between polls. Definitely and
indirectly lost bytes count as errors; memory still reachable at exit (the libraries' own) does
not. The server has a recorder whose executable lies in a nested application bundle, so that the
owner walk and the property-list reading run too, a plain recorder and a player.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pulse_server import PulseServer, stop_pid  # noqa: E402

VALGRIND = ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=99", "--track-fds=no"]
LOOP_LINES = 3
TIMEOUT = 60.0


def info_plist(identifier):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
            '<key>CFBundleIdentifier</key><string>%s</string>\n</dict>\n</plist>\n' % identifier)


def install_nested_agent(directory):
    for bundle, identifier in (("Outer.app", "example.outer"),
                               ("Outer.app/Contents/Frameworks/Agent.app", "example.agent")):
        plist = os.path.join(directory, bundle, "Contents", "Info.plist")
        os.makedirs(os.path.dirname(plist), exist_ok=True)
        with open(plist, "w") as out:
            out.write(info_plist(identifier))
    executable = os.path.join(directory, "Outer.app/Contents/Frameworks/Agent.app/Contents/MacOS/Agent")
    os.makedirs(os.path.dirname(executable), exist_ok=True)
    shutil.copy2(shutil.which("pacat"), executable)
    return executable


def report(name, log_path, status, problem=None):
    with open(log_path, errors="replace") as log:
        text = log.read()
    if status == 0 and problem is None:
        summary = [line.split("== ", 1)[-1].strip() for line in text.splitlines()
                   if "lost:" in line or "still reachable:" in line or "ERROR SUMMARY" in line]
        print("memcheck %s: clean (%s)" % (name, "; ".join(summary)))
        return True
    print("memcheck %s: %s" % (name, problem or "exit status %d" % status))
    print(text)
    return False


def run_once(binary, env, directory):
    log_path = os.path.join(directory, "once.log")
    result = subprocess.run(VALGRIND + ["--log-file=" + log_path, binary, "--once"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    problem = None
    if len(lines) != 1 or '"owningBundleId":"example.outer"' not in lines[0]:
        problem = "expected one line naming the nested agent's owner, got %r" % lines
    return report("--once", log_path, result.returncode, problem)


def run_loop(binary, env, directory, by_signal):
    name = "polling loop ended by %s" % ("SIGTERM" if by_signal else "its reader")
    log_path = os.path.join(directory, "loop-%s.log" % ("signal" if by_signal else "reader"))
    tool = subprocess.Popen(VALGRIND + ["--log-file=" + log_path, binary], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(LOOP_LINES):
            if not tool.stdout.readline():
                break
        if by_signal:
            tool.send_signal(signal.SIGTERM)  # it ends before its next poll, with status 0
        else:
            tool.stdout.close()  # the tool's next write fails, and it ends with status 0
        status = tool.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        stop_pid(tool.pid)
        tool.wait()
        return report(name, log_path, -1, "did not end")
    finally:
        tool.stdout.close()
    return report(name, log_path, status)


def main(arguments):
    if len(arguments) != 1:
        sys.stderr.write(__doc__)
        return 2
    binary = os.path.abspath(arguments[0])
    with tempfile.TemporaryDirectory(prefix="audiosnap-memcheck-") as directory:
        agent = install_nested_agent(directory)
        with PulseServer(os.path.join(directory, "server")) as server:
            server.start_client([agent, "-r", "--device=nullsrc"], recording=True)
            server.start_client(["pacat", "-r", "--device=nullsrc"], recording=True)
            server.start_client(["pacat", "-p"], stdin=subprocess.PIPE)
            clean = run_once(binary, server.env, directory)
            clean = run_loop(binary, server.env, directory, by_signal=False) and clean
            clean = run_loop(binary, server.env, directory, by_signal=True) and clean
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
