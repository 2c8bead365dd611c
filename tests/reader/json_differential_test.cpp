// Our reader against a well-kept JSON library, on generated documents and mutations of them: the
// same documents must be JSON to both, and a snapshot that we read must hold what the library
// reads. Documents where the two may rightly differ are left out (see isComparable).

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "audiosnap/records/snapshot_reader.h"

namespace audiosnap {
namespace {

using nlohmann::json;

// Makes a document readable in a failure message: bytes outside printable ASCII become \x and two
// hex digits.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // char may be signed, and a byte such as 0xC3 would then be negative and index outside the
    // digits. As unsigned it splits into 12 and 3 and is written \xc3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      const char digits[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0xF]);
    }
  }
  return out;
}

// The third value keeps documents on which the two may differ out of the count of disagreements.
enum class Verdict { json, notJson, notComparable };

// Two differences are allowed and such documents are left out:
// - the library skips a byte order mark at the start, which RFC 8259 lets a reader do or not;
//   we refuse it, since the tool never writes one;
// - the library stops at a NUL byte as if the input ended there; we refuse any NUL byte outside
//   an escape;
// - the library refuses a number too large for a double (1e400), which RFC 8259 allows; we
//   accept it anywhere but in a record's integer members.
// The generator stays far below our nesting limit, which the library does not have.
Verdict libraryVerdict(const std::string& document) {
  if (document.find('\0') != std::string::npos) return Verdict::notComparable;
  if (document.rfind("\xEF\xBB\xBF", 0) == 0) return Verdict::notComparable;
  try {
    const json parsed = json::parse(document);
    return Verdict::json;
  } catch (const json::out_of_range&) {
    // The library stops at the number, so it has not judged the rest: "[1e400" ends up here
    // although its bracket is never closed. Neither JSON nor not JSON could be claimed for it.
    return Verdict::notComparable;
  } catch (const json::parse_error&) {
    return Verdict::notJson;
  }
}

// Builds JSON text from random choices. All of them draw on one engine, so an added or moved call
// changes everything generated after it, even with the same seed.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint64_t seed) : random_(seed) {}

  std::string value(int depth) {
    // From depth 5 on only the cases 0 to 3 can be drawn, which do not recurse. That bounds the
    // nesting: value(0) opens at most five containers inside one another.
    switch (below(depth >= 5 ? 4 : 6)) {
      case 0:
        return string();
      case 1:
        return number();
      case 2: {
        const char* literals[] = {"true", "false", "null"};
        return literals[below(3)];
      }
      case 3:
        return string();
      case 4: {
        std::string out = "[" + space();
        // Gives 0 to 3 elements, so empty arrays occur as well.
        const int count = static_cast<int>(below(4));
        for (int i = 0; i < count; ++i) {
          if (i > 0) out += "," + space();
          out += value(depth + 1) + space();
        }
        return out + "]";
      }
      // Names come from the same few pieces as other strings and may repeat within an object,
      // which the JSON grammar allows.
      default: {
        std::string out = "{" + space();
        const int count = static_cast<int>(below(4));
        for (int i = 0; i < count; ++i) {
          if (i > 0) out += "," + space();
          out += string() + space() + ":" + space() + value(depth + 1) + space();
        }
        return out + "}";
      }
    }
  }

  std::string string() {
    // Each piece is valid inside a string on its own, either whole characters or whole escapes, so
    // any sequence of them is valid too. The surrogate pair is therefore a single piece. The byte
    // 0x7F may stand unescaped, since only bytes below 0x20 must be escaped.
    static const std::vector<std::string> pieces = {"a",
                                                    "pid",
                                                    "bundleId",
                                                    " ",
                                                    "\\\"",
                                                    "\\\\",
                                                    "\\/",
                                                    "\\b",
                                                    "\\f",
                                                    "\\n",
                                                    "\\r",
                                                    "\\t",
                                                    "\\u00e9",
                                                    "\\u0000",
                                                    "\\uD83C\\uDFA4",
                                                    "\\u2028",
                                                    "\xC3\xA9",
                                                    "\xE6\x97\xA5",
                                                    "\xF0\x9F\x8E\xA4",
                                                    "\x7F",
                                                    "\xEF\xBF\xBD",
                                                    "\xF4\x8F\xBF\xBF",
                                                    "\xC2\x85"};
    std::string out = "\"";
    const int count = static_cast<int>(below(5));
    for (int i = 0; i < count; ++i) out += pieces[below(pieces.size())];
    return out + "\"";
  }

  // Follows the JSON grammar, so the result is always a number to both readers. With at most 19
  // digits before the point and two in the exponent it stays below 1e118, far within a double;
  // only a mutation can make a number too large.
  std::string number() {
    std::string out;
    if (below(3) == 0) out += "-";
    // A leading zero stands alone, because "01" is not JSON. The fraction and the exponent may
    // start with zeros.
    out += below(4) == 0 ? std::string("0") : digits(1 + below(19), true);
    if (below(3) == 0) out += "." + digits(1 + below(5), false);
    if (below(3) == 0) {
      out += below(2) == 0 ? "e" : "E";
      const char* signs[] = {"", "+", "-"};
      out += signs[below(3)];
      out += digits(1 + below(2), false);
    }
    return out;
  }

  std::string space() {
    // Holds the four whitespace characters that JSON allows. Three of the eight entries are empty,
    // and the bound below must match the number of entries.
    const char* spaces[] = {"", "", "", " ", "\t", "\n", "\r", "  \n "};
    return spaces[below(8)];
  }

  // One to three edits: a byte inserted, removed or replaced, or the end cut off.
  std::string mutate(std::string document) {
    // Mixes JSON's own characters with control bytes and with bytes that start, continue or can
    // never be part of UTF-8. The NUL byte is added by count, because a string made from a literal
    // would end before it.
    static const std::string alphabet =
        std::string("{}[]\",:\\/0123456789-+.eEtrufalsn u \t\n\r\x01\x1f\x7f") +
        "\x80\xBF\xC0\xC3\xED\xA0\xF0\xF4\x90\xF5\xFF" + std::string(1, '\0');
    const int edits = 1 + static_cast<int>(below(3));
    for (int i = 0; i < edits; ++i) {
      // The position may be one past the end, so that a byte can be appended. Removing or
      // replacing there does nothing, and a mutant can therefore equal its document. The added 1
      // also keeps the bound above zero for an empty document.
      const std::size_t at = below(document.size() + 1);
      const char byte = alphabet[below(alphabet.size())];
      switch (below(4)) {
        case 0:
          document.insert(at, 1, byte);
          break;
        case 1:
          if (at < document.size()) document.erase(at, 1);
          break;
        case 2:
          if (at < document.size()) document[at] = byte;
          break;
        default:
          // Cuts the document before this position; 0 leaves it empty.
          document.resize(at);
          break;
      }
    }
    return document;
  }

  // Gives 0 to bound - 1. The bound must be at least 1, since 0 would wrap round to the largest
  // std::size_t.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

 private:
  std::string digits(std::size_t count, bool leadingNonZero) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      // Only the first digit can be kept from being zero, by drawing 1 to 9 for it.
      out.push_back(static_cast<char>('0' + (i == 0 && leadingNonZero ? 1 + below(9) : below(10))));
    }
    return out;
  }

  std::mt19937_64 random_;
};

