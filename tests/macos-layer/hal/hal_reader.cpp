// What the HAL itself says, for the macOS job to hold the tool's --once line against: a reader
// of its own that shares no code with the tool. It makes every query on every object, whatever
// an earlier one answered, and prints each answer with its status, so that the job applies the
// tool's rules itself.
//
//   audiosnap-hal-reader processes      {"processes":[{"object":..,"pidStatus":..,"pid":..,
//                                        "bundleIdStatus":..,"bundleId":".."|null,
//                                        "runningInputStatus":..,"runningInput":..},...]}
//   audiosnap-hal-reader input-devices  {"defaultInput":..,"devices":[{"object":..,"uid":"..",
//                                        "name":"..","inputChannels":..},...]}
//
// One line of JSON on standard output. Strings are written unit by unit from their UTF-16
// content, each unit outside printable ASCII as \uXXXX, so that lone surrogates reach the job as
// they are. Exit status 0 once the line is written, 2 for a usage error.

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::string jsonString(CFStringRef string) {
  if (string == nullptr) return "null";
  const CFIndex length = CFStringGetLength(string);
  std::vector<UniChar> units(static_cast<std::size_t>(length));
  CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
  std::string json = "\"";
  for (const UniChar unit : units) {
    if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
      json += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      json += escape;
    }
  }
  return json + "\"";
}

// The object ids of a list property of the system object; empty when it does not read.
std::vector<AudioObjectID> objectList(AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address = globalAddress(selector);
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
      kAudioHardwareNoError) {
    return {};
  }
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  if (ids.empty()) return ids;
  size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                 ids.data()) != kAudioHardwareNoError) {
    return {};
  }
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

void printProcesses() {
  std::string line = "{\"processes\":[";
  bool first = true;
  for (const AudioObjectID object : objectList(kAudioHardwarePropertyProcessObjectList)) {
    AudioObjectPropertyAddress address = globalAddress(kAudioProcessPropertyPID);
    pid_t pid = 0;
    UInt32 size = sizeof pid;
    const OSStatus pidStatus =
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &pid);

    address = globalAddress(kAudioProcessPropertyBundleID);
    CFStringRef bundleId = nullptr;
    size = sizeof bundleId;
    const OSStatus bundleIdStatus =
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &bundleId);
    const std::string bundleIdJson = jsonString(bundleId);
    if (bundleId != nullptr) CFRelease(bundleId);

    address = globalAddress(kAudioProcessPropertyIsRunningInput);
    UInt32 runningInput = 0;
    size = sizeof runningInput;
    const OSStatus runningInputStatus =
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &runningInput);

    line += first ? "" : ",";
    first = false;
    line += "{\"object\":" + std::to_string(object) +
            ",\"pidStatus\":" + std::to_string(pidStatus) + ",\"pid\":" + std::to_string(pid) +
            ",\"bundleIdStatus\":" + std::to_string(bundleIdStatus) +
            ",\"bundleId\":" + bundleIdJson +
            ",\"runningInputStatus\":" + std::to_string(runningInputStatus) +
            ",\"runningInput\":" + std::to_string(runningInput) + "}";
  }
  std::printf("%s]}\n", line.c_str());
}

CFStringRef copyStringProperty(AudioObjectID object, AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address = globalAddress(selector);
  CFStringRef string = nullptr;
  UInt32 size = sizeof string;
  if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &string) !=
      kAudioHardwareNoError) {
    return nullptr;
  }
  return string;
}

// The channels of the device's input streams, 0 for a device without any.
UInt32 inputChannels(AudioObjectID device) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamConfiguration,
                                           kAudioObjectPropertyScopeInput,
                                           kAudioObjectPropertyElementMain};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) !=
          kAudioHardwareNoError ||
      size < sizeof(AudioBufferList)) {
    return 0;
  }
  std::vector<unsigned char> bytes(size);
  auto* buffers = reinterpret_cast<AudioBufferList*>(bytes.data());
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, buffers) !=
      kAudioHardwareNoError) {
    return 0;
  }
  UInt32 channels = 0;
  for (UInt32 i = 0; i < buffers->mNumberBuffers; ++i) {
    channels += buffers->mBuffers[i].mNumberChannels;
  }
  return channels;
}

void printInputDevices() {
  const AudioObjectPropertyAddress address =
      globalAddress(kAudioHardwarePropertyDefaultInputDevice);
  AudioObjectID defaultInput = kAudioObjectUnknown;
  UInt32 size = sizeof defaultInput;
  AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &defaultInput);
  std::string line = "{\"defaultInput\":" + std::to_string(defaultInput) + ",\"devices\":[";
  bool first = true;
  for (const AudioObjectID device : objectList(kAudioHardwarePropertyDevices)) {
    const UInt32 channels = inputChannels(device);
    if (channels == 0) continue;
    CFStringRef uid = copyStringProperty(device, kAudioDevicePropertyDeviceUID);
    CFStringRef name = copyStringProperty(device, kAudioObjectPropertyName);
    line += first ? "" : ",";
    first = false;
    line += "{\"object\":" + std::to_string(device) + ",\"uid\":" + jsonString(uid) +
            ",\"name\":" + jsonString(name) + ",\"inputChannels\":" + std::to_string(channels) +
            "}";
    if (uid != nullptr) CFRelease(uid);
    if (name != nullptr) CFRelease(name);
  }
  std::printf("%s]}\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "processes") == 0) {
    printProcesses();
  } else if (argc == 2 && std::strcmp(argv[1], "input-devices") == 0) {
    printInputDevices();
  } else {
    std::fprintf(stderr, "usage: audiosnap-hal-reader processes|input-devices\n");
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
