// A column format shaped to multiply the column grammar's diagnostics: a long
// comment and 255 x 255 rules at one boundary, converted in best effort. The
// counter peak_rss_MiB is the process's peak resident memory during the run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/PeakMemory.h"
#include "mathconv/LatexMTEF.h"

namespace {

void BM_RepeatedRulesAfterALongComment(benchmark::State& State) {
  const std::u16string Input =
      u"\\begin{array}{%" + std::u16string(16000, u'a') + u"\n*{255}{*{255}{|}}c}x\\end{array}";
  lumovar::bench::ResetPeakRss();
  size_t Diagnostics = 0;
  for (auto _ : State) {
    TLatexMTEFConverter Converter;
    const TMathConversionResult R = Converter.LatexToMTEFEx(Input, mcBestEffort);
    if (R.Status == msError) State.SkipWithError("the conversion failed");
    Diagnostics = R.Diagnostics.size();
  }
  State.counters["input_units"] = static_cast<double>(Input.size());
  State.counters["diagnostics"] = static_cast<double>(Diagnostics);
  State.counters["peak_rss_MiB"] = lumovar::bench::PeakRssMiB();
}
BENCHMARK(BM_RepeatedRulesAfterALongComment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
