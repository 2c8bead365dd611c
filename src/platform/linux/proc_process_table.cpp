// The process entries of ProcProcessTable, each held by its /proc directory; its nested-process
// look is proc_nested_processes.cpp's.
#include "platform/linux/proc_process_table.h"

#include "platform/linux/path_opener.h"
#include "platform/linux/proc_file.h"
#include "platform/linux/text_fields.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audiosnap {
namespace {

// The target of a link below `directory` that names a file by its absolute path (exe, root),
// ended by a zero byte within the buffer.
std::int32_t readPathLink(int directory, const char* link, char* buffer, std::uint32_t bufferSize) {
  if (bufferSize == 0) return 0;
  const ssize_t length = ::readlinkat(directory, link, buffer, bufferSize);
  // readlink cuts a long target short without saying so: a target that fills the whole buffer
  // may have been cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= bufferSize || buffer[0] != '/') {
    if (length > 0) std::memset(buffer, 0, static_cast<std::size_t>(length));
    return 0;
  }
  buffer[length] = '\0';
  return static_cast<std::int32_t>(length);
}

// The kernel keeps 16 bytes of a command name; a longer file is no such name.
constexpr std::size_t kMaxCommandBytes = 64;

// A line of /proc/PID/cgroup per hierarchy, each path at most PATH_MAX: a dozen hierarchies of
// cgroup v1 stay far below this.
constexpr std::size_t kMaxControlGroupsBytes = 64 * 1024;

class ProcDirectory final : public ProcessEntry {
 public:
  // `directory` may be shared with the table, which keeps it for the next listing.
  ProcDirectory(std::shared_ptr<const FileDescriptor> directory, std::int32_t pid)
      : directory_(std::move(directory)), pid_(pid) {}

  // Whether the directory still stands for a process: a lookup below the directory of one that
  // has been reaped fails with ENOENT, and then its pid may name another process. Reads the
  // executable's path, which the listing asks for first anyway.
  bool stillThere() {
    readExecutableLink();
    return !executableLink_->empty() || (executableError_ != ENOENT && executableError_ != ESRCH);
  }

  // Read once: the poll that holds the process asks for it when it judges the client and again
  // when it opens the process's files, and both must concern the same executable.
  std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
    readExecutableLink();
    if (executableLink_->empty() || executableLink_->size() >= bufferSize) return 0;
    std::memcpy(buffer, executableLink_->c_str(), executableLink_->size() + 1);
    return static_cast<std::int32_t>(executableLink_->size());
  }

  bool executableHidden() override {
    readExecutableLink();
    return executableHidden_;
  }

  std::optional<std::string> commandName() override {
    std::optional<std::string> name = procFile(directory_->get(), "comm", kMaxCommandBytes);
    if (name && !name->empty() && name->back() == '\n') name->pop_back();
    return name;
  }

  std::optional<ExecutableFile> executableFile() override {
    // The exe link is followed to the file itself, which the kernel holds even where no path
    // of the tool's or the process's reaches it.
    const std::optional<FileIdentity> identity = fileIdentityAt(directory_->get(), "exe");
    if (!identity) return std::nullopt;
    return ExecutableFile{*identity};
  }

  FileDescriptor openRoot() override {
    return FileDescriptor(::openat(directory_->get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  // Read once, as the control groups are: the poll asks for it when it judges whether an owner is
  // at stake and again when it opens the process's files.
  std::optional<MountedDirectory> rootDirectory() override {
    if (!rootDirectory_) rootDirectory_ = mountedDirectory(directory_->get(), "root");
    return *rootDirectory_;
  }

  std::optional<Credentials> credentials() override {
    const std::optional<std::string> status =
        procFile(directory_->get(), "status", kMaxStatusBytes);
    if (!status) return std::nullopt;
    return credentialsFromStatus(*status);
  }

  std::optional<CapabilitySet> fileOverrides() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, pid_};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return std::nullopt;
    return data[0].effective & kFileOverrideCapabilities;
  }

  std::optional<FileIdentity> userNamespace() override {
    return namespaceOfLink(directory_->get(), "ns/user");
  }

  // Read once: the poll asks for them when it judges whether an owner is at stake and again when
  // it looks the owner up, and both must concern the same groups.
  std::optional<std::string> controlGroups() override {
    if (!controlGroupsRead_) {
      controlGroups_ = procFile(directory_->get(), "cgroup", kMaxControlGroupsBytes);
      controlGroupsRead_ = true;
    }
    return controlGroups_;
  }

  std::optional<std::string> mountInfo(std::size_t limit) override {
    return procFile(directory_->get(), "mountinfo", limit, FileEnd::atReportedSize);
  }

  std::optional<uid_t> effectiveUser() override {
    struct stat status {};
    if (::fstat(directory_->get(), &status) != 0) return std::nullopt;
    return status.st_uid;
  }

  std::int32_t rootPath(char* buffer, std::uint32_t bufferSize) override {
    return readPathLink(directory_->get(), "root", buffer, bufferSize);
  }

 private:
  std::shared_ptr<const FileDescriptor> directory_;
  std::int32_t pid_;
  void readExecutableLink() {
    if (executableLink_) return;
    std::array<char, kLinkTargetBufferSize> link;
    errno = 0;
    const std::int32_t length = readPathLink(directory_->get(), "exe", link.data(), link.size());
    executableError_ = length <= 0 ? errno : 0;
    executableHidden_ = length <= 0 && (errno == EACCES || errno == EPERM);
    executableLink_ = std::string(link.data(), static_cast<std::size_t>(std::max(length, 0)));
  }

  std::optional<std::string> executableLink_;  // empty when there is no path
  int executableError_ = 0;                    // why there is none, when the kernel said
  bool executableHidden_ = false;
  std::optional<std::optional<MountedDirectory>> rootDirectory_;  // once looked at
  bool controlGroupsRead_ = false;
  std::optional<std::string> controlGroups_;
};

