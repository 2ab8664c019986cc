// The MTEF 5 reader: stream primitives, header, definition records, nudges and
// rulers, LINE assembly, MATRIX and PILE, and the end of the stream.
#include "mathconv/MTEFReader.h"

#include <algorithm>

#include "mathconv/LatexParser.h"
#include "mathconv/MTEFLocalFaces.h"
#include "mathconv/SymbolTables.h"

// One table entry: the fixed severity and texts that Report hands to Diagnose, while the caller
// adds the encountered text and the offset. Two rows may share a Code and differ in Lost, as
// dgFontBits and dgPreferenceFontBits do.
struct TMTEFReader::TDiagnosticRow {
  EMTEFDiagnostic Which;  // the row's own index, checked below
  const char16_t* Code;
  TMathDiagnosticSeverity Severity;
  const char16_t* Action;
  const char16_t* Lost;
};

namespace {

// The table is indexed by EMTEFDiagnostic; a row out of place would report
// the wrong texts.
template <size_t N, typename Row>
constexpr bool RowsInOrder(const Row (&Rows)[N]) {
  for (size_t I = 0; I < N; ++I)
    if (static_cast<size_t>(Rows[I].Which) != I) return false;
  return true;
}

}  // namespace

const TMTEFReader::TDiagnosticRow& TMTEFReader::DiagnosticRow(EMTEFDiagnostic Which) {
  static constexpr TDiagnosticRow Rows[] = {
    {dgMetadataName, u"mtef.metadata-name", mdSimplification, u"Preserved name bytes for lookup; unknown fonts use a standard family", u"Unspecified non-ASCII metadata name encoding"},
    {dgNudge, u"mtef.nudge", mdSimplification, u"Kept the object at its normal position", u"Manual displacement"},
    {dgTabType, u"mtef.tab-type", mdSimplification, u"Used normal text alignment", u"Unknown tab-stop alignment"},
    {dgRuler, u"mtef.ruler", mdSimplification, u"Kept content with default alignment", u"Custom tab positions"},
    {dgDimensionValue, u"mtef.dimension-value", mdSimplification, u"Ignored the custom metric and used profile defaults", u"Unknown/invalid dimension value"},
    {dgDimensionPadding, u"mtef.dimension-padding", mdSimplification, u"Used the documented byte boundary", u"Nonzero unused padding"},
    {dgStyleFontReference, u"mtef.style-font-reference", mdSimplification, u"Used the standard font", u"Unresolved font definition"},
    {dgFontBits, u"mtef.font-bits", mdSimplification, u"Kept bold/italic flags", u"Additional font styling"},
    {dgPreferenceFontBits, u"mtef.font-bits", mdSimplification, u"Kept bold/italic flags", u"Additional equation font styling"},
    {dgPointSize, u"mtef.point-size", mdSimplification, u"Used the mathematical context size", u"Explicit point size"},
    {dgUnknownSize, u"mtef.unknown-size", mdSimplification, u"Kept the surrounding size", u"Unknown fixed-length size value"},
    {dgUserLogicalSize, u"mtef.user-logical-size", mdSimplification, u"Kept the current supported logical size", u"User-defined or delta-only size and its explicit delta"},
    {dgRelativeSize, u"mtef.relative-size", mdSimplification, u"Kept logical size", u"Point-size delta"},
    {dgColorReference, u"mtef.color-reference", mdSimplification, u"Used black", u"Unresolved color definition"},
    {dgColorRange, u"mtef.color-range", mdSimplification, u"Clamped the component to 1000", u"Out-of-range color intensity"},
    {dgCmykColor, u"mtef.cmyk-color", mdSimplification, u"Converted to RGB", u"Device-dependent subtractive color"},
    {dgSpotColor, u"mtef.spot-color", mdSimplification, u"Kept RGB appearance", u"Separate spot-color ink identity"},
    {dgEncodingReference, u"mtef.encoding-reference", mdSimplification, u"Used unknown encoding; retained MTCode when present", u"Unresolved encoding definition"},
    {dgFontName, u"mtef.font-name", mdSimplification, u"Used a standard font", u"Unnamed font family"},
    {dgEquationSizes, u"mtef.equation-sizes", mdSimplification, u"Used profile logical sizes", u"Equation-specific size preferences"},
    {dgEquationSpacing, u"mtef.equation-spacing", mdSimplification, u"Used profile spacing defaults", u"Equation-specific spacing preferences"},
    {dgPreferenceFontReference, u"mtef.preference-font-reference", mdSimplification, u"Used the default logical font", u"Unresolved style font"},
    {dgEncodingName, u"mtef.encoding-name", mdSimplification, u"Kept an unknown encoding", u"Unnamed character encoding"},
    {dgExtension, u"mtef.extension", mdLoss, u"Skipped its length-delimited payload", u"Unknown extension semantics"},
    {dgLineSpacing, u"mtef.line-spacing", mdSimplification, u"Used default spacing", u"Manual line spacing"},
    {dgDottedPartition, u"mtef.dotted-partition", mdSimplification, u"Used a dashed partition", u"Exact dot pattern"},
    {dgLegacyMatrixAlignment, u"mtef.legacy-matrix-alignment", mdSimplification, u"Upgraded DOZEV4 column justification to the native value", u"Legacy non-native matrix alignment"},
    {dgMatrixAlignment, u"mtef.matrix-alignment", mdSimplification, u"Used centered vertical/default cell alignment", u"Custom matrix positioning"},
    {dgPileAlignment, u"mtef.pile-alignment", mdSimplification, u"Used a centered gathered block", u"Custom or ambiguous alignment"},
    {dgEmptyPile, u"mtef.empty-pile", mdSimplification, u"Kept a visible empty marker", u"Empty layout container"},
    {dgProducer, u"mtef.producer", mdSimplification, u"Read the documented MTEF5 byte layout", u"Unknown producer/platform identity"},
    {dgProducerKey, u"mtef.producer-key", mdSimplification, u"Used the explicitly declared version-5 record layout", u"Missing/inconsistent producer identification"},
    {dgEmptyFormula, u"mtef.empty-formula", mdSimplification, u"Kept a visible empty marker", u"Invisible-only equation"},
    {dgTemplateOptions, u"mtef.template-options", mdSimplification, u"Used the standard placement of template elements", u"Unknown fixed-width template option"},
    {dgReducedDisplayFraction, u"mtef.reduced-display-fraction", mdSimplification, u"Kept a fraction in the reduced style", u"Display fraction spacing at a small physical size"},
    {dgFractionBaseline, u"mtef.fraction-baseline", mdSimplification, u"Kept a horizontal fraction", u"Non-slash baseline variation"},
    {dgLegacyAccentGlyph, u"mtef.legacy-accent-glyph", mdSimplification, u"Restored the native decoration glyph", u"Missing legacy HatBoxClass glyph"},
    {dgLegacyArrowLayout, u"mtef.legacy-arrow-layout", mdSimplification, u"Upgraded the single-line DOZEV4 arrow to two native slots", u"Legacy non-native arrow slot layout"},
    {dgArrowEmptyLabelFlags, u"mtef.arrow-empty-label-flags", mdSimplification, u"Removed presence flags for empty arrow labels", u"Empty slots marked as visible labels"},
    {dgArrowVariation, u"mtef.arrow-variation", mdSimplification, u"Kept the arrow shape and both labels with equal paired shafts", u"Variation-specific shaft lengths or direction flags"},
    {dgArrowFixedWidth, u"mtef.arrow-fixed-width", mdSimplification, u"Kept every arrow glyph and both labels at ordinary width", u"Stretching of an unverified native arrow shape"},
    {dgIntegralGlyphColors, u"mtef.integral-glyph-colors", mdSimplification, u"Used the first integral glyph color", u"Per-sign integral colors"},
    {dgSubsymbolSize, u"mtef.subsymbol-size", mdSimplification, u"Used a full-size inline operator", u"Independent subsymbol size preference"},
    {dgExpandingIntegral, u"mtef.expanding-integral", mdSimplification, u"Used a fixed-size integral", u"Vertical stretching"},
    {dgIntegralDirectionLabel, u"mtef.integral-direction-label", mdSimplification, u"Kept multiplicity, limits and an explicit cw/ccw direction label", u"Direction drawn on the contour and exact integral geometry"},
    {dgPartialRoundedBox, u"mtef.partial-rounded-box", mdSimplification, u"Kept every present edge with square corners", u"Rounding of an incomplete frame"},
    {dgEmptyEnclosure, u"mtef.empty-enclosure", mdSimplification, u"Kept content without an empty frame", u"Non-rendering frame template"},
    {dgGenericOperatorGlyphSlot, u"mtef.generic-operator-glyph-slot", mdSimplification, u"Restored the generic operator glyph inside its own LINE", u"Legacy bare operator CHAR instead of the native LINE slot"},
    {dgDecorationStyle, u"mtef.decoration-style", mdSimplification, u"Kept the standard template decoration", u"Per-glyph font or embellishment on a template delimiter"},
    {dgDecorationSize, u"mtef.decoration-size", mdSimplification, u"Used the template size for its decoration", u"Independent size of a template delimiter"},
    {dgDelimiterColors, u"mtef.delimiter-colors", mdSimplification, u"Used the template color for all delimiters; retained slot colors", u"Different colors of individual template delimiters"},
    {dgLegacyLimitFlags, u"mtef.legacy-limit-flags", mdSimplification, u"Upgraded DOZEV4 limit flags to native 0x10/0x20", u"Legacy non-native bit positions"},
    {dgUnresolvedFont, u"mtef.unresolved-font", mdSimplification, u"Used a standard font preserving bold/italic", u"Unresolved font family"},
    {dgFont, u"mtef.font", mdSimplification, u"Used a standard font with the same bold/italic bits", u"Typeface family"},
    {dgStyleReference, u"mtef.style-reference", mdSimplification, u"Used the default symbol style", u"Unresolved explicit style"},
    {dgLogicalRole, u"mtef.logical-role", mdSimplification, u"Kept the mathematical character using its standard logical role", u"Nonstandard character-to-role assignment"},
    {dgUserStyle, u"mtef.user-style", mdSimplification, u"Kept the readable user-defined alphabet for role normalization", u"User-defined logical role"},
    {dgTextChar44, u"mtef.text-char-44", mdSimplification, u"Preserved the matching ASCII MTCode and font position as text", u"Additional character attribute $40"},
    {dgErrorText, u"mtef.error-text", mdLoss, u"Kept the literal visible text", u"Unconverted MathType input and error marker"},
    {dgHorizontalTab, u"mtef.horizontal-tab", mdSimplification, u"Separated the adjacent expressions with \\quad", u"Exact distance to the original tab stop"},
    {dgReducedSpace, u"mtef.reduced-space", mdSimplification, u"Used a thin space in the current mathematical size", u"Native fixed or reduced space width"},
    {dgFontPosition, u"mtef.font-position", mdLoss, u"Inserted a visible placeholder", u"Unresolved font-position glyph"},
    {dgFunctionFlag, u"mtef.function-flag", mdSimplification, u"Kept the character without function-run grouping", u"Conflicting logical role flag"},
    {dgCharacterTypeface, u"mtef.character-typeface", mdSimplification, u"Kept MTCode with its standard mathematical role", u"Unknown logical typeface"},
    {dgTemplateTypeface, u"mtef.template-typeface", mdSimplification, u"Used the standard template glyph role", u"Unknown logical typeface"},
    {dgTextGlyph, u"mtef.text-glyph", mdLoss, u"Kept a visible code marker", u"Non-displayable text code"},
    {dgFunctionGlyph, u"mtef.function-glyph", mdLoss, u"Kept a visible code marker", u"Non-displayable function code"},
    {dgUnknownMTCode, u"mtef.unknown-mtcode", mdLoss, u"Inserted a visible placeholder", u"Unsupported character"},
    {dgEmbellishmentUnresolved, u"mtef.embellishment", mdLoss, u"Kept the unresolved glyph marker", u"Decoration on an unknown glyph"},
    {dgEmbellishmentUnknown, u"mtef.embellishment", mdLoss, u"Kept the base", u"Unknown embellishment code"},
    {dgAccentOrder, u"mtef.accent-order", mdSimplification, u"Kept the ordered decoration as an annotation", u"Shared CHAR accent positioning"},
    {dgTemplateProjection, u"mtef.template-projection", mdLoss, u"Used a simpler known structure and retained independently readable slots", u"Unsupported relationships/decoration of the original template"},
  };
  // Both checks stop the build when an enumerator is added, removed or moved without its row. That
  // is why the lookup below can index by Which with no search and no range check.
  static_assert(sizeof(Rows) / sizeof(Rows[0]) == dgCount);
  static_assert(RowsInOrder(Rows));
  return Rows[Which];
}

