#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace audiosnap {

// What tells two paths apart as files: equal for two names of one file.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The file that `fd` is open on; none when it cannot be looked at. Identities are taken as the
// kernel holds them, without asking the file's file system, which, were a process to serve it
// (FUSE), could keep the look waiting.
std::optional<FileIdentity> fileIdentity(int fd);

// The file that `path` (below `directory`, or absolute) leads to, links followed; as above.
std::optional<FileIdentity> fileIdentityAt(int directory, const char* path);

// The namespace that a namespace link of /proc names (`path` below `directory`, or absolute:
// "/proc/self/ns/user", say), read from the link's text ("user:[4026531837]"): every namespace
// is a file of the kernel's one nsfs, whose inode names it, so the identity holds that inode and
// device 0. Reading the link costs half of what a stat of the namespace's file costs. None when
// the link cannot be read or says something else.
std::optional<FileIdentity> namespaceOfLink(int directory, const char* path);

// A directory as the kernel's lookups meet it: the mount it is reached through and its file. Two
// equal ones are one directory of one mount, below which every path names the same file.
struct MountedDirectory {
  std::uint64_t mount;
  FileIdentity file;
  bool operator==(const MountedDirectory&) const = default;
};

// Where `path` (below `directory`, or absolute) leads, links followed; none when it cannot be
// looked at or the kernel gives no mount id (before Linux 5.8).
std::optional<MountedDirectory> mountedDirectory(int directory, const char* path);

}  // namespace audiosnap
