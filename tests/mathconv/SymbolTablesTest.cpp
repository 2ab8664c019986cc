/*
 * Pins down the lookup functions over the symbol tables: names, alphabets, operators, accents,
 * arrows, typefaces, character classes and fences. Most tests run a local table of inputs and
 * results through one or more functions, and include values just outside a range or an input that
 * must fail. Where a function answers through output parameters, these are often preset to a wrong
 * value, so that a failed lookup has to clear them. The tests for limits and fences build small
 * trees in a TMathContext instead, and the last test calls the lookups from several threads.
 */
#include "mathconv/SymbolTables.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string Narrow(std::u16string_view Text) {
  std::string Out;
  // Each unit outside ASCII becomes one question mark, so the result keeps the length of the input
  // but is not reversible.
  for (char16_t Ch : Text) Out.push_back(Ch < 0x80 ? static_cast<char>(Ch) : '?');
  return Out;
}

std::string Hex(uint32_t Code) {
  char Buffer[16];
  // Pads to at least four digits and grows for longer codes, as in U+1D400. Even eight digits with
  // the prefix and the final zero need only 11 of the 16 bytes.
  std::snprintf(Buffer, sizeof Buffer, "U+%04X", Code);
  return Buffer;
}

TEST(SymbolTablesNames, NameToCodeThroughAliases) {
  // Covers what the lookup refuses as well: names are case-sensitive, Alpha is known only as
  // mupAlpha, and mbfA belongs to LookupMathAlphanumeric.
  const struct {
    const char16_t* Name;
    bool Found;
    char16_t Code;
  } Cases[] = {
      {u"le", true, 0x2264},         {u"leq", true, 0x2264},       {u"lbrack", true, u'['},
      {u"rbrack", true, u']'},       {u"varnothing", true, 0x2205}, {u"to", true, 0x2192},
      {u"gets", true, 0x2190},       {u"owns", true, 0x220B},      {u"lnot", true, 0x00AC},
      {u"land", true, 0x2227},       {u"lor", true, 0x2228},       {u"ne", true, 0x2260},
      {u"ge", true, 0x2265},         {u"bot", true, 0x22A5},       {u"square", true, 0x25A1},
      {u"lvertneqq", true, 0x2268},  {u"mupAlpha", true, 0x0391},  {u"Alpha", false, 0},
      {u"LEQ", false, 0},            {u"", false, 0},              {u"mbfA", false, 0},
  };
  for (const auto& C : Cases) {
    // A preset that no row expects. A name that is not found must store 0 rather than leave the
    // variable alone.
    char16_t Code = 0x1234;
    EXPECT_EQ(SymbolNameToCode(C.Name, Code), C.Found) << Narrow(C.Name);
    EXPECT_EQ(Code, C.Code) << Narrow(C.Name);
  }
  EXPECT_EQ(ResolveSymbolAlias(u"varnothing"), u"emptyset");
  EXPECT_EQ(ResolveSymbolAlias(u"lbrack"), u"[");
  // A name that is no alias comes back unchanged, so the function gives no sign whether the name
  // exists.
  EXPECT_EQ(ResolveSymbolAlias(u"alpha"), u"alpha");
}

TEST(SymbolTablesNames, MathAlphanumericSplit) {
  // The rows sit on the edges of the alphabets and on their holes. Italic A is U+1D434 and small a
  // follows 26 later at U+1D44E, so g is U+1D454, while the place of h, U+1D455, is unassigned and
  // must fail.
  const struct {
    char32_t CodePoint;
    bool Found;
    char16_t Base;
    TSymbolStyle Style;
  } Cases[] = {
      {0x1D400, true, u'A', ssBold},           {0x1D434, true, u'A', ssItalic},
      {0x1D454, true, u'g', ssItalic},         {0x1D455, false, 0, ssDefault},
      {0x1D468, true, u'A', ssBoldItalic},     {0x1D49C, true, u'A', ssScript},
      {0x1D4D0, true, u'A', ssBoldCal},        {0x1D504, true, u'A', ssFraktur},
      {0x1D538, true, u'A', ssDoubleStruck},   {0x1D56C, true, u'A', ssBoldFraktur},
      {0x1D5A0, true, u'A', ssSans},           {0x1D5D4, true, u'A', ssSansBold},
      {0x1D608, true, u'A', ssSansItalic},     {0x1D63C, true, u'A', ssSansBoldItalic},
      {0x1D670, true, u'A', ssMono},           {0x1D6A4, true, 0x0131, ssItalic},
      {0x1D6A5, true, 0x0237, ssItalic},       {0x1D6A6, false, 0, ssDefault},
      {0x1D6A8, true, 0x0391, ssBold},         {0x1D6C1, true, 0x2207, ssBold},
      {0x1D6DB, true, 0x2202, ssBold},         {0x1D7CA, true, 0x03DC, ssBold},
      {0x1D7CB, true, 0x03DD, ssBold},         {0x1D7CC, false, 0, ssDefault},
      {0x1D7CE, true, u'0', ssBold},           {0x1D7D8, true, u'0', ssDoubleStruck},
      {0x1D7EC, true, u'0', ssSansBold},       {0x1D7FF, true, u'9', ssMono},
      {0x1D3FF, false, 0, ssDefault},          {0x1D800, false, 0, ssDefault},
      {u'A', false, 0, ssDefault},
  };
  for (const auto& C : Cases) {
    char16_t Base = 0x1234;
    // Preset to a style that is wrong for the failing rows, which must reset it to ssDefault.
    TSymbolStyle Style = ssMono;
    EXPECT_EQ(SplitMathAlphanumeric(C.CodePoint, Base, Style), C.Found) << Hex(C.CodePoint);
    EXPECT_EQ(Base, C.Base) << Hex(C.CodePoint);
    EXPECT_EQ(Style, C.Style) << Hex(C.CodePoint);
  }

  // Left without a value on purpose of the calls below: each one writes both variables, also when
  // it fails, before they are read.
  char16_t Base;
  TSymbolStyle Style;
  EXPECT_TRUE(LookupMathAlphanumeric(u"mbfDigamma", Base, Style));
  EXPECT_EQ(Base, 0x03DC);
  EXPECT_EQ(Style, ssBold);
  EXPECT_TRUE(LookupMathAlphanumeric(u"Bbbzero", Base, Style));
  EXPECT_EQ(Base, u'0');
  EXPECT_EQ(Style, ssDoubleStruck);
  EXPECT_TRUE(LookupMathAlphanumeric(u"mbfitsansvarTheta", Base, Style));
  EXPECT_EQ(Base, 0x03F4);
  EXPECT_EQ(Style, ssSansBoldItalic);
  // U+1D6A4 can be split by its code point, but there is no name that leads to it.
  EXPECT_FALSE(LookupMathAlphanumeric(u"mitimath", Base, Style));
  EXPECT_FALSE(LookupMathAlphanumeric(u"alpha", Base, Style));
  EXPECT_EQ(Base, 0);
}

