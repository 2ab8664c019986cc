// Side panels as one-row tables, rotation requests for sideways groups and
// the layout markers that recomposition reads.
#include "tests/storywriter/IdmlWriterTestSupport.h"

namespace {

using namespace lumovar::test;

// Stands at the front of each layout marker's name. The tests either search for key plus suffix or
// cut it off by its length.
const std::string kKey = "K7Q0123456789ABCDEF0123456789ABCDEF";

std::string Attr(TXmlNode N, const char* Name) { return GetAttr(N, Name); }

// Writes with a link writer that carries the layout key.
void WriteWithKey(TStoryRun& Run) {
  // The link writer belongs to Run, so it is still there when the test looks at the results after
  // this function returns.
  Run.LinkWriter = std::make_unique<TIdmlLinkWriter>(Run.Design.Node(), Run.Article.Node(), Run.Ids, &Run.Log);
  // The key has to be set before WriteStory, because the marker names are formed while the story
  // is written.
  Run.LinkWriter->SetLayoutKey(kKey);
  WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Run.Ids, Run.LinkWriter.get());
}

// Two neighbouring panels on one panelline share a table row. At 0.45 of 300 each panel is 135
// wide, which leaves 30 points over; the columns divide that equally, and insets keep the text at
// its own width.
TEST(IdmlWriterPanels, TwoMinipagesBecomeATwoColumnTable) {
  TStoryRun Run(
      "<article linewidth=\"300\">"
      "<p panel=\"a\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\"><r>left</r></p>"
      "<p panel=\"b\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\" panelalign=\"b\">"
      "<r>right</r></p><p><r>after</r></p></article>");
  Run.Write();
  TXmlNode Table = SelectSingleNode(Run.Story.Node(), "//Table");
  ASSERT_TRUE(Table) << Run.StoryXml();
  EXPECT_EQ(Attr(Table, "ColumnCount"), "2");
  EXPECT_EQ(Attr(Table, "BodyRowCount"), "1");
  std::vector<TXmlNode> Columns = SelectNodes(Table, "Column");
  ASSERT_EQ(Columns.size(), 2u);
  // 135 for the panel plus half of the 30 points left over makes 150, so the two columns fill the
  // line of 300 exactly.
  EXPECT_EQ(Attr(Columns[0], "SingleColumnWidth"), "150");
  EXPECT_EQ(Attr(Columns[1], "SingleColumnWidth"), "150");
  std::vector<TXmlNode> Cells = SelectNodes(Table, "Cell");
  ASSERT_EQ(Cells.size(), 2u);
  EXPECT_EQ(Attr(Cells[0], "Name"), "0:0");
  // The spare 15 points of each column lie towards the neighbour: right in the first cell, left in
  // the second. The outer edges stay flush with the line.
  EXPECT_EQ(Attr(Cells[0], "TextRightInset"), "15");
  EXPECT_EQ(Attr(Cells[0], "TextLeftInset"), "0");
  EXPECT_EQ(Attr(Cells[1], "TextLeftInset"), "15");
  // Comes from panelalign="b" on the second panel; the alignment is a matter of each cell and not
  // of the table.
  EXPECT_EQ(Attr(Cells[1], "VerticalJustification"), "BottomAlign");
  EXPECT_EQ(ContentText(Cells[0]), "left");
  EXPECT_EQ(ContentText(Cells[1]), "right");
  EXPECT_TRUE(Run.Logged("OK | IDML panels | minipage | 2 | 300 pt"));
  // The break must sit beside the table in its parent. Without it the following block would run on
  // in the table's own paragraph.
  EXPECT_TRUE(SelectSingleNode(Table.parent(), "Br")) << "a block follows the panel";
  EXPECT_EQ(ContentText(Run.Story.Node()), "leftrightafter");
}

// The figure stands first in the article, yet with panelside="r" it must end up in the second
// cell. The paragraph after it has no panel attributes and is drawn into the first cell.
TEST(IdmlWriterPanels, RightWrapShowsItsTextFirst) {
  TStoryRun Run(
      "<article linewidth=\"300\">"
      "<p panel=\"w\" panelline=\"1\" panelkind=\"wrap\" panelside=\"r\" panelwidth=\"0.4\\linewidth\"><r>fig</r></p>"
      "<p><r>Text beside the figure.</r></p></article>");
  Run.Write();
  std::vector<TXmlNode> Columns = SelectNodes(Run.Story.Node(), "//Table/Column");
  ASSERT_EQ(Columns.size(), 2u) << Run.StoryXml();
  // The figure asks for 0.4 x 300 = 120 and the text gets the other 180. Six points pass from the
  // text column to the figure column, giving 174 and 126, which still add up to 300.
  EXPECT_EQ(Attr(Columns[0], "SingleColumnWidth"), "174");
  EXPECT_EQ(Attr(Columns[1], "SingleColumnWidth"), "126");
  std::vector<TXmlNode> Cells = SelectNodes(Run.Story.Node(), "//Table/Cell");
  EXPECT_EQ(ContentText(Cells[0]), "Text beside the figure.");
  EXPECT_EQ(ContentText(Cells[1]), "fig");
  EXPECT_TRUE(Run.Logged("WARN | Wrap placed in adjacent editable columns without contour wrap"));
}

