// Rows of atoms up to a terminator, scripts and primes, operator bodies,
// infix fractions, cancelling spacing pairs and sized-delimiter pairing.
#include <array>
#include <memory>

#include "mathconv/Capabilities.h"
#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace {

// Names are stored without the backslash, as in a command token's Text. Both look-ahead scans
// below read this set too, so a name added here changes what ends an operator's parenthesized body
// and which rows are set as numerators, not just the parsing of the fraction itself.
const TNameSet& InfixCommands() {
  static const TNameSet Names{u"over", u"atop", u"choose", u"above", u"overwithdelims", u"atopwithdelims",
                              u"abovewithdelims"};
  return Names;
}

// Style is written only on a match; callers pass an uninitialised variable and may read it only
// after a true result.
bool IsStyleCommand(const TToken& T, TMathStyle& Style) {
  if (T.Kind != tkCommand) return false;
  struct TRow { std::u16string_view Name; TMathStyle Style; };
  static constexpr TRow Rows[] = {
      {u"displaystyle", msDisplay},
      {u"textstyle", msText},
      {u"scriptstyle", msScript},
      {u"scriptscriptstyle", msScriptScript},
  };
  for (const TRow& R : Rows)
    if (T.Text == R.Name) {
      Style = R.Style;
      return true;
    }
  return false;
}

bool IsCharToken(const TToken& T, char16_t Ch) { return T.Kind == tkChar && T.Text.size() == 1 && T.Text[0] == Ch; }

// Spacing commands that an operator's prefix passes over, and that cannot
// start an operand.
const TNameSet& OperatorSpacingCommands() {
  static const TNameSet Names{u",",           u"!",           u":",         u";",
                              u"quad",        u"qquad",       u"enspace",   u"thinspace",
                              u"negthinspace", u"negmedspace", u"negthickspace", u"medspace",
                              u"thickspace",  u"hspace",      u"mspace",    u"kern",
                              u"mkern",       u"hskip",       u"mskip",     u"joinrel",
                              u"hairspace",   u"threeperemspace", u" "};
  return Names;
}

// CanStartOperand consults this set after the big-operator names and before the symbol table, so
// an entry here overrides whatever the symbol table would say.
const TNameSet& NonOperandCommands() {
  static const TNameSet Names{
      u"bigl",  u"bigr",    u"bigm",   u"Bigl",   u"Bigr",   u"Bigm",  u"biggl",        u"biggr",
      u"biggm", u"Biggl",   u"Biggr",  u"Biggm",  u"right",  u"end",   u"\\",           u"cr",
      u"crcr",  u"over",    u"atop",   u"choose", u"above",  u"overwithdelims", u"atopwithdelims",
      u"abovewithdelims",   u"of",     u"ArrowBetweenLines", u"shortvdotswithin", u",", u"!", u":", u";",
      u"quad",  u"qquad",   u"enspace", u"thinspace", u"negthinspace", u"negmedspace", u"negthickspace",
      u"medspace", u"thickspace", u"hspace", u"mspace", u"kern", u"mkern", u"hskip", u"mskip", u"joinrel",
      u"relbar", u" "};
  return Names;
}

// The sized delimiters whose following token is their delimiter.
const TNameSet& SizedDelimiterCommands() {
  static const TNameSet Names{u"big",   u"Big",   u"bigg",   u"Bigg",   u"bigl",  u"bigr",  u"bigm",
                              u"Bigl",  u"Bigr",  u"Bigm",   u"biggl",  u"biggr", u"biggm", u"Biggl",
                              u"Biggr", u"Biggm"};
  return Names;
}

// Widths are signed so that two commands cancel exactly when their values sum to zero: "\," (1)
// cancels with "\!" (-1), while "\;" (3) followed by "\!" does not. Zero means the token takes no
// part in cancelling, which is also the answer for wider spaces such as \quad.
int32_t SpacingValue(const TToken& T) {
  if (T.Kind != tkCommand) return 0;
  struct TRow { std::u16string_view Name; int32_t Value; };
  static constexpr TRow Rows[] = {
      {u",", 1},           {u"thinspace", 1},     {u"!", -1},          {u"negthinspace", -1},
      {u":", 2},           {u"medspace", 2},      {u"negmedspace", -2}, {u";", 3},
      {u"thickspace", 3},  {u"negthickspace", -3},
  };
  for (const TRow& R : Rows)
    if (T.Text == R.Name) return R.Value;
  return 0;
}

// The n-ary products and sums, the integrals, and the n-ary intersection and union. These accept a
// bare operand as their body; any other big operator, such as code 0x2A01, takes one only from a
// braced group.
bool IsBodyOperator(char16_t Code) {
  return (Code >= 0x220F && Code <= 0x2211) || (Code >= 0x222B && Code <= 0x2233) || Code == 0x22C2 ||
         Code == 0x22C3;
}

