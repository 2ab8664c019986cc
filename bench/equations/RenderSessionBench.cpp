// The worker's share of one equation, in this process: the render session's
// RenderToNewFile over the MTEF of the generated document's ten formulas (the
// stand-in SDK's drawing and file, the session's output check, the copy to the
// destination). No request through the shared block and no LaTeX -> MTEF: this
// is the CPU the worker spends per formula.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/GeneratedDocument.h"
#include "equations/MT6Api.h"
#include "equations/OvrantMathCodec.h"
#include "equations/Zirvo.LatexRender.h"
#include "platform/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

void BM_RenderSession(benchmark::State& State, const char* Format) {
  const fs::path dir = fs::temp_directory_path() / "lumovar-bench-session";
  fs::remove_all(dir);
  fs::create_directories(dir / "scratch");
  std::vector<std::vector<uint8_t>> mtef;
  for (const char* f : lumovar::bench::GeneratedFormulas) {
    mtef.emplace_back();
    ConvertLatexForRender(f, nullptr, false, mtef.back());
  }
  TStrings log;
  {
    TRenderSession session("", &log, (dir / "scratch").string());
    size_t n = 0;
    for (auto _ : State) {
      const std::string dest = (dir / (std::to_string(n) + "." + Format)).string();
      double w, h, b;
      log.Clear();
      session.RenderToNewFile(mtef[n % mtef.size()], dest, Format, w, h, b, false);
      ++n;
      State.PauseTiming();
      fs::remove(dest);
      State.ResumeTiming();
    }
    State.counters["equations/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  }
  fs::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_RenderSession, eps, "eps")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderSession, wmf, "wmf")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderSession, gif, "gif")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The session finds the stand-in library in the program's folder.
  platform::SetEnvironmentValue(MT6FolderVariable, LUMOVAR_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
