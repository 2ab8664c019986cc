// The page layout a source asks for: classes, geometry, lengths, colours,
// run metrics and the published root attributes.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/layout/LatexSourceLayout.h"
#include "tests/latexreader/SourceLayoutTestSupport.h"

using layouttest::Attrs;
using layouttest::MakeLayout;
using layouttest::Published;

namespace {

// The class and packages of a preamble, loaded in order.
struct TLoad {
  // Name of the class or package without its extension, as Load expects it.
  const char16_t* Key;
  const char16_t* Ext;
  // The text between the square brackets of the loading command, not yet split; empty when there
  // is none.
  const char16_t* Options;
};

// Pins the complete set of attributes for a bare article. The values are TeX points turned into bp
// by the factor 72 / 72.27: the 10pt body becomes 9.9626, the 12pt leading 11.9552, the 15pt
// indent 14.9440, the 25pt head separation 24.9066 and the 30pt foot skip 29.8879.
TEST(SourceLayout, ArticleWithoutOptionsPublishesTheClassDefaults) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->Load(u"article", u".cls", u"");
  const Attrs A = Published(*L);
  const Attrs Expected{{"texclass", "article"},
                       {"texsize", "10"},
                       {"texbody", "9.9626400996264"},
                       {"texleading", "11.9551681195517"},
                       {"texstretch", "1"},
                       {"texindent", "14.9439601494396"},
                       {"texskip", "0"},
                       {"texfirstbaseline", "9.9626400996264"},
                       {"texheadheight", "11.9551681195517"},
                       {"texheadsep", "24.906600249066"},
                       {"texfootskip", "29.8879202988792"},
                       {"texcolumnsep", "9.9626400996264"},
                       {"textwoside", "0"},
                       {"texcolumns", "1"}};
  // The whole map is compared, so a new attribute that is published by default fails here until it
  // is listed. It also shows that no paper or margins appear without geometry.
  EXPECT_EQ(A, Expected);
  EXPECT_EQ(Log.Count(), 0);
}

// Options change more than the size they name. The texsize attribute keeps the nominal 11, but the
// body is 10.95pt, or 10.909 bp. With two columns the indent shrinks to one em of that size. A
// book is two-sided unless oneside is given, and its head and foot distances differ from those of
// article and report.
TEST(SourceLayout, ClassOptionsAndBookSizes) {
  struct TCase {
    const char16_t* Class;
    const char16_t* Options;
    Attrs Expected;  // a subset of the published attributes
  };
  const TCase Cases[] = {
      {u"article", u"12pt", {{"texbody", "11.9551681195517"}, {"texleading", "14.4458281444583"}, {"texindent", "17.9327521793275"}, {"texfirstbaseline", "11.9551681195517"}}},
      {u"article", u"11pt,twocolumn", {{"texbody", "10.9090909090909"}, {"texindent", "10.9090909090909"}, {"texcolumns", "2"}, {"texsize", "11"}}},
      {u"book", u"", {{"textwoside", "1"}, {"texheadsep", "18"}, {"texfootskip", "25.2"}, {"texclass", "book"}}},
      {u"book", u"11pt", {{"texheadsep", "19.8"}, {"texfootskip", "27.36"}}},
      {u"book", u"12pt", {{"texheadsep", "19.8"}, {"texfootskip", "29.8879202988792"}}},
      {u"book", u"oneside", {{"textwoside", "0"}}},
      {u"report", u"twoside", {{"textwoside", "1"}, {"texheadsep", "24.906600249066"}}},
  };
  // The log is null here, so loading and publishing must both work without one.
  for (const TCase& Case : Cases) {
    auto L = MakeLayout(nullptr);
    L->Load(Case.Class, u".cls", Case.Options);
    const Attrs A = Published(*L);
    // A missing attribute is compared as a marker text that no expected value equals, so the
    // failure tells absent from wrong.
    for (const auto& [Name, Value] : Case.Expected)
      EXPECT_EQ(A.count(Name) ? A.at(Name) : "<none>", Value) << Utf16ToUtf8(Case.Options) << " " << Name;
  }
}

// The memoir class gets an option that article would act on, to show that the class decides and
// not the option. The result must be wholly empty, without even a class name or size.
TEST(SourceLayout, OtherClassesAndPackagesPublishNothing) {
  auto L = MakeLayout(nullptr);
  L->Load(u"memoir", u".cls", u"12pt");
  L->Load(u"amsmath", u".sty", u"intlimits");
  EXPECT_TRUE(Published(*L).empty());
}

// Loads run in the order written, class first, since geometry can depend on class options: xcolor1
// takes its A4 paper from the class, and landscape given there turns the paper of the package.
struct TGeometryCase {
  const char* Name;
  std::vector<TLoad> Loads;
  Attrs Expected;       // geometry attributes; empty when the template is kept
  // Empty when no particular line is required; the limit of one warning still holds.
  std::string LogLine;  // the line the case must log
};

