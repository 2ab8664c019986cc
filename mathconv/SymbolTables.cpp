/*
 * Answers questions about symbol names, operators, functions, arrows, typefaces, character classes
 * and fences from constant tables. On first use Index() turns the rows into hash maps, arrays and
 * bit sets inside one TSymbolIndex, which is read-only from then on; a few very short tables are
 * scanned directly. Maps hold views and row pointers into the tables, so the tables must have
 * static storage. Where a key occurs twice the first row wins, which makes row order part of the
 * behaviour. A miss usually comes back as false, 0, -1 or an empty string, while unsupported
 * delimiters and unnormalised styles throw.
 */
#include "mathconv/SymbolTables.h"

#include <array>
#include <bitset>
#include <unordered_map>
#include <unordered_set>

#include "mathconv/SymbolNames.h"

namespace {

// ---- tables ----

struct TAliasRow {
  std::u16string_view Name;
  std::u16string_view Target;
};

// Aliases are resolved in one step, so a target must be a final name and not another alias. The
// two bracket targets are characters, which SymbolNameToCode handles itself.
constexpr TAliasRow SymbolAliases[] = {
    {u"le", u"leq"},
    {u"ge", u"geq"},
    {u"ne", u"neq"},
    {u"to", u"rightarrow"},
    {u"gets", u"leftarrow"},
    {u"land", u"wedge"},
    {u"lor", u"vee"},
    {u"lnot", u"neg"},
    {u"owns", u"ni"},
    {u"varnothing", u"emptyset"},
    {u"lbrack", u"["},
    {u"rbrack", u"]"},
};

struct TCodeNameRow {
  std::u16string_view Name;
  char16_t Code;
};

// A row does more than link name and code: it also makes the character math-sensitive, counts as a
// LaTeX spelling for it and bars it from letterless function names.
constexpr TCodeNameRow BigOperators[] = {
    {u"Bbbsum", 0x2140},
    {u"prod", 0x220F},
    {u"coprod", 0x2210},
    {u"sum", 0x2211},
    {u"int", 0x222B},
    {u"iint", 0x222C},
    {u"iiint", 0x222D},
    {u"oint", 0x222E},
    {u"oiint", 0x222F},
    {u"oiiint", 0x2230},
    {u"intclockwise", 0x2231},
    {u"varointclockwise", 0x2232},
    {u"ointctrclockwise", 0x2233},
    {u"bigwedge", 0x22C0},
    {u"bigvee", 0x22C1},
    {u"bigcap", 0x22C2},
    {u"bigcup", 0x22C3},
    {u"leftouterjoin", 0x27D5},
    {u"rightouterjoin", 0x27D6},
    {u"fullouterjoin", 0x27D7},
    {u"bigbot", 0x27D8},
    {u"bigtop", 0x27D9},
    {u"xsol", 0x29F8},
    {u"xbsol", 0x29F9},
    {u"bigodot", 0x2A00},
    {u"bigoplus", 0x2A01},
    {u"bigotimes", 0x2A02},
    {u"bigcupdot", 0x2A03},
    {u"biguplus", 0x2A04},
    {u"bigsqcap", 0x2A05},
    {u"bigsqcup", 0x2A06},
    {u"conjquant", 0x2A07},
    {u"disjquant", 0x2A08},
    {u"bigtimes", 0x2A09},
    {u"modtwosum", 0x2A0A},
    {u"sumint", 0x2A0B},
    {u"iiiint", 0x2A0C},
    {u"intbar", 0x2A0D},
    {u"intBar", 0x2A0E},
    {u"fint", 0x2A0F},
    {u"cirfnint", 0x2A10},
    {u"awint", 0x2A11},
    {u"rppolint", 0x2A12},
    {u"scpolint", 0x2A13},
    {u"npolint", 0x2A14},
    {u"pointint", 0x2A15},
    {u"sqint", 0x2A16},
    {u"intlarhk", 0x2A17},
    {u"intx", 0x2A18},
    {u"intcap", 0x2A19},
    {u"intcup", 0x2A1A},
    {u"upint", 0x2A1B},
    {u"lowint", 0x2A1C},
    {u"Join", 0x2A1D},
    {u"bigtriangleleft", 0x2A1E},
    {u"zcmp", 0x2A1F},
    {u"zpipe", 0x2A20},
    {u"zproject", 0x2A21},
    {u"biginterleave", 0x2AFC},
    {u"bigtalloblong", 0x2AFF},
};

struct TCodePair {
  char16_t From;
  char16_t To;
};

// Having a row also makes an operator registered, see IsRegisteredBigOperator. A target of 0 would
// read as no fallback.
constexpr TCodePair BigOperatorFallbacks[] = {
    {0x22C0, 0x2227},
    {0x22C1, 0x2228},
    {0x2A00, 0x2299},
    {0x2A01, 0x2295},
    {0x2A02, 0x2297},
    {0x2A04, 0x228E},
    {0x2A06, 0x2294},
};

// CanonicalFunctionName accepts only names listed here, so a new function with a display text
// needs a row in both tables.
constexpr std::u16string_view FunctionNames[] = {
    u"sin", u"cos", u"tan", u"cot", u"sec", u"csc", u"arcsin", u"arccos", u"arctan",
    u"sinh", u"cosh", u"tanh", u"coth", u"log", u"ln", u"lg", u"exp", u"lim",
    u"liminf", u"limsup", u"min", u"max", u"inf", u"sup", u"det", u"gcd", u"deg",
    u"dim", u"ker", u"hom", u"arg", u"Pr", u"injlim", u"projlim",
};

// A subset of FunctionNames. FunctionTakesLimits looks here alone and does not check the other
// list.
constexpr std::u16string_view FunctionsWithLimits[] = {
    u"lim", u"liminf", u"limsup", u"min", u"max", u"inf", u"sup", u"det", u"gcd", u"Pr", u"injlim", u"projlim",
};

struct TFunctionTextRow {
  std::u16string_view Name;
  std::u16string_view Text;
};

// Read in both directions, so names and texts must each be unique. Functions without a row are
// displayed under their own name.
constexpr TFunctionTextRow FunctionTexts[] = {
    {u"liminf", u"lim inf"},
    {u"limsup", u"lim sup"},
    {u"injlim", u"inj lim"},
    {u"projlim", u"proj lim"},
};

struct TEmbellishmentRow {
  int32_t Number;
  char16_t Accent;
  std::u16string_view Command;
};

// Indexed directly by Number minus FirstEmbellishment, so the rows must stay in order without
// gaps: number 7 is the row at index 5. An empty command means the embellishment cannot be found
// by command.
constexpr TEmbellishmentRow Embellishments[] = {
    {2, 0x22C5, u""},
    {3, 0x00A8, u""},
    {4, 0x20DB, u""},
    {5, 0x2032, u""},
    {6, 0x2033, u""},
    {7, 0x2035, u"\\backprime"},
    {8, u'~', u""},
    {9, 0x02C6, u""},
    {10, u'/', u""},
    {11, 0x2192, u""},
    {12, 0x2190, u"\\leftarrow"},
    {13, 0x2194, u"\\leftrightarrow"},
    {14, 0x21C0, u"\\rightharpoonup"},
    {15, 0x21BC, u"\\leftharpoonup"},
    {16, 0x00AF, u""},
    {17, 0x00AF, u""},
    {18, 0x2034, u""},
    {19, 0x2322, u"\\frown"},
    {20, 0x2323, u"\\smile"},
    {21, 0x00D7, u""},
    {22, u'/', u""},
    {23, u'/', u""},
    {24, 0x20DC, u""},
    {25, 0x22C5, u"\\dot"},
    {26, 0x00A8, u"\\ddot"},
    {27, 0x20DB, u"\\dddot"},
    {28, 0x20DC, u"\\ddddot"},
    {29, 0x00AF, u"\\bar"},
    {30, u'~', u"\\tilde"},
    {31, 0x2322, u"\\frown"},
    {32, 0x2323, u"\\smile"},
    {33, 0x2192, u"\\rightarrow"},
    {34, 0x2190, u"\\leftarrow"},
    {35, 0x2194, u"\\leftrightarrow"},
    {36, 0x21C0, u"\\rightharpoonup"},
    {37, 0x21BC, u"\\leftharpoonup"},
};
constexpr int32_t FirstEmbellishment = 2;
constexpr int32_t LastEmbellishment = 37;
// Limits the search for commands above the base, so \backprime at number 7 is not found by it
// although EmbellishmentCommand returns it.
constexpr int32_t FirstAboveCommandSearch = 8, LastAboveCommandSearch = 20;
// From this number on an embellishment lies below the base, which lets the same command stand for
// two numbers.
constexpr int32_t FirstBelowEmbellishment = 25;

struct TArrowRow {
  std::u16string_view Name;
  char16_t Code;
  int32_t Variation;
};

// The variation does not identify an arrow: 32 is shared by xrightarrow, xmapsto and others. Only
// the name and the code are used as keys.
constexpr TArrowRow ExtensibleArrows[] = {
    {u"xrightarrow", 0x2192, 32},
    {u"xleftarrow", 0x2190, 16},
    {u"xleftrightarrow", 0x2194, 48},
    {u"xRightarrow", 0x21D2, 33},
    {u"xLeftarrow", 0x21D0, 17},
    {u"xLeftrightarrow", 0x21D4, 49},
    {u"xleftharpoonup", 0x21BC, 18},
    {u"xleftharpoondown", 0x21BD, 18},
    {u"xrightharpoonup", 0x21C0, 34},
    {u"xlongequal", u'=', 1},
    {u"xrightharpoondown", 0x21C1, 34},
    {u"xrightleftharpoons", 0x21CC, 2},
    {u"xleftrightharpoons", 0x21CB, 34},
    {u"xrightleftarrows", 0x21C4, 1},
    {u"xleftrightarrows", 0x21C6, 33},
    {u"xmapsto", 0x21A6, 32},
    {u"xhookrightarrow", 0x21AA, 32},
    {u"xhookleftarrow", 0x21A9, 16},
    {u"xtwoheadrightarrow", 0x21A0, 32},
    {u"xtwoheadleftarrow", 0x219E, 16},
};

struct TArrowVariationRow {
  char16_t Code;
  int32_t Variation;
};

// A separate, shorter list for arrows asked for by code alone. An arrow that is extensible by
// name, such as U+21A6, is still refused by ArrowTemplateVariation if it has no row here.
constexpr TArrowVariationRow BareArrowVariations[] = {
    {0x2190, 16},
    {0x2192, 32},
    {0x2194, 48},
    {0x21C4, 1},
    {0x21CC, 2},
};

// Indexed by TSymbolStyle.
constexpr std::u16string_view StyleCommands[] = {
    u"",            // ssDefault
    u"mathrm",      // ssRoman
    u"mathit",      // ssItalic
    u"mathbf",      // ssBold
    u"boldsymbol",  // ssBoldItalic
    u"mathsf",      // ssSans
    u"mathtt",      // ssMono
    u"mathbb",      // ssDoubleStruck
    u"mathcal",     // ssCalligraphic
    u"mathscr",     // ssScript
    u"mathfrak",    // ssFraktur
    u"symbfcal",    // ssBoldCal
    u"symbffrak",   // ssBoldFraktur
    u"symbfsfup",   // ssSansBold
    u"symsfit",     // ssSansItalic
    u"symbfsfit",   // ssSansBoldItalic
    u"mathpzc",     // ssChancery
    u"mathpzc",     // ssBoldChancery
};
// Catches a style added to the enumeration without a command. It checks the count only, so the
// order must be kept by hand.
static_assert(std::size(StyleCommands) == ssBoldChancery + 1);

struct TDelimiterRow {
  char16_t Code;
  std::u16string_view Latex;
};

// Code 0 is the absent delimiter and is written as a full stop, so it is a valid key and not an
// error.
constexpr TDelimiterRow DelimiterSpellings[] = {
    {0, u"."},
    {u'(', u"("},
    {u')', u")"},
    {u'/', u"/"},
    {u'[', u"["},
    {u'\\', u"\\backslash"},
    {u']', u"]"},
    {u'{', u"\\{"},
    {u'|', u"|"},
    {u'}', u"\\}"},
    {0x2016, u"\\Vert"},
    {0x2191, u"\\uparrow"},
    {0x2193, u"\\downarrow"},
    {0x2195, u"\\updownarrow"},
    {0x21D1, u"\\Uparrow"},
    {0x21D3, u"\\Downarrow"},
    {0x21D5, u"\\Updownarrow"},
    {0x2308, u"\\lceil"},
    {0x2309, u"\\rceil"},
    {0x230A, u"\\lfloor"},
    {0x230B, u"\\rfloor"},
    {0x27E6, u"\\llbracket"},
    {0x27E7, u"\\rrbracket"},
    {0x27E8, u"\\langle"},
    {0x27E9, u"\\rangle"},
};

struct TFenceGlyphRow {
  char16_t Delimiter;
  char16_t Left;
  char16_t Right;
};

// The bars have different glyphs for left and right because the same character serves on both
// sides. The one-sided delimiters repeat one glyph in both columns.
constexpr TFenceGlyphRow ExpandingFenceGlyphs[] = {
    {u'|', 0xEC07, 0xEC08},
    {0x2016, 0xEC09, 0xEC0A},
    {0x2308, 0xF8EE, 0xF8EE},
    {0x2309, 0xF8F9, 0xF8F9},
    {0x230A, 0xF8F0, 0xF8F0},
    {0x230B, 0xF8FB, 0xF8FB},
    {0x27E6, 0x301A, 0x301A},
    {0x27E7, 0x301B, 0x301B},
    {0x27E8, 0x2329, 0x2329},
    {0x27E9, 0x232A, 0x232A},
};

// Reading an MTEF fence: glyph -> delimiter, per side.
constexpr TCodePair LeftFenceGlyphsBack[] = {
    {0x301A, 0x27E6}, {0xEC07, u'|'}, {0xEC09, 0x2016}, {0xF8EE, 0x2308}, {0xF8F0, 0x230A},
};
// Kept apart from the left table because a glyph is translated only on its own side: 0xEC08
// becomes a bar on the right and stays unchanged on the left.
constexpr TCodePair RightFenceGlyphsBack[] = {
    {0x301B, 0x27E7}, {0xEC08, u'|'}, {0xEC0A, 0x2016}, {0xF8F9, 0x2309}, {0xF8FB, 0x230B},
};

struct TFenceTemplateRow {
  char16_t Left;
  char16_t Right;
  int32_t Selector;
};

// In order: the first rule whose both sides fit wins.
constexpr TFenceTemplateRow FenceTemplates[] = {
    {0x27E8, 0x27E9, 0},
    {u'(', u')', 1},
    {u'{', u'}', 2},
    {u'[', u']', 3},
    {u'|', u'|', 4},
    {0x2016, 0x2016, 5},
    {0x230A, 0x230B, 6},
    {0x2308, 0x2309, 7},
    {0x27E6, 0x27E7, 8},
};
// Used for parentheses and brackets that no row pairs, such as a left parenthesis with a right
// bracket.
constexpr int32_t HalfOpenIntervalSelector = 9;

struct TLocalPositionRow {
  char16_t Code;
  TLocalFace Face;
  int32_t Position;
};

// Characters that the default style takes from a local face at a fixed position. LocalFaceForStyle
// finds the face here and LocalFaceGlyph the position.
constexpr TLocalPositionRow LocalFacePositions[] = {
    {0x2216, lfCal, 130},
    {0x22A4, lfCal, 149},
    {0x2A7D, lfBB, 132},
    {0x2A7E, lfBB, 133},
};

struct TEuclidOneRow {
  char16_t Code;
  int32_t Position;
};

// The code and the position must both match; a listed code at another position is not accepted.
constexpr TEuclidOneRow EuclidOneGlyphs[] = {
    {0x2216, 130},
    {0x22A4, 149},
    {0x21C1, 0xB7},
    {0x22C6, 0xE5},
};

// MathType's private-use alphabets, with the letters that use their Unicode
// letterlike forms instead.
struct TAlphabetException {
  char16_t Letter;
  char16_t Code;
};

// These letters replace the computed private-use codes: double-struck B is 0xF081, but C is U+2102
// and not 0xF082.
constexpr TAlphabetException DoubleStruckExceptions[] = {
    {u'C', 0x2102}, {u'H', 0x210D}, {u'N', 0x2115}, {u'P', 0x2119}, {u'Q', 0x211A}, {u'R', 0x211D}, {u'Z', 0x2124},
};
constexpr TAlphabetException CalligraphicExceptions[] = {
    {u'B', 0x212C}, {u'E', 0x2130}, {u'F', 0x2131}, {u'H', 0x210B}, {u'I', 0x2110},
    {u'L', 0x2112}, {u'M', 0x2133}, {u'P', 0x2118}, {u'R', 0x211B},
};
constexpr TAlphabetException FrakturExceptions[] = {
    {u'C', 0x212D}, {u'H', 0x210C}, {u'I', 0x2111}, {u'R', 0x211C}, {u'Z', 0x2128},
};
constexpr char16_t DoubleStruckCapitalBase = 0xF080;
constexpr char16_t CalligraphicCapitalBase = 0xF100;
constexpr char16_t FrakturCapitalBase = 0xF000;
// Follows the 26 Fraktur capitals directly: Z would be 0xF019 and a is 0xF01A.
constexpr char16_t FrakturSmallBase = 0xF01A;

// Both ends belong to the range, so a single character has First equal to Last.
struct TCodeRange {
  char16_t First;
  char16_t Last;
};

// The first range runs through five characters: closing parenthesis, asterisk, plus, comma and
// hyphen. Opening delimiters are left out.
constexpr TCodeRange OperatorOrCloserRanges[] = {
    {u')', u'-'}, {u'/', u'/'}, {u':', u'>'}, {u']', u']'}, {u'|', u'|'},
    {0x00B1, 0x00B1}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x2190, 0x21FF}, {0x2208, 0x220D},
    {0x2212, 0x2213}, {0x2216, 0x2219}, {0x2223, 0x222A}, {0x2234, 0x2237}, {0x223C, 0x228B},
    {0x228E, 0x22BD}, {0x22C5, 0x22C6}, {0x22C8, 0x22ED}, {0x22F2, 0x22FF}, {0x27F0, 0x27FF},
    {0x2900, 0x297F}, {0x2A7D, 0x2AFF},
};

