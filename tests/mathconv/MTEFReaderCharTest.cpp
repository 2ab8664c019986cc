// CHAR and EMBELL records: which character, alphabet and node a record gives.
#include <gtest/gtest.h>

#include "MTEFReaderTestSupport.h"
#include "mathconv/MTEFCharTables.h"

using namespace mtef_test;

namespace {

// A formula whose definitions come before the root line holding Body.
std::vector<uint8_t> FormulaWith(const TStream& Definitions, const TStream& Body) {
  // The first End closes the line and the second closes the equation. Definitions must precede the
  // line because its characters refer back to them by number.
  return TStream().Header().WriterPrelude().Append(Definitions).Line().Append(Body).End().End().Bytes;
}

// Font 1 with the given encoding and name, used through explicit style 1
// (typeface -1) with style bits Bits.
TStream FontStyle(int32_t Encoding, const std::string& Name, int32_t Bits = 0) {
  // The style refers to its font by number, here 1 for the first font defined. In Bits, 1 is bold
  // and 2 is italic, so 3 asks for both.
  return TStream().FontDef(Encoding, Name).StyleDef(1, Bits);
}

// A CHAR carrying its MTCode and an 8-bit font position.
TStream CharCodeAt(int32_t Typeface, int32_t Code, int32_t Position, int32_t Options = 0) {
  // The option bit 0x04 announces the 8-bit position after the code. The typeface is stored with
  // 128 added, so -1 becomes 127, and the code is a word with its low byte first: CharCodeAt(-1,
  // 0x211D, 'R') ends in 1D 21 52.
  return TStream().Byte(2).Byte(0x04 | Options).Byte(Typeface + 128).Word(Code).Byte(Position);
}

// A CHAR without MTCode and with a 16-bit font position.
TStream CharAtWide(int32_t Typeface, int32_t Position) {
  // 0x30 joins two bits: 0x20 says that the MTCode is absent, and 0x10 that a 16-bit position
  // follows.
  return TStream().Byte(2).Byte(0x30).Byte(Typeface + 128).Word(Position);
}

// Option 0x01 on the CHAR announces a list of embellishments. Each is a record of type 6 with an
// option byte of 0 and its code K, and End closes the list; without it the records after the
// character would be read as part of the list.
TStream Embellished(int32_t Typeface, int32_t Code, std::initializer_list<int32_t> Embellishments) {
  TStream S;
  S.Char(Typeface, Code, 0x01);
  for (int32_t K : Embellishments) S.Raw({6, 0, K});
  return S.End();
}

// A case gives a name, the bytes, the expected tree, the expected diagnostic codes and, where
// reading must fail, the error text. In the tree, s: is a symbol, t'...' is text, f: is a function
// name, and a number after a slash is the alphabet.
std::vector<TCase> CharacterCases() {
  std::vector<TCase> Cases;
  const TStream None;
  Cases.push_back({"VariableLetter", Formula(TStream().Char(3, 'x')), "[s:x]", {}});
  // A digit under the variable typeface is kept unchanged; only its unexpected role is reported.
  Cases.push_back({"DigitInVariableRole", Formula(TStream().Char(3, '1')), "[s:1]", {"mtef.logical-role"}});
  Cases.push_back({"VectorTypefaceIsBold", Formula(TStream().Char(7, 'v')), "[s:v/3]", {}});
  Cases.push_back({"TextTypeface", Formula(TStream().Char(1, 'x')), "[t'x']", {}});
  Cases.push_back({"FunctionTypeface", Formula(TStream().Char(2, 'x', 2)), "[f:x]", {}});
  // The option value 2 marks the start of a function name. Outside the function typeface it has no
  // effect on the node and is reported.
  Cases.push_back({"FunctionFlagOutsideFunctionTypeface", Formula(TStream().Char(3, 'x', 2)), "[s:x]", {"mtef.function-flag"}});
  // MathType 6 on the Mac sets the punctuation around a function's argument in
  // the function typeface: a run without a letter is its ordinary characters.
  Cases.push_back({"FunctionTypefacePunctuation",
                   Formula(TStream().Char(2, '(', 2).Char(3, 'a').Char(6, '-').Char(3, 'b').Char(2, ')', 2)
                               .Tmpl(28, 0).NullLine().SlotChar('c').End()),
                   "[s:( s:a s:U+2212 s:b scripts(s:),nil,s:c)]", {"mtef.logical-role", "mtef.logical-role"}});
  // Only the first of the three characters has the flag, so they form one run and give one code,
  // although the run becomes three symbols.
  Cases.push_back({"FunctionTypefaceRunOfPunctuation", Formula(TStream().Char(2, ',', 2).Char(2, '\'').Char(2, '2')),
                   "[s:, s:U+2032 s:2]", {"mtef.logical-role"}});
  // The second flag begins a new run. The first bracket is thus alone and, having no letter, turns
  // into a symbol, while the last one belongs to the run with "sin" and stays in the name.
  Cases.push_back({"FunctionTypefaceNameKeepsItsPunctuation",
                   Formula(TStream().Char(2, '(', 2).Char(2, 's', 2).Char(2, 'i').Char(2, 'n').Char(2, '(')),
                   "[s:( f:sin(]", {"mtef.logical-role"}});
  Cases.push_back({"UnknownTypeface", Formula(TStream().Char(30, 'x')), "[s:x]", {"mtef.character-typeface"}});
  Cases.push_back({"UserTypeface", Formula(TStream().Char(9, 'x')), "[s:x]", {"mtef.user-style"}});
  Cases.push_back({"MinusAndPrimeAreStoredAsTheirMathCharacters", Formula(TStream().Char(6, '-').Char(6, '\'')),
                   "[s:U+2212 s:U+2032]", {}});
  Cases.push_back({"SymbolFontPosition", Formula(TStream().CharAt(4, 0x61)), "[s:U+03B1]", {}});
  // Position 0x60 has no entry in the Symbol table, so the character becomes a visible placeholder
  // instead of vanishing.
  Cases.push_back({"SymbolFontPositionInPrivateUse", Formula(TStream().CharAt(6, 0x60)), "[t'[?glyph]']",
                   {"mtef.font-position"}});
  // The low byte of 0x161 is 0x61, which is alpha in the table. A wide position must not be cut
  // down to eight bits, or a wrong letter would appear.
  Cases.push_back({"SymbolFontPositionAbove255IsUnresolved", Formula(CharAtWide(6, 0x161)), "[t'[?glyph]']",
                   {"mtef.font-position"}});
  // For typeface 11 a position alone does not identify the character; compare the case further
  // down where code and position are both given.
  Cases.push_back({"MTExtraPositionNeedsItsMTCode", Formula(TStream().CharAt(11, 0x41)), "[t'[?glyph]']",
                   {"mtef.font-position"}});
  Cases.push_back({"PlainPositionOfTextTypeface", Formula(TStream().CharAt(1, 'q')), "[t'q']", {}});
  // Record 19 defines an encoding by name and the font refers to it as number 5. Byte 0x80 then
  // goes through the Windows code page and gives the euro sign.
  Cases.push_back({"WindowsCodePagePosition",
                   FormulaWith(TStream().Raw({19}).CString("WinAllBasicCodePages").FontDef(5, "Times New Roman").StyleDef(1, 0),
                               TStream().CharAt(-1, 0x80)),
                   "[s:U+20AC/1]", {}});
  // With the same font, a 16-bit position is taken as the character code itself. U+0080 is a
  // control character, so it is shown in brackets and reported.
  Cases.push_back({"WindowsCodePageWidePositionIsTheCode",
                   FormulaWith(TStream().Raw({19}).CString("WinAllBasicCodePages").FontDef(5, "Times New Roman").StyleDef(1, 0),
                               CharAtWide(-1, 0x80)),
                   "[t'[U+0080]']", {"mtef.unknown-mtcode"}});
  Cases.push_back({"MTCodeEncodingPosition", FormulaWith(FontStyle(1, "Courier New"), CharAtWide(-1, 'k')), "[s:k/6]", {}});
  Cases.push_back({"PositionInUnknownStyle", Formula(TStream().CharAt(-3, 'a')), "[t'[?glyph]']",
                   {"mtef.font-position", "mtef.style-reference"}});
  // Option 0x25 combines a missing MTCode, an 8-bit position and an embellishment list. The list
  // must still be read to its end to keep the stream in step, but with no glyph to attach to, its
  // content is only reported.
  Cases.push_back({"EmbellishedUnresolvedCharacter", Formula(TStream().Byte(2).Byte(0x25).Byte(134).Byte(0x60).Raw({6, 0, 2, 0})),
                   "[t'[?glyph]']", {"mtef.font-position", "mtef.embellishment"}});
  // Option 0x44 is accepted here because the record is a text character whose position byte
  // repeats its code, both 0x41.
  Cases.push_back({"TextCharacterWithOption44", Formula(TStream().Raw({2, 0x44, 0x81, 0x41, 0x00, 0x41})), "[t'A']",
                   {"mtef.text-char-44"}});
  // The position byte 0x42 differs from the code 0x41, so the layout is not the known one and
  // reading stops with an error.
  Cases.push_back({"Option44WithOtherBytes", Formula(TStream().Raw({2, 0x44, 0x81, 0x41, 0x00, 0x42})), "", {},
                   "Unknown record option bits $44; byte layout is not documented"});
  Cases.push_back({"ErrorCharacterIsKept", Formula(TStream().Char(3, 'x', 0x80)), "[s:x]", {"mtef.error-text"}});
  // 0x14 sets both 0x04 and 0x10, which leaves the width of the position undecided.
  Cases.push_back({"BothPositionWidths", Formula(TStream().Raw({2, 0x14, 131})), "", {}, "Both encoded character widths are set"});
  Cases.push_back({"NeitherCodeNorPosition", Formula(TStream().Raw({2, 0x20, 131})), "", {},
                   "CHAR has neither MTCode nor font position"});
  // Option 0x08 puts two nudge bytes between the options and the typeface. They are skipped and
  // reported; were they not consumed, 129 would be taken for the typeface.
  Cases.push_back({"NudgedCharacter", Formula(TStream().Raw({2, 0x08, 129, 127}).Byte(131).Word('x')), "[s:x]", {"mtef.nudge"}});
  Cases.push_back({"MathTypeSpace", Formula(TStream().Char(24, 0xEF04)), "[s:U+0020]", {}});
  Cases.push_back({"ThinSpace", Formula(TStream().Char(24, 0xEF02)), "[s:U+2009]", {}});
  Cases.push_back({"ReducedSpace", Formula(TStream().Char(24, 0xEF08)), "[s:U+2009]", {"mtef.reduced-space"}});
  // A tab counts as a space only under this typeface; the next case has the same code under
  // typeface 3 and gets a placeholder.
  Cases.push_back({"TabInMarkerTypeface", Formula(TStream().Char(23, 0x0009)), "[s:U+2003]", {"mtef.horizontal-tab"}});
  Cases.push_back({"TabInVariableTypefaceIsNotASpace", Formula(TStream().Char(3, 0x0009)), "[t'[U+0009]']",
                   {"mtef.logical-role", "mtef.unknown-mtcode"}});
  Cases.push_back({"PrivateUseCode", Formula(TStream().Char(6, 0xE000)), "[t'[U+E000]']", {"mtef.unknown-mtcode"}});
  Cases.push_back({"TextControlCode", Formula(TStream().Char(1, 0x0001)), "[t'[U+0001]']", {"mtef.text-glyph"}});
  Cases.push_back({"FunctionControlCode", Formula(TStream().Char(2, 0x0001)), "[t'[U+0001]']", {"mtef.function-glyph"}});
  // The bracket is normalised to the mathematical one in a symbol typeface, while the following
  // text case keeps the stored character.
  Cases.push_back({"AngleBracketInSymbolTypeface", Formula(TStream().Char(6, 0x2329)), "[s:U+27E8]", {}});
  Cases.push_back({"AngleBracketInTextStays", Formula(TStream().Char(1, 0x2329)), "[t'<U+2329>']", {}});
  // The caret in the dump marks limits set above and below; the integral in the next case has
  // none.
  Cases.push_back({"DisplaySumTakesLimitsAbove", Formula(TStream().Char(6, 0x2211)), "[op:U+2211^]", {}});
  Cases.push_back({"DisplayIntegralKeepsLimitsBeside", Formula(TStream().Char(6, 0x222B)), "[op:U+222B]", {}});
  // The private code is resolved only in combination with its position 103. The next case changes
  // the position to 104 and the same code stays unknown.
  Cases.push_back({"MTExtraPrivateCodeWithItsPosition", Formula(CharCodeAt(11, 0xE98F, 103)), "[s:U+2219]", {}});
  Cases.push_back({"MTExtraPrivateCodeWithOtherPosition", Formula(CharCodeAt(11, 0xE98F, 104)), "[t'[U+E98F]']",
                   {"mtef.unknown-mtcode"}});
  // Alphabets and fonts.
  Cases.push_back({"TahomaIsSansText", FormulaWith(FontStyle(1, "Tahoma"), TStream().Char(-1, 'x')), "[t'x'/5]", {}});
  Cases.push_back({"ConsolasIsMonoText", FormulaWith(FontStyle(1, "Consolas"), TStream().Char(-1, 'x')), "[t'x'/6]", {}});
  Cases.push_back({"TimesLetterIsRomanSymbol", FormulaWith(FontStyle(1, "Times New Roman"), TStream().Char(-1, 'x')),
                   "[s:x/1]", {}});
  // In this font the hyphen is text, unlike the hyphen in typeface 6, which becomes the minus sign
  // U+2212.
  Cases.push_back({"TimesHyphenIsText", FormulaWith(FontStyle(1, "Times New Roman"), TStream().Char(-1, '-')), "[t'-']", {}});
  Cases.push_back({"ArialBoldItalic", FormulaWith(FontStyle(1, "Arial", 3), TStream().Char(-1, 'x')), "[s:x/15]", {}});
  // The escape ends before the S, which is no hexadecimal digit, so the name holds one control
  // character. The font is unknown, but the italic bit still chooses the alphabet.
  Cases.push_back({"UnknownFontKeepsBits", FormulaWith(FontStyle(1, "Comic\x01Sans", 2), TStream().Char(-1, 'x')),
                   "[s:x/2]", {"mtef.font"}});
  // The style names font 0, which does not exist. Both the broken reference and the missing font
  // are reported, and the bold bit survives as alphabet 3.
  Cases.push_back({"StyleWithoutFont", FormulaWith(TStream().StyleDef(0, 1), TStream().Char(-1, 'x')), "[s:x/3]",
                   {"mtef.style-font-reference", "mtef.unresolved-font"}});
  Cases.push_back({"UndefinedStyleReference", Formula(TStream().Char(-2, 'x')), "[s:x]", {"mtef.style-reference"}});
  // The stored code is private, and the letter comes from the font position: the result is a plain
  // A in the calligraphic alphabet 8.
  Cases.push_back({"CalligraphicLetter", FormulaWith(FontStyle(2, "Euclid Math One"), CharCodeAt(-1, 0xF100, 'A')),
                   "[s:A/8]", {}});
  Cases.push_back({"EuclidOneSpecialGlyph", FormulaWith(FontStyle(2, "Euclid Math One"), CharCodeAt(-1, 0x2216, 130)),
                   "[s:U+2216]", {}});
  Cases.push_back({"DoubleStruckLetter", FormulaWith(FontStyle(2, "Euclid Math Two"), CharCodeAt(-1, 0x211D, 'R')),
                   "[s:R/7]", {}});
  Cases.push_back({"FrakturLetter", FormulaWith(FontStyle(2, "Euclid Fraktur"), CharCodeAt(-1, 0xF01A, 'a')), "[s:a/10]", {}});
  Cases.push_back({"GeorgianLetterInSylfaen", FormulaWith(FontStyle(1, "Sylfaen"), TStream().Char(-1, 0x10D0)),
                   "[t'<U+10D0>']", {}});
  Cases.push_back({"LatinLetterWithoutSpellingInTimes", FormulaWith(FontStyle(1, "Times New Roman"), TStream().Char(-1, 0x00E9)),
                   "[s:U+00E9/1]", {}});
  // Embellishments.
  Cases.push_back({"PrimesStack", Formula(Embellished(3, 'f', {5, 6})),
                   "[scripts(scripts(s:f,nil,[s:U+2032~1]~1),nil,[s:U+2032~1 s:U+2032~1]~1)]", {}});
  // A symbol can carry a real accent node. Text cannot, so the next case builds the dot as an
  // annotation over the text and reports it.
  Cases.push_back({"DotOnSymbolIsAccent", Formula(Embellished(3, 'x', {2})), "[accent#2(s:x)]", {}});
  Cases.push_back({"DotOnTextIsAnnotation", Formula(Embellished(1, 'x', {2})), "[overunder(t'x',nil,s:U+22C5~1)]",
                   {"mtef.accent-order"}});
  Cases.push_back({"UnderAccentGoesBelow", Formula(Embellished(1, 'x', {29})), "[overunder(t'x',s:U+00AF~1)]",
                   {"mtef.accent-order"}});
  // Accents nest in stored order with the first one innermost, so 2 lies inside 9. The back prime
  // 7 is moved to the outside although it was stored first.
  Cases.push_back({"BackPrimeStaysOutermost", Formula(Embellished(3, 'x', {7, 2, 9})), "[accent#7(accent#9(accent#2(s:x)))]", {}});
  Cases.push_back({"BackPrimeOnTextIsPreScript", Formula(Embellished(1, 'x', {7})), "[prescripts(t'x',nil,s:U+2035~1)]", {}});
  Cases.push_back({"StrokeEmbellishment", Formula(Embellished(3, 'x', {21})), "[strike#6(s:x)]", {}});
  Cases.push_back({"UnknownEmbellishmentKeepsTheBase", Formula(Embellished(3, 'x', {40})), "[s:x]", {"mtef.embellishment"}});
  // Record type 2 stands where the list expects type 6. It is refused, as reading it as a new
  // character would lose track of the list.
  Cases.push_back({"EmbellishmentRecordExpected", Formula(TStream().Char(3, 'x', 1).Raw({2, 0})), "", {},
                   "Expected EMBELL record"});
  Cases.push_back({"EmbellishmentOptionBits", Formula(TStream().Char(3, 'x', 1).Raw({6, 1, 2, 0})), "", {},
                   "Unknown record option bits $01; byte layout is not documented"});
  return Cases;
}

class MTEFCharacterCases : public testing::TestWithParam<TCase> {};
TEST_P(MTEFCharacterCases, ReadsAsExpected) { ExpectCase(GetParam()); }
// CaseName labels each instance, so a failure names the case instead of an index.
INSTANTIATE_TEST_SUITE_P(Characters, MTEFCharacterCases, testing::ValuesIn(CharacterCases()), CaseName);

TEST(MTEFCharRecords, DiagnosticTextsOfCharacters) {
  const TOutcome Out = ReadStream(FormulaWith(FontStyle(1, "Comic\x01Sans", 2), TStream().Char(-1, 'x').Char(6, 0xE000)));
  // The codes follow stream order: the x needs the unknown font before the private code is read.
  // This is an ASSERT because the lines below index both diagnostics.
  ASSERT_EQ(Out.Codes, (std::vector<std::string>{"mtef.font", "mtef.unknown-mtcode"}));
  // The font name is reported in lower case, with its control character written out so that the
  // message stays printable.
  EXPECT_EQ(Narrow(Out.Diagnostics[0].Encountered), "comic[U+0001]sans");
  EXPECT_EQ(Out.Diagnostics[1].Severity, mdLoss);
  EXPECT_EQ(Narrow(Out.Diagnostics[1].Encountered), "MTCode U+E000");
}

// A chain of embellishments deepens the tree by one node each; it is held to
// the depth budget like any other nesting.
TEST(MTEFCharRecords, EmbellishmentChainIsBoundedByTheDepthBudget) {
  TStream Many;
  Many.Char(3, 'x', 1);
  for (int I = 0; I < 1000; ++I) Many.Raw({6, 0, 2});
  Many.End();
  const TOutcome Out = ReadStream(Formula(Many));
  ASSERT_TRUE(Out.Failed);
  EXPECT_EQ(Out.Kind, meResourceLimit);
  // Only the first 28 characters, the length of this phrase, are compared; whatever follows is
  // left open.
  EXPECT_EQ(Out.Error.substr(0, 28), "Nesting depth limit exceeded");
  // Unknown codes attach nothing and cost no depth.
  TStream Ignored;
  Ignored.Char(3, 'x', 1);
  for (int I = 0; I < 1000; ++I) Ignored.Raw({6, 0, 99});
  Ignored.End();
  const TOutcome Kept = ReadStream(Formula(Ignored));
  // The same count of 1000 records now has to pass, which shows that the budget follows the depth
  // of the tree and not the number of records read.
  ASSERT_FALSE(Kept.Failed) << Kept.Error;
  EXPECT_EQ(Kept.Tree, "[s:x]");
}

}  // namespace

