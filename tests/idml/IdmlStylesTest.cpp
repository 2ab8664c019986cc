// The style index, the role/format mapping, labels, legacy styles and chains.
#include <gtest/gtest.h>

#include "foundation/OvrantErrors.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

namespace {

std::vector<std::string> Ids(const TStyleChain& Chain) {
  std::vector<std::string> Result;
  for (const TStyleEntry* Entry : Chain) Result.push_back(Entry->Id);
  return Result;
}

std::string AmbiguousCandidate(const std::string& Candidate, const std::string& Kind) {
  return "Ambiguous style candidate \"" + Candidate + "\" in " + Kind +
         ". Use Group::Name or @exact Self in styles.ini.";
}

}  // namespace

TEST(IdmlStyles, NormalizeFormatGivesCanonicalLetters) {
  struct Case {
    const char* Given;
    const char* Expected;
  };
  for (const Case& C : {Case{"", ""}, Case{"IB", "bi"}, Case{"bb", "b"}, Case{"Bu", "bu"}, Case{"ub", "bu"},
                        Case{"tuib", "biut"}, Case{"T", "t"}}) {
    EXPECT_EQ(TStyleResolver::NormalizeFormat(C.Given), C.Expected) << C.Given;
  }
  for (const char* Bad : {"bx", "b i", "é"}) {
    try {
      TStyleResolver::NormalizeFormat(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("Unknown character-format flag in \"") + Bad + "\"");
    }
  }
}

TEST(IdmlStyles, RoleAndFormatTablesAreComplete) {
  EXPECT_EQ(ParagraphRoles[0].Key, "body");
  EXPECT_EQ(ParagraphRoles[ParagraphRoleCount - 1].Key, "contentsentry");
  for (const TStyleKeyDefaults& Role : ParagraphRoles) EXPECT_TRUE(IsParagraphRole(Role.Key)) << Role.Key;
  EXPECT_FALSE(IsParagraphRole("chapterx"));
  EXPECT_FALSE(IsParagraphRole("Section"));
  // Binary order with b as bit 0: every format is its own canonical spelling.
  for (int Bits = 1; Bits <= CharacterFormatCount; ++Bits) {
    std::string Expected;
    for (int Bit = 0; Bit < 4; ++Bit)
      if (Bits & (1 << Bit)) Expected.push_back("biut"[Bit]);
    EXPECT_EQ(CharacterFormats[Bits - 1].Key, Expected);
  }
}

// Candidate forms against candidates.xml: plain names (with the ambiguity
// report), "Group::Name" paths and "@Self", with the default lists.
TEST(IdmlStyles, CandidateFormsWithDefaultLists) {
  TStylesFixture F("candidates.xml");
  TStyleResolver& R = *F.Resolver;
  // "Body" names two styles in different groups: reported once, then the
  // next candidates of the body list are tried.
  EXPECT_EQ(F.Logged(AmbiguousCandidate("Body", "ParagraphStyle")), 1);
  EXPECT_EQ(R.BodyBase(), "ParagraphStyle/Body Text");
  EXPECT_EQ(R.ParagraphStyleFor("body"), "");  // no main_text style
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Body Text"), "body");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/$ID/NormalParagraphStyle"), "body");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Text%3aBody"), "");
  EXPECT_EQ(R.ParagraphStyleFor("section"), "ParagraphStyle/Heading 1");
  EXPECT_EQ(R.ParagraphStyleFor("quote"), "ParagraphStyle/Quote");
  EXPECT_EQ(R.ParagraphStyleFor("title"), "");
  EXPECT_EQ(R.CharacterStyleFor("b"), "CharacterStyle/Strong");
  EXPECT_EQ(F.Logged(AmbiguousCandidate("Italic", "CharacterStyle")), 1);
  EXPECT_EQ(R.CharacterStyleFor("i"), "");
  EXPECT_EQ(R.ReverseCharacter("CharacterStyle/Italic"), "");
}

