#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/path_opener.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/process_table.h"

namespace audiosnap {

inline void PrintTo(const Credentials& credentials, std::ostream* out) {
  *out << "{fsuid " << credentials.filesystemUser << ", fsgid " << credentials.filesystemGroup
       << ", groups";
  for (const gid_t group : credentials.groups) *out << ' ' << group;
  *out << '}';
}

}  // namespace audiosnap

namespace audiosnap::testing {

// The unprivileged user and group that the tests run processes as or switch to.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Processes by pid in the tool's pid namespace, each an executable path and a root path as the
// kernel shows them, a directory that stands for its root and the file its executable is; `nested`
// is what a scan of /proc would find.
class FakeProcessTable final : public ProcessTable {
 public:
  struct Process {
    // A removed executable's path ends in " (deleted)", as the kernel marks it.
    std::string executable;
    std::string root = "/";
    // In the tool's view; empty for the file that `executable` names below `root`.
    std::string file = "";
    // "/" for a process that shares the tool's root or has a mount namespace of its own; the
    // tool's path of `root` for one under chroot in the tool's mount namespace.
    std::string shownRoot = "/";
    // None for the test's own.
    std::optional<Credentials> credentials = std::nullopt;
    // It ends just before its credentials are read: that read and every later one fail.
    bool endsBeforeItsCredentialsAreRead = false;
    // The kernel refuses to show its executable (EACCES): executablePath gives nothing.
    bool executableHidden = false;
    // What /proc/PID/comm shows; none when it cannot be read.
    std::optional<std::string> command = std::nullopt;
    // What /proc/PID/cgroup shows; none when it cannot be read.
    std::optional<std::string> controlGroups = std::nullopt;
    // What /proc/PID/mountinfo shows; none when it cannot be read. Unset, the test's own: its
    // root is a directory of the test's mount namespace.
    std::optional<std::optional<std::string>> mountInfo = std::nullopt;
    // It runs in a user namespace of its own, where its capabilities reach none of the tool's
    // files; else in the test's.
    bool ownUserNamespace = false;
  };
  std::map<std::int32_t, Process> processes;
  std::vector<NestedProcess> nested;
  int scans = 0;
  int credentialReads = 0;  // of all entries, each a status file that the real table reads
  int listingsEnded = 0;
  int liveEntries = 0;  // entries opened and not yet gone

  std::unique_ptr<ProcessEntry> open(std::int32_t pid) override {
    const auto found = processes.find(pid);
    if (found == processes.end()) return nullptr;
    return std::make_unique<Entry>(found->second, credentialReads, liveEntries);
  }

  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override {
    const std::unique_ptr<ProcessEntry> process = open(pid);
    return process ? process->executablePath(buffer, bufferSize) : 0;
  }

  void endListing() override { ++listingsEnded; }

  std::unique_ptr<NestedProcessLook> lookAtNestedProcesses() override {
    ++scans;
    return std::make_unique<NestedLook>(nested);
  }

 private:
  class NestedLook final : public NestedProcessLook {
   public:
    explicit NestedLook(std::vector<NestedProcess> nested) : nested_(std::move(nested)) {}
    std::vector<NestedProcess> withInnermostPid(std::int32_t innermostPid) override {
      std::vector<NestedProcess> found;
      for (const NestedProcess& process : nested_) {
        if (process.innermostPid == innermostPid) found.push_back(process);
      }
      return found;
    }

   private:
    std::vector<NestedProcess> nested_;
  };

  class Entry final : public ProcessEntry {
   public:
    Entry(Process process, int& credentialReads, int& live)
        : process_(std::move(process)), credentialReads_(credentialReads), live_(live) {
      ++live_;
    }
    ~Entry() override { --live_; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
      if (process_.executableHidden) return 0;
      return copyPath(process_.executable, buffer, bufferSize);
    }
    bool executableHidden() override { return process_.executableHidden; }
    std::optional<std::string> commandName() override { return process_.command; }
    std::int32_t rootPath(char* buffer, std::uint32_t bufferSize) override {
      return copyPath(process_.shownRoot, buffer, bufferSize);
    }
    std::optional<ExecutableFile> executableFile() override {
      if (ended_) return std::nullopt;
      const FileDescriptor root = openRoot();
      const FileDescriptor file =
          !process_.file.empty() ? FileDescriptor(::open(process_.file.c_str(), O_PATH | O_CLOEXEC))
          : root.valid()         ? openInRoot(root.get(), process_.executable, O_PATH | O_CLOEXEC)
                                 : FileDescriptor();
      struct stat status {};
      if (!file.valid() || ::fstat(file.get(), &status) != 0) return std::nullopt;
      return ExecutableFile{{status.st_dev, status.st_ino}};
    }
    FileDescriptor openRoot() override {
      if (ended_) return FileDescriptor();
      return FileDescriptor(::open(process_.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    std::optional<MountedDirectory> rootDirectory() override {
      if (ended_) return std::nullopt;
      return mountedDirectory(AT_FDCWD, process_.root.c_str());
    }
    std::optional<Credentials> credentials() override {
      ++credentialReads_;
      if (process_.endsBeforeItsCredentialsAreRead) ended_ = true;
      if (ended_) return std::nullopt;
      return process_.credentials ? process_.credentials : threadCredentials();
    }
    std::optional<CapabilitySet> fileOverrides() override {
      if (ended_) return std::nullopt;
      const std::optional<Credentials> all =
          process_.credentials ? process_.credentials : threadCredentials();
      return all ? std::optional<CapabilitySet>(all->fileOverrides) : std::nullopt;
    }
    std::optional<FileIdentity> userNamespace() override {
      if (ended_) return std::nullopt;
      const std::optional<FileIdentity> own = namespaceOfLink(AT_FDCWD, "/proc/self/ns/user");
      // The test's own, or one that no namespace is.
      return own && process_.ownUserNamespace ? FileIdentity{own->device, 0} : own;
    }
    std::optional<std::string> controlGroups() override {
      if (ended_) return std::nullopt;
      return process_.controlGroups;
    }
    std::optional<std::string> mountInfo(std::size_t limit) override {
      if (ended_) return std::nullopt;
      std::optional<std::string> table = process_.mountInfo ? *process_.mountInfo : ownMountTable();
      if (table && table->size() > limit) return std::nullopt;
      return table;
    }
    std::optional<uid_t> effectiveUser() override {
      if (ended_) return 0;
      const std::optional<Credentials> all =
          process_.credentials ? process_.credentials : threadCredentials();
      return all ? std::optional<uid_t>(all->filesystemUser) : std::nullopt;
    }

   private:
    static std::int32_t copyPath(const std::string& path, char* buffer, std::uint32_t bufferSize) {
      if (path.size() >= bufferSize) return 0;
      std::memcpy(buffer, path.c_str(), path.size() + 1);
      return static_cast<std::int32_t>(path.size());
    }

    Process process_;
    int& credentialReads_;
    int& live_;
    bool ended_ = false;
  };
};

// The files of the processes that a listing holds, as the owner lookup reaches them: those put
// into `entries`, through the Linux layer's views.
class HeldFiles final : public ProcessFiles {
 public:
  // `applicationFolders` tells where the desktop entries of a user's applications lie.
  explicit HeldFiles(ApplicationFoldersOfUser applicationFolders = applicationFoldersOfUser)
      : views_(std::move(applicationFolders)) {}
  HeldProcesses entries;
  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override {
    return HeldProcessFiles(views_, entries).open(pid);
  }

 private:
  ProcProcessFiles views_;
};

}  // namespace audiosnap::testing