// Each article here breaks one condition for a table: a single column has no neighbour, a page
// break cannot happen inside a table cell, and 1.2 of the line is 360 on a line of 300. The blocks
// must then come out without a table.
TEST(IdmlWriterPanels, PanelsThatDoNotQualifyAreOrdinaryBlocks) {
  struct TCase {
    const char* Name;
    const char* Article;
  } Cases[] = {
      {"one column", "<p panel=\"a\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\"><r>x</r></p>"},
      {"page break in a column",
       "<p panel=\"a\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\"><r>x</r></p>"
       "<p panel=\"a\" pagebefore=\"1\" panelline=\"1\" panelkind=\"minipage\"><r>y</r></p>"
       "<p panel=\"b\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\"><r>z</r></p>"},
      {"wider than the line",
       "<p panel=\"a\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"1.2\\linewidth\"><r>x</r></p>"
       "<p panel=\"b\" panelline=\"1\" panelkind=\"minipage\" panelwidth=\"0.45\\linewidth\"><r>z</r></p>"},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(std::string("<article linewidth=\"300\">") + C.Article + "</article>");
    Run.Write();
    EXPECT_FALSE(SelectSingleNode(Run.Story.Node(), "//Table")) << C.Name;
  }
  // Seven columns: six are collected.
  std::string Seven = "<article linewidth=\"600\">";
  // Letters a to g make seven panels of 60 points each. Together they take 420 of the 600
  // available, so it is the limit on the number of columns that stops at six and not the width.
  for (char P = 'a'; P < 'h'; ++P) {
    Seven += std::string("<p panel=\"") + P + "\" panelline=\"1\" panelkind=\"column\" panelwidth=\"0.1\\linewidth\"><r>" +
             P + "</r></p>";
  }
  TStoryRun Run(Seven + "</article>");
  Run.Write();
  EXPECT_EQ(SelectNodes(Run.Story.Node(), "//Table/Column").size(), 6u);
}

// The start tag is left open on purpose of its users: each test adds further attributes or the
// closing bracket itself. The paper height is that of A4 in points, and with margins of 72 at top
// and bottom about 698 remain for the text.
constexpr const char* kSourceRoot =
    "<article linewidth=\"300\" texphysical=\"1\" texgeometry=\"1\" texbody=\"10\" texpaperheight=\"841.889763779528\" "
    "textop=\"72\" texbottom=\"72\"";

// A sideways group that has its page to itself is not turned by the writer. It is recorded in the
// root attribute texturns and enclosed by a pair of markers for a later turn in InDesign. The
// three stories are a figure, a table and a group with nothing after it.
TEST(IdmlWriterPanels, SidewaysTableOnItsPageIsARotationRequest) {
  TStoryRun Run(std::string(kSourceRoot) +
                "><p><r>before</r></p>"
                "<p pagebefore=\"1\" sideways=\"1\"><r>Caption</r></p>"
                "<p><r>next page</r></p></article>");
  // The group's one figure.
  TXmlNode Caption = SelectNodes(Run.Article.Node(), "//p")[1];
  // The image is added to the parsed article, so this has to happen before the story is written.
  TXmlNode Img = AddChild(Caption, "img");
  SetAttr(Img, "src", "fig.pdf");
  // The break before the following paragraph closes the group's page. The last story in this test
  // has no such break, and there no request is made.
  SetAttr(SelectNodes(Run.Article.Node(), "//p")[2], "pagebefore", "1");
  WriteWithKey(Run);  // the picture is missing: it is marked as such, the request stands
  EXPECT_EQ(Run.RootAttr("texturns").rfind("1:", 0), 0u) << Run.RootAttr("texturns");
  EXPECT_TRUE(Run.LoggedPrefix("INFO | Поворот в InDesign | turnfigure | 1:"));
  const std::string Story = Run.StoryXml();
  // The start and end markers carry the same number as the request in texturns, here 1, which is
  // what ties the three together.
  EXPECT_NE(Story.find(kKey + "_L_turnfigure_1"), std::string::npos) << Story;
  EXPECT_NE(Story.find(kKey + "_L_turnend_1"), std::string::npos);

  // A sideways table: its column widths measured against the text height.
  TStoryRun Table(std::string(kSourceRoot) +
                  "><p><r>before</r></p>"
                  "<table pagebefore=\"1\" sideways=\"1\" widths=\"2cm;3cm\" texglue=\"111\">"
                  "<row><cell><p><r>a</r></p></cell><cell><p><r>b</r></p></cell></row></table>"
                  "<p pagebefore=\"1\"><r>after</r></p></article>");
  WriteWithKey(Table);
  const std::string Turns = Table.RootAttr("texturns");
  EXPECT_EQ(Turns.rfind("1:", 0), 0u) << Turns;
  // The widths come in separated by a semicolon and go out separated by a comma, so a comma shows
  // that both columns were passed on.
  EXPECT_NE(Turns.find(','), std::string::npos) << Turns;  // two column widths
  const std::string TableStory = Table.StoryXml();
  EXPECT_NE(TableStory.find(kKey + "_L_turntable_1"), std::string::npos) << TableStory;
  EXPECT_NE(TableStory.find(kKey + "_L_turnend_1"), std::string::npos);

  // A group at the article's end makes no request.
  TStoryRun Last(std::string(kSourceRoot) + "><p><r>before</r></p><p pagebefore=\"1\" sideways=\"1\"><r>c</r></p></article>");
  WriteWithKey(Last);
  // With no block after the group there is nothing to mark its end, so the attribute stays empty
  // although the group is sideways and starts a page.
  EXPECT_EQ(Last.RootAttr("texturns"), "");
}