// Either all six geometry attributes are published or none. Paper size alone, or a width without a
// height, leaves the page unsolved and keeps the template.
TEST(SourceLayout, GeometrySolvesPaperAndMargins) {
  const std::string Retained = "WARN | TeX geometry | Template retained. Incomplete, unsupported or inconsistent geometry";
  // Worked values: 2cm is 56.69 bp, so A4 keeps 595.28 - 2 * 56.69 = 481.89 bp of text width. A
  // binding offset of 1cm adds 28.35 to the left only, giving 85.04. Including the head moves the
  // top to 56.69 + 11.96 + 24.91 = 93.55, and with head and foot both included it is 72 + 10 + 20
  // = 102. Scale 0.5 on letter leaves 306 bp, halved into margins of 153. With two columns, 200 -
  // 2 * 60 = 80 bp of text width is refused.
  const TGeometryCase Cases[] = {
      {"a4 margin 2cm",
       {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=2cm"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "56.6929133858268"},
        {"texright", "56.6929133858268"}, {"textop", "56.6929133858268"}, {"texbottom", "56.6929133858268"}},
       "INFO | TeX geometry | Requested text area 481.889763779528 x 728.503937007874 bp"},
      {"a4 alone", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper"}}, {}, Retained},
      {"book width only", {{u"book", u".cls", u""}, {u"geometry", u".sty", u"a4paper,width=10cm"}}, {}, Retained},
      {"book width and height",
       {{u"book", u".cls", u""}, {u"geometry", u".sty", u"a4paper,width=10cm,height=20cm"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "124.724409448819"},
        {"texright", "187.086614173228"}, {"textop", "109.984251968504"}, {"texbottom", "164.976377952756"}},
       ""},
      {"binding offset",
       {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=2cm,bindingoffset=1cm"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "85.0393700787402"},
        {"texright", "56.6929133858268"}, {"textop", "56.6929133858268"}, {"texbottom", "56.6929133858268"}},
       ""},
      {"include head",
       {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=2cm,includehead"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "56.6929133858268"},
        {"texright", "56.6929133858268"}, {"textop", "93.5546817544445"}, {"texbottom", "56.6929133858268"}},
       ""},
      {"class paper a4 with braced two-value margins (xcolor1 preamble)",
       {{u"article", u".cls", u"a4paper"},
        {u"geometry", u".sty", u"hmargin={1.25cm,.75cm},vmargin=1.25cm,footskip=.5cm,nohead"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "35.4330708661417"},
        {"texright", "21.259842519685"}, {"textop", "35.4330708661417"}, {"texbottom", "35.4330708661417"}},
       ""},
      {"landscape swaps the paper",
       {{u"article", u".cls", u"landscape"}, {u"geometry", u".sty", u"a4paper,margin=1in"}},
       {{"texpaperwidth", "841.889763779528"}, {"texpaperheight", "595.275590551181"}, {"texleft", "72"},
        {"texright", "72"}, {"textop", "72"}, {"texbottom", "72"}},
       ""},
      {"scale and centering",
       {{u"article", u".cls", u""}, {u"geometry", u".sty", u"paper=letter,scale=0.5,centering"}},
       {{"texpaperwidth", "612"}, {"texpaperheight", "792"}, {"texleft", "153"}, {"texright", "153"},
        {"textop", "198"}, {"texbottom", "198"}},
       ""},
      {"centered with one margin copies it",
       {{u"article", u".cls", u""}, {u"geometry", u".sty", u"letterpaper,left=1in,top=2in,bottom=1in,hcentering"}},
       {{"texpaperwidth", "612"}, {"texpaperheight", "792"}, {"texleft", "72"}, {"texright", "72"},
        {"textop", "144"}, {"texbottom", "72"}},
       ""},
      {"text height counts head and foot",
       {{u"article", u".cls", u""},
        {u"geometry", u".sty", u"letterpaper,margin=1in,textheight=500bp,includeheadfoot,headheight=10bp,headsep=20bp,footskip=30bp"}},
       {{"texpaperwidth", "612"}, {"texpaperheight", "792"}, {"texleft", "72"}, {"texright", "72"},
        {"textop", "102"}, {"texbottom", "102"}},
       ""},
      {"includemp keeps the template", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=2cm,includemp"}}, {}, Retained},
      {"two columns need room",
       {{u"article", u".cls", u"twocolumn"}, {u"geometry", u".sty", u"paperwidth=200bp,paperheight=400bp,margin=60bp"}},
       {},
       Retained},
      {"dynamic option list", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"width=0.8\\textwidth"}}, {},
       "WARN | TeX geometry | Template retained. Dynamic or oversized options"},
      {"unsupported unit", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,width=3ex"}}, {},
       "WARN | TeX geometry | Template retained. Unsupported length width"},
      {"unknown class paper", {{u"article", u".cls", u"a7paper"}, {u"geometry", u".sty", u"margin=1in"}}, {},
       "WARN | TeX geometry | Template retained. Unknown document paper"},
      {"unknown paper value", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"paper=quarto"}}, {},
       "WARN | TeX geometry | Template retained. Unknown paper quarto"},
      {"bad scale", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"scale=1.5"}}, {},
       "WARN | TeX geometry | Template retained. Unsupported scale"},
      {"bad boolean", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=1in,twoside=maybe"}}, {},
       "WARN | TeX geometry | Template retained. Unsupported key twoside"},
      {"unknown key", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=1in,layoutwidth=5cm"}}, {},
       "WARN | TeX geometry | Template retained. Unsupported option layoutwidth"},
      {"ignored keys", {{u"article", u".cls", u""}, {u"geometry", u".sty", u"a4paper,margin=2cm,showframe,marginparwidth=3cm,xetex"}},
       {{"texpaperwidth", "595.275590551181"}, {"texpaperheight", "841.889763779528"}, {"texleft", "56.6929133858268"},
        {"texright", "56.6929133858268"}, {"textop", "56.6929133858268"}, {"texbottom", "56.6929133858268"}},
       ""},
  };
  for (const TGeometryCase& Case : Cases) {
    // The log starts empty for each case, so the warning count below belongs to this case alone.
    TStrings Log;
    auto L = MakeLayout(&Log);
    for (const TLoad& Load : Case.Loads) L->Load(Load.Key, Load.Ext, Load.Options);
    const Attrs A = Published(*L);
    Attrs Geometry;
    // Filters out the class attributes, which are published whether or not the geometry could be
    // solved and would break the exact comparison.
    for (const char* Name : {"texpaperwidth", "texpaperheight", "texleft", "texright", "textop", "texbottom"})
      if (A.count(Name)) Geometry[Name] = A.at(Name);
    // For a retained template the expected map is empty, so a single leftover margin fails the
    // case.
    EXPECT_EQ(Geometry, Case.Expected) << Case.Name;
    int32_t Warnings = 0;
    // Starts true when the case asks for no line, which lets the loop serve both kinds.
    bool Found = Case.LogLine.empty();
    for (const std::string& Line : Log.Lines()) {
      Found = Found || Line == Case.LogLine;
      // Searching from position 0 only makes this a prefix test; the result adds 0 or 1.
      Warnings += Line.rfind("WARN | TeX geometry", 0) == 0;
    }
    EXPECT_TRUE(Found) << Case.Name;
    EXPECT_LE(Warnings, 1) << Case.Name << ": only the first reason is logged";
  }
}