// Characters with a spelling of their own before the name tables are asked.
constexpr TCodeRange DirectSpellingRanges[] = {
    {u'!', u'"'}, {u'%', u'%'}, {u'\'', u'Z'}, {u'[', u']'}, {u'a', u'z'}, {u'|', u'|'},
    {u'`', u'`'}, {u'~', u'~'}, {0x00A8, 0x00A8}, {0x00AF, 0x00AF}, {0x00B4, 0x00B4},
    {0x02C6, 0x02C7}, {0x02D8, 0x02D8}, {0x02DA, 0x02DA}, {0x0391, 0x03FF}, {0x20DB, 0x20DC},
    {0x0410, 0x044F}, {0x0401, 0x0401}, {0x0451, 0x0451},
};

// Characters spelt by an escape or a blackboard letter when no name has them.
constexpr TCodeRange FallbackSpellingRanges[] = {
    {u' ', u' '}, {u'#', u'$'}, {u'%', u'&'}, {u'_', u'_'}, {u'{', u'{'}, {u'}', u'}'},
    {0x2002, 0x2004}, {0x2009, 0x200A}, {0x205F, 0x205F}, {0x2102, 0x2102}, {0x210D, 0x210D},
    {0x2112, 0x2112}, {0x2115, 0x2115}, {0x2119, 0x211A}, {0x211D, 0x211D}, {0x2124, 0x2124},
    {0x2212, 0x2212},
};

