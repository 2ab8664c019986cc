#pragma once
// The LaTeX math parser: one formula (UTF-16 text) into a tree owned by the
// parser's context. A hand-written recursive-descent parser over a fixed
// grammar; it expands no macros and reads no packages. Its operations are
// spread over several files: the frame (LatexParserCore.cpp), rows, scripts
// and operators (LatexExpressions.cpp), text, spacing, colours and delimiters
// (LatexText.cpp), the atom dispatcher (LatexCommands.cpp) and alphabets
// (LatexAlphabets.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mathconv/MathModel.h"

// One LaTeX token. Text: the command name without backslash (tkCommand), the
// one UTF-16 unit (tkChar), the character itself for the grouping, script and
// alignment tokens, empty for tkEnd. Pos: 1-based position of its first unit.
struct TToken {
  TTokenKind Kind = tkEnd;
  std::u16string Text;
  int32_t Pos = 0;
};

// Family, bold and italic of a text run inside a formula.
struct TTextFontState {
  TTextFontFamily Family = tffRoman;
  bool Bold = false;
  bool Italic = false;
};

// Where a row aligns at a relation: the index of the alignable relation (0 or
// more), -2 when the row holds a relation that cannot serve (or opens with
// "["), -1 when it holds none. A null node gives -1.
int32_t RelationColumn(const TMathNode* Node);

class TLatexParser : public TMathContext {
 public:
  // Checks the input (length, control characters, surrogates) and finds the
  // outer math delimiters; raises ELatexMTEFError for a text it refuses.
  // Diagnostics may be null: then every diagnostic is an error.
  TLatexParser(const std::u16string& ASource, const TMathConversionLimits& ALimits,
               TDiagnosticCollector* Diagnostics);

  // The root of the formula. Called once.
  TMathNode* Parse();

 protected:
  // What ends an expression (see ParseExpression).
  enum TTerminator { ttNone, ttBrace, ttBracket, ttParen, ttRight, ttOf, ttEquation, ttSubstack, ttMatrix };

  struct TExpressionResult {
    TMathNode* Row = nullptr;
    int32_t EndColor = -1;      // the colour switch active at the end
    bool StyleChanged = false;  // a style switch occurred
    TMathStyle EndStyle = msDisplay;
  };

  // ---- frame: tokens, failures, rows, sub-parses, raw readers ----
  void NextToken();
  [[noreturn]] void Fail(const std::u16string& Message, TMathConversionErrorKind Kind) const;
  [[noreturn]] void FailAt(const std::u16string& Message, TMathConversionErrorKind Kind, int32_t Position) const;
  // Name is a literal: its length is known without a scan.
  template <size_t N>
  bool IsCommand(const char16_t (&Name)[N]) const {
    return FToken.Kind == tkCommand && FToken.Text == std::u16string_view(Name, N - 1);
  }
  bool IsChar(char16_t Ch) const;
  bool MatchMarker(const std::u16string& Literal);
  void AppendToRow(TMathNode* Row, TMathNode* Item);
  TMathNode* ParseSubstring(const std::u16string& Text, TMathStyle Style, int32_t Position);
  TMathNode* ParseTensorIndices(const std::u16string& Text, TMathNode* Base, int32_t Position, TMathStyle Style,
                                bool Pre);
  void ReadBracedRaw(std::u16string& Text);
  void ReadOptionalRaw(std::u16string& Text);
  bool IsPlainTextGroup();
  int32_t FindTopLevelBar();
  void ParseOperatorName(TMathStyle Style, TMathNode*& Node, std::u16string& Text);
  void ReadTextArgument(std::u16string& Text);
  void NormalizeAccentChains(TMathNode* Node, int32_t Inherited);
  TMathStyle TopStyle() const { return StyleOfDisplayMode(DisplayMode); }
  // A new node in Style; a red literal-text node holding Text.
  TMathNode* NewSymbol(char16_t Code, TMathStyle Style);
  TMathNode* NewText(const std::u16string& Text, TMathStyle Style);
  TMathNode* NewRedLiteral(const std::u16string& Text, TMathStyle Style);

