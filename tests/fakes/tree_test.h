// The gtest fixture that gives each test a temporary tree of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/temporary_tree.h"

namespace audiosnap::testing {

// A test with a temporary tree of its own, at top_.
class TreeTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_FALSE(top_.empty()) << "no temporary directory could be made"; }

  std::filesystem::path write(const std::string& relative, const std::string& contents,
                              std::filesystem::perms mode = std::filesystem::perms(0644)) const {
    return tree_.write(relative, contents, mode);
  }
  std::filesystem::path directory(const std::string& relative) const {
    return tree_.directory(relative);
  }

  const TemporaryTree tree_;
  const std::filesystem::path top_ = tree_.root();
};

}  // namespace audiosnap::testing
