// The inline walker over real story structure: text and instructions,
// footnotes, links and their targets, and content that is left out.
#include <gtest/gtest.h>

#include "tests/latexexport/ExportTestSupport.h"

using namespace lumovar::test;

namespace {

std::string Range(const std::string& Inner, const std::string& Attributes = "") {
  return "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\"" +
         (Attributes.empty() ? "" : " " + Attributes) + ">" + Inner + "</CharacterStyleRange>";
}

std::string Footnote(const std::string& Inner) {
  return "<Footnote>" + Para("Body", Range("<Content><?ACE 4?>&#x9;" + Inner + "</Content>")) + "</Footnote>";
}

std::string Source(const std::string& Self, const std::string& Inner) {
  return "<HyperlinkTextSource Self=\"" + Self + "\">" + Inner + "</HyperlinkTextSource>";
}

std::string Hyperlink(const std::string& Source, const std::string& Destination) {
  return "<Hyperlink Self=\"h" + Source + "\" Source=\"" + Source + "\"><Properties><Destination type=\"object\">" +
         Destination + "</Destination></Properties></Hyperlink>";
}

std::string Url(const std::string& Self, const std::string& Address) {
  return "<HyperlinkURLDestination Self=\"" + Self + "\" DestinationURL=\"" + Address + "\"/>";
}

}  // namespace

