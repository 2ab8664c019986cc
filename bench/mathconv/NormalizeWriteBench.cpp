// Preparing a parsed formula (Prepare, FinalizeSymbols, admission) and writing
// its canonical LaTeX: a typical display formula repeated into a long row, a
// large matrix, and a long row of styled letters and texts that the writer
// joins into runs.
#include <benchmark/benchmark.h>

#include <string>

#include "mathconv/CanonicalWriter.h"
#include "mathconv/LatexParser.h"

namespace {

std::u16string Repeat(const std::u16string& Piece, int64_t Count) {
  std::u16string Out;
  for (int64_t I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

TMathConversionLimits BenchLimits() {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxNodes = 1000000;
  return Limits;
}

// The preparation chain at level 0 on a fresh parse in every iteration; the
// parse is part of the time (see LatexParserBench for it alone).
void PrepareAll(benchmark::State& State, const std::u16string& Source) {
  const TMathConversionLimits Limits = BenchLimits();
  for (auto _ : State) {
    TDiagnosticCollector Collector(mcBestEffort);
    TLatexParser Parser(Source, Limits, &Collector);
    TMathNode* Root = Parser.Parse();
    const TMathStyle S = StyleOfDisplayMode(Parser.DisplayMode);
    Root = Parser.Prepare(Root, S, 0);
    Root = Parser.FinalizeSymbols(Root, S, 0);
    benchmark::DoNotOptimize(Parser.AdmitTemplateProfiles(Root));
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Source.size()) * 2);
}

// The writer alone, on a tree prepared once.
void WriteAll(benchmark::State& State, const std::u16string& Source) {
  const TMathConversionLimits Limits = BenchLimits();
  TDiagnosticCollector Collector(mcBestEffort);
  TLatexParser Parser(Source, Limits, &Collector);
  TMathNode* Root = Parser.Parse();
  const TMathStyle S = StyleOfDisplayMode(Parser.DisplayMode);
  Root = Parser.AdmitTemplateProfiles(Parser.FinalizeSymbols(Parser.Prepare(Root, S, 0), S, 0));
  TCanonicalWriter Writer(Limits);
  size_t Written = 0;
  for (auto _ : State) {
    const std::u16string Text = Writer.Write(Root, Parser.DisplayMode);
    Written = Text.size();
    benchmark::DoNotOptimize(Text.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Written) * 2);
}

const std::u16string TypicalPiece = u"\\sum_{i=1}^{n} \\frac{a_i^2}{\\sqrt{b_i}} + \\left( x \\right) \\cdot \\alpha ";
const std::u16string MatrixRow = Repeat(u"a_{ij} & ", 99) + u"a \\\\ ";
const std::u16string RunPiece = u"\\mathrm{abc}\\,\\text{word } \\mathbb{R} ";

void BM_PrepareTypicalRow(benchmark::State& State) { PrepareAll(State, Repeat(TypicalPiece, State.range(0))); }
BENCHMARK(BM_PrepareTypicalRow)->Arg(10)->Arg(1000);

void BM_PrepareMatrix(benchmark::State& State) {
  PrepareAll(State, u"\\begin{pmatrix}" + Repeat(MatrixRow, State.range(0)) + u"\\end{pmatrix}");
}
BENCHMARK(BM_PrepareMatrix)->Arg(10)->Arg(200);

void BM_WriteTypicalRow(benchmark::State& State) { WriteAll(State, Repeat(TypicalPiece, State.range(0))); }
BENCHMARK(BM_WriteTypicalRow)->Arg(10)->Arg(1000);

void BM_WriteMatrix(benchmark::State& State) {
  WriteAll(State, u"\\begin{pmatrix}" + Repeat(MatrixRow, State.range(0)) + u"\\end{pmatrix}");
}
BENCHMARK(BM_WriteMatrix)->Arg(10)->Arg(200);

void BM_WriteStyledRuns(benchmark::State& State) { WriteAll(State, Repeat(RunPiece, State.range(0))); }
BENCHMARK(BM_WriteStyledRuns)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
