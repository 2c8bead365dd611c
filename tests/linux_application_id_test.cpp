#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "inventory/inventory.h"
#include "platform/linux/application_id.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::FakeProcessTable;
using testing::HeldFiles;

// xdg-desktop-portal's two patterns as it writes them, run by a regular expression engine; with
// systemd's unescaping after them, the answer the tool's own reading must give.
std::optional<std::string> portalsMiddle(const std::string& unit) {
  static const std::regex scope(
      R"(^app-(?:[[:alnum:]]+\-)?(.+?)(?:\-[[:alnum:]]*)(?:\.scope|\.slice)$)");
  static const std::regex service(
      R"(^app-(?:[[:alnum:]]+\-)?(.+?)(?:@[[:alnum:]]*|\-autostart)?\.service$)");
  std::smatch match;
  if (std::regex_match(unit, match, scope) || std::regex_match(unit, match, service)) {
    return match[1].str();
  }
  return std::nullopt;
}

struct UnitCase {
  const char* name;
  std::string unit;
  std::optional<std::string> id;
};

void PrintTo(const UnitCase& c, std::ostream* out) {
  *out << c.name;
}

class UnitNames : public ::testing::TestWithParam<UnitCase> {};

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
  const std::string alphabet = "a1-@.";
  const std::vector<std::string> suffixes = {".scope", ".service", ".slice", "-autostart.service"};
  std::mt19937 random(21);
  for (int i = 0; i < 20000; ++i) {
    std::string unit = "app-";
    const std::size_t length = random() % 10;
    for (std::size_t j = 0; j < length; ++j) unit += alphabet[random() % alphabet.size()];
    unit += suffixes[random() % suffixes.size()];
    std::optional<std::string> middle = portalsMiddle(unit);
    if (middle && middle->empty()) middle.reset();
    ASSERT_EQ(applicationIdOfUnitName(unit), middle) << unit;
  }
}

