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

// Four-character codes, written out as numbers ("prs#" is 0x70727323). Each group is an enum of
// its own with the platform's underlying type, as the platform declares them: comparing or
// combining enumerators of two groups is deprecated in C++20 and warns, here as there.
enum : int { kAudioObjectSystemObject = 1 };

enum : AudioObjectPropertyScope {
  kAudioObjectPropertyScopeGlobal = 0x676c6f62,  // 'glob'
  kAudioObjectPropertyElementMain = 0,
};

enum : AudioObjectPropertySelector {
  kAudioHardwarePropertyProcessObjectList = 0x70727323,  // 'prs#'
};

enum : AudioObjectPropertySelector {
  kAudioHardwarePropertyRunLoop = 0x726e6c70,  // 'rnlp'
};

enum : AudioObjectPropertySelector {
  kAudioProcessPropertyPID = 0x70706964,             // 'ppid'
  kAudioProcessPropertyBundleID = 0x70626964,        // 'pbid'
  kAudioProcessPropertyIsRunningInput = 0x70697269,  // 'piri'
};

enum : OSStatus {
  kAudioHardwareNoError = 0,
  kAudioHardwareUnknownPropertyError = 0x77686f3f,  // 'who?'
  kAudioHardwareBadPropertySizeError = 0x2173697a,  // '!siz'
  kAudioHardwareBadObjectError = 0x216f626a,        // '!obj'
};

// Every pointer of the property calls but the qualifier must not be null: a literal null warns
// under -Wnonnull. Clang reads the platform's nullability qualifiers; GCC, which has none, the
// equivalent attribute.
#if defined(__clang__)
#define AUDIOSNAP_STANDIN_NONNULL _Nonnull
#define AUDIOSNAP_STANDIN_NULLABLE _Nullable
#define AUDIOSNAP_STANDIN_NONNULL_ARGUMENTS(...)
#else
#define AUDIOSNAP_STANDIN_NONNULL
#define AUDIOSNAP_STANDIN_NULLABLE
#define AUDIOSNAP_STANDIN_NONNULL_ARGUMENTS(...) __attribute__((nonnull(__VA_ARGS__)))
#endif

#if defined(__clang__)
// The platform's headers are system headers, where the qualifiers raise no -Wpedantic warning.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnullability-extension"
#endif

#ifdef __cplusplus
extern "C" {
#endif

OSStatus AudioObjectGetPropertyDataSize(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* AUDIOSNAP_STANDIN_NONNULL inAddress,
    UInt32 inQualifierDataSize, const void* AUDIOSNAP_STANDIN_NULLABLE inQualifierData,
    UInt32* AUDIOSNAP_STANDIN_NONNULL outDataSize) AUDIOSNAP_STANDIN_NONNULL_ARGUMENTS(2, 5);

OSStatus AudioObjectGetPropertyData(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* AUDIOSNAP_STANDIN_NONNULL inAddress,
    UInt32 inQualifierDataSize, const void* AUDIOSNAP_STANDIN_NULLABLE inQualifierData,
    UInt32* AUDIOSNAP_STANDIN_NONNULL ioDataSize, void* AUDIOSNAP_STANDIN_NONNULL outData)
    AUDIOSNAP_STANDIN_NONNULL_ARGUMENTS(2, 5, 6);

OSStatus AudioObjectSetPropertyData(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* AUDIOSNAP_STANDIN_NONNULL inAddress,
    UInt32 inQualifierDataSize, const void* AUDIOSNAP_STANDIN_NULLABLE inQualifierData,
    UInt32 inDataSize, const void* AUDIOSNAP_STANDIN_NONNULL inData)
    AUDIOSNAP_STANDIN_NONNULL_ARGUMENTS(2, 6);

#ifdef __cplusplus
}
#endif

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
