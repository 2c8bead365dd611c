#!/usr/bin/env python3
"""Holds the tool's --once line against the HAL, field by field: the HAL reader, then the tool
with --once, then the reader again (job.compare_with_hal), with the job's recorders running
(job.check_recorders). Fails on any difference that the processes coming and going between the
reads do not explain, and when a recorder is not listed with the HAL's bundle id, running input
and its expected owner.

usage: compare_once.py TOOL HAL_READER STATE [ROUNDS]
"""

import os
import sys

import job


def compare(tool, reader, state, rounds, report):
    recorders = job.load_recorders(state)["recorders"]
    surrogates = False
    for round_number in range(1, rounds + 1):
        before = job.hal_processes(reader)
        snapshot, tool_pid = job.once(tool)
        after = job.hal_processes(reader)
        processes = snapshot["processes"]
        problems, unjudged = job.compare_with_hal(before, after, processes)
        problems += job.check_recorders(recorders, before, after, processes)
        if problems:
            raise job.Failure(f"round {round_number}: " + "; ".join(problems))
        surrogates |= any(item["bundleId"] and job.tool_text(item["bundleId"]) != item["bundleId"]
                          for item in before + after)
        listed_itself = any(process["pid"] == tool_pid for process in processes)
        report.show(f"round {round_number}: the HAL listed {len(before)} process objects before "
                    f"the poll and {len(after)} after; the tool listed {len(processes)}, every "
                    "one as the HAL gives it" + ("" if listed_itself else
                                                 "; the polling tool was not among them"))
        for note in unjudged:
            report.cannot(f"round {round_number}: {note}")
    for recorder in recorders:
        report.show(f"{recorder['name']} (pid {recorder['pid']}): listed running input with the "
                    f"HAL's bundle id and owner {recorder['owner']!r}")
    if not surrogates:
        report.cannot("a bundle id with a lone surrogate from the HAL: none came; the StringText "
                      "table shows that conversion on the real CFString")
    report.cannot("owners of processes the job did not start: their expected owner is not known "
                  "here")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__.strip().splitlines()[-1])
    tool, reader, state = (os.path.abspath(path) for path in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) == 5 else 3
    job.run_step("--once against the HAL",
                 lambda report: compare(tool, reader, state, rounds, report))


if __name__ == "__main__":
    main()
