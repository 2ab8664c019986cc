// The MTEF record model: which streams parse, which are refused with what
// message, and the links, fonts, sizes and colours the structural check fills.
#include "equations/Zirvo.MTEFRecords.h"

#include <gtest/gtest.h>

#include "tests/equations/MTEFBytes.h"

using namespace mtef_test;

namespace {

// The result is the message the constructor throws, or an empty string when the stream parses, so
// one comparison covers acceptance and refusal. Only EMTEFEditError is turned into text; another
// exception type escapes and fails the calling test instead of passing as a message.
std::string ParseError(const Bytes& Input, bool Strict = false) {
  try {
    // Constructing the document is the whole check: parsing and the structural pass both report
    // from here, and the object itself is dropped.
    TMTEFDocument doc(Input, Strict);
    return "";
  } catch (const EMTEFEditError& e) {
    return e.Message();
  }
}

// TMPL record: selector, variation, template options 0.
Bytes Tmpl(uint8_t Selector, uint8_t Variation = 0) { return {3, 0, Selector, Variation, 0}; }
// A slot: a LINE with one character.
Bytes Slot() { return Cat({Line, Char('a'), End}); }
// Each slot takes 8 bytes: 1 0 opens the LINE, 2 0 131 97 0 is the character 'a' in typeface 3 (3
// + 128 = 131), and 0 closes the LINE. N may be 0, which gives no bytes and lets a case leave out
// the slots altogether.
Bytes Slots(int N) {
  Bytes b;
  for (int i = 0; i < N; ++i) b = Cat({b, Slot()});
  return b;
}
// Bare CHAR records with code 0x222B, the integral sign, not wrapped in a LINE. Placed directly in
// a template they count as its glyphs, while the LINEs from Slots count as its slots. As with
// Slots, N may be 0.
Bytes Chars(int N) {
  Bytes b;
  for (int i = 0; i < N; ++i) b = Cat({b, Char(0x222B)});
  return b;
}
// A template inside the top LINE.
Bytes InLine(const Bytes& Inner) { return Stream(Cat({Line, Inner, End, End})); }
// The slots come before the glyphs, and the END after them closes the TMPL. InLine then adds two
// more ENDs, one for the top LINE and one that ends the stream, so a wrong count of slots or
// glyphs is the only thing a case can be refused for.
Bytes Template(uint8_t Selector, uint8_t Variation, int SlotCount, int CharCount) {
  return InLine(Cat({Tmpl(Selector, Variation), Slots(SlotCount), Chars(CharCount), End}));
}

}  // namespace

