// Crafted packages: shapes that made the export quadratic, unbounded in
// output, careless with its asset folder or silent about what it left out.
// Each export ends within a second of a stop, stays within its bounds, and
// the document it makes compiles with the real xelatex.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "foundation/OvrantErrors.h"
#include "tests/latexexport/ExportHostilePackages.h"
#include "tests/latexexport/ExportPictures.h"
#include "tests/latexexport/ExportTestSupport.h"
#include "tests/latexexport/PreviewChildHook.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XeLatex.h"

namespace fs = std::filesystem;
using namespace lumovar::test;
using namespace lumovar::test::hostile;

namespace {

constexpr double kStopAfter = 0.3;

// An export of a package held in memory (its source named Source) into the
// folder Out.
struct THostileExport : TPackageExport {
  THostileExport(const TTestPackage& P, TStrings& Log, const fs::path& Out = "/nonexistent",
                 const fs::path& Source = "/nonexistent/test.idml")
      : TPackageExport(P, Log, Out.string(), Source.string()) {}
};

// The processor time of this process, in seconds: what a busy machine does
// beside the test does not count.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// How long (in processor time) after a stop, asked for kStopAfter into the
// export, the export ended (cancelled, or done by then: zero).
double SecondsPastStop(const TTestPackage& P, const fs::path& Source = "/nonexistent/test.idml") {
  TempDir Dir;
  TOvrantLog Log(1000, (Dir / "job.log").string());
  THostileExport Export(P, Log, "/nonexistent", Source);
  const double StopAt = CpuSeconds() + kStopAfter;
  Log.SetOnCheck([&] {
    if (CpuSeconds() >= StopAt) throw EOvrantCancelled("stopped");
  });
  try {
    Export.Exporter.DocumentText();
  } catch (const EOvrantCancelled&) {
  }
  return std::max(0.0, CpuSeconds() - StopAt);
}

size_t LongestLine(const std::string& Text) {
  size_t Longest = 0;
  for (size_t From = 0; From < Text.size();) {
    size_t End = Text.find('\n', From);
    if (End == std::string::npos) End = Text.size();
    Longest = std::max(Longest, End - From + 1);
    From = End + 1;
  }
  return Longest;
}

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

int LinesContaining(const TStrings& Log, const std::string& Part) {
  int Count = 0;
  for (const std::string& Line : Log.Lines()) Count += Line.find(Part) != std::string::npos;
  return Count;
}

// Writes Text as Folder/main.tex and compiles it with xelatex.
void ExpectCompiles(const fs::path& Folder, const std::string& Text) {
  const fs::path File = Folder / "main.tex";
  WriteAllText(File, Text);
  const XeLatexResult Result = RunXeLatex(File);
  EXPECT_TRUE(Result.Succeeded()) << XeLatexErrors(Result.Log);
}

}  // namespace

// Each shape once large enough that the old quadratic loops took seconds
// without a stop check, and once small, to compile.
TEST(ExportHostile, QuadraticShapesEndWithinASecondOfAStopAndCompile) {
  EXPECT_LT(SecondsPastStop(LinkWithBreaks(150000)), 1.0);
  EXPECT_LT(SecondsPastStop(ChainAcrossPages(10000, 10000)), 1.0);
  EXPECT_LT(SecondsPastStop(ChainAcrossOneSpread(3000, 10000)), 1.0);
  EXPECT_LT(SecondsPastStop(GraphicsOverEmptyParagraphs(1900, 30000)), 1.0);
  EXPECT_LT(SecondsPastStop(ArticleMembers(4000)), 1.0);

  TempDir Dir;
  const TExportRun Link = ExportInMemory(LinkWithBreaks(300));
  EXPECT_EQ(Occurrences(Link.Text, "\\href{https://example.org/}{"), 301u);
  ExpectCompiles(Dir.path(), Link.Text);
  const TExportRun Chain = ExportInMemory(ChainAcrossPages(6, 5));
  EXPECT_NE(Chain.Body().find("one\\par"), std::string::npos) << Chain.Body();
  ExpectCompiles(Dir.path(), Chain.Text);
  // A spread of more pages than InDesign makes keeps its page order.
  const TExportRun Spread = ExportInMemory(ChainAcrossOneSpread(4, 101));
  EXPECT_TRUE(Spread.Logged("INFO | Reading order | spread=s1 | more than 100 pages; page order kept"));
  EXPECT_NE(Spread.Body().find("one\\par"), std::string::npos) << Spread.Body();
  ExpectCompiles(Dir.path(), Spread.Text);
  const TExportRun Graphics = ExportInMemory(GraphicsOverEmptyParagraphs(3, 50));
  EXPECT_TRUE(Graphics.LoggedContaining("INFO | Reading order | page=1 | item=r0 | story=u1 | frame=host | after=51"));
  ExpectCompiles(Dir.path(), Graphics.Text);
  const TExportRun Article = ExportInMemory(ArticleMembers(3));
  EXPECT_TRUE(Article.Logged("INFO | Reading article member f2_4"));
  ExpectCompiles(Dir.path(), Article.Text);
}