  // ---- expressions, scripts and operators ----
  TMathNode* ParseExpression(TMathStyle Style, TTerminator Terminator, bool AllowInfix);
  TExpressionResult ParseExpressionEx(TMathStyle Style, TTerminator Terminator, bool AllowInfix);
  TMathNode* ParseScripts(TMathNode* Base, TMathStyle S);
  // A script's argument: primes that open a braced script stand for \prime.
  TMathNode* ParseScriptArgument(TMathStyle Style);
  void ParseOperatorBody(TMathNode*& Node, TMathStyle& Style, bool& StyleChanged);
  bool CanStartOperand() const;
  bool HasParenthesizedBody();
  bool HasInfixAhead(TTerminator Terminator);

  // ---- text, spacing, colour and delimiters ----
  void ReadPlainText(TMathStyle Style, bool OperatorNameMode, std::u16string& Text, TMathNode*& Row);
  char16_t ParseDelimiter(std::u16string& Literal);
  TMathNode* NewDelimiterNode(char16_t Code, const std::u16string& Literal, TMathStyle Style);
  TMathNode* WrapInDelimiters(char16_t LeftCode, char16_t RightCode, TMathStyle Style, TMathNode* Body,
                              const std::u16string& RightLiteral, const std::u16string& LeftLiteral);
  TMathNode* ParseArgument(TMathStyle Style);
  void ApplyColor(TMathNode* Node, int32_t Color);
  TMathNode* ParseSpacing(const std::u16string& DimensionText, TMathStyle Style, int32_t Position);
  void ReadDimension(bool AllowInfinite, std::u16string& Text);
  void ReadGlue(int32_t Position, std::u16string& Text);
  TMathNode* ParseTextRun(const std::u16string& Text, TMathStyle Style, TTextFontState FontState,
                          bool ScalesWithStyle, int32_t Position);
  TMathNode* ParseTextInCurrentFont(const std::u16string& Text, TMathStyle Style, bool ScalesWithStyle,
                                    int32_t Position);
  static bool IsTextFaceCommand(const std::u16string& Name);
  static void ApplyTextFaceCommand(const std::u16string& Name, TTextFontState& FontState);
  TSymbolStyle TextFontToAlphabet(const TTextFontState& FontState, int32_t Position);
  void ReadTextCell(std::u16string& Text);
  TMathNode* ParseBoxedCells(const std::u16string& Text, int32_t Position);
  int32_t ParseColor();
  void ReadOptionalParameter(std::u16string& Text);

  // ---- matrices and environments ----
  // The column letters, rules and inserted texts one column format
  // defines; boundary k lies after the first k columns.
  struct TColumnSpec {
    int32_t Count = 0;
    std::u16string Letters;
    std::u16string Rules = std::u16string(256, u'\0');
    std::vector<std::u16string> Inserted = std::vector<std::u16string>(256);
    // Boundaries whose repeated rule was reported already (one report each).
    std::vector<bool> RepeatedRule = std::vector<bool>(256);
  };
  TMathNode* ParseEnvironment(TMathStyle Style, bool Bordered);
  void ParseColumnSpec(const std::u16string& Spec, int32_t Depth, TColumnSpec& Columns, int32_t Position);
  TMathNode* CopyInsertedMaterial(const TMathNode* Node);

