/*
 * Runs the lookup from a process ID to the application bundle that owns it against a fake that
 * serves paths and bundle identifiers and records what was looked up and opened. A table drives
 * the main walk: a row sets up the fake, and the test compares both the answer and the exact
 * sequence of bundle openings. Separate tests cover processes without a usable path and paths that
 * are not valid UTF-8. The last tests exercise the path type by itself, stepping upward by removal
 * and downward by leading paths.
 */
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "inventory/file_path.h"
#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"

namespace audiosnap {
namespace {

using testing::FakeProcessFiles;

// One row of the table. In bundles, a directory that is absent does not open, one mapped to
// nullopt opens but has no identifier, and one mapped to "" has an empty identifier, which still
// counts as an answer. An owner of nullopt means that the lookup gives none.
struct OwnerCase {
  const char* name;
  std::string executable;
  std::map<std::string, std::optional<std::string>> bundles;
  std::optional<std::string> owner;
  // A directory that was tried but did not open is listed too, so a row also pins down how many
  // openings the lookup costs.
  std::vector<std::string> opened;  // the directories tried as bundles, in order
  // The application ID that the platform gives the process.
  std::optional<std::string> applicationId = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of its bytes, so it must stay in the namespace of OwnerCase.
void PrintTo(const OwnerCase& c, std::ostream* out) {
  *out << c.name;
}

// Holds no state of its own: a test run gets a new fixture object and reads its row through
// GetParam().
class OwnerWalk : public ::testing::TestWithParam<OwnerCase> {};

// Outermost first, the walk stops at the first bundle that yields an identifier; the platform's
// application ID answers only when none does. Any bundle is examined exactly
// where the path lies in one, as those who ask whether an owner is at stake are told.
TEST_P(OwnerWalk, OutermostIdentifiedAppBundleWins) {
  const OwnerCase& c = GetParam();
  FakeProcessFiles files;
  files.paths[42] = c.executable;
  files.identifiers = c.bundles;
  files.applicationId = c.applicationId;
  // The lookup has to run before the checks below, which read what it left behind in the fake.
  EXPECT_EQ(owningAppBundleId(42, files), c.owner);
  EXPECT_EQ(files.opened, c.opened);
  // This predicate gets only the path, so it must be true even in rows where no bundle opens or
  // yields an identifier. It is compared with whether a directory was tried, not with whether an
  // owner was found.
  EXPECT_EQ(liesInApplicationBundle(c.executable), !c.opened.empty());
  // One view of the process serves the whole call, the application ID fallback included; a second
  // lookup would add another 42 here.
  EXPECT_EQ(files.lookedUp, std::vector<std::int32_t>{42});
  // Both counts must be back at zero when the lookup returns, whether it stopped early at the
  // outer bundle or ran out of candidates.
  EXPECT_EQ(files.liveBundles, 0);
  EXPECT_EQ(files.liveViews, 0);
}

const std::string kOuter = "/Applications/Outer.app";
// Built from kOuter, so it must stay below it: namespace-scope strings in one source file are
// initialized in the order of their definitions.
const std::string kInner = kOuter + "/Contents/Frameworks/Inner.app";
// Parentheses select the constructor that takes a count and a character; braces would ask for a
// list of two characters. This string and the next straddle the bound: exactly kMaxIdentifierBytes
// is accepted, one byte more counts as no identifier.
const std::string kLongestIdentifier(kMaxIdentifierBytes, 'i');
const std::string kTooLongIdentifier(kMaxIdentifierBytes + 1, 'i');

// A row that leaves out the sixth value has no application ID. The lambda at the end turns row
// names into test names, so they must be unique and contain just letters, digits and underscores.
// Only directories above the executable are candidates: "/Applications/Tool.app" as the executable
// itself opens nothing, and neither does the root. An extension is what follows the last dot, so
// "Tool.zip.app" qualifies while ".app" and "z.app." do not. In "/a/B.app/../c/bin" the ".." is an
// ordinary component, so "/a/B.app" is still tried.
INSTANTIATE_TEST_SUITE_P(
    Paths, OwnerWalk,
    ::testing::Values(OwnerCase{"MainExecutable",
                                kOuter + "/Contents/MacOS/Outer",
                                {{kOuter, "com.outer"}},
                                "com.outer",
                                {kOuter}},
                      // An application's helper costs one bundle opening, its application's.
                      OwnerCase{"NestedAppGivesOuter",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, "com.outer"}, {kInner, "com.inner"}},
                                "com.outer",
                                {kOuter}},
                      OwnerCase{"OuterDoesNotOpen",
                                kInner + "/Contents/MacOS/Inner",
                                {{kInner, "com.inner"}},
                                "com.inner",
                                {kOuter, kInner}},
                      OwnerCase{"OuterWithoutIdentifier",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, std::nullopt}, {kInner, "com.inner"}},
                                "com.inner",
                                {kOuter, kInner}},
                      OwnerCase{"EmptyIdentifierCounts",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, ""}, {kInner, "com.inner"}},
                                "",
                                {kOuter}},
                      OwnerCase{"EmptyInnerIdentifierWhenOuterHasNone",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, std::nullopt}, {kInner, ""}},
                                "",
                                {kOuter, kInner}},
                      OwnerCase{"NoneOfThreeAnswers",
                                kInner + "/Contents/Helpers/Agent.app/Contents/MacOS/Agent",
                                {{kOuter, std::nullopt}},
                                std::nullopt,
                                {kOuter, kInner, kInner + "/Contents/Helpers/Agent.app"}},
                      OwnerCase{"IdentifierAtTheBound",
                                kOuter + "/Contents/MacOS/Outer",
                                {{kOuter, kLongestIdentifier}},
                                kLongestIdentifier,
                                {kOuter}},
                      // Past the bound an identifier counts as none, so the walk goes on inward.
                      OwnerCase{"IdentifierPastTheBoundIsNone",
                                kOuter + "/Contents/MacOS/Outer",
                                {{kOuter, kTooLongIdentifier}},
                                std::nullopt,
                                {kOuter}},
                      OwnerCase{"OuterPastTheBoundGivesInner",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, std::string(2048, 'o')}, {kInner, "com.inner"}},
                                "com.inner",
                                {kOuter, kInner}},
                      OwnerCase{"NoBundle", "/usr/local/bin/tool", {}, std::nullopt, {}},
                      OwnerCase{"NoBundleGivesTheApplicationId",
                                "/usr/local/bin/tool",
                                {},
                                "org.example.Tool",
                                {},
                                "org.example.Tool"},
                      OwnerCase{"BundleWinsOverTheApplicationId",
                                kInner + "/Contents/MacOS/Inner",
                                {{kOuter, std::nullopt}, {kInner, "com.inner"}},
                                "com.inner",
                                {kOuter, kInner},
                                "org.example.Tool"},
                      OwnerCase{"BundlesWithoutIdentifierGiveTheApplicationId",
                                kOuter + "/Contents/MacOS/Outer",
                                {{kOuter, std::nullopt}},
                                "org.example.Tool",
                                {kOuter},
                                "org.example.Tool"},
                      OwnerCase{"ApplicationIdPastTheBoundIsNone",
                                "/usr/local/bin/tool",
                                {},
                                std::nullopt,
                                {},
                                kTooLongIdentifier},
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

