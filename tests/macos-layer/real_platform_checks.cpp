// The real frameworks: their objects and reads are their own, so there is nothing to look at, and
// proc_pidpath knows every process.
#include <CoreFoundation/CoreFoundation.h>

#include "platform_checks.h"

namespace audiosnap::platform_checks {

// Each test counts the descriptors open before and after it. Whatever CoreFoundation opens once
// for the life of the process on its first parse is no leak of the layer's, so a tiny list is
// parsed before the first test counts.
void reset() {
  static const bool warmedUp = [] {
    static const UInt8 list[] =
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>a</string></dict>"
        "</plist>";
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, list, sizeof list - 1, kCFAllocatorNull);
    if (data == nullptr) return false;
    CFPropertyListRef parsed =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    if (parsed != nullptr) CFRelease(parsed);
    CFRelease(data);
    return true;
  }();
  (void)warmedUp;
}

void expectNothingAmiss(std::size_t) {}

void knowOwnExecutable(const std::string&) {}

}  // namespace audiosnap::platform_checks
