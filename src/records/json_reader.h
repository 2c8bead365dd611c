#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

enum class JsonKind { object, array, string, number, boolean, null, none };

// "an object", "a string", ...: for messages.
std::string_view describeKind(JsonKind kind);

// A strict RFC 8259 reader over one UTF-8 text, pulled value by value. It builds nothing: a
// caller asks for the values it wants and skips the others. Refused: ill-formed UTF-8, unknown
// or malformed escapes, escapes of a lone surrogate (they name no character, so no text could
// keep them), control characters in strings, leading zeros, trailing commas, truncated input and
// anything but white space after the value. Containers nest at most kMaxDepth deep (RFC 8259
// lets a reader limit nesting); deeper input is refused, and nothing recurses, so no line can
// exhaust the stack.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 512;

  // Where the reader stands, to come back later to a value that was skipped.
  struct Bookmark {
    std::size_t position = 0;
    int depth = 0;
    bool firstInContainer = false;
  };

  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // After the first failure every reading call returns false, and that failure stays.
  bool failed() const { return error_.kind != ReadError::Kind::none; }
  const ReadError& error() const { return error_; }
  ReadError& error() { return error_; }

  Bookmark bookmark() const { return {position_, depth_, firstInContainer_}; }
  void returnTo(const Bookmark& bookmark) {
    position_ = bookmark.position;
    depth_ = bookmark.depth;
    firstInContainer_ = bookmark.firstInContainer;
  }

  // The kind of the value ahead, after skipping white space; none when no value can start here
  // (the reading call that follows reports why).
  JsonKind peekKind();

  [[nodiscard]] bool beginObject();
  // True with the member's name when another member follows; the reader then stands at its
  // value, which the caller must read or skip. False at the end of the object or on a failure.
  // The name stays valid until the next call.
  [[nodiscard]] bool nextMember(std::string_view& name);

  [[nodiscard]] bool beginArray();
  // True when another element follows; false at the end of the array or on a failure.
  [[nodiscard]] bool nextElement();

  [[nodiscard]] bool readString(std::string& text);
  [[nodiscard]] bool readBool(bool& value);
  [[nodiscard]] bool readNull();

  enum class IntegerFit { fits, notAnInteger, outOfRange };
  // Reads a number; `value` is set when it is an integer within [min, max]. A number with a
  // fraction or an exponent is no integer, even when its value is integral ("1.0", "1e3").
  [[nodiscard]] bool readInteger(std::int64_t min, std::int64_t max, std::int64_t& value,
                                 IntegerFit& fit);

  // Skips one value of any kind, checking it completely, without recursion.
  [[nodiscard]] bool skipValue();

  // Succeeds when nothing but white space is left.
  [[nodiscard]] bool finishText();

  void failSyntax(std::string_view reason);
  void failMember(std::string_view member, std::string_view reason);

 private:
  bool atEnd() const { return position_ >= text_.size(); }
  char current() const { return text_[position_]; }
  void skipWhiteSpace();
  bool expect(char expected, std::string_view reason);
  bool enterContainer();
  // Reads the string ahead; with `decoded`, its text goes there, otherwise it is only checked.
  bool scanString(std::string* decoded);
  bool scanEscape(std::string* decoded);
  bool scanHexQuad(unsigned& codeUnit);
  bool scanNumber(bool& integral, bool& negative, std::uint64_t& magnitude, bool& overflow);
  bool scanLiteral(std::string_view literal);
  bool failUnexpected(std::string_view expected);

  std::string_view text_;
  std::size_t position_ = 0;
  int depth_ = 0;
  bool firstInContainer_ = false;
  // Holds a member name that had escapes in it; untouched (and unallocated) otherwise.
  std::string nameBuffer_;
  ReadError error_;
};

}  // namespace audiosnap
