// Which template story a pass writes into, its frames, and the story menu.
#include <gtest/gtest.h>

#include "app/OvrantEngine.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "tests/app/TemplatePackage.h"
#include "tests/idml/IdmlFrameGeometryTestPackage.h"
#include "tests/support/TestSupport.h"

using namespace runtest;

namespace {

// What one choice left behind: results and error text side by side, so that a test can look at the
// log after a refusal too.
struct TChoice {
  TStoryGeometry Geometry;
  std::string Member;
  TStrings Log;
  std::string Error;
};

// Turns a refusal into text: an EConvertError ends up in Error, and an empty Error means that a
// story was chosen. Other exceptions pass through and fail the test.
TChoice Choose(const std::vector<uint8_t>& Bytes, const std::string& Target) {
  TChoice C;
  TIdmlPackage Package(Bytes, "t.idml");
  try {
    ReadTemplateStories(Package, Target, C.Geometry, &C.Log, nullptr, C.Member);
  } catch (const EConvertError& E) {
    C.Error = E.Message();
  }
  return C;
}

// Passing a list to fill selects the listing mode. With the same empty target, several placed
// stories are then returned and not refused as ambiguous.
std::vector<TTemplateStory> List(const std::vector<uint8_t>& Bytes, TStrings* Log = nullptr) {
  TIdmlPackage Package(Bytes, "t.idml");
  std::vector<TTemplateStory> Out;
  TStoryGeometry G;
  std::string M;
  ReadTemplateStories(Package, "", G, Log, &Out, M);
  return Out;
}

// Frames opt in with ItemLayer="L2"; the layer alone changes nothing for the others.
const std::string kHiddenLayer = "<Layer Self=\"L2\" Name=\"hidden\" Visible=\"false\"/>";

}  // namespace

// Story u9 has a part but no frame, so u1 is the single candidate and needs no target.
TEST(TemplateStories, OnePlacedStoryIsChosenWithoutATarget) {
  auto Bytes = Package({Spread("s1", Frame("u1", 300))}, {Story("u1"), Story("u9")});
  TChoice C = Choose(Bytes, "");
  ASSERT_EQ(C.Error, "");
  EXPECT_EQ(C.Member, "Stories/Story_u1.xml");
  EXPECT_EQ(C.Geometry.StoryId, "u1");
  EXPECT_EQ(C.Geometry.FrameCount, 1);
  EXPECT_EQ(C.Geometry.VisibleCount, 1);
  EXPECT_DOUBLE_EQ(C.Geometry.ColumnWidth, 300);
  EXPECT_DOUBLE_EQ(C.Geometry.TextWidth, 300);
}

// A target must equal a Self or a part name exactly, including case. Wrong case, a story that is
// on no spread and an empty target with two candidates all end in the same message.
TEST(TemplateStories, TargetsByIdOrPartNameExactlyAndAmbiguityListsTheCandidates) {
  auto Bytes = Package({Spread("s1", Frame("u1", 200) + Frame("u2", 100))}, {Story("u1"), Story("u2"), Story("u3")});
  struct TCase {
    const char* Target;
    const char* Member;  // empty: refused
  } Cases[] = {{"u2", "Stories/Story_u2.xml"},
               {"Stories/Story_u1.xml", "Stories/Story_u1.xml"},
               {"U2", ""},
               {"u3", ""},  // not on any spread
               {"", ""}};
  for (const TCase& Case : Cases) {
    TChoice C = Choose(Bytes, Case.Target);
    // For a refused target this compares Member with itself; the refusal is judged by the error
    // and the log below.
    EXPECT_EQ(C.Member, *Case.Member ? Case.Member : C.Member) << Case.Target;
    if (*Case.Member) {
      EXPECT_EQ(C.Error, "") << Case.Target;
      continue;
    }
    EXPECT_EQ(C.Error, "Укажите Self или имя файла одной из историй шаблона, перечисленных в журнале.") << Case.Target;
    // Story u3 is not offered, because the candidates are just the stories that have a frame.
    ASSERT_EQ(C.Log.Count(), 2) << Case.Target;
    EXPECT_EQ(C.Log[0], "Available template story: u1 (Stories/Story_u1.xml)");
    EXPECT_EQ(C.Log[1], "Available template story: u2 (Stories/Story_u2.xml)");
  }
}

