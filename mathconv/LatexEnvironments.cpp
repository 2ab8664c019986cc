// \begin{name} ... \end{name} and \bordermatrix: the environment table, the
// column-format grammar with its depth and work budget, the row and
// cell loop, padding, spanning cells and inserted column material,
// relation-aligned piles and the equation environments.
#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"

using namespace latexparser;

namespace {

// At most 255 rows are ever stored, so a rule index equal to the current row count still fits the
// 256 slots of TEnvironmentState::RowRules. Raise the limit and that string grows with it, since
// its size is derived from this constant.
constexpr int32_t MaxMatrixRows = 255;
constexpr int32_t MaxMatrixColumns = 255;
// 127 pairs make 254 columns, the largest pair count that still fits in MaxMatrixColumns.
constexpr int32_t MaxAlignmentPairs = 127;
// The column grammar's diagnostics name the piece they are about; a piece
// longer than this (a width, a declaration, a control word) is cut, so that
// many diagnostics cost memory in proportion to their count, not to the
// input times the repetitions.
constexpr size_t MaxColumnPieceUnits = 64;

// The kind decides the path through ParseEnvironment: ekDocument is refused, ekEquation returns
// its body before any row is read, and ekPile starts as a one-column stack that an alignment mark,
// a special row or a horizontal rule turns into a matrix.
enum TEnvironmentKind { ekMatrix, ekPile, ekEquation, ekDocument };

enum TEnvironmentFlag : uint32_t {
  efNone = 0,
  efSmall = 1 << 0,          // script-size cells, not on the centre line
  efSmallDelimited = 1 << 1,  // a delimited small form
  efCases = 1 << 2,          // two columns; starred: the second cell is text
  efArray = 1 << 3,          // column format, valign markers
  efSubarray = 1 << 4,       // column format in script size
  efMultiline = 1 << 5,      // "latex.multiline-layout"
  efMultilineUnstarred = 1 << 6,  // the same, only without a star
  efSideGathered = 1 << 7,
  efAlignment = 1 << 8,      // padding and pile conversion
  // Keeps the padding that efAlignment brings but rules out the pile, so such an environment
  // always ends as a matrix.
  efNoConversion = 1 << 9,
  efPairCount = 1 << 10,     // a braced pair count follows
  efPositionOption = 1 << 11,  // an optional position argument
  efStarredPosition = 1 << 12,  // a position argument when starred
  efFirstRowColumns = 1 << 13,
};

struct TEnvironmentRow {
  std::u16string_view Name;
  TEnvironmentKind Kind;
  TMathStyle CellStyle;
  int32_t Alignment;  // 1 left, 2 centre, 3 right
  // Zero means no delimiter on that side. When both are zero no fence node is built at all.
  char16_t Left, Right;
  int32_t Columns;  // declared columns; 0 = from the first row
  uint32_t Flags;
};

constexpr uint32_t MatrixFamily = efStarredPosition | efFirstRowColumns;
constexpr uint32_t SmallFamily = efSmall | efSmallDelimited | efStarredPosition | efFirstRowColumns;
constexpr uint32_t AlignFamily = efAlignment | efFirstRowColumns;

// Names stand here without a star, because the lookup uses the base name; what a star changes is
// expressed by flags. The row found is pointed to, not copied, for the whole parse.
constexpr TEnvironmentRow Environments[] = {
    {u"matrix", ekMatrix, msText, 2, 0, 0, 0, MatrixFamily},
    {u"pmatrix", ekMatrix, msText, 2, u'(', u')', 0, MatrixFamily},
    {u"bmatrix", ekMatrix, msText, 2, u'[', u']', 0, MatrixFamily},
    {u"Bmatrix", ekMatrix, msText, 2, u'{', u'}', 0, MatrixFamily},
    {u"vmatrix", ekMatrix, msText, 2, u'|', u'|', 0, MatrixFamily},
    {u"Vmatrix", ekMatrix, msText, 2, 0x2016, 0x2016, 0, MatrixFamily},
    {u"smallmatrix", ekMatrix, msScript, 2, 0, 0, 0, efSmall | efStarredPosition | efFirstRowColumns},
    {u"psmallmatrix", ekMatrix, msScript, 2, u'(', u')', 0, SmallFamily},
    {u"bsmallmatrix", ekMatrix, msScript, 2, u'[', u']', 0, SmallFamily},
    {u"Bsmallmatrix", ekMatrix, msScript, 2, u'{', u'}', 0, SmallFamily},
    {u"vsmallmatrix", ekMatrix, msScript, 2, u'|', u'|', 0, SmallFamily},
    {u"Vsmallmatrix", ekMatrix, msScript, 2, 0x2016, 0x2016, 0, SmallFamily},
    {u"cases", ekMatrix, msText, 1, u'{', 0, 2, efCases},
    {u"dcases", ekMatrix, msDisplay, 1, u'{', 0, 2, efCases},
    {u"rcases", ekMatrix, msText, 1, 0, u'}', 2, efCases},
    {u"drcases", ekMatrix, msDisplay, 1, 0, u'}', 2, efCases},
    {u"array", ekMatrix, msText, 2, 0, 0, 0, efArray | efPositionOption},
    {u"subarray", ekMatrix, msScript, 2, 0, 0, 0, efSubarray},
    {u"gathered", ekPile, msDisplay, 2, 0, 0, 1, efPositionOption},
    {u"gather", ekPile, msDisplay, 2, 0, 0, 1, efMultilineUnstarred},
    {u"multline", ekPile, msDisplay, 2, 0, 0, 1, efMultiline},
    {u"multlined", ekPile, msDisplay, 2, 0, 0, 1, efMultiline | efPositionOption},
    {u"lgathered", ekMatrix, msDisplay, 1, 0, 0, 1, efSideGathered | efPositionOption},
    {u"rgathered", ekMatrix, msDisplay, 3, 0, 0, 1, efSideGathered | efPositionOption},
    {u"aligned", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily | efPositionOption},
    {u"align", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily},
    {u"split", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily},
    {u"eqnarray", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily},
    {u"flalign", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily | efNoConversion},
    {u"alignedat", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily | efPairCount | efPositionOption},
    {u"alignat", ekMatrix, msDisplay, 1, 0, 0, 0, AlignFamily | efPairCount},
    {u"equation", ekEquation, msDisplay, 0, 0, 0, 0, efNone},
    {u"displaymath", ekEquation, msDisplay, 0, 0, 0, 0, efNone},
    {u"math", ekEquation, msText, 0, 0, 0, 0, efNone},
    {u"document", ekDocument, msText, 0, 0, 0, 0, efNone},
};

// What an unknown environment is read as.
constexpr TEnvironmentRow UnknownEnvironment = {u"", ekMatrix, msText, 1, 0, 0, 0, efAlignment | efNoConversion};

// A column-modifier argument without its "%" comments (with their line ends).
std::u16string WithoutComments(const std::u16string& Text) {
  // Copies the text unit by unit and drops each comment up to and including its line end. For
  // "a%x" followed by a line end and "b" the result is "ab".
  std::u16string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t Ch = Text[I];
    // A backslash takes the next unit with it, so an escaped percent sign is copied and does not
    // start a comment.
    if (Ch == u'\\' && I + 1 < Text.size()) {
      Out.push_back(Ch);
      Out.push_back(Text[++I]);
    } else if (Ch == u'%') {
      // The loop's step passes over the line end itself.
      while (I < Text.size() && Text[I] != u'\r' && Text[I] != u'\n') ++I;
      // Of a CR LF pair only the CR would be passed by the loop's step; this moves to the LF first
      // so that neither is left in the output.
      if (I + 1 < Text.size() && Text[I] == u'\r' && Text[I + 1] == u'\n') ++I;
    } else {
      Out.push_back(Ch);
    }
  }
  return Out;
}

