// Equations rendered per second through the equation worker: the whole road
// of one Render (LaTeX -> MTEF in this process, the request through the shared
// block, the stand-in SDK's drawing and the session's output check in the
// worker, the copy to the destination). The worker is this program itself.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "equations/MT6Api.h"
#include "equations/OvrantMath.h"
#include "platform/ChildProcess.h"

namespace {

const char* const kFormulas[] = {
    "x^2+y^2=z^2",
    "\\frac{a+b}{c-d}",
    "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
    "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    "\\alpha\\beta\\gamma + \\sqrt[3]{\\lambda}",
};

void BM_RenderThroughWorker(benchmark::State& State, const char* Format) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumovar-bench-render";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TStrings log;
  {
    TOvrantMath math(Format, "", &log, false);
    size_t n = 0;
    for (auto _ : State) {
      const std::string dest = (dir / (std::to_string(n) + "." + Format)).string();
      double w, h, b;
      if (!math.Render(kFormulas[n % std::size(kFormulas)], dest, w, h, b)) {
        State.SkipWithError(log.Count() ? log[log.Count() - 1].c_str() : "render failed");
        break;
      }
      ++n;
      State.PauseTiming();
      std::filesystem::remove(dest);
      State.ResumeTiming();
    }
    State.counters["equations/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_RenderThroughWorker, eps, "eps")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderThroughWorker, wmf, "wmf")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderThroughWorker, gif, "gif")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  // The worker (this program) finds the stand-in library in the program's folder.
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