// The template is given up for good by the first reason. Valid margins loaded earlier do not bring
// it back, and a later reason neither replaces the first nor adds a line.
TEST(SourceLayout, DirectLengthAssignmentKeepsTheTemplateAndLaterReasonsAreSilent) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->Load(u"article", u".cls", u"");
  L->Load(u"geometry", u".sty", u"a4paper,margin=2cm");
  // Length names carry their backslash here, unlike the names passed to Definition. The last
  // argument is false to set a length and true to add to it.
  L->LengthAssignment(u"\\oddsidemargin", u"1cm", false);
  L->RetainTemplate(u"Unsupported scale");
  const Attrs A = Published(*L);
  EXPECT_EQ(A.count("texleft"), 0u);
  // One line in all: the second reason is silent, and publishing adds no INFO line about a text
  // area.
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0], "WARN | TeX geometry | Template retained. Direct length assignment \\oddsidemargin");
}

// The reason can contain source text of any length, so RetainTemplate shortens it. Cutting between
// the two halves of a surrogate pair would leave a half that has no UTF-8 form.
TEST(SourceLayout, RetainedReasonIsCutOnACharacterBoundary) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  // 119 units, then a character outside the BMP that would straddle the cut.
  std::u16string Reason(119, u'x');
  // The character takes two units, at positions 119 and 120. A plain cut after 120 units would
  // keep just the first half.
  Reason += u"\U0001D400tail";
  L->RetainTemplate(Reason);
  ASSERT_EQ(Log.Count(), 1);
  // The whole character goes, not half of it, so the text ends after the 119 letters.
  EXPECT_EQ(Log[0], "WARN | TeX geometry | Template retained. " + std::string(119, 'x'));
  // The template is marked as retained even though neither a class nor geometry was loaded.
  EXPECT_TRUE(L->UnsafeGeometry);
}

// ParseLength reads one TeX length and gives bp. Stretch and shrink parts are dropped, units may
// be in upper case, blanks around the length do not matter, and a comment ends the text.
TEST(SourceLayout, LengthsInEveryUnit) {
  auto L = MakeLayout(nullptr);
  L->Load(u"article", u".cls", u"");
  struct TCase {
    const char16_t* Text;
    bool Ok;
    const char* Value;
  };
  // Worked values: 2dd is 2 * 1238 / 1157 = 2.14 pt, or 2.132 bp, and 1cc is twelve dd. A factor
  // may precede \baselineskip, so 2 gives twice 11.955. The upper limit is inclusive: 16320bp
  // passes and 16321bp does not. Only zero may stand without a unit, and exponents are not read as
  // numbers.
  const TCase Cases[] = {
      {u"3pt plus 1pt minus 1pt", true, "2.98879202988792"},
      {u"2dd", true, "2.13202220282411"},
      {u"1cc", true, "12.7921332169447"},
      {u"1sp", true, "0.0000152017823785803"},
      {u"2\\baselineskip", true, "23.9103362391034"},
      {u"\\baselineskip", true, "11.9551681195517"},
      {u"1in", true, "72"},
      {u"5.pt", true, "4.9813200498132"},
      {u"1pc", true, "11.9551681195517"},
      {u"2.5mm", true, "7.08661417322835"},
      {u" 1.5 EM ", true, "14.9439601494396"},
      {u"-2bp", true, "-2"},
      {u"+.5cm", true, "14.1732283464567"},
      {u"0", true, "0"},
      {u"10pt % a comment", true, "9.9626400996264"},
      {u"1.2.3cm", false, ""},
      {u"20000pt", false, ""},
      {u"16320bp", true, "16320"},
      {u"16321bp", false, ""},
      {u"3ex", false, ""},
      {u"5", false, ""},
      {u"", false, ""},
      {u"pt", false, ""},
      {u"1e3pt", false, ""},
      {u"99999999pt", false, ""},
  };
  for (const TCase& Case : Cases) {
    // No case expects -99, so a parse that reports success without storing a value shows up.
    double Value = -99;
    EXPECT_EQ(L->ParseLength(Case.Text, Value), Case.Ok) << Utf16ToUtf8(Case.Text);
    // On refusal only the return value is checked; the content of Value is left open here.
    if (Case.Ok) {
      EXPECT_EQ(layouttest::Number(Value), Case.Value) << Utf16ToUtf8(Case.Text);
    }
  }
  // Em and \baselineskip need a class; an over-long text is refused unread.
  auto Bare = MakeLayout(nullptr);
  // The default article defines no part of Bare, so em and \baselineskip have nothing to refer to
  // and must fail rather than give 0.
  double Value = 0;
  EXPECT_FALSE(Bare->ParseLength(u"1em", Value));
  EXPECT_FALSE(Bare->ParseLength(u"\\baselineskip", Value));
  // 510 blanks and three letters make 513 units. The length itself would be valid, so only the
  // size of the text can be the cause.
  EXPECT_FALSE(L->ParseLength(std::u16string(510, u' ') + u"1pt", Value));
}

