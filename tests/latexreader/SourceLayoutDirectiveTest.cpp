// Layout commands offered by the dispatcher: what each consumes, what it
// changes, and that a command it does not take leaves the cursor alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"
#include "tests/latexreader/SourceLayoutTestSupport.h"

using layouttest::Attrs;
using layouttest::MakeLayout;
using layouttest::Number;
using layouttest::Published;

namespace {

// One call of Directive on a fresh layout: the source it sees, whether it takes the command, and
// the state it leaves behind.
struct TDirectiveCase {
  const char* Name;
  const char16_t* Class;    // loaded first (".cls")
  const char16_t* Command;  // the control word, without backslash
  const char16_t* After;    // the source behind it
  // True while the preamble is read. Column separation and extra row height are taken with either
  // value; the indent, colours, geometry and running heads are refused when it is false.
  bool Pre;
  bool Taken;
  // Null in the refused cases, where it must not be converted; an empty string means that the
  // whole text was consumed.
  const char16_t* Rest;  // what is left behind the cursor when taken
  // Left null where the return value and the cursor say enough.
  std::function<void(const TSourceLayout&)> Check;
};

// Being taken and having an effect are separate results. A caption setup for figures, list options
// for enumerate alone and a stretch of 12 are all consumed, yet the fields checked keep their
// defaults.
TEST(SourceLayoutDirective, ConsumesItsArgumentsOrLeavesTheCursor) {
  // Lengths are kept in bp, 72 to the inch against 72.27 pt, so 4pt gives 4 * 72 / 72.27 =
  // 3.98505603985056. Caption sizes follow the class: in a 10pt article small is 9pt, or 8.966 bp,
  // and footnotesize is 8pt, or 7.970 bp. An ItemSep or TopSep of -1 means not set, which leaves 0
  // free for no space. LE,RO needs alternating heads in a two-sided book and raises ParityHeaders;
  // in a one-sided article only the odd part counts, so x lands in Headers[2], the right head.
  const TDirectiveCase Cases[] = {
      {"tabcolsep anywhere", u"article", u"setlength", u"{\\tabcolsep}{4pt}rest", false, true, u"rest",
       [](const TSourceLayout& L) { EXPECT_EQ(Number(L.Metrics.ColSep), "3.98505603985056"); }},
      {"bare name", u"article", u"setlength", u" \\extrarowheight {2bp} x", false, true, u" x",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Metrics.ExtraRow, 2); }},
      {"parindent only in the preamble", u"article", u"setlength", u"{\\parindent}{0pt}", false, false, nullptr,
       [](const TSourceLayout& L) { EXPECT_EQ(Number(L.Indent), "14.9439601494396"); }},
      {"parindent in the preamble", u"article", u"setlength", u"{\\parindent}{0pt}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Indent, 0); }},
      {"value missing", u"article", u"setlength", u"{\\parindent} x", true, false, nullptr, nullptr},
      {"other length", u"article", u"setlength", u"{\\mylength}{1pt}", true, false, nullptr, nullptr},
      {"addtolength", u"article", u"addtolength", u"{\\parskip}{2pt}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(Number(L.ParSkip), "1.99252801992528"); }},
      {"direct length", u"article", u"setlength", u"{\\oddsidemargin}{1cm}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.UnsafeGeometry); }},
      {"definecolor", u"article", u"definecolor", u"[named]{brand}{HTML}{00aa11}.", true, true, u".",
       [](const TSourceLayout& L) { EXPECT_EQ(L.LookupInk(u"brand"), u"00AA11"); }},
      {"definecolor short", u"article", u"definecolor", u"{brand}{HTML}", true, false, nullptr,
       [](const TSourceLayout& L) { EXPECT_TRUE(L.Inks.empty()); }},
      {"definecolor in the body", u"article", u"definecolor", u"{brand}{HTML}{00aa11}", false, false, nullptr, nullptr},
      {"setmainfont with trailing options", u"article", u"setmainfont", u"{DejaVuSerif.ttf}[Path=fonts/] x", true, true, u" x",
       [](const TSourceLayout& L) { EXPECT_EQ(L.MainFont, u"DejaVu Serif"); }},
      {"setsansfont with leading options", u"article", u"setsansfont", u"[Scale=0.9]{TeX Gyre Heros}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.SansFont, u"TeX Gyre Heros"); }},
      {"setmonofont extension option", u"article", u"setmonofont", u"{Mono}[Extension=.otf]", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.MonoFont.empty()); }},
      {"geometry", u"article", u"geometry", u"{a4paper, margin=2cm}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.Geometry); EXPECT_EQ(Number(L.MarginT), "56.6929133858268"); }},
      {"geometry in the body", u"article", u"geometry", u"{a4paper}", false, false, nullptr,
       [](const TSourceLayout& L) { EXPECT_FALSE(L.Geometry); }},
      {"pagestyle", u"article", u"pagestyle", u"{ fancy }", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.PageStyle, u"fancy"); }},
      {"linespread", u"article", u"linespread", u"{1.3}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Stretch, 1.3); }},
      {"setstretch out of range", u"article", u"setstretch", u"{12}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Stretch, 1); }},
      {"onehalfspacing", u"article", u"onehalfspacing", u" next", true, true, u" next",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Stretch, 1.25); }},
      {"captionsetup", u"article", u"captionsetup", u"{labelfont=bf,font=small}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.CaptionBold); EXPECT_EQ(Number(L.CaptionSize), "8.96637608966376"); }},
      {"captionsetup sub", u"article", u"captionsetup", u"[sub]{font=footnotesize}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(Number(L.SubCaptionSize), "7.97011207970112"); EXPECT_EQ(L.CaptionSize, 0); }},
      {"captionsetup other type", u"article", u"captionsetup", u"[figure]{font=small}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.CaptionSize, 0); EXPECT_EQ(L.SubCaptionSize, 0); }},
      {"setlist", u"article", u"setlist", u"{noitemsep}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.ItemSep, 0); EXPECT_EQ(L.TopSep, -1); }},
      {"setlist for one list", u"article", u"setlist", u"[enumerate]{nosep}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.ItemSep, -1); }},
      {"fancyhead two-sided", u"book", u"fancyhead", u"[LE,RO]{x}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.ParityHeaders); }},
      {"fancyhead one-sided", u"article", u"fancyhead", u"[LE,RO]{x}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Headers[2], u"x"); EXPECT_TRUE(L.Headers[0].empty()); }},
      {"lhead with even text two-sided", u"book", u"lhead", u"[even]{odd}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_TRUE(L.ParityHeaders); }},
      {"lhead one-sided", u"article", u"lhead", u"[even]{odd}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_FALSE(L.ParityHeaders); EXPECT_EQ(L.Headers[0], u"odd"); }},
      {"cfoot", u"book", u"cfoot", u"{\\thepage}", true, true, u"",
       [](const TSourceLayout& L) { EXPECT_EQ(L.Headers[4], u"\\thepage"); }},
      {"rhead without text", u"article", u"rhead", u" x", true, false, nullptr, nullptr},
      {"fancyfoot in the body", u"article", u"fancyfoot", u"{x}", false, false, nullptr, nullptr},
      {"not a layout command", u"article", u"section", u"{x}", true, false, nullptr, nullptr},
  };
  for (const TDirectiveCase& Case : Cases) {
    // A new log and layout for each case keep settings from carrying over. Log is declared first
    // and therefore outlives the layout that is given its address.
    TStrings Log;
    auto L = MakeLayout(&Log);
    // The class has to be known before the command runs: whether heads alternate and which size a
    // caption gets both depend on it.
    L->Load(Case.Class, u".cls", u"");
    const std::u16string Text(Case.After);
    // The scan starts behind the control word, so C.P counts UTF-16 units from the start of the
    // arguments and 0 means untouched.
    TScan C(Text);
    EXPECT_EQ(L->Directive(C, Case.Command, Case.Pre), Case.Taken) << Case.Name;
    // A taken command must stop exactly behind its last argument. For a bare command such as
    // onehalfspacing that includes leaving the following blank in place.
    if (Case.Taken)
      EXPECT_EQ(Utf16ToUtf8(Text.substr(C.P)), Utf16ToUtf8(Case.Rest)) << Case.Name;
    else
      EXPECT_EQ(C.P, 0u) << Case.Name << ": the cursor moved";
    // Calling an empty std::function throws, hence the test. The trace puts the case name on
    // failures inside the lambda, which does not know it.
    if (Case.Check) {
      SCOPED_TRACE(Case.Name);
      Case.Check(*L);
    }
  }
}

// Here the margins could be published but for the assignment: 2cm on every side would give a
// texleft of 56.69. A single direct assignment is enough to withdraw them, even though geometry
// was loaded before it.
TEST(SourceLayoutDirective, DirectLengthAssignmentIsNamedInTheLog) {
  TStrings Log;
  auto L = MakeLayout(&Log);
  L->Load(u"article", u".cls", u"");
  L->Load(u"geometry", u".sty", u"a4paper,margin=2cm");
  const std::u16string Text = u"{\\oddsidemargin}{1cm}";
  TScan C(Text);
  ASSERT_TRUE(L->Directive(C, u"setlength", true));
  const Attrs A = Published(*L);
  // Looked up with count, because absence is the point and at would throw.
  EXPECT_EQ(A.count("texleft"), 0u);
  // Exactly one line means that the INFO line with the requested text area is not written once the
  // template is retained. The assertion also guards the index below.
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0], "WARN | TeX geometry | Template retained. Direct length assignment \\oddsidemargin");
}

}  // namespace
