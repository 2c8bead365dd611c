#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "scripted_services.h"

namespace audiosnap::bench {
namespace {

// An agent three application bundles deep, the way helper processes of large applications live.
constexpr const char* kDeepExecutable =
    "/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/Frameworks/"
    "Helper Kit.framework/Versions/A/Helpers/Agent.app/Contents/MacOS/Agent";

ScriptedProcessFiles deepPathFiles() {
  return ScriptedProcessFiles(
      kDeepExecutable,
      {
          {"/Applications/Outer.app", "example.outer.App"},
          {"/Applications/Outer.app/Contents/Frameworks/Inner.app", "example.outer.Inner"},
          {"/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/Frameworks/"
           "Helper Kit.framework/Versions/A/Helpers/Agent.app",
           "example.outer.Agent"},
      });
}

// Bundle identifiers of a realistic length: too long for the short-string buffer, so each copy
// allocates as it would with a real service.
std::vector<ScriptedAudioService::Process> makeProcesses(std::size_t count,
                                                         std::size_t runningInputEvery) {
  std::vector<ScriptedAudioService::Process> processes;
  processes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const bool running = runningInputEvery != 0 && i % runningInputEvery == 0;
    processes.push_back({static_cast<std::int32_t>(1000 + i),
                         "example.vendor.Application" + std::to_string(i), running ? 1u : 0u});
  }
  return processes;
}

// Every object is listed, and exactly the ones running input carry the outermost owner; a
// benchmark that would time anything else reports an error instead.
bool listsEveryObject(benchmark::State& state, const InventoryServices& services) {
  const std::vector<ProcessSnapshot> processes = listAudioProcesses(services);
  bool right = processes.size() == static_cast<std::size_t>(state.range(0));
  for (const ProcessSnapshot& process : processes) {
    right = right && process.owningBundleId() ==
                         (process.isRunningInput() ? std::optional<std::string>("example.outer.App")
                                                   : std::nullopt);
  }
  if (!right) state.SkipWithError("the enumeration did not list the scripted objects");
  return right;
}

void setObjectCounters(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["objects"] = static_cast<double>(state.range(0));
  state.counters["per_object"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// listAudioProcesses over N objects, one in `runningEvery` running input (none for 0).
void measureEnumeration(benchmark::State& state, std::size_t runningEvery) {
  ScriptedAudioService audio(makeProcesses(static_cast<std::size_t>(state.range(0)), runningEvery));
  ScriptedProcessFiles files = deepPathFiles();
  const InventoryServices services{audio, files};
  if (!listsEveryObject(state, services)) return;
  for (auto _ : state) {
    std::vector<ProcessSnapshot> processes = listAudioProcesses(services);
    benchmark::DoNotOptimize(processes.data());
  }
  setObjectCounters(state);
}

// None running input: the service's queries, the copy of each identifier and the records.
void BM_ListAudioProcesses(benchmark::State& state) {
  measureEnumeration(state, 0);
}
BENCHMARK(BM_ListAudioProcesses)->RangeMultiplier(10)->Range(1, 1000)->Complexity(benchmark::oN);

// The same service calls in the same order with nothing built from them: subtracting this from
// BM_ListAudioProcesses at the same N gives what the enumeration adds per object.
void BM_ServiceCallsAlone(benchmark::State& state) {
  ScriptedAudioService audio(makeProcesses(static_cast<std::size_t>(state.range(0)), 0));
  std::vector<AudioObjectID> ids(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    PropertyAddress address{kPropertyProcessObjectList, kScopeGlobal, kElementMain};
    std::uint32_t dataSize = 0;
    benchmark::DoNotOptimize(
        audio.getPropertyDataSize(kSystemObject, address, 0, nullptr, dataSize));
    benchmark::DoNotOptimize(
        audio.getPropertyData(kSystemObject, address, 0, nullptr, dataSize, ids.data()));
    for (const AudioObjectID id : ids) {
      std::int32_t pid = 0;
      address = {kPropertyProcessPID, kScopeGlobal, kElementMain};
      dataSize = sizeof pid;
      benchmark::DoNotOptimize(audio.getPropertyData(id, address, 0, nullptr, dataSize, &pid));
      AudioStringRef reference = nullptr;
      address = {kPropertyProcessBundleID, kScopeGlobal, kElementMain};
      dataSize = sizeof reference;
      benchmark::DoNotOptimize(
          audio.getPropertyData(id, address, 0, nullptr, dataSize, &reference));
      std::string text = audio.stringText(reference);
      benchmark::DoNotOptimize(text.data());
      audio.releaseString(reference);
      std::uint32_t running = 0;
      address = {kPropertyProcessIsRunningInput, kScopeGlobal, kElementMain};
      dataSize = sizeof running;
      benchmark::DoNotOptimize(audio.getPropertyData(id, address, 0, nullptr, dataSize, &running));
    }
    benchmark::ClobberMemory();
  }
  setObjectCounters(state);
}
BENCHMARK(BM_ServiceCallsAlone)->RangeMultiplier(10)->Range(1, 1000)->Complexity(benchmark::oN);

// One object in four running input, each resolved through the deep path: closer to a busy
// machine, where the owner walks dominate.
void BM_ListAudioProcessesWithOwners(benchmark::State& state) {
  measureEnumeration(state, 4);
}
BENCHMARK(BM_ListAudioProcessesWithOwners)
    ->RangeMultiplier(10)
    ->Range(1, 1000)
    ->Complexity(benchmark::oN);

// The owner walk over a path of fourteen directories and three application bundles, which
// answers at the outermost.
void BM_OwningAppBundleIdDeepPath(benchmark::State& state) {
  ScriptedProcessFiles files = deepPathFiles();
  if (owningAppBundleId(1000, files) != std::optional<std::string>("example.outer.App")) {
    state.SkipWithError("the walk did not find the outermost bundle");
    return;
  }
  for (auto _ : state) {
    std::optional<std::string> owner = owningAppBundleId(1000, files);
    benchmark::DoNotOptimize(owner);
  }
}
BENCHMARK(BM_OwningAppBundleIdDeepPath);

}  // namespace
}  // namespace audiosnap::bench
