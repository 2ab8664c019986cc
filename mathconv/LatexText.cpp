// The small languages inside a formula: plain-text arguments, text mode,
// delimiters, dimensions and glue, colours, boxed cells; with one
// mathematical argument and the colouring of a parsed subtree.
#include <cmath>
#include <unordered_map>

#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace {

// Slack for binary rounding. It serves both the spacing sums in ParseSpacing and the rounding test
// in ParseColor.
constexpr double SpacingEpsilon = 0.000001;
constexpr double MaxSpacingValue = 1e100;
// Ten em at 18 mu each, which also bounds how many space symbols one dimension can produce.
constexpr double MaxSpacingMu = 180;
// Half of the smallest quantum, so what is left over rounds to the nearer of no space and one hair
// space.
constexpr double HairRemainderMu = 0.75;
constexpr size_t MaxOptionalParameterChars = 4096;
constexpr int32_t MaxBoxedCells = 255;

// Quanta of explicit spacing, largest first: a width in mu and its space.
struct TMuSpaceQuantum {
  double Mu;
  char16_t Space;
};
// The order matters, since ParseSpacing takes the first quantum that fits and does not come back
// to a larger one.
constexpr TMuSpaceQuantum MuSpaceQuanta[] = {
    {18, 0x2003},
    {9, 0x2002},
    {6, 0x2004},
    {4, 0x205F},
    {3, 0x2009},
    {1.5, 0x200A},
};

// A unit: how a value becomes mu. Physical units go through big points.
enum TUnitKind { ukMu, ukEm, ukEx, ukBigPoints };
struct TDimensionUnit {
  std::u16string_view Name;
  TUnitKind Kind;
  // Read for physical units only; mu, em and ex have fixed factors in ParseSpacing.
  double BigPointsPerUnit;
};
// An inch has 72 big points but 72.27 points, which gives the factor for pt. The units pc, dd, cc
// and sp are defined through the point and carry the same factor.
constexpr TDimensionUnit DimensionUnits[] = {
    {u"mu", ukMu, 0},
    {u"em", ukEm, 0},
    {u"ex", ukEx, 0},
    {u"pt", ukBigPoints, 72 / 72.27},
    {u"bp", ukBigPoints, 1},
    {u"pc", ukBigPoints, 12 * 72 / 72.27},
    {u"in", ukBigPoints, 72},
    {u"cm", ukBigPoints, 72 / 2.54},
    {u"mm", ukBigPoints, 72 / 25.4},
    {u"dd", ukBigPoints, 1238.0 / 1157 * 72 / 72.27},
    {u"cc", ukBigPoints, 12 * 1238.0 / 1157 * 72 / 72.27},
    {u"sp", ukBigPoints, 72 / 72.27 / 65536},
};

// Size in big points of the current math style, for physical units.
double StyleSize(TMathStyle Style) {
  switch (Style) {
    case msScript: return 8.4;
    case msScriptScript: return 6;
    default: return 12;
  }
}

struct TNamedColor {
  std::u16string_view Name;
  // Components in thousandths, the scale that ParseColor passes to PackColor.
  int32_t R, G, B;
};
// Names must be lower case, because ParseColor lowers the given name before the lookup.
constexpr TNamedColor NamedColors[] = {
    {u"black", 0, 0, 0},
    {u"white", 1000, 1000, 1000},
    {u"red", 1000, 0, 0},
    {u"green", 0, 1000, 0},
    {u"blue", 0, 0, 1000},
    {u"cyan", 0, 1000, 1000},
    {u"magenta", 1000, 0, 1000},
    {u"yellow", 1000, 1000, 0},
    {u"gray", 500, 500, 500},
    {u"darkgray", 250, 250, 250},
    {u"lightgray", 750, 750, 750},
    {u"orange", 1000, 500, 0},
    {u"violet", 500, 0, 500},
    {u"purple", 750, 0, 250},
    {u"brown", 750, 500, 250},
    {u"lime", 750, 1000, 0},
    {u"olive", 500, 500, 0},
    {u"pink", 1000, 750, 750},
    {u"teal", 0, 500, 500},
};

struct TDelimiterName {
  std::u16string_view Name;
  char16_t Code;
};
// Names are stored without the backslash, as the token holds them. The entry for | is therefore
// the command \|, a double bar; the plain character is handled in ParseDelimiter.
constexpr TDelimiterName DelimiterCommands[] = {
    {u"{", u'{'},          {u"lbrace", u'{'},        {u"}", u'}'},          {u"rbrace", u'}'},
    {u"|", 0x2016},        {u"Vert", 0x2016},        {u"lVert", 0x2016},    {u"rVert", 0x2016},
    {u"vert", u'|'},       {u"lvert", u'|'},         {u"rvert", u'|'},      {u"langle", 0x27E8},
    {u"rangle", 0x27E9},   {u"lfloor", 0x230A},      {u"rfloor", 0x230B},   {u"lceil", 0x2308},
    {u"rceil", 0x2309},    {u"lbrack", u'['},        {u"rbrack", u']'},     {u"llbracket", 0x27E6},
    {u"lBrack", 0x27E6},   {u"rrbracket", 0x27E7},   {u"rBrack", 0x27E7},   {u"backslash", u'\\'},
    {u"uparrow", 0x2191},  {u"downarrow", 0x2193},   {u"updownarrow", 0x2195}, {u"Uparrow", 0x21D1},
    {u"Downarrow", 0x21D3}, {u"Updownarrow", 0x21D5},
};

// Includes the space, so a backslash and a blank give an explicit blank.
bool IsTextEscape(char16_t Ch) { return std::u16string_view(u"{}_$#&% ").find(Ch) != std::u16string_view::npos; }

bool IsWhite(char16_t Ch) { return Ch == u'\t' || Ch == u'\n' || Ch == u'\r' || Ch == u' '; }

// Rounds half to even, as the colour and spacing rules ask.
double RoundHalfEven(double Value) {
  const double Floor = std::floor(Value);
  const double Diff = Value - Floor;
  if (Diff > 0.5) return Floor + 1;
  if (Diff < 0.5) return Floor;
  return std::fmod(Floor, 2.0) == 0 ? Floor : Floor + 1;
}

int32_t HexDigit(char16_t Ch) {
  if (Ch >= u'0' && Ch <= u'9') return Ch - u'0';
  if (Ch >= u'A' && Ch <= u'F') return Ch - u'A' + 10;
  if (Ch >= u'a' && Ch <= u'f') return Ch - u'a' + 10;
  return -1;
}

}  // namespace

// ---- plain-text arguments ----

