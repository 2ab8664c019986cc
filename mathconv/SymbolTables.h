#pragma once
// Character and command-name decisions shared by every stage of the converter:
// names <-> characters, big operators, functions, embellishments, extensible
// arrows, style commands, delimiters and fence glyphs, MTEF typefaces and local
// faces, and the character classes. Pure functions over tables that are built
// once per process and never change, so they may be called from any thread.
// Characters are 16-bit codes; only the Mathematical Alphanumeric block is
// handled above the BMP, by splitting it into a base character and a style.
//
// MTEF numbers used here: typefaces 1 text, 3 variable, 4 lower-case Greek,
// 5 upper-case Greek, 6 symbol, 7 vector (bold), 8 number, 24 space; -n names
// local face n (TLocalFace). Template selectors 0-9 are the fences, 15 integral,
// 16 sum, 21 integral-like and 22 sum-like operators.
#include <cstdint>
#include <string>
#include <string_view>

#include "mathconv/MathModel.h"

// ---- names and codes ----

// A styled letter or digit of U+1D400..U+1D7FF: its base character and style.
// False (base 0, ssDefault) for a hole such as U+1D455 or anything outside.
bool SplitMathAlphanumeric(char32_t CodePoint, char16_t& Base, TSymbolStyle& Style);
// A unicode-math alphanumeric name such as "mbfA", split as above.
bool LookupMathAlphanumeric(std::u16string_view Name, char16_t& Base, TSymbolStyle& Style);
// le -> leq, to -> rightarrow, varnothing -> emptyset, lbrack -> "[" ...;
// any other name unchanged.
std::u16string ResolveSymbolAlias(std::u16string_view Name);
// After the alias: classic names first, then unicode-math names.
bool SymbolNameToCode(std::u16string_view Name, char16_t& Code);
// U+25A1 is "square"; otherwise the first classic name, then the first
// unicode-math name; empty when none.
std::u16string SymbolCodeToName(char16_t Code);

// ---- big operators ----

bool BigOperatorNameToCode(std::u16string_view Name, char16_t& Code);
std::u16string BigOperatorCodeToName(char16_t Code);
bool IsIntegralSign(char16_t Code);
// The glyphs that MTEF's own operator templates carry.
bool IsNativeBigOperator(char16_t Code);
// The binary glyph shown for an n-ary operator without a template, or 0.
char16_t BigOperatorFallbackGlyph(char16_t Code);
bool IsRegisteredBigOperator(char16_t Code);
bool IsProductOrBigSetOperator(char16_t Code);
// An integral or sum in default style, without operand, limits beside, with
// both limits present.
bool IsSideLimitIntegralOrSum(const TMathNode* Op, const TMathNode* Lower, const TMathNode* Upper);
// 21 or 22 for an integral or product in display or text style with only an
// upper limit; -1 otherwise.
int32_t UpperOnlyOperatorSelector(const TMathNode* Op, const TMathNode* Lower, const TMathNode* Upper);
// The operator glyph of an upper-only operator template, or 0.
char16_t OperatorTemplateGlyph(int32_t Selector, int32_t Variation);

// ---- functions ----

bool IsFunctionName(std::u16string_view Name);
bool FunctionTakesLimits(std::u16string_view Name);
// liminf -> "lim inf", limsup -> "lim sup", injlim -> "inj lim",
// projlim -> "proj lim"; any other name is its own text.
std::u16string FunctionDisplayText(std::u16string_view Name);
// The reverse of the four two-word texts; anything else unchanged.
std::u16string FunctionNameOfDisplayText(std::u16string_view Text);
// The function whose MTEF text is exactly Text, or empty.
std::u16string CanonicalFunctionName(std::u16string_view Text);

// ---- embellishments and arrows ----

// The accent character of an MTEF embellishment number, or 0.
char16_t EmbellishmentAccentCode(int32_t Embellishment);
// Its LaTeX accent command with backslash ("\dot"), or empty.
std::u16string EmbellishmentCommand(int32_t Embellishment);
// Below: the first number 25..37 with that command; above: the first of 8..20;
// 0 when none.
int32_t AccentCommandToEmbellishment(std::u16string_view Command, bool Below);
// "xrightarrow" -> U+2192 with arrow template variation 32 ...
bool ExtensibleArrowByName(std::u16string_view Name, char16_t& Code, int32_t& Variation);
std::u16string ExtensibleArrowName(char16_t Code);
// Variation of a bare arrow character set as an arrow template.
bool ArrowTemplateVariation(char16_t Code, int32_t& Variation);
bool IsLongOrHookedArrow(char16_t Code);

