#pragma once

#include <cstddef>
#include <string>

namespace audiosnap {

// A bundle's Info.plist is a few kilobytes; a larger one is not read.
constexpr std::size_t kMaxInfoPlistBytes = 1024 * 1024;

// What reading one file of a bundle gave: its bytes, no such file, or a file that is there but
// is not read (refused, unreadable, too large).
enum class ListFileRead { contents, missing, unusable };

// A bundle's list is Contents/Info.plist or, in a flat bundle that has none, Info.plist at its
// top. Only a first file that is missing lets the second answer: a bundle whose
// Contents/Info.plist is there but refused has no list, rather than one the bundle does not use.
// `readFile(path, contents)` reads one file the platform's way and gives a ListFileRead.
template <typename ReadFile>
ListFileRead readBundleInfoList(const std::string& directoryPath, ReadFile&& readFile,
                                std::string& contents) {
  const ListFileRead inContents = readFile(directoryPath + "/Contents/Info.plist", contents);
  if (inContents != ListFileRead::missing) return inContents;
  return readFile(directoryPath + "/Info.plist", contents);
}

}  // namespace audiosnap