TEST(SymbolTablesBigOperators, TableAndClasses) {
  char16_t Code = 0;
  EXPECT_TRUE(BigOperatorNameToCode(u"Bbbsum", Code));
  EXPECT_EQ(Code, 0x2140);
  EXPECT_TRUE(BigOperatorNameToCode(u"bigtalloblong", Code));
  EXPECT_EQ(Code, 0x2AFF);
  EXPECT_FALSE(BigOperatorNameToCode(u"alpha", Code));
  // The failed lookup has to replace the code left by the successful one before it.
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(BigOperatorCodeToName(0x2211), u"sum");
  EXPECT_EQ(BigOperatorCodeToName(0x2A1D), u"Join");
  EXPECT_EQ(BigOperatorCodeToName(u'+'), u"");

  // Being an integral and being native are independent: U+2230 is both, U+2231 only an integral.
  // Fallback is an ordinary glyph that can stand in for the operator, or 0.
  const struct {
    char16_t Code;
    bool Integral, Native, ProductOrSet;
    char16_t Fallback;
  } Cases[] = {
      {0x220F, false, true, true, 0},   {0x2210, false, true, false, 0},  {0x2211, false, true, false, 0},
      {0x222B, true, true, false, 0},   {0x2230, true, true, false, 0},   {0x2231, true, false, false, 0},
      {0x2233, true, false, false, 0},  {0x2234, false, false, false, 0}, {0x22C0, false, false, false, 0x2227},
      {0x22C1, false, false, false, 0x2228}, {0x22C2, false, true, true, 0}, {0x22C3, false, true, true, 0},
      {0x2A00, false, false, false, 0x2299}, {0x2A01, false, false, false, 0x2295},
      {0x2A02, false, false, false, 0x2297}, {0x2A03, false, false, false, 0},
      {0x2A04, false, false, false, 0x228E}, {0x2A06, false, false, false, 0x2294},
      {0x2A0B, true, false, false, 0},  {0x2A1C, true, false, false, 0},  {0x2A1D, false, false, false, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsIntegralSign(C.Code), C.Integral) << Hex(C.Code);
    EXPECT_EQ(IsNativeBigOperator(C.Code), C.Native) << Hex(C.Code);
    EXPECT_EQ(IsProductOrBigSetOperator(C.Code), C.ProductOrSet) << Hex(C.Code);
    EXPECT_EQ(BigOperatorFallbackGlyph(C.Code), C.Fallback) << Hex(C.Code);
    // Not a column of its own but derived from two others: registered means native or with a
    // fallback. U+2A00 qualifies by its fallback U+2299, while U+2A03 has neither.
    EXPECT_EQ(IsRegisteredBigOperator(C.Code), C.Native || C.Fallback != 0) << Hex(C.Code);
  }
}

TEST(SymbolTablesBigOperators, LimitShapesAndUpperOnlyTemplates) {
  TMathContext Ctx(DefaultMathConversionLimits(), nullptr);
  TMathNode* Lower = Ctx.NewNode(nkSymbol, msScript);
  TMathNode* Upper = Ctx.NewNode(nkSymbol, msScript);
  TMathNode* Empty = Ctx.NewNode(nkRow, msScript);
  // One node serves all checks below. Each change is undone before the next, so that a single
  // condition at a time makes the result false; a check inserted in between has to keep to this.
  TMathNode* Op = Ctx.NewNode(nkBigOperator, msText);

  Op->Code = 0x222B;
  EXPECT_TRUE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  // A row without items counts as no limit, just like a null pointer.
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Empty, Upper));
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Lower, nullptr));
  Op->LimitsAboveBelow = true;
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  Op->LimitsAboveBelow = false;
  Op->Style = ssBold;
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  Op->Style = ssDefault;
  Op->OperatorBody = Lower;
  // An operand inside the operator rules the shape out, although both limits are present.
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  Op->OperatorBody = nullptr;
  Op->Code = 0x2211;
  EXPECT_TRUE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  Op->Code = 0x220F;
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Op, Lower, Upper));
  // A node that is no operator is refused, whatever its limits are.
  EXPECT_FALSE(IsSideLimitIntegralOrSum(Lower, Lower, Upper));

  // Op still has the product code from above, in text style. The selector needs an upper limit and
  // no lower one; an empty row and a null pointer both count as none.
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Upper), 22);
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, nullptr, Upper), 22);
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Lower, Upper), -1);
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Empty), -1);
  Op->Code = 0x222B;
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Upper), 21);
  Op->LimitsAboveBelow = true;
  // An integral qualifies only with its limit at the side, so placing limits above and below gives
  // -1.
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Upper), -1);
  Op->LimitsAboveBelow = false;
  Op->MathStyle = msScript;
  // Script style is refused too, although the same operator in text style gave 21.
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Upper), -1);
  Op->MathStyle = msDisplay;
  Op->Code = 0x2211;
  // A sum gives -1 even in display style, where nothing else stands in its way.
  EXPECT_EQ(UpperOnlyOperatorSelector(Op, Empty, Upper), -1);

  // The selector and the variation decide together: 32 is enough for the integral of selector 21,
  // but selector 22 gives the product for 96 and nothing for 32.
  EXPECT_EQ(OperatorTemplateGlyph(21, 32), 0x222B);
  EXPECT_EQ(OperatorTemplateGlyph(22, 96), 0x220F);
  EXPECT_EQ(OperatorTemplateGlyph(22, 32), 0);
  EXPECT_EQ(OperatorTemplateGlyph(15, 0), 0);
}

