#include "platform/macos/autorelease_scope.h"

// Exported by the Objective-C runtime; no public header declares them.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace audiosnap {

void AutoreleaseScope::open() {
  pool_ = objc_autoreleasePoolPush();
}

void AutoreleaseScope::close() {
  objc_autoreleasePoolPop(pool_);
  pool_ = nullptr;
}

}  // namespace audiosnap
