/*
 * Checks how a process on Linux is given an application ID, from the text parsers up to the whole
 * lookup. Control group text yields a claim, which is either a snap or a user unit's ID, and a
 * claim alone is not enough: a unit needs a loadable desktop entry, and a snap needs a matching
 * mount in the tool's user namespace. A /.flatpak-info in the process's root comes before both,
 * and one that exists but cannot be used gives no ID at all. The parser tests are tables of plain
 * strings, while the later tests combine temporary directory trees with a fake process table. A
 * second, cheaper test of whether a process could have an ID is held to one rule: it may say yes
 * too often, but must not say no where the lookup finds an ID.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
#include "inventory/inventory.h"
#include "platform/linux/application_id.h"
#include "platform/linux/key_file.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::Child;
using testing::FakeProcessTable;
using testing::HeldFiles;

// xdg-desktop-portal's two patterns as it writes them, run by a regular expression engine; with
// systemd's unescaping after them, the answer the tool's own reading must give.
std::optional<std::string> portalsMiddle(const std::string& unit) {
  // The launcher group is tried first, and the middle grows only as far as it must. In
  // app-a-b-c-d.scope the launcher takes a, the middle stops at b-c and d is the random part. In
  // app-gnome-1234.scope a launcher would leave no dash for the random part, so the match backs up
  // and gives gnome.
  static const std::regex scope(
      R"(^app-(?:[[:alnum:]]+\-)?(.+?)(?:\-[[:alnum:]]*)(?:\.scope|\.slice)$)");
  // Services may end without a random part. It follows an @ here rather than a dash, and a
  // trailing -autostart is dropped instead.
  static const std::regex service(
      R"(^app-(?:[[:alnum:]]+\-)?(.+?)(?:@[[:alnum:]]*|\-autostart)?\.service$)");
  std::smatch match;
  // Both patterns must match the whole name and end in different suffixes, so at most one of them
  // applies and their order does not matter.
  if (std::regex_match(unit, match, scope) || std::regex_match(unit, match, service)) {
    return match[1].str();
  }
  return std::nullopt;
}

// The unit is given as it stands in a control group path, escapes included. An unset id means that
// the name yields none.
struct UnitCase {
  const char* name;
  std::string unit;
  std::optional<std::string> id;
};

void PrintTo(const UnitCase& c, std::ostream* out) {
  *out << c.name;
}

class UnitNames : public ::testing::TestWithParam<UnitCase> {};

// Each row is held to its expected ID. Rows with a backslash skip the second comparison because
// portalsMiddle returns the matched text without unescaping it.
TEST_P(UnitNames, GiveTheIdThePortalReads) {
  const UnitCase& c = GetParam();
  EXPECT_EQ(applicationIdOfUnitName(c.unit), c.id);
  // Every row without escapes is also the portal's own patterns' reading.
  if (c.unit.find('\\') == std::string::npos) {
    std::optional<std::string> middle = portalsMiddle(c.unit);
    if (middle && middle->empty()) middle.reset();
    EXPECT_EQ(middle, c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnitNames,
    ::testing::Values(
        UnitCase{"ScopeWithALauncher", "app-gnome-org.gnome.Nautilus-3000.scope",
                 "org.gnome.Nautilus"},
        UnitCase{"ScopeWithoutALauncher", "app-org.gnome.Terminal-123.scope", "org.gnome.Terminal"},
        UnitCase{"ScopeOfAFlatpak", "app-flatpak-org.mozilla.firefox-12345.scope",
                 "org.mozilla.firefox"},
        UnitCase{"ScopeWithAnUpperCaseLauncherAndHexRandom", "app-KDE-org.kde.dolphin-ab12.scope",
                 "org.kde.dolphin"},
        UnitCase{"ScopeWithAnEmptyRandom", "app-foo-.scope", "foo"},
        UnitCase{"ScopeWhoseLauncherWouldLeaveNothing", "app-gnome-1234.scope", "gnome"},
        UnitCase{"ScopeOfAShortName", "app-firefox-123.scope", "firefox"},
        UnitCase{"DashesInsideTheIdAreTheLaunchersAndTheRandoms", "app-a-b-c-d.scope", "b-c"},
        UnitCase{"SliceAsThePatternAllows", "app-gnome-org.gnome.Nautilus-3000.slice",
                 "org.gnome.Nautilus"},
        UnitCase{"ServiceWithARandom", "app-org.kde.konsole@12ab.service", "org.kde.konsole"},
        UnitCase{"ServiceWithALauncherAndARandom", "app-kde-org.kde.konsole@a1b2c3.service",
                 "org.kde.konsole"},
        UnitCase{"ServiceWithoutARandom", "app-org.example.App.service", "org.example.App"},
        UnitCase{"ServiceWithAnEmptyRandom", "app-org.example.App@.service", "org.example.App"},
        UnitCase{"AutostartService", "app-org.example.App-autostart.service", "org.example.App"},
        UnitCase{"AutostartServiceWithALauncher", "app-gnome-org.example.App-autostart.service",
                 "org.example.App"},
        UnitCase{"AutostartAsTheRandom", "app-org.example.App@autostart.service",
                 "org.example.App"},
        UnitCase{"AutostartScopeKeepsIt", "app-org.foo.Bar-autostart-1.scope",
                 "org.foo.Bar-autostart"},
        UnitCase{"ServiceInTheMiddle", "app-a.b.service.service", "a.b.service"},
        UnitCase{"RandomThatIsNoLettersOrDigits", "app-org.ex-ample.App@x-y.service",
                 "org.ex-ample.App@x-y"},
        UnitCase{"EscapedDashes", "app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify-2437.scope",
                 "org.gnome.Evolution-alarm-notify"},
        UnitCase{"EscapedDashInAService", "app-org.ex\\x2dample.App@x1.service",
                 "org.ex-ample.App"},
        UnitCase{"EscapedUnicode", "app-caf\\u00e9.App-1.scope", "caf\xC3\xA9.App"},
        UnitCase{"EscapedOctal", "app-a\\101b-1.scope", "aAb"},
        UnitCase{"EscapedByteThatIsNoText", "app-a\\xffb-1.scope", std::nullopt},
        UnitCase{"EscapedSurrogate", "app-a\\ud800b-1.scope", std::nullopt},
        UnitCase{"EscapedZeroKeepsItsBackslash", "app-a\\x00b-1.scope", "a\\x00b"},
        UnitCase{"UnknownEscapeKeepsItsBackslash", "app-a\\q-1.scope", "a\\q"},
        UnitCase{"BackslashAtTheEnd", "app-a\\-1.scope", "a\\"},
        UnitCase{"NothingBetweenPrefixAndSuffix", "app-.scope", std::nullopt},
        UnitCase{"NoRandomPart", "app-x.scope", std::nullopt},
        UnitCase{"OnlyARandom", "app--1.scope", std::nullopt},
        UnitCase{"NoAppPrefix", "vte-spawn-0c1a2b3c.scope", std::nullopt},
        UnitCase{"AppWithoutItsDash", "apps.service", std::nullopt},
        UnitCase{"OtherUnitType", "app-org.example.App.socket", std::nullopt},
        UnitCase{"OverlongName", "app-" + std::string(300, 'a') + "-1.scope",
                 std::string(300, 'a')}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

// Names built from the characters that matter to the patterns, read both ways.
TEST(UnitNames, AgreeWithThePortalsPatternsOnGeneratedNames) {
  // A letter and a digit can form launchers and random parts, and the other three characters are
  // the ones that separate parts of a name.
  const std::string alphabet = "a1-@.";
  // The alphabet cannot spell autostart, so that ending has to come from this list.
  const std::vector<std::string> suffixes = {".scope", ".service", ".slice", "-autostart.service"};
  // A fixed seed gives the same 20000 names on each run, so a failure can be repeated.
  std::mt19937 random(21);
  for (int i = 0; i < 20000; ++i) {
    std::string unit = "app-";
    // Lengths run from 0 to 9. Zero gives names such as app-.scope, with nothing between prefix
    // and suffix.
    const std::size_t length = random() % 10;
    for (std::size_t j = 0; j < length; ++j) unit += alphabet[random() % alphabet.size()];
    unit += suffixes[random() % suffixes.size()];
    std::optional<std::string> middle = portalsMiddle(unit);
    if (middle && middle->empty()) middle.reset();
    // Stops at the first disagreement and prints the unit name that caused it.
    ASSERT_EQ(applicationIdOfUnitName(unit), middle) << unit;
  }
}

// The path is the part of a control group line after its second colon. An unset unit means that
// the path names no user unit.
struct PathCase {
  const char* name;
  std::string path;
  std::optional<std::string> unit;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

class ControlGroupPaths : public ::testing::TestWithParam<PathCase> {};

// Only the search for the unit is checked here. Whether its name holds an application ID is left
// to applicationIdOfUnitName, so vte-spawn-0c1a.scope is a correct answer.
TEST_P(ControlGroupPaths, NameTheUserUnitAsSystemdFindsIt) {
  EXPECT_EQ(userUnitOfControlGroup(GetParam().path), GetParam().unit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlGroupPaths,
    ::testing::Values(
        PathCase{"AppScope",
                 "/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-gnome-org.gnome.Nautilus-3000.scope",
                 "app-gnome-org.gnome.Nautilus-3000.scope"},
        PathCase{"SubgroupOfAService",
                 "/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-org.kde.konsole@1.service/tab-2.scope",
                 "app-org.kde.konsole@1.service"},
        PathCase{"NestedSlices",
                 "/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "app-org.gnome.Terminal.slice/vte-spawn-0c1a.scope",
                 "vte-spawn-0c1a.scope"},
        PathCase{"SessionSliceOnly", "/user.slice/user-1000.slice/user@1000.service/session.slice",
                 std::nullopt},
        PathCase{"UserManagerOnly", "/user.slice/user-1000.slice/user@1000.service", std::nullopt},
        PathCase{"UnitInASessionScope", "/user.slice/user-1000.slice/session-2.scope/app-x-1.scope",
                 "app-x-1.scope"},
        PathCase{"SystemService", "/system.slice/pulseaudio.service", std::nullopt},
        PathCase{"UidZero", "/user.slice/user@0.service/app.slice/app-a.b-1.scope",
                 "app-a.b-1.scope"},
        PathCase{"UidWithALeadingZero", "/user.slice/user@01000.service/app-a.b-1.scope",
                 std::nullopt},
        PathCase{"UidThatIsInvalid", "/user.slice/user@65535.service/app-a.b-1.scope",
                 std::nullopt},
        PathCase{"NoUid", "/user.slice/user@x.service/app-a.b-1.scope", std::nullopt},
        PathCase{"CapsuleManager", "/capsule.slice/capsule@work.service/app-a.b-1.scope",
                 "app-a.b-1.scope"},
        PathCase{"EscapedCgroupName", "/user.slice/user@1000.service/_app-a.b-1.scope",
                 "app-a.b-1.scope"},
        PathCase{"NameThatIsNoUnit", "/user.slice/user@1000.service/app slice/x", std::nullopt},
        PathCase{"UnitOfNoKnownType", "/user.slice/user@1000.service/app-a.b-1.scopes",
                 std::nullopt},
        PathCase{"TemplateIsNoUnit", "/user.slice/user@1000.service/app-a@.service", std::nullopt},
        PathCase{"InstanceWithoutAName", "/user.slice/user@1000.service/@x.service", std::nullopt},
        PathCase{"OverlongUnit",
                 "/user.slice/user@1000.service/app-" + std::string(260, 'a') + "-1.scope",
                 std::nullopt},
        PathCase{"Root", "/", std::nullopt}, PathCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

using Source = ApplicationIdClaim::Source;

// The file is the whole text of a process's control group listing, one hierarchy per line in the
// form number:controllers:path.
struct FileCase {
  const char* name;
  std::string file;
  std::optional<ApplicationIdClaim> claim;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class ControlGroupFiles : public ::testing::TestWithParam<FileCase> {};

// The claim's source is compared along with its ID, because the source decides what proof the
// lookup asks for later.
TEST_P(ControlGroupFiles, ClaimTheSnapElseTheUserUnitsId) {
  EXPECT_EQ(applicationIdClaim(GetParam().file), GetParam().claim);
}

// Used in both the unified and the systemd lines below, so a row shows which line was read by
// whether it yields kMeet.
const std::string kAppUnitPath =
    "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Meet-42.scope";
// What kAppUnitPath gives: gnome is read as the launcher and 42 as the random part.
const ApplicationIdClaim kMeet{Source::unit, "org.example.Meet"};

// The unified line (0::) decides as soon as it names a user unit, even one that is no application,
// as in the vte-spawn row. The systemd line is used only when the unified one names no unit. A
// snap is claimed before a unit, even from a group nested below an app unit, and the freezer line
// can name one while the cpu line cannot. A malformed snap name gives no claim at all, although
// the systemd line in that row would yield kMeet. A trailing (deleted) mark is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlGroupFiles,
    ::testing::Values(
        FileCase{"Unified", "0::" + kAppUnitPath + "\n", kMeet},
        FileCase{"HybridTakesTheUnifiedLine",
                 "12:cpu,cpuacct:/\n1:name=systemd:/user.slice/user@1000.service/"
                 "app-other.Id-1.scope\n0::" +
                     kAppUnitPath + "\n",
                 kMeet},
        FileCase{"UnifiedLineWithoutAUnitFallsBackToSystemd",
                 "1:name=systemd:" + kAppUnitPath + "\n0::/\n", kMeet},
        FileCase{"LegacyOnly", "3:memory:/\n1:name=systemd:" + kAppUnitPath + "\n", kMeet},
        FileCase{"UnifiedUnitThatIsNoApplication",
                 "1:name=systemd:" + kAppUnitPath +
                     "\n0::/user.slice/user@1000.service/app.slice/vte-spawn-1.scope\n",
                 std::nullopt},
        FileCase{"ZombieMark", "0::" + kAppUnitPath + " (deleted)\n", kMeet},
        FileCase{"OutsideTheCgroupNamespace", "0::/../../user@1000.service/app-a.b-1.scope\n",
                 std::nullopt},
        FileCase{"SystemService", "0::/system.slice/pulseaudio.service\n", std::nullopt},
        FileCase{"NoNewlineAtTheEnd", "0::" + kAppUnitPath, kMeet},
        FileCase{"Snap",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "snap.firefox.firefox-0c1a2b3c-4d5e.scope\n",
                 ApplicationIdClaim{Source::snap, "snap.firefox"}},
        FileCase{"SnapInstalledInParallel",
                 "0::/user.slice/user@1000.service/app.slice/snap.vlc_beta.vlc-1.scope\n",
                 ApplicationIdClaim{Source::snap, "snap.vlc_beta"}},
        FileCase{"SnapServiceOnTheFreezerLine",
                 "7:freezer:/snap.spotify\n0::/system.slice/snap.spotify.daemon.service\n",
                 ApplicationIdClaim{Source::snap, "snap.spotify"}},
        FileCase{"SnapBeforeTheUnit",
                 "0::/user.slice/user@1000.service/app.slice/app-gnome-x.y-1.scope/"
                 "snap.zoom-client.zoom-1.scope\n",
                 ApplicationIdClaim{Source::snap, "snap.zoom-client"}},
        FileCase{"SnapNameThatIsNone",
                 "0::/user.slice/user@1000.service/app.slice/snap.Bad!.app-1.scope\n" +
                     ("1:name=systemd:" + kAppUnitPath),
                 std::nullopt},
        FileCase{"SnapOnAnotherControllerIsNoSnap", "5:cpu:/snap.x.y\n0::" + kAppUnitPath + "\n",
                 kMeet},
        // The unit names a snap's ID, but it is a unit: it needs a desktop entry, not a snap.
        FileCase{"UnitNamedForASnap",
                 "0::/user.slice/user@1000.service/app.slice/app-snap.firefox-1.scope\n",
                 ApplicationIdClaim{Source::unit, "snap.firefox"}},
        FileCase{"Empty", "", std::nullopt}, FileCase{"Garbage", "no colons here\n", std::nullopt}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The keyFile is the full text of a .flatpak-info. An unset id covers both a file that does not
// load and one whose name is refused.
struct FlatpakCase {
  const char* name;
  std::string keyFile;
  std::optional<std::string> id;
};

void PrintTo(const FlatpakCase& c, std::ostream* out) {
  *out << c.name;
}

class FlatpakInfo : public ::testing::TestWithParam<FlatpakCase> {};

// The function combines three steps: loading the key file, requiring an instance-id and checking
// that the name is a valid ID. A row can fail at any one of them.
TEST_P(FlatpakInfo, GivesTheNameAsTheKeyFileHoldsIt) {
  EXPECT_EQ(applicationIdFromFlatpakInfo(GetParam().keyFile), GetParam().id);
}

// Added to most rows because a file without an instance-id gives no ID. With it in place, a row
// that expects none fails for the reason in its name.
const std::string kInstance = "[Instance]\ninstance-id=1\n";

// A Runtime group replaces Application even when it has no name, and an instance-id may be empty
// but must be valid text. One carriage return is dropped before a newline, but not at the end of
// the file, and a second one stays in the value and spoils the ID. A trailing space stays as well.
// The row with a zero byte passes its length, 14 + 12 + 1 + 4 + 1 = 32, because a plain literal
// would end at the zero. There the line counts only up to that byte.
INSTANTIATE_TEST_SUITE_P(
    Table, FlatpakInfo,
    ::testing::Values(
        FlatpakCase{"AsFlatpakWritesIt",
                    "[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop."
                    "Platform/x86_64/23.08\n\n[Instance]\ninstance-id=1234\n",
                    "org.mozilla.firefox"},
        FlatpakCase{"SpacesAroundTheEqualsSign", "[Application]\n  name =  org.a.b\n" + kInstance,
                    "org.a.b"},
        FlatpakCase{"CommentsAndBlankLines",
                    "# made by hand\n\n[Application]\n#name=x.y\nname=a.b\n" + kInstance, "a.b"},
        FlatpakCase{"LastNameCounts", "[Application]\nname=first.one\nname=last.one\n" + kInstance,
                    "last.one"},
        FlatpakCase{"GroupOpenedAgain",
                    "[Application]\nname=a.b\n[Instance]\ninstance-id=1\n[Application]\n"
                    "name=c.d\n",
                    "c.d"},
        FlatpakCase{"NameInAnotherGroup", "[Instance]\nname=a.b\ninstance-id=1\n", std::nullopt},
        FlatpakCase{"RuntimeGroupWins",
                    "[Application]\nname=a.b\n[Runtime]\nname=org.run.Time\n" + kInstance,
                    "org.run.Time"},
        FlatpakCase{"RuntimeGroupWithoutAName",
                    "[Runtime]\nx=1\n[Application]\nname=a.b\n" + kInstance, std::nullopt},
        FlatpakCase{"LocalizedKeyIsAnother", "[Application]\nname[fr]=a.b\n" + kInstance,
                    std::nullopt},
        FlatpakCase{"Escapes", "[Application]\nname=a\\\\b.c\n" + kInstance, std::nullopt},
        FlatpakCase{"UnknownEscape", "[Application]\nname=a.b\\q\n" + kInstance, std::nullopt},
        FlatpakCase{"NoName", "[Application]\n" + kInstance, std::nullopt},
        FlatpakCase{"KeyBeforeAnyGroup", "name=a.b\n[Application]\nname=c.d\n" + kInstance,
                    std::nullopt},
        FlatpakCase{"LineThatIsNothing", "[Application]\nname=a.b\njunk\n" + kInstance,
                    std::nullopt},
        FlatpakCase{"UnclosedGroup", "[Application\nname=a.b\n" + kInstance, std::nullopt},
        FlatpakCase{"TextAfterTheGroup", "[Application] x\nname=a.b\n" + kInstance, std::nullopt},
        FlatpakCase{"NameThatIsNoId", "[Application]\nname=firefox\n" + kInstance, std::nullopt},
        FlatpakCase{"NameWithASpace", "[Application]\nname=org.a b\n" + kInstance, std::nullopt},
        FlatpakCase{"Empty", "", std::nullopt},
        // As the portal requires: the instance's own ID, in its group, as text.
        FlatpakCase{"WithoutAnInstanceId", "[Application]\nname=org.x.Y\n", std::nullopt},
        FlatpakCase{"InstanceGroupWithoutTheId", "[Application]\nname=org.x.Y\n[Instance]\nx=1\n",
                    std::nullopt},
        FlatpakCase{"InstanceIdInAnotherGroup", "[Application]\nname=org.x.Y\ninstance-id=1\n",
                    std::nullopt},
        FlatpakCase{"EmptyInstanceId", "[Application]\nname=org.x.Y\n[Instance]\ninstance-id=\n",
                    "org.x.Y"},
        FlatpakCase{"InstanceIdThatIsNoText",
                    "[Application]\nname=org.x.Y\n[Instance]\ninstance-id=1\xff\n", std::nullopt},
        // As GKeyFile reads lines and keys: each row's result is what g_key_file_get_string gives
        // for the file, checked as the portal checks an ID.
        FlatpakCase{"CarriageReturnsBeforeEachNewline",
                    kInstance + "[Application]\r\nname=org.x.Y\r\n", "org.x.Y"},
        FlatpakCase{"CarriageReturnAtTheEnd", kInstance + "[Application]\nname=org.x.Y\r",
                    std::nullopt},
        FlatpakCase{"TwoCarriageReturns", kInstance + "[Application]\nname=org.x.Y\r\r\n",
                    std::nullopt},
        FlatpakCase{"SpaceAfterTheValue", "[Application]\nname=org.x.Y \n" + kInstance,
                    std::nullopt},
        FlatpakCase{"BackslashAtTheEnd", kInstance + "[Application]\nname=org.x.Y\\\n",
                    std::nullopt},
        FlatpakCase{"LineReadUpToAZeroByte",
                    kInstance + std::string("[Application]\nname=org.x.Y\0junk\n", 32), "org.x.Y"},
        FlatpakCase{"KeyWithABracketLater",
                    "[Application]\nname=org.x.Y\n[Instance]\ninstance-id=1\nk]=1\n", std::nullopt},
        FlatpakCase{"KeyWithAnOpenLocale", "[Application]\nname=org.x.Y\nx[=1\n" + kInstance,
                    std::nullopt},
        FlatpakCase{"KeyWithTextAfterItsLocale",
                    "[Application]\nname=org.x.Y\nx[a]b=1\n" + kInstance, std::nullopt},
        FlatpakCase{"KeysWithLocales",
                    kInstance + "[Application]\nname[sr@latin]=a.b\nx[]=1\nname=org.x.Y\n",
                    "org.x.Y"},
        FlatpakCase{"EncodingOtherThanUtf8InTheFirstGroup",
                    "[Application]\nEncoding=ISO-8859-1\nname=org.x.Y\n" + kInstance, std::nullopt},
        FlatpakCase{"EncodingInALaterGroup",
                    "[Application]\nname=org.x.Y\n[Instance]\ninstance-id=1\nEncoding=Latin1\n",
                    "org.x.Y"},
        FlatpakCase{"LocaleOfNonAsciiLetters",
                    "[Application]\nname=org.x.Y\nx[\xC3\xA9]=1\n" + kInstance, "org.x.Y"},
        FlatpakCase{"SpaceBeforeTheLocale", "[Application]\nname=org.x.Y\nfoo [de]=1\n" + kInstance,
                    std::nullopt}),
    [](const ::testing::TestParamInfo<FlatpakCase>& info) { return std::string(info.param.name); });

// GKeyFile's rules for what loads and what its getters give, row by row as GLib answers them
// (g_key_file_load_from_data, then g_key_file_get_string and g_key_file_get_boolean of key "k" in
// group "A"); a row's `loads` false means the whole file is refused.
struct KeyFileCase {
  const char* name;
  std::string file;
  bool loads;
  // Left unset in a row that loads, this means that the key exists but its value cannot be given
  // as a string, as with invalid UTF-8 or a backslash at the end.
  std::optional<std::string> string = std::nullopt;
  // Stays unset when the value is no boolean, which differs from false.
  std::optional<bool> boolean = std::nullopt;
};

void PrintTo(const KeyFileCase& c, std::ostream* out) {
  *out << c.name;
}

class KeyFiles : public ::testing::TestWithParam<KeyFileCase> {};

// A refused file leaves nothing to query, so the test ends there once the refusal has been
// confirmed.
TEST_P(KeyFiles, LoadAndAnswerAsGLibDoes) {
  const KeyFileCase& c = GetParam();
  const std::optional<KeyFile> file = KeyFile::parse(c.file);
  ASSERT_EQ(file.has_value(), c.loads);
  if (!file) return;
  EXPECT_EQ(file->string("A", "k"), c.string);
  EXPECT_EQ(file->boolean("A", "k"), c.boolean);
}

// Encoding is checked in the first group only, also when that group is opened again later, and
// ignores case but not a trailing space. A space before a locale's bracket refuses the file while
// a tab does not. Locales may hold letters and digits beyond ASCII, but not punctuation, spaces or
// broken UTF-8. Broken UTF-8 in a value spoils that value alone. For k=1 with two spaces after it,
// the string keeps the spaces while the boolean ignores them. The length 10 carries the text past
// its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyFiles,
    ::testing::Values(
        KeyFileCase{"Plain", "[A]\nk=v\n", true, "v"},
        KeyFileCase{"EncodingUtf8", "[A]\nEncoding=UTF-8\nk=v\n", true, "v"},
        KeyFileCase{"EncodingInAnyCase", "[A]\nEncoding=utf-8\nk=v\n", true, "v"},
        KeyFileCase{"EncodingOther", "[A]\nEncoding=Latin-1\nk=v\n", false},
        KeyFileCase{"EncodingWithASpaceAfterIt", "[A]\nEncoding=UTF-8 \nk=v\n", false},
        KeyFileCase{"EncodingWhenTheFirstGroupIsReopened", "[A]\n[B]\n[A]\nEncoding=x\nk=v\n",
                    false},
        KeyFileCase{"EncodingInALaterGroup", "[B]\n[A]\nEncoding=x\nk=v\n", true, "v"},
        KeyFileCase{"LocaleOfNonAsciiLetters", "[A]\nx[\xC3\xA9]=1\nk=v\n", true, "v"},
        KeyFileCase{"LocaleOfOtherDigits", "[A]\nx[\xD9\xA3\xE2\x85\xA3\xC2\xB2]=1\nk=v\n", true,
                    "v"},
        KeyFileCase{"LocaleOfPunctuation", "[A]\nx[\xC2\xB7]=1\nk=v\n", false},
        KeyFileCase{"LocaleThatIsNoText", "[A]\nx[\xC3]=1\nk=v\n", false},
        KeyFileCase{"LocaleWithASpace", "[A]\nx[de ]=1\nk=v\n", false},
        KeyFileCase{"SpaceBeforeTheLocale", "[A]\nfoo [de]=1\nk=v\n", false},
        KeyFileCase{"TabBeforeTheLocale", "[A]\nfoo\t[de]=1\nk=v\n", true, "v"},
        KeyFileCase{"SpaceInsideTheKey", "[A]\nfoo bar=1\nk=v\n", true, "v"},
        KeyFileCase{"KeyThatIsNoText", "[A]\n\xff=1\nk=v\n", true, "v"},
        KeyFileCase{"ValueThatIsNoText", "[A]\nk=v\xff\n", true},
        KeyFileCase{"GroupWithAControlCharacter", "[A\x01]\nk=v\n", false},
        KeyFileCase{"ContinuationBytesAfterTheGroup", "[A]\x80 \x80\nk=v\n", true, "v"},
        KeyFileCase{"BracketPastAZeroByteInAGroupLine", std::string("[A]\0]\nk=v\n", 10), false},
        KeyFileCase{"BackslashAtTheEnd", "[A]\nk=v\\\n", true},
        KeyFileCase{"KnownEscapes", "[A]\nk=\\sa\\tb\\\\\n", true, " a\tb\\"},
        KeyFileCase{"UnknownEscapeKeepsItsBackslash", "[A]\nk=a\\qb\n", true, "a\\qb"},
        KeyFileCase{"True", "[A]\nk=true\n", true, "true", true},
        KeyFileCase{"OneWithTrailingSpace", "[A]\nk=1  \n", true, "1  ", true},
        KeyFileCase{"False", "[A]\nk=0\n", true, "0", false},
        KeyFileCase{"NoBoolean", "[A]\nk=yes\n", true, "yes"}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

// An ID needs at least two parts separated by dots, none of them empty. A dash is accepted only in
// the last part, so org.a.my-app passes and org.my-x.app does not. The length limit is 255: 253
// letters plus .b fit, and one letter more does not.
TEST(ApplicationIds, AreWhatThePortalTakesForOne) {
  const struct {
    std::string id;
    bool valid;
  } kIds[] = {
      {"org.mozilla.firefox", true},
      {"a.b", true},
      {"snap.zoom-client", true},
      {"org.a.my-app", true},
      {"1org.a", true},
      {"org.my-x.app", false},
      {"firefox", false},
      {".a.b", false},
      {"a..b", false},
      {"a.b.", false},
      {"a.b c", false},
      {"", false},
      {std::string(253, 'a') + ".b", true},
      {std::string(254, 'a') + ".b", false},
      {"caf\xC3\xA9.a", false},
  };
  for (const auto& [id, valid] : kIds) EXPECT_EQ(isValidApplicationId(id), valid) << id;
}

// The cheap test decides where the full lookup would cost too much, so it may say that a process
// could have an ID where the full one finds none, but never that it has none where the full one
// finds one. Each row is one process, asked both.
struct ProcessIdCase {
  const char* name;
  // Chooses the directory that serves as the process's root. Plain plays the tool's own root,
  // flatpak holds a .flatpak-info, and other is a different directory without one.
  enum class Root { plain, flatpak, other } root;
  bool plainRootKnown;  // whether the tool knows its own root to hold no /.flatpak-info
  // Unset means that the control groups cannot be read, which differs from reading them and
  // finding no claim.
  std::optional<std::string> controlGroups;
  std::optional<std::string> id;
  // True beside an unset id is allowed and appears in several rows. The reverse must not occur.
  bool couldHave;
};

void PrintTo(const ProcessIdCase& c, std::ostream* out) {
  *out << c.name;
}

class ProcessIds : public ::testing::TestWithParam<ProcessIdCase> {};

// Names an application unit whose desktop entry the test creates.
const std::string kUnitScope =
    "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.Unit-1.scope\n";
// Stops at the session scope with no unit below it, so it yields no claim.
const std::string kSessionScope = "0::/user.slice/user-1000.slice/session-2.scope\n";

// Builds one process from the row, then asks the full lookup and the cheap test about the same
// entry, so that both answers rest on the same state.
TEST_P(ProcessIds, TheCheapTestNeverRulesOutAnIdTheLookupFinds) {
  const ProcessIdCase& c = GetParam();
  const testing::TemporaryTree tree;
  // Each root holds the /file its process runs.
  tree.write("plain/file", "");
  tree.write("flatpak/file", "");
  tree.write("other/file", "");
  tree.write("flatpak/.flatpak-info",
             "[Application]\nname=org.example.Flat\n[Instance]\ninstance-id=1\n");
  // The only desktop entry in the tree. The row that claims org.example.None therefore finds none
  // and gets no ID.
  tree.write("applications/org.example.Unit.desktop", "[Desktop Entry]\nType=Application\n");
  const std::vector<std::string> folders = {(tree.root() / "applications").string()};
  // Ignores the uid, so the result does not depend on which user runs the test or on the
  // applications installed on the machine.
  const ApplicationFoldersOfUser inTree = [&](uid_t) { return folders; };
  const std::string root = (tree.root() / (c.root == ProcessIdCase::Root::plain     ? "plain"
                                           : c.root == ProcessIdCase::Root::flatpak ? "flatpak"
                                                                                    : "other"))
                               .string();
  testing::FakeProcessTable table;
  testing::FakeProcessTable::Process process{"/file", root};
  process.controlGroups = c.controlGroups;
  table.processes = {{1, process}};
  const std::unique_ptr<ProcessEntry> entry = table.open(1);
  ASSERT_NE(entry, nullptr);
  // The cheap test compares the process's root with this directory. Without it, no root can be
  // recognised as free of a .flatpak-info, and the answer has to be yes.
  const std::optional<MountedDirectory> plainRoot =
      c.plainRootKnown ? mountedDirectory(AT_FDCWD, (tree.root() / "plain").c_str()) : std::nullopt;
  // Without this check, a failed lookup of the plain root would quietly turn a row with a known
  // root into one with an unknown root.
  ASSERT_TRUE(!c.plainRootKnown || plainRoot);

  // O_PATH gives a handle that serves as a starting point for lookups below the root, without
  // opening the directory for reading.
  const PathOpener processRoot(
      FileDescriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), std::nullopt);
  // Desktop entries are opened through this one, since the applications folder lies outside the
  // process's root.
  const PathOpener host;
  // The test's own user namespace stands for the tool's.
  const std::optional<FileIdentity> userNamespace = namespaceOfLink(AT_FDCWD, "/proc/self/ns/user");
  const std::optional<std::string> id =
      applicationIdOfProcess(*entry, {processRoot, host, userNamespace, inTree});
  const bool couldHave = couldHaveApplicationId(*entry, plainRoot);
  EXPECT_EQ(id, c.id);
  EXPECT_EQ(couldHave, c.couldHave);
  // Holds whatever the table says, so a row with a wrong pair of expectations would still fail
  // here.
  EXPECT_TRUE(couldHave || !id) << "the cheap test ruled out an ID that the lookup finds";
}

// The cheap test says no in a single row: the root is known to be the plain one, the control
// groups can be read and they make no claim. Changing any of the three turns the answer to yes, as
// the rows with another root, unreadable control groups and an unknown plain root show. The two
// rows with .flatpak-info also show that it is used with or without a unit claim.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessIds,
    ::testing::Values(
        ProcessIdCase{"UnitInThePlainRoot", ProcessIdCase::Root::plain, true, kUnitScope,
                      "org.example.Unit", true},
        // Claimed, but no mount shows the snap's code running (SnapIds has those that do).
        ProcessIdCase{"SnapInThePlainRoot", ProcessIdCase::Root::plain, true,
                      "0::/user.slice/user@1000.service/app.slice/snap.vlc_beta.vlc-1.scope\n",
                      std::nullopt, true},
        // Claimed, but no desktop entry of the ID lies in the applications folders.
        ProcessIdCase{
            "UnitWithoutADesktopEntry", ProcessIdCase::Root::plain, true,
            "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.None-1.scope\n",
            std::nullopt, true},
        ProcessIdCase{"SessionInThePlainRoot", ProcessIdCase::Root::plain, true, kSessionScope,
                      std::nullopt, false},
        ProcessIdCase{"UnreadableControlGroupsInThePlainRoot", ProcessIdCase::Root::plain, true,
                      std::nullopt, std::nullopt, true},
        ProcessIdCase{"FlatpakInfoInItsRoot", ProcessIdCase::Root::flatpak, true, kSessionScope,
                      "org.example.Flat", true},
        ProcessIdCase{"FlatpakInfoOverTheUnit", ProcessIdCase::Root::flatpak, true, kUnitScope,
                      "org.example.Flat", true},
        ProcessIdCase{"SessionInAnotherRoot", ProcessIdCase::Root::other, true, kSessionScope,
                      std::nullopt, true},
        ProcessIdCase{"UnitInAnotherRoot", ProcessIdCase::Root::other, true, kUnitScope,
                      "org.example.Unit", true},
        ProcessIdCase{"SessionWhereThePlainRootIsUnknown", ProcessIdCase::Root::plain, false,
                      kSessionScope, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorder's root inside a temporary tree, beside files outside it; it runs /file there.
class RecorderRoot : public testing::TreeTest {
 public:
  // The process table is told that the recorder runs /file below inside_, so that file has to
  // exist before a test opens the process.
  void SetUp() override {
    TreeTest::SetUp();
    write("inside/file", "file");
  }

 protected:
  // Built from top_, which is ready by then because base class members are initialised first.
  const fs::path inside_ = top_ / "inside";
};

// A recorder that no bundle encloses: its /.flatpak-info, read below its root with its rights,
// answers when it is there at all; else the unit its control groups name, which has a desktop
// entry in the applications folder the tool looks in, outside the recorder's root.
TEST_F(RecorderRoot, ApplicationIdComesFromTheFlatpakInfoInTheRootElseFromTheUnit) {
  // Carries an instance-id as well as a name, since the file is refused without one.
  const std::string flatpak = "[Application]\nname=org.example.Flat\n[Instance]\ninstance-id=1\n";
  write("outside/applications/org.example.Unit.desktop",
        "[Desktop Entry]\nType=Application\nName=Unit\n");
  // Handed to the lookup in place of the real folders, so entries installed on the machine play no
  // part.
  const std::vector<std::string> folders = {(top_ / "outside/applications").string()};
  const struct Case {
    const char* name;
    std::function<void()> make;  // makes inside/.flatpak-info
    // The credentials the fake process runs with. Rows that set them need the test to run as root.
    std::optional<Credentials> rights;
    // Unset is a definite result here: the file exists but is unusable, and the unit is not used
    // in its place.
    std::optional<std::string> owner;
  } cases[] = {
      {"Missing", [] {}, std::nullopt, "org.example.Unit"},
      {"File", [&] { write("inside/.flatpak-info", flatpak); }, std::nullopt, "org.example.Flat"},
      {"LinkFollowedInsideTheRoot",
       [&] {
         // The link's target is absolute, so it must be resolved from inside_ and not from the
         // machine's root. Otherwise /data/info would be sought outside the tree.
         write("inside/data/info", flatpak);
         fs::create_symlink("/data/info", inside_ / ".flatpak-info");
       },
       std::nullopt, "org.example.Flat"},
      // Past its root the link names nothing, as for the recorder: no Flatpak.
      {"LinkThatLeavesTheRoot",
       [&] {
         write("outside/info", flatpak);
         fs::create_symlink("../../outside/info", inside_ / ".flatpak-info");
       },
       std::nullopt, "org.example.Unit"},
      {"Fifo", [&] { ASSERT_EQ(::mkfifo((inside_ / ".flatpak-info").c_str(), 0644), 0); },
       std::nullopt, std::nullopt},
      {"Directory", [&] { fs::create_directory(inside_ / ".flatpak-info"); }, std::nullopt,
       std::nullopt},
      {"LargerThanTheBound",
       [&] { write("inside/.flatpak-info", flatpak + std::string(kMaxFlatpakInfoBytes, '#')); },
       std::nullopt, std::nullopt},
      {"NoValidName", [&] { write("inside/.flatpak-info", "[Application]\nname=x\n"); },
       std::nullopt, std::nullopt},
      // Read with the recorder's rights: one it cannot read gives no owner at all.
      {"UnreadableToTheRecorder",
       [&] {
         write("inside/.flatpak-info", flatpak);
         // Leaves read permission to the owner alone. The test runs as root here and so owns the
         // file, which shuts out uid 65534.
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{65534, 65534, {}}, std::nullopt},
      {"ReadableToTheRecorder",
       [&] {
         write("inside/.flatpak-info", flatpak);
         // The same file and mode as in the row before, so only the credentials explain the
         // different result.
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{0, 0, {}}, "org.example.Flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rights && ::geteuid() != 0) continue;  // only root's rights reach past a recorder's
    std::error_code ignored;
    // The rows leave a file, a link, a FIFO or a directory under the same name. remove_all handles
    // each of them and removes a link without touching its target.
    fs::remove_all(inside_ / ".flatpak-info", ignored);
    c.make();
    FakeProcessTable table;
    FakeProcessTable::Process process{"/file", inside_.string(), "", "/", c.rights};
    // Each row claims the same valid unit. A row that expects no owner thereby proves that an
    // unusable .flatpak-info does not fall through to the unit.
    process.controlGroups =
        "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.Unit-1.scope\n";
    table.processes = {{1, process}};
    HeldFiles files([&](uid_t) { return folders; });
    // The entry has to be in place before the call below, which finds the process by its PID.
    files.entries[1] = table.open(1);
    EXPECT_EQ(owningAppBundleId(1, files), c.owner);
  }
}

// What g_desktop_app_info_new makes of an entry it finds.
TEST(DesktopEntries, AreApplicationsHiddenOrNoneAsGLibLoadsThem) {
  // The kinds none and hidden differ in effect: after none the search goes on to the next folder,
  // while hidden ends it. Hidden counts only when it is a true boolean, so yes leaves the entry an
  // application. Desktop Entry must be the first group. In the row with an escape, the backslash
  // and n at the end of Type become a newline, so the value is not Application.
  const struct {
    const char* name;
    std::string entry;
    DesktopEntry kind;
  } kCases[] = {
      {"Application", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n",
       DesktopEntry::application},
      {"Hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", DesktopEntry::hidden},
      {"HiddenFalse", "[Desktop Entry]\nType=Application\nHidden=false\n",
       DesktopEntry::application},
      {"HiddenNoBoolean", "[Desktop Entry]\nType=Application\nHidden=yes\n",
       DesktopEntry::application},
      {"Link", "[Desktop Entry]\nType=Link\nURL=x\n", DesktopEntry::none},
      {"NoType", "[Desktop Entry]\nName=X\n", DesktopEntry::none},
      {"OtherFirstGroup", "[Other]\n[Desktop Entry]\nType=Application\n", DesktopEntry::none},
      {"TypeWithAnEscape", "[Desktop Entry]\nType=Applicatio\\n\n", DesktopEntry::none},
      {"Latin1", "[Desktop Entry]\nEncoding=Latin1\nType=Application\n", DesktopEntry::none},
      {"LocalizedNames", "[Desktop Entry]\nType=Application\nName[\xC3\xA9]=X\n",
       DesktopEntry::application},
      {"SpaceBeforeALocale", "[Desktop Entry]\nType=Application\nName [de]=X\n",
       DesktopEntry::none},
      {"Empty", "", DesktopEntry::none},
  };
  for (const auto& c : kCases) EXPECT_EQ(desktopEntryOf(c.entry), c.kind) << c.name;
}

// The order is the search order, with the user's own folders before those of the system. Without a
// home the two folders below it drop out and the other three keep their order.
TEST(ApplicationFolders, FollowTheDataDirectoriesOfAFlatpakSession) {
  EXPECT_EQ(applicationFolders(std::string("/home/u")),
            (std::vector<std::string>{"/home/u/.local/share/applications",
                                      "/home/u/.local/share/flatpak/exports/share/applications",
                                      "/var/lib/flatpak/exports/share/applications",
                                      "/usr/local/share/applications", "/usr/share/applications"}));
  // A home of / must not lead to a double slash at the start of the path.
  EXPECT_EQ(applicationFolders(std::string("/")).front(), "/.local/share/applications");
  EXPECT_EQ(applicationFolders(std::nullopt),
            (std::vector<std::string>{"/var/lib/flatpak/exports/share/applications",
                                      "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(ApplicationFolders, HomeComesFromTheUserDatabase) {
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // Compared with what the system's database says, because root's home is not the same on each
  // machine.
  EXPECT_EQ(homeOfUser(0), std::string(root->pw_dir));
  // A uid that no database holds.
  EXPECT_EQ(homeOfUser(3999999999u), std::nullopt);
}

// One applications folder with one desktop entry, and a second folder behind it.
class DesktopEntryFolder : public ::testing::Test {
 protected:
  // Also called in the middle of a test to start a case afresh, so it sets each path again rather
  // than relying on earlier values.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "audiosnap-apps-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string needs a writable buffer and
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    first_ = top_ / "share/applications";
    second_ = top_ / "later/applications";
    fs::create_directories(first_);
    fs::create_directories(second_);
    write(first_ / "org.example.Meet.desktop", kEntry);
  }
  // The error_code overload keeps a failed removal from throwing out of the cleanup.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  // Replaces existing contents and expects the parent directory to exist. The temporary stream
  // closes at the end of the statement, so the contents are complete when the next line runs.
  static void write(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  // first_ is listed first, so an entry there is considered before one of the same name in
  // second_.
  std::vector<std::string> folders() const { return {first_.string(), second_.string()}; }

  // The ID of a process whose unit claims `unit`'s ID, its root the tool's, with `rights`.
  std::optional<std::string> idOfUnit(const std::string& unit,
                                      std::optional<Credentials> rights = std::nullopt) const {
    FakeProcessTable table;
    FakeProcessTable::Process process{"/bin/sh", "/", "", "/", rights};
    // The unit sits directly under app.slice of a user manager, so it is the unit found. Only its
    // name changes between calls.
    process.controlGroups = "0::/user.slice/user@1000.service/app.slice/" + unit + "\n";
    table.processes = {{1, process}};
    const std::unique_ptr<ProcessEntry> entry = table.open(1);
    // The credentials go to both openers and to the process, so that lookups below its root and in
    // the applications folders use the same rights.
    const PathOpener root(FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), rights);
    const PathOpener host(FileDescriptor(), rights);
    const ApplicationFoldersOfUser inFixture = [this](uid_t) { return folders(); };
    // The fake process does not ask for a user namespace of its own, so this one is the namespace
    // it is compared with.
    const std::optional<FileIdentity> space = namespaceOfLink(AT_FDCWD, "/proc/self/ns/user");
    return applicationIdOfProcess(*entry, {root, host, space, inFixture});
  }

  // A single group that ends in a newline, so a test can append a key and have it land in Desktop
  // Entry.
  static constexpr const char* kEntry = "[Desktop Entry]\nType=Application\nName=Meet\nExec=meet\n";
  fs::path top_;
  fs::path first_;
  fs::path second_;
};

// Each case alters the one good entry from SetUp and then checks two levels: the search for the
// entry, and the whole lookup from the unit name.
TEST_F(DesktopEntryFolder, AUnitsIdCountsOnlyWithItsDesktopEntry) {
  const struct {
    const char* name;
    std::function<void()> make;
    // Also gives the expected result of hasDesktopEntry, which must be true exactly when an ID is
    // expected.
    std::optional<std::string> id;
  } kCases[] = {
      {"WithTheEntry", [] {}, "org.example.Meet"},
      {"WithoutTheEntry", [this] { fs::remove(first_ / "org.example.Meet.desktop"); },
       std::nullopt},
      {"EntryInALaterFolder",
       [this] {
         // Moving the entry leaves the first folder without one, so the search has to reach the
         // second.
         fs::rename(first_ / "org.example.Meet.desktop", second_ / "org.example.Meet.desktop");
       },
       "org.example.Meet"},
      // The first folder's entry does not load, so the search goes on.
      {"BrokenEntryBeforeAGoodOne",
       [this] {
         write(second_ / "org.example.Meet.desktop", kEntry);
         write(first_ / "org.example.Meet.desktop", "[Desktop Entry]\nEncoding=Latin1\n");
       },
       "org.example.Meet"},
      // A Hidden entry ends the search.
      {"HiddenEntryBeforeAGoodOne",
       [this] {
         write(second_ / "org.example.Meet.desktop", kEntry);
         // The entry in the second folder is good, so without the stop at the hidden one this case
         // would give an ID.
         write(first_ / "org.example.Meet.desktop", std::string(kEntry) + "Hidden=true\n");
       },
       std::nullopt},
      {"EntryThatIsALink",
       [this] { write(first_ / "org.example.Meet.desktop", "[Desktop Entry]\nType=Link\n"); },
       std::nullopt},
      {"DirectoryOfThatName",
       [this] {
         fs::remove(first_ / "org.example.Meet.desktop");
         fs::create_directory(first_ / "org.example.Meet.desktop");
       },
       std::nullopt},
      // Never opened for reading, so never waited on.
      {"FifoOfThatName",
       [this] {
         fs::remove(first_ / "org.example.Meet.desktop");
         ASSERT_EQ(::mkfifo((first_ / "org.example.Meet.desktop").c_str(), 0644), 0);
       },
       std::nullopt},
      {"LargerThanTheBound",
       [this] {
         // The padding is a comment line after a complete entry, so size is the only thing that
         // can make it unusable.
         write(first_ / "org.example.Meet.desktop",
               std::string(kEntry) + "#" + std::string(kMaxDesktopEntryBytes, 'x') + "\n");
       },
       std::nullopt},
      {"LinkToAnEntryElsewhere",
       [this] {
         // The target lies outside both applications folders and under another name, so the link
         // has to be followed for the entry to count.
         write(top_ / "elsewhere.desktop", kEntry);
         fs::remove(first_ / "org.example.Meet.desktop");
         fs::create_symlink(top_ / "elsewhere.desktop", first_ / "org.example.Meet.desktop");
       },
       "org.example.Meet"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new tree. The lambdas hold this and read first_ and second_ when they run,
    // so they use the new paths.
    TearDown();
    SetUp();
    c.make();
    EXPECT_EQ(hasDesktopEntry(PathOpener(), folders(), "org.example.Meet"), c.id.has_value());
    EXPECT_EQ(idOfUnit("app-gnome-org.example.Meet-42.scope"), c.id);
  }
}

// A process that holds a write lease on an entry makes every open for reading wait until it lets
// go or the kernel breaks the lease (lease-break-time, 45 s by default): the entry is unusable
// instead, and the lookup goes on at once.
TEST_F(DesktopEntryFolder, EntryUnderALeaseIsNeverWaitedOn) {
  const fs::path entry = first_ / "org.example.Meet.desktop";
  // The holder creates this file once it has the lease, so its existence means that the lease is
  // in force.
  const fs::path ready = top_ / "leased";
  // The kernel announces a lease break with SIGIO, whose default action ends the process. Ignoring
  // it keeps the holder alive and the lease held, which is the situation where an ordinary open
  // would wait.
  Child holder({"python3", "-c",
                "import fcntl, os, signal, sys\n"
                "signal.signal(signal.SIGIO, signal.SIG_IGN)\n"
                "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                "fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)\n"
                "open(sys.argv[2], 'w').close()\n"
                "signal.pause()\n",
                entry.string(), ready.string()});
  // Waits up to five seconds, 500 times 10 ms, and stops early if the holder has ended without
  // taking the lease.
  for (int i = 0; i < 500 && !fs::exists(ready) && !holder.exited(); ++i) ::usleep(10000);
  if (!fs::exists(ready)) GTEST_SKIP() << "no lease could be taken here";
  EXPECT_FALSE(hasDesktopEntry(PathOpener(), folders(), "org.example.Meet"));
  holder.end();
  // The same entry is found once the holder has ended, so the refusal above came from the lease
  // and not from the entry.
  EXPECT_TRUE(hasDesktopEntry(PathOpener(), folders(), "org.example.Meet"));
}

// What any user can name a unit gives no ID without an entry: the portal's patterns read a
// launcher's name as the ID of a unit with nothing after it.
TEST_F(DesktopEntryFolder, UnitNamesWithoutEntriesGiveNone) {
  // The name parser does give an ID here. It is the missing desktop entry that makes the whole
  // lookup on the next line return none.
  EXPECT_EQ(applicationIdOfUnitName("app-gnome-1234.scope"), "gnome");
  EXPECT_EQ(idOfUnit("app-gnome-1234.scope"), std::nullopt);
  // With an entry of that name the same unit counts, which shows that the name itself was not
  // refused.
  write(first_ / "gnome.desktop", kEntry);
  EXPECT_EQ(idOfUnit("app-gnome-1234.scope"), "gnome");
  // An ID that would name a path outside the folder names no entry.
  write(top_ / "share/x.desktop", kEntry);
  // \x2f is an escaped slash, so the unit name yields the ID ../x.
  EXPECT_EQ(idOfUnit("app-..\\x2fx-1.scope"), std::nullopt);
  EXPECT_FALSE(hasDesktopEntry(PathOpener(), folders(), "../x"));
  EXPECT_FALSE(hasDesktopEntry(PathOpener(), {top_.string()}, "."));
}

// Read with the recorder's rights: an entry it could not read is none of its own.
TEST_F(DesktopEntryFolder, EntriesAreReadWithTheRecordersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's rights reach past a recorder's";
  // The file belongs to root here, so uid 65534 can no longer read it. The two lookups below
  // differ only in their credentials.
  fs::permissions(first_ / "org.example.Meet.desktop", fs::perms::owner_read);
  EXPECT_EQ(idOfUnit("app-gnome-org.example.Meet-42.scope", Credentials{65534, 65534, {}}),
            std::nullopt);
  EXPECT_EQ(idOfUnit("app-gnome-org.example.Meet-42.scope", Credentials{0, 0, {}}),
            "org.example.Meet");
}

// The mounts of a process whose executable lies at /snap/zoom-client/123/zoom, one of the rows
// per line; each names a mount at /snap/zoom-client/123 but for what the row changes.
struct SnapMountCase {
  const char* name;
  std::string mounts;
  // Whether the mounts prove that the executable runs from a revision of this snap.
  bool shows;
  // The default lies inside the mount that snapMount describes by default. A row overrides it when
  // its mount point moves or when it tests a path outside the mount.
  std::string executable = "/snap/zoom-client/123/bin/zoom";
  // The snap name from the control groups, with its _key suffix for a parallel installation.
  std::string instance = "zoom-client";
};

void PrintTo(const SnapMountCase& c, std::ostream* out) {
  *out << c.name;
}

class SnapMounts : public ::testing::TestWithParam<SnapMountCase> {};

// Device 7:3 is passed as the one the executable lies on, the same as the default device in
// snapMount.
TEST_P(SnapMounts, ShowTheSnapsRevisionOnlyAsSnapdMountsIt) {
  const SnapMountCase& c = GetParam();
  EXPECT_EQ(mountsShowSnapRevision(c.mounts, c.executable, makedev(7, 3), c.instance), c.shows);
}

// Covers paths that no other mount holds, and thus the executable when the snap's mount is missing
// or elsewhere.
const std::string kRootMount = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
// Builds one line in the format of /proc/self/mountinfo. The defaults give a mount that passes, so
// a row that changes one argument shows the effect of that field alone.
std::string snapMount(const std::string& point = "/snap/zoom-client/123",
                      const std::string& options = "ro,nodev,relatime",
                      const std::string& type = "squashfs", const std::string& device = "7:3",
                      const std::string& root = "/") {
  return "30 21 " + device + " " + root + " " + point + " " + options + " shared:9 - " + type +
         " /dev/loop3 ro,errors=continue\n";
}

// The mount that holds the executable must be a read-only squashfs on the expected device, show
// the whole file system and sit exactly at /snap/name/revision. A later mount on the same point
// replaces it, and one at .../123/bin takes over because it holds bin/zoom. A parallel instance
// such as zoom-client_beta may appear under its full name or, in its own namespace, under the
// plain zoom-client. The fields before the dash vary in number, so a line without optional ones
// still counts.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapMounts,
    ::testing::Values(
        SnapMountCase{"AsSnapdMountsIt", kRootMount + snapMount(), true},
        SnapMountCase{
            "NoOptionalFields",
            kRootMount + "30 21 7:3 / /snap/zoom-client/123 ro,relatime - squashfs /dev/loop3 ro\n",
            true},
        SnapMountCase{"NoSuchMount", kRootMount, false},
        SnapMountCase{"ReadWrite", kRootMount + snapMount("/snap/zoom-client/123", "rw,relatime"),
                      false},
        SnapMountCase{"OtherType", kRootMount + snapMount("/snap/zoom-client/123", "ro", "ext4"),
                      false},
        SnapMountCase{"OtherDevice",
                      kRootMount + snapMount("/snap/zoom-client/123", "ro", "squashfs", "7:4"),
                      false},
        SnapMountCase{
            "PartOfAFileSystemBoundThere",
            kRootMount + snapMount("/snap/zoom-client/123", "ro", "squashfs", "7:3", "/usr"),
            false},
        SnapMountCase{"OtherSnap", kRootMount + snapMount("/snap/zoom/123"), false,
                      "/snap/zoom/123/bin/zoom"},
        SnapMountCase{"NotARevisionsDirectory", kRootMount + snapMount("/snap/zoom-client"), false},
        SnapMountCase{"DeeperThanARevision", kRootMount + snapMount("/snap/zoom-client/123/bin"),
                      false},
        SnapMountCase{"OutsideSnap", kRootMount + snapMount("/opt/zoom-client/123"), false,
                      "/opt/zoom-client/123/bin/zoom"},
        SnapMountCase{"ExecutableOutsideTheMount", kRootMount + snapMount(), false,
                      "/usr/bin/zoom"},
        // Another mount over the revision, the last listed, holds the path.
        SnapMountCase{
            "MountedOver",
            kRootMount + snapMount() + "40 30 0:50 / /snap/zoom-client/123 rw - tmpfs tmpfs rw\n",
            false},
        SnapMountCase{"MountedOverBelowTheExecutable",
                      kRootMount + snapMount() +
                          "40 30 0:50 / /snap/zoom-client/123/bin rw - tmpfs tmpfs rw\n",
                      false},
        SnapMountCase{"ParallelInstanceOnTheHost",
                      kRootMount + snapMount("/snap/zoom-client_beta/123"), true,
                      "/snap/zoom-client_beta/123/bin/zoom", "zoom-client_beta"},
        SnapMountCase{"ParallelInstanceInItsNamespace", kRootMount + snapMount(), true,
                      "/snap/zoom-client/123/bin/zoom", "zoom-client_beta"},
        SnapMountCase{"LineCutShort", kRootMount + "30 21 7:3 / /snap/zoom-client/123 ro\n", false},
        SnapMountCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<SnapMountCase>& info) {
      return std::string(info.param.name);
    });

// A process whose control groups claim a Snap: its ID counts only where it runs the snap's code,
// in the tool's user namespace, and never from the unit's name alone.
TEST(SnapIds, NeedTheSnapsMountAndTheToolsUserNamespace) {
  // The tree under this directory becomes the process's root, so /snap/zoom-client/123/bin/zoom
  // exists there without a real snap.
  std::string pattern = (fs::temp_directory_path() / "audiosnap-snap-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path top = pattern;
  fs::create_directories(top / "snap/zoom-client/123/bin");
  std::ofstream(top / "snap/zoom-client/123/bin/zoom") << "";
  struct stat status {};
  // The executable's real device is needed because the lookup compares it with the one in the
  // mount line. A fixed 7:3 would not match the disk that holds the temporary directory.
  ASSERT_EQ(::stat((top / "snap/zoom-client/123/bin/zoom").c_str(), &status), 0);
  // Written as major:minor in decimal, as a mount line has it.
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  const struct {
    const char* name;
    // Unset means that the mount list cannot be read, which must give no ID just as a missing
    // mount does.
    std::optional<std::string> mounts;
    // Puts the process in a user namespace other than the tool's. That row has the same mounts as
    // the first, so the namespace alone takes the ID away.
    bool ownUserNamespace;
    std::optional<std::string> id;
  } kCases[] = {
      {"SnapsMount", kRootMount + snapMount("/snap/zoom-client/123", "ro", "squashfs", device),
       false, "snap.zoom-client"},
      {"NoMount", kRootMount, false, std::nullopt},
      {"MountsUnreadable", std::nullopt, false, std::nullopt},
      // A user namespace of its own lets any user mount what it likes over /snap.
      {"OwnUserNamespace",
       kRootMount + snapMount("/snap/zoom-client/123", "ro", "squashfs", device), true,
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable table;
    FakeProcessTable::Process process{"/snap/zoom-client/123/bin/zoom", top.string()};
    // The same claim for snap.zoom-client in each case, so the results differ only through the
    // mounts and the namespace.
    process.controlGroups =
        "0::/user.slice/user@1000.service/app.slice/snap.zoom-client.zoom-1.scope\n";
    process.mountInfo = c.mounts;
    process.ownUserNamespace = c.ownUserNamespace;
    table.processes = {{1, process}};
    const std::unique_ptr<ProcessEntry> entry = table.open(1);
    const PathOpener root(FileDescriptor(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                          std::nullopt);
    const PathOpener host;
    // With no applications folders, an ID cannot come from a desktop entry and has to rest on the
    // mount.
    const ApplicationFoldersOfUser none = [](uid_t) { return std::vector<std::string>(); };
    const std::optional<FileIdentity> space = namespaceOfLink(AT_FDCWD, "/proc/self/ns/user");
    EXPECT_EQ(applicationIdOfProcess(*entry, {root, host, space, none}), c.id);
    // The cheap test never says no where the lookup finds an ID.
    if (c.id) {
      // Passing the process's own root as the known plain one is the strictest setting: the root
      // gives no reason to say yes, so the answer has to come from the snap in the control groups.
      EXPECT_TRUE(couldHaveApplicationId(*entry, entry->rootDirectory()));
    }
  }
  std::error_code ignored;
  fs::remove_all(top, ignored);
}

}  // namespace
}  // namespace audiosnap
