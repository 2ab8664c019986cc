// Effective style attributes: roles, formats, attributes, positions and
// table/cell style values as the exporter asks for them.
#include <gtest/gtest.h>

#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

namespace {

// Checks the answers the style resolver gives the exporter: a paragraph's role, a range's format
// letters, attributes and position, and table or cell style values. A fixture loads one styles
// document and records the log. Where messages matter, a table of cases runs twice over the same
// resolver, and the log's length before a call marks which lines that call added. The first round
// must give the listed warnings and the second none, so the order of cases is part of the
// expectation. The two helpers build expected warnings, which are compared as whole lines.
std::string Unmapped(const std::string& Self) {
  return "Unmapped paragraph style " + Self + " exported as body; assign its role in styles.ini.";
}

// Where is "CharacterStyleRange" when the range itself carries the face, otherwise the Self of the
// style that supplied it, so the expected text also pins the level at which the face was found.
std::string PartialFace(const std::string& Face, const std::string& Where) {
  return "Face \"" + Face + "\" on " + Where + " is only partially represented in LaTeX.";
}

}  // namespace

TEST(IdmlStylesExport, RoleOfFollowsMappingAndListTypes) {
  TStylesFixture F("roles.xml");
  TStyleResolver& R = *F.Resolver;
  struct Case {
    const char* Self;
    const char* Role;
    std::vector<std::string> Messages;
  };
  // An empty message list is an assertion too: that call must add nothing to the log. Falling back
  // to body warns for Intro and Quiet, but not for Quieter, the neutral style or an empty Self.
  // Nowhere logs two lines in a fixed order, first the missing reference and then the unmapped
  // style.
  const Case Cases[] = {
      {"ParagraphStyle/Bullet List", "listitem", {}},
      // Based on a list style but with its own "NoList".
      {"ParagraphStyle/Plain Items", "body", {}},
      // Unmapped, but its list type says what it is ("numberedlist": any case).
      {"ParagraphStyle/Steps", "numberitem", {}},
      {"ParagraphStyle/Body Bullets", "listitem", {}},
      {"ParagraphStyle/Numbered Head", "numberitem", {}},
      {"ParagraphStyle/Intro", "body", {Unmapped("ParagraphStyle/Intro")}},
      {"ParagraphStyle/Quiet", "body", {Unmapped("ParagraphStyle/Quiet")}},
      // "NoList" somewhere in the chain says "body" on purpose.
      {"ParagraphStyle/Quieter", "body", {}},
      {"ParagraphStyle/Heading 1", "section", {}},
      {"ParagraphStyle/Sub Head", "section", {}},
      {"ParagraphStyle/Either Child", "quote", {}},
      {"ParagraphStyle/$ID/[No paragraph style]", "body", {}},
      {"ParagraphStyle/Body", "body", {}},
      {"", "body", {}},
      {"ParagraphStyle/Nowhere", "body",
       {"Missing style reference ParagraphStyle/Nowhere (from ParagraphStyle/Nowhere).",
        Unmapped("ParagraphStyle/Nowhere")}},
  };
  // Both rounds use one resolver. In round 1 the same call must return the same role and log
  // nothing, which shows that a warning is given once for a style and not once for a call.
  for (int Round = 0; Round < 2; ++Round) {
    for (const Case& C : Cases) {
      // Mark has to be taken right before the call. Taken ahead of the loop, it would make
      // LinesSince return the lines of earlier cases as well.
      const size_t Mark = F.Log.Lines().size();
      EXPECT_EQ(R.RoleOf(C.Self), C.Role) << C.Self;
      EXPECT_EQ(F.LinesSince(Mark), Round == 0 ? C.Messages : std::vector<std::string>()) << C.Self;
    }
  }
}

TEST(IdmlStylesExport, RoleOfAmbiguousStyleIsBody) {
  TStylesFixture F("labels.xml");
  EXPECT_EQ(F.Resolver->RoleOf("ParagraphStyle/Abstract"), "body");  // mapped, but to "?"
  // A style with no mapping would give body too. The absent warning is what tells the ambiguous
  // mapping from a missing one.
  EXPECT_EQ(F.Logged(Unmapped("ParagraphStyle/Abstract")), 0);
  EXPECT_EQ(F.Resolver->RoleOf("ParagraphStyle/main_text"), "body");
  EXPECT_EQ(F.Resolver->RoleOf("ParagraphStyle/Sec 2"), "section");
}