// Byte positions in the expected messages count from the start of the stream, and the default
// header is 19 bytes: 5 fixed bytes, 12 for the key, its NUL and the options. In the future record
// cut short, the tag is therefore at 19, the length at 20, and the three content bytes are missed
// from 21 on. The messages are compared whole, so rewording one in the parser breaks its row here.
TEST(MTEFRecords, StreamsAcceptedAndRefused) {
  // Becomes font 1, with predefined encoding 1. The style-bits case needs it in front, because
  // without a font its FONT_STYLE_DEF would already be refused for the undefined font.
  const Bytes fontDef = {17, 1, 'A', 'r', 'i', 'a', 'l', 0};
  // Each row should hold a single defect, as the parser throws at the first one it meets and a
  // second would never be seen.
  struct TCase {
    const char* Name;
    Bytes Input;
    const char* Error;  // "" accepted
    // Strict parsing also decodes the dimension text in EQN_PREFS. The default keeps the other
    // rows short; the rows that set it test rules which non-strict parsing does not apply, such as
    // the empty dimension that is refused in one mode and accepted in the other.
    bool Strict = false;
  } cases[] = {
      {"header and one END", Stream(End), ""},
      {"our writer's formula", Formula("x+1"), ""},
      {"one END after the final END", Stream(Cat({LineOf("x"), End, End})), ""},
      {"two ENDs after the final END", Stream(Cat({LineOf("x"), End, End, End})), ""},
      {"three ENDs after the final END", Stream(Cat({LineOf("x"), End, End, End, End})),
       "Unexpected data after final MTEF END"},
      {"a record after the final END", Stream(Cat({End, Full})), "Unexpected data after final MTEF END"},
      {"empty input", {}, "Invalid MTEF byte length"},
      {"version 4", Cat({{4}, Stream(End)}), "Only MTEF version 5 is supported"},
      {"header cut inside the key", {5, 1, 0, 6, 0, 'U', 'I'}, "Truncated MTEF at byte 7"},
      {"header without options byte", {5, 1, 0, 6, 0, 'U', 0}, "Truncated MTEF at byte 7"},
      {"future record with length 0", Stream({100, 0, 0}), ""},
      {"future record with content", Stream({200, 3, 9, 9, 9, 0}), ""},
      {"future record cut short", Stream({200, 3, 9}), "Truncated MTEF at byte 21"},
      {"tag 20", Stream({20, 0}), "Unsupported MTEF record 20"},
      {"tag 99", Stream({99, 0}), "Unsupported MTEF record 99"},
      {"COLOR 0 before any COLOR_DEF", Stream({15, 0, 0}), ""},
      {"COLOR beyond the definitions", Stream({16, 0, 0, 0, 0, 0, 0, 0, 15, 2, 0}), "Undefined MTEF color index"},
      {"colour component above 1000", Stream({16, 0, 0xE9, 0x03, 0, 0, 0, 0, 0}), "MTEF color component exceeds 1000"},
      {"CMYK definition with a name", Stream({16, 5, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 'k', 0, 0}), ""},
      {"CHAR with byte and word positions", InLine({2, 4 | 16, 131, 'a', 0, 1, 1, 0}),
       "Mutually exclusive MTEF CHAR encodings"},
      {"CHAR without code or position", InLine({2, 32, 131}), "MTEF CHAR has no character identity"},
      {"CHAR with a font position only", InLine({2, 32 | 4, 131, 65}), ""},
      {"CHAR with a nudge", InLine({2, 8, 128, 128, 1, 0, 2, 0, 131, 'a', 0}), ""},
      {"CHAR with an EMBELL", InLine(Cat({{2, 1, 131, 'a', 0}, {6, 0, 2}, End})), ""},
      {"CHAR holding a LINE", InLine(Cat({{2, 1, 131, 'a', 0}, Line, End, End})),
       "Non-embellishment object in MTEF CHAR"},
      {"SIZE kinds", Stream(Cat({{9, 3, 130}, {9, 100, 2, 0xFF, 0xFF}, {9, 101, 0x40, 0x01}, End})), ""},
      {"SIZE kind 8", Stream({9, 8, 0, 0}), "Unsupported MTEF size 8"},
      {"FONT_STYLE_DEF before any FONT_DEF", Stream({8, 1, 0, 0}), "Undefined MTEF FONT_STYLE_DEF font"},
      {"FONT_STYLE_DEF bits 4", Stream(Cat({fontDef, {8, 1, 4}, End})), "Invalid MTEF font style bits"},
      {"FONT_DEF with encoding 5 undefined", Stream({17, 5, 'F', 0, 0}), "Undefined MTEF font encoding"},
      {"FONT_DEF with a defined encoding 5", Stream(Cat({{19, 'X', 0}, {17, 5, 'F', 0}, End})), ""},
      {"CHAR naming a missing font style", InLine({2, 0, 127, 'a', 0}), "Undefined MTEF CHAR font style"},
      {"EQN_PREFS style with font 0 has no bits", Stream({18, 0, 0, 0, 2, 0, 0, 0}), ""},
      {"EQN_PREFS naming a missing font", Stream({18, 0, 0, 0, 1, 1, 0, 0}), "Invalid MTEF preference font"},
      {"dimension nibble 12", Stream({18, 0, 1, 0x1C, 0, 0, 0}), "Invalid MTEF dimension digit"},
      {"dimension unit 5", Stream({18, 0, 1, 0x5F, 0, 0, 0}), "Invalid MTEF dimension unit"},
      {"dimension padding not 0", Stream({18, 0, 1, 0x11, 0xF3, 0, 0, 0}), "Invalid MTEF dimension padding"},
      {"strict empty dimension", Stream({18, 0, 1, 0x1F, 0, 0, 0}), "Empty MTEF dimension", true},
      {"non-strict empty dimension", Stream({18, 0, 1, 0x1F, 0, 0, 0}), ""},
      {"strict second point", Stream({18, 0, 1, 0x11, 0xA1, 0xAF, 0, 0, 0}), "Invalid MTEF dimension decimal point",
       true},
      {"strict late minus", Stream({18, 0, 1, 0x11, 0xBF, 0, 0, 0}), "Invalid MTEF dimension minus sign", true},
      {"null LINE", Stream({1, 1, 0}), ""},
      {"LINE left open", Stream(Cat({Line, Char('a')})), "Incomplete MTEF object list"},
      {"no final END", Stream(Full), "Missing final MTEF END"},
      {"ruler bit with a RULER", Stream(Cat({{1, 2}, {7, 1, 1, 0, 0}, End, End})), ""},
      {"ruler bit without a RULER", Stream(Cat({{1, 2}, End, End})), "Missing MTEF ruler"},
      {"PILE of LINEs", InLine(Cat({{4, 0, 1, 1}, Slot(), Slot(), End})), ""},
      {"PILE holding a CHAR", InLine(Cat({{4, 0, 1, 1}, Char('a'), End})), "Non-LINE object in MTEF PILE/MATRIX"},
      // MathType 6 puts piles, matrices and templates where a line holding them stands
      {"MATRIX 3x3 of PILEs", InLine(Cat({{5, 0, 1, 1, 1, 3, 3, 0, 0}, [] {
                                             Bytes b;
                                             // Nine PILEs fill the 3 by 3 cells. Each one closes
                                             // with its own END, and its two LINEs belong to the
                                             // PILE: were they counted as cells too, the matrix
                                             // would not come to 9 and would be refused.
                                             for (int i = 0; i < 9; ++i) b = Cat({b, {4, 0, 1, 1}, Slots(2), End});
                                             return b;
                                           }(), End})),
       ""},
      {"PILE of a PILE, a MATRIX and a TMPL",
       InLine(Cat({{4, 0, 1, 1}, {4, 0, 1, 1}, Slot(), End, {5, 0, 0, 0, 0, 1, 1, 0, 0}, Slot(), End, Tmpl(11), Slots(2),
                   End, End})),
       ""},
      {"MATRIX 1x1 holding an EMBELL", InLine(Cat({{5, 0, 0, 0, 0, 1, 1, 0, 0}, {6, 0, 2}, End})),
       "Non-LINE object in MTEF PILE/MATRIX"},
      {"MATRIX 2x2 of 3 PILEs", InLine(Cat({{5, 0, 0, 0, 0, 2, 2, 0, 0}, {4, 0, 1, 1}, Slot(), End, {4, 0, 1, 1}, Slot(),
                                           End, {4, 0, 1, 1}, Slot(), End, End})),
       "MTEF MATRIX cell count mismatch"},
      {"MATRIX 2x2", InLine(Cat({{5, 0, 0, 0, 0, 2, 2, 0, 0}, Slots(4), End})), ""},
      {"MATRIX 2x2 with 3 cells", InLine(Cat({{5, 0, 0, 0, 0, 2, 2, 0, 0}, Slots(3), End})),
       "MTEF MATRIX cell count mismatch"},
      {"MATRIX 0 rows", InLine(Cat({{5, 0, 0, 0, 0, 0, 1, 0, 0}, End})), "MTEF MATRIX cell count mismatch"},
      {"fence with both glyphs", Template(1, 3, 1, 2), ""},
      {"fence with one glyph missing", Template(1, 3, 1, 1), "Invalid MTEF template 1 slot count"},
      {"fraction", Template(11, 0, 2, 0), ""},
      {"fraction with a CHAR slot", InLine(Cat({Tmpl(11), Slot(), Char('a'), End})),
       "Invalid MTEF template 11 slot type"},
      {"integral with 3 slots and 1 glyph", Template(15, 0, 3, 1), ""},
      {"integral with 3 slots and 4 glyphs", Template(15, 0, 3, 4), ""},
      {"integral with 3 slots and 5 glyphs", Template(15, 0, 3, 5), "Invalid MTEF integral glyph slots"},
      {"integral with no glyph", Template(15, 0, 3, 0), "Invalid MTEF integral glyph slots"},
      {"selector 14 variation 1", Template(14, 1, 2, 2), ""},
      {"selector 14 variation 3", Template(14, 3, 2, 1), ""},
      {"selector 30 variation 3", Template(30, 3, 2, 3), ""},
      {"two-byte variation", InLine(Cat({{3, 0, 1, 0x81, 0, 0}, Slots(1), Chars(1), End})), ""},
      {"selector 38 not checked", Template(38, 0, 0, 7), ""},
  };
  // The case name is appended to a failure, since all rows share this one line. EXPECT lets the
  // remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.Input, c.Strict), c.Error) << c.Name;
}

