#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/linux/server_view.h"

struct pa_mainloop;
struct pa_context;

namespace audiosnap {

// Views of a PulseAudio-protocol sound server (PulseAudio, or PipeWire's pulse server) over one
// connection that is kept from poll to poll and made anew at the next poll after it fails. All
// of it runs on the calling thread: a plain main loop iterated until a deadline, so that a hung
// or vanished server costs a poll at most about a second and an empty list.
class PulseServerViews final : public ServerViewSource {
 public:
  PulseServerViews();
  ~PulseServerViews() override;
  PulseServerViews(const PulseServerViews&) = delete;
  PulseServerViews& operator=(const PulseServerViews&) = delete;

  std::optional<ServerView> takeView() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct MainloopDeleter {
    void operator()(pa_mainloop* mainloop) const;
  };
  struct ContextDeleter {
    void operator()(pa_context* context) const;
  };

  bool ensureConnected(Clock::time_point deadline);
  bool connectOnce(Clock::time_point deadline, bool& refused);
  std::optional<ServerView> collectView(Clock::time_point deadline);
  template <typename Done>
  bool iterateUntil(Clock::time_point deadline, Done done);

  std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
};

}  // namespace audiosnap