bool IsOperatorKind(const TMathNode* Node) {
  return Node != nullptr && (Node->Kind == nkFunction || Node->Kind == nkBigOperator || Node->Kind == nkOperator);
}

// One open sized delimiter: the row index of its symbol (or -1) and its name.
struct TSizedEntry {
  int32_t Index = -1;
  std::u16string Name;
};
// Deeper openers are counted but not stored, so closers still match up. With nine open, the first
// closer lowers Open to 8 and makes no fence, and the second lowers it to 7 and pairs with the
// last stored entry.
constexpr int32_t MaxSizedEntries = 8;

struct TSizedStack {
  std::array<TSizedEntry, MaxSizedEntries> Entries;
  int32_t Open = 0;  // goes on counting beyond the stored entries
};

}  // namespace

// ---- expressions ----

TMathNode* TLatexParser::ParseExpression(TMathStyle Style, TTerminator Terminator, bool AllowInfix) {
  return ParseExpressionEx(Style, Terminator, AllowInfix).Row;
}

// Parses atoms into a row until the terminator is the current token, and leaves that token for the
// caller to consume. Colour and font switches made inside are undone on return, whether normal or
// by exception; the style and colour in force at the end are reported in the result for callers
// whose construct does not limit them.
TLatexParser::TExpressionResult TLatexParser::ParseExpressionEx(TMathStyle Style, TTerminator Terminator,
                                                                 bool AllowInfix) {
  const int32_t SavedColor = FActiveColor;
  const TSymbolStyle SavedFont = FFontSwitch;
  const int32_t SavedFontPos = FFontSwitchPos;
  TExpressionResult Result;
  // The style of the expression as a whole, used for a fraction node and for deriving its
  // denominator's style. AtomStyle can differ from it while a numerator is being read, and the two
  // agree again after an explicit style command.
  TMathStyle DeclaredStyle = Style;
  int32_t ParenDepth = 0;
  // Kept off the stack, as expressions nest as deep as MaxDepth allows, and
  // made at the first sized opening delimiter: most expressions have none.
  std::unique_ptr<TSizedStack> Sized;
  try {
    // The atoms before an infix command are its numerator, but their nodes carry a style from
    // creation. The look-ahead therefore has to run before the first atom is parsed.
    TMathStyle AtomStyle = AllowInfix && HasInfixAhead(Terminator) ? FractionPartStyle(Style) : Style;
    TMathNode* Row = NewNode(nkRow, AtomStyle);
    for (;;) {
      // The flag covers only an unbroken run of primes at the start of a script group. The first
      // other token clears it, so in t^{'a'} the second prime is an ordinary prime on a.
      if (FLeadingPrimes && !IsChar(u'\'')) FLeadingPrimes = false;
      if (FToken.Kind == tkEnd) {
        if (Terminator == ttNone) break;
        Fail(u"Unexpected end of formula", meSyntax);
      }
      bool Stop = false;
      switch (Terminator) {
        case ttNone: break;
        case ttBrace: Stop = FToken.Kind == tkClose; break;
        case ttBracket: Stop = IsChar(u']'); break;
        // A ")" ends the expression only at depth 0. After the opening parenthesis of "(a(b)c)",
        // the inner "(" raises the depth to 1, the first ")" brings it back to 0, and the second
        // one stops the loop.
        case ttParen: Stop = IsChar(u')') && ParenDepth == 0; break;
        case ttRight: Stop = IsCommand(u"right"); break;
        case ttOf: Stop = IsCommand(u"of"); break;
        case ttEquation: Stop = IsCommand(u"end"); break;
        case ttSubstack: Stop = FToken.Kind == tkClose || IsCommand(u"\\") || IsCommand(u"cr"); break;
        case ttMatrix:
          Stop = FToken.Kind == tkClose || FToken.Kind == tkAmpersand || IsCommand(u"\\") || IsCommand(u"cr") ||
                 IsCommand(u"end") || IsCommand(u"ArrowBetweenLines") || IsCommand(u"shortvdotswithin");
          break;
      }
      if (Stop) break;
      TMathStyle Switched;
      if (IsStyleCommand(FToken, Switched)) {
        DeclaredStyle = AtomStyle = Switched;
        Result.StyleChanged = true;
        NextToken();
        continue;
      }
      if (FToken.Kind == tkCommand && InfixCommands().Contains(FToken.Text)) {
        // The denominator is parsed with AllowInfix false, so "a \over b \over c" fails here on
        // the second \over.
        if (!AllowInfix) Fail(u"More than one infix fraction in a group", meSyntax);
        // Name and position are copied because NextToken replaces FToken, and both are still
        // needed for the branches and diagnostics below.
        const std::u16string Name = FToken.Text;
        const int32_t Position = FToken.Pos;
        NextToken();
        bool Barless = Name == u"atop" || Name == u"choose" || Name == u"atopwithdelims";
        char16_t Left = 0, Right = 0;
        std::u16string LeftText, RightText;
        if (Name.find(u"withdelims") != std::u16string::npos) {
          Left = ParseDelimiter(LeftText);
          Right = ParseDelimiter(RightText);
        }
        // The dimension is read after the delimiters because that is their order in the source:
        // \abovewithdelims ( ) 1pt. A zero thickness turns the fraction into the barless form; any
        // other value is reported and the default rule is used.
        if (Name == u"above" || Name == u"abovewithdelims") {
          std::u16string Thickness;
          ReadDimension(false, Thickness);
          Barless = IsZeroDimension(Thickness);
          if (!Barless)
            Diagnose(mdSimplification, u"latex.fraction-thickness", Thickness, u"Used the default fraction rule",
                     u"Explicit rule thickness", Position, -1);
        }
        if (Name == u"choose") {
          Left = u'(';
          Right = u')';
        }
        TMathNode* Denominator;
        {
          TMathLevelGuard Level(*this);
          // The denominator uses the same terminator, so it runs to the end of the whole
          // expression. That is why the loop can break once the fraction is built.
          Denominator = ParseExpression(FractionPartStyle(DeclaredStyle), Terminator, false);
        }
        TMathNode* F;
        if (Barless) {
          Diagnose(mdSimplification, u"latex.barless-fraction", u"\\" + Name, u"Used a centered two-row array",
                   u"Exact fraction slot spacing and sizing", Position, -1);
          // A barless fraction becomes a matrix of two rows and one column, with the numerator
          // first in Items and the denominator second.
          F = NewNode(nkMatrix, DeclaredStyle);
          F->Rows = 2;
          F->Cols = 1;
          F->Param = 2;
          F->MatrixCenterLine = true;
          F->Items = {Row, Denominator};
        } else {
          F = NewNode(nkFraction, DeclaredStyle);
          F->A = Row;
          F->B = Denominator;
        }
        if (!LeftText.empty() || !RightText.empty()) {
          F = WrapInDelimiters(Left, Right, DeclaredStyle, F, RightText, LeftText);
        } else if (Left != 0 || Right != 0) {
          // A negative selector means this delimiter pair has no fence, so the two glyphs are
          // placed around the fraction as ordinary symbols. A side whose code is 0 is left out.
          if (FenceTemplateSelector(Left, Right) < 0) {
            TMathNode* Plain = NewNode(nkRow, DeclaredStyle);
            if (Left != 0) AppendToRow(Plain, NewSymbol(Left, DeclaredStyle));
            AppendToRow(Plain, F);
            if (Right != 0) AppendToRow(Plain, NewSymbol(Right, DeclaredStyle));
            Diagnose(mdSimplification, u"latex.infix-fences", Name, u"Kept ordinary delimiter glyphs",
                     u"Automatic delimiter stretching", Position, -1);
            F = Plain;
          } else {
            TMathNode* Fence = NewNode(nkFence, DeclaredStyle);
            Fence->Code = Left;
            Fence->Code2 = Right;
            Fence->A = F;
            F = Fence;
          }
        }
        // The old row is now the numerator inside F, so a fresh row takes its place and holds only
        // the finished fraction.
        Row = NewNode(nkRow, DeclaredStyle);
        if (F->Kind == nkRow) {
          AppendToRow(Row, F);
        } else {
          Row->Items.push_back(F);
        }
        break;
      }
      // Terminators that accept these tokens have already stopped the loop above, so one that gets
      // here is out of place in this expression.
      if (FToken.Kind == tkClose || FToken.Kind == tkAmpersand)
        Fail(u"Unexpected grouping, index or alignment token", meSyntax);
      // A script or prime with nothing before it sits on an empty base, as TeX
      // sets it: the same as "{}" written in front.
      const bool EmptyBase =
          FToken.Kind == tkSub || FToken.Kind == tkSup || (IsChar(u'\'') && !FLeadingPrimes && !FOperatorLabel);
      // Taken before the atom is parsed, because parsing the atom and its operator body can change
      // FActiveColor. The node keeps the colour in force where it began.
      const int32_t Colour = FActiveColor;

      // A cancelling pair of spacing commands produces nothing.
      if (const int32_t Value = SpacingValue(FToken); Value != 0) {
        const TTokenMark Before = Mark();
        NextToken();
        if (SpacingValue(FToken) == -Value) {
          NextToken();
          // The pair must survive when a script or prime follows, since the second command is then
          // its base, and when dropping it would leave the row empty at its end. In "{\,\!\,\!}"
          // the first pair is dropped because another command follows, and the second is kept
          // because the group closes with nothing in the row.
          bool Keep = FToken.Kind == tkSub || FToken.Kind == tkSup || IsChar(u'\'');
          if (!Keep && Row->Items.empty())
            Keep = FToken.Kind == tkEnd || FToken.Kind == tkClose || FToken.Kind == tkAmpersand ||
                   IsCommand(u"right") || IsCommand(u"end") || IsCommand(u"\\") || IsCommand(u"cr");
          if (!Keep) continue;
        }
        // Reached when the next token did not cancel, and when a cancelling pair is kept. Either
        // way the first command is read again and parsed as an ordinary atom.
        Reset(Before);
      }

      const std::u16string Name = FToken.Kind == tkCommand ? FToken.Text : std::u16string();
      // A braced group is a finished unit, so an operator inside it takes no body from what
      // follows: in "{\sum} x" the x stays a separate atom. Without this test ParseOperatorBody
      // would see through the unwrapped row.
      const bool Braced = FToken.Kind == tkOpen || EmptyBase;
      // Counted on the current token, before ParseAtom consumes it. The parenthesis of a sized
      // delimiter such as \bigl( is not counted, because the current token there is the command.
      if (Terminator == ttParen) {
        if (IsChar(u'(')) ++ParenDepth;
        if (IsChar(u')')) --ParenDepth;
      }
      TMathNode* Node = EmptyBase ? NewNode(nkRow, AtomStyle) : ParseAtom(AtomStyle);
      Node = ParseScripts(Node, AtomStyle);
      if (!Braced) {
        bool Changed = false;
        // This can replace Node with a row and can change AtomStyle through style commands it
        // consumes. The change outlasts the operator, so DeclaredStyle has to follow.
        ParseOperatorBody(Node, AtomStyle, Changed);
        if (Changed) {
          DeclaredStyle = AtomStyle;
          Result.StyleChanged = true;
        }
      }
      ApplyColor(Node, Colour < 0 ? ColorBlack : Colour);
      if (FFontSwitch != ssDefault) ApplyAlphabet(Node, FFontSwitch, false, FFontSwitchPos);

      if (!Name.empty()) {
        // Sized delimiter pairing; the names compare as views of known length.
        using namespace std::string_view_literals;
        TMathNode* Bar = Node->Kind == nkScripts ? UnwrapRow(Node->A) : nullptr;
        if (Name == u"bigm"sv || Name == u"Bigm"sv || Name == u"biggm"sv || Name == u"Biggm"sv) {
          // Covers a fraction standing alone in the row, followed by a sized bar with scripts, as
          // in \frac{df}{dx}\bigm|_{x=0}. The two become one fence with no left side, and the
          // scripts stay on the fence. A bar without scripts leaves Bar null and is appended as it
          // is.
          if (Row->Items.size() == 1 && Row->Items[0]->Kind == nkFraction && Bar != nullptr &&
              Bar->Kind == nkSymbol && Bar->Code == u'|' && Row->Items[0]->Color == Node->Color &&
              Row->Items[0]->MathStyle == Bar->MathStyle) {
            TMathNode* Fraction = Row->Items[0];
            TMathNode* Fence = NewNode(nkFence, Fraction->MathStyle);
            Fence->A = Fraction;
            Fence->Code = 0;
            Fence->Code2 = u'|';
            Fence->Color = Fraction->Color;
            Node->A = Fence;
            Row->Items.clear();
          }
        } else if (Name == u"bigl"sv || Name == u"Bigl"sv || Name == u"biggl"sv || Name == u"Biggl"sv) {
          if (!Sized) Sized = std::make_unique<TSizedStack>();
          if (Sized->Open < MaxSizedEntries)
            Sized->Entries[static_cast<size_t>(Sized->Open)] =
                TSizedEntry{Node->Kind == nkSymbol ? static_cast<int32_t>(Row->Items.size()) : -1, Name};
          ++Sized->Open;
        } else if ((Name == u"bigr"sv || Name == u"Bigr"sv || Name == u"biggr"sv || Name == u"Biggr"sv) && Sized &&
                   Sized->Open > 0) {
          --Sized->Open;
          if (Sized->Open < MaxSizedEntries) {
            const TSizedEntry& Entry = Sized->Entries[static_cast<size_t>(Sized->Open)];
            // The closer's name with its last letter changed: "Bigr" looks for "Bigl". If the
            // sizes differ, the entry has still been popped and both delimiters remain plain
            // symbols.
            std::u16string Partner = Name;
            Partner.back() = u'l';
            const int64_t I = Entry.Index;
            // At least one item must lie between the delimiters, so "\bigl(\bigr)" is not turned
            // into a fence.
            if (I >= 0 && I + 1 < static_cast<int64_t>(Row->Items.size()) && Entry.Name == Partner) {
              TMathNode* L = Row->Items[static_cast<size_t>(I)];
              TMathNode* R = Node->Kind == nkScripts ? Bar : Node;
              // One fence node has a single colour and style, so the pair is merged only when both
              // delimiters agree on them.
              if (L->Kind == nkSymbol && R != nullptr && R->Kind == nkSymbol && L->Color == Node->Color &&
                  L->Style == R->Style && L->MathStyle == R->MathStyle) {
                const int32_t Selector = FenceTemplateSelector(L->Code, R->Code);
                if (Selector >= 0 && Selector < 9) {
                  TMathNode* Inner = NewNode(nkRow, L->MathStyle);
                  // Everything after the opener moves into Inner before the row is cut back to I,
                  // which drops the opener too. With items x ( a b and I = 1, Inner gets a b and
                  // the row keeps x; the fence is appended below. Openers still on the stack have
                  // smaller indices, so those remain valid.
                  Inner->Items.assign(Row->Items.begin() + I + 1, Row->Items.end());
                  Row->Items.resize(static_cast<size_t>(I));
                  TMathNode* Fence = NewNode(nkFence, L->MathStyle);
                  Fence->A = UnwrapRow(Inner);
                  Fence->Code = L->Code;
                  Fence->Code2 = R->Code;
                  Fence->Color = L->Color;
                  if (Node->Kind == nkScripts) {
                    Node->A = Fence;
                  } else {
                    Node = Fence;
                  }
                }
              }
            }
          }
        }
      }
      AppendToRow(Row, Node);
    }
    Result.Row = Row;
  } catch (...) {
    FActiveColor = SavedColor;
    FFontSwitch = SavedFont;
    FFontSwitchPos = SavedFontPos;
    throw;
  }
  Result.EndStyle = DeclaredStyle;
  // Must be read before the next line restores the caller's colour.
  Result.EndColor = FActiveColor;
  FActiveColor = SavedColor;
  FFontSwitch = SavedFont;
  FFontSwitchPos = SavedFontPos;
  return Result;
}