// A story threaded back and forth across pages: the pages between two of its
// frames are crossed once by the first chain link over them, and pages crossed
// twice are ambiguous (no host for a stray item there).
TEST(ExportHostile, PagesCrossedByAChainAreFoundInLinearTime) {
  TReadingPlan Plan(nullptr);
  for (int I = 0; I < 6; ++I) {
    auto Page = std::make_unique<TLayoutPage>();
    Page->Number = I + 1;
    Plan.Pages.push_back(std::move(Page));
  }
  TFlowStory& Flow = *Plan.Flows.emplace_back(std::make_unique<TFlowStory>("u1"));
  Flow.ChainOK = true;
  Flow.Paragraphs.resize(2);
  // Frames on pages 1, 4, 6: page 2, 3 and 5 are crossed once each.
  const int On[] = {1, 4, 6};
  for (int I = 0; I < 3; ++I) {
    auto Item = std::make_unique<TLayoutItem>();
    Item->Id = "f" + std::to_string(I);
    Item->Page = Plan.Pages[static_cast<size_t>(On[I] - 1)].get();
    Item->Previous = I == 0 ? "" : "f" + std::to_string(I - 1);
    Item->Following = I == 2 ? "" : "f" + std::to_string(I + 1);
    Item->Box = {0, 0, 100, 100};
    Item->Area = 100;
    Flow.Frames.push_back(Item.get());
    Plan.ById.emplace(Item->Id, Item.get());
    Plan.Items.push_back(std::move(Item));
  }
  Flow.Paragraphs[0].Weight = Flow.Paragraphs[1].Weight = 1;
  Plan.Resolve();
  EXPECT_EQ(Plan.Pages[1]->GapFrame, Plan.Items[0].get());
  EXPECT_EQ(Plan.Pages[2]->GapFrame, Plan.Items[0].get());
  EXPECT_EQ(Plan.Pages[4]->GapFrame, Plan.Items[1].get());
  EXPECT_EQ(Plan.Pages[3]->GapFrame, nullptr);
  for (const auto& Page : Plan.Pages) EXPECT_FALSE(Page->AmbiguousGap) << Page->Number;
}

TEST(ExportHostile, MissingLinksListTheirFolderOncePerExport) {
  TempDir Dir;
  for (int I = 0; I < 3000; ++I) WriteAllText(Dir / ("file-" + std::to_string(I) + ".txt"), "x");
  fs::create_directories(Dir / "links");
  WriteAllBytes(Dir / "links" / "Found.PNG", PngPicture(2, 2));
  EXPECT_LT(SecondsPastStop(MissingLinks(3000), Dir / "doc.idml"), 1.0);

  // The case-insensitive match still finds what is there.
  TTestPackage P = MissingLinks(3);
  P.Story("u2", Para("Body", "<CharacterStyleRange><Rectangle Self=\"rx\"><Image Self=\"gx\"><Link Self=\"lx\" "
                             "LinkResourceURI=\"file:///gone/found.png\"/></Image></Rectangle></CharacterStyleRange>"))
      .Spread("s2", FrameXml("f2", "u2"));
  fs::create_directories(Dir / "out");
  TStrings Log;
  THostileExport Export(P, Log, Dir / "out", Dir / "doc.idml");
  const std::string Text = Export.Exporter.DocumentText();
  EXPECT_NE(Text.find("\\IDMLgraphic[]{Images/img-00001.png}"), std::string::npos) << Text;
  EXPECT_EQ(LinesContaining(Log, "Graphic bytes unavailable [missing-"), 3);
  ExpectCompiles(Dir / "out", Text);
}

