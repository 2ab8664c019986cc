// Reading order of a generated 100-page document with 50 frames on every
// page: one main story flowing through a frame on each page (1,000
// paragraphs that cite figures and tables), and on each page 20 pictures, 10
// caption frames under pictures, 10 sidebars, 5 table frames with captions.
// BM_ResolvePlan feeds and resolves the plan alone (spread XML parsed once);
// BM_ExportInReadingOrder is the whole export with page analysis.
#include <benchmark/benchmark.h>

#include <string>

#include "equations/OvrantMath.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"
#include "tests/latexexport/LayoutPlanTestSupport.h"

namespace {

using namespace lumovar::test;

// Each page gets 1 main frame, 20 pictures, 10 picture captions, 9 sidebars, 5 tables and 5 table
// captions, which makes the 50 frames that both benchmarks multiply by kPages for their item
// counts. Change the loops in Generate and that factor together.
constexpr int kPages = 100;
constexpr int kMainParagraphs = 1000;

struct TGenerated {
  TTestPackage Package;
  std::vector<std::string> Spreads;  // the spread elements alone, for the plan
};

TGenerated Generate() {
  TGenerated G;
  std::string Main;
  // N / 2 gives two neighbouring paragraphs the same figure and N / 20 gives twenty the same
  // table: paragraph 100 cites figure 50 and table 5. Every 40th paragraph is a heading, 25 in
  // all.
  for (int N = 0; N < kMainParagraphs; ++N)
    Main += Para(N % 40 == 0 ? "Heading 1" : "Body",
                 TextRun("Paragraph " + std::to_string(N) + " of the main text, which refers to figure " +
                         std::to_string(N / 2) + " and to table " + std::to_string(N / 20) +
                         " and goes on for a while so that it wraps."));
  G.Package.Story("main", Main);
  int Figure = 0;
  for (int Page = 0; Page < kPages; ++Page) {
    const std::string P = std::to_string(Page);
    std::string Objects = PageXml("p" + P, "", 0, 0);
    // The two ids before the last argument thread the story through the pages, with "n" where the
    // chain ends: page 0 has "n" and "m1", page 99 has "m98" and "n".
    Objects += TextFrameAt("m" + P, "main", 36, 36, 400, 756, Page ? "m" + std::to_string(Page - 1) : "n",
                           Page + 1 < kPages ? "m" + std::to_string(Page + 1) : "n", 2);
    // Two columns of ten rows, by integer division: I = 3 gives X = 505 and Y = 106.
    for (int I = 0; I < 20; ++I) {
      const std::string Id = "g" + P + "_" + std::to_string(I);
      const double X = 410 + (I % 2) * 95, Y = 36 + (I / 2) * 70;
      Objects += GraphicAt(Id, X, Y, X + 90, Y + 40);
      // Only the left picture of each row gets a caption, from 4 below the picture to 10 above the
      // next row. Figure keeps counting across pages, so page 1 starts with Figure 11. The leading
      // "c" of the story id matters, since BM_ResolvePlan finds captions by it.
      if (I % 2 == 0) {
        const std::string Cap = "c" + Id;
        G.Package.Story(Cap, Para("Caption", TextRun("Figure " + std::to_string(++Figure) + ". A picture")));
        Objects += TextFrameAt("f" + Cap, Cap, X, Y + 44, X + 90, Y + 60);
      }
    }
    for (int I = 0; I < 9; ++I) {
      const std::string Id = "side" + P + "_" + std::to_string(I);
      G.Package.Story(Id, Para("Body", TextRun("A sidebar note " + Id)) + Para("Body", TextRun("and its end.")));
      Objects += TextFrameAt("f" + Id, Id, 40 + I * 35, 700, 70 + I * 35, 740);
    }
    // The caption frame ends at 596, 4 above its table. Table numbers need no running counter:
    // page 2 with I = 3 gives Table 14. The tables and the sidebars lie within the main frame's
    // rectangle.
    for (int I = 0; I < 5; ++I) {
      const std::string Id = "tab" + P + "_" + std::to_string(I);
      G.Package.Story(Id, Para("Body", "<Table Self=\"t" + Id + "\"/>" + TextRun("Table body " + Id)));
      G.Package.Story("c" + Id, Para("Caption", TextRun("Table " + std::to_string(Page * 5 + I + 1) + ". Data")));
      Objects += TextFrameAt("f" + Id, Id, 36 + I * 70, 600, 100 + I * 70, 680);
      Objects += TextFrameAt("fc" + Id, "c" + Id, 36 + I * 70, 580, 100 + I * 70, 596);
    }
    G.Package.Spread("s" + P, Objects);
    G.Spreads.push_back("<Spread Self=\"s" + P + "\">" + Objects + "</Spread>");
  }
  return G;
}

void BM_ResolvePlan(benchmark::State& State) {
  const TGenerated G = Generate();
  std::string All;
  for (const std::string& S : G.Spreads) All += S;
  size_t Anchored = 0;
  for (auto _ : State) {
    // The plan is built anew in each iteration because the loop appends to its flows; a plan kept
    // between iterations would gain 1,000 main paragraphs every time.
    TPlanFixture F(All);
    TFlowStory* Main = F.Plan.Story("main");
    for (int N = 0; N < kMainParagraphs; ++N) {
      TFlowParagraph P;
      P.RangeNo = N + 1;
      P.PartNo = 1;
      P.Weight = 3;
      // The same N % 40 test that makes headings in Generate, so the paragraphs fed by hand agree
      // with the package's headings.
      P.CanBreak = N % 40 != 0;
      P.Text = "paragraph of the main text, which refers to figure " + std::to_string(N / 2);
      Main->Paragraphs.push_back(P);
    }
    for (const auto& Flow : F.Plan.Flows)
      if (Flow.get() != Main) {
        F.Paragraphs(Flow->Id, {1, 1});
        // Works because the other story ids start with "m", "s" or "t". The comma puts both
        // assignments under the one if.
        if (Flow->Id[0] == 'c') Flow->CaptionKind = 1, Flow->CaptionNo = 1;
      }
    F.Plan.Resolve();
    // Reset in each iteration, so that the counter reports one run and not the sum of them all.
    Anchored = 0;
    for (const auto& Flow : F.Plan.Flows) Anchored += Flow->Pending.size();
    benchmark::DoNotOptimize(Anchored);
  }
  State.counters["anchored"] = static_cast<double>(Anchored);
  State.SetItemsProcessed(State.iterations() * kPages * 50);
}
BENCHMARK(BM_ResolvePlan)->Unit(benchmark::kMillisecond);

void BM_ExportInReadingOrder(benchmark::State& State) {
  const std::vector<uint8_t> Bytes = Generate().Package.Bytes();
  size_t Chars = 0, Placed = 0;
  for (auto _ : State) {
    // Log comes first because the objects below receive its address; locals are destroyed in
    // reverse order, so it outlives them. Engine stands before Exporter for the same reason.
    TStrings Log;
    TIdmlPackage Pkg(Bytes, "bench.idml");
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
    Exporter.Engine = &Engine;
    const std::string Text = Exporter.DocumentText();
    Chars = Text.size();
    Placed = 0;
    // rfind with position 0 tests for a prefix only, and each match adds 1. The counter depends on
    // the exact wording of this log line and drops to 0 if the wording changes.
    for (const std::string& Line : Log.Lines()) Placed += Line.rfind("INFO | Reading order | page=", 0) == 0;
    benchmark::DoNotOptimize(Text.data());
  }
  State.counters["package_KiB"] = static_cast<double>(Bytes.size()) / 1024;
  State.counters["tex_KiB"] = static_cast<double>(Chars) / 1024;
  State.counters["anchored"] = static_cast<double>(Placed);
  State.SetItemsProcessed(State.iterations() * kPages * 50);
}
BENCHMARK(BM_ExportInReadingOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
