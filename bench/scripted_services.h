#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/audio_service.h"
#include "inventory/process_files.h"

namespace audiosnap::bench {

// A scripted audio service that does as little as an audio service can: ids are indexes into a
// vector, a string reference is a pointer to a text the service keeps, and nothing is recorded.
// What a benchmark over it measures is the enumeration itself plus the unavoidable copy of each
// bundle identifier.
class ScriptedAudioService final : public AudioService {
 public:
  static constexpr AudioObjectID kFirstProcessObject = 100;

  struct Process {
    std::int32_t pid;
    std::string bundleId;
    std::uint32_t runningInput;
  };

  explicit ScriptedAudioService(std::vector<Process> processes) : processes_(std::move(processes)) {
    ids_.reserve(processes_.size());
    for (std::size_t i = 0; i < processes_.size(); ++i) {
      ids_.push_back(kFirstProcessObject + static_cast<AudioObjectID>(i));
    }
  }

  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t, const void*, std::uint32_t& dataSize) override {
    if (object != kSystemObject || address.selector != kPropertyProcessObjectList) return kUnknown;
    dataSize = static_cast<std::uint32_t>(ids_.size() * sizeof(AudioObjectID));
    return kNoErr;
  }

  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address, std::uint32_t,
                              const void*, std::uint32_t& dataSize, void* data) override {
    if (object == kSystemObject) {
      if (address.selector != kPropertyProcessObjectList) return kUnknown;
      const std::size_t bytes =
          std::min<std::size_t>(dataSize, ids_.size() * sizeof(AudioObjectID));
      std::memcpy(data, ids_.data(), bytes);
      dataSize = static_cast<std::uint32_t>(bytes);
      return kNoErr;
    }
    const std::size_t index = object - kFirstProcessObject;
    if (object < kFirstProcessObject || index >= processes_.size()) return kUnknown;
    const Process& process = processes_[index];
    switch (address.selector) {
      case kPropertyProcessPID:
        return copyOut(process.pid, dataSize, data);
      case kPropertyProcessBundleID: {
        const AudioStringRef reference = &process.bundleId;
        return copyOut(reference, dataSize, data);
      }
      case kPropertyProcessIsRunningInput:
        return copyOut(process.runningInput, dataSize, data);
      default:
        return kUnknown;
    }
  }

  AudioStatus setPropertyData(AudioObjectID, const PropertyAddress&, std::uint32_t, const void*,
                              std::uint32_t, const void*) override {
    return kUnknown;
  }

  std::string stringText(AudioStringRef string) override {
    return *static_cast<const std::string*>(string);
  }

  void releaseString(AudioStringRef) override {}

 private:
  static constexpr AudioStatus kUnknown = fourCharCode("who?");
  static constexpr AudioStatus kBadSize = fourCharCode("!siz");

  // As a real service would: nothing is written beyond the bytes the caller offers.
  template <class Value>
  static AudioStatus copyOut(const Value& value, std::uint32_t& dataSize, void* data) {
    if (dataSize < sizeof value) return kBadSize;
    std::memcpy(data, &value, sizeof value);
    dataSize = sizeof value;
    return kNoErr;
  }

  std::vector<Process> processes_;
  std::vector<AudioObjectID> ids_;
};

// Every process runs the same executable, whose bundles are found by directory path; any other
// directory opens none. Each view costs an allocation, as a platform's view of a process does.
class ScriptedProcessFiles final : public ProcessFiles {
 public:
  ScriptedProcessFiles(std::string path, std::unordered_map<std::string, std::string> identifiers)
      : path_(std::move(path)), identifiers_(std::move(identifiers)) {}

  std::unique_ptr<ProcessFileView> open(std::int32_t) override {
    return std::make_unique<View>(*this);
  }

 private:
  class ScriptedBundle final : public Bundle {
   public:
    explicit ScriptedBundle(const std::string& identifier) : identifier_(identifier) {}
    std::optional<std::string> identifier() override { return identifier_; }

   private:
    const std::string& identifier_;
  };

  class View final : public ProcessFileView {
   public:
    explicit View(const ScriptedProcessFiles& files) : files_(files) {}

    std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
      if (files_.path_.size() >= bufferSize) return 0;
      std::memcpy(buffer, files_.path_.c_str(), files_.path_.size() + 1);
      return static_cast<std::int32_t>(files_.path_.size());
    }

    std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
      const auto found = files_.identifiers_.find(directoryPath);
      if (found == files_.identifiers_.end()) return nullptr;
      return std::make_unique<ScriptedBundle>(found->second);
    }

   private:
    const ScriptedProcessFiles& files_;
  };

  std::string path_;
  std::unordered_map<std::string, std::string> identifiers_;
};

}  // namespace audiosnap::bench
