#pragma once

#include "main/host_services.h"

namespace audiosnap {

// An Objective-C autorelease pool around each poll, so that whatever the frameworks autorelease
// while answering is freed before the pause. Opens and closes in pairs, never nested.
class AutoreleaseScope final : public ReleaseScope {
 public:
  void open() override;
  void close() override;

 private:
  void* pool_ = nullptr;
};

}  // namespace audiosnap
