#include "platform/linux/pulse_server_views.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/buffer_text.h"
#include "platform/linux/client_cookie.h"
#include "platform/linux/client_rules.h"
#include "platform/linux/server_sockets.h"

namespace audiosnap {
namespace {

static_assert(kNoClientIndex == PA_INVALID_INDEX);

// The whole exchange of one poll with the server.
constexpr std::chrono::milliseconds kPollBudget{1000};
// The server's listen backlog is short, so a burst of new clients can refuse a connection for a
// moment; a server that is not running refuses it in the same way, so retries stay brief.
constexpr std::chrono::milliseconds kRefusalRetryWindow{100};
constexpr std::chrono::milliseconds kFirstRefusalPause{5};

constexpr const char* kApplicationName = "audiosnap";

struct OperationDeleter {
  void operator()(pa_operation* operation) const {
    // A cancelled operation never calls back, so its userdata may go away after this.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

struct ProplistDeleter {
  void operator()(pa_proplist* proplist) const { pa_proplist_free(proplist); }
};

std::optional<std::string> property(const pa_proplist* proplist, const char* key) {
  const void* data = nullptr;
  std::size_t size = 0;
  if (proplist == nullptr || pa_proplist_get(proplist, key, &data, &size) < 0) {
    return std::nullopt;
  }
  return textUpToFirstZero(static_cast<const char*>(data), size);
}

std::optional<std::string> localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return textUpToFirstZero(name, sizeof name);
}

// Gathers the replies of the list requests; the callbacks are C entry points, so nothing
// may leave them by exception.
struct ViewCollector {
  ServerView view;
  bool clientsDone = false;
  bool outputsDone = false;
  bool modulesDone = false;
  bool failed = false;

  bool done() const { return clientsDone && outputsDone && modulesDone; }

  static void onModule(pa_context*, const pa_module_info* info, int eol, void* userdata) {
    auto& self = *static_cast<ViewCollector*>(userdata);
    // A server that refuses the module list only leaves the tool without that sign of a local
    // client: the poll goes on with the other two lists.
    if (eol != 0) {
      if (eol < 0) self.view.localSocketModules.clear();
      self.modulesDone = true;
      return;
    }
    if (info->name == nullptr || std::strcmp(info->name, "module-native-protocol-unix") != 0) {
      return;
    }
    try {
      self.view.localSocketModules.push_back(info->index);
    } catch (...) {
      self.failed = true;
    }
  }

  static void onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    auto& self = *static_cast<ViewCollector*>(userdata);
    if (eol != 0) {
      self.failed |= eol < 0;
      self.clientsDone = true;
      return;
    }
    try {
      ServerClient& client = self.view.clients.emplace_back();
      client.index = info->index;
      client.processId = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
      client.processHost = property(info->proplist, PA_PROP_APPLICATION_PROCESS_HOST);
      client.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
      client.processBinary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
      // Names to list it by, should it give no usable identifier of its own.
      if (info->name != nullptr)
        client.name = textUpToFirstZero(info->name, std::strlen(info->name));
      client.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
      client.ownerModule = info->owner_module;
      // How it reached the server only matters for a client that names another host.
      if (namesAnotherHost(client, self.view.localHostName)) {
        client.connectionPeer = property(info->proplist, "native-protocol.peer");
        client.pulseServerType = property(info->proplist, "pulse.server.type");
      }
      client.securePid = property(info->proplist, "pipewire.sec.pid");
    } catch (...) {
      self.failed = true;
    }
  }

