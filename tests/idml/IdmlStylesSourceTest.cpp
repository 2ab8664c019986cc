// Emulated LaTeX typography: the typography table built from hand-made
// article documents, as it reaches created styles (checked in the saved
// Styles XML) and the local overrides on story ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/OvrantErrors.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

namespace {

// A resolver over source.xml configured from an article with the given root
// attributes.
struct TSourceFixture : TStylesFixture {
  // The base fixture is constructed first and supplies the resolver that the body configures.
  // Article stays a member so that a test can pass the same node again. An article without a
  // usable body size does not make construction fail; it leaves the resolver unconfigured.
  explicit TSourceFixture(const std::string& Attributes) : TStylesFixture("source.xml"), Article(ArticleDoc(Attributes)) {
    Resolver->ConfigureSource(Article.Node());
  }
  // The created style of Role in the saved Styles XML.
  std::string Attribute(const std::string& Role, const std::string& Name) {
    // Para must run before Saved, because the copy shows the document as it stands at that moment
    // and the style may be created by this very call. Reading the copy instead of Doc also proves
    // that the value reaches the written XML.
    const std::string Self = Resolver->Para(Role);
    const TXmlDocument Back = Saved(Doc);
    const TXmlNode Style = BySelf(Back, Self);
    EXPECT_TRUE(IsNode(Style)) << Self;
    // Leading and AppliedFont are elements under Properties, the other values attributes of the
    // style. A test that asks for a further property element has to add its name here, or GetAttr
    // would look for an attribute that is not there.
    return Name == "Leading" || Name == "AppliedFont" ? PropertyText(Style, Name) : GetAttr(Style, Name);
  }
  TXmlDocument Article;
};

// A story with one paragraph range and its character ranges, each marked
// with a Case attribute.
TXmlDocument Story(const std::string& Body) {
  // The root element lets Body hold several sibling ranges, since an XML document has a single top
  // element.
  return ParseXmlText("<Story Self='s'>" + Body + "</Story>");
}

std::string LeadingOf(const TXmlNode& Node) { return PropertyText(Node, "Leading"); }

// A prefix: the tests append the name of the refused attribute, as in kInvalid + "texbody".
const std::string kInvalid = "WARN | Layout | Ignored invalid source dimension ";
const std::string kNoBody = "INFO | Layout | No reliable body size. Keeping template typography.";

}  // namespace

TEST(IdmlStylesSource, FormatPointsWritesAtMostFiveDecimals) {
  struct Case {
    double Value;
    const char* Expected;
  };
  // The factor is 72 / 72.27, from TeX points to PostScript points: 12 * 0.99626400996264 =
  // 11.955168, written as 11.95517. Trailing zeros are dropped, a value that rounds to zero loses
  // its sign, and 0.000006 rounds up to 0.00001. Large numbers are written without an exponent,
  // and NaN and infinity become 0.
  for (const Case& C : {Case{0, "0"}, Case{-0.0, "0"}, Case{12, "12"}, Case{0.5, "0.5"}, Case{-18, "-18"},
                        Case{12 * 0.99626400996264, "11.95517"}, Case{-0.000004, "0"}, Case{0.000006, "0.00001"},
                        Case{24.88 * 0.99626400996264, "24.78705"}, Case{1234567.25, "1234567.25"},
                        Case{1e21, "1000000000000000000000"}, Case{12.0000001, "12"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "0"},
                        Case{std::numeric_limits<double>::infinity(), "0"}}) {
    EXPECT_EQ(TStyleResolver::FormatPoints(C.Value), C.Expected) << C.Value;
  }
}

TEST(IdmlStylesSource, FaceHelpers) {
  struct Case {
    const char* Family;
    const char* Letters;
    const char* Expected;
  };
  // The letters t and u do not change the face: "it" gives Italic and "but" gives Bold. The
  // upright DejaVu face is called Book, and the DejaVu sans families slant as Oblique where the
  // serif has Italic. Family names match regardless of case, and an empty family gives an empty
  // face.
  for (const Case& C : {Case{"", "bi", ""}, Case{"DejaVu Serif", "", "Book"}, Case{"dejavu sans", "", "Book"},
                        Case{"DejaVu Sans Mono", "i", "Oblique"}, Case{"DejaVu Sans", "bi", "Bold Oblique"},
                        Case{"DejaVu Serif", "bi", "Bold Italic"}, Case{"Courier New", "it", "Italic"},
                        Case{"Courier New", "", "Regular"}, Case{"Courier New", "but", "Bold"}}) {
    EXPECT_EQ(TStyleResolver::FaceForFamily(C.Family, C.Letters), C.Expected) << C.Family << " " << C.Letters;
  }
}

// The log line of a plain article with the DejaVu Serif main family and
// nothing else: class size 10 from the body size, the class leading.
TEST(IdmlStylesSource, LogLineOfAnArticleWithBodyTen) {
  // With no texsize or texleading, body size 10 selects the class leading of 12 TeX points, which
  // is 11.95517 bp. The absent indent and paragraph skip are logged as 0.
  TSourceFixture F("texbody='10' texfont='DejaVu Serif'");
  ASSERT_TRUE(F.Resolver->SourceConfigured());
  EXPECT_EQ(F.Logged("OK | Source typography | DejaVu Serif Book | body=10 bp | leading=11.95517 bp | "
                     "indent=0 bp | parskip=0 bp"),
            1);
  EXPECT_EQ(F.Attribute("body", "FontStyle"), "Book");
  EXPECT_EQ(F.Attribute("body", "AppliedFont"), "DejaVu Serif");
}

