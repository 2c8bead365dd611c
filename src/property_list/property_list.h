#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/bundle_info_list.h"

namespace audiosnap {

// The CFBundleIdentifier string of a property list in XML or binary form, as valid UTF-8; none
// when the bytes are more than kMaxInfoPlistBytes (inventory/bundle_info_list.h) or not a
// property list, its top is not a dictionary, or the identifier is missing, not a string, or
// longer than kMaxIdentifierBytes in UTF-8 (inventory/identifier_bound.h).
//
// An XML list is read as an XML processor reads it: in UTF-8, UTF-16 of either byte order (told
// by a byte order mark or the zero bytes of its first character), or, when its declaration names
// them, US-ASCII or ISO-8859-1; a list declared in any other encoding, or in one its bytes cannot
// be in, gives none. As in XML, a list that holds anything but characters gives none: bytes
// ill-formed in its encoding (an unpaired surrogate included), or a character outside XML's set
// (U+0000 to U+001F but tab, LF and CR; U+FFFE; U+FFFF), raw or as a reference in text or in an
// attribute's value. Line ends in text, CR LF or a CR alone, read as LF; comments and processing
// instructions in text are left out.
//
// Only the top-level dictionary is read, without recursion: time is linear and stack constant
// in the size of the bytes, whatever their structure. A binary list's objects are reached only
// as that dictionary's direct keys and values, so references that form cycles cost nothing. An
// XML list's nested values are checked for balance on a heap stack of one byte per level. When
// a key repeats, the XML form's last value counts and the binary form's first.
std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view bytes);

}  // namespace audiosnap