TEST(SymbolTablesFunctions, NamesTextsAndLimits) {
  // The names with a bar and the empty name must fail. They would be found if the lookup searched
  // for the text anywhere in a list joined by bars.
  const struct {
    const char16_t* Name;
    bool Function, Limits;
    const char16_t* Display;
  } Cases[] = {
      {u"sin", true, false, u"sin"},          {u"lim", true, true, u"lim"},
      {u"liminf", true, true, u"lim inf"},    {u"limsup", true, true, u"lim sup"},
      {u"injlim", true, true, u"inj lim"},    {u"projlim", true, true, u"proj lim"},
      {u"Pr", true, true, u"Pr"},             {u"hom", true, false, u"hom"},
      {u"det", true, true, u"det"},           {u"arg", true, false, u"arg"},
      {u"pr", false, false, u"pr"},           {u"sin|cos", false, false, u"sin|cos"},
      {u"", false, false, u""},               {u"|", false, false, u"|"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsFunctionName(C.Name), C.Function) << Narrow(C.Name);
    EXPECT_EQ(FunctionTakesLimits(C.Name), C.Limits) << Narrow(C.Name);
    // Unknown names come back unchanged; only names such as liminf gain a space.
    EXPECT_EQ(FunctionDisplayText(C.Name), C.Display) << Narrow(C.Name);
  }
  const struct {
    const char16_t* Text;
    const char16_t* Canonical;
  } Texts[] = {
      {u"lim inf", u"liminf"}, {u"lim  inf", u""}, {u"sin", u"sin"}, {u"proj lim", u"projlim"},
      {u"liminf", u""},        {u"foo", u""},      {u"", u""},
  };
  // Goes from the displayed text back to the name and wants it exact. A doubled space fails, and
  // so does "liminf", since its displayed form is "lim inf".
  for (const auto& T : Texts) EXPECT_EQ(CanonicalFunctionName(T.Text), T.Canonical) << Narrow(T.Text);
  EXPECT_EQ(FunctionNameOfDisplayText(u"inj lim"), u"injlim");
  EXPECT_EQ(FunctionNameOfDisplayText(u"cos"), u"cos");
}

TEST(SymbolTablesEmbellishments, CodesCommandsAndReverseLookup) {
  // A character and a command are independent: number 2 has a character but no command. Numbers
  // outside the table, such as 38 or -1, give 0 and an empty string instead of an error.
  const struct {
    int32_t Number;
    char16_t Accent;
    const char16_t* Command;
  } Cases[] = {
      {1, 0, u""},           {2, 0x22C5, u""},         {7, 0x2035, u"\\backprime"}, {8, u'~', u""},
      {11, 0x2192, u""},     {12, 0x2190, u"\\leftarrow"}, {17, 0x00AF, u""},     {20, 0x2323, u"\\smile"},
      {24, 0x20DC, u""},     {25, 0x22C5, u"\\dot"},   {29, 0x00AF, u"\\bar"},      {37, 0x21BC, u"\\leftharpoonup"},
      {38, 0, u""},          {-1, 0, u""},             {100, 0, u""},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EmbellishmentAccentCode(C.Number), C.Accent) << C.Number;
    EXPECT_EQ(EmbellishmentCommand(C.Number), C.Command) << C.Number;
  }
  // 0 means that the command has no number on that side. \rightarrow exists only below, as number
  // 11 has no command, and the leading backslash is part of the key.
  const struct {
    const char16_t* Command;
    int32_t Above, Below;
  } Reverse[] = {
      {u"\\dot", 0, 25},          {u"\\leftarrow", 12, 34}, {u"\\rightarrow", 0, 33},
      {u"\\frown", 19, 31},       {u"\\smile", 20, 32},     {u"\\backprime", 0, 0},
      {u"\\leftharpoonup", 15, 37}, {u"dot", 0, 0},         {u"", 0, 0},
  };
  for (const auto& R : Reverse) {
    EXPECT_EQ(AccentCommandToEmbellishment(R.Command, false), R.Above) << Narrow(R.Command);
    EXPECT_EQ(AccentCommandToEmbellishment(R.Command, true), R.Below) << Narrow(R.Command);
  }
}

