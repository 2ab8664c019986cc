#pragma once
// TMTEFReader: an MTEF 5 byte stream (of any producer) into a formula tree.
// The bytes are untrusted: every read is bounds-checked, every table and loop
// is bounded by a named limit or by the conversion's budgets, and whatever the
// model cannot hold exactly becomes an "mtef." diagnostic. Only ELatexMTEFError
// leaves the reader.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"
#include "mathconv/MathModel.h"

// A FONT_DEF: index into the encoding names, and the font's name.
struct TFontDef {
  int32_t Encoding = 0;
  std::u16string Name;
};

// A FONT_STYLE_DEF (or an EQN_PREFS style entry): index into the fonts, and
// the style bits (1 bold, 2 italic).
struct TFontStyleDef {
  int32_t Font = 0;
  int32_t Bits = 0;
};

// Most characters of one C string in the stream.
inline constexpr int32_t MaxMTEFMetadataChars = 4096;
// Most style, font, colour and encoding definitions of one stream.
inline constexpr int32_t MaxMTEFDefinitions = 4096;
// Most value nibbles of one EQN_PREFS dimension.
inline constexpr int32_t MaxMTEFDimensionNibbles = 64;
// Most lines of one pile.
inline constexpr int32_t MaxMTEFPileLines = 255;
// Typefaces with an equation-preference entry (1..12).
inline constexpr int32_t MTEFPreferenceTypefaces = 12;

class TMTEFReader : public TMathContext {
 public:
  // AData is not copied and must outlive the reader. ADiagnostics may be null
  // (every diagnostic is then an error). With AllowEPSPadding up to two zero
  // bytes may follow the final END.
  TMTEFReader(std::span<const uint8_t> AData, const TMathConversionLimits& ALimits,
              TDiagnosticCollector* ADiagnostics, bool AllowEPSPadding);
  // The reader keeps a view of the bytes: a temporary would not outlive it.
  TMTEFReader(std::vector<uint8_t>&& AData, const TMathConversionLimits& ALimits,
              TDiagnosticCollector* ADiagnostics, bool AllowEPSPadding) = delete;
  ~TMTEFReader() override;

  // Reads the whole stream once; sets DisplayMode from the header.
  TMathNode* Read();

  const std::u16string& ProducerKey() const { return FProducerKey; }
  // Read() accepted zero bytes after the final END.
  bool ReadPadding() const { return FReadPadding; }

 private:
  // The diagnostics the reader raises; each row of the table in
  // MTEFReader.cpp gives the code, severity, action and lost texts.
  enum EMTEFDiagnostic : uint8_t {
    dgMetadataName, dgNudge, dgTabType, dgRuler, dgDimensionValue, dgDimensionPadding,
    dgStyleFontReference, dgFontBits, dgPreferenceFontBits, dgPointSize, dgUnknownSize,
    dgUserLogicalSize, dgRelativeSize, dgColorReference, dgColorRange, dgCmykColor, dgSpotColor,
    dgEncodingReference, dgFontName, dgEquationSizes, dgEquationSpacing, dgPreferenceFontReference,
    dgEncodingName, dgExtension, dgLineSpacing, dgDottedPartition, dgLegacyMatrixAlignment,
    dgMatrixAlignment, dgPileAlignment, dgEmptyPile, dgProducer, dgProducerKey, dgEmptyFormula,
    // templates
    dgTemplateOptions, dgReducedDisplayFraction, dgFractionBaseline, dgLegacyAccentGlyph,
    dgLegacyArrowLayout, dgArrowEmptyLabelFlags, dgArrowVariation, dgArrowFixedWidth,
    dgIntegralGlyphColors, dgSubsymbolSize, dgExpandingIntegral, dgIntegralDirectionLabel,
    dgPartialRoundedBox, dgEmptyEnclosure, dgGenericOperatorGlyphSlot, dgDecorationStyle,
    dgDecorationSize, dgDelimiterColors, dgLegacyLimitFlags,
    // characters
    dgUnresolvedFont, dgFont, dgStyleReference, dgLogicalRole, dgUserStyle, dgTextChar44,
    dgErrorText, dgHorizontalTab, dgReducedSpace, dgFontPosition, dgFunctionFlag,
    dgCharacterTypeface, dgTemplateTypeface, dgTextGlyph, dgFunctionGlyph, dgUnknownMTCode,
    dgEmbellishmentUnresolved, dgEmbellishmentUnknown, dgAccentOrder,
    // projection
    dgTemplateProjection,
    dgCount
  };
  struct TDiagnosticRow;

  // The record tags of MTEF 5; 8..19 and 100 on are definition records.
  enum EMTEFTag : uint8_t {
    tagEnd, tagLine, tagChar, tagTmpl, tagPile, tagMatrix, tagEmbell, tagRuler, tagFontStyleDef,
    tagSize, tagFull, tagSub, tagSub2, tagSym, tagSubSym, tagColor, tagColorDef, tagFontDef,
    tagEqnPrefs, tagEncodingDef, tagFutureFirst = 100
  };
  static const TDiagnosticRow& DiagnosticRow(EMTEFDiagnostic Which);

  class TTemplateReading;  // one exact TMPL reading (MTEFTemplates.cpp)
  class TProjection;       // one structural TMPL reading (MTEFProjection.cpp)

