#pragma once

namespace audiosnap {

// Claims descriptors 0, 1 and 2 before anything else opens a file, so that no pipe or socket of
// the tool's (the sound server's client library makes a wakeup pipe at start) can land on them:
// a closed one is opened on /dev/null (standard input for writing only, so that reading it still
// fails). Whether standard output was open at start is kept, since a tool started without one has
// nobody to write for.
class StandardDescriptors {
 public:
  enum class StandardError { keep, discard };

  explicit StandardDescriptors(StandardError standardError);

  bool outputWasOpen() const { return outputWasOpen_; }

 private:
  bool outputWasOpen_;
};

}  // namespace audiosnap