TEST(SymbolTablesArrows, ExtensibleAndBareArrows) {
  // The variation combines a direction with a low bit. 16 is left, 32 is right and 48 both, so
  // \xRightarrow has 33 and \xLeftrightarrow 49.
  const struct {
    const char16_t* Name;
    char16_t Code;
    int32_t Variation;
  } Cases[] = {
      {u"xrightarrow", 0x2192, 32},      {u"xRightarrow", 0x21D2, 33}, {u"xleftrightarrows", 0x21C6, 33},
      {u"xlongequal", u'=', 1},          {u"xtwoheadleftarrow", 0x219E, 16}, {u"xLeftrightarrow", 0x21D4, 49},
  };
  for (const auto& C : Cases) {
    char16_t Code = 0;
    int32_t Variation = 0;
    EXPECT_TRUE(ExtensibleArrowByName(C.Name, Code, Variation)) << Narrow(C.Name);
    EXPECT_EQ(Code, C.Code);
    EXPECT_EQ(Variation, C.Variation);
    // Each of these names must also be found again from its code.
    EXPECT_EQ(ExtensibleArrowName(C.Code), C.Name);
  }
  // Both start at 1, so the 0 checked below must have been written by the failed lookup.
  char16_t Code = 1;
  int32_t Variation = 1;
  EXPECT_FALSE(ExtensibleArrowByName(u"xfoo", Code, Variation));
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(ExtensibleArrowName(0x2193), u"");

  const struct {
    char16_t Code;
    bool Found;
    int32_t Variation;
  } Bare[] = {{0x2190, true, 16}, {0x2192, true, 32}, {0x2194, true, 48}, {0x21C4, true, 1},
              {0x21CC, true, 2},  {0x21D2, false, 0}, {u'=', false, 0}};
  // Variation carries over from one row to the next, so a row that is not found passes only if the
  // function writes 0. U+21D2 is such a row, although it has an extensible form.
  for (const auto& B : Bare) {
    EXPECT_EQ(ArrowTemplateVariation(B.Code, Variation), B.Found) << Hex(B.Code);
    EXPECT_EQ(Variation, B.Variation) << Hex(B.Code);
  }
  // Together with the next line this marks both ends of the long arrows: U+27F5 and U+27FC are
  // inside, U+27F4 and U+27FD outside.
  for (char16_t C : {0x27F5, 0x27FC, 0x21A9, 0x21AA, 0x21E0, 0x21E2}) EXPECT_TRUE(IsLongOrHookedArrow(C)) << Hex(C);
  for (char16_t C : {0x27F4, 0x27FD, 0x21E1, 0x2192}) EXPECT_FALSE(IsLongOrHookedArrow(C)) << Hex(C);
}

TEST(SymbolTablesTexts, EnclosuresZeroDimensionsAndStyles) {
  // Flags are sums of bits. For a box 10 is 2+8, left and top, and 20 is 4+16, right and bottom.
  // Bit 1 rounds the corners when all sides are there (31), adds nothing to a single side (3) and
  // names nothing alone. Other node kinds give an empty text.
  const struct {
    TNodeKind Kind;
    int32_t Flags;
    const char16_t* Text;
  } Enclosures[] = {
      {nkStrike, 1, u"horizontalstrike"}, {nkStrike, 6, u"updiagonalstrike,downdiagonalstrike"},
      {nkStrike, 7, u"horizontalstrike,updiagonalstrike,downdiagonalstrike"}, {nkStrike, 0, u""},
      {nkBox, 30, u"box"}, {nkBox, 31, u"roundedbox"}, {nkBox, 10, u"left,top"},
      {nkBox, 20, u"right,bottom"}, {nkBox, 1, u""}, {nkBox, 3, u"left"}, {nkRow, 30, u""},
  };
  for (const auto& E : Enclosures) EXPECT_EQ(EnclosureNotation(E.Kind, E.Flags), E.Text) << E.Flags;

  // Accepted are zeros with at most one dot and one sign, a known unit and spaces around the
  // parts. At least one digit is required, so "." fails, and a unit broken by a space fails too.
  const struct {
    const char16_t* Text;
    bool Zero;
  } Dimensions[] = {
      {u"0pt", true},   {u".0", true},    {u"0", true},      {u"-0.0em", true}, {u" +00 mu ", true},
      {u"0.", true},    {u"0.5pt", false}, {u"0pc2", false}, {u"", false},      {u".", false},
      {u"0..0", false}, {u"0px", false},  {u"1pt", false},   {u"--0", false},   {u"0 p t", false},
  };
  for (const auto& D : Dimensions) EXPECT_EQ(IsZeroDimension(D.Text), D.Zero) << Narrow(D.Text);

  const struct {
    TSymbolStyle Style;
    const char16_t* Command;
    bool TextCapable;
  } Styles[] = {
      {ssDefault, u"", false},             {ssRoman, u"mathrm", true},        {ssItalic, u"mathit", true},
      {ssBold, u"mathbf", true},           {ssBoldItalic, u"boldsymbol", true}, {ssSans, u"mathsf", true},
      {ssMono, u"mathtt", true},           {ssDoubleStruck, u"mathbb", false}, {ssCalligraphic, u"mathcal", false},
      {ssScript, u"mathscr", false},       {ssFraktur, u"mathfrak", false},   {ssBoldCal, u"symbfcal", false},
      {ssBoldFraktur, u"symbffrak", false}, {ssSansBold, u"symbfsfup", true}, {ssSansItalic, u"symsfit", true},
      {ssSansBoldItalic, u"symbfsfit", true}, {ssChancery, u"mathpzc", false}, {ssBoldChancery, u"mathpzc", false},
  };
  for (const auto& S : Styles) {
    EXPECT_EQ(StyleCommand(S.Style), S.Command) << int(S.Style);
    // The flag bit 0x80 must not change the answer, as in the role normalisation.
    EXPECT_EQ(StyleCommand(static_cast<TSymbolStyle>(S.Style | 0x80)), S.Command) << int(S.Style);
    EXPECT_EQ(IsTextCapableStyle(S.Style), S.TextCapable) << int(S.Style);
  }
  // A value beyond the enumeration gives an empty command instead of reading past the table.
  EXPECT_EQ(StyleCommand(static_cast<TSymbolStyle>(40)), u"");
}