// Each document is counted either in skipped or in compared, and compared is the sum of json and
// notJson.
struct Tally {
  int compared = 0;
  int json = 0;
  int notJson = 0;
  int skipped = 0;
  std::vector<std::string> disagreements;
};

// Takes our verdict as a flag, so that callers can get it from the syntax check or from the record
// reader.
void compare(const std::string& document, bool weSayJson, Tally& tally) {
  const Verdict verdict = libraryVerdict(document);
  if (verdict == Verdict::notComparable) {
    ++tally.skipped;
    return;
  }
  ++tally.compared;
  ++(verdict == Verdict::json ? tally.json : tally.notJson);
  // Keeps the first ten disagreements, enough to fail the test without flooding its output; the
  // counts go on.
  if (weSayJson != (verdict == Verdict::json) && tally.disagreements.size() < 10) {
    tally.disagreements.push_back((weSayJson ? "we accept: " : "we refuse: ") +
                                  printable(document));
  }
}

void expectAgreement(const Tally& tally) {
  for (const std::string& d : tally.disagreements) ADD_FAILURE() << d;
  // The generated set must hold plenty of both, or it shows nothing.
  EXPECT_GT(tally.json, tally.compared / 5);
  // With 27000 documents and none skipped, more than 5400 must be refused.
  EXPECT_GT(tally.notJson, tally.compared / 5);
  EXPECT_LT(tally.skipped, tally.compared / 5);
}

TEST(JsonDifferential, SameDocumentsAreJsonToBoth) {
  // A fixed seed makes a failure repeat on the next run of the same build.
  DocumentMaker maker(20260101);
  Tally tally;
  for (int i = 0; i < 3000; ++i) {
    const std::string document = maker.space() + maker.value(0) + maker.space();
    compare(document, !findJsonSyntaxError(document).has_value(), tally);
    for (int m = 0; m < 8; ++m) {
      // Each mutant is made from the valid document and not from the mutant before it, so it stays
      // one to three edits away from JSON.
      const std::string mutant = maker.mutate(document);
      compare(mutant, !findJsonSyntaxError(mutant).has_value(), tally);
    }
  }
  expectAgreement(tally);
}

