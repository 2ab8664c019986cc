// Paragraphs, runs and numbering: number prefixes and when the text shows its
// number itself, template numbering, list labels and indents, footnotes,
// runs with their sizes, colours and breaks, contents entries, and the
// bibliography's hanging indent measured from a font file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "storywriter/IdmlWriter.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// The no-break space U+00A0 that follows a number written by the writer; it keeps number and text
// on one line.
const std::string NBSP = "\xC2\xA0";
// The line separator U+2028, which the story uses for a line break within a paragraph.
const std::string LS = "\xE2\x80\xA8";

// The text of the first character range of the range at Index.
std::string FirstRunText(const TStoryRun& Run, size_t Index = 0) {
  // An index past the end gives a text that no case expects, so the comparison fails with a
  // readable message instead of reading outside the vector.
  const std::vector<TXmlNode> Ranges = Run.Ranges();
  if (Index >= Ranges.size()) return "<no range>";
  // A number the writer adds gets a range of its own, so the result is then the prefix alone.
  // Without a prefix the result is the paragraph's opening run, which is how the tests tell the
  // two apart.
  return ContentText(SelectSingleNode(Ranges[Index], "CharacterStyleRange"));
}

// Returns the message of a conversion error, or an empty string when the story was written. Other
// exceptions pass through and fail the test.
std::string ErrorOfWrite(TStoryRun& Run) {
  try {
    Run.Write();
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Whether the text shows the number

TEST(IdmlWriterNumbering, TextStartsWithNumberCases) {
  // Decides whether a paragraph already shows its number, in which case the writer must not put it
  // there a second time.
  struct TCase {
    std::string Text;
    std::string Number;
    bool Expected;
  };
  // A label word may come before the number, but "Intro" is none. What follows decides too: a
  // letter, as in 2.1x or 2b, means that the number is not there, and so does punctuation with no
  // blank after it. A lone letter is stricter than a digit: "A Appendix" may begin with an
  // ordinary word, so a plain space is not enough, while a no-break space is.
  const std::vector<TCase> Cases = {
      {"Figure 2: A plot", "2", true},
      {"2 Introduction", "2", true},
      {"2.1x", "2.1", false},
      {"A Appendix text", "A", false},
      {"A" + NBSP + "Appendix text", "A", true},
      {"ГЛАВА 2 Начало", "2", true},       // label words ignore case in Cyrillic too
      {"  Table 3. Results", "3", true},
      {"3.Results", "3", false},           // the punctuation needs a blank after it
      {"3", "3", true},                    // the number ends the text
      {"Section 4", "4", true},
      {"Intro 2", "2", false},
      {"2b", "2", false},
  };
  for (const TCase& C : Cases) {
    TXmlDocument Doc = ParseText("<p><r>" + C.Text + "</r></p>");
    EXPECT_EQ(TextStartsWithNumber(ChildElements(Doc.DocumentElement()), C.Number), C.Expected) << C.Text;
  }
}

// Formatting may split "Figure 2:" into several runs, so they are read as one text. The formula in
// the second paragraph ends that text, and just "Figure " remains, without a number.
TEST(IdmlWriterNumbering, TextIsJoinedAcrossLeadingRunsOnly) {
  TXmlDocument Split = ParseText("<p><r>Figure </r><r fmt=\"b\">2</r><r>: x</r></p>");
  EXPECT_TRUE(TextStartsWithNumber(ChildElements(Split.DocumentElement()), "2"));
  TXmlDocument Broken = ParseText("<p><r>Figure </r><math>x</math><r>2: x</r></p>");
  EXPECT_FALSE(TextStartsWithNumber(ChildElements(Broken.DocumentElement()), "2"));
}

TEST(IdmlWriterNumbering, PrefixesOfHeadingsAndCaptions) {
  struct TCase {
    const char* Name;
    std::string Article;
    std::string FirstRun;
  };
  // The book flag adds the label word in the article's language; outside a book, and for a
  // sub-caption, the bare number is used. Role decides as well: a body paragraph ignores its
  // number attribute. The text "2.1x" does not count as showing 2.1, so that heading gets a prefix
  // although it begins with the same digits. An itemprefix is written as it stands, with a
  // no-break space after it.
  const std::vector<TCase> Cases = {
      {"heading without its number",
       "<article><p role=\"section\" heading=\"section\" number=\"2\"><r>Intro</r></p></article>", "2" + NBSP},
      {"heading showing its number",
       "<article><p role=\"section\" heading=\"section\" number=\"2\"><r>2 Intro</r></p></article>", "2 Intro"},
      {"heading 2.1 followed by a letter",
       "<article><p role=\"section\" heading=\"section\" number=\"2.1\"><r>2.1x</r></p></article>", "2.1" + NBSP},
      {"English book figure",
       "<article book=\"1\" language=\"en\"><p role=\"figurecaption\" number=\"2\"><r>Plot</r></p></article>",
       "Figure" + NBSP + "2:" + NBSP},
      {"English book table",
       "<article book=\"1\" language=\"en\"><p role=\"tablecaption\" number=\"1\"><r>Data</r></p></article>",
       "Table" + NBSP + "1:" + NBSP},
      {"Russian book chapter",
       "<article book=\"1\" language=\"ru\"><p role=\"chapter\" heading=\"chapter\" number=\"4\"><r>Т</r></p></article>",
       "Глава" + NBSP + "4" + NBSP},
      {"Russian book part",
       "<article book=\"1\" language=\"ru\"><p role=\"part\" heading=\"part\" number=\"I\"><r>Т</r></p></article>",
       "Часть" + NBSP + "I" + NBSP},
      {"caption in a non-book article",
       "<article language=\"en\"><p role=\"figurecaption\" number=\"2\"><r>Plot</r></p></article>", "2" + NBSP},
      {"sub-caption in a book",
       "<article book=\"1\" language=\"en\"><p role=\"figurecaption\" subcaption=\"1\" number=\"2a\"><r>P</r></p>"
       "</article>",
       "2a" + NBSP},
      {"body paragraph with a number", "<article><p role=\"body\" number=\"7\"><r>Text</r></p></article>", "Text"},
      {"item label", "<article><p role=\"numberitem\" itemprefix=\"(iv)\"><r>Item</r></p></article>",
       "(iv)" + NBSP},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(C.Article);
    Run.Write();
    EXPECT_EQ(FirstRunText(Run), C.FirstRun) << C.Name;
  }
}

// With texphysical set, labels follow the look of the LaTeX source: an appendix number gets its
// own line, a Russian figure ends in a point where the plain form has a colon, and a sub-caption
// shows its letter alone.
TEST(IdmlWriterNumbering, SourceTypographyBookNumbers) {
  // English appendix A: the number on its own line, then a 1-point spacer.
  TStoryRun Appendix(
      "<article texphysical=\"1\" texbody=\"10\" book=\"1\" language=\"en\">"
      "<p role=\"chapter\" heading=\"chapter\" appendix=\"1\" number=\"A\"><r>Tables</r></p></article>");
  Appendix.Write();
  const std::vector<TXmlNode> Runs = SelectNodes(Appendix.Ranges()[0], "CharacterStyleRange");
  // The three runs are read by index below, so fewer than three must stop the test.
  ASSERT_GE(Runs.size(), 3u);
  EXPECT_EQ(ContentText(Runs[0]), "Appendix" + NBSP + "A" + LS);
  EXPECT_EQ(GetAttr(Runs[1], "PointSize"), "1");
  EXPECT_EQ(ContentText(Runs[1]), LS);
  // 20 TeX points in InDesign points: 20 x 72 / 72.27 = 19.92528. The spacer's characters are 1
  // point high, so its leading is what makes the gap.
  EXPECT_EQ(GetNodeText(SelectSingleNode(Runs[1], "Properties/Leading")), "19.925280199253");
  EXPECT_EQ(ContentText(Runs[2]), "Tables");

  // Russian figure 3, and a sub-caption's letter in parentheses.
  TStoryRun Figure(
      "<article texphysical=\"1\" texbody=\"10\" book=\"1\" language=\"ru\">"
      "<p role=\"figurecaption\" number=\"3\"><r>График</r></p>"
      "<p role=\"figurecaption\" subcaption=\"1\" number=\"3b\"><r>Часть</r></p></article>");
  Figure.Write();
  EXPECT_EQ(FirstRunText(Figure, 0), "Рис." + NBSP + "3." + NBSP);
  // The number 3b loses its leading 3 here and is put in parentheses; without source typography
  // the test above expects 2a to stay whole.
  EXPECT_EQ(FirstRunText(Figure, 1), "(b)" + NBSP);
}

TEST(IdmlWriterNumbering, TemplateNumberingKeepsTheStyleAndWarns) {
  // The Chapter style numbers its paragraphs itself. Text and style could then both supply a
  // number, and the profile decides which of them does.
  const std::string Styles =
      "<idPkg:Styles xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">"
      "<RootCharacterStyleGroup Self=\"u1\">"
      "<CharacterStyle Self=\"CharacterStyle/$ID/[No character style]\" Name=\"$ID/[No character style]\"/>"
      "</RootCharacterStyleGroup><RootParagraphStyleGroup Self=\"u2\">"
      "<ParagraphStyle Self=\"ParagraphStyle/$ID/[No paragraph style]\" Name=\"$ID/[No paragraph style]\"/>"
      "<ParagraphStyle Self=\"ParagraphStyle/$ID/NormalParagraphStyle\" Name=\"$ID/NormalParagraphStyle\"/>"
      "<ParagraphStyle Self=\"ParagraphStyle/Chapter\" Name=\"Chapter\" BulletsAndNumberingListType=\"NumberedList\"/>"
      "</RootParagraphStyleGroup></idPkg:Styles>";
  const std::string Article =
      "<article book=\"1\" language=\"en\"><p role=\"chapter\" heading=\"chapter\" number=\"2\"><r>Methods</r></p>"
      "</article>";
  TStoryRun Template(Article, kPlainStory, Styles, "[Options]\nNumbering = Template\n");
  Template.Write();
  // The count is now left to InDesign and may differ from the 2 that the source's references use,
  // hence the request to check it.
  EXPECT_TRUE(Template.Logged("WARN | Template numbers chapter; verify reference value 2."));
  EXPECT_EQ(FirstRunText(Template), "Methods");
  // No list type may be written on the paragraph, since a local value would override the numbering
  // that comes from the style.
  EXPECT_EQ(GetAttr(Template.Ranges()[0], "BulletsAndNumberingListType"), "");

  // Without the profile's choice the number is written and the list is off.
  TStoryRun Own(Article, kPlainStory, Styles);
  Own.Write();
  EXPECT_EQ(FirstRunText(Own), "Chapter" + NBSP + "2" + NBSP);
  // The number is now part of the text, so the list has to be turned off; otherwise the heading
  // would show two numbers.
  EXPECT_EQ(GetAttr(Own.Ranges()[0], "BulletsAndNumberingListType"), "NoList");
}

// The link's target has to share the run of the number, ahead of the title's run, so that a jump
// lands at the start of the heading.
TEST(IdmlWriterNumbering, HeadingTargetGoesBeforeItsNumber) {
  TStoryRun Run(
      "<article><p role=\"section\" heading=\"section\" number=\"1\" destkey=\"sec\"><r>Head</r></p>"
      "<p role=\"body\"><r refkey=\"sec\">1</r></p></article>");
  Run.Write(true);
  const TXmlNode First = SelectSingleNode(Run.Ranges()[0], "CharacterStyleRange");
  EXPECT_TRUE(IsNode(FindChild(First, "HyperlinkTextDestination")));
  EXPECT_EQ(ContentText(First), "1" + NBSP);
}

// ---------------------------------------------------------------------------
// Lists, runs and breaks

TEST(IdmlWriterParagraphs, ListIndentsAreCappedAtLevelEight) {
  TStoryRun Run(
      "<article><p role=\"listitem\" listlevel=\"12\"><r>deep</r></p><p role=\"listitem\" listlevel=\"1\"><r>top</r>"
      "</p><p role=\"listitem\" listlevel=\"2\" manualitem=\"1\"><r>[x] manual</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  // Level 12 is cut to 8, and a level is worth 18 points: 8 x 18 = 144. The negative first line
  // hangs the label to the left of the text.
  EXPECT_EQ(GetAttr(R[0], "LeftIndent"), "144");
  EXPECT_EQ(GetAttr(R[0], "FirstLineIndent"), "-16");
  // A first-level item has no indents of its own and takes those of its paragraph style.
  EXPECT_EQ(GetAttr(R[1], "LeftIndent"), "");
  EXPECT_EQ(GetAttr(R[1], "FirstLineIndent"), "");
  EXPECT_EQ(GetAttr(R[2], "LeftIndent"), "36");
  // A manual item brings its label as text, here "[x]", so InDesign's own bullet is turned off
  // while the indent of 2 x 18 = 36 remains.
  EXPECT_EQ(GetAttr(R[2], "BulletsAndNumberingListType"), "NoList");
}

// Each item's level reaches InDesign, and the first item of a numbered list
// that would continue an earlier one restarts: an inner list under an outer
// item or after the outer item's own text, a list of the other kind at the
// same level, one after a heading or after text outside the lists.
TEST(IdmlWriterParagraphs, NestedListsCarryTheirLevelAndRestart) {
  // An empty NumberingLevel or Restart means that the attribute is not written; for level 1 and
  // for a list that goes on, nothing has to be said. "false" in Restart is the value of
  // NumberingContinue that starts the count again.
  struct TItem {
    const char* Role;
    int Level;
    const char* NumberingLevel;
    const char* Restart;
  };
  // The items form one story in this order, so an expectation depends on the rows before it, and a
  // row put in between can change the later ones. The last row shows that the level is cut at 9,
  // one deeper than the cap of 8 for indents.
  static constexpr TItem Items[] = {
      {"numberitem", 1, "", ""},           // first list of the story: nothing to continue
      {"numberitem", 2, "2", "false"},     // numbers in numbers
      {"numberitem", 3, "3", "false"},     // a third level
      {"numberitem", 3, "3", ""},
      {"numberitem", 2, "2", ""},          // back from the third level, same inner list
      {"numberitem", 1, "", ""},           // the outer list goes on
      {"listitem", 2, "2", ""},            // bullets in numbers
      {"numberitem", 1, "", ""},
      {"numberitem", 2, "2", "false"},     // a new inner list under the next outer item
      {"listitem", 1, "", ""},
      {"numberitem", 2, "2", "false"},     // numbers in bullets
      {"numberitem", 1, "", "false"},      // numbers after bullets at the same level
      {"numberitem", 12, "9", "false"},    // InDesign's deepest level
  };
  std::string Article = "<article>";
  for (const TItem& Item : Items)
    Article += std::string("<p role=\"") + Item.Role + "\" listlevel=\"" + std::to_string(Item.Level) +
               "\"><r>item</r></p>";
  // Then: restarts and continuations that the paragraphs between decide.
  struct TTail {
    const char* Paragraph;
    const char* Restart;  // nullptr: not a numbered item
  };
  // A heading or a body paragraph without listcontinue ends the lists. One with listcontinue="1"
  // keeps the outer list going, but it stands at level 1 and so ends the inner one: the second
  // inner list restarts although no outer item comes between.
  static constexpr TTail Tail[] = {
      {"<p role=\"section\" heading=\"section\"><r>Next</r></p>", nullptr},
      {"<p role=\"numberitem\" listlevel=\"1\"><r>after a heading</r></p>", "false"},
      {"<p role=\"body\" listcontinue=\"1\"><r>more of the item</r></p>", nullptr},
      {"<p role=\"quote\" listcontinue=\"1\"><r>a quotation in it</r></p>", nullptr},
      {"<p role=\"numberitem\" listlevel=\"1\"><r>continues</r></p>", ""},
      {"<p role=\"numberitem\" listlevel=\"2\"><r>inner</r></p>", "false"},
      {"<p role=\"body\" listcontinue=\"1\"><r>tail of the outer item</r></p>", nullptr},
      {"<p role=\"numberitem\" listlevel=\"2\"><r>a second inner list</r></p>", "false"},
      {"<p role=\"body\"><r>outside the list</r></p>", nullptr},
      {"<p role=\"numberitem\" listlevel=\"1\"><r>a new list</r></p>", "false"},
      {"<p role=\"numberitem\" listlevel=\"2\" itemprefix=\"(a)\"><r>labelled</r></p>", ""},
  };
  for (const TTail& T : Tail) Article += T.Paragraph;
  Article += "</article>";
  TStoryRun Run(Article);
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  // Each source paragraph must give one range, because the loops below match expectations to
  // ranges by position.
  ASSERT_EQ(R.size(), std::size(Items) + std::size(Tail));
  for (size_t I = 0; I < std::size(Items); ++I) {
    SCOPED_TRACE("item " + std::to_string(I));
    EXPECT_EQ(GetAttr(R[I], "NumberingLevel"), Items[I].NumberingLevel);
    EXPECT_EQ(GetAttr(R[I], "NumberingContinue"), Items[I].Restart);
  }
  for (size_t I = 0; I < std::size(Tail); ++I) {
    SCOPED_TRACE(Tail[I].Paragraph);
    // Rows without an expectation are there for their effect on the next numbered item and are not
    // checked themselves.
    if (Tail[I].Restart) EXPECT_EQ(GetAttr(R[std::size(Items) + I], "NumberingContinue"), Tail[I].Restart);
  }
  // A label written as text is no InDesign list: its level stays, no restart.
  const TXmlNode Labelled = R.back();
  EXPECT_EQ(GetAttr(Labelled, "BulletsAndNumberingListType"), "NoList");
  EXPECT_EQ(GetAttr(Labelled, "NumberingLevel"), "2");

  // The first list of a container continues nothing, after a heading too.
  TStoryRun First(
      "<article><p role=\"body\"><r>text</r></p><p role=\"section\" heading=\"section\"><r>S</r></p>"
      "<p role=\"numberitem\" listlevel=\"1\"><r>first</r></p></article>");
  // The list is the story's first, so there is no earlier count to break off and the heading
  // before it makes no difference.
  First.Write();
  EXPECT_EQ(GetAttr(First.Ranges().back(), "NumberingContinue"), "");
}

// A later paragraph of an item is aligned with the item's text, starts flush
// and carries the level it belongs to; it neither ends nor restarts the list.
TEST(IdmlWriterParagraphs, LaterParagraphsOfAnItemStayInIt) {
  TStoryRun Run(
      "<article><p role=\"numberitem\" listlevel=\"1\"><r>one</r></p>"
      "<p role=\"body\" listcontinue=\"1\"><r>more of one</r></p>"
      "<p role=\"listitem\" listlevel=\"2\"><r>inner</r></p>"
      "<p role=\"body\" listcontinue=\"2\"><r>more of inner</r></p>"
      "<p role=\"body\" listcontinue=\"1\"><r>tail of one</r></p>"
      "<p role=\"numberitem\" listlevel=\"1\"><r>two</r></p>"
      "<p role=\"body\" listcontinue=\"x\"><r>malformed</r></p>"
      "<p role=\"body\"><r>after</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  ASSERT_EQ(R.size(), 8u);
  // The numbered item's own indent is looked up through the resolver, so the paragraph below it is
  // compared with what the item really uses; when nothing sets one, a level's 18 points are
  // expected.
  const std::string ItemIndent = Run.Resolver->ParagraphProperty(R[0], "LeftIndent");
  struct TExpect {
    size_t Index;
    std::string Level, LeftIndent, FirstLineIndent;
  };
  // Indexes 1 and 4 belong to the outer item, 3 to the inner one with 2 x 18 = 36. The first line
  // is 0 and not negative because there is no label to hang. A listcontinue that is no number, as
  // in 6, makes the paragraph an ordinary one, the same as 7.
  const TExpect Cases[] = {
      {1, "1", ItemIndent.empty() ? "18" : ItemIndent, "0"},
      {3, "2", "36", "0"},
      {4, "1", ItemIndent.empty() ? "18" : ItemIndent, "0"},
      {6, "", "", ""},
      {7, "", "", ""},
  };
  for (const TExpect& C : Cases) {
    SCOPED_TRACE("range " + std::to_string(C.Index));
    EXPECT_EQ(GetAttr(R[C.Index], "NumberingLevel"), C.Level);
    EXPECT_EQ(GetAttr(R[C.Index], "LeftIndent"), C.LeftIndent);
    EXPECT_EQ(GetAttr(R[C.Index], "FirstLineIndent"), C.FirstLineIndent);
    EXPECT_EQ(GetAttr(R[C.Index], "BulletsAndNumberingListType"), "");
  }
  // The second outer item counts on: neither the continued paragraphs nor the bullets at level 2
  // have ended the list.
  EXPECT_EQ(GetAttr(R[5], "NumberingContinue"), "");

  // A quotation inside an item keeps its own indent inside the item's.
  std::string Styles = kTestStyles;
  const std::string Root = "</RootParagraphStyleGroup>";
  // The shared test styles are copied and given a Quote style with an indent of 20, placed just
  // before the group's closing tag so that the XML stays well formed.
  Styles.insert(Styles.find(Root), "<ParagraphStyle Self=\"ParagraphStyle/Quote\" Name=\"Quote\" LeftIndent=\"20\"/>");
  TStoryRun Quoted(
      "<article><p role=\"listitem\" listlevel=\"2\"><r>item</r></p>"
      "<p role=\"quote\" listcontinue=\"2\"><r>quoted</r></p></article>",
      kPlainStory, Styles);
  Quoted.Write();
  ASSERT_EQ(Quoted.Ranges().size(), 2u);
  EXPECT_EQ(GetAttr(Quoted.Ranges()[1], "AppliedParagraphStyle"), "ParagraphStyle/Quote");
  // The item's indent at level 2 and the quotation's own are added: 36 + 20 = 56.
  EXPECT_EQ(GetAttr(Quoted.Ranges()[1], "LeftIndent"), "56");
}

TEST(IdmlWriterParagraphs, RunsCarryTheirAppearanceAndBreaks) {
  // The line breaks in the last run are written as character references. A literal CR LF would be
  // turned into a single LF by the XML parser, and the pair would never reach the writer.
  TStoryRun Run(
      "<article><p role=\"body\"><r fmt=\"b\">bold</r><r position=\"Superscript\">sup</r>"
      "<r texfill=\"Color/Ltx1\">fill</r><br/><r pointsize=\"14\">big</r><r pointsize=\"huge\">odd</r>"
      "<r linkerror=\" [ERROR x]\">ref</r><r>a&#13;&#10;b&#10;c</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> Runs = SelectNodes(Run.Ranges()[0], "CharacterStyleRange");
  // Seven runs and the br, which gets a range of its own; the checks below rely on these
  // positions.
  ASSERT_EQ(Runs.size(), 8u);
  EXPECT_EQ(GetAttr(Runs[0], "AppliedCharacterStyle"), Run.Resolver->CharStyle("b"));
  EXPECT_EQ(GetAttr(Runs[1], "Position"), "Superscript");
  EXPECT_EQ(GetAttr(Runs[2], "FillColor"), "Color/Ltx1");
  // A fill colour without a tint is written at full strength, so that no tint from a style can
  // weaken it.
  EXPECT_EQ(GetAttr(Runs[2], "FillTint"), "100");
  EXPECT_EQ(ContentText(Runs[3]), LS);
  EXPECT_EQ(GetAttr(Runs[4], "PointSize"), "14");
  // A size that is not a number is dropped, and the text is written without a local size.
  EXPECT_EQ(GetAttr(Runs[5], "PointSize"), "");
  EXPECT_EQ(ContentText(Runs[6]), "ref [ERROR x]");
  // CR LF counts as one break and a single LF as one too, so two separators are expected and not
  // three.
  EXPECT_EQ(ContentText(Runs[7]), "a" + LS + "b" + LS + "c");
}

// Sizes come in TeX points and leave in InDesign points, a factor of 72 / 72.27. The leading for
// 24.88 and 20.74 is not 1.2 times the size but 30 and 25 TeX points, giving 29.8879 and 24.9066;
// for 12 it is 1.2 x 12 = 14.4 before conversion.
TEST(IdmlWriterParagraphs, TitleBlockSizesInSourceTypography) {
  struct TCase {
    const char* PointSize;
    std::string Size;
    std::string Leading;
  };
  const TCase Cases[] = {
      {"24.88", FormatStoryNumber(24.88 * 72 / 72.27), "29.887920298879"},
      {"20.74", FormatStoryNumber(20.74 * 72 / 72.27), "24.906600249066"},
      {"12", FormatStoryNumber(12 * 72 / 72.27), FormatStoryNumber(12 * 1.2 * 72 / 72.27)},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(std::string("<article texphysical=\"1\" texbody=\"10\"><p role=\"title\" titleblock=\"1\">"
                              "<r pointsize=\"") +
                  C.PointSize + "\">T</r></p></article>");
    Run.Write();
    const TXmlNode R = SelectSingleNode(Run.Ranges()[0], "CharacterStyleRange");
    EXPECT_EQ(GetAttr(R, "PointSize"), C.Size) << C.PointSize;
    EXPECT_EQ(GetNodeText(SelectSingleNode(R, "Properties/Leading")), C.Leading) << C.PointSize;
  }
}

TEST(IdmlWriterParagraphs, ContentsEntriesGetIndentsAndLeaderTabs) {
  // The chapter entry begins with two tabs that must not reach the story, since they would move
  // its text off the left edge. It stands out by space, bold and an empty leader, while the
  // subsection is indented and runs to its page number on dots.
  TStoryRun Run(
      "<article texphysical=\"1\" texbody=\"10\" linewidth=\"300\">"
      "<p role=\"contentsentry\" texentry=\"chapter\"><r>&#9;&#9;1 Start</r></p>"
      "<p role=\"contentsentry\" texentry=\"subsection\"><r>1.1 Part</r></p></article>");
  Run.Write();
  const std::vector<TXmlNode> R = Run.Ranges();
  EXPECT_EQ(GetAttr(R[0], "SpaceBefore"), "10");
  // Keeps the chapter line from being left alone at the foot of a column, parted from the entries
  // below it.
  EXPECT_EQ(GetAttr(R[0], "KeepWithNext"), "1");
  EXPECT_EQ(GetAttr(R[0], "LeftIndent"), "0");
  EXPECT_EQ(FirstRunText(Run, 0), "1 Start");
  EXPECT_EQ(GetAttr(SelectSingleNode(R[0], "CharacterStyleRange"), "AppliedCharacterStyle"),
            Run.Resolver->CharStyle("b"));
  EXPECT_EQ(GetNodeText(SelectSingleNode(R[0], "Properties/TabList/ListItem/Leader")), "");
  EXPECT_EQ(GetAttr(R[1], "LeftIndent"), "38");
  const TXmlNode Stop = SelectSingleNode(R[1], "Properties/TabList/ListItem");
  ASSERT_TRUE(IsNode(Stop));
  EXPECT_EQ(GetAttr(SelectSingleNode(R[1], "Properties/TabList"), "type"), "list");
  // The type attributes are part of the format: the list, its record and the values inside state
  // their kinds, and IDML readers rely on them.
  EXPECT_EQ(GetAttr(Stop, "type"), "record");
  EXPECT_EQ(GetNodeText(FindChild(Stop, "Alignment")), "RightAlign");
  EXPECT_EQ(GetAttr(FindChild(Stop, "Alignment"), "type"), "enumeration");
  EXPECT_EQ(GetNodeText(FindChild(Stop, "AlignmentCharacter")), ".");
  EXPECT_EQ(GetNodeText(FindChild(Stop, "Leader")), ". ");
  // The stop lies 0.2 points inside the line of 300, as for equation numbers, so that it does not
  // fall on or past the edge.
  EXPECT_EQ(GetNodeText(FindChild(Stop, "Position")), "299.8");
  EXPECT_EQ(GetAttr(FindChild(Stop, "Position"), "type"), "unit");
}

TEST(IdmlWriterParagraphs, TabStopsOutsideTheStoryRangeAreSkipped) {
  TStrings Pending;
  TStoryWriter Writer(nullptr, Pending);
  TXmlDocument Doc = ParseText("<ParagraphStyleRange/>");
  // The first two positions lie just outside the limits and the last two exactly on them, so both
  // ends of the range from 2 to 15552 count as inside. A stop outside is left out without an
  // error.
  for (const double Position : {1.9, 15552.5, 2.0, 15552.0}) Writer.AddTabStop(Doc.DocumentElement(), "LeftAlign", "", Position);
  EXPECT_EQ(SelectNodes(Doc.Node(), "//ListItem").size(), 2u);
}

// ---------------------------------------------------------------------------
// Footnotes

TEST(IdmlWriterNotes, FootnoteStartsWithItsNumberAndATab) {
  // The first note has two paragraphs, which shows that the number is written once. The second is
  // empty and still has to give a complete footnote.
  TStoryRun Run(
      "<article><p role=\"body\"><r>Text</r><note><p role=\"body\"><r>First</r></p><p role=\"body\"><r>Second</r>"
      "</p></note></p><p role=\"body\"><note/></p></article>");
  Run.Write();
  const std::vector<TXmlNode> Notes = SelectNodes(Run.Story.Node(), "//Footnote");
  ASSERT_EQ(Notes.size(), 2u);
  // The range around the footnote is raised, since that is where the reference number appears in
  // the text.
  EXPECT_EQ(GetAttr(Notes[0].parent(), "Position"), "Superscript");
  EXPECT_EQ(GetAttr(Notes[0], "Self"), "");
  const std::vector<TXmlNode> Paragraphs = SelectNodes(Notes[0], "ParagraphStyleRange");
  ASSERT_EQ(Paragraphs.size(), 2u);
  EXPECT_EQ(GetAttr(Paragraphs[0], "AppliedParagraphStyle"), Run.Resolver->Para("footnote"));
  const TXmlNode Marker = SelectSingleNode(Paragraphs[0], "CharacterStyleRange/Content");
  ASSERT_TRUE(IsNode(Marker));
  // InDesign stores the automatic footnote number as the processing instruction ACE 4 inside
  // Content. It has to be a real node: written as text it would be escaped and show up as
  // characters.
  EXPECT_EQ(Marker.first_child().type(), pugi::node_pi);
  EXPECT_EQ(std::string(Marker.first_child().name()), "ACE");
  EXPECT_EQ(std::string(Marker.first_child().value()), "4");
  // The node's text leaves the instruction out, so the tab is what remains; the next check looks
  // at the two together in their order.
  EXPECT_EQ(GetNodeText(Marker), "\t");
  EXPECT_EQ(XmlText(Marker), "<Content><?ACE 4?>\t</Content>");
  // Only the first paragraph has the marker; the note's last paragraph has no Br.
  EXPECT_EQ(SelectNodes(Paragraphs[1], ".//processing-instruction()").size(), 0u);
  EXPECT_EQ(SelectNodes(Paragraphs[1], ".//Br").size(), 0u);
  // The break separates the two paragraphs. One after the last paragraph would add an empty line
  // to the note.
  EXPECT_EQ(SelectNodes(Paragraphs[0], ".//Br").size(), 1u);
  // An empty footnote still holds one marked paragraph.
  EXPECT_EQ(SelectNodes(Notes[1], "ParagraphStyleRange//processing-instruction('ACE')").size(), 1u);
}

TEST(IdmlWriterNotes, WhatANoteCannotHoldStopsTheStory) {
  struct TCase {
    const char* Article;
    const char* Message;
  };
  // A note inside a note is refused even though it is nested in a paragraph, and a note's direct
  // children must be p. The message names the element that was found.
  const TCase Cases[] = {
      {"<article><p><note><p><note><p/></note></p></note></p></article>", "InDesign cannot nest footnotes."},
      {"<article><p><note><table/></note></p></article>", "Expected <p> within <note>, found <table>."},
      {"<article><p><note><row/></note></p></article>", "Expected <p> within <note>, found <row>."},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run(C.Article);
    EXPECT_EQ(ErrorOfWrite(Run), C.Message) << C.Article;
  }
}

// ---------------------------------------------------------------------------
// The bibliography's hanging indent

TEST(IdmlWriterBibliography, HangingIndentFromAFontFile) {
  // The three entries have a short label, a long one followed by a no-break space, and none. The
  // labels are measured in the given font, and the widest sets the indent for the list.
  const std::string Article =
      "<article texphysical=\"1\" texbody=\"10\" linewidth=\"300\" texfont=\"DejaVu Sans\">"
      "<p role=\"bibliography\" number=\"1\"><r>[1] First, A book.</r></p>"
      "<p role=\"bibliography\" number=\"12\"><r>[12]" + NBSP + "Second, Another.</r></p>"
      "<p role=\"bibliography\" number=\"3\"><r>No label here</r></p></article>";
  TStoryRun Run(Article);
  std::filesystem::create_directories(Run.Dir / "fonts");
  // The font is found in a fonts folder beside main.tex. The test needs DejaVu Sans at this system
  // path; if it is absent, copy_file throws and the test fails there.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Run.Dir / "fonts" / "DejaVuSans.ttf");
  Run.Write(false, (Run.Dir / "main.tex").string());
  // The writer notes the measured indent on the article's own paragraphs, so the values are read
  // from the input tree after writing.
  const std::vector<TXmlNode> Blocks = SelectNodes(Run.Article.Node(), "//p");
  const std::string Widest = GetAttr(Blocks[1], "texbibindent");
  ASSERT_FALSE(Widest.empty());
  EXPECT_TRUE(Run.Logged("INFO | Bibliography | Hanging indent " + Widest + " pt"));
  // A warning would mean that the widths were estimated and the font file not used.
  EXPECT_FALSE(Run.LoggedPrefix("WARN | Bibliography"));
  EXPECT_EQ(GetAttr(Blocks[2], "texbibindent"), "");
  double Narrow = 0, Wide = 0;
  ASSERT_TRUE(ParseStoryNumber(GetAttr(Blocks[0], "texbibindent"), Narrow));
  ASSERT_TRUE(ParseStoryNumber(Widest, Wide));
  EXPECT_LT(Narrow, Wide);
  const std::vector<TXmlNode> R = Run.Ranges();
  EXPECT_EQ(GetAttr(R[0], "LeftIndent"), Widest);
  // The text starts at the widest indent while the first line goes back by this entry's own width.
  // A narrow label therefore begins further right, and the labels end at the same place.
  EXPECT_EQ(GetAttr(R[0], "FirstLineIndent"), FormatStoryNumber(-Narrow));
  EXPECT_EQ(GetNodeText(SelectSingleNode(R[0], "Properties/TabList/ListItem/Position")), Widest);
  EXPECT_EQ(FirstRunText(Run, 0), "[1]\tFirst, A book.");
  // The blank after the label becomes a tab that leads to the stop at the common indent; for [12]
  // it was a no-break space, which has to be replaced as well.
  EXPECT_EQ(FirstRunText(Run, 1), "[12]\tSecond, Another.");
  EXPECT_EQ(FirstRunText(Run, 2), "No label here");
}

TEST(IdmlWriterBibliography, EstimatedLabelWidthIsWarned) {
  TStoryRun Run(
      "<article texphysical=\"1\" texbody=\"10\" linewidth=\"300\" texfont=\"NoSuchFamilyLumovar\">"
      "<p role=\"bibliography\" number=\"10\"><r>[10] Entry.</r></p></article>");
  // No font of this name exists, which is not an error: the writer falls back to estimated
  // character widths and says so in a warning.
  Run.Write(false, (Run.Dir / "main.tex").string());
  // "[10]" estimated: 0.67 + 0.62 + 0.62 + 0.67 em at 10 pt, plus half the body size.
  EXPECT_EQ(GetAttr(SelectSingleNode(Run.Article.Node(), "//p"), "texbibindent"), "30.8");
  EXPECT_TRUE(Run.Logged("INFO | Bibliography | Hanging indent 30.8 pt"));
  EXPECT_TRUE(Run.Logged("WARN | Bibliography | Estimated label width"));
}

// The root has no texphysical, so the entry keeps its plain blank and gets no indent, even though
// texbody and linewidth are given.
TEST(IdmlWriterBibliography, NothingOutsideSourceTypography) {
  TStoryRun Run(
      "<article texbody=\"10\" linewidth=\"300\"><p role=\"bibliography\" number=\"1\"><r>[1] Entry.</r></p></article>");
  Run.Write();
  EXPECT_EQ(FirstRunText(Run), "[1] Entry.");
  EXPECT_FALSE(Run.LoggedPrefix("INFO | Bibliography"));
  EXPECT_EQ(GetAttr(Run.Ranges()[0], "LeftIndent"), "");
}
