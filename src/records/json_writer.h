#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audiosnap/records/coding_keys.h"

namespace audiosnap {

// A compact JSON writer with the keyed operations that the records use to write themselves.
// Every operation returns false when it fails; the only failure is a text that is not valid
// UTF-8, so whatever the writer produced when all operations succeeded is valid UTF-8 JSON with
// no line break in it.
//
// Each token asks once for room for its widest form and is then written with plain stores; a
// writer reserved for the line it writes never reallocates.
class JsonWriter {
 public:
  [[nodiscard]] bool beginObject();
  [[nodiscard]] bool endObject();

  template <class Key>
  [[nodiscard]] bool writeInt32(Key key, std::int32_t value) {
    writeKey(stringValue(key));
    writeInteger(value);
    return true;
  }

  template <class Key>
  [[nodiscard]] bool writeInt64(Key key, std::int64_t value) {
    writeKey(stringValue(key));
    writeInteger(value);
    return true;
  }

  template <class Key>
  [[nodiscard]] bool writeText(Key key, std::string_view text) {
    writeKey(stringValue(key));
    return writeString(text);
  }

  // An absent text writes nothing at all: no key, no null.
  template <class Key>
  [[nodiscard]] bool writeOptionalText(Key key, const std::optional<std::string>& text) {
    return !text.has_value() || writeText(key, *text);
  }

  template <class Key>
  [[nodiscard]] bool writeBool(Key key, bool value) {
    writeKey(stringValue(key));
    writeRaw(value ? std::string_view("true") : std::string_view("false"));
    return true;
  }

  // Each element writes itself with its own encode(JsonWriter&).
  template <class Key, class Record>
  [[nodiscard]] bool writeList(Key key, const std::vector<Record>& records) {
    writeKey(stringValue(key));
    writeRaw("[");
    firstInContainer_ = true;
    for (const Record& record : records) {
      if (!record.encode(*this)) return false;
    }
    closeContainer(']');
    return true;
  }

  // Fixed ASCII words, which need no escaping, as a list of strings.
  template <class Key>
  [[nodiscard]] bool writeWordList(Key key, std::span<const std::string_view> words) {
    writeKey(stringValue(key));
    writeRaw("[");
    firstInContainer_ = true;
    for (const std::string_view word : words) writeWord(word);
    closeContainer(']');
    return true;
  }

  // Room for `bytes` of output in all.
  void reserve(std::size_t bytes);

  // Starts a new value from nothing, keeping the room, for callers that write many lines.
  void clear() {
    length_ = 0;
    firstInContainer_ = true;
    afterKey_ = false;
  }

  std::string_view output() const { return {buffer_.get(), length_}; }

  // A copy of the output, with room for one more byte (the line feed a caller appends). The
  // writer keeps its own buffer, which a string cannot adopt.
  std::string copyOutput() const;

 private:
  char* room(std::size_t bytes) {
    if (capacity_ - length_ < bytes) grow(bytes);
    return buffer_.get() + length_;
  }
  void commit(const char* end) { length_ = static_cast<std::size_t>(end - buffer_.get()); }
  void grow(std::size_t bytes);

  void writeRaw(std::string_view bytes);
  void closeContainer(char bracket);
  void writeKey(std::string_view key);
  void writeInteger(std::int64_t value);
  [[nodiscard]] bool writeString(std::string_view text);
  void writeWord(std::string_view word);

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  bool firstInContainer_ = true;
  bool afterKey_ = false;
};

}  // namespace audiosnap
