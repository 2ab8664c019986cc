// Creation of missing styles: names and Selfs, bases, labels, neutral
// matching, built-in defaults and root groups, each checked in the saved
// Styles XML.
#include <gtest/gtest.h>

#include "foundation/OvrantErrors.h"
#include "idml/IdmlStylesText.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;
using lumovar::styles::FirstChildElement;
using lumovar::styles::NextSiblingElement;

namespace {

// The reserved neutral character style, with just a Self and a Name. Documents that hold it spare
// the resolver from making one; the missing-group tests leave it out and expect the resolver to
// write the same two attributes itself.
const std::string kNoCharacter =
    "<CharacterStyle Self='CharacterStyle/$ID/[No character style]' Name='$ID/[No character style]'/>";
const std::string kNoParagraph =
    "<ParagraphStyle Self='ParagraphStyle/$ID/[No paragraph style]' Name='$ID/[No paragraph style]'/>";
// BasedOn has type string here because it gives a reserved $ID/ name. A base that is an ordinary
// style is written with type object and its full Self, and the tests below tell the two forms
// apart.
const std::string kNormal =
    "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'>"
    "<Properties><BasedOn type='string'>$ID/[No paragraph style]</BasedOn></Properties></ParagraphStyle>";

// A Styles document with the given content of the two root groups.
TXmlDocument Styles(const std::string& Character, const std::string& Paragraph) {
  // The content is pasted into the XML as it stands, so it must be well formed and already
  // escaped. Both root groups are written even when their content is empty; tests of missing
  // groups therefore write out their own XML.
  return ParseXmlText("<idPkg:Styles xmlns:idPkg='http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging'>"
                      "<RootCharacterStyleGroup Self='u1'>" + Character + "</RootCharacterStyleGroup>"
                      "<RootParagraphStyleGroup Self='u2'>" + Paragraph + "</RootParagraphStyleGroup></idPkg:Styles>");
}

TXmlDocument Template(const std::string& Paragraph = std::string()) {
  // With this content main_text is based on NormalParagraphStyle. Passing a style named Body
  // changes that under the default profile, since the profile's body style comes first.
  return Styles(kNoCharacter, kNoParagraph + kNormal + Paragraph);
}

// What a created style looks like once saved: its attributes (but Self),
// Properties children and label.
struct TSavedStyle {
  std::string Name;
  // "object" when BasedOn holds the Self of a style, "string" when it holds a reserved $ID/ name.
  std::string BasedOnType;
  std::string BasedOn;
  std::string Label;
  // A handle into the document given to SavedStyle, not a copy, so that document must outlive this
  // struct.
  TXmlNode Node;
};

// Meant for styles the resolver has created: the check of the label key below fails for a template
// style that has no semantic label. The checks don't stop the test, so later comparisons still run
// on whatever was read.
TSavedStyle SavedStyle(const TXmlDocument& Back, const std::string& Self) {
  TSavedStyle S;
  S.Node = BySelf(Back, Self);
  EXPECT_TRUE(IsNode(S.Node)) << Self;
  S.Name = GetAttr(S.Node, "Name");
  const TXmlNode BasedOn = FindChild(FindChild(S.Node, "Properties"), "BasedOn");
  S.BasedOnType = GetAttr(BasedOn, "type");
  S.BasedOn = GetNodeText(BasedOn);
  const TXmlNode Pair = FindChild(FindChild(FindChild(S.Node, "Properties"), "Label"), "KeyValuePair");
  EXPECT_EQ(GetAttr(Pair, "Key"), "wezlml.semantic.v1");
  S.Label = GetAttr(Pair, "Value");
  return S;
}

// The names of a node's attributes, in order.
std::vector<std::string> AttributeNames(const TXmlNode& Node) {
  // Comparing the whole list shows what is absent as well as what is there: Self, Name, Underline
  // means that no FontStyle was written.
  std::vector<std::string> Names;
  for (const pugi::xml_attribute& A : Node.attributes()) Names.push_back(A.name());
  return Names;
}

// The log line for one new style. Key is the lower-case role or format, without any number the
// name took on: "Created ParagraphStyle/main_text for body."
std::string Created(const std::string& Self, const std::string& Key) { return "Created " + Self + " for " + Key + "."; }

}  // namespace

