// Character appearance: colours from swatches and tints, strike-through,
// capitalization, position and the bookmark text of numbered headings.
#include <gtest/gtest.h>

#include <string>

#include "foundation/OvrantXml.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestSupport.h"

using namespace lumovar::test;

namespace {

// Red, Teal and White are usable; the rest are there to be refused. Teal has a lower-case model
// and stray spaces in its value, which must still be read. Dup appears twice under one Self, Short
// lacks a channel and Spot is no process colour. The seven elements have six distinct Self values,
// in line with the count of 6 that TextColours expects in the log.
std::string Swatches() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><idPkg:Graphic xmlns:idPkg=\"") + kPackagingNs +
         "\" DOMVersion=\"8.0\">"
         "<Color Self=\"Color/Red\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0 0\"/>"
         "<Color Self=\"Color/Teal\" Model=\"process\" Space=\"CMYK\" ColorValue=\" 100 0 40 20 \"/>"
         "<Color Self=\"Color/White\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 255 255\"/>"
         "<Color Self=\"Color/Dup\" Model=\"Process\" Space=\"RGB\" ColorValue=\"0 0 255\"/>"
         "<Color Self=\"Color/Dup\" Model=\"Process\" Space=\"RGB\" ColorValue=\"0 0 255\"/>"
         "<Color Self=\"Color/Short\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0\"/>"
         "<Color Self=\"Color/Spot\" Model=\"Spot\" Space=\"RGB\" ColorValue=\"255 0 0\"/>"
         "</idPkg:Graphic>";
}

// Exports one story with the swatches above. Color/Black and Color/Paper are not among them, so
// tests that use these two names rely on the exporter knowing them by itself.
TExportRun RunWith(const std::string& Body) {
  TTestPackage P = OneStory(Body);
  P.GraphicXml = Swatches();
  return ExportInMemory(P);
}

}  // namespace

// The whole text must be a finite decimal number: a unit, a leading space, a second sign, hex, nan
// and inf are refused, and so is 1e999, which overflows a double.
TEST(ExportAppearance, ParseNumberIsWholeAndFinite) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {"50", true, 50},   {"-1", true, -1},  {"+2.5", true, 2.5}, {"4.440892098500626e-16", true, 4.440892098500626e-16},
      {"", false, 0},     {"1.2.3", false, 0}, {"12pt", false, 0}, {"nan", false, 0},
      {"inf", false, 0},  {"1e999", false, 0}, {" 1", false, 0},  {"0x10", false, 0},
      {"++1", false, 0},
  };
  for (const Case& C : Cases) {
    // The value is compared on success alone, so what V holds after a refusal is not fixed by this
    // test.
    double V = -99;
    EXPECT_EQ(latexexport::ParseNumber(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) EXPECT_DOUBLE_EQ(V, C.Value) << C.Text;
  }
  double V = 0;
  // Length is limited to 64 characters. The 65 ones would still fit a double, so it is the length
  // that refuses them.
  EXPECT_FALSE(latexexport::ParseNumber(std::string(65, '1'), V));
  EXPECT_TRUE(latexexport::ParseNumber(std::string(64, '1'), V));
}