TEST(OwnerLookup, ProcessWithoutAViewOrAPathOpensNothing) {
  FakeProcessFiles files;
  // Registered so that a walk which wrongly reached this bundle would return "no" instead of
  // passing unnoticed.
  files.identifiers["/A.app"] = "no";
  // Process 7 has a view but no path in the fake, so the lookup is recorded and nothing is opened.
  EXPECT_EQ(owningAppBundleId(7, files), std::nullopt);
  EXPECT_EQ(files.lookedUp, std::vector<std::int32_t>{7});
  // Process 8 is the reverse: its path lies in a bundle, but its view cannot be opened, so the
  // path must not matter.
  files.unopened.insert(8);
  files.paths[8] = "/A.app/a";
  EXPECT_EQ(owningAppBundleId(8, files), std::nullopt);
  // Still just 7, because the fake does not record a view that it refused.
  EXPECT_EQ(files.lookedUp, std::vector<std::int32_t>{7});
  EXPECT_TRUE(files.opened.empty());
  EXPECT_EQ(files.liveViews, 0);
}

TEST(OwnerLookup, PathsThatNeverReachTheRootGiveNoOwner) {
  // Two kinds of path are mixed here: those that do not start with a slash, even when they contain
  // a .app directory, and those made of slashes alone, which name the root and so have no
  // directory to examine.
  for (const char* path : {"", ".", "relative/Some.app/bin", "Some.app/bin", "//", "/"}) {
    // A new fake for each path keeps the opened list of one from affecting the check of the next.
    FakeProcessFiles files;
    files.paths[1] = path;
    files.identifiers["Some.app"] = "no";
    files.identifiers["relative/Some.app"] = "no";
    EXPECT_EQ(owningAppBundleId(1, files), std::nullopt) << path;
    EXPECT_TRUE(files.opened.empty()) << path;
  }
}