// Grid positions of all tables and bytes of generated text are bounded per
// export; past a bound the rest is one placeholder and one ERROR line.
TEST(ExportHostile, OutputIsBoundedPerExport) {
  {
    // 1,000 tables of 200,000 positions each: 624 MB before.
    TStrings Log;
    THostileExport Export(WideTables(1000), Log);
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_LT(Text.size(), 64u << 20);
    EXPECT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u);
    EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Tables passed 2000000 grid positions"), 1);
  }
  {
    // 32 MiB of backslashes: each becomes sixteen bytes (the bound lowered
    // to spare the test machine; the count is the same).
    TStrings Log;
    THostileExport Export(Backslashes(32u << 20), Log);
    Export.Exporter.TextBudget = 16u << 20;
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_LE(Text.size(), (16u << 20) + (1u << 20));
    EXPECT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u);
    EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Generated text passed"), 1);
    EXPECT_LE(LongestLine(Text), latexexport::kMaxLineBytes);
  }
  // Small bounds, so that the documents can be compiled.
  TempDir Dir;
  {
    TStrings Log;
    THostileExport Export(WideTables(20, 3, 1), Log);
    Export.Exporter.PositionBudget = 60;
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_EQ(Occurrences(Text, "\\begin{longtable}"), 10u);
    EXPECT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u);
    ExpectCompiles(Dir.path(), Text);
  }
  {
    TStrings Log;
    TTestPackage P;
    P.Story("u1", Para("Body", TextRun(std::string(20000, '\\'))) + Para("Body", TextRun("after")))
        .Story("u2", Para("Body", TextRun("later story")))
        .Spread("s1", FrameXml("f1", "u1"));
    THostileExport Export(P, Log);
    Export.Exporter.TextBudget = 100000;
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u);
    EXPECT_EQ(Text.find("later story"), std::string::npos);
    ExpectCompiles(Dir.path(), Text);
  }
}

TEST(ExportHostile, DeepStyleGroupsHoldTheirPathsAsLinks) {
  // 4,000 levels of 1,000-character names: 8 GB of path text when each level
  // kept its own.
  TXmlDocument Doc = ParseXmlBytes(
      [] {
        const std::string Xml = DeepStyleGroups(4000, 1000);
        return std::vector<uint8_t>(Xml.begin(), Xml.end());
      }(),
      "Styles.xml");
  TStrings Log;
  TStyleResolver Styles(Doc, "", &Log);
  const TStyleEntry* Deep = Styles.FindEntry("ParagraphStyle/Deep");
  ASSERT_NE(Deep, nullptr);
  const std::string Path = Deep->GroupPath();
  EXPECT_EQ(Path.size(), 4000u * 1002 - 2);
  EXPECT_EQ(Path.substr(0, 1004), std::string(1000, 'n') + "::nn");
}

// 4,000 levels of nesting with text at the bottom: the placeholder is content.
TEST(ExportHostile, NestingPlaceholderReachesTheDocument) {
  const TExportRun Run = ExportInMemory(DeepRanges(4000));
  EXPECT_NE(Run.Body().find(latexexport::kNestedTooDeeply), std::string::npos) << Run.Body().substr(0, 200);
  EXPECT_EQ(Run.Body().find("\\thispagestyle{empty}"), std::string::npos);
  EXPECT_TRUE(Run.LoggedContaining("ERROR | LaTeX export | XML nested deeper than 256 levels"));
  TempDir Dir;
  ExpectCompiles(Dir.path(), Run.Text);
}

