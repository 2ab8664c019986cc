// The style resolver on the exporter's hot path: building the index and
// mapping, and the per-range questions (format, role, attribute).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStyles.h"

namespace {

// A template-sized Styles document: paragraph styles in inheritance chains of
// five, in groups, and character styles with faces and underline.
std::string StylesText(int Paragraphs, int Characters) {
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootCharacterStyleGroup Self='c'>"
                  "<CharacterStyle Self='CharacterStyle/$ID/[No character style]' Name='$ID/[No character style]'/>"
                  "<CharacterStyle Self='CharacterStyle/Bold' Name='Bold' FontStyle='Bold'/>"
                  "<CharacterStyle Self='CharacterStyle/Italic' Name='Italic' FontStyle='Italic'/>";
  // The face goes by thirds and the base by halves, so all six combinations occur: C0 is Semibold
  // on Italic, C1 underlined on Bold, C2 Bold Italic on Italic. The base is a BasedOn element
  // here, but an attribute on the paragraph styles below.
  for (int I = 0; I < Characters; ++I) {
    const std::string N = std::to_string(I);
    X += "<CharacterStyle Self='CharacterStyle/C" + N + "' Name='C" + N + "' " +
         (I % 3 == 0 ? "FontStyle='Semibold'" : I % 3 == 1 ? "Underline='true'" : "FontStyle='Bold Italic'") +
         "><Properties><BasedOn type='object'>CharacterStyle/" + (I % 2 ? "Bold" : "Italic") +
         "</BasedOn></Properties></CharacterStyle>";
  }
  X += "</RootCharacterStyleGroup><RootParagraphStyleGroup Self='p'>"
       "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>"
       "<ParagraphStyle Self='ParagraphStyle/Heading 1' Name='Heading 1' FontStyle='Bold'/>";
  for (int I = 0; I < Paragraphs; ++I) {
    const std::string N = std::to_string(I);
    // Every fifth style starts a new chain and the others build on the one before: P4 leads
    // through P3, P2 and P1 to P0, and P5 starts afresh. A base is written before the styles that
    // name it.
    const std::string Base = I % 5 == 0 ? "ParagraphStyle/$ID/NormalParagraphStyle" : "ParagraphStyle/P" + std::to_string(I - 1);
    // Each style gets a group element of its own with a unique Self, but the Name changes only
    // every five styles, so g0 to g4 are siblings all named G0.
    X += "<ParagraphStyleGroup Self='g" + N + "' Name='G" + std::to_string(I / 5) + "'>"
         "<ParagraphStyle Self='ParagraphStyle/P" + N + "' Name='P" + N + "' BasedOn='" + Base + "'" +
         (I % 7 == 0 ? " BulletsAndNumberingListType='BulletList'" : "") + "/></ParagraphStyleGroup>";
  }
  return X + "</RootParagraphStyleGroup></idPkg:Styles>";
}

// Stories and the article go through here too, so they are all parsed under the name Styles.xml.
TXmlDocument Parse(const std::string& Text) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "Styles.xml");
}