// A value outside the limits of its length is dropped and the previous one stays. Refusals of this
// kind do not touch the geometry, which is why UnsafeGeometry is still false after them.
TEST(SourceLayout, LengthAssignmentsRespectTheirLimits) {
  auto L = MakeLayout(nullptr);
  L->Load(u"article", u".cls", u"");
  // 200pt is 199.25 bp and too wide, so the default of 6pt, 5.978 bp, remains.
  L->LengthAssignment(u"\\tabcolsep", u"200pt", false);
  EXPECT_EQ(layouttest::Number(L->Metrics.ColSep), "5.97758405977584");
  L->LengthAssignment(u"\\tabcolsep", u"4pt", false);
  EXPECT_EQ(layouttest::Number(L->Metrics.ColSep), "3.98505603985056");
  L->LengthAssignment(u"\\parindent", u"0pt", false);
  // These three lines leave 8pt: 6pt is set, 2pt is added, and the third would give -12pt and is
  // dropped. The expected 7.970 bp is 8 * 72 / 72.27.
  L->LengthAssignment(u"\\parskip", u"6pt", false);
  L->LengthAssignment(u"\\parskip", u"2pt", true);
  L->LengthAssignment(u"\\parskip", u"-20pt", true);  // below zero: kept
  L->LengthAssignment(u"\\extrarowheight", u"2bp", false);
  L->LengthAssignment(u"\\baselineskip", u"300bp", false);  // above 256: kept
  // An unknown name is ignored altogether, even though its value is readable.
  L->LengthAssignment(u"\\unknownlength", u"3pt", false);
  EXPECT_EQ(L->Indent, 0);
  EXPECT_EQ(layouttest::Number(L->ParSkip), "7.97011207970112");
  EXPECT_EQ(L->Metrics.ExtraRow, 2);
  // Still the 12pt of the class, which shows that the 300bp were refused and not cut to the limit.
  EXPECT_EQ(layouttest::Number(L->Leading), "11.9551681195517");
  EXPECT_FALSE(L->UnsafeGeometry);
  // An unreadable value of a length the template frame depends on keeps the template.
  TStrings Log;
  // The log is attached only now, so the count below covers just the two unreadable values that
  // follow.
  L->Log = &Log;
  // The indent is not part of the page frame, so an unreadable value is dropped without a warning.
  L->LengthAssignment(u"\\parindent", u"\\foo", false);
  EXPECT_FALSE(L->UnsafeGeometry);
  // The head separation is part of the frame. The margins can no longer be relied on, and the
  // warning names the length but not its value.
  L->LengthAssignment(u"\\headsep", u"\\foo", false);
  EXPECT_TRUE(L->UnsafeGeometry);
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0], "WARN | TeX geometry | Template retained. Unknown length \\headsep");
}

// Macro definitions that act as settings. Names come without a backslash, factors may have blanks
// around them, and rule widths are read as lengths: 0.8pt gives 0.797 bp.
TEST(SourceLayout, DefinitionsAndFactors) {
  auto L = MakeLayout(nullptr);
  L->Load(u"article", u".cls", u"");
  L->Definition(u"arraystretch", u" 1.5 ");
  L->Definition(u"baselinestretch", u"2");
  L->Definition(u"headrulewidth", u"0.8pt");
  L->Definition(u"footrulewidth", u"30bp");  // above 24 bp: kept
  EXPECT_EQ(L->Metrics.Stretch, 1.5);
  EXPECT_EQ(L->Stretch, 2);
  EXPECT_EQ(layouttest::Number(L->HeadRule), "0.797011207970112");
  EXPECT_EQ(L->FootRule, 0);
  // SetFactor must reject numbers below and above its range, text that is no number, an empty text
  // and a decimal comma. Each time the target has to keep its old value, so that a bad definition
  // cannot undo a good one.
  for (const char16_t* Bad : {u"0.05", u"11", u"x", u"", u"1,5"}) {
    double Target = 7;
    EXPECT_FALSE(TSourceLayout::SetFactor(Bad, Target)) << Utf16ToUtf8(Bad);
    EXPECT_EQ(Target, 7);
  }
}

