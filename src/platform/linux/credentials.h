#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace audiosnap {

// Capabilities among the first 32 of the kernel's, as bits: all those that matter here.
using CapabilitySet = std::uint32_t;

// The capabilities that pass over file permissions to search directories and read files:
// CAP_DAC_OVERRIDE (1) and CAP_DAC_READ_SEARCH (2).
constexpr CapabilitySet kFileOverrideCapabilities = CapabilitySet{1} << 1 | CapabilitySet{1} << 2;

// What the kernel checks a process's file accesses against: its filesystem uid and gid, its
// supplementary groups, and which of the capabilities that pass over file permissions it holds
// in its effective set.
struct Credentials {
  uid_t filesystemUser = 0;
  gid_t filesystemGroup = 0;
  std::vector<gid_t> groups;
  CapabilitySet fileOverrides = 0;  // within kFileOverrideCapabilities
  bool operator==(const Credentials&) const = default;
};

}  // namespace audiosnap
