// Writing a prepared tree as MTEF, validation included, and validating alone:
// a long row of characters with scripts and fractions, and a large matrix.
#include <benchmark/benchmark.h>

#include <vector>

#include "mathconv/MTEFValidator.h"
#include "mathconv/MTEFWriter.h"
#include "mathconv/MathModel.h"

namespace {

TMathNode* Sym(TMathContext& C, char16_t Code, TMathStyle Style = msText) {
  TMathNode* N = C.NewNode(nkSymbol, Style);
  N->Code = Code;
  return N;
}

// Terms x_i + a/b, repeated.
TMathNode* LongRow(TMathContext& C, int Terms) {
  TMathNode* Row = C.NewNode(nkRow, msText);
  for (int I = 0; I < Terms; ++I) {
    TMathNode* Scripts = C.NewNode(nkScripts, msText);
    Scripts->A = Sym(C, u'x');
    Scripts->B = Sym(C, u'i', msScript);
    TMathNode* Fraction = C.NewNode(nkFraction, msText);
    Fraction->A = Sym(C, u'a', msScript);
    Fraction->B = Sym(C, u'b', msScript);
    Row->Items.insert(Row->Items.end(), {Scripts, Sym(C, u'+'), Fraction, Sym(C, u'=')});
  }
  return Row;
}

TMathNode* Matrix(TMathContext& C, int Size) {
  TMathNode* M = C.NewNode(nkMatrix, msText);
  M->Rows = Size;
  M->Cols = Size;
  M->Param = 2;
  M->MatrixCenterLine = true;
  for (int I = 0; I < Size * Size; ++I) M->Items.push_back(Sym(C, static_cast<char16_t>(u'a' + I % 26)));
  return M;
}

void WriteLongRow(benchmark::State& State) {
  TMathContext Context(DefaultMathConversionLimits(), nullptr);
  TMathNode* Root = LongRow(Context, static_cast<int>(State.range(0)));
  TMTEFWriter Writer(DefaultMathConversionLimits());
  size_t Bytes = 0;
  for (auto _ : State) {
    const std::vector<uint8_t> Data = Writer.Write(Root, true);
    Bytes = Data.size();
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}
BENCHMARK(WriteLongRow)->Arg(100)->Arg(10000);

void WriteMatrix(benchmark::State& State) {
  TMathContext Context(DefaultMathConversionLimits(), nullptr);
  TMathNode* Root = Matrix(Context, static_cast<int>(State.range(0)));
  TMTEFWriter Writer(DefaultMathConversionLimits());
  for (auto _ : State) benchmark::DoNotOptimize(Writer.Write(Root, true).data());
}
BENCHMARK(WriteMatrix)->Arg(255);

void ValidateLongRow(benchmark::State& State) {
  TMathContext Context(DefaultMathConversionLimits(), nullptr);
  TMTEFWriter Writer(DefaultMathConversionLimits());
  const std::vector<uint8_t> Data = Writer.Write(LongRow(Context, static_cast<int>(State.range(0))), true);
  for (auto _ : State) ValidateMTEFOutput(Data, DefaultMathConversionLimits());
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Data.size()));
}
BENCHMARK(ValidateLongRow)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
