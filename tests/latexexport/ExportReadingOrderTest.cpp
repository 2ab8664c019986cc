// The exporter in reading order: hidden and excluded objects, articles,
// pasteboard stories, the paragraph descriptions the plan works on, and
// anchored items written where their host story reaches them.
#include <gtest/gtest.h>

#include <random>

#include "tests/latexexport/ExportTestSupport.h"
#include "tests/latexexport/LayoutPlanTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XeLatex.h"

using namespace lumovar::test;

namespace {

// Puts one page at the origin in front of the objects, so a test that needs a single page lists
// just its frames. Tests with two pages call PageXml themselves and give the second page an offset
// of 612.
std::string PageBody(const std::string& Objects) { return PageXml("p1", "", 0, 0) + Objects; }

// Builds a story body of one paragraph per text, all in the same style. Character references in a
// text reach the XML as they stand. An empty list gives an empty string.
std::string Paragraphs(const std::vector<std::string>& Texts, const std::string& Style = "Body") {
  std::string Out;
  for (const std::string& Text : Texts) Out += Para(Style, TextRun(Text));
  return Out;
}

// Counts matches that may overlap, because the search goes on one character after each hit: "aa"
// is found twice in "aaa". Tests compare the result with 1 to catch text that was lost as well as
// text written twice.
size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

// Whether the parts appear in Text in this order.
bool InOrder(const std::string& Text, const std::vector<std::string>& Parts) {
  // The search for each part starts behind the end of the one before it, so parts can't share
  // characters and a part listed twice needs two separate matches. Taking the earliest match each
  // time is enough: if some ordered placement exists, this finds one.
  size_t From = 0;
  for (const std::string& Part : Parts) {
    const size_t At = Text.find(Part, From);
    if (At == std::string::npos) return false;
    From = At + Part.size();
  }
  return true;
}

// Describes one story of Package as the page analysis does.
TFlowStory Classified(const TTestPackage& Package, const std::string& StoryId, int Frames = 1) {
  // Package, style resolver and exporter are set up in memory, and the path given is just a name.
  // The designmap is read before the story is classified, because whether a text condition is
  // hidden is declared outside the story, and the descriptions leave hidden text out.
  TStrings Log;
  TIdmlPackage Pkg(Package.Bytes(), "/nonexistent/test.idml");
  TStyleResolver Styles(Pkg.Styles(), "", &Log);
  TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
  Exporter.ReadDesignmap();
  TFlowStory Flow(StoryId);
  TLayoutItem Frame;
  // The same blank frame is pushed several times, as these tests vary just the number of frames.
  // The list holds pointers to a local variable.
  for (int I = 0; I < Frames; ++I) Flow.Frames.push_back(&Frame);
  const TXmlDocument Doc = Pkg.Xml("Stories/Story_" + StoryId + ".xml");
  Exporter.ClassifyStory(Flow, latexexport::FindStoryElement(Doc));
  // Frame ends with this function, so its pointers must be taken out before Flow is returned.
  // Otherwise the caller would hold dangling pointers.
  Flow.Frames.clear();
  return Flow;
}

}  // namespace