TEST(SymbolTablesTypefaces, TypefacesAndTheirErrors) {
  // Letters give 3, also Cyrillic and dotless ones, small Greek 4, capital Greek 5, digits and the
  // full stop 8, and spaces 24. The rest gives 6, including U+03F6, which lies among the Greek
  // codes.
  const struct {
    char16_t Code;
    int32_t Typeface;
  } Chars[] = {
      {u'A', 3},    {u'z', 3},    {0x0416, 3}, {0x0131, 3}, {0x0237, 3}, {u' ', 24}, {0x2009, 24},
      {0x205F, 24}, {u'.', 8},    {u'7', 8},   {0x0391, 5}, {0x03A9, 5}, {0x03F4, 5}, {0x03B1, 4},
      {0x03F3, 4},  {0x03F5, 4},  {u'+', 6},   {0x2211, 6}, {0x03F6, 6},
  };
  for (const auto& C : Chars) EXPECT_EQ(CharToTypeface(C.Code), C.Typeface) << Hex(C.Code);

  // Positive numbers come from the class of the character, negative ones name a local face. A
  // style that normalisation should have removed, such as italic x or bold plus, raises an error.
  const struct {
    TSymbolStyle Style;
    char16_t Code;
    int32_t Typeface;  // 0: raises
  } Symbols[] = {
      {ssBold, u'A', 7},          {ssBold, 0x03B1, 7},       {ssBold, 0x0394, 7},   {ssBold, u'+', 0},
      {ssRoman, u'A', -3},        {ssSans, u'5', -1},        {ssMono, u'x', -2},    {ssRoman, u'+', 0},
      {ssCalligraphic, u'a', 0},  {ssCalligraphic, u'B', -4}, {ssDoubleStruck, u'R', -5},
      {ssFraktur, u'z', -6},      {ssDefault, 0x2216, -4},   {ssDefault, 0x2A7E, -5}, {ssDefault, u'x', 3},
      {ssItalic, u'x', 0},        {ssDefault, u'+', 6},
  };
  for (const auto& S : Symbols) {
    // Splits the table: rows with a typeface compare the result and are done, rows with 0 go on to
    // the error check.
    if (S.Typeface != 0) {
      EXPECT_EQ(SymbolTypeface(S.Style, S.Code), S.Typeface) << int(S.Style) << " " << Hex(S.Code);
      continue;
    }
    try {
      SymbolTypeface(S.Style, S.Code);
      // Reached only when the call returned, which would otherwise pass unnoticed.
      ADD_FAILURE() << int(S.Style) << " " << Hex(S.Code);
    } catch (const ELatexMTEFError& E) {
      EXPECT_EQ(E.Kind(), meInvariant);
      EXPECT_EQ(Narrow(E.Message()), "An explicit font style survived logical-role normalization");
      EXPECT_EQ(E.SourcePosition(), 0);
      EXPECT_EQ(E.ByteOffset(), -1);
    }
  }

  EXPECT_EQ(TextTypeface(ssDefault), 1);
  EXPECT_EQ(TextTypeface(ssRoman), 1);
  EXPECT_EQ(TextTypeface(ssSans), -7);
  EXPECT_EQ(TextTypeface(ssMono), -8);
  // Bold is a valid style for a symbol letter, but in a text it must have been turned into literal
  // formatting before.
  for (TSymbolStyle Bad : {ssBold, ssItalic, ssDoubleStruck}) {
    try {
      TextTypeface(Bad);
      ADD_FAILURE() << int(Bad);
    } catch (const ELatexMTEFError& E) {
      EXPECT_EQ(E.Kind(), meInvariant);
      EXPECT_EQ(Narrow(E.Message()), "Unnormalized local text style");
    }
  }
}

