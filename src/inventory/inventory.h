#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiosnap/records/process_snapshot.h"
#include "inventory/audio_processes.h"
#include "inventory/audio_service.h"
#include "inventory/process_files.h"

namespace audiosnap {

// The platform services that the inventory reaches, borrowed for the length of a call.
struct InventoryServices {
  AudioService& audio;
  ProcessFiles& processFiles;
};

// The audio service's client processes at this moment, in the service's order. Objects whose
// PID or bundle identifier cannot be read are left out, and so are those whose bundle identifier
// is longer than kMaxIdentifierBytes (identifier_bound.h); failures only shorten the list.
std::vector<ProcessSnapshot> listAudioProcesses(const InventoryServices& services);

// The identifier of the outermost application bundle that encloses the process's executable and
// yields one, or none; an identifier longer than kMaxIdentifierBytes counts as none. The `.app`
// directories on the path are examined from the outermost inward and the first that opens and
// yields an identifier answers: the same answer as a walk that examines every one of them
// innermost first and keeps the last, at one bundle opening for an application's helper instead
// of one per enclosing bundle. So a platform that bounds what one lookup may open spends that
// bound from the outside in. Where no bundle yields one, the view's application ID answers
// (ProcessFileView::applicationId), within the same bound.
std::optional<std::string> owningAppBundleId(std::int32_t pid, ProcessFiles& files);

// Whether the walk of owningAppBundleId examines any bundle for an executable at this path: a
// directory on it, the root and the executable's own name aside, is named like an application
// bundle. Where none is, no bundle can give an owner, whatever the files hold.
bool liesInApplicationBundle(std::string_view executablePath);

// listAudioProcesses as a platform's answer to the poll, over services that it borrows.
class AudioServiceProcesses final : public AudioProcesses {
 public:
  explicit AudioServiceProcesses(InventoryServices services) : services_(services) {}
  std::vector<ProcessSnapshot> list() override { return listAudioProcesses(services_); }

 private:
  InventoryServices services_;
};

}  // namespace audiosnap