// Accepts ASCII digits only, so signs, blanks and an empty string give false; callers trim first.
// A number too large for int32_t fails through Ec. Value can be changed even when the result is
// false: "300" with Max 255 stores 300 and then returns false, so use it only after true.
bool ParseWholeNumber(const std::u16string& Text, int32_t Max, int32_t& Value) {
  std::string Ascii;
  for (const char16_t Ch : Text) {
    if (!IsAsciiDigit(Ch)) return false;
    Ascii.push_back(static_cast<char>(Ch));
  }
  const auto [End, Ec] = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), Value);
  return !Ascii.empty() && Ec == std::errc() && End == Ascii.data() + Ascii.size() && Value >= 0 && Value <= Max;
}

// What a cell of the grid is: an ordinary cell, a spanning cell, or one of
// the empty cells that follow a spanning cell.
enum TCellKind : uint8_t { ckOrdinary, ckSpanning, ckSpanPadding };

// Cells and Kinds run in parallel, one entry per grid column, until inserted material is woven in;
// from then on only Cells is kept up to date and Kinds must not be read.
struct TGridRow {
  std::vector<TMathNode*> Cells;
  std::vector<TCellKind> Kinds;
  // A spanning cell counts once here but fills several entries of Cells, so a row whose Written
  // equals the expected width has neither padding nor a real span.
  int32_t Written = 0;  // cells written in the source, before padding
  // Set only for intertext rows. The pile conversion tolerates these between aligned lines, while
  // other special rows prevent it.
  bool TextRow = false;
};

// The working state of one environment, kept off the stack: environments
// nest through their cells.
struct TEnvironmentState {
  std::u16string Name;  // as written, star included
  std::u16string Base;  // without the star
  bool Starred = false;
  const TEnvironmentRow* Row = nullptr;
  bool Unknown = false;
  TMathStyle CellStyle = msText;
  int32_t Alignment = 2;
  // Stays 0 until the first row sets it, unless the table or a column format has given a number.
  int32_t Declared = 0;
  bool Pile = false;
  // When set, rows may differ in width and are filled up to the widest one after the closing is
  // read. When clear, every stored row has exactly Declared cells.
  bool Padding = false;
  bool Conversion = false;
  bool CenterLine = true;
  std::u16string PositionOption;
  // Slot K is the rule above row K, and the slot after the last row is the rule below it: 0 none,
  // 1 solid, 2 dashed.
  std::u16string RowRules = std::u16string(MaxMatrixRows + 1, u'\0');
  std::vector<TGridRow> Rows;
};

}  // namespace

// ---- the column grammar ----

namespace {

// Piece cut to MaxColumnPieceUnits (never inside a surrogate pair), with an
// ellipsis where it was cut.
std::u16string ColumnPiece(std::u16string Piece) {
  if (Piece.size() <= MaxColumnPieceUnits) return Piece;
  // One unit is reserved for the ellipsis, so 63 units plus the ellipsis make 64. If the 63rd is
  // the first half of a surrogate pair it goes too, and the result has 63 units.
  size_t Keep = MaxColumnPieceUnits - 1;
  if (Piece[Keep - 1] >= 0xD800 && Piece[Keep - 1] <= 0xDBFF) --Keep;
  Piece.resize(Keep);
  Piece += u'\u2026';
  return Piece;
}

}  // namespace

