// A whole LaTeX -> IDML run per iteration, as the conversion task runs it: the
// checks, the reader, the resource stage (every equation rendered through the
// worker, every picture copied), the story writer and the verified save. The
// documents: a generated one at 1x, 4x and 16x (bench/support/
// GeneratedDocument.h), the same paragraphs without equations or pictures, and
// amsmath's testmath.tex. Times are wall times (the worker and the waits for
// the disk included), with the wall time per formula beside them, which
// stays flat when the run is linear in the document. The time spent
// rendering is measured apart, by the resource stage on its own over the same
// article.
#include <benchmark/benchmark.h>
#include <zlib.h>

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
#include "latexreader/LatexReader.h"
#include "platform/ChildProcess.h"
#include "storywriter/OvrantAssets.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPicture = fs::path(LUMOVAR_TEMPLATE).parent_path() / "../run/photo.jpg";

void WriteText(const fs::path& File, const std::string& Text) { std::ofstream(File, std::ios::binary) << Text; }

// The generated document at State.range(0) times its size.
std::string GeneratedProject(const fs::path& Dir, int64_t Scale) {
  return lumovar::bench::GeneratedDocument(Dir, Scale, kPicture).Tex;
}

// 400 paragraphs without equations or pictures: the reader, the writer and
// the save alone.
std::string GeneratedText(const fs::path& Dir, int64_t) {
  fs::create_directories(Dir);
  std::string Body;
  for (int P = 0; P < 400; ++P)
    Body += "Paragraph " + std::to_string(P) + " says something about the subject at hand, in plain words.\n\n";
  WriteText(Dir / "main.tex", "\\documentclass{article}\n\\begin{document}\n" + Body + "\\end{document}\n");
  return (Dir / "main.tex").string();
}

std::string TestMath(const fs::path& Dir, int64_t) { return lumovar::bench::TestMath(Dir); }

int64_t ScaleOf(const benchmark::State& State) { return State.range(0); }

// The asset stage's line for one formula, "BEGIN | MathType 12 | .eps | ..."
// (not the engine's own "BEGIN | MathType render ..." lines).
bool IsFormulaLine(const std::string& Line) {
  static const std::string kBegin = " | BEGIN | MathType ";
  const size_t At = Line.find(kBegin);
  return At != std::string::npos && At + kBegin.size() < Line.size() && Line[At + kBegin.size()] >= '0' &&
         Line[At + kBegin.size()] <= '9';
}

// Formulas handed to the math engine, counted from the run's log.
int64_t FormulasIn(const TStrings& Log) {
  int64_t N = 0;
  for (const std::string& Line : Log.Lines()) N += IsFormulaLine(Line);
  return N;
}

using TMaker = std::string (*)(const fs::path&, int64_t);

void BM_RunConversion(benchmark::State& State, TMaker Make) {
  const fs::path Root = fs::temp_directory_path() / "lumovar-bench-run";
  fs::remove_all(Root);
  const std::string Tex = Make(Root / "project", ScaleOf(State));
  if (Tex.empty()) {
    State.SkipWithError("source not installed");
    return;
  }
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0, Formulas = 0;
  double WallMs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(Root / "out");
    fs::remove(Root / "run.log");
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    TOvrantSettings S;
    S.Defaults();
    S.StyleProfile.clear();
    S.TexFile = Tex;
    S.TemplateFile = LUMOVAR_TEMPLATE;
    S.IdmlOutputDir = (Root / "out").string();
    TOvrantLog Log(30000, (Root / "run.log").string());
    std::string Path;
    try {
      RunConversion(S, true, Log, Path);
      ++Saved;
    } catch (const Exception& E) {
      Failure = E.Message();
    }
    WallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    Formulas = FormulasIn(Log);
    ++Runs;
  }
  State.counters["saved"] = static_cast<double>(Saved) / static_cast<double>(Runs);
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
  State.counters["formulas"] = static_cast<double>(Formulas);
  if (Formulas > 0) State.counters["wall_ms_per_formula"] = WallMs / static_cast<double>(Runs * Formulas);
  if (Saved < Runs) State.SetLabel("not saved: " + Failure.substr(0, 60));
  fs::remove_all(Root);
}

// The resource stage alone over the document's article: the rendering time.
void BM_RenderResources(benchmark::State& State, TMaker Make) {
  const fs::path Root = fs::temp_directory_path() / "lumovar-bench-assets";
  fs::remove_all(Root);
  const std::string Tex = Make(Root / "project", ScaleOf(State));
  if (Tex.empty()) {
    State.SkipWithError("source not installed");
    return;
  }
  TStrings Log;
  TOvrantMath Math("EPS", "", &Log, false);
  int64_t Equations = 0;
  double WallMs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(Root / "out");
    TXmlDocument Article = ReadLatexProject(Tex, nullptr, false);
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    TOvrantAssets Assets(Tex, (Root / "out/Equations").string(), (Root / "out/Images").string(), "EPS", &Math, &Log);
    Assets.Prepare(Article.DocumentElement());
    Equations += Assets.EquationCount() - Assets.Unrendered();
    Assets.Commit();
    WallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    Log.Clear();
  }
  State.counters["equations/s"] = benchmark::Counter(static_cast<double>(Equations), benchmark::Counter::kIsRate);
  if (Equations > 0) State.counters["wall_ms_per_formula"] = WallMs / static_cast<double>(Equations);
  fs::remove_all(Root);
}

BENCHMARK_CAPTURE(BM_RunConversion, generated, GeneratedProject)
    ->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunConversion, generated_text, GeneratedText)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunConversion, testmath, TestMath)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderResources, generated, GeneratedProject)
    ->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderResources, testmath, TestMath)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
