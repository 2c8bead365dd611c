#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/audio_service.h"
#include "inventory/bundle_lookup.h"
#include "inventory/executable_path_lookup.h"
#include "records/process_snapshot.h"

namespace audiosnap {

// The platform services that the inventory reaches, borrowed for the length of a call.
struct InventoryServices {
  AudioService& audio;
  ExecutablePathLookup& executablePaths;
  BundleLookup& bundles;
};

// The audio service's client processes at this moment, in the service's order. Objects whose
// PID or bundle identifier cannot be read are left out; failures only shorten the list.
std::vector<ProcessSnapshot> listAudioProcesses(const InventoryServices& services);

// The identifier of the outermost application bundle that encloses the process's executable and
// yields one, or none.
std::optional<std::string> owningAppBundleId(std::int32_t pid, ExecutablePathLookup& paths,
                                             BundleLookup& bundles);

// Asks the audio service to take in its own changes on a thread of its own, rather than on the
// main run loop, which this tool never runs. Called once, before the first enumeration; a
// failure leaves everything as it was.
void detachAudioNotificationsFromMainRunLoop(AudioService& audio);

}  // namespace audiosnap
