// The table grid parser on a long longtable (9,990 body rows of 10 columns, within the 10,000-row limit, with
// rules, \multicolumn and a repeated head and foot), and on the largest table
// the limits accept (200 columns, 5,000 rows); reports rows per second and the
// peak memory of the largest accepted table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/tables/TexTablesGrid.h"

namespace {

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

std::u16string LongTableBody(int Rows) {
  std::string B = "\\caption{Results}\\label{t}\\\\ \\toprule Name & a & b & c & d & e & f & g & h & i \\\\ \\midrule "
                  "\\endfirsthead \\multicolumn{10}{c}{continued} \\\\ \\midrule \\endhead \\midrule "
                  "\\multicolumn{10}{r}{to be continued} \\\\ \\endfoot \\bottomrule \\endlastfoot\n";
  for (int R = 0; R < Rows; ++R) {
    if (R % 10 == 0) {
      B += "\\multicolumn{2}{l}{Group " + std::to_string(R) + "} & 1 & 2 & 3 & 4 & 5 & 6 & 7 & 8 \\\\ \\cmidrule{1-2}\n";
    } else {
      B += "Row " + std::to_string(R) + " & $x_{" + std::to_string(R) + "}$ & 1.5 & \\textbf{2} & 3 & 4 & 5 & 6 & 7 & 8 \\\\\n";
    }
  }
  return Utf8ToUtf16(B);
}

void BM_LongTable(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  std::u16string Body = LongTableBody(Rows);
  for (auto _ : State) {
    TStrings Log;
    std::unique_ptr<TTexGrid> Grid;
    bool Ok = ParseTexTable(u"longtable", u"l|rrrrrrrrr", Body, Grid, &Log, nullptr);
    if (!Ok) State.SkipWithError("table refused");
    benchmark::DoNotOptimize(Grid);
  }
  State.counters["rows/s"] = benchmark::Counter(static_cast<double>(Rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LongTable)->Arg(9990)->Unit(benchmark::kMillisecond);

void BM_LargestAcceptedTable(benchmark::State& State) {
  std::string Row;
  for (int C = 0; C < 199; ++C) Row += "a & ";
  Row += "a \\\\\n";
  std::string Body;
  for (int R = 0; R < 5000; ++R) Body += Row;
  std::u16string Source = Utf8ToUtf16(Body);
  double Peak = 0;
  for (auto _ : State) {
    ResetPeakRss();
    TStrings Log;
    std::unique_ptr<TTexGrid> Grid;
    if (!ParseTexTable(u"tabular", u"*{200}{l}", Source, Grid, &Log, nullptr)) State.SkipWithError("table refused");
    Peak = PeakRssMiB();
    benchmark::DoNotOptimize(Grid);
  }
  State.counters["peak MiB"] = Peak;
  State.counters["rows/s"] = benchmark::Counter(5000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LargestAcceptedTable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