TEST(OwnerLookup, SuccessWithoutAZeroByteInTheBufferIsNoPath) {
  FakeProcessFiles files;
  // Without a terminating zero the end of the path is unknown, so the result must be dropped.
  // Slashes alone would collapse to the root, which is registered below as a bundle to expose a
  // lookup that used them.
  files.fillWithoutZero = '/';
  files.identifiers["/"] = "no";
  EXPECT_EQ(owningAppBundleId(1, files), std::nullopt);
  EXPECT_TRUE(files.opened.empty());
}

// The walk opens the directories the path names, never those of its repaired text.
TEST(OwnerLookup, PathThatIsNotUtf8IsWalkedByItsOwnBytes) {
  FakeProcessFiles files;
  // The byte FF never occurs in UTF-8, and C3 needs a continuation byte where "(" stands. A hex
  // escape runs on over any hex digits after it, so the letter following one here must not be 0-9
  // or a-f, or the literal has to be split.
  files.paths[1] = "/Apps/Ou\xFFt.app/Contents/MacOS/x\xC3(";
  files.identifiers["/Apps/Ou\xFFt.app"] = "com.bytes";
  // EF BF BD is the replacement character U+FFFD that a repairing decoder would put in place of
  // FF. With both spellings registered, the answer itself shows which one was opened.
  files.identifiers["/Apps/Ou\xEF\xBF\xBDt.app"] = "com.repaired";
  EXPECT_EQ(owningAppBundleId(1, files), "com.bytes");
  EXPECT_EQ(files.opened, std::vector<std::string>{"/Apps/Ou\xFFt.app"});
}

TEST(FilePath, EachStepRemovesOneComponentAndOnlyTheRootIsSlash) {
  // The trailing slash adds no component, so the path has three: a, b.app and c.
  std::optional<FilePath> path = FilePath::fromAbsolutePath("/a/b.app/c/");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path(), "/a/b.app/c");
  EXPECT_EQ(path->pathExtension(), "");
  const FilePath parent = path->parent();
  EXPECT_EQ(path->path(), "/a/b.app/c");  // the copy leaves the original alone
  EXPECT_EQ(parent.path(), "/a/b.app");
  EXPECT_EQ(parent.pathExtension(), "app");
  std::vector<std::string> seen;
  // The path is recorded before each removal and the loop ends on reaching the root, so "/" itself
  // is missing from the list.
  for (; !path->isRoot(); path->removeLastComponent()) seen.emplace_back(path->path());
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b.app/c", "/a/b.app", "/a"}));
  EXPECT_EQ(path->path(), "/");
  // At the root there is nothing left to remove, so the step changes nothing and a walk cannot go
  // past it.
  path->removeLastComponent();
  EXPECT_EQ(path->path(), "/");
  EXPECT_FALSE(FilePath::fromAbsolutePath("rel").has_value());
  EXPECT_FALSE(FilePath::fromAbsolutePath("").has_value());
}

TEST(FilePath, LeadingPathsWalkFromTheRootDownWithEachComponentsExtension) {
  // Repeated slashes collapse, which leaves a.app, .app, b.c.app, d. and e. Among them are a
  // hidden name and a name ending in a dot, both of which have an empty extension.
  const std::optional<FilePath> path = FilePath::fromAbsolutePath("//a.app//.app/b.c.app/d./e");
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->componentCount(), 5u);
  std::vector<std::pair<std::string, std::string>> seen;
  // The bound is inclusive because count says how many components are taken: 0 gives the root and
  // 5 the whole path, six entries in all.
  for (std::size_t count = 0; count <= path->componentCount(); ++count) {
    // Components are indexed from zero, so the last one in a leading path of count components is
    // count - 1. The root has none, and the unsigned subtraction would wrap there.
    seen.emplace_back(path->leadingPath(count),
                      count == 0 ? "" : path->componentExtension(count - 1));
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{{"/", ""},
                                                              {"/a.app", "app"},
                                                              {"/a.app/.app", ""},
                                                              {"/a.app/.app/b.c.app", "app"},
                                                              {"/a.app/.app/b.c.app/d.", ""},
                                                              {"/a.app/.app/b.c.app/d./e", ""}}));
  EXPECT_EQ(FilePath::fromAbsolutePath("/")->componentCount(), 0u);
}

}  // namespace
}  // namespace audiosnap
