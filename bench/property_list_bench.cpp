// The Info.plist reader on a typical bundle's list and on the costliest lists that fit in the size
// limit, in memory.
#include <benchmark/benchmark.h>

#include "property_list/property_list.h"
#include "property_list_samples.h"

namespace audiosnap::bench {
namespace {

// The fixture is built once, ahead of the timed loop, so the cost of assembling its bytes stays
// out of the figures and only the reader is measured.
void BM_PropertyList(benchmark::State& state, Fixture (*make)()) {
  const Fixture fixture = make();
  // A list that is too large or gives another identifier has already been reported as an error, so
  // no timing is published for work other than what the capture's name says.
  if (!rightIdentifier(state, fixture)) return;
  for (auto _ : state) {
    // The result is handed to DoNotOptimize because nothing else uses it, and the compiler could
    // otherwise drop the parse.
    benchmark::DoNotOptimize(bundleIdentifierFromPropertyList(fixture.bytes));
  }
  // Total bytes over all iterations give a bytes-per-second rate, which makes lists of different
  // sizes comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes.size()));
}

BENCHMARK_CAPTURE(BM_PropertyList, TypicalXml, typicalXmlFixture);
BENCHMARK_CAPTURE(BM_PropertyList, TypicalBinary, typicalBinaryFixture);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryMostAsciiKeys, mostAsciiKeys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryMostUtf16Keys, mostUtf16Keys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryCyclingKeys, binaryCyclingKeys);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryDeepArrays, binaryDeepArrays);
BENCHMARK_CAPTURE(BM_PropertyList, BinaryLongestUtf16Identifier, longestUtf16Identifier);
BENCHMARK_CAPTURE(BM_PropertyList, XmlDeepestNesting, xmlDeepestNesting);
BENCHMARK_CAPTURE(BM_PropertyList, XmlOpenTags, xmlOpenTags);
BENCHMARK_CAPTURE(BM_PropertyList, XmlCharacterReferences, xmlCharacterReferences);
BENCHMARK_CAPTURE(BM_PropertyList, XmlControlReferences, xmlControlReferences);
BENCHMARK_CAPTURE(BM_PropertyList, TypicalXmlUtf16, typicalXmlUtf16);
BENCHMARK_CAPTURE(BM_PropertyList, XmlMostEntries, xmlMostEntries);

}  // namespace
}  // namespace audiosnap::bench
