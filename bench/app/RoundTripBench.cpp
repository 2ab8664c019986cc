// Documents both ways, as the conversion task runs them: LaTeX -> IDML
// (reader, every equation rendered, story writer, verified save), then the
// package it made back to LaTeX (exporter, every equation decoded). The
// documents: amsmath's testmath.tex and the generated one at 1x, 4x and 16x
// (bench/support/GeneratedDocument.h). Each road is one benchmark, timed by
// the wall clock (the worker and the waits for the disk included), with the
// wall time per formula and the peak memory of the process beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/OvrantRun.h"
#include "bench/support/GeneratedDocument.h"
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

// The source of a benchmark: testmath.tex (Scale 0) or the generated
// document at Scale; empty when the source is not installed.
std::string Source(const fs::path& Dir, int64_t Scale, int64_t& Formulas) {
  if (Scale == 0) {
    Formulas = 0;
    return lumovar::bench::TestMath(Dir);
  }
  const auto Doc = lumovar::bench::GeneratedDocument(
      Dir, Scale, fs::path(LUMOVAR_TEMPLATE).parent_path() / "../run/photo.jpg");
  Formulas = Doc.Formulas;
  return Doc.Tex;
}

// The asset stage's line for one formula, "BEGIN | MathType 12 | .eps | ..."
// (not the engine's own "BEGIN | MathType render ..." lines).
bool IsFormulaLine(const std::string& Line) {
  static const std::string kBegin = " | BEGIN | MathType ";
  const size_t At = Line.find(kBegin);
  return At != std::string::npos && At + kBegin.size() < Line.size() && Line[At + kBegin.size()] >= '0' &&
         Line[At + kBegin.size()] <= '9';
}

// testmath.tex's formulas are counted from its run's log.
int64_t FormulasIn(const fs::path& LogFile) {
  std::ifstream In(LogFile, std::ios::binary);
  int64_t N = 0;
  for (std::string Line; std::getline(In, Line);) N += IsFormulaLine(Line);
  return N;
}

double MsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

void Report(benchmark::State& State, int64_t Saved, int64_t Runs, const std::string& Failure, double WallMs,
            int64_t Formulas) {
  State.counters["saved"] = Runs ? static_cast<double>(Saved) / static_cast<double>(Runs) : 0;
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
  State.counters["formulas"] = static_cast<double>(Formulas);
  if (Runs && Formulas) State.counters["wall_ms_per_formula"] = WallMs / static_cast<double>(Runs * Formulas);
  if (Saved < Runs) State.SetLabel("not saved: " + Failure.substr(0, 60));
}

void BM_LatexToIdml(benchmark::State& State) {
  fs::remove_all(kRoot);
  int64_t Formulas = 0;
  const std::string Tex = Source(kRoot / "project", State.range(0), Formulas);
  if (Tex.empty()) {
    State.SkipWithError("testmath.tex is not installed");
    return;
  }
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0;
  double WallMs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(kRoot / "out");
    fs::remove(kRoot / "run.log");
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    Failure = ToIdml(Tex, kRoot / "out");
    WallMs += MsSince(Start);
    Saved += Failure.empty();
    ++Runs;
  }
  if (Formulas == 0) Formulas = FormulasIn(kRoot / "run.log");
  Report(State, Saved, Runs, Failure, WallMs, Formulas);
  fs::remove_all(kRoot);
}

void BM_IdmlToLatex(benchmark::State& State) {
  fs::remove_all(kRoot);
  int64_t Formulas = 0;
  const std::string Tex = Source(kRoot / "project", State.range(0), Formulas);
  if (Tex.empty()) {
    State.SkipWithError("testmath.tex is not installed");
    return;
  }
  const std::string Made = ToIdml(Tex, kRoot / "out");
  if (!Made.empty()) {
    State.SkipWithError(("LaTeX -> IDML failed: " + Made).c_str());
    return;
  }
  if (Formulas == 0) Formulas = FormulasIn(kRoot / "run.log");
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0;
  double WallMs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(kRoot / "back");
    fs::create_directories(kRoot / "back");
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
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
    WallMs += MsSince(Start);
    ++Runs;
  }
  Report(State, Saved, Runs, Failure, WallMs, Formulas);
  fs::remove_all(kRoot);
}

// Arg 0 is testmath.tex, 1, 4 and 16 the generated document at that scale.
BENCHMARK(BM_LatexToIdml)->ArgName("scale")->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdmlToLatex)->ArgName("scale")->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