TEST(TemplateStories, TwoPartsMatchingTheTargetAreAmbiguous) {
  // The part name of one story is the Self of another.
  auto Bytes = Package({Spread("s1", Frame("x", 100) + Frame("Stories/Story_a.xml", 100))},
                       {Story("x", "a", "Stories/Story_a.xml"), Story("Stories/Story_a.xml", "b", "Stories/b.xml")});
  // The target matches the first story by its part name and the second by its Self. Neither kind
  // of match takes precedence, so the choice is refused.
  TChoice C = Choose(Bytes, "Stories/Story_a.xml");
  EXPECT_EQ(C.Error, "Укажите Self или имя файла одной из историй шаблона, перечисленных в журнале.");
}

// The column width is the smallest one found: frames of 200 and 180 give 180. The text width is
// known when the story has one frame with one column; two frames or two columns give 0.
TEST(TemplateStories, FrameWidthsAndVisibility) {
  struct TCase {
    std::string Body;
    // Frames counts all frames of the story and Visible those that show. A hidden layer or a
    // hidden group hides a frame, and the frame's own Visible="true" does not bring it back.
    int32_t Frames, Visible;
    double Column, Text;
  } Cases[] = {
      {Frame("u1", 200) + Frame("u1", 180), 2, 2, 180, 0},
      {Frame("u1", 300), 1, 1, 300, 300},
      {Frame("u1", 300, "", 2), 1, 1, 300, 0},  // two columns: no text width
      {Frame("u1", 300, "ItemLayer=\"L2\"") + Frame("u1", 250), 2, 1, 250, 0},
      {"<Group Visible=\"FALSE\">" + Frame("u1", 300) + "</Group>", 1, 0, 300, 300},
      {"<Group Visible=\"0\" ItemLayer=\"L1\">" + Frame("u1", 300, "Visible=\"true\"") + "</Group>", 1, 0, 300, 300},
      {Frame("n", 100) + Frame("u1", 120), 1, 1, 120, 120},
  };
  for (const TCase& Case : Cases) {
    // Both layers exist in every case. L1 is visible, so in the case that uses it the group alone
    // is what hides the frame.
    auto Bytes = Package({Spread("s1", Case.Body)}, {Story("u1")},
                         kHiddenLayer + "<Layer Self=\"L1\" Visible=\"true\"/>");
    TChoice C = Choose(Bytes, "u1");
    EXPECT_EQ(C.Geometry.FrameCount, Case.Frames) << Case.Body;
    EXPECT_EQ(C.Geometry.VisibleCount, Case.Visible) << Case.Body;
    // A story whose frames are all hidden still reports its widths: the two group cases show 0
    // visible frames and a width of 300.
    EXPECT_DOUBLE_EQ(C.Geometry.ColumnWidth, Case.Column) << Case.Body;
    EXPECT_DOUBLE_EQ(C.Geometry.TextWidth, Case.Text) << Case.Body;
  }
}

// Hidden frames are an error when the program has to pick the story itself, but just a warning
// when the user named it.
TEST(TemplateStories, HiddenStoryFailsWithoutTargetAndWarnsWithOne) {
  auto Bytes = Package({Spread("s1", Frame("u1", 300, "ItemLayer=\"L2\""))}, {Story("u1")}, kHiddenLayer);
  TChoice Unnamed = Choose(Bytes, "");
  EXPECT_EQ(Unnamed.Error, "Все фреймы потока u1 скрыты. Выберите поток явно или проверьте видимость в шаблоне.");
  TChoice Named = Choose(Bytes, "u1");
  EXPECT_EQ(Named.Error, "");
  ASSERT_EQ(Named.Log.Count(), 1);
  EXPECT_EQ(Named.Log[0], "WARN | Все фреймы выбранного потока u1 скрыты. Для показа текста проверьте видимость "
                          "фреймов, групп и слоёв.");
}