// Effective faces and underline against faces.xml and faces-story.xml: the
// range's own FontStyle and Underline win over its character style, which
// wins over its paragraph style.
TEST(IdmlStylesExport, RangeFormatResolvesFacesAndUnderline) {
  TStylesFixture F("faces.xml");
  TStyleResolver& R = *F.Resolver;
  TXmlDocument Story = LoadStylesFixture("faces-story.xml");
  struct Case {
    const char* Range;
    const char* Format;
    std::vector<std::string> Messages;
  };
  // A warning does not mean that the face is dropped: Demi-Bold is reported and still yields bi,
  // while Semibold Condensed and Black Condensed are reported and yield no letters.
  const Case Cases[] = {
      {"bi-range", "bi", {}},
      {"regular-range", "u", {}},
      {"strong", "b", {}},
      {"semibold", "", {PartialFace("Semibold Condensed", "CharacterStyleRange")}},
      {"no-underline", "i", {}},
      {"underline", "iu", {}},
      {"demi", "bi", {PartialFace("Demi-Bold", "CharacterStyle/Emphasis")}},
      {"heavy", "", {PartialFace("Black Condensed", "CharacterStyle/Heavy")}},
      {"plain-em", "", {}},
      {"cond", "", {PartialFace("Semibold Condensed", "ParagraphStyle/Cond")}},
      {"cond-em", "i", {}},
      {"bare", "", {}},
  };
  for (int Round = 0; Round < 2; ++Round) {
    for (const Case& C : Cases) {
      TXmlNode Run = FindCase(Story, C.Range);
      // ASSERT, because a range absent from the story would go on as an empty node, and a case
      // that expects an empty format could then pass without testing anything.
      ASSERT_TRUE(IsNode(Run)) << C.Range;
      const size_t Mark = F.Log.Lines().size();
      // The paragraph range is resolved first and its format is handed to the run as the inherited
      // value. Both calls come after Mark, so a warning raised while resolving the paragraph
      // counts towards the run's case.
      const std::string Paragraph = R.RangeFormat(Run.parent(), "");
      EXPECT_EQ(R.RangeFormat(Run, Paragraph), C.Format) << C.Range;
      EXPECT_EQ(F.LinesSince(Mark), Round == 0 ? C.Messages : std::vector<std::string>()) << C.Range;
    }
  }
}

TEST(IdmlStylesExport, FormatOfStyles) {
  TStylesFixture F("faces.xml");
  struct Case {
    const char* Self;
    const char* Format;
  };
  // Here a style is asked for by its Self, with no range around it. Strong Under is expected to
  // give u alone, so the letters do not follow from a style's name.
  for (const Case& C : {Case{"CharacterStyle/Strong", "b"}, Case{"CharacterStyle/Em", "i"},
                        Case{"CharacterStyle/Under", "u"}, Case{"CharacterStyle/Strong Under", "u"},
                        Case{"CharacterStyle/Emphasis", "bi"}, Case{"CharacterStyle/Plain Em", ""},
                        Case{"CharacterStyle/$ID/[No character style]", ""},
                        Case{"ParagraphStyle/Lead", "i"}, Case{"", ""}}) {
    EXPECT_EQ(F.Resolver->FormatOf(C.Self), C.Format) << C.Self;
  }
}

TEST(IdmlStylesExport, AttributesAndPositionsThroughTheChains) {
  TStylesFixture F("faces.xml");
  TStyleResolver& R = *F.Resolver;
  TXmlDocument Story = LoadStylesFixture("faces-story.xml");
  // These are the paragraph ranges around the two runs, so a run's answer can be set against its
  // paragraph's: AppliedFont is Myriad Pro at the strong run but Minion Pro at Lead.
  TXmlNode Lead = FindCase(Story, "strong").parent();
  TXmlNode Cond = FindCase(Story, "cond").parent();

  // AppliedFont comes from the attribute or, when unset, Properties/AppliedFont.
  EXPECT_EQ(R.RangeAttribute(FindCase(Story, "own-font"), "AppliedFont", "Times"), "Arial");
  EXPECT_EQ(R.RangeAttribute(FindCase(Story, "strong"), "AppliedFont", "Times"), "Myriad Pro");
  EXPECT_EQ(R.RangeAttribute(Lead, "AppliedFont", "Times"), "Minion Pro");
  EXPECT_EQ(R.RangeAttribute(FindCase(Story, "bare"), "AppliedFont", "Times"), "Times");
  // "Nothing" is passed over by RangeAttribute, but given as it is by ParagraphProperty.
  EXPECT_EQ(R.RangeAttribute(Lead, "Justification", ""), "LeftAlign");
  EXPECT_EQ(R.ParagraphProperty(Lead, "Justification"), "Nothing");
  EXPECT_EQ(R.ParagraphProperty(Cond, "Justification"), "CenterAlign");
  EXPECT_EQ(R.ParagraphProperty(Cond, "SpaceBefore"), "");

  struct Case {
    TXmlNode Range;
    const char* Inherited;
    const char* Position;
  };
  // The inherited value comes back when nothing nearer sets a position: heavy returns "As Given"
  // untouched, so that text is not checked against known names. The own-font run answers
  // superscript although subscript was passed in.
  for (const Case& C : {Case{FindCase(Story, "strong"), "normal", "superscript"},
                        Case{FindCase(Story, "own-font"), "subscript", "superscript"},
                        Case{FindCase(Story, "heavy"), "As Given", "As Given"},
                        Case{FindCase(Story, "cond"), "normal", "superscript"},
                        Case{Cond, "normal", "subscript"}, Case{Lead, "x", "normal"}}) {
    EXPECT_EQ(R.RangePosition(C.Range, C.Inherited), C.Position) << GetAttr(C.Range, "Case");
  }
}