TEST(ExportHostile, EachAssetIsWrittenOnceWithinTheExportsBudgets) {
  TempDir Dir;
  fs::create_directories(Dir / "out");
  // 20 frames of one 4 MiB member: one file.
  TBytes Big = PngPicture(2, 2);
  Big.resize(4u << 20, 0);
  TTestPackage P = OneMemberManyFrames(20, "Links/big.png");
  P.Members.emplace_back("Links/big.png", Big);
  // Ten frames of one metafile: one original and one preview.
  TTestPackage Wmf = OneMemberManyFrames(10, "Links/d.wmf");
  Wmf.Members.emplace_back("Links/d.wmf", WmfPicture(100, 50));
  P.Stories.push_back(Wmf.Stories[0]);
  P.Stories.back().first = "Stories/Story_u9.xml";
  P.Stories.back().second.replace(P.Stories.back().second.find("Self=\"u1\""), 9, "Self=\"u9\"");
  P.Members.push_back(Wmf.Members[0]);
  {
    TStrings Log;
    THostileExport Export(P, Log, Dir / "out", Dir / "doc.idml");
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_EQ(Occurrences(Text, "{Images/img-00001.png}"), 20u);
    EXPECT_EQ(Occurrences(Text, "{Images/img-00003.png}"), 10u) << Text;
    EXPECT_EQ(LinesContaining(Log, "Saved "), 3);
    EXPECT_EQ((std::vector<std::string>{"img-00001.png", "img-00002.wmf", "img-00003.png"}),
              [&] {
                std::vector<std::string> Names;
                for (const auto& Entry : fs::directory_iterator(Dir / "out" / "Images"))
                  Names.push_back(Entry.path().filename().string());
                std::sort(Names.begin(), Names.end());
                return Names;
              }());
    ExpectCompiles(Dir / "out", Text);
    Export.Exporter.RollbackAssets();
  }
  {
    // Past the asset budget and the preview time: placeholders, one ERROR line each.
    TStrings Log;
    TTestPackage Two = OneMemberManyFrames(1, "Links/a.png");
    Two.Members.emplace_back("Links/a.png", Big);
    Two.Story("u9", Para("Body", "<CharacterStyleRange><Rectangle Self=\"rb\"><Image Self=\"gb\"><Link Self=\"lb\" "
                                 "LinkResourceURI=\"Links/b.png\"/></Image></Rectangle><Rectangle Self=\"rc\"><WMF "
                                 "Self=\"gc\"><Link Self=\"lc\" LinkResourceURI=\"Links/c.wmf\"/></WMF></Rectangle>"
                                 "</CharacterStyleRange>"))
        .Spread("s2", FrameXml("f2", "u9"));
    TBytes Other = Big;
    Other[100] = 1;
    Two.Members.emplace_back("Links/b.png", Other);
    Two.Members.emplace_back("Links/c.wmf", WmfPicture(100, 50));
    THostileExport Export(Two, Log, Dir / "out", Dir / "doc.idml");
    Export.Exporter.AssetBudget = (4u << 20) + 200000;
    Export.Exporter.PreviewBudgetMs = 0;
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_NE(Text.find("\\textit{[Graphic: Links/\\allowbreak{}b.png]}"), std::string::npos) << Text;
    EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Pictures past"), 1);
    EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Previews used the 0 s"), 1);
    EXPECT_NE(Text.find("{Images/img-00002.wmf}"), std::string::npos) << Text;
    ExpectCompiles(Dir / "out", Text);
    Export.Exporter.RollbackAssets();
  }
}