void TLatexParser::ReadPlainText(TMathStyle Style, bool OperatorNameMode, std::u16string& Text, TMathNode*& Row) {
  Text.clear();
  Row = nullptr;
  if (FToken.Kind != tkOpen) Fail(u"Expected a braced text argument", meSyntax);
  const int32_t Open = FToken.Pos;
  int32_t P = FPos;
  int32_t Depth = 1;
  bool Blank = false;
  std::u16string Buffer;
  std::u16string Pending;  // operator-name characters not yet in the row

  // Operator-name mode: pending characters become blanks around one function.
  const auto Flush = [&]() {
    // Splits the pending characters into leading blanks, a core and trailing blanks. The core
    // becomes one function node and the blanks become symbols, but blanks at the start of the row
    // are dropped. For ~arg~ at the start this gives the function arg and one blank.
    size_t First = 0;
    if (Row->Items.empty())
      while (First < Pending.size() && Pending[First] <= u' ') ++First;
    size_t Lead = First;
    while (Lead < Pending.size() && Pending[Lead] == u' ') ++Lead;
    size_t Trail = Pending.size();
    while (Trail > Lead && Pending[Trail - 1] == u' ') --Trail;
    for (size_t I = First; I < Lead; ++I) Row->Items.push_back(NewSymbol(u' ', Style));
    if (Trail > Lead) {
      TMathNode* Function = NewNode(nkFunction, Style);
      Function->Text = Pending.substr(Lead, Trail - Lead);
      Row->Items.push_back(Function);
    }
    for (size_t I = Trail; I < Pending.size(); ++I) Row->Items.push_back(NewSymbol(u' ', Style));
    Pending.clear();
  };
  const auto AddNode = [&](TMathNode* Node) {
    // The row must exist before the flush, which reads its items. Flushing first also keeps the
    // characters before the new node in their place.
    if (Row == nullptr) Row = NewNode(nkRow, Style);
    Flush();
    Row->Items.push_back(Node);
  };
  const auto Append = [&](char16_t Ch) {
    Buffer.push_back(Ch);
    if (OperatorNameMode) Pending.push_back(Ch);
    Blank = false;
  };
  const auto AppendText = [&](const std::u16string& S) {
    Buffer += S;
    if (OperatorNameMode) Pending += S;
    Blank = false;
  };

  for (;;) {
    if (P > FEnd) FailAt(u"Unclosed text group", meSyntax, Open);
    const char16_t Ch = Unit(P);
    if (Ch == 0) FailAt(u"NUL in text", meSyntax, Open);
    if (IsWhite(Ch)) {
      ++P;
      // Source blanks mean nothing in an operator name. In plain text a run of them becomes a
      // single space.
      if (OperatorNameMode) continue;
      if (!Blank) Buffer.push_back(u' ');
      Blank = true;
      continue;
    }
    if (Ch == u'$') {
      Diagnose(mdLoss, u"latex.plain-math-delimiter", u"$", u"Kept the delimiter literally in the plain-text argument",
               u"Nested math semantics inside a plain name/option", P, -1);
      Append(u'$');
      ++P;
      continue;
    }
    if (Ch == u'%') {
      while (P <= FEnd && Unit(P) != u'\r' && Unit(P) != u'\n') ++P;
      // The line end, with CR LF taken as one, and the indentation of the next line belong to the
      // comment. A comment can thus split a word over two lines without adding a blank.
      if (P <= FEnd && Unit(P) == u'\r') ++P;
      if (P <= FEnd && Unit(P) == u'\n') ++P;
      while (P <= FEnd && (Unit(P) == u'\t' || Unit(P) == u' ')) ++P;
      continue;
    }
    // Inner braces only group. They are counted to find the end and leave nothing in the text.
    if (Ch == u'{') {
      if (++Depth > FLimits.MaxDepth) FailAt(u"Text group depth limit exceeded", meResourceLimit, Open);
      ++P;
      continue;
    }
    if (Ch == u'}') {
      ++P;
      if (--Depth == 0) break;
      continue;
    }
    if (Ch == u'~') {
      // A tie is a blank that does not merge: Append clears the flag, so in plain mode an ordinary
      // blank after it is still added.
      Append(u' ');
      ++P;
      continue;
    }
    if (Ch == u'\\') {
      const int32_t Backslash = P;
      if (P >= FEnd) FailAt(u"Backslash at the end of text argument", meSyntax, Open);
      const char16_t Next = Unit(P + 1);
      // The escape takes a single unit, which would split a surrogate pair.
      if (IsSurrogate(Next)) FailAt(u"Supplementary Unicode control symbol is unsupported", meUnsupported, Open);
      if (IsAsciiLetter(Next)) {
        int32_t Q = P + 1;
        while (Q <= FEnd && IsAsciiLetter(Unit(Q))) ++Q;
        const std::u16string Name = FSource.substr(static_cast<size_t>(P), static_cast<size_t>(Q - P - 1));
        P = Q;
        if (Name == u"textbackslash") {
          Append(u'\\');
        } else if (Name == u"textasciicircum") {
          Append(u'^');
        } else if (Name == u"textasciitilde") {
          Append(u'~');
        } else if (OperatorNameMode && (Name == u"thinspace" || Name == u"medspace" || Name == u"quad")) {
          TMathNode* Space = NewSymbol(Name == u"thinspace" ? 0x2009 : Name == u"medspace" ? 0x205F : 0x2003, Style);
          // An explicit colour, so that a later ApplyColor leaves the space as it is.
          Space->Color = ColorBlack;
          AddNode(Space);
        } else if (OperatorNameMode) {
          Diagnose(mdLoss, u"latex.text-command", u"\\" + Name,
                   u"Kept the literal operator-name command token as red TEXT", u"Unknown text command semantics",
                   Backslash, -1);
          AddNode(NewRedLiteral(u"\\" + Name, Style));
        } else {
          const bool WasBlank = Blank;
          Diagnose(mdLoss, u"latex.plain-text-command", u"\\" + Name, u"Inserted a visible command placeholder",
                   u"Unknown text command semantics", Backslash, -1);
          AppendText(u"[?" + Name + u"]");
          Blank = WasBlank;
        }
        // An empty pair of braces ends the command and is swallowed, so a blank after it is seen
        // by the main loop. Without the braces, the blanks that follow the name are dropped.
        if (P + 1 <= FEnd && Unit(P) == u'{' && Unit(P + 1) == u'}') {
          P += 2;
        } else {
          while (P <= FEnd && IsWhite(Unit(P))) ++P;
        }
        continue;
      }
      P += 2;
      if (IsTextEscape(Next)) {
        Append(Next);
      } else if (OperatorNameMode) {
        if (Next < 0x20) FailAt(u"Control character in operator-name command", meSyntax, Open);
        if (Next == u',' || Next == u':') {
          TMathNode* Space = NewSymbol(Next == u',' ? 0x2009 : 0x205F, Style);
          Space->Color = ColorBlack;
          AddNode(Space);
        } else {
          const std::u16string Literal = u"\\" + std::u16string(1, Next);
          Diagnose(mdLoss, u"latex.text-command", Literal, u"Kept the literal operator-name command token as red TEXT",
                   u"Unknown text command semantics", Backslash, -1);
          AddNode(NewRedLiteral(Literal, Style));
        }
      } else {
        Diagnose(mdSimplification, u"latex.text-escape", u"\\" + std::u16string(1, Next),
                 u"Kept the escaped character as ordinary text", u"Text escape formatting", Backslash, -1);
        Append(Next);
      }
      continue;
    }
    if (Ch < 0x20) FailAt(u"Control character in text", meSyntax, Open);
    // Pairs are handled before the portability test, which rejects each half and would leave two
    // markers for one character.
    if (IsHighSurrogate(Ch) && P < FEnd && IsLowSurrogate(Unit(P + 1))) {
      // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200, which is
      // 0x1F600.
      const uint32_t Scalar = 0x10000 + ((static_cast<uint32_t>(Ch) - 0xD800) << 10) + (Unit(P + 1) - 0xDC00u);
      Diagnose(mdLoss, u"latex.plain-unicode", u"U+" + HexCode(Scalar), u"Kept one exact Unicode scalar marker",
               u"Plain-text glyph outside BMP", P, -1);
      AppendText(u"[U+" + HexCode(Scalar) + u"]");
      P += 2;
      continue;
    }
    if (!IsPortableCode(Ch)) {
      Diagnose(mdLoss, u"latex.plain-unicode", u"U+" + HexCode(Ch), u"Kept a visible code marker",
               u"Non-portable plain-text code", P, -1);
      AppendText(u"[U+" + HexCode(Ch) + u"]");
      ++P;
      continue;
    }
    Append(Ch);
    ++P;
  }
  // Text is assigned once the closing brace has been found, and the position then stands just
  // after that brace.
  Text = Buffer;
  FPos = P;
  if (OperatorNameMode && Row != nullptr) {
    // The characters after the last space are still pending and must join the row before its
    // trailing blanks are removed.
    Flush();
    while (!Row->Items.empty() && Row->Items.back()->Kind == nkSymbol && Row->Items.back()->Code == u' ')
      Row->Items.pop_back();
    // With the trailing blanks gone, a row of symbols alone has no name in it, as with {\,}. The
    // row null case does not come here, so an empty name is left to the caller.
    bool OnlySymbols = true;
    for (const TMathNode* Item : Row->Items)
      if (Item->Kind != nkSymbol) OnlySymbols = false;
    if (OnlySymbols) FailAt(u"Operator name consists of spacing only", meUnsupported, Open);
  }
  NextToken();
}