namespace {

// The size array that MathType writes for its standard preferences.
constexpr char16_t StandardEquationSizes[] = u"2:12;4:70;4:50;4:150;4:100;4:75;4:150;2:1;";

}  // namespace

// ---- construction ----

TMTEFReader::TMTEFReader(std::span<const uint8_t> AData, const TMathConversionLimits& ALimits,
                         TDiagnosticCollector* ADiagnostics, bool AllowEPSPadding)
    : TMathContext(ALimits, ADiagnostics), FData(AData), FAllowEPSPadding(AllowEPSPadding) {
  // A negative limit is clamped to 0 first; cast to size_t directly, -1 would become a huge number
  // and switch the check off.
  if (AData.size() > static_cast<size_t>(std::max<int32_t>(FLimits.MaxMTEFBytes, 0)))
    throw ELatexMTEFError(meResourceLimit, u"MTEF input size limit exceeded", 0, -1);
  // Entry 0 of colors, fonts and styles is a built-in default, so the first definition in the
  // stream gets index 1 and an unresolved reference can fall back to 0. These pushes must come
  // before any definition record is read.
  FColors.push_back(ColorBlack);
  FFonts.push_back(TFontDef{0, u""});
  FStyles.push_back(TFontStyleDef{0, 0});
  FEncodings.assign(MTEFPredefinedEncodings.begin(), MTEFPredefinedEncodings.end());
}