TEST(IdmlStyles, IndexRecordsGroupsNamesAndKinds) {
  TStylesFixture F("candidates.xml");
  const TStyleEntry* Note = F.Resolver->FindEntry("ParagraphStyle/Text%3aInner%3aNote");
  ASSERT_NE(Note, nullptr);
  EXPECT_EQ(Note->Kind, "ParagraphStyle");
  EXPECT_EQ(Note->Name, "Note");
  EXPECT_EQ(Note->GroupPath(), "Text::Inner");
  EXPECT_EQ(GetAttr(Note->Node, "Self"), Note->Id);
  const TStyleEntry* Italic = F.Resolver->FindEntry("CharacterStyle/Emph%3aItalic");
  ASSERT_NE(Italic, nullptr);
  EXPECT_EQ(Italic->Kind, "CharacterStyle");
  EXPECT_EQ(Italic->GroupPath(), "Emph");
  EXPECT_EQ(F.Resolver->FindEntry("ParagraphStyle/Heading 1")->GroupPath(), "");
  EXPECT_EQ(F.Resolver->FindEntry("g1"), nullptr);  // groups are not styles
  // Character styles first, then paragraph styles, each in document order.
  const auto& Entries = F.Resolver->Entries();
  ASSERT_EQ(Entries.size(), 13u);
  EXPECT_EQ(Entries.front()->Id, "CharacterStyle/$ID/[No character style]");
  EXPECT_EQ(Entries[4]->Id, "ParagraphStyle/$ID/[No paragraph style]");
  EXPECT_EQ(Entries.back()->Id, "ParagraphStyle/Quote");
}

TEST(IdmlStyles, SemanticLabelsMapBothWays) {
  TStylesFixture F("labels.xml");
  TStyleResolver& R = *F.Resolver;
  // Two styles labelled section: the first in index order wins the forward
  // slot, both map back.
  EXPECT_EQ(R.ParagraphStyleFor("section"), "ParagraphStyle/Sec");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Sec"), "section");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Sec 2"), "section");
  // Abstract is the default candidate of abstract and labelled keywords.
  EXPECT_EQ(R.ParagraphStyleFor("abstract"), "ParagraphStyle/Abstract");
  EXPECT_EQ(R.ParagraphStyleFor("keywords"), "ParagraphStyle/Abstract");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Abstract"), "?");
  EXPECT_EQ(F.Logged("Ambiguous semantic mapping for ParagraphStyle/Abstract. Check styles.ini."), 1);
  // The first label pair with our key counts; a pair outside Label does not.
  EXPECT_EQ(R.FindEntry("CharacterStyle/Code")->Mark, "t");
  EXPECT_EQ(R.CharacterStyleFor("t"), "CharacterStyle/Code");
  EXPECT_EQ(R.CharacterStyleFor("i"), "");
  EXPECT_EQ(R.FindEntry("CharacterStyle/Loose")->Mark, "");
  EXPECT_EQ(R.CharacterStyleFor("b"), "");
}

TEST(IdmlStyles, MainTextIsReservedForBody) {
  TStylesFixture F("labels.xml");
  TStyleResolver& R = *F.Resolver;
  // The grouped main_text is labelled subsection: refused, once.
  EXPECT_EQ(F.Logged("main_text is reserved for body paragraphs. Skipped conflicting mapping for subsection."), 1);
  EXPECT_EQ(R.ParagraphStyleFor("subsection"), "");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/Imported%3amain_text"), "");
  // The main_text directly in the root group serves body, with no ambiguity
  // report although the name occurs twice.
  EXPECT_EQ(R.BodyBase(), "ParagraphStyle/$ID/NormalParagraphStyle");
  EXPECT_EQ(R.ParagraphStyleFor("body"), "ParagraphStyle/main_text");
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/main_text"), "body");
  EXPECT_EQ(F.Logged("INFO | IDML main_text | ParagraphStyle/main_text"), 1);
  EXPECT_EQ(F.Logged(AmbiguousCandidate("main_text", "ParagraphStyle")), 0);
}