// main_text is made on the first paragraph that needs it, based on the
// profile's body style, else the basic paragraph style, else a created
// neutral paragraph style.
TEST(IdmlStylesCreate, MainTextAndSectionOnATemplateWithoutMainText) {
  struct Case {
    const char* Name;
    // Moved into the fixture, which is why the array and the loop variable are not const and each
    // case can run just once.
    TXmlDocument Doc;
    std::string Profile;
    std::string BaseType;
    // The expected text of BasedOn: a Self when BaseType is object, a $ID/ name when it is string.
    std::string BaseText;
  };
  // Each case takes away the better base. The first has a Body style, the second names a body
  // style that doesn't exist, and the third has no paragraph styles, so even the neutral one must
  // be made.
  Case Cases[] = {
      {"profile body", Template("<ParagraphStyle Self='ParagraphStyle/Body' Name='Body'/>"), "", "object",
       "ParagraphStyle/Body"},
      {"basic style", Template(), "[Paragraph]\nbody=Nowhere\n", "object", "ParagraphStyle/$ID/NormalParagraphStyle"},
      {"neutral", Styles(kNoCharacter, ""), "", "string", "$ID/[No paragraph style]"},
  };
  for (Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TStylesFixture F(std::move(C.Doc), C.Profile);
    // Counted after the fixture is built, so lines logged while setting up stay out of the
    // comparison.
    const size_t Mark = F.Log.Lines().size();
    // One call makes two styles: section is based on main_text, so main_text has to exist first.
    // The order of the log lines below depends on this.
    const std::string Section = F.Resolver->Para("section");
    EXPECT_EQ(Section, "ParagraphStyle/WEZL section");
    // The log names the base by its Self in every case, while the XML holds a bare name for the
    // neutral style. Putting "ParagraphStyle/" before $ID/[No paragraph style] gives the logged
    // form.
    const std::string Base = C.BaseType == "string" ? "ParagraphStyle/" + C.BaseText : C.BaseText;
    // The full list is compared, so an extra line fails too. In the neutral case this also shows
    // that the neutral paragraph style is made without a line of its own.
    EXPECT_EQ(F.LinesSince(Mark),
              (std::vector<std::string>{Created("ParagraphStyle/main_text", "body"),
                                        "OK | IDML main_text | ParagraphStyle/main_text | BasedOn=" + Base,
                                        Created(Section, "section")}));

    const TXmlDocument Back = Saved(F.Doc);
    const TSavedStyle Main = SavedStyle(Back, "ParagraphStyle/main_text");
    EXPECT_EQ(Main.Name, "main_text");
    EXPECT_EQ(Main.BasedOnType, C.BaseType);
    EXPECT_EQ(Main.BasedOn, C.BaseText);
    EXPECT_EQ(Main.Label, "body");
    // Body text is followed by body text, so main_text names itself as its next style.
    EXPECT_EQ(GetAttr(Main.Node, "NextStyle"), "ParagraphStyle/main_text");
    const TSavedStyle Head = SavedStyle(Back, Section);
    EXPECT_EQ(Head.Name, "WEZL section");
    EXPECT_EQ(Head.BasedOnType, "object");
    EXPECT_EQ(Head.BasedOn, "ParagraphStyle/main_text");
    EXPECT_EQ(Head.Label, "section");
    // Created styles stand directly in the root group, after the others.
    EXPECT_EQ(GetLocalName(Head.Node.parent()), "RootParagraphStyleGroup");
    // Both handles come from the same saved document, so equality means the very same element.
    // section is last because main_text was made before it.
    EXPECT_EQ(Head.Node, Head.Node.parent().last_child());

    // The next conversion over the saved document finds them again.
    TStylesFixture Again(Saved(F.Doc), C.Profile);
    // The lookups come before the call to Para, so their answers can come just from the saved
    // document and not from a style this second resolver has made.
    EXPECT_EQ(Again.Resolver->ParagraphStyleFor("body"), "ParagraphStyle/main_text");
    EXPECT_EQ(Again.Resolver->ParagraphStyleFor("section"), Section);
    EXPECT_EQ(Again.Resolver->RoleOf(Section), "section");
    EXPECT_EQ(Again.Resolver->Para("section"), Section);
    EXPECT_EQ(Again.Logged(Created(Section, "section")), 0);
  }
}

TEST(IdmlStylesCreate, RolesAreCreatedOnceAndCompareInLowerCase) {
  TStylesFixture F(Template());
  TStyleResolver& R = *F.Resolver;
  // Asked for first in mixed case, so that a style keyed or logged under the spelling of the
  // caller would show up in the checks below.
  const std::string Self = R.Para("Section");
  EXPECT_EQ(R.Para("section"), Self);
  EXPECT_EQ(R.Para("SECTION"), Self);
  EXPECT_EQ(F.Logged(Created(Self, "section")), 1);
  EXPECT_EQ(R.ReverseParagraph(Self), "section");
  EXPECT_EQ(R.FindEntry(Self)->ForwardRole, "section");
  // No source typography was configured, so the style carries built-in defaults and is not marked
  // as having its own.
  EXPECT_FALSE(R.FindEntry(Self)->OwnSource);
  // Roles are lowered but not trimmed, so "Body " with its blank is unknown. An empty role is an
  // error as well, unlike an empty character format, which gives the neutral style.
  for (const char* Role : {"chapterx", "Body ", ""}) {
    try {
      R.Para(Role);
      ADD_FAILURE() << Role;
    } catch (const EConvertError& E) {
      // The message quotes the role exactly as it was passed, blank included.
      EXPECT_EQ(E.Message(), std::string("Unknown paragraph role \"") + Role + "\"");
    }
  }
  // Every role can be created, each under its own name.
  for (const TStyleKeyDefaults& Role : ParagraphRoles) {
    // Inside this loop the variable hides the helper function of the same name. section already
    // exists from the calls above and is returned again under its first name.
    const std::string Created = R.Para(std::string(Role.Key));
    EXPECT_EQ(Created, Role.Key == "body" ? "ParagraphStyle/main_text" : "ParagraphStyle/WEZL " + std::string(Role.Key));
  }
}

