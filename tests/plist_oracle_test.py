#!/usr/bin/env python3
"""The Info.plist reader held against Python's plistlib, which reads XML lists through expat.

Lists that plistlib writes, in both of its formats, from a table of dictionaries, and lists made
by hand in the ways a valid list may differ from what plistlib writes: other encodings, document
type declarations, processing instructions, line ends. For each, the identifier must be the one
plistlib finds (a string under CFBundleIdentifier in the top dictionary) or, when it finds none,
none. Two departures are deliberate and expected as such: an identifier longer than
MAX_IDENTIFIER_BYTES is none, and where a list is read differently by different readers
(a binary list's repeated key, a key that is no string) the reader's documented choice holds.

usage: plist_oracle_test.py PATH_TO_PLIST_IDENTIFIER_TOOL
"""

import datetime
import os
import plistlib
import subprocess
import sys
import tempfile
import unittest

TOOL = None
KEY = "CFBundleIdentifier"
# Longer identifiers are taken for none (src/inventory/identifier_bound.h).
MAX_IDENTIFIER_BYTES = 1024


class Refused:
    """plistlib refuses the list; the reader must give none."""


def plistlib_identifier(data):
    fmt = plistlib.FMT_BINARY if data.startswith(b"bplist00") else plistlib.FMT_XML
    top = plistlib.loads(data, fmt=fmt)
    value = top.get(KEY) if isinstance(top, dict) else None
    if not isinstance(value, str) or len(value.encode("utf-8")) > MAX_IDENTIFIER_BYTES:
        return None
    return value


def identifiers_read(lists):
    """The reader's answer for each list: its identifier as text, or None."""
    with tempfile.TemporaryDirectory(prefix="audiosnap-plist-") as directory:
        paths = []
        for index, data in enumerate(lists):
            paths.append(os.path.join(directory, "%d.plist" % index))
            with open(paths[-1], "wb") as out:
                out.write(data)
        result = subprocess.run([TOOL] + paths, stdout=subprocess.PIPE, check=True)
    answers = []
    for line in result.stdout.decode("ascii").splitlines():
        answers.append(None if line == "none" else bytes.fromhex(line[1:]).decode("utf-8"))
    assert len(answers) == len(lists), result.stdout
    return answers


