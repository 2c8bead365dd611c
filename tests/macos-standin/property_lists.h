#pragma once

// The stand-in's reading of property lists, written from the forms that the platform documents:
// XML, binary ("bplist00") and the older text form. It reads what the stand-in's dictionaries
// hold, the top-level value's type and its CFBundleIdentifier, and nothing else; unlike the
// tool's own reader it bounds nothing, as the platform's parser does not.

#include <optional>
#include <string>
#include <string_view>

namespace audiosnap::standin {

struct ParsedList {
  bool topIsDictionary = false;
  bool hasIdentifier = false;
  // The identifier's text when it is a string; none for a value of another type.
  std::optional<std::u16string> identifier;
};

// None when the bytes are no property list in any of the three forms.
std::optional<ParsedList> parsePropertyList(std::string_view bytes);

std::u16string utf16FromUtf8(std::string_view bytes);

}  // namespace audiosnap::standin