TEST(IdmlStyles, MainTextFoundByUniqueNameInAGroup) {
  TXmlDocument Doc = ParseXmlText(
      "<Styles><RootParagraphStyleGroup Self='r'>"
      "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>"
      "<ParagraphStyleGroup Self='g' Name='G'><ParagraphStyle Self='ParagraphStyle/G%3amain_text' Name='main_text'/>"
      "</ParagraphStyleGroup></RootParagraphStyleGroup></Styles>");
  TStrings Log;
  TStyleResolver R(Doc, "", &Log);
  EXPECT_EQ(R.ParagraphStyleFor("body"), "ParagraphStyle/G%3amain_text");
  EXPECT_EQ(R.BodyBase(), "ParagraphStyle/$ID/NormalParagraphStyle");
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{"INFO | IDML main_text | ParagraphStyle/G%3amain_text"});
}

// Styles that an earlier version of the program generated are not taken
// through their label; anything of the template's own design makes a
// labelled style count again.
TEST(IdmlStyles, LegacyGeneratedStylesAreNotTakenByLabel) {
  TStylesFixture F("legacy.xml");
  TStyleResolver& R = *F.Resolver;
  struct Case {
    const char* Key;
    const char* Expected;  // forward map
  };
  for (const Case& C : {
           Case{"quote", ""},                                           // exactly the legacy shape
           Case{"theorem", ""},                                         // "$ID/" BasedOn, no own attribute
           Case{"section", "ParagraphStyle/WEZL section"},              // an extra SpaceBefore
           Case{"listitem", "ParagraphStyle/WEZL listitem"},            // the wrong list type
           Case{"proof", "ParagraphStyle/WEZL proof"},                  // NextStyle elsewhere
           Case{"verbatim", "ParagraphStyle/WEZL verbatim"},            // a child besides Properties
           Case{"caption", "ParagraphStyle/WEZL caption"},              // inside a group
           Case{"epigraph", "ParagraphStyle/WEZL epigraph"},            // a second label value
       }) {
    EXPECT_EQ(R.ParagraphStyleFor(C.Key), C.Expected) << C.Key;
  }
  EXPECT_EQ(R.CharacterStyleFor("t"), "");
  EXPECT_EQ(R.CharacterStyleFor("b"), "CharacterStyle/WEZL b");  // only t styles can be legacy
  // Legacy styles still map back.
  EXPECT_EQ(R.ReverseParagraph("ParagraphStyle/WEZL quote"), "quote");
  EXPECT_EQ(R.ReverseCharacter("CharacterStyle/WEZL t"), "t");
}

TEST(IdmlStyles, StylesWithoutRootGroupsIndexNothing) {
  TXmlDocument Doc = ParseXmlText("<idPkg:Styles xmlns:idPkg='x'><RootCellStyleGroup Self='c'/></idPkg:Styles>");
  TStrings Log;
  TStyleResolver R(Doc, "", &Log);
  EXPECT_TRUE(R.Entries().empty());
  EXPECT_EQ(R.BodyBase(), "");
  for (const TStyleKeyDefaults& Format : CharacterFormats) EXPECT_EQ(R.CharacterStyleFor(std::string(Format.Key)), "");
  EXPECT_TRUE(Log.Lines().empty());
}