// RunMetrics writes the point size and leading of a size command onto a run. Both come from the
// table of the class size, and the leading is then multiplied by the document's stretch.
TEST(SourceLayout, RunMetricsFollowSizeAndSpacing) {
  struct TCase {
    const char16_t* ClassOptions;
    const char16_t* Spacing;  // setspace options
    const char16_t* Key;
    const char* Size;
    const char* Leading;
  };
  // In the 10pt class small is 9pt on 11pt. With onehalfspacing the leading grows to 11 * 1.25 =
  // 13.75pt, or 13.699 bp, while the size stays. The factor of doublespacing depends on the class
  // size: for 11pt it is 1.618, and 13.6pt * 1.618 = 22.005pt gives 21.923 bp.
  const TCase Cases[] = {
      {u"12pt", u"", u"Large", "17.2154420921544", "21.9178082191781"},
      {u"", u"", u"small", "8.96637608966376", "10.958904109589"},
      {u"", u"onehalfspacing", u"small", "8.96637608966376", "13.6986301369863"},
      {u"", u"", u"normalsize", "9.9626400996264", "11.9551681195517"},
      {u"11pt", u"doublespacing", u"normalsize", "10.9090909090909", "21.9225902864259"},
      {u"", u"", u"Huge", "24.7870485678705", "29.8879202988792"},
      {u"", u"", u"scriptsize", "6.97384806973848", "7.97011207970112"},
      {u"", u"", u"tiny", nullptr, nullptr},
      {u"", u"", u"bogus", nullptr, nullptr},
  };
  for (const TCase& Case : Cases) {
    auto L = MakeLayout(nullptr);
    L->Load(u"article", u".cls", Case.ClassOptions);
    L->Load(u"setspace", u".sty", Case.Spacing);
    TXmlDocument Doc;
    TXmlNode Run = AddChild(Doc.Node(), "r");
    L->RunMetrics(Run, Case.Key);
    // A null size marks a command for which nothing may be written, be it unknown or simply not
    // covered, as tiny is.
    if (Case.Size == nullptr) {
      EXPECT_FALSE(HasAttr(Run, "texpointsize")) << Utf16ToUtf8(Case.Key);
      // Skips the comparisons below, which would read the null expectations.
      continue;
    }
    EXPECT_EQ(GetAttr(Run, "texpointsize"), Case.Size) << Utf16ToUtf8(Case.Key);
    EXPECT_EQ(GetAttr(Run, "texrunleading"), Case.Leading) << Utf16ToUtf8(Case.Key);
  }
  // Not a standard class: no metrics at all.
  auto Other = MakeLayout(nullptr);
  TXmlDocument Doc;
  TXmlNode Run = AddChild(Doc.Node(), "r");
  // Large is covered in the loop above, so the missing class is the only reason for the result.
  Other->RunMetrics(Run, u"Large");
  EXPECT_FALSE(HasAttr(Run, "texpointsize"));
}

// ResolveInk turns a colour expression into six upper-case hex digits, or into an empty string
// when it cannot. Only the HTML model is understood; a colour saved in another model or with bad
// digits resolves like an unknown name.
TEST(SourceLayout, ColoursResolveNamesMixesAndHtml) {
  auto L = MakeLayout(nullptr);
  L->SaveInk(u"brand", u"HTML", u"1a2b3c");
  L->SaveInk(u"rgbonly", u"rgb", u"0.1,0.2,0.3");
  L->SaveInk(u"badhex", u"HTML", u"12345G");
  struct TCase {
    const char16_t* Model;
    const char16_t* Spec;
    const char16_t* Expected;
  };
  // A mix takes the percentage of the first colour and the rest of the second, white if none is
  // named. For red!30 green is 0.7 * 255 = 178.5, rounded up to 179, B3. For red!30!blue red is
  // 76.5, rounded to 77, 4D. Percentages outside 0 to 100, signs and empty parts give nothing, but
  // leading zeros and blanks are accepted.
  const TCase Cases[] = {
      {u"", u"red!30", u"FFB3B3"},       {u"", u"red!30!blue", u"4D00B3"}, {u"", u"red!x", u""},
      {u"", u"red!101", u""},            {u"", u"red!99999999999999999999", u""},
      {u"HTML", u"3333b3", u"3333B3"},   {u"HTML", u"3333b", u""},        {u"rgb", u"1,0,0", u""},
      {u"", u"brand", u"1A2B3C"},        {u"", u"brand!50", u"8D959E"},  {u"", u" red ! 0 ! green ", u"00FF00"},
      {u"", u"red!100!nosuch", u""},     {u"", u"nosuch!50", u""},        {u"", u"rgbonly", u""},
      {u"", u"badhex", u""},             {u"", u"black", u"000000"},      {u"", u"red!!blue", u""},
      {u"", u"red!-5", u""},             {u"", u"red!0100", u"FF0000"},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Utf16ToUtf8(L->ResolveInk(Case.Model, Case.Spec)), Utf16ToUtf8(Case.Expected))
        << Utf16ToUtf8(Case.Model) << " " << Utf16ToUtf8(Case.Spec);
  // A later definition in another model removes the colour; the table is bounded.
  L->SaveInk(u"brand", u"cmyk", u"0,0,0,1");
  // The old value must not survive: returning 1A2B3C here would show a colour that the source has
  // since replaced.
  EXPECT_EQ(L->LookupInk(u"brand"), u"");
  // 300 distinct names go beyond the bound. Further names are dropped quietly once the table is
  // full, so the size stops at kMaxInks.
  for (int32_t I = 0; I < 300; ++I) L->SaveInk(u"c" + Utf8ToUtf16(std::to_string(I)), u"HTML", u"000000");
  EXPECT_EQ(L->Inks.size(), TSourceLayout::kMaxInks);
  L->SaveInk(std::u16string(97, u'n'), u"HTML", u"000000");
  EXPECT_EQ(L->Inks.count(std::u16string(97, u'n')), 0u);
}

