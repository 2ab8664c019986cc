// Reading MTEF 5: a long row of scripts and fractions, a large matrix, and a
// row of templates that are refused exactly and read again structurally.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mathconv/MTEFReader.h"

namespace {

struct TBytes {
  std::vector<uint8_t> B;
  void Add(std::initializer_list<int> Values) {
    for (int V : Values) B.push_back(static_cast<uint8_t>(V));
  }
  void Char(int Typeface, int Code) { Add({2, 0, Typeface + 128, Code & 0xFF, Code >> 8}); }
  void SlotChar(int Code) {
    Add({1, 0});
    Char(3, Code);
    Add({0});
  }
};

// Our writer's header and prelude, then the root line's objects from Body.
template <typename F>
std::vector<uint8_t> Formula(F Body) {
  TBytes S;
  S.Add({5, 1, 0, 6, 0, 'U', 'I', 'N', 'B', 'M', '4', '-', '1', '.', '0', '.', '4', 0, 0});
  S.Add({18, 0, 0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 15, 1, 10, 1, 0});
  Body(S);
  S.Add({0, 0});
  return S.B;
}

std::vector<uint8_t> LongRow(int Terms) {
  return Formula([Terms](TBytes& S) {
    for (int I = 0; I < Terms; ++I) {
      S.Char(3, 'x');
      S.Add({3, 0, 27, 0, 0, 11});  // subscript template at SUB size
      S.SlotChar('i');
      S.Add({1, 1, 0, 10});
      S.Char(6, '+');
      S.Add({3, 0, 11, 1, 0});  // small fraction
      S.SlotChar('a');
      S.SlotChar('b');
      S.Add({0});
      S.Char(6, '=');
    }
  });
}

std::vector<uint8_t> Matrix(int Size) {
  return Formula([Size](TBytes& S) {
    S.Add({5, 0, 1, 1, 1, Size, Size});
    for (int I = 0; I < 2 * ((Size + 1 + 3) / 4); ++I) S.Add({0});
    for (int I = 0; I < Size * Size; ++I) S.SlotChar('a' + I % 26);
    S.Add({0});
  });
}

// Parenthesis templates with bracket glyphs: each is refused, rolled back and
// projected.
std::vector<uint8_t> RefusedFences(int Count) {
  return Formula([Count](TBytes& S) {
    for (int I = 0; I < Count; ++I) {
      S.Add({3, 0, 1, 3, 0});
      S.SlotChar('x');
      S.Char(22, '[');
      S.Char(22, ']');
      S.Add({0});
    }
  });
}

void Read(benchmark::State& State, const std::vector<uint8_t>& Data) {
  for (auto _ : State) {
    TDiagnosticCollector Diagnostics(mcBestEffort);
    TMTEFReader Reader(Data, DefaultMathConversionLimits(), &Diagnostics, false);
    benchmark::DoNotOptimize(Reader.Read());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Data.size()));
}

void ReadLongRow(benchmark::State& State) { Read(State, LongRow(static_cast<int>(State.range(0)))); }
BENCHMARK(ReadLongRow)->Arg(100)->Arg(10000);

void ReadMatrix(benchmark::State& State) { Read(State, Matrix(static_cast<int>(State.range(0)))); }
BENCHMARK(ReadMatrix)->Arg(255);

void ReadRefusedTemplates(benchmark::State& State) { Read(State, RefusedFences(static_cast<int>(State.range(0)))); }
BENCHMARK(ReadRefusedTemplates)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