// ---- delimiters ----

char16_t TLatexParser::ParseDelimiter(std::u16string& Literal) {
  Literal.clear();
  char16_t Code = 0;
  if (FToken.Kind == tkChar) {
    const char16_t Ch = FToken.Text[0];
    switch (Ch) {
      case u'.': Code = 0; break;
      case u'<': Code = 0x27E8; break;
      case u'>': Code = 0x27E9; break;
      case u'(': case u')': case u'[': case u']': case u'/': case u'|': Code = Ch; break;
      default:
        Diagnose(mdSimplification, u"latex.delimiter", FToken.Text, u"Used a vertical delimiter",
                 u"Unknown delimiter shape", FToken.Pos, -1);
        Code = u'|';
        break;
    }
  } else if (FToken.Kind == tkCommand) {
    // An unknown command is kept as literal text, while an unknown character above falls back to a
    // bar. Both cases are diagnosed.
    if (const TDelimiterName* Known = FindByName<DelimiterCommands>(FToken.Text)) {
      Code = Known->Code;
    } else {
      Literal = u"\\" + FToken.Text;
      if (!IsLiteralCommandRun(Literal)) Fail(u"Invalid unknown delimiter token", meUnsupported);
      Diagnose(mdLoss, u"latex.unknown-delimiter", Literal,
               u"Kept the literal delimiter command as red TEXT with all formula content",
               u"Unknown delimiter shape and automatic stretching", FToken.Pos, -1);
      Code = 0;
    }
  } else {
    Fail(u"Expected a delimiter", meSyntax);
  }
  NextToken();
  return Code;
}

TMathNode* TLatexParser::NewDelimiterNode(char16_t Code, const std::u16string& Literal, TMathStyle Style) {
  // The literal is tested first because an unknown command also has code 0. For a missing
  // delimiter the result is an empty row, which adds nothing when it is appended.
  if (!Literal.empty()) return NewRedLiteral(Literal, Style);
  if (Code == 0) return NewNode(nkRow, Style);
  return NewSymbol(Code, Style);
}

// Builds one flat row, since AppendToRow spreads the items of a row body between the two
// delimiters. The delimiters are ordinary row items here and have no link to each other.
TMathNode* TLatexParser::WrapInDelimiters(char16_t LeftCode, char16_t RightCode, TMathStyle Style, TMathNode* Body,
                                          const std::u16string& RightLiteral, const std::u16string& LeftLiteral) {
  TMathNode* Row = NewNode(nkRow, Style);
  AppendToRow(Row, NewDelimiterNode(LeftCode, LeftLiteral, Style));
  AppendToRow(Row, Body);
  AppendToRow(Row, NewDelimiterNode(RightCode, RightLiteral, Style));
  return Row;
}

// ---- one argument, colour of a subtree ----

TMathNode* TLatexParser::ParseArgument(TMathStyle Style) {
  switch (FToken.Kind) {
    case tkEnd: case tkClose: case tkSub: case tkSup: case tkAmpersand:
      // Fail throws, so control does not run on into the next case.
      Fail(u"Missing mathematical argument", meSyntax);
    case tkOpen: {
      NextToken();
      TMathNode* Expression;
      {
        // The guard covers just the inner expression, so nested braces count against the depth
        // limit but arguments side by side do not.
        TMathLevelGuard Level(*this);
        Expression = ParseExpression(Style, ttBrace, true);
      }
      // The expression can also stop at another token, such as the end of the text, and then the
      // brace was not closed.
      if (FToken.Kind != tkClose) Fail(u"Unclosed argument", meSyntax);
      NextToken();
      return UnwrapRow(Expression);
    }
    default:
      return ParseAtom(Style);
  }
}