// A package without linked frames is refused before any choice. A duplicate Self is refused with
// both part names in the message, and listing throws on it as well.
TEST(TemplateStories, StructuralFaults) {
  TChoice NoFrames = Choose(Package({Spread("s1", "")}, {Story("u1")}), "");
  EXPECT_EQ(NoFrames.Error, "В шаблоне нет текстовых фреймов, связанных с потоком.");
  auto Duplicate = Package({Spread("s1", Frame("u1", 100))}, {Story("u1"), Story("u1", "x", "Stories/Other.xml")});
  EXPECT_EQ(Choose(Duplicate, "").Error, "Duplicate story Self u1 in Stories/Story_u1.xml and Stories/Other.xml.");
  EXPECT_THROW(List(Duplicate), EConvertError);
}

TEST(TemplateStories, ListShowsPreviewsMarkersAndEligibility) {
  // Two blanks and 70 letters: the first 60 characters are the blanks plus 58 letters, and
  // trimming leaves the 58.
  std::string Long = "  " + std::string(70, 'x');
  auto Bytes = Package(
      {Spread("s1", Frame("u1", 100) + Frame("u2", 100) + Frame("u3", 100, "ItemLayer=\"L2\"") + Frame("u4", 100) +
                        Frame("u5", 100))},
      {Story("u1", "Intro\ttext"), Story("u2", Long), Story("u3", "   "),
       {"Stories/Story_u4.xml", std::string("<idPkg:Story xmlns:idPkg=\"") + kPkgNs +
                                    "\"><Story Self=\"u4\"><ParagraphStyleRange><Table Self=\"t\"/>"
                                    "</ParagraphStyleRange></Story></idPkg:Story>"},
       Story("u6")},
      kHiddenLayer);
  TStrings Log;
  std::vector<TTemplateStory> Stories = List(Bytes, &Log);
  ASSERT_EQ(Stories.size(), 4u);  // u5 has no part, u6 no frame
  // The tab inside the text has become a single blank, which keeps the preview on one line.
  EXPECT_EQ(Stories[0].Preview, "Intro text");
  EXPECT_TRUE(Stories[0].Eligible);
  EXPECT_EQ(Stories[0].FrameCount, 1);
  // Cut to 60 before trimming: the two leading blanks count.
  EXPECT_EQ(Stories[1].Preview, std::string(58, 'x'));
  // Three blanks count as an empty story, and both markers appear, the hidden one first.
  EXPECT_EQ(Stories[2].Preview, "(все фреймы скрыты) (пустой поток)");
  EXPECT_EQ(Stories[3].Id, "u4");
  // The table makes the content too complex to replace. The story is still listed, with a marker
  // in place of a preview, so the user can see why it cannot be chosen.
  EXPECT_FALSE(Stories[3].Eligible);
  EXPECT_EQ(Stories[3].Preview, "(сложное содержимое, замена отключена)");
  // Just the ineligible story adds a line to the log; the check covers its beginning and leaves
  // the reason open.
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0].rfind("INFO | Поток u4 | ", 0), 0u);
}

