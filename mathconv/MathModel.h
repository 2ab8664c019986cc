#pragma once
// The formula tree, the context that owns one tree, the diagnostic collector,
// packed colours and the small helpers every stage of the converter shares.
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"

// One node of a formula tree. Which fields mean something depends on Kind:
//   nkRow             Items: children in reading order
//   nkSymbol          Code (one BMP character), Style
//   nkText            Text, Style (text font)
//   nkFunction        Text (name such as sin), Style, LimitsAboveBelow, ExplicitLimitPlacement
//   nkBigOperator     Code (glyph), Text (command, may be empty), Style, MathStyle,
//                     LimitsAboveBelow, ExplicitLimitPlacement, OperatorBody (operand)
//   nkFraction        A numerator, B denominator, Param (2 slash, 4 on the baseline, 0 ordinary),
//                     MathStyle (not display = small)
//   nkRoot            A radicand, B index (empty for a square root)
//   nkScripts         A base, B subscript, C superscript
//   nkFence           Code left, Code2 right delimiter (0 = none), A content, FenceAlignment
//   nkMatrix          Rows, Cols, Items (Rows*Cols cells row by row), Param column alignment
//                     (1 left, 2 centre, 3 right), RowRules, ColRules, MatrixCenterLine
//   nkPile            Items (lines), Param line alignment (4 = at a relation), MathStyle
//   nkAccent          A base, Param: MTEF embellishment (2 dot, 3 two dots, 4 three dots,
//                     7 back prime, 8 tilde, 9 hat, 10 slash, 11 vector arrow, 17 bar,
//                     24 four dots; from 25 on under the base) or 100 = a named wide
//                     decoration whose command is Text ("overline", "widehat" ...)
//   nkOverUnder       A base, B below, C above
//   nkHorizontalBrace A body, B label, Code (0 brace, 1 bracket), Param (1 above, 0 below)
//   nkGroup           A content; Span >= 1 and Text (column format) for a spanning cell
//   nkBox             A content, Param box bits (1 rounded, 2 left, 4 right, 8 top,
//                     16 bottom; 30 = full box)
//   nkStrike          A content, Param strokes (1 horizontal, 2 rising, 4 falling)
//   nkPreScripts      A base, B pre-subscript, C pre-superscript
//   nkArrow           Code glyph, Param arrow bits (4 upper, 8 lower annotation, 16 left,
//                     32 right, 48 both, 1 double, 2 harpoons), A first annotation,
//                     B second (the lower one when both exist)
//   nkOperator        A the operator's own content, OperatorBody, LimitsAboveBelow,
//                     ExplicitLimitPlacement
//   nkDirac           Param (1 bra, 2 ket, 3 both), A bra, B ket
//   nkLongDivision    A dividend, B quotient (may be empty)
// Nodes are owned by the TMathContext that created them; A, B, C, OperatorBody
// and the entries of Items are plain references.
class TMathNode {
 public:
  explicit TMathNode(TNodeKind AKind) : Kind(AKind) {}
  TMathNode(const TMathNode&) = delete;
  TMathNode& operator=(const TMathNode&) = delete;

  TNodeKind Kind;
  std::u16string Text;
  char16_t Code = 0;           // character, operator glyph, left delimiter, arrow glyph
  char16_t Code2 = 0;          // right delimiter of a fence
  TSymbolStyle Style = ssDefault;
  TMathStyle MathStyle = msDisplay;
  int32_t Param = 0;
  int32_t Rows = 0;
  int32_t Cols = 0;
  int32_t Span = 0;
  int32_t Color = -1;          // packed colour, -1 = inherit
  // One unit per rule position, used as a small integer: 0 none, 1 solid,
  // 2 dashed, 3 double. RowRules has Rows+1 positions, ColRules Cols+1.
  std::u16string RowRules;
  std::u16string ColRules;
  bool MatrixCenterLine = false;
  int32_t FenceAlignment = -1; // -1 follow the content, 0..2 explicit
  bool LimitsAboveBelow = false;
  bool ExplicitLimitPlacement = false;
  bool IsNull = false;         // an explicitly empty line slot read from MTEF
  bool DiracSeparator = false; // this "|" separates bra and ket
  TMathNode* A = nullptr;
  TMathNode* B = nullptr;
  TMathNode* C = nullptr;
  TMathNode* OperatorBody = nullptr;
  std::vector<TMathNode*> Items;
};

