#include "inventory/inventory.h"

#include <array>
#include <string_view>

#include "inventory/file_path.h"
#include "inventory/identifier_bound.h"

namespace audiosnap {
namespace {

std::vector<AudioObjectID> readProcessObjectList(AudioService& audio) {
  PropertyAddress address{kPropertyProcessObjectList, kScopeGlobal, kElementMain};
  std::uint32_t dataSize = 0;
  if (audio.getPropertyDataSize(kSystemObject, address, 0, nullptr, dataSize) != kNoErr ||
      dataSize < sizeof(AudioObjectID)) {
    return {};
  }
  const std::size_t count = dataSize / sizeof(AudioObjectID);
  std::vector<AudioObjectID> ids(count, 0);
  std::uint32_t readSize = static_cast<std::uint32_t>(count * sizeof(AudioObjectID));
  if (audio.getPropertyData(kSystemObject, address, 0, nullptr, readSize, ids.data()) != kNoErr) {
    return {};
  }
  return ids;
}

// The directory of `depth` components (the root being 0, never examined) is one that the owner
// walk opens as a bundle: it is named like an application bundle.
bool namesApplicationBundle(const FilePath& directory, std::size_t depth) {
  return directory.componentExtension(depth - 1) == "app";
}

// The identifier of the outermost application bundle around the executable that yields one.
std::optional<std::string> outermostBundleIdentifier(ProcessFileView& process) {
  std::optional<FilePath> directory;
  {
    std::array<char, kExecutablePathBufferSize> buffer{};
    if (process.executablePath(buffer.data(), kExecutablePathBufferSize) <= 0) {
      return std::nullopt;
    }
    // A lookup that claims success without ending the path inside the buffer gave no path.
    if (std::char_traits<char>::find(buffer.data(), buffer.size(), '\0') == nullptr) {
      return std::nullopt;
    }
    // The path's own bytes: a repaired text would name another file, or none.
    const std::optional<FilePath> executable =
        FilePath::fromAbsolutePath(std::string_view(buffer.data()));
    if (!executable) return std::nullopt;
    directory = executable->parent();  // the executable's own name is never examined
  }

  for (std::size_t depth = 1; depth <= directory->componentCount(); ++depth) {
    if (!namesApplicationBundle(*directory, depth)) continue;
    const std::unique_ptr<Bundle> bundle =
        process.openBundle(std::string(directory->leadingPath(depth)));
    if (!bundle) continue;
    // An identifier past the bound is none: the walk goes on inward, as past a bundle without one.
    std::optional<std::string> identifier = bundle->identifier();
    if (identifier && withinIdentifierBound(*identifier)) return identifier;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessSnapshot> listAudioProcesses(const InventoryServices& services) {
  AudioService& audio = services.audio;
  std::vector<ProcessSnapshot> result;
  const std::vector<AudioObjectID> ids = readProcessObjectList(audio);
  result.reserve(ids.size());

  PropertyAddress address{};
  std::uint32_t dataSize = 0;
  for (const AudioObjectID id : ids) {
    std::int32_t pid = 0;
    address = {kPropertyProcessPID, kScopeGlobal, kElementMain};
    dataSize = sizeof pid;
    if (audio.getPropertyData(id, address, 0, nullptr, dataSize, &pid) != kNoErr) continue;

    AudioStringRef bundleRef = nullptr;
    address = {kPropertyProcessBundleID, kScopeGlobal, kElementMain};
    dataSize = sizeof bundleRef;
    const AudioStatus bundleStatus =
        audio.getPropertyData(id, address, 0, nullptr, dataSize, &bundleRef);
    if (bundleStatus != kNoErr || bundleRef == nullptr) {
      audio.releaseString(bundleRef);
      continue;
    }
    std::string bundleId = audio.stringText(bundleRef);
    audio.releaseString(bundleRef);
    if (bundleId.empty() || !withinIdentifierBound(bundleId)) continue;

    std::uint32_t runningInput = 0;
    address = {kPropertyProcessIsRunningInput, kScopeGlobal, kElementMain};
    dataSize = sizeof runningInput;
    const bool isRunningInput =
        audio.getPropertyData(id, address, 0, nullptr, dataSize, &runningInput) == kNoErr &&
        runningInput != 0;

    std::optional<std::string> owner;
    if (isRunningInput) owner = owningAppBundleId(pid, services.processFiles);
    result.emplace_back(pid, std::move(bundleId), std::move(owner), isRunningInput);
  }
  return result;
}

std::optional<std::string> owningAppBundleId(std::int32_t pid, ProcessFiles& files) {
  const std::unique_ptr<ProcessFileView> process = files.open(pid);
  if (!process) return std::nullopt;
  if (std::optional<std::string> bundle = outermostBundleIdentifier(*process)) return bundle;
  std::optional<std::string> application = process->applicationId();
  if (application && withinIdentifierBound(*application)) return application;
  return std::nullopt;
}

bool liesInApplicationBundle(std::string_view executablePath) {
  const std::optional<FilePath> executable = FilePath::fromAbsolutePath(executablePath);
  if (!executable) return false;
  const FilePath directory = executable->parent();
  for (std::size_t depth = 1; depth <= directory.componentCount(); ++depth) {
    if (namesApplicationBundle(directory, depth)) return true;
  }
  return false;
}

}  // namespace audiosnap
