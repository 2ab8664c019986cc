// Symbol finalisation on prepared trees: literal templates and operators,
// Latin composition, arrows and accents over non-characters, and the second
// Prepare only when something changed.
#include <gtest/gtest.h>

#include <string>

#include "tests/mathconv/MathTreeBuilder.h"

namespace {

using mathtest::TTree;
using parsertest::Ascii;

// One row is a tree builder, the mode it is prepared in, and the two exact strings expected back.
// The nodes must come from the TTree passed to Build, because the same tree's context prepares
// them and its collector gathers the codes.
struct TFinalizeCase {
  const char* Name;
  // A lambda without captures converts to a plain function pointer, so the table stays a constant
  // array and a tree is built only when its test runs.
  TMathNode* (*Build)(TTree&);
  // Sets both the context's mode and the style of the root. Rows with false build their nodes in
  // msText to match, and their expected text opens with \textstyle.
  bool Display;
  const char* Canonical;
  const char* Codes;  // of finalisation and the second Prepare only
};

// Neighbouring rows mark where a form stops being kept. A display sum with limits and no bounds
// stays \sum\limits, while an integral built the same way becomes a red literal command followed
// by its fenced body; the inline sum without limits is literal too until a subscript is added. In
// the decomposed text, e with U+0301 and A with U+030A are joined, but a with U+0301 stays two
// characters. Where two or three codes are listed, their order is part of the expectation.
const TFinalizeCase FinalizeCases[] = {
    {"inline sum without limits", [](TTree& T) { return T.BigOp(0x2211, T.Sym(u'x', ssDefault, msText), false, msText); },
     false, "\\textstyle \\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}sum\\textbackslash{}nolimits}}\\left(x\\right)",
     "compatibility.literal-unbounded-operator"},
    {"sum with a subscript stays a template",
     [](TTree& T) { return T.Scripts(T.BigOp(0x2211, nullptr, false, msText), T.Sym(u'k', ssDefault, msScript), nullptr, msText); },
     false, "\\textstyle \\sum\\nolimits_{k}{}", ""},
    {"display sum above and below stays", [](TTree& T) { return T.BigOp(0x2211, T.Sym(u'x'), true); }, true,
     "\\sum\\limits{x}", ""},
    {"integral with limits and no bound", [](TTree& T) { return T.BigOp(0x222B, T.Sym(u'f'), true); }, true,
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}int\\textbackslash{}limits}}\\left(f\\right)",
     "compatibility.literal-unbounded-operator"},
    {"overgroup", [](TTree& T) { return T.Accent(100, T.Syms(u"ab"), u"overgroup"); }, true,
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}overgroup}}\\left(ab\\right)", "compatibility.literal-template"},
    {"decomposed latin text", [](TTree& T) { return T.Txt(std::u16string{u'e', 0x0301, u'A', 0x030A, u'a', 0x0301}); }, true,
     "\\text{U+00E9U+00C5aU+0301}", "compatibility.text-latin-composition"},
    {"long double arrow", [](TTree& T) { return T.Sym(0x27F9); }, true, "\\Rightarrow", "compatibility.long-arrow-glyph"},
    {"long arrow without ordinary glyph", [](TTree& T) { return T.Sym(0x27FB); }, true,
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}longmapsfrom}}", "compatibility.literal-arrow"},
    {"dot over a text", [](TTree& T) { return T.Accent(2, T.Txt(u"ab")); }, true, "\\overset{\\cdot}{\\text{ab}}",
     "compatibility.text-accent"},
    {"not over a text", [](TTree& T) { return T.Accent(10, T.Txt(u"ab")); }, true, "\\bcancel{\\text{ab}}",
     "compatibility.text-accent"},
    {"primes over a row", [](TTree& T) { return T.Accent(6, T.Syms(u"ab")); }, true, "\\left(ab\\right)^{\\prime\\prime}",
     "compatibility.text-accent,compatibility.group-fence"},
    {"hat over a row", [](TTree& T) { return T.Accent(9, T.Syms(u"ab")); }, true, "\\widehat{ab}", "compatibility.text-accent"},
    {"lower harpoon over a row", [](TTree& T) { return T.Accent(36, T.Syms(u"ab")); }, true, "\\underset{\\rightarrow}{ab}",
     "compatibility.text-accent,compatibility.under-arrow-layout"},
    {"back prime over a row", [](TTree& T) { return T.Accent(7, T.Syms(u"ab")); }, true,
     "\\ ^{\\backprime}\\left(ab\\right)", "compatibility.text-accent,compatibility.group-fence,compatibility.prescript-layout"},
    {"unnamed embellishment over a row", [](TTree& T) { return T.Accent(21, T.Syms(u"ab")); }, true, "\\xcancel{ab}",
     "compatibility.text-accent"},
    {"literal accent over a row", [](TTree& T) { return T.Accent(31, T.Syms(u"ab")); }, true,
     "\\underset{\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}frown}}}{ab}",
     "compatibility.text-accent,compatibility.literal-accent"},
};