// Channels come back scaled to 0..1, by 255 for RGB and by 100 for CMYK: 255 gives 1 and 50 gives
// 0.5. Model and space match in any case. A Count of 0 means refused: wrong number of channels, a
// value out of range or malformed, a spot colour, or another space.
TEST(ExportAppearance, ProcessInks) {
  struct Case {
    const char* Attributes;
    int32_t Count;
    double First;
  } Cases[] = {
      {"Model=\"Process\" Space=\"RGB\" ColorValue=\"255 127.5 0\"", 3, 1},
      {"Model=\"PROCESS\" Space=\"cmyk\" ColorValue=\"50 0 0 100\"", 4, 0.5},
      {"Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0\"", 0, 0},
      {"Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0 0 0\"", 0, 0},
      {"Model=\"Process\" Space=\"RGB\" ColorValue=\"256 0 0\"", 0, 0},
      {"Model=\"Process\" Space=\"CMYK\" ColorValue=\"-1 0 0 0\"", 0, 0},
      {"Model=\"Process\" Space=\"RGB\" ColorValue=\"1,0 0 0\"", 0, 0},
      {"Model=\"Spot\" Space=\"RGB\" ColorValue=\"255 0 0\"", 0, 0},
      {"Model=\"Process\" Space=\"LAB\" ColorValue=\"50 0 0\"", 0, 0},
  };
  for (const Case& C : Cases) {
    const std::string Xml = std::string("<Color ") + C.Attributes + "/>";
    TXmlDocument Doc = ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Xml.data()), Xml.size()),
                                     "color.xml");
    TProcessInk Ink;
    latexexport::ReadProcessInk(Doc.DocumentElement(), Ink);
    EXPECT_EQ(Ink.Count, C.Count) << C.Attributes;
    // First has a meaning for accepted colours; the 0 in the refused rows is filler.
    if (C.Count) EXPECT_DOUBLE_EQ(Ink.Channels[0], C.First) << C.Attributes;
  }
}

// A tint pulls RGB towards white and scales CMYK down. Red at 50 keeps 1 and lifts the zeros to
// 0.5; Teal at 33.3333333 turns 0.4 into 0.133333 and 0.2 into 0.066667, with six decimals. A tint
// of -1 acts as if none were given, and full black needs no command. A refused fill or tint costs
// the colour but not the text, and leaves a line in the log.
TEST(ExportAppearance, TextColours) {
  struct Case {
    const char* Attributes;
    const char* Expected;  // in the output, or empty: no colour command at all
    const char* Logged;    // a line of the log, or empty
  } Cases[] = {
      {"FillColor=\"Color/Black\"", "", ""},
      {"FillColor=\"Color/Black\" FillTint=\"-1\"", "", ""},
      {"FillColor=\"Color/Black\" FillTint=\"50\"", "\\textcolor[cmyk]{0,0,0,0.5}{word}", ""},
      {"FillColor=\"Color/Red\" FillTint=\"50\"", "\\textcolor[rgb]{1,0.5,0.5}{word}", "INFO | Indexed text swatches: 6"},
      {"FillColor=\"Color/Teal\"", "\\textcolor[cmyk]{1,0,0.4,0.2}{word}", ""},
      {"FillColor=\"Color/Teal\" FillTint=\"33.3333333\"", "\\textcolor[cmyk]{0.333333,0,0.133333,0.066667}{word}", ""},
      {"FillColor=\"Swatch/None\"", "", ""},
      {"FillColor=\"Color/Paper\"", "", "White text on default paper for Color/Paper; retained text without color."},
      {"FillColor=\"Color/White\"", "", "White text on default paper for Color/White; retained text without color."},
      {"FillColor=\"Color/Dup\"", "", "Unresolved or unsupported text fill Color/Dup; retained text without color."},
      {"FillColor=\"Color/Short\"", "", "Unresolved or unsupported text fill Color/Short; retained text without color."},
      {"FillColor=\"Color/Spot\"", "", "Unresolved or unsupported text fill Color/Spot; retained text without color."},
      {"FillColor=\"Color/Black\" FillTint=\"120\"", "", "Invalid fill tint for Color/Black; retained text without color."},
      {"FillColor=\"Color/Red\" FillTint=\"1e2x\"", "", "Invalid fill tint for Color/Red; retained text without color."},
  };
  for (const Case& C : Cases) {
    // A fresh export for each case keeps the log and the preamble free of what other cases caused.
    const TExportRun Run = RunWith(Para("Body", TextRun("word", C.Attributes)));
    const std::string Out = StoryOutput(Run);
    if (*C.Expected) {
      EXPECT_NE(Out.find(C.Expected), std::string::npos) << C.Attributes << "\n" << Out;
      // The command is looked for in the story, the package in the whole file: xcolor may be
      // loaded just when some text is coloured.
      EXPECT_NE(Run.Text.find("\\usepackage{xcolor}"), std::string::npos) << C.Attributes;
    } else {
      EXPECT_EQ(Out.find("\\textcolor"), std::string::npos) << C.Attributes << "\n" << Out;
      EXPECT_EQ(Run.Text.find("xcolor"), std::string::npos) << C.Attributes;
    }
    // An empty Logged skips the check; it does not demand an empty log.
    if (*C.Logged) EXPECT_TRUE(Run.Logged(C.Logged)) << C.Attributes;
  }
}