// BuildCharacterClasses adds every code of BigOperators to these.
constexpr TCodeRange MathSensitiveRanges[] = {
    {u'\'', u'\''}, {u'*', u'*'}, {u'-', u'-'}, {u'\\', u'\\'}, {u'^', u'^'}, {u'`', u'`'},
    {u'~', u'~'}, {0x2102, 0x2102}, {0x210D, 0x210D}, {0x2112, 0x2112}, {0x2115, 0x2115},
    {0x2119, 0x211A}, {0x211D, 0x211D}, {0x2124, 0x2124}, {0x2329, 0x232A},
};

constexpr TCodeRange NativeBigOperatorRanges[] = {{0x220F, 0x2211}, {0x222B, 0x2230}, {0x22C2, 0x22C3}};
// Wider than the native operators: it also takes in the contour variants up to U+2233 and the
// integrals from U+2A0B to U+2A1C.
constexpr TCodeRange IntegralRanges[] = {{0x222B, 0x2233}, {0x2A0B, 0x2A1C}};
// Holds the same codes as IsLiteralArrowCode in the symbol finalisation, which has its own copy of
// the test.
constexpr TCodeRange LongOrHookedArrowRanges[] = {{0x27F5, 0x27FC}, {0x21A9, 0x21AA}, {0x21E0, 0x21E0}, {0x21E2, 0x21E2}};

constexpr std::u16string_view ZeroDimensionUnits[] = {
    u"pt", u"bp", u"pc", u"in", u"cm", u"mm", u"dd", u"cc", u"sp", u"em", u"ex", u"mu",
};

// ssDefault is absent on purpose of the callers' logic: symbol finalisation treats a default-style
// arrow as not text-capable and spells it out.
constexpr TSymbolStyle TextCapableStyles[] = {
    ssRoman, ssItalic, ssBold, ssBoldItalic, ssSans, ssMono, ssSansBold, ssSansItalic, ssSansBoldItalic,
};

struct TStrikeWord {
  int32_t Bit;
  std::u16string_view Word;
};

// Row order is the order of the words in the notation, whatever order the flags were set in.
constexpr TStrikeWord StrikeWords[] = {{1, u"horizontalstrike"}, {2, u"updiagonalstrike"}, {4, u"downdiagonalstrike"}};
constexpr TStrikeWord BoxSideWords[] = {{2, u"left"}, {4, u"right"}, {8, u"top"}, {16, u"bottom"}};
// The sum of the four side bits, 2 + 4 + 8 + 16. The rounded box adds bit 1, which has no side
// word of its own.
constexpr int32_t FullBox = 30;
constexpr int32_t FullRoundedBox = 31;