TMTEFReader::~TMTEFReader() = default;

// ---- primitives ----

void TMTEFReader::Fail(const std::u16string& Message, TMathConversionErrorKind Kind) const {
  // The offset is the current read position, so it lies behind a tag or value that has already
  // been consumed. Callers rely on the throw: the code after a Fail call assumes the condition was
  // met.
  throw ELatexMTEFError(Kind, Message, 0, FPos);
}

void TMTEFReader::FailTruncated() const { Fail(u"Truncated MTEF stream", meInvalidMTEF); }

// The low byte comes first: 34 12 gives 0x1234. The two reads are separate statements because the
// operands of a single | expression have no fixed order of evaluation.
uint16_t TMTEFReader::ReadWord() {
  const uint16_t Low = ReadByte();
  const uint16_t High = ReadByte();
  return static_cast<uint16_t>(Low | (High << 8));
}

// Values up to 254 take one byte; 255 is an escape that announces a 16-bit word. The bytes FF 2C
// 01 give 300, while 2C alone gives 44.
int32_t TMTEFReader::ReadUnsigned() {
  const uint8_t B = ReadByte();
  return B < 255 ? B : ReadWord();
}

// The single byte is biased by 128, so 0 to 254 stand for -128 to 126. After the escape 255 the
// word is biased by 32768: FF 00 80 gives 0.
int32_t TMTEFReader::ReadSigned() {
  const uint8_t B = ReadByte();
  return B < 255 ? B - 128 : static_cast<int32_t>(ReadWord()) - 32768;
}

// Bytes are widened one to one with no decoding, so the text can be compared byte for byte later.
// The limit is tested before the append, which lets a string hold exactly MaxMTEFMetadataChars.
// High bytes cause one report per string, placed at its first byte.
std::u16string TMTEFReader::ReadCString() {
  const int32_t Start = FPos;
  std::u16string Text;
  bool HighBytes = false;
  for (uint8_t B = ReadByte(); B != 0; B = ReadByte()) {
    if (static_cast<int32_t>(Text.size()) >= MaxMTEFMetadataChars)
      Fail(u"Metadata string limit exceeded", meResourceLimit);
    HighBytes = HighBytes || B >= 0x80;
    Text.push_back(static_cast<char16_t>(B));
  }
  if (HighBytes) Report(dgMetadataName, EscapeText(Text), Start);
  return Text;
}

// The top bit of the first byte says that a second one follows. It is masked out of the result, so
// bit 7 of a two-byte value stays clear: 81 02 gives 2 * 256 + 1 = 513.
int32_t TMTEFReader::ReadVariation() {
  const int32_t First = ReadByte();
  if ((First & 0x80) == 0) return First;
  const int32_t Second = ReadByte();
  return Second * 256 + (First & 0x7F);
}

void TMTEFReader::CountRecord() {
  ++FRecords;
  // The ceiling grows with the node limit but also covers records that create no node, such as
  // definitions and ENDs. With MaxNodes at 1000 it allows 12096 records. The product is formed in
  // 64 bits so that a large MaxNodes cannot overflow it.
  if (FRecords > static_cast<int64_t>(FLimits.MaxNodes) * 8 + 4096)
    Fail(u"MTEF record count limit exceeded", meResourceLimit);
}

// An unknown bit could mean extra fields in the record, and everything after them would then be
// read from the wrong place. So it ends the read instead of being reported: options 0x12 against
// the mask 0x0F fail with $12.
void TMTEFReader::CheckOptions(uint8_t Options, uint8_t Allowed) const {
  if ((Options & ~Allowed) != 0) {
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string Message = u"Unknown record option bits $";
    Message.push_back(Digits[Options >> 4]);
    Message.push_back(Digits[Options & 15]);
    Message += u"; byte layout is not documented";
    Fail(Message, meInvalidMTEF);
  }
}

void TMTEFReader::Report(EMTEFDiagnostic Which, const std::u16string& Encountered, int32_t Offset) {
  const TDiagnosticRow& Row = DiagnosticRow(Which);
  Diagnose(Row.Severity, Row.Code, Encountered, Row.Action, Row.Lost, 0, Offset);
}

// Control characters, including DEL and the range 0x80 to 0x9F, become readable marks for use in a
// message; a tab turns into [U+0009]. Other characters pass unchanged.
std::u16string TMTEFReader::EscapeText(const std::u16string& Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (char16_t Ch : Text) {
    if (Ch < 0x20 || (Ch >= 0x7F && Ch <= 0x9F))
      Out += u"[U+" + HexText(Ch) + u"]";
    else
      Out.push_back(Ch);
  }
  return Out;
}

// The do-while makes zero yield one digit, which is then padded, so 0 gives 0000 and 0x1F gives
// 001F. Codes above 0xFFFF keep their full length.
std::u16string TMTEFReader::HexText(uint32_t Code) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Out;
  do {
    Out.insert(Out.begin(), Digits[Code & 15]);
    Code >>= 4;
  } while (Code != 0);
  while (Out.size() < 4) Out.insert(Out.begin(), u'0');
  return Out;
}

TMathNode* TMTEFReader::NewText(const std::u16string& Text, TMathStyle Style) {
  TMathNode* Node = NewNode(nkText, Style);
  Node->Text = Text;
  return Node;
}

// ---- nudges, rulers, dimensions ----

void TMTEFReader::ReadNudge() {
  // The short form is two bytes biased by 128: 138 and 118 mean (10,-10).
  int32_t Dx = static_cast<int32_t>(ReadByte()) - 128;
  int32_t Dy = static_cast<int32_t>(ReadByte()) - 128;
  // Both bytes at 128 are the escape for the long form, so two signed 16-bit words must be
  // consumed here. Skipping them would leave the reader in the middle of the record.
  if (Dx == 0 && Dy == 0) {
    Dx = static_cast<int16_t>(ReadWord());
    Dy = static_cast<int16_t>(ReadWord());
  }
  if (Dx != 0 || Dy != 0)
    Report(dgNudge, u"Nudge (" + DecimalText(Dx) + u"," + DecimalText(Dy) + u")", FPos);
}

