#include "platform/macos/hal_notifications.h"

namespace audiosnap {

void detachAudioNotificationsFromMainRunLoop(AudioService& audio, ReleaseScope& scope) {
  // Without a run loop of the caller's, the service runs its own notification thread; until then
  // its handlers wait for a main run loop that never runs, and a long-lived process may never see
  // the process list change. The status is not examined: a failed set changes nothing, and every
  // poll works as before. What the service makes while it takes the setting is released as a
  // poll's is.
  scope.open();
  const PropertyAddress address{kPropertyRunLoop, kScopeGlobal, kElementMain};
  const void* const noRunLoop = nullptr;
  audio.setPropertyData(kSystemObject, address, 0, nullptr, sizeof noRunLoop, &noRunLoop);
  scope.close();
}

}  // namespace audiosnap