constexpr char32_t AlphanumericBlockFirst = 0x1D400;
constexpr size_t AlphanumericBlockSize = 0x400;
constexpr size_t CodeCount = 0x10000;

// Typefaces of CharToTypeface.
constexpr int32_t TypefaceText = 1, TypefaceVariable = 3, TypefaceLowerGreek = 4, TypefaceUpperGreek = 5,
                  TypefaceSymbol = 6, TypefaceVector = 7, TypefaceNumber = 8, TypefaceSpace = 24;
// Typefaces below zero are local ones. Faces use the negated TLocalFace value, so these two
// numbers must not coincide with any of those.
constexpr int32_t TypefaceGeorgian = -19, TypefaceCheckMark = -20;

// ---- indexes, built once per process ----

using TCodeSet = std::bitset<CodeCount>;

template <size_t N>
void MarkRanges(TCodeSet& Set, const TCodeRange (&Ranges)[N]) {
  // The counter is wider than char16_t, so a range that ends at 0xFFFF would still terminate.
  for (const TCodeRange& R : Ranges)
    for (uint32_t C = R.First; C <= R.Last; ++C) Set.set(C);
}

template <size_t N>
TCodeSet RangeSet(const TCodeRange (&Ranges)[N]) {
  TCodeSet Set;
  MarkRanges(Set, Ranges);
  return Set;
}

struct TAlphanumericSplit {
  // Zero marks a slot of the block without an assigned character.
  char16_t Base = 0;
  TSymbolStyle Style = ssDefault;
};

// Filled by the constructor and handed out as const. String keys are views and the arrow and fence
// values are pointers, so nothing may be built from a temporary string or row.
struct TSymbolIndex {
  std::unordered_map<std::u16string_view, std::u16string_view> Aliases;
  std::unordered_map<std::u16string_view, char16_t> NameToCode;
  std::unordered_map<char16_t, std::u16string_view> CodeToName;
  std::unordered_map<std::u16string_view, char32_t> AlphanumericByName;
  std::array<TAlphanumericSplit, AlphanumericBlockSize> Split{};
  std::unordered_map<std::u16string_view, char16_t> BigOperatorByName;
  std::unordered_map<char16_t, std::u16string_view> BigOperatorByCode;
  std::unordered_map<char16_t, char16_t> Fallbacks;
  std::unordered_set<std::u16string_view> Functions;
  std::unordered_set<std::u16string_view> LimitFunctions;
  std::unordered_map<std::u16string_view, std::u16string_view> FunctionTextByName;
  std::unordered_map<std::u16string_view, std::u16string_view> FunctionNameByText;
  std::unordered_map<std::u16string_view, int32_t> EmbellishmentAbove;
  std::unordered_map<std::u16string_view, int32_t> EmbellishmentBelow;
  std::unordered_map<std::u16string_view, const TArrowRow*> ArrowByName;
  std::unordered_map<char16_t, std::u16string_view> ArrowNameByCode;
  std::unordered_map<char16_t, int32_t> BareArrowVariation;
  std::unordered_map<char16_t, std::u16string_view> Delimiters;
  std::unordered_map<char16_t, const TFenceGlyphRow*> FenceGlyphs;
  std::unordered_map<char16_t, char16_t> LeftGlyphBack;
  std::unordered_map<char16_t, char16_t> RightGlyphBack;
  std::unordered_set<uint32_t> EuclidOne;  // code << 8 | position
  std::unordered_set<std::u16string_view> Units;
  // A zero entry means that the alphabet has no form for that character. The order of the three
  // arrays must match LetterAlphabet.
  std::array<std::array<char16_t, 128>, 3> LetterCodes{};  // double-struck, calligraphic, Fraktur
  // One bit per UTF-16 code unit, so a class test is a single lookup without hashing.
  TCodeSet Direct, Spelling, NeedsLiteral, MathSensitive, OperatorOrCloser, Integral, NativeBigOperator, LongOrHookedArrow;
  // The keys of CodeToName and BigOperatorByCode: most characters have no
  // name, and a bit answers that before a hash lookup.
  TCodeSet HasSymbolName, HasBigOperatorName;
  std::bitset<ssBoldChancery + 1> TextCapable;

  // The order matters at two points: the name maps must be complete before the character classes
  // are derived from them, and classic names must be entered before the unicode-math names.
  TSymbolIndex() {
    for (const TAliasRow& R : SymbolAliases) Aliases.emplace(R.Name, R.Target);
    // emplace keeps the first row, so classic names win over unicode-math ones.
    for (const TSymbolNameRow& R : ClassicSymbolNames()) {
      NameToCode.emplace(R.Name, R.Code);
      CodeToName.emplace(R.Code, R.Name);
    }
    for (const TSymbolNameRow& R : UnicodeMathSymbolNames()) {
      NameToCode.emplace(R.Name, R.Code);
      CodeToName.emplace(R.Code, R.Name);
    }
    // Assignment replaces what the tables gave, unlike emplace, so U+25A1 is always written as
    // square. Name lookups are not affected.
    CodeToName[0x25A1] = u"square";
    for (const TMathAlphanumericRow& R : UnicodeMathAlphanumerics()) AlphanumericByName.emplace(R.Name, R.CodePoint);
    // The slot is the distance from U+1D400, so U+1D7CE goes to 0x3CE. The index is not checked,
    // so each row must lie inside the block.
    for (const TMathAlphanumericSplitRow& R : MathAlphanumericSplit())
      Split[R.CodePoint - AlphanumericBlockFirst] = TAlphanumericSplit{R.Base, R.Style};

    for (const TCodeNameRow& R : BigOperators) {
      BigOperatorByName.emplace(R.Name, R.Code);
      BigOperatorByCode.emplace(R.Code, R.Name);
    }
    for (const TCodePair& P : BigOperatorFallbacks) Fallbacks.emplace(P.From, P.To);
    Functions.insert(std::begin(FunctionNames), std::end(FunctionNames));
    LimitFunctions.insert(std::begin(FunctionsWithLimits), std::end(FunctionsWithLimits));
    for (const TFunctionTextRow& R : FunctionTexts) {
      FunctionTextByName.emplace(R.Name, R.Text);
      FunctionNameByText.emplace(R.Text, R.Name);
    }
    for (const TEmbellishmentRow& R : Embellishments) {
      // Without this skip the empty string would become a key and match an empty command.
      if (R.Command.empty()) continue;
      // Splitting by side keeps both meanings of a shared command: \leftarrow is 12 above and 34
      // below.
      if (R.Number >= FirstBelowEmbellishment)
        EmbellishmentBelow.emplace(R.Command, R.Number);
      else if (R.Number >= FirstAboveCommandSearch && R.Number <= LastAboveCommandSearch)
        EmbellishmentAbove.emplace(R.Command, R.Number);
    }
    for (const TArrowRow& R : ExtensibleArrows) {
      ArrowByName.emplace(R.Name, &R);
      ArrowNameByCode.emplace(R.Code, R.Name);
    }
    for (const TArrowVariationRow& R : BareArrowVariations) BareArrowVariation.emplace(R.Code, R.Variation);
    for (const TDelimiterRow& R : DelimiterSpellings) Delimiters.emplace(R.Code, R.Latex);
    for (const TFenceGlyphRow& R : ExpandingFenceGlyphs) FenceGlyphs.emplace(R.Delimiter, &R);
    for (const TCodePair& P : LeftFenceGlyphsBack) LeftGlyphBack.emplace(P.From, P.To);
    for (const TCodePair& P : RightFenceGlyphsBack) RightGlyphBack.emplace(P.From, P.To);
    // The position takes the low eight bits: U+2216 at 130 is stored as 0x221682. IsEuclidOneGlyph
    // must build its key in the same way.
    for (const TEuclidOneRow& R : EuclidOneGlyphs) EuclidOne.insert(uint32_t{R.Code} << 8 | uint32_t(R.Position));
    Units.insert(std::begin(ZeroDimensionUnits), std::end(ZeroDimensionUnits));
    BuildLetterCodes();
    for (TSymbolStyle S : TextCapableStyles) TextCapable.set(S);
    // Must come last because it reads CodeToName and BigOperatorByCode.
    BuildCharacterClasses();
  }