// A name taken in the root group, or a Self taken by any element, moves the
// new style on to " 2", " 3" ...; body keeps its name while it is free.
TEST(IdmlStylesCreate, NamesAndSelfsOnAClash) {
  struct Case {
    const char* Name;
    std::string Paragraph;
    const char* Role;
    // Kept apart from StyleName because the two can differ: when the Self of main_text is taken,
    // body gets the Self "ParagraphStyle/WEZL main_text 2" but is still named main_text.
    const char* Self;
    const char* StyleName;
  };
  // The number rises until both the name and the Self are free. In "two taken", "WEZL quote 2" is
  // passed over for its name alone, as its Self is ParagraphStyle/Q2, so the result is 3. Names
  // inside a subgroup don't count, but Selfs inside one do.
  const Case Cases[] = {
      {"name in root group", "<ParagraphStyle Self='ParagraphStyle/Old' Name='WEZL section'/>", "section",
       "ParagraphStyle/WEZL section 2", "WEZL section 2"},
      {"name and Self taken", "<ParagraphStyle Self='ParagraphStyle/WEZL section' Name='WEZL section'/>", "section",
       "ParagraphStyle/WEZL section 2", "WEZL section 2"},
      {"two taken", "<ParagraphStyle Self='ParagraphStyle/WEZL quote' Name='WEZL quote'/>"
                    "<ParagraphStyle Self='ParagraphStyle/Q2' Name='WEZL quote 2'/>",
       "quote", "ParagraphStyle/WEZL quote 3", "WEZL quote 3"},
      {"name in a group is free", "<ParagraphStyleGroup Self='g' Name='G'>"
                                  "<ParagraphStyle Self='ParagraphStyle/G%3aWEZL quote' Name='WEZL quote'/>"
                                  "</ParagraphStyleGroup>",
       "quote", "ParagraphStyle/WEZL quote", "WEZL quote"},
      {"Self of a style in a group", "<ParagraphStyleGroup Self='g' Name='G'>"
                                     "<ParagraphStyle Self='ParagraphStyle/WEZL quote' Name='Quoted'/>"
                                     "</ParagraphStyleGroup>",
       "quote", "ParagraphStyle/WEZL quote 2", "WEZL quote 2"},
      {"body Self taken", "<ParagraphStyleGroup Self='g' Name='G'>"
                          "<ParagraphStyle Self='ParagraphStyle/main_text' Name='Text'/></ParagraphStyleGroup>",
       "body", "ParagraphStyle/WEZL main_text 2", "main_text"},
      {"body Selfs taken twice", "<ParagraphStyle Self='ParagraphStyle/main_text' Name='Text'/>"
                                 "<ParagraphStyle Self='ParagraphStyle/WEZL main_text 2' Name='Text 2'/>",
       "body", "ParagraphStyle/WEZL main_text 3", "main_text"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TStylesFixture F(Template(C.Paragraph));
    EXPECT_EQ(F.Resolver->Para(C.Role), C.Self);
    const TXmlDocument Back = Saved(F.Doc);
    EXPECT_EQ(SavedStyle(Back, C.Self).Name, C.StyleName);
    // The label holds the plain role, without the number, so a renamed style still maps back to
    // its role.
    EXPECT_EQ(SavedStyle(Back, C.Self).Label, C.Role);
  }
  // Any element's Self counts, whatever it is, quotes and all.
  TXmlDocument Doc = Template();
  // An element of quite another kind holds the Self that format b would get, which forces the step
  // to " 2".
  TXmlNode Toc = AddChild(Doc.DocumentElement(), "TOCStyle");
  SetAttr(Toc, "Self", "CharacterStyle/WEZL b");
  // This value starts like the next candidate but goes on with both kinds of quote. It must not
  // count as a match, so "CharacterStyle/WEZL b 2" is still free.
  SetAttr(AddChild(Doc.DocumentElement(), "TOCStyle"), "Self", "CharacterStyle/WEZL b 2\"'");
  TStylesFixture F(std::move(Doc));
  EXPECT_EQ(F.Resolver->CharStyle("b"), "CharacterStyle/WEZL b 2");
}

// A format is a set of letters in any order and case, and its style writes just what it adds to a
// simpler one. The calls come first and the saved styles are checked afterwards, because one call
// may make several styles.
TEST(IdmlStylesCreate, CharacterStylesBuildOnSimplerOnes) {
  TStylesFixture F(Template());
  TStyleResolver& R = *F.Resolver;
  // Underline on top of the face: WEZL b first, then WEZL bu with only the underline.
  EXPECT_EQ(R.CharStyle("ub"), "CharacterStyle/WEZL bu");
  // Typewriter faces on top of the code font.
  EXPECT_EQ(R.CharStyle("TB"), "CharacterStyle/WEZL bt");
  // bt exists by now, so this style is based on it and adds nothing but the underline.
  EXPECT_EQ(R.CharStyle("but"), "CharacterStyle/WEZL but");
  EXPECT_EQ(R.CharStyle("bi"), "CharacterStyle/WEZL bi");
  EXPECT_EQ(R.CharStyle("bu"), "CharacterStyle/WEZL bu");
  // The empty format means no formatting and is answered with the neutral style itself.
  EXPECT_EQ(R.CharStyle(""), "CharacterStyle/$ID/[No character style]");
  EXPECT_THROW(R.CharStyle("bx"), EConvertError);

  struct Case {
    const char* Self;
    const char* BasedOnType;
    const char* BasedOn;
    // All attributes in the order written, Self and Name included.
    std::vector<std::string> Attributes;
    const char* FontStyle;
    // Empty when the style has no AppliedFont of its own. bt is such a case: it takes Courier New
    // from its base t.
    const char* Font;
  };
  // bt writes FontStyle because Bold differs from the Regular of t, but doesn't repeat the font.
  // bi is based on the neutral style and not on b, since "Bold Italic" is one face and replaces
  // "Bold" rather than adding to it.
  const Case Cases[] = {
      {"CharacterStyle/WEZL b", "string", "$ID/[No character style]", {"Self", "Name", "FontStyle"}, "Bold", ""},
      {"CharacterStyle/WEZL bu", "object", "CharacterStyle/WEZL b", {"Self", "Name", "Underline"}, "", ""},
      {"CharacterStyle/WEZL t", "string", "$ID/[No character style]", {"Self", "Name", "FontStyle"}, "Regular",
       "Courier New"},
      {"CharacterStyle/WEZL bt", "object", "CharacterStyle/WEZL t", {"Self", "Name", "FontStyle"}, "Bold", ""},
      {"CharacterStyle/WEZL but", "object", "CharacterStyle/WEZL bt", {"Self", "Name", "Underline"}, "", ""},
      {"CharacterStyle/WEZL bi", "string", "$ID/[No character style]", {"Self", "Name", "FontStyle"}, "Bold Italic",
       ""},
  };
  const TXmlDocument Back = Saved(F.Doc);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Self);
    const TSavedStyle S = SavedStyle(Back, C.Self);
    EXPECT_EQ(S.BasedOnType, C.BasedOnType);
    EXPECT_EQ(S.BasedOn, C.BasedOn);
    EXPECT_EQ(AttributeNames(S.Node), C.Attributes);
    EXPECT_EQ(GetAttr(S.Node, "FontStyle"), C.FontStyle);
    EXPECT_EQ(PropertyText(S.Node, "AppliedFont"), C.Font);
    // The saved label and both directions of the resolver's map must agree: bu leads to WEZL bu
    // and WEZL bu leads back to bu.
    EXPECT_EQ(S.Label, R.ReverseCharacter(C.Self));
    EXPECT_EQ(R.CharacterStyleFor(S.Label), C.Self);
  }
  EXPECT_EQ(GetAttr(SavedStyle(Back, "CharacterStyle/WEZL bu").Node, "Underline"), "true");
  // Each format once.
  EXPECT_EQ(F.Logged(Created("CharacterStyle/WEZL t", "t")), 1);
  // Neither b nor t was asked for by itself in this test. They were made as bases of bu and bt,
  // and later formats reuse them.
  EXPECT_EQ(F.Logged(Created("CharacterStyle/WEZL b", "b")), 1);

  // The next conversion maps every created format back.
  TStylesFixture Again(Saved(F.Doc));
  // Nothing has been created by this resolver yet, so these answers come from reading the saved
  // styles.
  for (const char* Fmt : {"b", "bu", "t", "bt", "but", "bi"}) {
    EXPECT_EQ(Again.Resolver->CharacterStyleFor(Fmt), "CharacterStyle/WEZL " + std::string(Fmt));
    EXPECT_EQ(Again.Resolver->FormatOf("CharacterStyle/WEZL " + std::string(Fmt)), Fmt);
  }
}

