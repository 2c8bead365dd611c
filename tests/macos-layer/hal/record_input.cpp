// A process that records, for the macOS job: it runs an IOProc on an input device through the
// HAL until SIGTERM or SIGINT, so that the HAL counts it as running input. The device is the one
// whose UID is given, else the default input device.
//
//   audiosnap-test-recorder [DEVICE_UID]
//
// Once the first input buffer has come it writes "recording PID DEVICE_ID" and a line feed to
// standard output; when stopped, "recorded N buffers" and exits 0. Anything that keeps it from
// recording is said on standard error, with exit status 1: no such device, the IOProc not made
// or not started, no input within ten seconds.

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::atomic<unsigned long> buffersSeen{0};

OSStatus countInput(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                    const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*) {
  if (input != nullptr && input->mNumberBuffers > 0) buffersSeen.fetch_add(1);
  return kAudioHardwareNoError;
}

AudioObjectID defaultInputDevice() {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice,
                                           kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  AudioObjectID device = kAudioObjectUnknown;
  UInt32 size = sizeof device;
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device) !=
      kAudioHardwareNoError) {
    return kAudioObjectUnknown;
  }
  return device;
}

AudioObjectID deviceWithUid(const char* uid) {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                           kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
      kAudioHardwareNoError) {
    return kAudioObjectUnknown;
  }
  std::vector<AudioObjectID> devices(size / sizeof(AudioObjectID));
  if (devices.empty() ||
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                 devices.data()) != kAudioHardwareNoError) {
    return kAudioObjectUnknown;
  }
  const CFStringRef wanted = CFStringCreateWithCString(nullptr, uid, kCFStringEncodingUTF8);
  if (wanted == nullptr) return kAudioObjectUnknown;
  AudioObjectID found = kAudioObjectUnknown;
  for (const AudioObjectID device : devices) {
    const AudioObjectPropertyAddress uidAddress{kAudioDevicePropertyDeviceUID,
                                                kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    CFStringRef deviceUid = nullptr;
    UInt32 uidSize = sizeof deviceUid;
    if (AudioObjectGetPropertyData(device, &uidAddress, 0, nullptr, &uidSize, &deviceUid) !=
            kAudioHardwareNoError ||
        deviceUid == nullptr) {
      continue;
    }
    const bool same = CFStringCompare(deviceUid, wanted, 0) == kCFCompareEqualTo;
    CFRelease(deviceUid);
    if (same) {
      found = device;
      break;
    }
  }
  CFRelease(wanted);
  return found;
}

int fail(const char* what, OSStatus status) {
  std::fprintf(stderr, "audiosnap-test-recorder: %s (status %d)\n", what, static_cast<int>(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: audiosnap-test-recorder [DEVICE_UID]\n");
    return 2;
  }
  // Blocked before the HAL starts its threads, so that they inherit the mask and sigwait below
  // takes the stop.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  const AudioObjectID device = argc == 2 ? deviceWithUid(argv[1]) : defaultInputDevice();
  if (device == kAudioObjectUnknown) return fail("no such input device", 0);
  AudioDeviceIOProcID proc = nullptr;
  OSStatus status = AudioDeviceCreateIOProcID(device, countInput, nullptr, &proc);
  if (status != kAudioHardwareNoError || proc == nullptr) return fail("no IOProc", status);
  status = AudioDeviceStart(device, proc);
  if (status != kAudioHardwareNoError) {
    AudioDeviceDestroyIOProcID(device, proc);
    return fail("the device did not start", status);
  }
  for (int waited = 0; buffersSeen.load() == 0 && waited < 1000; ++waited) {
    const timespec tenMilliseconds{0, 10 * 1000 * 1000};
    nanosleep(&tenMilliseconds, nullptr);
  }
  if (buffersSeen.load() == 0) {
    AudioDeviceStop(device, proc);
    AudioDeviceDestroyIOProcID(device, proc);
    return fail("no input within ten seconds", 0);
  }
  std::printf("recording %d %u\n", static_cast<int>(getpid()), static_cast<unsigned>(device));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stops, &signal);
  AudioDeviceStop(device, proc);
  AudioDeviceDestroyIOProcID(device, proc);
  std::printf("recorded %lu buffers\n", buffersSeen.load());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
