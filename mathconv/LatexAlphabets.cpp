// Presentations a parsed argument can carry: math alphabets, bold symbols,
// style options, binomials and generalized fractions, the width of a short
// phantom, and the branch of \mathchoice.
#include <string_view>

#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace {

bool IsAlphabetBase(char16_t Ch) { return IsAsciiAlnumOrGreekCapital(Ch); }

// The families in which ApplyAlphabet also accepts raw characters and Cyrillic (U+0400 to U+052F).
// The decorative alphabets fall to the default, so a Cyrillic letter is restyled by \mathbf but
// left alone by \mathcal.
bool IsPlainFamily(TSymbolStyle S) {
  switch (S) {
    case ssRoman: case ssItalic: case ssBold: case ssBoldItalic: case ssSans: case ssMono: case ssSansBold:
    case ssSansItalic: case ssSansBoldItalic:
      return true;
    default:
      return false;
  }
}

bool IsLetterOnlyAlphabet(TSymbolStyle S) { return S == ssCalligraphic || S == ssScript || S == ssBoldCal; }
bool IsLatinAndDigitAlphabet(TSymbolStyle S) { return S == ssDoubleStruck || S == ssFraktur || S == ssBoldFraktur; }
bool IsUpperAscii(char16_t Ch) { return Ch >= u'A' && Ch <= u'Z'; }
bool IsLowerAscii(char16_t Ch) { return Ch >= u'a' && Ch <= u'z'; }

// A portable character without a command spelling; a Greek-block character
// counts when it has no symbol and no big-operator name.
bool IsRawCharacter(char16_t Ch) {
  if (!IsPortableCode(Ch)) return false;
  if (Ch >= 0x0391 && Ch <= 0x03FF) return SymbolCodeToName(Ch).empty() && BigOperatorCodeToName(Ch).empty();
  return !HasLatexSpelling(Ch);
}

