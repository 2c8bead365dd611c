#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audiosnap {

// An absolute file path as a list of components, so that every step to the parent removes
// exactly one component and the walk up always ends at the root. It holds the path's bytes as
// they are, valid UTF-8 or not: only '/' separates components. Empty components ("//") are
// dropped; "." and ".." are kept as they are, never resolved.
class FilePath {
 public:
  // None for a path that is not absolute (empty or relative): its walk would never reach the
  // root.
  static std::optional<FilePath> fromAbsolutePath(std::string_view bytes);

  bool isRoot() const { return componentEnds_.empty(); }
  FilePath parent() const;
  void removeLastComponent();

  // "/" for the root and only for it.
  std::string_view path() const;

  // The bytes after the last dot of the last component; empty when it has none, when its only dot
  // is its first character, or when it ends in a dot.
  std::string_view pathExtension() const;

  // For a walk from the root down: the directories on the path are leadingPath(1) to
  // leadingPath(componentCount()), and the extension of the last component of leadingPath(n) is
  // componentExtension(n - 1).
  std::size_t componentCount() const { return componentEnds_.size(); }
  // The path of the first `count` components ("/" for none); `count` at most componentCount().
  std::string_view leadingPath(std::size_t count) const;
  // As pathExtension, for the component at `index` (0 is the outermost).
  std::string_view componentExtension(std::size_t index) const;

 private:
  FilePath() = default;

  std::string text_;  // "/a/b/c": components joined, each preceded by one slash
  std::vector<std::size_t> componentEnds_;
};

}  // namespace audiosnap