  static void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol,
                             void* userdata) {
    auto& self = *static_cast<ViewCollector*>(userdata);
    if (eol != 0) {
      self.failed |= eol < 0;
      self.outputsDone = true;
      return;
    }
    try {
      self.view.sourceOutputs.push_back({info->client, info->corked != 0});
    } catch (...) {
      self.failed = true;
    }
  }
};

bool isOver(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

}  // namespace

void PulseServerViews::MainloopDeleter::operator()(pa_mainloop* mainloop) const {
  pa_mainloop_free(mainloop);
}

void PulseServerViews::ContextDeleter::operator()(pa_context* context) const {
  pa_context_disconnect(context);
  pa_context_unref(context);
}

PulseServerViews::PulseServerViews() : mainloop_(pa_mainloop_new()) {}

// The context goes before the main loop it runs on.
PulseServerViews::~PulseServerViews() {
  context_.reset();
}

std::optional<ServerView> PulseServerViews::takeView() {
  const Clock::time_point deadline = Clock::now() + kPollBudget;
  if (!mainloop_ || !ensureConnected(deadline)) return std::nullopt;
  std::optional<ServerView> view = collectView(deadline);
  if (!view) context_.reset();
  return view;
}

template <typename Done>
bool PulseServerViews::iterateUntil(Clock::time_point deadline, Done done) {
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (pa_mainloop_prepare(mainloop_.get(), timeout) < 0 ||
        pa_mainloop_poll(mainloop_.get()) < 0 || pa_mainloop_dispatch(mainloop_.get()) < 0) {
      return false;
    }
  }
  return true;
}

bool PulseServerViews::ensureConnected(Clock::time_point deadline) {
  if (context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY) return true;
  context_.reset();
  const Clock::time_point retryEnd = std::min(deadline, Clock::now() + kRefusalRetryWindow);
  auto pause = kFirstRefusalPause;
  while (true) {
    bool refused = false;
    if (connectOnce(deadline, refused)) return true;
    context_.reset();
    // The library reports a missing socket as a refusal too: with no server there, fail at once.
    if (!refused || Clock::now() + pause >= retryEnd ||
        !serverMayBeListening(serverSettingsFromEnvironment())) {
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

bool PulseServerViews::connectOnce(Clock::time_point deadline, bool& refused) {
  const std::unique_ptr<pa_proplist, ProplistDeleter> properties(pa_proplist_new());
  if (!properties) return false;
  pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, kApplicationName);
  context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(mainloop_.get()),
                                              kApplicationName, properties.get()));
  if (!context_) return false;
  pa_context* context = context_.get();
  if (const std::optional<std::string> cookie = cookieFileToLoad(cookieSettingsFromEnvironment())) {
    if (pa_context_load_cookie_from_file(context, cookie->c_str()) < 0) return false;
  }
  const std::optional<std::string> servers = serverListToConnect(serverSettingsFromEnvironment());
  if (pa_context_connect(context, servers ? servers->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) >= 0) {
    const bool settled = iterateUntil(deadline, [context] {
      const pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || isOver(state);
    });
    if (settled && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
  }
  refused = pa_context_errno(context) == PA_ERR_CONNECTIONREFUSED;
  return false;
}

std::optional<ServerView> PulseServerViews::collectView(Clock::time_point deadline) {
  pa_context* context = context_.get();
  ViewCollector collector;
  collector.view.localHostName = localHostName();
  // Both lists are asked for at once, so that they describe one moment of the server.
  const Operation clients(
      pa_context_get_client_info_list(context, &ViewCollector::onClient, &collector));
  const Operation outputs(
      pa_context_get_source_output_info_list(context, &ViewCollector::onSourceOutput, &collector));
  if (!clients || !outputs) return std::nullopt;
  const auto settled = [&collector, context] {
    return collector.done() || collector.failed || isOver(pa_context_get_state(context));
  };
  collector.modulesDone = true;
  if (!iterateUntil(deadline, settled) || collector.failed || !collector.done()) {
    return std::nullopt;
  }
  collector.view.ownClientIndex = pa_context_get_index(context);
  // Which module took a client in only matters for one that names another host: the others are
  // local by their own word. Most polls have none, and spare the request.
  const bool anyNamesAnotherHost =
      std::any_of(collector.view.clients.begin(), collector.view.clients.end(),
                  [&](const ServerClient& client) {
                    return namesAnotherHost(client, collector.view.localHostName);
                  });
  if (anyNamesAnotherHost) {
    collector.modulesDone = false;
    const Operation modules(
        pa_context_get_module_info_list(context, &ViewCollector::onModule, &collector));
    if (!modules) return std::nullopt;
    if (!iterateUntil(deadline, settled) || collector.failed || !collector.done()) {
      return std::nullopt;
    }
  }
  return std::move(collector.view);
}

}  // namespace audiosnap
