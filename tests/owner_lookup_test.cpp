#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "inventory/file_path.h"
#include "inventory/inventory.h"

namespace audiosnap {
namespace {

using testing::FakeBundles;
using testing::FakeExecutablePaths;

struct OwnerCase {
  const char* name;
  std::string executable;
  std::map<std::string, std::optional<std::string>> bundles;
  std::optional<std::string> owner;
  std::vector<std::string> opened;  // the directories tried as bundles, in order
};

void PrintTo(const OwnerCase& c, std::ostream* out) {
  *out << c.name;
}

class OwnerWalk : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerWalk, OutermostIdentifiedAppBundleWins) {
  const OwnerCase& c = GetParam();
  FakeExecutablePaths paths;
  FakeBundles bundles;
  paths.paths[42] = c.executable;
  bundles.identifiers = c.bundles;
  EXPECT_EQ(owningAppBundleId(42, paths, bundles), c.owner);
  EXPECT_EQ(bundles.opened, c.opened);
  EXPECT_EQ(bundles.liveBundles, 0);
}

const std::string kOuter = "/Applications/Outer.app";
const std::string kInner = kOuter + "/Contents/Frameworks/Inner.app";

INSTANTIATE_TEST_SUITE_P(
    Paths, OwnerWalk,
    ::testing::Values(OwnerCase{"MainExecutable",
                                kOuter + "/Contents/MacOS/Outer",
                                {{kOuter, "com.outer"}},
                                "com.outer",
                                {kOuter}},
                      OwnerCase{"NestedAppGivesOuter",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, "com.outer"}, {kInner, "com.inner"}},
                                "com.outer",
                                {kInner, kOuter}},
                      OwnerCase{"OuterDoesNotOpen",
                                kInner + "/Contents/MacOS/Inner",
                                {{kInner, "com.inner"}},
                                "com.inner",
                                {kInner, kOuter}},
                      OwnerCase{"OuterWithoutIdentifier",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, std::nullopt}, {kInner, "com.inner"}},
                                "com.inner",
                                {kInner, kOuter}},
                      OwnerCase{"EmptyIdentifierCounts",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, ""}, {kInner, "com.inner"}},
                                "",
                                {kInner, kOuter}},
                      OwnerCase{"NoBundle", "/usr/local/bin/tool", {}, std::nullopt, {}},
                      OwnerCase{"InTheRoot", "/tool", {{"/", "root.never"}}, std::nullopt, {}},
                      OwnerCase{"FlatApp",
                                "/Applications/Flat.app/Flat",
                                {{"/Applications/Flat.app", "com.flat"}},
                                "com.flat",
                                {"/Applications/Flat.app"}},
                      OwnerCase{"ExtensionIsCaseSensitive",
                                "/Applications/Outer.App/Contents/MacOS/OUTER.APP/x",
                                {{"/Applications/Outer.App", "no"},
                                 {"/Applications/Outer.App/Contents/MacOS/OUTER.APP", "no"}},
                                std::nullopt,
                                {}},
                      OwnerCase{"ExecutableNamedAppIsNotExamined",
                                "/Applications/Tool.app",
                                {{"/Applications/Tool.app", "no"}},
                                std::nullopt,
                                {}},
                      OwnerCase{"AppAtTopLevel",
                                "/Top.app/Contents/MacOS/Top",
                                {{"/Top.app", "com.top"}},
                                "com.top",
                                {"/Top.app"}},
                      OwnerCase{"DoubledSlashesCollapse",
                                "//Applications//Outer.app///Contents/MacOS/Outer",
                                {{kOuter, "com.outer"}},
                                "com.outer",
                                {kOuter}},
                      OwnerCase{
                          "HiddenAndDotEndingNamesHaveNoExtension",
                          "/x/.app/y./z.app./bin",
                          {{"/x/.app", "no"}, {"/x/.app/y.", "no"}, {"/x/.app/y./z.app.", "no"}},
                          std::nullopt,
                          {}},
                      OwnerCase{"DoubleExtension",
                                "/x/Tool.zip.app/bin",
                                {{"/x/Tool.zip.app", "com.zip"}},
                                "com.zip",
                                {"/x/Tool.zip.app"}},
                      OwnerCase{"DotDotIsKeptNotResolved",
                                "/a/B.app/../c/bin",
                                {{"/a/B.app", "com.b"}},
                                "com.b",
                                {"/a/B.app"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnerLookup, FailedPathLookupOpensNothing) {
  FakeExecutablePaths paths;
  FakeBundles bundles;
  EXPECT_EQ(owningAppBundleId(7, paths, bundles), std::nullopt);
  EXPECT_EQ(paths.lookedUp, std::vector<std::int32_t>{7});
  EXPECT_TRUE(bundles.opened.empty());
}

TEST(OwnerLookup, PathsThatNeverReachTheRootGiveNoOwner) {
  for (const char* path : {"", ".", "relative/Some.app/bin", "Some.app/bin", "//", "/"}) {
    FakeExecutablePaths paths;
    FakeBundles bundles;
    paths.paths[1] = path;
    bundles.identifiers["Some.app"] = "no";
    bundles.identifiers["relative/Some.app"] = "no";
    EXPECT_EQ(owningAppBundleId(1, paths, bundles), std::nullopt) << path;
    EXPECT_TRUE(bundles.opened.empty()) << path;
  }
}

TEST(OwnerLookup, SuccessWithoutAZeroByteInTheBufferIsNoPath) {
  FakeExecutablePaths paths;
  FakeBundles bundles;
  paths.fillWithoutZero = '/';
  EXPECT_EQ(owningAppBundleId(1, paths, bundles), std::nullopt);
  EXPECT_TRUE(bundles.opened.empty());
}

// The walk opens the directories the path names, never those of its repaired text.
TEST(OwnerLookup, PathThatIsNotUtf8IsWalkedByItsOwnBytes) {
  FakeExecutablePaths paths;
  FakeBundles bundles;
  paths.paths[1] = "/Apps/Ou\xFFt.app/Contents/MacOS/x\xC3(";
  bundles.identifiers["/Apps/Ou\xFFt.app"] = "com.bytes";
  bundles.identifiers["/Apps/Ou\xEF\xBF\xBDt.app"] = "com.repaired";
  EXPECT_EQ(owningAppBundleId(1, paths, bundles), "com.bytes");
  EXPECT_EQ(bundles.opened, std::vector<std::string>{"/Apps/Ou\xFFt.app"});
}

TEST(FilePath, EachStepRemovesOneComponentAndOnlyTheRootIsSlash) {
  std::optional<FilePath> path = FilePath::fromAbsolutePath("/a/b.app/c/");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path(), "/a/b.app/c");
  EXPECT_EQ(path->pathExtension(), "");
  const FilePath parent = path->parent();
  EXPECT_EQ(path->path(), "/a/b.app/c");  // the copy leaves the original alone
  EXPECT_EQ(parent.path(), "/a/b.app");
  EXPECT_EQ(parent.pathExtension(), "app");
  std::vector<std::string> seen;
  for (; !path->isRoot(); path->removeLastComponent()) seen.emplace_back(path->path());
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b.app/c", "/a/b.app", "/a"}));
  EXPECT_EQ(path->path(), "/");
  path->removeLastComponent();
  EXPECT_EQ(path->path(), "/");
  EXPECT_FALSE(FilePath::fromAbsolutePath("rel").has_value());
  EXPECT_FALSE(FilePath::fromAbsolutePath("").has_value());
}

}  // namespace
}  // namespace audiosnap
