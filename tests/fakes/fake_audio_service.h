/*
 * Answers audio property queries from plain fields that a test fills in, and keeps a log of what
 * was asked. Get and size calls are logged before they are checked, so refused ones show up too;
 * sets go to a log of their own. Process properties come from a map, while the process list has
 * its own fields, so the two can disagree on purpose. Bundle identifiers go out as references to
 * strings the fake owns and keeps until it is destroyed, which lets it recognise a reference used
 * after its release.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory/audio_service.h"

namespace audiosnap::testing {

// A scripted audio service that records every call, hands out string references it can count
// and fails on a double release.
class FakeAudioService final : public AudioService {
 public:
  struct Process {
    AudioStatus pidStatus = kNoErr;
    std::int32_t pid = 0;
    AudioStatus bundleStatus = kNoErr;
    std::optional<std::string> bundleId;  // none: the query yields a null reference
    AudioStatus runningStatus = kNoErr;
    // Handed over as it stands, so a test can also try values other than 0 and 1.
    std::uint32_t runningInput = 0;
  };

  struct Call {
    bool sizeQuery;
    AudioObjectID object;
    PropertyAddress address;
    std::uint32_t qualifierSize;
    // Only the pointer is kept, not what it points to, so compare it but don't read through it
    // once the call is over.
    const void* qualifier;
    // The size as the caller passed it, taken before the fake overwrites that variable with its
    // answer.
    std::uint32_t dataSizeIn;
  };

  // The list as the size query sees it and as the read sees it; they differ when the list
  // changes between the two calls.
  AudioStatus sizeStatus = kNoErr;
  // Set it to make the size disagree with the list: three ids give 12 bytes by default, whatever a
  // test puts here otherwise.
  std::optional<std::uint32_t> reportedSize;  // none: 4 bytes per listed id
  AudioStatus readStatus = kNoErr;
  std::vector<AudioObjectID> listAtSizeQuery;
  std::optional<std::vector<AudioObjectID>> listAtRead;  // none: same as at the size query
  std::map<AudioObjectID, Process> processes;

  std::vector<Call> calls;

  // Every set, with how many get and size calls came before it; none changes what the queries
  // answer.
  struct Set {
    AudioObjectID object;
    PropertyAddress address;
    std::uint32_t qualifierSize;
    const void* qualifier;
    std::vector<unsigned char> data;
    // Places a set among the queries: a value of 2 means that two entries of `calls` came before
    // it.
    std::size_t callsBefore;
  };
  AudioStatus setStatus = kNoErr;
  std::vector<Set> sets;
  std::function<void()> whileSetting;  // runs inside every set

  // Adding the same id twice lists it twice but keeps only the later record. A separate
  // `listAtRead` is not extended.
  void addProcess(AudioObjectID id, Process process) {
    listAtSizeQuery.push_back(id);
    processes[id] = std::move(process);
  }

  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& dataSize) override {
    calls.push_back({true, object, address, qualifierSize, qualifier, dataSize});
    // Only the process list has a size to ask for here. A refused or failed query leaves
    // `dataSize` as the caller set it.
    if (object != kSystemObject || address.selector != kPropertyProcessObjectList) {
      return fourCharCode("who?");
    }
    if (sizeStatus != kNoErr) return sizeStatus;
    dataSize = reportedSize.value_or(
        static_cast<std::uint32_t>(listAtSizeQuery.size() * sizeof(AudioObjectID)));
    return kNoErr;
  }

  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t& dataSize, void* data) override {
    calls.push_back({false, object, address, qualifierSize, qualifier, dataSize});
    // Checked before the object, so a wrong scope or element gets "who?" even for an id that
    // doesn't exist.
    if (address.scope != kScopeGlobal || address.element != kElementMain)
      return fourCharCode("who?");
    if (object == kSystemObject && address.selector == kPropertyProcessObjectList) {
      if (readStatus != kNoErr) return readStatus;
      // `value_or` returns a copy, which this const reference keeps alive to the end of the block.
      const std::vector<AudioObjectID>& list = listAtRead.value_or(listAtSizeQuery);
      // Whole ids only, and never more than the caller has room for: with three ids and 10 bytes,
      // two are copied and `dataSize` becomes 8.
      const std::size_t fit = std::min<std::size_t>(list.size(), dataSize / sizeof(AudioObjectID));
      std::memcpy(data, list.data(), fit * sizeof(AudioObjectID));
      dataSize = static_cast<std::uint32_t>(fit * sizeof(AudioObjectID));
      return kNoErr;
    }
    // Looks in the map and not in the list, so an id that is listed without a record acts like a
    // process that has gone since.
    const auto found = processes.find(object);
    if (found == processes.end()) return fourCharCode("!obj");
    const Process& process = found->second;
    switch (address.selector) {
      case kPropertyProcessPID:
        // The size must match exactly; a larger buffer is refused as well.
        if (dataSize != sizeof(std::int32_t)) return fourCharCode("!siz");
        if (process.pidStatus != kNoErr) return process.pidStatus;
        std::memcpy(data, &process.pid, sizeof process.pid);
        return kNoErr;
      // Unlike the other two properties, this one writes its result before it returns the status.
      // A failing `bundleStatus` together with a `bundleId` therefore still hands out a string
      // that counts as unreleased.
      case kPropertyProcessBundleID: {
        if (dataSize != sizeof(AudioStringRef)) return fourCharCode("!siz");
        AudioStringRef ref = nullptr;
        if (process.bundleId) ref = makeString(*process.bundleId);
        std::memcpy(data, &ref, sizeof ref);
        return process.bundleStatus;
      }
      case kPropertyProcessIsRunningInput:
        if (dataSize != sizeof(std::uint32_t)) return fourCharCode("!siz");
        if (process.runningStatus != kNoErr) return process.runningStatus;
        std::memcpy(data, &process.runningInput, sizeof process.runningInput);
        return kNoErr;
      default:
        return fourCharCode("who?");
    }
  }

  AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t dataSize, const void* data) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes are copied, so they can be checked after the caller's buffer is gone. The entry is
    // added before the callback runs, so the callback already sees this set.
    sets.push_back({object, address, qualifierSize, qualifier,
                    std::vector<unsigned char>(bytes, bytes + dataSize), calls.size()});
    if (whileSetting) whileSetting();
    // Read after the callback, which can therefore still change the result of the set it runs in.
    return setStatus;
  }

  std::string stringText(AudioStringRef string) override {
    ++textReads;
    return liveString(string)->text;
  }

  void releaseString(AudioStringRef string) override {
    // A null reference is ignored and not counted, whereas reading the text of one sets
    // `doubleReleaseSeen`.
    if (string == nullptr) return;
    StringObject* object = liveString(string);
    object->released = true;
    ++releases;
  }

  // Every reference handed out has been released exactly once.
  bool allStringsReleased() const {
    // True as well when no string was handed out. A second release leaves the mark as it is, so
    // check `doubleReleaseSeen` too.
    for (const auto& string : strings_) {
      if (!string->released) return false;
    }
    return true;
  }
  std::size_t stringsHandedOut() const { return strings_.size(); }
  // Stays set once raised. Reading a string after its release raises it too, not just releasing it
  // again.
  bool doubleReleaseSeen = false;
  int releases = 0;
  int textReads = 0;

  std::vector<Call> callsOn(AudioObjectID object) const {
    std::vector<Call> result;
    for (const Call& call : calls) {
      if (call.object == object) result.push_back(call);
    }
    return result;
  }

 private:
  struct StringObject {
    std::string text;
    bool released = false;
  };

  AudioStringRef makeString(const std::string& text) {
    strings_.push_back(std::make_unique<StringObject>(StringObject{text, false}));
    return strings_.back().get();
  }

  // Never returns null, so callers can use the result directly. A released string is still
  // returned, with its text, after the misuse is noted.
  StringObject* liveString(AudioStringRef string) {
    for (const auto& object : strings_) {
      if (object.get() == string) {
        if (object->released) doubleReleaseSeen = true;
        return object.get();
      }
    }
    doubleReleaseSeen = true;  // not one of ours: treat as a use of a dead reference
    return &unknown_;
  }

  // Each string has its own allocation, so references stay valid as the vector grows. Entries are
  // never removed, so a released address can't come back as a new string.
  std::vector<std::unique_ptr<StringObject>> strings_;
  StringObject unknown_{"", true};
};

}  // namespace audiosnap::testing
