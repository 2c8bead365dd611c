#pragma once

#include <cstddef>
#include <string>

namespace audiosnap {

// Why a text could not be read. A syntax error names the byte offset where the text stopped being
// JSON; a member error names the record member by its path ("processes[2].pid") and says what was
// wrong with it (missing, null, another kind, out of range, given twice).
struct ReadError {
  enum class Kind { none, syntax, member };

  Kind kind = Kind::none;
  std::size_t offset = 0;
  std::string member;
  std::string reason;

  // "byte 17: expected ':' after a member name" or "processes[2].pid: missing".
  std::string describe() const;
};

}  // namespace audiosnap
