// The whole conversion pipeline over the real-document corpus: LaTeX to MTEF
// in best effort (formulas per second; the slowest formula on its own) and the
// MTEF it produced back to canonical LaTeX.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "mathconv/LatexMTEF.h"

namespace {

struct TCorpus {
  std::vector<std::string> Sources;
  std::vector<std::u16string> Latex;
  std::vector<std::vector<uint8_t>> MTEF;  // of the formulas that succeeded
  size_t Slowest = 0;
};

const TCorpus& Corpus() {
  static const TCorpus Instance = [] {
    TCorpus C;
    const std::filesystem::path File =
        std::filesystem::path(__FILE__).parent_path() / "../../tests/fixtures/math-corpus/formulas.txt";
    std::ifstream In(File);
    if (!In) {
      std::cerr << "cannot read " << File << "\n";
      return C;
    }
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.empty() || Line[0] == '#' || Line[0] == '@') continue;
      C.Sources.push_back(Line);
      C.Latex.push_back(Utf8ToUtf16(Line));
    }
    // Each formula timed on its own (best of five) to name the slowest.
    double Worst = 0;
    for (size_t I = 0; I < C.Latex.size(); ++I) {
      double Best = 1e30;
      TMathConversionResult R;
      for (int Run = 0; Run < 5; ++Run) {
        TLatexMTEFConverter Converter;
        const auto Start = std::chrono::steady_clock::now();
        R = Converter.LatexToMTEFEx(C.Latex[I], mcBestEffort);
        const std::chrono::duration<double, std::micro> Took = std::chrono::steady_clock::now() - Start;
        Best = std::min(Best, Took.count());
      }
      if (IsConversionSuccessful(R)) C.MTEF.push_back(R.MTEF);
      if (Best > Worst) {
        Worst = Best;
        C.Slowest = I;
      }
    }
    std::cerr << C.Latex.size() << " formulas, " << C.MTEF.size() << " converted; slowest (" << Worst
              << " us): " << C.Sources[C.Slowest].substr(0, 160) << "\n";
    return C;
  }();
  return Instance;
}

// One converter per formula, as the equation codec uses it.
void BM_LatexToMTEFCorpus(benchmark::State& State) {
  const TCorpus& C = Corpus();
  for (auto _ : State) {
    for (const std::u16string& Latex : C.Latex) {
      TLatexMTEFConverter Converter;
      benchmark::DoNotOptimize(Converter.LatexToMTEFEx(Latex, mcBestEffort));
    }
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(C.Latex.size()));
}
BENCHMARK(BM_LatexToMTEFCorpus)->Unit(benchmark::kMillisecond);

void BM_LatexToMTEFSlowestFormula(benchmark::State& State) {
  const TCorpus& C = Corpus();
  if (C.Latex.empty()) return;
  for (auto _ : State) {
    TLatexMTEFConverter Converter;
    benchmark::DoNotOptimize(Converter.LatexToMTEFEx(C.Latex[C.Slowest], mcBestEffort));
  }
}
BENCHMARK(BM_LatexToMTEFSlowestFormula)->Unit(benchmark::kMicrosecond);

void BM_MTEFToLatexCorpus(benchmark::State& State) {
  const TCorpus& C = Corpus();
  for (auto _ : State) {
    for (const std::vector<uint8_t>& MTEF : C.MTEF) {
      TLatexMTEFConverter Converter;
      benchmark::DoNotOptimize(Converter.MTEFToLatexEx(MTEF, mcBestEffort));
    }
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(C.MTEF.size()));
}
BENCHMARK(BM_MTEFToLatexCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
