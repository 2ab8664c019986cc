// TOvrantLog::Add: one line stamped, locked and appended per call, the file
// kept open between lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/OvrantLog.h"

namespace {

// A scratch folder for the log file and its lock, removed at exit.
struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    Dir = std::filesystem::temp_directory_path() / ("lumovar-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Dir);
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

const std::string kMessage = "INFO | MathType render | Equation 42 rendered as EPS, 118.25 x 14.5 pt";

// One writer, as a job's log: lines per second with the lock taken each time.
void BM_LogAdd(benchmark::State& State) {
  const std::string file = (TheScratch().Dir / "single.log").string();
  TOvrantLog log(30000, file);
  for (auto _ : State) benchmark::DoNotOptimize(log.Add(kMessage));
  State.SetItemsProcessed(State.iterations());
  std::filesystem::remove(file);
}
BENCHMARK(BM_LogAdd);

// Several writers on one file, each with its own log object (as the window,
// the job and a second instance would be).
void BM_LogAddContended(benchmark::State& State) {
  const std::string file = (TheScratch().Dir / "shared.log").string();
  TOvrantLog log(30000, file);
  for (auto _ : State) benchmark::DoNotOptimize(log.Add(kMessage));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LogAddContended)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
