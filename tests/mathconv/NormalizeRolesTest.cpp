// Role normalisation of single nodes, literal formatting, strict mode and the
// budgets of Prepare.
#include <gtest/gtest.h>

#include <string>

#include "tests/mathconv/MathTreeBuilder.h"

namespace {

using mathtest::TTree;
using parsertest::Ascii;

// Kind, style and content of a node after role normalisation, compactly:
// "sym U+0078 bf", "text \"abc\"", "row[...]".
std::string Describe(const TMathNode* N) {
  // A missing node gets a word of its own, so a null item inside a row shows up in the comparison
  // instead of crashing it.
  if (N == nullptr) return "nil";
  // Bit 0x80 of the style is masked off before the name is looked up, so the output cannot tell
  // whether the bit is still set.
  const TSymbolStyle Style = static_cast<TSymbolStyle>(N->Style & 0x7F);
  // Only the diagnostic red is shown. A node with another colour prints like an uncoloured one, so
  // these rows say nothing about other colours.
  const std::string Color = N->Color == DiagnosticRed ? " red" : "";
  switch (N->Kind) {
    // The style name is empty for ssDefault while the space before it stays, which is why expected
    // strings such as "sym 2 " end in a space.
    case nkSymbol: return "sym " + Ascii(std::u16string(1, N->Code)) + " " + parsertest::StyleName(Style) + Color;
    case nkText: return "text \"" + Ascii(N->Text) + "\" " + parsertest::StyleName(Style) + Color;
    case nkRow: {
      std::string Out = "row[";
      // Items are described recursively. Style and colour of the row node itself are not printed.
      for (size_t I = 0; I < N->Items.size(); ++I) Out += (I ? ", " : "") + Describe(N->Items[I]);
      return Out + "]";
    }
    // Prints the number of the kind, so "kind 3 " and "kind 4 " in the table depend on the order
    // of the node kind enumeration.
    default: return "kind " + std::to_string(N->Kind) + " " + parsertest::StyleName(Style);
  }
}

struct TRoleCase {
  const char* Name;
  TMathNode* (*Build)(TTree&);
  // Must match the output of Describe exactly, including the two spaces where an empty style name
  // is followed by " red".
  const char* After;
  const char* Codes;
  const char* Lost;  // Lost of the last diagnostic, when one is expected
};

// Three outcomes recur: a style is kept or replaced by an equal one without a code, it is dropped
// with a preference code, or it turns into a row of red command text followed by the plain symbol.
// The bold 2 takes the last way, while a bold x stays as it is.
const TRoleCase RoleCases[] = {
    {"bold letter stays vector-matrix", [](TTree& T) { return T.Sym(u'x', ssBold); }, "sym x bf", "", ""},
    {"bold italic greek becomes bold", [](TTree& T) { return T.Sym(0x03B1, ssBoldItalic); }, "sym U+03B1 bf", "", ""},
    {"bold digit", [](TTree& T) { return T.Sym(u'2', ssBold); }, "row[text \"\\mathbf\"  red, sym 2 ]",
     "role.literal-formatting", "Vector-Matrix is reserved for mathematical letters"},
    {"roman letter kept", [](TTree& T) { return T.Sym(u'x', ssRoman); }, "sym x rm", "", ""},
    {"roman alpha", [](TTree& T) { return T.Sym(0x03B1, ssRoman); }, "sym U+03B1 ", "role.preference-shape",
     "Local roman/italic alphabet override"},
    {"roman plus silently default", [](TTree& T) { return T.Sym(u'+', ssRoman); }, "sym + ", "", ""},
    {"italic digit", [](TTree& T) { return T.Sym(u'2', ssItalic); }, "sym 2 ", "role.preference-shape",
     "Local roman/italic alphabet override"},
    {"italic letter silently default", [](TTree& T) { return T.Sym(u'x', ssItalic); }, "sym x ", "", ""},
    {"double-struck R is the letterlike character", [](TTree& T) { return T.Sym(u'R', ssDoubleStruck); }, "sym U+211D ", "",
     ""},
    {"double-struck A keeps its face", [](TTree& T) { return T.Sym(u'A', ssDoubleStruck); }, "sym A bb", "", ""},
    {"script L becomes calligraphic", [](TTree& T) { return T.Sym(0x2112); }, "sym L cal", "", ""},
    {"calligraphic small letter", [](TTree& T) { return T.Sym(u'a', ssCalligraphic); },
     "row[text \"\\mathcal\"  red, sym a ]", "role.literal-formatting",
     "The requested alphabet has no configured logical role"},
    {"style bit 0x80 is ignored", [](TTree& T) { return T.Sym(u'x', static_cast<TSymbolStyle>(0x80 | ssRoman)); },
     "sym x rm", "", ""},
    {"set minus in its Euclid face", [](TTree& T) { return T.Sym(0x2216); }, "sym U+2216 ", "", ""},
    {"unverified glyph", [](TTree& T) { return T.Sym(0x22C6); }, "text \"\\star\"  red", "role.unverified-glyph",
     "No verified font-independent logical glyph profile"},
    {"character without spelling", [](TTree& T) { return T.Sym(0x4E2D); }, "text \"U+4E2D\" ", "role.unicode-text",
     "A separate physical Unicode font is not assigned"},
    {"roman text", [](TTree& T) { return T.Txt(u"ab", ssRoman); }, "text \"ab\" ", "", ""},
    {"sans text stays", [](TTree& T) { return T.Txt(u"ab", ssSans); }, "text \"ab\" sf", "", ""},
    {"bold italic text", [](TTree& T) { return T.Txt(u"ab", ssBoldItalic); },
     "row[text \"\\textbf\\textit\"  red, text \"ab\" ]", "role.literal-formatting",
     "Local TEXT formatting has no configured logical role"},
    {"fraktur text", [](TTree& T) { return T.Txt(u"ab", ssFraktur); }, "row[text \"\\mathfrak\"  red, text \"ab\" ]",
     "role.literal-formatting", "Local TEXT formatting has no configured logical role"},
    {"styled function", [](TTree& T) {
       TMathNode* F = T.Func(u"sin");
       // Written to the finished node. The expected text has nothing after "kind 3 ", so
       // normalisation must reset the style to the default as well as report it.
       F->Style = ssBold;
       return F;
     },
     "kind 3 ", "role.function-formatting", "Local function formatting is controlled by equation preferences"},
    {"roman operator silently default", [](TTree& T) {
       TMathNode* Op = T.BigOp(0x2211);
       // Roman is dropped from an operator silently, whereas the bold one in the next row is
       // dropped with a code.
       Op->Style = ssRoman;
       return Op;
     },
     "kind 4 ", "", ""},
    {"bold operator", [](TTree& T) {
       TMathNode* Op = T.BigOp(0x2211);
       Op->Style = ssBold;
       return Op;
     },
     "kind 4 ", "role.operator-formatting", "Local operator formatting is controlled by equation preferences"},
};

class RoleTable : public ::testing::TestWithParam<TRoleCase> {};

TEST_P(RoleTable, NormalizesOneNode) {
  const TRoleCase& C = GetParam();
  TTree T;
  TMathNode* N = C.Build(T);
  // Works on a node of any kind and may change what it is: the bold digit goes in as a symbol and
  // comes out as a row.
  T.Context.NormalizeRoles(N);
  EXPECT_EQ(Describe(N), C.After);
  EXPECT_EQ(T.Codes(), C.Codes);
  if (*C.Lost != 0) {
    // Stops the test here when nothing was reported, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(T.Diagnostics.Items.empty());
    EXPECT_EQ(Ascii(T.Diagnostics.Items.back().Lost), C.Lost);
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, RoleTable, ::testing::ValuesIn(RoleCases), mathtest::CaseName<TRoleCase>);

TEST(NormalizeDiagnostics, TextsOfAProjectionAndOfAGlyphMarker) {
  TTree T;
  TMathNode* Box = T.Slots(nkBox, T.Sym(u'x'));
  Box->Param = 30;
  // Calls Prepare directly, without the writer, so that only the diagnostic is examined.
  T.Context.Prepare(Box, msDisplay, 2);
  ASSERT_EQ(T.Diagnostics.Items.size(), 1u);
  const TMathDiagnostic& D = T.Diagnostics.Items[0];
  EXPECT_EQ(D.Severity, mdSimplification);
  // The text contains the numeric value of nkBox, so renumbering the node kinds changes it.
  EXPECT_EQ(Ascii(D.Encountered), "Node 15");
  EXPECT_EQ(Ascii(D.Action), "Used parentheses around the complete content");
  EXPECT_EQ(Ascii(D.Lost), "Frame shape");
  // A tree built by hand has no source text, and the diagnostic then carries position 0 and offset
  // -1.
  EXPECT_EQ(D.SourcePosition, 0);
  EXPECT_EQ(D.ByteOffset, -1);

  // An accent whose embellishment has no character becomes a visible marker.
  TTree U;
  // The number is 39, and the accent is reported first, then the glyph. The second report is a
  // loss, unlike the simplification above.
  U.Context.Prepare(U.Accent(19 + 20, U.Sym(u'x')), msDisplay, 2);
  EXPECT_EQ(U.Codes(), "projection.accent,projection.glyph");
  EXPECT_EQ(U.Diagnostics.Items.back().Severity, mdLoss);
  EXPECT_EQ(Ascii(U.Diagnostics.Items.back().Encountered), "U+0000");
}

TEST(NormalizeStrict, FirstDiagnosticIsTheError) {
  TTree T(mcStrict);
  // The operand is a single symbol. In the PrepareCases row for the same operator the compound
  // operand reports compatibility.group-fence first, which here would compete for being the first
  // diagnostic.
  TMathNode* Op = T.BigOp(0x2A09, T.Sym(u'x'));
  mathtest::ExpectError([&] { T.Context.Prepare(Op, msDisplay, 0); }, meUnsupported,
                        "\\bigtimes: No verified MathType operator glyph or approved approximation");
}

TEST(NormalizeFailures, OperatorWithoutNameAndBudgets) {
  {
    // An operator glyph that neither its text nor the tables name.
    TTree T;
    // The code is 0x2B0C. Having no name at all is an invariant error, not the unsupported error
    // that the named U+2A09 gives in strict mode.
    mathtest::ExpectError([&] { T.Context.Prepare(T.BigOp(0x2A0C + 0x100), msDisplay, 0); }, meInvariant,
                          "Big operator has no diagnostic command name");
  }
  {
    // Joined texts past the output budget.
    TMathConversionLimits L = DefaultMathConversionLimits();
    // Each text has three characters and fits alone; only the joined length of 6 exceeds 5.
    L.MaxOutputChars = 5;
    TTree T(mcBestEffort, L);
    mathtest::ExpectError([&] { T.Context.Prepare(T.Row({T.Txt(u"abc"), T.Txt(u"def")}), msDisplay, 0); },
                          meResourceLimit, "Projected text length exceeded");
  }
  {
    // Nesting deeper than MaxDepth; the depth counter is restored afterwards.
    TMathConversionLimits L = DefaultMathConversionLimits();
    L.MaxDepth = 8;
    TTree T(mcBestEffort, L);
    TMathNode* N = T.Sym(u'x');
    // Wraps the symbol in ten rows, two more than the limit of 8. The second item keeps every row
    // from having a single child.
    for (int I = 0; I < 10; ++I) N = T.Row({N, T.Sym(u'y')});
    EXPECT_THROW(T.Context.Prepare(N, msDisplay, 0), ELatexMTEFError);
    // Must hold after the exception too, or the next use of the same context would start with part
    // of its depth spent.
    EXPECT_EQ(T.Context.Depth(), 0);
  }
}

TEST(NormalizeColors, ForceBlackFirstAndDropAtLevelOne) {
  TTree T;
  TMathNode* X = T.Sym(u'x');
  X->Color = PackColor(1000, 0, 0);
  TMathNode* Root = T.Row({X, T.Sym(u'y')});
  T.Context.Prepare(Root, msDisplay, 0);
  // Level 0 overwrites the colour in the node itself and reports it.
  EXPECT_EQ(X->Color, ColorBlack);
  EXPECT_EQ(T.Codes(), "color.force-black");

  TTree U;
  TMathNode* Red = U.Txt(u"\\foo");
  Red->Color = DiagnosticRed;
  TMathNode* Y = U.Sym(u'y');
  U.Context.Prepare(U.Row({Red, Y}), msDisplay, 1);
  // At level 1 the diagnostic red is the exception and survives, so inserted markers stay visible,
  // while the ordinary symbol is left with the inherited colour.
  EXPECT_EQ(Red->Color, DiagnosticRed);
  EXPECT_EQ(Y->Color, ColorInherit);
}

}  // namespace
