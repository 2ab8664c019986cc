// The writer's frame: placeholder checks and replacement, ids, numbers,
// lengths, the source geometry, block errors, text XML forbids, links whose
// target never appears, and the stories of real packages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "storywriter/IdmlWriter.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

const std::string kStoryHead = "<idPkg:Story xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">";
const std::string kRange =
    "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\">"
    "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\">"
    "<Content>Old</Content></CharacterStyleRange></ParagraphStyleRange>";

// Closes both elements that kStoryHead opens. The default Self matters to callers: a wrapper's
// XMLContent is compared with it, and the log line about replaced ranges quotes it.
std::string StoryWith(const std::string& Children, const std::string& Self = "u1f3") {
  return kStoryHead + "<Story Self=\"" + Self + "\">" + Children + "</Story></idPkg:Story>";
}

std::string RangeWith(const std::string& Inner) {
  return "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\">"
         "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\">" +
         Inner + "</CharacterStyleRange></ParagraphStyleRange>";
}

// Turns the check's outcome into text: the message of a refusal, or an empty string when the story
// is accepted. Another exception type than EConvertError passes through and fails the test.
std::string ErrorOf(const std::string& StoryText) {
  try {
    CheckTemplateStory(ParseText(StoryText));
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Placeholder checks

TEST(IdmlWriterPlaceholder, RefusalsCarryTheirMessages) {
  // Story is an owned string because the cases concatenate it while the table is built; a pointer
  // into those temporaries would dangle.
  struct TCase {
    const char* Name;
    std::string Story;
    std::string Message;
  };
  // Each case spoils one rule and expects the complete message, so tripping a different rule is
  // noticed. Two wrappers and one wrapper beside loose ranges share a message, as either leaves
  // two places for the text. A single wrapper gets past that and is refused because it names u99
  // while the story is u1f3.
  const std::vector<TCase> Cases = {
      {"no story", kStoryHead + "<Other/></idPkg:Story>", "Invalid IDML story or missing story Self."},
      {"story without Self", kStoryHead + "<Story>" + kRange + "</Story></idPkg:Story>",
       "Invalid IDML story or missing story Self."},
      {"two wrappers", StoryWith("<XMLElement Self=\"x1\"/><XMLElement Self=\"x2\"/>"),
       "The template Story has several XML content regions. Select a single placeholder."},
      {"wrapper beside ranges", StoryWith(kRange + "<XMLElement Self=\"x1\" XMLContent=\"u1f3\"/>"),
       "The template Story has several XML content regions. Select a single placeholder."},
      {"wrapper of another object", StoryWith("<XMLElement Self=\"x1\" XMLContent=\"u99\">" + kRange + "</XMLElement>"),
       "The template XML wrapper points to a different object."},
      {"unknown story child", StoryWith(kRange + "<Table Self=\"t\"/>"),
       "Unsupported direct template Story child kept intact: Table"},
      {"hyperlink source", StoryWith(RangeWith("<HyperlinkTextSource><Content>x</Content></HyperlinkTextSource>")),
       "Template story contains a tagged range, anchor or complex object. Select a plain placeholder story."},
      {"rectangle", StoryWith(RangeWith("<Rectangle Self=\"r1\"/>")),
       "Template story contains a tagged range, anchor or complex object. Select a plain placeholder story."},
      {"conditional text",
       StoryWith("<ParagraphStyleRange><CharacterStyleRange AppliedConditions=\" Condition/A \"><Content>x</Content>"
                 "</CharacterStyleRange></ParagraphStyleRange>"),
       "Template story contains conditional text. Select a plain placeholder story."},
      {"processing instruction", StoryWith(RangeWith("<Content><?ACE 4?></Content>")),
       "Template story contains annotations or special text markers. Select a plain placeholder story."},
      {"comment", StoryWith(RangeWith("<!-- note --><Content>x</Content>")),
       "Template story contains annotations or special text markers. Select a plain placeholder story."},
      {"element with Self", StoryWith(RangeWith("<Content Self=\"c1\">x</Content>")),
       "Template story contains annotations or special text markers. Select a plain placeholder story."},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ErrorOf(C.Story), C.Message) << C.Name;
}

TEST(IdmlWriterPlaceholder, PropertiesWithAnyChildrenAreAccepted) {
  // Elements below Properties are formatting values, not story content, so TabList, ListItem and
  // Leading must not count as complex objects.
  const std::string Story = StoryWith(
      "<ParagraphStyleRange><Properties><TabList type=\"list\"><ListItem type=\"record\"/></TabList></Properties>"
      "<CharacterStyleRange><Properties><Leading type=\"unit\">12</Leading></Properties><Content>x</Content><Br/>"
      "</CharacterStyleRange></ParagraphStyleRange><StoryPreference/><InCopyExportOption/>");
  EXPECT_EQ(ErrorOf(Story), "");
  TXmlNode StoryNode, Region;
  bool HasRanges = false;
  const TXmlDocument Doc = ParseText(Story);
  // With no XMLElement wrapper, the region to fill is the Story element itself.
  FindStoryPlaceholder(Doc, StoryNode, Region, HasRanges);
  EXPECT_TRUE(HasRanges);
  EXPECT_EQ(Region, StoryNode);
}

TEST(IdmlWriterPlaceholder, RangesAreReplacedAndOtherChildrenStay) {
  // The old ranges stand between StoryPreference and InCopyExportOption, and the new ones must
  // take that same place. Appending them would put them after InCopyExportOption.
  TStoryRun Run("<article><p role=\"body\"><r>One</r></p><p role=\"body\"><r>Two</r></p></article>",
                StoryWith("<StoryPreference/>" + kRange + kRange + "<InCopyExportOption/>"));
  Run.Write();
  const TXmlNode Story = SelectSingleNode(Run.Story.Node(), "//Story");
  std::vector<std::string> Names;
  for (const TXmlNode Child : ChildElements(Story)) Names.push_back(Child.name());
  EXPECT_EQ(Names, (std::vector<std::string>{"StoryPreference", "ParagraphStyleRange", "ParagraphStyleRange",
                                             "InCopyExportOption"}));
  EXPECT_EQ(ContentText(Story), "OneTwo");
  // Every range but the last of its container ends with a Br.
  EXPECT_EQ(SelectNodes(Story, "ParagraphStyleRange[1]/CharacterStyleRange[last()]/Br").size(), 1u);
  EXPECT_EQ(SelectNodes(Story, "ParagraphStyleRange[2]//Br").size(), 0u);
  EXPECT_TRUE(Run.Logged(
      "Replaced the designated placeholder ranges and their local formatting in template Story u1f3."));
  // The scratch element leaves no trace in the document.
  EXPECT_EQ(ChildElements(Run.Story.Node()).size(), 1u);
}

TEST(IdmlWriterPlaceholder, SingleWrapperIsFilledInsideAndKept) {
  // The wrapper's XMLContent equals the story's own id, which makes it a legal placeholder. The
  // new range must land inside it, beside its XMLAttribute; directly under Story it would lie
  // outside the tagged region.
  TStoryRun Run("<article><p role=\"body\"><r>Text</r></p></article>",
                StoryWith("<XMLElement Self=\"x1\" MarkupTag=\"XMLTag/content\" XMLContent=\"u1f3\">"
                          "<XMLAttribute Self=\"xa\" Name=\"a\" Value=\"b\"/>" +
                          kRange + "</XMLElement>"));
  Run.Write();
  const TXmlNode Wrapper = SelectSingleNode(Run.Story.Node(), "//Story/XMLElement");
  ASSERT_TRUE(IsNode(Wrapper));
  EXPECT_EQ(ContentText(Wrapper), "Text");
  EXPECT_TRUE(IsNode(FindChild(Wrapper, "XMLAttribute")));
  EXPECT_EQ(SelectNodes(Run.Story.Node(), "//Story/ParagraphStyleRange").size(), 0u);
}

TEST(IdmlWriterPlaceholder, StoryWithoutRangesGetsThemAppendedWithoutOkLine) {
  // There is nothing to replace here, so the new range follows StoryPreference and the log must
  // not claim that placeholder formatting was replaced.
  TStoryRun Run("<article><p role=\"body\"><r>New</r></p></article>", StoryWith("<StoryPreference/>"));
  Run.Write();
  const TXmlNode Story = SelectSingleNode(Run.Story.Node(), "//Story");
  const std::vector<TXmlNode> Children = ChildElements(Story);
  ASSERT_EQ(Children.size(), 2u);
  EXPECT_EQ(std::string(Children[1].name()), "ParagraphStyleRange");
  EXPECT_FALSE(Run.LoggedPrefix("Replaced the designated placeholder"));
}

TEST(IdmlWriterPlaceholder, StoryAsDocumentElementIsAccepted) {
  TStoryRun Run("<article><p role=\"body\"><r>A</r></p></article>", "<Story Self=\"s1\">" + kRange + "</Story>");
  Run.Write();
  EXPECT_EQ(ContentText(Run.Story.Node()), "A");
}

// ---------------------------------------------------------------------------
// The whole story

TEST(IdmlWriterBuild, EmptyArticleGivesOneBodyRangeWithEmptyContent) {
  // An article without blocks still yields one styled paragraph with a Content. That range is
  // first and last at once, and so carries no Br.
  TStoryRun Run("<article/>");
  Run.Write();
  const std::vector<TXmlNode> Ranges = Run.Ranges();
  ASSERT_EQ(Ranges.size(), 1u);
  EXPECT_EQ(GetAttr(Ranges[0], "AppliedParagraphStyle"), Run.Resolver->Para("body"));
  const std::vector<TXmlNode> Contents = SelectNodes(Ranges[0], ".//Content");
  ASSERT_EQ(Contents.size(), 1u);
  EXPECT_EQ(GetNodeText(Contents[0]), "");
  EXPECT_TRUE(SelectNodes(Ranges[0], ".//Br").empty());
}

TEST(IdmlWriterBuild, StructuralFaultsRaiseAndLeaveTheStoryAsItWas) {
  struct TCase {
    const char* Article;
    const char* Message;
  };
  // The faults sit at different depths: a block, a paragraph attribute, an inline element and the
  // root itself. The first three messages quote the offending name or value: contents, j and ref.
  const TCase Cases[] = {
      {"<article><contents kind=\"tableofcontents\"/></article>", "Unsupported article block: contents"},
      {"<article><p role=\"body\" alignment=\"j\"><r>x</r></p></article>", "Unknown cell alignment: j"},
      {"<article><p><r>x</r><ref/></p></article>", "Unsupported inline article element: ref"},
      {"<book/>", "Article XML root must be <article>."},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(C.Article);
    // The whole story is compared as text, so even a half-built range left behind by a failed
    // write would show.
    const std::string Before = Run.StoryXml();
    try {
      Run.Write();
      ADD_FAILURE() << C.Message;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_EQ(Run.StoryXml(), Before) << C.Message;
    EXPECT_EQ(Run.Ids.Count(), 0) << C.Message;
  }
}

TEST(IdmlWriterBuild, MissingCollaboratorsAreRefused) {
  TStoryRun Run("<article/>");
  TStrings Ids;
  // The resolver, the log and the id registry are left out in turn. The null link writer is not
  // what is refused: the package test below writes its stories without one.
  EXPECT_THROW(WriteStory(Run.Story, Run.Article, nullptr, "", &Run.Log, &Ids, nullptr), EArgumentException);
  EXPECT_THROW(WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", nullptr, &Ids, nullptr),
               EArgumentException);
  EXPECT_THROW(WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, nullptr, nullptr),
               EArgumentException);
}

TEST(IdmlWriterBuild, CharactersXmlForbidsAreDroppedWithOneWarning) {
  // Built in the document, since a parsed article cannot hold them.
  TStoryRun Run("<article><p role=\"body\"><r/></p><p role=\"body\"><r/></p></article>");
  std::vector<TXmlNode> Runs = SelectNodes(Run.Article.Node(), "//r");
  // The literals are split because a hex escape takes in the hex digits that follow it, so the b
  // would be lost. The four dropped characters are U+0001, U+001F, U+FFFE and U+FFFF, two in each
  // run; the tab is allowed and stays.
  Runs[0].append_child(pugi::node_pcdata).set_value("a\x01" "b\x1F\tc");
  Runs[1].append_child(pugi::node_pcdata).set_value("d\xEF\xBF\xBE" "e\xEF\xBF\xBF");
  Run.Write();
  EXPECT_EQ(ContentText(Run.Story.Node()), "ab\tcde");
  EXPECT_TRUE(Run.Logged("WARN | Story | Dropped 4 characters that XML does not allow"));
  // What is saved reads back.
  EXPECT_NO_THROW(ParseXmlBytes(SerializeXml(Run.Story), "Story.xml"));
}

TEST(IdmlWriterBuild, LinkWhoseTargetNeverAppearsShowsItsErrorInTheSavedStory) {
  TStoryRun Run(
      "<article><p role=\"body\"><r refkey=\"key\">see</r></p>"
      "<p role=\"body\" destkey=\"key\"><r>Target</r></p></article>");
  // The target's paragraph is dropped after the links were registered, so
  // the link writer's queued source must still be found in the story.
  Run.LinkWriter = std::make_unique<TIdmlLinkWriter>(Run.Design.Node(), Run.Article.Node(), Run.Ids, &Run.Log);
  // This must come after the link writer is built and before WriteStory. Removed later, the target
  // would be placed and there would be no error to show.
  TXmlNode Target = SelectSingleNode(Run.Article.Node(), "//p[@destkey]");
  Target.remove_attribute("destkey");
  WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Run.Ids, Run.LinkWriter.get());
  // Verify runs once the story is complete, since a target may stand later than its link, and
  // before serializing, so that the saved text shows the result. The expected message says in
  // Russian that the target of the link «key» was not placed.
  Run.LinkWriter->Verify();
  const TXmlDocument Saved = ParseXmlBytes(SerializeXml(Run.Story), "Story.xml");
  EXPECT_NE(ContentText(Saved.Node()).find("[ERROR не размещена цель ссылки «key»]"), std::string::npos)
      << XmlText(Saved.Node());
}

TEST(IdmlWriterBuild, PlacedLinkTargetsAndSourcesSitInTheirRuns) {
  TStoryRun Run(
      "<article><p role=\"body\" destkey=\"sec\"><r>Head</r></p>"
      "<p role=\"body\"><r refkey=\"sec\">link</r><r href=\"https://example.org\">web</r></p></article>");
  // One destkey gives one destination, while refkey and href both give a source, found in document
  // order.
  Run.Write(true);
  Run.LinkWriter->Verify();
  EXPECT_EQ(SelectNodes(Run.Story.Node(), "//HyperlinkTextDestination").size(), 1u);
  const std::vector<TXmlNode> Sources = SelectNodes(Run.Story.Node(), "//HyperlinkTextSource");
  ASSERT_EQ(Sources.size(), 2u);
  EXPECT_EQ(ContentText(Sources[0]), "link");
  EXPECT_EQ(ContentText(Sources[1]), "web");
}

// ---------------------------------------------------------------------------
// Ids, numbers, lengths

TEST(IdmlWriterIds, SkipTakenSerialsAndUseUpperCaseHex) {
  TStrings Pending;
  TStoryRun Run("<article/>");
  TStoryWriter Writer(nullptr, Pending);
  TStrings Used;
  Used.Add("uLtx1");
  Used.Add("uLtx3");
  TXmlDocument Doc = ParseText("<x/>");
  TXmlDocument Article = ParseText("<article/>");
  TXmlDocument Story = ParseText(kPlainStory);
  TStrings Log;
  // Build hands the writer the list of used ids, so it has to run before NewId. The empty article
  // takes no serial: 1 is taken, so the first id is 2; 3 is taken, so NewElement gets 4. The loop
  // uses 5 to 9, and the next serial, ten, is written as A.
  Writer.Build(Story, Article, Run.Resolver.get(), "", &Log, &Used);
  EXPECT_EQ(Writer.NewId(), "uLtx2");
  EXPECT_EQ(GetAttr(Writer.NewElement(Doc.DocumentElement(), "Rectangle"), "Self"), "uLtx4");
  for (int I = 0; I < 5; ++I) Writer.NewId();  // 5 6 7 8 9
  EXPECT_EQ(Writer.NewId(), "uLtxA");
}

TEST(IdmlWriterIds, IdsReachTheRegistryOnlyWhenTheStoryIsComplete) {
  // The writer adds new ids to the caller's Pending list, which is declared first and so outlives
  // it.
  TStrings Pending;
  TStoryWriter Writer(nullptr, Pending);
  TStoryRun Run("<article/>");
  TStrings Used;
  Writer.Build(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Used);
  EXPECT_EQ(Used.Count(), 0);
  // An id drawn after Build appears in Pending alone. Keeping it out of Used means that a story
  // abandoned half-way leaves the caller's registry as it was.
  Writer.NewId();
  EXPECT_EQ(Pending.Count(), 1);
  EXPECT_EQ(Used.Count(), 0);
}

TEST(IdmlWriterNumbers, FormatNumberCases) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // Twelve decimals are kept and trailing zeros dropped: 2/3 becomes 0.666666666667. Values that
  // round to nothing, such as -1e-13, give a plain 0 without a minus sign. Large values are
  // written without an exponent, and NaN gives 0 so that no word stands where a number belongs.
  const TCase Cases[] = {
      {2.0 / 3.0, "0.666666666667"}, {1e-13, "0"}, {-0.0, "0"},      {-1e-13, "0"},         {0, "0"},
      {150, "150"},                  {-3.25, "-3.25"}, {15552, "15552"}, {0.1 + 0.2, "0.3"}, {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(FormatStoryNumber(C.Value), C.Text) << C.Value;
}

TEST(IdmlWriterNumbers, ParseTakesWholeTextsOnly) {
  struct TCase {
    const char* Text;
    bool Ok;
    double Value;
  };
  // Blanks around a number and one leading sign are accepted. Anything left over refuses the whole
  // text, so 12pt does not become 12. The words nan and inf are refused although the C library's
  // strtod would take them.
  const TCase Cases[] = {{"12.5", true, 12.5}, {" 7 ", true, 7},   {"+3", true, 3},  {"-2", true, -2},
                         {"1.2.3", false, 0},  {"12pt", false, 0}, {"", false, 0},   {"abc", false, 0},
                         {"nan", false, 0},    {"inf", false, 0},  {"++1", false, 0}};
  for (const TCase& C : Cases) {
    double V = -99;
    EXPECT_EQ(ParseStoryNumber(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) EXPECT_DOUBLE_EQ(V, C.Value) << C.Text;
  }
}

TEST(IdmlWriterNumbers, ArticleNumberKeepsLengthsInRange) {
  TStrings Pending;
  TStoryWriter Writer(nullptr, Pending);
  TXmlDocument Article = ParseText("<article a=\"12\" b=\"20000\" c=\"x\" d=\"-15552\" e=\"NaN\"/>");
  // UseArticle supplies the attributes without building a story. The second argument below is the
  // fallback: 20000 is out of range and gives 1, while -15552 is in range and is returned with its
  // sign.
  Writer.UseArticle(Article.DocumentElement());
  EXPECT_EQ(Writer.ArticleNumber("a", 1), 12);
  EXPECT_EQ(Writer.ArticleNumber("b", 1), 1);
  EXPECT_EQ(Writer.ArticleNumber("c", 1), 1);
  EXPECT_EQ(Writer.ArticleNumber("d", 1), -15552);
  EXPECT_EQ(Writer.ArticleNumber("e", 1), 1);
  EXPECT_EQ(Writer.ArticleNumber("missing", 5), 5);
}

TEST(IdmlWriterLengths, ParseLengthCases) {
  TStrings Pending;
  // Both articles have texbody, but only Source has texphysical. Plain therefore refuses 2em,
  // while Source makes it 2 x 10 = 20 and 2ex 9, which is 4.5 for each ex.
  TStoryWriter Plain(nullptr, Pending), Source(nullptr, Pending);
  TXmlDocument PlainArticle = ParseText("<article textwidth=\"400\" columnwidth=\"abc\" texbody=\"10\"/>");
  TXmlDocument SourceArticle = ParseText("<article texphysical=\"1\" texbody=\"10\" textheight=\"600\"/>");
  Plain.UseArticle(PlainArticle.DocumentElement());
  Source.UseArticle(SourceArticle.DocumentElement());
  struct TCase {
    TStoryWriter* Writer;
    const char* Text;
    bool AllowZero;
    bool Ok;
    std::string Points;
  };
  // The call passes a line width of 300, so half of it is 150. A pt is the TeX point, 72.27 to the
  // inch: 10 x 72 / 72.27 = 9.962640099626. For Plain, the column width fails because its
  // attribute is abc, and the text height because it has none. The tiny sp length is above zero
  // but would print as 0, and is refused like 0pt when zero is not allowed.
  const TCase Cases[] = {
      {&Plain, "0.5\\linewidth", false, true, "150"},
      {&Plain, "\\linewidth", false, true, "300"},
      {&Plain, " 0.5 \\textwidth ", false, true, "200"},
      {&Plain, "\\columnwidth", false, false, ""},
      {&Plain, "10pt", false, true, "9.962640099626"},
      {&Plain, "1in", false, true, "72"},
      {&Plain, "2.54cm", false, true, "72"},
      {&Plain, "2em", false, false, ""},
      {&Plain, "\\textheight", false, false, ""},
      {&Plain, "-3pt", false, false, ""},
      {&Plain, "20000pt", false, false, ""},
      {&Plain, "0pt", false, false, ""},
      {&Plain, "0pt", true, true, "0"},
      {&Plain, "pt", false, false, ""},
      {&Plain, "1.2.3pt", false, false, ""},
      {&Plain, "5furlongs", false, false, ""},
      {&Plain, "1e300\\linewidth", false, false, ""},
      {&Plain, "0.000000001sp", false, false, ""},
      {&Source, "2em", false, true, "20"},
      {&Source, "2ex", false, true, "9"},
      {&Source, "0.5\\textheight", false, true, "300"},
  };
  for (const TCase& C : Cases) {
    double Points = -1;
    const bool Ok = C.Writer->ParseLength(C.Text, 300, C.AllowZero, Points);
    EXPECT_EQ(Ok, C.Ok) << C.Text;
    if (Ok && C.Ok) EXPECT_EQ(FormatStoryNumber(Points), C.Points) << C.Text;
  }
}

TEST(IdmlWriterLengths, BadLineWidthMeansNone) {
  // Zero, plain text and a negative width are all unusable and must be treated alike, without
  // stopping the story from being written.
  for (const char* Width : {"0", "abc", "-20"}) {
    TStoryRun Run(std::string("<article linewidth=\"") + Width +
                  "\" texphysical=\"1\" texbody=\"10\"><p role=\"bibliography\"><r>x</r></p></article>");
    // With no line width, a bibliography hanging indent never applies.
    Run.Write();
    EXPECT_EQ(Run.Ranges().size(), 1u) << Width;
  }
}

// ---------------------------------------------------------------------------
// Source geometry

TEST(IdmlWriterGeometry, BookStartPositionsFromThePaperHeight) {
  // The type area is the paper height less both margins: 841.889763779528 - 72 - 72 =
  // 697.889763779528. The expected title and part positions equal 0.345 and 0.34 of that height.
  // The chapter position stays well below a third of it, about 232.6, so the limit tested further
  // down does not act here.
  TStoryRun Run(
      "<article texphysical=\"1\" texgeometry=\"1\" book=\"1\" texpaperheight=\"841.889763779528\" textop=\"72\" "
      "texbottom=\"72\" texbody=\"10\"/>");
  Run.Write();
  EXPECT_EQ(Run.RootAttr("textheight"), "697.889763779528");
  EXPECT_EQ(Run.RootAttr("texstartchapter"), "84.719800747198");
  EXPECT_EQ(Run.RootAttr("texstartheadingstar"), "89.701120797011");
  EXPECT_EQ(Run.RootAttr("texstarttitle"), "240.771968503937");
  EXPECT_EQ(Run.RootAttr("texstartpart"), "237.28251968504");
  EXPECT_TRUE(Run.LoggedPrefix("INFO | LaTeX | Расчёт начальных строк | Высота набора 697.889763779528 pt."));
}

TEST(IdmlWriterGeometry, NoStartPositionsOutsideTheirConditions) {
  struct TCase {
    const char* Name;
    const char* Attributes;
    bool TextHeight;
  };
  // The first case leaves 100 - 40 - 30 = 30, under 36, so not even textheight is written. The
  // article class gets textheight but no start positions, and without texgeometry neither appears
  // although book is set.
  const TCase Cases[] = {
      {"type area below 36",
       "texgeometry=\"1\" book=\"1\" texpaperheight=\"100\" textop=\"40\" texbottom=\"30\"", false},
      {"non-book class",
       "texgeometry=\"1\" texclass=\"article\" texpaperheight=\"841.889763779528\" textop=\"72\" "
       "texbottom=\"72\"",
       true},
      {"no source geometry", "book=\"1\" texpaperheight=\"800\"", false},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(std::string("<article texphysical=\"1\" texbody=\"10\" ") + C.Attributes + "/>");
    Run.Write();
    EXPECT_EQ(!Run.RootAttr("textheight").empty(), C.TextHeight) << C.Name;
    EXPECT_EQ(Run.RootAttr("texstartchapter"), "") << C.Name;
    EXPECT_EQ(Run.RootAttr("texstartpart"), "") << C.Name;
  }
}

TEST(IdmlWriterGeometry, ChapterStartIsAtMostAThirdOfTheTypeArea) {
  // The report class is enough here, without the book attribute. A third of the 200 point type
  // area is 66.67, less than the 84.72 a chapter gets on the tall page above.
  TStoryRun Run(
      "<article texphysical=\"1\" texgeometry=\"1\" texclass=\"report\" texpaperheight=\"200\" textop=\"0\" "
      "texbottom=\"0\" texbody=\"10\" texsize=\"12\"/>");
  Run.Write();
  EXPECT_EQ(Run.RootAttr("texstartchapter"), FormatStoryNumber(200.0 / 3));
  EXPECT_EQ(Run.RootAttr("texstarttitle"), "");  // below 240 points
}

// ---------------------------------------------------------------------------
// Page breaks and spacing between blocks

TEST(IdmlWriterBlocks, PageBreaksAndTitles) {
  TStoryRun Run(
      "<article>"
      "<p role=\"title\" titleblock=\"1\" pagebefore=\"1\"><r>Title</r></p>"
      "<p role=\"body\" pagebefore=\"1\"><r>Next page</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(GetAttr(R[0], "StartParagraph"), "");  // the first block never breaks
  EXPECT_EQ(GetAttr(R[0], "Justification"), "CenterAlign");
  EXPECT_EQ(GetAttr(R[0], "FirstLineIndent"), "0");
  EXPECT_EQ(GetAttr(R[0], "SpaceAfter"), "20");
  EXPECT_EQ(GetAttr(R[1], "StartParagraph"), "NextPage");
  // Written out as false and 0 rather than left off, so that a paragraph style which keeps
  // paragraphs together or adds space cannot work against the page break.
  EXPECT_EQ(GetAttr(R[1], "KeepWithPrevious"), "false");
  EXPECT_EQ(GetAttr(R[1], "SpaceBefore"), "0");
}

TEST(IdmlWriterBlocks, CaptionsKeepWithTheirPictureInOneFloat) {
  // The blocks form pairs: 0 and 1, 2 and 3, and so on. The third pair has two different floatid
  // values and must stay loose; the fourth has none, and its caption still belongs to the panel.
  TXmlDocument Article = ParseText(
      "<article>"
      "<p role=\"figurecaption\" floatid=\"1\"/><p floatid=\"1\"><img/></p>"
      "<table floatid=\"2\"/><p role=\"tablecaption\" floatid=\"2\"/>"
      "<p role=\"figurecaption\" floatid=\"3\"/><table floatid=\"4\"/>"
      "<p panel=\"1\"/><p role=\"figurecaption\"/>"
      "<table/><p role=\"tablecaption\" pagebefore=\"1\"/>"
      "</article>");
  TStrings Pending;
  TStoryWriter Writer(nullptr, Pending);
  Writer.UseArticle(Article.DocumentElement());
  const std::vector<TXmlNode> B = ChildElements(Article.DocumentElement());
  TXmlDocument Out = ParseText("<out/>");
  std::vector<TXmlNode> R;
  for (size_t I = 0; I < B.size(); ++I) R.push_back(AddChild(Out.DocumentElement(), "ParagraphStyleRange"));
  // Each call sees two neighbours and may write on either range. A caption in front is tied
  // through KeepWithNext, a caption behind through KeepWithPrevious; either way the attribute
  // lands on the caption, not on the picture or table.
  for (size_t I = 1; I < B.size(); ++I) Writer.ApplyBlockSpacing(B[I - 1], B[I], R[I - 1], R[I]);
  EXPECT_EQ(GetAttr(R[0], "KeepWithNext"), "1");       // caption before its picture
  EXPECT_EQ(GetAttr(R[3], "KeepWithPrevious"), "true");  // caption after its table
  EXPECT_EQ(GetAttr(R[4], "KeepWithNext"), "");        // another float follows
  EXPECT_EQ(GetAttr(R[7], "KeepWithPrevious"), "true");  // caption after a panel
  EXPECT_EQ(GetAttr(R[9], "KeepWithPrevious"), "");     // a page break separates them
}

TEST(IdmlWriterBlocks, ListSpacingInSourceTypography) {
  // The space of 6 goes on the outer edges of the list, before its first item and after its last.
  // The body paragraph in front gets no SpaceAfter, which would add to the gap. The second item
  // has no listlevel and still belongs to the same list.
  TStoryRun Run(
      "<article texphysical=\"1\" texbody=\"10\" textopsep=\"6\">"
      "<p role=\"body\"><r>a</r></p><p role=\"listitem\" listlevel=\"1\"><r>b</r></p>"
      "<p role=\"listitem\"><r>c</r></p><p role=\"body\"><r>d</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  ASSERT_EQ(R.size(), 4u);
  EXPECT_EQ(GetAttr(R[1], "SpaceBefore"), "6");
  EXPECT_EQ(GetAttr(R[2], "SpaceAfter"), "6");
  EXPECT_EQ(GetAttr(R[2], "SpaceBefore"), "");  // within the list
  EXPECT_EQ(GetAttr(R[0], "SpaceAfter"), "");
}

// ---------------------------------------------------------------------------
// Real packages: each story is refused with its message or written, saved and
// read back.

TEST(IdmlWriterPackages, EveryFixtureStoryIsRefusedOrWrittenSavedAndReadBack) {
  const char* Packages[] = {"4-pages.idml", "article-1photo.idml", "magazineA-courrier-des-lecteurs.idml"};
  int Written = 0, Refused = 0;
  for (const char* Name : Packages) {
    const std::string Path = SharedFixturePath(std::string("idml/") + Name).string();
    TStrings Stories;
    {
      // Opened only to list the stories, and closed with this block before the loop opens the same
      // path again.
      TIdmlPackage Package(Path);
      Package.Parts("Story", Stories);
    }
    for (const std::string& Member : Stories.Lines()) {
      TempDir Dir;
      // A fresh package for each story keeps what is written for one member from affecting the
      // next.
      TIdmlPackage Package(Path);
      TXmlDocument Story = Package.Xml(Member);
      try {
        CheckTemplateStory(Story);
      } catch (const EConvertError& E) {
        // Only the starts are compared, since real stories may be refused for several reasons. The
        // message about an invalid story matches none of them and fails the test.
        EXPECT_EQ(E.Message().rfind("Template story contains", 0) == 0 ||
                      E.Message().rfind("The template", 0) == 0 || E.Message().rfind("Unsupported direct", 0) == 0,
                  true)
            << Name << " " << Member << ": " << E.Message();
        ++Refused;
        continue;
      }
      TXmlDocument Article = ParseText(
          "<article><p role=\"body\"><r>Erste Zeile</r><br/><r fmt=\"b\">fett</r></p>"
          "<p role=\"section\" heading=\"section\" number=\"1\"><r>Kopf</r></p></article>");
      TStrings Log, Ids;
      // The package's existing ids are collected before the story is written, so that new serials
      // can avoid them.
      Package.CollectIds(Ids, &Log);
      TStyleResolver Resolver(Package.Styles(), "", &Log);
      WriteStory(Story, Article, &Resolver, "", &Log, &Ids, nullptr);
      const std::string Out = (Dir / "out.idml").string();
      Package.Save(Out, Member, Story, Package.Styles(), false, &Log, false);
      TIdmlPackage Back(Out);
      const TXmlDocument Read = Back.Xml(Member);
      // The br element comes back as U+2028, the line separator, and the heading number is joined
      // to its text by U+00A0, a no-break space. The literal is split because the f of fett is a
      // hex digit and would be taken into the escape.
      EXPECT_NE(ContentText(Read.Node()).find("Erste Zeile\xE2\x80\xA8" "fett"), std::string::npos) << Member;
      EXPECT_NE(ContentText(Read.Node()).find("1\xC2\xA0Kopf"), std::string::npos) << Member;
      ++Written;
    }
  }
  // Both counts are needed: if the fixture stories were all refused, or none, the loop would pass
  // with one of its paths untested.
  EXPECT_GT(Written, 0);
  EXPECT_GT(Refused, 0);
}

TEST(IdmlWriterBuild, CancellationLeavesTheStoryAsItWas) {
  TempDir Dir;
  TOvrantLog Log(30000, (Dir / "run.log").string());
  int Checks = 0;
  // The callback throws out of the writer at its third check. A writer that checked fewer times
  // would finish normally and fail the expectation below, so the test also shows that it checks
  // repeatedly.
  Log.SetOnCheck([&Checks] {
    if (++Checks == 3) throw EOvrantCancelled("stopped");
  });
  TStoryRun Run("<article><p role=\"body\"><r>a</r></p><p role=\"body\"><r>b</r></p><p role=\"body\"><r>c</r></p>"
                "</article>");
  const std::string Before = Run.StoryXml();
  // This log is passed instead of Run.Log because it carries the callback. A cancellation has to
  // leave the same state as a faulty article: story text unchanged and no id registered.
  EXPECT_THROW(WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", &Log, &Run.Ids, nullptr), EOvrantCancelled);
  EXPECT_EQ(Run.StoryXml(), Before);
  EXPECT_EQ(Run.Ids.Count(), 0);
}
