/*
 * Words a read failure: syntax errors by byte offset, member errors by path, as in
 * `processes[2].pid: missing`.
 */
#include "audiosnap/records/read_error.h"

namespace audiosnap {

std::string ReadError::describe() const {
  switch (kind) {
    case Kind::none:
      return "no error";
    case Kind::syntax:
      return "byte " + std::to_string(offset) + ": " + reason;
    case Kind::member:
      return member.empty() ? reason : member + ": " + reason;
  }
  return reason;
}

}  // namespace audiosnap
