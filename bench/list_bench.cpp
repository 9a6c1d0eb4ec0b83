// The dupe list's figures: lookup and insertion in the worst-case list (1499
// entries typed in ascending order, a RightLink chain 1499 deep) against a
// plain loop of 1499 20-byte comparisons, and loading and saving a full list
// through the real file layer against the bare system calls on the same disk.
//
// The benchmarks' own report goes to standard error; standard output gets
// one FIGURE line per figure for bench/run-all.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld::bench {
namespace {

constexpr int kDepth = kMaxEntries;  // 1499
// Short repetitions, shuffled among the benchmarks, so that a busy moment
// of the machine does not fall on one figure alone.
constexpr int kRepetitions = 15;
constexpr double kRepetitionSeconds = 0.2;
// Each save costs a few fsyncs, whose times vary from one to the next.
constexpr int kSaveRounds = 151;
constexpr int kSaveWarmUp = 5;

// The worst-case list, built once.
const DupeList& FullChain() {
  static const DupeList* list = [] {
    auto* built = new DupeList();
    built->Initialize();
    FillAscending(*built, kDepth);
    return built;
  }();
  return *list;
}

void BM_LookupDeepestKey(benchmark::State& state) {
  const DupeList& list = FullChain();
  const SlotKey key = ChainKey(kDepth);
  for (auto _ : state) {
    Lookup result = LookupEntry(list, key);
    benchmark::DoNotOptimize(result);
  }
  if (!LookupEntry(list, key).found) state.SkipWithError("the deepest key was not found");
}

void BM_LookupMissingKey(benchmark::State& state) {
  const DupeList& list = FullChain();
  // Larger than every key, so the walk goes all the way down the chain.
  const SlotKey key = ChainKey(kDepth + 1);
  for (auto _ : state) {
    Lookup result = LookupEntry(list, key);
    benchmark::DoNotOptimize(result);
  }
  if (LookupEntry(list, key).found) state.SkipWithError("a missing key was found");
}

// The floor: the comparisons any walk of the chain must make, and nothing
// else. The same keys, contiguous, compared at a fixed 20 bytes.
void BM_Floor1499Compares(benchmark::State& state) {
  static std::array<std::array<char, kKeyLength>, kDepth> keys;
  for (int n = 1; n <= kDepth; ++n) {
    std::memcpy(keys[n - 1].data(), ChainKey(n).view().data(), kKeyLength);
  }
  std::array<char, kKeyLength> probe;
  std::memcpy(probe.data(), ChainKey(kDepth).view().data(), kKeyLength);
  for (auto _ : state) {
    benchmark::DoNotOptimize(probe);
    for (const auto& key : keys) {
      int order = std::memcmp(key.data(), probe.data(), kKeyLength);
      benchmark::DoNotOptimize(order);
    }
  }
}

// Stores the 1499th entry at the bottom of a 1498-deep chain, then takes it
// out again by hand (three stores) so that every iteration sees the same list.
void BM_AddEntryAtChainEnd(benchmark::State& state) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  FillAscending(*list, kDepth - 1);
  const SlotKey key = ChainKey(kDepth);
  const SlotKey free_text = FreeChainText(kDepth + 1);
  for (auto _ : state) {
    AddResult result = AddEntry(*list, key);
    benchmark::DoNotOptimize(result);
    list->set_right(kDepth - 1, 0);
    list->set_key(kDepth, free_text);
    list->set_next_free(kDepth);
  }
  if (AddEntry(*list, key) != AddResult::kStored || list->right(kDepth - 1) != kDepth) {
    state.SkipWithError("the entry did not go to the end of the chain");
  }
}

std::string ListDirectory() {
  static const std::string dir = [] {
    const std::string made = ScratchDirectory("list-file");
    PosixFileSystem fs;
    if (SaveList(fs, made, FullChain())) {
      std::fprintf(stderr, "bench: cannot save a list in %s\n", made.c_str());
      std::exit(1);
    }
    return made;
  }();
  return dir;
}