  // Stream primitives (MTEFReader.cpp).
  [[noreturn]] void Fail(const std::u16string& Message, TMathConversionErrorKind Kind) const;
  int64_t Remaining() const { return static_cast<int64_t>(FData.size()) - FPos; }
  uint8_t ReadByte() {
    if (Remaining() < 1) FailTruncated();
    return FData[static_cast<size_t>(FPos++)];
  }
  uint8_t PeekByte() const {
    if (Remaining() < 1) FailTruncated();
    return FData[static_cast<size_t>(FPos)];
  }
  [[noreturn]] void FailTruncated() const;
  uint16_t ReadWord();
  int32_t ReadUnsigned();
  int32_t ReadSigned();
  std::u16string ReadCString();
  int32_t ReadVariation();
  void CountRecord();
  void CheckOptions(uint8_t Options, uint8_t Allowed) const;
  void Report(EMTEFDiagnostic Which, const std::u16string& Encountered, int32_t Offset);
  // The text with its control characters (C0, DEL, C1) written as "[U+XXXX]",
  // so that names from a stream cannot forge lines of a log or window.
  static std::u16string EscapeText(const std::u16string& Text);
  // At least four upper-case hexadecimal digits.
  static std::u16string HexText(uint32_t Code);

  // Records (MTEFReader.cpp).
  void ReadNudge();
  void ReadRuler();
  void ReadDimensionArray(std::u16string& Text);
  void ReadDefinition(uint8_t Tag);
  void ReadDefinitions();
  void ExpectEnd();
  TMathNode* ReadLine(TMathStyle Style, bool AsTemplateGlyphs);
  TMathNode* ReadSlot(TMathStyle Style);
  // A matrix cell or pile line: a LINE, or a PILE, MATRIX or TMPL standing
  // for a line that holds it alone.
  TMathNode* ReadCell(TMathStyle Style);
  void AppendToRow(TMathNode* Row, TMathNode* Item, bool StartsFunction);
  // When Run is still the row's last item and holds no letter, puts its
  // characters in its place as ordinary symbols (Offset: its first CHAR).
  void SettleFunctionRun(TMathNode* Row, const TMathNode* Run, int32_t Offset);
  static bool JoinsFunctionRun(const TMathNode* Run, const TMathNode* Item, bool StartsFunction);
  TMathStyle ContainerStyle(TMathStyle Style) const;
  std::u16string ReadPartitions(int32_t Count, int32_t RecordOffset);
  TMathNode* ReadMatrix(TMathStyle Style);
  TMathNode* ReadPile(TMathStyle Style);
  TMathNode* NewText(const std::u16string& Text, TMathStyle Style);

  // Characters (MTEFCharRecords.cpp).
  TMathNode* ReadCharRecord(TMathStyle Style, bool& StartsFunction, bool AsTemplateGlyphs);
  bool FontPositionToUnicode(int32_t Typeface, int32_t Position, bool WidePosition, char16_t& Code);
  TSymbolStyle ResolveFont(const TFontStyleDef& Style);
  TSymbolStyle ResolveStyleRef(int32_t Index);
  TSymbolStyle TypefaceStyle(int32_t Typeface, char16_t Code, int32_t Offset);
  // The font index behind a typeface: an explicit style's font, or the
  // preference entry of typefaces 1..12; 0 when there is none.
  int32_t FontOfTypeface(int32_t Typeface) const;
  bool IsValidFont(int32_t Font) const { return Font > 0 && Font < static_cast<int32_t>(FFonts.size()); }
  bool IsValidStyle(int32_t Index) const { return Index > 0 && Index < static_cast<int32_t>(FStyles.size()); }
  void AttachEmbellishments(TMathNode*& Node, TMathStyle Style, bool Unresolved);

  // Templates (MTEFTemplates.cpp, MTEFProjection.cpp).
  struct TTemplateHeader {
    int32_t Start;      // offset of the TMPL tag
    int32_t StartColor; // the colour in force at the tag
    int32_t Selector;
    int32_t Variation;
    int32_t Options;    // the template-specific options byte
  };
  // Tag, record options (nudge only), selector, variation and options;
  // Expected is the failure message when the tag is not TMPL.
  TTemplateHeader ReadTemplateHeader(const std::u16string& Expected);
  // The delimiter of an interval kind (low two bits): ( ) [ ].
  static char16_t IntervalDelimiter(int32_t Kind);
  TMathNode* RecoverTemplate(TMathStyle Style);
  TMathNode* ReadTemplate(TMathStyle Style);
  TMathNode* ProjectTemplate(TMathStyle Style, const std::u16string& Reason);
  bool IsLegacyProducer() const { return FProducerKey == u"DOZEV4"; }

  std::span<const uint8_t> FData;
  bool FAllowEPSPadding;
  bool FReadPadding = false;
  int32_t FPos = 0;
  int32_t FSize = 0;
  int64_t FRecords = 0;
  int32_t FEncodingCount = 4;
  int32_t FColorCount = 0;
  int32_t FColor = ColorBlack;
  std::vector<int32_t> FColors;
  std::vector<TFontDef> FFonts;
  std::vector<TFontStyleDef> FStyles;
  std::vector<std::u16string> FEncodings;
  std::u16string FProducerKey;
  std::array<TFontStyleDef, MTEFPreferenceTypefaces + 1> FPrefs{};  // entries 1..12
  std::map<int32_t, std::u16string> FRejectedTemplates;
};