  // Fills each alphabet by letter offset. Small letters get codes only in Fraktur, so a
  // double-struck or calligraphic small letter keeps 0 and is reported as missing.
  void BuildLetterCodes() {
    for (char16_t L = u'A'; L <= u'Z'; ++L) {
      LetterCodes[0][L] = static_cast<char16_t>(DoubleStruckCapitalBase + (L - u'A'));
      LetterCodes[1][L] = static_cast<char16_t>(CalligraphicCapitalBase + (L - u'A'));
      LetterCodes[2][L] = static_cast<char16_t>(FrakturCapitalBase + (L - u'A'));
    }
    for (char16_t L = u'a'; L <= u'z'; ++L) LetterCodes[2][L] = static_cast<char16_t>(FrakturSmallBase + (L - u'a'));
    // The exceptions must follow the loops, which would otherwise overwrite them with the computed
    // codes.
    for (const TAlphabetException& E : DoubleStruckExceptions) LetterCodes[0][E.Letter] = E.Code;
    for (const TAlphabetException& E : CalligraphicExceptions) LetterCodes[1][E.Letter] = E.Code;
    for (const TAlphabetException& E : FrakturExceptions) LetterCodes[2][E.Letter] = E.Code;
  }

  // Derives the sets from the ranges and the finished name maps. Later sets build on earlier ones:
  // Spelling needs Direct and the named characters, and NeedsLiteral needs Spelling.
  void BuildCharacterClasses() {
    OperatorOrCloser = RangeSet(OperatorOrCloserRanges);
    Integral = RangeSet(IntegralRanges);
    NativeBigOperator = RangeSet(NativeBigOperatorRanges);
    LongOrHookedArrow = RangeSet(LongOrHookedArrowRanges);
    MathSensitive = RangeSet(MathSensitiveRanges);
    for (const TCodeNameRow& R : BigOperators) MathSensitive.set(R.Code);

    // These bits must cover all keys of the two maps, since the lookups return an empty name at
    // once when the bit is clear.
    for (const auto& [Code, Name] : CodeToName) HasSymbolName.set(Code);
    for (const auto& [Code, Name] : BigOperatorByCode) HasBigOperatorName.set(Code);
    const TCodeSet Named = HasSymbolName | HasBigOperatorName;  // a symbol name or a big-operator name
    Direct = RangeSet(DirectSpellingRanges);
    // A character has a spelling if it is written directly, has a symbol or big-operator name, or
    // is in the fallback ranges added next.
    Spelling = Direct | Named;
    MarkRanges(Spelling, FallbackSpellingRanges);

    TCodeSet GreekBlock;
    MarkRanges(GreekBlock, {{0x0391, 0x03FF}});
    TCodeSet Displayable;
    // A char16_t counter would wrap to 0 after 0xFFFF and never end the loop.
    for (uint32_t C = 0; C < CodeCount; ++C)
      if (IsDisplayableCode(static_cast<char16_t>(C))) Displayable.set(C);
    // The direct ranges contain the whole Greek block, so an unnamed Greek character counts as
    // spelt. The second term brings those back in, and characters that cannot be displayed are
    // left out of both.
    NeedsLiteral = Displayable & (~Spelling | (GreekBlock & ~Named));
  }
};

// The language runs this initialisation once, even with several threads. Code called from the
// constructor must not call Index() itself, because that would re-enter the unfinished
// initialisation.
const TSymbolIndex& Index() {
  static const TSymbolIndex Instance;
  return Instance;
}

// Returns the address of the stored value, or null on a miss, so a stored 0 can be told from no
// entry. Maps that store row pointers therefore yield a pointer to a pointer.
template <typename Map, typename Key>
auto Find(const Map& M, const Key& K) -> const typename Map::mapped_type* {
  const auto It = M.find(K);
  return It == M.end() ? nullptr : &It->second;
}

// An empty left side gets no separator, so a list can be built up from an empty string.
std::u16string Join(std::u16string_view Separator, const std::u16string& A, std::u16string_view B) {
  return A.empty() ? std::u16string(B) : A + std::u16string(Separator) + std::u16string(B);
}

bool IsAsciiDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }
bool IsAsciiLetterOrDigit(char16_t Ch) { return IsAsciiLetter(Ch) || IsAsciiDigit(Ch); }

// Everything up to the space counts as blank, which includes tabs, line ends and the other control
// characters below it. The result is a view into the caller's text.
std::u16string_view Trim(std::u16string_view Text) {
  while (!Text.empty() && Text.front() <= u' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() <= u' ') Text.remove_suffix(1);
  return Text;
}

// Gives the row of LetterCodes, or -1 for a style without such an alphabet, which
// LocalFaceLetterCode must test before indexing.
int LetterAlphabet(TSymbolStyle Style) {
  switch (Style) {
    case ssDoubleStruck: return 0;
    case ssCalligraphic: return 1;
    case ssFraktur: return 2;
    default: return -1;
  }
}

// The inverse of the face choice in LocalFaceForStyle. Other faces give ssDefault, for which
// LocalFaceLetterCode fails.
TSymbolStyle LetterStyleOfFace(TLocalFace Face) {
  switch (Face) {
    case lfBB: return ssDoubleStruck;
    case lfCal: return ssCalligraphic;
    case lfFrak: return ssFraktur;
    default: return ssDefault;
  }
}

}  // namespace

// ---- names and codes ----

bool SplitMathAlphanumeric(char32_t CodePoint, char16_t& Base, TSymbolStyle& Style) {
  // Both outputs are set before any test, so a caller that ignores a false result reads defined
  // values.
  Base = 0;
  Style = ssDefault;
  if (CodePoint < AlphanumericBlockFirst || CodePoint >= AlphanumericBlockFirst + AlphanumericBlockSize) return false;
  const TAlphanumericSplit& S = Index().Split[CodePoint - AlphanumericBlockFirst];
  // A code inside the block can still be unassigned, in which case its slot was never filled.
  if (S.Base == 0) return false;
  Base = S.Base;
  Style = S.Style;
  return true;
}

bool LookupMathAlphanumeric(std::u16string_view Name, char16_t& Base, TSymbolStyle& Style) {
  // The name leads to the code point and that to base and style, so both kinds of lookup share one
  // split table.
  if (const char32_t* Cp = Find(Index().AlphanumericByName, Name)) return SplitMathAlphanumeric(*Cp, Base, Style);
  Base = 0;
  Style = ssDefault;
  return false;
}