// The same bad tint occurs three times, twice in one paragraph and once in the next, so the single
// line must hold across runs and paragraphs.
TEST(ExportAppearance, EachProblemIsReportedOnce) {
  const std::string Run3 = TextRun("a", "FillColor=\"Color/Black\" FillTint=\"120\"");
  const TExportRun Run = RunWith(Para("Body", Run3 + Run3) + Para("Body", Run3));
  int Count = 0;
  for (const std::string& Line : Run.Log.Lines())
    if (Line == "Invalid fill tint for Color/Black; retained text without color.") ++Count;
  EXPECT_EQ(Count, 1);
}

// Fixes the nesting from the inside out: capitalization, bold, strike-through, colour, then
// position. Rows that expect the bare word cover unsupported values, where the text is kept and
// the log names the value.
TEST(ExportAppearance, StrikeCapsAndPosition) {
  struct Case {
    const char* Attributes;
    const char* Expected;
    const char* Logged;
  } Cases[] = {
      {"StrikeThru=\"true\"", "\\sout{word}", ""},
      {"StrikeThru=\"1\"", "\\sout{word}", ""},
      {"StrikeThru=\"maybe\"", "word", "Unsupported strikethrough: maybe"},
      {"Capitalization=\"AllCaps\"", "\\MakeUppercase{word}", ""},
      {"Capitalization=\"SmallCaps\"", "\\textsc{word}", ""},
      {"Capitalization=\"OTAllSmallCaps\"", "\\textsc{\\MakeLowercase{word}}", ""},
      {"Capitalization=\"CapToSmallCap\"", "word", "Unsupported capitalization: CapToSmallCap"},
      {"FontStyle=\"Bold\" Capitalization=\"AllCaps\" StrikeThru=\"true\" FillColor=\"Color/Black\" FillTint=\"50\"",
       "\\textcolor[cmyk]{0,0,0,0.5}{\\sout{\\textbf{\\MakeUppercase{word}}}}", ""},
      {"Position=\"Superscript\" FillColor=\"Color/Red\"", "\\textsuperscript{\\textcolor[rgb]{1,0,0}{word}}", ""},
  };
  for (const Case& C : Cases) {
    const TExportRun Run = RunWith(Para("Body", TextRun("word", C.Attributes)));
    const std::string Out = StoryOutput(Run);
    EXPECT_NE(Out.find(C.Expected), std::string::npos) << C.Attributes << "\n" << Out;
    if (*C.Logged) EXPECT_TRUE(Run.Logged(C.Logged)) << C.Attributes;
  }
  // The preamble tests whether \sout already exists before providing it, so that an earlier
  // definition is not overridden.
  const TExportRun Struck = RunWith(Para("Body", TextRun("word", "StrikeThru=\"true\"")));
  EXPECT_NE(Struck.Text.find("\\ifdefined\\sout\\else"), std::string::npos);
}

// \texorpdfstring takes the typeset form first and the bookmark text second, since PDF bookmarks
// cannot carry formatting such as \sout. A heading without formatting needs no such pair and must
// come out without it.
TEST(ExportAppearance, NumberedHeadingKeepsPlainBookmarkText) {
  const TExportRun Run = RunWith(Para("Heading 1", TextRun("Struck", "StrikeThru=\"true\""),
                                      "BulletsAndNumberingListType=\"NumberedList\""));
  const std::string Out = StoryOutput(Run);
  EXPECT_NE(Out.find("\\texorpdfstring{\\sout{Struck}}{Struck}"), std::string::npos) << Out;
  const TExportRun Plain = RunWith(Para("Heading 1", TextRun("Plain"), "BulletsAndNumberingListType=\"NumberedList\""));
  EXPECT_EQ(StoryOutput(Plain).find("texorpdfstring"), std::string::npos) << StoryOutput(Plain);
}
