/*
 * Keeps a path as one joined text plus the end offset of each component, so parents, prefixes and
 * extensions come from offsets without another search for slashes. Both members must change
 * together.
 */
#include "inventory/file_path.h"

namespace audiosnap {

std::optional<FilePath> FilePath::fromAbsolutePath(std::string_view bytes) {
  if (bytes.empty() || bytes.front() != '/') return std::nullopt;
  FilePath path;
  path.text_.reserve(bytes.size());
  std::size_t start = 0;
  // "/a//b/" becomes "/a/b" with ends 2 and 4: an empty stretch between slashes adds nothing.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('/', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) {
      path.text_.push_back('/');
      path.text_.append(bytes.data() + start, end - start);
      path.componentEnds_.push_back(path.text_.size());
    }
    start = end + 1;
  }
  if (path.text_.empty()) path.text_.push_back('/');
  return path;
}

FilePath FilePath::parent() const {
  FilePath copy = *this;
  copy.removeLastComponent();
  return copy;
}

void FilePath::removeLastComponent() {
  if (componentEnds_.empty()) return;
  componentEnds_.pop_back();
  // Length 1 keeps the root's slash.
  text_.resize(componentEnds_.empty() ? 1 : componentEnds_.back());
}

std::string_view FilePath::path() const {
  return text_;
}

std::string_view FilePath::pathExtension() const {
  if (componentEnds_.empty()) return {};
  return componentExtension(componentEnds_.size() - 1);
}

std::string_view FilePath::leadingPath(std::size_t count) const {
  // Zero has no end offset to look up. Other results view text_ and last only while it is
  // unchanged.
  if (count == 0) return "/";
  return std::string_view(text_).substr(0, componentEnds_[count - 1]);
}

std::string_view FilePath::componentExtension(std::size_t index) const {
  const std::size_t slash = index == 0 ? 0 : componentEnds_[index - 1];
  const std::string_view name =
      std::string_view(text_).substr(slash + 1, componentEnds_[index] - slash - 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace audiosnap