TEST(MTEFRecords, NestingLimit) {
  // Opens Depth LINEs, closes them with as many ENDs and adds the final one. A depth of 2 gives
  // the records 1 0, 1 0, 0, 0, 0 after the header.
  const auto nested = [](int Depth) {
    Bytes b;
    for (int i = 0; i < Depth; ++i) b = Cat({b, Line});
    for (int i = 0; i < Depth; ++i) b = Cat({b, End});
    return Stream(Cat({b, End}));
  };
  // The limit itself is still allowed; the first refused depth is one above it.
  EXPECT_EQ(ParseError(nested(MaxMTEFNesting)), "");
  EXPECT_EQ(ParseError(nested(MaxMTEFNesting + 1)), "MTEF nesting limit exceeded");
}

TEST(MTEFRecords, LengthLimitCheckedBeforeAnyRecord) {
  // Exactly 64 MiB, made of future records of the largest length, is accepted;
  // one byte more is refused for its length.
  Bytes big = Header();
  // The signed limit is converted once, so that the arithmetic below stays in size_t.
  const size_t total = static_cast<size_t>(MaxMTEFStreamBytes);
  // The condition keeps one byte back for the final END. After the 19-byte header, 1,023 records
  // of 65,539 bytes fit and leave 62,447 bytes of room; one last record with 62,443 bytes of
  // content fills that exactly.
  while (big.size() + 1 < total) {
    const size_t room = total - 1 - big.size();
    // A record costs 2 bytes besides its content when the length fits in one byte, and 4 when it
    // needs the long form. The largest one is thus 65,535 + 4 = 65,539 bytes.
    size_t length = room >= 65539 ? 65535 : (room >= 258 ? room - 4 : room - 2);
    // No record fits in a single byte. Leaving here, before the wrapped length is used, hands the
    // rest to the zero padding below.
    if (room < 2) break;
    big.push_back(100);
    if (length < 255) {
      big.push_back(static_cast<uint8_t>(length));
    } else {
      // The marker 255 announces a 16-bit length, low byte first. A length of 62,443 (0xF3EB) is
      // written as 255, 0xEB, 0xF3.
      big.insert(big.end(), {255, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)});
    }
    // The filler is never read as tags, because the parser steps over a future record by its
    // stated length.
    big.resize(big.size() + length, 0x55);
  }
  while (big.size() < total) big.push_back(0);
  // Must be fatal: the checks that follow mean something only when the size sits exactly on the
  // limit.
  ASSERT_EQ(big.size(), total);
  EXPECT_EQ(ParseError(big), "");
  {
    // An edit that takes the stream past the limit is refused by the check
    // and by serialisation.
    TMTEFDocument doc(big, false);
    // One more END after the final one is structurally allowed, so the length is the only reason
    // left to refuse the document. It is added as a record because the constructor would already
    // reject a longer input.
    doc.Records.push_back(std::make_unique<TMTEFRecord>(End));
    try {
      doc.ReindexAndValidate();
      // Reached only when nothing was thrown. Unlike FAIL, it does not leave the test, so
      // Serialize below is still checked.
      ADD_FAILURE();
    } catch (const EMTEFEditError& e) {
      EXPECT_EQ(e.Message(), "MTEF exceeds maximum byte length");
    }
    // Serialize has to guard the limit by itself, since a caller may edit Records and write them
    // out without calling ReindexAndValidate.
    EXPECT_THROW(doc.Serialize(), EMTEFEditError);
  }
  // The extra zero would pass as a tolerated END, which leaves the length as the cause of the
  // refusal.
  big.push_back(0);
  EXPECT_EQ(ParseError(big), "Invalid MTEF byte length");
}

