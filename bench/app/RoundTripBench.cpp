// amsmath's testmath.tex both ways, as the conversion task runs them: LaTeX ->
// IDML (reader, every equation rendered, story writer, verified save), then
// the package it made back to LaTeX (exporter, every equation decoded). Each
// road is one benchmark, with the peak memory of the process beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/OvrantRun.h"
#include "bench/support/PeakMemory.h"
#include "bench/support/TestMath.h"
#include "equations/MT6Api.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "platform/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::temp_directory_path() / "lumovar-bench-roundtrip";

// One LaTeX -> IDML run into Out; the failure's message, or empty.
std::string ToIdml(const std::string& Tex, const fs::path& Out) {
  TOvrantSettings S;
  S.Defaults();
  S.StyleProfile.clear();
  S.TexFile = Tex;
  S.TemplateFile = LUMOVAR_TEMPLATE;
  S.IdmlOutputDir = Out.string();
  S.IdmlName = "article";
  TOvrantLog Log(30000, (kRoot / "run.log").string());
  std::string Path;
  try {
    RunConversion(S, true, Log, Path);
  } catch (const Exception& E) {
    return E.Message();
  }
  return std::string();
}

void Report(benchmark::State& State, int64_t Saved, int64_t Runs, const std::string& Failure) {
  State.counters["saved"] = Runs ? static_cast<double>(Saved) / static_cast<double>(Runs) : 0;
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
  if (Saved < Runs) State.SetLabel("not saved: " + Failure.substr(0, 60));
}

void BM_LatexToIdml(benchmark::State& State) {
  fs::remove_all(kRoot);
  const std::string Tex = lumovar::bench::TestMath(kRoot / "project");
  if (Tex.empty()) {
    State.SkipWithError("testmath.tex is not installed");
    return;
  }
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(kRoot / "out");
    State.ResumeTiming();
    Failure = ToIdml(Tex, kRoot / "out");
    Saved += Failure.empty();
    ++Runs;
  }
  Report(State, Saved, Runs, Failure);
  fs::remove_all(kRoot);
}

void BM_IdmlToLatex(benchmark::State& State) {
  fs::remove_all(kRoot);
  const std::string Tex = lumovar::bench::TestMath(kRoot / "project");
  if (Tex.empty()) {
    State.SkipWithError("testmath.tex is not installed");
    return;
  }
  const std::string Made = ToIdml(Tex, kRoot / "out");
  if (!Made.empty()) {
    State.SkipWithError(("LaTeX -> IDML failed: " + Made).c_str());
    return;
  }
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(kRoot / "back");
    fs::create_directories(kRoot / "back");
    State.ResumeTiming();
    TOvrantSettings S;
    S.Defaults();
    S.StyleProfile.clear();
    S.IdmlFile = (kRoot / "out" / "article.idml").string();
    S.TexOutputDir = (kRoot / "back").string();
    TOvrantLog Log(30000, (kRoot / "back.log").string());
    std::string Path;
    try {
      RunConversion(S, false, Log, Path);
      ++Saved;
    } catch (const Exception& E) {
      Failure = E.Message();
    }
    ++Runs;
  }
  Report(State, Saved, Runs, Failure);
  fs::remove_all(kRoot);
}

BENCHMARK(BM_LatexToIdml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdmlToLatex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
