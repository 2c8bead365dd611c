#pragma once

// A directory tree of bundles under a fresh temporary directory, removed at the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace audiosnap::testing {

class BundleTree {
 public:
  BundleTree() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "audiosnap-bundles-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    // Without links in its own path, so that a path built here names what proc_pidpath names.
    root_ = fs::canonical(pattern);
  }
  ~BundleTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BundleTree(const BundleTree&) = delete;
  BundleTree& operator=(const BundleTree&) = delete;

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  void directory(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
  }

  void remove(const std::string& relative) const { std::filesystem::remove_all(root_ / relative); }

  // A file of these bytes, its directories made first.
  void file(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }

  void bundle(const std::string& relative, const std::string& identifier) const {
    bundleWithIdentifierValue(relative, "<string>" + identifier + "</string>");
  }

  // An Info.plist whose identifier key holds this element, of whatever type.
  void bundleWithIdentifierValue(const std::string& relative, const std::string& element) const {
    file(relative + "/Contents/Info.plist", xmlList(element));
  }

  static std::string xmlList(const std::string& identifierElement) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t" +
           identifierElement + "\n</dict>\n</plist>\n";
  }

  // A FIFO, which whoever opens it for reading without O_NONBLOCK waits on for a writer.
  void fifo(const std::string& relative) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    if (::mkfifo(path(relative).c_str(), 0644) != 0) ADD_FAILURE() << "no FIFO at " << relative;
    fifos_.push_back(path(relative));
  }

  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::filesystem::create_symlink(target, root_ / relative);
  }

  // Lets whoever waits in the opening of one of the FIFOs go on, to the end of an empty file.
  void releaseFifos() const {
    for (const std::string& fifo : fifos_) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }

 private:
  std::filesystem::path root_;
  std::vector<std::string> fifos_;
};

}  // namespace audiosnap::testing