TEST(SymbolTablesTypefaces, LocalFacesAndGlyphs) {
  // Codes run from the first letter of a face: double-struck D is F080+3, calligraphic Z is
  // F100+25, and Fraktur a follows the 26 capitals at F01A. Letters with a character of their own,
  // such as double-struck C at U+2102, use that instead.
  const struct {
    TSymbolStyle Style;
    char16_t Ch;
    bool Found;
    char16_t Code;
  } Letters[] = {
      {ssDoubleStruck, u'A', true, 0xF080}, {ssDoubleStruck, u'C', true, 0x2102}, {ssDoubleStruck, u'Z', true, 0x2124},
      {ssDoubleStruck, u'D', true, 0xF083}, {ssDoubleStruck, u'a', false, 0},    {ssCalligraphic, u'A', true, 0xF100},
      {ssCalligraphic, u'P', true, 0x2118}, {ssCalligraphic, u'Z', true, 0xF119}, {ssCalligraphic, u'z', false, 0},
      {ssFraktur, u'A', true, 0xF000},      {ssFraktur, u'Z', true, 0x2128},      {ssFraktur, u'a', true, 0xF01A},
      {ssFraktur, u'z', true, 0xF033},      {ssFraktur, u'1', false, 0},          {ssBold, u'A', false, 0},
      {ssDoubleStruck, 0x0391, false, 0},
  };
  for (const auto& L : Letters) {
    // Preset to a value that no row expects, so a letter without a glyph has to store 0.
    char16_t Code = 1;
    EXPECT_EQ(LocalFaceLetterCode(L.Style, L.Ch, Code), L.Found) << int(L.Style) << " " << Hex(L.Ch);
    EXPECT_EQ(Code, L.Code) << int(L.Style) << " " << Hex(L.Ch);
  }

  int32_t Position = 0;
  EXPECT_EQ(LocalFacePosition(0x2216, Position), lfCal);
  EXPECT_EQ(Position, 130);
  EXPECT_EQ(LocalFacePosition(0x22A4, Position), lfCal);
  EXPECT_EQ(Position, 149);
  EXPECT_EQ(LocalFacePosition(0x2A7D, Position), lfBB);
  EXPECT_EQ(Position, 132);
  EXPECT_EQ(LocalFacePosition(u'A', Position), lfNone);
  // -1 marks a character that lies in no local face, as 0 could be mistaken for a position.
  EXPECT_EQ(Position, -1);

  const struct {
    TSymbolStyle Style;
    char16_t Code;
    TLocalFace Face;
  } Faces[] = {
      {ssDefault, 0x2216, lfCal}, {ssDefault, 0x2A7E, lfBB}, {ssDefault, u'A', lfNone}, {ssRoman, u'A', lfRoman},
      {ssSans, u'1', lfSans},     {ssMono, u'q', lfMono},    {ssMono, u'+', lfNone},    {ssDoubleStruck, u'N', lfBB},
      {ssCalligraphic, u'a', lfNone}, {ssFraktur, u'a', lfFrak}, {ssBold, u'A', lfNone}, {ssScript, u'A', lfNone},
  };
  for (const auto& F : Faces) EXPECT_EQ(LocalFaceForStyle(F.Style, F.Code), F.Face) << int(F.Style) << " " << Hex(F.Code);

  // On success Write is the code to store, which for the letter faces differs from the input:
  // calligraphic A becomes F100 at position 65. A position of -1 alone is no failure, since sans
  // letters have none. On failure Write repeats the input.
  const struct {
    TLocalFace Face;
    char16_t Code;
    bool Ok;
    char16_t Write;
    int32_t Position;
  } Glyphs[] = {
      {lfCal, 0x2216, true, 0x2216, 130}, {lfBB, 0x2216, false, 0x2216, -1}, {lfBB, 0x2A7D, true, 0x2A7D, 132},
      {lfCal, u'A', true, 0xF100, u'A'},  {lfBB, u'R', true, 0x211D, u'R'},  {lfFrak, u'b', true, 0xF01B, u'b'},
      {lfCal, u'a', false, u'a', -1},     {lfSans, u'a', true, u'a', -1},    {lfRoman, u'+', false, u'+', -1},
      {lfTextSans, 0x00E9, true, 0x00E9, -1}, {lfTextMono, 0x0007, false, 0x0007, -1}, {lfNone, u'a', false, u'a', -1},
  };
  for (const auto& G : Glyphs) {
    char16_t Write = 0;
    int32_t Pos = 0;
    EXPECT_EQ(LocalFaceGlyph(G.Face, G.Code, Write, Pos), G.Ok) << int(G.Face) << " " << Hex(G.Code);
    EXPECT_EQ(Write, G.Write) << int(G.Face) << " " << Hex(G.Code);
    EXPECT_EQ(Pos, G.Position) << int(G.Face) << " " << Hex(G.Code);
  }

  EXPECT_TRUE(IsEuclidOneGlyph(0x2216, 130));
  EXPECT_TRUE(IsEuclidOneGlyph(0x22A4, 149));
  EXPECT_TRUE(IsEuclidOneGlyph(0x21C1, 0xB7));
  EXPECT_TRUE(IsEuclidOneGlyph(0x22C6, 0xE5));
  // Code and position have to belong together: each of these two is valid, but not with the other.
  EXPECT_FALSE(IsEuclidOneGlyph(0x2216, 149));
  // The position is compared in full. Its low byte equals the one accepted above, so a cut to
  // eight bits would wrongly match.
  EXPECT_FALSE(IsEuclidOneGlyph(0x22C6, 0xE5 + 256));
  EXPECT_EQ(LocalTypefaceForChar(0x10D0), -19);
  EXPECT_EQ(LocalTypefaceForChar(0x10F0), -19);
  // One past the end of the range, so the 0 here marks its upper bound.
  EXPECT_EQ(LocalTypefaceForChar(0x10F1), 0);
  EXPECT_EQ(LocalTypefaceForChar(0x2713), -20);
  EXPECT_EQ(LocalTypefaceFontName(-19), u"Sylfaen");
  EXPECT_EQ(LocalTypefaceFontName(-20), u"Segoe UI Symbol");
  EXPECT_EQ(LocalTypefaceFontName(-1), u"");
}

