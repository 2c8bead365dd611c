/*
 * Declares the AudioService that answers from the CoreAudio HAL, adding no fields of its own.
 */
#pragma once

#include "inventory/audio_service.h"

namespace audiosnap {

// The CoreAudio HAL's property calls, passed through unchanged; bundle-id references are
// CFStrings owned by the caller.
class CoreAudioService final : public AudioService {
 public:
  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& dataSize) override;
  // On entry dataSize holds the capacity of data in bytes; the HAL replaces it with the size it
  // wrote.
  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t& dataSize, void* data) override;
  AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t dataSize, const void* data) override;
  // Only borrows the reference, which still needs its releaseString afterwards.
  std::string stringText(AudioStringRef string) override;
  // Gives up one reference; null is accepted and does nothing.
  void releaseString(AudioStringRef string) override;
};

}  // namespace audiosnap
