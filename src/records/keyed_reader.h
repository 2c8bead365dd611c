#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiosnap/records/coding_keys.h"
#include "records/json_reader.h"

namespace audiosnap {

// Reads one JSON object as the members of one record with the key set `Key`. The record asks for
// its members one at a time. When they come in the order asked for, as the writer writes them,
// the object is read in one pass; a member met before it is asked for is remembered and read
// when it is. Members under any other name are skipped, whatever they hold. A second member
// under one of the record's names fails the read: a line that says two things about one field
// cannot be trusted either way.
//
// Each read fails when the member is missing, null, of another kind or out of range for the
// field; the failure stays in the JSON reader, naming the member, and every later call fails.
template <class Key>
class KeyedReader {
 public:
  // Opens the object that the reader stands at.
  explicit KeyedReader(JsonReader& json) : json_(json), opened_(json.beginObject()) {}

  KeyedReader(const KeyedReader&) = delete;
  KeyedReader& operator=(const KeyedReader&) = delete;

  [[nodiscard]] bool readInt32(Key key, std::int32_t& value) {
    std::int64_t wide = 0;
    if (!readInteger(key, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max(), "a signed 32-bit integer", wide))
      return false;
    value = static_cast<std::int32_t>(wide);
    return true;
  }

  [[nodiscard]] bool readInt64(Key key, std::int64_t& value) {
    return readInteger(key, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), "a signed 64-bit integer", value);
  }

  [[nodiscard]] bool readText(Key key, std::string& text) {
    if (!locateRequired(key)) return false;
    if (json_.peekByte() != '"') return failKind(key, json_.peekKind(), "a string");
    text.clear();
    if (!json_.scanString(&text)) return false;
    leaveValue();
    return true;
  }

  // Absent when the member is missing or null.
  [[nodiscard]] bool readOptionalText(Key key, std::optional<std::string>& text) {
    bool present = false;
    if (!locate(key, present)) return false;
    text.reset();
    if (!present) return true;
    const char first = json_.peekByte();
    if (first == '"') {
      if (!json_.scanString(&text.emplace())) return false;
    } else if (first == 'n') {
      if (!json_.scanLiteral("null")) return false;
    } else {
      return failKind(key, json_.peekKind(), "a string or null");
    }
    leaveValue();
    return true;
  }

  [[nodiscard]] bool readBool(Key key, bool& value) {
    if (!locateRequired(key)) return false;
    const char first = json_.peekByte();
    if (first != 't' && first != 'f') return failKind(key, json_.peekKind(), "true or false");
    value = first == 't';
    if (!(value ? json_.scanLiteral("true") : json_.scanLiteral("false"))) return false;
    leaveValue();
    return true;
  }

  // Each element is read by readRecord<Record>; the first element that fails fails the list,
  // named by its index.
  template <class Record>
  [[nodiscard]] bool readList(Key key, std::vector<Record>& records);

  // Goes through the members that the record did not ask for, up to the end of the object, and
  // refuses a repeated name of the key set.
  [[nodiscard]] bool finish() {
    if (json_.failed() || !opened_) return false;
    std::string_view name;
    while (nextUnreadMember(name)) {
      if (!noteMember(codingKeyFromString<Key>(name))) return false;
      if (!json_.skipValue()) return false;
    }
    return !json_.failed();
  }

 private:
  static constexpr std::size_t kKeyCount = CodingKeyTexts<Key>::texts.size();

  // On success the reader stands at the key's value when `present`.
  bool locate(Key key, bool& present) {
    if (json_.failed() || !opened_) return false;
    const auto wanted = static_cast<std::size_t>(key);
    if (seen_[wanted]) {
      // Met earlier while looking for another member: read it where it stands.
      detourFrom_ = json_.bookmark();
      detoured_ = true;
      json_.returnTo(valueAt_[wanted]);
      present = true;
      return true;
    }
    // The member that comes next, as the tool writes it.
    if (!ended_ && json_.nextMemberIs(stringValue(key))) {
      seen_[wanted] = true;
      present = true;
      return true;
    }
    return search(key, present);
  }

  // Anything but the next member in compact form: members out of order, names with escapes or
  // white space around them, a member that is missing. Kept out of line so that the common path
  // stays small.
  [[gnu::noinline]] bool search(Key key, bool& present) {
    // The tool leaves an absent optional member out, so the next member is often the next key of
    // the set: remembered in one comparison, then the walk goes on as for any other member.
    const std::size_t next = static_cast<std::size_t>(key) + 1;
    if (next < kKeyCount && !seen_[next] && !ended_ &&
        json_.nextMemberIs(CodingKeyTexts<Key>::texts[next])) {
      seen_[next] = true;
      valueAt_[next] = json_.bookmark();
      if (!json_.skipValueQuickly()) return false;
    }
    std::string_view name;
    while (nextUnreadMember(name)) {
      // Members usually come in the order asked for: try the wanted key first.
      const std::optional<Key> met = sameShortText(name, stringValue(key))
                                         ? std::optional<Key>(key)
                                         : codingKeyFromString<Key>(name);
      if (!noteMember(met)) return false;
      if (met == key) {
        present = true;
        return true;
      }
      if (met.has_value()) valueAt_[static_cast<std::size_t>(*met)] = json_.bookmark();
      if (!json_.skipValueQuickly()) return false;
    }
    if (json_.failed()) return false;
    present = false;
    return true;
  }

