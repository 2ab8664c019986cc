#pragma once
// Writes a prepared formula tree as a raw MTEF 5 stream in our output profile.
// Strict: whatever preparation and admission left outside the profile is an
// ELatexMTEFError (as a rule meInvariant), never a silent simplification. Every
// stream is checked by ValidateMTEFOutput before Write returns it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mathconv/MathModel.h"

class TMTEFWriter {
 public:
  explicit TMTEFWriter(const TMathConversionLimits& ALimits);
  ~TMTEFWriter();
  TMTEFWriter(const TMTEFWriter&) = delete;
  TMTEFWriter& operator=(const TMTEFWriter&) = delete;

  // One equation; every call starts from a full reset. N may be null (a null
  // root LINE, which validation refuses).
  std::vector<uint8_t> Write(TMathNode* N, bool DisplayMode);
  // Selects black (0) or diagnostic red; anything else is meInvariant.
  void SetColor(int32_t Value);

 private:
  class TDepthGuard;
  // Tests reach the byte primitives, whose wider forms no admitted tree needs.
  friend struct TMTEFWriterTestAccess;

  void PutByte(int32_t V) {
    if (V < 0 || V > 255 || FCount >= FLimits.MaxMTEFBytes || static_cast<size_t>(FCount) == FData.size())
      return PutByteChecked(V);
    FData[static_cast<size_t>(FCount++)] = static_cast<uint8_t>(V);
  }
  // PutByte with its range and budget failures and the buffer's growth.
  void PutByteChecked(int32_t V);
  void PutWord(int32_t V);
  void PutUnsigned(int32_t V);
  void PutAsciiName(std::u16string_view S);
  void PutEnd() { PutByte(0); }
  void SetSize(int32_t Size);
  void SetStyleSize(TMathStyle Style);
  int32_t UseLocalFace(int32_t Face);
  static void CheckCharRole(int32_t T);
  void WriteCharRecord(char16_t Code, int32_t T, int32_t Options);
  void WriteChar(char16_t Code, int32_t T, int32_t Embell = 0, bool FunctionStart = false);
  void WriteTemplate(int32_t Selector, int32_t Variation, int32_t TmplOptions);
  void WriteSlot(TMathNode* Node, TMathStyle Style);
  void WritePartitions(const std::u16string& Rules, int32_t Count);
  void WriteHeader(bool DisplayMode);
  void RequireNodeTemplate(TMathNode* Node, int32_t& Selector, int32_t& Variation);
  void WriteNodeTemplate(TMathNode* Node);
  // The node's template, two slots and the template's END.
  void WriteTwoSlotTemplate(TMathNode* Node, TMathNode* First, TMathStyle FirstStyle, TMathNode* Second,
                            TMathStyle SecondStyle);
  void WriteOperatorWithLimits(TMathNode* Op, TMathNode* Lower, TMathNode* Upper, TMathNode* Owner,
                               TMathStyle Style);
  void WriteBigOperator(TMathNode* Op, TMathNode* Lower, TMathNode* Upper, TMathNode* Owner, TMathStyle Style);
  void WriteNode(TMathNode* Node, TMathStyle Style);
  void WriteNodeBody(TMathNode* Node, TMathStyle Style);
  void WriteScripts(TMathNode* Node, TMathStyle Style);
  void WriteFence(TMathNode* Node, TMathStyle Style);
  void WriteMatrix(TMathNode* Node);
  void WritePile(TMathNode* Node, TMathStyle Style);
  void WriteWideAccent(TMathNode* Node, TMathStyle Style);
  void WriteEmbellishedChar(TMathNode* Node);
  void WriteArrow(TMathNode* Node, TMathStyle Style);

  std::vector<uint8_t> FData;  // capacity; the stream is the first FCount bytes
  int32_t FCount = 0;
  int32_t FSize = -1;
  int32_t FDepth = 0;
  int32_t FColor = -1;
  std::vector<int32_t> FColors;
  std::array<int32_t, 9> FStyleIndex{};
  int32_t FStyleCount = 0;
  TMathConversionLimits FLimits;
};