// Sizes named in caption options are resolved through the class, so the same word gives another
// value under 11pt than under 10pt. Two layouts are used because the options of the second would
// overwrite those of the first.
TEST(SourceLayout, CaptionSubcaptionSetspaceAndListOptions) {
  auto L = MakeLayout(nullptr);
  L->Load(u"article", u".cls", u"11pt");
  // The braces hold a comma list inside one value: small has to be found next to it, and bf next
  // to sf.
  L->Load(u"caption", u".sty", u"font={small,it},labelfont={bf, sf}");
  L->Load(u"subcaption", u".sty", u"");
  L->Load(u"indentfirst", u".sty", u"");
  L->ApplyOptions(u"list", u"itemsep=2pt,topsep=-1pt");
  Attrs A = Published(*L);
  // In the 11pt class small is 10pt, 9.963 bp, and the footnotesize of the subcaption is 9pt,
  // 8.966 bp.
  EXPECT_EQ(A["texcaption"], "9.9626400996264");
  EXPECT_EQ(A["texcaptionbold"], "1");
  EXPECT_EQ(A["texsubcaption"], "8.96637608966376");  // caption small: subcaption footnotesize
  EXPECT_EQ(A["texindentfirst"], "1");
  EXPECT_EQ(A["texitemsep"], "1.99252801992528");
  // Checked with count, because the subscript of a map would insert the missing key.
  EXPECT_EQ(A.count("textopsep"), 0u);  // negative: ignored

  auto M = MakeLayout(nullptr);
  M->Load(u"article", u".cls", u"");
  M->Load(u"caption", u".sty", u"labelfont=it");
  // A bare size as package option replaces the default: Large in a 10pt class is 14.4pt, 14.346
  // bp.
  M->Load(u"subcaption", u".sty", u"Large");
  M->ApplyOptions(u"list", u"nosep");
  M->Load(u"setspace", u".sty", u"doublespacing");
  A = Published(*M);
  // Only a size leads to texcaption and only bf to texcaptionbold, so an italic label publishes
  // neither.
  EXPECT_EQ(A.count("texcaption"), 0u);
  EXPECT_EQ(A.count("texcaptionbold"), 0u);
  EXPECT_EQ(A["texsubcaption"], "14.346201743462");
  EXPECT_EQ(A["texitemsep"], "0");
  // An explicit zero is published, in contrast to an unset separation, which is left out.
  EXPECT_EQ(A["textopsep"], "0");
  EXPECT_EQ(A["texstretch"], "1.667");
  // 12pt * 1.667 = 20.004pt, which is 19.929 bp.
  EXPECT_EQ(A["texleading"], "19.9292652552927");
}

}  // namespace