// Markers name the places where a part of the book begins: title, front matter, main matter,
// chapter. The test follows four paragraphs and checks which of them carry a marker, in what
// order, and how the name is numbered.
TEST(IdmlWriterPanels, LayoutMarkers) {
  TStoryRun Run(std::string(kSourceRoot) +
                " textwoside=\"0\">"
                "<p role=\"title\" texmatter=\"front\" titleblock=\"1\"><r>The Title</r></p>"
                "<p role=\"author\" titleblock=\"1\"><r>Author</r></p>"
                "<p><r>Preface</r></p>"
                "<p role=\"chapter\" texmatter=\"main\"><r>One</r></p></article>");
  WriteWithKey(Run);
  std::vector<TXmlNode> Ranges = Run.Ranges();
  ASSERT_GE(Ranges.size(), 4u);
  // Returns the marker names of one paragraph without the key. It looks just into the first
  // character range, so a marker that landed further on in the paragraph would count as missing.
  auto Markers = [&](size_t I) {
    std::vector<std::string> Names;
    for (TXmlNode M : SelectNodes(Ranges[I], "CharacterStyleRange[1]/HyperlinkTextDestination")) {
      Names.push_back(Attr(M, "Name").substr(kKey.size()));
      // Two attributes are expected, the Name read above and the Self read further down; anything
      // more on the marker fails the test.
      EXPECT_EQ(std::distance(M.attributes_begin(), M.attributes_end()), 2);
    }
    return Names;
  };
  std::vector<std::string> Title = Markers(0);
  ASSERT_EQ(Title.size(), 1u);
  EXPECT_EQ(Title[0].rfind("_L_title_", 0), 0u);  // the one-sided front marker waits
  // The author line belongs to the title block too, but the block is marked once, at its title.
  EXPECT_TRUE(Markers(1).empty());
  std::vector<std::string> Preface = Markers(2);
  ASSERT_EQ(Preface.size(), 1u);
  // texmatter="front" stood on the title, and the marker comes here, at the first paragraph
  // outside the title block.
  EXPECT_EQ(Preface[0].rfind("_L_front_", 0), 0u);
  std::vector<std::string> Chapter = Markers(3);
  // A paragraph that opens the main matter and a chapter at once gets both markers, with the wider
  // division first.
  ASSERT_EQ(Chapter.size(), 2u);
  EXPECT_EQ(Chapter[0].rfind("_L_main_", 0), 0u);
  EXPECT_EQ(Chapter[1].rfind("_L_chapter_", 0), 0u);
  // The number is the marker's own id serial in decimal.
  TXmlNode M = SelectNodes(Ranges[3], "CharacterStyleRange[1]/HyperlinkTextDestination")[1];
  // The id has a prefix of four characters, then a serial in hexadecimal. A serial written as 1f
  // would therefore give the name _L_chapter_31.
  const std::string Self = Attr(M, "Self");
  EXPECT_EQ(Chapter[1], "_L_chapter_" + std::to_string(std::stoul(Self.substr(4), nullptr, 16)));
  // Markers stand before the text.
  EXPECT_EQ(GetLocalName(SelectSingleNode(Ranges[0], "CharacterStyleRange[1]/*[not(self::Properties)][1]")),
            "HyperlinkTextDestination");

  // Without the key, or outside source geometry, no marker is written.
  TStoryRun Plain("<article linewidth=\"300\"><p role=\"chapter\" texmatter=\"main\"><r>One</r></p></article>");
  // The key is set here too, so it is the root without source geometry that keeps the markers out.
  WriteWithKey(Plain);
  EXPECT_FALSE(SelectSingleNode(Plain.Story.Node(), "//HyperlinkTextDestination"));
}

}  // namespace
