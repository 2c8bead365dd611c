#!/usr/bin/env python3
"""The macOS job's steps (tests/macos-ci/), run in the job's order against a stand-in for the
runner (fake_mac.py: the HAL reader, the recorder, the tool, codesign and leaks), so that the
scripts themselves are exercised before a Mac runs them: with a right tool every step passes and
the summary holds each one; with a tool that commits a fault the step there to catch it fails,
naming it."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STEPS = os.path.dirname(HERE)
FAKE = os.path.join(HERE, "fake_mac.py")


class Runner:
    """A temporary runner: the fakes on PATH under their names, the HAL's state, the summary."""

    def __init__(self, directory, fault=""):
        self.directory = directory
        self.bin = os.path.join(directory, "bin")
        self.hal = os.path.join(directory, "hal")
        self.recorders = os.path.join(directory, "recorders")
        os.makedirs(self.bin)
        os.makedirs(self.hal)
        for name in ("audiosnap-hal-reader", "audiosnap-test-recorder", "audiosnap", "codesign",
                     "leaks", "brew", "sudo", "launchctl"):
            os.symlink(FAKE, os.path.join(self.bin, name))
        self.summary = os.path.join(directory, "summary.md")
        self.github_env = os.path.join(directory, "github_env")
        self.environment = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                                FAKE_HAL_DIR=self.hal, FAKE_TOOL_FAULT=fault,
                                GITHUB_STEP_SUMMARY=self.summary, GITHUB_ENV=self.github_env,
                                AUDIOSNAP_INPUT_DEVICE="FakeInput_UID")
        self.state = os.path.join(self.recorders, "state.json")

    def tool(self, name):
        return os.path.join(self.bin, name)

    def step(self, script, *arguments):
        return subprocess.run([sys.executable, os.path.join(STEPS, script), *arguments],
                              env=self.environment, capture_output=True, text=True, timeout=120)

    def start_recorders(self):
        return self.step("recorders.py", "start", self.state, self.tool("audiosnap-test-recorder"),
                         self.recorders)

    def stop_recorders(self):
        return self.step("recorders.py", "stop", self.state, self.tool("audiosnap-test-recorder"),
                         self.recorders)

    def end(self):
        """Ends whatever recorder is left, as the runner does at the end of a job."""
        for name in os.listdir(self.hal) if os.path.isdir(self.hal) else []:
            try:
                os.kill(int(name), 15)
            except ProcessLookupError:
                pass


class Rehearsal(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="audiosnap-rehearsal-")
        # A cleanup, not tearDown: cleanups run after tearDown and last in first out, so each
        # runner's end, added later, still finds its recorders' registrations here.
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def prepared(self, name, fault=""):
        """A runner of its own, the recorders recording."""
        runner = Runner(os.path.join(self.directory, name), fault)
        self.addCleanup(runner.end)
        started = runner.start_recorders()
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        return runner

    def step(self, runner, step):
        reader, tool = runner.tool("audiosnap-hal-reader"), runner.tool("audiosnap")
        arguments = {
            "compare-once": ("compare_once.py", tool, reader, runner.state, "2"),
            "loop": ("loop_follows_recorders.py", tool, reader, runner.state),
            "leaks": ("leaks_check.py", tool, runner.state),
        }[step]
        return runner.step(*arguments)

    def test_a_right_tool_passes_every_step(self):
        runner = Runner(os.path.join(self.directory, "right"))
        self.addCleanup(runner.end)
        results = {"input-device": runner.step("input_device.py",
                                               runner.tool("audiosnap-hal-reader")),
                   "recorders-start": runner.start_recorders()}
        for step in ("compare-once", "loop", "leaks"):
            results[step] = self.step(runner, step)
        results["recorders-stop"] = runner.stop_recorders()
        for step, result in results.items():
            self.assertEqual(result.returncode, 0, f"{step}:\n{result.stdout}{result.stderr}")
        with open(runner.github_env, encoding="utf-8") as file:
            self.assertEqual(file.read(), "AUDIOSNAP_INPUT_DEVICE=FakeInput_UID\n")
        with open(runner.summary, encoding="utf-8") as file:
            summary = file.read()
        for heading in ("Input device", "Recorders start", "--once against the HAL",
                        "The loop follows recorders", "leaks --atExit", "Recorders stop"):
            self.assertIn(f"### {heading}: passed", summary)
        for name in ("plain", "Fake.app", "Outer.app/.../Inner.app"):
            self.assertIn(name, summary)
        self.assertIn("could not show", summary)
        self.assertEqual(os.listdir(runner.hal), [], "a recorder was left recording")

    def test_faults_of_the_tool_fail_the_steps_there_to_catch_them(self):
        # fault, the step that must fail, a piece of its reason
        cases = [("no-owner", "compare-once", "owningBundleId None, expected 'example.fake'"),
                 ("no-owner", "loop", "'owningBundleId': 'example.fake'"),
                 ("empty", "compare-once", "does not list it"),
                 ("empty", "leaks", "misses the recorders"),
                 ("late", "compare-once", "lists it 0 times"),
                 ("late", "loop", "the loop lists []")]
        runners = [self.prepared(f"case-{index}", fault)
                   for index, (fault, _, _) in enumerate(cases)]
        # Each case on a runner of its own, all at once.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(lambda args: self.step(*args),
                                    [(runner, step) for runner, (_, step, _) in
                                     zip(runners, cases)]))
        for runner, (fault, step, reason), result in zip(runners, cases, results):
            with self.subTest(f"{fault}: {step}"):
                self.assertNotEqual(result.returncode, 0, f"{fault}: {step} passed")
                self.assertIn(reason, result.stdout)
                with open(runner.summary, encoding="utf-8") as file:
                    self.assertIn("FAILED", file.read())

    def test_a_runner_without_an_input_device_installs_one_or_fails_saying_why(self):
        for brew_fails in (False, True):
            with self.subTest(brew_fails=brew_fails):
                runner = Runner(os.path.join(self.directory, f"no-device-{brew_fails}"))
                runner.environment["FAKE_NO_DEVICE"] = "1"
                if brew_fails:
                    runner.environment["FAKE_BREW_FAILS"] = "1"
                result = runner.step("input_device.py", runner.tool("audiosnap-hal-reader"))
                with open(runner.summary, encoding="utf-8") as file:
                    summary = file.read()
                if brew_fails:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("brew install blackhole-2ch failed", summary)
                    self.assertFalse(os.path.exists(runner.github_env))
                else:
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertIn("installed blackhole-2ch and restarted coreaudiod", summary)
                    with open(runner.github_env, encoding="utf-8") as file:
                        self.assertIn("AUDIOSNAP_INPUT_DEVICE=FakeInput_UID", file.read())

    def test_a_recorder_that_ended_early_fails_the_stop(self):
        runner = self.prepared("ended")
        os.kill(int(sorted(os.listdir(runner.hal))[0]), 9)
        result = runner.stop_recorders()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("had ended before the end", result.stdout)


if __name__ == "__main__":
    unittest.main()
