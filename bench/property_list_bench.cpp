// The Info.plist reader on a typical bundle's list and on the costliest lists that fit in the size
// limit, in memory and through the bundle lookup (the file read included), and the owner walk up
// the most nested bundles a path can name, each with the costliest list.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/inventory.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"
#include "platform/linux/property_list.h"
#include "property_list_fixtures.h"

namespace audiosnap::bench {
namespace {

using namespace plist_fixtures;

// The keys of an application's Info.plist as an IDE writes them, about 2 kB.
std::string typicalXml() {
  std::string body =
      "<dict>\n"
      "\t<key>BuildMachineOSBuild</key>\n\t<string>23C71</string>\n"
      "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
      "\t<key>CFBundleDisplayName</key>\n\t<string>Example Meeting</string>\n"
      "\t<key>CFBundleDocumentTypes</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>CFBundleTypeName</key>\n\t\t\t<string>Recording</string>\n"
      "\t\t\t<key>CFBundleTypeRole</key>\n\t\t\t<string>Viewer</string>\n"
      "\t\t\t<key>LSItemContentTypes</key>\n\t\t\t<array>\n"
      "\t\t\t\t<string>public.audio</string>\n\t\t\t</array>\n\t\t</dict>\n\t</array>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>Example Meeting</string>\n"
      "\t<key>CFBundleIconFile</key>\n\t<string>AppIcon</string>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.meeting</string>\n"
      "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
      "\t<key>CFBundleName</key>\n\t<string>Example Meeting</string>\n"
      "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>5.17.2</string>\n"
      "\t<key>CFBundleSupportedPlatforms</key>\n\t<array>\n\t\t<string>MacOSX</string>\n"
      "\t</array>\n"
      "\t<key>CFBundleURLTypes</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>CFBundleURLName</key>\n\t\t\t<string>com.example.meeting</string>\n"
      "\t\t\t<key>CFBundleURLSchemes</key>\n\t\t\t<array>\n"
      "\t\t\t\t<string>examplemeeting</string>\n\t\t\t</array>\n\t\t</dict>\n\t</array>\n"
      "\t<key>CFBundleVersion</key>\n\t<string>5.17.2.3046</string>\n"
      "\t<key>DTCompiler</key>\n\t<string>com.apple.compilers.llvm.clang.1_0</string>\n"
      "\t<key>DTPlatformBuild</key>\n\t<string></string>\n"
      "\t<key>DTSDKName</key>\n\t<string>macosx14.2</string>\n"
      "\t<key>DTXcode</key>\n\t<string>1520</string>\n"
      "\t<key>LSApplicationCategoryType</key>\n"
      "\t<string>public.app-category.business</string>\n"
      "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n"
      "\t<key>NSCameraUsageDescription</key>\n"
      "\t<string>The camera is used for video in meetings.</string>\n"
      "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
      "\t<key>NSHumanReadableCopyright</key>\n"
      "\t<string>Copyright &#169; 2024 Example Inc. All rights reserved.</string>\n"
      "\t<key>NSMicrophoneUsageDescription</key>\n"
      "\t<string>The microphone is used for audio in meetings.</string>\n"
      "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
      "\t<key>NSSupportsAutomaticTermination</key>\n\t<false/>\n"
      "</dict>";
  return xmlPlist(body);
}

// The same dictionary's 28 top-level entries in binary form, nested values as short strings.
std::string typicalBinary() {
  const char* const names[] = {"BuildMachineOSBuild",
                               "CFBundleDevelopmentRegion",
                               "CFBundleDisplayName",
                               "CFBundleDocumentTypes",
                               "CFBundleExecutable",
                               "CFBundleIconFile",
                               "CFBundleIdentifier",
                               "CFBundleInfoDictionaryVersion",
                               "CFBundleName",
                               "CFBundlePackageType",
                               "CFBundleShortVersionString",
                               "CFBundleSupportedPlatforms",
                               "CFBundleURLTypes",
                               "CFBundleVersion",
                               "DTCompiler",
                               "DTPlatformBuild",
                               "DTSDKName",
                               "DTXcode",
                               "LSApplicationCategoryType",
                               "LSMinimumSystemVersion",
                               "NSCameraUsageDescription",
                               "NSHighResolutionCapable",
                               "NSHumanReadableCopyright",
                               "NSMicrophoneUsageDescription",
                               "NSPrincipalClass",
                               "NSSupportsAutomaticTermination",
                               "LSUIElement",
                               "NSAppleScriptEnabled"};
  BinaryList list;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> values;
  list.objects.emplace_back();
  for (const char* name : names) {
    keys.push_back(list.objects.size());
    list.objects.push_back(ascii(name));
    values.push_back(list.objects.size());
    list.objects.push_back(std::strcmp(name, "CFBundleIdentifier") == 0
                               ? ascii("com.example.meeting")
                               : ascii(std::string("value of ") + name));
  }
  list.objects[0] = dictionary(keys, values);
  list.offsetWidth = 2;
  return list.bytes();
}

struct Fixture {
  std::string bytes;
  std::optional<std::string> identifier;
};

Fixture typicalXmlFixture() {
  return {typicalXml(), "com.example.meeting"};
}

Fixture typicalBinaryFixture() {
  return {typicalBinary(), "com.example.meeting"};
}

Fixture mostAsciiKeys() {
  return {mostKeys().bytes(), "after.many.keys"};
}

Fixture mostUtf16Keys() {
  return {mostKeys(true).bytes(), "after.many.keys"};
}

// Key references that miss the reader's cache of recent verdicts on every entry.
Fixture binaryCyclingKeys() {
  return {cyclingKeys(512, (kMaxInfoPlistBytes - 4000) / 4).bytes(), "cycling.keys"};
}

Fixture binaryDeepArrays() {
  return {identifierBesideDeepArrays().bytes(), "beside.deep"};
}

// The longest UTF-16 identifier that fits, all surrogate pairs: far past the identifier bound.
Fixture longestUtf16Identifier() {
  const std::size_t pairs = (kMaxInfoPlistBytes - 100) / 4;
  std::u16string text;
  for (std::size_t i = 0; i < pairs; ++i) text += u"\U0001F600";
  return {identifierList(utf16(text)).bytes(), std::nullopt};
}

Fixture xmlDeepestNesting() {
  return {deepestXml(), "deep.xml"};
}

Fixture xmlOpenTags() {
  return {std::string(kXmlHead) + repeat("<array>", (kMaxInfoPlistBytes - kXmlHead.size()) / 7),
          std::nullopt};
}

// The longest identifier made of character references, each to a character beyond the BMP: far
// past the identifier bound.
Fixture xmlCharacterReferences() {
  const std::string head = "<dict><key>CFBundleIdentifier</key><string>";
  const std::string tail = "</string></dict>";
  const std::size_t count = (kMaxInfoPlistBytes - head.size() - tail.size()) / 9;
  return {head + repeat("&#x1F600;", count) + tail, std::nullopt};
}

// The most references that fit: each of four bytes, to a control character.
Fixture xmlControlReferences() {
  const std::string head = "<dict><key>CFBundleIdentifier</key><string>";
  const std::string tail = "</string></dict>";
  const std::size_t count = (kMaxInfoPlistBytes - head.size() - tail.size()) / 4;
  return {head + repeat("&#1;", count) + tail, std::nullopt};
}

// The typical list as UTF-16, which is read through a transcoding.
Fixture typicalXmlUtf16() {
  std::string text = typicalXml();
  text.replace(text.find("UTF-8"), 5, "UTF-16");
  std::string bytes = "\xFF\xFE";
  for (const char c : text) bytes += std::string{c, '\0'};
  return {bytes, "com.example.meeting"};
}

// The most top-level entries: empty keys with empty values, then the identifier.
Fixture xmlMostEntries() {
  const std::string tail = "<key>CFBundleIdentifier</key><string>last</string></dict>";
  return {"<dict>" + repeat("<key/><true/>", (kMaxInfoPlistBytes - 6 - tail.size()) / 13) + tail,
          "last"};
}

bool rightIdentifier(benchmark::State& state, const Fixture& fixture) {
  if (fixture.bytes.size() > kMaxInfoPlistBytes ||
      bundleIdentifierFromPropertyList(fixture.bytes) != fixture.identifier) {
    state.SkipWithError("the list did not give the expected identifier");
    return false;
  }
  return true;
}

void BM_PropertyList(benchmark::State& state, Fixture (*make)()) {
  const Fixture fixture = make();
  if (!rightIdentifier(state, fixture)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bundleIdentifierFromPropertyList(fixture.bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes.size()));
}

// A temporary directory, removed with everything in it.
class TemporaryTree {
 public:
  TemporaryTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "audiosnap-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~TemporaryTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// One bundle's identifier through the bundle lookup: stat, open, read and parse.
void BM_BundleIdentifier(benchmark::State& state, Fixture (*make)()) {
  const Fixture fixture = make();
  if (!rightIdentifier(state, fixture)) return;
  const TemporaryTree tree;
  const std::filesystem::path bundle = tree.root() / "Example.app";
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << fixture.bytes;
  // No root entered: paths open in the tool's own view, as for a process that shares it.
  const ProcessRoot root;
  BundleBudget budget;
  PlistBundles bundles(root, budget);
  for (auto _ : state) {
    budget.renew();
    benchmark::DoNotOptimize(bundles.openBundle(bundle.string())->identifier());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes.size()));
}

// A recording process that the poll confirmed, running `executable` in the tool's own root: the
// lookup opens that root, enters it and finds the executable there, as it does for most processes.
class ConfirmedProcess final : public ConfirmedProcesses, public ProcessEntry {
 public:
  explicit ConfirmedProcess(std::string executable) : executable_(std::move(executable)) {}
  ProcessEntry* confirmedProcess(std::int32_t) override { return this; }
  std::int32_t executablePath(char* buffer, std::uint32_t size) override {
    if (executable_.size() >= size) return 0;
    std::memcpy(buffer, executable_.c_str(), executable_.size() + 1);
    return static_cast<std::int32_t>(executable_.size());
  }
  std::optional<ExecutableFile> executableFile() override {
    struct stat status {};
    if (::stat(executable_.c_str(), &status) != 0) return std::nullopt;
    return ExecutableFile{{status.st_dev, status.st_ino}};
  }
  FileDescriptor openRoot() override {
    return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  // As the tool reads them, from the status file of a process: this one's.
  std::optional<Credentials> credentials() override { return self_->credentials(); }
  std::optional<uid_t> effectiveUser() override { return self_->effectiveUser(); }
  // The tool's own root, as for most processes.
  std::optional<MountedDirectory> rootDirectory() override { return self_->rootDirectory(); }
  std::int32_t rootPath(char* buffer, std::uint32_t size) override {
    if (size < 2) return 0;
    std::memcpy(buffer, "/", 2);
    return 1;
  }

 private:
  std::string executable_;
  std::unique_ptr<ProcessEntry> self_ = ProcProcessTable().open(::getpid());
};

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
  ConfirmedProcess process(
      nestedBundles(tree.root(), fixture != nullptr ? &fixture->bytes : nullptr, bundles));
  ProcProcessFiles files(process);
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

BENCHMARK_CAPTURE(BM_PropertyList, TypicalXml, typicalXmlFixture);
BENCHMARK_CAPTURE(BM_PropertyList, TypicalBinary, typicalBinaryFixture);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryMostAsciiKeys, mostAsciiKeys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryMostUtf16Keys, mostUtf16Keys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryCyclingKeys, binaryCyclingKeys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryDeepArrays, binaryDeepArrays);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryLongestUtf16Identifier, longestUtf16Identifier);
BENCHMARK_CAPTURE(BM_PropertyList, XmlDeepestNesting, xmlDeepestNesting);
BENCHMARK_CAPTURE(BM_PropertyList, XmlOpenTags, xmlOpenTags);
BENCHMARK_CAPTURE(BM_PropertyList, XmlCharacterReferences, xmlCharacterReferences);
BENCHMARK_CAPTURE(BM_PropertyList, XmlControlReferences, xmlControlReferences);
BENCHMARK_CAPTURE(BM_PropertyList, TypicalXmlUtf16, typicalXmlUtf16);
BENCHMARK_CAPTURE(BM_PropertyList, XmlMostEntries, xmlMostEntries);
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
