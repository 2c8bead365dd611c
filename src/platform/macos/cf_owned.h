#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <type_traits>

namespace audiosnap {

struct CFReleaser {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};

// A CoreFoundation reference obtained under the Create rule: released exactly once, when this
// goes. unique_ptr never calls the releaser on null, and CFRelease must never see null.
template <typename Ref>
using CFOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

}  // namespace audiosnap