// Table and cell attributes against grid.xml and grid-story.xml.
TEST(IdmlStylesExport, GridStyleAttributes) {
  TStylesFixture F("grid.xml");
  TStyleResolver& R = *F.Resolver;
  TXmlDocument Story = LoadStylesFixture("grid-story.xml");

  // Answers that need no style leave the table and cell styles unindexed.
  EXPECT_EQ(R.GridStyleAttr(FindCase(Story, "own-inset"), "CellStyle", "TextTopInset"), "2");
  EXPECT_EQ(R.GridStyleAttr(FindCase(Story, "none"), "CellStyle", "FillColor"), "");
  EXPECT_EQ(R.GridStyleAttr(FindCase(Story, "n"), "CellStyle", "FillColor"), "");
  // This check must stay ahead of the case table. The first lookup that needs a cell style builds
  // the index, and from then on the entry would be found.
  EXPECT_EQ(R.FindEntry("CellStyle/Head"), nullptr);

  struct Case {
    const char* Node;
    const char* Kind;
    const char* Key;
    const char* Value;
    std::vector<std::string> Messages;
  };
  // The head case with FillColor must stay first: it triggers the indexing, so both duplicate
  // warnings are expected on it. Another style lookup placed before it would receive them instead.
  const Case Cases[] = {
      {"head", "CellStyle", "FillColor", "Color/Gray",
       {"Duplicate table or cell style ID ignored: CellStyle/Dup",
        "Duplicate table or cell style ID ignored: ParagraphStyle/Shared"}},
      {"head", "CellStyle", "TextTopInset", "4", {}},
      {"head", "CellStyle", "TextLeftInset", "6", {}},    // LeftInset of the base style
      {"head", "CellStyle", "TextBottomInset", "3", {}},  // "Nothing" counts as unset
      {"head", "CellStyle", "StrokeWeight", "", {}},
      {"table", "TableStyle", "StrokeOrder", "BestJoins", {}},
      {"table", "TableStyle", "HeaderRegionCellStyle", "CellStyle/Head", {}},
      {"dup", "CellStyle", "FillColor", "",
       {"Invalid style reference CellStyle/Dup for CellStyle/Dup (expected CellStyle)."}},
      {"wrong-kind", "CellStyle", "FillColor", "",
       {"Invalid style reference ParagraphStyle/Shared for ParagraphStyle/Shared (expected CellStyle)."}},
      {"missing", "CellStyle", "FillColor", "",
       {"Missing style reference CellStyle/Gone (from CellStyle/Gone)."}},
  };
  for (int Round = 0; Round < 2; ++Round) {
    for (const Case& C : Cases) {
      const size_t Mark = F.Log.Lines().size();
      EXPECT_EQ(R.GridStyleAttr(FindCase(Story, C.Node), C.Kind, C.Key), C.Value) << C.Node << " " << C.Key;
      EXPECT_EQ(F.LinesSince(Mark), Round == 0 ? C.Messages : std::vector<std::string>()) << C.Node << " " << C.Key;
    }
  }
  // The paragraph style that a cell style tried to take over is untouched.
  EXPECT_EQ(R.FindEntry("ParagraphStyle/Shared")->Kind, "ParagraphStyle");
  EXPECT_EQ(R.RoleOf("ParagraphStyle/Shared"), "body");
}