// Fills in a colour only where none is set, so inner colours win over outer ones. Rows pass it on
// to their items and stay without one. Apart from the operator body, child slots are not entered.
void TLatexParser::ApplyColor(TMathNode* Node, int32_t Color) {
  if (Node == nullptr || Color < 0) return;
  TMathLevelGuard Level(*this);
  ApplyColor(Node->OperatorBody, Color);
  if (Node->Kind == nkRow) {
    for (TMathNode* Item : Node->Items) ApplyColor(Item, Color);
  } else if (Node->Color == -1) {
    Node->Color = Color;
  }
}

// ---- spacing, dimensions and glue ----

TMathNode* TLatexParser::ParseSpacing(const std::u16string& DimensionText, TMathStyle Style, int32_t Position) {
  // Takes the leading digits, signs and points as the number and the rest as the unit. The split
  // is loose on purpose of the later check: TryParseDecimal decides whether the first part really
  // is a number.
  const std::u16string Trimmed = Trim(DimensionText);
  size_t NumberEnd = 0;
  while (NumberEnd < Trimmed.size() &&
         (IsAsciiDigit(Trimmed[NumberEnd]) || Trimmed[NumberEnd] == u'+' || Trimmed[NumberEnd] == u'-' ||
          Trimmed[NumberEnd] == u'.'))
    ++NumberEnd;
  const std::u16string UnitName = Trim(Trimmed.substr(NumberEnd));
  double Value = 0;
  const TDimensionUnit* Unit = FindByName<DimensionUnits>(UnitName);
  TMathNode* Row = NewNode(nkRow, Style);
  if (!TryParseDecimal(Trimmed.substr(0, NumberEnd), Value) || Unit == nullptr) {
    Diagnose(mdSimplification, u"latex.spacing-expression", DimensionText, u"Used normal automatic spacing",
             u"Unknown dimension expression or unit", Position, -1);
    // An empty row tells the caller to add no explicit space. Zero, negative and unreadable
    // dimensions end this way.
    return Row;
  }
  if (Value == 0) return Row;
  if (Value < 0) {
    Diagnose(mdSimplification, u"latex.negative-spacing", DimensionText, u"Used ordinary spacing",
             u"Negative horizontal advance", Position, -1);
    return Row;
  }
  // Tested before the unit factors are applied, so the products below stay within the range of a
  // double.
  if (Value > MaxSpacingValue) {
    Diagnose(mdSimplification, u"latex.excessive-spacing", DimensionText, u"Used a single em space",
             u"Unrepresentably large layout dimension", Position, -1);
    Row->Items.push_back(NewSymbol(0x2003, Style));
    return Row;
  }
  bool Imprecise = false;
  bool UnitDependent = false;
  double Mu = 0;
  switch (Unit->Kind) {
    case ukMu: Mu = Value; break;
    case ukEm: Mu = Value * 18; break;
    case ukEx:
      // An ex is taken as half an em, which is an estimate, so the result is marked as imprecise.
      Mu = Value * 9;
      Imprecise = true;
      break;
    case ukBigPoints:
      // Converts to big points, divides by the size of the style to get em, and multiplies by 18.
      // In text style 1cm is about 28.35 big points and so about 42.5 mu.
      Mu = Value * Unit->BigPointsPerUnit / StyleSize(Style) * 18;
      UnitDependent = true;
      break;
  }
  if (Mu > MaxSpacingMu) {
    Diagnose(mdSimplification, u"latex.excessive-spacing", DimensionText, u"Used a single em space",
             u"Very large explicit horizontal gap", Position, -1);
    Row->Items.push_back(NewSymbol(0x2003, Style));
    return Row;
  }
  double Remaining = Mu;
  // Takes the largest space that still fits, again and again. About 42.5 mu becomes 18, 18 and 6,
  // and the remaining 0.5 is too small for a hair space. The slack lets a sum that is a hair below
  // a quantum still count.
  for (const TMuSpaceQuantum& Q : MuSpaceQuanta)
    while (Q.Mu <= Remaining + SpacingEpsilon) {
      Row->Items.push_back(NewSymbol(Q.Space, Style));
      Remaining -= Q.Mu;
    }
  if (Remaining > SpacingEpsilon) Imprecise = true;
  // Less than 1.5 mu is left at this point. For 10 mu the loop takes 9 and leaves 1, which becomes
  // one more hair space.
  if (Remaining >= HairRemainderMu) Row->Items.push_back(NewSymbol(0x200A, Style));
  if (Imprecise || UnitDependent)
    Diagnose(mdSimplification, u"latex.spacing-quantized", DimensionText, u"Used explicit em-space characters",
             u"Physical-unit dependence or sub-hair-space precision", Position, -1);
  return Row;
}

// Accepts a braced text, a length command or a number with a two-letter unit. Braced text is
// handed on unchecked, and ParseSpacing judges it later. A command is read as zero, since
// registers are not expanded.
void TLatexParser::ReadDimension(bool AllowInfinite, std::u16string& Text) {
  Text.clear();
  if (FToken.Kind == tkOpen) {
    ReadBracedRaw(Text);
    return;
  }
  if (FToken.Kind == tkCommand) {
    const std::u16string Name = FToken.Text;
    const int32_t Position = FToken.Pos;
    NextToken();
    Diagnose(mdSimplification, u"latex.dimension-register", u"\\" + Name, u"Used zero additional displacement",
             u"Unexpanded length register", Position, -1);
    Text = u"0mu";
    return;
  }
  std::u16string Number;
  // Reads tokens, so blanks between the digits and before the unit are ignored: 1 . 5 em gives
  // 1.5em.
  while (FToken.Kind == tkChar && std::u16string_view(u"0123456789+-.").find(FToken.Text[0]) != std::u16string_view::npos) {
    Number += FToken.Text;
    NextToken();
  }
  double Value = 0;
  if (!TryParseDecimal(Number, Value)) Fail(u"Invalid dimension number", meSyntax);
  std::u16string UnitName;
  for (int I = 0; I < 2; ++I) {
    if (FToken.Kind != tkChar || !IsAsciiLetter(FToken.Text[0])) Fail(u"Missing dimension unit", meSyntax);
    UnitName += FToken.Text;
    NextToken();
  }
  // After fi, one to three letters l are taken, for fil, fill and filll. Where infinite glue is
  // not allowed, fi is treated like any other unknown unit.
  if (AllowInfinite && UnitName == u"fi") {
    for (int I = 0; I < 3 && IsChar(u'l'); ++I) {
      UnitName += u'l';
      NextToken();
    }
    if (UnitName == u"fi") Fail(u"Invalid infinite glue order", meSyntax);
    Text = Number + UnitName;
    return;
  }
  if (FindByName<DimensionUnits>(UnitName) != nullptr) {
    Text = Number + UnitName;
    return;
  }
  Diagnose(mdSimplification, u"latex.dimension-unit", Number + UnitName, u"Used zero additional displacement",
           u"Unsupported physical dimension unit", FToken.Pos, -1);
  Text = u"0mu";
}