// The position of a character here is its index into all three arrays of PhantomGlyphMetrics: a is
// 0, A is 26, 0 is 52, giving 62 entries. Reordering this string without the arrays would pair
// characters with wrong widths.
constexpr std::u16string_view PhantomCharacters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Advance widths of Computer Modern at 10 pt in thousandths of an em, by the
// position of a character in PhantomCharacters.
struct TPhantomGlyphMetrics {
  int16_t Base[62];
  int16_t Script[62];
  // Looked up by the base character, not by the script, and added only for a subscript. Its
  // entries are zero or negative, so it can only narrow the result.
  int16_t SubscriptCorrection[62];
};
constexpr TPhantomGlyphMetrics PhantomGlyphMetrics = {
    // a..z, A..Z, 0..9 set as a base
    {529, 429, 433, 520, 466, 597, 513, 576, 345, 469, 552, 318, 878, 600, 485, 503, 482, 479, 469, 361, 572,
     521, 743, 572, 526, 509, 750, 809, 786, 856, 796, 782, 786, 912, 518, 651, 921, 681, 1079, 912, 791, 781,
     791, 767, 671, 723, 792, 806, 1083, 907, 803, 754, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500},
    // the same set as a one-character script
    {484, 402, 407, 466, 429, 518, 465, 518, 333, 421, 492, 307, 760, 544, 445, 462, 442, 443, 427, 352, 523,
     475, 647, 503, 481, 461, 651, 688, 673, 725, 676, 665, 673, 758, 459, 558, 771, 599, 888, 758, 680, 667,
     680, 656, 579, 630, 670, 694, 910, 760, 692, 644, 449, 449, 449, 449, 449, 449, 449, 449, 449, 449},
    // added for the base when its script is a subscript
    {0, 0, 0, 0, 0, -108, -36, 0, 0, -57, -31, -20, 0, 0, 0, 0, -36, -28, 0, 0, 0, -36, -27, 0, -36, -44,
     0, -50, -72, -28, -58, -139, 0, -81, -78, -96, -72, 0, -109, -109, -28, -139, 0, -8, -58, -139, -109, -222,
     -139, -78, -222, -72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Indexed by TMathStyle: ReadMathStyleOption casts the matching index back to a style, and
// ParseMathChoice takes the index as a branch number. The order must stay that of the enumeration.
constexpr const char16_t* MathStyleCommands[] = {u"\\displaystyle", u"\\textstyle", u"\\scriptstyle",
                                                 u"\\scriptscriptstyle"};

}  // namespace

// Walks a finished subtree and styles symbols that have no style yet, so the innermost alphabet
// wins: in \mathbf{\mathrm{x}y} the x stays roman and the y becomes bold. AnyCharacter lifts the
// restriction to letters, digits and Greek capitals; the glyph checks further down still apply.
void TLatexParser::ApplyAlphabet(TMathNode* Node, TSymbolStyle Alphabet, bool AnyCharacter, int32_t Position) {
  if (Node == nullptr) return;
  TMathLevelGuard Level(*this);
  // Done before the switch because several cases return early; an operator body would otherwise
  // miss the alphabet.
  ApplyAlphabet(Node->OperatorBody, Alphabet, AnyCharacter, Position);
  switch (Node->Kind) {
    case nkSymbol: {
      if (Node->Style != ssDefault) return;
      const char16_t Ch = Node->Code;
      if (!AnyCharacter && !IsAlphabetBase(Ch) &&
          !(IsPlainFamily(Alphabet) && (IsRawCharacter(Ch) || (Ch >= 0x0400 && Ch <= 0x052F))))
        return;
      const std::u16string Encountered = StyleCommand(Alphabet) + u" " + std::u16string(1, Ch);
      TSymbolStyle Target = Alphabet;
      // A redirected letter is no longer in a letter-only alphabet, so it passes the next two
      // checks: \mathcal{a} reports the simplification and ends as ssChancery, the bold variant as
      // ssBoldChancery.
      if (IsLetterOnlyAlphabet(Target) && IsLowerAscii(Ch)) {
        Diagnose(mdSimplification, u"latex.script-font", Encountered, u"Kept a distinct script letter using Chancery",
                 u"Specific script alphabet font design", Position, -1);
        Target = Target == ssBoldCal ? ssBoldChancery : ssChancery;
      }
      if (IsLetterOnlyAlphabet(Target) && !IsUpperAscii(Ch)) {
        Diagnose(mdLoss, u"latex.alphabet-glyph", Encountered, u"Kept the base character",
                 u"Requested alphabet has no verified font-position mapping", Position, -1);
        return;
      }
      if (IsLatinAndDigitAlphabet(Target) && !IsUpperAscii(Ch) && !IsLowerAscii(Ch) && !IsAsciiDigit(Ch)) {
        Diagnose(mdLoss, u"latex.alphabet-glyph", Encountered, u"Kept the base character",
                 u"Non-Latin alphabet glyph requires an additional font mapping", Position, -1);
        return;
      }
      Node->Style = Target;
      return;
    }
    case nkBigOperator:
      // Operators such as a sum turn bold only on the AnyCharacter path: \symbfup{\sum} changes
      // the sign, \mathbf{\sum} does not.
      if (AnyCharacter && (Alphabet == ssBold || Alphabet == ssBoldItalic)) Node->Style = Alphabet;
      return;
    case nkText:
    case nkFunction:
      return;
    default:
      ApplyAlphabet(Node->A, Alphabet, AnyCharacter, Position);
      ApplyAlphabet(Node->B, Alphabet, AnyCharacter, Position);
      ApplyAlphabet(Node->C, Alphabet, AnyCharacter, Position);
      for (TMathNode* Item : Node->Items) ApplyAlphabet(Item, Alphabet, AnyCharacter, Position);
      return;
  }
}

// Replaces a style by its bold counterpart instead of just filling in missing ones, so it works on
// top of ApplyAlphabet: \boldsymbol{\mathfrak{g}} turns ssFraktur into ssBoldFraktur.
void TLatexParser::ApplyBoldSymbol(TMathNode* Node, int32_t Position) {
  if (Node == nullptr) return;
  TMathLevelGuard Level(*this);
  ApplyBoldSymbol(Node->OperatorBody, Position);
  switch (Node->Kind) {
    case nkSymbol:
    case nkBigOperator:
      switch (Node->Style) {
        case ssDefault: {
          const int32_t Typeface = CharToTypeface(Node->Code);
          Node->Style = Typeface == 3 || Typeface == 4 ? ssBoldItalic : ssBold;
          break;
        }
        case ssRoman: Node->Style = ssBold; break;
        case ssItalic: Node->Style = ssBoldItalic; break;
        case ssSans: Node->Style = ssSansBold; break;
        case ssCalligraphic: case ssScript: Node->Style = ssBoldCal; break;
        case ssFraktur: Node->Style = ssBoldFraktur; break;
        case ssSansItalic: Node->Style = ssSansBoldItalic; break;
        case ssChancery: Node->Style = ssBoldChancery; break;
        // Styles already bold stay as they are, so a nested second application changes nothing;
        // ssMono and ssDoubleStruck have no bold counterpart here and are kept too.
        default: break;
      }
      return;
    case nkText:
    case nkFunction:
      Diagnose(mdSimplification, u"latex.bold-role", u"Bold text/function", u"Kept the text or operator role",
               u"Bold role-specific font", Position, -1);
      return;
    default:
      ApplyBoldSymbol(Node->A, Position);
      ApplyBoldSymbol(Node->B, Position);
      ApplyBoldSymbol(Node->C, Position);
      for (TMathNode* Item : Node->Items) ApplyBoldSymbol(Item, Position);
      return;
  }
}

// An empty option silently means Default. Otherwise the trimmed text must equal one of the four
// style commands, backslash included; anything else is reported and also yields Default, so
// callers get a usable style.
TMathStyle TLatexParser::ReadMathStyleOption(TMathStyle Default, int32_t Position) {
  std::u16string Raw;
  ReadOptionalParameter(Raw);
  const std::u16string Option = Trim(Raw);
  if (Option.empty()) return Default;
  for (int32_t S = msDisplay; S <= msScriptScript; ++S)
    if (Option == MathStyleCommands[S]) return static_cast<TMathStyle>(S);
  Diagnose(mdLoss, u"latex.unknown-mathstyle", Option, u"Used the surrounding style", u"Unknown style macro", Position,
           -1);
  return Default;
}

// Reads the arguments strictly in source order: for \genfrac two delimiter groups, thickness and
// style, then for every name the two parts. F is the style of the fraction itself, while a
// surrounding fence keeps Style, so \dbinom in running text puts display-style content into a
// text-style fence.
TMathNode* TLatexParser::ParseGeneralizedFraction(TMathStyle Style, const std::u16string& Name, int32_t Position) {
  TMathStyle F = Name == u"dbinom" ? msDisplay : Name == u"tbinom" ? msText : Style;
  char16_t Left = u'(', Right = u')';
  std::u16string LeftLiteral, RightLiteral;
  bool Barless = true;
  if (Name == u"genfrac") {
    const auto DelimiterGroup = [this](std::u16string& Literal) -> char16_t {
      if (FToken.Kind != tkOpen) Fail(u"Expected a delimiter group", meSyntax);
      NextToken();
      char16_t Code = 0;
      if (FToken.Kind != tkClose) {
        Code = ParseDelimiter(Literal);
        if (FToken.Kind != tkClose) Fail(u"More than one delimiter in a group", meSyntax);
      }
      NextToken();
      return Code;
    };
    Left = DelimiterGroup(LeftLiteral);
    Right = DelimiterGroup(RightLiteral);
    std::u16string Thickness, StyleArgument;
    ReadTextArgument(Thickness);
    ReadTextArgument(StyleArgument);
    const std::u16string StyleOption = Trim(StyleArgument);
    // The digit is the enumeration value: 0 gives display style and 3 gives scriptscript style. An
    // empty argument keeps the surrounding style without a diagnostic.
    if (StyleOption.size() == 1 && StyleOption[0] >= u'0' && StyleOption[0] <= u'3') {
      F = static_cast<TMathStyle>(StyleOption[0] - u'0');
    } else if (!StyleOption.empty()) {
      Diagnose(mdSimplification, u"latex.fraction-style", StyleArgument, u"Used the surrounding mathematical style",
               u"Unknown fraction size option", Position, -1);
    }
    Barless = IsZeroDimension(Thickness);
    if (!Barless && !Trim(Thickness).empty())
      Diagnose(mdSimplification, u"latex.fraction-thickness", u"\\genfrac thickness " + Thickness,
               u"Used the default fraction rule", u"Custom rule thickness", Position, -1);
  }
  TMathNode* Fraction;
  if (Barless) {
    Diagnose(mdSimplification, u"latex.barless-fraction", u"\\" + Name, u"Used a centered two-row array",
             u"Exact fraction slot spacing and sizing", Position, -1);
    const TMathStyle CellStyle = Name == u"binom" && (F == msDisplay || F == msText) ? msText : FractionPartStyle(F);
    Fraction = NewNode(nkMatrix, F);
    Fraction->Rows = 2;
    Fraction->Cols = 1;
    Fraction->Param = 2;
    Fraction->MatrixCenterLine = true;
    TMathNode* Top = ParseArgument(CellStyle);
    TMathNode* Bottom = ParseArgument(CellStyle);
    Fraction->Items = {Top, Bottom};
  } else {
    Fraction = NewNode(nkFraction, F);
    Fraction->A = ParseArgument(FractionPartStyle(F));
    Fraction->B = ParseArgument(FractionPartStyle(F));
  }
  if (!LeftLiteral.empty() || !RightLiteral.empty())
    return WrapInDelimiters(Left, Right, Style, Fraction, RightLiteral, LeftLiteral);
  if (Left != 0 || Right != 0) {
    TMathNode* Fence = NewNode(nkFence, Style);
    Fence->Code = Left;
    Fence->Code2 = Right;
    Fence->A = Fraction;
    return Fence;
  }
  return Fraction;
}

// Estimates the width of a one-character argument, optionally with a one-character script, as in
// x, x^2 or x_{i}. Null means no estimate, and the Phantom handler then reports the material as
// omitted. Script styles are declined, as is \vphantom, which has no width.
TMathNode* TLatexParser::PhantomAdvance(const std::u16string& Argument, const std::u16string& Name, TMathStyle Style) {
  if (Name == u"vphantom" || (Style != msDisplay && Style != msText)) return nullptr;
  const std::u16string Text = Trim(Argument);
  const auto Index = [](char16_t Ch) -> int32_t {
    const size_t I = PhantomCharacters.find(Ch);
    return I == std::u16string_view::npos ? -1 : static_cast<int32_t>(I);
  };
  int32_t BaseIndex = -1, ScriptIndex = -1;
  bool Subscript = false;
  if (Text.size() == 1) {
    BaseIndex = Index(Text[0]);
  } else if ((Text.size() == 3 || (Text.size() == 5 && Text[2] == u'{' && Text[4] == u'}')) &&
             (Text[1] == u'^' || Text[1] == u'_')) {
    BaseIndex = Index(Text[0]);
    ScriptIndex = Index(Text.size() == 3 ? Text[2] : Text[3]);
    Subscript = Text[1] == u'_';
    // Needed because -1 also marks an absent script: without this return, x^+ would be measured as
    // a lone x.
    if (ScriptIndex < 0) return nullptr;
  }
  if (BaseIndex < 0) return nullptr;
  int32_t Width = PhantomGlyphMetrics.Base[BaseIndex];
  if (ScriptIndex >= 0) Width += PhantomGlyphMetrics.Script[ScriptIndex];
  if (Subscript) Width += PhantomGlyphMetrics.SubscriptCorrection[BaseIndex];
  // Rounds thousandths of an em to the nearest sixth. For f_i the sum is 597 + 333 - 108 = 822,
  // and (4932 + 500) / 1000 gives 5 sixths; a plain M has 1079, which gives 6.
  int32_t Sixths = (6 * Width + 500) / 1000;
  TMathNode* Row = NewNode(nkRow, Style);
  // Six sixths make one em space and the remainder becomes thin spaces, so 5 sixths give five thin
  // spaces and 8 give one em space and two thin ones.
  for (; Sixths >= 6; Sixths -= 6) Row->Items.push_back(NewSymbol(0x2003, Style));
  for (; Sixths > 0; --Sixths) Row->Items.push_back(NewSymbol(0x2009, Style));
  return Row;
}

// All four branches are read raw before one is parsed, so the token stream already stands behind
// the construct. Only the branch for Style becomes nodes; the others serve the comparison that
// decides on the diagnostic.
TMathNode* TLatexParser::ParseMathChoice(TMathStyle Style, int32_t Position) {
  std::u16string Branches[4];
  for (std::u16string& Branch : Branches) ReadBracedRaw(Branch);
  TMathNode* Result = ParseSubstring(Branches[Style], Style, Position);

  std::u16string Normalised[4];
  bool Marked[4];
  for (int32_t I = 0; I < 4; ++I) {
    std::u16string Text = Trim(Branches[I]);
    const std::u16string_view Command = MathStyleCommands[I];
    // A branch may open with the style command of its own position. Stripping it lets
    // {\displaystyle x} and {\textstyle x} compare equal as x. The letter test keeps a longer
    // command name from matching by its prefix.
    Marked[I] = StartsWith(Text, Command) && (Text.size() == Command.size() || !IsAsciiLetter(Text[Command.size()]));
    if (Marked[I]) Text = Trim(Text.substr(Command.size()));
    Normalised[I] = Text;
  }
  bool Same = true;
  for (int32_t I = 1; I < 4; ++I)
    if (Normalised[I] != Normalised[0] || Marked[I] != Marked[0]) Same = false;
  if (!Same)
    Diagnose(mdSimplification, u"latex.mathchoice", u"\\mathchoice",
             u"Selected the branch for the current mathematical style", u"Unused style alternatives", Position, -1);

  if (FToken.Kind == tkSub || FToken.Kind == tkSup || IsChar(u'\'')) {
    TMathNode* Operator = UnwrapRow(Result);
    if (Operator != nullptr &&
        (Operator->Kind == nkFunction || Operator->Kind == nkBigOperator || Operator->Kind == nkOperator)) {
      // A script written after \mathchoice belongs beside the expression, so a lone operator loses
      // its limits placement and is marked as explicitly placed.
      Operator->LimitsAboveBelow = false;
      Operator->ExplicitLimitPlacement = true;
    }
    Diagnose(mdSimplification, u"latex.mathchoice-side", u"\\mathchoice",
             u"Attached side scripts to the selected expression", u"Empty-base script metrics", Position, -1);
  }
  return Result;
}
