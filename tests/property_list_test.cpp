// Property lists built to break a reader: deep nesting, references that loop or point outside the
// file, odd widths, truncation. Each must give the top dictionary's identifier string or none,
// in time and stack bounded by its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/identifier_bound.h"
#include "property_list/property_list.h"
#include "property_list_fixtures.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

using namespace plist_fixtures;

// Takes the list by value, so a change made here never reaches another row's list. The change runs
// before bytes() lays the list out: a new offsetWidth therefore alters the table that is written
// as well as the trailer, while topObject, objectCount, tableOffset and referenceWidth alter the
// trailer alone, and bentOffsets replaces offsets once the objects have been placed. Change can be
// any callable that accepts a BinaryList&.
template <typename Change>
std::string bent(BinaryList list, Change change) {
  change(list);
  return list.bytes();
}

// valueXml goes in as it stands, with nothing escaped, so a row can pass a whole element, an
// unclosed one or plain bad markup. Unlike xmlWithIdentifier, this puts no other key before the
// identifier.
std::string xmlIdentifier(const std::string& valueXml) {
  return xmlPlist("<dict><key>CFBundleIdentifier</key>" + valueXml + "</dict>");
}

// ASCII text as UTF-16 bytes, with or without a byte order mark.
std::string utf16Xml(std::string_view ascii, bool bigEndian, bool mark = true) {
  // Neither mark holds a zero byte, so making a string from the plain literal keeps both of its
  // bytes. Without a mark the text starts at once, and only its zero bytes tell the byte order.
  // The parameter bigEndian hides the fixture function of that name inside this body.
  std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : ascii) {
    // The braces build a string of exactly two characters, zero included; a literal with the zero
    // in front would end before its first character. The letter A gives 00 41 in big endian and 41
    // 00 in little endian. A zero high byte is right for ASCII only, so surrogate pairs are
    // spelled out byte by byte in the rows that need them.
    bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

// The next constant is cut from this one, and constants in one source file are initialized in
// order, so this one has to stay above it. The cut falls just after the declaration's closing
// mark, which leaves a text that begins with the line feed before the DOCTYPE.
const std::string kPlainXml = xmlIdentifier("<string>com.example</string>");
// The usual declaration, which names UTF-8, taken out.
const std::string kUndeclaredXml = kPlainXml.substr(kPlainXml.find("?>") + 2);

// Puts any declaration, well formed or not, before the same ASCII body. ASCII bytes read the same
// in UTF-8, Latin-1 and windows-1252, so in a row that stays in 8-bit bytes the declaration alone
// decides the result. Passed on through utf16Xml, the declaration is widened along with the body,
// and may then agree or disagree with the real byte order.
std::string declared(std::string_view declaration) {
  return std::string(declaration) + kUndeclaredXml;
}

using Case = PropertyListCase;

// Holds no state; it exists so that both tables below run through one TEST_P. The plain TEST cases
// further down share its name but not this class, so they have no GetParam, and gtest lists them
// without the Binary/ or Xml/ prefix.
class HostilePropertyList : public ::testing::TestWithParam<Case> {};

TEST_P(HostilePropertyList, GivesTheTopIdentifierStringOrNone) {
  // Guards the meaning of the rows that expect none: a list above the limit could be turned away
  // for its size alone, and the row would then pass without its own defect ever being read. ASSERT
  // ends the test here, so a row that has grown too large fails as such.
  ASSERT_LE(GetParam().bytes.size(), kMaxInfoPlistBytes);
  // The comparison is between optionals, so an empty identifier and no identifier are different
  // results: EmptyElementString wants an empty string, HeaderOnly wants none.
  EXPECT_EQ(bundleIdentifierFromPropertyList(GetParam().bytes), GetParam().identifier);
}

// In lists from identifierList, object 0 is the dictionary, 1 the key and 2 the value.
// Hand-written objects start with their marker: 10 2a is the one-byte integer 42. A literal is
// split after an escape where the next letter could be a hex digit, since "\x43" run together with
// "abc" would be one escape; a literal holding a zero byte is given its length. Row names become
// test names, so they must be unique within this table, but the Xml table may use them again
// because its prefix differs.
INSTANTIATE_TEST_SUITE_P(
    Binary, HostilePropertyList,
    ::testing::Values(
        Case{"Plain", identifierList(ascii("com.example")).bytes(), "com.example"},
        Case{"DeepArraysAtTheTop", deepBinaryArrays().bytes(), std::nullopt},
        Case{"DeepArraysBesideTheIdentifier", identifierBesideDeepArrays().bytes(), "beside.deep"},
        Case{"MostKeysInTheLimit", mostKeys().bytes(), "after.many.keys"},
        Case{"KeysMissingTheVerdictCache", cyclingKeys(300, 5000).bytes(), "cycling.keys"},
        Case{"KeyObjectsLandingOnOneVerdict",
             [] {
               // With 300 distinct keys, objects 2 to 301 are empty strings and object 302 is the
               // identifier key; every value is object 1. Entry 0 uses key object 2 and entry 256
               // uses key object 258, exactly 256 further on.
               BinaryList list = cyclingKeys(300, 700);
               // Keys 2 and 258 share a slot of the cache: the later one must not reuse the
               // earlier one's verdict.
               list.objects[258] = ascii(kKey);
               // Blanks object 302, the key that cyclingKeys puts last. Left in place, it would
               // still yield cycling.keys at the final entry, and the row would pass even if the
               // verdict on object 2 had been reused for object 258.
               list.objects.back() = ascii("");
               return list.bytes();
             }(),
             "cycling.keys"},
        // Object 3 is an array holding itself and the top dictionary.
        Case{"CycleBesideTheIdentifier",
             BinaryList{{dictionary({1, 4}, {2, 3}), ascii(kKey), ascii("cycle"), array({3, 0}),
                         ascii("Loop")}}
                 .bytes(),
             "cycle"},
        Case{"IdentifierIsTheDictionaryItself",
             BinaryList{{dictionary({1}, {0}), ascii(kKey)}}.bytes(), std::nullopt},
        Case{"KeyIsTheDictionaryItself",
             BinaryList{{dictionary({0, 1}, {2, 2}), ascii(kKey), ascii("x")}}.bytes(),
             std::nullopt},
        Case{"KeyIsAnInteger",
             BinaryList{{dictionary({3, 1}, {2, 2}), ascii(kKey), ascii("x"), "\x10\x05"}}.bytes(),
             std::nullopt},
        Case{"ReferencePastTheObjects",
             BinaryList{{dictionary({1, 1}, {2, 9}), ascii(kKey), ascii("x")}}.bytes(),
             std::nullopt},
        Case{"IdentifierIsData",
             identifierList("\x43"
                            "abc")
                 .bytes(),
             std::nullopt},
        Case{"IdentifierIsAnInteger", identifierList("\x10\x2a").bytes(), std::nullopt},
        Case{"IdentifierIsADictionary", identifierList(dictionary({}, {})).bytes(), std::nullopt},
        Case{"IdentifierIsAnArray", identifierList(array({1})).bytes(), std::nullopt},
        Case{"TopIsAnArray", BinaryList{{array({1, 2}), ascii(kKey), ascii("x")}}.bytes(),
             std::nullopt},
        Case{"TopIsAString", BinaryList{{ascii(kKey)}}.bytes(), std::nullopt},
        Case{"TopPastTheObjects",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.topObject = 3; }),
             std::nullopt},
        Case{"ObjectCountHuge",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.objectCount = 1ull << 40; }),
             std::nullopt},
        Case{"ObjectCountWraps",
             bent(identifierList(ascii("x")),
                  [](BinaryList& l) {
                    // ~0ull / 4 is 2^62 - 1, so the count is 2^62 + 1. Times an offset width of 4
                    // that is 2^64 + 4, which wraps to 4 in 64 bits: a size check made by
                    // multiplying would see a table of 4 bytes, less than the 12 really there.
                    l.objectCount = ~0ull / 4 + 2;
                    // The wrap depends on this width. At the default of 1 the product would be the
                    // count itself, and the row would repeat ObjectCountHuge.
                    l.offsetWidth = 4;
                  }),
             std::nullopt},
        Case{"ObjectCountZero",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.objectCount = 0; }),
             std::nullopt},
        Case{"TablePastTheFile",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.tableOffset = 1u << 20; }),
             std::nullopt},
        Case{"TableAtTheEndOfTime",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.tableOffset = ~0ull; }),
             std::nullopt},
        Case{"TableInTheHeader",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.tableOffset = 2; }),
             std::nullopt},
        Case{"OffsetIntoTheTable",
             bent(identifierList(ascii("x")),
                  [](BinaryList& l) {
                    // Moves the value, object 2, and leaves the dictionary and key readable. Here
                    // the dictionary takes bytes 8 to 10, the key 11 to 31 and the value 32 and
                    // 33, so the objects end at byte 34 and an offset of 40 lies beyond them,
                    // though still within the 69 bytes of the file.
                    l.bentOffsets = {{2, 40}};
                  }),
             std::nullopt},
        Case{"OffsetPastTheFile",
             bent(identifierList(ascii("x")),
                  [](BinaryList& l) {
                    // bigEndian keeps only the low bytes that fit the width, so eight bytes are
                    // needed for the offset to stay 2^64 - 1. In one byte it would shrink to 255,
                    // which is past the end too but too small to make a sum wrap.
                    l.offsetWidth = 8;
                    // Adding even 1 to this offset gives 0 in 64 bits, so a bounds check that adds
                    // a length before it compares would take the value for one near the start of
                    // the file.
                    l.bentOffsets = {{2, ~0ull}};
                  }),
             std::nullopt},
        Case{"OffsetIntoTheHeader",
             bent(identifierList(ascii("x")),
                  [](BinaryList& l) {
                    // Sends the top object to byte 0, the b of bplist00. Its value is 0x62, which
                    // as a marker is kind 6 with a count of 2, a UTF-16 string of two units. Even
                    // if it were read as an object it would be no dictionary, so none is the
                    // answer either way.
                    l.bentOffsets = {{0, 0}};
                  }),
             std::nullopt},
        Case{"OffsetWidthZero",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.offsetWidth = 0; }),
             std::nullopt},
        Case{"OffsetWidthNine",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.offsetWidth = 9; }),
             std::nullopt},
        Case{"ReferenceWidthZero",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.referenceWidth = 0; }),
             std::nullopt},
        Case{"ReferenceWidth255",
             bent(identifierList(ascii("x")), [](BinaryList& l) { l.referenceWidth = 255; }),
             std::nullopt},
        Case{"StringPastTheObjects",
             identifierList("\x5a"
                            "abc")
                 .bytes(),
             std::nullopt},
        Case{"Utf16PastTheObjects", identifierList(std::string("\x62\x00", 2) + "a").bytes(),
             std::nullopt},
        Case{"DictionaryPastTheObjects", BinaryList{{"\xdf\x10\x40\x01\x02", ascii(kKey)}}.bytes(),
             std::nullopt},
        Case{"LongCountOfOneByte", identifierList(ascii("com.example.longer.than.15")).bytes(),
             "com.example.longer.than.15"},
        Case{"LongCountOfEightBytes",
             identifierList(std::string("\x5f\x13", 2) + bigEndian(3, 8) + "abc").bytes(), "abc"},
        Case{"LongCountOfSixteenBytes",
             identifierList(std::string("\x5f\x14", 2) + bigEndian(3, 16) + "abc").bytes(),
             std::nullopt},
        Case{"LongCountNotAnInteger", identifierList(std::string("\x5f\x53") + "abc").bytes(),
             std::nullopt},
        Case{"LongCountPastTheObjects",
             identifierList(std::string("\x5f\x10\xff", 3) + "abc").bytes(), std::nullopt},
        Case{"LongCountCutOff", identifierList(std::string("\x5f\x13\x00", 3)).bytes(),
             std::nullopt},
        Case{"HugeLongCount",
             identifierList(std::string("\x5f\x13", 2) + bigEndian(~0ull, 8)).bytes(),
             std::nullopt},
        Case{"Utf16Key",
             BinaryList{{dictionary({1}, {2}), utf16(u"CFBundleIdentifier"), ascii("utf16.key")}}
                 .bytes(),
             "utf16.key"},
        Case{"Utf16Identifier", identifierList(utf16(u"b\u00e9ta\u2603")).bytes(),
             "b\xC3\xA9ta\xE2\x98\x83"},
        Case{"Utf16SurrogatePair", identifierList(utf16(u"x\U0001F600y")).bytes(),
             "x\xF0\x9F\x98\x80y"},
        Case{"Utf16LoneSurrogates",
             identifierList(utf16(std::u16string{u'a', 0xDC00, u'b', 0xDE00, 0xD800, u'c', 0xD801}))
                 .bytes(),
             "a\xEF\xBF\xBD"
             "b\xEF\xBF\xBD\xEF\xBF\xBD"
             "c\xEF\xBF\xBD"},
        Case{"AsciiWithHighBytesIsRepaired",
             identifierList("\x53"
                            "a\xE9"
                            "b")
                 .bytes(),
             "a\xEF\xBF\xBD"
             "b"},
        Case{"KeyReferenceOfAllOnes",
             [] {
               // The reference plus one is 0, what an empty slot of the verdict cache holds.
               BinaryList list{{dictionary({~0ull, 1}, {2, 2}, 8), ascii(kKey), ascii("x")}};
               // Must match the width of 8 passed to dictionary() above: this field only fills the
               // trailer's byte and does not encode the references again. All eight bytes are
               // needed, because seven bytes of ones are 2^56 - 1, and one more than that is not
               // 0. The second key is the real identifier key, so a reader that passed over the
               // bad reference would give x and fail the row.
               list.referenceWidth = 8;
               return list.bytes();
             }(),
             std::nullopt},
        Case{"IdentifierAtTheBound",
             identifierList(ascii(std::string(kMaxIdentifierBytes, 'a'))).bytes(),
             std::string(kMaxIdentifierBytes, 'a')},
        Case{"IdentifierPastTheBound",
             identifierList(ascii(std::string(kMaxIdentifierBytes + 1, 'a'))).bytes(),
             std::nullopt},
        Case{"IdentifierFillingTheList",
             identifierList(ascii(std::string(kMaxInfoPlistBytes - 100, 'a'))).bytes(),
             std::nullopt},
        // Fewer units than the bound, more bytes once in UTF-8.
        Case{"Utf16IdentifierPastTheBoundInUtf8",
             identifierList(utf16(std::u16string(kMaxIdentifierBytes / 2 + 1, u'\u00e9'))).bytes(),
             std::nullopt},
        Case{"RepairTakingAnIdentifierPastTheBound",
             identifierList(ascii(std::string(kMaxIdentifierBytes / 2, '\xE9'))).bytes(),
             std::nullopt},
        Case{"DuplicateKeysFirstCounts",
             BinaryList{{dictionary({1, 1}, {2, 3}), ascii(kKey), ascii("first"), ascii("second")}}
                 .bytes(),
             "first"},
        Case{"DuplicateKeysFirstIsNoString",
             BinaryList{{dictionary({1, 1}, {2, 3}), ascii(kKey), "\x10\x01", ascii("second")}}
                 .bytes(),
             std::nullopt},
        Case{"VersionOtherThan00", "bplist01" + identifierList(ascii("x")).bytes().substr(8),
             std::nullopt},
        Case{"BytesAfterTheTrailer", identifierList(ascii("x")).bytes() + "xx", std::nullopt},
        Case{"HeaderOnly", "bplist00", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// These rows fix where the two forms differ. With duplicate keys the last one counts here, the
// first in the binary form. Markup that goes wrong after the identifier, as in
// UnknownElementLater, still takes the answer away, so the reader cannot stop at the first match.
// The bound applies to decoded bytes: kMaxIdentifierBytes - 1 letters and one &amp; come to
// exactly the bound, although the source text is four bytes longer. The 7 in OpenTagsToTheLimit is
// the length of one opening array tag.
INSTANTIATE_TEST_SUITE_P(
    Xml, HostilePropertyList,
    ::testing::Values(
        Case{"DeepestNestingInTheLimit", deepestXml(), "deep.xml"},
        Case{"OpenTagsToTheLimit",
             std::string(kXmlHead) + repeat("<array>", (kMaxInfoPlistBytes - kXmlHead.size()) / 7),
             std::nullopt},
        Case{"References",
             xmlIdentifier("<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;&#0068;&#x1F600;"
                           "</string>"),
             "&<>\"'ABCD\xF0\x9F\x98\x80"},
        Case{"CdataAndComments",
             xmlIdentifier("<string>a<![CDATA[<b>&amp;]]]><!-- <c> -->d</string>"), "a<b>&amp;]d"},
        Case{"KeyWithReferenceAndCdata",
             xmlPlist("<dict><key>CFBundle&#73;den<![CDATA[tifier]]></key><string>k</string>"
                      "</dict>"),
             "k"},
        Case{"WhiteSpaceInTheStringCounts", xmlIdentifier("<string> a\tb\n</string>"), " a\tb\n"},
        // A reference to a carriage return is one, and the reader's own line ends do not join
        // across markup.
        Case{"LineEndsReadAsLineFeeds",
             xmlIdentifier(
                 "<string>a\r\nb\rc&#13;\nd<![CDATA[e\r\nf\r]]>\ng\r<!---->\nh\r</string>"),
             "a\nb\nc\r\nde\nf\n\ng\n\nh\n"},
        Case{"ProcessingInstructionsInTheText",
             xmlPlist("<dict><key>CFBundle<?pi?>Identifier</key><string>a<?pi x>y?>b</string>"
                      "</dict>"),
             "ab"},
        Case{"UnclosedProcessingInstructionInTheText", xmlIdentifier("<string>a<?pi </string>"),
             std::nullopt},
        Case{"WhiteSpaceInTheKeyCounts",
             xmlPlist("<dict><key> CFBundleIdentifier</key><string>x</string></dict>"),
             std::nullopt},
        Case{"EmptyElementString", xmlIdentifier("<string/>"), ""},
        Case{"MarkupBetweenElements",
             xmlPlist("<dict>\n<!-- a -- b --><?pi x?><key>CFBundleIdentifier</key> <!-- c -->"
                      "<string attribute='>'>m</string ></dict >"),
             "m"},
        Case{"DoctypeWithInternalSubset",
             "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"]>\">]><plist><dict>"
             "<key>CFBundleIdentifier</key><string>dt</string></dict></plist>",
             "dt"},
        Case{"InternalSubsetCommentsAndInstructionsHoldingQuotesAndEnds",
             "<!DOCTYPE plist SYSTEM 'a]>' [ <!-- it's ]> --> <?pi ' ]> ?> %pe;\n"
             "<!ATTLIST plist version CDATA \"'>]>\"> ]>" +
                 kUndeclaredXml,
             "com.example"},
        Case{"InternalSubsetUnclosed", "<!DOCTYPE plist [ <!-- ]> " + kUndeclaredXml, std::nullopt},
        Case{"InternalSubsetWithText", "<!DOCTYPE plist [ text ]>" + kUndeclaredXml, std::nullopt},
        Case{"NoPrologNoPlistElement",
             "<dict><key>CFBundleIdentifier</key><string>bare</string>"
             "</dict>",
             "bare"},
        Case{"ByteOrderMark", "\xEF\xBB\xBF" + xmlIdentifier("<string>bom</string>"), "bom"},
        Case{"Utf16LittleEndian",
             utf16Xml(declared("<?xml version='1.0' encoding='UTF-16'?>"), false), "com.example"},
        Case{"Utf16BigEndian", utf16Xml(kUndeclaredXml, true), "com.example"},
        Case{"Utf16WithoutAMark", utf16Xml(kUndeclaredXml, false, false), "com.example"},
        Case{"Utf16BigEndianWithoutAMark",
             utf16Xml(declared("<?xml version='1.0' encoding='utf-16be'?>"), true, false),
             "com.example"},
        Case{"Utf16SurrogatePairInTheBytes",
             "\xFF\xFE" + utf16Xml("<dict><key>CFBundleIdentifier</key><string>", false, false) +
                 std::string("\x3D\xD8\x00\xDEz\0", 6) + utf16Xml("</string></dict>", false, false),
             "\xF0\x9F\x98\x80z"},
        // An XML processor refuses what the binary form's reader repairs.
        Case{"Utf16LoneSurrogateInTheBytes",
             "\xFF\xFE" + utf16Xml("<dict><key>CFBundleIdentifier</key><string>", false, false) +
                 std::string("\x3D\xD8\x00\xDE\x00\xDCz\0", 8) +
                 utf16Xml("</string></dict>", false, false),
             std::nullopt},
        Case{"Utf16WithAnOddByte", utf16Xml(kUndeclaredXml, false) + "x", std::nullopt},
        Case{"Utf16DeclaredAsUtf8", utf16Xml(kPlainXml, true), std::nullopt},
        Case{"Utf16DeclaredInTheOtherByteOrder",
             utf16Xml(declared("<?xml version='1.0' encoding='UTF-16BE'?>"), false), std::nullopt},
        Case{"Latin1",
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><dict><key>CFBundleIdentifier</key>"
             "<string>caf\xE9\xFF</string></dict>",
             "caf\xC3\xA9\xC3\xBF"},
        Case{"AsciiDeclared", declared("<?xml version = \"1.0\" encoding = 'us-ascii' ?>"),
             "com.example"},
        Case{"Utf16DeclaredInEightBitBytes", declared("<?xml version='1.0' encoding='UTF-16'?>"),
             std::nullopt},
        Case{"EncodingNotKnownHere", declared("<?xml version='1.0' encoding='windows-1252'?>"),
             std::nullopt},
        Case{"DeclarationMalformed", declared("<?xml version='1.0' encoding?>"), std::nullopt},
        Case{"DeclarationUnclosed", declared("<?xml version='1.0'"), std::nullopt},
        Case{"NestedValuesAreSkipped",
             xmlPlist("<dict><key>A</key><dict><key>CFBundleIdentifier</key><string>no</string>"
                      "<key>B</key><array><true/><data>AA==</data><dict/></array></dict>"
                      "<key>CFBundleIdentifier</key><string>yes</string><key>C</key><array/>"
                      "</dict>"),
             "yes"},
        Case{"DuplicateKeysLastCounts",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>first</string>"
                      "<key>CFBundleIdentifier</key><string>last</string></dict>"),
             "last"},
        Case{"DuplicateKeysLastIsNoString",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>first</string>"
                      "<key>CFBundleIdentifier</key><array/></dict>"),
             std::nullopt},
        Case{"IdentifierAtTheBound",
             xmlIdentifier("<string>" + std::string(kMaxIdentifierBytes - 1, 'a') +
                           "&amp;</string>"),
             std::string(kMaxIdentifierBytes - 1, 'a') + "&"},
        Case{"IdentifierPastTheBound",
             xmlIdentifier("<string>" + std::string(kMaxIdentifierBytes, 'a') +
                           "&#x1F600;</string>"),
             std::nullopt},
        Case{"IdentifierPastTheBoundInCdata",
             xmlIdentifier("<string>a<![CDATA[" + std::string(kMaxIdentifierBytes, 'a') +
                           "]]></string>"),
             std::nullopt},
        Case{"RepairTakingAnIdentifierPastTheBound",
             xmlIdentifier("<string>" + std::string(kMaxIdentifierBytes / 2, '\xE9') + "</string>"),
             std::nullopt},
        Case{"TabReferencesFillingTheList",
             xmlIdentifier("<string>" + repeat("&#9;", (kMaxInfoPlistBytes - 300) / 4) +
                           "</string>"),
             std::nullopt},
        Case{"OverLongIdentifierThenAShortOne",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>" +
                      repeat("&#9;", kMaxIdentifierBytes + 1) +
                      "</string><key>CFBundleIdentifier</key><string>short</string></dict>"),
             "short"},
        Case{"ReferencesFillingAnotherKeyAndItsValue",
             xmlPlist("<dict><key>" + repeat("&#x43;", 100000) + "</key><string>" +
                      repeat("&#9;", 100000) +
                      "</string><key>CFBundleIdentifier</key><string>beside</string></dict>"),
             "beside"},
        Case{"KeyLongerThanTheIdentifierKey",
             xmlPlist("<dict><key>CFBundleIdentifierX</key><string>x</string></dict>"),
             std::nullopt},
        Case{"ReferenceWithoutItsSemicolon", xmlIdentifier("<string>a&#65</string>"), std::nullopt},
        Case{"ReferenceCutOffAtTheEnd", "<dict><key>CFBundleIdentifier</key><string>&#6",
             std::nullopt},
        Case{"SurrogateReferenceIsRefused", xmlIdentifier("<string>a&#xD800;b</string>"),
             std::nullopt},
        Case{"ZeroReference", xmlIdentifier("<string>a&#0;</string>"), std::nullopt},
        Case{"ReferencePastUnicode", xmlIdentifier("<string>&#x110000;</string>"), std::nullopt},
        Case{"UnknownEntity", xmlIdentifier("<string>&nbsp;</string>"), std::nullopt},
        Case{"BareAmpersand", xmlIdentifier("<string>a & b</string>"), std::nullopt},
        Case{"ElementInAString", xmlIdentifier("<string>a<b/>c</string>"), std::nullopt},
        Case{"UnknownElementLater",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</string><key>A</key><foo/>"
                      "</dict>"),
             std::nullopt},
        Case{"MismatchedCloseLater",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</string><key>A</key>"
                      "<array></dict></dict>"),
             std::nullopt},
        Case{"TextBetweenElements",
             xmlPlist("<dict>text<key>CFBundleIdentifier</key><string>x</string></dict>"),
             std::nullopt},
        Case{"KeyWithoutValue",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</string><key>A</key></dict>"),
             std::nullopt},
        Case{"ValueWithoutKey",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</string><string>y</string>"
                      "</dict>"),
             std::nullopt},
        Case{"KeyInAnArray",
             xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</string><key>A</key>"
                      "<array><key>k</key></array></dict>"),
             std::nullopt},
        Case{"UnclosedComment", xmlIdentifier("<string>x<!-- </string>"), std::nullopt},
        Case{"UnclosedCdata", xmlIdentifier("<string><![CDATA[x</string>"), std::nullopt},
        Case{"UnclosedAttribute",
             xmlPlist("<dict a=\"><key>CFBundleIdentifier</key>"
                      "<string>x</string></dict>"),
             std::nullopt},
        Case{"TagNamesAreCaseSensitive",
             xmlPlist("<DICT><key>CFBundleIdentifier</key><string>x</string></DICT>"),
             std::nullopt},
        Case{"EmptyPlistElement", "<plist/>", std::nullopt},
        Case{"OnlyWhiteSpace", " \n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Every cut of a list before its top dictionary ends gives none, never a crash or a stale answer.
TEST(HostilePropertyList, TruncatedListsGiveNone) {
  // bytes() writes the trailer last, so every proper prefix has lost part of it. The loop stops
  // short of the full size, because the whole list would rightly give com.example.
  const std::string binary = identifierList(ascii("com.example")).bytes();
  for (std::size_t length = 0; length < binary.size(); ++length) {
    EXPECT_EQ(bundleIdentifierFromPropertyList(binary.substr(0, length)), std::nullopt) << length;
  }
  const std::string xml = xmlIdentifier("<string>a&amp;b<![CDATA[c]]></string>");
  // The 7 is the length of the closing dict tag, so end is the offset just past the top
  // dictionary. The plist element's own closing tag still follows in xml, but lies outside what
  // the loop cuts.
  const std::size_t end = xml.find("</dict>") + 7;
  // Many of these cuts fall after the identifier's string has closed, between it and the end of
  // the dictionary. They must give none as well: a string already read is no answer until its
  // dictionary is complete.
  for (std::size_t length = 0; length < end; ++length) {
    EXPECT_EQ(bundleIdentifierFromPropertyList(xml.substr(0, length)), std::nullopt) << length;
  }
  // One byte more than the loop's last cut, and the answer appears, even though the plist element
  // is still open. The expected text joins three pieces: a, the reference and b, then c from the
  // CDATA section.
  EXPECT_EQ(bundleIdentifierFromPropertyList(xml.substr(0, end)), "a&bc");
}

// A reference reads the same whether its text is kept, as the identifier's, or only checked, as
// another value's: kept, it gives its character or none; checked, the list stands or falls with
// it. Each is repeated, so that checking meets it both far from the end of the list and near it.
TEST(HostilePropertyList, ReferencesReadTheSameKeptOrChecked) {
  // Each reference is pasted into the XML unchanged, so a row may hold several or a broken one.
  // The character is the UTF-8 of a single copy: 1234 is 0x4D2, which splits into 10011 and 010010
  // and so gives D3 92. Rows with leading zeros show that the value decides and not the number of
  // digits. A row of several references works here only because it expects none, since the
  // character is repeated once per copy of the whole row.
  const struct {
    const char* reference;
    // Empty where the reference must be refused, which costs the list its answer in both
    // positions, not just the one character.
    std::optional<std::string> character;
  } kReferences[] = {
      {"&#9;", "\t"},
      {"&#10;", "\n"},
      {"&#13;", "\r"},
      {"&#x0D;", "\r"},
      {"&#32;", " "},
      {"&#x20;", " "},
      {"&#55295;", "\xED\x9F\xBF"},
      {"&#xD7FF;", "\xED\x9F\xBF"},
      {"&#57344;", "\xEE\x80\x80"},
      {"&#xE000;", "\xEE\x80\x80"},
      {"&#65533;", "\xEF\xBF\xBD"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#0000000065;", "A"},
      {"&#x0000000041;", "A"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#X10fffF;", "\xF4\x8F\xBF\xBF"},
      {"&#999999;", "\xF3\xB4\x88\xBF"},
      {"&#1234;", "\xD3\x92"},
      {"&#0001234;", "\xD3\x92"},
      {"&#xFFFFF;", "\xF3\xBF\xBF\xBF"},
      {"&#x41;", "A"},
      {"&#x1f600;", "\xF0\x9F\x98\x80"},
      {"&#x10ffff;", "\xF4\x8F\xBF\xBF"},
      {"&#x100000;", "\xF4\x80\x80\x80"},
      {"&#xFfFd;", "\xEF\xBF\xBD"},
      // What XML takes for no character: controls but tab, LF and CR; surrogates; U+FFFE, U+FFFF.
      {"&#1;", std::nullopt},
      {"&#x1;", std::nullopt},
      {"&#8;", std::nullopt},
      {"&#11;", std::nullopt},
      {"&#xB;", std::nullopt},
      {"&#31;", std::nullopt},
      {"&#x1F;", std::nullopt},
      {"&#x01F;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#55296;", std::nullopt},
      {"&#xDFFF;", std::nullopt},
      {"&#57343;", std::nullopt},
      {"&#xFFFE;", std::nullopt},
      {"&#65534;", std::nullopt},
      {"&#xFFFF;", std::nullopt},
      {"&#65535;", std::nullopt},
      {"&#0065535;", std::nullopt},
      {"&#9;&#1;", std::nullopt},
      {"&#9;&#9;&#9;&#11;", std::nullopt},
      {"&amp;", "&"},
      {"&apos;", "'"},
      {"&#1114112;", std::nullopt},
      {"&#2000000;", std::nullopt},
      {"&#11141110;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#x200000;", std::nullopt},
      {"&#x1000000;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#00000000000;", std::nullopt},
      {"&#x0;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"&#1234a;", std::nullopt},
      {"&#1;&#0;", std::nullopt},
      {"&#9;&#:;", std::nullopt},
      {"&#1;&#/;", std::nullopt},
      {"&#1;&#1:", std::nullopt},
      {"&#1234567;", std::nullopt},
      {"&#xg;", std::nullopt},
      {"&#x1234567;", std::nullopt},
      {"&#x1FFFFF;", std::nullopt},
      {"&#x12G4;", std::nullopt},
      {"&#x41 ;", std::nullopt},
      {"&#x41", std::nullopt},
      {"&#1 ;", std::nullopt},
      {"&am;", std::nullopt},
      {"&#65", std::nullopt},
  };
  for (const auto& [reference, character] : kReferences) {
    // One copy of &#9; is 4 bytes and forty are 160, so the same reference is met both with little
    // text after it and with a long run still to come. Three copies put it between neighbours of
    // its own kind.
    for (const std::size_t times : {1, 3, 40}) {
      const std::string references = repeat(reference, times);
      // Three copies of &#9; must give three tabs. The longest expected text is forty copies of a
      // four-byte character, 160 bytes, so these rows need kMaxIdentifierBytes to be at least
      // that. The optional is spelled out because both arms of the conditional must share a type
      // with nullopt.
      const std::optional<std::string> kept =
          character ? std::optional<std::string>(repeat(*character, times)) : std::nullopt;
      // The kept case: the references are the identifier's own text, and only the 16 bytes of the
      // two closing tags come after them.
      EXPECT_EQ(bundleIdentifierFromPropertyList("<dict><key>CFBundleIdentifier</key><string>" +
                                                 references + "</string></dict>"),
                kept)
          << reference << " kept, " << times;
      // A well-formed reference in another value leaves the identifier x untouched, whatever
      // character it stands for; a refused one takes the whole list down. So the character decides
      // only between x and none.
      const std::optional<std::string> beside =
          character ? std::optional<std::string>("x") : std::nullopt;
      // The checked case: the references belong to key A, and the identifier entry comes after
      // them. A reader that skipped over the values of other keys without checking them would give
      // x for the refused rows and fail here.
      EXPECT_EQ(bundleIdentifierFromPropertyList("<dict><key>A</key><string>" + references +
                                                 "</string><key>CFBundleIdentifier</key>"
                                                 "<string>x</string></dict>"),
                beside)
          << reference << " checked, " << times;
    }
  }
}

// Every width of offsets and references from 1 to 8 bytes reads the same list.
TEST(HostilePropertyList, EveryWidthFromOneToEightBytes) {
  for (unsigned offsetWidth = 1; offsetWidth <= 8; ++offsetWidth) {
    for (unsigned referenceWidth = 1; referenceWidth <= 8; ++referenceWidth) {
      // The references are encoded here, when the dictionary is built, so the width has to be
      // passed in; the field set below only tells the reader about it. At width 8 the dictionary
      // is 1 + 8 + 8 = 17 bytes, which puts the key at 25 and the value at 46, so every offset
      // still fits the one-byte table.
      BinaryList list{{dictionary({1}, {2}, referenceWidth), ascii(kKey), ascii("w")}};
      // Needs no second setting: bytes() uses this one field both to write the table and to fill
      // the trailer, so the two cannot disagree.
      list.offsetWidth = offsetWidth;
      list.referenceWidth = referenceWidth;
      EXPECT_EQ(bundleIdentifierFromPropertyList(list.bytes()), "w")
          << offsetWidth << " " << referenceWidth;
    }
  }
}

// Checks the fixtures rather than the reader, so that a change to their sizes cannot quietly turn
// the heavy rows into light ones.
TEST(HostilePropertyList, FixturesFillTheSizeLimit) {
  // 99,999 arrays of 5 bytes and an empty one of 1 byte make 499,996; the table adds 400,000, the
  // header and trailer 40, for 900,036 in all. The margin is 36 bytes, so a smaller kBinaryDepth
  // or a narrower width fails here.
  EXPECT_GT(deepBinaryArrays().bytes().size(), 900000u);
  // Nearly all of this is the dictionary: 524,000 entries with a one-byte key reference and a
  // one-byte value reference each, 1,048,000 bytes before its marker, the strings and the table.
  EXPECT_GT(mostKeys().bytes().size(), 1000000u);
  const std::string xml = deepestXml();
  EXPECT_LE(xml.size(), kMaxInfoPlistBytes);
  // One more level would cost 15 bytes, an opening and a closing array tag, and would pass the
  // limit. Together with the check above, this shows that kXmlDepth is the deepest that fits, with
  // fewer than 15 bytes left over.
  EXPECT_GT(xml.size() + 15, kMaxInfoPlistBytes);
}

using PlistCase = plist_fixtures::PropertyListCase;

// Stateless like HostilePropertyList and run on the same row type. It is kept apart because its
// table includes a list larger than the limit.
class PropertyListIdentifier : public ::testing::TestWithParam<PlistCase> {};

// Has no size assertion, unlike the other table's test: OverTheLimit is one byte above
// kMaxInfoPlistBytes on purpose and must give none for that reason alone.
TEST_P(PropertyListIdentifier, IsTheCFBundleIdentifierString) {
  EXPECT_EQ(bundleIdentifierFromPropertyList(GetParam().bytes), GetParam().identifier);
}

// The last two rows pin the limit as inclusive: the same layout answers at kMaxInfoPlistBytes and
// gives none at one byte more. The cut rows stop at chosen depths: 120 bytes of XML end inside the
// DOCTYPE, before any dictionary, and 60 of the 109 binary bytes end inside the identifier string,
// which starts at byte 47.
INSTANTIATE_TEST_SUITE_P(
    Forms, PropertyListIdentifier,
    ::testing::Values(
        PlistCase{"Xml", xmlWithIdentifier("<string>com.example.xml</string>"), "com.example.xml"},
        PlistCase{"XmlEscapesAndNonAscii",
                  xmlWithIdentifier("<string>a&amp;b&lt;c&gt; caf\xC3\xA9 \xE2\x98\x83</string>"),
                  "a&b<c> caf\xC3\xA9 \xE2\x98\x83"},
        PlistCase{"XmlEmptyIdentifierCounts", xmlWithIdentifier("<string></string>"), ""},
        PlistCase{"XmlIllFormedUtf8IsRefused", xmlWithIdentifier("<string>bad\xFF\xC3(</string>"),
                  std::nullopt},
        PlistCase{"Binary", kBinaryWithIdentifier, "com.example.binary"},
        PlistCase{"BinaryUtf16", kBinaryUtf16Identifier, "b\xC3\xA9ta\xE2\x98\x83"},
        PlistCase{"XmlIntegerIdentifier", xmlWithIdentifier("<integer>42</integer>"), std::nullopt},
        PlistCase{"XmlDictIdentifier", xmlWithIdentifier("<dict/>"), std::nullopt},
        PlistCase{"BinaryIntegerIdentifier", kBinaryIntegerIdentifier, std::nullopt},
        PlistCase{"NoIdentifier",
                  xmlPlist("<dict><key>CFBundleName</key><string>N</string></dict>"), std::nullopt},
        PlistCase{"IdentifierInANestedDict",
                  xmlPlist("<dict><key>Inner</key><dict><key>CFBundleIdentifier</key>"
                           "<string>nested</string></dict></dict>"),
                  std::nullopt},
        PlistCase{"TopIsAnArray",
                  xmlPlist("<array><string>CFBundleIdentifier</string><string>x</string></array>"),
                  std::nullopt},
        PlistCase{"MalformedXml", xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</dict>"),
                  std::nullopt},
        PlistCase{"TruncatedXml", xmlWithIdentifier("<string>x</string>").substr(0, 120),
                  std::nullopt},
        PlistCase{"TruncatedBinary", kBinaryWithIdentifier.substr(0, 60), std::nullopt},
        PlistCase{"BinaryHeaderOnly", "bplist00", std::nullopt},
        PlistCase{"NotAPropertyList", "CFBundleIdentifier=com.example\n", std::nullopt},
        PlistCase{"Empty", "", std::nullopt},
        PlistCase{"ExactlyTheLimit", xmlOfSize(kMaxInfoPlistBytes, "at.limit"), "at.limit"},
        PlistCase{"OverTheLimit", xmlOfSize(kMaxInfoPlistBytes + 1, "over.limit"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyListIdentifier, DeeplyNestedInputEndsWithoutAnIdentifier) {
  std::string nested;
  // 20,000 tags of 7 bytes make 140,000 bytes, and none of them is ever closed. The closing dict
  // tag that follows meets an open array, so the list is malformed, but only after the reader has
  // gone down through all the levels; one that recursed for each level would spend stack on every
  // one.
  for (int depth = 0; depth < 20000; ++depth) nested += "<array>";
  const std::optional<std::string> identifier = bundleIdentifierFromPropertyList(
      xmlPlist("<dict><key>CFBundleIdentifier</key>" + nested + "</dict>"));
  EXPECT_EQ(identifier, std::nullopt);
}

TEST(PropertyListIdentifier, LoneSurrogateInABinaryStringGivesValidTextOrNone) {
  std::string bytes = kBinaryUtf16Identifier;
  // The snowman, U+2603, is the last of the identifier's five units and is stored as 26 03.
  // Neither byte is zero, so the plain literal searches for both. The assertion stops the test if
  // the fixture changes, before replace() is given a position that does not exist.
  const std::size_t snowman = bytes.find("\x26\x03");
  ASSERT_NE(snowman, std::string::npos);
  // D800 is a high surrogate, and the string ends right after it, so no low one can complete it.
  // The length is given because the literal holds a zero byte. Two bytes replace two, which leaves
  // every offset and the trailer correct, so the bad unit is the only thing changed.
  bytes.replace(snowman, 2, std::string("\xD8\x00", 2));
  const std::optional<std::string> identifier = bundleIdentifierFromPropertyList(bytes);
  // Accepts either outcome, and only rules out text that is not UTF-8. The exact repair, one EF BF
  // BD for each lone surrogate, is pinned by the Utf16LoneSurrogates row, so a change to that
  // behaviour shows up there first.
  if (identifier) {
    EXPECT_TRUE(isValidUtf8(*identifier));
  }
}

}  // namespace
}  // namespace audiosnap