// Faces and the code font from the profile (trimmed); a face left empty is
// reported once; with source typography the mono family's faces.
TEST(IdmlStylesCreate, FacesAndCodeFontFromProfileAndSource) {
  {
    TStylesFixture F(Template(), "[Faces]\nb= Heavy \nbi=  Black Italic  \ni=\n"
                                 "[Generated]\nCodeFont= Fira Code \nCodeFace= Light \n");
    TStyleResolver& R = *F.Resolver;
    R.CharStyle("b");
    R.CharStyle("bi");
    R.CharStyle("i");
    // it needs the italic face as well as i does, yet the message for i must be logged just once.
    R.CharStyle("it");
    R.CharStyle("t");
    const std::string Section = R.Para("section");
    const TXmlDocument Back = Saved(F.Doc);
    EXPECT_EQ(GetAttr(BySelf(Back, "CharacterStyle/WEZL b"), "FontStyle"), "Heavy");
    EXPECT_EQ(GetAttr(BySelf(Back, "CharacterStyle/WEZL bi"), "FontStyle"), "Black Italic");
    // Without a face the attribute is left out, not written empty. HasAttr is needed here because
    // GetAttr gives an empty text in both cases.
    EXPECT_FALSE(HasAttr(BySelf(Back, "CharacterStyle/WEZL i"), "FontStyle"));
    EXPECT_EQ(F.Logged("No face configured for i. Set a matching template style."), 1);
    EXPECT_EQ(PropertyText(BySelf(Back, "CharacterStyle/WEZL t"), "AppliedFont"), "Fira Code");
    EXPECT_EQ(GetAttr(BySelf(Back, "CharacterStyle/WEZL t"), "FontStyle"), "Light");
    // Headings take the bold face too.
    EXPECT_EQ(GetAttr(BySelf(Back, Section), "FontStyle"), "Heavy");
  }
  {
    // An empty CodeFont turns the code font off: the style gets neither a font nor the Regular
    // face that goes with the default font.
    TStylesFixture F(Template(), "[Generated]\nCodeFont=\n");
    F.Resolver->CharStyle("t");
    const TXmlDocument Back = Saved(F.Doc);
    const TXmlNode Code = BySelf(Back, "CharacterStyle/WEZL t");
    EXPECT_EQ(PropertyText(Code, "AppliedFont"), "");
    EXPECT_FALSE(HasAttr(Code, "FontStyle"));
  }
  struct Case {
    const char* Mono;
    const char* Fmt;
    // The face expected from the mono family. The row with an empty family and bt is the
    // exception: there the profile's Heavy is expected in place of this value.
    const char* FontStyle;
  };
  // Families name their faces differently: DejaVu Sans Mono calls its upright face Book and its
  // slanted one Oblique, while Inconsolata has Regular and Italic.
  for (const Case& C : {Case{"DejaVu Sans Mono", "bt", "Bold"}, Case{"DejaVu Sans Mono", "it", "Oblique"},
                        Case{"DejaVu Sans Mono", "bit", "Bold Oblique"}, Case{"DejaVu Sans Mono", "t", "Book"},
                        Case{"Inconsolata", "it", "Italic"}, Case{"Inconsolata", "t", "Regular"},
                        Case{"", "bt", "Bold"}, Case{"", "t", "Regular"}}) {
    SCOPED_TRACE(std::string(C.Mono) + " " + C.Fmt);
    TStylesFixture F(Template(), "[Faces]\nb=Heavy\n");
    TXmlDocument Article = ArticleDoc(std::string("texbody='10' texmono='") + C.Mono + "'");
    // Must come before CharStyle, because a style takes its typography at the moment it is
    // created.
    F.Resolver->ConfigureSource(Article.Node());
    const std::string Self = F.Resolver->CharStyle(C.Fmt);
    const TXmlDocument Back = Saved(F.Doc);
    // The mono family's faces win over the profile; without one, the profile's.
    const std::string Expected = std::string(C.Mono).empty() && std::string(C.Fmt) == "bt" ? "Heavy" : C.FontStyle;
    EXPECT_EQ(GetAttr(BySelf(Back, Self), "FontStyle"), Expected);
    // Read from WEZL t whatever the format, since the other typewriter styles are based on it and
    // inherit its font.
    EXPECT_EQ(PropertyText(BySelf(Back, "CharacterStyle/WEZL t"), "AppliedFont"),
              std::string(C.Mono).empty() ? "Courier New" : C.Mono);
    // The mark is set once source typography is configured, even when the source names no mono
    // family.
    EXPECT_TRUE(F.Resolver->FindEntry(Self)->OwnSource);
  }
}