// Pairs each object that must vanish with a near twin that must stay. f1 and f2 carry the same
// running-head name, but f2 has a next frame and so counts as part of a thread, while f1, with "n"
// on both sides, is dropped. Hiding layer L1 takes f3 away together with the story u4 anchored
// inside it.
TEST(ExportReadingOrder, FurnitureHiddenLayersAndConditions) {
  TTestPackage P;
  // Condition B is written " FALSE " with spaces and capitals, and must still count as hidden. If
  // it were read as visible, the run BothHidden, which carries A and B, would appear in the output
  // and fail the test.
  P.DesignExtra =
      "<Layer Self=\"L1\" Visible=\"false\"/><Layer Self=\"L2\" Visible=\"true\"/>"
      "<Condition Self=\"Condition/A\" Visible=\"false\"/><Condition Self=\"Condition/B\" Visible=\" FALSE \"/>"
      "<Condition Self=\"Condition/C\" Visible=\"true\"/>";
  // Story u5 holds the condition cases. A run is dropped when each of its conditions is hidden (A
  // and B, or A alone). It stays when one of them is visible (A and C), and also when its
  // condition is not declared (X), which is logged.
  P.Story("u1", Paragraphs({"HeadAlone"}))
      .Story("u2", Paragraphs({"HeadThreaded"}))
      .Story("u3", Para("Body", TextRun("OnHiddenLayer") + "<TextFrame Self=\"in\" ParentStory=\"u4\"/>"))
      .Story("u4", Paragraphs({"AnchoredInHidden"}))
      .Story("u5", Para("Body", TextRun("BothHidden", "AppliedConditions=\"Condition/A Condition/B\"") +
                                    TextRun("OneShown", "AppliedConditions=\"Condition/A Condition/C\"") +
                                    TextRun("Unknown", "AppliedConditions=\"Condition/X\"") +
                                    TextRun("WholeHidden", "AppliedConditions=\"Condition/A\"")))
      .Story("u6", Paragraphs({"Invisible"}))
      .Spread("s1", PageBody("<TextFrame Self=\"f1\" ParentStory=\"u1\" Name=\"Lumovar:running-head-left\" "
                             "PreviousTextFrame=\"n\" NextTextFrame=\"n\"" +
                             Bounds(36, 10, 300, 30) +
                             "/><TextFrame Self=\"f2\" ParentStory=\"u2\" Name=\"Lumovar:running-head-left\" "
                             "NextTextFrame=\"f7\"" +
                             Bounds(36, 40, 300, 60) + "/>" + "<TextFrame Self=\"f3\" ParentStory=\"u3\" ItemLayer=\"L1\"" +
                             Bounds(36, 100, 300, 200) + "/><TextFrame Self=\"f5\" ParentStory=\"u5\" ItemLayer=\"L2\"" +
                             Bounds(36, 300, 300, 400) + "/><TextFrame Self=\"f6\" ParentStory=\"u6\" Visible=\"false\"" +
                             Bounds(36, 500, 300, 600) + "/>"));
  const TExportRun Run = ExportInMemory(P);
  const std::string Body = Run.Body();
  for (const char* Absent : {"HeadAlone", "OnHiddenLayer", "AnchoredInHidden", "BothHidden", "WholeHidden", "Invisible"})
    EXPECT_EQ(Body.find(Absent), std::string::npos) << Absent;
  // An exact count rather than a plain search, so that a kept story written twice fails too.
  for (const char* Present : {"HeadThreaded", "OneShown", "Unknown"}) EXPECT_EQ(Occurrences(Body, Present), 1u) << Present;
  EXPECT_TRUE(Run.Logged("Excluded page furniture, hidden or non-export article object: f1"));
  EXPECT_TRUE(Run.Logged("Excluded page furniture, hidden or non-export article object: f3"));
  EXPECT_TRUE(Run.Logged("Suppressed story placement: u4"));
  EXPECT_TRUE(Run.Logged("Unknown text condition; retained run: Condition/X"));
}

// By position on the page SpreadText (top 36) would come before InGroup (400) and ArticleText
// (600). The expected order turns this round: members of the exporting article a2 come first, in
// member order, and the rest of the spread follows.
TEST(ExportReadingOrder, ArticlesDecideMembersAndTheirOrder) {
  TTestPackage P;
  // f2 belongs just to a1, whose status is false, so its story is left out. f3 is listed twice in
  // a2 and once more in a3 with status "0", and must still be written exactly once. g1 is a group,
  // which brings in the frame inside it.
  P.DesignExtra =
      "<Article Self=\"a1\" ArticleExportStatus=\"false\"><ArticleMember Self=\"m1\" ItemRef=\"f2\"/></Article>"
      "<Article Self=\"a2\" ArticleExportStatus=\"true\"><ArticleMember Self=\"m2\" ItemRef=\"g1\"/>"
      "<ArticleMember Self=\"m3\" ItemRef=\"f3\"/><ArticleMember Self=\"m4\" ItemRef=\"f3\"/></Article>"
      "<Article Self=\"a3\" ArticleExportStatus=\"0\"><ArticleMember Self=\"m5\" ItemRef=\"f3\"/></Article>";
  P.Story("u1", Paragraphs({"SpreadText"}))
      .Story("u2", Paragraphs({"NotExported"}))
      .Story("u3", Paragraphs({"ArticleText"}))
      .Story("u4", Paragraphs({"InGroup"}))
      .Spread("s1", PageBody(TextFrameAt("f1", "u1", 36, 36, 300, 100) + TextFrameAt("f2", "u2", 36, 200, 300, 300) +
                             "<Group Self=\"g1\">" + TextFrameAt("f4", "u4", 36, 400, 300, 500) + "</Group>" +
                             TextFrameAt("f3", "u3", 36, 600, 300, 700)));
  const TExportRun Run = ExportInMemory(P);
  const std::string Body = Run.Body();
  EXPECT_EQ(Body.find("NotExported"), std::string::npos);
  EXPECT_TRUE(InOrder(Body, {"InGroup", "ArticleText", "SpreadText"}));
  EXPECT_EQ(Occurrences(Body, "ArticleText"), 1u);
  EXPECT_EQ(Occurrences(Body, "InGroup"), 1u);
  EXPECT_TRUE(Run.Logged("INFO | Reading article member g1"));
}

