#pragma once

// The state behind the stand-in platform calls, for tests to script and inspect. The calls have
// no userdata parameter, so the state they act on is this one per-process simulation.

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace audiosnap::standin {

struct HalProcess {
  OSStatus pidStatus = kAudioHardwareNoError;
  SInt32 pid = 0;
  OSStatus bundleStatus = kAudioHardwareNoError;
  std::optional<std::u16string> bundleId;  // none: the query answers with a null reference
  OSStatus runningInputStatus = kAudioHardwareNoError;
  UInt32 runningInput = 0;
};

struct HalCall {
  enum class Kind { size, get, set };
  Kind kind;
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  UInt32 qualifierSize;
  const void* qualifier;
  UInt32 dataSizeIn;
  UInt32 dataSizeOut = 0;
  OSStatus status = kAudioHardwareNoError;
  std::vector<unsigned char> dataSet{};  // the bytes a set passed
  std::size_t poolsOpen = 0;             // autorelease pools open during the call
};

// One call of getiopolicy_np or setiopolicy_np (policy -1 for a get), with its result.
struct IoPolicyCall {
  int type;
  int scope;
  int policy;
  int result;
  bool operator==(const IoPolicyCall&) const = default;
};

struct Simulation {
  // The HAL: the system object's process list, and process objects by id. An id in the list
  // without an object here has vanished: every query on it answers '!obj'.
  OSStatus listSizeStatus = kAudioHardwareNoError;
  OSStatus listReadStatus = kAudioHardwareNoError;
  std::vector<AudioObjectID> processObjects;
  std::map<AudioObjectID, HalProcess> processes;
  std::vector<HalCall> halCalls;
  // The system object's run loop: unset until a set gives one, a null one included.
  OSStatus runLoopSetStatus = kAudioHardwareNoError;
  std::optional<CFRunLoopRef> runLoop;

  // proc_pidpath: paths by pid; any other pid fails with 0.
  std::map<int, std::string> executablePaths;
  std::vector<uint32_t> pathBufferSizes;

  // The I/O policies: every call in order, and a scripted failure of every set (errno EPERM).
  // Each thread has its own dataless-files policy (datalessFilesPolicy()), the default at first.
  std::vector<IoPolicyCall> ioPolicyCalls;
  bool ioPolicySetFails = false;

  // Autorelease pools: pushes and pops, the pools still open, and how many CoreFoundation
  // objects were alive when each pop came.
  int poolPushes = 0;
  int poolPops = 0;
  std::vector<void*> openPools;
  std::vector<std::size_t> liveObjectsAtPop;

  // Every misuse of the API seen: a release of null, of a dead or unknown object, a use of a dead
  // object or of one of another type, a pop out of order, a bundle URL not marked as a
  // directory, data without bytes, an unknown option.
  std::vector<std::string> faults;
  int releases = 0;
  int bundlesCreated = 0;
  int infoDictionariesRead = 0;
  int listsParsed = 0;
  // The most bytes that the platform's own bundle calls read of one file.
  std::size_t largestFileRead = 0;
};

// The simulation that the stand-in calls act on; reset() starts a fresh one and frees every
// object of the last.
Simulation& simulation();
void reset();

// The calling thread's dataless-files policy, as its I/O policy calls left it.
int datalessFilesPolicy();

// A new string holding these UTF-16 units, with one reference owned by the caller.
CFStringRef makeString(std::u16string units);

// CoreFoundation objects with a reference still outstanding.
std::size_t liveObjects();

}  // namespace audiosnap::standin
