// The owner lookup through the Linux process files, over real directories and Info.plist files:
// an application's helper, the lookup that most recording processes of an application cost a
// poll; one bundle's list read and parsed; and the walk up the most nested bundles a path can
// name, each with the costliest list.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temporary_tree.h"
#include "inventory/inventory.h"
#include "platform/linux/application_id.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"
#include "property_list_samples.h"

namespace audiosnap::bench {
namespace {

using testing::TemporaryTree;

// About 1.5 kB, the identifier last, as a list of an IDE's keys puts it.
std::string listWithIdentifier(const std::string& identifier) {
  std::string body = "<dict>\n";
  for (int key = 0; key < 30; ++key) {
    body += "\t<key>ExampleKey" + std::to_string(key) + "</key>\n\t<string>value " +
            std::to_string(key) + "</string>\n";
  }
  body += "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n";
  return plist_fixtures::xmlPlist(body);
}

// A process that the poll confirmed and that shares the tool's root, as most do; in the control
// groups given, else in this one's.
class HelperProcess final : public ProcessEntry {
 public:
  explicit HelperProcess(std::string executable,
                         std::optional<std::string> controlGroups = std::nullopt)
      : executable_(std::move(executable)), controlGroups_(std::move(controlGroups)) {}
  std::int32_t executablePath(char* buffer, std::uint32_t size) override {
    return copy(executable_, buffer, size);
  }
  bool executableHidden() override { return false; }
  std::optional<std::string> commandName() override { return self_->commandName(); }
  std::optional<ExecutableFile> executableFile() override {
    struct stat status {};
    if (::stat(executable_.c_str(), &status) != 0) return std::nullopt;
    return ExecutableFile{{status.st_dev, status.st_ino}};
  }
  FileDescriptor openRoot() override {
    return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  std::int32_t rootPath(char* buffer, std::uint32_t size) override {
    return copy("/", buffer, size);
  }
  // As the tool reads them, from the status file of a process: this one's.
  std::optional<Credentials> credentials() override { return self_->credentials(); }
  std::optional<uid_t> effectiveUser() override { return self_->effectiveUser(); }
  std::optional<std::string> controlGroups() override {
    return controlGroups_ ? controlGroups_ : self_->controlGroups();
  }
  std::optional<std::string> mountInfo(std::size_t limit) override {
    return self_->mountInfo(limit);
  }
  std::optional<CapabilitySet> fileOverrides() override { return self_->fileOverrides(); }
  std::optional<FileIdentity> userNamespace() override { return self_->userNamespace(); }
  // The tool's own root, as for most processes.
  std::optional<MountedDirectory> rootDirectory() override { return self_->rootDirectory(); }

 private:
  static std::int32_t copy(const std::string& path, char* buffer, std::uint32_t size) {
    if (path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<std::int32_t>(path.size());
  }

  std::string executable_;
  std::optional<std::string> controlGroups_;
  std::unique_ptr<ProcessEntry> self_ = ProcProcessTable().open(::getpid());
};

// A helper two bundles deep, each bundle with its list: Example.app/Contents/Frameworks/
// Example Helper.app/Contents/MacOS/Example Helper.
void BM_OwnerLookup_HelperTwoBundlesDeep(benchmark::State& state) {
  const TemporaryTree tree;
  const std::filesystem::path outer = tree.root() / "Applications/Example.app";
  const std::filesystem::path helper = outer / "Contents/Frameworks/Example Helper.app";
  std::filesystem::create_directories(helper / "Contents/MacOS");
  std::ofstream(outer / "Contents/Info.plist") << listWithIdentifier("com.example.app");
  std::ofstream(helper / "Contents/Info.plist") << listWithIdentifier("com.example.app.helper");
  std::ofstream(helper / "Contents/MacOS/Example Helper");
  HeldProcesses held;
  held[1] = std::make_unique<HelperProcess>((helper / "Contents/MacOS/Example Helper").string());
  ProcProcessFiles views;
  HeldProcessFiles files(views, held);
  if (owningAppBundleId(1, files) != std::optional<std::string>("com.example.app")) {
    state.SkipWithError("the lookup did not find the outer bundle");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(owningAppBundleId(1, files));
}
BENCHMARK(BM_OwnerLookup_HelperTwoBundlesDeep);

// A recorder in no bundle whose systemd user unit claims an application ID, with the desktop
// entry of that ID in the first of the five applications folders, or in the last (as for an
// application installed in /usr/share), the user's home looked up each time as the tool does.
void BM_OwnerLookup_UnitWithDesktopEntry(benchmark::State& state, std::size_t folderOfEntry) {
  const TemporaryTree tree;
  std::vector<std::string> folders;
  for (int folder = 0; folder < 5; ++folder) {
    folders.push_back((tree.root() / ("share" + std::to_string(folder)) / "applications").string());
    std::filesystem::create_directories(folders.back());
  }
  // As a distribution's entry: a few translations of its name and comment.
  std::string entry = "[Desktop Entry]\nType=Application\nName=Meet\nExec=meet %U\n";
  for (const char* locale : {"de", "fr", "es", "it", "ja", "pt_BR", "ru", "zh_CN"}) {
    entry += "Name[" + std::string(locale) + "]=Meet\nComment[" + locale + "]=Video calls\n";
  }
  std::ofstream(folders[folderOfEntry] + "/org.example.Meet.desktop") << entry;
  std::ofstream(tree.root() / "meet");
  HeldProcesses held;
  held[1] = std::make_unique<HelperProcess>(
      (tree.root() / "meet").string(),
      "0::/user.slice/user-0.slice/user@0.service/app.slice/app-gnome-org.example.Meet-42.scope\n");
  ProcProcessFiles views([&](uid_t user) {
    benchmark::DoNotOptimize(homeOfUser(user));
    return folders;
  });
  HeldProcessFiles files(views, held);
  if (owningAppBundleId(1, files) != std::optional<std::string>("org.example.Meet")) {
    state.SkipWithError("the lookup did not find the unit's ID");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(owningAppBundleId(1, files));
}
BENCHMARK_CAPTURE(BM_OwnerLookup_UnitWithDesktopEntry, InTheFirstFolder, 0);
BENCHMARK_CAPTURE(BM_OwnerLookup_UnitWithDesktopEntry, InTheLastFolder, 4);

// One bundle's identifier through the bundle lookup: stat, open, read and parse.
void BM_BundleIdentifier(benchmark::State& state, Fixture (*make)()) {
  const Fixture fixture = make();
  if (!rightIdentifier(state, fixture)) return;
  const TemporaryTree tree;
  const std::filesystem::path bundle = tree.root() / "Example.app";
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << fixture.bytes;
  // No root entered: paths open in the tool's own view, as for a process that shares it.
  const PathOpener root;
  BundleBudget budget;
  for (auto _ : state) {
    budget.renew();
    // Nothing known: the list is read and parsed each time, as at its first lookup.
    KnownBundleLists known;
    PlistBundles bundles(root, budget, known);
    benchmark::DoNotOptimize(bundles.openBundle(bundle.string())->identifier());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes.size()));
}

// As many nested `a.app` directories below `top` as a path to an executable inside them fits in
// the path buffer, each with `list` as its Info.plist (hard links of one file) unless that is
// null; the path of an executable in the innermost one.
std::string nestedBundles(const std::filesystem::path& top, const std::string* list,
                          std::size_t& bundles) {
  const std::filesystem::path file = top / "list.plist";
  if (list != nullptr) std::ofstream(file, std::ios::binary) << *list;
  std::filesystem::path directory = top;
  bundles = 0;
  while (directory.string().size() + std::string_view("/a.app/Contents/Info.plist").size() + 8 <
         kExecutablePathBufferSize) {
    directory /= "a.app";
    std::filesystem::create_directories(directory / "Contents");
    if (list != nullptr) std::filesystem::create_hard_link(file, directory / "Contents/Info.plist");
    ++bundles;
  }
  std::ofstream(directory / "x", std::ios::binary);
  return (directory / "x").string();
}

// The owner lookup of one recording process whose path names as many nested bundles as fit in
// the path buffer, through the lookups the tool uses (the process's root entered): the most a
// single recording process can add to a poll, within the lookup's budget. With a list, every
// bundle has the same one, so the walk finds its identifier whichever bundles it reads; without,
// no bundle has an Info.plist and only the opens are left.
void ownerWalk(benchmark::State& state, const Fixture* fixture) {
  const TemporaryTree tree;
  std::size_t bundles = 0;
  HeldProcesses held;
  held[1] = std::make_unique<HelperProcess>(
      nestedBundles(tree.root(), fixture != nullptr ? &fixture->bytes : nullptr, bundles));
  ProcProcessFiles views;
  HeldProcessFiles files(views, held);
  if (owningAppBundleId(1, files) != (fixture != nullptr ? fixture->identifier : std::nullopt)) {
    state.SkipWithError("the walk did not find the lists' identifier");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(owningAppBundleId(1, files));
  }
  state.counters["bundles"] = static_cast<double>(bundles);
}

void BM_OwnerWalk_NestedBundles(benchmark::State& state, Fixture (*make)()) {
  const Fixture fixture = make();
  if (!rightIdentifier(state, fixture)) return;
  ownerWalk(state, &fixture);
}

void BM_OwnerWalk_NestedBundlesWithoutInfoPlist(benchmark::State& state) {
  ownerWalk(state, nullptr);
}

BENCHMARK_CAPTURE(BM_BundleIdentifier, TypicalXml, typicalXmlFixture);
BENCHMARK_CAPTURE(BM_BundleIdentifier, XmlCharacterReferences, xmlCharacterReferences);
BENCHMARK_CAPTURE(BM_BundleIdentifier, XmlControlReferences, xmlControlReferences);
BENCHMARK_CAPTURE(BM_BundleIdentifier, BinaryCyclingKeys, binaryCyclingKeys);
BENCHMARK_CAPTURE(BM_OwnerWalk_NestedBundles, TypicalXml, typicalXmlFixture);
BENCHMARK_CAPTURE(BM_OwnerWalk_NestedBundles, XmlCharacterReferences, xmlCharacterReferences);
BENCHMARK_CAPTURE(BM_OwnerWalk_NestedBundles, BinaryCyclingKeys, binaryCyclingKeys);
BENCHMARK(BM_OwnerWalk_NestedBundlesWithoutInfoPlist);

}  // namespace
}  // namespace audiosnap::bench