// Both outside frames start at x = 2000, far to the right of the page. A loose text story there is
// dropped when the page has content of its own, while a story holding a table is kept. Either
// decision is logged with story and frame, so the two can be told apart from a story that was
// simply lost.
TEST(ExportReadingOrder, PasteboardStoriesDroppedOrKept) {
  const std::string Outside = TextFrameAt("fo", "uo", 2000, 36, 2200, 100);
  const std::string TableOutside = TextFrameAt("ft", "ut", 2000, 300, 2200, 400);
  TTestPackage P;
  P.Story("u1", Paragraphs({"OnThePage"}))
      .Story("uo", Paragraphs({"LooseNote"}))
      .Story("ut", Para("Body", "<Table Self=\"t\"/>" + TextRun("KeptWithTable")))
      .Spread("s1", PageBody(TextFrameAt("f1", "u1", 36, 36, 300, 100) + Outside + TableOutside));
  const TExportRun Run = ExportInMemory(P);
  EXPECT_EQ(Run.Body().find("LooseNote"), std::string::npos);
  EXPECT_NE(Run.Body().find("KeptWithTable"), std::string::npos);
  EXPECT_TRUE(Run.Logged("INFO | Reading order | excluded pasteboard story=uo | frame=fo"));
  EXPECT_TRUE(Run.Logged("INFO | Reading order | retained pasteboard story=ut | frame=ft"));

  // With nothing on a page, the pasteboard is all there is.
  TTestPackage Only;
  // The same frame and story as before, now without a story on the page. The outcome must change
  // from excluded to retained, or the exported document would be empty.
  Only.Story("uo", Paragraphs({"LooseNote"})).Spread("s1", PageBody(Outside));
  const TExportRun Kept = ExportInMemory(Only);
  EXPECT_NE(Kept.Body().find("LooseNote"), std::string::npos);
  EXPECT_TRUE(Kept.Logged("INFO | Reading order | retained pasteboard story=uo | frame=fo"));
}

