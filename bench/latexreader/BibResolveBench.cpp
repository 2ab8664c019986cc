// The final bibliography pass on a document of 5,000 citations over a
// database of 20,000 records: natbib with numbers and sort&compress, and
// biblatex author-year with \nocite{*} (every record printed and sorted).
// Each iteration reads the database, numbers, prints and resolves; building
// the document is not timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

namespace {

constexpr int kRecords = 20000;
constexpr int kCitations = 5000;

struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    // The random suffix keeps runs at the same time out of each other's folder.
    Dir = std::filesystem::temp_directory_path() / ("lumovar-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir / "main.tex") << "\\documentclass{article}\n";
    std::ofstream Bib(Dir / "refs.bib");
    // 7919 and 20,000 have no common factor, so every record gets a different author number, far
    // from file order: record 3 has Author3757. Sorting by author therefore has real work to do.
    // The largest product, about 158 million, fits an int.
    for (int I = 0; I < kRecords; ++I)
      Bib << "@article{k" << I << ", author = {Author" << (I * 7919) % kRecords << ", A. and Other, B.}, title = {Title "
          << I << "}, journal = {J}, year = " << 1950 + I % 70 << ", pages = {1--9}}\n";
  }
  ~Scratch() {
    std::error_code Ec;
    // The overload with an error code reports a failed removal through Ec instead of throwing from
    // the destructor.
    std::filesystem::remove_all(Dir, Ec);
  }
};

Scratch& TheScratch() {
  // Created on first use, shared by both benchmarks and removed at program exit, so the database
  // is written once.
  static Scratch S;
  return S;
}

void Run(benchmark::State& State, bool BibLaTeX) {
  const Scratch& S = TheScratch();
  ResetPeakRss();
  for (auto _ : State) {
    // Session and document are built anew for each iteration, since Resolve works on the document
    // that it is given and a second pass would meet the first one's result.
    State.PauseTiming();
    TStrings Log;
    TBibSession Session(Utf8ToUtf16((S.Dir / "main.tex").string()), &Log);
    if (BibLaTeX)
      Session.Configure(u"biblatex", u"style=authoryear");
    else
      Session.Configure(u"natbib", u"numbers,sort&compress");
    Session.Resource(u"refs");
    TXmlDocument Doc = NewXmlDocument();
    TXmlNode Root = AddChild(Doc.Node(), "article");
    TXmlNode Para = AddChild(Root, "p");
    if (BibLaTeX) Session.Cite(u"*");
    for (int I = 0; I < kCitations; ++I) {
      // Each citation names two neighbouring records: I = 2 gives k26,k27. The modulo keeps the
      // keys inside the database: I = 1539 wraps round to k7,k8.
      const std::string Keys = "k" + std::to_string((I * 13) % kRecords) + ",k" + std::to_string((I * 13 + 1) % kRecords);
      Session.Cite(Utf8ToUtf16(Keys));
      TXmlNode Cite = AddChild(Para, "cite");
      SetAttr(Cite, "keys", Keys);
      // Stamp follows its own Cite call and comes before the next one, so that node and citation
      // keep the same order. The bibliography position is stamped after all citations.
      Session.Stamp(Cite, u"");
      SetAttr(Cite, "raw", BibLaTeX ? "\\cite{" + Keys + "}" : "\\citep{" + Keys + "}");
    }
    Session.Stamp(AddChild(Root, "bibposition"), u"");
    State.ResumeTiming();
    Session.Resolve(Doc, BibLaTeX ? u"" : u"plainnat", {});
    benchmark::DoNotOptimize(Root.first_child());
  }
  // The peak also covers the setup, because pausing the timer does not pause the memory
  // measurement.
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_ResolveNatbibSortCompress(benchmark::State& State) { Run(State, false); }
void BM_ResolveBiblatexAuthorYearNociteAll(benchmark::State& State) { Run(State, true); }
BENCHMARK(BM_ResolveNatbibSortCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveBiblatexAuthorYearNociteAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
