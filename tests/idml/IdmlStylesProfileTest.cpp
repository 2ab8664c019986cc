// The style profile (styles.ini): candidate lists per role and format, face
// names, options and the legacy-style switches.
#include <gtest/gtest.h>

#include "foundation/OvrantErrors.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

namespace {

struct TMappingCase {
  const char* Fixture;
  const char* Profile;
  char Kind;  // 'P' paragraph role, 'C' character format
  const char* Key;
  const char* Expected;  // the forward map's Self, "" when unmapped
  const char* Message;   // a line that must have been logged once, or ""
};

void CheckMappings(std::initializer_list<TMappingCase> Cases) {
  for (const TMappingCase& C : Cases) {
    TStylesFixture F(C.Fixture, C.Profile);
    const std::string Got =
        C.Kind == 'P' ? F.Resolver->ParagraphStyleFor(C.Key) : F.Resolver->CharacterStyleFor(C.Key);
    EXPECT_EQ(Got, C.Expected) << C.Fixture << " with [" << C.Profile << "] for " << C.Key;
    if (*C.Message) {
      EXPECT_EQ(F.Logged(C.Message), 1) << C.Profile << " should log " << C.Message;
    }
  }
}

}  // namespace

TEST(IdmlStylesProfile, CandidateListsFromTheProfile) {
  CheckMappings({
      // Blanks around names and "|" are trimmed; the first candidate found wins.
      {"candidates.xml", "[Paragraph]\nsection =  Heading 1 | Titel \n", 'P', "section", "ParagraphStyle/Heading 1", ""},
      {"candidates.xml", "[Paragraph]\nsection = Missing | | Titel\n", 'P', "section", "ParagraphStyle/Titel", ""},
      // A key that is present but empty lists no candidate at all.
      {"candidates.xml", "[Paragraph]\nsection =\n", 'P', "section", "", ""},
      // Section and key names match regardless of case.
      {"candidates.xml", "[paragraph]\nSUBSECTION = Text::Inner::Note\n", 'P', "subsection",
       "ParagraphStyle/Text%3aInner%3aNote", ""},
      {"candidates.xml", "[Paragraph]\ntitle = ::Body | ::Titel\n", 'P', "title", "ParagraphStyle/Titel", ""},
      // "@" names an exact Self of the kind being mapped.
      {"candidates.xml", "[Paragraph]\nquote = @CharacterStyle/Strong | @Quote | @ParagraphStyle/Quote\n", 'P',
       "quote", "ParagraphStyle/Quote", ""},
      {"candidates.xml", "[Character]\ni = Emph::Italic\n", 'C', "i", "CharacterStyle/Emph%3aItalic", ""},
      {"candidates.xml", "[Character]\nbu = Bold\n", 'C', "bu", "CharacterStyle/Strong", ""},
      // One style reached for two keys serves both, but maps back to "?".
      {"candidates.xml", "[Paragraph]\nsection = @ParagraphStyle/Heading 1\nsubsection = Heading 1\n", 'P',
       "subsection", "ParagraphStyle/Heading 1",
       "Ambiguous semantic mapping for ParagraphStyle/Heading 1. Check styles.ini."},
      // main_text is refused for any role but body.
      {"labels.xml", "[Paragraph]\nsection = ::main_text\n", 'P', "section", "ParagraphStyle/Sec",
       "main_text is reserved for body paragraphs. Skipped conflicting mapping for section."},
  });
}

TEST(IdmlStylesProfile, BodyFromTheProfile) {
  TStylesFixture F("candidates.xml", "[Paragraph]\nbody = Text::Body\n");
  EXPECT_EQ(F.Resolver->BodyBase(), "ParagraphStyle/Text%3aBody");
  EXPECT_EQ(F.Resolver->ReverseParagraph("ParagraphStyle/Text%3aBody"), "body");
  EXPECT_EQ(F.Resolver->ReverseParagraph("ParagraphStyle/$ID/NormalParagraphStyle"), "");
  // The basic paragraph style is now unmapped; it is still body, silently.
  EXPECT_EQ(F.Resolver->RoleOf("ParagraphStyle/$ID/NormalParagraphStyle"), "body");
  EXPECT_EQ(F.Log.Lines(), std::vector<std::string>{"Ambiguous style candidate \"Italic\" in CharacterStyle. Use "
                                                    "Group::Name or @exact Self in styles.ini."});
}

