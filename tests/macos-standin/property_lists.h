#pragma once

// The stand-in's reading of property lists, written from the forms that the platform documents:
// XML (in UTF-8, or UTF-16 with a byte order mark), binary ("bplist00") and the older text form.
// It gives what the stand-in's dictionaries hold, the top-level value's type and its
// CFBundleIdentifier; it checks every value of a list in any form, wherever it lies (in a binary
// list, every object the top one reaches), as the platform's parser does, and refuses a list that
// holds what it does not model (CDATA, other encodings, tags with blanks or attributes, escapes
// other than \\ and \", document type subsets) instead of reading it otherwise than the platform
// would. Unlike the tool's own reader it bounds nothing, as the platform's parser does not.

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
