// Paths opened as a process sees them: below its root, with or without openat2, and never
// through the links of /proc that lead by the kernel's own means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
#include "platform/linux/path_opener.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::infoPlist;
using testing::WorkingDirectory;

// A tree that stands for a process's root, beside files the tool sees outside it.
class RootTree : public testing::TreeTest {
 protected:
  // Lays out links whose targets mean one thing from the host and another from below inside_, so
  // that a walk leaving the root gives a different result from one that stays in it.
  void SetUp() override {
    TreeTest::SetUp();
    write("inside/a/B.app/Contents/Info.plist", "in root");
    write("outside/Info.plist", "outside");
    fs::create_directories(inside_ / "abs.app");
    fs::create_directories(inside_ / "up.app");
    // Read from the host, this target would start at the host's own root; read below inside_, it
    // leads to the B.app written above.
    fs::create_directory_symlink("/a/B.app/Contents", inside_ / "abs.app/Contents");
    // The first ".." goes from up.app to the root and the other four have to stay there, as ".."
    // does at the top of any root, before a/B.app/Contents is walked.
    fs::create_directory_symlink("../../../../../a/B.app/Contents", inside_ / "up.app/Contents");
    // The target exists on the host, but its full host path has no counterpart below inside_, so a
    // contained walk ends in ENOENT while an escaping one would read "outside".
    fs::create_symlink((top_ / "outside/Info.plist").string(), inside_ / "escape");
    fs::create_symlink("loop", inside_ / "loop");
    fs::create_symlink("/a/B.app", inside_ / "link.app");
    write("inside/file", "file");
    root_ = FileDescriptor(::open(inside_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.valid());
  }

  // Built from the base's top_ when the fixture is constructed, so top_ must have its path by
  // then, before SetUp runs.
  const fs::path inside_ = top_ / "inside";
  FileDescriptor root_;
};

// Makes a single read of at most 64 bytes, enough for the short texts compared here; a longer file
// would come back cut. A failed read gives "", the same as an empty file.
std::string contentsOf(const FileDescriptor& file) {
  std::string contents(64, '\0');
  const ssize_t got = ::read(file.get(), contents.data(), contents.size());
  contents.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return contents;
}

struct RootCase {
  const char* path;
  int flags;
  std::string contents;  // what a read gives, "" for a directory
  int error;             // 0: the open succeeds
};

// Both ways of opening in a root give the same answers, every one of them inside the root.
TEST_F(RootTree, PathsResolveInsideTheRootWithOrWithoutOpenat2) {
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // An O_PATH descriptor can't be read, which is why the loop below compares contents just for
  // cases without that flag.
  constexpr int kDirectory = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const RootCase cases[] = {
      {"/a/B.app/Contents/Info.plist", kRead, "in root", 0},
      {"/abs.app/Contents/Info.plist", kRead, "in root", 0},
      {"/up.app/Contents/Info.plist", kRead, "in root", 0},
      {"/../../../a/B.app/Contents/../Contents/Info.plist", kRead, "in root", 0},
      {"//a/./B.app//Contents/Info.plist", kRead, "in root", 0},
      {"/link.app/Contents/Info.plist", kRead, "in root", 0},
      {"/link.app", kDirectory, "", 0},
      {"/abs.app/Contents/", kDirectory, "", 0},
      {"/", kDirectory, "", 0},
      {"/escape", kRead, "", ENOENT},
      {"/loop/Info.plist", kRead, "", ELOOP},
      {"/file/Info.plist", kRead, "", ENOTDIR},
      {"/file/", kRead, "", ENOTDIR},
      {"/file", kDirectory, "", ENOTDIR},
      {"/missing.app", kDirectory, "", ENOENT},
  };
  for (const RootCase& c : cases) {
    for (const bool stepwise : {false, true}) {
      // Cleared so that an error left by an earlier case can't pass for this one's.
      errno = 0;
      const FileDescriptor file = stepwise ? openInRootStepwise(root_.get(), c.path, c.flags)
                                           : openInRoot(root_.get(), c.path, c.flags);
      // Saved at once, because building the trace text and the assertions may change errno.
      const int error = errno;
      SCOPED_TRACE(std::string(c.path) + (stepwise ? " stepwise" : " openat2"));
      if (c.error != 0) {
        EXPECT_FALSE(file.valid());
        EXPECT_EQ(error, c.error);
        continue;
      }
      ASSERT_TRUE(file.valid()) << std::strerror(error);
      if ((c.flags & O_PATH) == 0) {
        EXPECT_EQ(contentsOf(file), c.contents);
      }
    }
  }
}

TEST_F(RootTree, SymbolicLinkChainsAreFollowedUpToTheKernelsLimit) {
  // link0 -> link1 -> ... -> link40 -> file: 41 links in a row is one too many.
  for (int i = 0; i <= 40; ++i) {
    // Targets are absolute, so they resolve below root_: link39 holds "/link40" and link40 holds
    // "/file".
    const std::string target = i == 40 ? "/file" : "/link" + std::to_string(i + 1);
    fs::create_symlink(target, inside_ / ("link" + std::to_string(i)));
  }
  errno = 0;
  EXPECT_FALSE(openInRootStepwise(root_.get(), "/link0", O_RDONLY | O_CLOEXEC).valid());
  EXPECT_EQ(errno, ELOOP);
  // Starting one link later leaves link1 to link40, exactly 40 links, which must still open; with
  // the case above this pins the limit from both sides.
  const FileDescriptor file = openInRootStepwise(root_.get(), "/link1", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(contentsOf(file), "file");
}

// Inode numbers are unique only within one file system, so the device is compared too. An invalid
// descriptor or a missing path makes it false.
bool sameFile(const FileDescriptor& file, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(file.get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Asks the kernel itself by opening "/" through the raw system call. Any failure counts as not
// offered, whether the call is unknown or refused.
bool kernelOffersOpenat2() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

using StepwiseWalk = testing::TreeTest;

// A link of /proc/PID leads where the kernel says, whatever its text: to the tool's own working
// directory, its descriptors, its root. The stepwise walk refuses them as openat2 does, and so
// does the tool's own view; all still follow plain links, those at the top of /proc included.
TEST_F(StepwiseWalk, RefusesTheMagicLinksOfProcAsOpenat2Does) {
  const fs::path secret = write("cwd/Info.plist", infoPlist("from.the.tools.directory"));
  // Makes /proc/self/cwd lead to the directory holding the secret, so a walk that followed it
  // would open a real file instead of failing for want of one.
  const WorkingDirectory cwd(top_ / "cwd");
  ASSERT_TRUE(cwd.changed());
  const FileDescriptor directory(::open((top_ / "cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const FileDescriptor file(::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid() && file.valid());
  // The number names a descriptor of this process, so file and directory must stay open until the
  // cases have run; once closed, their entries would be missing rather than refused.
  const std::string fd = "/proc/self/fd/" + std::to_string(file.get());
  const std::string fdDirectory = "/proc/self/fd/" + std::to_string(directory.get());
  // A plain link whose target passes through a magic one: the refusal has to hold for components
  // that come out of a link's text, not just for those in the path asked for.
  fs::create_symlink("/proc/self/cwd/Info.plist", top_ / "to-cwd");
  fs::create_symlink(fd, top_ / "to-fd");
  fs::create_symlink("cwd/Info.plist", top_ / "plain");
  fs::create_directories(top_ / "B.app");
  fs::create_directory_symlink("/proc/self/cwd", top_ / "B.app/Contents");

  struct Case {
    std::string path;
    bool opens;  // else ELOOP
  };
  // /proc/self is itself a plain link and must be followed, so /proc/self/status opens.
  // /proc/self/fd is a real directory and opens as well; it is its entries that are refused.
  const Case cases[] = {
      {"/proc/self/cwd/Info.plist", false},
      {"/proc/thread-self/cwd/Info.plist", false},
      {fdDirectory + "/Info.plist", false},
      {fd, false},
      {"/proc/self/root" + secret.string(), false},
      {"/proc/self/exe", false},
      {"/proc/self/ns/mnt", false},
      {(top_ / "to-cwd").string(), false},
      {(top_ / "to-fd").string(), false},
      {(top_ / "B.app/Contents/Info.plist").string(), false},
      {(top_ / "plain").string(), true},
      {"/proc/self/status", true},
      {"/proc/self/fd", true},
  };
  // The real root, so that one path means the same to all three walks.
  const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  const bool openat2 = kernelOffersOpenat2();
  enum class Walk { stepwise, openat2, ownRoot };
  for (const Case& c : cases) {
    for (const Walk walk : {Walk::stepwise, Walk::openat2, Walk::ownRoot}) {
      // Without openat2 the stepwise walk is the one still checked.
      if (walk != Walk::stepwise && !openat2) continue;
      SCOPED_TRACE(c.path + (walk == Walk::stepwise  ? " stepwise"
                             : walk == Walk::openat2 ? " openat2"
                                                     : " own root"));
      errno = 0;
      const FileDescriptor opened =
          walk == Walk::stepwise  ? openInRootStepwise(root.get(), c.path, O_PATH | O_CLOEXEC)
          : walk == Walk::openat2 ? openInRoot(root.get(), c.path, O_PATH | O_CLOEXEC)
                                  : openInOwnRoot(c.path, O_PATH | O_CLOEXEC);
      const int error = errno;
      EXPECT_EQ(opened.valid(), c.opens) << std::strerror(error);
      if (!c.opens) {
        EXPECT_EQ(error, ELOOP);
      }
    }
  }
  // That "plain" opened doesn't show where it led. Its relative target has to be taken from the
  // link's own directory, top_, giving cwd/Info.plist there.
  EXPECT_TRUE(sameFile(openInRootStepwise(root.get(), (top_ / "plain").string(), O_PATH), secret));
}

}  // namespace
}  // namespace audiosnap
