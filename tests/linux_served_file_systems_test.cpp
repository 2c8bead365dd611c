// Which file systems the tool never looks into, and that no look at a recorder's file goes into
// one: against a FUSE file system that never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fakes/temporary_tree.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/served_file_systems.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::infoPlist;

TEST(ServedFileSystems, FuseOfEveryKindIsServedAndNothingElse) {
  for (const char* type : {"fuse", "fuseblk", "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.squashfuse"}) {
    EXPECT_TRUE(isServedByAProcess(type)) << type;
  }
  // fusectl is the kernel's own view of FUSE connections.
  for (const char* type : {"ext4", "tmpfs", "overlay", "proc", "fusectl", "squashfs", "nfs", ""}) {
    EXPECT_FALSE(isServedByAProcess(type)) << type;
  }
}

TEST(ServedFileSystems, AMountIsJudgedByItsIdInTheTable) {
  const std::string table =
      "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "97 22 0:45 / /home/u/remote rw,nosuid,nodev shared:50 - fuse.sshfs u@h: rw,user_id=1000\n"
      "98 22 0:46 / /run/user/1000/doc rw,nosuid,nodev - fuse portal rw\n"
      "99 22 0:47 / /tmp rw master:3 propagate_from:2 - tmpfs tmpfs rw\n"
      "not a mount line\n";
  EXPECT_EQ(mayLookInto(table, 22), true);
  EXPECT_EQ(mayLookInto(table, 99), true);  // optional fields before the separator
  EXPECT_EQ(mayLookInto(table, 97), false);
  EXPECT_EQ(mayLookInto(table, 98), false);
  EXPECT_EQ(mayLookInto(table, 9), std::nullopt);
  EXPECT_EQ(mayLookInto(table, 2), std::nullopt);  // a number that is only part of an id
  EXPECT_EQ(mayLookInto("", 22), std::nullopt);
}

// The kernel's own file systems are crossed into as before: a mount on the way, as /home often
// is, and a process's root on a mount of its own.
TEST(ServedFileSystems, AMountOfTheKernelsOwnOnTheWayIsCrossed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount needs root";
  const testing::TemporaryTree tree;
  const fs::path contents = tree.directory("A.app/Contents");
  ASSERT_EQ(::mount("tmpfs", contents.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0);
  const std::unique_ptr<const char, void (*)(const char*)> unmounted(
      contents.c_str(), [](const char* point) { ::umount2(point, MNT_DETACH); });
  tree.write("A.app/Contents/Info.plist", infoPlist("example.a"));
  const struct {
    const char* name;
    PathOpener opener;
    std::string path;
  } kViews[] = {
      {"the tool's own view", PathOpener(), (contents / "Info.plist").string()},
      {"below a root beside the mount",
       PathOpener(FileDescriptor(::open(tree.root().c_str(), O_PATH | O_CLOEXEC)), std::nullopt),
       "/A.app/Contents/Info.plist"},
      {"below a root on the mount",
       PathOpener(FileDescriptor(::open(contents.c_str(), O_PATH | O_CLOEXEC)), std::nullopt),
       "/Info.plist"},
  };
  for (const auto& view : kViews) {
    SCOPED_TRACE(view.name);
    std::string text;
    std::size_t bytesRead = 0;
    EXPECT_EQ(view.opener.readRegularFile(view.path, 4096, text, bytesRead),
              PathOpener::FileRead::contents);
    EXPECT_EQ(text, infoPlist("example.a"));
  }
}

// A FUSE file system that never answers, mounted over a file or a directory, as a user may mount
// one where /dev/fuse lets them: the test holds its device and never reads it. Closing the device
// ends every request still waiting on it.
class SilentFuse {
 public:
  SilentFuse(const fs::path& point, bool directory, bool allowOther)
      : point_(point), device_(::open("/dev/fuse", O_RDWR | O_CLOEXEC)) {
    if (!device_.valid()) return;
    const std::string options = "fd=" + std::to_string(device_.get()) +
                                (directory ? ",rootmode=40755" : ",rootmode=100644") +
                                ",user_id=65534,group_id=65534" +
                                (allowOther ? ",allow_other" : "");
    mounted_ =
        ::mount("silent", point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SilentFuse() { end(); }
  SilentFuse(const SilentFuse&) = delete;
  SilentFuse& operator=(const SilentFuse&) = delete;

  bool mounted() const { return mounted_; }
  void end() {
    device_.reset();
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  fs::path point_;
  FileDescriptor device_;
  bool mounted_ = false;
};

// No look at a recorder's file waits on a FUSE file system that never answers. One mounted
// without allow_other refuses the tool at once: the kernel lets in only a process with its
// owner's user and group ids, and the rights the tool takes from a recorder are its file-system
// ids alone. One mounted with allow_other lets the tool in, so no look goes into it: the mount
// is judged, from what the kernel holds of it, before anything is looked up or looked at there,
// whether the path crosses into it over a file, over a directory on the way, or starts in it as
// a process's root. Each look here that waited would wait until the test gives up on it.
TEST(SilentFuse, NoLookWaitsOnIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a FUSE mount for another user needs root";
  struct Case {
    const char* name;
    bool directory;  // mounted over A.app/Contents, else over its Info.plist
    bool allowOther;
    bool asRoot;  // the path opened below the mount's root, as a process's root there
  };
  const Case kCases[] = {
      {"over the file", false, false, false},
      {"over the file, allow_other", false, true, false},
      {"over a directory on the way", true, false, false},
      {"over a directory on the way, allow_other", true, true, false},
      {"a process's root, allow_other", true, true, true},
  };
  const Credentials recorder{65534, 65534, {65534}, 0};
  for (const Case& c : kCases) {
    const testing::TemporaryTree tree;
    const fs::path contents = tree.directory("A.app/Contents");
    const fs::path file = tree.write("A.app/Contents/Info.plist", infoPlist("example.a"));
    SilentFuse fuse(c.directory ? contents : file, c.directory, c.allowOther);
    if (!fuse.mounted()) GTEST_SKIP() << "no FUSE on this machine";
    for (const bool withRecordersRights : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (withRecordersRights ? ", the recorder's rights" : ", the tool's own rights"));
      const std::optional<Credentials> rights =
          withRecordersRights ? std::optional<Credentials>(recorder) : std::nullopt;
      // Opening the mount point itself leads onto the mount's root without asking it.
      const PathOpener opener =
          c.asRoot
              ? PathOpener(FileDescriptor(::open(contents.c_str(), O_PATH | O_CLOEXEC)), rights)
              : PathOpener(FileDescriptor(), rights);
      const std::string path = c.asRoot ? "/Info.plist" : file.string();
      auto looks = std::async(std::launch::async, [&] {
        std::string text;
        std::size_t bytesRead = 0;
        FileDescriptor location;
        struct statx status {};
        const PathOpener::FileRead read = opener.readRegularFile(path, 4096, text, bytesRead);
        return std::make_pair(read, opener.lookAtRegularFile(path, 4096, location, status));
      });
      if (looks.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a look waits on the file system";
        fuse.end();
      }
      const auto [read, lookedAt] = looks.get();
      EXPECT_NE(read, PathOpener::FileRead::contents);
      EXPECT_NE(lookedAt, PathOpener::FileRead::contents);
    }
  }
}

}  // namespace
}  // namespace audiosnap
