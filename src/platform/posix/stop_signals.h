#pragma once

#include <signal.h>

#include <array>

#include "main/host_services.h"

namespace audiosnap {

// SIGTERM, SIGINT and SIGHUP as requests to stop, and the pause that they cut short.
//
// The three stay blocked while this object lives, so none can end the process in the middle of a
// line or interrupt a poll: one that arrives meanwhile waits as pending, and stopRequested() sees
// it. The pause waits with them unblocked (pselect) behind a handler that does nothing, so one
// that arrives then only ends the wait. The state lives in this object alone.
//
// Make it before anything starts a thread (the audio service's client libraries may): a new
// thread inherits the blocked set, and one that left these signals unblocked would take them
// away from the main thread's sigpending(). Child processes would inherit it as well; the tool
// starts none. A signal that was ignored at start (as under nohup) stays ignored.
class StopSignals final : public StopRequests, public Pause {
 public:
  StopSignals();
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool stopRequested() override;
  void sleepFor(double seconds) override;

 private:
  sigset_t watched_;
  sigset_t startMask_;
  sigset_t pauseMask_;  // startMask_ without the watched signals
  std::array<struct sigaction, 3> startActions_{};
  bool requested_ = false;
};

}  // namespace audiosnap
