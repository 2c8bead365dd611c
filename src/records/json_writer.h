#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/coding_keys.h"

namespace audiosnap {

// A compact JSON writer with the keyed operations that the records use to write themselves.
// Every operation returns false when it fails; the only failure is a text that is not valid
// UTF-8, so whatever the writer produced when all operations succeeded is valid UTF-8 JSON with
// no line break in it.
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
    beginValue();
    output_.append(value ? "true" : "false");
    return true;
  }

  // Each element writes itself with its own encode(JsonWriter&).
  template <class Key, class Record>
  [[nodiscard]] bool writeList(Key key, const std::vector<Record>& records) {
    writeKey(stringValue(key));
    beginValue();
    output_.push_back('[');
    firstInContainer_ = true;
    for (const Record& record : records) {
      if (!record.encode(*this)) return false;
    }
    output_.push_back(']');
    firstInContainer_ = false;
    return true;
  }

  const std::string& output() const { return output_; }
  std::string takeOutput() { return std::move(output_); }

 private:
  void beginValue();
  void writeKey(std::string_view key);
  void writeInteger(std::int64_t value);
  [[nodiscard]] bool writeString(std::string_view text);

  std::string output_;
  bool firstInContainer_ = true;
  bool afterKey_ = false;
};

}  // namespace audiosnap