// The body size decides whether anything is configured; values that are no
// number or out of range are reported once, absent ones and zero are not.
TEST(IdmlStylesSource, BodySizeAbsentZeroOrInvalidConfiguresNothing) {
  struct Case {
    const char* Attributes;
    bool Warns;
  };
  // Absent, zero, negative and over-long values pass silently. Text that is not a plain decimal
  // and numbers out of range warn. "1e1" is refused although it would mean 10, so exponents are
  // not accepted.
  for (const Case& C : {Case{"", false}, Case{"texbody='0'", false}, Case{"texbody=' -3 '", false},
                        Case{"texbody='abc'", true}, Case{"texbody='600'", true}, Case{"texbody='0.5'", true},
                        Case{"texbody='1e1'", true}, Case{"texbody='1.2.3'", true},
                        Case{"texbody='123456789012345678901234567890123'", false}}) {
    SCOPED_TRACE(C.Attributes);
    TSourceFixture F(C.Attributes);
    EXPECT_FALSE(F.Resolver->SourceConfigured());
    EXPECT_EQ(F.Logged(kInvalid + "texbody"), C.Warns ? 1 : 0);
    // Expected in each row, also where a warning about the value itself came before it.
    EXPECT_EQ(F.Logged(kNoBody), 1);
    // Unconfigured: created styles get the built-in defaults, ranges nothing.
    EXPECT_EQ(F.Attribute("section", "PointSize"), "16");
    // Head One is a template style, on which a configured resolver writes local overrides, so
    // unwanted work would show on this range.
    TXmlDocument S = Story("<ParagraphStyleRange AppliedParagraphStyle='ParagraphStyle/Head One'>"
                           "<CharacterStyleRange/></ParagraphStyleRange>");
    const TXmlNode Range = FindChild(S.DocumentElement(), "ParagraphStyleRange");
    // The serialized bytes are compared before and after the five calls, so a single added
    // attribute or element fails the test.
    const std::vector<uint8_t> Before = SerializeXml(S);
    F.Resolver->ApplySourceParagraph(Range, "section");
    F.Resolver->ApplySourceRun(Range, FindChild(Range, "CharacterStyleRange"), "b");
    F.Resolver->ApplyHeadingNumber(Range);
    F.Resolver->MarkSubcaption(Range);
    F.Resolver->ApplyStarredHeading(Range, "section");
    EXPECT_EQ(SerializeXml(S), Before);
    // An unconfigured resolver may try again.
    F.Resolver->ConfigureSource(ArticleDoc("texbody='10'").Node());
    // The retry succeeds even though this resolver has already created a section style with the
    // built-in defaults.
    EXPECT_TRUE(F.Resolver->SourceConfigured());
  }
}

TEST(IdmlStylesSource, SecondConfigurationFails) {
  TSourceFixture F("texbody='10'");
  try {
    // The constructor has already configured this resolver, so the call must throw. ADD_FAILURE is
    // reached when it returns normally; an exception of another type is not caught here and fails
    // the test as well.
    F.Resolver->ConfigureSource(F.Article.Node());
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Source typography already configured.");
  }
}