std::u16string ResolveSymbolAlias(std::u16string_view Name) {
  if (const std::u16string_view* Target = Find(Index().Aliases, Name)) return std::u16string(*Target);
  return std::u16string(Name);
}

bool SymbolNameToCode(std::u16string_view Name, char16_t& Code) {
  // ResolveSymbolAlias without the copy.
  const std::u16string_view* Target = Find(Index().Aliases, Name);
  const std::u16string_view Resolved = Target != nullptr ? *Target : Name;
  // Brackets are answered here before the name table is asked, whether they came from lbrack and
  // rbrack or were passed as characters.
  if (Resolved == u"[" || Resolved == u"]") {
    Code = Resolved[0];
    return true;
  }
  if (const char16_t* Found = Find(Index().NameToCode, Resolved)) {
    Code = *Found;
    return true;
  }
  Code = 0;
  return false;
}

std::u16string SymbolCodeToName(char16_t Code) {
  // Most of the cost of a miss is avoided by this bit test, which must agree with the keys of
  // CodeToName.
  if (!Index().HasSymbolName.test(Code)) return {};
  if (const std::u16string_view* Name = Find(Index().CodeToName, Code)) return std::u16string(*Name);
  return {};
}

// ---- big operators ----

bool BigOperatorNameToCode(std::u16string_view Name, char16_t& Code) {
  // Aliases are not resolved here; the name must be the one in BigOperators.
  const char16_t* Found = Find(Index().BigOperatorByName, Name);
  Code = Found ? *Found : 0;
  return Found != nullptr;
}

std::u16string BigOperatorCodeToName(char16_t Code) {
  if (!Index().HasBigOperatorName.test(Code)) return {};
  if (const std::u16string_view* Name = Find(Index().BigOperatorByCode, Code)) return std::u16string(*Name);
  return {};
}

bool IsIntegralSign(char16_t Code) { return Index().Integral.test(Code); }
bool IsNativeBigOperator(char16_t Code) { return Index().NativeBigOperator.test(Code); }

char16_t BigOperatorFallbackGlyph(char16_t Code) {
  const char16_t* Glyph = Find(Index().Fallbacks, Code);
  return Glyph ? *Glyph : 0;
}

// For example U+2211 qualifies as native and U+22C0 through its fallback U+2227, while U+2A03 has
// neither.
bool IsRegisteredBigOperator(char16_t Code) { return IsNativeBigOperator(Code) || BigOperatorFallbackGlyph(Code) != 0; }

bool IsProductOrBigSetOperator(char16_t Code) { return Code == 0x220F || Code == 0x22C2 || Code == 0x22C3; }

bool IsSideLimitIntegralOrSum(const TMathNode* Op, const TMathNode* Lower, const TMathNode* Upper) {
  // Both limits must have content and the operator must have no body of its own. A changed style
  // or limits above and below also rule it out.
  return Op != nullptr && Op->Kind == nkBigOperator && (Op->Code == 0x222B || Op->Code == 0x2211) &&
         Op->Style == ssDefault && IsEmptyNode(Op->OperatorBody) && !Op->LimitsAboveBelow && !IsEmptyNode(Lower) &&
         !IsEmptyNode(Upper);
}

int32_t UpperOnlyOperatorSelector(const TMathNode* Op, const TMathNode* Lower, const TMathNode* Upper) {
  // Covers just the case where the upper limit has content and the lower has none, in display or
  // text style. With both limits present the answer is -1.
  if (Op == nullptr || Op->Kind != nkBigOperator || Op->Style != ssDefault ||
      (Op->MathStyle != msDisplay && Op->MathStyle != msText) || !IsEmptyNode(Lower) || IsEmptyNode(Upper))
    return -1;
  // An integral qualifies only with its limit at the side; the product below is accepted with
  // either placement.
  if (Op->Code == 0x222B && !Op->LimitsAboveBelow) return 21;
  if (Op->Code == 0x220F) return 22;
  return -1;
}

// Translates back from the selectors that UpperOnlyOperatorSelector returns. The variation must
// match too, and any other pair gives 0.
char16_t OperatorTemplateGlyph(int32_t Selector, int32_t Variation) {
  if (Selector == 21 && Variation == 32) return 0x222B;
  if (Selector == 22 && Variation == 96) return 0x220F;
  return 0;
}

// ---- functions ----

bool IsFunctionName(std::u16string_view Name) { return Index().Functions.contains(Name); }
bool FunctionTakesLimits(std::u16string_view Name) { return Index().LimitFunctions.contains(Name); }

// Text without a row is returned unchanged, so an unknown name is not an error here or in the
// reverse lookup.
std::u16string FunctionDisplayText(std::u16string_view Name) {
  if (const std::u16string_view* Text = Find(Index().FunctionTextByName, Name)) return std::u16string(*Text);
  return std::u16string(Name);
}

std::u16string FunctionNameOfDisplayText(std::u16string_view Text) {
  if (const std::u16string_view* Name = Find(Index().FunctionNameByText, Text)) return std::u16string(*Name);
  return std::u16string(Text);
}

std::u16string CanonicalFunctionName(std::u16string_view Text) {
  std::u16string Name = FunctionNameOfDisplayText(Text);
  // The second test demands the exact displayed form. The text "lim inf" gives liminf, but
  // "liminf" gives an empty string, because that function is displayed with a space.
  if (IsFunctionName(Name) && FunctionDisplayText(Name) == Text) return Name;
  return {};
}

// ---- embellishments and arrows ----

char16_t EmbellishmentAccentCode(int32_t Embellishment) {
  // The check must come before the subtraction is used as an index. Code 0 means that there is no
  // accent character.
  if (Embellishment < FirstEmbellishment || Embellishment > LastEmbellishment) return 0;
  return Embellishments[Embellishment - FirstEmbellishment].Accent;
}

std::u16string EmbellishmentCommand(int32_t Embellishment) {
  if (Embellishment < FirstEmbellishment || Embellishment > LastEmbellishment) return {};
  return std::u16string(Embellishments[Embellishment - FirstEmbellishment].Command);
}

int32_t AccentCommandToEmbellishment(std::u16string_view Command, bool Below) {
  // Below picks the map, so \rightarrow is 33 with Below set and 0 without it, since number 11 has
  // no command. 0 is free as the miss value because numbers start at 2.
  const int32_t* Number = Find(Below ? Index().EmbellishmentBelow : Index().EmbellishmentAbove, Command);
  return Number ? *Number : 0;
}

bool ExtensibleArrowByName(std::u16string_view Name, char16_t& Code, int32_t& Variation) {
  if (const TArrowRow* const* Row = Find(Index().ArrowByName, Name)) {
    // The map holds a pointer to the row, hence the double dereference. On a miss both outputs are
    // cleared.
    Code = (*Row)->Code;
    Variation = (*Row)->Variation;
    return true;
  }
  Code = 0;
  Variation = 0;
  return false;
}

std::u16string ExtensibleArrowName(char16_t Code) {
  if (const std::u16string_view* Name = Find(Index().ArrowNameByCode, Code)) return std::u16string(*Name);
  return {};
}

bool ArrowTemplateVariation(char16_t Code, int32_t& Variation) {
  const int32_t* Found = Find(Index().BareArrowVariation, Code);
  Variation = Found ? *Found : 0;
  // The result comes from the entry and not from the variation, so 0 in Variation alone need not
  // be tested.
  return Found != nullptr;
}

bool IsLongOrHookedArrow(char16_t Code) { return Index().LongOrHookedArrow.test(Code); }

// ---- texts ----

