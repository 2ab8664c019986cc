// The parser's frame: input checks and outer delimiters, tokens, rows,
// sub-parses, raw argument readers, operator names and the formula itself.
#include "mathconv/LatexParser.h"

#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace latexparser {

// Takes hex digits from the low end and puts each one in front. The loop runs before it tests, so
// zero still yields a digit: 0 becomes "0000", 0x41 becomes "0041", and 0x1F600 keeps its five
// digits.
std::u16string HexCode(uint32_t Code) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Result;
  do {
    Result.insert(Result.begin(), Digits[Code & 0xF]);
    Code >>= 4;
  } while (Code != 0);
  while (Result.size() < 4) Result.insert(Result.begin(), u'0');
  return Result;
}

// Control units count as blanks here, not just spaces. On text made only of such units the first
// index meets the last, and the result is empty.
std::u16string Trim(const std::u16string& Text) {
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && Text[First] <= u' ') ++First;
  while (Last > First && Text[Last - 1] <= u' ') --Last;
  return Text.substr(First, Last - First);
}

// Changes A to Z alone, so the result has the same length and does not depend on a locale.
std::u16string ToLowerAscii(const std::u16string& Text) {
  std::u16string Result = Text;
  for (char16_t& Ch : Result)
    if (Ch >= u'A' && Ch <= u'Z') Ch = static_cast<char16_t>(Ch - u'A' + u'a');
  return Result;
}

bool IsHighSurrogate(char16_t Ch) { return Ch >= 0xD800 && Ch <= 0xDBFF; }
bool IsLowSurrogate(char16_t Ch) { return Ch >= 0xDC00 && Ch <= 0xDFFF; }
bool IsSurrogate(char16_t Ch) { return Ch >= 0xD800 && Ch <= 0xDFFF; }
bool IsAsciiDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }

// Both halves of a surrogate pair fail this test. A caller that wants to report a pair as one
// scalar must look for the pair first, as ReadPlainText and ParseTextRun do.
bool IsPortableCode(char16_t Ch) {
  return !((Ch >= 0x7F && Ch <= 0x9F) || (Ch >= 0xD800 && Ch <= 0xF8FF) || (Ch >= 0xFDD0 && Ch <= 0xFDEF) ||
           Ch > 0xFFFD);
}

bool StartsWith(const std::u16string& Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() && std::u16string_view(Text).substr(0, Prefix.size()) == Prefix;
}