// The ids on the line of a status file that starts with `key`, in order; none without that line
// or with anything but ids on it.
std::optional<std::vector<std::uint32_t>> statusIds(std::string_view status, std::string_view key) {
  const std::optional<std::string_view> field = statusField(status, key);
  if (!field) return std::nullopt;
  std::string_view line = *field;
  std::vector<std::uint32_t> ids;
  while (true) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return ids;
    line.remove_prefix(first);
    std::uint32_t id = 0;
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (error != std::errc() ||
        (next != line.data() + line.size() && *next != ' ' && *next != '\t')) {
      return std::nullopt;
    }
    ids.push_back(id);
    line.remove_prefix(static_cast<std::size_t>(next - line.data()));
  }
}

// The capability set on the line of a status file that starts with `key`, sixteen hexadecimal
// digits as the kernel writes them; none without that line or with anything else on it.
std::optional<std::uint64_t> statusCapabilities(std::string_view status, std::string_view key) {
  const std::optional<std::string_view> field = statusField(status, key);
  if (!field) return std::nullopt;
  std::string_view line = *field;
  while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
  std::uint64_t set = 0;
  const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), set, 16);
  if (line.size() != 16 || error != std::errc() || next != line.data() + line.size()) {
    return std::nullopt;
  }
  return set;
}

}  // namespace

std::optional<Credentials> credentialsFromStatus(std::string_view status) {
  // Real, effective, saved and filesystem ids, in this order.
  const std::optional<std::vector<std::uint32_t>> users = statusIds(status, "Uid:");
  const std::optional<std::vector<std::uint32_t>> groups = statusIds(status, "Gid:");
  const std::optional<std::vector<std::uint32_t>> supplementary = statusIds(status, "Groups:");
  if (!users || users->size() != 4 || !groups || groups->size() != 4 || !supplementary) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> effective = statusCapabilities(status, "CapEff:");
  if (!effective) return std::nullopt;
  Credentials credentials{static_cast<uid_t>((*users)[3]), static_cast<gid_t>((*groups)[3]),
                          std::vector<gid_t>(supplementary->begin(), supplementary->end()),
                          static_cast<CapabilitySet>(*effective) & kFileOverrideCapabilities};
  std::sort(credentials.groups.begin(), credentials.groups.end());
  return credentials;
}

std::unique_ptr<ProcessEntry> ProcProcessTable::open(std::int32_t pid) {
  if (!kernelCanGive(pid)) return nullptr;
  if (const auto kept = holds_.find(pid); kept != holds_.end()) {
    // A new entry on the kept directory: what one entry reads once is read again for this one.
    auto entry = std::make_unique<ProcDirectory>(kept->second.directory, pid);
    if (entry->stillThere()) {
      kept->second.openedThisListing = true;
      return entry;
    }
    holds_.erase(kept);
  }
  const int procFd = procDirectory();
  if (procFd < 0) return nullptr;
  char name[16];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  auto directory = std::make_shared<const FileDescriptor>(
      ::openat(procFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory->valid()) return nullptr;
  holds_[pid] = {directory, true};
  return std::make_unique<ProcDirectory>(std::move(directory), pid);
}

void ProcProcessTable::endListing() {
  for (auto hold = holds_.begin(); hold != holds_.end();) {
    if (hold->second.openedThisListing) {
      hold->second.openedThisListing = false;
      ++hold;
    } else {
      hold = holds_.erase(hold);
    }
  }
}

std::int32_t ProcProcessTable::executablePath(std::int32_t pid, char* buffer,
                                              std::uint32_t bufferSize) {
  if (!kernelCanGive(pid)) return 0;
  const int procFd = procDirectory();
  if (procFd < 0) return 0;
  char link[24];
  std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
  return readPathLink(procFd, link, buffer, bufferSize);
}

int ProcProcessTable::procDirectory() {
  if (!proc_.valid()) proc_ = FileDescriptor(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return proc_.get();
}

}  // namespace audiosnap