// The class table for the three class sizes, as written into created styles.
TEST(IdmlStylesSource, ClassTableForTheThreeClassSizes) {
  struct Case {
    int Size;
    const char* Role;
    const char* Attribute;
    const char* Expected;
  };
  // Class values are TeX points scaled by 72 / 72.27: at size 10 the section has 14.4 on 18, which
  // gives 14.3462 on 17.93275. The body's PointSize is texbody itself, unscaled, while its leading
  // comes from the class: 12, 13.6 and 14.5 TeX points for sizes 10, 11 and 12.
  const Case Cases[] = {
      {10, "body", "PointSize", "10"},           {10, "body", "Leading", "11.95517"},
      {10, "section", "PointSize", "14.3462"},   {10, "section", "Leading", "17.93275"},
      {10, "subsection", "PointSize", "11.95517"}, {10, "subsection", "Leading", "13.9477"},
      {10, "title", "PointSize", "17.21544"},    {10, "title", "Leading", "21.91781"},
      {10, "title", "SpaceAfter", "30"},         {10, "footnote", "PointSize", "7.97011"},
      {10, "footnote", "Leading", "9.46451"},    {10, "footnote", "FirstLineIndent", "18"},
      {10, "listitem", "SpaceAfter", "3.98506"}, {10, "abstract", "PointSize", "8.96638"},
      {10, "abstract", "Leading", "10.9589"},    {10, "author", "PointSize", "11.95517"},
      {11, "body", "PointSize", "11"},           {11, "body", "Leading", "13.54919"},
      {11, "section", "PointSize", "14.3462"},   {11, "footnote", "PointSize", "8.96638"},
      {11, "footnote", "Leading", "10.9589"},    {11, "listitem", "SpaceAfter", "4.48319"},
      {11, "abstract", "PointSize", "9.96264"},  {11, "abstract", "Leading", "11.95517"},
      {12, "body", "PointSize", "12"},           {12, "body", "Leading", "14.44583"},
      {12, "section", "PointSize", "17.21544"},  {12, "section", "Leading", "21.91781"},
      {12, "subsection", "PointSize", "14.3462"}, {12, "subsection", "Leading", "17.93275"},
      {12, "title", "PointSize", "20.66252"},    {12, "title", "Leading", "24.9066"},
      {12, "footnote", "PointSize", "9.96264"},  {12, "footnote", "Leading", "11.95517"},
      {12, "listitem", "SpaceAfter", "4.98132"}, {12, "abstract", "PointSize", "10.90909"},
      {12, "epigraph", "Leading", "13.54919"},   {12, "epigraph", "Justification", "RightAlign"},
  };
  for (const Case& C : Cases) {
    const std::string Size = std::to_string(C.Size);
    SCOPED_TRACE(Size + " " + C.Role + " " + C.Attribute);
    // A new fixture for each row, because a configured resolver refuses a second configuration and
    // the class size changes between rows.
    TSourceFixture F("texclass='article' texsize='" + Size + "' texbody='" + Size + "'");
    EXPECT_EQ(F.Attribute(C.Role, C.Attribute), C.Expected);
  }
  // The number line of a chapter heading, per class size.
  struct Number {
    int Size;
    const char* PointSize;
    const char* Leading;
  };
  // In TeX points the number line is 20.74 on 25 for class sizes 10 and 11, and 24.88 on 30 for
  // size 12.
  for (const Number& N : {Number{10, "20.66252", "24.9066"}, Number{11, "20.66252", "24.9066"},
                          Number{12, "24.78705", "29.88792"}}) {
    const std::string Size = std::to_string(N.Size);
    TSourceFixture F("texclass='book' texsize='" + Size + "' texbody='" + Size + "'");
    TXmlDocument S = Story("<ParagraphStyleRange><CharacterStyleRange Case='n'/><CharacterStyleRange Case='t'/>"
                           "</ParagraphStyleRange>");
    F.Resolver->ApplyHeadingNumber(FindChild(S.DocumentElement(), "ParagraphStyleRange"));
    EXPECT_EQ(GetAttr(FindCase(S, "n"), "PointSize"), N.PointSize) << Size;
    EXPECT_EQ(LeadingOf(FindCase(S, "n")), N.Leading) << Size;
    EXPECT_EQ(GetAttr(FindCase(S, "n"), "FontStyle"), "Bold");
    // The first run is the number and the second the heading's text. A size on the second run
    // would mean that the number's metrics had spread over the whole heading.
    EXPECT_FALSE(HasAttr(FindCase(S, "t"), "PointSize"));
  }
}

// Part and chapter headings, the unnumbered heading and the abstract differ
// between an article and the book-like classes.
TEST(IdmlStylesSource, ArticleReportAndBookDiffer) {
  struct Case {
    const char* Class;
    const char* Role;
    const char* Attribute;
    const char* Expected;
  };
  // An unnumbered heading has the section's size in an article, 14.3462, but the chapter's in a
  // report, 24.78705. Its space before in a book is 50 TeX points, 49.8132. The entry " Book "
  // shows that blanks and case in texclass do not matter. The chapter role keeps its large size
  // even in an article, while the abstract is set smaller there and at body size in a book.
  const Case Cases[] = {
      {"article", "part", "PointSize", "17.21544"},  {"article", "part", "Leading", "21.91781"},
      {"article", "part", "SpaceBefore", "18"},      {"article", "part", "SpaceAfter", "13.5"},
      {"article", "part", "Justification", "LeftAlign"}, {"article", "part", "KeepWithNext", "0"},
      {"report", "part", "PointSize", "24.78705"},   {"report", "part", "Leading", "29.88792"},
      {"report", "part", "SpaceBefore", "0"},        {"report", "part", "Justification", "CenterAlign"},
      {" Book ", "part", "PointSize", "24.78705"},   {" Book ", "part", "SpaceAfter", "0"},
      {"article", "chapter", "PointSize", "24.78705"}, {"article", "chapter", "SpaceAfter", "39.85056"},
      {"book", "chapter", "SpaceBefore", "0"},       {"book", "chapter", "KeepWithNext", "1"},
      {"article", "headingstar", "PointSize", "14.3462"}, {"article", "headingstar", "SpaceBefore", "15.75"},
      {"article", "headingstar", "SpaceAfter", "10.35"}, {"report", "headingstar", "PointSize", "24.78705"},
      {"book", "headingstar", "SpaceBefore", "49.8132"}, {"book", "headingstar", "SpaceAfter", "39.85056"},
      {"article", "abstract", "PointSize", "8.96638"}, {"article", "abstract", "LeftIndent", "25"},
      {"article", "abstract", "SpaceBefore", "4.5"}, {"book", "abstract", "PointSize", "10"},
      {"report", "abstract", "Leading", "11.95517"}, {"book", "section", "FontStyle", "Bold"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Class) + " " + C.Role + " " + C.Attribute);
    TSourceFixture F(std::string("texsize='10' texbody='10' texclass='") + C.Class + "'");
    EXPECT_EQ(F.Attribute(C.Role, C.Attribute), C.Expected);
  }
}

