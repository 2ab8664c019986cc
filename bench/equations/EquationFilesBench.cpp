// Finding MTEF in equation graphics and parsing it into records: the EPS text
// block (6-bit decoding, one pattern test per line before the header), WMF
// comments joined from many AppsMFCC parts, GIF sub-blocks, for a formula of
// the usual size and a 1 MiB stream; then the record model over a stream of
// 100,000 characters in templates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "equations/EquationFileWriters.h"
#include "equations/Zirvo.Core.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "tests/equations/MTEFBytes.h"

namespace {

using mtef_test::Bytes;

// A fraction per three characters: TMPL 11 { LINE{a b} LINE{c} }.
Bytes Formula(size_t Fractions) {
  Bytes b = mtef_test::Cat({mtef_test::Prefs, mtef_test::Full, mtef_test::Line});
  const Bytes fraction = mtef_test::Cat({{3, 0, 11, 0, 0}, mtef_test::Line, mtef_test::Char('a'),
                                         mtef_test::Char(0x2212), mtef_test::End, mtef_test::Line,
                                         mtef_test::Char('c'), mtef_test::End, mtef_test::End});
  for (size_t i = 0; i < Fractions; ++i) b.insert(b.end(), fraction.begin(), fraction.end());
  return mtef_test::Stream(mtef_test::Cat({b, mtef_test::End, mtef_test::End}), 1);
}

Bytes File(int Kind, const Bytes& MTEF) {
  switch (Kind) {
    case 0: {
      TEpsEquationOptions o;
      o.Drawing = std::string(20000, ' ') + "\n";  // a drawing of the usual length before %%EOF
      return WriteEquationEps(MTEF, o);
    }
    case 1:
      return WriteEquationWmf(MTEF, {});
    default:
      return WriteEquationGif(MTEF, {});
  }
}

void Inspect(benchmark::State& State) {
  const Bytes mtef = State.range(1) ? mtef_test::Sized(1 << 20) : Formula(20);
  const Bytes file = File(static_cast<int>(State.range(0)), mtef);
  for (auto _ : State) {
    TMTInspection ins;
    InspectEquationFile(file, ins);
    benchmark::DoNotOptimize(ins.MTEF.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(Inspect)->ArgNames({"eps0_wmf1_gif2", "MiB"})->ArgsProduct({{0, 1, 2}, {0, 1}});

// An EPS whose block follows a million short comment lines: each line costs
// one character test and no pattern match, and no line is kept.
void InspectManyLines(benchmark::State& State) {
  TEpsEquationOptions o;
  std::string comments;
  for (int i = 0; i < 1000000; ++i) comments += (i % 2) ? "%%c\n" : "\n";
  const Bytes eps = WriteEquationEps(Formula(20), o);
  const std::string text(eps.begin(), eps.end());
  const size_t at = text.find("%MathType");
  const std::string whole = text.substr(0, at) + comments + text.substr(at);
  const Bytes file(whole.begin(), whole.end());
  for (auto _ : State) {
    TMTInspection ins;
    InspectEquationFile(file, ins);
    benchmark::DoNotOptimize(ins.MTEF.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(InspectManyLines);

void ParseRecords(benchmark::State& State) {
  const Bytes mtef = Formula(static_cast<size_t>(State.range(0)));
  for (auto _ : State) {
    TMTEFDocument doc(mtef, false);
    benchmark::DoNotOptimize(doc.Records.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(mtef.size()));
}
BENCHMARK(ParseRecords)->Arg(20)->Arg(33333);

}  // namespace

BENCHMARK_MAIN();