// Only the natural width reaches the caller. The stretch and shrink parts are consumed so that
// they do not turn up in the formula, and each is reported.
void TLatexParser::ReadGlue(int32_t Position, std::u16string& Text) {
  ReadDimension(false, Text);
  // A keyword spelled by character tokens, or nothing consumed.
  const auto MatchWord = [this](std::u16string_view Word) {
    // The letters may belong to the formula. In 1em p+q the p matches the start of plus, the sign
    // does not, and the scanner goes back to the p.
    const TTokenMark Start = Mark();
    for (const char16_t Ch : Word) {
      if (!IsChar(Ch)) {
        Reset(Start);
        return false;
      }
      NextToken();
    }
    return true;
  };
  std::u16string Elastic;
  if (MatchWord(u"plus")) {
    ReadDimension(true, Elastic);
    Diagnose(mdSimplification, u"latex.glue-stretch", u"plus " + Elastic, u"Kept the natural spacing width",
             u"Elastic stretch component", Position, -1);
  }
  // Tried after plus and not the other way round, so a plus part that follows a minus part stays
  // in the formula.
  if (MatchWord(u"minus")) {
    ReadDimension(true, Elastic);
    Diagnose(mdSimplification, u"latex.glue-shrink", u"minus " + Elastic, u"Kept the natural spacing width",
             u"Elastic shrink component", Position, -1);
  }
}

// ---- text mode ----

bool TLatexParser::IsTextFaceCommand(const std::u16string& Name) {
  static const TNameSet Names{u"textrm", u"textnormal", u"textmd", u"textup", u"textsf", u"texttt"};
  return Names.Contains(Name);
}

// Changes one aspect of the font and keeps the others, except that textnormal resets all of them.
// It must know each name that IsTextFaceCommand accepts, since an unknown name ends in an
// invariant error.
void TLatexParser::ApplyTextFaceCommand(const std::u16string& Name, TTextFontState& FontState) {
  if (Name == u"textnormal") {
    FontState = TTextFontState{};
  } else if (Name == u"textrm") {
    FontState.Family = tffRoman;
  } else if (Name == u"textsf") {
    FontState.Family = tffSans;
  } else if (Name == u"texttt") {
    FontState.Family = tffMono;
  } else if (Name == u"textmd") {
    FontState.Bold = false;
  } else if (Name == u"textup") {
    FontState.Italic = false;
  } else {
    throw ELatexMTEFError(meInvariant, u"Unknown text face command", 0, -1);
  }
}

TSymbolStyle TLatexParser::TextFontToAlphabet(const TTextFontState& FontState, int32_t Position) {
  // The first index is bold and the second italic, so [1][0] is bold upright.
  static constexpr TSymbolStyle Roman[2][2] = {{ssDefault, ssItalic}, {ssBold, ssBoldItalic}};
  static constexpr TSymbolStyle Sans[2][2] = {{ssSans, ssSansItalic}, {ssSansBold, ssSansBoldItalic}};
  switch (FontState.Family) {
    case tffRoman: return Roman[FontState.Bold][FontState.Italic];
    case tffSans: return Sans[FontState.Bold][FontState.Italic];
    case tffMono: break;
  }
  // There is one monospaced alphabet, so bold and italic are dropped and reported as a loss.
  if (FontState.Bold || FontState.Italic)
    Diagnose(mdLoss, u"latex.text-mono-style", u"Styled monospaced TEXT", u"Kept the monospaced text family",
             u"Bold or italic monospaced text font", Position, -1);
  return ssMono;
}

TMathNode* TLatexParser::ParseTextInCurrentFont(const std::u16string& Text, TMathStyle Style, bool ScalesWithStyle,
                                                int32_t Position) {
  // Starts from the font that was in force around the formula. Text inside math inside bold text
  // therefore stays bold.
  return ParseTextRun(Text, Style, FTextFontState, ScalesWithStyle, Position);
}