// UpgradeLegacyStyles is a Boolean read as an integer, decimal or "0x"
// hexadecimal; other text leaves the default (on).
TEST(IdmlStylesProfile, LegacySwitches) {
  CheckMappings({
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0\n", 'P', "quote", "ParagraphStyle/WEZL quote", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0\n", 'P', "theorem", "ParagraphStyle/WEZL theorem", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0\n", 'C', "t", "CharacterStyle/WEZL t", ""},
      {"legacy.xml", "[generated]\nupgradelegacystyles=0x0\n", 'P', "quote", "ParagraphStyle/WEZL quote", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0X00\n", 'P', "quote", "ParagraphStyle/WEZL quote", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0x1\n", 'P', "quote", "", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=7\n", 'P', "quote", "", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=no\n", 'P', "quote", "", ""},
      {"legacy.xml", "[Generated]\nUpgradeLegacyStyles=0x\n", 'P', "quote", "", ""},
      // Without a code font no typewriter style counts as generated.
      {"legacy.xml", "[Generated]\nCodeFont=  \n", 'C', "t", "CharacterStyle/WEZL t", ""},
      {"legacy.xml", "[Generated]\nCodeFont=  \n", 'P', "quote", "", ""},
  });
}

TEST(IdmlStylesProfile, FaceNamesFromTheProfile) {
  struct Case {
    const char* Profile;
    const char* Range;
    const char* Format;
  };
  for (const Case& C : {
           Case{"[Faces]\nb = Semibold Condensed\n", "cond", "b"},
           Case{"[Faces]\nb = Semibold Condensed\n", "semibold", "b"},
           Case{"[Faces]\nbi = Semibold Condensed\n", "cond-em", "bi"},
           // The profile's name comes first: "Roman" can mean italic.
           Case{"[Faces]\ni = Roman\n", "plain-em", "i"},
           Case{"", "cond", ""},
       }) {
    TStylesFixture F("faces.xml", C.Profile);
    TXmlDocument Story = LoadStylesFixture("faces-story.xml");
    TXmlNode Run = FindCase(Story, C.Range);
    EXPECT_EQ(F.Resolver->RangeFormat(Run, F.Resolver->RangeFormat(Run.parent(), "")), C.Format)
        << C.Profile << " " << C.Range;
  }
}

TEST(IdmlStylesProfile, NumberingOption) {
  struct Case {
    const char* Profile;
    bool Template;
  };
  for (const Case& C : {Case{"", false}, Case{"[Options]\nNumbering = template \n", true},
                        Case{"[OPTIONS]\nnumbering=Template\n", true}, Case{"[Options]\nNumbering=Source\n", false},
                        Case{"[Options]\nNumbering=Templates\n", false}}) {
    TStylesFixture F("roles.xml", C.Profile);
    EXPECT_EQ(F.Resolver->PreferTemplateNumbering(), C.Template) << C.Profile;
  }
}

TEST(IdmlStylesProfile, MissingProfileMeansDefaultsAndAnUnreadableOneFails) {
  TempDir Dir;
  TXmlDocument Doc = LoadStylesFixture("candidates.xml");
  TStyleResolver Missing(Doc, (Dir / "absent.ini").string(), nullptr);
  EXPECT_EQ(Missing.ParagraphStyleFor("section"), "ParagraphStyle/Heading 1");

  const auto Bad = Dir / "bad.ini";
  WriteAllBytes(Bad, {'[', 'P', ']', '\n', 's', '=', 0xC3, '\n'});
  EXPECT_THROW(TStyleResolver(Doc, Bad.string(), nullptr), Exception);
}
