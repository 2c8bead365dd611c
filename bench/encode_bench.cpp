#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "audiosnap/records/snapshot.h"
#include "sample_snapshot.h"

namespace audiosnap::bench {
namespace {

// ordered_json keeps members in the order they are added, so its dump is byte for byte the line
// the tool writes; the comparison is of the same work on the same data.
nlohmann::ordered_json toJson(const Snapshot& snapshot) {
  nlohmann::ordered_json processes = nlohmann::ordered_json::array();
  for (const ProcessSnapshot& process : snapshot.processes()) {
    nlohmann::ordered_json element;
    element["pid"] = process.pid();
    element["bundleId"] = process.bundleId();
    if (process.owningBundleId()) element["owningBundleId"] = *process.owningBundleId();
    element["isRunningInput"] = process.isRunningInput();
    processes.push_back(std::move(element));
  }
  nlohmann::ordered_json object;
  object["timestamp"] = snapshot.timestamp();
  object["processes"] = std::move(processes);
  return object;
}

bool sameLineAsNlohmann(benchmark::State& state, const Snapshot& snapshot) {
  const std::optional<std::string> ours = encodeJson(snapshot);
  if (!ours || *ours != toJson(snapshot).dump()) {
    state.SkipWithError("the two encoders disagree on the sample");
    return false;
  }
  state.counters["line_bytes"] = static_cast<double>(ours->size());
  return true;
}

void BM_EncodeSnapshot_JsonWriter(benchmark::State& state) {
  const Snapshot snapshot = sampleSnapshot();
  if (!sameLineAsNlohmann(state, snapshot)) return;
  for (auto _ : state) {
    std::optional<std::string> line = encodeJson(snapshot);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeSnapshot_JsonWriter);

// What the tool would do with nlohmann: build the document from the records, then dump it.
void BM_EncodeSnapshot_NlohmannBuildAndDump(benchmark::State& state) {
  const Snapshot snapshot = sampleSnapshot();
  if (!sameLineAsNlohmann(state, snapshot)) return;
  for (auto _ : state) {
    std::string line = toJson(snapshot).dump();
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeSnapshot_NlohmannBuildAndDump);

// The dump alone of a document built beforehand: the stricter yardstick.
void BM_EncodeSnapshot_NlohmannDumpOnly(benchmark::State& state) {
  const Snapshot snapshot = sampleSnapshot();
  if (!sameLineAsNlohmann(state, snapshot)) return;
  const nlohmann::ordered_json document = toJson(snapshot);
  for (auto _ : state) {
    std::string line = document.dump();
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeSnapshot_NlohmannDumpOnly);

}  // namespace
}  // namespace audiosnap::bench