struct PathCase {
  const char* name;
  std::string path;
  std::optional<std::string> unit;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

class ControlGroupPaths : public ::testing::TestWithParam<PathCase> {};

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

struct FileCase {
  const char* name;
  std::string file;
  std::optional<std::string> id;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class ControlGroupFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ControlGroupFiles, GiveTheSnapElseTheUserUnitsId) {
  EXPECT_EQ(applicationIdFromControlGroups(GetParam().file), GetParam().id);
}

const std::string kAppUnitPath =
    "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Meet-42.scope";

INSTANTIATE_TEST_SUITE_P(
    Table, ControlGroupFiles,
    ::testing::Values(
        FileCase{"Unified", "0::" + kAppUnitPath + "\n", "org.example.Meet"},
        FileCase{"HybridTakesTheUnifiedLine",
                 "12:cpu,cpuacct:/\n1:name=systemd:/user.slice/user@1000.service/"
                 "app-other.Id-1.scope\n0::" +
                     kAppUnitPath + "\n",
                 "org.example.Meet"},
        FileCase{"UnifiedLineWithoutAUnitFallsBackToSystemd",
                 "1:name=systemd:" + kAppUnitPath + "\n0::/\n", "org.example.Meet"},
        FileCase{"LegacyOnly", "3:memory:/\n1:name=systemd:" + kAppUnitPath + "\n",
                 "org.example.Meet"},
        FileCase{"UnifiedUnitThatIsNoApplication",
                 "1:name=systemd:" + kAppUnitPath +
                     "\n0::/user.slice/user@1000.service/app.slice/vte-spawn-1.scope\n",
                 std::nullopt},
        FileCase{"ZombieMark", "0::" + kAppUnitPath + " (deleted)\n", "org.example.Meet"},
        FileCase{"OutsideTheCgroupNamespace", "0::/../../user@1000.service/app-a.b-1.scope\n",
                 std::nullopt},
        FileCase{"SystemService", "0::/system.slice/pulseaudio.service\n", std::nullopt},
        FileCase{"NoNewlineAtTheEnd", "0::" + kAppUnitPath, "org.example.Meet"},
        FileCase{"Snap",
                 "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                 "snap.firefox.firefox-0c1a2b3c-4d5e.scope\n",
                 "snap.firefox"},
        FileCase{"SnapInstalledInParallel",
                 "0::/user.slice/user@1000.service/app.slice/snap.vlc_beta.vlc-1.scope\n",
                 "snap.vlc_beta"},
        FileCase{"SnapServiceOnTheFreezerLine",
                 "7:freezer:/snap.spotify\n0::/system.slice/snap.spotify.daemon.service\n",
                 "snap.spotify"},
        FileCase{"SnapBeforeTheUnit",
                 "0::/user.slice/user@1000.service/app.slice/app-gnome-x.y-1.scope/"
                 "snap.zoom-client.zoom-1.scope\n",
                 "snap.zoom-client"},
        FileCase{"SnapNameThatIsNone",
                 "0::/user.slice/user@1000.service/app.slice/snap.Bad!.app-1.scope\n" +
                     ("1:name=systemd:" + kAppUnitPath),
                 std::nullopt},
        FileCase{"SnapOnAnotherControllerIsNoSnap", "5:cpu:/snap.x.y\n0::" + kAppUnitPath + "\n",
                 "org.example.Meet"},
        FileCase{"Empty", "", std::nullopt}, FileCase{"Garbage", "no colons here\n", std::nullopt}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

struct FlatpakCase {
  const char* name;
  std::string keyFile;
  std::optional<std::string> id;
};

void PrintTo(const FlatpakCase& c, std::ostream* out) {
  *out << c.name;
}

class FlatpakInfo : public ::testing::TestWithParam<FlatpakCase> {};

TEST_P(FlatpakInfo, GivesTheNameAsTheKeyFileHoldsIt) {
  EXPECT_EQ(applicationIdFromFlatpakInfo(GetParam().keyFile), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlatpakInfo,
    ::testing::Values(
        FlatpakCase{"AsFlatpakWritesIt",
                    "[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop."
                    "Platform/x86_64/23.08\n\n[Instance]\ninstance-id=1234\n",
                    "org.mozilla.firefox"},
        FlatpakCase{"SpacesAroundTheEqualsSign", "[Application]\n  name =  org.a.b\n", "org.a.b"},
        FlatpakCase{"CommentsAndBlankLines",
                    "# made by hand\n\n[Application]\n#name=x.y\nname=a.b\n", "a.b"},
        FlatpakCase{"LastNameCounts", "[Application]\nname=first.one\nname=last.one\n", "last.one"},
        FlatpakCase{"GroupOpenedAgain",
                    "[Application]\nname=a.b\n[Instance]\nx=1\n[Application]\n"
                    "name=c.d\n",
                    "c.d"},
        FlatpakCase{"NameInAnotherGroup", "[Instance]\nname=a.b\n", std::nullopt},
        FlatpakCase{"RuntimeGroupWins", "[Application]\nname=a.b\n[Runtime]\nname=org.run.Time\n",
                    "org.run.Time"},
        FlatpakCase{"RuntimeGroupWithoutAName", "[Runtime]\nx=1\n[Application]\nname=a.b\n",
                    std::nullopt},
        FlatpakCase{"LocalizedKeyIsAnother", "[Application]\nname[fr]=a.b\n", std::nullopt},
        FlatpakCase{"Escapes", "[Application]\nname=a\\\\b.c\n", std::nullopt},
        FlatpakCase{"UnknownEscape", "[Application]\nname=a.b\\q\n", std::nullopt},
        FlatpakCase{"NoName", "[Application]\n", std::nullopt},
        FlatpakCase{"KeyBeforeAnyGroup", "name=a.b\n[Application]\nname=c.d\n", std::nullopt},
        FlatpakCase{"LineThatIsNothing", "[Application]\nname=a.b\njunk\n", std::nullopt},
        FlatpakCase{"UnclosedGroup", "[Application\nname=a.b\n", std::nullopt},
        FlatpakCase{"TextAfterTheGroup", "[Application] x\nname=a.b\n", std::nullopt},
        FlatpakCase{"NameThatIsNoId", "[Application]\nname=firefox\n", std::nullopt},
        FlatpakCase{"NameWithASpace", "[Application]\nname=org.a b\n", std::nullopt},
        FlatpakCase{"Empty", "", std::nullopt},
        // As GKeyFile reads lines and keys: each row's result is what g_key_file_get_string gives
        // for the file, checked as the portal checks an ID.
        FlatpakCase{"CarriageReturnsBeforeEachNewline", "[Application]\r\nname=org.x.Y\r\n",
                    "org.x.Y"},
        FlatpakCase{"CarriageReturnAtTheEnd", "[Application]\nname=org.x.Y\r", std::nullopt},
        FlatpakCase{"TwoCarriageReturns", "[Application]\nname=org.x.Y\r\r\n", std::nullopt},
        FlatpakCase{"SpaceAfterTheValue", "[Application]\nname=org.x.Y \n", std::nullopt},
        FlatpakCase{"BackslashAtTheEnd", "[Application]\nname=org.x.Y\\\n", "org.x.Y"},
        FlatpakCase{"LineReadUpToAZeroByte", std::string("[Application]\nname=org.x.Y\0junk\n", 32),
                    "org.x.Y"},
        FlatpakCase{"KeyWithABracketLater", "[Application]\nname=org.x.Y\n[Instance]\nk]=1\n",
                    std::nullopt},
        FlatpakCase{"KeyWithAnOpenLocale", "[Application]\nname=org.x.Y\nx[=1\n", std::nullopt},
        FlatpakCase{"KeyWithTextAfterItsLocale", "[Application]\nname=org.x.Y\nx[a]b=1\n",
                    std::nullopt},
        FlatpakCase{"KeysWithLocales", "[Application]\nname[sr@latin]=a.b\nx[]=1\nname=org.x.Y\n",
                    "org.x.Y"}),
    [](const ::testing::TestParamInfo<FlatpakCase>& info) { return std::string(info.param.name); });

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
  enum class Root { plain, flatpak, other } root;
  bool plainRootKnown;  // whether the tool knows its own root to hold no /.flatpak-info
  std::optional<std::string> controlGroups;
  std::optional<std::string> id;
  bool couldHave;
};

void PrintTo(const ProcessIdCase& c, std::ostream* out) {
  *out << c.name;
}

class ProcessIds : public ::testing::TestWithParam<ProcessIdCase> {};

const std::string kUnitScope =
    "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.Unit-1.scope\n";
const std::string kSessionScope = "0::/user.slice/user-1000.slice/session-2.scope\n";

TEST_P(ProcessIds, TheCheapTestNeverRulesOutAnIdTheLookupFinds) {
  const ProcessIdCase& c = GetParam();
  const testing::TemporaryTree tree;
  tree.directory("plain");
  tree.write("flatpak/.flatpak-info", "[Application]\nname=org.example.Flat\n");
  tree.directory("other");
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
  const std::optional<MountedDirectory> plainRoot =
      c.plainRootKnown ? mountedDirectory(AT_FDCWD, (tree.root() / "plain").c_str()) : std::nullopt;
  ASSERT_TRUE(!c.plainRootKnown || plainRoot);

  const std::optional<std::string> id = applicationIdOfProcess(
      *entry, PathOpener(FileDescriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                         std::nullopt));
  const bool couldHave = couldHaveApplicationId(*entry, plainRoot);
  EXPECT_EQ(id, c.id);
  EXPECT_EQ(couldHave, c.couldHave);
  EXPECT_TRUE(couldHave || !id) << "the cheap test ruled out an ID that the lookup finds";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessIds,
    ::testing::Values(
        ProcessIdCase{"UnitInThePlainRoot", ProcessIdCase::Root::plain, true, kUnitScope,
                      "org.example.Unit", true},
        ProcessIdCase{"SnapInThePlainRoot", ProcessIdCase::Root::plain, true,
                      "0::/user.slice/user@1000.service/app.slice/snap.vlc_beta.vlc-1.scope\n",
                      "snap.vlc_beta", true},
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
  void SetUp() override {
    TreeTest::SetUp();
    write("inside/file", "file");
  }

 protected:
  const fs::path inside_ = top_ / "inside";
};

// A recorder that no bundle encloses: its /.flatpak-info, read below its root with its rights,
// answers when it is there at all; else the unit its control groups name.
TEST_F(RecorderRoot, ApplicationIdComesFromTheFlatpakInfoInTheRootElseFromTheUnit) {
  const std::string flatpak = "[Application]\nname=org.example.Flat\n";
  const struct Case {
    const char* name;
    std::function<void()> make;  // makes inside/.flatpak-info
    std::optional<Credentials> rights;
    std::optional<std::string> owner;
  } cases[] = {
      {"Missing", [] {}, std::nullopt, "org.example.Unit"},
      {"File", [&] { write("inside/.flatpak-info", flatpak); }, std::nullopt, "org.example.Flat"},
      {"LinkFollowedInsideTheRoot",
       [&] {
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
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{65534, 65534, {}}, std::nullopt},
      {"ReadableToTheRecorder",
       [&] {
         write("inside/.flatpak-info", flatpak);
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{0, 0, {}}, "org.example.Flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rights && ::geteuid() != 0) continue;  // only root's rights reach past a recorder's
    std::error_code ignored;
    fs::remove_all(inside_ / ".flatpak-info", ignored);
    c.make();
    FakeProcessTable table;
    FakeProcessTable::Process process{"/file", inside_.string(), "", "/", c.rights};
    process.controlGroups =
        "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.Unit-1.scope\n";
    table.processes = {{1, process}};
    HeldFiles files;
    files.entries[1] = table.open(1);
    EXPECT_EQ(owningAppBundleId(1, files), c.owner);
  }
}

}  // namespace
}  // namespace audiosnap