void TMTEFReader::ReadRuler() {
  const int32_t Tag = FPos;
  if (ReadByte() != tagRuler) Fail(u"Expected RULER", meInvalidMTEF);
  CountRecord();
  const int32_t Stops = ReadByte();
  // A stop is a type byte and a position word. The position is not used, but it has to be read so
  // that the next record starts at the right byte. Even a ruler with no stops is reported below.
  for (int32_t I = 0; I < Stops; ++I) {
    const int32_t TypeOffset = FPos;
    const uint8_t Type = ReadByte();
    ReadWord();
    if (Type > 4) Report(dgTabType, DecimalText(Type), TypeOffset);
  }
  Report(dgRuler, u"RULER", Tag);
}

void TMTEFReader::ReadDimensionArray(std::u16string& Text) {
  // Entries are packed nibbles: a unit, the digits, then 15 as terminator. Entries are not aligned
  // to bytes, so one may begin in the low half of the byte that ended the one before. A count of 2
  // followed by 27 F2 12 F0 gives 2:7;2:12; and one padding nibble.
  const int32_t Count = ReadByte();
  uint8_t Current = 0;
  bool LowPending = false;  // the low nibble of Current is still unread
  auto Nibble = [&]() -> int32_t {
    if (LowPending) {
      LowPending = false;
      return Current & 15;
    }
    Current = ReadByte();
    LowPending = true;
    return Current >> 4;
  };
  for (int32_t D = 0; D < Count; ++D) {
    const int32_t Start = FPos;
    int32_t Unit = Nibble();
    bool Invalid = Unit > 4;
    std::u16string Value;
    int32_t Used = 0;
    for (int32_t N = Nibble(); N != 15; N = Nibble()) {
      if (Used == MaxMTEFDimensionNibbles) Fail(u"Dimension length limit exceeded", meResourceLimit);
      ++Used;
      if (N <= 9)
        Value.push_back(static_cast<char16_t>(u'0' + N));
      else if (N == 10)
        Value.push_back(u'.');
      else if (N == 11)
        Value.push_back(u'-');
      else
        Invalid = true;
    }
    double Parsed = 0;
    // An unusable entry has been read up to its terminator all the same and is written as 2:0;
    // below. The following entries therefore stay in step and the text keeps one item per entry.
    if (Used == 0 || !TryParseDecimal(Value, Parsed)) Invalid = true;
    if (Invalid) {
      Report(dgDimensionValue, DecimalText(Unit) + u":" + Value, Start);
      Unit = 2;
      Value = u"0";
    }
    Text += DecimalText(Unit) + u":" + Value + u";";
  }
  // An odd number of nibbles leaves half a byte over. It is dropped with the local state, so the
  // next read starts at a whole byte; FPos - 1 is the byte that holds it.
  if (LowPending && (Current & 15) != 0) Report(dgDimensionPadding, DecimalText(Current & 15), FPos - 1);
}

// ---- definition records ----