// Walks over the raw text with 0-based indices and collects characters until a formula, a font
// command or an unknown command forces a flush. The diagnostics all use the one position given,
// because the text has no position of its own in the source.
TMathNode* TLatexParser::ParseTextRun(const std::u16string& Text, TMathStyle Style, TTextFontState FontState,
                                      bool ScalesWithStyle, int32_t Position) {
  static const TNameSet NestedTextCommands{u"text", u"mbox", u"textbf", u"textit", u"emph"};
  const TMathStyle RunStyle = ScalesWithStyle ? Style : msText;
  // Scaled text keeps display style for embedded math and uses text style otherwise, even inside a
  // script. Text that does not scale takes the math style remembered from the surrounding text.
  const TMathStyle MathStyle = ScalesWithStyle ? (RunStyle == msDisplay ? msDisplay : msText) : FTextMathStyle;
  TMathLevelGuard Level(*this);
  TMathNode* Row = NewNode(nkRow, RunStyle);
  std::u16string Pending;
  bool Blank = false;
  bool HaveAlphabet = false;
  TSymbolStyle Alphabet = ssDefault;
  const size_t Length = Text.size();
  size_t I = 0;

  const auto Flush = [&]() {
    if (Pending.empty()) return;
    // The alphabet is worked out at the first flush that has characters and then kept. A lost
    // monospaced style is thus reported at most once for this run, and not at all for empty text.
    if (!HaveAlphabet) {
      Alphabet = TextFontToAlphabet(FontState, Position);
      HaveAlphabet = true;
    }
    TMathNode* Run = NewText(Pending, RunStyle);
    // Set before appending, because AppendToRow compares it when it decides whether to join two
    // runs.
    Run->Style = Alphabet;
    AppendToRow(Row, Run);
    Pending.clear();
  };
  const auto SkipComment = [&]() {
    while (I < Length && Text[I] != u'\r' && Text[I] != u'\n') ++I;
    if (I < Length && Text[I] == u'\r') ++I;
    if (I < Length && Text[I] == u'\n') ++I;
    while (I < Length && (Text[I] == u'\t' || Text[I] == u' ')) ++I;
  };
  // Brace counting of an embedded fragment; returns at the unit that ends it.
  const auto CountBrace = [&](char16_t Ch, int32_t& Depth) {
    if (Ch == u'{') {
      if (++Depth > FLimits.MaxDepth) Fail(u"Text math nesting limit exceeded", meResourceLimit);
    } else if (Ch == u'}') {
      // Braces are counted from zero within the fragment, so a closing brace at zero would belong
      // to the text outside.
      if (Depth == 0) Fail(u"Unmatched brace in text math", meSyntax);
      --Depth;
    }
  };
  const auto EmbeddedMath = [&](const std::u16string& Fragment) {
    // These three fields are how an inner text command learns of its surroundings. They are set
    // for the fragment alone and must come back on both paths, or the text that follows would take
    // over the inner state.
    const TMathStyle SavedMathStyle = FTextMathStyle;
    const TTextFontState SavedFont = FTextFontState;
    const bool SavedLabel = FOperatorLabel;
    // Letters of embedded math are ordinary variables and must not be treated as part of an
    // operator name.
    FOperatorLabel = false;
    FTextMathStyle = MathStyle;
    FTextFontState = FontState;
    TMathNode* Math;
    try {
      Math = ParseSubstring(Fragment, MathStyle, Position);
    } catch (...) {
      FTextMathStyle = SavedMathStyle;
      FTextFontState = SavedFont;
      FOperatorLabel = SavedLabel;
      throw;
    }
    FTextMathStyle = SavedMathStyle;
    FTextFontState = SavedFont;
    FOperatorLabel = SavedLabel;
    // Script-sized text keeps its formula in a larger logical style, and this difference in size
    // cannot be shown.
    if (ScriptLevel(RunStyle) != ScriptLevel(MathStyle))
      Diagnose(mdSimplification, u"latex.text-math-physical-size", Fragment,
               u"Kept the logical math style and selected branch",
               u"Independent small text-font size around embedded mathematics", Position, -1);
    AppendToRow(Row, Math);
  };

  while (I < Length) {
    const char16_t Ch = Text[I];
    if (IsWhite(Ch)) {
      // A run of blanks becomes one space, and the flag stays set across comments.
      if (!Blank) Pending.push_back(u' ');
      Blank = true;
      ++I;
      continue;
    }
    if (Ch == u'%') {
      SkipComment();
      continue;
    }
    Blank = false;
    if (Ch == u'~') {
      Pending.push_back(u' ');
      ++I;
      continue;
    }
    // Bare braces leave nothing in the text. They are not matched here, because the reader that
    // cut out this text has already dealt with them.
    if (Ch == u'{' || Ch == u'}') {
      ++I;
      continue;
    }
    if (Ch == u'$') {
      Flush();
      const size_t Start = ++I;
      int32_t Depth = 0;
      for (;;) {
        if (I >= Length) Fail(u"Unclosed math fragment inside text", meSyntax);
        const char16_t C = Text[I];
        if (C == u'\\') {
          I += 2;
        } else if (C == u'%') {
          while (I < Length && Text[I] != u'\r' && Text[I] != u'\n') ++I;
        } else if (C == u'$' && Depth == 0) {
          break;
        } else {
          CountBrace(C, Depth);
          ++I;
        }
      }
      EmbeddedMath(Text.substr(Start, I - Start));
      ++I;
      continue;
    }
    if (Ch == u'\\') {
      if (I + 1 >= Length) Fail(u"Backslash at end of text", meSyntax);
      const char16_t Next = Text[I + 1];
      if (IsSurrogate(Next)) Fail(u"Supplementary Unicode control symbol is unsupported", meUnsupported);
      std::u16string Name;
      size_t After = I + 1;
      if (IsAsciiLetter(Next)) {
        while (After < Length && IsAsciiLetter(Text[After])) ++After;
        Name = Text.substr(I + 1, After - I - 1);
      } else {
        // A backslash before a line end or tab is a control space.
        Name.assign(1, IsWhite(Next) ? u' ' : Next);
        After = I + 2;
      }
      I = After;
      // An escaped blank sets the flag, so blanks that follow merge into it. A tie does not, and a
      // blank after it is kept.
      if (Name.size() == 1 && IsTextEscape(Name[0])) {
        Pending.push_back(Name[0]);
        Blank = Name[0] == u' ';
        continue;
      }
      bool SkipAfterName = true;
      if (Name == u"textbackslash" || Name == u"textasciicircum" || Name == u"textasciitilde") {
        Pending.push_back(Name == u"textbackslash" ? u'\\' : Name == u"textasciicircum" ? u'^' : u'~');
      } else if (Name == u"(") {
        Flush();
        const size_t Start = I;
        int32_t Depth = 0;
        for (;;) {
          if (I >= Length) Fail(u"Unclosed parenthesized math fragment in text", meSyntax);
          const char16_t C = Text[I];
          if (C == u'%') {
            while (I < Length && Text[I] != u'\r' && Text[I] != u'\n') ++I;
          } else if (C == u'\\') {
            // The closer is looked for before the backslash pair is skipped, and only outside
            // braces, so a \) in nested text does not end the fragment.
            if (Depth == 0 && I + 1 < Length && Text[I + 1] == u')') break;
            I += 2;
          } else {
            CountBrace(C, Depth);
            ++I;
          }
        }
        EmbeddedMath(Text.substr(Start, I - Start));
        // Steps over the two units of the closer. What follows is ordinary text, so its blanks are
        // kept.
        I += 2;
        SkipAfterName = false;
      } else if (NestedTextCommands.Contains(Name) || IsTextFaceCommand(Name)) {
        // The text so far belongs to the outer font and has to enter the row before the argument
        // does.
        Flush();
        // Blanks and comments may stand between the command and its brace.
        while (I < Length && (Text[I] <= u' ' || Text[I] == u'%')) {
          if (Text[I] == u'%') {
            SkipComment();
          } else {
            ++I;
          }
        }
        if (I >= Length || Text[I] != u'{') Fail(u"Missing text command argument", meSyntax);
        const size_t Start = ++I;
        int32_t Depth = 1;
        for (;;) {
          if (I >= Length) Fail(u"Unclosed text command argument", meSyntax);
          const char16_t C = Text[I];
          if (C == u'\\') {
            // Steps over the escaped unit, so \{ and \} do not change the depth. A backslash at
            // the very end moves past the text, and the next turn reports the argument as
            // unclosed.
            I += 2;
            continue;
          }
          if (C == u'%') {
            while (I < Length && Text[I] != u'\r' && Text[I] != u'\n') ++I;
            continue;
          }
          if (C == u'{' && ++Depth > FLimits.MaxDepth) Fail(u"Text nesting limit exceeded", meResourceLimit);
          if (C == u'}' && --Depth == 0) break;
          ++I;
        }
        const std::u16string Argument = Text.substr(Start, I - Start);
        ++I;
        // The argument works on a copy, so the outer font is untouched when the text goes on after
        // it.
        TTextFontState Inner = FontState;
        if (IsTextFaceCommand(Name)) {
          ApplyTextFaceCommand(Name, Inner);
        } else if (Name == u"textbf") {
          Inner.Bold = true;
        } else if (Name == u"textit") {
          Inner.Italic = true;
        } else if (Name == u"emph") {
          // Emphasis toggles, so emphasised text within italic text becomes upright.
          Inner.Italic = !Inner.Italic;
        }
        // Recursion handles nested commands, and the level guard at the top of each call limits
        // it. The returned row is flattened into this one, so runs with an equal font join again.
        AppendToRow(Row, ParseTextRun(Argument, RunStyle, Inner, ScalesWithStyle, Position));
        // Blanks after the argument are text, not part of the command.
        SkipAfterName = false;
      } else if (char16_t Code = 0; SymbolNameToCode(Name, Code)) {
        // The glyph joins the pending text and takes the text font, unlike an unknown command,
        // which becomes a red node of its own.
        Pending.push_back(Code);
        Diagnose(mdSimplification, u"latex.math-command-in-text", u"\\" + Name, u"Kept the Unicode glyph as text",
                 u"Math command used outside an explicit math fragment", Position, -1);
      } else {
        Flush();
        Diagnose(mdLoss, u"latex.text-command", u"\\" + Name, u"Kept the literal command token as red TEXT",
                 u"Unknown text command semantics", Position, -1);
        TMathNode* Literal = NewRedLiteral(u"\\" + Name, RunStyle);
        AppendToRow(Row, Literal);
      }
      if (SkipAfterName) {
        // An empty brace pair ends the command and is swallowed, so later blanks count as text.
        // Without it, blanks are dropped after a name of two or more letters.
        if (I + 1 < Length && Text[I] == u'{' && Text[I + 1] == u'}') {
          I += 2;
        } else if (Name.size() >= 2 && IsAsciiLetter(Name.back())) {
          while (I < Length && Text[I] <= u' ') ++I;
        }
      }
      continue;
    }
    if (Ch < 0x20) Fail(u"Control character in text", meSyntax);
    // Must come before the portability test, which would turn each half into a marker of its own.
    if (IsHighSurrogate(Ch) && I + 1 < Length && IsLowSurrogate(Text[I + 1])) {
      const uint32_t Scalar = 0x10000 + ((static_cast<uint32_t>(Ch) - 0xD800) << 10) + (Text[I + 1] - 0xDC00u);
      Diagnose(mdLoss, u"latex.text-supplementary", u"U+" + HexCode(Scalar), u"Kept one exact Unicode scalar marker",
               u"Text glyph outside BMP", Position, -1);
      Pending += u"[U+" + HexCode(Scalar) + u"]";
      I += 2;
      continue;
    }
    if (!IsPortableCode(Ch)) {
      Diagnose(mdLoss, u"latex.text-unicode", u"U+" + HexCode(Ch), u"Kept a visible code marker",
               u"Non-portable text code", Position, -1);
      Pending += u"[U+" + HexCode(Ch) + u"]";
      ++I;
      continue;
    }
    Pending.push_back(Ch);
    ++I;
  }
  // Text after the last command or formula is still pending here.
  Flush();
  return Row;
}

