/* The floor of a steady poll: the least a client of the sound server does to know who records.
 *
 * It keeps one connection through the client library, and once a second asks for the clients
 * and the recording streams, walks both lists (taking each client's process id, each stream's
 * client and corked flag) and writes one short line, so that a benchmark can follow its polls as
 * it follows the tool's. Nothing else: no process is looked at, no owner looked up.
 *
 * usage: audiosnap_floor_client [POLLS]    (default: until stopped)
 */
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct Poll {
  int pending;
  int failed;
  unsigned clients;
  unsigned withPid;
  unsigned outputs;
  unsigned running;
};

/* Whether a list's reply has ended (eol set), counting it done. */
static int listEnded(struct Poll* poll, int eol) {
  if (eol == 0) return 0;
  poll->failed |= eol < 0;
  --poll->pending;
  return 1;
}

static void onClient(pa_context* context, const pa_client_info* info, int eol, void* userdata) {
  struct Poll* poll = userdata;
  (void)context;
  if (listEnded(poll, eol)) return;
  ++poll->clients;
  if (pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) != NULL) ++poll->withPid;
}

static void onSourceOutput(pa_context* context, const pa_source_output_info* info, int eol,
                           void* userdata) {
  struct Poll* poll = userdata;
  (void)context;
  if (listEnded(poll, eol)) return;
  ++poll->outputs;
  if (info->client != PA_INVALID_INDEX && !info->corked) ++poll->running;
}

static int iterateWhile(pa_mainloop* mainloop, const int* condition) {
  while (*condition) {
    if (pa_mainloop_iterate(mainloop, 1, NULL) < 0) return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const long polls = argc > 1 ? strtol(argv[1], NULL, 10) : -1;
  pa_mainloop* mainloop = pa_mainloop_new();
  if (mainloop == NULL) return 1;
  pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "audiosnap-floor");
  if (context == NULL || pa_context_connect(context, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0) return 1;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(mainloop, 1, NULL) < 0) return 1;
  }
  for (long done = 0; polls < 0 || done < polls; ++done) {
    struct Poll poll;
    memset(&poll, 0, sizeof poll);
    poll.pending = 2;
    pa_operation* clients = pa_context_get_client_info_list(context, onClient, &poll);
    pa_operation* outputs = pa_context_get_source_output_info_list(context, onSourceOutput, &poll);
    if (clients == NULL || outputs == NULL || iterateWhile(mainloop, &poll.pending) < 0) return 1;
    pa_operation_unref(clients);
    pa_operation_unref(outputs);
    printf("%u clients (%u with a pid), %u recording streams (%u running)%s\n", poll.clients,
           poll.withPid, poll.outputs, poll.running, poll.failed ? ", failed" : "");
    fflush(stdout);
    const struct timespec pause = {1, 0};
    nanosleep(&pause, NULL);
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(mainloop);
  return 0;
}