// Reads the format left to right and appends to Columns, so the caller passes a fresh object and a
// repetition simply calls this again on the same one. The current Count is also the index of the
// boundary being described: "|l*{2}{c}|" gives the letters "lcc" and rules at boundaries 0 and 3.
void TLatexParser::ParseColumnSpec(const std::u16string& Spec, int32_t Depth, TColumnSpec& Columns,
                                   int32_t Position) {
  // Outside callers start at depth 1 and only a repetition goes deeper, so this bounds the
  // recursion of nested "*" bodies.
  if (Depth > FLimits.MaxDepth) Fail(u"Column grammar depth exceeded", meResourceLimit);
  // The braces widen the limits before the multiplication, so it is done in 64 bits. FColumnWork
  // belongs to the parser, so all formats of a formula, including those of spanning cells, draw on
  // the same budget.
  const int64_t Budget = int64_t{FLimits.MaxNodes} * 8 + int64_t{FLimits.MaxInputChars};
  const auto Charge = [&](int64_t Units) {
    if (FColumnWork + Units > Budget) Fail(u"Column grammar work limit exceeded", meResourceLimit);
    FColumnWork += Units;
  };
  // The extra unit makes an empty text cost something. Without it nested repetitions of an empty
  // body would multiply calls without ever reaching the budget.
  Charge(static_cast<int64_t>(Spec.size()) + 1);
  const size_t Length = Spec.size();
  size_t I = 0;
  const auto SkipBlanks = [&]() {
    while (I < Length) {
      // Every unit up to and including the space counts as blank. A comment stops at its line end,
      // which the next turn then takes as a blank.
      if (Spec[I] <= u' ') {
        ++I;
      } else if (Spec[I] == u'%') {
        while (I < Length && Spec[I] != u'\r' && Spec[I] != u'\n') ++I;
      } else {
        break;
      }
    }
  };
  const auto Argument = [&]() {
    SkipBlanks();
    if (I >= Length || Spec[I] != u'{') Fail(u"Missing column modifier argument", meSyntax);
    const size_t Start = ++I;
    int32_t Level = 1;
    for (;;) {
      // Tested on each turn, because a skipped comment can run to the end of the text.
      if (I >= Length) Fail(u"Unclosed column modifier argument", meSyntax);
      const char16_t Ch = Spec[I];
      // The escaped unit is passed over unseen, so an escaped brace does not change Level.
      if (Ch == u'\\') {
        if (I + 1 >= Length) Fail(u"Trailing backslash in column modifier", meSyntax);
        I += 2;
      } else if (Ch == u'%') {
        while (I < Length && Spec[I] != u'\r' && Spec[I] != u'\n') ++I;
      } else {
        if (Ch == u'{') ++Level;
        if (Ch == u'}' && --Level == 0) break;
        ++I;
      }
    }
    return Spec.substr(Start, I++ - Start);
  };
  const auto AddColumn = [&](char16_t Letter) {
    // Count is used as an index into Rules, RepeatedRule and Inserted, and this check keeps it at
    // 255 or below, so each of them needs 256 entries.
    if (Columns.Count >= MaxMatrixColumns) Fail(u"Too many matrix columns", meResourceLimit);
    ++Columns.Count;
    Columns.Letters.push_back(Letter);
  };
  const auto Rule = [&](char16_t Kind) {
    // Repetitions can meet the same boundary very often: one report per
    // boundary, naming the rule met and the one that replaces it.
    const size_t Boundary = static_cast<size_t>(Columns.Count);
    char16_t& At = Columns.Rules[Boundary];
    if (At != 0 && !Columns.RepeatedRule[Boundary]) {
      Columns.RepeatedRule[Boundary] = true;
      const auto Spelling = [](char16_t R) { return R == 2 ? u':' : u'|'; };
      Diagnose(mdSimplification, u"latex.array-double-rule", std::u16string{Spelling(At), Spelling(Kind)},
               u"Used one partition at this boundary", u"Repeated vertical lines", Position, -1);
    }
    // The last rule at a boundary wins: "|:" leaves 2, a dashed partition.
    At = Kind;
  };
  for (;;) {
    SkipBlanks();
    if (I >= Length) return;
    const char16_t Ch = Spec[I++];
    switch (Ch) {
      case u'l': case u'c': case u'r':
        AddColumn(Ch);
        break;
      case u'p': case u'm': case u'b': {
        // The width is read before the column is added, so a missing argument fails with Columns
        // unchanged.
        const std::u16string Width = Argument();
        AddColumn(u'l');
        Diagnose(mdSimplification, u"latex.array-paragraph-column", ColumnPiece(std::u16string(1, Ch) + u"{" + Width + u"}"),
                 u"Kept the cell as a left-aligned math cell", u"Paragraph width and vertical alignment", Position, -1);
        break;
      }
      case u'|': Rule(1); break;
      case u':': Rule(2); break;
      case u'@': case u'!': {
        const std::u16string Text = Argument();
        std::u16string& Inserted = Columns.Inserted[static_cast<size_t>(Columns.Count)];
        // The text already collected is charged again with each addition, because repetitions can
        // pile material up at one boundary. For "*{3}{@{x}}" the three additions cost 2, 4 and 6
        // units.
        Charge(static_cast<int64_t>(Inserted.size()) + static_cast<int64_t>(Text.size()) + 1);
        // The space keeps a control word at the end of one piece from fusing with a letter that
        // begins the next.
        Inserted += u" " + Text;
        Diagnose(mdSimplification, u"latex.array-intercolumn", ColumnPiece(std::u16string(1, Ch) + u"{" + Text + u"}"),
                 u"Preserved the inserted mathematics in a separate column", u"Intercolumn spacing and alignment",
                 Position, -1);
        break;
      }
      case u'>': case u'<': {
        const std::u16string Text = Argument();
        // An argument of nothing but blanks and comments loses nothing, so it passes without a
        // report.
        if (!Trim(WithoutComments(Text)).empty())
          Diagnose(mdLoss, u"latex.array-declaration", ColumnPiece(std::u16string(1, Ch) + u"{" + Text + u"}"),
                   u"Kept cells without executing the column declaration",
                   u"Possible visible prefix/suffix content and column formatting", Position, -1);
        break;
      }
      case u'*': {
        int32_t Count = 0;
        // The count may be 0 to 255. Zero is valid and adds no columns, but the body after it is
        // still read so that parsing resumes behind it.
        if (!ParseWholeNumber(Trim(WithoutComments(Argument())), MaxMatrixColumns, Count))
          Fail(u"Invalid column repetition", meSyntax);
        const std::u16string Repeated = Argument();
        // Each pass continues at the boundary the previous one reached, and each is charged
        // separately. "*{2}{c|}" gives the letters "cc" with rules at boundaries 1 and 2.
        for (int32_t K = 0; K < Count; ++K) ParseColumnSpec(Repeated, Depth + 1, Columns, Position);
        break;
      }
      case u'\\': {
        // A control word is one modifier, as is a control symbol.
        size_t End = I;
        // A run of letters or one single other unit belongs to the backslash. A backslash at the
        // very end of the format matches neither branch and is reported alone.
        if (End < Length && IsAsciiLetter(Spec[End])) {
          while (End < Length && IsAsciiLetter(Spec[End])) ++End;
        } else if (End < Length) {
          ++End;
        }
        Diagnose(mdSimplification, u"latex.array-modifier", ColumnPiece(Spec.substr(I - 1, End - I + 1)),
                 u"Kept ordinary cell alignment", u"Unknown column-format punctuation", Position, -1);
        I = End;
        break;
      }
      default:
        if (IsAsciiLetter(Ch)) {
          AddColumn(u'l');
          Diagnose(mdSimplification, u"latex.array-column", std::u16string(1, Ch),
                   u"Used one ordinary left-aligned column", u"Custom column type and metrics", Position, -1);
          // Every braced group after an unknown column letter is taken as its parameter, otherwise
          // its contents would be read as further columns. "D{.}{.}{2}" adds one left column and
          // reports three arguments.
          for (;;) {
            const size_t Before = I;
            SkipBlanks();
            if (I >= Length || Spec[I] != u'{') {
              I = Before;
              break;
            }
            const std::u16string Text = Argument();
            if (!Trim(WithoutComments(Text)).empty())
              Diagnose(mdLoss, u"latex.array-column-argument", ColumnPiece(Text),
                       u"Kept cell mathematics; did not execute the custom column parameter",
                       u"Unknown parameter semantics", Position, -1);
          }
        } else {
          Diagnose(mdSimplification, u"latex.array-modifier", std::u16string(1, Ch), u"Kept ordinary cell alignment",
                   u"Unknown column-format punctuation", Position, -1);
        }
        break;
    }
  }
}