// Checks the figures the plan works with: how a story is cut into paragraphs, how heavy each one
// is, where an item may be put in, and whether the whole story is a caption, a table or furniture.
TEST(ExportReadingOrder, ParagraphDescriptionsForThePlan) {
  // Parentheses matter here: with braces the two values would be taken as a list of characters,
  // giving a string of length two instead of 120.
  const std::string Long(120, 'x');
  TTestPackage P;
  P.Story("u1", Para("Body", TextRun(Long)) + Para("Body", TextRun("with") + "<Table Self=\"t\"/>") +
                    Para("Heading 1", TextRun("A heading")) + Para("Bullet List", TextRun("item")) +
                    Para("Body", TextRun("one") + "<Br/>" + TextRun("two&#x2028;lines") + "<Br/>") +
                    Para("Body", TextRun("shown") + TextRun("gone", "AppliedConditions=\"Condition/A\"") +
                                     "<Rectangle Self=\"r\"/>") +
                    Para("Body", ""))
      .Story("u2", Paragraphs({"Figure 12. The caption"}))
      .Story("u3", Paragraphs({"A plain label"}, "Caption"))
      .Story("u4", Paragraphs({"\xC2\xA9 2026 Someone"}))
      .Story("u5", Para("Body", "<Table Self=\"t2\"/>"));
  // Has to be set before Classified is called, since that function takes the package's bytes.
  P.DesignExtra = "<Condition Self=\"Condition/A\" Visible=\"false\"/>";
  const TFlowStory S = Classified(P, "u1");
  // RangeNo counts the paragraph elements of the story from 1, and PartNo the pieces that breaks
  // cut from one element. "one", a break, "two lines" and a closing break in the fifth element
  // thus give (5, 1) and (5, 2), with no third part.
  struct Expect {
    int32_t RangeNo, PartNo;
    double Weight;
    bool CanBreak, IsHeading;
  };
  // Weights count lines of 48 characters, rounded up and at least 1. 120 characters are 2.5 lines
  // and give 3. The heading has 9 characters, so one line plus one for being a heading makes 2.
  // "two lines" also has 9, and its line separator brings it to 2. The empty last paragraph still
  // weighs 1.
  const Expect Rows[] = {
      {1, 1, 3, true, false},   // 120 characters
      {2, 1, 5, true, false},   // a table: (4 + 192) / 48, rounded up
      {3, 1, 2, false, true},   // a heading weighs one more
      {4, 1, 1, false, false},  // list paragraphs are no breaks
      {5, 1, 1, true, false},   // a trailing break starts no paragraph
      {5, 2, 2, true, false},   // a line separator adds one
      {6, 1, 1, true, false},   // hidden text is not counted; the frame is content
      {7, 1, 1, true, false},   // the last paragraph always allows a break
  };
  // Stops the test on a wrong count, because the loop below indexes S.Paragraphs by the rows and
  // would otherwise read past its end.
  ASSERT_EQ(S.Paragraphs.size(), std::size(Rows));
  for (size_t I = 0; I < std::size(Rows); ++I) {
    const TFlowParagraph& Got = S.Paragraphs[I];
    EXPECT_EQ(Got.RangeNo, Rows[I].RangeNo) << I;
    EXPECT_EQ(Got.PartNo, Rows[I].PartNo) << I;
    EXPECT_EQ(Got.Weight, Rows[I].Weight) << I;
    EXPECT_EQ(Got.CanBreak, Rows[I].CanBreak) << I;
    EXPECT_EQ(Got.IsHeading, Rows[I].IsHeading) << I;
  }
  // Index 5 is part 2 of the fifth element, where the line separator has become a space. Index 6
  // is the sixth element. Its weight would be 1 with or without the four hidden letters, so this
  // text comparison is what proves that they were left out.
  EXPECT_EQ(S.Paragraphs[5].Text, "two lines");
  EXPECT_EQ(S.Paragraphs[6].Text, "shown");
  EXPECT_FALSE(S.IsTable);
  EXPECT_EQ(S.CaptionKind, 0);  // more than six paragraphs

  // The kind and the number come from the opening words "Figure 12." here. Story u3 has no such
  // words and is recognised by its Caption style.
  const TFlowStory Figure = Classified(P, "u2");
  EXPECT_EQ(Figure.CaptionKind, 1);
  EXPECT_EQ(Figure.CaptionNo, 12);
  EXPECT_EQ(Classified(P, "u2", 2).CaptionKind, 0);  // a caption has one frame
  EXPECT_EQ(Classified(P, "u3").CaptionKind, 1);     // by its style
  EXPECT_TRUE(Classified(P, "u4").IsFurniture);
  EXPECT_TRUE(Classified(P, "u5").IsTable);
  // The same table story is no longer a plain table once it runs through two frames, just as a
  // caption in two frames is no caption.
  EXPECT_FALSE(Classified(P, "u5", 2).IsTable);
}

