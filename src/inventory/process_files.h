#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace audiosnap {

// The room that the owner lookup gives a view for its executable's path and the zero byte after
// it: the size of the buffer that the path lookup of the home platform fills.
constexpr std::uint32_t kExecutablePathBufferSize = 4096;

// An opened bundle; the platform's handle is released when this object goes.
class Bundle {
 public:
  virtual ~Bundle() = default;

  // The bundle's identifier as valid UTF-8 (the empty text included), or none.
  virtual std::optional<std::string> identifier() = 0;
};

// The files of one process as the owner lookup reads them: the path of its executable and the
// bundles on that path, both in the one view of the file system to which the path belongs.
// Whatever the platform opens for the process (its root, what one lookup may spend) belongs to
// the view and is released with it.
class ProcessFileView {
 public:
  virtual ~ProcessFileView() = default;

  // Above zero: `buffer` holds the bytes of the absolute path followed by a zero byte, all within
  // bufferSize bytes. They need not be valid UTF-8: they name the file as the filesystem does.
  // Zero or below: there is no path.
  virtual std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) = 0;

  // The bundle at an absolute directory path of this view, or null when no bundle opens there.
  virtual std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) = 0;

  // The owner a platform knows for the process other than by its bundles, asked only when no
  // bundle around its executable yields an identifier: on Linux the desktop application ID that
  // applications get in place of bundles. Valid UTF-8, or none; none where a platform has no such
  // owner, as macOS, where the bundles are the applications.
  virtual std::optional<std::string> applicationId() { return std::nullopt; }
};

class ProcessFiles {
 public:
  virtual ~ProcessFiles() = default;

  // The view of the process with this pid, or null when the process cannot be opened. A view is
  // used within the poll that opened it and goes before that poll ends.
  virtual std::unique_ptr<ProcessFileView> open(std::int32_t pid) = 0;
};

}  // namespace audiosnap
