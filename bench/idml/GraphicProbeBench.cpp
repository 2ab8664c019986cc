// ReadPdfPageSize on real files held in memory (a 16-page xdvipdfmx file with
// object streams, a classic-table file with an incremental update) and on a
// generated 62,500-page tree, first and last page: the walk that budgets bound.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "idml/IdmlGraphicProbe.h"
#include "tests/idml/IdmlGraphicProbeTestPdf.h"

namespace {

// A file that cannot be opened gives an empty string here, not an error, so a missing fixture
// reaches the probe as zero bytes. Binary mode keeps the byte offsets that a PDF's
// cross-references rely on.
std::string Fixture(const std::string& Name) {
  std::ifstream in(std::string(LUMOVAR_TEST_FIXTURES) + "/graphics/" + Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 250 branches of 250 pages each.
std::string LargeTree() {
  lumovar::test::TPdfWriter w("1.4");
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  int next = 3;
  for (int b = 0; b < 250; ++b) {
    // A branch takes its number before its pages do: branch 0 is object 3 with pages 4 to 253, and
    // branch 1 is object 254.
    int branch = next++;
    kids += std::to_string(branch) + " 0 R ";
    std::string leaves;
    for (int l = 0; l < 250; ++l) {
      leaves += std::to_string(next) + " 0 R ";
      w.Object(next++, "<< /Type /Page /MediaBox [0 0 612 792] /Rotate 90 >>");
    }
    // Written after its pages, once the list of their numbers is complete. No node carries /Count,
    // so a subtree cannot be skipped by its stated size.
    w.Object(branch, "<< /Type /Pages /Kids [" + leaves + "] >>");
  }
  w.Object(2, "<< /Type /Pages /Kids [" + kids + "] >>");
  return w.Finish(w.XrefTable("/Root 1 0 R"));
}

void Measure(benchmark::State& State, const std::string& Pdf, int32_t Page) {
  std::string reason;
  TPdfBox box;
  for (auto _ : State) {
    bool ok = ReadPdfPageSize(Pdf, Page, "CropPDF", reason, box);
    benchmark::DoNotOptimize(ok);
    if (!ok) State.SkipWithError(reason.c_str());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Pdf.size()));
}

void BM_Xdvipdfmx16Pages(benchmark::State& State) {
  // Static because the library may call this function several times, for each argument and while
  // it settles the iteration count; the file is read once.
  static const std::string pdf = Fixture("texdoc.pdf");
  Measure(State, pdf, static_cast<int32_t>(State.range(0)));
}
BENCHMARK(BM_Xdvipdfmx16Pages)->Arg(1)->Arg(16);

void BM_ClassicIncremental(benchmark::State& State) {
  static const std::string pdf = Fixture("pic.pdf");
  Measure(State, pdf, 1);
}
BENCHMARK(BM_ClassicIncremental);

void BM_LargeTree(benchmark::State& State) {
  static const std::string pdf = LargeTree();
  Measure(State, pdf, static_cast<int32_t>(State.range(0)));
}
// Page 49000 is 196 * 250, the last leaf of the 196th branch, so 195 whole branches come before it
// in page order.
BENCHMARK(BM_LargeTree)->Arg(1)->Arg(49000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