void BM_LoadFullList(benchmark::State& state) {
  const std::string dir = ListDirectory();
  PosixFileSystem fs;
  auto list = std::make_unique<DupeList>();
  for (auto _ : state) {
    LoadResult result = LoadListFile(fs, dir, *list);
    benchmark::DoNotOptimize(result);
  }
  const LoadResult check = LoadListFile(fs, dir, *list);
  if (!check.loaded || !check.damage.empty() || check.failure || list->EntryCount() != kDepth) {
    state.SkipWithError("the full list did not load as it was saved");
  }
}

// The floor of any load: open the file, read its 36 KB, close it.
void BM_FloorRead36K(benchmark::State& state) {
  const std::string path = ListDirectory() + "/" + kListFileName;
  std::vector<char> buffer(list_format::kNewFileSize);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = read(fd, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(n);
    close(fd);
    if (n != static_cast<ssize_t>(buffer.size())) state.SkipWithError("short read");
  }
}

// The parts of a load, for the log: where the time of BM_LoadFullList goes.
void BM_PartReadListFile(benchmark::State& state) {
  const std::string path = ListDirectory() + "/" + kListFileName;
  PosixFileSystem fs;
  for (auto _ : state) {
    ListFileRead read = ReadListFile(fs, path);
    benchmark::DoNotOptimize(read);
  }
}

void BM_PartDecode(benchmark::State& state) {
  PosixFileSystem fs;
  const ListFileRead read = ReadListFile(fs, ListDirectory() + "/" + kListFileName);
  auto list = std::make_unique<DupeList>();
  for (auto _ : state) {
    list_format::Decode(read.image.data(), read.image.size(), *list);
    benchmark::DoNotOptimize(*list);
  }
}

void BM_PartFindDamage(benchmark::State& state) {
  const DupeList& list = FullChain();
  for (auto _ : state) {
    std::vector<std::string> damage = FindDamage(list);
    benchmark::DoNotOptimize(damage);
  }
}

// Every figure is the median of short repetitions.
void AsFigure(benchmark::internal::Benchmark* b) {
  b->Repetitions(kRepetitions)
      ->MinTime(kRepetitionSeconds)
      ->ReportAggregatesOnly()
      ->Unit(benchmark::kNanosecond);
}

BENCHMARK(BM_Floor1499Compares)->Apply(AsFigure);
BENCHMARK(BM_LookupDeepestKey)->Apply(AsFigure);
BENCHMARK(BM_LookupMissingKey)->Apply(AsFigure);
BENCHMARK(BM_AddEntryAtChainEnd)->Apply(AsFigure);
BENCHMARK(BM_FloorRead36K)->Apply(AsFigure)->UseRealTime();
BENCHMARK(BM_LoadFullList)->Apply(AsFigure)->UseRealTime();
BENCHMARK(BM_PartReadListFile)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PartDecode)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PartFindDamage)->Unit(benchmark::kNanosecond);

// Why a run gave no figure, or nothing when it gave one. Google Benchmark
// 1.8 replaced a run's error_occurred and error_message by skipped and
// skip_message: Debian 12 has 1.7, Debian 13 1.9.
template <typename Run>
std::optional<std::string> RunFailure(const Run& run) {
  if constexpr (requires { run.error_occurred; }) {
    if (run.error_occurred) return run.error_message;
  } else {
    if (run.skipped) return run.skip_message;
  }
  return std::nullopt;
}

// Keeps the median of every benchmark's repetitions, in nanoseconds, and
// passes everything on to the console report.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  MedianCollector() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (std::optional<std::string> failure = RunFailure(run)) {
        failed_[run.run_name.function_name] = *failure;
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median, or 0 with the reason on standard error when it failed.
  double Median(const std::string& name) const {
    if (auto f = failed_.find(name); f != failed_.end()) {
      std::fprintf(stderr, "bench: %s failed: %s\n", name.c_str(), f->second.c_str());
      return 0;
    }
    auto m = medians_.find(name);
    return m == medians_.end() ? 0 : m->second;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::string> failed_;
};

