#pragma once

#include <cstdint>
#include <string>

namespace audiosnap {

using AudioObjectID = std::uint32_t;
using AudioStatus = std::int32_t;

constexpr AudioStatus kNoErr = 0;
constexpr AudioObjectID kSystemObject = 1;

// Four ASCII characters packed most significant first: fourCharCode("prs#") == 0x70727323.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr std::uint32_t kPropertyProcessObjectList = fourCharCode("prs#");
constexpr std::uint32_t kPropertyProcessPID = fourCharCode("ppid");
constexpr std::uint32_t kPropertyProcessBundleID = fourCharCode("pbid");
constexpr std::uint32_t kPropertyProcessIsRunningInput = fourCharCode("piri");
constexpr std::uint32_t kScopeGlobal = fourCharCode("glob");
constexpr std::uint32_t kElementMain = 0;

struct PropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

// A string object handed out by the bundle-id query: 8 bytes in the data buffer, null or owned by
// the caller, who releases it exactly once.
using AudioStringRef = const void*;
static_assert(sizeof(AudioStringRef) == 8, "the bundle-id query passes an 8-byte reference");

// The system audio service's property interface: what the process enumeration reads, and the
// one setting that the macOS layer makes at start-up (hal_notifications.h).
class AudioService {
 public:
  virtual ~AudioService() = default;

  // On kNoErr, dataSize holds the current byte size of the property's value.
  virtual AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                          std::uint32_t qualifierSize, const void* qualifier,
                                          std::uint32_t& dataSize) = 0;

  // dataSize in: the bytes that `data` holds; nothing is written beyond them. On kNoErr, `data`
  // holds the property's value.
  virtual AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                      std::uint32_t qualifierSize, const void* qualifier,
                                      std::uint32_t& dataSize, void* data) = 0;

  // Writes dataSize bytes from `data` as the property's value. Anything but kNoErr changes
  // nothing.
  virtual AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                      std::uint32_t qualifierSize, const void* qualifier,
                                      std::uint32_t dataSize, const void* data) = 0;

  // The whole content of a non-null reference as valid UTF-8; it stays valid after the release.
  virtual std::string stringText(AudioStringRef string) = 0;

  // Releasing null does nothing.
  virtual void releaseString(AudioStringRef string) = 0;
};

}  // namespace audiosnap
