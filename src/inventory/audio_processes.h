#pragma once

#include <vector>

#include "audiosnap/records/process_snapshot.h"

namespace audiosnap {

// What a poll asks its platform for: the audio service's client processes at this moment, in the
// service's order, possibly none. On macOS it is listAudioProcesses over the HAL (inventory.h);
// on Linux, the sound server's clients as the Linux layer lists them. Whatever the platform holds
// for the list goes before list() returns, so nothing carries over to the next poll.
class AudioProcesses {
 public:
  virtual ~AudioProcesses() = default;
  virtual std::vector<ProcessSnapshot> list() = 0;
};

}  // namespace audiosnap
