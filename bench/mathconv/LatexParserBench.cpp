// Parsing LaTeX formulas: a typical display formula repeated into a long row,
// a large matrix, and the shapes whose look-aheads could turn quadratic (many
// operators before unbalanced parentheses, many groups holding \over).
#include <benchmark/benchmark.h>

#include <string>

#include "mathconv/LatexParser.h"

namespace {

std::u16string Repeat(const std::u16string& Piece, int64_t Count) {
  std::u16string Out;
  for (int64_t I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

void ParseAll(benchmark::State& State, const std::u16string& Source) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxNodes = 1000000;
  for (auto _ : State) {
    TDiagnosticCollector Collector(mcBestEffort);
    TLatexParser Parser(Source, Limits, &Collector);
    benchmark::DoNotOptimize(Parser.Parse());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Source.size()) * 2);
}

void BM_TypicalRow(benchmark::State& State) {
  ParseAll(State, Repeat(u"\\sum_{i=1}^{n} \\frac{a_i^2}{\\sqrt{b_i}} + \\left( x \\right) \\cdot \\alpha ",
                         State.range(0)));
}
BENCHMARK(BM_TypicalRow)->Arg(10)->Arg(1000);

void BM_Matrix(benchmark::State& State) {
  const std::u16string Row = Repeat(u"a_{ij} & ", 99) + u"a \\\\ ";
  ParseAll(State, u"\\begin{pmatrix}" + Repeat(Row, State.range(0)) + u"\\end{pmatrix}");
}
BENCHMARK(BM_Matrix)->Arg(10)->Arg(200);

void BM_OperatorsBeforeUnbalancedParentheses(benchmark::State& State) {
  ParseAll(State, Repeat(u"\\sum (", State.range(0)) + u"x");
}
BENCHMARK(BM_OperatorsBeforeUnbalancedParentheses)->Arg(1000)->Arg(20000);

void BM_GroupsWithInfixFractions(benchmark::State& State) {
  ParseAll(State, Repeat(u"{x \\over y} ", State.range(0)));
}
BENCHMARK(BM_GroupsWithInfixFractions)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