TEST(ExportHostile, AnAssetFolderThatIsALinkIsRefusedBeforeAnythingIsWritten) {
  TempDir Dir;
  fs::create_directories(Dir / "out");
  fs::create_directories(Dir / "elsewhere");
  fs::create_directory_symlink("../elsewhere", Dir / "out" / "Images");
  // A dangling link too.
  fs::create_directories(Dir / "dangling");
  fs::create_symlink("../nowhere", Dir / "dangling" / "Images");
  TTestPackage P = OneMemberManyFrames(1, "Links/a.png");
  P.Members.emplace_back("Links/a.png", PngPicture(2, 2));
  TStrings Log;
  THostileExport Export(P, Log, Dir / "out", Dir / "doc.idml");
  try {
    Export.Exporter.DocumentText();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.Message(), "Refusing a resource directory that is a symbolic link: " + (Dir / "out" / "Images").string());
  }
  EXPECT_TRUE(fs::is_empty(Dir / "elsewhere"));
  THostileExport Dangling(P, Log, Dir / "dangling", Dir / "doc.idml");
  EXPECT_THROW(Dangling.Exporter.DocumentText(), EInOutError);
  EXPECT_FALSE(fs::exists(Dir / "nowhere"));
}

// Only pictures of a kind the exporter knows, by their bytes, are copied;
// markup is SVG only when its document element is.
TEST(ExportHostile, OnlyPicturesOfKnownKindsAreCopied) {
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Copied;
  } Cases[] = {
      {"page.html", "<!DOCTYPE html><html><body><svg width=\"1\" height=\"1\"></svg></body></html>", false},
      {"launcher.desktop", "[Desktop Entry]\nExec=sh -c id\n", false},
      {"inline.svg", "<html><svg xmlns=\"http://www.w3.org/2000/svg\"/></html>", false},
      {"real.svg",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<!DOCTYPE svg [<!ENTITY e \"<x>\">]>\n"
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
       true},
      {"prefixed.svg", "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"/>", true},
  };
  for (const Case& C : Cases) {
    TempDir Dir;
    const std::string Member = std::string("Links/") + C.Name;
    TTestPackage P = OneMemberManyFrames(1, Member);
    P.Members.emplace_back(Member, TBytes(C.Bytes.begin(), C.Bytes.end()));
    TStrings Log;
    THostileExport Export(P, Log, Dir.path(), Dir / "doc.idml");
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_EQ(fs::exists(Dir / "Images"), C.Copied) << C.Name;
    if (C.Copied)
      EXPECT_TRUE(fs::exists(Dir / "Images" / "img-00001.svg")) << C.Name;
    else
      EXPECT_TRUE(Log.Lines().end() != std::find(Log.Lines().begin(), Log.Lines().end(),
                                                 "Graphic is not a picture of a known kind [" + Member + "]"))
          << C.Name;
    ExpectCompiles(Dir.path(), Text);
  }
}

// A 300,000-character paragraph and a 320,000-character formula: no line of
// the document passes 4,096 bytes, and TeX reads the same tokens.
TEST(ExportHostile, LongLinesAreCutWhereTeXReadsTheSame) {
  TempDir Dir;
  std::string Words;
  for (int I = 0; Words.size() < 300000; ++I) Words += "word" + std::to_string(I % 97) + " ";
  const TExportRun Run = ExportInMemory(OneStory(Para("Body", TextRun(Words))));
  EXPECT_LE(LongestLine(Run.Text), latexexport::kMaxLineBytes);
  ExpectCompiles(Dir.path(), Run.Text);

  std::string Formula = "\\(";
  while (Formula.size() < 320000) Formula += "x_{1}+\\alpha^{2}\\cdot\\frac{a}{b}-";
  Formula += "y\\)";
  const std::string Document =
      "\\documentclass{article}\r\n\\usepackage{amsmath,hyperref}\r\n\\begin{document}\r\n" + Formula +
                               "\r\n\\href{https://example.org/" + std::string(1000, 'u') + "}{link}\r\n\\end{document}\r\n";
  const std::string Wrapped = latexexport::WrapLongLines(Document);
  EXPECT_LE(LongestLine(Wrapped), latexexport::kMaxLineBytes);
  // No cut inside a control word, and no blank line (a paragraph end) made.
  EXPECT_EQ(Occurrences(Wrapped, "\\al%"), 0u);
  EXPECT_EQ(Occurrences(Wrapped, "\r\n\r\n"), 0u);
  std::string Joined = Wrapped;
  for (size_t At = Joined.find("%\r\n"); At != std::string::npos; At = Joined.find("%\r\n", At)) Joined.erase(At, 3);
  EXPECT_EQ(Joined, Document);
  ExpectCompiles(Dir.path(), Wrapped);

  struct Case {
    std::string Line;
    std::string Wrapped;
  } Cases[] = {
      // A blank becomes the line end; a run of blanks is never split into a blank line.
      {std::string(3000, 'a') + " " + std::string(3000, 'b'), std::string(3000, 'a') + "\r\n" + std::string(3000, 'b')},
      {std::string(3000, 'a') + "    " + std::string(3000, 'b'),
       std::string(3000, 'a') + "   \r\n" + std::string(3000, 'b')},
      // A control word stays whole.
      {std::string(3580, 'a') + "\\textbackslash{}" + std::string(3000, 'b'),
       std::string(3580, 'a') + "%\r\n\\textbackslash{}" + std::string(3000, 'b')},
  };
  for (const Case& C : Cases) EXPECT_EQ(latexexport::WrapLongLines(C.Line), C.Wrapped) << C.Line.size();
}

namespace {

// A document of every kind of generated text: a title, a numbered heading
// with a footnote, lists, a link over two paragraphs and its target, a
// table, a missing graphic, an anchored story, a text variable, special
// characters and bold runs.
TTestPackage EveryForm() {
  const std::string Run = TextRun("words and more words");
  const std::string Bold = "<CharacterStyleRange FontStyle=\"Bold\"><Content>bold</Content></CharacterStyleRange>";
  const std::string Note = "<Footnote>" + Para("Body", TextRun("a note")) + "</Footnote>";
  std::string Body = Para("Title", Run) + Para("Heading 1", Run + Note, "BulletsAndNumberingListType=\"NumberedList\"");
  for (int I = 0; I < 6; ++I) {
    Body += Para("Bullet List", Run) + Para("Numbered List", Run + Bold);
    Body += Para("Body", "<HyperlinkTextSource Self=\"src" + std::to_string(I) + "\">" + Run + "<Br/>" + Run +
                             "</HyperlinkTextSource>" + "<HyperlinkTextDestination Self=\"dest" + std::to_string(I) +
                             "\">" + Run + "</HyperlinkTextDestination>");
    Body += Para("Body", "<Table Self=\"t" + std::to_string(I) +
                             "\" ColumnCount=\"2\"><Cell Name=\"0:0\">" + Para("Body", Run) + "</Cell><Cell Name=\"1:0\">" +
                             Para("Body", Run + Note) + "</Cell><Cell Name=\"0:1\" ColumnSpan=\"2\">" + Para("Body", Run) +
                             "</Cell></Table>");
    Body += Para("Quote", "<CharacterStyleRange><Rectangle Self=\"r" + std::to_string(I) + "\"><Image Self=\"g" +
                              std::to_string(I) + "\"><Link Self=\"l" + std::to_string(I) +
                              "\" LinkResourceURI=\"file:///gone/pic.png\"/></Image></Rectangle></CharacterStyleRange>" +
                              Run + "<Br/>" + Run);
    Body += Para("Centered", Run + "<TextVariableInstance Self=\"v" + std::to_string(I) +
                                 "\" Name=\"Date\" ResultText=\"1 May\"/><Content><?ACE 8?>x<?ACE 18?></Content>");
    Body += Para("Body", Run + "<TextFrame Self=\"in" + std::to_string(I) + "\" ParentStory=\"a" + std::to_string(I) +
                             "\"/>" + Run);
  }
  TTestPackage P;
  P.Story("u1", Body);
  for (int I = 0; I < 6; ++I) P.Story("a" + std::to_string(I), Para("Abstract", Run + "<Br/>" + Run));
  P.Spread("s1", FrameXml("f1", "u1"));
  std::string Links;
  for (int I = 0; I < 6; ++I)
    Links += "<Hyperlink Self=\"h" + std::to_string(I) + "\" Source=\"src" + std::to_string(I) + "\" Destination=\"" +
             (I % 2 ? "web" : "dest" + std::to_string(5 - I)) + "\"/>";
  P.DesignExtra = "<HyperlinkURLDestination Self=\"web\" DestinationURL=\"https://example.org/\"/>" + Links;
  return P;
}

// The body between \begin{document} and \end{document}.
std::string BodyOf(const std::string& Text) {
  const size_t From = Text.find("\\begin{document}");
  const size_t To = Text.rfind("\\end{document}");
  return From == std::string::npos || To == std::string::npos ? std::string() : Text.substr(From, To - From);
}

// What a cut may add to the budget beyond the counted bytes: the placeholder
// and, for each level open at the cut, a line end or a plain paragraph's end.
constexpr size_t kCutSlack = 1024;

}  // namespace

// Every byte of the body counts against the text budget, wherever the budget
// ends: the body stays within it, past it there is one placeholder and one
// ERROR line, and the document compiles.
TEST(ExportHostile, EveryByteOfTheBodyCountsAgainstTheTextBudget) {
  const TTestPackage P = EveryForm();
  TStrings FullLog;
  const std::string Full = THostileExport(P, FullLog).Exporter.DocumentText();
  const size_t FullBody = BodyOf(Full).size();
  ASSERT_GT(FullBody, 5000u);
  EXPECT_EQ(Full.find(latexexport::kOutputTooLarge), std::string::npos);
  TempDir Dir;
  ExpectCompiles(Dir.path(), Full);
  int Compiled = 0;
  for (size_t Budget = 0; Budget < FullBody; Budget += 97) {
    TStrings Log;
    THostileExport Export(P, Log);
    Export.Exporter.TextBudget = Budget;
    const std::string Text = Export.Exporter.DocumentText();
    const std::string Body = BodyOf(Text);
    ASSERT_LE(Body.size(), Budget + kCutSlack) << Budget;
    ASSERT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u) << Budget;
    ASSERT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Generated text passed"), 1) << Budget;
    // A few of the cuts, spread over the document, through xelatex.
    if (Budget % (97 * 12) == 0 || Budget + 97 >= FullBody) {
      ++Compiled;
      ExpectCompiles(Dir.path(), Text);
    }
  }
  EXPECT_GE(Compiled, 5);
}