class FinalizeTable : public ::testing::TestWithParam<TFinalizeCase> {};

// Runs the steps of TTree::Canonical by hand, because the codes have to be sampled between Prepare
// and FinalizeSymbols.
TEST_P(FinalizeTable, SafeFormsAndTheirText) {
  const TFinalizeCase& C = GetParam();
  TTree T;
  T.Context.DisplayMode = C.Display;
  const TMathStyle S = StyleOfDisplayMode(C.Display);
  TMathNode* Root = T.Context.Prepare(C.Build(T), S, 0);
  // Codes() lists what has been collected so far, so this text is the prefix to cut off once
  // finalisation has added its own.
  const std::string Before = T.Codes();
  Root = T.Context.FinalizeSymbols(Root, S, 0);
  // With "a" before and "a,b" after, the cut leaves ",b" and the next line drops the comma. With
  // nothing before there is no leading comma, hence the test for it. Codes reported by admission
  // come later and are not compared.
  std::string After = T.Codes().substr(Before.size());
  if (!After.empty() && After[0] == ',') After.erase(0, 1);
  EXPECT_EQ(After, C.Codes);
  Root = T.Context.AdmitTemplateProfiles(Root);
  TCanonicalWriter Writer(T.Context.Limits());
  const std::u16string Text = Writer.Write(Root, C.Display);
  EXPECT_EQ(Ascii(Text), C.Canonical);
  // Takes the real UTF-16 text, not the Ascii spelling compared above, since a form such as U+00E9
  // is only for display.
  mathtest::ExpectFixedPoint(Text);
}

// The row's Name becomes the test suffix with other characters turned into "_", so two names that
// differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Trees, FinalizeTable, ::testing::ValuesIn(FinalizeCases), mathtest::CaseName<TFinalizeCase>);

TEST(FinalizeSymbols, UnchangedTreeIsNotPreparedAgain) {
  TTree T;
  // The U+200A symbol makes the first Prepare report a code, so the list is not empty when
  // finalisation starts.
  TMathNode* Root = T.Context.Prepare(T.Row({T.Sym(u'x'), T.Sym(0x200A), T.Sym(u'y')}), msDisplay, 0);
  ASSERT_EQ(T.Codes(), "compatibility.native-space-width");
  // A second Prepare would not report the space again, so a changed count
  // means nothing; an added node would. The tree stays the same object.
  const int32_t Nodes = T.Context.NodeCount();
  // Comparing pointers is stricter than comparing text: an equal but rebuilt tree would fail.
  EXPECT_EQ(T.Context.FinalizeSymbols(Root, msDisplay, 0), Root);
  EXPECT_EQ(T.Context.NodeCount(), Nodes);
  EXPECT_EQ(T.Codes(), "compatibility.native-space-width");
}

// Covers both sides of the literal test. A red run that is not a backslash followed by letters
// loses its colour and is reported as composed; a red \foo passes through with no code at all.
TEST(FinalizeSymbols, RedLiteralTextIsNeverComposed) {
  TTree T;
  TMathNode* Red = T.Txt(std::u16string{u'\\', u'e', 0x0301});
  Red->Color = DiagnosticRed;
  // Not a literal command run (the mark is not a letter), so it is ordinary text.
  TMathNode* Root = T.Context.Prepare(T.Row({Red}), msDisplay, 0);
  // The returned root is dropped because only the codes matter in this half.
  T.Context.FinalizeSymbols(Root, msDisplay, 0);
  EXPECT_EQ(T.Codes(), "color.force-black,compatibility.text-latin-composition");

  // A second tree with its own collector, so the codes of the first half cannot leak into the
  // empty list expected below.
  TTree U;
  TMathNode* Literal = U.Txt(u"\\foo");
  Literal->Color = DiagnosticRed;
  TMathNode* Root2 = U.Context.Prepare(U.Row({Literal}), msDisplay, 0);
  EXPECT_EQ(U.Context.FinalizeSymbols(Root2, msDisplay, 0), Root2);
  EXPECT_EQ(U.Codes(), "");
}

TEST(FinalizeSymbols, OperatorOwnedByItsScriptsIsNotLiteral) {
  // An integral with limits above and below and a lower bound is carried by
  // its scripts template; only a bare one is refused.
  TTree T;
  // The same operator as the table row "integral with limits and no bound"; the lower bound a is
  // the only difference that matters.
  TMathNode* Root = T.Scripts(T.BigOp(0x222B, T.Sym(u'f'), true), T.Sym(u'a', ssDefault, msScript), nullptr);
  Root = T.Context.Prepare(Root, msDisplay, 0);
  Root = T.Context.FinalizeSymbols(Root, msDisplay, 0);
  EXPECT_EQ(T.Codes(), "");
  // The root is still the scripts node, so the operator was not replaced by literal text with a
  // fenced body.
  EXPECT_EQ(Root->Kind, nkScripts);
}

}  // namespace