// ---- scripts, primes and limits ----

TMathNode* TLatexParser::ParseScripts(TMathNode* Base, TMathStyle S) {
  TMathNode* Cur = UnwrapRow(Base);
  TMathNode* Sub = nullptr;
  TMathNode* Sup = nullptr;
  bool HaveSup = false;
  bool HavePrimes = false;
  const TMathStyle ScriptStyle = ScriptStyleOf(S);
  for (;;) {
    if (IsCommand(u"limits") || IsCommand(u"nolimits") || IsCommand(u"displaylimits")) {
      if (IsOperatorKind(Cur)) {
        // Each command overwrites the flag, so the last one given decides. \displaylimits places
        // limits above and below only in display style.
        Cur->LimitsAboveBelow = IsCommand(u"limits") || (IsCommand(u"displaylimits") && S == msDisplay);
        Cur->ExplicitLimitPlacement = true;
      } else {
        Diagnose(mdSimplification, u"latex.limit-placement", FToken.Text, u"Kept the ordinary base and its scripts",
                 u"Operator-only limit placement", FToken.Pos, -1);
      }
      NextToken();
    } else if (IsChar(u'\'') && !FOperatorLabel && !FLeadingPrimes) {
      if (HaveSup) Fail(u"Prime after an explicit superscript; use a single braced superscript", meSyntax);
      // Successive primes share one row, so x'' gives a superscript of two prime symbols.
      if (Sup == nullptr) Sup = NewNode(nkRow, ScriptStyle);
      Sup->Items.push_back(NewSymbol(0x2032, ScriptStyle));
      HavePrimes = true;
      NextToken();
    } else if (FToken.Kind == tkSub) {
      if (Sub != nullptr) Fail(u"Duplicate subscript", meSyntax);
      NextToken();
      Sub = ParseScriptArgument(ScriptStyle);
      // An empty braced subscript still counts as given.
      if (Sub == nullptr) Sub = NewNode(nkRow, ScriptStyle);
    } else if (FToken.Kind == tkSup) {
      if (HaveSup) Fail(u"Duplicate superscript", meSyntax);
      NextToken();
      TMathNode* Argument = ParseScriptArgument(ScriptStyle);
      if (HavePrimes) {
        TMathNode* Joined = NewNode(nkRow, ScriptStyle);
        AppendToRow(Joined, Sup);
        AppendToRow(Joined, Argument);
        Sup = Joined;
      } else {
        Sup = Argument != nullptr ? Argument : NewNode(nkRow, ScriptStyle);
      }
      HaveSup = true;
    } else {
      break;
    }
  }
  // Emptiness is tested only after the loop, so that duplicates are still caught: x_{} yields
  // plain x, but x_{}_{a} is an error.
  if (IsEmptyNode(Sub)) Sub = nullptr;
  if (IsEmptyNode(Sup)) Sup = nullptr;
  // The script on the brace's own side becomes its label in B: the superscript when Param is 1,
  // the subscript when it is 0. A script on the other side remains and is attached below in the
  // usual way.
  if (Cur != nullptr && Cur->Kind == nkHorizontalBrace && Cur->B == nullptr) {
    if (Cur->Param == 1 && Sup != nullptr) {
      Cur->B = Sup;
      Sup = nullptr;
    } else if (Cur->Param == 0 && Sub != nullptr) {
      Cur->B = Sub;
      Sub = nullptr;
    }
  }
  if (Sub == nullptr && Sup == nullptr) return Cur;
  // Such a base is boxed in a group so that the scripts apply to all of it: in {x_1}^2 the 2
  // belongs to the whole scripted term.
  if (Cur != nullptr && (Cur->Kind == nkRow || Cur->Kind == nkText || Cur->Kind == nkScripts ||
                         (Cur->Kind == nkHorizontalBrace && Cur->B != nullptr))) {
    TMathNode* Group = NewNode(nkGroup, S);
    Group->A = Cur;
    Cur = Group;
  }
  TMathNode* Result;
  // Only a named operator with limits becomes an over-under node, and its content A is taken
  // directly. Functions and big operators stay whole as the base of a scripts node and carry the
  // placement in their own flag.
  if (Cur != nullptr && Cur->Kind == nkOperator && Cur->LimitsAboveBelow) {
    Result = NewNode(nkOverUnder, S);
    Result->A = Cur->A;
  } else {
    Result = NewNode(nkScripts, S);
    Result->A = Cur;
  }
  Result->B = Sub;
  Result->C = Sup;
  return Result;
}

