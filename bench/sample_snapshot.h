/*
 * Builds one fixed Snapshot from a constant table, with the processes in row order. Each call
 * gives equal records, so the benchmarks can encode one result as their input and compare what
 * they read with another.
 */
#pragma once

#include <string>
#include <vector>

#include "audiosnap/records/snapshot.h"

namespace audiosnap::bench {

// A busy machine's poll: twenty audio clients, five of them running input (four with an owning
// application), one identifier with non-ASCII letters and one that needs escapes.
inline Snapshot sampleSnapshot() {
  // Plain pointers and numbers let the whole table be a compile-time constant, which needs no
  // allocation until the records are built.
  struct Row {
    std::int32_t pid;
    const char* bundleId;
    const char* owner;  // null: absent
    bool isRunningInput;
  };
  // Pid 2051 runs input without an owner and pid 4410 names itself as its owner, so a reader
  // cannot pass by deriving one field from another.
  static constexpr Row kRows[] = {
      {612, "example.meeting.AudioAgent", "example.meeting.App", true},
      {388, "example.player.App", nullptr, false},
      {141, "example.system.SoundServer", nullptr, false},
      {1733, "example.browser.App.helper.Renderer", "example.browser.App", true},
      {1734, "example.browser.App.helper.GPU", nullptr, false},
      {2051, "example.notes.Dictation", nullptr, true},
      {977, "example.chat.Desktop", nullptr, false},
      {978, "example.chat.Desktop.CallHelper", "example.chat.Desktop", true},
      {4410, "example.recorder.Studio", "example.recorder.Studio", true},
      {303, "example.system.NotificationCenter", nullptr, false},
      {5120, "example.música.Reproductor", nullptr, false},
      {5121, "example.video.Editor", nullptr, false},
      {6002, "example.games.Launcher", nullptr, false},
      {6003, "example.games.Launcher.Overlay", nullptr, false},
      {7100, "example.tools.Screen \"Capture\"", nullptr, false},
      {7200, "example.system.Accessibility", nullptr, false},
      {7301, "example.mail.Client", nullptr, false},
      {7302, "example.calendar.Alerts", nullptr, false},
      {8800, "example.terminal.App", nullptr, false},
      {9001, "example.voice.Assistant", nullptr, false},
  };
  std::vector<ProcessSnapshot> processes;
  for (const Row& row : kRows) {
    processes.emplace_back(row.pid, row.bundleId,
                           row.owner ? std::optional<std::string>(row.owner) : std::nullopt,
                           row.isRunningInput);
  }
  // A constant rather than the clock, so that two calls compare equal; the value needs more than
  // 32 bits.
  return Snapshot(1718000002517, std::move(processes));
}

}  // namespace audiosnap::bench