TEST(ExportReadingOrder, AFigureWithItsCaptionIsWrittenInsideTheHostStory) {
  // Builds one page with a host story, a picture starting at y = 100 and a caption 6 points below
  // it. Only the picture's height differs between calls: 200 puts the caption at 306 to 336, and
  // 480 puts it at 586 to 616.
  auto Build = [](double Height) {
    TTestPackage P;
    P.Story("u1", Paragraphs({"First paragraph.", "Second paragraph.", "Third paragraph.", "Fourth paragraph."}))
        .Story("u2", Paragraphs({"Figure 1. A caption"}))
        .Spread("s1", PageBody(TextFrameAt("h", "u1", 36, 36, 576, 756) + GraphicAt("g", 100, 100, 300, 100 + Height) +
                               TextFrameAt("c", "u2", 100, 106 + Height, 300, 136 + Height)));
    return ExportInMemory(P);
  };
  const TExportRun Small = Build(200);
  const std::string Body = Small.Body();
  // The picture and its caption must stand in one minipage between the first and second
  // paragraphs. A minipage can't be split, so TeX keeps the two on the same page.
  EXPECT_TRUE(InOrder(Body, {"First paragraph.\\par \r\n", "\r\n\\par\\medskip\\noindent\\begin{minipage}{\\linewidth}\r\n"
                             "{\\centering \\noindent ", "[Graphic: Image gi]", "\\par \r\n}\r\n\\smallskip \r\n",
                             "Figure 1. A caption", "\\end{minipage}\\par\\medskip\r\n", "Second paragraph."}))
      << Body;
  EXPECT_EQ(Occurrences(Body, "Figure 1. A caption"), 1u);
  EXPECT_EQ(Occurrences(Body, "[Graphic: Image gi]"), 1u);
  // The log tells which decision led to the output: g and c are joined into one item, which goes
  // after paragraph 1 of the host frame h, chosen by geometry.
  EXPECT_TRUE(Small.Logged("INFO | Reading order | page=1 | item=g + c | story=u1 | frame=h | after=1 | geometry"));
  EXPECT_TRUE(Small.Logged("OK | Reading order | placed item=g | page=1"));
  EXPECT_EQ(Small.Text.find("{geometry}"), std::string::npos);  // one page

  const TExportRun Tall = Build(480);
  // The tall picture gets no minipage. It stands on its own between the second and third
  // paragraphs, with its caption still directly behind it.
  EXPECT_EQ(Tall.Body().find("minipage"), std::string::npos);
  EXPECT_TRUE(InOrder(Tall.Body(), {"Second paragraph.", "\r\n\\par \\noindent ", "[Graphic: Image gi]",
                                    "Figure 1. A caption", "Third paragraph."}))
      << Tall.Body();
}

TEST(ExportReadingOrder, GuestsBeforeTheFirstParagraphAndTheGeometryLine) {
  // Two pages of one paper: a picture above the host's text goes before its
  // first paragraph, and the preamble takes the page geometry.
  TTestPackage P;
  // The picture ends at y = 140 and the host frame starts at 300, so there is no host paragraph
  // above the picture to put it after.
  P.Story("u1", Paragraphs({"Opening words.", "Closing words."}))
      .Spread("s1", PageXml("p1", "", 0, 0) + PageXml("p2", "", 612, 0) + TextFrameAt("h", "u1", 36, 300, 576, 756) +
                        GraphicAt("g", 100, 40, 300, 140));
  const TExportRun Run = ExportInMemory(P);
  EXPECT_TRUE(InOrder(Run.Body(), {"[Graphic: Image gi]", "Opening words.", "Closing words."})) << Run.Body();
  // Both pages measure 612 by 792 points with margins of 36, so one geometry line fits the whole
  // document. The match also fixes its place, directly after fontspec.
  EXPECT_NE(Run.Text.find("\\usepackage{fontspec}\r\n\\usepackage[paperwidth=612.000000bp,paperheight=792.000000bp,"
                          "left=36.000000bp,right=36.000000bp,top=36.000000bp,bottom=36.000000bp]{geometry}\r\n"),
            std::string::npos);
  EXPECT_TRUE(Run.Logged("INFO | Reading order | uniform paper (bp) 612.000000 x 792.000000"));
}