TMathNode* TLatexParser::ParseScriptArgument(TMathStyle Style) {
  if (FToken.Kind != tkOpen) return ParseArgument(Style);
  // TeX reads ' as a superscript \prime, so t^{'} means t^{\prime}; the flag
  // holds only while the group's first tokens are primes.
  struct TRestore {
    bool& Flag;
    bool Saved;
    ~TRestore() { Flag = Saved; }
  } Restore{FLeadingPrimes, FLeadingPrimes};
  FLeadingPrimes = true;
  return ParseArgument(Style);
}

// ---- operator bodies ----

bool TLatexParser::CanStartOperand() const {
  switch (FToken.Kind) {
    case tkOpen:
      return true;
    case tkChar: {
      const char16_t Ch = FToken.Text[0];
      if (!BigOperatorCodeToName(Ch).empty()) return true;
      return !IsOperatorOrCloser(Ch);
    }
    case tkCommand: {
      char16_t Code = 0;
      if (BigOperatorNameToCode(FToken.Text, Code)) return true;
      if (NonOperandCommands().Contains(FToken.Text)) return false;
      if (SymbolNameToCode(FToken.Text, Code)) return !IsOperatorOrCloser(Code);
      return true;
    }
    default:
      return false;
  }
}

// Tells whether the "(" at the current token is balanced within its own group, cell and row. It
// scans ahead, rewinds, and remembers the answer by source position. One scan also settles the
// nested parentheses it meets: in "(a(b)c)", starting at 0, the ")" at 4 answers for the "(" at 2
// and the one at 6 for the "(" at 0. Nested operator bodies then need no new scan of the same
// text.
bool TLatexParser::HasParenthesizedBody() {
  if (!IsChar(u'(')) return false;
  if (const auto Known = FParenAnswers.find(FToken.Pos); Known != FParenAnswers.end()) return Known->second;
  const TTokenMark Start = Mark();
  int32_t Braces = 0, Environments = 0, Fences = 0;
  // The "(" met at this level and not yet balanced, innermost last.
  std::vector<int32_t> Open;
  bool Answer = false;
  for (;;) {
    // T refers to FToken itself, so after NextToken it shows the new token. Each branch finishes
    // its tests on T before it advances.
    const TToken& T = FToken;
    if (T.Kind == tkEnd) break;
    const bool AllZero = Braces == 0 && Environments == 0 && Fences == 0;
    if (T.Kind == tkOpen) {
      ++Braces;
    } else if (T.Kind == tkClose) {
      if (Braces == 0) break;
      --Braces;
    } else if (T.Kind == tkAmpersand) {
      if (AllZero) break;
    } else if (T.Kind == tkCommand && Braces == 0) {
      if (T.Text == u"begin") {
        ++Environments;
      } else if (T.Text == u"end") {
        if (Environments == 0) break;
        --Environments;
      } else if (T.Text == u"left" || T.Text == u"right" || T.Text == u"middle") {
        if (T.Text == u"left") ++Fences;
        if (T.Text == u"right") {
          if (Fences == 0) break;
          --Fences;
        }
        // This moves onto the delimiter and the NextToken at the loop's end moves past it, so the
        // "(" of \left( is never counted as an opening parenthesis.
        NextToken();  // the delimiter
        if (FToken.Kind == tkEnd) break;
      } else if (Environments == 0 && Fences == 0 &&
                 (T.Text == u"\\" || T.Text == u"cr" || T.Text == u"crcr" || InfixCommands().Contains(T.Text))) {
        break;
      } else if (SizedDelimiterCommands().Contains(T.Text)) {
        NextToken();  // the delimiter, never a parenthesis of the body
        if (FToken.Kind == tkEnd) break;
      }
    } else if (T.Kind == tkCommand && SizedDelimiterCommands().Contains(T.Text)) {
      NextToken();
      if (FToken.Kind == tkEnd) break;
    } else if (T.Kind == tkChar && AllZero) {
      if (IsCharToken(T, u'(')) Open.push_back(T.Pos);
      if (IsCharToken(T, u')') && !Open.empty()) {
        FParenAnswers[Open.back()] = true;
        Open.pop_back();
        if (Open.empty()) {
          Answer = true;
          break;
        }
      }
    }
    NextToken();
  }
  // A "(" still open where the scan stopped would stop at the same place.
  for (const int32_t Position : Open) FParenAnswers[Position] = false;
  Reset(Start);
  return Answer;
}

