#include "platform/macos/core_audio_service.h"

#include <CoreAudio/AudioHardware.h>

#include <type_traits>

#include "platform/macos/cf_string_text.h"
#include "platform/macos/hal_notifications.h"

namespace audiosnap {
namespace {

// The core's codes and types are the HAL's own; the process properties exist only in SDK 14.2
// and later, so an older SDK stops the build here.
static_assert(kPropertyProcessObjectList == kAudioHardwarePropertyProcessObjectList);
static_assert(kPropertyProcessPID == kAudioProcessPropertyPID);
static_assert(kPropertyProcessBundleID == kAudioProcessPropertyBundleID);
static_assert(kPropertyProcessIsRunningInput == kAudioProcessPropertyIsRunningInput);
static_assert(kPropertyRunLoop == kAudioHardwarePropertyRunLoop);
// The run-loop property's value is a CFRunLoopRef; the core writes a null pointer of that size.
static_assert(sizeof(CFRunLoopRef) == sizeof(const void*));
static_assert(kScopeGlobal == kAudioObjectPropertyScopeGlobal);
static_assert(kElementMain == kAudioObjectPropertyElementMain);
static_assert(kSystemObject == kAudioObjectSystemObject);
// Statuses come back exactly as the HAL gives them, so a comparison with kNoErr relies on this
// equality.
static_assert(kNoErr == kAudioHardwareNoError);
// The address of a std::uint32_t size is passed where the HAL takes a UInt32 pointer, so equal
// width alone would not do.
static_assert(std::is_same_v<UInt32, std::uint32_t>);
static_assert(std::is_same_v<OSStatus, AudioStatus>);
static_assert(std::is_same_v<::AudioObjectID, audiosnap::AudioObjectID>);
// The HAL writes a string reference through an untyped data pointer, so room for an AudioStringRef
// must fit a CFStringRef.
static_assert(sizeof(CFStringRef) == sizeof(AudioStringRef));

// All three fields are 32-bit integers, so a swapped pair would still compile; the order here is
// the HAL struct's.
AudioObjectPropertyAddress platformAddress(const PropertyAddress& address) {
  return {address.selector, address.scope, address.element};
}

}  // namespace

AudioStatus CoreAudioService::getPropertyDataSize(AudioObjectID object,
                                                  const PropertyAddress& address,
                                                  std::uint32_t qualifierSize,
                                                  const void* qualifier, std::uint32_t& dataSize) {
  const AudioObjectPropertyAddress halAddress = platformAddress(address);
  return AudioObjectGetPropertyDataSize(object, &halAddress, qualifierSize, qualifier, &dataSize);
}

AudioStatus CoreAudioService::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                              std::uint32_t qualifierSize, const void* qualifier,
                                              std::uint32_t& dataSize, void* data) {
  const AudioObjectPropertyAddress halAddress = platformAddress(address);
  // dataSize works both ways: the room at data in bytes on entry, the bytes written on return.
  return AudioObjectGetPropertyData(object, &halAddress, qualifierSize, qualifier, &dataSize, data);
}

AudioStatus CoreAudioService::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                              std::uint32_t qualifierSize, const void* qualifier,
                                              std::uint32_t dataSize, const void* data) {
  const AudioObjectPropertyAddress halAddress = platformAddress(address);
  return AudioObjectSetPropertyData(object, &halAddress, qualifierSize, qualifier, dataSize, data);
}

// The reference must not be null, as utf8TextOf takes its length at once.
std::string CoreAudioService::stringText(AudioStringRef string) {
  return utf8TextOf(static_cast<CFStringRef>(string));
}

void CoreAudioService::releaseString(AudioStringRef string) {
  if (string != nullptr) CFRelease(string);
}

}  // namespace audiosnap
