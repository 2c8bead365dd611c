#pragma once

#include <vector>

#include "audiosnap/records/process_snapshot.h"

namespace audiosnap {

// What a poll asks its platform for: the audio service's client processes at this moment, in the
// service's order, possibly none. On macOS it is listAudioProcesses over the HAL (inventory.h);
// on Linux, the sound server's clients as the Linux layer lists them. What the platform holds for
// this list alone goes before list() returns; what it keeps for later polls (a connection, a
// process's /proc hold, what a bundle's list gave) it uses again only while it still stands for
// what it stood for, so no answer rests on an earlier poll's.
class AudioProcesses {
 public:
  virtual ~AudioProcesses() = default;
  virtual std::vector<ProcessSnapshot> list() = 0;
};

}  // namespace audiosnap