// Looks beneath prescripts and scripts for a big operator without a body, then reads the operand
// that follows into its OperatorBody. Spacing, colour, label and style commands before the operand
// are consumed on the way. Node itself is replaced only when spacing was read but no operand came.
void TLatexParser::ParseOperatorBody(TMathNode*& Node, TMathStyle& Style, bool& StyleChanged) {
  StyleChanged = false;
  TMathNode* Op = UnwrapRow(Node);
  if (Op == nullptr) return;
  if (Op->Kind == nkPreScripts && IsSummationPrescriptBase(UnwrapRow(Op->A))) return;
  while (Op != nullptr && Op->Kind == nkPreScripts) Op = UnwrapRow(Op->A);
  if (Op != nullptr && Op->Kind == nkScripts) Op = UnwrapRow(Op->A);
  if (Op == nullptr || Op->Kind != nkBigOperator || Op->OperatorBody != nullptr) return;

  const TMathStyle StartStyle = Style;
  TMathNode* Tail = nullptr;
  bool Wrap = false;
  while (!Wrap) {
    TMathStyle Switched;
    if (FToken.Kind == tkCommand && OperatorSpacingCommands().Contains(FToken.Text)) {
      TMathNode* A = ParseScripts(ParseAtom(Style), Style);
      ApplyColor(A, FActiveColor < 0 ? ColorBlack : FActiveColor);
      if (!IsEmptyNode(A)) {
        if (Tail == nullptr) Tail = NewNode(nkRow, StartStyle);
        AppendToRow(Tail, A);
      }
      // A script on a spacing command makes it visible content rather than mere space. The search
      // for a body ends here, and the collected tail is placed after the operator instead.
      if (A != nullptr && A->Kind == nkScripts) Wrap = true;
    } else if (IsCommand(u"color") || IsCommand(u"label") || IsCommand(u"tag") || IsCommand(u"notag") ||
               IsCommand(u"nonumber")) {
      // The returned node is dropped; the call consumes the command and lets it take effect.
      ParseAtom(Style);
    } else if (IsStyleCommand(FToken, Switched)) {
      Style = Switched;
      StyleChanged = true;
      NextToken();
    } else {
      break;
    }
  }

  TMathNode* Body = nullptr;
  if (!Wrap && (IsBodyOperator(Op->Code) || FToken.Kind == tkOpen) && CanStartOperand()) {
    TMathLevelGuard Level(*this);
    if (FToken.Kind == tkOpen) {
      Body = ParseArgument(Style);
      if (FToken.Kind == tkSub || FToken.Kind == tkSup || IsChar(u'\'')) {
        // An operator that was alone in braces is boxed, so that ParseScripts treats it as a
        // finished base and not as an operator awaiting limits.
        if (IsOperatorKind(Body)) {
          TMathNode* Group = NewNode(nkGroup, Style);
          Group->A = Body;
          Body = Group;
        }
        Body = ParseScripts(Body, Style);
      }
    } else if (HasParenthesizedBody()) {
      Body = NewNode(nkRow, Style);
      Body->Items.push_back(NewSymbol(u'(', Style));
      NextToken();
      const TExpressionResult Inner = ParseExpressionEx(Style, ttParen, false);
      // Parentheses do not limit style or colour, so changes made inside carry on after them.
      // ParseExpressionEx has already restored the old colour, hence the explicit assignment
      // below.
      if (Inner.StyleChanged) {
        Style = Inner.EndStyle;
        StyleChanged = true;
      }
      FActiveColor = Inner.EndColor;
      AppendToRow(Body, Inner.Row);
      if (!IsChar(u')')) Fail(u"Unclosed operator-body parentheses", meSyntax);
      TMathNode* Close = NewSymbol(u')', Style);
      NextToken();
      // Scripts after the parentheses attach to the closing symbol alone: in "\sum (a+b)^2" the 2
      // is a superscript of ")".
      AppendToRow(Body, ParseScripts(Close, Style));
    } else {
      Body = ParseScripts(ParseAtom(Style), Style);
      bool Inner = false;
      // The operand may be an operator with a body of its own: in "\int \int x" the second
      // integral takes x, and then becomes the body of the first.
      ParseOperatorBody(Body, Style, Inner);
      if (Inner) StyleChanged = true;
    }
    if (Tail != nullptr && !Tail->Items.empty()) {
      AppendToRow(Tail, Body);
      Body = Tail;
    }
    ApplyColor(Body, FActiveColor);
    Op->OperatorBody = Body;
    return;
  }
  // No operand followed, but the spacing has already been consumed, so it is put into a row behind
  // the operator rather than lost.
  if (Tail != nullptr && !Tail->Items.empty()) {
    TMathNode* Row = NewNode(nkRow, Node->MathStyle);
    Row->Items.push_back(Node);
    for (TMathNode* Item : Tail->Items) Row->Items.push_back(Item);
    Node = Row;
  }
}