// Generated packages: whatever the plan decides, every visible graphic frame
// and every story is written exactly once.
TEST(ExportReadingOrder, GeneratedPackagesWriteEveryFrameAndStoryOnce) {
  // The fixed seed gives the same generator output on each run, so a failing round can be repeated
  // with the same library.
  std::mt19937 Random(20261219);
  // Values lie from Low up to, but not including, High. Cast to int, Uniform(0, 5) therefore gives
  // 0 to 4 and Uniform(0, 12) gives 0 to 11.
  auto Uniform = [&](double Low, double High) { return std::uniform_real_distribution<double>(Low, High)(Random); };
  for (int Round = 0; Round < 12; ++Round) {
    TTestPackage P;
    std::vector<std::pair<std::string, std::string>> Stories;  // id, marker
    std::vector<std::string> Graphics;
    // Runs on across the pages of a round, so object and story ids stay unique within a package.
    int Next = 0;
    const int PageCount = 1 + Round % 4;
    for (int Page = 0; Page < PageCount; ++Page) {
      std::string Objects = PageXml("p" + std::to_string(Page), "", 0, 0);
      // Usually 3 to 14 items. The first page of the last round gets 2,001, to push the plan past
      // the number of items it will arrange.
      const int Count = Round == 11 && Page == 0 ? 2001 : 3 + static_cast<int>(Uniform(0, 12));
      for (int I = 0; I < Count; ++I) {
        const std::string Id = "x" + std::to_string(Next++);
        const bool Crowded = Round == 11 && Page == 0;  // a page of 2,001 items, all on it
        // Ordinary items may lie partly or wholly off the page. Crowded ones start at x = 40 to
        // 139 and, by integer division, at y = 40 to 60, and they end below 539 and 360, so they
        // stay on the page.
        const double L = Crowded ? 40 + I % 100 : Uniform(-100, 600), T = Crowded ? 40 + I / 100 : Uniform(-100, 780);
        const double R = L + Uniform(5, 400), B = T + Uniform(5, 300);
        // 0 is a picture, 1 a figure caption, 2 a table with text, and 3 and 4 are running text.
        // The number is drawn for crowded items too, though they become pictures whatever it says.
        const int Kind = static_cast<int>(Uniform(0, 5));
        if (Kind == 0 || Crowded) {
          Objects += GraphicAt(Id, L, T, R, B);
          Graphics.push_back(Id + "i");
          continue;
        }
        std::string Text;
        // The marker closes with "end", so that the marker of x1 is not also found inside that of
        // x12.
        if (Kind == 1) Text = Paragraphs({"Figure " + std::to_string(I) + ". marker" + Id + "end"});
        if (Kind == 2) Text = Para("Body", "<Table Self=\"t" + Id + "\"/>" + TextRun("marker" + Id + "end"));
        // The limit is drawn anew on each pass and is at least 1. The pass with K = 0 therefore
        // takes place in any case, and it is the one that writes the marker.
        if (Kind >= 3)
          for (int K = 0; K < 1 + static_cast<int>(Uniform(0, 8)); ++K)
            Text += Paragraphs({(K == 0 ? "marker" + Id + "end " : std::string()) + "see figure " +
                                std::to_string(static_cast<int>(Uniform(0, 12))) + " and more words here"});
        P.Story(Id, Text);
        Stories.emplace_back(Id, "marker" + Id + "end");
        Objects += TextFrameAt("f" + Id, Id, L, T, R, B);
      }
      P.Spread("s" + std::to_string(Page), Objects);
    }
    const TExportRun Run = ExportInMemory(P);
    const std::string Body = Run.Body();
    // Pictures are expected once even when they lie wholly off the page. For stories the log
    // decides: one reported as an excluded pasteboard story must be absent, and any other must
    // appear once.
    for (const std::string& G : Graphics) EXPECT_EQ(Occurrences(Body, "[Graphic: Image " + G + "]"), 1u) << G;
    // Text frames wholly on the pasteboard are no visible content.
    for (const auto& [Id, Marker] : Stories)
      EXPECT_EQ(Occurrences(Body, Marker),
                Run.LoggedContaining("excluded pasteboard story=" + Id + " |") ? 0u : 1u)
          << Id << " round " << Round;
    if (Round == 11) {
      // Confirms that the crowded page really took the fallback. The checks above then also show
      // that nothing is lost or doubled on that path.
      EXPECT_TRUE(Run.LoggedContaining("| too many items; page order kept"));
    }
  }
}

// The shared InDesign packages keep their order: each of their stories is
// tagged, so the plan leaves them where the spreads put them.
TEST(ExportReadingOrder, RealPackagesInReadingOrder) {
  struct Case {
    const char* Package;
    std::vector<std::string> Order;
  };
  // Each list holds short pieces of the text in the order a reader meets them. The pieces need not
  // be adjacent, so other text may stand between them.
  const Case Cases[] = {
      {"article-1photo.idml", {"[Graphic: ", "THE HEADLINE HERE", "Lorem ipsum"}},
      {"4-pages.idml", {"My Main Article Title", "And a subtitle", "Lorem ipsum", "Neque porro quisquam est"}},
      {"magazineA-courrier-des-lecteurs.idml",
       {"COURRIER", "DES LECTEURS", "Ah je suis pas content", "Maurice", "Ca va pas du tout", "avenir du pays",
        "Pourquoi tant de haine", "gagn"}},
  };
  for (const Case& C : Cases) {
    TStrings Log;
    TIdmlPackage Pkg(SharedFixturePath("idml/" + std::string(C.Package)).string());
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
    // The engine is attached before the text is produced. It is declared ahead of the exporter and
    // so is destroyed after it, which keeps this pointer valid for the exporter's whole life.
    Exporter.Engine = &Engine;
    const std::string Text = Exporter.DocumentText();
    EXPECT_TRUE(InOrder(Text, C.Order)) << C.Package;
  }
}

