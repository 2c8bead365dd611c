#!/usr/bin/env python3
"""Writes the macOS job's summary: for each step, how it ended, what it shows when it passes and
what it cannot show (the steps written in Python add what they found, run by run). Fails when a
step before it did not pass, and when the job's steps and the table below differ, so that no
step goes undescribed. The steps come as the workflow's `steps` context in STEPS (JSON).

usage: STEPS='{...}' summarize_steps.py
"""

import json
import os
import sys

# id: (what the step shows when it passes, what it cannot show)
STEPS = {
    "checkout": ("the commit is checked out", ""),
    "toolchain": ("the image's default Xcode and SDK, and that the runner's architecture is the "
                  "job's slice", ""),
    "install": ("GoogleTest, Ninja and nlohmann-json from Homebrew", ""),
    "configure": ("the SDK has the HAL's process properties (14.2 or later) and the deployment "
                  "target is 14.2", "older SDKs: the image carries none"),
    "older-target": ("a deployment target of 13.0 stops the configure with its message", ""),
    "build": ("the tool and every test build with warnings as errors for this slice", ""),
    "unit-tests": ("the core against fakes, the reader, the stand-in's tables, on this slice",
                   ""),
    "layer-tables": ("the layer's tables against the real CoreFoundation and kernel: CFString "
                     "to UTF-8 with lone surrogates, every list form, bundles that change, hostile "
                     "lists, the dataless-files policy set and restored, proc_pidpath",
                     "a dataless (evicted) Info.plist: no file provider on the runner makes one"),
    "shipped": ("the shipped tool and reader are universal (arm64 and x86_64)",
                "the other slice runs in the other job, not here"),
    "hal-programs": ("the HAL reader and the recorder build apart from src/", ""),
    "one-poll": ("--once writes one well-formed line with status 0 and nothing on standard "
                 "error", ""),
    "input-device": ("an input device to record from, the runner's or one installed", ""),
    "recorders-start": ("three recorders run: plain, in Fake.app, and as Outer.app's helper "
                        "Inner.app", ""),
    "compare-once": ("--once lists what the HAL reader reads, field by field, and each recorder "
                     "as running input with the HAL's bundle id and its owner",
                     "processes that came and went between the reads; owners of processes the "
                     "job did not start"),
    "loop": ("the loop lists the recorders on every line, and follows one that starts and ends",
             ""),
    "leaks": ("no leaks at the exit of --once and of a loop of several polls, owner lookups "
              "included", "leaks that the frameworks keep reachable"),
    "recorders-stop": ("every recorder recorded until the end and stopped on SIGTERM", ""),
}


def main():
    steps = json.loads(os.environ.get("STEPS") or "null")
    if not isinstance(steps, dict):
        sys.exit("summarize_steps: STEPS holds no steps context")
    lines = ["## macOS job", "", "| step | outcome | shows | cannot show |", "| --- | --- | --- | --- |"]
    failed = []
    for step, (shows, cannot) in STEPS.items():
        outcome = steps.get(step, {}).get("outcome", "not run")
        lines.append(f"| {step} | {outcome} | {shows} | {cannot} |")
        # The recorders are stopped only where they started: that step counts elsewhere.
        if outcome != "success" and not (step == "recorders-stop" and outcome == "skipped"):
            failed.append(f"{step}: {outcome}")
    unknown = sorted(set(steps) - set(STEPS))
    missing = sorted(set(STEPS) - set(steps))
    summary = os.environ.get("GITHUB_STEP_SUMMARY")
    text = "\n".join(lines) + "\n"
    print(text)
    if summary:
        with open(summary, "a", encoding="utf-8") as file:
            file.write(text)
    if unknown or missing:
        sys.exit(f"summarize_steps: steps without a description {unknown}, described steps the "
                 f"job lacks {missing}")
    if failed:
        sys.exit(f"summarize_steps: not every step passed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