// Every role's record as written into its created style, with the shared
// keep and hyphenation rules.
TEST(IdmlStylesSource, CreatedStylesCarryEveryRoleRecord) {
  // The one article feeds many roles: texindent 15 becomes the body's first-line indent and the
  // left indent of subparagraph and glossary. The paragraph skip of 2 is not added everywhere;
  // SpaceAfter of subparagraph stays 0.
  TSourceFixture F("texsize='10' texbody='10' texindent='15' texskip='2' texfont='Latin Modern Roman' "
                   "texmono='DejaVu Sans Mono'");
  EXPECT_EQ(F.Attribute("body", "FirstLineIndent"), "15");
  EXPECT_EQ(F.Attribute("body", "SpaceAfter"), "2");
  EXPECT_EQ(F.Attribute("body", "Justification"), "LeftJustified");
  EXPECT_EQ(F.Attribute("body", "FontStyle"), "Regular");
  EXPECT_EQ(F.Attribute("chapter", "SpaceAfter"), "41.85056");  // 40 TeX points and the paragraph skip
  EXPECT_EQ(F.Attribute("subparagraph", "LeftIndent"), "15");
  EXPECT_EQ(F.Attribute("subparagraph", "SpaceAfter"), "0");
  EXPECT_EQ(F.Attribute("section", "Hyphenation"), "false");
  EXPECT_EQ(F.Attribute("section", "KeepLinesTogether"), "true");
  EXPECT_EQ(F.Attribute("title", "FontStyle"), "Regular");  // the title is not bold
  // The negative first line cancels the left indent of 25 that a one-column list has, so the first
  // line starts at the margin and the following ones hang.
  EXPECT_EQ(F.Attribute("listitem", "FirstLineIndent"), "-25");
  EXPECT_EQ(F.Attribute("numberitem", "BulletsAndNumberingListType"), "NumberedList");
  EXPECT_EQ(F.Attribute("bibliography", "FirstLineIndent"), "-25");
  EXPECT_EQ(F.Attribute("glossary", "LeftIndent"), "15");
  // The two captions mirror each other: 10 TeX points, 9.96264, stand before a caption but after a
  // table caption.
  EXPECT_EQ(F.Attribute("caption", "SpaceBefore"), "9.96264");
  EXPECT_EQ(F.Attribute("tablecaption", "SpaceAfter"), "9.96264");
  EXPECT_EQ(F.Attribute("tablecaption", "SpaceBefore"), "0");
  EXPECT_EQ(F.Attribute("displaymath", "SpaceBefore"), "10");
  // Verbatim takes the texmono family with that family's own upright face, Book, whereas the body
  // in Latin Modern Roman gets Regular.
  EXPECT_EQ(F.Attribute("verbatim", "AppliedFont"), "DejaVu Sans Mono");
  EXPECT_EQ(F.Attribute("verbatim", "FontStyle"), "Book");
  EXPECT_EQ(F.Attribute("verbatim", "Ligatures"), "false");
  EXPECT_EQ(F.Attribute("contentsentry", "Hyphenation"), "false");
  EXPECT_EQ(F.Attribute("affiliation", "PointSize"), "8.96638");
  EXPECT_EQ(F.Attribute("theorem", "SpaceBefore"), "4.5");
  // Headings continue with body paragraphs; others have no NextStyle.
  EXPECT_EQ(F.Attribute("section", "NextStyle"), "ParagraphStyle/main_text");
  EXPECT_EQ(F.Attribute("quote", "NextStyle"), "");
  EXPECT_EQ(F.Attribute("body", "NextStyle"), "ParagraphStyle/main_text");
}