// The nodes of one context in fixed chunks: nodes are referenced by plain
// pointers, so they never move, and one allocation serves many nodes.
class TMathNodeStore {
 public:
  TMathNodeStore() = default;
  ~TMathNodeStore() { Truncate(0); }
  TMathNodeStore(const TMathNodeStore&) = delete;
  TMathNodeStore& operator=(const TMathNodeStore&) = delete;

  TMathNode* Add(TNodeKind Kind);
  size_t size() const { return FCount; }
  // Destroys the nodes from Count on; the chunks stay for reuse.
  void Truncate(size_t Count);

 private:
  static constexpr size_t ChunkNodes = 32;
  struct TChunk {
    alignas(TMathNode) std::byte Bytes[sizeof(TMathNode) * ChunkNodes];
  };
  TMathNode* Slot(size_t Index) const {
    return std::launder(reinterpret_cast<TMathNode*>(FChunks[Index / ChunkNodes]->Bytes) + Index % ChunkNodes);
  }

  std::vector<std::unique_ptr<TChunk>> FChunks;
  size_t FCount = 0;
};

// Most entries a best-effort collector keeps before it folds the rest into one
// summary entry.
inline constexpr int32_t MaxDiagnosticEntries = 9999;

// Collects the diagnostics of one conversion; in strict mode the first one
// becomes an error instead.
class TDiagnosticCollector {
 public:
  explicit TDiagnosticCollector(TMathConversionMode AMode) : Mode(AMode) {}

  void Add(TMathDiagnosticSeverity Severity, const std::u16string& Code,
           const std::u16string& Encountered, const std::u16string& Action,
           const std::u16string& Lost, int32_t SourcePosition, int32_t ByteOffset);
  TDiagnosticCheckpoint Checkpoint() const;
  void Restore(const TDiagnosticCheckpoint& Saved);
  int32_t Omitted() const { return FOmitted; }
  // Every call of Add so far, kept or not, restored or not.
  int64_t AddCalls() const { return FAddCalls; }

  TMathConversionMode Mode;
  std::vector<TMathDiagnostic> Items;

 private:
  int32_t FOmitted = 0;
  int64_t FAddCalls = 0;
};

// Creates and owns every node of one parse or read, and carries the budgets
// and the depth counter of the passes that run on its tree. The LaTeX parser
// and the MTEF reader derive from it.
class TMathContext {
 public:
  // ADiagnostics may be null: then every diagnostic is an error. It is not owned.
  TMathContext(const TMathConversionLimits& ALimits, TDiagnosticCollector* ADiagnostics);
  virtual ~TMathContext();
  TMathContext(const TMathContext&) = delete;
  TMathContext& operator=(const TMathContext&) = delete;

  // A new node owned by this context; meResourceLimit once MaxNodes exist.
  TMathNode* NewNode(TNodeKind Kind, TMathStyle MathStyle);
  // meResourceLimit when the depth would pass MaxDepth.
  void EnterLevel() {
    if (FDepth >= FLimits.MaxDepth) FailDepth();
    ++FDepth;
  }
  void LeaveLevel() { --FDepth; }
  // meResourceLimit for a depth past MaxDepth.
  [[noreturn]] static void FailDepth();
  // The only way passes report: to the collector, or as meUnsupported without one.
  void Diagnose(TMathDiagnosticSeverity Severity, const std::u16string& Code,
                const std::u16string& Encountered, const std::u16string& Action,
                const std::u16string& Lost, int32_t SourcePosition, int32_t ByteOffset);
  // Every colour but diagnostic red on red literal text becomes explicit black.
  void ForceBlack(TMathNode* Node);

  // The normalisation passes; each runs on this context's tree and budget.
  // Prepare begins with ForceBlack, unless ColorsForced tells that N is the
  // tree just returned by TLatexParser::Parse, which ends with it.
  TMathNode* Prepare(TMathNode* N, TMathStyle S, int32_t Level, bool ColorsForced = false);
  void NormalizeRoles(TMathNode* Node);
  TMathNode* FinalizeSymbols(TMathNode* N, TMathStyle S, int32_t Level);
  TMathNode* AdmitTemplateProfiles(TMathNode* N);