TEST(TemplateStories, RealPackagesListTheirPlacedStories) {
  std::vector<TTemplateStory> Stories;
  TStrings Log;
  ListTemplateStories(lumovar::test::SharedFixturePath("idml/article-1photo.idml").string(), Stories, &Log);
  ASSERT_EQ(Stories.size(), 3u);
  // The order is part of what is checked, not just the set of ids.
  EXPECT_EQ(Stories[0].Id, "u1db");
  EXPECT_EQ(Stories[1].Id, "u19f");
  EXPECT_EQ(Stories[2].Id, "u188");
  for (const TTemplateStory& S : Stories) EXPECT_EQ(S.FrameCount, 1) << S.Id;
  EXPECT_EQ(Log[Log.Count() - 1], "OK | Размещённых потоков 3");

  // The vector still holds three stories from the first call. A size of 1 afterwards shows that
  // the list is replaced and not extended.
  ListTemplateStories(lumovar::test::FixturePath("idml/plain-template.idml").string(), Stories, &Log);
  ASSERT_EQ(Stories.size(), 1u);
  EXPECT_EQ(Stories[0].Id, "u1");
  EXPECT_TRUE(Stories[0].Eligible);
  EXPECT_EQ(Stories[0].Preview, "Text placeholder");
  TIdmlPackage Template(lumovar::test::FixturePath("idml/plain-template.idml").string());
  TStoryGeometry G;
  std::string Member;
  ReadTemplateStories(Template, "", G, nullptr, nullptr, Member);
  EXPECT_EQ(Member, "Stories/Story_u1.xml");
  // One frame with one column makes the column width and the text width equal.
  EXPECT_NEAR(G.ColumnWidth, 481.889763779528, 1e-9);
  EXPECT_NEAR(G.TextWidth, 481.889763779528, 1e-9);
}

TEST(TemplateStories, ListingRefusesBadPathsAndLogsFailures) {
  lumovar::test::TempDir Dir;
  // Starts with one entry, so the check for an empty list proves that it is cleared even when the
  // path is refused.
  std::vector<TTemplateStory> Stories{TTemplateStory()};
  TStrings Log;
  EXPECT_THROW(ListTemplateStories("  ", Stories, &Log), EArgumentException);
  EXPECT_TRUE(Stories.empty());
  // A blank path and a missing file throw different types, so a caller can tell them apart.
  EXPECT_THROW(ListTemplateStories((Dir / "a.idml").string(), Stories, &Log), EFileNotFoundException);
  lumovar::test::WriteAllText(Dir / "bad.idml", "not a zip");
  EXPECT_ANY_THROW(ListTemplateStories((Dir / "bad.idml").string(), Stories, &Log));
  // A file that exists but cannot be opened as a package is reported in the log as well as thrown.
  EXPECT_EQ(Log[Log.Count() - 1].rfind("ERROR | Потоки шаблона | ", 0), 0u);
}


// Outside checks fit the test template to LaTeX page geometries: it must take
// an A4 and a Letter page with their own margins, and save.
TEST(TemplateStories, ThePlainTemplateFitsSourcePagesAndSaves) {
  using namespace lumovar::test;
  TempDir Dir;
  for (const TSource& Source : {A4Source(72), LetterSource(54)}) {
    TIdmlPackage Package(FixturePath("idml/plain-template.idml").string());
    TStoryGeometry G;
    std::string Member;
    // Has to come first: the geometry step below needs the story id and frame count found here.
    ReadTemplateStories(Package, "", G, nullptr, nullptr, Member);
    TXmlDocument Article = SourceArticle(Source);
    TStrings Log;
    double Column = 0, Text = 0;
    // A refusal prints the last log line as the reason; the count is checked first because the log
    // may be empty.
    ASSERT_TRUE(Package.ApplySourceGeometry(G.StoryId, Article.DocumentElement(), G.FrameCount, &Log, Column, Text))
        << (Log.Count() ? Log[Log.Count() - 1] : "");
    // The left margin is taken off twice, so the sources are expected to have equal side margins.
    // Both widths must then match the source's text area.
    const double Width = std::stod(Source.at("texpaperwidth")) - 2 * std::stod(Source.at("texleft"));
    EXPECT_NEAR(Column, Width, 0.01);
    EXPECT_NEAR(Text, Width, 0.01);
    // Both rounds save to the same path, so the second one also has to replace an existing file.
    const std::string Out = (Dir / "fitted.idml").string();
    Package.Save(Out, Member, Package.Xml(Member), Package.Styles(), true, nullptr, false);
    // Opening the result again shows that the saved package can still be read.
    EXPECT_NO_THROW(TIdmlPackage Reopened(Out));
  }
}
