// A whole LaTeX -> IDML run per iteration, as the conversion task runs it: the
// checks, the reader, the resource stage (every equation rendered through the
// worker, every picture copied), the story writer and the verified save. Two
// documents: a generated one (400 paragraphs, 200 equations, 20 pictures) and
// amsmath's testmath.tex. The time spent rendering is measured apart, by the
// resource stage on its own over the same article.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/OvrantRun.h"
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

const char* const kFormulas[] = {
    "x^2+y^2=z^2", "\\frac{a+b}{c-d}", "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}", "\\alpha\\beta+\\sqrt[3]{\\lambda}",
    "\\int_0^1 f(x)\\,dx",
};

void WriteText(const fs::path& File, const std::string& Text) { std::ofstream(File, std::ios::binary) << Text; }

// The generated document in Dir: 400 paragraphs, with 200 equations and 20 pictures.
std::string Generated(const fs::path& Dir, bool WithResources) {
  fs::create_directories(Dir);
  fs::copy_file(fs::path(LUMOVAR_TEMPLATE).parent_path() / "../run/photo.jpg", Dir / "photo.jpg",
                fs::copy_options::overwrite_existing);
  std::string Body;
  int Equations = 0;
  for (int P = 0; P < 400; ++P) {
    Body += "Paragraph " + std::to_string(P) + " says something about the subject at hand, in plain words";
    if (WithResources && P % 2 == 0 && Equations < 200) Body += " with $" + std::string(kFormulas[Equations++ % 5]) + "$";
    Body += ".\n\n";
    if (WithResources && P % 20 == 10) {
      const std::string Name = "pic" + std::to_string(P / 20) + ".jpg";
      fs::copy_file(Dir / "photo.jpg", Dir / Name, fs::copy_options::overwrite_existing);
      Body += "\\includegraphics{" + Name + "}\n\n";
    }
  }
  WriteText(Dir / "main.tex", "\\documentclass{article}\n\\usepackage{graphicx}\n\\begin{document}\n" + Body +
                                  "\\end{document}\n");
  return (Dir / "main.tex").string();
}

std::string GeneratedProject(const fs::path& Dir) { return Generated(Dir, true); }
// The same 400 paragraphs without equations or pictures: a run that the story
// writer can finish while it does not yet place equation and picture frames.
std::string GeneratedText(const fs::path& Dir) { return Generated(Dir, false); }

std::string TestMath(const fs::path& Dir) { return lumovar::bench::TestMath(Dir); }

using TMaker = std::string (*)(const fs::path&);

void BM_RunConversion(benchmark::State& State, TMaker Make) {
  const fs::path Root = fs::temp_directory_path() / "lumovar-bench-run";
  fs::remove_all(Root);
  const std::string Tex = Make(Root / "project");
  if (Tex.empty()) {
    State.SkipWithError("source not installed");
    return;
  }
  lumovar::bench::ResetPeakRss();
  int64_t Saved = 0, Runs = 0;
  std::string Failure;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(Root / "out");
    State.ResumeTiming();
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
    ++Runs;
  }
  State.counters["saved"] = static_cast<double>(Saved) / static_cast<double>(Runs);
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
  if (Saved < Runs) State.SetLabel("not saved: " + Failure.substr(0, 60));
  fs::remove_all(Root);
}

// The resource stage alone over the document's article: the rendering time.
void BM_RenderResources(benchmark::State& State, TMaker Make) {
  const fs::path Root = fs::temp_directory_path() / "lumovar-bench-assets";
  fs::remove_all(Root);
  const std::string Tex = Make(Root / "project");
  if (Tex.empty()) {
    State.SkipWithError("source not installed");
    return;
  }
  TStrings Log;
  TOvrantMath Math("EPS", "", &Log, false);
  int64_t Equations = 0;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(Root / "out");
    TXmlDocument Article = ReadLatexProject(Tex, nullptr, false);
    State.ResumeTiming();
    TOvrantAssets Assets(Tex, (Root / "out/Equations").string(), (Root / "out/Images").string(), "EPS", &Math, &Log);
    Assets.Prepare(Article.DocumentElement());
    Equations += Assets.EquationCount() - Assets.Unrendered();
    Assets.Commit();
    Log.Clear();
  }
  State.counters["equations/s"] = benchmark::Counter(static_cast<double>(Equations), benchmark::Counter::kIsRate);
  fs::remove_all(Root);
}

BENCHMARK_CAPTURE(BM_RunConversion, generated, GeneratedProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunConversion, generated_text, GeneratedText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunConversion, testmath, TestMath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderResources, generated, GeneratedProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderResources, testmath, TestMath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