void BM_IndexAndMap(benchmark::State& State) {
  // Arg(200) gives 200 paragraph and 50 character styles. The parse stays outside the loop, so the
  // time is the resolver's own; the item count takes in the paragraph styles alone.
  TXmlDocument Doc = Parse(StylesText(static_cast<int>(State.range(0)), static_cast<int>(State.range(0) / 4)));
  for (auto _ : State) {
    TStyleResolver Resolver(Doc, "", nullptr);
    benchmark::DoNotOptimize(Resolver.Entries().size());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_IndexAndMap)->Arg(200)->Arg(2000);

// Ranges of a story: each asks for its effective format and position, its
// paragraph for its role, as the exporter does.
void BM_RangeQueries(benchmark::State& State) {
  constexpr int Styles = 500;
  TXmlDocument Doc = Parse(StylesText(Styles, Styles / 4));
  std::string Story = "<Story>";
  for (int I = 0; I < 1000; ++I) {
    // As 7 and 500 share no factor, the 1,000 ranges name each paragraph style exactly twice, and
    // neighbouring ranges fall in different chains: P0, P7, P14. The moduli must stay within the
    // counts given to StylesText, or ranges would name styles that don't exist. Every second run
    // also overrides the face locally.
    Story += "<ParagraphStyleRange AppliedParagraphStyle='ParagraphStyle/P" + std::to_string(I * 7 % Styles) +
             "'><CharacterStyleRange AppliedCharacterStyle='CharacterStyle/C" + std::to_string(I % (Styles / 4)) +
             "'" + (I % 2 ? " FontStyle='Regular'" : "") + "/></ParagraphStyleRange>";
  }
  TXmlDocument StoryDoc = Parse(Story + "</Story>");
  const std::vector<TXmlNode> Runs = SelectNodes(StoryDoc.Node(), "//CharacterStyleRange");
  // One resolver serves all iterations, so building it is not timed, and anything it remembers
  // from one query is there for the next.
  TStyleResolver Resolver(Doc, "", nullptr);
  for (auto _ : State) {
    for (const TXmlNode& Run : Runs) {
      const TXmlNode Paragraph = Run.parent();
      benchmark::DoNotOptimize(Resolver.RoleOf(GetAttr(Paragraph, "AppliedParagraphStyle")));
      // The inner call works out the paragraph's format from an empty one, and the outer call uses
      // that as the starting point for the run.
      benchmark::DoNotOptimize(Resolver.RangeFormat(Run, Resolver.RangeFormat(Paragraph, "")));
      benchmark::DoNotOptimize(Resolver.RangePosition(Run, "normal"));
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Runs.size()));
}
BENCHMARK(BM_RangeQueries);

// The story writer's side: each paragraph asks for its role's style and each
// run for its format's, and the source typography is applied to both (half
// the paragraphs use template styles, which get local overrides).
void BM_WriteRanges(benchmark::State& State) {
  static constexpr const char* Roles[] = {"body", "section", "listitem", "quote", "caption"};
  static constexpr const char* Formats[] = {"", "b", "i", "t", "bi"};
  constexpr int Styles = 500;
  TXmlDocument Doc = Parse(StylesText(Styles, Styles / 4));
  std::string Story = "<Story>";
  for (int I = 0; I < 1000; ++I)
    Story += "<ParagraphStyleRange><CharacterStyleRange/><CharacterStyleRange/></ParagraphStyleRange>";
  TXmlDocument StoryDoc = Parse(Story + "</Story>");
  const std::vector<TXmlNode> Paragraphs = SelectNodes(StoryDoc.Node(), "//ParagraphStyleRange");
  const std::string ArticleText = "<article texbody='10' texsize='10' texfont='DejaVu Serif' texmono='DejaVu Sans Mono'/>";
  const TXmlDocument Article = Parse(ArticleText);
  TStyleResolver Resolver(Doc, "", nullptr);
  Resolver.ConfigureSource(Article.Node());
  for (auto _ : State) {
    // Starts at zero in each iteration, so a paragraph gets the same role and the same kind of
    // style every time. The story is not rebuilt, so later iterations meet the attributes written
    // by earlier ones.
    int I = 0;
    for (const TXmlNode& Paragraph : Paragraphs) {
      const char* Role = Roles[I % 5];
      // Odd paragraphs ask for the role's style and even ones name a template style, P0 to P498 in
      // steps of two. With five roles the pattern repeats after ten paragraphs, so each role meets
      // both kinds: "body" has P0 at 0 and Para("body") at 5.
      const std::string Style = I % 2 ? Resolver.Para(Role) : "ParagraphStyle/P" + std::to_string(I % Styles);
      SetAttr(Paragraph, "AppliedParagraphStyle", Style);
      Resolver.ApplySourceParagraph(Paragraph, Role);
      // The runs carry on from the paragraph's own number, which shifts the pair of formats each
      // time: paragraph 0 has "" and "b", paragraph 4 has "bi" and then "" again.
      int J = I;
      for (TXmlNode Run = Paragraph.first_child(); Run; Run = Run.next_sibling()) {
        const char* Fmt = Formats[J++ % 5];
        SetAttr(Run, "AppliedCharacterStyle", Resolver.CharStyle(Fmt));
        // Comes after the run's style is set and after the paragraph's own typography, so both are
        // already on the nodes passed in.
        Resolver.ApplySourceRun(Paragraph, Run, Fmt);
      }
      ++I;
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Paragraphs.size()));
}
BENCHMARK(BM_WriteRanges);

// Hostile shapes: 8,000 paragraph styles each based on the one before, asked
// for the role of every style (a new resolver per iteration); and a free
// style name behind 8,000 taken ones. peak_rss_MiB is the process's peak.
std::string LongLine(int Count) {
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
                  "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>";
  // Unlike the chains of five above, this line never restarts: with a Count of 8,000, L7999 has
  // 7,999 L styles and then NormalParagraphStyle above it.
  for (int I = 0; I < Count; ++I) {
    const std::string Base =
        I == 0 ? std::string("ParagraphStyle/$ID/NormalParagraphStyle") : "ParagraphStyle/L" + std::to_string(I - 1);
    X += "<ParagraphStyle Self='ParagraphStyle/L" + std::to_string(I) + "' Name='L" + std::to_string(I) +
         "' BasedOn='" + Base + "'/>";
  }
  return X + "</RootParagraphStyleGroup></idPkg:Styles>";
}

void BM_RoleOfEveryStyleOfALongLine(benchmark::State& State) {
  const int Count = static_cast<int>(State.range(0));
  TXmlDocument Doc = Parse(LongLine(Count));
  // Reset after the parse, so the peak read at the end belongs to the loop, with the parsed
  // document still held, and not to building the text.
  lumovar::bench::ResetPeakRss();
  for (auto _ : State) {
    TStrings Log;
    TStyleResolver Resolver(Doc, "", &Log);
    // Styles are asked for from the root of the line downwards, so each base comes before the
    // style built on it. Walking every line to its root afresh would visit 1 + 2 + ... + 8,000 =
    // 32,004,000 styles, which is what makes this shape costly.
    for (int I = 0; I < Count; ++I) benchmark::DoNotOptimize(Resolver.RoleOf("ParagraphStyle/L" + std::to_string(I)));
  }
  State.counters["peak_rss_MiB"] = lumovar::bench::PeakRssMiB();
}
BENCHMARK(BM_RoleOfEveryStyleOfALongLine)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_ParaBehindTakenNames(benchmark::State& State) {
  const int Taken = static_cast<int>(State.range(0));
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
                  "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>"
                  "<ParagraphStyle Self='ParagraphStyle/WEZL title' Name='x'/>";
  // Numbering starts at 2 because the plain "WEZL title" is already there. With Taken at 8,000 the
  // suffixes run to 8001, so the first unused one is 8002. Only the Self values collide; the Names
  // are x, x2 and so on.
  for (int N = 2; N < Taken + 2; ++N)
    X += "<ParagraphStyle Self='ParagraphStyle/WEZL title " + std::to_string(N) + "' Name='x" + std::to_string(N) +
         "'/>";
  X += "</RootParagraphStyleGroup></idPkg:Styles>";
  lumovar::bench::ResetPeakRss();
  for (auto _ : State) {
    State.PauseTiming();
    // Parsed anew, with the clock stopped, so that each iteration meets the same taken names
    // whatever the one before did to its document. The peak was reset before the loop, so here it
    // includes this parse.
    TXmlDocument Doc = Parse(X);
    State.ResumeTiming();
    TStyleResolver Resolver(Doc, "", nullptr);
    benchmark::DoNotOptimize(Resolver.Para("title"));
  }
  State.counters["peak_rss_MiB"] = lumovar::bench::PeakRssMiB();
}
BENCHMARK(BM_ParaBehindTakenNames)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
