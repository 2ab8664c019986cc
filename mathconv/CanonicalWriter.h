#pragma once
// The canonical LaTeX writer: prints a prepared formula tree in the one
// spelling that the parser reads back into a tree printing the same text.
// It only prints; a node outside the prepared shape ends in ELatexMTEFError.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mathconv/MathModel.h"

class TCanonicalWriter {
 public:
  // Keeps MaxOutputChars and MaxDepth.
  explicit TCanonicalWriter(const TMathConversionLimits& ALimits);
  ~TCanonicalWriter();
  TCanonicalWriter(const TCanonicalWriter&) = delete;
  TCanonicalWriter& operator=(const TCanonicalWriter&) = delete;

  // The canonical text of N; an inline formula begins with "\textstyle ".
  std::u16string Write(const TMathNode* N, bool DisplayMode);

  // Appends one token: a blank only between a control word and an ASCII
  // letter; meResourceLimit past MaxOutputChars.
  void EmitToken(std::u16string_view Token);
  // The output built so far.
  const std::u16string& Text() const { return FText; }

 private:
  std::u16string FText;
  bool FNeedSpace = false;
  int32_t FMaxChars;
  int32_t FDepth = 0;
  int32_t FMaxDepth;
  int32_t FColor = ColorBlack;
  // The switch back to the surrounding style after an unbraced function
  // switch, written before the next token unless that token ends the scope.
  std::u16string FRestoreStyle;

  // WriteDeferred false leaves a deferred operator body to the caller;
  // WholeGroup: N is all that a group holds.
  void WriteNode(const TMathNode* N, TMathStyle S, bool AsBase = false, int32_t AmpersandAt = -1,
                 bool WriteDeferred = true, bool WholeGroup = false);
  // Writes N's own spelling; returns an operator body to be written after the node.
  const TMathNode* WriteSpelling(const TMathNode* N, TMathStyle S, bool AsBase, int32_t AmpersandAt,
                                 bool WriteDeferred);
  void WriteGroup(const TMathNode* N, TMathStyle S);
  void WriteRowItems(const TMathNode* Row, TMathStyle S, int32_t AmpersandAt, int32_t First = 0);
  struct TRowPiece;
  void AddRowPieces(std::vector<TRowPiece>& Pieces, const TMathNode* Item, int32_t Index, TMathStyle S);
  void WriteSymbol(const TMathNode* N);
  void WriteSymbolCharacter(char16_t Code, TSymbolStyle Style, bool HasText);
  void WriteText(const TMathNode* N);
  void WriteFunction(const TMathNode* N);
  std::u16string EscapeText(const std::u16string& Text) const;
  const TMathNode* WriteScripts(const TMathNode* N, TMathStyle S);
  void WriteLimitGroups(const TMathNode* Lower, const TMathNode* Upper, TMathStyle S);
  void WriteOperatorHead(const TMathNode* Op, TMathStyle S);
  void WriteOperatorBody(const TMathNode* Op, TMathStyle S);
  // WriteTrailing false leaves a product's body after its leading spaces to the caller.
  void WriteStandaloneBigOperator(const TMathNode* Op, TMathStyle S, bool WriteTrailing);
  void WritePreScripts(const TMathNode* N, TMathStyle S, bool AsBase);
  bool WriteSideSet(const TMathNode* N, TMathStyle S);
  void WriteOverUnder(const TMathNode* N, TMathStyle S);
  void WriteFraction(const TMathNode* N, TMathStyle S);
  void WriteFence(const TMathNode* N, TMathStyle S);
  void WriteMatrix(const TMathNode* N);
  void WritePile(const TMathNode* N, TMathStyle S);
  void WriteOptionalArgument(const TMathNode* Arg, TMathStyle S);
  void WriteAccent(const TMathNode* N, TMathStyle S);
  void WriteArrow(const TMathNode* N, TMathStyle S);
  void OpenColor(int32_t Color, int32_t& Saved, bool& Opened);
  void CloseColor(int32_t Saved, bool Opened);
};