// The indices below follow the order in the stream: 0 COLOR_DEF, 1 top LINE, 2 SIZE, 3 TMPL, 4
// LINE, 5 'a', 6 END, 7 LINE, 8 'b', 9 COLOR, 10 END, 11 END of the TMPL, 12 'c', 13 END of the
// top LINE, 14 final END.
TEST(MTEFRecords, LinksSlotsAndRunningValues) {
  // top LINE { SIZE; fraction TMPL { LINE{a} LINE{b COLOR} } c }
  const Bytes input = Stream(Cat({{16, 0, 0xE8, 0x03, 0, 0, 0, 0}, Line, {9, 7, 128}, Tmpl(11), Line, Char('a'),
                                  End, Line, Char('b'), {15, 1}, End, End, Char('c'), End, End}));
  TMTEFDocument doc(input, false);
  ASSERT_EQ(doc.Records.size(), 15u);
  const auto& r = doc.Records;
  EXPECT_EQ(r[0]->Offset, static_cast<int32_t>(Header().size()));
  // The COLOR_DEF takes 8 bytes: tag, options and three 16-bit components. Its empty name is not
  // stored, as the options do not announce one.
  EXPECT_EQ(r[1]->Offset, r[0]->Offset + 8);
  EXPECT_EQ(r[1]->EndIndex, 13);
  EXPECT_EQ(r[3]->ParentIndex, 1);
  EXPECT_EQ(r[3]->SlotIndex, 0);  // the TMPL is the LINE's first object (SIZE is none)
  EXPECT_EQ(r[3]->EndIndex, 11);
  EXPECT_EQ(r[4]->SlotIndex, 0);
  EXPECT_EQ(r[7]->SlotIndex, 1);
  EXPECT_EQ(r[5]->TemplateSelector, 11);
  EXPECT_EQ(r[4]->TemplateSelector, 11);
  // A record carries the selector of the template around it, not its own, so the TMPL shows -1
  // while the LINE and the character inside it show 11.
  EXPECT_EQ(r[3]->TemplateSelector, -1);
  // 'c' is the second object of the top LINE. The whole fraction counts as one object, whatever it
  // contains.
  EXPECT_EQ(r[12]->SlotIndex, 1);
  EXPECT_EQ(r[14]->ParentIndex, -1);
  // SIZE of logical size 7 is a size record but not a base size record.
  EXPECT_EQ(r[5]->SizeRecordIndex, 2);
  EXPECT_EQ(r[5]->SizeBaseRecordIndex, -1);
  EXPECT_EQ(r[2]->SizeLogical, 7);
  // The delta is stored with 128 added, so the byte 128 means no change.
  EXPECT_EQ(r[2]->SizeDelta, 0);
  // Running values are those in force before a record takes effect: the COLOR record itself still
  // shows 0, and the END after it is the first to show 1.
  EXPECT_EQ(r[9]->ColorIndex, 0);
  EXPECT_EQ(r[10]->ColorIndex, 1);
  EXPECT_EQ(doc.ColorCount, 1);
  EXPECT_EQ(r[0]->ColorComponents(), (std::vector<int32_t>{1000, 0, 0}));
  // -1 says that the record was examined and no EQN_PREFS came before it. A record that was never
  // placed in a document has -2 instead.
  EXPECT_EQ(r[12]->PreferenceRecordIndex, -1);
  // Filling in the links and running values must leave the bytes as they were.
  EXPECT_TRUE(SameBytes(doc.Serialize(), input));
}

// Record indices: 0 ENCODING_DEF, 1 and 2 FONT_DEFs, 3 FONT_STYLE_DEF, 4 EQN_PREFS, 5 LINE, 6 to 8
// the CHARs. The preferences list three styles: font 1 with bits 2, font 0 with no bits byte, font
// 2 with bits 1.
TEST(MTEFRecords, CharFieldsAndFontResolution) {
  const Bytes input = Stream(Cat({{19, 'E', 'n', 'c', 0},
                                  {17, 5, 'E', 'u', 'c', 'l', 'i', 'd', 0},
                                  {17, 1, 'T', 'i', 'm', 'e', 's', 0},
                                  {8, 2, 3},
                                  {18, 0, 0, 0, 3, 1, 2, 0, 2, 1},
                                  Line,
                                  {2, 4, 127, 0x12, 0x22, 65},  // typeface -1: font style 1, byte position
                                  {2, 32 | 16, 130, 0x34, 0x12},  // typeface 2: preference style 2, no MTCode
                                  {2, 0, 132, 'q', 0},          // typeface 4: past the preferences
                                  End, End}));
  TMTEFDocument doc(input, false);
  const auto& a = *doc.Records[6];
  EXPECT_EQ(a.Typeface, -1);
  EXPECT_EQ(a.MTCode, 0x2212);
  EXPECT_EQ(a.FontPosition, 65);
  EXPECT_TRUE(a.HasFont8);
  // These offsets count from the record's tag, not from the start of the stream: tag 0, options 1,
  // typeface 2, code 3 and 4, position 5.
  EXPECT_EQ(a.TypefaceDataOffset, 2);
  EXPECT_EQ(a.MTCodeDataOffset, 3);
  EXPECT_EQ(a.FontPositionDataOffset, 5);
  // A negative typeface goes through the font styles: -1 picks style 1, which is {8, 2, 3}, so
  // font 2 with bits 3. A positive one goes through the EQN_PREFS styles.
  EXPECT_EQ(a.FontName, "Times");
  EXPECT_EQ(a.EncodingName, "MTCode");
  EXPECT_EQ(a.FontBits, 3);
  const auto& b = *doc.Records[7];
  EXPECT_FALSE(b.HasMTCode);
  EXPECT_EQ(b.MTCode, -1);
  EXPECT_EQ(b.FontPosition, 0x1234);
  EXPECT_EQ(b.FontName, "");  // preference style 2 names font 0
  const auto& c = *doc.Records[8];
  EXPECT_EQ(c.FontName, "");
  // Fonts are numbered from 1 in the order of their definitions.
  EXPECT_EQ(doc.Fonts[1].Name, "Euclid");
  // Numbers 1 to 4 belong to the predefined encodings, so the first ENCODING_DEF of a stream
  // becomes 5.
  EXPECT_EQ(doc.Encodings[5], "Enc");
  EXPECT_EQ(doc.Records[4]->PreferenceStyleDataOffset, 4);
  ASSERT_EQ(doc.Records[4]->PreferenceStyles().size(), 3u);
  EXPECT_EQ(doc.Records[4]->PreferenceStyles()[2].FontIndex, 2);
  EXPECT_EQ(doc.Records[4]->PreferenceStyles()[2].Bits, 1);

  std::string font, encoding;
  // Starts at a value that no style here has, so a call that leaves it unset shows up.
  int32_t bits = -1;
  EXPECT_TRUE(doc.ResolveTypeface(-1, font, encoding, bits));
  EXPECT_EQ(font, "Times");
  EXPECT_TRUE(doc.ResolveTypeface(1, font, encoding, bits));
  EXPECT_EQ(font, "Euclid");
  EXPECT_EQ(encoding, "Enc");
  EXPECT_EQ(bits, 2);
  // Style 2 exists but names font 0, which counts as unresolved just like a typeface without an
  // entry.
  EXPECT_FALSE(doc.ResolveTypeface(2, font, encoding, bits));
  EXPECT_FALSE(doc.ResolveTypeface(0, font, encoding, bits));
  // Before the EQN_PREFS no positive typeface resolves; after it they do.
  EXPECT_FALSE(doc.ResolveTypefaceAt(3, 1, font, encoding, bits));
  EXPECT_TRUE(doc.ResolveTypefaceAt(6, 3, font, encoding, bits));
  EXPECT_EQ(font, "Times");
  EXPECT_EQ(bits, 1);
  EXPECT_FALSE(doc.ResolveTypefaceAt(6, 4, font, encoding, bits));
  // The index one past the last record is valid and sees all definitions, while 99 below is out of
  // range and throws.
  EXPECT_TRUE(doc.ResolveTypefaceAt(static_cast<int32_t>(doc.Records.size()), 1, font, encoding, bits));
  EXPECT_TRUE(doc.ResolveTypefaceBefore(*doc.Records[6], -1, font, encoding, bits));
  EXPECT_THROW(doc.ResolveTypefaceAt(99, 1, font, encoding, bits), EMTEFEditError);
  TMTEFRecord stranger;
  // The record is not part of this document, so it has no position to resolve from. That is a
  // caller's error and throws, whereas an unknown typeface only returns false.
  EXPECT_THROW(doc.ResolveTypefaceBefore(stranger, 1, font, encoding, bits), EMTEFEditError);
}

// Dimensions are read by nibble: the unit, then digits with 0xA as point and 0xB as minus, then
// 0xF as end. 0x20 0x12 0xA5 0x0F is unit 2 and 012.50. Entries are not aligned to bytes: in 0xF3
// the F ends one spacing and the 3 is the unit of the next. The last zero of the array is the
// final END.
TEST(MTEFRecords, StrictDimensionsNormalised) {
  // sizes: unit 2 "012.50", unit 0 "-0"; spacing: unit 1 "-.5", unit 3 "100"
  const Bytes prefs = {18, 0, 2, 0x20, 0x12, 0xA5, 0x0F, 0x0B, 0x0F,
                       2,  0x1B, 0xA5, 0xF3, 0x10, 0x0F, 0, 0};
  TMTEFDocument strict(Stream(prefs), true);
  // The first character is the unit and the rest is the normalised number: 012.50 loses its outer
  // zeros and becomes 212.5 with unit 2, and -0 loses its sign.
  EXPECT_EQ(strict.Records[0]->PreferenceSizes(), (std::vector<std::string>{"212.5", "00"}));
  EXPECT_EQ(strict.Records[0]->PreferenceSpacing(), (std::vector<std::string>{"1-0.5", "3100"}));
  TMTEFDocument loose(Stream(prefs), false);
  // Without strict parsing the same bytes are accepted but the text is not kept, so an empty list
  // does not mean that the record has no dimensions.
  EXPECT_TRUE(loose.Records[0]->PreferenceSizes().empty());
  EXPECT_TRUE(loose.Records[0]->PreferenceSpacing().empty());

  Bytes longValue = {18, 0, 1};
  longValue.push_back(0x01);  // unit 0, digit 1
  // Two digits a byte: 1 + 32 * 2 = 65 digits.
  for (int i = 0; i < 32; ++i) longValue.push_back(0x11);
  longValue.push_back(0xF0);  // 65 digits, then the end nibble and padding
  const Bytes tooLong = Stream(Cat({longValue, {0, 0}, End}));
  EXPECT_EQ(ParseError(tooLong, true), "MTEF dimension is too long");
  EXPECT_EQ(ParseError(tooLong, false), "");
}

TEST(MTEFRecords, NewRecordsAndEditing) {
  const TMTEFRecord blank;
  EXPECT_EQ(blank.ParentIndex, -1);
  EXPECT_EQ(blank.MTCode, -1);
  EXPECT_EQ(blank.PreferenceRecordIndex, -2);

  const TMTEFRecord ch(Char('x'));
  // A record built from bytes alone decodes its own fields at once, but its links stay at -1 until
  // it is part of a checked document.
  EXPECT_EQ(ch.Tag, mtChar);
  EXPECT_EQ(ch.MTCode, 'x');
  EXPECT_EQ(ch.ParentIndex, -1);
  EXPECT_TRUE(SameBytes(ch.Clone()->Data(), Char('x')));
  try {
    // The constructor takes exactly one record; the added zero would be an END of its own.
    TMTEFRecord extra(Cat({Char('x'), {0}}));
    FAIL();
  } catch (const EMTEFEditError& e) {
    EXPECT_EQ(e.Message(), "Trailing data inside a new MTEF record");
  }

  EXPECT_THROW(TMTEFRecord(Bytes(static_cast<size_t>(MaxMTEFStreamBytes) + 1, 100)), EMTEFEditError);

  TMTEFDocument doc(Formula("ab"), false);
  const size_t a = 5;  // Prefs, COLOR_DEF, COLOR, FULL, LINE, then the first CHAR
  // Fatal, because the edits below write to this index and would change another record if the
  // layout of Formula moved.
  ASSERT_EQ(doc.Records[a]->MTCode, 'a');
  doc.Records[a]->SetData(Char('z'));
  // SetData changes one record only; the check afterwards brings the document's links and running
  // values back in line with the new bytes.
  doc.ReindexAndValidate();
  EXPECT_EQ(doc.Records[a]->MTCode, 'z');
  EXPECT_TRUE(SameBytes(doc.Serialize(), Formula("zb")));
  // The 10 would be a FULL record of its own. SetData lets it pass, and the check then reports it
  // with the record's index in Records, here 5.
  doc.Records[a]->SetData(Cat({Char('z'), {10}}));
  try {
    doc.ReindexAndValidate();
    FAIL();
  } catch (const EMTEFEditError& e) {
    EXPECT_EQ(e.Message(), "Trailing data inside MTEF record 5");
  }
}