TEST(JsonDifferential, HandPickedEdgesAgree) {
  Tally tally;
  for (const std::string document : {"1.",
                                     ".1",
                                     "01",
                                     "-",
                                     "-01",
                                     "1e",
                                     "1e+",
                                     "1E-0",
                                     "-0",
                                     "[1,]",
                                     "{,}",
                                     "[,]",
                                     "{\"a\":1,}",
                                     "\"\\x\"",
                                     "\"\\u12\"",
                                     "\"\\u12G4\"",
                                     "\"\\ud800\"",
                                     "\"\\udc00\"",
                                     "\"\\ud800\\u0041\"",
                                     "\"\\ud800\\ud800\"",
                                     "\"\\uDBFF\\uDFFF\"",
                                     "\"\xC0\xAF\"",
                                     "\"\xED\xA0\x80\"",
                                     "\"\xF4\x90\x80\x80\"",
                                     "\"\xF5\x80\x80\x80\"",
                                     "\"\xE6\x97\"",
                                     "\"\x80\"",
                                     "\"\x1f\"",
                                     "\"\x7f\"",
                                     "\"\t\"",
                                     "tru",
                                     "nulll",
                                     "[true false]",
                                     "{\"a\" 1}",
                                     "{1:2}",
                                     "\"a\" \"b\"",
                                     " \r\n\t[] \r\n\t",
                                     "\f[]",
                                     "[]\f",
                                     "\xC2\xA0[]",
                                     "123456789012345678901234567890",
                                     "1e300",
                                     "-1e-300",
                                     "[[[[[[[[[[]]]]]]]]]]"}) {
    compare(document, !findJsonSyntaxError(document).has_value(), tally);
  }
  for (const std::string& d : tally.disagreements) ADD_FAILURE() << d;
  // None of these holds a NUL byte, a byte order mark or a number beyond a double (1e300 still
  // fits), so every one must have been compared.
  EXPECT_EQ(tally.skipped, 0);
}

// Canonical lines, lines with extra members and mutations of both, through the record reader: a
// line is refused for its syntax exactly when the library says it is not JSON, and a line that
// reads holds the values that the library finds in it.
TEST(JsonDifferential, SnapshotLinesAgreeOnSyntaxAndOnValues) {
  DocumentMaker maker(7);
  Tally tally;
  // Counts the documents whose values were compared, so that the test cannot pass on refusals
  // alone.
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<ProcessSnapshot> processes;
    const std::size_t count = maker.below(4);
    for (std::size_t p = 0; p < count; ++p) {
      // Texts from the generator's string pieces, decoded by the library itself.
      const std::string bundleId = json::parse(maker.string()).get<std::string>();
      std::optional<std::string> owner;
      if (maker.below(2) == 0) owner = json::parse(maker.string()).get<std::string>();
      // Shifts 0 to 2147483647 down by 1073741824, so that negative pids occur as well and the
      // result fits 32 bits.
      processes.emplace_back(static_cast<std::int32_t>(maker.below(1u << 31)) - (1 << 30), bundleId,
                             owner, maker.below(2) == 0);
    }
    // The factor takes timestamps to about 2.1e14 in both directions, beyond 32 bits. Taking the
    // value relies on the texts being valid UTF-8, which the string pieces ensure.
    std::string line = encodeJson(Snapshot(static_cast<std::int64_t>(maker.below(1u << 31)) *
                                               (maker.below(2) == 0 ? -99991 : 99991),
                                           std::move(processes)))
                           .value();
    // Position 1 is just after the opening brace, so the extra member comes before the timestamp.
    // Its value may itself hold names such as pid, which must not be taken for the record's own.
    if (maker.below(2) == 0) line.insert(1, "\"extra\":" + maker.value(2) + ",");
    for (int m = 0; m < 6; ++m) {
      // The first round uses the line as it is, the other five a mutation of it.
      const std::string document = m == 0 ? line : maker.mutate(line);
      const SnapshotReading reading = readSnapshotLine(document);
      // Only a syntax error counts as not JSON here. A line refused for a missing member, such as
      // {"timestamp":1}, is still JSON to both.
      compare(document, reading.error.kind != ReadError::Kind::syntax, tally);
      if (!reading.snapshot.has_value()) continue;
      ++read;
      const json library = json::parse(document);
      EXPECT_EQ(library.at("timestamp").get<std::int64_t>(), reading.snapshot->timestamp());
      const json& list = library.at("processes");
      // Must stop the test on failure, because the loop uses one index for both lists.
      ASSERT_EQ(list.size(), reading.snapshot->processes().size()) << printable(document);
      for (std::size_t p = 0; p < list.size(); ++p) {
        const ProcessSnapshot& ours = reading.snapshot->processes()[p];
        EXPECT_EQ(list[p].at("pid").get<std::int32_t>(), ours.pid());
        EXPECT_EQ(list[p].at("bundleId").get<std::string>(), ours.bundleId());
        EXPECT_EQ(list[p].at("isRunningInput").get<bool>(), ours.isRunningInput());
        // A null owner counts as none, just like a missing one, while an empty string counts as an
        // owner.
        const bool hasOwner =
            list[p].contains("owningBundleId") && !list[p]["owningBundleId"].is_null();
        // Stops before the owner is dereferenced below if only the library found one.
        ASSERT_EQ(hasOwner, ours.owningBundleId().has_value()) << printable(document);
        if (hasOwner) {
          EXPECT_EQ(list[p]["owningBundleId"].get<std::string>(), *ours.owningBundleId());
        }
      }
    }
  }
  expectAgreement(tally);
  // There are 3000 lines without mutation, so even if all of them read, at least one mutant must
  // have read too.
  EXPECT_GT(read, 3000);
}

}  // namespace
}  // namespace audiosnap
