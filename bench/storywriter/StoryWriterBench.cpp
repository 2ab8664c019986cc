// The story writer: a generated article of 20,000 paragraphs (headings with
// numbers and link targets, list items at several levels, footnotes, links
// to labels and to the web) written into a placeholder story, in template
// and in source typography; and text widths measured from a project font
// file, from the installed font and by the estimate (widths/s).
// peak_rss_MiB is the process's peak resident memory during the run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/PeakMemory.h"
#include "bench/support/StoryTemplate.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlStyles.h"
#include "latexreader/tables/TexTables.h"
#include "storywriter/IdmlWriter.h"

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

namespace {

constexpr int kParagraphs = 20000;

TXmlDocument Parse(const std::string& Text, const char* Name) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

// Keeps one text for each mode, built on first use and returned by reference, so the repeated
// calls the library makes cost nothing more. The two differ only in the attributes of the article
// element; the paragraphs are the same.
const std::string& ArticleText(bool Source) {
  static std::string Texts[2];
  std::string& B = Texts[Source ? 1 : 0];
  if (!B.empty()) return B;
  B = Source ? "<article texphysical=\"1\" texbody=\"10\" texleading=\"12\" linewidth=\"345\" book=\"1\" "
               "language=\"en\" texfont=\"DejaVu Sans\" texmono=\"DejaVu Sans Mono\" textopsep=\"4\">"
             : "<article linewidth=\"345\" language=\"en\">";
  for (int I = 0; I < kParagraphs; ++I) {
    const std::string N = std::to_string(I);
    // Ten paragraphs make one cycle: a section, two list items, a numbered item, one with links,
    // one with a footnote and four of plain text. 20,000 paragraphs thus hold 2,000 of each single
    // kind.
    switch (I % 10) {
      case 0:
        // The key uses the paragraph index and the number uses the cycle: I = 20 gives number 2
        // and destkey sec20.
        B += "<p role=\"section\" heading=\"section\" number=\"" + std::to_string(I / 10) + "\" destkey=\"sec" + N +
             "\"><r>Section title " + N + "</r></p>";
        break;
      case 1:
      case 2:
        // The level runs from 1 to 3 and does not follow the cycle of ten: I = 11 gives level 3
        // and I = 12 gives level 1.
        B += "<p role=\"listitem\" listlevel=\"" + std::to_string(I % 3 + 1) + "\"><r>Item text with </r>"
             "<r fmt=\"b\">bold</r><r> words " + N + "</r></p>";
        break;
      case 3:
        B += "<p role=\"numberitem\" itemprefix=\"(" + std::to_string(I % 7 + 1) + ")\"><r>Numbered item</r></p>";
        break;
      case 4:
        // I - 4 is the section that opened this cycle, so each refkey has a matching destkey:
        // paragraph 24 points to sec20. Moving either case breaks the links.
        B += "<p role=\"body\"><r>See section </r><r refkey=\"sec" + std::to_string(I - 4) +
             "\">link</r><r> and </r><r href=\"https://example.org/" + N + "\">the web</r></p>";
        break;
      case 5:
        // The note holds a paragraph of its own, which the paragraphs counter leaves out.
        B += "<p role=\"body\"><r>Text with a footnote</r><note><p role=\"body\"><r>The note " + N +
             " says more.</r></p></note><r> after it.</r></p>";
        break;
      default:
        B += "<p role=\"body\" texnoindent=\"1\"><r>Plain body text of paragraph " + N +
             ", long enough to look like prose in a real article, with </r><r fmt=\"i\">italic</r>"
             "<r> words and a line</r><br/><r>break.</r></p>";
        break;
    }
  }
  B += "</article>";
  return B;
}

const char* const kStyles = lumovar::bench::kMinimalStyles;
const char* const kStory = lumovar::bench::kPlaceholderStory;

void BM_WriteStory(benchmark::State& State) {
  const bool Source = State.range(0) != 0;
  const std::string& Text = ArticleText(Source);
  ResetPeakRss();
  size_t Ranges = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TXmlDocument Article = Parse(Text, "article.xml");
    TXmlDocument Story = Parse(kStory, "Story.xml");
    TXmlDocument Styles = Parse(kStyles, "Styles.xml");
    // The link writer works on the design map, so it gets a new one in each iteration along with
    // the story.
    TXmlDocument Design = Parse("<Document Self=\"d\"/>", "designmap.xml");
    TStrings Log, Ids;
    TStyleResolver Resolver(Styles, "", &Log);
    State.ResumeTiming();
    // The link writer must exist before WriteStory, which takes a pointer to it, and Verify comes
    // after the whole story is written. All three steps are part of the measured time.
    TIdmlLinkWriter Links(Design.Node(), Article.Node(), Ids, &Log);
    WriteStory(Story, Article, &Resolver, "", &Log, &Ids, &Links);
    Links.Verify();
    State.PauseTiming();
    // Counts the ranges in the finished story with the clock stopped; the counter shows the last
    // iteration.
    Ranges = SelectNodes(Story.Node(), "//ParagraphStyleRange").size();
    State.ResumeTiming();
  }
  State.counters["paragraphs"] = kParagraphs;
  State.counters["ranges"] = static_cast<double>(Ranges);
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_WriteStory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Widths of table-cell texts: 0 a project font file, 1 the installed font,
// 2 the estimate.
void BM_Width(benchmark::State& State) {
  // Made once for the process and before the mode is looked at, so DejaVuSans.ttf must be
  // installed for all three modes.
  static const std::filesystem::path Folder = [] {
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "lumovar-bench-widths";
    std::filesystem::create_directories(Dir / "fonts");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Dir / "fonts" / "DejaVuSans.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    return Dir;
  }();
  const int Mode = static_cast<int>(State.range(0));
  // The mode works through these two values: 0 gives a folder with the font, 1 an empty folder
  // name with an installed family, and 2 an empty folder name with a family that does not exist.
  const std::u16string Family = Mode == 2 ? u"No Such Family" : u"DejaVu Sans";
  const std::string Dir = Mode == 0 ? Folder.string() : "";
  // Eight short texts as table cells have them, with digits, accents, Cyrillic and a lone dash, so
  // that more than plain ASCII is measured.
  const std::vector<std::u16string> Texts = {u"Total", u"12.5", u"Coefficient of variation", u"Résumé (n = 40)",
                                             u"Таблица 3", u"—", u"0.000123", u"Mean ± SD"};
  TTexTableMetrics Metrics(Dir, Family, u"DejaVu Sans Mono");
  ResetPeakRss();
  double Sum = 0;
  for (auto _ : State)
    for (const std::u16string& T : Texts) Sum += Metrics.Width(T, "", 9);
  // Using the sum keeps the compiler from dropping the width calls.
  benchmark::DoNotOptimize(Sum);
  State.counters["widths_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * Texts.size()), benchmark::Counter::kIsRate);
  // These three counters show which source gave the widths, so a mode that fell through to another
  // one can be seen in the results.
  State.counters["file"] = Metrics.UsedFile();
  State.counters["installed"] = Metrics.UsedGDI();
  State.counters["estimate"] = Metrics.Fallback();
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_Width)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