# Dictionaries for plistlib to write in both forms (the XML form holds no control characters).
DICTIONARIES = [
    ("plain", {KEY: "com.example.app"}),
    ("typical", {"CFBundleName": "Example", KEY: "com.example.meeting",
                 "CFBundleVersion": "5.17", "LSMinimumSystemVersion": "11.0",
                 "NSHighResolutionCapable": True, "CFBundleDocumentTypes": [
                     {"CFBundleTypeName": "Recording", "LSItemContentTypes": ["public.audio"]}],
                 "CFBundleURLTypes": [{"CFBundleURLName": "com.example.meeting"}]}),
    ("non_ascii", {KEY: "caf\u00e9.\u65e5\u672c"}),
    ("beyond_the_bmp", {KEY: "x\U0001F600y"}),
    ("markup_characters", {KEY: "a&b<c>d\"e'f]]>g"}),
    ("empty", {KEY: ""}),
    ("white_space", {KEY: " spaced\tout\n"}),
    ("carriage_returns", {KEY: "cr\r\nlf\rend\r"}),
    ("control_characters", {KEY: "bell\x07unit\x1f"}),
    ("integer", {KEY: 42}),
    ("boolean", {KEY: True}),
    ("data", {KEY: b"com.example"}),
    ("real", {KEY: 1.5}),
    ("date", {KEY: datetime.datetime(2024, 1, 2, 3, 4, 5)}),
    ("array", {KEY: ["com.example"]}),
    ("dictionary", {KEY: {KEY: "inner"}}),
    ("missing", {"CFBundleName": "Example"}),
    ("only_nested", {"Inner": {KEY: "inner"}, "List": [{KEY: "listed"}]}),
    ("key_and_value_alike", {KEY: KEY}),
    ("many_keys", dict([("Key%04d" % i, "value%d" % i) for i in range(300)] +
                       [(KEY, "among.many")])),
    ("after_a_large_blob", {"Blob": bytes(70000), KEY: "after.blob", "Z": "z"}),
    ("long_identifier", {KEY: "x" * 300}),
    ("identifier_at_the_bound", {KEY: "a" * MAX_IDENTIFIER_BYTES}),
    ("identifier_past_the_bound", {KEY: "a" * (MAX_IDENTIFIER_BYTES + 1)}),
    ("two_byte_characters_at_the_bound", {KEY: "\u00e9" * (MAX_IDENTIFIER_BYTES // 2)}),
    ("two_byte_characters_past_the_bound", {KEY: "\u00e9" * (MAX_IDENTIFIER_BYTES // 2 + 1)}),
    ("identifier_far_past_the_bound", {KEY: "\u00e9" * 200000}),
]


def written_lists():
    """(name, bytes) for each dictionary, each format plistlib can write it in, keys sorted and
    in the dictionary's order."""
    lists = []
    for name, dictionary in DICTIONARIES:
        for fmt, fmt_name in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "binary")):
            for sort_keys in (True, False):
                try:
                    data = plistlib.dumps(dictionary, fmt=fmt, sort_keys=sort_keys)
                except ValueError:
                    continue  # XML holds no control characters
                lists.append(("%s_%s%s" % (name, fmt_name, "" if sort_keys else "_unsorted"),
                              data))
    return lists


BODY = ('<plist version="1.0">\n<dict>\n\t<key>CFBundleName</key>\n\t<string>Example</string>\n'
        '\t<key>CFBundleIdentifier</key>\n\t<string>caf\u00e9.\U0001F600</string>\n</dict>\n'
        '</plist>\n')
LATIN_BODY = BODY.replace("\U0001F600", "\u00ff\u00c0")
DOCTYPE = ('<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
           '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n')


def declaration(encoding=None, quote='"'):
    text = "<?xml version=%s1.0%s" % (quote, quote)
    if encoding:
        text += " encoding=%s%s%s" % (quote, encoding, quote)
    return text + "?>\n"


def identifier_xml(string_content, key_content=KEY):
    """An XML list whose identifier element holds the given markup, as UTF-8."""
    return (declaration("UTF-8") + DOCTYPE + '<plist version="1.0">\n<dict>\n'
            "\t<key>%s</key>\n\t<string>%s</string>\n</dict>\n</plist>\n" %
            (key_content, string_content)).encode("utf-8")


def binary_list(objects, width=1, top=0):
    """A binary list of the given encoded objects, with offsets and references `width` bytes."""
    data = bytearray(b"bplist00")
    offsets = []
    for item in objects:
        offsets.append(len(data))
        data += item
    table = len(data)
    for offset in offsets:
        data += offset.to_bytes(width, "big")
    data += bytes(6) + bytes([width, width]) + len(objects).to_bytes(8, "big")
    data += top.to_bytes(8, "big") + table.to_bytes(8, "big")
    return bytes(data)


def ascii_object(text):
    assert len(text) < 15
    return bytes([0x50 | len(text)]) + text.encode("ascii")


def long_ascii_object(text):
    return bytes([0x5F, 0x10, len(text)]) + text.encode("ascii")


def dictionary_object(keys, values, width=1):
    refs = b"".join(ref.to_bytes(width, "big") for ref in keys + values)
    return bytes([0xD0 | len(keys)]) + refs


# (name, bytes, expected): expected is the identifier, or Refused, or a str/None with the reason
# it departs from plistlib.
CRAFTED = [
    ("utf16_le_with_bom", b"\xff\xfe" + (declaration("UTF-16") + BODY).encode("utf-16-le")),
    ("utf16_be_with_bom", b"\xfe\xff" + (declaration("UTF-16") + BODY).encode("utf-16-be")),
    ("utf16_le_without_bom", (declaration("UTF-16") + BODY).encode("utf-16-le")),
    ("utf16_be_without_bom_or_declaration", BODY.encode("utf-16-be")),
    ("utf16_le_with_bom_declared_by_byte_order",
     b"\xff\xfe" + (declaration("utf-16le") + DOCTYPE + BODY).encode("utf-16-le")),
    ("utf16_be_with_crlf_line_ends",
     b"\xfe\xff" + (declaration("UTF-16") + BODY).replace("\n", "\r\n").encode("utf-16-be")),
    ("utf16_declared_against_the_byte_order",
     b"\xff\xfe" + (declaration("UTF-16BE") + BODY).encode("utf-16-le"), Refused),
    ("utf16_declared_utf8", b"\xff\xfe" + (declaration("UTF-8") + BODY).encode("utf-16-le"),
     Refused),
    ("latin1_declared", (declaration("ISO-8859-1") + LATIN_BODY).encode("latin-1")),
    ("latin1_declared_in_lower_case_and_single_quotes",
     (declaration("iso-8859-1", "'") + DOCTYPE + LATIN_BODY).encode("latin-1")),
    ("latin1_declared_with_spaces_around_the_equals_sign",
     ("<?xml version = '1.0'  encoding =\t'ISO-8859-1' standalone='no' ?>" +
      LATIN_BODY).encode("latin-1")),
    ("latin1_declared_after_a_utf8_byte_order_mark",
     b"\xef\xbb\xbf" + (declaration("ISO-8859-1") + LATIN_BODY).encode("utf-8")),
    ("ascii_declared",
     (declaration("US-ASCII") + BODY.replace("caf\u00e9.\U0001F600", "cafe")).encode("ascii")),
    ("utf8_declared_in_lower_case", (declaration("utf-8") + BODY).encode("utf-8")),
    ("utf16_declared_in_eight_bit_bytes", (declaration("UTF-16") + BODY).encode("utf-8"),
     Refused),
    ("unknown_encoding", (declaration("x-no-such-encoding") + BODY).encode("utf-8"), Refused),
    ("internal_subset_comment_with_quote_and_end",
     (declaration("UTF-8") + "<!DOCTYPE plist [\n<!-- it's over: ]> -->\n]>\n" +
      BODY).encode("utf-8")),
    ("internal_subset_instruction_with_quote_and_end",
     (declaration("UTF-8") + "<!DOCTYPE plist [ <?note don't stop at ]> ?> ]>" +
      BODY).encode("utf-8")),
    ("internal_subset_declarations",
     (declaration("UTF-8") + "<!DOCTYPE plist SYSTEM 'file:///a]>.dtd' [\n"
      "<!ELEMENT plist ANY>\n<!ATTLIST plist version CDATA '1.0]>'>\n"
      "<!NOTATION n SYSTEM \"it's\">\n]>\n" + BODY).encode("utf-8")),
    ("doctype_after_a_comment_and_instruction",
     (declaration("UTF-8") + "<!-- a -->\n<?xml-stylesheet href='x'?>\n" + DOCTYPE +
      BODY).encode("utf-8")),
    ("instruction_inside_the_string", identifier_xml("com.<?pi ?>example<?pi x>y?>.pi")),
    ("instruction_inside_the_key", identifier_xml("k", "CFBundle<?pi?>Identifier")),
    ("comment_inside_the_string", identifier_xml("com.<!-- - -->example")),
    ("carriage_returns_in_the_string", identifier_xml("a\r\nb\rc&#13;d\r\r\ne\r")),
    ("carriage_returns_in_cdata", identifier_xml("a<![CDATA[b\r\nc\rd]]>\re")),
    ("carriage_return_in_the_key", identifier_xml("k", "CFBundleIdentifier\r")),
    ("crlf_line_ends_throughout",
     (declaration("UTF-8") + DOCTYPE + BODY).replace("\n", "\r\n").encode("utf-8")),
    ("whitespace_before_the_root", (" \n\t" + BODY).encode("utf-8")),
    ("standalone_declaration", (declaration("UTF-8")[:-3] + ' standalone="yes"?>' +
                                BODY).encode("utf-8")),
    ("duplicate_keys_in_xml",
     identifier_xml("first</string><key>CFBundleIdentifier</key><string>last")),
    ("over_long_then_short_in_xml",
     identifier_xml("a" * 5000 + "</string><key>CFBundleIdentifier</key><string>short")),
    ("short_then_over_long_in_xml",
     identifier_xml("short</string><key>CFBundleIdentifier</key><string>" + "&#x41;" * 5000)),
    ("binary_key_reference_wrapping_to_a_slot",
     binary_list([dictionary_object([2 ** 64 - 1, 1], [2, 2], 8), long_ascii_object(KEY),
                  ascii_object("wrapped")], 8), Refused),
    ("binary_duplicate_keys",
     binary_list([dictionary_object([1, 1], [2, 3]), long_ascii_object(KEY),
                  ascii_object("first"), ascii_object("second")]),
     "first"),  # the binary form's first value counts, as documented
    ("binary_integer_key",
     binary_list([dictionary_object([3, 1], [2, 2]), long_ascii_object(KEY),
                  ascii_object("x"), b"\x10\x05"]),
     None),  # a key that is no string makes no dictionary, as documented
]


# What XML refuses a document for before its markup counts: bytes that are no UTF-8, raw
# characters outside XML's set, and references to them. Each is tried wherever a list may hold
# it: in the identifier, in a key the reader passes over, in a comment, after the root element,
# in an attribute's value.
NOT_CHARACTERS = [
    ("vertical_tab", b"\x0b"), ("start_of_heading", b"\x01"), ("nul", b"\x00"),
    ("u_fffe", "\ufffe".encode("utf-8")), ("u_ffff", "\uffff".encode("utf-8")),
    ("encoded_surrogate", b"\xed\xa0\x80"), ("overlong_nul", b"\xc0\x80"),
    ("stray_continuation", b"\x80"), ("past_unicode", b"\xf4\x90\x80\x80"),
    ("truncated_sequence", b"\xe2\x82"),
]
NOT_CHARACTER_REFERENCES = [
    ("reference_x1", b"&#x1;"), ("reference_11", b"&#11;"), ("reference_x1f", b"&#x1F;"),
    ("reference_xfffe", b"&#xFFFE;"), ("reference_xffff", b"&#xFFFF;"),
    ("reference_65535", b"&#65535;"), ("reference_xd800", b"&#xD800;"),
    ("reference_57343", b"&#57343;"),
]
# Beside them, what XML does take, so that a reader that refused too much shows.
CHARACTERS = [
    ("delete", b"\x7f"), ("next_line", "\u0085".encode("utf-8")),
    ("noncharacter_fdd0", "\ufdd0".encode("utf-8")), ("last_code_point", "\U0010ffff".encode()),
    ("reference_tab", b"&#9;"), ("reference_cr", b"&#13;"), ("reference_xd7ff", b"&#xD7FF;"),
    ("reference_xe000", b"&#xE000;"), ("reference_xfffd", b"&#xFFFD;"),
    ("reference_x10ffff", b"&#x10FFFF;"),
]


def placed(content):
    """(place, list) for content put in each place a list may hold it."""
    head = b'<?xml version="1.0" encoding="UTF-8"?>\n'
    dictionary = (b"<dict><key>Other</key><string>o</string>"
                  b"<key>CFBundleIdentifier</key><string>id</string></dict>")
    return [
        ("identifier", head + b"<plist><dict><key>CFBundleIdentifier</key><string>a" + content +
         b"b</string></dict></plist>\n"),
        ("other_key", head + b"<plist>" + dictionary.replace(b"Other", b"O" + content) +
         b"</plist>\n"),
        ("attribute", head + b'<plist version="1' + content + b'">' + dictionary + b"</plist>\n"),
        ("comment", head + b"<!-- " + content + b" --><plist>" + dictionary + b"</plist>\n"),
        ("after_the_root", head + b"<plist>" + dictionary + b"</plist>\n<!-- " + content +
         b" -->\n"),
    ]


def character_rows():
    rows = []
    for table, expected in ((NOT_CHARACTERS, Refused), (NOT_CHARACTER_REFERENCES, Refused),
                            (CHARACTERS, None)):
        for name, content in table:
            is_reference = content.startswith(b"&")
            for place, data in placed(content):
                # A comment and what follows the root take no references, only characters.
                if is_reference and place in ("comment", "after_the_root"):
                    continue
                rows.append(("%s_in_%s" % (name, place), data) +
                            ((expected,) if expected is Refused else ()))
    rows += [
        ("latin1_control_character",
         (declaration("ISO-8859-1") + LATIN_BODY.replace("Example", "Ex\x0bample"))
         .encode("latin-1"), Refused),
        ("ascii_declared_with_a_byte_past_ascii",
         (declaration("US-ASCII") + BODY.replace("\U0001F600", "")).encode("utf-8"), Refused),
        ("utf16_lone_low_surrogate",
         b"\xff\xfe" + (declaration("UTF-16") + BODY).encode("utf-16-le")
         .replace("\u00e9".encode("utf-16-le"), b"\x00\xdc"), Refused),
        ("utf16_lone_high_surrogate_at_the_end_of_the_string",
         b"\xff\xfe" + (declaration("UTF-16") + BODY).encode("utf-16-le")
         .replace("\U0001F600".encode("utf-16-le"), b"\x3d\xd8"), Refused),
        ("less_than_in_an_attribute",
         (declaration("UTF-8") + BODY.replace('version="1.0"', 'version="1<0"')).encode(), Refused),
        ("bare_ampersand_in_an_attribute",
         (declaration("UTF-8") + BODY.replace('version="1.0"', 'version="1&0"')).encode(), Refused),
        ("references_in_an_attribute",
         (declaration("UTF-8") + BODY.replace('version="1.0"', "version='&#x31;&amp;&quot;'"))
         .encode()),
    ]
    return rows


class AgainstPlistlib(unittest.TestCase):
    def check(self, rows):
        answers = identifiers_read([row[1] for row in rows])
        for row, answer in zip(rows, answers):
            name, data = row[0], row[1]
            with self.subTest(name):
                if len(row) == 3 and row[2] is Refused:
                    with self.assertRaises(Exception, msg="plistlib reads it"):
                        plistlib_identifier(data)
                    self.assertIsNone(answer)
                elif len(row) == 3:
                    self.assertEqual(answer, row[2])
                else:
                    self.assertEqual(answer, plistlib_identifier(data))

    def test_lists_plistlib_writes(self):
        self.check(written_lists())

    def test_lists_made_by_hand(self):
        self.check(CRAFTED)

    def test_what_xml_takes_for_characters(self):
        self.check(character_rows())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    TOOL = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
