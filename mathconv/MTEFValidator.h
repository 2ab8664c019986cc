#pragma once
// Independent check of the MTEF 5 streams we write. It rebuilds size, colour,
// font and style state from the bytes alone and accepts only the narrow output
// profile of our writer; it shares nothing with the writer but constant tables.
// Every refusal is an ELatexMTEFError whose message begins
// "Independent MTEF output validation: " and ends with the byte offset.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"

// A FONT_DEF read from the stream.
struct TMTEFOutputFont {
  TLocalFace Local = lfNone;  // matched by the font name
  int32_t Encoding = 0;
  std::u16string Name;
};

// A FONT_STYLE_DEF read from the stream.
struct TMTEFOutputStyle {
  int32_t Font = 0;  // index into the fonts read
  int32_t Bits = 0;  // style bits; always 0 in our output
};

class TMTEFOutputValidator {
 public:
  // The bytes must outlive the validator.
  TMTEFOutputValidator(std::span<const uint8_t> Data, const TMathConversionLimits& Limits);
  TMTEFOutputValidator(const TMTEFOutputValidator&) = delete;
  TMTEFOutputValidator& operator=(const TMTEFOutputValidator&) = delete;

  // Returns when the stream is inside the output profile, else raises.
  void Validate();

 private:
  enum TSlotPresence { spRequired, spForbidden, spOptionalEmpty, spFree, spPrescriptIndex };
  static constexpr int32_t AnySize = -1;

  // One CHAR record as read.
  struct TCharRead {
    char16_t MTCode = 0;
    int32_t Typeface = 0;
    int32_t Position = -1;  // font position, -1 none
    bool Position16 = false;
    int32_t Size = -1;
    int32_t Color = -1;
    int32_t Embellishments = 0;
    bool HasMTCode = false;
  };

  class TContainer;

  [[noreturn]] void Fail(const char16_t* Rule, TMathConversionErrorKind Kind = meInvariant) const;
  void Need(int64_t Count) const;
  int32_t PeekByte(int32_t Ahead = 0) const;
  int32_t ReadByte();
  int32_t ReadWord();
  int32_t ReadUnsigned();
  int32_t ReadTypeface();
  std::u16string ReadDefinitionName();
  void CountRecord();
  void ReadTag(int32_t Expected);
  void ReadEndAfterScalars();

  void ApplyScalars();
  void ReadColor();
  void ReadColorDef();
  void ReadFontDef();
  void ReadFontStyleDef();
  void ReadEquationPrefs();

  void ReadSlot(TSlotPresence Presence, int32_t ExpectedSize);
  bool ReadLineContent();
  TCharRead ReadChar();
  void ReadEmbellishments(TCharRead& Char);
  void CheckLocalGlyph(TLocalFace Face, const TCharRead& Char) const;
  void ReadServiceGlyph(char16_t Code, int32_t Role, int32_t ExpectedSize);
  void ReadOperatorGlyph(char16_t Code, int32_t ExpectedSize);
  void ReadOperatorGlyphLine(int32_t Selector, int32_t Variation);
  void ReadTemplate();
  void ReadTemplateBody(int32_t Selector, int32_t Variation, int32_t EntrySize, int32_t ScriptSize);
  void ReadLimits(int32_t Variation, int32_t ScriptSize);
  void ReadMatrix();
  void ReadPartitions(int32_t Entries);
  void ReadPile();
  bool IsRedColor(int32_t ColorIndex) const;

  std::span<const uint8_t> FData;
  TMathConversionLimits FLimits;
  int32_t FPos = 0;
  int32_t FDepth = 0;
  int32_t FRecords = 0;
  int32_t FSize = -1;
  int32_t FColor = -1;
  bool FHavePrefs = false;
  std::vector<TMTEFOutputFont> FFonts;
  std::vector<TMTEFOutputStyle> FStyles;
  std::array<std::u16string, 5> FEncodings;
  std::vector<int32_t> FColorKinds;
};

// Validates one finished stream; the only caller is TMTEFWriter::Write.
void ValidateMTEFOutput(std::span<const uint8_t> Data, const TMathConversionLimits& Limits);
