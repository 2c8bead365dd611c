#!/usr/bin/env python3
"""End-to-end tests of the built tool against private PipeWire servers (through pipewire-pulse).

usage: pipewire_test.py PATH_TO_AUDIOSNAP [unittest arguments, e.g. a test class name]
       pipewire_test.py --groups

As linux_audio_test.py: a run whose tests were all skipped ends with status 77; --groups prints
the groups that CTest runs side by side.
"""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_audio_test  # noqa: E402
from linux_audio_test import LINE_TIMEOUT, Tool, by_pid, run_once  # noqa: E402
from pipewire_server import PipeWireServer  # noqa: E402


class PipeWireTestCase(linux_audio_test.ServerTestCase):
    """The same daemon-per-test cases, with a PipeWire server behind the pulse protocol."""

    server_class = PipeWireServer

    def player(self, application_id=None):
        return super().player(application_id, device="null")

    def finish(self, tool):
        """Ends a polling run and checks that it wrote nothing to standard error."""
        tool.stop()
        self.assertEqual(tool.stderr(), b"")


class PipeWire(PipeWireTestCase):
    # Each test starts a server of its own.
    one_group_per_test = True

    def test_one_poll_lists_recorders_and_players(self):
        recorder = self.recorder("example.recorder")
        monitor = self.recorder("example.monitor", device="null.monitor")
        player = self.player("example.player")
        unnamed = self.recorder()
        tool = self.tool(["--once"])
        snapshot = tool.next_snapshot()
        self.assertIsNone(tool.next_line(), "--once writes a single line")
        self.assertEqual(tool.process.wait(timeout=LINE_TIMEOUT), 0)
        self.assertEqual(tool.stderr(), b"")

        processes = by_pid(snapshot)
        self.assertEqual(processes[recorder.pid],
                         {"pid": recorder.pid, "bundleId": "example.recorder",
                          "isRunningInput": True})
        self.assertTrue(processes[monitor.pid]["isRunningInput"])
        self.assertEqual(processes[player.pid],
                         {"pid": player.pid, "bundleId": "example.player",
                          "isRunningInput": False})
        # Without an application id, the name of the executable stands in.
        self.assertEqual(processes[unnamed.pid],
                         {"pid": unnamed.pid, "bundleId": "pacat", "isRunningInput": True})
        self.assertNotIn(tool.process.pid, processes)
        # The server's own helpers are clients too, but none of them records.
        ours = {recorder.pid, monitor.pid, player.pid, unnamed.pid}
        self.assertEqual([process for process in snapshot["processes"]
                          if process["pid"] not in ours and process["isRunningInput"]], [])

    def test_polls_follow_the_server(self):
        player = self.player("example.player")
        tool = self.tool()
        first = by_pid(tool.next_snapshot())
        self.assertFalse(first[player.pid]["isRunningInput"])
        self.assertNotIn(tool.process.pid, first)

        recorder = self.recorder("example.recorder")
        self.assertTrue(self.wait_for(tool, lambda s: recorder.pid in s)[recorder.pid]
                        ["isRunningInput"])
        self.server.stop_client(recorder)
        # A poll whose exchange with a loaded server overruns its bound lists nothing, which
        # lacks the recorder too: the poll looked for is the one that still lists the player.
        later = self.wait_for(tool, lambda s: player.pid in s and recorder.pid not in s)
        self.assertNotIn(tool.process.pid, later)

        # With the server gone, lines keep coming, with an empty list.
        self.server.stop()
        self.wait_for(tool, lambda s: s == {})
        self.assertEqual(tool.next_snapshot()["processes"], [])
        self.finish(tool)

    def test_pulse_server_killed_then_restarted(self):
        before = self.recorder("example.before")
        tool = self.tool()
        self.assertIn(before.pid, by_pid(tool.next_snapshot()))
        self.server.kill_pulse_server()
        self.wait_for(tool, lambda s: s == {}, lines=2)
        self.assertEqual(tool.next_snapshot()["processes"], [])
        # The tool connects to the new pulse server, whose clients have new indices.
        self.server.start_pulse_server()
        after = self.recorder("example.after")
        processes = self.wait_for(tool, lambda s: after.pid in s, lines=3)
        self.assertTrue(processes[after.pid]["isRunningInput"])
        self.assertNotIn(tool.process.pid, processes)
        self.finish(tool)

    # The pulse server gives each of its clients its own pid as pipewire.sec.pid: their pids
    # come from what they declare, checked against /proc.
    run_pid_namespace_scenario = linux_audio_test.Namespaces.run_pid_namespace_scenario
    test_recorders_in_a_nested_pid_namespace = (
        linux_audio_test.Namespaces.test_recorders_in_a_nested_pid_namespace)
    test_host_process_of_the_recorders_name_at_its_declared_pid = (
        linux_audio_test.Namespaces.test_host_process_of_the_recorders_name_at_its_declared_pid)
    test_client_that_names_another_host_over_the_local_socket_is_listed = (
        linux_audio_test.LocalClients.
        test_client_that_names_another_host_over_the_local_socket_is_listed)
    test_process_with_an_idle_and_a_recording_connection_is_one_record = (
        linux_audio_test.OneRecordPerProcess.
        test_process_with_an_idle_and_a_recording_connection_is_one_record)

    def test_session_manager_with_two_connections_is_one_record(self):
        manager = next(process for process in self.server.daemons
                       if os.path.basename(process.args[0]) == "wireplumber")
        pids = [process["pid"] for process in run_once(self.server.env)["processes"]]
        self.assertEqual(pids.count(manager.pid), 1, pids)
        self.assertEqual(len(pids), len(set(pids)), pids)

    def test_native_recorder_is_listed_by_the_pid_the_kernel_gives(self):
        # A native PipeWire client that declares pid 1 through its client configuration.
        recorder = self.install("Native.app/Contents/MacOS/pw-record",
                                {"Native.app/Contents/Info.plist": "example.native.app"},
                                program="pw-record")
        config = os.path.join(self.directory, "client-config")
        for name in ("client.conf.d", "client-rt.conf.d"):
            os.makedirs(os.path.join(config, "pipewire", name))
            with open(os.path.join(config, "pipewire", name, "declared.conf"), "w") as out:
                out.write("context.properties = { application.process.id = 1 "
                          "application.id = example.native }\n")
        process = subprocess.Popen([recorder, "--target", "nullsrc", os.devnull],
                                   env=dict(self.server.env, XDG_CONFIG_HOME=config),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.server.clients.append(process)
        tool = self.tool()
        processes = self.wait_for(
            tool, lambda s: s.get(process.pid, {}).get("isRunningInput"), lines=5)
        self.assertEqual(processes[process.pid],
                         {"pid": process.pid, "bundleId": "example.native",
                          "owningBundleId": "example.native.app", "isRunningInput": True})
        self.assertNotIn(1, processes)
        self.finish(tool)

    def wait_for(self, tool, predicate, lines=4):
        """The processes (by pid) of the first of the next lines that meets the predicate."""
        for _ in range(lines):
            processes = by_pid(tool.next_snapshot())
            if predicate(processes):
                return processes
        self.fail("no snapshot in %d lines met the condition" % lines)


class PipeWireSandboxedClients(linux_audio_test.SandboxedClients):
    """The sandboxed clients' cases against PipeWire's pulse server, a process of its own whose
    sockets the kernel names the connected processes of."""

    server_class = PipeWireServer
    removes_properties = False

    def test_unprivileged_tool_keeps_a_non_dumpable_recorders_pid(self):
        self.skipTest("it runs a PulseAudio server of the user's own, in linux_audio_test.py")


if __name__ == "__main__":
    linux_audio_test.main(sys.modules[__name__], __doc__)