namespace {

// The generated tables against the published mappings' known holes: control
// and undefined positions, and the Symbol positions that go to private use.
TEST(MTEFCharTables, HoldTheirCharactersAndExactlyTheKnownHoles) {
  // An entry of 0 marks a position without a character. The holes are gathered in ascending order,
  // so the expected list has to be built in ascending order too.
  std::vector<int> SymbolHoles;
  for (int P = 0; P < 256; ++P)
    if (SymbolEncodingToUnicode[static_cast<size_t>(P)] == 0) SymbolHoles.push_back(P);
  std::vector<int> Expected;
  for (int P = 0x00; P <= 0x1F; ++P) Expected.push_back(P);
  Expected.push_back(0x60);
  for (int P = 0x7F; P <= 0x9F; ++P) Expected.push_back(P);
  for (int P : {0xBD, 0xBE, 0xD2, 0xD3, 0xD4, 0xE2, 0xE3, 0xE4}) Expected.push_back(P);
  for (int P = 0xE6; P <= 0xF0; ++P) Expected.push_back(P);
  Expected.push_back(0xF4);
  for (int P = 0xF6; P <= 0xFF; ++P) Expected.push_back(P);
  EXPECT_EQ(SymbolHoles, Expected);
  // Spot checks of the content: a table with the right holes but shifted or swapped characters
  // would pass the comparison above.
  EXPECT_EQ(SymbolEncodingToUnicode[0x61], 0x03B1);
  EXPECT_EQ(SymbolEncodingToUnicode[0xE5], 0x2211);
  EXPECT_EQ(SymbolEncodingToUnicode[0xF2], 0x222B);
  EXPECT_EQ(SymbolEncodingToUnicode[0x20], 0x0020);

  std::vector<int> WindowsHoles;
  // This table covers only bytes 0x80 to 0x9F, so index P stands for byte 0x80 + P, and the holes
  // are recorded as byte values.
  for (int P = 0; P < 32; ++P)
    if (Windows1252HighToUnicode[static_cast<size_t>(P)] == 0) WindowsHoles.push_back(0x80 + P);
  EXPECT_EQ(WindowsHoles, (std::vector<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  // The first and last entries fix both ends of the table: index 0 is byte 0x80 and index 31 is
  // byte 0x9F.
  EXPECT_EQ(Windows1252HighToUnicode[0], 0x20AC);
  EXPECT_EQ(Windows1252HighToUnicode[0x9F - 0x80], 0x0178);
}

}  // namespace
