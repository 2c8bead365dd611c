// Test-only stand-in: the system's own <sys/resource.h>, and the I/O policy calls of the macOS
// one that the macOS layer uses, written from their documented signatures and values. Never on
// the include path of the shipped macOS build.
#pragma once
// As the platform's headers are: system headers, so that reaching the host's own header below
// raises no -Wpedantic warning.
#pragma GCC system_header

#include_next <sys/resource.h>

#define IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES 3

#define IOPOL_SCOPE_PROCESS 0
#define IOPOL_SCOPE_THREAD 1

#define IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT 0
#define IOPOL_MATERIALIZE_DATALESS_FILES_OFF 1
#define IOPOL_MATERIALIZE_DATALESS_FILES_ON 2

#ifdef __cplusplus
extern "C" {
#endif

// The policy of this type in this scope, or -1 with errno set.
int getiopolicy_np(int iotype, int scope);
// 0 once the policy is set, or -1 with errno set.
int setiopolicy_np(int iotype, int scope, int policy);

#ifdef __cplusplus
}
#endif
