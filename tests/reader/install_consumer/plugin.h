#pragma once

// What the plugin offers its host through a C interface, as a shared object usually does.
extern "C" {
// The lines of audiosnap-read --changes from the snapshot line `before` to the line `after`,
// each ended by a line feed, into `out` of `capacity` bytes with a final zero byte; -1 when a
// line is refused or the lines do not fit.
__attribute__((visibility("default"))) int changes_between(const char* before, const char* after,
                                                           char* out, int capacity);
}