TEST(SymbolTablesClasses, CharacterClasses) {
  // Displayable, spelling, literal, math-sensitive, operator-or-closer.
  const struct {
    char16_t Code;
    bool Displayable, Spelling, Literal, Sensitive, Operator;
  } Cases[] = {
      {u'a', true, true, false, false, false},    {u'^', true, false, true, true, false},
      {u'_', true, true, false, false, false},    {u'{', true, true, false, false, false},
      {u'#', true, true, false, false, false},    {u'~', true, true, false, true, false},
      {u'`', true, true, false, true, false},     {u'\'', true, true, false, true, false},
      {u'*', true, true, false, true, true},      {u'-', true, true, false, true, true},
      {u'\\', true, true, false, true, false},    {u')', true, true, false, false, true},
      {u'/', true, true, false, false, true},     {u'<', true, true, false, false, true},
      {u'|', true, true, false, false, true},     {u' ', true, true, false, false, false},
      {0x0000, false, false, false, false, false}, {0x001F, false, false, false, false, false},
      {0x007F, false, false, false, false, false}, {0x009F, false, false, false, false, false},
      {0x00A0, true, false, true, false, false},  {0x00A8, true, true, false, false, false},
      {0x00B1, true, true, false, false, true},   {0x00E9, true, false, true, false, false},
      {0x0391, true, true, false, false, false},   {0x03B1, true, true, false, false, false},
      {0x03F6, true, true, false, false, false},  {0x03FF, true, true, true, false, false},
      {0x0401, true, true, false, false, false},  {0x0416, true, true, false, false, false},
      {0x0460, true, false, true, false, false},  {0x20DB, true, true, false, false, false},
      {0x2102, true, true, false, true, false},   {0x2124, true, true, false, true, false},
      {0x2190, true, true, false, false, true},   {0x2211, true, true, false, true, false},
      {0x2212, true, true, false, false, true},   {0x2229, true, true, false, false, true},
      {0x2329, true, false, true, true, false},   {0x22C5, true, true, false, false, true},
      {0x22C7, true, true, false, false, false},  {0x2A7D, true, true, false, false, true},
      {0x2A0B, true, true, false, true, false},   {0xD800, false, false, false, false, false},
      {0xE000, false, false, false, false, false}, {0xF8FF, false, false, false, false, false},
      {0xF900, true, false, true, false, false},  {0xFDD0, false, false, false, false, false},
      {0xFDF0, true, false, true, false, false},  {0xFFFE, false, false, false, false, false},
      {0xFFFF, false, false, false, false, false},
  };
  // All five predicates are asked for each code, so a change to one class shows up next to the
  // others. In these rows a code that is not displayable is false everywhere, and a displayable
  // one without a spelling needs a literal. U+03FF needs one in spite of its spelling.
  for (const auto& C : Cases) {
    EXPECT_EQ(IsDisplayableCode(C.Code), C.Displayable) << Hex(C.Code);
    EXPECT_EQ(HasLatexSpelling(C.Code), C.Spelling) << Hex(C.Code);
    EXPECT_EQ(NeedsLiteralCharacter(C.Code), C.Literal) << Hex(C.Code);
    EXPECT_EQ(IsMathSensitiveCharacter(C.Code), C.Sensitive) << Hex(C.Code);
    EXPECT_EQ(IsOperatorOrCloser(C.Code), C.Operator) << Hex(C.Code);
  }
  for (char16_t C : {u'A', u'z', u'0', u'9', char16_t(0x0391), char16_t(0x03A9)})
    EXPECT_TRUE(IsAsciiAlnumOrGreekCapital(C)) << Hex(C);
  // U+03AA comes right after the last capital accepted above, U+03A9, and U+00C0 is a letter
  // outside ASCII.
  for (char16_t C : {u'_', char16_t(0x03B1), char16_t(0x03AA), char16_t(0x00C0)})
    EXPECT_FALSE(IsAsciiAlnumOrGreekCapital(C)) << Hex(C);
}

TEST(SymbolTablesNodes, DecoratedSymbolsAndFenceAlignment) {
  TMathContext Ctx(DefaultMathConversionLimits(), nullptr);
  TMathNode* Symbol = Ctx.NewNode(nkSymbol, msDisplay);
  TMathNode* Dot = Ctx.NewNode(nkAccent, msDisplay);
  Dot->Param = 2;
  TMathNode* Hat = Ctx.NewNode(nkAccent, msDisplay);
  Hat->Param = 9;
  // Builds the chain hat, dot, symbol, so the check has to pass through more than one accent to
  // reach the symbol.
  Hat->A = Dot;
  Dot->A = Symbol;
  EXPECT_TRUE(IsDecoratedSymbol(Symbol));
  EXPECT_TRUE(IsDecoratedSymbol(Hat));
  TMathNode* Wide = Ctx.NewNode(nkAccent, msDisplay);
  Wide->Param = 100;
  Wide->A = Symbol;
  // Accent 100 is the named, wide kind, and it does not count as decoration even directly on a
  // symbol.
  EXPECT_FALSE(IsDecoratedSymbol(Wide));
  EXPECT_FALSE(IsDecoratedSymbol(nullptr));

  TMathNode* Matrix = Ctx.NewNode(nkMatrix, msDisplay);
  TMathNode* Row = Ctx.NewNode(nkRow, msDisplay);
  Row->Items = {Matrix};
  TMathNode* Group = Ctx.NewNode(nkGroup, msDisplay);
  Group->A = Row;
  TMathNode* Inner = Ctx.NewNode(nkFence, msDisplay);
  Inner->A = Group;
  TMathNode* Outer = Ctx.NewNode(nkFence, msDisplay);
  // The matrix now lies under two fences, a group and a row with one item, and the search has to
  // look through all of them.
  Outer->A = Inner;
  EXPECT_FALSE(HasCentredMatrixInside(Outer));
  // Without a value of its own the fence takes its alignment from the matrix, and this one is not
  // centred yet.
  EXPECT_EQ(EffectiveFenceAlignment(Outer), 0);
  Matrix->MatrixCenterLine = true;
  EXPECT_TRUE(HasCentredMatrixInside(Outer));
  // The same tree gives 1 as soon as the matrix is centred, so the result is worked out on each
  // call and not stored.
  EXPECT_EQ(EffectiveFenceAlignment(Outer), 1);
  Outer->FenceAlignment = 2;
  // A value set on the fence wins over the one derived from the matrix, which would still be 1.
  EXPECT_EQ(EffectiveFenceAlignment(Outer), 2);
  Row->Items.push_back(Symbol);  // two items: no longer unwrapped
  EXPECT_FALSE(HasCentredMatrixInside(Inner));
}

