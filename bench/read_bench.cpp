/*
 * Times three ways of turning one JSON line into a Snapshot: readSnapshotLine, a full nlohmann
 * tree that is then searched, and a simdjson on-demand pass that fills the records as it goes.
 * Each benchmark encodes the sample snapshot once, checks that its reader gives back the same
 * records, and only then enters the timed loop. The hand-written readers report any refusal as an
 * empty optional, so a single bad process refuses the whole line.
 */
#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiosnap/records/snapshot.h"
#include "audiosnap/records/snapshot_reader.h"
#include "sample_snapshot.h"

namespace audiosnap::bench {
namespace {

// Every reader below builds the same records from the same line and refuses a line without a
// required member or with a value of the wrong kind or range, so that they do the same work.

template <class Integer>
bool fitsIn(std::int64_t value) {
  // Both limits widen to 64 bits for the comparison. For int32_t, 2147483647 passes and 2147483648
  // does not.
  return value >= std::numeric_limits<Integer>::min() &&
         value <= std::numeric_limits<Integer>::max();
}

std::optional<ProcessSnapshot> processFromNlohmann(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto pid = element.find("pid");
  const auto bundleId = element.find("bundleId");
  const auto owner = element.find("owningBundleId");
  const auto running = element.find("isRunningInput");
  // Each lookup is compared with end() before it is dereferenced, since the end iterator points at
  // no value. The owner is left out here because it may be absent.
  if (pid == element.end() || !pid->is_number_integer() || bundleId == element.end() ||
      !bundleId->is_string() || running == element.end() || !running->is_boolean()) {
    return std::nullopt;
  }
  // Read at 64 bits first: asking for int32_t directly would narrow a pid such as 2147483648
  // without any error.
  const std::int64_t pidValue = pid->get<std::int64_t>();
  if (!fitsIn<std::int32_t>(pidValue)) return std::nullopt;
  std::optional<std::string> owningBundleId;
  // An absent owner and an explicit null both leave the optional empty; any other value that isn't
  // a string refuses the record.
  if (owner != element.end() && !owner->is_null()) {
    if (!owner->is_string()) return std::nullopt;
    owningBundleId = owner->get<std::string>();
  }
  return ProcessSnapshot(static_cast<std::int32_t>(pidValue), bundleId->get<std::string>(),
                         std::move(owningBundleId), running->get<bool>());
}

std::optional<Snapshot> snapshotFromNlohmann(std::string_view line) {
  // The false argument turns parse exceptions off, so malformed text comes back as a discarded
  // value, tested next.
  const nlohmann::json document = nlohmann::json::parse(line, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto timestamp = document.find("timestamp");
  const auto processes = document.find("processes");
  if (timestamp == document.end() || !timestamp->is_number_integer() ||
      processes == document.end() || !processes->is_array()) {
    return std::nullopt;
  }
  std::vector<ProcessSnapshot> records;
  // The tree already knows the array's length, so the records are appended without reallocating.
  records.reserve(processes->size());
  for (const nlohmann::json& element : *processes) {
    std::optional<ProcessSnapshot> record = processFromNlohmann(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return Snapshot(timestamp->get<std::int64_t>(), std::move(records));
}

// On-demand reading visits the members in whatever order they come, once each.
std::optional<ProcessSnapshot> processFromSimdjson(simdjson::ondemand::value element) {
  simdjson::ondemand::object object;
  // get() returns an error code that is true on failure, so here and below a true condition means
  // the value could not be read.
  if (element.get_object().get(object)) return std::nullopt;
  // Optionals tell a member that never came from one whose value is 0, false or empty.
  std::optional<std::int64_t> pid;
  std::optional<std::string> bundleId;
  std::optional<std::string> owner;
  std::optional<bool> running;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    // A value that no branch reads is skipped when the loop moves on, so unknown members are
    // ignored.
    simdjson::ondemand::value value = field.value();
    if (key == "pid") {
      std::int64_t number = 0;
      if (value.get_int64().get(number) || !fitsIn<std::int32_t>(number)) return std::nullopt;
      pid = number;
    } else if (key == "bundleId") {
      std::string_view text;
      if (value.get_string().get(text)) return std::nullopt;
      // The text is a view into the parser's buffer, which the next document reuses, so it is
      // copied into an owned string.
      bundleId.emplace(text);
    } else if (key == "owningBundleId") {
      if (value.is_null()) continue;
      std::string_view text;
      if (value.get_string().get(text)) return std::nullopt;
      owner.emplace(text);
    } else if (key == "isRunningInput") {
      bool flag = false;
      if (value.get_bool().get(flag)) return std::nullopt;
      running = flag;
    }
  }
  // Members may come in any order, so a missing one is known only once the loop has ended.
  if (!pid || !bundleId || !running) return std::nullopt;
  return ProcessSnapshot(static_cast<std::int32_t>(*pid), std::move(*bundleId), std::move(owner),
                         *running);
}

// The parser owns the buffers that the document walks through, so it must outlive the walk and
// serve one document at a time. The returned records hold their own strings and survive the next
// call.
std::optional<Snapshot> snapshotFromSimdjson(simdjson::ondemand::parser& parser,
                                             const simdjson::padded_string& line) {
  simdjson::ondemand::document document;
  if (parser.iterate(line).get(document)) return std::nullopt;
  simdjson::ondemand::object object;
  if (document.get_object().get(object)) return std::nullopt;
  std::optional<std::int64_t> timestamp;
  std::optional<std::vector<ProcessSnapshot>> records;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    simdjson::ondemand::value value = field.value();
    if (key == "timestamp") {
      std::int64_t number = 0;
      if (value.get_int64().get(number)) return std::nullopt;
      timestamp = number;
    } else if (key == "processes") {
      simdjson::ondemand::array array;
      if (value.get_array().get(array)) return std::nullopt;
      // Creates the list before any element is read, so an empty array gives an empty list while a
      // missing member leaves no list at all.
      records.emplace();
      for (auto element : array) {
        simdjson::ondemand::value elementValue;
        if (element.get(elementValue)) return std::nullopt;
        std::optional<ProcessSnapshot> record = processFromSimdjson(elementValue);
        if (!record) return std::nullopt;
        records->push_back(std::move(*record));
      }
    }
  }
  if (!timestamp || !records) return std::nullopt;
  return Snapshot(*timestamp, std::move(*records));
}

// Compares the lists position by position, so order matters; the size test first keeps the index
// within both.
bool sameRecords(const Snapshot& a, const Snapshot& b) {
  if (a.timestamp() != b.timestamp() || a.processes().size() != b.processes().size()) return false;
  for (std::size_t i = 0; i < a.processes().size(); ++i) {
    const ProcessSnapshot& x = a.processes()[i];
    const ProcessSnapshot& y = b.processes()[i];
    if (x.pid() != y.pid() || x.bundleId() != y.bundleId() ||
        x.owningBundleId() != y.owningBundleId() || x.isRunningInput() != y.isRunningInput()) {
      return false;
    }
  }
  return true;
}

std::string sampleLine() {
  return encodeJson(sampleSnapshot()).value_or(std::string());
}

// Runs before timing starts. On false the benchmark is already marked as failed, and the caller
// must return without entering its loop.
bool readsBackTheSample(benchmark::State& state, const std::optional<Snapshot>& read) {
  if (!read || !sameRecords(*read, sampleSnapshot())) {
    state.SkipWithError("the reader did not give back the sample's records");
    return false;
  }
  state.counters["line_bytes"] = static_cast<double>(sampleLine().size());
  return true;
}

void BM_ReadSnapshot_SnapshotReader(benchmark::State& state) {
  const std::string line = sampleLine();
  if (!readsBackTheSample(state, readSnapshotLine(line).snapshot)) return;
  for (auto _ : state) {
    // The reading is built and destroyed in each pass, so freeing its records is timed too;
    // DoNotOptimize keeps the compiler from discarding the unused result.
    SnapshotReading reading = readSnapshotLine(line);
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_ReadSnapshot_SnapshotReader);

void BM_ReadSnapshot_NlohmannParseAndExtract(benchmark::State& state) {
  const std::string line = sampleLine();
  if (!readsBackTheSample(state, snapshotFromNlohmann(line))) return;
  for (auto _ : state) {
    // The timed work includes building and freeing the whole tree, not just the extraction.
    std::optional<Snapshot> snapshot = snapshotFromNlohmann(line);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReadSnapshot_NlohmannParseAndExtract);

// The parser and the padded copy of the line are made once, outside the timed loop, as a
// long-running reader would keep them: the most favourable setting for on-demand parsing.
void BM_ReadSnapshot_SimdjsonOnDemandAndExtract(benchmark::State& state) {
  const simdjson::padded_string line(sampleLine());
  simdjson::ondemand::parser parser;
  // This untimed read also makes the parser allocate its buffers for the line, so the timed passes
  // reuse them.
  if (!readsBackTheSample(state, snapshotFromSimdjson(parser, line))) return;
  for (auto _ : state) {
    std::optional<Snapshot> snapshot = snapshotFromSimdjson(parser, line);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReadSnapshot_SimdjsonOnDemandAndExtract);

}  // namespace
}  // namespace audiosnap::bench