TEST(ExportContent, TextInstructionsAndFormats) {
  struct Case {
    const char* Name;
    std::string Story;
    std::string Output;
    std::string Note;  // a log line the case must write, when not empty
  };
  const Case Cases[] = {
      {"verbatim keeps spaces", Para("Verbatim", TextRun("a  b")), "{\\ttfamily a\\IDMLsp{}\\IDMLsp{}b\\par}\r\n", ""},
      {"body keeps two spaces as they are", Para("Body", TextRun("a  b")), "a  b\\par \r\n", ""},
      {"tab and line separator", Para("Body", TextRun("a&#x9;b\u2028c")), "a\\quad{}b\\leavevmode\\newline{}c\\par \r\n", ""},
      {"instructions", Para("Body", TextRun("a<?ACE 8?>b<?ACE 7?>c<?ACE 3?>d")), "a\\hfill{}b\\quad{}cd\\par \r\n", ""},
      {"unknown instruction", Para("Body", TextRun("a<?ACE 18?>")), "a\\textit{[special character]}\\par \r\n",
       "Special InDesign instruction in Content: ACE 18"},
      {"footnote marker outside a footnote", Para("Body", TextRun("<?ACE 4?>a")),
       "\\textit{[special character]}a\\par \r\n", "Special InDesign instruction in Content: ACE 4"},
      {"format letters from the face", Para("Body", TextRun("b", "FontStyle=\"Bold Italic\"")),
       "\\textit{\\textbf{b}}\\par \r\n", ""},
      {"character style", Para("Body", "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/Bold\"><Content>b</Content></CharacterStyleRange>"),
       "\\textbf{b}\\par \r\n", ""},
      {"symbol font", Para("Body", TextRun("AJv", "AppliedFont=\"Symbol\"")), "Αϑϖ\\par \r\n", ""},
      {"symbol font by properties",
       Para("Body", Range("<Properties><AppliedFont type=\"string\">Wingdings</AppliedFont></Properties><Content>&#xF06F;</Content>")),
       "\\texorpdfstring{\\ensuremath{\\square}}{\u25A1}\\par \r\n", ""},
      {"text variable", Para("Body", Range("<TextVariableInstance Self=\"v\" Name=\"Date\" ResultText=\"1 May &amp; co\"/>")),
       "1 May \\& co\\par \r\n", ""},
      {"unresolved text variable", Para("Body", Range("<Content>x</Content><TextVariableInstance Self=\"v\" Name=\"Chapter\" ResultText=\"\"/>")),
       "x\\par \r\n", "Unresolved text variable: Chapter"},
      {"unknown element keeps its text", Para("Body", Range("<XMLElement><Content>kept</Content></XMLElement>")), "kept\\par \r\n", ""},
      {"endnote text", Para("Body", Range("<EndnoteTextRange><Content>e</Content></EndnoteTextRange>")), "e\\par \r\n",
       "Exported visible text of EndnoteTextRange; its dynamic behavior is not retained"},
      {"button", Para("Body", Range("<Button Self=\"b1\"><Content>press</Content></Button>")), "press\\par \r\n",
       "Interactive or unsupported page object: Button b1"},
      {"deleted text", Para("Body", Range("<Content>a</Content><Change Self=\"c1\" ChangeType=\"DeletedText\"><Content>gone</Content></Change>")),
       "a\\par \r\n", "Tracked deletion omitted: c1"},
      {"inserted text", Para("Body", Range("<Change Self=\"c2\" ChangeType=\"InsertedText\"><Content>new</Content></Change>")),
       "new\\par \r\n", "Exported visible text of Change; its dynamic behavior is not retained"},
      {"editorial note", Para("Body", Range("<Content>a</Content><Note Self=\"n1\"><Content>aside</Content></Note>")),
       "a\\par \r\n", "Editorial Note omitted: n1"},
      {"hidden text", Para("Body", Range("<Content>a</Content><HiddenText Self=\"t1\"><Content>secret</Content></HiddenText>")),
       "a\\par \r\n", "Hidden text omitted: t1"},
      {"three paragraphs in one range", Para("Body", Range("<Content>a</Content><Br/><Content>b</Content><Br/><Content>c</Content>")),
       "a\\par \r\nb\\par \r\nc\\par \r\n", ""},
      {"breaks outside any paragraph range", Range("<Content>a</Content><Br/><Content>b</Content>") + "<Br/><Br/>",
       "a\\par b\\par ", ""},
      {"an empty range writes nothing", Para("Body", Range("")) + Para("Body", TextRun("x")), "x\\par \r\n", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TExportRun Run = ExportInMemory(OneStory(C.Story));
    EXPECT_EQ(StoryOutput(Run), C.Output);
    if (!C.Note.empty()) {
      EXPECT_TRUE(Run.Logged(C.Note)) << C.Note;
    }
  }
}

TEST(ExportContent, Footnotes) {
  struct Case {
    const char* Name;
    std::string Story;
    std::string Output;
  };
  const Case Cases[] = {
      {"marker and tab vanish", Para("Body", Range("<Content>Text</Content>" + Footnote("Note"))), "Text\\footnote{Note}\\par \r\n"},
      {"several paragraphs, the last without its break",
       Para("Body", Range("<Content>T</Content><Footnote>" + Para("Body", Range("<Content><?ACE 4?>&#x9;a</Content><Br/>")) +
                          Para("Body", TextRun("b")) + "</Footnote>")),
       "T\\footnote{a\\par \r\nb}\\par \r\n"},
      {"nested footnote inline",
       Para("Body", Range("<Content>T</Content><Footnote>" +
                          Para("Body", Range("<Content><?ACE 4?>&#x9;outer</Content>" + Footnote("inner"))) +
                          "</Footnote>")),
       "T\\footnote{outer {[inner]}}\\par \r\n"},
      {"a footnote starts from plain text",
       Para("Body", "<CharacterStyleRange FontStyle=\"Bold\"><Content>T</Content>" + Footnote("n") + "</CharacterStyleRange>"),
       "\\textbf{T}\\footnote{n}\\par \r\n"},
      {"a heading inside a footnote is a paragraph",
       Para("Body", Range("<Content>T</Content><Footnote>" + Para("Heading 1", TextRun("H")) + "</Footnote>")),
       "T\\footnote{H}\\par \r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TExportRun Run = ExportInMemory(OneStory(C.Story));
    EXPECT_EQ(StoryOutput(Run), C.Output);
  }
  const TExportRun Nested = ExportInMemory(OneStory(Cases[2].Story));
  EXPECT_TRUE(Nested.Logged("Footnote inside another note or a repeated table row retained inline"));
}

TEST(ExportContent, LinksAndTargets) {
  struct Case {
    const char* Name;
    std::string Design;
    std::string Story;
    std::string Output;
    std::string Note;
  };
  const std::string Dest = "<HyperlinkTextDestination Self=\"HyperlinkTextDestination/t1\" DestinationUniqueKey=\"7\"/>";
  const Case Cases[] = {
      {"URL with a space", Url("d1", "http://a.b/c d") + Hyperlink("s1", "HyperlinkURLDestination/d1"),
       Para("Body", Range(Source("s1", "<Content>go</Content>"))), "\\href{http://a.b/c\\%20d}{go}\\par \r\n", ""},
      {"mailto by its own Self", Url("d1", "MAILTO:a@b.c") + Hyperlink("s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>mail</Content>"))), "\\href{MAILTO:a@b.c}{mail}\\par \r\n", ""},
      {"source named with its kind", Url("d1", "https://x.y/") + Hyperlink("HyperlinkTextSource/s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>k</Content>"))), "\\href{https://x.y/}{k}\\par \r\n", ""},
      {"ftp gives no target", Url("d1", "ftp://a.b/") + Hyperlink("s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>file</Content>"))), "file\\par \r\n",
       "Hyperlink destination unavailable; visible link text exported: s1"},
      {"control character in the URL", Url("d1", "http://a/&#x9;") + Hyperlink("s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>t</Content>"))), "t\\par \r\n",
       "Hyperlink destination unavailable; visible link text exported: s1"},
      {"a link over two paragraphs is two links", Url("d1", "http://u/") + Hyperlink("s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>one</Content><Br/><Content>two</Content>"))),
       "\\href{http://u/}{one}\\par \r\n\\href{http://u/}{two}\\par \r\n", ""},
      {"block content cannot sit in a link", Url("d1", "http://u/") + Hyperlink("s1", "d1"),
       Para("Body", Range(Source("s1", "<Content>x</Content>" + Footnote("a</Content><Br/><Content>b")))),
       "x\\footnote{a\\par \r\nb}\\par \r\n", "Block hyperlink exported as visible text: s1"},
      {"internal link and its target", Hyperlink("s1", "HyperlinkTextDestination/t1"),
       Para("Body", Range(Source("s1", "<Content>see</Content>"))) + Para("Body", Range(Dest + "<Content>here</Content>")),
       "\\hyperlink{idmlanchor1}{see}\\par \r\n\\hypertarget{idmlanchor1}{}here\\par \r\n", ""},
      {"internal link by the unique key", "<Hyperlink Self=\"h\" Source=\"s1\" DestinationUniqueKey=\"7\"/>",
       Para("Body", Range(Source("s1", "<Content>see</Content>"))) + Para("Body", Range(Dest + "<Content>here</Content>")),
       "\\hyperlink{idmlanchor1}{see}\\par \r\n\\hypertarget{idmlanchor1}{}here\\par \r\n", ""},
      {"a target never written leaves the text as a group",
       "<HyperlinkTextDestination Self=\"far\"/>" + Hyperlink("s1", "far"),
       Para("Body", Range(Source("s1", "<Content>see</Content>"))), "{see}\\par \r\n",
       "Link target outside exported content; retained visible text: !idmlanchor1"},
      {"a destination after two sharing one Self gets its own name",
       Hyperlink("s1", "HyperlinkTextDestination/y"),
       Para("Body", Range("<HyperlinkTextDestination Self=\"x\"/><HyperlinkTextDestination Self=\"x\"/>"
                          "<HyperlinkTextDestination Self=\"y\"/>" + Source("s1", "<Content>to y</Content>"))),
       "\\hypertarget{idmlanchor2}{}\\hypertarget{idmlanchor2}{}\\hypertarget{idmlanchor3}{}\\hyperlink{idmlanchor3}{to y}\\par \r\n",
       ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestPackage Package = OneStory(C.Story);
    Package.DesignExtra = C.Design;
    const TExportRun Run = ExportInMemory(Package);
    EXPECT_EQ(StoryOutput(Run), C.Output);
    if (!C.Note.empty()) {
      EXPECT_TRUE(Run.Logged(C.Note)) << C.Note;
    }
  }
}
