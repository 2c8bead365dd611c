// The temporary directory tree and the Info.plist that the tests which read files share.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

// A bundle's Info.plist in XML with this identifier (text that needs no escaping in XML).
inline std::string infoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string></dict></plist>\n";
}

}  // namespace audiosnap::testing
