#include "platform/linux/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class ProcDirectory final : public ProcessEntry {
 public:
  explicit ProcDirectory(FileDescriptor directory) : directory_(std::move(directory)) {}

  std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
    return readPathLink(directory_.get(), "exe", buffer, bufferSize);
  }

  std::optional<ExecutableFile> executableFile() override {
    // The exe link is followed to the file itself, which the kernel holds even where no path
    // of the tool's or the process's reaches it.
    struct stat status {};
    if (::fstatat(directory_.get(), "exe", &status, 0) != 0) return std::nullopt;
    return ExecutableFile{{status.st_dev, status.st_ino}};
  }

  FileDescriptor openRoot() override {
    return FileDescriptor(::openat(directory_.get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  std::int32_t rootPath(char* buffer, std::uint32_t bufferSize) override {
    return readPathLink(directory_.get(), "root", buffer, bufferSize);
  }

 private:
  FileDescriptor directory_;
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

std::optional<std::int32_t> decimal(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The pid on the NSpid line of a status file that the process has in its innermost namespace,
// when that is not the namespace of the /proc it was read from.
std::optional<std::int32_t> innermostNestedPid(std::string_view status) {
  constexpr std::string_view kKey = "\nNSpid:";
  const std::size_t key = status.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(key + kKey.size());
  line = line.substr(0, line.find('\n'));
  int levels = 0;
  std::optional<std::int32_t> last;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    last = decimal(line.substr(0, end));
    if (!last) return std::nullopt;
    ++levels;
    line.remove_prefix(end);
  }
  return levels >= 2 ? last : std::nullopt;
}

// The pid namespace of /proc/NAME, as its ns/pid link names it ("pid:[4026531836]").
std::optional<std::string> pidNamespace(int procFd, const char* name) {
  char path[48];
  std::snprintf(path, sizeof path, "%s/ns/pid", name);
  std::array<char, 64> link{};
  const ssize_t length = ::readlinkat(procFd, path, link.data(), link.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  return std::string(link.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::unique_ptr<ProcessEntry> ProcProcessTable::open(std::int32_t pid) {
  if (pid <= 0) return nullptr;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  FileDescriptor directory(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return nullptr;
  return std::make_unique<ProcDirectory>(std::move(directory));
}

std::int32_t ProcProcessTable::executablePath(std::int32_t pid, char* buffer,
                                              std::uint32_t bufferSize) {
  if (pid <= 0) return 0;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  return readPathLink(AT_FDCWD, link, buffer, bufferSize);
}

std::vector<NestedProcess> ProcProcessTable::nestedProcesses() {
  std::vector<NestedProcess> nested;
  const std::unique_ptr<DIR, DirectoryCloser> proc(::opendir("/proc"));
  if (!proc) return nested;
  const int procFd = ::dirfd(proc.get());
  // The pid namespace link costs a fraction of a status file, so only the processes of other
  // namespaces have theirs read. A process whose link cannot be read is another user's, whose
  // executable could not be read to confirm it either.
  const std::optional<std::string> ownNamespace = pidNamespace(procFd, "self");
  // The NSpid line comes early in a status file, well within its first 4 KiB.
  std::array<char, 4096> status{};
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::optional<std::int32_t> pid = decimal(entry->d_name);
    if (!pid || *pid <= 0) continue;
    const std::optional<std::string> space = pidNamespace(procFd, entry->d_name);
    if (!space || space == ownNamespace) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%d/status", static_cast<int>(*pid));
    const FileDescriptor file(::openat(procFd, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) continue;
    std::size_t filled = 0;
    while (filled < status.size()) {
      const ssize_t got = ::read(file.get(), status.data() + filled, status.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (const std::optional<std::int32_t> innermost =
            innermostNestedPid(std::string_view(status.data(), filled))) {
      nested.push_back({*pid, *innermost});
    }
  }
  return nested;
}

}  // namespace audiosnap