namespace {

// FontDirective stores a family name for one of three roles. File names and run-together names of
// known fonts become the spaced family name, whatever their case; other plain names are kept as
// they are.
TEST(SourceLayout, FontFamiliesFromNamesAndFiles) {
  struct TCase {
    const char16_t* Command;
    const char16_t* Name;
    const char16_t* Options;
    const char* Family;  // nullptr: nothing stored
    bool Warns;
  };
  // An extension, in the name or as an option, makes the name a file. If its family is not known,
  // nothing is stored and a warning is logged. A path alone does not prevent LiberationSerif from
  // being recognised. Names with a slash, a backslash or a control character and empty names are
  // dropped without a warning.
  const TCase Cases[] = {
      {u"setmainfont", u"DejaVuSerif.ttf", u",", "DejaVu Serif", false},
      {u"setmainfont", u"texgyrepagella-regular.otf", u",", nullptr, true},
      {u"setmainfont", u"TeX Gyre Pagella", u",", "TeX Gyre Pagella", false},
      {u"setsansfont", u"dejavusans.TTF", u",", "DejaVu Sans", false},
      {u"setmonofont", u"DejaVuSansMono", u"Scale=0.9,", "DejaVu Sans Mono", false},
      {u"setmainfont", u"LiberationSerif", u"Path=./fonts/,", "Liberation Serif", false},
      {u"setmainfont", u"MyFont", u"Path=./fonts/,Extension=.otf", nullptr, true},
      {u"setmainfont", u"MyFont", u",Extension={.otf}", nullptr, true},
      {u"setmainfont", u"  Linux Libertine O % comment\n", u",", "Linux Libertine O", false},
      {u"setmainfont", u"Bad/Name", u",", nullptr, false},
      {u"setmainfont", u"\\fontname", u",", nullptr, false},
      {u"setmainfont", u"Tab\tName", u",", nullptr, false},
      {u"setmainfont", u"", u",", nullptr, false},
  };
  for (const TCase& Case : Cases) {
    TStrings Log;
    auto L = MakeLayout(&Log);
    L->FontDirective(Case.Command, Case.Name, Case.Options);
    // The view makes these comparisons go by content; comparing the two pointers would depend on
    // how literals are stored.
    const std::u16string& Stored =
        Case.Command == std::u16string_view(u"setmainfont") ? L->MainFont
        : Case.Command == std::u16string_view(u"setsansfont") ? L->SansFont : L->MonoFont;
    EXPECT_EQ(Utf16ToUtf8(Stored), Case.Family ? Case.Family : "") << Utf16ToUtf8(Case.Name);
    // The exact count also proves that names dropped for their characters stay silent.
    EXPECT_EQ(Log.Count(), Case.Warns ? 1 : 0) << Utf16ToUtf8(Case.Name);
  }
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->FontDirective(u"setmainfont", u"texgyrepagella-regular.otf", u",");
  ASSERT_EQ(Log.Count(), 1);
  // The message names the file without its extension.
  EXPECT_EQ(Log[0], "WARN | TeX font | Unknown font file family texgyrepagella-regular");
  // 201 units is too long for a name; the letters themselves would be acceptable.
  L->FontDirective(u"setmainfont", std::u16string(201, u'a'), u",");
  EXPECT_TRUE(L->MainFont.empty());
}

// OptionValue looks up one key in a comma list. Commas inside braces do not split, the last item
// with the key wins, and keys are compared with case, so path does not replace Path.
TEST(SourceLayout, OptionValueTakesTheLastItemAndBracedValues) {
  struct TCase {
    const char16_t* Options;
    const char16_t* Key;
    const char16_t* Expected;
  };
  // One pair of braces around a value is removed, and an unclosed brace reads to the end of the
  // text. A key without a value gives an empty string, as bare shows, except that nonumberlist
  // counts as true. An absent key also gives an empty string, so the two cannot be told apart.
  const TCase Cases[] = {
      {u"Path=./fonts/, Scale=0.9", u"Path", u"./fonts/"},
      {u"name={A, B}, description=x", u"name", u"A, B"},
      {u"name = {A}tail , name=second", u"name", u"second"},
      {u"label=\\textbf{a,b},start=3", u"label", u"\\textbf{a,b}"},
      {u"label=\\textbf{a,b},start=3", u"start", u"3"},
      {u"nonumberlist", u"nonumberlist", u"true"},
      {u"toc,nonumberlist=false", u"nonumberlist", u"false"},
      {u"bare", u"bare", u""},
      {u"", u"x", u""},
      {u"x={unclosed", u"x", u"unclosed"},
      {u"Path=a,path=b", u"Path", u"a"},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Utf16ToUtf8(OptionValue(Case.Options, Case.Key)), Utf16ToUtf8(Case.Expected))
        << Utf16ToUtf8(Case.Options) << " / " << Utf16ToUtf8(Case.Key);
}

// HeaderDirective spreads one text over six slots: left, centre and right of the head are 0 to 2,
// those of the foot 3 to 5. Letters choose the position, H or F the line, and E or O the parity.
TEST(SourceLayout, RunningHeadsBySelector) {
  struct TCase {
    const char* Name;
    bool TwoSided;
    std::vector<std::array<const char16_t*, 3>> Calls;  // command, selector, text
    std::array<const char*, 6> Heads;
    bool Parity;
  };
  // LE,RO in a one-sided class drops the even part and fills slot 2. In a two-sided class the
  // pages would differ, so no slot is filled and Parity is set. LRE O names both parities for both
  // positions, so every page is alike and the heads can be stored. An empty selector means all
  // positions, and fancyhf without H or F means both lines. An unknown letter is treated like
  // alternating heads.
  const TCase Cases[] = {
      {"LE,RO one-sided", false, {{u"fancyhead", u"LE,RO", u"x"}}, {"", "", "x", "", "", ""}, false},
      {"LE,RO two-sided", true, {{u"fancyhead", u"LE,RO", u"x"}}, {"", "", "", "", "", ""}, true},
      {"RE,LO two-sided", true, {{u"fancyhead", u"RE,LO", u""}}, {"", "", "", "", "", ""}, true},
      {"LEO two-sided", true, {{u"fancyhead", u"LRE O", u"t"}}, {"t", "", "t", "", "", ""}, false},
      {"empty selector", false, {{u"fancyfoot", u"", u"p"}}, {"", "", "", "p", "p", "p"}, false},
      {"fancyhf both", false, {{u"fancyhf", u"c", u"m"}}, {"", "m", "", "", "m", ""}, false},
      {"fancyhf foot only", false, {{u"fancyhf", u"RF", u"n"}}, {"", "", "", "", "", "n"}, false},
      {"fancyhf clears", false, {{u"fancyhead", u"L", u"a"}, {u"fancyhf", u"", u""}}, {"", "", "", "", "", ""}, false},
      {"unknown letter", false, {{u"fancyhead", u"LX", u"a"}}, {"", "", "", "", "", ""}, true},
      {"controls become blanks", false, {{u"fancyhead", u"C", u"a\tb%c\n"}}, {"", "a b", "", "", "", ""}, false},
  };
  for (const TCase& Case : Cases) {
    auto L = MakeLayout(nullptr);
    L->Load(Case.TwoSided ? u"book" : u"article", u".cls", u"");
    // Calls add up on one layout: in the case that clears, the second call has to empty the slot
    // the first one filled.
    for (const auto& Call : Case.Calls) L->HeaderDirective(Call[0], Call[1], Call[2]);
    for (size_t Slot = 0; Slot < 6; ++Slot) EXPECT_EQ(Utf16ToUtf8(L->Headers[Slot]), Case.Heads[Slot]) << Case.Name << " slot " << Slot;
    EXPECT_EQ(L->ParityHeaders, Case.Parity) << Case.Name;
  }
  auto L = MakeLayout(nullptr);
  // 513 letters are refused although each is valid. The flag is raised because the heads can no
  // longer be known, and with it set none are published.
  L->HeaderDirective(u"fancyhead", std::u16string(513, u'L'), u"x");
  EXPECT_TRUE(L->ParityHeaders);
  auto M = MakeLayout(nullptr);
  // The same holds for the text: the selector is plain, so its 2049 units are the cause.
  M->HeaderDirective(u"fancyhead", u"L", std::u16string(2049, u'x'));
  EXPECT_TRUE(M->ParityHeaders);
}

// Heads, rules and their colour are published only while the page style is fancy. The layout keeps
// them across the style changes below, so each Published call decides anew from the current state.
TEST(SourceLayout, PublishedHeadsNeedTheFancyStyle) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->Load(u"article", u".cls", u"");
  L->Load(u"fancyhdr", u".sty", u"");
  L->SaveInk(u"accent", u"HTML", u"AA0011");
  // The first colour is unknown and is passed over; the second is found once the blanks around its
  // name are removed. The head text itself is published as written, blanks included.
  L->HeaderDirective(u"fancyhead", u"R", u"\\textcolor{nosuch}{a} \\textcolor{ accent }{Title}");
  L->HeaderDirective(u"fancyfoot", u"C", u"\\thepage");
  L->Definition(u"footrulewidth", u"1pt");
  L->PageStyle = u"fancy";
  Attrs A = Published(*L);
  EXPECT_EQ(A["texpagestyle"], "fancy");
  EXPECT_EQ(A["texheadright"], "\\textcolor{nosuch}{a} \\textcolor{ accent }{Title}");
  EXPECT_EQ(A["texfootcenter"], "\\thepage");
  // Slots without text have no attribute at all, instead of an empty one.
  EXPECT_EQ(A.count("texheadleft"), 0u);
  EXPECT_EQ(A["texheadinkname"], "accent");
  EXPECT_EQ(A["texheadink"], "AA0011");
  // Not set in this test: it is the default of 0.4pt, or 0.3985 bp.
  EXPECT_EQ(A["texheadrule"], "0.398505603985056");
  EXPECT_EQ(A["texfootrule"], "0.99626400996264");