void TMTEFReader::ReadDefinition(uint8_t Tag) {
  // The caller has already consumed the tag, so it lies one byte back. A definition yields no
  // node: it changes the tables or the current size and color, which apply to whatever is read
  // afterwards.
  const int32_t R = FPos - 1;
  CountRecord();
  if (Tag < tagFontStyleDef || Tag > tagEncodingDef) Fail(u"Unexpected metadata record", meInvalidMTEF);
  switch (Tag) {
    case tagFontStyleDef: {
      TFontStyleDef Def;
      Def.Font = ReadUnsigned();
      Def.Bits = ReadByte();
      // A bad reference is replaced by entry 0 and the style is still pushed. Dropping it would
      // shift the index of each later style. Extra bits are cut in the same spirit: 6 becomes 2.
      if (!IsValidFont(Def.Font)) {
        Report(dgStyleFontReference, DecimalText(Def.Font), R);
        Def.Font = 0;
      }
      if (Def.Bits > 3) {
        Report(dgFontBits, DecimalText(Def.Bits), R);
        Def.Bits &= 3;
      }
      // The list already holds the default entry, so comparing with > allows exactly
      // MaxMTEFDefinitions definitions from the stream. The font list below counts the same way.
      if (static_cast<int32_t>(FStyles.size()) > MaxMTEFDefinitions)
        Fail(u"Too many style definitions", meResourceLimit);
      FStyles.push_back(Def);
      break;
    }
    case tagSize: {
      // The first byte selects the layout. After 101 comes a point size word, after 100 a size
      // byte and a signed 16-bit delta; any other value is itself the size, followed by a delta
      // biased by 128. So 1 130 means size 1 with delta 2.
      const int32_t L = ReadByte();
      int32_t Size;
      int32_t Delta;
      if (L == 101) {
        ReadWord();
        Report(dgPointSize, u"SIZE 101", R);
        return;
      }
      if (L == 100) {
        Size = ReadByte();
        Delta = static_cast<int16_t>(ReadWord());
      } else {
        Size = L;
        Delta = static_cast<int32_t>(ReadByte()) - 128;
      }
      if (Size > 7) {
        Report(dgUnknownSize, DecimalText(Size), R);
      } else if (Size >= 5) {
        Report(dgUserLogicalSize, u"SIZE " + DecimalText(Size), R);
      } else {
        // Just the logical sizes 0 to 4 change the state; the delta is reported and dropped. Sizes
        // 5 and above, like the point size form, leave FSize as it was.
        if (Delta != 0) Report(dgRelativeSize, u"SIZE", FPos);
        FSize = Size;
      }
      break;
    }
    case tagColor: {
      int32_t Index = ReadUnsigned();
      // The index may equal FColorCount because entry 0 is the built-in black and the first
      // definition is number 1. FColors and FColorCount must grow together in COLOR_DEF, or this
      // test would no longer guard the access below.
      if (Index > FColorCount) {
        Report(dgColorReference, DecimalText(Index), R);
        Index = 0;
      }
      FColor = FColors[static_cast<size_t>(Index)];
      break;
    }
    case tagColorDef: {
      const uint8_t Options = ReadByte();
      CheckOptions(Options, 0x07);
      const bool Cmyk = (Options & 0x01) != 0;
      int32_t V[4] = {0, 0, 0, 0};
      for (int32_t I = 0; I < (Cmyk ? 4 : 3); ++I) {
        V[I] = ReadWord();
        if (V[I] > 1000) {
          Report(dgColorRange, DecimalText(V[I]), R);
          V[I] = 1000;
        }
      }
      int32_t Red = V[0], Green = V[1], Blue = V[2];
      if (Cmyk) {
        // Black is added to each of the other inks and the sum is capped at 1000, which keeps the
        // results from going below 0. Components 200, 0, 0, 300 give red 500, green 700 and blue
        // 700.
        Red = 1000 - std::min(1000, V[0] + V[3]);
        Green = 1000 - std::min(1000, V[1] + V[3]);
        Blue = 1000 - std::min(1000, V[2] + V[3]);
        // These two definitions convert to plain black (0,0,0) and plain red (1000,0,0), so they
        // pass without a report. Any other CMYK color is reported as simplified.
        const bool WriterBlack = V[0] == 0 && V[1] == 0 && V[2] == 0 && V[3] == 1000;
        const bool WriterRed = V[0] == 0 && V[1] == 1000 && V[2] == 1000 && V[3] == 0;
        if (!WriterBlack && !WriterRed) Report(dgCmykColor, u"CMYK color definition", FPos);
      }
      FColors.push_back(PackColor(Red, Green, Blue));
      // The name is not kept, but its bytes follow the components whenever the bit is set and must
      // be consumed before the next record.
      if (Options & 0x04) ReadCString();
      if (Options & 0x02) Report(dgSpotColor, u"Spot color", FPos);
      ++FColorCount;
      if (FColorCount > MaxMTEFDefinitions) Fail(u"Too many color definitions", meResourceLimit);
      break;
    }
    case tagFontDef: {
      TFontDef Def;
      Def.Encoding = ReadUnsigned();
      Def.Name = ReadCString();
      // Encoding numbers start at 1, so 0 is as unresolved as a number beyond the count, and both
      // become 2. The font is still pushed so that later font numbers hold. An empty name is
      // replaced too, which leaves entry 0 as the one font without a name.
      if (Def.Encoding < 1 || Def.Encoding > FEncodingCount) {
        Report(dgEncodingReference, DecimalText(Def.Encoding), R);
        Def.Encoding = 2;
      }
      if (Def.Name.empty()) {
        Report(dgFontName, u"Empty font name", R);
        Def.Name = u"Unknown";
      }
      if (static_cast<int32_t>(FFonts.size()) > MaxMTEFDefinitions)
        Fail(u"Too many font definitions", meResourceLimit);
      FFonts.push_back(std::move(Def));
      break;
    }
    case tagEqnPrefs: {
      CheckOptions(ReadByte(), 0);
      std::u16string Sizes;
      ReadDimensionArray(Sizes);
      // The comparison is textual, on the form that ReadDimensionArray builds, so the usual
      // preferences pass silently and any other spelling of the sizes is reported. Neither array
      // is stored.
      if (!Sizes.empty() && Sizes != StandardEquationSizes) Report(dgEquationSizes, Sizes, FPos);
      std::u16string Spacing;
      ReadDimensionArray(Spacing);
      if (!Spacing.empty()) Report(dgEquationSpacing, Spacing, FPos);
      const int32_t Entries = ReadByte();
      for (int32_t I = 1; I <= Entries; ++I) {
        TFontStyleDef Entry;
        Entry.Font = ReadUnsigned();
        // An entry with font 0 has no style byte after it. Reading one anyway would shift all the
        // entries that follow.
        if (Entry.Font != 0) {
          Entry.Bits = ReadByte();
          if (Entry.Bits > 3) {
            Report(dgPreferenceFontBits, DecimalText(Entry.Bits), R);
            Entry.Bits &= 3;
          }
        }
        // FFonts includes the default at 0, so its size is the first invalid index. Fonts have to
        // be defined before the preferences that name them.
        if (Entry.Font >= static_cast<int32_t>(FFonts.size())) {
          Report(dgPreferenceFontReference, DecimalText(Entry.Font), R);
          Entry.Font = 0;
        }
        // Entries beyond the known typefaces are read to keep the position but not stored. The
        // slot number is the entry's place in the list, counted from 1.
        if (I <= MTEFPreferenceTypefaces) FPrefs[static_cast<size_t>(I)] = Entry;
      }
      break;
    }
    case tagEncodingDef: {
      std::u16string Name = ReadCString();
      if (Name.empty()) {
        Report(dgEncodingName, u"Empty encoding name", R);
        Name = u"Unknown";
      }
      if (FEncodingCount >= MaxMTEFDefinitions) Fail(u"Too many encoding definitions", meResourceLimit);
      ++FEncodingCount;
      FEncodings.push_back(std::move(Name));
      break;
    }
    // The subtraction needs these five tags to be consecutive and in this order. It then gives 0
    // to 4, the same numbers that a SIZE record stores.
    default:  // FULL, SUB, SUB2, SYM, SUBSYM
      FSize = Tag - tagFull;
      break;
  }
}

void TMTEFReader::ReadDefinitions() {
  for (;;) {
    // The tag is peeked at, so the first record that is not a definition stays unread for the
    // caller. Callers run this loop before they look for an object or an END, which lets size and
    // color changes take effect in time.
    const uint8_t Tag = PeekByte();
    if (Tag >= tagFontStyleDef && Tag <= tagEncodingDef) {
      ReadByte();
      ReadDefinition(Tag);
    } else if (Tag >= tagFutureFirst) {
      const int32_t R = FPos;
      ReadByte();
      CountRecord();
      const int32_t Length = ReadUnsigned();
      // The length is checked before FPos moves, so a wrong length cannot push the position past
      // the data. The payload itself is skipped unread.
      if (Remaining() < Length) Fail(u"Truncated extension payload", meInvalidMTEF);
      FPos += Length;
      Report(dgExtension, u"Extension " + DecimalText(Tag), R);
    } else {
      return;
    }
  }
}

void TMTEFReader::ExpectEnd() {
  // Containers call this once their children are read. Definitions may still stand in front of the
  // END, and anything else there means that the container held more objects than its layout
  // allows.
  ReadDefinitions();
  if (ReadByte() != tagEnd) Fail(u"Expected END; unexpected extra template subobjects", meInvalidMTEF);
  CountRecord();
}

// ---- the stream ----