TEST(SymbolTablesFences, GlyphsSelectorsAndSpellings) {
  // A bar gets a different glyph on each side, the other delimiters the same on both. Characters
  // without a special glyph, and 0 for a missing side, pass through unchanged.
  const struct {
    char16_t Delimiter, Left, Right;
  } Glyphs[] = {
      {u'|', 0xEC07, 0xEC08},   {0x2016, 0xEC09, 0xEC0A}, {0x2308, 0xF8EE, 0xF8EE}, {0x2309, 0xF8F9, 0xF8F9},
      {0x230A, 0xF8F0, 0xF8F0}, {0x230B, 0xF8FB, 0xF8FB}, {0x27E6, 0x301A, 0x301A}, {0x27E7, 0x301B, 0x301B},
      {0x27E8, 0x2329, 0x2329}, {0x27E9, 0x232A, 0x232A}, {u'(', u'(', u'('},       {0, 0, 0},
  };
  for (const auto& G : Glyphs) {
    EXPECT_EQ(ExpandingFenceGlyph(G.Delimiter, false), G.Left) << Hex(G.Delimiter);
    EXPECT_EQ(ExpandingFenceGlyph(G.Delimiter, true), G.Right) << Hex(G.Delimiter);
  }
  // The way back depends on the side: EC08 is a bar only on the right and stays as it is on the
  // left. It is no full inverse, since U+2329 is not turned back into U+27E8.
  const struct {
    char16_t Glyph;
    bool Right;
    char16_t Delimiter;
  } Back[] = {
      {0xEC08, true, u'|'},    {0xEC08, false, 0xEC08}, {0xEC07, false, u'|'},   {0xEC07, true, 0xEC07},
      {0x301A, false, 0x27E6}, {0x301B, true, 0x27E7},  {0xEC09, false, 0x2016}, {0xEC0A, true, 0x2016},
      {0xF8EE, false, 0x2308}, {0xF8F9, true, 0x2309},  {0xF8F0, false, 0x230A}, {0xF8FB, true, 0x230B},
      {0xF8F9, false, 0xF8F9}, {0x2329, false, 0x2329}, {0x232A, true, 0x232A},  {u'(', false, u'('},
  };
  for (const auto& B : Back) EXPECT_EQ(NormalizeFenceGlyph(B.Glyph, B.Right), B.Delimiter) << Hex(B.Glyph) << B.Right;

  // 0 stands for a missing side, and a single delimiter gets the selector of its pair. Parentheses
  // and brackets that are mixed or reversed share 9, other unequal pairs have no template and give
  // -1, as with | and U+2016.
  const struct {
    char16_t Left, Right;
    int32_t Selector;
  } Selectors[] = {
      {u'(', u']', 9},        {u'(', u')', 1},        {0, u')', 1},           {u'|', 0x2016, -1},
      {0, 0, 0},              {0x27E8, 0x27E9, 0},    {u'{', u'}', 2},        {u'[', u']', 3},
      {0, u']', 3},           {u'|', u'|', 4},        {0x2016, 0x2016, 5},    {0x230A, 0x230B, 6},
      {0x2308, 0x2309, 7},    {0x27E6, 0x27E7, 8},    {u']', u'[', 9},        {u')', u'(', 9},
      {u'(', 0, 1},           {u'x', u')', -1},       {u'(', u'}', -1},       {0x2309, 0x2308, -1},
  };
  for (const auto& S : Selectors)
    EXPECT_EQ(FenceTemplateSelector(S.Left, S.Right), S.Selector) << Hex(S.Left) << " " << Hex(S.Right);

  // A missing delimiter is written as a full stop, because \left and \right each need one.
  const struct {
    char16_t Code;
    const char16_t* Latex;
  } Spellings[] = {
      {0, u"."},           {u'(', u"("},          {u'\\', u"\\backslash"}, {u'{', u"\\{"},
      {u'}', u"\\}"},      {u'|', u"|"},          {0x2016, u"\\Vert"},     {0x21D5, u"\\Updownarrow"},
      {0x27E8, u"\\langle"}, {0x27E7, u"\\rrbracket"}, {0x230B, u"\\rfloor"},
  };
  for (const auto& S : Spellings) EXPECT_EQ(DelimiterToLatex(S.Code), S.Latex) << Hex(S.Code);
  // The last two are glyph codes that ExpandingFenceGlyph produces; only the delimiter itself has
  // a spelling, so they are refused.
  for (char16_t Bad : {u'<', char16_t(0x2329), char16_t(0xEC07)}) {
    try {
      DelimiterToLatex(Bad);
      ADD_FAILURE() << Hex(Bad);
    } catch (const ELatexMTEFError& E) {
      EXPECT_EQ(E.Kind(), meUnsupported);
      EXPECT_EQ(Narrow(E.Message()), "Unsupported delimiter");  // no position suffix
      EXPECT_EQ(E.SourcePosition(), 0);
      EXPECT_EQ(E.ByteOffset(), -1);
    }
  }
}

// The lookups are built on first use; many threads may be the first at once.
TEST(SymbolTablesConcurrency, FirstUseFromManyThreadsAgrees) {
  std::vector<std::thread> Threads;
  // Sized before the threads start and not resized after, so each thread writes to its own string
  // and no lock is needed.
  std::vector<std::u16string> Names(8);
  for (size_t I = 0; I < Names.size(); ++I)
    Threads.emplace_back([&Names, I] {
      char16_t Code = 0;
      SymbolNameToCode(u"varnothing", Code);
      // Joins three lookups in one string: alias to code, code to name, and the spelling of ^,
      // which has none. A correct run adds no exclamation mark.
      Names[I] = SymbolCodeToName(Code) + (HasLatexSpelling(u'^') ? u"!" : u"");
    });
  // All threads must have ended before the strings are read, and a std::thread still joinable when
  // destroyed ends the program.
  for (std::thread& T : Threads) T.join();
  for (const std::u16string& N : Names) EXPECT_EQ(N, u"emptyset");
}

}  // namespace