// ---- texts ----

// Strike or box notation words joined by commas ("horizontalstrike",
// "box", "left,top" ...); empty when none applies.
std::u16string EnclosureNotation(TNodeKind Kind, int32_t Flags);
// "0pt", ".0", "0", "-0.0em": a zero length with an optional unit.
bool IsZeroDimension(std::u16string_view Text);
// "mathrm", "mathbb" ...; empty for ssDefault. Bit 0x80 of the style is ignored.
std::u16string StyleCommand(TSymbolStyle Style);
bool IsTextCapableStyle(TSymbolStyle Style);

// ---- typefaces and local faces ----

int32_t CharToTypeface(char16_t Code);
// Raises meInvariant when an explicit style should have been normalised away.
int32_t SymbolTypeface(TSymbolStyle Style, char16_t Code);
// Raises meInvariant for a text style other than default, roman, sans, mono.
int32_t TextTypeface(TSymbolStyle Style);
TLocalFace LocalFaceForStyle(TSymbolStyle Style, char16_t Code);
// The special glyph position of a character in the Euclid local faces:
// the face (lfNone when it has none) and the 8-bit position (-1 when none).
TLocalFace LocalFacePosition(char16_t Code, int32_t& Position);
// What to write for Code in Face: the code and an 8-bit position or -1.
bool LocalFaceGlyph(TLocalFace Face, char16_t Code, char16_t& CodeToWrite, int32_t& Position);
// MathType's code for a letter of the double-struck, calligraphic or Fraktur alphabet.
bool LocalFaceLetterCode(TSymbolStyle Style, char16_t Ch, char16_t& Code);
// Whether the Euclid Math One glyph at the 8-bit position is the character.
bool IsEuclidOneGlyph(char16_t Code, int32_t Position);
// -19 for Georgian letters (Sylfaen), -20 for U+2713 (Segoe UI Symbol), else 0.
int32_t LocalTypefaceForChar(char16_t Code);
std::u16string LocalTypefaceFontName(int32_t Typeface);

// ---- character classes ----

bool IsAsciiAlnumOrGreekCapital(char16_t Code);
// False for controls, surrogates, private use and non-characters.
bool IsDisplayableCode(char16_t Code);
// A character that cannot start an operand.
bool IsOperatorOrCloser(char16_t Code);
bool HasLatexSpelling(char16_t Code);
// Written as the character itself in LaTeX: printable ASCII other than the
// specials, the listed accents, Greek and Cyrillic.
bool IsWritableAsIs(char16_t Code);
// Displayable and without a LaTeX spelling (or a Greek-block character
// without a name).
bool NeedsLiteralCharacter(char16_t Code);
// Characters that an operator name keeps as roman text.
bool IsMathSensitiveCharacter(char16_t Code);
// A function name that holds no letter and only characters that can stand as
// ordinary symbols (no big operator): punctuation, not a name.
bool IsLetterlessFunctionName(std::u16string_view Text);
// The code of the ordinary symbol a character stands for, as LaTeX reads it:
// the hyphen is the minus sign, the asterisk the operator, the apostrophe a
// prime.
char16_t OrdinarySymbolCode(char16_t Code);

// ---- nodes and fences ----

// Follows non-wide accents down to a symbol.
bool IsDecoratedSymbol(const TMathNode* Node);
// Through single-item rows, fences and groups down to a matrix aligned on its centre line.
bool HasCentredMatrixInside(const TMathNode* Node);
// The explicit alignment, or 1 when a centred matrix is inside, else 0.
int32_t EffectiveFenceAlignment(const TMathNode* Fence);
// The character written in an MTEF fence for a delimiter on that side.
char16_t ExpandingFenceGlyph(char16_t Code, bool RightSide);
// Back from an expanding fence glyph; a glyph of the other side stays as it is.
char16_t NormalizeFenceGlyph(char16_t Code, bool RightSide);
// Fence template selector 0..9 for a delimiter pair (0 = no delimiter), or -1.
int32_t FenceTemplateSelector(char16_t Left, char16_t Right);
// "." for none, "\langle" ...; raises meUnsupported "Unsupported delimiter".
std::u16string DelimiterToLatex(char16_t Code);