std::u16string EnclosureNotation(TNodeKind Kind, int32_t Flags) {
  // Set bits become words joined by commas: strike flags 6 give
  // "updiagonalstrike,downdiagonalstrike". Other node kinds, or no known bit, give an empty
  // string.
  std::u16string Result;
  if (Kind == nkStrike) {
    for (const TStrikeWord& W : StrikeWords)
      if (Flags & W.Bit) Result = Join(u",", Result, W.Word);
  } else if (Kind == nkBox) {
    // The two complete boxes are tested before the sides, otherwise 30 would be listed as four
    // separate sides.
    if (Flags == FullBox) return u"box";
    if (Flags == FullRoundedBox) return u"roundedbox";
    for (const TStrikeWord& W : BoxSideWords)
      if (Flags & W.Bit) Result = Join(u",", Result, W.Word);
  }
  return Result;
}

bool IsZeroDimension(std::u16string_view Text) {
  // The outer blanks go first so that a sign can be recognised as the first character. One sign at
  // most is removed.
  Text = Trim(Text);
  if (!Text.empty() && (Text.front() == u'+' || Text.front() == u'-')) Text.remove_prefix(1);
  size_t I = 0, Zeros = 0, Points = 0;
  // Stops at the first character that is neither a zero nor a point. For "0.5pt" the rest is
  // "5pt", which is no unit, so a nonzero number is refused without being parsed.
  for (; I < Text.size() && (Text[I] == u'0' || Text[I] == u'.'); ++I) (Text[I] == u'0' ? Zeros : Points)++;
  // At least one zero is required, so "." or "pt" alone is refused, while ".0" and "0." pass.
  if (Zeros == 0 || Points > 1) return false;
  const std::u16string_view Unit = Trim(Text.substr(I));
  // A zero without a unit is accepted. Units are compared exactly, so capital letters do not
  // match.
  return Unit.empty() || Index().Units.contains(Unit);
}

std::u16string StyleCommand(TSymbolStyle Style) {
  // Only the low seven bits select the command; the bound check then guards the table against the
  // values that remain.
  const unsigned Value = static_cast<unsigned>(Style) & 0x7F;
  if (Value >= std::size(StyleCommands)) return {};
  return std::u16string(StyleCommands[Value]);
}

bool IsTextCapableStyle(TSymbolStyle Style) {
  // The cast turns a negative value into a very large one, so the size test covers both ends and
  // keeps the throwing bitset test from being reached.
  return static_cast<size_t>(Style) < Index().TextCapable.size() && Index().TextCapable.test(Style);
}

// ---- typefaces and local faces ----

int32_t CharToTypeface(char16_t Code) {
  // Cyrillic and the dotless i and j count as variables along with the ASCII letters.
  if (IsAsciiLetter(Code) || (Code >= 0x0400 && Code <= 0x04FF) || Code == 0x0131 || Code == 0x0237)
    return TypefaceVariable;
  if (Code == u' ' || (Code >= 0x2002 && Code <= 0x2004) || Code == 0x2009 || Code == 0x200A || Code == 0x205F)
    return TypefaceSpace;
  // The decimal point goes with the digits so that a number such as 3.14 keeps one typeface.
  if (Code == u'.' || IsAsciiDigit(Code)) return TypefaceNumber;
  // U+03F4 is a capital and U+03F5 a small letter, although both lie outside the main range of
  // their case.
  if ((Code >= 0x0391 && Code <= 0x03A9) || Code == 0x03F4) return TypefaceUpperGreek;
  if ((Code >= 0x03B1 && Code <= 0x03F3) || Code == 0x03F5) return TypefaceLowerGreek;
  return TypefaceSymbol;
}

int32_t SymbolTypeface(TSymbolStyle Style, char16_t Code) {
  // A local face takes precedence over the character's usual typeface and is returned as a
  // negative number. Default-style U+2216 therefore gets the calligraphic face instead of the
  // symbol typeface.
  if (const TLocalFace Face = LocalFaceForStyle(Style, Code); Face != lfNone) return -static_cast<int32_t>(Face);
  const int32_t Typeface = CharToTypeface(Code);
  if (Style == ssDefault) return Typeface;
  // Bold maps to the vector typeface for letters and Greek only. A bold digit or operator reaches
  // the throw below, so roles must be normalised first.
  if (Style == ssBold &&
      (Typeface == TypefaceVariable || Typeface == TypefaceLowerGreek || Typeface == TypefaceUpperGreek))
    return TypefaceVector;
  throw ELatexMTEFError(meInvariant, u"An explicit font style survived logical-role normalization");
}

int32_t TextTypeface(TSymbolStyle Style) {
  // Text accepts four styles; default and roman share the plain text typeface and any other style
  // throws.
  switch (Style) {
    case ssDefault:
    case ssRoman: return TypefaceText;
    case ssSans: return -static_cast<int32_t>(lfTextSans);
    case ssMono: return -static_cast<int32_t>(lfTextMono);
    default: throw ELatexMTEFError(meInvariant, u"Unnormalized local text style");
  }
}

TLocalFace LocalFaceForStyle(TSymbolStyle Style, char16_t Code) {
  switch (Style) {
    // Only the few characters with a fixed position have a local face in the default style.
    // Position is needed for the call and then dropped.
    case ssDefault: {
      int32_t Position;
      return LocalFacePosition(Code, Position);
    }
    // The plain local faces cover ASCII letters and digits; other characters in these styles
    // return lfNone.
    case ssRoman: return IsAsciiLetterOrDigit(Code) ? lfRoman : lfNone;
    case ssSans: return IsAsciiLetterOrDigit(Code) ? lfSans : lfNone;
    case ssMono: return IsAsciiLetterOrDigit(Code) ? lfMono : lfNone;
    case ssDoubleStruck:
    case ssCalligraphic:
    case ssFraktur: {
      char16_t Letter;
      // The style alone is not enough: double-struck b has no code, so it gets no face.
      if (!LocalFaceLetterCode(Style, Code, Letter)) return lfNone;
      return Style == ssDoubleStruck ? lfBB : Style == ssCalligraphic ? lfCal : lfFrak;
    }
    default: return lfNone;
  }
}

TLocalFace LocalFacePosition(char16_t Code, int32_t& Position) {
  // Four rows: a scan is quicker than any index.
  for (const TLocalPositionRow& Row : LocalFacePositions)
    if (Row.Code == Code) {
      Position = Row.Position;
      return Row.Face;
    }
  Position = -1;
  return lfNone;
}

// On success CodeToWrite and Position describe the glyph; Position -1 means that the face needs no
// position.
bool LocalFaceGlyph(TLocalFace Face, char16_t Code, char16_t& CodeToWrite, int32_t& Position) {
  CodeToWrite = Code;
  Position = -1;
  switch (Face) {
    case lfSans:
    case lfMono:
    case lfRoman: return IsAsciiLetterOrDigit(Code);
    case lfCal:
    case lfBB:
    case lfFrak: {
      if (Face != lfFrak) {
        int32_t Special;
        // Compared with the requested face, because a special character belongs to one face only:
        // U+22A4 is found in the calligraphic face and not in the double-struck one.
        if (LocalFacePosition(Code, Special) == Face) {
          Position = Special;
          return true;
        }
      }
      char16_t Letter;
      if (!LocalFaceLetterCode(LetterStyleOfFace(Face), Code, Letter)) return false;
      CodeToWrite = Letter;
      // The position is the original ASCII letter while the written code is the styled one:
      // double-struck R gives code U+211D and position 0x52.
      Position = Code;
      return true;
    }
    case lfTextSans:
    case lfTextMono: return IsDisplayableCode(Code);
    default: return false;
  }
}

