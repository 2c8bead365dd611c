// Test-only stand-in: the process-information call that the macOS layer uses, written from its
// documented signature. Never on the include path of the shipped macOS build.
#pragma once

#include <stdint.h>

#define PROC_PIDPATHINFO_MAXSIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

// The executable path of `pid`, zero-terminated, and its length; 0 with errno set on failure.
// The platform's header documents no result: this is what the macOS layer assumes of it.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif
