// The MTEF reader on hand-built streams: header and envelope, definition
// records, lines, matrices and piles.
#include <gtest/gtest.h>

#include "MTEFReaderTestSupport.h"
#include "mathconv/MTEFReader.h"

using namespace mtef_test;

namespace {

// Where Formula() puts the first object of the root line.
constexpr int32_t BodyOffset = 39;

// Lets a chain of builder calls be passed straight to a case, which stores plain bytes.
std::vector<uint8_t> Bytes(const TStream& S) { return S.Bytes; }
// A character record of five bytes: tag, options, typeface and a 16-bit character. Offsets after
// it move by that amount.
TStream X() { return TStream().Char(3, 'x'); }

// A stream with the writer's header and prelude, then Definitions before the
// root line holding "x".
std::vector<uint8_t> WithDefinitions(const TStream& Definitions, const std::string& Key = "UINBM4-1.0.4") {
  // The header takes 19 bytes and the prelude 18, so Definitions start at offset 37. The prelude
  // already defines colour 1; a COLOR_DEF added here is therefore colour 2.
  return Bytes(TStream().Header(Key).WriterPrelude().Append(Definitions).Line().Char(3, 'x').End().End());
}

TStream Repeat(const TStream& Piece, int32_t Times) {
  // Starts empty, so a count of zero adds nothing. The counts in the limit tests below are exact
  // numbers of records.
  TStream S;
  for (int32_t I = 0; I < Times; ++I) S.Append(Piece);
  return S;
}

// The "=" is the mark at which a pile with alignment 4 lines up its rows; a row without one makes
// that alignment impossible.
TStream RelationLine() { return TStream().Line().Char(3, 'x').Char(6, '=').Char(3, 'y').End(); }

std::vector<TCase> EnvelopeCases() {
  std::vector<TCase> Cases;
  // The valid base stream. The cases below copy it and change or add single bytes, so nothing else
  // in the stream can cause the expected error.
  const std::vector<uint8_t> Plain = Formula(X());
  Cases.push_back({"WriterShapedStreamIsExact", Plain, "[s:x]", {}});
  // With no bytes at all the error is reported at offset 0 and has its own text instead of the one
  // for truncation.
  Cases.push_back({"EmptyStream", {}, "", {}, "Empty MTEF stream", meInvalidMTEF, 0});
  {
    std::vector<uint8_t> V4 = Plain;
    // Byte 0 is the MTEF version. The error offset is 1 because the reader stands behind the byte
    // when it refuses it.
    V4[0] = 4;
    Cases.push_back({"VersionFourIsRefused", V4, "", {}, "Only raw MTEF version 5 is supported", meUnsupported, 1});
  }
  // Five header bytes, "K" and its terminator put the option byte at offset 7; the error is
  // reported behind it, at 8. The stream ends there, which shows that the bits are checked before
  // anything more is read.
  Cases.push_back({"HeaderOptionBits", Bytes(TStream().Raw({5, 1, 0, 6, 0}).CString("K").Byte(2)), "", {},
                   "Unknown record option bits $02; byte layout is not documented", meInvalidMTEF, 8});
  // The bytes after the version are platform, product, product version and subversion. Another
  // platform or product is a diagnostic and not a refusal, since the records that follow have the
  // same layout.
  Cases.push_back({"ForeignPlatform",
                   Bytes(TStream().Raw({5, 2, 3, 6, 0}).CString("K").Byte(0).Line().Append(X()).End().End()), "[s:x]",
                   {"mtef.producer"}});
  Cases.push_back({"OldProductVersion",
                   Bytes(TStream().Raw({5, 1, 0, 3, 0}).CString("K").Byte(0).Line().Append(X()).End().End()), "[s:x]",
                   {"mtef.producer-key"}});
  Cases.push_back({"EmptyProducerKey", Bytes(TStream().Header("").Line().Append(X()).End().End()), "[s:x]",
                   {"mtef.producer-key"}});
  // Offset 19 is the tag of the first object: 5 bytes, a key of 12 characters with its terminator,
  // and the option byte.
  Cases.push_back({"RootMustBeLineOrPile", Bytes(TStream().Header().Append(X()).End()), "", {},
                   "Expected the root LINE or PILE", meInvalidMTEF, 19});
  {
    std::vector<uint8_t> B = Plain;
    B.push_back(0);
    Cases.push_back({"TrailingZeroWithoutEPS", B, "", {}, "Trailing bytes after the MTEF END", meInvalidMTEF});
    // The same buffer grows by one zero per case. One is refused in a plain stream, two are
    // accepted with the EPS flag, and three are refused again, so the padding has an upper bound.
    B.push_back(0);
    Cases.push_back({"EPSPaddingOfTwoZeros", B, "[s:x]", {}, "", meInvalidMTEF, -2, true});
    B.push_back(0);
    Cases.push_back({"EPSPaddingOfThreeZeros", B, "", {}, "Trailing bytes after the MTEF END", meInvalidMTEF, -2, true});
    // Two padding bytes, an accepted length, so the second value 7 alone causes the error.
    std::vector<uint8_t> Seven = Plain;
    Seven.push_back(0);
    Seven.push_back(7);
    Cases.push_back({"EPSPaddingNotZero", Seven, "", {}, "Nonzero EPS padding after the MTEF END", meInvalidMTEF, -2, true});
  }
  {
    std::vector<uint8_t> B = Plain;
    B.pop_back();
    // Without the last END the reader runs out of input, and the offset is the length of the
    // stream.
    Cases.push_back({"MissingFinalEnd", B, "", {}, "Truncated MTEF stream", meInvalidMTEF, static_cast<int32_t>(B.size())});
  }
  // An empty and a null root both become a visible placeholder without the brackets of a line, so
  // the formula does not vanish from the result.
  Cases.push_back({"EmptyRootLine", Formula(TStream()), "t'[empty]'", {"mtef.empty-formula"}});
  Cases.push_back({"NullRootLine", Bytes(TStream().Header().NullLine().End()), "t'[empty]'", {"mtef.empty-formula"}});
  // An object was read here, even though it is null, so the root does not count as empty and no
  // placeholder is set.
  Cases.push_back({"RootHoldingNullLineIsNotEmpty", Formula(TStream().NullLine()), "[group([null])]", {}});
  return Cases;
}

std::vector<TCase> DefinitionCases() {
  std::vector<TCase> Cases;
  // Records numbered from 100 carry their length after the tag, here 3, and can be skipped without
  // knowing them.
  Cases.push_back({"FutureRecordSkipped", WithDefinitions(TStream().Raw({100, 3, 1, 2, 3})), "[s:x]", {"mtef.extension"}});
  // The length says 3 but two bytes follow. The offset 39 is the start of the payload: 37 for the
  // record + 2 for tag and length.
  Cases.push_back({"FutureRecordTruncated", Bytes(TStream().Header().WriterPrelude().Raw({100, 3, 1, 2})), "", {},
                   "Truncated extension payload", meInvalidMTEF, 39});
  // A length byte of 255 means that a 16-bit length follows. If it were taken as the length
  // itself, the reader would resume in the middle of the 300 bytes.
  Cases.push_back({"FutureRecordWithWideLength",
                   WithDefinitions(TStream().Raw({200, 255}).Word(300).Append(Repeat(TStream().Byte(9), 300))),
                   "[s:x]", {"mtef.extension"}});
  Cases.push_back({"FutureRecordInsideLine", Formula(TStream().Raw({150, 0}).Append(X())), "[s:x]", {"mtef.extension"}});
  // Size 101 is followed by an absolute size in points. The tree knows only script levels, so the
  // current level stays and the value is reported.
  Cases.push_back({"PointSizeKeepsSize", WithDefinitions(TStream().Raw({9, 101}).Word(12)), "[s:x]", {"mtef.point-size"}});
  // The third byte is biased by 128: 130 means +2. The level 1 is used and the offset is lost.
  Cases.push_back({"RelativeSize", WithDefinitions(TStream().Raw({9, 1, 130})), "[s:x~1]", {"mtef.relative-size"}});
  // Size 100 takes the level from the next byte and a 16-bit offset after it, 0xFFFE being -2.
  // Here the offset is not biased.
  Cases.push_back({"RelativeSizeWithWordDelta", WithDefinitions(TStream().Raw({9, 100, 2}).Word(0xFFFE)), "[s:x~2]",
                   {"mtef.relative-size"}});
  Cases.push_back({"SubSize", WithDefinitions(TStream().Byte(11)), "[s:x~1]", {}});
  Cases.push_back({"UnknownSize", WithDefinitions(TStream().Raw({9, 8, 128})), "[s:x]", {"mtef.unknown-size"}});
  Cases.push_back({"UserLogicalSize", WithDefinitions(TStream().Raw({9, 6, 128})), "[s:x]", {"mtef.user-logical-size"}});
  // Without the writer's prelude: the first COLOR_DEF is colour 1.
  Cases.push_back({"CmykColorConverted",
                   Bytes(TStream().Header().Raw({16, 1}).Word(0).Word(500).Word(0).Word(0).Raw({15, 1}).Line().Append(X()).End().End()),
                   "[s:x@1002502500]", {"mtef.cmyk-color"}});
  // The prelude defines colour 1 alone, so 2 has no definition and the text keeps the default
  // colour.
  Cases.push_back({"ColorReferenceBeyondDefinitions", WithDefinitions(TStream().Raw({15, 2})), "[s:x]",
                   {"mtef.color-reference"}});
  // Components run up to 1000. 2000 is cut to that, which gives the same red as an exact
  // definition.
  Cases.push_back({"RgbColorClamped",
                   WithDefinitions(TStream().Raw({16, 0}).Word(2000).Word(0).Word(0).Raw({15, 2})),
                   "[s:x@red]", {"mtef.color-range"}});
  // Options 6 are spot colour (2) + name (4), so a zero-terminated name follows the three
  // components. Not reading it would leave its letters to be taken for records.
  Cases.push_back({"NamedSpotColor",
                   WithDefinitions(TStream().Raw({16, 6}).Word(0).Word(0).Word(0).CString("Pantone").Raw({15, 2})),
                   "[s:x]", {"mtef.spot-color"}});
  // An unknown bit could mean unknown fields, so the record's length is uncertain and the read
  // stops at once.
  Cases.push_back({"ColorDefinitionOptionBits", WithDefinitions(TStream().Raw({16, 8})), "", {},
                   "Unknown record option bits $08; byte layout is not documented"});
  // The record holds three lists: sizes, spacings and styles. Each size is a unit and a decimal
  // number, 2 for points and 4 for percent. The standard sizes cause no diagnostic; the two zeros
  // at the end are the empty spacing and style lists.
  Cases.push_back({"EquationPrefsWithStandardSizes",
                   WithDefinitions(TStream().Raw({18, 0}).Dimensions({{2, "12"}, {4, "70"}, {4, "50"}, {4, "150"},
                                                                     {4, "100"}, {4, "75"}, {4, "150"}, {2, "1"}})
                                       .Raw({0, 0})),
                   "[s:x]", {}});
  // The lists are reported separately: 10 points instead of 12 is one code, the spacing of -0.5
  // another.
  Cases.push_back({"EquationPrefsWithOwnSizesAndSpacing",
                   WithDefinitions(TStream().Raw({18, 0}).Dimensions({{2, "10"}}).Dimensions({{1, "-0.5"}}).Byte(0)),
                   "[s:x]", {"mtef.equation-sizes", "mtef.equation-spacing"}});
  // Two codes for one entry: the value cannot be read, and the size list therefore differs from
  // the standard one. DimensionWithoutDigits ends the same way.
  Cases.push_back({"DimensionWithInvalidUnit", WithDefinitions(TStream().Raw({18, 0}).Dimensions({{5, "1"}}).Raw({0, 0})),
                   "[s:x]", {"mtef.dimension-value", "mtef.equation-sizes"}});
  Cases.push_back({"DimensionWithoutDigits", WithDefinitions(TStream().Raw({18, 0}).Dimensions({{2, ""}}).Raw({0, 0})),
                   "[s:x]", {"mtef.dimension-value", "mtef.equation-sizes"}});
  // Dimensions are packed in half-bytes, so a list can end in the middle of a byte. The spare half
  // is expected to be zero; here it is 3, which is reported but does not stop the read.
  Cases.push_back({"DimensionPaddingNibble",
                   WithDefinitions(TStream().Raw({18, 0}).Dimensions({{2, "1"}}, 3).Raw({0, 0})), "[s:x]",
                   {"mtef.dimension-padding", "mtef.equation-sizes"}});
  // The number of digits is bounded, so a list without its end mark cannot grow a string without
  // limit.
  Cases.push_back({"DimensionTooLong",
                   WithDefinitions(TStream().Raw({18, 0}).Dimensions({{2, std::string(65, '1')}})), "", {},
                   "Dimension length limit exceeded", meResourceLimit});
  Cases.push_back({"EquationPrefsOptionBits", WithDefinitions(TStream().Raw({18, 1})), "", {},
                   "Unknown record option bits $01; byte layout is not documented"});
  // After the empty size and spacing lists comes one style: font 5, bits 0. Font 5 is not defined.
  // An empty size list alone causes no code.
  Cases.push_back({"PreferenceFontReference",
                   WithDefinitions(TStream().Raw({18, 0, 0, 0, 1, 5, 0})), "[s:x]", {"mtef.preference-font-reference"}});
  Cases.push_back({"PreferenceFontBits",
                   WithDefinitions(TStream().FontDef(1, "Arial").Raw({18, 0, 0, 0, 1, 1, 7})), "[s:x]", {"mtef.font-bits"}});
  Cases.push_back({"FontEncodingReference", WithDefinitions(TStream().FontDef(9, "Arial")), "[s:x]",
                   {"mtef.encoding-reference"}});
  Cases.push_back({"FontWithoutName", WithDefinitions(TStream().FontDef(1, "")), "[s:x]", {"mtef.font-name"}});
  Cases.push_back({"StyleWithUnknownFont", WithDefinitions(TStream().StyleDef(3, 0)), "[s:x]",
                   {"mtef.style-font-reference"}});
  // Of the style bits 1 is bold and 2 italic. 5 is 4 + 1, so the 4 is unknown and reported; in
  // PreferenceFontBits 7 is the same bit on top of both known ones.
  Cases.push_back({"StyleWithExtraBits", WithDefinitions(TStream().FontDef(1, "Arial").StyleDef(1, 5)), "[s:x]",
                   {"mtef.font-bits"}});
  Cases.push_back({"EncodingWithoutName", WithDefinitions(TStream().Raw({19, 0})), "[s:x]", {"mtef.encoding-name"}});
  // This and the next case sit on both sides of the limit: a name of 4096 characters is read, 4097
  // is an error of the kind meResourceLimit.
  Cases.push_back({"MetadataStringAtLimit", WithDefinitions(TStream().FontDef(1, std::string(4096, 'a'))), "[s:x]", {}});
  Cases.push_back({"MetadataStringBeyondLimit", WithDefinitions(TStream().FontDef(1, std::string(4097, 'a'))), "", {},
                   "Metadata string limit exceeded", meResourceLimit});
  Cases.push_back({"UnterminatedMetadataString", Bytes(TStream().Raw({5, 1, 0, 6, 0, 'K', 'e', 'y'})), "", {},
                   "Truncated MTEF stream", meInvalidMTEF, 8});
  Cases.push_back({"StylesAtLimit", WithDefinitions(TStream().FontDef(1, "Arial").Append(Repeat(TStream().StyleDef(1, 0), 4096))),
                   "[s:x]", {}});
  Cases.push_back({"TooManyStyles", WithDefinitions(TStream().FontDef(1, "Arial").Append(Repeat(TStream().StyleDef(1, 0), 4097))),
                   "", {}, "Too many style definitions", meResourceLimit});
  Cases.push_back({"TooManyFonts", WithDefinitions(Repeat(TStream().FontDef(1, "F"), 4097)), "", {},
                   "Too many font definitions", meResourceLimit});
  // 4093 definitions are enough, because MTEF starts with four predefined encodings: 4 + 4093 =
  // 4097.
  Cases.push_back({"TooManyEncodings", WithDefinitions(Repeat(TStream().Raw({19, 'E', 0}), 4093)), "", {},
                   "Too many encoding definitions", meResourceLimit});
  // The prelude's colour counts as well: 1 + 4096 = 4097.
  Cases.push_back({"TooManyColors",
                   WithDefinitions(Repeat(TStream().Raw({16, 0}).Word(0).Word(0).Word(0), 4096)), "", {},
                   "Too many color definitions", meResourceLimit});
  return Cases;
}

std::vector<TCase> LineCases() {
  std::vector<TCase> Cases;
  // 39 is the tag of the inner line and 40 its options; the error is reported behind them, at 41.
  Cases.push_back({"LineOptionBits", Formula(TStream().Line(0x10).End()), "", {},
                   "Unknown record option bits $10; byte layout is not documented", meInvalidMTEF, BodyOffset + 2});
  // Option 0x08 adds the displacement, two bytes biased by 128: 130 and 128 mean (2,0). The bytes
  // must be consumed before the content even though the value is dropped.
  Cases.push_back({"LineNudge", Formula(TStream().Line(0x08).Raw({130, 128}).Append(X()).End()), "[group([s:x])]",
                   {"mtef.nudge"}});
  // The pair 128, 128 would be (0,0) and serves as an escape: two signed 16-bit words follow, here
  // -5 and 7.
  Cases.push_back({"LineWideNudge",
                   Formula(TStream().Line(0x08).Raw({128, 128}).Word(0xFFFB).Word(7).Append(X()).End()),
                   "[group([s:x])]", {"mtef.nudge"}});
  // The wide form with both words zero moves nothing, so nothing is lost and no diagnostic is
  // expected.
  Cases.push_back({"LineZeroWideNudge", Formula(TStream().Line(0x08).Raw({128, 128}).Word(0).Word(0).Append(X()).End()),
                   "[group([s:x])]", {}});
  Cases.push_back({"LineSpacing", Formula(TStream().Line(0x04).Word(120).Append(X()).End()), "[group([s:x])]",
                   {"mtef.line-spacing"}});
  // Option 0x02 announces a RULER. Its two tab stops are a type and a 16-bit position each; type 9
  // is unknown and reported in addition to the loss of the ruler.
  Cases.push_back({"RulerWithUnknownTab", Formula(TStream().Line(0x02).Raw({7, 2, 1}).Word(10).Raw({9}).Word(20).Append(X()).End()),
                   "[group([s:x])]", {"mtef.tab-type", "mtef.ruler"}});
  Cases.push_back({"RulerTagExpected", Formula(TStream().Line(0x02).Raw({8, 0, 0}).End()), "", {}, "Expected RULER"});
  // The offset is that of the tag itself, not behind it as with option bits, since the record as a
  // whole is what cannot be read.
  Cases.push_back({"UnknownRecordInsideLine", Formula(TStream().Raw({6, 0, 2})), "", {},
                   "Unknown byte layout of record 6 inside a LINE", meInvalidMTEF, BodyOffset});
  Cases.push_back({"TextCharactersMergeIntoOneRun", Formula(TStream().Char(1, 'a').Char(1, 'b')), "[t'ab']", {}});
  // The option 2 on the first character marks the start of a function name; the following
  // characters of typeface 2 are joined to it.
  Cases.push_back({"FunctionCharactersJoin", Formula(TStream().Char(2, 's', 2).Char(2, 'i').Char(2, 'n')), "[f:sin]", {}});
  // Without the second start mark the six letters would run together into one name.
  Cases.push_back({"FunctionStartBeginsNewName",
                   Formula(TStream().Char(2, 's', 2).Char(2, 'i').Char(2, 'n').Char(2, 'c', 2).Char(2, 'o').Char(2, 's')),
                   "[f:sin f:cos]", {}});
  Cases.push_back({"DisplayLimitFunction", Formula(TStream().Char(2, 'l', 2).Char(2, 'i').Char(2, 'm')), "[f:lim^]", {}});
  // Text characters are joined into a run, but a script belongs to the last character before it.
  // The run is split, and only "b" becomes the base.
  Cases.push_back({"SubscriptSplitsTextRun",
                   Formula(TStream().Char(1, 'a').Char(1, 'b').Tmpl(27, 0).Byte(11).Line().Char(8, '1').End().NullLine().End().Byte(10)),
                   "[t'a' scripts(group(t'b'),s:1~1)]", {}});
  // "lim" on its own is dumped with ^, for limits below it. An ordinary subscript template means a
  // position beside the name, so the mark must go.
  Cases.push_back({"SubscriptOfLimitFunctionGoesBeside",
                   Formula(TStream().Char(2, 'l', 2).Char(2, 'i').Char(2, 'm').Tmpl(27, 0).Byte(11).Line().Char(3, 'n').End().NullLine().End().Byte(10)),
                   "[scripts(f:lim,s:n~1)]", {}});
  // Both slots are null, so no script node is built and the base is left as it was.
  Cases.push_back({"EmptyScriptsLeaveTheBase",
                   Formula(TStream().Char(3, 'a').Tmpl(29, 0).NullLine().NullLine().End()), "[s:a]", {}});
  // The script stands first in its line, so there is nothing to take as a base and an empty group
  // is put in its place.
  Cases.push_back({"ScriptsWithoutAnythingBefore",
                   Formula(TStream().Tmpl(28, 0).NullLine().Byte(11).Line().Char(8, '2').End().End().Byte(10)),
                   "[scripts(group([]),nil,s:2~1)]", {}});
  // Variation 1 sets the scripts before their base. They are held until the next object, "x", has
  // been read.
  Cases.push_back({"PreScriptsTakeTheFollowingBase",
                   Formula(TStream().Tmpl(29, 1).Byte(11).Line().Char(3, 'a').End().Line().Char(3, 'b').End().End().Byte(10).Char(3, 'x')),
                   "[prescripts(s:x,s:a~1,s:b~1)]", {}});
  // Nothing follows the scripts, so at the end of the line they must be given an empty base or
  // they would be lost.
  Cases.push_back({"PreScriptsAtTheEndGetAnEmptyBase",
                   Formula(TStream().Tmpl(29, 1).Byte(11).Line().Char(3, 'a').End().NullLine().End().Byte(10)),
                   "[prescripts(group(),s:a~1)]", {}});
  return Cases;
}

TStream MatrixHead(int32_t VAlign, int32_t HJust, int32_t VJust, int32_t Rows, int32_t Cols) {
  // Byte order of a MATRIX record up to its dimensions: tag, options, the three alignment values,
  // rows, columns. The partition bytes and then the cells, row by row, have to follow.
  return TStream().Raw({5, 0, VAlign, HJust, VJust, Rows, Cols});
}

std::vector<TCase> MatrixAndPileCases() {
  std::vector<TCase> Cases;
  // 2 x 3: three row partitions (one byte) and four column partitions (one byte).
  Cases.push_back({"MatrixTwoByThree",
                   Formula(MatrixHead(1, 1, 1, 2, 3).Raw({0x40, 0x00}).Append(Repeat(TStream().SlotChar('a'), 5)).NullLine().End()),
                   "[matrix2x3#2(s:a,s:a,s:a,s:a,s:a,nil)]", {}});
  // With the older key HJust 1 is read as #1, while the same byte under the writer's header gives
  // #2. The key is part of what decides the meaning of these values.
  Cases.push_back({"LegacyMatrixJustification",
                   Bytes(TStream().Header("DOZEV4").Line().Append(MatrixHead(4, 1, 1, 1, 1).Raw({0, 0}).SlotChar('a').End()).End().End()),
                   "[matrix1x1#1(s:a)]", {"mtef.legacy-matrix-alignment"}});
  Cases.push_back({"MatrixCustomPosition", Formula(MatrixHead(2, 5, 1, 1, 1).Raw({0, 0}).SlotChar('a').End()),
                   "[matrix1x1#1(s:a)]", {"mtef.matrix-alignment"}});
  // Partitions take two bits each, from the top of the byte. 0xC0 makes the first row partition 3,
  // dotted, which is replaced by the dashed line.
  Cases.push_back({"DottedPartitionBecomesDashed", Formula(MatrixHead(1, 1, 1, 1, 1).Raw({0xC0, 0}).SlotChar('a').End()),
                   "[matrix1x1#2(s:a)]", {"mtef.dotted-partition"}});
  // One row has two partitions, the upper four bits. The 1 is set in the unused lower half, which
  // is treated as a malformed stream.
  Cases.push_back({"PartitionPaddingNotZero", Formula(MatrixHead(1, 1, 1, 1, 1).Raw({0x01, 0}).SlotChar('a').End()), "", {},
                   "Nonzero matrix partition padding"});
  Cases.push_back({"ZeroMatrixDimension", Formula(MatrixHead(1, 1, 1, 0, 1).Raw({0, 0}).End()), "", {},
                   "Zero matrix dimension"});
  Cases.push_back({"MatrixOptionBits", Formula(TStream().Raw({5, 1})), "", {},
                   "Unknown record option bits $01; byte layout is not documented"});
  // The third byte is the horizontal alignment, and 4 aligns at a relation sign. Both rows contain
  // one, so the alignment is kept as #4.
  Cases.push_back({"PileAlignedAtRelation",
                   Formula(TStream().Raw({4, 0, 4, 4}).Append(RelationLine()).Append(RelationLine()).End()),
                   "[pile#4([s:x s:= s:y];[s:x s:= s:y])]", {}});
  // One row without a relation is enough to give up the alignment for the whole pile, which then
  // becomes centred, #2.
  Cases.push_back({"PileWithoutRelationIsGathered",
                   Formula(TStream().Raw({4, 0, 4, 4}).Append(RelationLine()).SlotChar('z').End()),
                   "[pile#2([s:x s:= s:y];s:z)]", {"mtef.pile-alignment"}});
  Cases.push_back({"PileCentred", Formula(TStream().Raw({4, 0, 2, 4}).SlotChar('z').End()), "[pile#2(s:z)]", {}});
  Cases.push_back({"PileWithRuler",
                   Formula(TStream().Raw({4, 2, 2, 4, 7, 0}).SlotChar('z').End()), "[pile#2(s:z)]", {"mtef.ruler"}});
  Cases.push_back({"EmptyPile", Formula(TStream().Raw({4, 0, 2, 4}).End()), "[t'[empty]']", {"mtef.empty-pile"}});
  // A PILE may be the root in place of a LINE; the tree then has no outer brackets.
  Cases.push_back({"RootPile", Bytes(TStream().Header().Raw({4, 0, 2, 4}).SlotChar('z').End().End()), "pile#2(s:z)", {}});
  // Null lines count as rows here, so 255 of them fill the pile exactly; the next case adds one
  // more.
  Cases.push_back({"PileOfMaximumLines", Formula(TStream().Raw({4, 0, 2, 4}).Append(Repeat(TStream().NullLine(), 255)).End()),
                   "[pile#2(" + [] {
                     std::string S = "nil";
                     for (int I = 1; I < 255; ++I) S += ";nil";
                     return S;
                   }() + ")]",
                   {}});
  Cases.push_back({"PileLineBeyondLimit", Formula(TStream().Raw({4, 0, 2, 4}).Append(Repeat(TStream().NullLine(), 256)).End()),
                   "", {}, "Too many pile rows", meResourceLimit});
  Cases.push_back({"PileLineMustBeALine", Formula(TStream().Raw({4, 0, 2, 4}).Char(3, 'x').End()), "", {},
                   "Expected LINE record"});
  // MathType 6 writes the piles of a matrix's cells without a LINE around
  // them: each stands for a line holding it alone.
  const TStream CentredPile = TStream().Raw({4, 0, 2, 4}).SlotChar('a').SlotChar('b').End();
  // Nine piles for a 3 x 3 matrix, each directly in the place of a cell's LINE. Each must end up
  // as one cell, or the reader would miss cells or find surplus ones.
  Cases.push_back({"MatrixOfPilesWithoutLines",
                   Formula(MatrixHead(1, 1, 1, 3, 3).Raw({0, 0}).Append(Repeat(CentredPile, 9)).End()),
                   "[matrix3x3#2(" + [] {
                     std::string S = "pile#2(s:a;s:b)";
                     for (int I = 1; I < 9; ++I) S += ",pile#2(s:a;s:b)";
                     return S;
                   }() + ")]",
                   {}});
  // The alignment bytes are 1, 1 instead of 2, 4. The tree still shows #2, and each of the nine
  // piles reports the difference for itself.
  Cases.push_back({"MatrixOfLeftAlignedPiles",
                   Formula(MatrixHead(1, 1, 1, 3, 3).Raw({0, 0})
                               .Append(Repeat(TStream().Raw({4, 0, 1, 1}).SlotChar('a').SlotChar('b').End(), 9)).End()),
                   "[matrix3x3#2(" + [] {
                     std::string S = "pile#2(s:a;s:b)";
                     for (int I = 1; I < 9; ++I) S += ",pile#2(s:a;s:b)";
                     return S;
                   }() + ")]",
                   std::vector<std::string>(9, "mtef.pile-alignment")});
  // The same rule for the rows of a pile, and for a matrix and a template as well as a pile.
  Cases.push_back({"PileLinesThatAreAPileAMatrixAndATemplate",
                   Formula(TStream().Raw({4, 0, 2, 4}).Append(CentredPile)
                               .Append(MatrixHead(1, 1, 1, 1, 1).Raw({0, 0}).SlotChar('m').End())
                               .Tmpl(11, 0).SlotChar('x').SlotChar('y').End().End()),
                   "[pile#2(pile#2(s:a;s:b);matrix1x1#2(s:m);frac(s:x,s:y))]", {}});
  // The template stands alone in its cell, so its subscript has no base and gets the empty group
  // known from ScriptsWithoutAnythingBefore.
  Cases.push_back({"MatrixCellThatIsASubscriptTemplate",
                   Formula(MatrixHead(1, 1, 1, 1, 1).Raw({0, 0}).Tmpl(27, 0).SlotChar('i').NullLine().End().End()),
                   "[matrix1x1#2(scripts(group([]),s:i))]", {}});
  // A single character is not accepted in place of a line; the exception covers piles, matrices
  // and templates.
  Cases.push_back({"MatrixCellMustNotBeACharacter", Formula(MatrixHead(1, 1, 1, 1, 1).Raw({0, 0}).Char(3, 'x').End()),
                   "", {}, "Expected LINE record"});
  // The dimensions fix the number of cells at one, so the second line stands where the END must
  // be.
  Cases.push_back({"MatrixWithExtraSubobject",
                   Formula(MatrixHead(1, 1, 1, 1, 1).Raw({0, 0}).SlotChar('a').SlotChar('b').End()), "", {},
                   "Expected END; unexpected extra template subobjects"});
  Cases.push_back({"PileOptionBits", Formula(TStream().Raw({4, 1})), "", {},
                   "Unknown record option bits $01; byte layout is not documented"});
  return Cases;
}

// The four lists share this fixture and are kept apart by their instantiation names; a case name
// must be unique within its list.
class MTEFReaderCases : public testing::TestWithParam<TCase> {};

TEST_P(MTEFReaderCases, ReadsAsExpected) { ExpectCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Envelope, MTEFReaderCases, testing::ValuesIn(EnvelopeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Definitions, MTEFReaderCases, testing::ValuesIn(DefinitionCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Lines, MTEFReaderCases, testing::ValuesIn(LineCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(MatricesAndPiles, MTEFReaderCases, testing::ValuesIn(MatrixAndPileCases()), CaseName);

// Strict reading and reading without a collector accept exactly the streams
// that need no simplification; the pipeline re-reads its own output so.
TEST(MTEFReader, WriterShapedStreamReadsInEveryMode) {
  const std::vector<uint8_t> Plain = Formula(TStream().Char(3, 'x').Char(6, '+').Char(8, '1'));
  // The three modes differ in what happens to a diagnostic. This stream causes none, so the tree
  // must be the same each time.
  for (TCollector Mode : {WithBestEffort, WithStrict, WithoutCollector}) {
    const TOutcome Out = ReadStream(Plain, Mode);
    ASSERT_FALSE(Out.Failed) << Out.Error;
    EXPECT_EQ(Out.Tree, "[s:x s:+ s:1]");
  }
}

TEST(MTEFReader, StrictReadingTurnsTheFirstDiagnosticIntoAnError) {
  const std::vector<uint8_t> Nudged = Formula(TStream().Line(0x08).Raw({130, 128}).Char(3, 'x').End());
  // Without a collector there is nowhere to report a loss, so that mode must fail just as strict
  // reading does.
  for (TCollector Mode : {WithStrict, WithoutCollector}) {
    const TOutcome Out = ReadStream(Nudged, Mode);
    ASSERT_TRUE(Out.Failed);
    EXPECT_EQ(Out.Kind, meUnsupported);
    // The offset is behind the displacement: the inner line's tag at 39, its options at 40, the
    // two nudge bytes at 41 and 42.
    EXPECT_EQ(Out.Error, "Nudge (2,0): Manual displacement [MTEF byte offset 43]");
  }
}

TEST(MTEFReader, InlineFlagSetsTheRootStyle) {
  const TOutcome Display = ReadStream(Formula(TStream().Char(3, 'x')));
  EXPECT_TRUE(Display.DisplayMode);
  // The second argument sets the inline flag in the header's option byte. The records are the
  // same, so the difference must come from the header.
  const TOutcome Inline = ReadStream(TStream().Header("K", true).Line().Char(3, 'x').End().End().Bytes);
  ASSERT_FALSE(Inline.Failed) << Inline.Error;
  EXPECT_FALSE(Inline.DisplayMode);
}

TEST(MTEFReader, DiagnosticsCarryTheirTextsAndOffsets) {
  const TOutcome Out = ReadStream(WithDefinitions(TStream().Raw({100, 3, 1, 2, 3})));
  ASSERT_EQ(Out.Diagnostics.size(), 1u);
  const TMathDiagnostic& D = Out.Diagnostics[0];
  EXPECT_EQ(D.Severity, mdLoss);
  EXPECT_EQ(Narrow(D.Encountered), "Extension 100");
  EXPECT_EQ(Narrow(D.Action), "Skipped its length-delimited payload");
  EXPECT_EQ(Narrow(D.Lost), "Unknown extension semantics");
  EXPECT_EQ(D.SourcePosition, 0);
  // The tag of the extension record, 19 header bytes + 18 of the prelude, and not the end of its
  // payload.
  EXPECT_EQ(D.ByteOffset, 37);
}

// A name from a stream reaches the log through a diagnostic: its control
// characters must not arrive as such.
TEST(MTEFReader, ForeignNamesReachDiagnosticsEscaped) {
  // An escape character, a byte above 127 and a line feed. The first and last would act on a
  // terminal or break a log line, so they must arrive as visible text.
  const TOutcome Out = ReadStream(WithDefinitions(TStream().FontDef(1, "\x1b[2J\xe9\n")));
  ASSERT_FALSE(Out.Failed) << Out.Error;
  ASSERT_EQ(Out.Codes, std::vector<std::string>{"mtef.metadata-name"});
  EXPECT_EQ(Narrow(Out.Diagnostics[0].Encountered), "[U+001B][2J<U+00E9>[U+000A]");
  // The position of the name itself: the record starts at 37, followed by the encoding index at
  // 38.
  EXPECT_EQ(Out.Diagnostics[0].ByteOffset, 39);
}

TEST(MTEFReader, InputLongerThanTheBudgetIsRefusedBeforeReading) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  const std::vector<uint8_t> Plain = Formula(TStream().Char(3, 'x'));
  // The limit is inclusive: a stream of exactly this length is read, and one byte less of budget
  // refuses it.
  Limits.MaxMTEFBytes = static_cast<int32_t>(Plain.size());
  EXPECT_FALSE(ReadStream(Plain, WithBestEffort, false, Limits).Failed);
  Limits.MaxMTEFBytes -= 1;
  const TOutcome Out = ReadStream(Plain, WithBestEffort, false, Limits);
  ASSERT_TRUE(Out.Failed);
  EXPECT_EQ(Out.Kind, meResourceLimit);
  EXPECT_EQ(Out.Error, "MTEF input size limit exceeded");
  // -1 means no position, as the size is checked before the first byte is read.
  EXPECT_EQ(Out.Offset, -1);
}

TEST(MTEFReader, RecordBudgetFollowsTheNodeBudget) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxNodes = 1;  // 8 + 4096 records
  // Size records create no nodes, so the node budget alone would never stop them. 4200 of them
  // exceed the 4104 that are allowed here.
  const TOutcome Out = ReadStream(WithDefinitions(Repeat(TStream().Byte(10), 4200)), WithBestEffort, false, Limits);
  ASSERT_TRUE(Out.Failed);
  EXPECT_EQ(Out.Kind, meResourceLimit);
  EXPECT_EQ(Out.Error.substr(0, 32), "MTEF record count limit exceeded");
}

TEST(MTEFReader, JoinedRunsAreBoundedByTheTextBudgets) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  // The two budgets differ so that the function name below can tell them apart: its three letters
  // fit into 3 and fail only against MaxInputChars. The four text characters exceed both.
  Limits.MaxOutputChars = 3;
  Limits.MaxInputChars = 2;
  const TOutcome Text = ReadStream(Formula(TStream().Char(1, 'a').Char(1, 'b').Char(1, 'c').Char(1, 'd')), WithBestEffort,
                                   false, Limits);
  ASSERT_TRUE(Text.Failed);
  EXPECT_EQ(Text.Kind, meResourceLimit);
  EXPECT_EQ(Text.Error.substr(0, 23), "Text run limit exceeded");
  const TOutcome Name = ReadStream(Formula(TStream().Char(2, 'a', 2).Char(2, 'b').Char(2, 'c')), WithBestEffort, false, Limits);
  ASSERT_TRUE(Name.Failed);
  EXPECT_EQ(Name.Kind, meResourceLimit);
  EXPECT_EQ(Name.Error.substr(0, 28), "Function name limit exceeded");
}

TEST(MTEFReader, NestingBeyondTheDepthBudgetFails) {
  TStream Nested;
  // Lines are opened and closed equally often, so the stream is well formed and depth is the one
  // thing wrong with it.
  for (int I = 0; I < 200; ++I) Nested.Line();
  for (int I = 0; I < 200; ++I) Nested.End();
  const TOutcome Out = ReadStream(Formula(Nested));
  ASSERT_TRUE(Out.Failed);
  EXPECT_EQ(Out.Kind, meResourceLimit);
  EXPECT_EQ(Out.Error.substr(0, 28), "Nesting depth limit exceeded");
}

// Every proper prefix of a valid stream is refused as malformed, never read
// past its end.
TEST(MTEFReader, EveryTruncationFailsCleanly) {
  // The stream combines the record forms that nest or have trailing parts: a character with an
  // embellishment list, a template with a slot and glyphs, and a matrix with its partitions.
  const std::vector<uint8_t> Full = Formula(TStream()
                                                .Char(3, 'x', 1).Raw({6, 0, 5, 0})
                                                .Tmpl(1, 3).SlotChar('y').Char(22, '(').Char(22, ')').End()
                                                .Raw({5, 0, 1, 1, 1, 1, 1, 0, 0}).SlotChar('z').End());
  ASSERT_FALSE(ReadStream(Full).Failed) << ReadStream(Full).Error;
  // Starts with the empty stream and ends one byte short of the full one.
  for (size_t Length = 0; Length < Full.size(); ++Length) {
    const std::vector<uint8_t> Prefix(Full.begin(), Full.begin() + static_cast<std::ptrdiff_t>(Length));
    const TOutcome Out = ReadStream(Prefix);
    ASSERT_TRUE(Out.Failed) << Length;
    // The kind matters as much as the failure: a cut inside the template must not be taken for a
    // refusal, which best effort would project instead of reporting.
    EXPECT_EQ(Out.Kind, meInvalidMTEF) << Length << ": " << Out.Error;
  }
}

}  // namespace