// Class size from the body size when texsize is missing; leading, stretch,
// columns, captions and the ex height from their attributes.
TEST(IdmlStylesSource, DimensionsFromTheArticle) {
  struct Case {
    const char* Attributes;
    const char* Role;
    const char* Attribute;
    const char* Expected;
  };
  // Body size 10.95 selects class size 11, and 10.4 stays at 10. A texsize of 13 is none of the
  // three class sizes, so the body size decides. The stretch multiplies class leadings: 18 TeX
  // points * 1.5 give 26.89913 for a section, and 30 * 1.5 give 44.83188 for a book's chapter. An
  // explicit texleading is used unscaled.
  const Case Cases[] = {
      {"texbody='10.95'", "footnote", "PointSize", "8.96638"},  // class size 11
      {"texbody='12'", "subsection", "PointSize", "14.3462"},   // class size 12
      {"texbody='10.4'", "footnote", "PointSize", "7.97011"},   // still 10
      {"texbody='10' texsize='13'", "footnote", "PointSize", "7.97011"},
      {"texbody='10' texleading='13'", "body", "Leading", "13"},
      {"texbody='10' texstretch='1.5'", "body", "Leading", "11.95517"},  // the body leading is given stretched
      {"texbody='10' texstretch='1.5'", "section", "Leading", "26.89913"},
      {"texbody='10' texstretch='1.5' texclass='book'", "chapter", "Leading", "44.83188"},
      {"texbody='10' texcolumns='2'", "listitem", "LeftIndent", "20"},
      {"texbody='10' texcolumns='1'", "listitem", "LeftIndent", "25"},
      {"texbody='10' texcolumns=' 2'", "quote", "LeftIndent", "25"},
      {"texbody='10' texitemsep='+2.5'", "listitem", "SpaceAfter", "2.5"},
      {"texbody='10' texcaption='9'", "caption", "PointSize", "9"},
      {"texbody='10' texcaption='8.96638'", "caption", "Leading", "10.9589"},  // the small leading
      {"texbody='10' texcaption='13'", "figurecaption", "Leading", "15.6"},    // 1.2 times
      {"texbody='10'", "caption", "Leading", "11.95517"},
      {"texbody='10' texfont='DejaVu Serif'", "section", "SpaceBefore", "18.1665"},
      {"texbody='10' texfont='DejaVu Sans'", "subsection", "SpaceBefore", "17.77344"},
      {"texbody='10' texex='4'", "section", "SpaceBefore", "14"},
      {"texbody='10' texex='0.01'", "section", "SpaceBefore", "15.75"},  // out of range: estimate
      {"texbody='10' texface='Light'", "body", "FontStyle", "Light"},
      {"texbody='10' texfont='Bad/Name'", "body", "AppliedFont", ""},
      {"texbody='10' texfont='  Palatino  '", "body", "AppliedFont", "Palatino"},
  };
  // Space before headings is counted in ex: 3.5 for a section and 3.25 for a subsection. With
  // texex 4 a section gets 3.5 * 4 = 14. Without it the estimate is 0.45 of the body size, so 3.5
  // * 4.5 = 15.75. The DejaVu families have larger estimates: 3.5 * 5.19043 = 18.1665 for the
  // serif, and 3.25 * 5.46875 = 17.77344 for the sans.
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Attributes) + " " + C.Role + " " + C.Attribute);
    // Blanks are not treated alike in all attributes: " 2" in texcolumns gives the one-column
    // indent of 25, while blanks around texfont are dropped. A font name with a slash is refused
    // and leaves no AppliedFont.
    TSourceFixture F(C.Attributes);
    EXPECT_EQ(F.Attribute(C.Role, C.Attribute), C.Expected);
  }
}

TEST(IdmlStylesSource, InvalidDimensionsFallBackWithOneWarningEach) {
  // The comma makes texleading unreadable, while texstretch 9 and texindent -1 are numbers outside
  // their ranges. The texskip of 33 digits is dropped without a line in the log.
  TSourceFixture F("texbody='10' texleading='1,5' texstretch='9' texindent='-1' texskip='12345678901234567890"
                   "1234567890123' texitemsep='2' texsubcaption='x'");
  EXPECT_EQ(F.Logged(kInvalid + "texleading"), 1);
  EXPECT_EQ(F.Logged(kInvalid + "texstretch"), 1);
  EXPECT_EQ(F.Logged(kInvalid + "texindent"), 1);
  EXPECT_EQ(F.Logged(kInvalid + "texsubcaption"), 1);
  EXPECT_EQ(F.Logged(kInvalid + "texskip"), 0);  // over-long: silently the default
  EXPECT_EQ(F.Logged(kInvalid + "texitemsep"), 0);
  // A bad value is replaced on its own and does not undo the configuration: the leadings are the
  // class values with a stretch of 1, and the indent and the skip are 0.
  EXPECT_EQ(F.Attribute("body", "Leading"), "11.95517");
  EXPECT_EQ(F.Attribute("section", "Leading"), "17.93275");
  EXPECT_EQ(F.Attribute("body", "FirstLineIndent"), "0");
  EXPECT_EQ(F.Attribute("body", "SpaceAfter"), "0");
}