TMathNode* TMTEFReader::Read() {
  // The position and the definition tables are not reset here, so a reader object serves for one
  // Read. The header fields below have a fixed order and no tags.
  if (FData.empty()) Fail(u"Empty MTEF stream", meInvalidMTEF);
  if (ReadByte() != 5) Fail(u"Only raw MTEF version 5 is supported", meUnsupported);
  const int32_t Platform = ReadByte();
  const int32_t Product = ReadByte();
  const int32_t ProductVersion = ReadByte();
  ReadByte();  // product subversion
  FProducerKey = ReadCString();
  const uint8_t EquationOptions = ReadByte();
  if (Platform > 1 || Product > 1)
    Report(dgProducer, DecimalText(Platform) + u"/" + DecimalText(Product), 1);
  if (ProductVersion < 4 || FProducerKey.empty()) Report(dgProducerKey, u"MTEF5 producer metadata", 0);
  CheckOptions(EquationOptions, 0x01);
  // A clear bit means a displayed equation. The choice sets the style in which the root is read,
  // so it must be made before the first record.
  DisplayMode = (EquationOptions & 0x01) == 0;
  const TMathStyle RootStyle = StyleOfDisplayMode(DisplayMode);

  ReadDefinitions();
  TMathNode* Root = nullptr;
  // The tag is left in place because ReadLine and ReadPile consume their own. The default branch
  // throws, so Root is set once the switch is left.
  switch (PeekByte()) {
    case tagLine: Root = ReadLine(RootStyle, false); break;
    case tagPile: Root = ReadPile(RootStyle); break;
    default: Fail(u"Expected the root LINE or PILE", meInvalidMTEF);
  }
  ExpectEnd();

  const int64_t Rest = Remaining();
  if (Rest > 0) {
    // At most two zero bytes may follow, and only if the constructor was told to allow them.
    // FReadPadding then records that they were there.
    if (!FAllowEPSPadding || Rest > 2) Fail(u"Trailing bytes after the MTEF END", meInvalidMTEF);
    while (Remaining() > 0)
      if (ReadByte() != 0) Fail(u"Nonzero EPS padding after the MTEF END", meInvalidMTEF);
    FReadPadding = true;
  }
  // A formula with nothing visible is replaced by a text node, so that the result still shows
  // something.
  if (IsEmptyNode(Root)) {
    Report(dgEmptyFormula, u"Empty LINE", FPos);
    Root = NewText(u"[empty]", RootStyle);
  }
  return Root;
}

// ---- lines and rows ----

TMathNode* TMTEFReader::ReadLine(TMathStyle Style, bool AsTemplateGlyphs) {
  TMathLevelGuard Level(*this);
  ReadDefinitions();
  if (ReadByte() != tagLine) Fail(u"Expected LINE record", meInvalidMTEF);
  CountRecord();
  const uint8_t Options = ReadByte();
  CheckOptions(Options, 0x0F);
  // The optional fields come in this order and are present only if their bit is set. Reading them
  // in another order would take one field's bytes for another's.
  if (Options & 0x08) ReadNudge();
  if (Options & 0x04) {
    const int32_t SpacingOffset = FPos;
    ReadWord();
    Report(dgLineSpacing, u"LINE spacing", SpacingOffset);
  }
  if (Options & 0x02) ReadRuler();
  TMathNode* Row = NewNode(nkRow, Style);
  Row->IsNull = (Options & 0x01) != 0;
  // A null LINE has neither objects nor an END. Going on into the loop would consume records that
  // belong to the parent.
  if (Row->IsNull) return Row;

  // A function name arrives one character record at a time and grows in the last item of the row.
  // Run points to that item while it can still grow, and RunOffset keeps the place of its first
  // record for the report.
  const TMathNode* Run = nullptr;  // the function name the row ends in
  int32_t RunOffset = 0;
  for (;;) {
    ReadDefinitions();
    const int32_t RecordOffset = FPos;
    const uint8_t Tag = PeekByte();
    // The color is taken before the object is read, since definitions nested inside it can change
    // FColor. A node without a color of its own gets the one in force at its tag.
    const int32_t Color = FColor;
    bool StartsFunction = false;
    TMathNode* Node = nullptr;
    switch (Tag) {
      case tagEnd:
        ReadByte();
        CountRecord();
        break;
      case tagLine: {
        TMathNode* Inner = ReadLine(Style, AsTemplateGlyphs);
        // The group keeps the inner line together. A bare row would be taken apart by AppendToRow
        // and its items mixed with those of this line.
        Node = NewNode(nkGroup, Style);
        Node->A = Inner;
        break;
      }
      case tagChar: Node = ReadCharRecord(Style, StartsFunction, AsTemplateGlyphs); break;
      case tagTmpl: Node = RecoverTemplate(Style); break;
      case tagPile: Node = ReadPile(Style); break;
      case tagMatrix: Node = ReadMatrix(Style); break;
      default:
        // The length of an unknown record cannot be told, so there is no way to skip it and go on.
        Fail(u"Unknown byte layout of record " + DecimalText(Tag) + u" inside a LINE", meInvalidMTEF);
    }
    if (Tag == tagEnd) break;
    if (Node != nullptr && Node->Color == ColorInherit) Node->Color = Color;
    // The run has to be settled before the new item is appended, while it is still last in the
    // row. A superscript after the run ') then finds the single symbol ) as its base and not the
    // whole run.
    if (Run != nullptr && !JoinsFunctionRun(Run, Node, StartsFunction)) SettleFunctionRun(Row, Run, RunOffset);
    AppendToRow(Row, Node, StartsFunction);
    const TMathNode* Last = Row->Items.empty() ? nullptr : Row->Items.back();
    if (Last == nullptr || Last->Kind != nkFunction) {
      Run = nullptr;
    } else if (Last != Run) {
      // A merged character leaves the same node at the end, so the run and its offset stay. A
      // different function node starts a new run here.
      Run = Last;
      RunOffset = RecordOffset;
    }
  }
  if (Run != nullptr) SettleFunctionRun(Row, Run, RunOffset);
  if (!Row->Items.empty()) {
    TMathNode* Last = Row->Items.back();
    // A pre-script template that nothing followed is still waiting for its base, so it gets an
    // empty group.
    if (Last != nullptr && Last->Kind == nkPreScripts && Last->A == nullptr) Last->A = NewNode(nkGroup, Style);
  }
  return Row;
}

TMathNode* TMTEFReader::ReadSlot(TMathStyle Style) {
  TMathNode* Row = ReadLine(Style, false);
  // A null LINE becomes nullptr, which lets callers tell an absent slot from one that is present
  // but empty.
  return Row->IsNull ? nullptr : UnwrapRow(Row);
}

TMathNode* TMTEFReader::ReadCell(TMathStyle Style) {
  ReadDefinitions();
  const uint8_t Tag = PeekByte();
  // MathType 6 writes the piles of a matrix's cells without a LINE around them.
  if (Tag != tagPile && Tag != tagMatrix && Tag != tagTmpl) return ReadSlot(Style);
  TMathLevelGuard Level(*this);
  const int32_t Color = FColor;
  TMathNode* Node = Tag == tagPile ? ReadPile(Style) : Tag == tagMatrix ? ReadMatrix(Style) : RecoverTemplate(Style);
  if (Node != nullptr && Node->Color == ColorInherit) Node->Color = Color;
  TMathNode* Row = NewNode(nkRow, Style);
  // Going through AppendToRow treats the bare object as if a LINE held it: a script template gets
  // a base and a row of parts is spliced in. Unlike ReadLine, this path reads one object and
  // expects no END for the cell.
  AppendToRow(Row, Node, false);
  if (!Row->Items.empty()) {
    TMathNode* Last = Row->Items.back();
    if (Last != nullptr && Last->Kind == nkPreScripts && Last->A == nullptr) Last->A = NewNode(nkGroup, Style);
  }
  return UnwrapRow(Row);
}

