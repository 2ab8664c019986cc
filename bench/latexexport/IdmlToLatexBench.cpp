// The whole IDML -> LaTeX text of a generated article-sized package: 50
// stories of 100 paragraphs each (5,000 in all), with headings, list items,
// a footnote in every fifth paragraph and a link in every seventh, both URL
// and internal. The package is held in memory, so the figures are the
// exporter's (and the XML and style work it asks for), not the disk's.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "equations/OvrantMath.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"

namespace {

using namespace lumovar::test;

constexpr int kStories = 50;
constexpr int kParagraphs = 100;

std::string Paragraph(int Story, int N) {
  const std::string Id = std::to_string(Story) + "_" + std::to_string(N);
  const std::string Words = "Paragraph " + Id + " of the generated article, with 50% of its words &amp; some {braces}, "
                            "a tab&#x9;and a line long enough to wrap once or twice in the output. ";
  std::string Inner = "<CharacterStyleRange><Content>" + Words + "</Content>";
  if (N % 5 == 0)
    Inner += "<Footnote><ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/Body\"><CharacterStyleRange>"
             "<Content><?ACE 4?>&#x9;Footnote " + Id + ".</Content></CharacterStyleRange></ParagraphStyleRange></Footnote>";
  if (N % 7 == 0)
    Inner += "<HyperlinkTextSource Self=\"s" + Id + "\"><Content>link " + Id + "</Content></HyperlinkTextSource>";
  if (N % 11 == 0) Inner += "<HyperlinkTextDestination Self=\"t" + Id + "\"/>";
  Inner += "</CharacterStyleRange>";
  const char* Style = N % 25 == 0 ? "Heading 1" : N % 9 == 0 ? "Bullet List" : N % 13 == 0 ? "Numbered List" : "Body";
  return Para(Style, Inner);
}

TTestPackage Generated() {
  TTestPackage Package;
  std::string Frames;
  for (int S = 0; S < kStories; ++S) {
    std::string Body;
    for (int N = 0; N < kParagraphs; ++N) Body += Paragraph(S, N);
    const std::string Self = "u" + std::to_string(S);
    Package.Story(Self, Body);
    Frames += FrameXml("f" + std::to_string(S), Self);
  }
  Package.Spread("s1", Frames);
  Package.DesignExtra = "<HyperlinkURLDestination Self=\"web\" DestinationURL=\"https://example.org/a b\"/>";
  for (int S = 0; S < kStories; ++S)
    for (int N = 0; N < kParagraphs; N += 7) {
      const std::string Id = std::to_string(S) + "_" + std::to_string(N);
      // Half of the links go to the web, half to a destination in the text.
      const std::string Target = N % 2 ? "web" : "t" + std::to_string(S) + "_" + std::to_string(N / 11 * 11);
      Package.DesignExtra += "<Hyperlink Self=\"h" + Id + "\" Source=\"s" + Id + "\" Destination=\"" + Target + "\"/>";
    }
  return Package;
}

// Peak resident memory of this process so far, in KiB (VmHWM).
int64_t PeakKiB() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stoll(Line.substr(6));
  return -1;
}

void BM_ExportGeneratedArticle(benchmark::State& State) {
  const std::vector<uint8_t> Bytes = Generated().Bytes();
  size_t Chars = 0;
  for (auto _ : State) {
    TStrings Log;
    TIdmlPackage Pkg(Bytes, "bench.idml");
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
    Exporter.Engine = &Engine;
    const std::string Text = Exporter.DocumentText();
    Chars = Text.size();
    benchmark::DoNotOptimize(Text.data());
  }
  State.counters["package_KiB"] = static_cast<double>(Bytes.size()) / 1024;
  State.counters["tex_KiB"] = static_cast<double>(Chars) / 1024;
  State.counters["peak_RSS_KiB"] = static_cast<double>(PeakKiB());
  State.SetItemsProcessed(State.iterations() * kStories * kParagraphs);
}
BENCHMARK(BM_ExportGeneratedArticle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