// Template styles get the role's metrics as local overrides; inside a cell a
// body or caption paragraph sits flush.
TEST(IdmlStylesSource, ParagraphRangesOfTemplateAndCreatedStyles) {
  TSourceFixture F("texbody='10' texindent='15' texskip='3'");
  TStyleResolver& R = *F.Resolver;
  // The body style must exist before the story is built, because its Self goes into the XML. Head
  // One and Table Text are template styles, which do not carry the article's metrics.
  const std::string Body = R.Para("body");
  TXmlDocument S = Story(
      "<ParagraphStyleRange Case='head' AppliedParagraphStyle='ParagraphStyle/Head One'/>"
      "<ParagraphStyleRange Case='own' AppliedParagraphStyle='" + Body + "'/>"
      "<Cell><ParagraphStyleRange Case='cell' AppliedParagraphStyle='" + Body + "'/>"
      "<ParagraphStyleRange Case='tcell' AppliedParagraphStyle='ParagraphStyle/Table Text'/>"
      "<ParagraphStyleRange Case='qcell' AppliedParagraphStyle='ParagraphStyle/Table Text'/></Cell>"
      "<ParagraphStyleRange Case='missing' AppliedParagraphStyle='ParagraphStyle/Nowhere'/>");
  // The template style knows nothing of the article, so the section's values are written on the
  // range: 3.5 * 4.5 = 15.75 before and 2.3 * 4.5 = 10.35 after. The call also records section as
  // ForwardRole on the style's entry.
  R.ApplySourceParagraph(FindCase(S, "head"), "section");
  EXPECT_EQ(GetAttr(FindCase(S, "head"), "SpaceBefore"), "15.75");
  EXPECT_EQ(GetAttr(FindCase(S, "head"), "SpaceAfter"), "10.35");
  EXPECT_EQ(GetAttr(FindCase(S, "head"), "FirstLineIndent"), "0");
  EXPECT_EQ(GetAttr(FindCase(S, "head"), "KeepWithNext"), "1");
  EXPECT_EQ(R.FindEntry("ParagraphStyle/Head One")->ForwardRole, "section");

  R.ApplySourceParagraph(FindCase(S, "own"), "body");  // the style carries it
  // The attribute must be missing, not merely equal to 15: a local copy would override later
  // changes to the style in InDesign.
  EXPECT_FALSE(HasAttr(FindCase(S, "own"), "FirstLineIndent"));

  // In a cell even the created style gets local values. The zeros have to be written out, since
  // the style's indent of 15 and skip of 3 would apply otherwise.
  R.ApplySourceParagraph(FindCase(S, "cell"), "body");
  EXPECT_EQ(GetAttr(FindCase(S, "cell"), "FirstLineIndent"), "0");
  EXPECT_EQ(GetAttr(FindCase(S, "cell"), "SpaceBefore"), "0");
  EXPECT_EQ(GetAttr(FindCase(S, "cell"), "SpaceAfter"), "0");
  R.ApplySourceParagraph(FindCase(S, "tcell"), "tablecaption");
  // Being flush concerns the spacing alone: the table caption loses its space after but keeps its
  // centred alignment.
  EXPECT_EQ(GetAttr(FindCase(S, "tcell"), "SpaceAfter"), "0");
  EXPECT_EQ(GetAttr(FindCase(S, "tcell"), "Justification"), "CenterAlign");
  R.ApplySourceParagraph(FindCase(S, "qcell"), "quote");  // only body and captions are made flush
  EXPECT_EQ(GetAttr(FindCase(S, "qcell"), "SpaceAfter"), "4.5");

  R.ApplySourceParagraph(FindCase(S, "missing"), "body");
  // An unknown role must leave both the range and the recorded ForwardRole as the earlier section
  // call set them.
  R.ApplySourceParagraph(FindCase(S, "head"), "nosuchrole");
  EXPECT_FALSE(HasAttr(FindCase(S, "missing"), "SpaceAfter"));
  EXPECT_EQ(R.FindEntry("ParagraphStyle/Head One")->ForwardRole, "section");
}

