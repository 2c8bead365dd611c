#pragma once

#include <cstdint>

#include "inventory/audio_service.h"
#include "main/host_services.h"

namespace audiosnap {

// The run loop that the HAL attaches its notification handlers to, on the system object.
constexpr std::uint32_t kPropertyRunLoop = fourCharCode("rnlp");

// Asks the HAL to take in its own changes on a thread of its own, rather than on the main run
// loop, which this tool never runs. The macOS layer calls it once as it starts, before the first
// poll, inside a release scope of its own (`scope` opened and closed around it); a failure leaves
// everything as it was.
void detachAudioNotificationsFromMainRunLoop(AudioService& audio, ReleaseScope& scope);

}  // namespace audiosnap