// Empty paragraphs of many stories: the \par lines and the forms of their
// role count, so the text stays within the budget however they are styled.
TEST(ExportHostile, FormsAroundEmptyParagraphsCountAgainstTheTextBudget) {
  TempDir Dir;
  for (const char* Style : {"Body", "Title", "Heading 1", "Bullet List"}) {
    TStrings Log;
    THostileExport Export(StoriesOfBreaks(8, 20000, Style), Log);
    Export.Exporter.TextBudget = 200000;
    const std::string Text = Export.Exporter.DocumentText();
    EXPECT_LE(BodyOf(Text).size(), 200000u + kCutSlack) << Style;
    EXPECT_EQ(Occurrences(Text, latexexport::kOutputTooLarge), 1u) << Style;
    EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Generated text passed 200000 bytes"), 1) << Style;
    ExpectCompiles(Dir.path(), Text);
  }
}

// A graphic's placeholder shows at most the beginning of a long URI, and
// counts against the text budget like any text.
TEST(ExportHostile, LongUrisAreShortenedInTheirPlaceholders) {
  {
    const TExportRun Run = ExportInMemory(GraphicsWithLongUris(3, 4000));
    std::string Shown;
    for (size_t I = 0; I < latexexport::kMaxPlaceholderUriUnits; ++I) Shown += "/\\allowbreak{}";
    // The long placeholder line is cut where TeX reads the same ("%" and a line end).
    std::string Body = Run.Body();
    for (size_t At = Body.find("%\r\n"); At != std::string::npos; At = Body.find("%\r\n", At)) Body.erase(At, 3);
    EXPECT_EQ(Occurrences(Body, Shown + "...]}"), 3u) << Body.substr(0, 400);
    EXPECT_EQ(Occurrences(Body, Shown + "/"), 0u);
    TempDir Dir;
    ExpectCompiles(Dir.path(), Run.Text);
  }
  TStrings Log;
  THostileExport Export(GraphicsWithLongUris(2000, 4000), Log);
  Export.Exporter.TextBudget = 1 << 20;
  const std::string Text = Export.Exporter.DocumentText();
  EXPECT_LE(BodyOf(Text).size(), (1u << 20) + kCutSlack);
  EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Generated text passed"), 1);
}