TEST(IdmlStyles, BadStyleIdentityFailsTheIndex) {
  struct Case {
    const char* Xml;
    const char* Message;
  };
  for (const Case& C : {
           Case{"<S><RootParagraphStyleGroup><ParagraphStyle Name='x'/></RootParagraphStyleGroup></S>",
                "ParagraphStyle without Self in Styles.xml"},
           Case{"<S><RootCharacterStyleGroup><CharacterStyle Self='' Name='x'/></RootCharacterStyleGroup></S>",
                "CharacterStyle without Self in Styles.xml"},
           Case{"<S><RootCharacterStyleGroup><CharacterStyle Self='A'/></RootCharacterStyleGroup>"
                "<RootParagraphStyleGroup><ParagraphStyleGroup Name='g'><ParagraphStyle Self='A'/>"
                "</ParagraphStyleGroup></RootParagraphStyleGroup></S>",
                "Duplicate style Self in Styles.xml: A"},
       }) {
    TXmlDocument Doc = ParseXmlText(C.Xml);
    try {
      TStyleResolver R(Doc, "", nullptr);
      ADD_FAILURE() << C.Xml;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

// Chains against chains.xml: each broken reference ends the chain with its
// message, logged once per resolver.
TEST(IdmlStyles, ChainsAndTheirMessages) {
  TStylesFixture F("chains.xml");
  TStyleResolver& R = *F.Resolver;
  struct Case {
    const char* Self;
    const char* Kind;
    std::vector<std::string> Chain;
    const char* Message;  // "" for none
  };
  const Case Cases[] = {
      {"ParagraphStyle/A", "ParagraphStyle", {"ParagraphStyle/A", "ParagraphStyle/B"},
       "Cycle in style inheritance at ParagraphStyle/A"},
      {"ParagraphStyle/G", "ParagraphStyle", {"ParagraphStyle/G"}, "Cycle in style inheritance at ParagraphStyle/G"},
      {"ParagraphStyle/C", "ParagraphStyle", {"ParagraphStyle/C"},
       "Missing style reference ParagraphStyle/Gone (from ParagraphStyle/C)."},
      {"ParagraphStyle/D", "ParagraphStyle", {"ParagraphStyle/D"},
       "Invalid style reference CharacterStyle/X for ParagraphStyle/D (expected ParagraphStyle)."},
      {"ParagraphStyle/A", "CharacterStyle", {},
       "Invalid style reference ParagraphStyle/A for ParagraphStyle/A (expected CharacterStyle)."},
      // The BasedOn attribute wins over Properties/BasedOn; "$ID/" is given the kind.
      {"ParagraphStyle/E", "ParagraphStyle",
       {"ParagraphStyle/E", "ParagraphStyle/F", "ParagraphStyle/$ID/NormalParagraphStyle"}, ""},
      {"CharacterStyle/X", "", {"CharacterStyle/X"}, ""},
      {"", "ParagraphStyle", {}, ""},
  };
  for (int Round = 0; Round < 2; ++Round) {
    for (const Case& C : Cases) {
      const size_t Mark = F.Log.Lines().size();
      EXPECT_EQ(Ids(R.StyleChain(C.Self, C.Kind)), C.Chain) << C.Self << " as " << C.Kind;
      std::vector<std::string> Expected;
      if (Round == 0 && *C.Message) Expected.push_back(C.Message);
      EXPECT_EQ(F.LinesSince(Mark), Expected) << C.Self << " round " << Round;
    }
  }
}

TEST(IdmlStyles, OneTimeMessagesArePerResolver) {
  TStylesFixture F("chains.xml");
  const std::string Missing = "Missing style reference ParagraphStyle/Gone (from ParagraphStyle/C).";
  F.Resolver->StyleChain("ParagraphStyle/C", "ParagraphStyle");
  F.Resolver->ReportOnce(Missing);
  EXPECT_EQ(F.Logged(Missing), 1);
  TStyleResolver Second(F.Doc, "", &F.Log);
  Second.StyleChain("ParagraphStyle/C", "ParagraphStyle");
  EXPECT_EQ(F.Logged(Missing), 2);
  // Without a log nothing is remembered either.
  TStyleResolver Silent(F.Doc, "", nullptr);
  Silent.ReportOnce(Missing);
  EXPECT_EQ(F.Logged(Missing), 2);
}

// A chain handed out stays usable after the index has grown.
TEST(IdmlStyles, ChainOutlivesLaterIndexing) {
  TStylesFixture F("grid.xml");
  TStyleChain Chain = F.Resolver->StyleChain("ParagraphStyle/Shared", "ParagraphStyle");
  ASSERT_EQ(Chain.size(), 1u);
  TXmlDocument Story = LoadStylesFixture("grid-story.xml");
  F.Resolver->GridStyleAttr(FindCase(Story, "head"), "CellStyle", "FillColor");
  ASSERT_NE(F.Resolver->FindEntry("CellStyle/Head"), nullptr);
  EXPECT_EQ(Chain[0]->Id, "ParagraphStyle/Shared");
  EXPECT_EQ(Chain[0]->Kind, "ParagraphStyle");
}