// A made two-page document whose items the plan moves: the page geometry,
// a figure block with its caption, a tall figure, a table with its caption
// above it and a sidebar, all written into the flowing story, compile.
TEST(ExportReadingOrder, AnAnchoredDocumentCompiles) {
  // A machine without xelatex fails this test instead of passing without having compiled anything.
  ASSERT_FALSE(FindXeLatex().empty()) << "xelatex must be installed (texlive-xetex)";
  std::vector<std::string> Texts;
  for (int I = 1; I <= 12; ++I) Texts.push_back("Paragraph " + std::to_string(I) + " of the main text, see table 1.");
  TTestPackage P;
  // The host story runs from h1 on the first page to h2 on the second, whose coordinates are
  // shifted by 612. The caption c1 lies 6 points below its picture g1, and c2 likewise below the
  // 480 point high g2. The table caption c3 ends at 444, just above its table at 450, and the
  // sidebar sd sits inside h2.
  P.Story("u1", Paragraphs(Texts))
      .Story("u2", Paragraphs({"Figure 1. A small figure"}))
      .Story("u3", Paragraphs({"Figure 2. A tall figure"}))
      .Story("u4", Para("Body", "<Table Self=\"t\"><Cell Name=\"0:0\">" + Para("Body", TextRun("cell")) + "</Cell></Table>"))
      .Story("u5", Paragraphs({"Table 1. Numbers"}))
      .Story("u6", Paragraphs({"A sidebar remark.", "Its second line."}))
      .Spread("s1", PageXml("p1", "", 0, 0) + PageXml("p2", "", 612, 0) +
                        TextFrameAt("h1", "u1", 36, 36, 576, 756, "n", "h2") +
                        TextFrameAt("h2", "u1", 648, 36, 1188, 756, "h1") + GraphicAt("g1", 100, 100, 300, 300) +
                        TextFrameAt("c1", "u2", 100, 306, 300, 336) + GraphicAt("g2", 650, 40, 850, 520) +
                        TextFrameAt("c2", "u3", 650, 526, 850, 556) + TextFrameAt("t1", "u4", 100, 450, 400, 550) +
                        TextFrameAt("c3", "u5", 100, 420, 400, 444) + TextFrameAt("sd", "u6", 900, 600, 1100, 700));
  TempDir Dir;
  const std::filesystem::path Input = Dir / "in.idml";
  WriteAllBytes(Input, P.Bytes());
  const std::filesystem::path Output = Dir / "main.tex";
  TStrings Log;
  {
    // The block ends the life of the package, the styles and the engine before the written file is
    // read back.
    TIdmlPackage Pkg(Input.string());
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    ExportIdmlToLatex(Pkg, Styles, Output.string(), Engine, &Log);
  }
  const std::string Text = ReadAllText(Output);
  EXPECT_TRUE(InOrder(Text, {"{geometry}", "\\begin{minipage}", "Figure 1. A small figure", "\\end{minipage}",
                             "Table 1. Numbers", "cell"}))
      << Text;
  // Moved items must not also remain at their old place. The search minds capitals, so the "see
  // table 1." in the paragraphs does not count as the caption. Paragraph 12 is the last one and
  // shows that the host story was written to its end.
  for (const char* Once : {"Figure 2. A tall figure", "A sidebar remark.", "Table 1. Numbers", "Paragraph 12 "})
    EXPECT_EQ(Occurrences(Text, Once), 1u) << Once;
  // Text checks can't tell whether TeX accepts the result, so the file is compiled. On failure the
  // message carries both the TeX errors and the whole source.
  const XeLatexResult Result = RunXeLatex(Output);
  ASSERT_TRUE(Result.Succeeded()) << XeLatexErrors(Result.Log) << "\n" << Text;
}