  // ---- atoms and alphabets ----
  TMathNode* ParseAtom(TMathStyle Style);
  TMathNode* ParseCharacter(TMathStyle Style);
  TMathNode* ParseCommand(TMathStyle Style);
  // The command families of the dispatcher: each handler gets the command's
  // name as written and position (the token after the name is current) and
  // returns the atom, or null when its row does not apply after all.
  using TAtomHandler = TMathNode* (*)(TLatexParser& P, TMathStyle Style, const std::u16string& Name,
                                      int32_t Position);
  struct TAtomRow {
    std::u16string_view Name;
    TAtomHandler Handler;
  };
  struct TCommandAtoms;  // LatexCommands.cpp
  struct TLayoutAtoms;   // LatexLayout.cpp: fractions, radicals, fences, decorations, boxes, stacks ...
  // The layout rows of the dispatcher's vocabulary.
  static const std::vector<TAtomRow>& LayoutAtomRows();
  void ApplyAlphabet(TMathNode* Node, TSymbolStyle Alphabet, bool AnyCharacter, int32_t Position);
  void ApplyBoldSymbol(TMathNode* Node, int32_t Position);
  TMathStyle ReadMathStyleOption(TMathStyle Default, int32_t Position);
  TMathNode* ParseGeneralizedFraction(TMathStyle Style, const std::u16string& Name, int32_t Position);
  TMathNode* PhantomAdvance(const std::u16string& Argument, const std::u16string& Name, TMathStyle Style);
  TMathNode* ParseMathChoice(TMathStyle Style, int32_t Position);

  // ---- state ----
  std::u16string FSource;          // the text being parsed (a substring during a sub-parse)
  int32_t FPos = 1;                // 1-based position of the next unread unit
  int32_t FEnd = 0;                // last unit of the formula (inside the outer delimiters)
  int32_t FLeftDepth = 0;          // nesting of \left ... \right
  int32_t FActiveColor = -1;       // colour switch of the current group, -1 none
  TToken FToken;                   // the current token
  bool FMayHaveInfix = false;      // the text names an infix fraction command
  int64_t FColumnWork = 0;         // work of the array column grammar
  int64_t FInsertedTextWork = 0;   // work of inserted column text
  TMathStyle FTextMathStyle = msText;
  TTextFontState FTextFontState;
  bool FOperatorLabel = false;     // parsing the argument of an operator name with scripts
  bool FLeadingPrimes = false;     // at the primes that open a braced script
  std::vector<TMathNode*> FOperatorLetters;  // letters collected while FOperatorLabel holds
  int32_t FDiracSeparatorPos = 0;  // position of the bar of a bra-ket argument
  // An old font switch (\rm, \bf ...) of the current group and where it was given.
  TSymbolStyle FFontSwitch = ssDefault;
  int32_t FFontSwitchPos = 0;
  // Answers of the parenthesised-body look-ahead by the position of the "(":
  // one scan answers every "(" it passes at its own level, so a formula of
  // many unbalanced parentheses is scanned once, not once per operator.
  std::unordered_map<int32_t, bool> FParenAnswers;

  // The scanning state a sub-parse replaces and puts back on every path.
  struct TScanState {
    std::u16string Source;
    TToken Token;
    int32_t Pos, End, LeftDepth, ActiveColor, DiracSeparatorPos;
    bool MayHaveInfix;
    std::unordered_map<int32_t, bool> ParenAnswers;
  };
  TScanState SaveScan();
  void RestoreScan(TScanState& Saved);
  // Runs Body on Text as the source (position 1, no \left open, one more
  // nesting level) and puts the caller's scanning state back on every path.
  // Diagnostics and errors raised meanwhile are moved to Position, so that
  // they point into the caller's text.
  void RunOnSource(const std::u16string& Text, bool MayHaveInfix, int32_t Position,
                   const std::function<void()>& Body);
  // Sets SourcePosition := Position on the diagnostics added since FromIndex.
  void RemapDiagnostics(size_t FromIndex, int32_t Position);
  size_t DiagnosticCount() const;

  // A look-ahead that leaves token and position as they were.
  struct TTokenMark {
    TToken Token;
    int32_t Pos;
  };
  TTokenMark Mark() const { return TTokenMark{FToken, FPos}; }
  void Reset(const TTokenMark& M) {
    FToken = M.Token;
    FPos = M.Pos;
  }

  char16_t Unit(int32_t Position) const { return FSource[static_cast<size_t>(Position - 1)]; }
};