// RGB turns into CMY as 1000 minus each component, and the part common to all three moves to K:
// red 1000, 0, 0 gives 0, 1000, 1000, 0. When K is already set the two combine as K + c - K * c /
// 1000, so 500 in all four gives 750 (0x02EE).
TEST(MTEFRecords, NormalizeCMYK) {
  struct TCase {
    const char* Name;
    Bytes Input;
    // Not the number of records touched: the uncoloured case inserts a COLOR_DEF and a COLOR but
    // counts as 1.
    int32_t Changes;
    Bytes Expected;
  } cases[] = {
      {"already CMYK black and coloured", Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03}, {15, 1}, LineOf("a"), End})),
       0, Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03}, {15, 1}, LineOf("a"), End}))},
      {"RGB red becomes CMYK",
       Stream(Cat({{16, 0, 0xE8, 0x03, 0, 0, 0, 0}, {15, 1}, LineOf("a"), End})), 1,
       Stream(Cat({{16, 1, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 0, 0}, {15, 1}, LineOf("a"), End}))},
      {"RGB grey 500: K 500",
       Stream(Cat({{16, 0, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01}, {15, 1}, LineOf("a"), End})), 1,
       Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xF4, 0x01}, {15, 1}, LineOf("a"), End}))},
      {"CMYK grey folds into K",
       Stream(Cat({{16, 1, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01}, {15, 1}, LineOf("a"), End})), 1,
       Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xEE, 0x02}, {15, 1}, LineOf("a"), End}))},
      {"uncoloured content gets black", Stream(Cat({LineOf("a"), End})), 1,
       Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03}, {15, 1}, LineOf("a"), End}))},
      {"marked character gets red and its colour back",
       Stream(Cat({{16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03}, {15, 1}, Line, Char('a', 3, 128), Char('b'), End, End})),
       2,
       Stream(Cat({{16, 1, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 0, 0}, {16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03}, {15, 2}, Line,
                   {15, 1}, Char('a'), {15, 2}, Char('b'), End, End}))},
  };
  // In the marked case the new red goes to the front of the palette, so black moves from 1 to 2
  // and the existing COLOR has to be renumbered. The mark, option 128, is cleared, and a COLOR 2
  // after the character restores black for 'b'.
  for (const auto& c : cases) {
    TMTEFDocument doc(c.Input, false);
    EXPECT_EQ(doc.NormalizeCMYK(), c.Changes) << c.Name;
    EXPECT_TRUE(SameBytes(doc.Serialize(), c.Expected)) << c.Name;
  }
}

TEST(MTEFRecords, NormalizeCMYKPaletteLimit) {
  // 65,535 definitions leave no room for the red of a marked character.
  Bytes records;
  const Bytes black = {16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03};
  // Appended in place, since Cat would copy the growing stream 65,535 times.
  for (int i = 0; i < 65535; ++i) records.insert(records.end(), black.begin(), black.end());
  // The long index form, 255 and then 0xFFFF, selects the last definition. 65,535 is also the
  // highest index 16 bits can hold, so one more definition could not be addressed.
  records = Cat({records, {15, 255, 0xFF, 0xFF}, Line, Char('a', 3, 128), End, End});
  TMTEFDocument doc(Stream(records), false);
  // A full palette still parses; it is the added red that goes over the limit.
  EXPECT_EQ(doc.ColorCount, 65535);
  try {
    doc.NormalizeCMYK();
    ADD_FAILURE();
  } catch (const EMTEFEditError& e) {
    EXPECT_EQ(e.Message(), "Too many MTEF palette definitions");
  }
}

TEST(MTEFRecords, SameBytes) {
  EXPECT_TRUE(SameBytes(Bytes{}, Bytes{}));
  EXPECT_TRUE(SameBytes(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(SameBytes(Bytes{1, 2}, Bytes{1, 3}));
  // A longer array with the same beginning is different, so the lengths must be compared as well.
  EXPECT_FALSE(SameBytes(Bytes{1, 2}, Bytes{1, 2, 0}));
}