  // The next member of the object not read yet; false once the object has ended or the read
  // has failed.
  bool nextUnreadMember(std::string_view& name) {
    if (ended_) return false;
    if (json_.nextMember(name)) return true;
    ended_ = !json_.failed();
    return false;
  }

  bool locateRequired(Key key) {
    bool present = false;
    if (!locate(key, present)) return false;
    if (!present) {
      json_.failMember(stringValue(key), "missing");
      return false;
    }
    return true;
  }

  // Marks a member of the key set as met; a second one fails the read.
  bool noteMember(std::optional<Key> met) {
    if (!met.has_value()) return true;
    const auto index = static_cast<std::size_t>(*met);
    if (seen_[index]) {
      json_.failMember(stringValue(*met), "given more than once");
      return false;
    }
    seen_[index] = true;
    return true;
  }

  // After a value read out of order, back to where the walk through the object stopped.
  void leaveValue() {
    if (!detoured_) return;
    json_.returnTo(detourFrom_);
    detoured_ = false;
  }

  bool failKind(Key key, JsonKind kind, std::string_view expected) {
    // No value starts here at all: that is the line's syntax, not the member's kind.
    if (kind == JsonKind::none) {
      (void)json_.skipValue();
      return false;
    }
    std::string reason(kind == JsonKind::null ? "null where " : "expected ");
    reason.append(expected);
    if (kind != JsonKind::null) {
      reason.append(", found ");
      reason.append(describeKind(kind));
    } else {
      reason.append(" is required");
    }
    json_.failMember(stringValue(key), reason);
    return false;
  }

  bool readInteger(Key key, std::int64_t min, std::int64_t max, std::string_view width,
                   std::int64_t& value) {
    if (!locateRequired(key)) return false;
    const char first = json_.peekByte();
    if (first != '-' && (first < '0' || first > '9')) return failKind(key, json_.peekKind(), width);
    JsonReader::IntegerFit fit = JsonReader::IntegerFit::fits;
    if (!json_.readIntegerHere(min, max, value, fit)) return false;
    if (fit != JsonReader::IntegerFit::fits) {
      std::string reason(fit == JsonReader::IntegerFit::notAnInteger ? "not an integer, expected "
                                                                     : "out of range for ");
      reason.append(width);
      json_.failMember(stringValue(key), reason);
      return false;
    }
    leaveValue();
    return true;
  }

  JsonReader& json_;
  const bool opened_;
  bool ended_ = false;
  bool detoured_ = false;
  JsonReader::Bookmark detourFrom_;
  std::array<bool, kKeyCount> seen_{};
  std::array<JsonReader::Bookmark, kKeyCount> valueAt_{};
};

// Reads the object the reader stands at as one Record, through Record::decode, and checks the
// rest of the object. Nothing is made unless the whole record reads.
template <class Record>
std::optional<Record> readRecord(JsonReader& json) {
  if (json.peekByte() != '{') {
    const JsonKind kind = json.peekKind();
    if (kind == JsonKind::none) {
      (void)json.skipValue();
    } else {
      json.failMember("", "expected an object, found " + std::string(describeKind(kind)));
    }
    return std::nullopt;
  }
  KeyedReader<typename Record::CodingKeys> reader(json);
  std::optional<Record> record = Record::decode(reader);
  if (record.has_value() && !reader.finish()) record.reset();
  return record;
}

template <class Key>
template <class Record>
bool KeyedReader<Key>::readList(Key key, std::vector<Record>& records) {
  if (!locateRequired(key)) return false;
  if (json_.peekByte() != '[') return failKind(key, json_.peekKind(), "an array");
  records.clear();
  if (!json_.beginArray()) return false;
  for (std::size_t index = 0; json_.nextElement(); ++index) {
    // A poll lists a handful of processes: room for them at once rather than growing by ones.
    if (index == 0) records.reserve(8);
    std::optional<Record> record = readRecord<Record>(json_);
    if (!record.has_value()) {
      ReadError& error = json_.error();
      if (error.kind == ReadError::Kind::member) {
        std::string path(stringValue(key));
        path.append("[").append(std::to_string(index)).append("]");
        if (!error.member.empty()) path.append(".").append(error.member);
        error.member = std::move(path);
      }
      return false;
    }
    records.push_back(std::move(*record));
  }
  if (json_.failed()) return false;
  leaveValue();
  return true;
}

}  // namespace audiosnap