// Runs: typewriter faces by mono family, and when a run in a paragraph of a
// created style needs its own size, font or leading.
TEST(IdmlStylesSource, CharacterRunsInTemplateAndCreatedParagraphs) {
  // The families name their slanted faces differently, Oblique for DejaVu Sans Mono and Italic for
  // Courier New, so the whole scenario runs once with each.
  for (const char* Mono : {"DejaVu Sans Mono", "Courier New"}) {
    SCOPED_TRACE(Mono);
    TSourceFixture F(std::string("texbody='10' texfont='DejaVu Serif' texmono='") + Mono + "'");
    TStyleResolver& R = *F.Resolver;
    // Both styles are created before the story text is put together, because ranges below refer to
    // them by Self.
    const std::string Body = R.Para("body");
    const std::string Code = R.CharStyle("t");
    TXmlDocument S = Story(
        "<ParagraphStyleRange Case='tp' AppliedParagraphStyle='ParagraphStyle/Head One'>"
        "<CharacterStyleRange Case='it' AppliedCharacterStyle='CharacterStyle/$ID/[No character style]'/>"
        "<CharacterStyleRange Case='plain'/>"
        "<CharacterStyleRange Case='bold' AppliedCharacterStyle='CharacterStyle/Bold'/>"
        "<CharacterStyleRange Case='bu'/></ParagraphStyleRange>"
        "<ParagraphStyleRange Case='op' AppliedParagraphStyle='" + Body + "'>"
        "<CharacterStyleRange Case='own' AppliedCharacterStyle='" + Code + "'/>"
        "<CharacterStyleRange Case='big' AppliedCharacterStyle='CharacterStyle/Bigger'/>"
        "<CharacterStyleRange Case='code' AppliedCharacterStyle='CharacterStyle/Code'/>"
        "<CharacterStyleRange Case='accent' AppliedCharacterStyle='CharacterStyle/Accent'/>"
        "<CharacterStyleRange Case='accentt' AppliedCharacterStyle='CharacterStyle/Accent'/>"
        "<CharacterStyleRange Case='none' AppliedCharacterStyle='CharacterStyle/$ID/[No character style]'/>"
        "</ParagraphStyleRange>");
    // The paragraph comes before its runs: this call records section as the role of Head One, and
    // the runs below are expected to show that heading's size, leading and bold face.
    R.ApplySourceParagraph(FindCase(S, "tp"), "section");
    R.ApplySourceRun(FindCase(S, "tp"), FindCase(S, "it"), "it");
    // Typewriter text does not take over the heading's bold; its face is plain Italic or Oblique.
    // It does take the heading's size and leading.
    EXPECT_EQ(GetAttr(FindCase(S, "it"), "FontStyle"), std::string(Mono) == "Courier New" ? "Italic" : "Oblique");
    EXPECT_EQ(PropertyText(FindCase(S, "it"), "AppliedFont"), Mono);
    EXPECT_EQ(GetAttr(FindCase(S, "it"), "PointSize"), "14.3462");
    EXPECT_EQ(LeadingOf(FindCase(S, "it")), "17.93275");
    R.ApplySourceRun(FindCase(S, "tp"), FindCase(S, "plain"), "");
    EXPECT_EQ(GetAttr(FindCase(S, "plain"), "FontStyle"), "Bold");  // the heading's face
    EXPECT_EQ(PropertyText(FindCase(S, "plain"), "AppliedFont"), "DejaVu Serif");
    // An empty format takes the character style's mapped format.
    R.ApplySourceRun(FindCase(S, "tp"), FindCase(S, "bold"), "");
    EXPECT_EQ(GetAttr(FindCase(S, "bold"), "FontStyle"), "Bold");
    R.ApplySourceRun(FindCase(S, "tp"), FindCase(S, "bu"), "biu");
    // The u of "biu" has no part in the face name. It becomes the Underline attribute checked
    // next.
    EXPECT_EQ(GetAttr(FindCase(S, "bu"), "FontStyle"), "Bold Italic");
    EXPECT_EQ(GetAttr(FindCase(S, "bu"), "Underline"), "true");

    // Created paragraph and created typewriter style: nothing local.
    R.ApplySourceParagraph(FindCase(S, "op"), "body");
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "own"), "t");
    // The range was written with two attributes, Case and AppliedCharacterStyle, so the third must
    // be pugixml's empty attribute. A local size or face would turn up here.
    EXPECT_EQ(FindCase(S, "own").first_attribute().next_attribute().next_attribute(), pugi::xml_attribute());
    EXPECT_FALSE(IsNode(FindChild(FindCase(S, "own"), "Properties")));
    // A template style whose ancestor sets a size is overridden locally.
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "big"), "");
    // The size set by an ancestor of Bigger would win over the paragraph's, so the body's 10 and
    // its leading are repeated on the run.
    EXPECT_EQ(GetAttr(FindCase(S, "big"), "PointSize"), "10");
    EXPECT_EQ(LeadingOf(FindCase(S, "big")), "11.95517");
    // The verdict about the style's chain is kept on its entry. MetricsChecked together with a
    // false OverridesMetrics, as for Accent below, means that the chain was examined and sets no
    // metrics, not that the question is still open.
    EXPECT_TRUE(R.FindEntry("CharacterStyle/Bigger")->OverridesMetrics);
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "code"), "");
    // With an empty format the run is ordinary text, so it gets the main family and not the mono
    // one, although its template style is Code.
    EXPECT_EQ(PropertyText(FindCase(S, "code"), "AppliedFont"), "DejaVu Serif");
    // A colour-only template style: only typewriter text needs the family.
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "accent"), "i");
    // Italic alone is no reason for a local face here. The typewriter run with the same style does
    // need its family written on it.
    EXPECT_FALSE(HasAttr(FindCase(S, "accent"), "FontStyle"));
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "accentt"), "t");
    EXPECT_EQ(PropertyText(FindCase(S, "accentt"), "AppliedFont"), Mono);
    EXPECT_TRUE(R.FindEntry("CharacterStyle/Accent")->MetricsChecked);
    EXPECT_FALSE(R.FindEntry("CharacterStyle/Accent")->OverridesMetrics);
    R.ApplySourceRun(FindCase(S, "op"), FindCase(S, "none"), "t");
    // The created body style already supplies the size, so even typewriter text without a
    // character style gets no local PointSize.
    EXPECT_FALSE(HasAttr(FindCase(S, "none"), "PointSize"));
  }
}

