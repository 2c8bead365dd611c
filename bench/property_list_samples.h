// Info.plist lists for the benchmarks of the property list reader: a typical bundle's list and
// the costliest lists that fit in the size limit, each with the identifier it must give.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "property_list/property_list.h"
#include "property_list_fixtures.h"

namespace audiosnap::bench {

using namespace plist_fixtures;

// The keys of an application's Info.plist as an IDE writes them, about 2 kB.
inline std::string typicalXml() {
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
  // The wrapped text has to contain "UTF-8", which typicalXmlUtf16 looks for and replaces.
  return xmlPlist(body);
}

// The same dictionary's 28 top-level entries in binary form, nested values as short strings.
inline std::string typicalBinary() {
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
  // Slot 0 is held for the dictionary, which can only be built once the positions of its keys and
  // values are known.
  list.objects.emplace_back();
  for (const char* name : names) {
    // The size before the push is the index the new object will get. The first name becomes object
    // 1 and its value object 2; CFBundleIdentifier, the seventh name, becomes object 13 and its
    // value object 14.
    keys.push_back(list.objects.size());
    list.objects.push_back(ascii(name));
    values.push_back(list.objects.size());
    list.objects.push_back(std::strcmp(name, "CFBundleIdentifier") == 0
                               ? ascii("com.example.meeting")
                               : ascii(std::string("value of ") + name));
  }
  // The two vectors run in parallel: the key at one position belongs to the value at the same
  // position.
  list.objects[0] = dictionary(keys, values);
  // The 57 objects take far more than 255 bytes, so one-byte offsets could not reach the later
  // ones, while two bytes are ample.
  list.offsetWidth = 2;
  return list.bytes();
}

// A list together with the answer the reader must give for it. An empty identifier means that the
// reader has to give none, so such a fixture times a refusal and not a successful lookup.
struct Fixture {
  // Raw bytes that may include zeros, as in the UTF-16 list, so use the string's size and write it
  // to files in binary mode.
  std::string bytes;
  std::optional<std::string> identifier;
};

inline Fixture typicalXmlFixture() {
  return {typicalXml(), "com.example.meeting"};
}

inline Fixture typicalBinaryFixture() {
  return {typicalBinary(), "com.example.meeting"};
}

inline Fixture mostAsciiKeys() {
  return {mostKeys().bytes(), "after.many.keys"};
}

inline Fixture mostUtf16Keys() {
  return {mostKeys(true).bytes(), "after.many.keys"};
}

// Key references that miss the reader's cache of recent verdicts on every entry.
inline Fixture binaryCyclingKeys() {
  // The second argument is derived from the size limit, so this list grows with the limit;
  // rightIdentifier reports it if the result no longer fits.
  return {cyclingKeys(512, (kMaxInfoPlistBytes - 4000) / 4).bytes(), "cycling.keys"};
}

inline Fixture binaryDeepArrays() {
  return {identifierBesideDeepArrays().bytes(), "beside.deep"};
}

// The longest UTF-16 identifier that fits, all surrogate pairs: far past the identifier bound.
inline Fixture longestUtf16Identifier() {
  // Each pair is two UTF-16 units, four bytes, and 100 bytes are left for the rest of the list. A
  // limit of 1,000,100 bytes would give 250,000 pairs.
  const std::size_t pairs = (kMaxInfoPlistBytes - 100) / 4;
  std::u16string text;
  for (std::size_t i = 0; i < pairs; ++i) text += u"\U0001F600";
  return {identifierList(utf16(text)).bytes(), std::nullopt};
}

inline Fixture xmlDeepestNesting() {
  return {deepestXml(), "deep.xml"};
}

inline Fixture xmlOpenTags() {
  // The tag is seven bytes long, and the division rounds down, so the text stays within the limit.
  // No array is ever closed, so the list is malformed and must give no identifier.
  return {std::string(kXmlHead) + repeat("<array>", (kMaxInfoPlistBytes - kXmlHead.size()) / 7),
          std::nullopt};
}

// The longest identifier made of character references, each to a character beyond the BMP: far
// past the identifier bound.
inline Fixture xmlCharacterReferences() {
  // There is no XML declaration or plist element around the dictionary, which leaves more of the
  // limit for references.
  const std::string head = "<dict><key>CFBundleIdentifier</key><string>";
  const std::string tail = "</string></dict>";
  // Nine is the length of one reference. Head and tail take 59 bytes, so a limit of 1000 would
  // leave 941 bytes, room for 104 references and a list of 995 bytes.
  const std::size_t count = (kMaxInfoPlistBytes - head.size() - tail.size()) / 9;
  return {head + repeat("&#x1F600;", count) + tail, std::nullopt};
}

// The most references that fit: each of four bytes, to the one control character below ten that
// XML takes, the tab.
inline Fixture xmlControlReferences() {
  const std::string head = "<dict><key>CFBundleIdentifier</key><string>";
  const std::string tail = "</string></dict>";
  // With four bytes to a reference, a limit of 1000 would hold 235 of them, against 104 of the
  // longer ones in xmlCharacterReferences.
  const std::size_t count = (kMaxInfoPlistBytes - head.size() - tail.size()) / 4;
  return {head + repeat("&#9;", count) + tail, std::nullopt};
}

// The typical list as UTF-16, which is read through a transcoding.
inline Fixture typicalXmlUtf16() {
  std::string text = typicalXml();
  // The declaration must name the encoding the bytes really have. If "UTF-8" were not found,
  // replace would throw std::out_of_range.
  text.replace(text.find("UTF-8"), 5, "UTF-16");
  // The byte order mark for little-endian UTF-16, so the low byte of each unit comes first below.
  std::string bytes = "\xFF\xFE";
  // '<' becomes the bytes 3C 00. This holds only for ASCII, since each byte of a longer UTF-8
  // sequence would turn into a character of its own. The braces matter too: they make a string of
  // these two characters, where parentheses would mean a count and a fill character.
  for (const char c : text) bytes += std::string{c, '\0'};
  return {bytes, "com.example.meeting"};
}

// The most top-level entries: empty keys with empty values, then the identifier.
inline Fixture xmlMostEntries() {
  // The identifier comes last, so the reader has to get past every filler entry before it finds
  // it.
  const std::string tail = "<key>CFBundleIdentifier</key><string>last</string></dict>";
  // Six bytes are the opening tag and 13 one filler entry. The tail is 57 bytes, so a limit of
  // 1000 would give 72 fillers and a list of 999 bytes.
  return {"<dict>" + repeat("<key/><true/>", (kMaxInfoPlistBytes - 6 - tail.size()) / 13) + tail,
          "last"};
}

// Benchmarks call this once before timing and must return when it gives false, because
// SkipWithError marks the run as failed without leaving the calling function.
inline bool rightIdentifier(benchmark::State& state, const Fixture& fixture) {
  // A list of exactly the limit is accepted, and a larger one is rejected without being parsed.
  // Comparing the optionals also covers refusals: where none is expected, any identifier, even an
  // empty string, counts as a mismatch.
  if (fixture.bytes.size() > kMaxInfoPlistBytes ||
      bundleIdentifierFromPropertyList(fixture.bytes) != fixture.identifier) {
    state.SkipWithError("the list did not give the expected identifier");
    return false;
  }
  return true;
}

}  // namespace audiosnap::bench
