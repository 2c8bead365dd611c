// Uses of the platform's declarations that the macOS SDK refuses under -Werror; the stand-in
// headers must refuse each one as well. Compiled once with no case chosen, which must succeed,
// and once per case (-DREFUSED_<CASE>), which must fail. See refused_code.py.
#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

// Each build compiles the shared opening lines plus one branch of the preprocessor chain, and the
// verdict is whether that compiles, not what the program returns. A refused branch holds one
// forbidden use among otherwise valid code, so its failure can be put down to that use. The last
// branch shows the accepted counterparts. All branches add to the same sum, which the return
// reads.
int main() {
  UInt32 size = 0;
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyProcessObjectList,
                                           kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  // Reads both variables, since the constant comparisons below use neither and an unused-variable
  // warning could then fail the build for the wrong reason.
  long result = static_cast<long>(size) + static_cast<long>(address.mSelector);
#if defined(REFUSED_NULL_ADDRESS)
  result += AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, nullptr, 0, nullptr, &size);
#elif defined(REFUSED_NULL_SIZE)
  result += AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, nullptr);
#elif defined(REFUSED_NULL_DATA)
  result +=
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, nullptr);
#elif defined(REFUSED_NULL_SET_DATA)
  result += AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, 8, nullptr);
#elif defined(REFUSED_SCOPE_COMPARED_WITH_SELECTOR)
  result += kAudioObjectPropertyScopeGlobal == kAudioHardwarePropertyProcessObjectList;
#elif defined(REFUSED_SELECTORS_OF_TWO_GROUPS_COMPARED)
  // Both constants are selectors, but they come from separate enumerations, and that is enough for
  // the refusal.
  result += kAudioProcessPropertyPID == kAudioHardwarePropertyProcessObjectList;
#elif defined(REFUSED_STATUS_COMPARED_WITH_SCOPE)
  result += kAudioHardwareNoError == kAudioObjectPropertyScopeGlobal;
#elif defined(REFUSED_SELECTOR_COMBINED_WITH_SCOPE)
  result += kAudioProcessPropertyPID | kAudioObjectPropertyScopeGlobal;
#elif defined(REFUSED_FORMAT_AS_AN_INDEX)
  const UInt8 byte = 0;
  // A pointer to CFIndex does not convert implicitly to a pointer to CFPropertyListFormat,
  // whatever the widths of the two types.
  CFIndex format = 0;
  result +=
      CFPropertyListCreateWithData(kCFAllocatorDefault, CFDataCreate(kCFAllocatorDefault, &byte, 1),
                                   kCFPropertyListImmutable, &format, nullptr) != nullptr;
#elif defined(REFUSED_NAMED_RANGE)
  // CFRange is a typedef of an unnamed struct, so there is no struct tag of that name to refer to.
  struct CFRange range = CFRangeMake(0, 1);
  result += range.length;
#else
  // The same calls and constants, used as the platform allows.
  UInt32 qualifier = 0;
  result += AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  result += AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, sizeof qualifier,
                                       &qualifier, &size, &qualifier);
  const AudioObjectPropertyAddress runLoop{kAudioHardwarePropertyRunLoop,
                                           kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  // The null is the value stored; the call below gets this variable's address, which is not null.
  const CFRunLoopRef noRunLoop = nullptr;
  result += AudioObjectSetPropertyData(kAudioObjectSystemObject, &runLoop, 0, nullptr,
                                       sizeof noRunLoop, &noRunLoop);
  // Accepted because mScope is a plain integer, so only one side is an enumerator.
  result += address.mScope == kAudioObjectPropertyScopeGlobal;
  result += CFRangeMake(0, 1).length;
  const UInt8 byte = 0;
  CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
  result +=
      CFPropertyListCreateWithData(kCFAllocatorDefault, CFDataCreate(kCFAllocatorDefault, &byte, 1),
                                   kCFPropertyListImmutable, &format, nullptr) != nullptr;
#endif
  return result == 0 ? 0 : 1;
}