// ---- text cells and boxed cells ----

void TLatexParser::ReadTextCell(std::u16string& Text) {
  const int32_t Start = FToken.Pos;
  int32_t Depth = 0;
  std::vector<std::u16string> Environments;
  const auto CheckDepth = [&]() {
    const int64_t Open = static_cast<int64_t>(Environments.size());
    // Braces and environments share one limit. The sum is made in 64 bits, so the count of
    // environments cannot overflow it.
    if (Depth + Open > FLimits.MaxDepth || Open > FLimits.MaxDepth) Fail(u"Text cell depth exceeded", meResourceLimit);
  };
  for (;;) {
    if (FToken.Kind == tkEnd) Fail(u"Unclosed text cell", meSyntax);
    // A separator inside braces or a nested environment belongs to the cell and is copied with it.
    if (Depth == 0 && Environments.empty() &&
        (FToken.Kind == tkAmpersand || IsCommand(u"\\") || IsCommand(u"cr") || IsCommand(u"end")))
      break;
    // Environments are followed at brace depth zero only. Those inside braces are covered by the
    // brace count already.
    if (Depth == 0 && IsCommand(u"begin")) {
      NextToken();
      std::u16string Name;
      ReadTextArgument(Name);
      Environments.push_back(Name);
      CheckDepth();
      continue;
    }
    if (Depth == 0 && IsCommand(u"end")) {
      NextToken();
      std::u16string Name;
      ReadTextArgument(Name);
      // The list cannot be empty at this point, because an \end at the outer level has already
      // left the loop.
      if (Name != Environments.back()) Fail(u"Mismatched nested environment", meSyntax);
      Environments.pop_back();
      continue;
    }
    if (FToken.Kind == tkOpen) {
      ++Depth;
      CheckDepth();
    } else if (FToken.Kind == tkClose) {
      if (Depth == 0) Fail(u"Unmatched brace in text cell", meSyntax);
      --Depth;
    }
    NextToken();
  }
  // Cuts from the first token to just before the separator, so comments and blanks inside the cell
  // are kept for the parser that reads it.
  Text = FSource.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(FToken.Pos - Start));
}

// Builds a matrix of one row, so a&b gives two items and two columns. The work runs on a text of
// its own, and errors are moved to the position of the box.
TMathNode* TLatexParser::ParseBoxedCells(const std::u16string& Text, int32_t Position) {
  TMathNode* Matrix = nullptr;
  // The added \end gives ReadTextCell something to stop at after the last cell. Without it the end
  // of the text would count as an unclosed cell.
  RunOnSource(Text + u"\\end{auditbox}", false, Position, [&] {
    Matrix = NewNode(nkMatrix, msDisplay);
    Matrix->Rows = 1;
    Matrix->Param = 1;
    for (;;) {
      std::u16string Cell;
      ReadTextCell(Cell);
      // Tested before the item is added, so exactly 255 cells are still accepted.
      if (static_cast<int32_t>(Matrix->Items.size()) >= MaxBoxedCells) Fail(u"Too many boxed cells", meResourceLimit);
      // The sub-parse puts the scanner back afterwards, so the current token is again the
      // separator that ended this cell.
      Matrix->Items.push_back(ParseSubstring(Cell, msDisplay, Position));
      if (FToken.Kind != tkAmpersand) break;
      NextToken();
    }
    // A row break also ends a cell, but there is just one row, so it is refused here.
    if (!IsCommand(u"end")) Fail(u"Unexpected boxed row separator", meSyntax);
    NextToken();
    if (FToken.Kind != tkOpen) Fail(u"Invalid boxed body", meSyntax);
    std::u16string Name;
    ReadTextArgument(Name);
    // Nothing may follow the closing name. A text that brings its own \end{auditbox} stops early
    // and fails here, since the added one is still unread.
    if (Name != u"auditbox" || FToken.Kind != tkEnd) Fail(u"Invalid boxed body", meSyntax);
    Matrix->Cols = static_cast<int32_t>(Matrix->Items.size());
  });
  return Matrix;
}

