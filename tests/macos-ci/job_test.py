#!/usr/bin/env python3
"""The macOS job's judgement of the tool against the HAL (job.py), on reads and lines made here:
each fault that the job is there to catch must fail it, and what the HAL does by itself between
two reads (processes coming and going, objects the rules leave out) must not."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import job  # noqa: E402


def hal(pid, bundle="example.app", running=0, pid_status=0, bundle_status=0, running_status=0,
        object_id=None):
    return {"object": object_id or pid + 1000, "pidStatus": pid_status, "pid": pid,
            "bundleIdStatus": bundle_status, "bundleId": bundle,
            "runningInputStatus": running_status, "runningInput": running}


def listed(pid, bundle="example.app", running=False, owner=None):
    record = {"pid": pid, "bundleId": bundle}
    if owner is not None:
        record["owningBundleId"] = owner
    record["isRunningInput"] = running
    return record


READS = [hal(10, "com.apple.a"), hal(20, "example.rec", running=1), hal(30, "com.apple.c")]
LINE = [listed(10, "com.apple.a"), listed(20, "example.rec", True, "example.owner"),
        listed(30, "com.apple.c")]

# name, before, after, the tool's records, a piece of each problem expected (none: it passes)
COMPARISONS = [
    ("sameAsBothReads", READS, READS, LINE, []),
    ("aStableProcessLeftOut", READS, READS, LINE[:2], ["pid 30"]),
    ("emptyListAgainstABusyHal", READS, READS, [], ["pid 10", "pid 20", "pid 30"]),
    ("wrongBundleId", READS, READS,
     [LINE[0], listed(20, "example.other", True), LINE[2]], ["pid 20", "pid 20"]),
    ("runningInputMissed", READS, READS,
     [LINE[0], listed(20, "example.rec", False), LINE[2]], ["pid 20", "pid 20"]),
    ("anotherOrder", READS, READS, [LINE[1], LINE[0], LINE[2]], ["order"]),
    ("listedTwice", READS, READS, LINE + [LINE[2]], ["2 times"]),
    ("twoObjectsOfOnePid", READS + [hal(30, "com.apple.c")], READS + [hal(30, "com.apple.c")],
     LINE + [LINE[2]], []),
    ("anObjectWithoutABundleIdListed", READS + [hal(40, None)], READS + [hal(40, None)],
     LINE + [listed(40, "")], ["pid 40"]),
    ("anObjectWithAnEmptyBundleIdLeftOut", READS + [hal(40, "")], READS + [hal(40, "")], LINE,
     []),
    ("anObjectWhosePidFailsLeftOut", READS + [hal(0, "x", pid_status=560947818)],
     READS + [hal(0, "x", pid_status=560947818)], LINE, []),
    ("aFailedRunningInputQueryIsFalse", [hal(20, "example.rec", 1, running_status=1)],
     [hal(20, "example.rec", 1, running_status=1)], [listed(20, "example.rec", False)], []),
    ("aProcessThatEndedBeforeTheSecondRead", READS, READS[:2], LINE, []),
    ("aProcessThatStartedBeforeThePoll", READS[:2], READS, LINE, []),
    ("aProcessThatCameAndWent", READS, READS, LINE + [listed(99, "example.brief")], []),
    ("aRecordInventedForAPidTheHalShows", READS, READS,
     LINE + [listed(30, "example.invented")], ["pid 30"]),
    ("loneSurrogateAsTheToolWritesIt", [hal(50, "a\ud800b")], [hal(50, "a\ud800b")],
     [listed(50, "a\ufffdb")], []),
    ("loneSurrogateKeptOrDropped", [hal(50, "a\ud800b")], [hal(50, "a\ud800b")],
     [listed(50, "ab")], ["pid 50"]),
]


class Comparison(unittest.TestCase):
    def test_table(self):
        for name, before, after, processes, expected in COMPARISONS:
            with self.subTest(name):
                problems, _ = job.compare_with_hal(before, after, processes)
                if not expected:
                    self.assertEqual(problems, [], name)
                self.assertTrue(problems or not expected, name)
                for piece in expected:
                    self.assertTrue(any(piece in problem for problem in problems),
                                    f"{name}: no problem names {piece!r}: {problems}")

    def test_a_pid_in_neither_read_is_noted_not_passed_over_silently(self):
        _, unjudged = job.compare_with_hal(READS, READS, LINE + [listed(99, "example.brief")])
        self.assertTrue(any("pid 99" in note for note in unjudged), unjudged)


RECORDERS = [{"name": "plain", "pid": 20, "owner": None},
             {"name": "Fake.app", "pid": 21, "owner": "example.fake"}]
RECORDING = [hal(20, "example.plain", 1), hal(21, "example.fake", 1)]
BOTH = [listed(20, "example.plain", True), listed(21, "example.fake", True, "example.fake")]

# name, before, after, the tool's records, a piece of each problem expected
RECORDER_CASES = [
    ("bothListedAsExpected", RECORDING, RECORDING, BOTH, []),
    ("ownerMissing", RECORDING, RECORDING, [BOTH[0], listed(21, "example.fake", True)],
     ["Fake.app"]),
    ("ownerWhereThereIsNone", RECORDING, RECORDING,
     [listed(20, "example.plain", True, "example.x"), BOTH[1]], ["plain"]),
    ("notListed", RECORDING, RECORDING, BOTH[:1], ["Fake.app"]),
    ("notRunningInput", RECORDING, RECORDING,
     [BOTH[0], listed(21, "example.fake", False)], ["Fake.app", "owningBundleId"]),
    ("halCountsNoInput", [hal(20, "example.plain"), RECORDING[1]],
     [hal(20, "example.plain"), RECORDING[1]], BOTH, ["running input"]),
    ("halGivesNoBundleId", [hal(20, ""), RECORDING[1]], [hal(20, ""), RECORDING[1]], BOTH[1:],
     ["no bundle id", "lists it 0 times"]),
    ("noHalObjectAfter", RECORDING, RECORDING[1:], BOTH, ["no HAL process object after"]),
]


class Recorders(unittest.TestCase):
    def test_table(self):
        for name, before, after, processes, expected in RECORDER_CASES:
            with self.subTest(name):
                problems = job.check_recorders(RECORDERS, before, after, processes)
                if not expected:
                    self.assertEqual(problems, [], name)
                for piece in expected:
                    self.assertTrue(any(piece in problem for problem in problems),
                                    f"{name}: no problem names {piece!r}: {problems}")


class Lines(unittest.TestCase):
    def test_framing(self):
        good = b'{"timestamp":1,"processes":[{"pid":1,"bundleId":"a","isRunningInput":false}]}\n'
        self.assertEqual(job.snapshot_of(good)["timestamp"], 1)
        for bad in [good[:-1], good + good, b'{"processes":[],"timestamp":1}\n',
                    b'{"timestamp":1,"processes":[{"pid":1,"bundleId":"a","owningBundleId":"b",'
                    b'"isRunningInput":false}]}\n',
                    b'{"timestamp":1,"processes":[{"bundleId":"a","pid":1,'
                    b'"isRunningInput":false}]}\n']:
            with self.subTest(bad):
                with self.assertRaises(job.Failure):
                    job.snapshot_of(bad)

    def test_reader_strings_reach_the_job_as_units(self):
        # The reader writes each unit outside printable ASCII as \uXXXX.
        read = json.loads('{"bundleId":"a\\ud800\\u00e9"}')["bundleId"]
        self.assertEqual(job.tool_text(read), "a\ufffd\u00e9")


class Summary(unittest.TestCase):
    """The summary step fails the job unless every step passed and every step is described."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "summarize_steps.py")

    def summarize(self, steps):
        environment = dict(os.environ, STEPS=json.dumps(steps))
        environment.pop("GITHUB_STEP_SUMMARY", None)
        return subprocess.run([sys.executable, self.SCRIPT], env=environment,
                              capture_output=True, text=True)

    def test_outcomes(self):
        sys.path.insert(0, os.path.dirname(self.SCRIPT))
        import summarize_steps
        passed = {step: {"outcome": "success"} for step in summarize_steps.STEPS}
        cases = [
            ("everyStepPassed", passed, 0),
            ("recordersNeverStarted", dict(passed, **{"recorders-start": {"outcome": "failure"},
                                                      "recorders-stop": {"outcome": "skipped"}}),
             1),
            ("aStepFailed", dict(passed, leaks={"outcome": "failure"}), 1),
            ("aStepSkipped", dict(passed, loop={"outcome": "skipped"}), 1),
            ("anUndescribedStep", dict(passed, extra={"outcome": "success"}), 1),
            ("aDescribedStepMissing",
             {k: v for k, v in passed.items() if k != "compare-once"}, 1),
            ("noStepsContext", None, 1),
        ]
        for name, steps, status in cases:
            with self.subTest(name):
                self.assertEqual(self.summarize(steps).returncode, status, name)


if __name__ == "__main__":
    unittest.main()