  const TMathConversionLimits& Limits() const { return FLimits; }
  TDiagnosticCollector* Diagnostics() const { return FDiagnostics; }
  int32_t Depth() const { return FDepth; }
  int32_t NodeCount() const { return static_cast<int32_t>(FNodes.size()); }

 protected:
  TMathConversionLimits FLimits;
  TMathNodeStore FNodes;  // owns every node of the context
  int32_t FDepth = 0;
  TDiagnosticCollector* FDiagnostics;

 public:
  bool DisplayMode = true;  // display formula (true) or inline
};

// Brackets one level of a recursive pass: EnterLevel now, LeaveLevel on every
// way out.
class TMathLevelGuard {
 public:
  explicit TMathLevelGuard(TMathContext& AContext) : FContext(AContext) { FContext.EnterLevel(); }
  ~TMathLevelGuard() { FContext.LeaveLevel(); }
  TMathLevelGuard(const TMathLevelGuard&) = delete;
  TMathLevelGuard& operator=(const TMathLevelGuard&) = delete;

 private:
  TMathContext& FContext;
};

// Packed colours: r*1002001 + g*1001 + b, components in thousandths (0..1000);
// -1 inherits, 0 is black.
inline constexpr int32_t ColorInherit = -1;
inline constexpr int32_t ColorBlack = 0;
inline constexpr int32_t DiagnosticRed = 1002001000;

// Overflow-checked; an overflow raises meResourceLimit.
int32_t PackColor(int32_t R, int32_t G, int32_t B);
// 1000 -> "1", 500 -> "0.5", 250 -> "0.25", 1 -> "0.001".
std::u16string FormatThousandths(int32_t Value);
// "r,g,b" in FormatThousandths form, e.g. "1,0.5,0".
std::u16string ColorToRGBText(int32_t Color);
// "0,0,0,1" for black, "0,1,1,0" for diagnostic red; anything else is meInvariant.
std::u16string ColorToCMYKText(int32_t Color);

// Decimal text of an integer.
std::u16string DecimalText(int64_t Value);

// A-Z or a-z: the letters of control words.
inline bool IsAsciiLetter(char16_t Ch) { return (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z'); }
// Trimmed text of "+", "-", "." and digits read as a number with "." as the
// separator; Value is 0 when it fails.
bool TryParseDecimal(const std::u16string& Text, double& Value);
// Non-empty and nothing but control words and control symbols back to back.
bool IsLiteralCommandRun(const std::u16string& Text);
// An nkText in diagnostic red whose text is a literal command run.
bool IsDiagnosticRedText(const TMathNode* Node);
// Null, an nkRow without items, or an nkText with empty text.
inline bool IsEmptyNode(const TMathNode* Node) {
  return Node == nullptr || (Node->Kind == nkRow && Node->Items.empty()) || (Node->Kind == nkText && Node->Text.empty());
}
// Appends Item to the items of Row; the first one makes room for a few, as
// most rows of a formula hold several.
inline void AppendRowItem(TMathNode* Row, TMathNode* Item) {
  if (Row->Items.capacity() == 0) Row->Items.reserve(4);
  Row->Items.push_back(Item);
}
// Follows nkRow nodes with exactly one item down to that item.
inline TMathNode* UnwrapRow(TMathNode* Node) {
  while (Node != nullptr && Node->Kind == nkRow && Node->Items.size() == 1) Node = Node->Items[0];
  return Node;
}
inline const TMathNode* UnwrapRow(const TMathNode* Node) { return UnwrapRow(const_cast<TMathNode*>(Node)); }

// 0 for display and text, 1 for script, 2 for scriptscript.
inline int32_t ScriptLevel(TMathStyle Style) { return Style == msScript ? 1 : Style == msScriptScript ? 2 : 0; }
// The style of a script attached in Style.
inline TMathStyle ScriptStyleOf(TMathStyle Style) { return ScriptLevel(Style) < 1 ? msScript : msScriptScript; }
// The style of a numerator or denominator set in Style.
inline TMathStyle FractionPartStyle(TMathStyle Style) {
  return Style == msDisplay ? msText : Style == msText ? msScript : msScriptScript;
}
// msDisplay for a display formula, msText for an inline one.
inline TMathStyle StyleOfDisplayMode(bool DisplayMode) { return DisplayMode ? msDisplay : msText; }
