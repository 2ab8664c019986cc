// BibTeX databases: a generated database of 20,000 records (string macros,
// "#" joins, crossref parents, one brace near the top that never closes) is
// read into a catalog (MB/s of database text), and every record inherited
// and rendered (records/s). peak_rss_MiB is the process's peak resident
// memory during the run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

namespace {

constexpr int kRecords = 20000;

// Built on the first call and then shared by both benchmarks. They call it before ResetPeakRss, so
// the temporary UTF-8 text is gone by then, while the UTF-16 text stays in memory during the
// measurement.
const std::u16string& Database() {
  static const std::u16string Text = [] {
    std::string B;
    B += "@string{pub = \"Addison-Wesley\"}\n@string{city = {Reading, Mass.}}\n";
    // All later records follow this open brace, so the "records" counter also shows whether the
    // reader got past it.
    B += "@misc{broken, title = {this brace never closes\n";
    for (int I = 0; I < kRecords; ++I) {
      const std::string N = std::to_string(I);
      if (I % 10 == 0) {
        B += "@proceedings{proc" + N + ",\n  title = {Proceedings of the Meeting " + N +
             "},\n  editor = {Knuth, Donald E. and Lamport, Leslie},\n  publisher = pub,\n  address = city,\n"
             "  year = 19" + std::to_string(70 + I % 30) + ",\n  month = jan,\n}\n\n";
      } else {
        // For I = 17 the pages are 17--29 and the joined note reads "Part 17 of many". Year,
        // publisher and address are left out, so they can come only from the parent.
        B += "@inproceedings{paper" + N + ",\n  author = {M{\\\"u}ller, Hans and van Beethoven, Ludwig and Smith, John"
             " and others},\n  title = {On the {TeX} Treatment of Item " + N + "},\n  pages = {" +
             std::to_string(I % 300) + "--" + std::to_string(I % 300 + 12) + "},\n  note = \"Part \" # \"" + N +
             "\" # \" of many\",\n  crossref = {proc" + std::to_string(I - I % 10) + "},\n  doi = {10.1000/" + N +
             "},\n}\n\n";
      }
    }
    return Utf8ToUtf16(B);
  }();
  return Text;
}

void BM_ReadDatabase(benchmark::State& State) {
  const std::u16string& Text = Database();
  ResetPeakRss();
  int32_t Records = 0;
  for (auto _ : State) {
    TStrings Log;
    TBibCatalog Catalog(std::vector<TBibCatalog::TSource>{{u"bench.bib", Text}}, &Log);
    Records = Catalog.Order().Count();
    benchmark::DoNotOptimize(Records);
  }
  State.counters["records"] = Records;
  // The database as a UTF-8 file holds about as many bytes as UTF-16 units.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ReadDatabase)->Unit(benchmark::kMillisecond);

void BM_InheritAndRenderAll(benchmark::State& State) {
  const std::u16string& Text = Database();
  ResetPeakRss();
  int64_t Rendered = 0;
  for (auto _ : State) {
    // Inherit is given the catalog's own record, so each pass starts from a newly read catalog
    // instead of records that an earlier pass has handled. Reading it is not timed.
    State.PauseTiming();
    TStrings Log;
    auto Catalog = std::make_unique<TBibCatalog>(std::vector<TBibCatalog::TSource>{{u"bench.bib", Text}}, &Log);
    State.ResumeTiming();
    for (const std::u16string& Key : Catalog->Order().Items()) {
      // The result is used unchecked because Key comes from the catalog's own order list. Inherit
      // has to run before rendering, which reads the same record.
      TBibRecord* R = Catalog->Find(Key, true);
      Catalog->Inherit(Key, *R, 0);
      benchmark::DoNotOptimize(RenderBibRecord(*R, Key, &Log, Catalog->Templates()));
      ++Rendered;
    }
    State.PauseTiming();
    // The catalog is held by pointer so that it can be freed while the timer is paused; a plain
    // local would be destroyed at the end of the body, with the timer running.
    Catalog.reset();
    State.ResumeTiming();
  }
  // Rendered adds up over all iterations, and kIsRate divides that total by the elapsed time.
  State.counters["records_per_s"] = benchmark::Counter(static_cast<double>(Rendered), benchmark::Counter::kIsRate);
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_InheritAndRenderAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