// ---- inserted material ----

TMathNode* TLatexParser::CopyInsertedMaterial(const TMathNode* Node) {
  // Builds a deep copy, so that each row owns its nodes for material that was parsed only once. A
  // new field of TMathNode has to be copied here as well, or it will differ between the first row
  // and the later ones.
  if (Node == nullptr) return nullptr;
  TMathLevelGuard Level(*this);
  TMathNode* Copy = NewNode(Node->Kind, Node->MathStyle);
  if (Node->Kind == nkText) {
    // Text is charged separately because one node can hold any length of it. The counter belongs
    // to the parser, so all copies together may hold at most twice MaxOutputChars.
    const int64_t Budget = int64_t{FLimits.MaxOutputChars} * 2;
    if (FInsertedTextWork + static_cast<int64_t>(Node->Text.size()) > Budget)
      Fail(u"Inserted text work limit exceeded", meResourceLimit);
    FInsertedTextWork += static_cast<int64_t>(Node->Text.size());
  }
  Copy->Text = Node->Text;
  Copy->Code = Node->Code;
  Copy->Code2 = Node->Code2;
  Copy->Style = Node->Style;
  Copy->Param = Node->Param;
  Copy->Rows = Node->Rows;
  Copy->Cols = Node->Cols;
  Copy->Span = Node->Span;
  Copy->Color = Node->Color;
  Copy->RowRules = Node->RowRules;
  Copy->ColRules = Node->ColRules;
  Copy->MatrixCenterLine = Node->MatrixCenterLine;
  Copy->FenceAlignment = Node->FenceAlignment;
  Copy->LimitsAboveBelow = Node->LimitsAboveBelow;
  Copy->ExplicitLimitPlacement = Node->ExplicitLimitPlacement;
  Copy->IsNull = Node->IsNull;
  Copy->DiracSeparator = Node->DiracSeparator;
  // FOperatorLetters recognises nodes by address, so a copy of a listed node must be listed itself
  // to be treated like its source.
  if (std::find(FOperatorLetters.begin(), FOperatorLetters.end(), Node) != FOperatorLetters.end())
    FOperatorLetters.push_back(Copy);
  // The child links are followed recursively; copying the pointers instead would make two rows
  // share a subtree.
  Copy->A = CopyInsertedMaterial(Node->A);
  Copy->B = CopyInsertedMaterial(Node->B);
  Copy->C = CopyInsertedMaterial(Node->C);
  Copy->OperatorBody = CopyInsertedMaterial(Node->OperatorBody);
  for (const TMathNode* Item : Node->Items) Copy->Items.push_back(CopyInsertedMaterial(Item));
  return Copy;
}

// ---- environments ----

