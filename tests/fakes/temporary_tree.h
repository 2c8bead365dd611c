// What the tests that read files share: a temporary directory tree, a fixture around one, a
// bundle's Info.plist, the working directory for a while, and whether files were opened.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/posix/file_descriptor.h"

namespace audiosnap::testing {

// A temporary directory that any user may enter, removed with everything in it when this goes.
// Its root is empty when none could be made, and every test that writes there then fails.
class TemporaryTree {
 public:
  TemporaryTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audiosnap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms(0755), ignored);
  }
  ~TemporaryTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes `contents` at `relative` below the root, its directories made first.
  std::filesystem::path write(const std::string& relative, const std::string& contents,
                              std::filesystem::perms mode = std::filesystem::perms(0644)) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    std::filesystem::permissions(path, mode);
    return path;
  }

  std::filesystem::path directory(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }

 private:
  std::filesystem::path root_;
};

// A bundle's Info.plist in XML with this identifier (text that needs no escaping in XML), of one
// length for every identifier of one length, so that a rewrite keeps the size.
inline std::string infoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string></dict></plist>\n";
}

// The calling thread's working directory, for as long as this lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory)
      : previous_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    changed_ = previous_.valid() && ::chdir(directory.c_str()) == 0;
  }
  ~WorkingDirectory() {
    if (changed_) (void)::fchdir(previous_.get());
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool changed() const { return changed_; }

 private:
  FileDescriptor previous_;
  bool changed_ = false;
};

// Whether watched files were opened since the last ask, as inotify reports it: an O_PATH open is
// not one.
class OpensSeen {
 public:
  OpensSeen() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  bool watch(const std::filesystem::path& file) {
    return fd_.valid() && ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN) >= 0;
  }
  bool anyOpened() {
    alignas(inotify_event) std::array<char, 4096> events{};
    bool opened = false;
    ssize_t filled = 0;
    while ((filled = ::read(fd_.get(), events.data(), events.size())) > 0) {
      // Removing a watched file reports its end, not an open.
      for (ssize_t at = 0; at < filled;) {
        inotify_event event;
        std::memcpy(&event, events.data() + at, sizeof event);
        opened = opened || (event.mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return opened;
  }

 private:
  FileDescriptor fd_;
};

}  // namespace audiosnap::testing