// The message of an error without the position suffix its constructor added.
std::u16string BareMessage(const ELatexMTEFError& E) {
  std::u16string Message = E.Message();
  // The byte offset is cut before the LaTeX position, so when a message carries both, the byte
  // offset has to be the last suffix. The text is compared before it is cut, so a message without
  // the suffix stays whole.
  if (E.ByteOffset() >= 0) {
    const std::u16string Suffix = u" [MTEF byte offset " + DecimalText(E.ByteOffset()) + u"]";
    if (Message.size() >= Suffix.size() && Message.compare(Message.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
      Message.resize(Message.size() - Suffix.size());
  }
  if (E.SourcePosition() > 0) {
    const std::u16string Suffix = u" [LaTeX position " + DecimalText(E.SourcePosition()) + u"]";
    if (Message.size() >= Suffix.size() && Message.compare(Message.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
      Message.resize(Message.size() - Suffix.size());
  }
  return Message;
}

// An error of a sub-parse, moved to the caller's position in its own text.
[[noreturn]] void RethrowAt(const ELatexMTEFError& E, int32_t Position) {
  // Without a usable position on either side the error goes on unchanged. Otherwise a new one is
  // built from the bare message, because the constructor adds a position suffix again. An error at
  // 3 inside an argument that starts at 20 is reported at 20.
  if (E.SourcePosition() <= 0 || Position <= 0) throw E;
  throw ELatexMTEFError(E.Kind(), BareMessage(E), Position, E.ByteOffset());
}

}  // namespace latexparser

namespace {

// Compares prefixes only, so \overline also answers true. A true answer is therefore just a hint,
// while a false one proves that none of these commands is spelled in the text.
bool ContainsInfixName(const std::u16string& Text) {
  // Each name begins with a backslash: one pass over the backslashes.
  static constexpr std::u16string_view Names[] = {u"over", u"atop", u"above", u"choose"};
  const std::u16string_view View(Text);
  for (size_t At = View.find(u'\\'); At != std::u16string_view::npos; At = View.find(u'\\', At + 1)) {
    const std::u16string_view Rest = View.substr(At + 1);
    for (const std::u16string_view Name : Names)
      if (Rest.starts_with(Name)) return true;
  }
  return false;
}

// Symbols of the MTEF space typeface, which alone show nothing.
constexpr int32_t SpaceTypeface = 24;

// Looks at the items of a top-level row and does not go deeper. One text run, one structure or one
// symbol of another typeface is enough to make the result visible.
bool IsInvisibleResult(const TMathNode* Node) {
  if (IsEmptyNode(Node)) return true;
  if (Node->Kind != nkRow) return false;
  for (const TMathNode* Item : Node->Items)
    if (Item == nullptr || Item->Kind != nkSymbol || CharToTypeface(Item->Code) != SpaceTypeface) return false;
  return true;
}

bool IsRelationForColumn(char16_t Ch) {
  switch (Ch) {
    case u'<': case u'=': case u'>': case 0x2248: case 0x2260: case 0x2261: case 0x2264: case 0x2265:
      return true;
    default:
      return false;
  }
}

// The gaps at 0x2248, 0x2260 to 0x2261 and 0x2264 to 0x2265 are the codes that IsRelationForColumn
// accepts. Keep the two lists disjoint, so that a code has one meaning in RelationColumn.
bool IsOtherRelation(char16_t Ch) {
  struct TRange { char16_t First, Last; };
  static constexpr TRange Ranges[] = {
      {0x2190, 0x21FF}, {0x2208, 0x220D}, {0x221D, 0x221D}, {0x2223, 0x2226}, {0x2234, 0x2237},
      {0x223C, 0x2247}, {0x2249, 0x225F}, {0x2262, 0x2263}, {0x2266, 0x228B}, {0x228F, 0x22A2},
      {0x22A5, 0x22BD}, {0x22C8, 0x22ED}, {0x22F2, 0x22FF}, {0x27F0, 0x27FF}, {0x2900, 0x297F},
      {0x2A7D, 0x2AFF},
  };
  for (const TRange& R : Ranges)
    if (Ch >= R.First && Ch <= R.Last) return true;
  return false;
}

}  // namespace

// Gives the index of the first relation that can mark a column, -1 if there is no relation, and -2
// if another relation or a leading bracket comes first. The row a = b gives 1. The scan stops at
// the first hit, so a membership sign ahead of an equals sign gives -2.
int32_t RelationColumn(const TMathNode* Node) {
  if (Node == nullptr) return -1;
  // A node that is not a row is treated as a row of one item. The pointer then refers to the
  // parameter itself, which lives as long as the loop.
  const TMathNode* const* First = &Node;
  size_t Count = 1;
  if (Node->Kind == nkRow) {
    First = Node->Items.data();
    Count = Node->Items.size();
  }
  for (size_t I = 0; I < Count; ++I) {
    const TMathNode* Item = First[I];
    if (Item == nullptr || Item->Kind != nkSymbol) continue;
    if (IsRelationForColumn(Item->Code)) return static_cast<int32_t>(I);
    if (Item->Code == u'[' && I == 0) return -2;
    if (IsOtherRelation(Item->Code)) return -2;
  }
  return -1;
}

// ---- construction and outer delimiters ----

TLatexParser::TLatexParser(const std::u16string& ASource, const TMathConversionLimits& ALimits,
                           TDiagnosticCollector* Diagnostics)
    : TMathContext(ALimits, Diagnostics) {
  // A zero or negative limit becomes 0, so just the empty string passes it. The check comes before
  // the length is narrowed to 32 bits, which relies on the size being bounded.
  if (ASource.size() > static_cast<size_t>(FLimits.MaxInputChars > 0 ? FLimits.MaxInputChars : 0))
    throw ELatexMTEFError(meResourceLimit, u"LaTeX input length limit exceeded", 0, -1);
  const int32_t Length = static_cast<int32_t>(ASource.size());
  // The whole text is checked before any of it is parsed, so later code may take surrogates in the
  // formula as properly paired. Tab, line feed and carriage return are the control characters let
  // through.
  for (int32_t I = 0; I < Length; ++I) {
    const char16_t Ch = ASource[static_cast<size_t>(I)];
    if ((Ch < 32 && Ch != 9 && Ch != 10 && Ch != 13) || (Ch >= 127 && Ch <= 159))
      throw ELatexMTEFError(meSyntax, u"Control character in LaTeX input", I + 1, -1);
    if (IsHighSurrogate(Ch)) {
      if (I + 1 >= Length || !IsLowSurrogate(ASource[static_cast<size_t>(I + 1)]))
        throw ELatexMTEFError(meSyntax, u"Unpaired UTF-16 surrogate", I + 1, -1);
      ++I;
    } else if (IsLowSurrogate(Ch)) {
      throw ELatexMTEFError(meSyntax, u"Unpaired UTF-16 surrogate", I + 1, -1);
    }
  }
  FSource = ASource;
  FMayHaveInfix = ContainsInfixName(FSource);

  // A light token scan finds the first token (F), the last unit (L), the first
  // unit of the last token (E) and of the token before it (C).
  int32_t F = 0, L = 0, E = 0, C = 0;
  // Blanks and comments yield no token, so a dollar sign inside a comment cannot pass for the
  // closing one. A backslash and its command form one token: in $a\$ the last token starts at 3
  // and ends at 4, so its dollar does not close the formula.
  for (int32_t P = 1; P <= Length;) {
    const char16_t Ch = Unit(P);
    if (Ch <= 32) {
      ++P;
      continue;
    }
    if (Ch == u'%') {
      while (P <= Length && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
      continue;
    }
    const int32_t Start = P;
    if (Ch == u'\\' && P < Length && IsAsciiLetter(Unit(P + 1))) {
      P += 2;
      while (P <= Length && IsAsciiLetter(Unit(P))) ++P;
    } else if (Ch == u'\\' && P < Length) {
      P += 2;
    } else {
      ++P;
    }
    if (F == 0) F = Start;
    C = E;
    E = Start;
    L = P - 1;
  }
  // Reached when the text holds nothing but blanks and comments. The reported position lies just
  // past the end.
  if (F == 0) throw ELatexMTEFError(meSyntax, u"Empty formula", Length + 1, -1);

  const int32_t Span = L - F + 1;
  int32_t First = F, Last = L;
  if (Unit(F) == u'$') {
    // The last token must be a single unit that is a dollar sign. The span test refuses a lone
    // dollar, which would otherwise serve as opener and closer at once.
    if (Span >= 2 && E == L && Unit(L) == u'$') {
      if (Unit(F + 1) == u'$') {
        // Both closing dollars must be tokens of their own. In $$x\$$ the token before the last
        // starts at 4, not 5, because it is the escaped dollar, so the delimiter counts as
        // unclosed. The span test refuses two or three bare dollars.
        if (!(Span > 3 && C == L - 1 && Unit(L - 1) == u'$'))
          throw ELatexMTEFError(meSyntax, u"Unclosed $$ delimiter", F, -1);
        First = F + 2;
        Last = L - 2;
      } else {
        DisplayMode = false;
        First = F + 1;
        Last = L - 1;
      }
    } else {
      throw ELatexMTEFError(meSyntax, u"Unclosed math delimiter", F, -1);
    }
  } else if (Span >= 2 && Unit(F) == u'\\' && (Unit(F + 1) == u'(' || Unit(F + 1) == u'[')) {
    const char16_t Closer = Unit(F + 1) == u'(' ? u')' : u']';
    // The closer must be one command token of two units. In \(x\\) the last token is the bare
    // parenthesis, since the double backslash was taken first, and the formula is refused.
    if (!(Span > 3 && E == L - 1 && Unit(L - 1) == u'\\' && Unit(L) == Closer))
      throw ELatexMTEFError(meSyntax, u"Unclosed math delimiter", F, -1);
    DisplayMode = Unit(F + 1) == u'[';
    First = F + 2;
    Last = L - 2;
  }
  // Positions are 1-based and the end is inclusive. The delimiters stay in the source and only the
  // window shrinks, so error positions still refer to the caller's text. The first token is read
  // here because the parsing methods expect a current token.
  FPos = First;
  FEnd = Last;
  NextToken();
}

// ---- tokens ----

void TLatexParser::NextToken() {
  while (FPos <= FEnd) {
    const char16_t Ch = Unit(FPos);
    if (Ch <= 32) {
      if (Ch == 0) FailAt(u"NUL in LaTeX input", meSyntax, FPos);
      ++FPos;
    } else if (Ch == u'%') {
      while (FPos <= FEnd && Unit(FPos) != u'\n' && Unit(FPos) != u'\r') ++FPos;
    } else {
      break;
    }
  }
  // At the end of the window the token gets the position after the last unit and an empty text, so
  // errors and source slices can still use it.
  FToken.Pos = FPos;
  FToken.Text.clear();
  if (FPos > FEnd) {
    FToken.Kind = tkEnd;
    return;
  }
  const char16_t Ch = Unit(FPos++);
  switch (Ch) {
    case u'&': FToken.Kind = tkAmpersand; break;
    case u'^': FToken.Kind = tkSup; break;
    case u'_': FToken.Kind = tkSub; break;
    case u'{': FToken.Kind = tkOpen; break;
    case u'}': FToken.Kind = tkClose; break;
    case u'\\': {
      FToken.Kind = tkCommand;
      if (FPos > FEnd) FailAt(u"Backslash without a command", meSyntax, FToken.Pos);
      const char16_t Next = Unit(FPos);
      // A command symbol takes one unit, so a supplementary character here would be cut in half.
      if (IsSurrogate(Next))
        FailAt(u"Supplementary Unicode control symbol is unsupported", meUnsupported, FToken.Pos);
      if (IsAsciiLetter(Next)) {
        const int32_t Start = FPos;
        while (FPos <= FEnd && IsAsciiLetter(Unit(FPos))) ++FPos;
        // Subtracting one turns the 1-based position into a string index. Blanks after the name
        // remain unread until the next call skips them.
        FToken.Text = FSource.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(FPos - Start));
      } else {
        FToken.Text.assign(1, Next);
        ++FPos;
      }
      return;
    }
    default: FToken.Kind = tkChar; break;
  }
  // Exactly one unit goes into the token, so a supplementary character arrives as two character
  // tokens in a row.
  FToken.Text.assign(1, Ch);
}

void TLatexParser::Fail(const std::u16string& Message, TMathConversionErrorKind Kind) const {
  throw ELatexMTEFError(Kind, Message, FToken.Pos, -1);
}

void TLatexParser::FailAt(const std::u16string& Message, TMathConversionErrorKind Kind, int32_t Position) const {
  throw ELatexMTEFError(Kind, Message, Position, -1);
}

bool TLatexParser::IsChar(char16_t Ch) const {
  return FToken.Kind == tkChar && FToken.Text.size() == 1 && FToken.Text[0] == Ch;
}

// Compares the raw source, from the token's backslash on, with the whole literal, so blanks and
// comments must match too. If it fails nothing has moved, and the caller can try another literal.
bool TLatexParser::MatchMarker(const std::u16string& Literal) {
  if (!IsCommand(u"def") && !IsCommand(u"iffalse")) return false;
  const size_t Start = static_cast<size_t>(FToken.Pos - 1);
  if (FSource.compare(Start, Literal.size(), Literal) != 0) return false;
  // The 0-based start plus the length is the 1-based position of the last matched unit: start 4
  // and ten units end at 14. The window can end before the source does, so a match that runs past
  // it is refused.
  if (static_cast<int64_t>(Start) + static_cast<int64_t>(Literal.size()) > FEnd) return false;
  FPos = FToken.Pos + static_cast<int32_t>(Literal.size());
  NextToken();
  return true;
}

// ---- nodes and rows ----

TMathNode* TLatexParser::NewSymbol(char16_t Code, TMathStyle Style) {
  TMathNode* Node = NewNode(nkSymbol, Style);
  Node->Code = Code;
  return Node;
}

TMathNode* TLatexParser::NewText(const std::u16string& Text, TMathStyle Style) {
  TMathNode* Node = NewNode(nkText, Style);
  Node->Text = Text;
  return Node;
}

TMathNode* TLatexParser::NewRedLiteral(const std::u16string& Text, TMathStyle Style) {
  TMathNode* Node = NewText(Text, Style);
  // ApplyColor fills nodes that have no colour yet, so setting one here keeps the marker red
  // inside coloured material.
  Node->Color = DiagnosticRed;
  return Node;
}

// Flattens nested rows, drops empty nodes and joins neighbouring text runs. Children are moved in
// as they are and not copied, so a later join can also change a node that the old row still points
// to.
void TLatexParser::AppendToRow(TMathNode* Row, TMathNode* Item) {
  if (IsEmptyNode(Item)) return;
  if (Item->Kind == nkRow) {
    for (TMathNode* Child : Item->Items) AppendToRow(Row, Child);
    return;
  }
  if (!Row->Items.empty()) {
    TMathNode* Last = Row->Items.back();
    // Runs join only when colour, script level and alphabet agree, so one node can stand for both.
    // The caller must set these before appending, as ParseTextRun does.
    if (Last->Kind == nkText && Item->Kind == nkText && Last->Color == Item->Color &&
        ScriptLevel(Last->MathStyle) == ScriptLevel(Item->MathStyle) && Last->Style == Item->Style) {
      if (static_cast<int64_t>(Last->Text.size()) + static_cast<int64_t>(Item->Text.size()) > FLimits.MaxOutputChars)
        Fail(u"Text run limit exceeded", meResourceLimit);
      Last->Text += Item->Text;
      return;
    }
  }
  AppendRowItem(Row, Item);
}

// ---- sub-parses ----

TLatexParser::TScanState TLatexParser::SaveScan() {
  // The source is moved out, not copied, so the scanner has no text until the caller assigns a new
  // one. The answers are cleared as well, since a moved-from container has no guaranteed contents.
  TScanState Saved{std::move(FSource), FToken,       FPos, FEnd, FLeftDepth, FActiveColor, FDiracSeparatorPos,
                    FMayHaveInfix,      std::move(FParenAnswers)};
  FParenAnswers.clear();
  return Saved;
}

// Moves the source and the answers back out of the saved state, so a state can be restored once.
void TLatexParser::RestoreScan(TScanState& Saved) {
  FSource = std::move(Saved.Source);
  FToken = Saved.Token;
  FPos = Saved.Pos;
  FEnd = Saved.End;
  FLeftDepth = Saved.LeftDepth;
  FActiveColor = Saved.ActiveColor;
  FDiracSeparatorPos = Saved.DiracSeparatorPos;
  FMayHaveInfix = Saved.MayHaveInfix;
  FParenAnswers = std::move(Saved.ParenAnswers);
}

size_t TLatexParser::DiagnosticCount() const { return FDiagnostics ? FDiagnostics->Items.size() : 0; }

// Changes just the entries added since the given index. In nested sub-parses the inner call runs
// first and each outer one overwrites it, so an entry ends with a position in the outermost text.
void TLatexParser::RemapDiagnostics(size_t FromIndex, int32_t Position) {
  if (FDiagnostics == nullptr) return;
  for (size_t I = FromIndex; I < FDiagnostics->Items.size(); ++I)
    if (FDiagnostics->Items[I].Code != u"diagnostics.summary") FDiagnostics->Items[I].SourcePosition = Position;
}

// Runs the body on another text and then puts the scanner back, whether the body returns or
// throws. The active colour is saved but not reset, so the inner text starts with the surrounding
// colour. Text must not refer to FSource, which is moved away before it is read.
void TLatexParser::RunOnSource(const std::u16string& Text, bool MayHaveInfix, int32_t Position,
                               const std::function<void()>& Body) {
  TScanState Saved = SaveScan();
  const size_t FirstDiagnostic = DiagnosticCount();
  try {
    // The guard sits inside the try block, so the scanner is restored even when the depth limit is
    // what fails.
    TMathLevelGuard Level(*this);
    FSource = Text;
    FMayHaveInfix = MayHaveInfix;
    FPos = 1;
    FEnd = static_cast<int32_t>(FSource.size());
    FLeftDepth = 0;
    FDiracSeparatorPos = 0;
    NextToken();
    Body();
  } catch (const ELatexMTEFError& E) {
    // The scan state comes back before the error leaves, so a handler further out finds its own
    // text and token again.
    RestoreScan(Saved);
    RemapDiagnostics(FirstDiagnostic, Position);
    RethrowAt(E, Position);
  } catch (...) {
    RestoreScan(Saved);
    throw;
  }
  RestoreScan(Saved);
  RemapDiagnostics(FirstDiagnostic, Position);
}

TMathNode* TLatexParser::ParseSubstring(const std::u16string& Text, TMathStyle Style, int32_t Position) {
  TMathNode* Result = nullptr;
  // The infix hint is worked out from this text, because the flag of the surrounding source says
  // nothing about it.
  RunOnSource(Text, ContainsInfixName(Text), Position, [&] { Result = ParseExpression(Style, ttNone, true); });
  return Result;
}

// Turns a sequence such as _a^b into one script node per index, each with either its lower or its
// upper slot filled. After the base the nodes stand side by side; before it they are nested.
TMathNode* TLatexParser::ParseTensorIndices(const std::u16string& Text, TMathNode* Base, int32_t Position,
                                            TMathStyle Style, bool Pre) {
  std::vector<TMathNode*> List;
  RunOnSource(Text, ContainsInfixName(Text), Position, [&] {
    while (FToken.Kind != tkEnd) {
      if (FToken.Kind != tkSub && FToken.Kind != tkSup)
        Fail(u"tensor/indices expects a sequence of _argument or ^argument", meSyntax);
      const bool Lower = FToken.Kind == tkSub;
      NextToken();
      TMathNode* Argument = ParseArgument(ScriptStyleOf(Style));
      if (IsEmptyNode(Argument)) {
        Diagnose(mdSimplification, u"latex.tensor-empty-index", u"Empty tensor index", u"Omitted an empty column",
                 u"Explicit blank tensor-column spacing", Position, -1);
        continue;
      }
      TMathNode* Node = NewNode(Pre ? nkPreScripts : nkScripts, Style);
      (Lower ? Node->B : Node->C) = Argument;
      List.push_back(Node);
    }
  });

  if (List.empty()) return Base;
  if (Pre) {
    // Links from the last node back to the first: the last one holds the base, each earlier one
    // holds its successor, and the first is returned. With two indices the result is
    // first(second(base)).
    for (size_t I = List.size(); I-- > 0;) List[I]->A = I + 1 < List.size() ? List[I + 1] : Base;
    return List.front();
  }
  TMathNode* Row = NewNode(nkRow, Style);
  for (size_t I = 0; I < List.size(); ++I) {
    // The first index takes the base and the others get an empty row of their own, so each index
    // keeps its own column. For _a^b_c the row has three nodes: a below the base, then b above and
    // c below an empty base.
    TMathNode* A = I == 0 ? UnwrapRow(Base) : NewNode(nkRow, Style);
    if (A != nullptr) {
      // These kinds are put in a group before they become the base of a script. Empty rows from
      // later indices are of this sort as well, so they are grouped too.
      const bool Wrap = A->Kind == nkRow || A->Kind == nkText || A->Kind == nkFunction ||
                        A->Kind == nkBigOperator || A->Kind == nkScripts || A->Kind == nkOperator ||
                        (A->Kind == nkHorizontalBrace && A->B != nullptr);
      if (Wrap) {
        TMathNode* Group = NewNode(nkGroup, Style);
        Group->A = A;
        A = Group;
      }
    }
    List[I]->A = A;
    Row->Items.push_back(List[I]);
  }
  return UnwrapRow(Row);
}

// ---- raw readers ----

void TLatexParser::ReadBracedRaw(std::u16string& Text) {
  if (FToken.Kind != tkOpen) Fail(u"Expected a braced argument", meSyntax);
  const int32_t Open = FToken.Pos;
  const int32_t Start = FPos;
  int32_t P = FPos;
  int32_t Depth = 1;
  for (;;) {
    if (P > FEnd) FailAt(u"Unclosed braced argument", meSyntax, Open);
    const char16_t Ch = Unit(P);
    if (Ch == u'\\') {
      // Skips the unit after the backslash too. If the backslash is the last unit, the position
      // passes the end and the next turn reports an unclosed argument.
      P += 2;
    } else if (Ch == u'%') {
      while (P <= FEnd && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
    } else if (Ch == u'{') {
      if (++Depth > FLimits.MaxDepth) FailAt(u"Argument depth limit exceeded", meResourceLimit, Open);
      ++P;
    } else if (Ch == u'}') {
      if (--Depth == 0) break;
      ++P;
    } else {
      ++P;
    }
  }
  Text = FSource.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(P - Start));
  FPos = P + 1;
  NextToken();
}

// A missing argument and an empty pair of brackets both give an empty text. A closing bracket
// inside braces does not count, so [{a]b}] yields {a]b}. Opening brackets are not counted, so
// [a[b]c] stops at the first closing one.
void TLatexParser::ReadOptionalRaw(std::u16string& Text) {
  Text.clear();
  if (!IsChar(u'[')) return;
  const int32_t Open = FToken.Pos;
  const int32_t Start = FPos;
  int32_t P = FPos;
  int32_t Depth = 0;
  for (;;) {
    if (P > FEnd) FailAt(u"Unclosed optional mathematical argument", meSyntax, Open);
    const char16_t Ch = Unit(P);
    if (Ch == u'%') {
      while (P <= FEnd && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
    } else if (Ch == u'\\') {
      if (P == FEnd) FailAt(u"Trailing backslash in optional argument", meSyntax, Open);
      P += 2;
    } else if (Ch == u']' && Depth == 0) {
      break;
    } else if (Ch == u'{') {
      if (++Depth > FLimits.MaxDepth) FailAt(u"Optional argument depth limit exceeded", meResourceLimit, Open);
      ++P;
    } else if (Ch == u'}') {
      if (Depth == 0) FailAt(u"Unmatched brace in optional argument", meSyntax, Open);
      --Depth;
      ++P;
    } else {
      ++P;
    }
  }
  Text = FSource.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(P - Start));
  FPos = P + 1;
  NextToken();
}

// Looks ahead without moving the token, so the caller can still choose a reader. An unclosed or
// too deep group answers false, which leaves the error to the reader that is chosen.
bool TLatexParser::IsPlainTextGroup() {
  if (FToken.Kind != tkOpen) return false;
  static const TNameSet AllowedWords{u"textbackslash", u"textasciicircum", u"textasciitilde"};
  int32_t P = FPos;
  int32_t Depth = 1;
  for (;;) {
    if (P > FEnd) return false;
    const char16_t Ch = Unit(P);
    switch (Ch) {
      case u'%':
        while (P <= FEnd && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
        continue;
      case u'{':
        if (++Depth > FLimits.MaxDepth) return false;
        ++P;
        continue;
      case u'}':
        if (--Depth == 0) return true;
        ++P;
        continue;
      case u'\\': {
        if (P >= FEnd) return false;
        const char16_t Next = Unit(P + 1);
        if (IsAsciiLetter(Next)) {
          int32_t Q = P + 1;
          while (Q <= FEnd && IsAsciiLetter(Unit(Q))) ++Q;
          // The 1-based position of the backslash is also the 0-based index of the first letter,
          // so it needs no correction here.
          const std::u16string Name = FSource.substr(static_cast<size_t>(P), static_cast<size_t>(Q - P - 1));
          if (!AllowedWords.Contains(Name)) return false;
          P = Q;
        } else {
          if (std::u16string_view(u"{}_$#&% ").find(Next) == std::u16string_view::npos) return false;
          P += 2;
        }
        continue;
      }
      case u'#': case u'$': case u'&': case u'*': case u'+': case u'-': case u'/': case u'<': case u'=':
      case u'>': case u'^': case u'_': case u'|':
        return false;
      default:
        if (IsSurrogate(Ch)) return false;
        // A character beyond ASCII that the symbol tables know is mathematics, and one such
        // character is enough to refuse the group.
        if (Ch > 0x7F && (!SymbolCodeToName(Ch).empty() || !BigOperatorCodeToName(Ch).empty())) return false;
        ++P;
        continue;
    }
  }
}

// Returns the 1-based position of the first bar that lies outside inner braces, \left pairs and
// environments, or 0 if there is none. For {a|b} with the brace at 1 the answer is 3. The token
// does not move.
int32_t TLatexParser::FindTopLevelBar() {
  if (FToken.Kind != tkOpen) return 0;
  int32_t P = FPos;
  int32_t Depth = 0;       // brace level inside the group
  int32_t Structures = 0;  // open \left and \begin
  // Set after \left, \right or \middle, so the next unit or command is skipped as their delimiter.
  // Without it the bar of \left| would be taken for a separator.
  bool DelimiterNext = false;
  while (P <= FEnd) {
    const char16_t Ch = Unit(P);
    if (Ch <= 32) {
      ++P;
      continue;
    }
    if (Ch == u'%') {
      while (P <= FEnd && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
      continue;
    }
    const bool IsDelimiter = DelimiterNext;
    DelimiterNext = false;
    if (Ch == u'\\') {
      if (P >= FEnd) return 0;
      if (IsAsciiLetter(Unit(P + 1))) {
        int32_t Q = P + 1;
        while (Q <= FEnd && IsAsciiLetter(Unit(Q))) ++Q;
        const std::u16string Name = FSource.substr(static_cast<size_t>(P), static_cast<size_t>(Q - P - 1));
        P = Q;
        if (IsDelimiter) continue;
        if (Name == u"left" || Name == u"right" || Name == u"middle") DelimiterNext = true;
        if (Depth == 0 && (Name == u"left" || Name == u"begin")) ++Structures;
        if (Depth == 0 && (Name == u"right" || Name == u"end") && Structures > 0) --Structures;
      } else {
        P += 2;
      }
      continue;
    }
    ++P;
    if (IsDelimiter) continue;
    if (Ch == u'{') {
      ++Depth;
    } else if (Ch == u'}') {
      if (Depth == 0) return 0;
      --Depth;
    } else if (Ch == u'|' && Depth == 0 && Structures == 0) {
      return P - 1;
    }
  }
  return 0;
}

void TLatexParser::ReadTextArgument(std::u16string& Text) {
  TMathNode* Row = nullptr;
  ReadPlainText(msText, false, Text, Row);
}

// ---- operator names ----

void TLatexParser::ParseOperatorName(TMathStyle Style, TMathNode*& Node, std::u16string& Text) {
  Node = nullptr;
  Text.clear();
  if (FToken.Kind != tkOpen) Fail(u"Expected a braced operator name", meSyntax);
  bool Scripted = false;
  // A look ahead for an unescaped script sign. The unit after a backslash is skipped, so lim\_x
  // still counts as a plain name.
  for (int32_t P = FPos, Depth = 1; P <= FEnd && !Scripted;) {
    const char16_t Ch = Unit(P);
    if (Ch == u'%') {
      while (P <= FEnd && Unit(P) != u'\n' && Unit(P) != u'\r') ++P;
      continue;
    }
    if (Ch == u'\\') {
      P += 2;
      continue;
    }
    if (Ch == u'_' || Ch == u'^') Scripted = true;
    if (Ch == u'{') ++Depth;
    if (Ch == u'}' && --Depth == 0) break;
    ++P;
  }
  if (!Scripted) {
    ReadPlainText(Style, true, Text, Node);
    return;
  }
  const int32_t Open = FToken.Pos;
  std::u16string Raw;
  ReadBracedRaw(Raw);
  const bool SavedLabel = FOperatorLabel;
  // Operator names can nest, so the outer letters are put aside and come back on both the normal
  // and the failing path.
  std::vector<TMathNode*> SavedLetters = std::move(FOperatorLetters);
  FOperatorLabel = true;
  FOperatorLetters.clear();
  std::vector<TMathNode*> Letters;
  try {
    Node = ParseSubstring(Raw, Style, Open);
    Letters = std::move(FOperatorLetters);
  } catch (...) {
    FOperatorLabel = SavedLabel;
    FOperatorLetters = std::move(SavedLetters);
    throw;
  }
  FOperatorLabel = SavedLabel;
  FOperatorLetters = std::move(SavedLetters);
  // Done after the sub-parse, once the outer state is back. Just the letters collected for this
  // label become roman.
  for (TMathNode* Letter : Letters) ApplyAlphabet(Letter, ssRoman, false, Open);
}

// ---- the formula ----

TMathNode* TLatexParser::Parse() {
  // One leading style command is consumed here, before TopStyle is asked, so it decides the style
  // of the whole formula.
  if (IsCommand(u"displaystyle") || IsCommand(u"textstyle")) {
    DisplayMode = IsCommand(u"displaystyle");
    NextToken();
  }
  TMathNode* Node = ParseExpression(TopStyle(), ttNone, true);
  if (IsInvisibleResult(Node)) {
    Diagnose(mdSimplification, u"latex.empty-visible-result", u"No visible mathematics",
             u"Inserted an explicit empty-result marker", u"Invisible spacing/box dimensions", 0, -1);
    Node = NewText(u"[empty]", TopStyle());
  }
  ForceBlack(Node);
  // Runs last, so it compares the colours that ForceBlack leaves and also covers the marker for an
  // empty result.
  NormalizeAccentChains(Node, 0);
  return Node;
}

// Handles the children before the node, so inner accents are settled before an outer chain is
// compared. Inherited is the nearest colour set on an ancestor, and it stands in for a node
// without one.
void TLatexParser::NormalizeAccentChains(TMathNode* Node, int32_t Inherited) {
  if (Node == nullptr) return;
  TMathLevelGuard Level(*this);
  const int32_t Own = Node->Color >= 0 ? Node->Color : Inherited;
  // Most slots are empty; skipping them here saves a call each.
  for (TMathNode* Child : {Node->OperatorBody, Node->A, Node->B, Node->C})
    if (Child != nullptr) NormalizeAccentChains(Child, Own);
  for (TMathNode* Item : Node->Items)
    if (Item != nullptr) NormalizeAccentChains(Item, Own);
  if (Node->Kind != nkAccent || Node->Param == 100) return;

  std::vector<TMathNode*> Chain;
  TMathNode* Base = Node;
  // Collects the accents from the outermost inwards, looking through rows that unwrap. An accent
  // whose Param is 100 neither starts nor continues a chain.
  while (Base != nullptr && Base->Kind == nkAccent && Base->Param != 100) {
    Chain.push_back(Base);
    Base = UnwrapRow(Base->A);
  }
  if (Base == nullptr || Base->Kind != nkSymbol) return;
  // The innermost colour that is set wins: the chain is read inwards and the symbol's own colour
  // is applied last.
  int32_t BaseColour = Inherited;
  for (const TMathNode* Accent : Chain)
    if (Accent->Color >= 0) BaseColour = Accent->Color;
  if (Base->Color >= 0) BaseColour = Base->Color;
  const TMathStyle BaseStyle = Base->MathStyle;
  bool Mixed = false;
  // Follows the colour in force at each accent. A red outer accent over a blue symbol gives red
  // against blue and marks the chain as mixed. If no colour is set, both sides equal the inherited
  // one and only the script level can differ.
  int32_t Running = Inherited;
  for (const TMathNode* Accent : Chain) {
    if (Accent->Color >= 0) Running = Accent->Color;
    if (Running != BaseColour || ScriptLevel(Accent->MathStyle) != ScriptLevel(BaseStyle)) Mixed = true;
  }
  if (!Mixed) return;
  Diagnose(mdSimplification, u"latex.accent-state", u"CHAR with differently styled accents",
           u"Used the base character color and size for its entire accent chain",
           u"Independent color or size of individual character accents", 0, -1);
  for (TMathNode* Accent : Chain) {
    Accent->Color = BaseColour;
    Accent->MathStyle = BaseStyle;
  }
}
