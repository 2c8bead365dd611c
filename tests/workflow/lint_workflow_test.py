#!/usr/bin/env python3
"""The workflow lint (lint_workflow.py) refuses each fault of a table, each in an otherwise good
workflow, and passes that good workflow and the project's own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lint_workflow  # noqa: E402

GOOD = """\
name: CI
on:
  push:
defaults:
  run:
    shell: bash
jobs:
  mac:
    strategy:
      matrix:
        include:
          - runner: macos-15
            arch: arm64
          - runner: macos-15-intel
            arch: x86_64
    runs-on: ${{ matrix.runner }}
    steps:
      - uses: actions/checkout@v4
        id: checkout
      - name: Build
        id: build
        run: |
          cmake -S . -B build -DARCH="${{ matrix.arch }}"
          cmake --build build
      - name: Summary
        if: ${{ always() && steps.build.outcome != 'skipped' }}
        env:
          STEPS: ${{ toJSON(steps) }}
        run: python3 tests/macos-ci/summarize_steps.py
"""
DESCRIBED = {"checkout", "build"}
LABELS = {"macos-15-intel"}

# name, (text to replace, its replacement), a piece of the problem expected
FAULTS = [
    ("retiredRunner", ("runner: macos-15\n", "runner: macos-14\n"), "retired"),
    ("unknownRunner", ("runner: macos-15\n", "runner: macos-99\n"), "neither hosted nor listed"),
    ("listedLabelsAreOnlyThoseListed", ("runner: macos-15-intel\n", "runner: my-mac\n"),
     "neither hosted nor listed"),
    ("undefinedMatrixValue", ('matrix.arch }}"', 'matrix.cpu }}"'), "matrix.cpu"),
    ("runsOnFromAnUndefinedMatrixKey", ("${{ matrix.runner }}", "${{ matrix.os }}"),
     "matrix.os"),
    ("noRunsOn", ("    runs-on: ${{ matrix.runner }}\n", ""), "no runs-on"),
    ("bothUsesAndRun", ("      - uses: actions/checkout@v4\n",
                        "      - uses: actions/checkout@v4\n        run: echo\n"),
     "exactly one of uses and run"),
    ("neitherUsesNorRun", ("        run: python3 tests/macos-ci/summarize_steps.py\n", ""),
     "exactly one of uses and run"),
    ("usesWithoutARef", ("actions/checkout@v4", "actions/checkout"), "owner/repo@ref"),
    ("misspeltStepKey", ("        run: |\n", "        runs: |\n"), "unknown key 'runs'"),
    ("misspeltJobKey", ("    runs-on:", "    run-on:"), "unknown key 'run-on'"),
    ("stepThatCannotFail", ("          cmake --build build\n",
                            "          cmake --build build || true\n"), "failure is ignored"),
    ("stepThatIgnoresErrors", ("          cmake --build build\n",
                               "          set +e\n          cmake --build build\n"),
     "failure is ignored"),
    ("continueOnError", ("        id: build\n", "        id: build\n        continue-on-error: true\n"),
     "continue-on-error"),
    ("noPipefail", ("    shell: bash\n", "    shell: sh\n"), "pipefail"),
    ("shellcheckFinding", ("          cmake --build build\n",
                           "          for f in $(ls); do echo \"$f\"; done\n"), "SC2045"),
    ("untrustedContextInARunBlock", ("          cmake --build build\n",
                                     "          echo \"${{ github.event.pull_request.title }}\"\n"),
     "pass it through env"),
    ("referenceToALaterStep", ("steps.build.outcome", "steps.later.outcome"),
     "steps.later names no earlier step"),
    ("stepIdTwice", ("        id: build\n", "        id: checkout\n"), "used twice"),
    ("stepWithoutAnIdForTheSummary", ("        id: build\n", ""), "no id for the summary"),
    ("stepTheSummaryDoesNotDescribe", ("        id: build\n", "        id: compile\n"),
     "the summary describes"),
]


class Lint(unittest.TestCase):
    def test_the_good_workflow_passes(self):
        self.assertEqual(lint_workflow.lint(GOOD, LABELS, DESCRIBED), [])

    def test_each_fault_is_refused(self):
        for name, (old, new), expected in FAULTS:
            with self.subTest(name):
                self.assertIn(old, GOOD, name)
                problems = lint_workflow.lint(GOOD.replace(old, new, 1), LABELS, DESCRIBED)
                self.assertTrue(any(expected in problem for problem in problems),
                                f"{name}: no problem names {expected!r}: {problems}")

    def test_the_projects_workflow_passes(self):
        path = os.path.join(lint_workflow.ROOT, ".github", "workflows", "ci.yml")
        with open(path, encoding="utf-8") as file:
            self.assertEqual(lint_workflow.lint(file.read()), [])


if __name__ == "__main__":
    unittest.main()