namespace {

bool FunctionLimitsRule(const TMathNode* Function) {
  return Function->MathStyle == msDisplay && FunctionTakesLimits(Function->Text);
}

bool SameRun(const TMathNode* A, const TMathNode* B) {
  // The script level is compared, not the exact math style, so two styles on the same level can
  // share a run.
  return A->Color == B->Color && ScriptLevel(A->MathStyle) == ScriptLevel(B->MathStyle) && A->Style == B->Style;
}

}  // namespace

bool TMTEFReader::JoinsFunctionRun(const TMathNode* Run, const TMathNode* Item, bool StartsFunction) {
  // A projected template's row hands its items on one by one, none of them
  // starting a name.
  while (Item != nullptr && Item->Kind == nkRow) {
    if (Item->Items.empty()) return false;
    Item = Item->Items.front();
    StartsFunction = false;
  }
  // This test must match the merge condition in AppendToRow. If they differed, ReadLine would
  // settle a name that is about to grow, or leave one open that has ended.
  return Item != nullptr && Item->Kind == nkFunction && !StartsFunction && SameRun(Run, Item);
}

void TMTEFReader::SettleFunctionRun(TMathNode* Row, const TMathNode* Run, int32_t Offset) {
  if (Row->Items.empty() || Row->Items.back() != Run) return;
  // MathType 6 on the Mac sets the parentheses, commas and primes around a
  // function's argument in the function typeface: without a letter the run
  // is those ordinary characters, not an operator name.
  if (!IsLetterlessFunctionName(Run->Text)) return;
  Report(dgLogicalRole, u"Typeface 2", Offset);
  // Removing the item drops just the pointer from the row, so Run can still be read below. Each
  // character becomes a symbol with the run's style and color; the run ') gives two symbols.
  Row->Items.pop_back();
  for (const char16_t Ch : Run->Text) {
    TMathNode* Node = NewNode(nkSymbol, Run->MathStyle);
    Node->Code = OrdinarySymbolCode(Ch);
    Node->Style = Run->Style;
    Node->Color = Run->Color;
    Row->Items.push_back(Node);
  }
}

void TMTEFReader::AppendToRow(TMathNode* Row, TMathNode* Item, bool StartsFunction) {
  // The order of the cases below matters. Rows are taken apart first, so that each part meets the
  // later cases by itself; then a waiting pre-script takes its base, scripts take theirs, and runs
  // are merged last.
  if (Item == nullptr) return;
  if (Item->Kind == nkRow) {
    // A projected template's row of parts: its colour goes to the parts that
    // have none of their own, as the row itself disappears.
    for (size_t I = 0; I < Item->Items.size(); ++I) {
      TMathNode* Child = Item->Items[I];
      if (Child != nullptr && Child->Color == ColorInherit) Child->Color = Item->Color;
      AppendToRow(Row, Child, false);
    }
    return;
  }
  TMathNode* Last = Row->Items.empty() ? nullptr : Row->Items.back();

  // A pre-script template waits for the object that follows it.
  if (Last != nullptr && Last->Kind == nkPreScripts && Last->A == nullptr) {
    // A group is opened and its content used directly as the base. When a row was spliced in, its
    // first part lands here and the others follow as ordinary items.
    Last->A = Item->Kind == nkGroup ? Item->A : Item;
    return;
  }

  // A script template applies to what precedes it.
  if (Item->Kind == nkScripts && Item->A == nullptr) {
    TMathNode* Base;
    // Scripts belong to the last character of a text run: after ab, a superscript leaves a in the
    // row and takes b as its base. A function name is not split and goes whole through the next
    // branch.
    if (Last != nullptr && Last->Kind == nkText && Last->Text.size() > 1) {
      Base = NewText(Last->Text.substr(Last->Text.size() - 1), Last->MathStyle);
      Base->Color = Last->Color;
      Base->Style = Last->Style;
      Last->Text.pop_back();
    } else if (!Row->Items.empty()) {
      Base = Row->Items.back();
      Row->Items.pop_back();
    } else {
      Base = NewNode(nkRow, Row->MathStyle);
    }
    // The group keeps a base of these kinds apart from the new scripts. When the base is already
    // scripted, the earlier scripts stay inside the group and the new ones apply to the whole.
    if (Base == nullptr || Base->Kind == nkRow || Base->Kind == nkText || Base->Kind == nkScripts) {
      TMathNode* Group = NewNode(nkGroup, Row->MathStyle);
      Group->A = Base;
      Base = Group;
    }
    TMathNode* Unwrapped = UnwrapRow(Base);
    // A script template places its scripts beside the base, so a function or big operator must
    // give up limits above and below, even if its name alone would ask for them.
    if (Unwrapped != nullptr && (Unwrapped->Kind == nkFunction || Unwrapped->Kind == nkBigOperator))
      Unwrapped->LimitsAboveBelow = false;
    Item->A = Base;
    // With both slots empty the base goes back into the row without scripts. The repeated append
    // also works out a function's limits flag again, which was cleared just above.
    if (IsEmptyNode(Item->B) && IsEmptyNode(Item->C)) {
      AppendToRow(Row, Base, false);
      return;
    }
    AppendRowItem(Row, Item);
    return;
  }

  if (Last != nullptr && Item->Kind == nkText && Last->Kind == nkText && SameRun(Last, Item)) {
    if (static_cast<int64_t>(Last->Text.size()) + static_cast<int64_t>(Item->Text.size()) > FLimits.MaxOutputChars)
      Fail(u"Text run limit exceeded", meResourceLimit);
    Last->Text += Item->Text;
    return;
  }
  // StartsFunction keeps two adjacent names apart even when color, level and style agree. Without
  // it they would grow into one name.
  if (Last != nullptr && Item->Kind == nkFunction && Last->Kind == nkFunction && !StartsFunction &&
      SameRun(Last, Item)) {
    if (static_cast<int64_t>(Last->Text.size()) + static_cast<int64_t>(Item->Text.size()) > FLimits.MaxInputChars)
      Fail(u"Function name limit exceeded", meResourceLimit);
    Last->Text += Item->Text;
    // The rule looks at the whole name, so it is applied again after each added character: a name
    // may take limits only once it is complete.
    Last->LimitsAboveBelow = FunctionLimitsRule(Last);
    return;
  }
  if (Item->Kind == nkFunction) Item->LimitsAboveBelow = FunctionLimitsRule(Item);
  AppendRowItem(Row, Item);
}

