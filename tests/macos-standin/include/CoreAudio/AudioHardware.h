// Test-only stand-in: the few HAL declarations that the macOS layer uses, written from their
// documented signatures so that the layer compiles and runs on any host. The shipped macOS build
// uses the SDK's own header; this directory is never on its include path.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef SInt32 OSStatus;

typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

// Four-character codes, written out as numbers ("prs#" is 0x70727323).
enum : UInt32 {
  kAudioObjectSystemObject = 1,
  kAudioObjectPropertyScopeGlobal = 0x676c6f62,  // 'glob'
  kAudioObjectPropertyElementMain = 0,
  kAudioHardwarePropertyProcessObjectList = 0x70727323,  // 'prs#'
  kAudioProcessPropertyPID = 0x70706964,                 // 'ppid'
  kAudioProcessPropertyBundleID = 0x70626964,            // 'pbid'
  kAudioProcessPropertyIsRunningInput = 0x70697269,      // 'piri'
};

enum : OSStatus {
  kAudioHardwareNoError = 0,
  kAudioHardwareUnknownPropertyError = 0x77686f3f,  // 'who?'
  kAudioHardwareBadPropertySizeError = 0x2173697a,  // '!siz'
  kAudioHardwareBadObjectError = 0x216f626a,        // '!obj'
};

#ifdef __cplusplus
extern "C" {
#endif

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);

#ifdef __cplusplus
}
#endif