  // Another style publishes only its name; an unknown style nothing.
  L->PageStyle = u"plain";
  A = Published(*L);
  EXPECT_EQ(A["texpagestyle"], "plain");
  EXPECT_EQ(A.count("texheadright"), 0u);
  EXPECT_EQ(A.count("texheadrule"), 0u);
  // The heads are still stored, but a style the layout does not know must not reach the output
  // even by name.
  L->PageStyle = u"myheadings";
  EXPECT_EQ(Published(*L).count("texpagestyle"), 0u);

  // Alternating heads: a warning instead of style and heads.
  L->PageStyle = u"fancy";
  // Set by hand, as HeaderDirective would for LE,RO in a two-sided class. The heads stored above
  // are withheld too, because they would be wrong on half of the pages.
  L->ParityHeaders = true;
  A = Published(*L);
  EXPECT_EQ(A.count("texpagestyle"), 0u);
  EXPECT_EQ(A.count("texheadright"), 0u);
  // The warning comes from publishing, so it has to be the last line of the log.
  EXPECT_EQ(Log.Lines().back(), "WARN | TeX layout | Unsupported alternating running headers");
}

}  // namespace

namespace {

// Source text can hold half of a surrogate pair, which has no valid UTF-8 form. Wherever such text
// leaves the layout, as an attribute or as a log line, the half must come out as U+FFFD, the bytes
// EF BF BD, and not as an exception.
TEST(SourceLayout, HalfSurrogatePairsInSourceTextNeverRaise) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->Load(u"article", u".cls", u"");
  // A hex escape takes in every hex digit behind it, so only the closing quote or a character such
  // as a brace may follow these halves.
  L->Load(u"geometry", u".sty", u"paper=x\xD800");
  L->FontDirective(u"setmainfont", u"Font\xDC01", u",");
  L->SaveInk(u"ink\xD800", u"HTML", u"010203");
  // The colour name holds the same half as the saved one, so the lookup has to compare the
  // unconverted text to find it.
  L->HeaderDirective(u"fancyhead", u"C", u"\\textcolor{ink\xD800}{\xDFFF}");
  L->PageStyle = u"fancy";
  Attrs A;
  ASSERT_NO_THROW(A = Published(*L));
  EXPECT_EQ(A["texfont"], "Font\xEF\xBF\xBD");
  EXPECT_EQ(A["texheadinkname"], "ink\xEF\xBF\xBD");
  // This line is written while geometry loads, before Published runs, so it covers the conversion
  // on the way to the log.
  EXPECT_EQ(Log[0], "WARN | TeX geometry | Template retained. Unknown paper x\xEF\xBF\xBD");
}

}  // namespace