bool LocalFaceLetterCode(TSymbolStyle Style, char16_t Ch, char16_t& Code) {
  Code = 0;
  const int Alphabet = LetterAlphabet(Style);
  // The arrays have 128 entries, so this test is what keeps the index in range.
  if (Alphabet < 0 || Ch >= 128) return false;
  Code = Index().LetterCodes[Alphabet][Ch];
  return Code != 0;
}

bool IsEuclidOneGlyph(char16_t Code, int32_t Position) {
  // The range test also keeps a large or negative position from spilling into the bits that hold
  // the code.
  return Position >= 0 && Position <= 0xFF && Index().EuclidOne.contains(uint32_t{Code} << 8 | uint32_t(Position));
}

int32_t LocalTypefaceForChar(char16_t Code) {
  // These characters have a font of their own, named by LocalTypefaceFontName. Unlike other
  // typefaces the default is 0, which means none.
  if (Code >= 0x10D0 && Code <= 0x10F0) return TypefaceGeorgian;
  if (Code == 0x2713) return TypefaceCheckMark;
  return 0;
}

std::u16string LocalTypefaceFontName(int32_t Typeface) {
  if (Typeface == TypefaceGeorgian) return u"Sylfaen";
  if (Typeface == TypefaceCheckMark) return u"Segoe UI Symbol";
  return {};
}

// ---- character classes ----

bool IsAsciiAlnumOrGreekCapital(char16_t Code) { return IsAsciiLetterOrDigit(Code) || (Code >= 0x0391 && Code <= 0x03A9); }

bool IsDisplayableCode(char16_t Code) {
  // Leaves out control characters, the noncharacters of this plane and, in one range, the
  // surrogates together with the private-use area up to 0xF8FF.
  return !(Code <= 0x001F || (Code >= 0x007F && Code <= 0x009F) || (Code >= 0xD800 && Code <= 0xF8FF) ||
           (Code >= 0xFDD0 && Code <= 0xFDEF) || Code >= 0xFFFE);
}

bool IsOperatorOrCloser(char16_t Code) { return Index().OperatorOrCloser.test(Code); }
bool HasLatexSpelling(char16_t Code) { return Index().Spelling.test(Code); }
bool IsWritableAsIs(char16_t Code) { return Index().Direct.test(Code); }
// Not the plain opposite of HasLatexSpelling: an unnamed Greek character is in both sets.
bool NeedsLiteralCharacter(char16_t Code) { return Index().NeedsLiteral.test(Code); }
bool IsMathSensitiveCharacter(char16_t Code) { return Index().MathSensitive.test(Code); }

namespace {

// Letters of the scripts a function name is written in; digits and
// punctuation are not letters.
bool IsNameLetter(char16_t Ch) {
  if ((Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z')) return true;
  if (Ch == 0x00AA || Ch == 0x00B5 || Ch == 0x00BA) return true;
  // The multiplication and division signs lie among the Latin letters and are taken out.
  if (Ch >= 0x00C0 && Ch <= 0x024F) return Ch != 0x00D7 && Ch != 0x00F7;
  return (Ch >= 0x0370 && Ch <= 0x03FF) || (Ch >= 0x0400 && Ch <= 0x052F) || (Ch >= 0x1E00 && Ch <= 0x1FFF) ||
         (Ch >= 0x2100 && Ch <= 0x214F);
}

}  // namespace

bool IsLetterlessFunctionName(std::u16string_view Text) {
  if (Text.empty()) return false;
  // Each character must pass on its own: no letter, a LaTeX spelling, no need for a literal and no
  // big operator. So "1+" is accepted, while "1x" and the summation sign are not.
  for (const char16_t Ch : Text)
    if (IsNameLetter(Ch) || !HasLatexSpelling(Ch) || NeedsLiteralCharacter(Ch) || Index().BigOperatorByCode.count(Ch))
      return false;
  return true;
}

char16_t OrdinarySymbolCode(char16_t Code) {
  // Maps ASCII hyphen, apostrophe and asterisk to the minus, prime and asterisk operator; other
  // codes pass through.
  return Code == u'-' ? char16_t(0x2212) : Code == u'\'' ? char16_t(0x2032) : Code == u'*' ? char16_t(0x2217) : Code;
}

// ---- nodes and fences ----

bool IsDecoratedSymbol(const TMathNode* Node) {
  while (Node != nullptr && Node->Kind == nkAccent && Node->Param != 100) Node = Node->A;
  // A wide decoration stops the descent and is not a symbol, so the answer is false. A null node
  // or an accent without a base also gives false.
  return Node != nullptr && Node->Kind == nkSymbol;
}

bool HasCentredMatrixInside(const TMathNode* Node) {
  Node = UnwrapRow(Node);
  while (Node != nullptr && (Node->Kind == nkFence || Node->Kind == nkGroup)) Node = UnwrapRow(Node->A);
  // The descent passes through fences, groups and the rows that UnwrapRow removes, so a matrix in
  // nested fences is found, but not one that stands beside other content.
  return Node != nullptr && Node->Kind == nkMatrix && Node->MatrixCenterLine;
}

int32_t EffectiveFenceAlignment(const TMathNode* Fence) {
  // A value of 0 or more was set explicitly and wins. The default -1 asks for the alignment to be
  // derived from the content, so Fence must not be null.
  if (Fence->FenceAlignment >= 0) return Fence->FenceAlignment;
  return HasCentredMatrixInside(Fence->A) ? 1 : 0;
}

char16_t ExpandingFenceGlyph(char16_t Code, bool RightSide) {
  // A delimiter without a row has no special expanding glyph and is used as it is.
  if (const TFenceGlyphRow* const* Row = Find(Index().FenceGlyphs, Code)) return RightSide ? (*Row)->Right : (*Row)->Left;
  return Code;
}

char16_t NormalizeFenceGlyph(char16_t Code, bool RightSide) {
  // A glyph without an entry for this side is taken to be the delimiter already.
  const char16_t* Back = Find(RightSide ? Index().RightGlyphBack : Index().LeftGlyphBack, Code);
  return Back ? *Back : Code;
}

int32_t FenceTemplateSelector(char16_t Left, char16_t Right) {
  // An absent side, code 0, fits anything: nothing on the left and a right parenthesis gives 1,
  // and two absent sides take the first row, 0. Moving a row can therefore change the result.
  for (const TFenceTemplateRow& R : FenceTemplates)
    if ((Left == 0 || Left == R.Left) && (Right == 0 || Right == R.Right)) return R.Selector;
  const auto IsIntervalSide = [](char16_t C) { return C == u'(' || C == u')' || C == u'[' || C == u']'; };
  // Reached after the matched pairs are gone, so both sides must be present here. Reversed forms
  // count too: a right bracket on the left with a left bracket on the right also gives 9.
  if (IsIntervalSide(Left) && IsIntervalSide(Right)) return HalfOpenIntervalSelector;
  return -1;
}

std::u16string DelimiterToLatex(char16_t Code) {
  // An unknown delimiter throws instead of returning an empty string. The absent delimiter has a
  // row and gives a full stop.
  if (const std::u16string_view* Latex = Find(Index().Delimiters, Code)) return std::u16string(*Latex);
  throw ELatexMTEFError(meUnsupported, u"Unsupported delimiter");
}