double ElapsedNs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since).count();
}

// The floor of any durable replace, as SaveList makes one: write 36 KB to a
// new file, flush it, rename it over the old one, flush the directory.
bool FloorReplace36K(const std::string& dir, const std::vector<char>& bytes) {
  const std::string temp = dir + "/FLOOR.TMP", target = dir + "/FLOOR.LST";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  ok = fsync(dir_fd) == 0 && ok;
  close(dir_fd);
  return ok;
}

// Saves and their floor taken in turn, so that both see the same disk.
bool MeasureSaves(double* save_ns, double* floor_ns) {
  const std::string dir = ListDirectory();
  PosixFileSystem fs;
  const DupeList& list = FullChain();
  const std::vector<char> bytes(list_format::kNewFileSize, 'x');
  std::vector<double> saves, floors;
  for (int round = 0; round < kSaveWarmUp + kSaveRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (SaveList(fs, dir, list)) return false;
    const double save = ElapsedNs(start);
    start = std::chrono::steady_clock::now();
    if (!FloorReplace36K(dir, bytes)) return false;
    const double floor = ElapsedNs(start);
    if (round >= kSaveWarmUp) {
      saves.push_back(save);
      floors.push_back(floor);
    }
  }
  *save_ns = Median(saves);
  *floor_ns = Median(floors);
  std::fprintf(stderr,
               "save of a full list, %d rounds: median %s (p10 %s, p90 %s); "
               "floor median %s (p10 %s, p90 %s)\n",
               kSaveRounds, FormatNanoseconds(*save_ns).c_str(),
               FormatNanoseconds(Percentile(saves, 10)).c_str(),
               FormatNanoseconds(Percentile(saves, 90)).c_str(),
               FormatNanoseconds(*floor_ns).c_str(),
               FormatNanoseconds(Percentile(floors, 10)).c_str(),
               FormatNanoseconds(Percentile(floors, 90)).c_str());
  return true;
}

bool g_measurement_failed = false;

void PrintAgainstFloor(const std::string& name, double value, const std::string& floor_name,
                       double floor, double limit) {
  if (value <= 0 || floor <= 0) {
    PrintFigure(name, "failed", "", "NO");
    g_measurement_failed = true;
    return;
  }
  const double ratio = value / floor;
  PrintFigure(name, FormatNanoseconds(value) + " (" + FormatRatio(ratio) + ")",
              floor_name + " " + FormatNanoseconds(floor) + "; target <= " + FormatRatio(limit),
              Verdict(ratio <= limit));
}

}  // namespace
}  // namespace tarnveld::bench

int main(int argc, char** argv) {
  using namespace tarnveld::bench;
  // Interleaved unless the command line says otherwise: its flags come later.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianCollector collector;  // plain text: the report goes to a log file
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);

  const double compares = collector.Median("BM_Floor1499Compares");
  PrintAgainstFloor("lookup, deepest of 1499 in a chain", collector.Median("BM_LookupDeepestKey"),
                    "1499 compares", compares, 2.0);
  PrintAgainstFloor("lookup, key not there (1499 deep)", collector.Median("BM_LookupMissingKey"),
                    "1499 compares", compares, 2.0);
  PrintAgainstFloor("AddEntry at the end of the chain", collector.Median("BM_AddEntryAtChainEnd"),
                    "1499 compares", compares, 2.0);
  PrintAgainstFloor("load of a full list", collector.Median("BM_LoadFullList"), "read 36 KB",
                    collector.Median("BM_FloorRead36K"), 1.5);

  double save = 0, floor = 0;
  if (!MeasureSaves(&save, &floor)) std::fprintf(stderr, "bench: a save failed\n");
  PrintAgainstFloor("save of a full list (median)", save, "write+fsync+rename", floor, 1.5);
  benchmark::Shutdown();
  return g_measurement_failed ? 1 : 0;
}