// A template character style that is nothing but the face (or underline) of
// the format serves it as it is, when it is the only one.
TEST(IdmlStylesCreate, NeutralTemplateCharacterStylesAreReused) {
  const std::string Strong =
      "<CharacterStyle Self='CharacterStyle/Strong' Name='Strong' FontStyle='Bold'>"
      "<Properties><BasedOn type='string'>$ID/[No character style]</BasedOn></Properties></CharacterStyle>";
  {
    TStylesFixture F(Styles(kNoCharacter + Strong, kNoParagraph));
    EXPECT_EQ(F.Resolver->CharStyle("b"), "CharacterStyle/Strong");
    EXPECT_EQ(F.Resolver->CharStyle("B"), "CharacterStyle/Strong");
    EXPECT_EQ(F.Resolver->ReverseCharacter("CharacterStyle/Strong"), "");  // the reverse map is not changed
    // Reuse must leave no second bold style behind in the document.
    EXPECT_FALSE(IsNode(BySelf(Saved(F.Doc), "CharacterStyle/WEZL b")));
    EXPECT_EQ(F.Log.Count(), 0);
  }
  {
    // With the option off, the same template gets a style of its own for b although Strong would
    // fit.
    TStylesFixture F(Styles(kNoCharacter + Strong, kNoParagraph), "[Options]\nMatchPureCharacterStyles=0\n");
    EXPECT_EQ(F.Resolver->CharStyle("b"), "CharacterStyle/WEZL b");
  }
  {
    // Must count as just as neutral as Strong: the $ID/ prefix on the face, the shortcut and the
    // Imported flag are ignored. Otherwise Strong would be the single match and be reused, and no
    // message would be logged.
    const std::string Second = "<CharacterStyle Self='CharacterStyle/Heavy' Name='Heavy' FontStyle='$ID/Bold' "
                               "KeyboardShortcut='0 0' Imported='false'/>";
    TStylesFixture F(Styles(kNoCharacter + Strong + Second, kNoParagraph));
    EXPECT_EQ(F.Resolver->CharStyle("b"), "CharacterStyle/WEZL b");
    EXPECT_EQ(F.Logged("Several neutral character styles fit b. Select one by name in styles.ini."), 1);
  }
  // Styles that are more than a face, or not this format's, are not taken.
  struct Case {
    const char* Name;
    const char* Fmt;
    std::string Style;
    // True expects the template's CharacterStyle/X back, false a newly made "WEZL" style.
    bool Reused;
  };
  // Oblique counts as italic and a preview colour is ignored. An extra attribute rules a style out
  // even when it changes nothing, such as Underline='false' on a bold face, and so does a label
  // for another format. For t even a bare style is refused.
  const Case Cases[] = {
      {"underline", "u", "<CharacterStyle Self='CharacterStyle/X' Name='X' Underline='true'/>", true},
      {"bold italic", "bi", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold Italic'/>", true},
      {"preview colour", "i", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Oblique'><Properties>"
                              "<PreviewColor type='enumeration'>Nothing</PreviewColor></Properties></CharacterStyle>",
       true},
      {"colour", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold' FillColor='Color/Red'/>",
       false},
      {"font", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold'><Properties>"
                    "<AppliedFont type='string'>Arial</AppliedFont></Properties></CharacterStyle>",
       false},
      {"based on another", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold'><Properties>"
                                "<BasedOn type='object'>CharacterStyle/Y</BasedOn></Properties></CharacterStyle>"
                                "<CharacterStyle Self='CharacterStyle/Y' Name='Y'/>",
       false},
      {"labelled", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold'><Properties><Label>"
                        "<KeyValuePair Key='wezlml.semantic.v1' Value='i'/></Label></Properties></CharacterStyle>",
       false},
      {"own name", "b", "<CharacterStyle Self='CharacterStyle/X' Name='$ID/X' FontStyle='Bold'/>", false},
      {"unknown face", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Semibold'/>", false},
      {"face for underline", "u", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Regular'/>", false},
      {"underline for bold", "b", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold' "
                                  "Underline='false'/>",
       false},
      {"typewriter", "t", "<CharacterStyle Self='CharacterStyle/X' Name='X'/>", false},
      {"other format", "i", "<CharacterStyle Self='CharacterStyle/X' Name='X' FontStyle='Bold'/>", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TStylesFixture F(Styles(kNoCharacter + C.Style, kNoParagraph));
    const std::string Self = F.Resolver->CharStyle(C.Fmt);
    EXPECT_EQ(Self, C.Reused ? std::string("CharacterStyle/X") : "CharacterStyle/WEZL " + std::string(C.Fmt));
  }
}

// Without source typography a created style gets built-in defaults scaled
// by the body size that the base's chain gives.
TEST(IdmlStylesCreate, BuiltInDefaultsScaledByTheBodySize) {
  struct Case {
    // Kept as text so that empty, non-numeric and out-of-range sizes can be put into the template.
    const char* BodySize;
    const char* Role;
    const char* Attribute;
    // An empty text means that the attribute must not be written, as for the PointSize of
    // listitem.
    const char* Expected;
  };
  // The sizes fit values for a 12 point body multiplied by body/12 and rounded to three decimals:
  // title 24 × 10/12 = 20, section 16 × 10/12 = 13.333, footnote 9 × 10/12 = 7.5. With Big as the
  // source, title is 24 × 16/12 = 32. The list item's negative first line indent cancels its left
  // indent, so the first line starts at the margin.
  const Case Cases[] = {
      {"10", "title", "PointSize", "20"},        {"10", "title", "SpaceAfter", "15"},
      {"10", "title", "Justification", "CenterAlign"}, {"10", "title", "KeepWithNext", "0"},
      {"10", "section", "PointSize", "13.333"},  {"10", "section", "SpaceBefore", "12.5"},
      {"10", "section", "Justification", "LeftAlign"}, {"10", "section", "KeepWithNext", "1"},
      {"10", "section", "AutoLeading", "120"},   {"10", "section", "NextStyle", "ParagraphStyle/main_text"},
      {"10", "section", "FontStyle", "Bold"},    {"10", "section", "Hyphenation", "false"},
      {"10", "section", "KeepAllLinesTogether", "true"}, {"10", "section", "BulletsAndNumberingListType", "NoList"},
      {"10", "section", "FirstLineIndent", "0"}, {"10", "listitem", "LeftIndent", "18"},
      {"10", "listitem", "FirstLineIndent", "-18"}, {"10", "listitem", "SpaceBefore", "0.833"},
      {"10", "listitem", "SpaceAfter", "1.667"}, {"10", "numberitem", "BulletsAndNumberingListType", "NumberedList"},
      {"10", "listitem", "PointSize", ""},       {"10", "quote", "LeftIndent", "10"},
      {"10", "quote", "RightIndent", "10"},      {"10", "quote", "NextStyle", ""},
      {"10", "epigraph", "Justification", "RightAlign"}, {"10", "epigraph", "LeftIndent", "15"},
      {"10", "bibliography", "FirstLineIndent", "-10"}, {"10", "displaymath", "PointSize", ""},
      {"10", "displaymath", "SpaceAfter", "5"},  {"10", "footnote", "PointSize", "7.5"},
      {"10", "footnote", "SpaceBefore", ""},     {"10", "verbatim", "Ligatures", "false"},
      {"10", "verbatim", "LeftIndent", "6.667"}, {"10", "verbatim", "FontStyle", "Regular"},
      {"10", "author", "Hyphenation", "false"},  {"10", "contentsentry", "PointSize", "9.167"},
      {"12", "title", "PointSize", "24"},        {"9", "section", "PointSize", "12"},
      // No usable size on Body: "Nothing" and empty pass on to Big (16);
      // a size that is out of range or no number stops the search at 1.
      {"Nothing", "title", "PointSize", "32"},   {"", "title", "PointSize", "32"},
      {"200", "title", "PointSize", "24"},       {"abc", "title", "PointSize", "24"},
      {"3", "title", "PointSize", "24"},         {"100", "title", "PointSize", "200"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.BodySize) + " " + C.Role + " " + C.Attribute);
    // The size is searched from main_text to Body and on to Big. A usable size on Body must win
    // over the 16 of Big: with 10 on Body title is 20, not 32.
    TStylesFixture F(Template("<ParagraphStyle Self='ParagraphStyle/Big' Name='Big' PointSize='16'/>"
                              "<ParagraphStyle Self='ParagraphStyle/Body' Name='Body' BasedOn='ParagraphStyle/Big' "
                              "PointSize='" + std::string(C.BodySize) + "'/>"));
    const std::string Self = F.Resolver->Para(C.Role);
    // The saved document is a temporary that lasts until the end of this statement. Keeping the
    // node in a variable for later use would leave it pointing into a destroyed document.
    EXPECT_EQ(GetAttr(BySelf(Saved(F.Doc), Self), C.Attribute), C.Expected);
  }
  TStylesFixture F(Template());
  // Nothing in this template gives a body size, so the factor is 1 and chapter gets its unscaled
  // 20 points.
  const std::string Chapter = F.Resolver->Para("chapter");
  const TXmlDocument Back = Saved(F.Doc);
  const TXmlNode Heading = BySelf(Back, Chapter);
  EXPECT_EQ(PropertyText(Heading, "Leading"), "Auto");
  EXPECT_EQ(GetAttr(FindChild(FindChild(Heading, "Properties"), "Leading"), "type"), "enumeration");
  EXPECT_EQ(GetAttr(Heading, "PointSize"), "20");
}

// With source typography the created styles take the role's record and are
// marked as carrying it; styles created before it keep the defaults.
TEST(IdmlStylesCreate, CreatedBeforeAndAfterSourceTypography) {
  TStylesFixture F(Template());
  TStyleResolver& R = *F.Resolver;
  // This call also makes main_text as the base, so main_text too dates from before the source
  // typography and stays unmarked.
  const std::string Before = R.Para("subsection");
  TXmlDocument Article = ArticleDoc("texbody='10' texfont='Palatino'");
  R.ConfigureSource(Article.Node());
  const std::string After = R.Para("section");
  const std::string Verbatim = R.Para("verbatim");
  EXPECT_FALSE(R.FindEntry(Before)->OwnSource);
  EXPECT_FALSE(R.FindEntry("ParagraphStyle/main_text")->OwnSource);
  EXPECT_TRUE(R.FindEntry(After)->OwnSource);
  const TXmlDocument Back = Saved(F.Doc);
  EXPECT_EQ(GetAttr(BySelf(Back, Before), "PointSize"), "14");
  // The built-in default without a body size would be 16, so this value shows that the size came
  // from the source record.
  EXPECT_EQ(GetAttr(BySelf(Back, After), "PointSize"), "14.3462");
  EXPECT_EQ(GetAttr(BySelf(Back, After), "NextStyle"), "ParagraphStyle/main_text");
  // No mono family: the profile's code font, one font only.
  const TXmlNode Code = BySelf(Back, Verbatim);
  EXPECT_EQ(PropertyText(Code, "AppliedFont"), "Courier New");
  // PropertyText gives one text, so it couldn't reveal a second AppliedFont, such as one for the
  // article's Palatino. Counting the elements does.
  EXPECT_EQ(SelectNodes(Code, "Properties/AppliedFont").size(), 1u);
  EXPECT_EQ(GetAttr(Code, "FontStyle"), "Regular");
  EXPECT_EQ(GetAttr(Code, "Ligatures"), "false");
  EXPECT_EQ(GetAttr(Code, "PointSize"), "10");
}

// Root groups that are missing are made where IDML expects them; the neutral
// styles are made in them when needed.
TEST(IdmlStylesCreate, MissingRootGroupsAndNeutralStyles) {
  auto CheckGroup = [](const TXmlNode& Group) {
    const std::string Self = GetAttr(Group, "Self");
    // An ASSERT leaves just this lambda, not the test. It keeps the index checks below from
    // running on a Self of the wrong length.
    ASSERT_EQ(Self.size(), 8u + 36u) << Self;
    EXPECT_EQ(Self.substr(0, 8), "wezlRoot");
    for (size_t I = 8; I < Self.size(); ++I) {
      // The 36 characters after the prefix have the GUID layout 8-4-4-4-12, with dashes at 8, 13,
      // 18 and 23. The prefix of 8 moves these to 16, 21, 26 and 31. The other characters are
      // checked just for not being dashes.
      const bool Dash = I == 16 || I == 21 || I == 26 || I == 31;
      EXPECT_EQ(Self[I] == '-', Dash) << Self;
    }
  };
  {
    // The TOCStyle stands first on purpose: the new character group must go in front of it, not
    // just in front of the paragraph group.
    TStylesFixture F(ParseXmlText("<idPkg:Styles xmlns:idPkg='p'><TOCStyle Self='t'/>"
                                  "<RootParagraphStyleGroup Self='u2'>" + kNoParagraph + kNormal +
                                  "</RootParagraphStyleGroup></idPkg:Styles>"));
    EXPECT_EQ(F.Resolver->CharStyle("b"), "CharacterStyle/WEZL b");
    const TXmlDocument Back = Saved(F.Doc);
    const TXmlNode First = FirstChildElement(Back.DocumentElement());
    EXPECT_EQ(std::string(First.name()), "RootCharacterStyleGroup");
    CheckGroup(First);
    // The neutral style was made first, then the new style, both in the group.
    EXPECT_EQ(GetAttr(First.first_child(), "Self"), "CharacterStyle/$ID/[No character style]");
    EXPECT_EQ(AttributeNames(First.first_child()), (std::vector<std::string>{"Self", "Name"}));
    EXPECT_EQ(GetAttr(First.first_child(), "Name"), "$ID/[No character style]");
    EXPECT_EQ(GetAttr(First.last_child(), "Self"), "CharacterStyle/WEZL b");
  }
  {
    // The cell style group shows that the paragraph group is put in its place between the two and
    // not added at the end.
    TStylesFixture F(ParseXmlText("<idPkg:Styles xmlns:idPkg='p'><RootCharacterStyleGroup Self='u1'>" + kNoCharacter +
                                  "</RootCharacterStyleGroup><RootCellStyleGroup Self='c'/></idPkg:Styles>"));
    EXPECT_EQ(F.Resolver->Para("quote"), "ParagraphStyle/WEZL quote");
    const TXmlDocument Back = Saved(F.Doc);
    std::vector<std::string> Order;
    for (TXmlNode C = FirstChildElement(Back.DocumentElement()); C; C = NextSiblingElement(C)) Order.push_back(C.name());
    EXPECT_EQ(Order, (std::vector<std::string>{"RootCharacterStyleGroup", "RootParagraphStyleGroup",
                                                "RootCellStyleGroup"}));
    const TXmlNode Group = FindChild(Back.DocumentElement(), "RootParagraphStyleGroup");
    CheckGroup(Group);
    EXPECT_EQ(GetAttr(Group.first_child(), "Self"), "ParagraphStyle/$ID/[No paragraph style]");
    // There is no Body and no basic paragraph style here, so main_text falls back to the neutral
    // style that was just made.
    EXPECT_EQ(SavedStyle(Back, "ParagraphStyle/main_text").BasedOnType, "string");
  }
  {
    // A template without styles at all.
    TStylesFixture F(ParseXmlText("<idPkg:Styles xmlns:idPkg='p'/>"));
    // The paragraph group is made first on purpose, so that the character group has to be placed
    // before an existing one.
    F.Resolver->Para("body");
    F.Resolver->CharStyle("i");
    const TXmlDocument Back = Saved(F.Doc);
    // The character group goes first even when made last.
    EXPECT_EQ(std::string(FirstChildElement(Back.DocumentElement()).name()), "RootCharacterStyleGroup");
    EXPECT_EQ(std::string(NextSiblingElement(FirstChildElement(Back.DocumentElement())).name()),
              "RootParagraphStyleGroup");
    // Each new group needs a Self of its own, since Selfs identify elements across the whole
    // document.
    EXPECT_NE(GetAttr(FindChild(Back.DocumentElement(), "RootParagraphStyleGroup"), "Self"),
              GetAttr(FindChild(Back.DocumentElement(), "RootCharacterStyleGroup"), "Self"));
  }
}

// An ordinary style can move on to " 2" when its Self is taken, but a neutral style has one fixed
// Self. When another element holds it the call must fail instead of basing styles on the wrong
// element.
TEST(IdmlStylesCreate, NeutralSelfHeldByAnotherElementFails) {
  struct Case {
    const char* Name;
    std::string Character;
    std::string Paragraph;
    // Chooses the call that needs the neutral style: Para("body") for the paragraph one,
    // CharStyle("") for the character one.
    bool ParagraphRole;
    const char* Self;
  };
  // The kind of element decides, not just the Self: the first holder is a style of the other kind,
  // the second a style group.
  const Case Cases[] = {
      {"paragraph style with the character Self", "",
       "<ParagraphStyle Self='CharacterStyle/$ID/[No character style]' Name='X'/>", false,
       "CharacterStyle/$ID/[No character style]"},
      {"group with the paragraph Self", "", "<ParagraphStyleGroup Self='ParagraphStyle/$ID/[No paragraph style]'/>",
       true, "ParagraphStyle/$ID/[No paragraph style]"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TStylesFixture F(Styles(C.Character, C.Paragraph));
    try {
      // The document has neither a Body nor a basic paragraph style, so body has to fall back to
      // the neutral style and meets the clash.
      if (C.ParagraphRole) F.Resolver->Para("body");
      else F.Resolver->CharStyle("");
      ADD_FAILURE();
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("Reserved style ID belongs to a different element: ") + C.Self);
    }
  }
}