// ---- infix look-ahead ----

bool TLatexParser::HasInfixAhead(TTerminator Terminator) {
  if (!FMayHaveInfix) return false;
  static const TNameSet OptionalArgumentCommands{u"sqrt",     u"tensor",    u"smash",    u"cfrac",
                                                 u"mathcolor", u"textcolor", u"color",    u"stackrel",
                                                 u"stackbin", u"smashoperator"};
  const TTokenMark Start = Mark();
  int32_t Braces = 0, Environments = 0, Fences = 0, Roots = 0;
  bool InOptional = false;
  bool OptionalMayFollow = false;
  bool Answer = false;
  for (;;) {
    const TToken& T = FToken;
    if (T.Kind == tkEnd) break;
    if (Braces > 0) {
      if (T.Kind == tkOpen) ++Braces;
      if (T.Kind == tkClose) --Braces;
      NextToken();
      continue;
    }
    if (T.Kind == tkClose) break;
    if (T.Kind == tkOpen) {
      ++Braces;
      OptionalMayFollow = false;
      NextToken();
      continue;
    }
    if (InOptional) {
      if (IsCharToken(T, u']')) InOptional = false;
      NextToken();
      continue;
    }
    if (OptionalMayFollow) {
      // A star may stand between a command and its optional argument, so the flag is held across
      // it. Any other token clears the flag and, unless it is "[", goes on to the ordinary tests
      // below.
      if (IsCharToken(T, u'*')) {
        NextToken();
        continue;
      }
      OptionalMayFollow = false;
      if (IsCharToken(T, u'[')) {
        InOptional = true;
        NextToken();
        continue;
      }
    }
    const bool Outside = Environments == 0 && Fences == 0 && Roots == 0;
    if (T.Kind != tkCommand) {
      if (Outside && ((Terminator == ttMatrix && T.Kind == tkAmpersand) ||
                      (Terminator == ttBracket && IsCharToken(T, u']'))))
        break;
      NextToken();
      continue;
    }
    // A reference into FToken, so it changes with NextToken. The branches that advance do not read
    // it again.
    const std::u16string& Name = T.Text;
    if (Name == u"begin") {
      ++Environments;
    } else if (Name == u"end") {
      if (Environments == 0) break;
      --Environments;
    } else if (Environments > 0) {
      // passed over
    } else if (Name == u"left") {
      ++Fences;
      NextToken();
      if (FToken.Kind == tkEnd) break;
    } else if (Name == u"right") {
      if (Fences == 0) break;
      --Fences;
      NextToken();
      if (FToken.Kind == tkEnd) break;
    } else if (Fences > 0) {
      // passed over
    } else if (Name == u"root") {
      ++Roots;
    } else if (Name == u"of") {
      // An open \root claims the \of. Otherwise it ends the scan only if this expression is itself
      // the part that \of terminates.
      if (Roots > 0) {
        --Roots;
      } else if (Terminator == ttOf) {
        break;
      }
    } else if (Roots > 0) {
      // passed over
    } else if (Terminator == ttMatrix && (Name == u"ArrowBetweenLines" || Name == u"shortvdotswithin")) {
      break;
    } else if ((Terminator == ttMatrix || Terminator == ttSubstack) &&
               (Name == u"\\" || Name == u"cr" || Name == u"crcr")) {
      break;
    } else if (InfixCommands().Contains(Name)) {
      Answer = true;
      break;
    } else if (OptionalArgumentCommands.Contains(Name) || (Name.size() >= 2 && Name[0] == u'x')) {
      OptionalMayFollow = true;
    }
    NextToken();
  }
  Reset(Start);
  return Answer;
}
