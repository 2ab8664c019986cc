#pragma once
// Pieces shared by the normalisation passes (Prepare, role normalisation and
// symbol finalisation): node construction on a context and the diagnostics
// they report, all with position 0 and offset -1.
#include <string>

#include "mathconv/MathModel.h"

// "U+00E9": the code in four upper-case hexadecimal digits.
std::u16string CodeMarker(char16_t Code);
// "Node " and the decimal ordinal of the node's kind.
std::u16string NodeEncountered(const TMathNode* Node);

class TNormalizer {
 public:
  explicit TNormalizer(TMathContext& AContext) : FContext(AContext) {}

  TMathNode* New(TNodeKind Kind, TMathStyle Style, int32_t Color);
  TMathNode* Text(const std::u16string& Value, TMathStyle Style, int32_t Color);
  TMathNode* Symbol(char16_t Code, TMathStyle Style, int32_t Color);
  // A symbol, or a visible "[U+XXXX]" marker with a loss when the code has no
  // LaTeX spelling.
  TMathNode* Glyph(char16_t Code, TMathStyle Style, int32_t Color);
  // Visible parentheses around Content.
  TMathNode* ParenFence(TMathNode* Content, TMathStyle Style);
  void Report(TMathDiagnosticSeverity Severity, const char16_t* Code, const std::u16string& Encountered,
              const std::u16string& Action, const std::u16string& Lost);
  // Role normalisation of one node (fonts and alphabets onto logical styles).
  void NormalizeRoles(TMathNode* Node);

 protected:
  TMathContext& FContext;
};
