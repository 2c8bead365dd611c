#pragma once

namespace audiosnap {

// Points standard error at /dev/null for the rest of the process. The tool itself never writes
// there, but the sound server's client library logs its own errors (no server, a lost
// connection, a missing cookie) to standard error whatever the caller asks, and offers no call to
// turn that off. Leaves standard error as it is when /dev/null cannot be opened.
void silenceStandardError();

}  // namespace audiosnap