// The story trees alive at once stay within the tree budget: stories are
// parsed again once let go, and the document is the same as with every tree
// kept.
TEST(ExportHostile, StoryTreesAliveAtOnceStayWithinTheirBudget) {
  for (const bool Placed : {false, true}) {
    const TTestPackage P = StoriesOfBreaks(12, 3000, "Body", Placed);
    TStrings KeptLog;
    THostileExport Kept(P, KeptLog);
    const std::string Expected = Kept.Exporter.DocumentText();
    EXPECT_GT(Kept.Exporter.PeakTreeNodes(), 12u * 3000);
    TStrings Log;
    THostileExport Export(P, Log);
    Export.Exporter.TreeBudget = 7000;
    EXPECT_EQ(Export.Exporter.DocumentText(), Expected) << Placed;
    EXPECT_LE(Export.Exporter.PeakTreeNodes(), 7000u) << Placed;
    EXPECT_EQ(LinesContaining(Log, "ERROR"), 0) << Placed;
  }
}

// A story that does not fit beside the trees still in use (the story it is
// anchored in) stays a placeholder with one ERROR line; the rest converts.
TEST(ExportHostile, AStoryPastTheTreeBudgetIsLeftOutAlone) {
  std::string Breaks;
  for (int I = 0; I < 3000; ++I) Breaks += "<Br/>";
  TTestPackage P;
  P.Story("u1", Para("Body", TextRun("host before") + "<TextFrame Self=\"in\" ParentStory=\"u2\"/>" + Breaks) +
                    Para("Body", TextRun("host after")))
      .Story("u2", Para("Body", TextRun("anchored") + Breaks))
      .Story("u3", Para("Body", TextRun("free story")))
      .Spread("s1", FrameXml("f1", "u1"));
  TStrings Log;
  THostileExport Export(P, Log);
  Export.Exporter.TreeBudget = 5000;
  const std::string Text = Export.Exporter.DocumentText();
  for (const char* Kept : {"host before", "host after", "free story", latexexport::kPartLeftOut})
    EXPECT_NE(Text.find(Kept), std::string::npos) << Kept;
  EXPECT_EQ(Text.find("anchored"), std::string::npos);
  EXPECT_LE(Export.Exporter.PeakTreeNodes(), 5000u);
  EXPECT_EQ(LinesContaining(Log, "ERROR | LaTeX export | Parsed parts in use passed 5000 XML nodes; "
                                 "Stories/Story_u2.xml is left out"),
            1);
  TempDir Dir;
  ExpectCompiles(Dir.path(), Text);
}

// The reading plan describes at most its bound of paragraphs over all
// planned stories; a story past it keeps its items where they stand, with
// one ERROR line, and its text is written as before.
TEST(ExportHostile, ThePlansParagraphsAreBoundedOverAllStories) {
  const TTestPackage P = StoriesOfBreaks(3, 3000, "Body", true);
  TStrings KeptLog;
  const std::string Expected = THostileExport(P, KeptLog).Exporter.DocumentText();
  TStrings Log;
  THostileExport Export(P, Log);
  Export.Exporter.PlanParagraphBudget = 5000;
  EXPECT_EQ(Export.Exporter.DocumentText(), Expected);
  EXPECT_LE(Export.Exporter.PlanParagraphs, 5000u);
  EXPECT_EQ(LinesContaining(Log, "ERROR | Reading order | Planned stories passed 5000 paragraphs; story=u"), 2);
}