TMathNode* TLatexParser::ParseEnvironment(TMathStyle Style, bool Bordered) {
  // Every report and substring parse below uses this start position, since the tokens move on
  // while the body is read. The steps run in order: name and options, column format, rows,
  // closing, padding, spans and inserted material, then pile or matrix. Each relies on the results
  // of the one before.
  const int32_t P = FToken.Pos;
  auto State = std::make_unique<TEnvironmentState>();
  TEnvironmentState& E = *State;
  auto Columns = std::make_unique<TColumnSpec>();
  const auto Report = [&](const char16_t* Code, const std::u16string& Encountered, const std::u16string& Action,
                          const char16_t* Lost, TMathDiagnosticSeverity Severity = mdSimplification) {
    Diagnose(Severity, Code, Encountered, Action, Lost, P, -1);
  };

  // 1. Name and options.
  if (Bordered) {
    if (FToken.Kind != tkOpen) Fail(u"Expected a bordered matrix argument", meSyntax);
    NextToken();
    E.Name = u"matrix";
  } else {
    ReadTextArgument(E.Name);
  }
  E.Base = E.Name;
  // Only the base loses the star. Name keeps it, because the closing name must match exactly what
  // was opened.
  if (!E.Base.empty() && E.Base.back() == u'*') {
    E.Starred = true;
    E.Base.pop_back();
  }
  // Renaming the base gives it the subarray row of the table, while Name still has the spelling
  // that its end must repeat.
  if (E.Base == u"crampedsubarray") {
    Report(u"latex.cramped-subarray", E.Name, u"Kept script-size rows and column alignment", u"Cramped vertical metrics");
    E.Base = u"subarray";
  }
  E.Row = FindByName<Environments>(E.Base);
  if (E.Row == nullptr) {
    E.Row = &UnknownEnvironment;
    E.Unknown = true;
  }
  const TEnvironmentRow& R = *E.Row;
  if (R.Kind == ekDocument) Fail(u"Documents are outside the formula grammar", meUnsupported);

  // The body is a single expression with no cells, so its node is returned as it is and none of
  // the grid state is used.
  if (R.Kind == ekEquation) {
    TMathNode* Content = ParseExpression(R.CellStyle, ttEquation, true);
    if (!IsCommand(u"end")) Fail(u"Missing equation end", meSyntax);
    NextToken();
    std::u16string EndName;
    ReadTextArgument(EndName);
    if (EndName != E.Name) Fail(u"Mismatched equation end", meSyntax);
    return Content;
  }

  // The option must be read before the column format and the cells, or its bracket would become
  // part of the first cell.
  if ((R.Flags & efPositionOption) != 0 || (E.Starred && (R.Flags & efStarredPosition) != 0))
    ReadOptionalParameter(E.PositionOption);
  // This environment takes a second optional argument, the width, after the position that was just
  // read.
  if (E.Base == u"multlined") {
    std::u16string Width;
    ReadOptionalParameter(Width);
    if (!Width.empty()) Report(u"latex.multlined-option", Width, u"Used default multiline metrics", u"Explicit width/position");
  }

  // 2. The environment table.
  E.CellStyle = R.CellStyle;
  E.Alignment = R.Alignment;
  E.Declared = R.Columns;
  E.Pile = R.Kind == ekPile;
  E.Padding = (R.Flags & efAlignment) != 0;
  E.Conversion = (R.Flags & efAlignment) != 0 && (R.Flags & efNoConversion) == 0;
  if ((R.Flags & efSmall) != 0) {
    E.CenterLine = false;
    Report(u"latex.smallmatrix-spacing", E.Name,
           (R.Flags & efSmallDelimited) != 0 ? u"Kept delimiters and script-size cells" : u"Kept script-size cells in a matrix",
           u"Reduced intercell spacing");
  }
  if ((R.Flags & efMultiline) != 0 || ((R.Flags & efMultilineUnstarred) != 0 && !E.Starred))
    Report(u"latex.multiline-layout", E.Name, u"Kept all lines centered", u"Numbering and per-line horizontal alignment");
  if ((R.Flags & efSideGathered) != 0)
    Report(u"latex.side-gathered-layout", E.Name, u"Kept display-style rows and horizontal alignment",
           u"Environment-specific spacing");
  if (E.Unknown)
    Report(u"latex.unknown-environment", E.Name, u"Read the balanced body as mathematical cells",
           u"Unknown environment semantics", mdLoss);
  // The count is only checked; the columns still come from the written cells. It decides about
  // conversion, which handles a single pair: {1} leaves it on, {2} turns it off, and {0}, {128} or
  // a non-number turn it off with a report.
  if ((R.Flags & efPairCount) != 0) {
    std::u16string Raw;
    ReadBracedRaw(Raw);
    int32_t Pairs = 0;
    if (!ParseWholeNumber(Trim(Raw), MaxAlignmentPairs, Pairs) || Pairs < 1) {
      Report(u"latex.alignment-pairs", Raw, u"Inferred columns from the written cells", u"Unsupported declared pair count");
      E.Conversion = false;
    } else if (Pairs != 1) {
      E.Conversion = false;
    }
  }
  // For starred matrices the option is a column alignment, so "r" gives 3. Everywhere else a
  // non-empty option is a vertical position, which is reported and has no effect.
  if (E.Starred && E.Base.find(u"matrix") != std::u16string::npos) {
    if (!E.PositionOption.empty()) {
      if (E.PositionOption == u"l") {
        E.Alignment = 1;
      } else if (E.PositionOption == u"r") {
        E.Alignment = 3;
      } else if (E.PositionOption == u"c") {
        E.Alignment = 2;
      } else {
        E.Alignment = 1;
        Report(u"latex.matrix-option", E.PositionOption, u"Aligned all columns to the left",
               u"Unknown matrix alignment option");
      }
    }
  } else if (!E.PositionOption.empty()) {
    Report(u"latex.environment-position", E.PositionOption, u"Used the native default vertical alignment",
           u"Explicit environment baseline");
  }

  // 3. Column format.
  const bool HasSpec = (R.Flags & (efArray | efSubarray)) != 0;
  if (HasSpec) {
    std::u16string Spec;
    ReadBracedRaw(Spec);
    if ((R.Flags & efArray) != 0) {
      // The marker stands directly after the column format, so it is tried before any cell is
      // parsed. The first two forms clear CenterLine; the result of the last is ignored because
      // CenterLine is already true.
      if (MatchMarker(u"\\def\\QuorvaneMatrixValign{4}") || MatchMarker(u"\\iffalse Quorvane matrix-valign=4\\fi ")) {
        E.CenterLine = false;
      } else {
        MatchMarker(u"\\iffalse Quorvane matrix-valign=1\\fi ");
      }
    }
    ParseColumnSpec(Spec, 1, *Columns, P);
    if ((R.Flags & efSubarray) != 0) E.CenterLine = false;
    // One left column stands in for an empty format, which also keeps Letters non-empty for the
    // alignment choice below. Padding is set so that wider rows are accepted without a width
    // report.
    if (Columns->Count == 0) {
      Columns->Count = 1;
      Columns->Letters = u"l";
      E.Alignment = 1;
      E.Padding = true;
      Report(u"latex.empty-columns", Spec, u"Inferred left-aligned columns from the content", u"Empty column specification");
    } else if ((R.Flags & efSubarray) != 0 && Columns->Count != 1) {
      E.Padding = true;
      E.Alignment = 1;
      Report(u"latex.subarray-columns", Spec, u"Kept all script-size cells in an array", u"Single-column subarray layout");
    }
    const std::u16string& Letters = Columns->Letters;
    // A format of only "c" assigns nothing and keeps the value set before: 2 from the table, or 1
    // for a subarray with several columns.
    if (std::all_of(Letters.begin(), Letters.end(), [&](char16_t L) { return L == Letters[0]; })) {
      if (Letters[0] == u'l') E.Alignment = 1;
      if (Letters[0] == u'r') E.Alignment = 3;
    } else {
      static constexpr char16_t Order[] = {u'l', u'c', u'r'};
      int32_t Counts[3] = {0, 0, 0};
      for (const char16_t L : Letters)
        for (int32_t K = 0; K < 3; ++K)
          if (L == Order[K]) ++Counts[K];
      // A matrix node has one alignment for all columns, so the most frequent letter is taken. On
      // a tie the first column's letter wins if it is among the tied, otherwise the order l, c, r
      // decides. "rl" gives 3; "lrcrc" ties c and r, its first letter is not among them, and c
      // gives 2.
      const int32_t Most = *std::max_element(Counts, Counts + 3);
      int32_t Chosen = -1;
      for (int32_t K = 0; K < 3; ++K)
        if (Counts[K] == Most && Letters[0] == Order[K]) Chosen = K;
      for (int32_t K = 0; K < 3 && Chosen < 0; ++K)
        if (Counts[K] == Most) Chosen = K;
      E.Alignment = Chosen + 1;
      Report(u"latex.array-alignment", Spec, u"Used common column alignment " + std::u16string(1, Order[Chosen]),
             u"Different alignment of individual columns");
    }
    E.Declared = Columns->Count;
  }

  // 5. Rows and cells.
  const bool TextSecondCell = E.Starred && (R.Flags & efCases) != 0;
  // A bordered matrix ends at its closing brace, other environments at \end. The loop leaves only
  // when this holds, so the closing step can skip that token without testing it.
  const auto AtEnd = [&]() { return Bordered ? FToken.Kind == tkClose : IsCommand(u"end"); };
  const auto BecomeLeftMatrix = [&]() {
    E.Pile = false;
    E.Alignment = 1;
    E.Padding = true;
  };
  // Stores a row of one cell that is complete without a row separator. A stack becomes a
  // left-aligned matrix, and padding is switched on so that the single cell is filled up to the
  // width of the other rows.
  const auto SpecialRow = [&](TMathNode* Cell, bool TextRow) {
    if (static_cast<int32_t>(E.Rows.size()) >= MaxMatrixRows) Fail(u"Too many matrix rows", meResourceLimit);
    TGridRow Row;
    Row.Cells.push_back(Cell);
    Row.Kinds.push_back(ckOrdinary);
    Row.Written = 1;
    Row.TextRow = TextRow;
    E.Rows.push_back(std::move(Row));
    // If the special row comes first, the width starts at 1. The padding set next lets wider rows
    // follow without a width report.
    if (E.Declared == 0) E.Declared = 1;
    BecomeLeftMatrix();
  };
  TGridRow Current;
  for (;;) {
    if (IsCommand(u"hline") || IsCommand(u"hdashline") || IsCommand(u"cline") || IsCommand(u"cdashline")) {
      const std::u16string Command = FToken.Text;
      NextToken();
      if (Command == u"cline" || Command == u"cdashline") {
        std::u16string Range;
        ReadBracedRaw(Range);
        Report(u"latex.partial-row-rule", Command + u"{" + Range + u"}", u"Used a rule spanning all columns",
               u"Partial rule span");
      }
      // The number of finished rows is the index of the boundary reached: 0 before the first row,
      // and 1 for a rule after the first row separator. A second rule at the same place replaces
      // the first.
      char16_t& At = E.RowRules[E.Rows.size()];
      if (At != 0) Report(u"latex.array-double-row-rule", Command, u"Used one rule", u"Repeated horizontal rules");
      At = Command == u"hline" || Command == u"cline" ? 1 : 2;
      continue;
    }
    // A separator before the end thus adds no empty row. With no rows yet the test is skipped, so
    // an empty environment still gets one row with one empty cell.
    if (Current.Cells.empty() && !E.Rows.empty() && AtEnd()) break;
    // These commands are recognised only at the start of a row. Each stores a finished row and
    // goes back to the top without expecting a separator.
    if (Current.Cells.empty()) {
      if (IsCommand(u"intertext") || IsCommand(u"shortintertext")) {
        const std::u16string Command = FToken.Text;
        NextToken();
        std::u16string Raw;
        ReadBracedRaw(Raw);
        SpecialRow(ParseTextInCurrentFont(Raw, msText, false, P), true);
        Report(u"latex.intertext-layout", Command, u"Kept a separate text row",
               u"Shared alignment across the text and exact spacing");
        continue;
      }
      if (IsCommand(u"ArrowBetweenLines")) {
        NextToken();
        if (IsChar(u'*')) NextToken();
        std::u16string Symbol;
        ReadOptionalParameter(Symbol);
        if (Symbol.empty()) Symbol = u"\\Updownarrow";
        SpecialRow(ParseSubstring(Symbol, msDisplay, P), false);
        Report(u"latex.between-lines-arrow", u"ArrowBetweenLines", u"Kept the chosen symbol in a separate row",
               u"Original alignment column and spacing");
        continue;
      }
      if (IsCommand(u"shortvdotswithin")) {
        NextToken();
        if (IsChar(u'*')) NextToken();
        std::u16string Ignored;
        ReadBracedRaw(Ignored);
        SpecialRow(NewSymbol(0x22EE, msDisplay), false);
        Report(u"latex.short-vdots-layout", u"shortvdotswithin", u"Kept vertical dots in a separate row",
               u"Reference width, alignment column and compressed spacing");
        continue;
      }
    }
    TMathNode* Cell;
    // Only the second cell is read as text; further cells of the row are mathematics again.
    if (TextSecondCell && Current.Cells.size() == 1) {
      std::u16string Text;
      ReadTextCell(Text);
      Cell = ParseTextInCurrentFont(Text, E.CellStyle, true, P);
    } else {
      Cell = UnwrapRow(ParseExpression(E.CellStyle, ttMatrix, true));
    }
    Current.Cells.push_back(Cell);
    // Cells are marked here because padding and inserted material must later tell a span from an
    // ordinary group. The group itself stays in place until its format has been read.
    Current.Kinds.push_back(Cell != nullptr && Cell->Kind == nkGroup && Cell->Span > 0 ? ckSpanning : ckOrdinary);
    ++Current.Written;
    // Starts at 1 because the spanning cell fills the first column itself: a span of 3 adds two
    // blank cells. Later cells then land in their true grid column, and the width limit below
    // counts the blanks too.
    for (int32_t K = 1; Cell != nullptr && Cell->Kind == nkGroup && K < Cell->Span; ++K) {
      Current.Cells.push_back(NewNode(nkRow, E.CellStyle));
      Current.Kinds.push_back(ckSpanPadding);
    }
    if (static_cast<int32_t>(Current.Cells.size()) > MaxMatrixColumns) Fail(u"Too many matrix columns", meResourceLimit);
    if (FToken.Kind == tkAmpersand) {
      // A stack has one column, so the first alignment mark turns the environment into a matrix.
      // Rows already stored are padded later.
      if (E.Pile) {
        BecomeLeftMatrix();
        Report(u"latex.stack-columns", E.Name, u"Kept all cells in a left-aligned array", u"Single-column stack layout");
      }
      NextToken();
      continue;
    }
    const int32_t Cells = static_cast<int32_t>(Current.Cells.size());
    // Where neither table nor format gave a width, the first row sets it, and the blanks after a
    // span count towards it.
    if (E.Declared == 0) E.Declared = Cells;
    if (Bordered && Cells != E.Declared) Fail(u"Bordered matrix rows and labels must have the same width", meSyntax);
    // Setting Padding here also makes this report appear once, however many rows differ.
    if (!Bordered && Cells != E.Declared && !E.Padding) {
      Report(u"latex.matrix-width", u"Unequal row widths", u"Kept all cells and padded missing cells",
             u"Declared column count/alignment");
      E.Padding = true;
      E.Alignment = 1;
    }
    E.Rows.push_back(std::move(Current));
    // Moving takes the vectors but leaves Written at its old value, so the row must be replaced
    // before the next one is counted.
    Current = TGridRow();
    if (static_cast<int32_t>(E.Rows.size()) > MaxMatrixRows) Fail(u"Too many matrix rows", meResourceLimit);
    // These two may follow a row without a separator; the top of the loop then reads them as a row
    // of their own.
    if (IsCommand(u"ArrowBetweenLines") || IsCommand(u"shortvdotswithin")) continue;
    if (IsCommand(u"\\")) {
      NextToken();
      if (IsChar(u'*')) {
        NextToken();
        Report(u"latex.row-break-star", u"Starred row break", u"Kept the row boundary", u"Page-break suppression");
      }
      std::u16string Spacing;
      ReadOptionalParameter(Spacing);
      if (!Spacing.empty()) Report(u"latex.row-spacing", Spacing, u"Used default row spacing", u"Manual row spacing");
      continue;
    }
    if (IsCommand(u"cr")) {
      NextToken();
      continue;
    }
    if (AtEnd()) break;
    Fail(u"Expected a row separator or matrix end", meSyntax);
  }

  // 6. Closing.
  if (Bordered) {
    NextToken();
    if (E.Rows.size() < 2 || E.Declared < 2) Fail(u"A bordered matrix needs a header and a data block", meSyntax);
    // A rule written under the header row is kept; otherwise a solid one is added. The vertical
    // partition after the label column is always set.
    if (E.RowRules[1] == 0) E.RowRules[1] = 1;
    Columns->Rules[1] = 1;
    Report(u"latex.bordermatrix-layout", u"\\bordermatrix", u"Kept all labels and cells in one partitioned matrix",
           u"Parentheses around the data block only");
  } else {
    NextToken();
    std::u16string EndName;
    ReadTextArgument(EndName);
    // The star is part of the comparison, so align* closed by align fails.
    if (EndName != E.Name) Fail(u"Mismatched environment end", meSyntax);
  }
  int32_t Cols = E.Declared;
  // Fills every row with blank cells up to the widest one. After this step all rows have exactly
  // Cols cells, and the unchecked indexing below depends on that.
  if (E.Padding) {
    Cols = 0;
    for (const TGridRow& Row : E.Rows) Cols = std::max(Cols, static_cast<int32_t>(Row.Cells.size()));
    for (TGridRow& Row : E.Rows)
      while (static_cast<int32_t>(Row.Cells.size()) < Cols) {
        Row.Cells.push_back(NewNode(nkRow, E.CellStyle));
        Row.Kinds.push_back(ckOrdinary);
      }
  }
  const int32_t RowCount = static_cast<int32_t>(E.Rows.size());
  bool AnyRowRule = false;
  // The upper bound is included because the rule below the last row has its own slot.
  for (int32_t K = 0; K <= RowCount; ++K)
    if (E.RowRules[static_cast<size_t>(K)] != 0) AnyRowRule = true;
  // A rule needs a matrix to hold it, so the stack is given up. The same flag also prevents the
  // pile conversion below.
  if (E.Pile && AnyRowRule) {
    E.Pile = false;
    Report(u"latex.ruled-stack-layout", E.Name, u"Kept every row and horizontal rule in a one-column matrix",
           u"Stack-specific interline spacing");
  }

  // Spanning cells and inserted material, row by row.
  std::vector<std::vector<TMathNode*>> Material(static_cast<size_t>(RowCount),
                                                std::vector<TMathNode*>(static_cast<size_t>(Cols) + 1, nullptr));
  // Holds the first parsed node for each boundary of the column format, so its text is parsed once
  // and copied for the other rows that use it.
  std::vector<TMathNode*> Parsed(static_cast<size_t>(Cols) + 1, nullptr);
  // A boundary used by any row becomes a column in all of them; rows without material there
  // receive a blank cell.
  std::vector<bool> MaterialBoundary(static_cast<size_t>(Cols) + 1, false);
  // Two sources can meet at one boundary. The ordinary cell before a span brings the format's
  // material, and the span's own leading material is then appended to it in the same row node.
  const auto Join = [&](TMathNode*& Slot, TMathNode* Node) {
    if (Node == nullptr) return;
    if (Slot == nullptr) {
      Slot = Node;
      return;
    }
    TMathNode* Both = NewNode(nkRow, E.CellStyle);
    AppendToRow(Both, Slot);
    AppendToRow(Both, Node);
    Slot = Both;
  };
  const auto TakeBoundary = [&](size_t RowIndex, int32_t Boundary) {
    const std::u16string& Text = Columns->Inserted[static_cast<size_t>(Boundary)];
    if (Trim(Text).empty()) return;
    TMathNode*& First = Parsed[static_cast<size_t>(Boundary)];
    TMathNode* Node;
    if (First == nullptr) {
      First = ParseSubstring(Text, E.CellStyle, P);
      Node = First;
    } else {
      Node = CopyInsertedMaterial(First);
    }
    Join(Material[RowIndex][static_cast<size_t>(Boundary)], Node);
    MaterialBoundary[static_cast<size_t>(Boundary)] = true;
  };
  for (size_t RowIndex = 0; RowIndex < E.Rows.size(); ++RowIndex) {
    TGridRow& Row = E.Rows[RowIndex];
    for (int32_t C = 0; C < static_cast<int32_t>(Row.Cells.size()) && C < Cols; ++C) {
      // An ordinary cell takes the boundary to its right, and only the first column also takes
      // boundary 0. Three ordinary cells therefore take boundaries 0 to 3 once each. Cells hidden
      // by a span take nothing, so the format's material does not appear inside it.
      if (Row.Kinds[static_cast<size_t>(C)] == ckOrdinary) {
        if (C == 0) TakeBoundary(RowIndex, 0);
        if (C + 1 <= Cols) TakeBoundary(RowIndex, C + 1);
      } else if (Row.Kinds[static_cast<size_t>(C)] == ckSpanning) {
        TMathNode* Span = Row.Cells[static_cast<size_t>(C)];
        auto Format = std::make_unique<TColumnSpec>();
        ParseColumnSpec(Span->Text, 1, *Format, P);
        // No column at all is allowed, for example a format holding only an insertion, but the
        // cell can follow just one alignment.
        if (Format->Count > 1) Fail(u"A multicolumn format cannot define several columns", meSyntax);
        // Clipped to the grid, so that trailing material is put at an existing boundary. A span of
        // 2 at column 1 of a 3-column grid gives boundary 3.
        const int32_t Last = std::min(C + Span->Span, Cols);
        const std::u16string& Before = Format->Inserted[0];
        const std::u16string& After = Format->Inserted[static_cast<size_t>(Format->Count)];
        if (!Trim(Before).empty()) {
          Join(Material[RowIndex][static_cast<size_t>(C)], ParseSubstring(Before, E.CellStyle, P));
          MaterialBoundary[static_cast<size_t>(C)] = true;
        }
        // With no column in the format, Before and After are the same text, and without the count
        // test it would be inserted twice.
        if (Format->Count == 1 && !Trim(After).empty()) {
          Join(Material[RowIndex][static_cast<size_t>(Last)], ParseSubstring(After, E.CellStyle, P));
          MaterialBoundary[static_cast<size_t>(Last)] = true;
        }
        // Only the content goes into the matrix; the group served to carry the span and its
        // format. An empty span becomes a blank cell.
        Row.Cells[static_cast<size_t>(C)] = Span->A != nullptr ? Span->A : NewNode(nkRow, E.CellStyle);
      }
    }
  }
  const int32_t Extra = static_cast<int32_t>(std::count(MaterialBoundary.begin(), MaterialBoundary.end(), true));
  std::u16string ColRules = Columns->Rules.substr(0, static_cast<size_t>(Cols) + 1);
  if (Extra > 0) {
    // Inserted material takes real columns, so the limit has to be tested again with them
    // included.
    if (Cols + Extra > MaxMatrixColumns) Fail(u"Too many columns after inserted material", meResourceLimit);
    for (size_t RowIndex = 0; RowIndex < E.Rows.size(); ++RowIndex) {
      std::vector<TMathNode*> Cells;
      // At each boundary the material comes first and then the cell to its right. Two cells a and
      // b with material m at boundary 1 become a, m, b.
      for (int32_t B = 0; B <= Cols; ++B) {
        if (MaterialBoundary[static_cast<size_t>(B)]) {
          TMathNode* Node = Material[RowIndex][static_cast<size_t>(B)];
          Cells.push_back(Node != nullptr ? Node : NewNode(nkRow, E.CellStyle));
        }
        if (B < Cols) Cells.push_back(E.Rows[RowIndex].Cells[static_cast<size_t>(B)]);
      }
      E.Rows[RowIndex].Cells = std::move(Cells);
    }
    // An existing rule stays to the left of the inserted column, and the new boundary on its right
    // gets none. With two columns, rules 1, 0, 1 and material at boundary 1 the result is 1, 0, 0,
    // 1, which is one entry more than the columns.
    std::u16string Rules;
    for (int32_t B = 0; B <= Cols; ++B) {
      Rules.push_back(ColRules[static_cast<size_t>(B)]);
      if (MaterialBoundary[static_cast<size_t>(B)]) Rules.push_back(0);
    }
    ColRules = Rules;
    Cols += Extra;
  }

  // 7. Relation-aligned piles.
  if (E.Conversion && (Style == msDisplay || Style == msText)) {
    const bool Eqnarray = E.Base == u"eqnarray";
    const int32_t Width = Eqnarray ? 3 : 2;
    bool Convert = Cols == Width && !AnyRowRule;
    bool AnyOrdinary = false;
    for (const TGridRow& Row : E.Rows) {
      if (!Convert) break;
      if (Row.TextRow) {
        // An intertext row takes no part in the alignment and only has to have content.
        Convert = !IsEmptyNode(Row.Cells[0]);
        continue;
      }
      AnyOrdinary = true;
      const TMathNode* Second = Row.Cells.size() > 1 ? UnwrapRow(Row.Cells[1]) : nullptr;
      // Comparing Written rejects rows that reached the right width only through padding or a
      // span. For eqnarray the middle cell must also be a single symbol.
      Convert = Row.Written == Width && RelationColumn(Row.Cells[0]) == -1 && RelationColumn(Row.Cells[1]) == 0 &&
                (!Eqnarray || (Second != nullptr && Second->Kind == nkSymbol));
    }
    // With nothing but text rows there is no relation to align, so the environment stays a matrix.
    if (Convert && AnyOrdinary) {
      const bool HasTextRows =
          std::any_of(E.Rows.begin(), E.Rows.end(), [](const TGridRow& Row) { return Row.TextRow; });
      const auto NewPile = [&](int32_t Param) {
        TMathNode* Pile = NewNode(nkPile, Style);
        Pile->Param = Param;
        Pile->Cols = 1;
        return Pile;
      };
      // Without text rows the outer pile is itself the aligned one, with Param 4. With them it has
      // Param 2 and holds the texts and one aligned pile for each run of lines between them. Two
      // equations, a text and one more equation give three items: a pile of two lines, the text,
      // and a pile of one line.
      TMathNode* Outer = NewPile(HasTextRows ? 2 : 4);
      TMathNode* Run = HasTextRows ? nullptr : Outer;
      for (const TGridRow& Row : E.Rows) {
        if (Row.TextRow) {
          Outer->Items.push_back(Row.Cells[0]);
          // Ends the run, so that the next equation opens a new aligned pile after the text.
          Run = nullptr;
          continue;
        }
        if (Run == nullptr) {
          Run = NewPile(4);
          Outer->Items.push_back(Run);
        }
        TMathNode* Line = NewNode(nkRow, msDisplay);
        // The cells are joined into one line, as the relation sign now carries the alignment that
        // the columns expressed.
        for (TMathNode* Cell : Row.Cells) AppendToRow(Line, Cell);
        Run->Items.push_back(Line);
        Run->Rows = static_cast<int32_t>(Run->Items.size());
      }
      Outer->Rows = static_cast<int32_t>(Outer->Items.size());
      if (!E.Starred && (E.Base == u"align" || E.Base == u"alignat" || Eqnarray))
        Report(u"latex.alignment-numbering", E.Name, u"Kept the mathematical rows", u"Automatic per-line equation numbers");
      if (Eqnarray)
        Report(u"latex.eqnarray-spacing", E.Name, u"Aligned rows natively by their relation signs",
               u"Explicit three-column spacing");
      return Outer;
    }
  }
  // Reached only when no pile was returned above, so the report describes what was really built.
  // Unknown environments share the flag but have their own report.
  if ((R.Flags & efAlignment) != 0 && !E.Unknown)
    Report(u"latex.alignment-environment", E.Name, u"Kept all cells in a left-aligned array",
           u"TeX alignment spacing and equation numbering");

  // 8. The node.
  TMathNode* Node = NewNode(E.Pile ? nkPile : nkMatrix, Style);
  Node->Param = E.Alignment;
  Node->MatrixCenterLine = E.CenterLine;
  // Items are stored row after row without separators, so a matrix reader finds a cell only
  // through Cols. This is why all rows had to be brought to equal length.
  for (TGridRow& Row : E.Rows)
    for (TMathNode* Cell : Row.Cells) Node->Items.push_back(Cell);
  Node->Rows = RowCount;
  Node->Cols = E.Pile ? 1 : Cols;
  // The working string has room for the largest matrix; the node gets just one entry per boundary,
  // one more than its rows.
  Node->RowRules = E.RowRules.substr(0, static_cast<size_t>(RowCount) + 1);
  Node->ColRules = E.Pile ? std::u16string(2, u'\0') : ColRules;

  // 9. Delimiters.
  if (R.Left == 0 && R.Right == 0) return Node;
  TMathNode* Fence = NewNode(nkFence, Style);
  // One side may be zero: cases gives an opening brace and no closing delimiter.
  Fence->Code = R.Left;
  Fence->Code2 = R.Right;
  Fence->A = Node;
  return Fence;
}
