// Paragraphs: list environments, levels and numbering, headings and the
// LaTeX form of each paragraph role.
#include <gtest/gtest.h>

#include "tests/latexexport/ExportTestSupport.h"

using namespace lumovar::test;

namespace {

// Puts all the text into one run, which makes one paragraph; stories that need breaks or footnotes
// call Para directly. Attributes holds raw XML attribute text.
std::string Item(const std::string& Style, const std::string& Text, const std::string& Attributes = "") {
  return Para(Style, TextRun(Text), Attributes);
}

// The result has no space around it, so a caller that joins a second attribute starts that one
// with a space, as in Level(2) + " NumberingStartAt=...".
std::string Level(int N) { return "NumberingLevel=\"" + std::to_string(N) + "\""; }

// The begin strings start with a line break of their own and the end strings do not. After
// "\item{} a" and its line break, a nested list therefore shows a blank line in the expected
// output, while closing lines follow each other directly.
const std::string kBegin = "\r\n\\begin{itemize}\r\n";
const std::string kEnd = "\\end{itemize}\r\n";
const std::string kBeginEnum = "\r\n\\begin{enumerate}\r\n";
const std::string kEndEnum = "\\end{enumerate}\r\n";

}  // namespace

// Each story is exported alone and its output compared to the last byte, line breaks included.
// Cases 0 and 1 are picked again by index after the loop, so a case added before them would shift
// the log checks to other stories.
TEST(ExportParagraphs, ListLevelsAndEnvironments) {
  struct Case {
    const char* Name;
    std::string Story;
    std::string Output;
  };
  // Levels open one at a time: after level 1, a level 3 item lands in a second environment, not a
  // third. Four is the deepest, so the level 5 item becomes a sibling of the level 4 one. LaTeX
  // steps the counter before it prints an item, so a start at 5 is written as setcounter 4, and a
  // start at 3 as 2. It also counts enumerate depth apart from itemize, which is why an
  // enumeration inside a bullet list still uses enumi. A start of 2000000 or "5x" writes no
  // setcounter at all.
  const Case Cases[] = {
      {"levels 1, 3, 1: the skip is repaired to level 2",
       Item("Bullet List", "a", Level(1)) + Item("Bullet List", "b", Level(3)) + Item("Bullet List", "c", Level(1)),
       kBegin + "\\item{} a\r\n" + kBegin + "\\item{} b\r\n" + kEnd + "\\item{} c\r\n" + kEnd},
      {"four levels and back",
       Item("Bullet List", "1") + Item("Numbered List", "2", Level(2)) + Item("Bullet List", "3", Level(3)) +
           Item("Numbered List", "4", Level(4)) + Item("Numbered List", "5", Level(5)) + Item("Body", "p"),
       kBegin + "\\item{} 1\r\n" + kBeginEnum + "\\item{} 2\r\n" + kBegin + "\\item{} 3\r\n" + kBeginEnum +
           "\\item{} 4\r\n\\item{} 5\r\n" + kEndEnum + kEnd + kEndEnum + kEnd + "p\\par \r\n"},
      {"a bullet after a numbered item at one level changes the environment",
       Item("Numbered List", "n") + Item("Bullet List", "b"),
       kBeginEnum + "\\item{} n\r\n" + kEndEnum + kBegin + "\\item{} b\r\n" + kEnd},
      {"a range's list type overrides its style", Item("Body", "x", "BulletsAndNumberingListType=\"BulletList\"") +
                                                      Item("Bullet List", "y", "BulletsAndNumberingListType=\"NoList\""),
       kBegin + "\\item{} x\r\n" + kEnd + "y\\par \r\n"},
      {"a range with three paragraphs gives three items",
       Para("Bullet List", TextRun("a") + "<CharacterStyleRange><Br/><Content>b</Content><Br/><Content>c</Content></CharacterStyleRange>"),
       kBegin + "\\item{} a\r\n\\item{} b\r\n\\item{} c\r\n" + kEnd},
      {"two named lists at one level close and reopen; the same name continues",
       Item("Numbered List", "a", "AppliedNumberingList=\"NumberingList/A\"") +
           Item("Numbered List", "b", "AppliedNumberingList=\"NumberingList/B\"") +
           Item("Numbered List", "c", "AppliedNumberingList=\"NumberingList/B\""),
       kBeginEnum + "\\item{} a\r\n" + kEndEnum + kBeginEnum + "\\item{} b\r\n\\item{} c\r\n" + kEndEnum},
      {"the default list is no name",
       Item("Numbered List", "a", "AppliedNumberingList=\"NumberingList/$ID/[Default]\"") + Item("Numbered List", "b"),
       kBeginEnum + "\\item{} a\r\n\\item{} b\r\n" + kEndEnum},
      {"a restart at 5, also in the middle of a list",
       Item("Numbered List", "a") + Item("Numbered List", "b", "NumberingContinue=\"false\" NumberingStartAt=\"5\""),
       kBeginEnum + "\\item{} a\r\n\\setcounter{enumi}{4}\r\n\\item{} b\r\n" + kEndEnum},
      {"a start on a new list without a continue flag",
       Item("Numbered List", "a", "NumberingStartAt=\"3\""), kBeginEnum + "\\setcounter{enumi}{2}\r\n\\item{} a\r\n" + kEndEnum},
      {"the counter names the depth among enumerations",
       Item("Bullet List", "a") + Item("Numbered List", "b", Level(2) + " NumberingStartAt=\"2\""),
       kBegin + "\\item{} a\r\n" + kBeginEnum + "\\setcounter{enumi}{1}\r\n\\item{} b\r\n" + kEndEnum + kEnd},
      {"malformed and out-of-range starts are ignored",
       Item("Numbered List", "a", "NumberingStartAt=\"5x\"") +
           Item("Numbered List", "b", "NumberingContinue=\"0\" NumberingStartAt=\"2000000\""),
       kBeginEnum + "\\item{} a\r\n\\item{} b\r\n" + kEndEnum},
      {"a malformed level counts as level 1", Item("Bullet List", "a", "NumberingLevel=\"two\""),
       kBegin + "\\item{} a\r\n" + kEnd},
      {"a paragraph with its own level is a later paragraph of the open item",
       Item("Numbered List", "a") + Item("Body", "more", Level(1)) + Item("Numbered List", "b"),
       kBeginEnum + "\\item{} a\r\n\r\nmore\\par \r\n\\item{} b\r\n" + kEndEnum},
      {"one of the outer item after an inner list closes the inner list only",
       Item("Bullet List", "a") + Item("Numbered List", "b", Level(2)) + Item("Body", "tail", Level(1)) +
           Item("Bullet List", "c"),
       kBegin + "\\item{} a\r\n" + kBeginEnum + "\\item{} b\r\n" + kEndEnum + "\r\ntail\\par \r\n\\item{} c\r\n" +
           kEnd},
      {"a level deeper than the open lists belongs to the innermost item",
       Item("Bullet List", "a") + Item("Body", "x", Level(3)), kBegin + "\\item{} a\r\n\r\nx\\par \r\n" + kEnd},
      {"without an open list, without a level of its own, or as a heading a paragraph closes the lists",
       Item("Body", "x", Level(2)) + Item("Bullet List", "a") + Item("Body", "y") + Item("Bullet List", "b") +
           Item("Heading 1", "S", Level(1)),
       "x\\par \r\n" + kBegin + "\\item{} a\r\n" + kEnd + "y\\par \r\n" + kBegin + "\\item{} b\r\n" + kEnd +
           "\r\n\\section*{S}\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TExportRun Run = ExportInMemory(OneStory(C.Story));
    EXPECT_EQ(StoryOutput(Run), C.Output);
  }
  // The warning quotes the level the story asked for, 3, not the level 2 it was given.
  const TExportRun Skip = ExportInMemory(OneStory(Cases[0].Story));
  EXPECT_TRUE(Skip.Logged("Unsupported list level 3; using nearest valid parent."));
  // Here the nearest parent is the open fourth level, which items 4 and 5 share in the expected
  // output.
  const TExportRun Deep = ExportInMemory(OneStory(Cases[1].Story));
  EXPECT_TRUE(Deep.Logged("Unsupported list level 5; using nearest valid parent."));
}

// Styles commonly state level 1 for every paragraph; only a range's own
// level keeps a paragraph inside the item before it.
TEST(ExportParagraphs, AStyleLevelKeepsNoParagraphInAList) {
  TTestPackage Package = OneStory(Item("Bullet List", "a") + Item("Body", "after"));
  const std::string Plain = "Name=\"Body\"/>";
  // Without this stop, a changed spelling of the Body style in the test package would make find
  // return npos, and replace would then throw instead of giving a readable failure.
  ASSERT_NE(Package.Styles.find(Plain), std::string::npos);
  Package.Styles.replace(Package.Styles.find(Plain), Plain.size(), "Name=\"Body\" NumberingLevel=\"1\"/>");
  // The same level written on the range itself would keep "after" inside the item, as the case "a
  // paragraph with its own level" above expects. From the style it must close the list first.
  EXPECT_EQ(StoryOutput(ExportInMemory(Package)), kBegin + "\\item{} a\r\n" + kEnd + "after\\par \r\n");
}

// Items a and b use up numbers 1 and 2 of the list named Steps in story u1. Item c in u2 has to
// open a new environment, because the first one ended with its story, and setcounter 2 makes its
// item print as 3. This works only if the count is kept by list name across stories and u1 is
// exported before u2.
TEST(ExportParagraphs, ANamedListContinuesInAnotherStory) {
  TTestPackage Package;
  const std::string Named = "AppliedNumberingList=\"NumberingList/Steps\"";
  Package.Story("u1", Item("Numbered List", "a", Named) + Item("Numbered List", "b", Named))
      .Story("u2", Item("Numbered List", "c", Named + " NumberingContinue=\"true\""))
      .Spread("s1", FrameXml("f1", "u1") + FrameXml("f2", "u2"));
  const TExportRun Run = ExportInMemory(Package);
  EXPECT_NE(Run.Body().find(kBeginEnum + "\\setcounter{enumi}{2}\r\n\\item{} c\r\n" + kEndEnum), std::string::npos)
      << Run.Body();
}

// A display formula's number, set after it with an en space or a tab, moves
// into the formula as its tag; any other shape is left alone.
TEST(ExportParagraphs, DisplayNumbersBecomeTags) {
  const std::string EnSpace = "\xE2\x80\x82";
  // A plain space also counts as a separator, but a number that touches the formula stays where it
  // is, as do a blank number, one of 40 digits and one with markup inside. A display takes a
  // single tag, so to number its rows an aligned or gathered block must turn into align* or
  // gather*. Each tag goes in front of its row's break, and breaks inside a text group or an inner
  // block do not end a row. Three rows with two numbers, an empty number as in "(2, )", an array,
  // or two blocks side by side fall back to one joint tag.
  const struct {
    std::string Part, Tagged;
  } Cases[] = {
      {"\\[x\\]" + EnSpace + "(1)", "\\[x\\tag{1}\\]"},
      {"\\hypertarget{a}{}\\[x\\] (2, 3)", "\\hypertarget{a}{}\\[x\\tag{2, 3}\\]"},
      {"\\quad{}\\[x\\]\\quad{}(4a)", "\\quad{}\\[x\\tag{4a}\\]"},
      {"\\[x\\](1)", "\\[x\\](1)"},
      {"\\[x\\] (1) and more", "\\[x\\] (1) and more"},
      {"\\[x\\] \\[y\\] (1)", "\\[x\\] \\[y\\] (1)"},
      {"\\[x\\tag{9}\\] (1)", "\\[x\\tag{9}\\] (1)"},
      {"\\[x\\] (\\textbf{1})", "\\[x\\] (\\textbf{1})"},
      {"\\[x\\] ( )", "\\[x\\] ( )"},
      {"\\[x\\] (" + std::string(40, '1') + ")", "\\[x\\] (" + std::string(40, '1') + ")"},
      {"\\(x\\) (1)", "\\(x\\) (1)"},
      {"\\[x\\]", "\\[x\\]"},
      // One number per row of an aligned or gathered block.
      {"\\[\\begin{aligned}a&=b\\\\&=c\\end{aligned}\\] (2, 3)",
       "\\begin{align*}a&=b\\tag{2}\\\\&=c\\tag{3}\\end{align*}"},
      {"\\hypertarget{h}{}\\[\\begin{gathered}x\\\\\\begin{aligned}y&=1\\\\z&=2\\end{aligned}\\end{gathered}\\] (7, 8)",
       "\\hypertarget{h}{}\\begin{gather*}x\\tag{7}\\\\\\begin{aligned}y&=1\\\\z&=2\\end{aligned}\\tag{8}\\end{gather*}"},
      {"\\[\\begin{aligned}\\text{a\\\\b}&=c\\\\[2pt]d\\end{aligned}\\] (1, 2)",
       "\\begin{align*}\\text{a\\\\b}&=c\\tag{1}\\\\[2pt]d\\tag{2}\\end{align*}"},
      // Otherwise the numbers stay together as one tag.
      {"\\[\\begin{aligned}a\\\\b\\\\c\\end{aligned}\\] (2, 3)", "\\[\\begin{aligned}a\\\\b\\\\c\\end{aligned}\\tag{2, 3}\\]"},
      {"\\[\\begin{array}{l}a\\\\b\\end{array}\\] (2, 3)", "\\[\\begin{array}{l}a\\\\b\\end{array}\\tag{2, 3}\\]"},
      {"\\[\\begin{aligned}a\\\\b\\end{aligned}\\] (2, )", "\\[\\begin{aligned}a\\\\b\\end{aligned}\\tag{2, }\\]"},
      {"\\[\\begin{aligned}a\\end{aligned}\\begin{aligned}b\\end{aligned}\\] (2, 3)",
       "\\[\\begin{aligned}a\\end{aligned}\\begin{aligned}b\\end{aligned}\\tag{2, 3}\\]"},
  };
  // The function works on a finished piece of LaTeX, so no package is exported here; the input is
  // printed on failure because these cases have no names.
  for (const auto& C : Cases) EXPECT_EQ(latexexport::TagDisplayNumber(C.Part), C.Tagged) << C.Part;
}

TEST(ExportParagraphs, RolesAndHeadings) {
  struct Case {
    const char* Name;
    std::string Story;
    std::string Output;
  };
  // A footnote of one paragraph comes out inline, with no par at its end, so it can stand inside a
  // heading's argument.
  const std::string Note = "<Footnote>" + Para("Body", TextRun("n")) + "</Footnote>";
  // On a heading this list type selects the numbered command, section instead of section*. The
  // Unnumbered Heading role keeps its star even so.
  const std::string Numbered = "BulletsAndNumberingListType=\"NumberedList\"";
  // A numbered heading with a footnote also gets a short title without it, since LaTeX copies that
  // title to the table of contents and page heads; the braces in [{T}] protect any bracket in the
  // title. The starred form takes no such argument. A footnote of two paragraphs brings a par into
  // the heading, which then falls back to a normal paragraph. Cases 12 and 15 are used again by
  // index below, so new cases belong at the end.
  const Case Cases[] = {
      {"title", Item("Title", "T"), "\r\n{\\centering\\LARGE\\bfseries T\\par}\r\n"},
      {"author", Item("Author", "A"), "\r\n{\\centering A\\par}\r\n"},
      {"abstract", Item("Abstract", "x"), "{\\small\\leftskip=1em\\rightskip=1em x\\par}\r\n"},
      {"quote", Item("Quote", "q"), "\r\n\\begin{quote}q\\end{quote}\r\n"},
      {"verbatim", Item("Verbatim", "v"), "{\\ttfamily v\\par}\r\n"},
      {"caption", Item("Caption", "c"), "{\\small c\\par}\r\n"},
      {"centred by its style", Item("Centered", "c"), "{\\centering c\\par}\r\n"},
      {"right-aligned by the range", Item("Body", "r", "Justification=\"RightAlign\""), "{\\raggedleft r\\par}\r\n"},
      {"unnumbered section", Item("Heading 1", "S"), "\r\n\\section*{S}\r\n"},
      {"unnumbered subsubsection", Item("Heading 3", "S"), "\r\n\\subsubsection*{S}\r\n"},
      {"starred heading role", Item("Unnumbered Heading", "U", Numbered), "\r\n\\section*{U}\r\n"},
      {"part", Item("Part", "P"), "\r\n\\part*{P}\r\n"},
      {"numbered section", Item("Heading 1", "S", Numbered), "\r\n\\section{S}\r\n"},
      {"numbered section with a footnote",
       Para("Heading 2", TextRun("T") + "<CharacterStyleRange>" + Note + "</CharacterStyleRange>", Numbered),
       "\r\n\\subsection[{T}]{T\\footnote{n}}\r\n"},
      {"starred heading with a footnote has no short title",
       Para("Heading 1", TextRun("T") + "<CharacterStyleRange>" + Note + "</CharacterStyleRange>"),
       "\r\n\\section*{T\\footnote{n}}\r\n"},
      {"a heading with block content is a paragraph",
       Para("Heading 1", TextRun("T") + "<CharacterStyleRange><Footnote>" + Para("Body", TextRun("a")) +
                             Para("Body", TextRun("b")) + "</Footnote></CharacterStyleRange>"),
       "T\\footnote{a\\par \r\nb}\\par \r\n"},
      {"two paragraphs of one heading range", Para("Heading 1", TextRun("A") + "<CharacterStyleRange><Br/><Content>B</Content></CharacterStyleRange>"),
       "\r\n\\section*{A}\r\n\r\n\\section*{B}\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TExportRun Run = ExportInMemory(OneStory(C.Story));
    EXPECT_EQ(StoryOutput(Run), C.Output);
    // None of these roles, part included, needs more than the article class.
    EXPECT_NE(Run.Text.find("\\documentclass[11pt]{article}"), std::string::npos);
  }
  // Case 12 is the plain numbered section.
  const TExportRun Numbering = ExportInMemory(OneStory(Cases[12].Story));
  EXPECT_TRUE(Numbering.Logged("Heading uses TeX numbering. Check custom IDML numbering format for section"));
  // Case 15 is the heading whose footnote has two paragraphs.
  const TExportRun Block = ExportInMemory(OneStory(Cases[15].Story));
  EXPECT_TRUE(Block.Logged("Heading contains block content; emitted as a paragraph: ParagraphStyle/Heading 1"));

  // A chapter needs a class with chapters.
  const TExportRun Chapter = ExportInMemory(OneStory(Item("Chapter", "C")));
  EXPECT_EQ(StoryOutput(Chapter), "\r\n\\chapter*{C}\r\n");
  // The class has to start right after the first line break, on the second line of the document.
  // If it were missing, find would return npos, which cannot equal the other side, so the check
  // fails then too.
  EXPECT_EQ(Chapter.Text.find("\\documentclass[11pt]{report}\r\n"), Chapter.Text.find("\r\n") + 2);
  EXPECT_EQ(Chapter.Text.find("{article}"), std::string::npos);
}