// ---- colours and optional parameters ----

void TLatexParser::ReadOptionalParameter(std::u16string& Text) {
  ReadOptionalRaw(Text);
  if (Text.size() > MaxOptionalParameterChars) Fail(u"Optional parameter too long", meResourceLimit);
}

// Reads an optional model and a braced value. A value it cannot use gives black and a diagnostic
// instead of an error, so a wrong colour does not stop the conversion; a missing brace still does.
int32_t TLatexParser::ParseColor() {
  const int32_t Position = FToken.Pos;
  std::u16string Model, Raw;
  ReadOptionalParameter(Model);
  ReadBracedRaw(Raw);
  const std::u16string Spec = Trim(Raw);
  const auto ValueFailure = [&](const char16_t* Lost) {
    Diagnose(mdSimplification, u"latex.color-value", Spec, u"Used black", Lost, Position, -1);
    return ColorBlack;
  };
  // Without a model the value must be a known name, compared without regard to ASCII case. Colour
  // mixes are not worked out and end up black.
  if (Model.empty()) {
    const TNamedColor* Named = FindByName<NamedColors>(ToLowerAscii(Spec));
    if (Named == nullptr) {
      Diagnose(mdSimplification, u"latex.named-color", Spec, u"Used black", u"Unknown named color or color mix",
               Position, -1);
      return ColorBlack;
    }
    return PackColor(Named->R, Named->G, Named->B);
  }
  if (Model == u"HTML") {
    if (Spec.size() != 6) return ValueFailure(u"Unsupported HTML color parameter");
    int32_t Thousandths[3];
    bool Inexact = false;
    for (size_t K = 0; K < 3; ++K) {
      const int32_t High = HexDigit(Spec[2 * K]);
      const int32_t Low = HexDigit(Spec[2 * K + 1]);
      if (High < 0 || Low < 0) return ValueFailure(u"Non-hexadecimal color parameter");
      const int32_t Scaled = (High * 16 + Low) * 1000;
      // 255 is odd, so a remainder is never exactly half: nearest is unique.
      Thousandths[K] = Scaled / 255 + (2 * (Scaled % 255) > 255 ? 1 : 0);
      // Any remainder means the stored value differs from the given one, as with 80; FF gives
      // exactly 1000 and raises no diagnostic.
      if (Scaled % 255 != 0) Inexact = true;
    }
    if (Inexact)
      Diagnose(mdSimplification, u"latex.color-precision", Spec, u"Quantized RGB to 0.001",
               u"Sub-thousandth color precision", Position, -1);
    return PackColor(Thousandths[0], Thousandths[1], Thousandths[2]);
  }
  size_t Count = 0;
  if (Model == u"rgb" || Model == u"RGB") {
    Count = 3;
  } else if (Model == u"cmyk") {
    Count = 4;
  } else if (Model == u"gray") {
    Count = 1;
  } else {
    Diagnose(mdSimplification, u"latex.color-model", Model, u"Used black", u"Unsupported color model", Position, -1);
    return ColorBlack;
  }
  // Starts with one part, so a value without commas still has a first component.
  std::vector<std::u16string> Parts(1);
  for (const char16_t Ch : Spec) {
    if (Ch == u',') {
      Parts.emplace_back();
    } else {
      Parts.back().push_back(Ch);
    }
  }
  double Components[4] = {0, 0, 0, 0};
  for (size_t K = 0; K < Count; ++K) {
    const std::u16string Part = K < Parts.size() ? Parts[K] : std::u16string();
    double Value = 0;
    if (!TryParseDecimal(Part, Value)) return ValueFailure(u"Non-numeric color parameter");
    // RGB counts from 0 to 255 and rgb from 0 to 1. Dividing first lets both share the range check
    // below.
    if (Model == u"RGB") Value /= 255;
    if (Value < 0 || Value > 1) {
      Diagnose(mdSimplification, u"latex.color-range", Part, u"Clamped the color component",
               u"Out-of-range color intensity", Position, -1);
      // Clamping keeps the colour usable and reports the loss, while a part that is no number
      // makes the whole colour black.
      Value = Value < 0 ? 0 : 1;
    }
    Components[K] = Value;
  }
  // Checked after the expected parts have been read, so a bad number among them is reported in
  // place of the surplus.
  if (Parts.size() > Count) return ValueFailure(u"Unexpected component count");
  // For gray, the single component serves all three channels; the other models overwrite what they
  // need.
  double R = Components[0], G = Components[0], B = Components[0];
  if (Model == u"rgb" || Model == u"RGB") {
    G = Components[1];
    B = Components[2];
  } else if (Model == u"cmyk") {
    const double C = Components[0], M = Components[1], Y = Components[2], K = Components[3];
    // Pure black and pure red map to fixed constants and return before the conversion diagnostic
    // is raised.
    if (C == 0 && M == 0 && Y == 0 && K == 1) return ColorBlack;
    if (C == 0 && M == 1 && Y == 1 && K == 0) return DiagnosticRed;
    // Black is added to each ink and the sum is held at 1, so no channel falls below zero. For
    // 0.2, 0, 0, 0.3 the result is 0.5, 0.7, 0.7.
    R = 1 - std::min(1.0, C + K);
    G = 1 - std::min(1.0, M + K);
    B = 1 - std::min(1.0, Y + K);
    Diagnose(mdSimplification, u"latex.color-cmyk", Spec, u"Converted CMYK to RGB", u"Device-dependent subtractive color",
             Position, -1);
  }
  const double Scaled[3] = {R * 1000, G * 1000, B * 1000};
  int32_t Rounded[3];
  bool Inexact = false;
  for (size_t K = 0; K < 3; ++K) {
    // Rounds to thousandths: 0.0625 gives 62.5 and then 62, while 0.1875 gives 187.5 and then 188.
    const double Near = RoundHalfEven(Scaled[K]);
    // A tiny difference is just binary noise from the multiplication and does not count as lost
    // precision.
    if (std::fabs(Scaled[K] - Near) > SpacingEpsilon) Inexact = true;
    Rounded[K] = static_cast<int32_t>(Near);
  }
  if (Inexact)
    Diagnose(mdSimplification, u"latex.color-precision", Spec, u"Quantized RGB to 0.001",
             u"Sub-thousandth color precision", Position, -1);
  return PackColor(Rounded[0], Rounded[1], Rounded[2]);
}