// ---- matrices and piles ----

TMathStyle TMTEFReader::ContainerStyle(TMathStyle Style) const {
  // Sizes 1 and 2 force a script style, and size 0 inside a script returns to text style;
  // otherwise the surrounding style stays. Call this before the cells are read, because
  // definitions inside them may change FSize.
  if (FSize == 1) return msScript;
  if (FSize == 2) return msScriptScript;
  if (FSize == 0 && ScriptLevel(Style) > 0) return msText;
  return Style;
}

std::u16string TMTEFReader::ReadPartitions(int32_t Count, int32_t RecordOffset) {
  std::u16string Rules;
  uint8_t Current = 0;
  for (int32_t I = 0; I < Count; ++I) {
    if (I % 4 == 0) Current = ReadByte();
    // Four values share a byte, highest bits first. For a count of 3, the byte 0x64 gives 1, 2 and
    // 1, and the last two bits are padding. The results are stored as the numbers themselves, not
    // as digit characters.
    int32_t Value = (Current >> (6 - 2 * (I % 4))) & 3;
    if (Value == 3) {
      Report(dgDottedPartition, u"Dotted matrix partition", RecordOffset);
      Value = 2;
    }
    Rules.push_back(static_cast<char16_t>(Value));
  }
  if (Count % 4 != 0) {
    // The mask covers the low bits left over in the last byte. A count of 3 leaves one pair and
    // the mask is 3; a count of 5 leaves three pairs in the second byte and the mask is 63.
    const uint8_t Unused = static_cast<uint8_t>((1u << (2 * (4 - Count % 4))) - 1);
    if ((Current & Unused) != 0) Fail(u"Nonzero matrix partition padding", meInvalidMTEF);
  }
  return Rules;
}

TMathNode* TMTEFReader::ReadMatrix(TMathStyle Style) {
  TMathLevelGuard Level(*this);
  const int32_t R = FPos;
  if (ReadByte() != tagMatrix) Fail(u"Expected MATRIX", meInvalidMTEF);
  CountRecord();
  const uint8_t Options = ReadByte();
  CheckOptions(Options, 0x08);
  if (Options & 0x08) ReadNudge();
  const int32_t VAlign = ReadByte();
  int32_t HJust = ReadByte();
  const int32_t VJust = ReadByte();
  // Producers of the older kind count the column justification from 1, so 1 to 3 are lowered to 0
  // to 2. This has to happen before the range check below, where 3 would be rejected.
  if (IsLegacyProducer() && HJust >= 1 && HJust <= 3) {
    Report(dgLegacyMatrixAlignment, DecimalText(HJust), R);
    --HJust;
  }
  // An unusual vertical setting is reported and otherwise has no effect here, while a
  // justification above 2 is also reset to 0. Param therefore ends up between 1 and 3.
  if (!((VAlign == 1 || VAlign == 4) && HJust <= 2 && VJust == 1)) {
    Report(dgMatrixAlignment, u"MATRIX", R);
    if (HJust > 2) HJust = 0;
  }
  TMathNode* Node = NewNode(nkMatrix, ContainerStyle(Style));
  Node->Param = HJust + 1;
  Node->Rows = ReadByte();
  Node->Cols = ReadByte();
  Node->MatrixCenterLine = VAlign == 1;
  if (Node->Rows == 0 || Node->Cols == 0) Fail(u"Zero matrix dimension", meInvalidMTEF);
  // There is one more rule than there are rows or columns, since the outer edges count too. The
  // row rules come first, and each of the two lists starts on a new byte.
  Node->RowRules = ReadPartitions(Node->Rows + 1, R);
  Node->ColRules = ReadPartitions(Node->Cols + 1, R);
  const int32_t Cells = Node->Rows * Node->Cols;  // at most 255 * 255
  // Cells start from text style whatever the style of the matrix is. Their number follows from the
  // dimensions, so exactly that many must come before the END.
  for (int32_t I = 0; I < Cells; ++I) Node->Items.push_back(ReadCell(msText));
  ExpectEnd();
  return Node;
}

TMathNode* TMTEFReader::ReadPile(TMathStyle Style) {
  TMathLevelGuard Level(*this);
  if (ReadByte() != tagPile) Fail(u"Expected PILE", meInvalidMTEF);
  CountRecord();
  const uint8_t Options = ReadByte();
  CheckOptions(Options, 0x0A);
  if (Options & 0x08) ReadNudge();
  const int32_t HAlign = ReadByte();
  const int32_t VAlign = ReadByte();
  if (Options & 0x02) ReadRuler();
  TMathNode* Node = NewNode(nkPile, ContainerStyle(Style));
  Node->Cols = 1;
  Node->Param = 2;
  const bool ScriptPile = ScriptLevel(Node->MathStyle) > 0;
  // Lines of a pile in script size keep that style; the others are read in display style, even
  // when the pile stands in text style.
  const TMathStyle LineStyle = ScriptPile ? Node->MathStyle : msDisplay;
  for (;;) {
    ReadDefinitions();
    // A pile carries no row count, so the END closes the list. It is left unread for ExpectEnd,
    // and the limit below bounds the loop.
    if (PeekByte() == tagEnd) break;
    if (static_cast<int32_t>(Node->Items.size()) >= MaxMTEFPileLines) Fail(u"Too many pile rows", meResourceLimit);
    Node->Items.push_back(ReadCell(LineStyle));
  }
  Node->Rows = static_cast<int32_t>(Node->Items.size());
  const bool Aligned = std::all_of(Node->Items.begin(), Node->Items.end(),
                                   [](const TMathNode* Line) { return RelationColumn(Line) >= 0; });
  // Alignment at the relation is chosen only if every line has a relation column and the pile is
  // not in script size. A pile marked 4 and 4 with one line lacking a relation keeps Param 2 and
  // is reported.
  if (HAlign == 4 && VAlign == 4 && !ScriptPile && Aligned)
    Node->Param = 4;
  else if (!(HAlign == 2 && VAlign == 4))
    Report(dgPileAlignment, u"PILE", FPos);
  if (Node->Items.empty()) {
    Report(dgEmptyPile, u"Empty PILE", FPos);
    // The node is turned into visible text in place, and Cols and Param are cleared. That also
    // undoes a Param of 4, since the all_of test above is true for a pile without lines.
    Node->Kind = nkText;
    Node->Text = u"[empty]";
    Node->Cols = 0;
    Node->Param = 0;
  }
  ExpectEnd();
  return Node;
}