TEST(IdmlStylesSource, StarredHeadingsSubcaptionsAndInlineSwitches) {
  // The article names no texmono, and the expectations for the mono run further down depend on
  // that.
  TSourceFixture F("texbody='10' texsans='DejaVu Sans' texfont='DejaVu Serif' texsubcaption='8'");
  TStyleResolver& R = *F.Resolver;
  TXmlDocument S = Story(
      "<ParagraphStyleRange Case='star' AppliedParagraphStyle='ParagraphStyle/Head One'>"
      "<CharacterStyleRange Case='s1'/><CharacterStyleRange Case='s2'/></ParagraphStyleRange>"
      "<ParagraphStyleRange Case='sub'><CharacterStyleRange Case='c1'/><CharacterStyleRange Case='c2'/>"
      "</ParagraphStyleRange>"
      "<ParagraphStyleRange Case='title' AppliedParagraphStyle='ParagraphStyle/Head One'/>"
      "<ParagraphStyleRange Case='inline' AppliedParagraphStyle='ParagraphStyle/Head One'>"
      "<CharacterStyleRange Case='sans'/><CharacterStyleRange Case='mono'/>"
      "<CharacterStyleRange Case='roman'/><CharacterStyleRange Case='plain'/></ParagraphStyleRange>");
  // Both the range and its two runs are changed. The space before is 3.25 ex with the DejaVu Serif
  // estimate for body size 10: 3.25 * 5.19043 = 16.8689.
  R.ApplyStarredHeading(FindCase(S, "star"), "subsection");
  EXPECT_EQ(GetAttr(FindCase(S, "star"), "SpaceBefore"), "16.8689");
  EXPECT_EQ(GetAttr(FindCase(S, "star"), "KeepWithNext"), "1");
  EXPECT_EQ(GetAttr(FindCase(S, "s2"), "PointSize"), "11.95517");
  EXPECT_EQ(LeadingOf(FindCase(S, "s1")), "13.9477");
  // Being a role is not enough to be a heading level: title, chapter and quote are refused just
  // like an empty or unknown name. One range can serve all six calls because none of them may
  // change it.
  for (const char* Level : {"title", "chapter", "headingstar", "", "quote", "nosuchrole"}) {
    R.ApplyStarredHeading(FindCase(S, "title"), Level);
    EXPECT_FALSE(HasAttr(FindCase(S, "title"), "SpaceBefore")) << Level;
  }

  R.MarkSubcaption(FindCase(S, "sub"));
  // The size is expected on both runs of the range, which names no paragraph style of its own.
  EXPECT_EQ(GetAttr(FindCase(S, "c1"), "PointSize"), "8");
  EXPECT_EQ(LeadingOf(FindCase(S, "c2")), "9.6");  // no class size: 1.2 times

  // Inline family and size switches of the article's runs.
  R.ApplySourceParagraph(FindCase(S, "inline"), "section");
  // The article's runs and the story's ranges carry the same Case names, so one name finds both
  // the target and the source of a call.
  TXmlDocument Runs = ParseXmlText(
      "<p><r Case='sans' texfamily='sans' texpointsize='12' texrunleading='14.5'/>"
      "<r Case='mono' texfamily='mono' texpointsize='9'/><r Case='roman' texfamily='roman' texpointsize='0'/>"
      "<r Case='plain'/></p>");
  for (const char* Case : {"sans", "mono", "roman", "plain"})
    R.ApplySourceInline(FindCase(S, Case), FindCase(Runs, Case), "i");
  EXPECT_EQ(PropertyText(FindCase(S, "sans"), "AppliedFont"), "DejaVu Sans");
  EXPECT_EQ(GetAttr(FindCase(S, "sans"), "FontStyle"), "Bold Oblique");  // the heading is bold
  EXPECT_EQ(GetAttr(FindCase(S, "sans"), "PointSize"), "12");
  EXPECT_EQ(LeadingOf(FindCase(S, "sans")), "14.5");
  // No mono family in the article: size only.
  EXPECT_EQ(GetAttr(FindCase(S, "mono"), "PointSize"), "9");
  EXPECT_FALSE(HasAttr(FindCase(S, "mono"), "FontStyle"));
  EXPECT_FALSE(IsNode(FindChild(FindCase(S, "mono"), "Properties")));
  // A texpointsize of 0 counts as no size switch, yet the family switch of the same run still
  // takes effect.
  EXPECT_FALSE(HasAttr(FindCase(S, "roman"), "PointSize"));
  EXPECT_EQ(PropertyText(FindCase(S, "roman"), "AppliedFont"), "DejaVu Serif");
  EXPECT_EQ(GetAttr(FindCase(S, "roman"), "FontStyle"), "Bold Italic");
  // This run has no switch at all, so the format i by itself writes nothing, and Case must remain
  // its sole attribute.
  EXPECT_EQ(FindCase(S, "plain").first_attribute().next_attribute(), pugi::xml_attribute());
}

// Properties elements are made where missing, before the label, and reused.
TEST(IdmlStylesSource, PropertyElementsAreMadeOnceAndBeforeTheLabel) {
  TSourceFixture F("texbody='10' texfont='DejaVu Serif'");
  const std::string Self = F.Resolver->Para("section");
  const TXmlDocument Back = Saved(F.Doc);
  const TXmlNode Properties = FindChild(BySelf(Back, Self), "Properties");
  std::vector<std::string> Names;
  for (TXmlNode Child = Properties.first_child(); Child; Child = Child.next_sibling()) Names.push_back(Child.name());
  // The comparison covers order and number: a second Leading, or one placed behind Label, fails.
  EXPECT_EQ(Names, (std::vector<std::string>{"BasedOn", "Leading", "AppliedFont", "Label"}));
  EXPECT_EQ(GetAttr(FindChild(Properties, "Leading"), "type"), "unit");
  EXPECT_EQ(GetAttr(FindChild(Properties, "AppliedFont"), "type"), "string");

  // The range starts with text and has no Properties. The new element must go in front of that
  // text, because first_child in pugixml returns text nodes as well.
  TXmlDocument S = Story("<CharacterStyleRange Case='r'>text<Content>x</Content></CharacterStyleRange>");
  TXmlDocument Runs = ParseXmlText("<r Case='r' texpointsize='11' texrunleading='13'/>");
  F.Resolver->ApplySourceInline(FindCase(S, "r"), FindCase(Runs, "r"), "");
  // The repeated call must reuse Properties and its Leading. Appending again would leave two
  // Leading elements, which the count below rules out.
  F.Resolver->ApplySourceInline(FindCase(S, "r"), FindCase(Runs, "r"), "");
  EXPECT_EQ(std::string(FindCase(S, "r").first_child().name()), "Properties");
  EXPECT_EQ(SelectNodes(S.Node(), "//Leading").size(), 1u);
  EXPECT_EQ(LeadingOf(FindCase(S, "r")), "13");
}
