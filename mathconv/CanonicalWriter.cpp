/*
 * Turns a formula tree into LaTeX text spelled so that the project's own parser can read the same
 * tree back. Write resets the state and hands the root to WriteNode, which settles colour and
 * script style around a node. WriteSpelling then picks the writer for the node's kind, and that
 * writer comes back through WriteNode or WriteGroup for the children. Text reaches the result
 * through EmitToken, which keeps the length limit, the blank after a control word and a pending
 * switch back to an outer style. The current colour, that pending switch and the nesting depth are
 * shared state, so tokens must be emitted in reading order. A tree that cannot be spelled, or that
 * passes a limit, ends in an ELatexMTEFError.
 */
#include "mathconv/CanonicalWriter.h"

#include <bitset>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "mathconv/Capabilities.h"
#include "mathconv/LatexParser.h"
#include "mathconv/SymbolTables.h"

namespace {

constexpr char16_t ThinSpace = 0x2009;
constexpr char16_t Product = 0x220F;
constexpr char16_t Summation = 0x2211;
constexpr char16_t Integral = 0x222B;

// One character and the text written for it. Text points at a string literal, which lives as long
// as the program, so the lookup tables can keep views of it instead of copies.
struct TCodeTextRow {
  char16_t Code;
  const char16_t* Text;
};

// Characters written with a backslash before them, in formulas and in texts.
constexpr TCodeTextRow BackslashEscapes[] = {
    {u' ', u"\\ "}, {u'#', u"\\#"}, {u'$', u"\\$"}, {u'%', u"\\%"},
    {u'&', u"\\&"}, {u'_', u"\\_"}, {u'{', u"\\{"}, {u'}', u"\\}"},
};

// Further characters of a formula with a fixed spelling of their own.
constexpr TCodeTextRow SpecialSymbolSpellings[] = {
    {u'`', u"\\text{`}"},
    {u'~', u"\\text{\\textasciitilde{}}"},
    {0x2002, u"\\enspace"},
    {0x2003, u"\\quad"},
    {0x2004, u"\\hspace{0.333333333333em}"},
    {0x2009, u"\\,"},
    {0x200A, u"\\hspace{0.083333333333em}"},
    {0x205F, u"\\medspace"},
    {0x2102, u"\\mathbb{C}"},
    {0x210D, u"\\mathbb{H}"},
    {0x2112, u"\\mathcal{L}"},
    {0x2115, u"\\mathbb{N}"},
    {0x2119, u"\\mathbb{P}"},
    {0x211A, u"\\mathbb{Q}"},
    {0x211D, u"\\mathbb{R}"},
    {0x2124, u"\\mathbb{Z}"},
    {0x2212, u"-"},
};

// Further characters of a text run that need an escape.
constexpr TCodeTextRow TextEscapes[] = {
    {u'\\', u"\\textbackslash{}"},
    {u'^', u"\\textasciicircum{}"},
    {u'~', u"\\textasciitilde{}"},
};

// Embellishments with an accent command of their own.
struct TAccentCommandRow {
  int32_t Embellishment;
  const char16_t* Command;
};
constexpr TAccentCommandRow AccentCommands[] = {
    {2, u"\\dot"}, {3, u"\\ddot"}, {4, u"\\dddot"}, {8, u"\\tilde"}, {9, u"\\hat"},
    {10, u"\\not"}, {11, u"\\vec"}, {17, u"\\bar"}, {24, u"\\ddddot"},
};

// The wide decorations a named accent may carry; the writer prints no other
// name after a backslash.
constexpr const char16_t* WideDecorationNames[] = {
    u"overline",         u"underline",          u"widehat",           u"widetilde",
    u"overrightarrow",   u"overleftarrow",      u"overleftrightarrow", u"underrightarrow",
    u"underleftarrow",   u"underleftrightarrow", u"overparen",         u"overgroup",
    u"overleftharpoon",  u"overrightharpoon",   u"underleftharpoon",  u"underrightharpoon",
};

// The long arrows that a bare arrow template of these variations prints.
struct TLongArrowRow {
  int32_t Variation;
  char16_t Code;
  const char16_t* Command;
};
constexpr TLongArrowRow LongArrows[] = {
    {16, 0x2190, u"\\longleftarrow"},
    {32, 0x2192, u"\\longrightarrow"},
    {48, 0x2194, u"\\longleftrightarrow"},
};

// Room the text starts with: most formulas fit, the rest grow from it.
constexpr size_t InitialTextUnits = 128;

// Lookup form of the constant arrays above. The maps hold views into string literals and are
// filled once by the constructor; afterwards they are only read.
struct TWriterTables {
  std::unordered_map<char16_t, std::u16string_view> Specials;
  std::unordered_map<char16_t, std::u16string_view> Escapes;
  // The keys of Specials and Escapes: most characters have neither, and a
  // bit answers that before a hash lookup.
  std::bitset<0x10000> HasSpecial, HasEscape;
  std::unordered_map<int32_t, std::u16string_view> Accents;
  std::unordered_set<std::u16string_view> WideNames;

  TWriterTables() {
    for (const TCodeTextRow& R : BackslashEscapes) {
      Specials.emplace(R.Code, R.Text);
      Escapes.emplace(R.Code, R.Text);
    }
    for (const TCodeTextRow& R : SpecialSymbolSpellings) Specials.emplace(R.Code, R.Text);
    for (const TCodeTextRow& R : TextEscapes) Escapes.emplace(R.Code, R.Text);
    for (const TAccentCommandRow& R : AccentCommands) Accents.emplace(R.Embellishment, R.Command);
    for (const char16_t* Name : WideDecorationNames) WideNames.insert(Name);
    // The bits are set from the finished maps, so a set bit guarantees that find succeeds.
    // WriteSymbolCharacter and EscapeText dereference the result of find on that ground, and a row
    // added to the arrays is picked up here without further work.
    for (const auto& [Code, Text] : Specials) HasSpecial.set(Code);
    for (const auto& [Code, Text] : Escapes) HasEscape.set(Code);
  }
};

// Built on the first call and shared by all writers from then on; C++ makes the initialisation of
// a local static thread-safe.
const TWriterTables& Tables() {
  static const TWriterTables Instance;
  return Instance;
}

[[noreturn]] void Fail(TMathConversionErrorKind Kind, const std::u16string& Message) {
  throw ELatexMTEFError(Kind, Message, 0, -1);
}

[[noreturn]] void FailCode(char16_t Code) {
  static constexpr char16_t Hex[] = u"0123456789abcdef";
  std::u16string Message = u"Unsupported MTCode U+";
  // Writes the four hex digits from the highest down: for 0x2A0F the shifts 12, 8, 4 and 0 give 2,
  // a, 0 and f.
  for (int Shift = 12; Shift >= 0; Shift -= 4) Message.push_back(Hex[(Code >> Shift) & 0xF]);
  Fail(meUnsupported, Message);
}

// Drops the bit above the low seven, so styles that differ only in that bit count as the same
// role. Joins compares the full Style for letters, so there the bit still separates two runs.
TSymbolStyle BaseStyle(TSymbolStyle Style) { return static_cast<TSymbolStyle>(Style & 0x7F); }

const char16_t* MathStyleCommand(TMathStyle Style) {
  switch (Style) {
    case msDisplay: return u"displaystyle";
    case msText: return u"textstyle";
    case msScript: return u"scriptstyle";
    default: return u"scriptscriptstyle";
  }
}

// Operators that are followed by a body group even when they have no body; WriteOperatorBody then
// writes an empty pair of braces. The ranges take in product, coproduct and sum, the integral
// signs from 0x222B to 0x2230, and the two large set operators.
bool IsBodyOperator(char16_t Code) {
  return (Code >= 0x220F && Code <= 0x2211) || (Code >= 0x222B && Code <= 0x2230) || Code == 0x22C2 || Code == 0x22C3;
}

bool IsOperatorKind(const TMathNode* N) {
  return N != nullptr && (N->Kind == nkFunction || N->Kind == nkBigOperator || N->Kind == nkOperator);
}

bool IsSpaceSymbol(const TMathNode* N) { return N != nullptr && N->Kind == nkSymbol && CharToTypeface(N->Code) == 24; }

// True for one digit or a non-empty row of digits in the default style. Null, an empty row and a
// digit in another style give false, which keeps such scripts out of the short nuclide form in
// WritePreScripts.
bool IsPlainDigits(const TMathNode* N) {
  auto Digit = [](const TMathNode* S) {
    return S != nullptr && S->Kind == nkSymbol && S->Code >= u'0' && S->Code <= u'9' && BaseStyle(S->Style) == ssDefault;
  };
  N = UnwrapRow(N);
  if (N == nullptr) return false;
  if (N->Kind != nkRow) return Digit(N);
  if (N->Items.empty()) return false;
  for (const TMathNode* Item : N->Items)
    if (!Digit(Item)) return false;
  return true;
}

// Whether the written node would begin with "[" (read as an optional argument
// after "\\").
bool BeginsWithBracket(const TMathNode* N) {
  // Follows the part that is written first: the base of a script node, or the first item of a row
  // that is not empty. A row with nothing in it leaves N null and ends the loop with false.
  while (N != nullptr) {
    if (N->Kind == nkSymbol) return N->Code == u'[';
    if (N->Kind == nkScripts) {
      N = N->A;
    } else if (N->Kind == nkRow) {
      const TMathNode* First = nullptr;
      for (const TMathNode* Item : N->Items)
        if (!IsEmptyNode(Item)) {
          First = Item;
          break;
        }
      N = First;
    } else {
      return false;
    }
  }
  return false;
}

// A negative colour means the node sets none of its own and takes the one in force, so it needs no
// colour group. OpenColor applies the same rule.
bool ColorIsCurrent(const TMathNode* N, int32_t Current) { return N->Color < 0 || N->Color == Current; }

// A cell in script size as a whole: the node, or every item of a non-empty row.
bool IsEntirelyScript(const TMathNode* N) {
  if (N == nullptr) return false;
  if (N->Kind != nkRow) return N->MathStyle == msScript;
  if (N->Items.empty()) return false;
  for (const TMathNode* Item : N->Items)
    if (Item == nullptr || Item->MathStyle != msScript) return false;
  return true;
}

// A token before which a pending switch back is not needed: the end of a
// braced group, of a fence's content or of a cell or line, where the parser
// drops the switch anyway, or another bare style switch that replaces it.
bool EndsStyleScope(std::u16string_view Token) {
  if (Token[0] == u'}' || Token == u"&" || Token == u"\\\\" || Token.starts_with(u"\\end{")) return true;
  static constexpr std::u16string_view Right = u"\\right";
  // The character after the command must not be a letter, or \rightarrow would pass for the end of
  // a fence and the switch back would be lost.
  if (Token.starts_with(Right) && (Token.size() == Right.size() || !IsAsciiLetter(Token[Right.size()]))) return true;
  // Matches the exact form in which WriteNode emits an unbraced switch, trailing space included. A
  // switch that opens its own brace does not match, because its effect ends with that brace and
  // the outer style is still needed after it.
  for (TMathStyle Style : {msDisplay, msText, msScript, msScriptScript})
    if (Token == u"\\" + std::u16string(MathStyleCommand(Style)) + u" ") return true;
  return false;
}

// Ends with a control word: letters directly after a backslash that is not itself escaped.
bool EndsWithControlWord(std::u16string_view Token) {
  size_t I = Token.size();
  while (I > 0 && IsAsciiLetter(Token[I - 1])) --I;
  // A token that ends in a blank, such as "\hline ", stops here because it has no trailing
  // letters, so EmitToken adds no second blank after it.
  if (I == Token.size() || I == 0 || Token[I - 1] != u'\\') return false;
  // An odd number of further backslashes means the last one is itself escaped. In \alpha there are
  // none before it, so a control word ends the token; in \\a there is one, so the a is an ordinary
  // letter after a line break.
  size_t Slashes = 0;
  for (size_t J = I - 1; J > 0 && Token[J - 1] == u'\\'; --J) ++Slashes;
  return Slashes % 2 == 0;
}

// The grouped forms of a scripted operator: an integral or product with only
// an upper limit (its body follows the group), and a bodiless side-limit
// integral or sum with both limits.
enum TScriptsForm { sfPlain, sfUpperOnly, sfBothSides };

// Decides how WriteScripts groups the operator and whether its body is deferred. A result of
// sfUpperOnly guarantees that the unwrapped base is a big operator and not null; TrailingPieces,
// WriteNode and WriteScripts dereference it without a further check.
TScriptsForm ScriptsFormOf(const TMathNode* N) {
  const TMathNode* Base = UnwrapRow(N->A);
  if (Base == nullptr || Base->Kind != nkBigOperator || BaseStyle(Base->Style) != ssDefault) return sfPlain;
  if ((Base->MathStyle == msDisplay || Base->MathStyle == msText) && IsEmptyNode(N->B) && !IsEmptyNode(N->C) &&
      ((Base->Code == Integral && !Base->LimitsAboveBelow) || Base->Code == Product))
    return sfUpperOnly;
  if ((Base->Code == Integral || Base->Code == Summation) && IsEmptyNode(Base->OperatorBody) &&
      !Base->LimitsAboveBelow && !IsEmptyNode(N->B) && !IsEmptyNode(N->C))
    return sfBothSides;
  return sfPlain;
}


// What the node writes after its own braces, bare: the body of an integral or
// product with only an upper limit, and a standalone product's body after its
// leading spaces. False when there is nothing.
bool TrailingPieces(const TMathNode* N, std::vector<const TMathNode*>& Out) {
  // Must agree with what WriteScripts and WriteStandaloneBigOperator leave outside the braces.
  // AddRowPieces splices these pieces into the row and tells the writer to omit them, so a
  // difference between the two would lose part of a body or print it twice.
  if (N == nullptr) return false;
  if (N->Kind == nkScripts && ScriptsFormOf(N) == sfUpperOnly) {
    const TMathNode* Body = UnwrapRow(N->A)->OperatorBody;
    if (Body == nullptr) return false;
    Out.push_back(Body);
    return true;
  }
  if (N->Kind != nkBigOperator || N->Code != Product) return false;
  const TMathNode* Body = N->OperatorBody;
  if (Body == nullptr || IsSpaceSymbol(Body)) return false;
  if (Body->Kind != nkRow) {
    Out.push_back(Body);
    return true;
  }
  // Leading spaces stay in the product's own group and are not handed out. For a body of space,
  // space, x the count is 2 and only x is appended; a body of nothing but spaces appends nothing
  // and gives false.
  size_t Lead = 0;
  while (Lead < Body->Items.size() && IsSpaceSymbol(Body->Items[Lead])) ++Lead;
  Out.insert(Out.end(), Body->Items.begin() + static_cast<std::ptrdiff_t>(Lead), Body->Items.end());
  return Lead < Body->Items.size();
}

// The node, or every item of a row, stands in that script level.
bool IsAllAtLevel(const TMathNode* N, int32_t Level) {
  // N must not be null here. An empty row, a null item or a row nested inside the row gives false,
  // so one switch for the whole is used only where each item's level was looked at directly.
  if (N->Kind != nkRow) return ScriptLevel(N->MathStyle) == Level;
  if (N->Items.empty()) return false;
  for (const TMathNode* Item : N->Items)
    if (Item == nullptr || Item->Kind == nkRow || ScriptLevel(Item->MathStyle) != Level) return false;
  return true;
}

bool TrailingPieces(const TMathNode* N, std::vector<const TMathNode*>& Out);

// The node and what it writes after its braces stand in one script level
// other than that of S.
bool IsTrailingRow(const TMathNode* N, TMathStyle S) {
  std::vector<const TMathNode*> Trailing;
  const int32_t Level = ScriptLevel(N->MathStyle);
  if (!TrailingPieces(N, Trailing) || Level == ScriptLevel(S)) return false;
  for (const TMathNode* Part : Trailing)
    if (Part == nullptr || !IsAllAtLevel(Part, Level)) return false;
  return true;
}

// Every item of the row stands in one script level other than that of S.
bool IsUniformRow(const TMathNode* Row, TMathStyle S) {
  // The first item sets the level that the others must share; WriteNode relies on this check when
  // it takes the style of Items[0] for the whole row.
  if (Row->Items.empty() || Row->Items[0] == nullptr) return false;
  const int32_t Level = ScriptLevel(Row->Items[0]->MathStyle);
  return Level != ScriptLevel(S) && IsAllAtLevel(Row, Level);
}

}  // namespace

TCanonicalWriter::TCanonicalWriter(const TMathConversionLimits& ALimits)
    : FMaxChars(ALimits.MaxOutputChars), FMaxDepth(ALimits.MaxDepth) {}

TCanonicalWriter::~TCanonicalWriter() = default;

// Resets all working state first, so one writer can serve several formulas, even after a call that
// ended in an exception. An inline formula starts with \textstyle and its root is written as
// standing in text style; a display formula gets no prefix.
std::u16string TCanonicalWriter::Write(const TMathNode* N, bool DisplayMode) {
  FText.clear();
  FText.reserve(InitialTextUnits);
  FNeedSpace = false;
  FDepth = 0;
  FColor = ColorBlack;
  FRestoreStyle.clear();
  if (!DisplayMode) EmitToken(u"\\textstyle ");
  WriteNode(N, DisplayMode ? msDisplay : msText);
  // A switch back that is still pending has nothing left to act on, so it is dropped instead of
  // trailing at the end of the text.
  FRestoreStyle.clear();
  return FText;
}

// Appends one token and keeps the spacing and style rules between neighbours. An empty token
// returns before the pending style is touched, so callers may pass an optional opening without
// testing it. Token must be a complete lexical unit: the blank is decided from its first character
// and from its ending.
void TCanonicalWriter::EmitToken(std::u16string_view Token) {
  if (Token.empty()) return;
  if (!FRestoreStyle.empty()) {
    std::u16string Restore;
    // Swapping empties the member before the recursive call; otherwise that call would find the
    // same pending switch again and never end. The switch is dropped for good when the token
    // closes the scope anyway.
    Restore.swap(FRestoreStyle);
    if (!EndsStyleScope(Token)) EmitToken(Restore);
  }
  // Without the blank, \alpha followed by x would be read as the unknown command \alphax. Digits,
  // braces and backslashes end a control word by themselves and need none.
  const bool Blank = FNeedSpace && IsAsciiLetter(Token[0]);
  const int64_t Length = static_cast<int64_t>(FText.size()) + (Blank ? 1 : 0) + static_cast<int64_t>(Token.size());
  // Checked before anything is appended, so the text never exceeds the limit; a result of exactly
  // FMaxChars units is still accepted.
  if (Length > FMaxChars) Fail(meResourceLimit, u"Canonical LaTeX output limit exceeded");
  if (Blank) FText.push_back(u' ');
  FText += Token;
  FNeedSpace = EndsWithControlWord(Token);
}

// ---- nodes ----

void TCanonicalWriter::OpenColor(int32_t Color, int32_t& Saved, bool& Opened) {
  // Saved and Opened belong to the caller, who must pass both to CloseColor after the content.
  // Since FColor then names the colour in force, descendants of the same colour open no group of
  // their own.
  Saved = FColor;
  Opened = Color >= 0 && Color != FColor;
  if (!Opened) return;
  EmitToken(u"\\textcolor[cmyk]{" + ColorToCMYKText(Color) + u"}{");
  FColor = Color;
}

void TCanonicalWriter::CloseColor(int32_t Saved, bool Opened) {
  if (!Opened) return;
  EmitToken(u"}");
  FColor = Saved;
}

void TCanonicalWriter::WriteNode(const TMathNode* N, TMathStyle S, bool AsBase, int32_t AmpersandAt,
                                 bool WriteDeferred, bool WholeGroup) {
  // Writes a node with whatever its colour and script level need around it. The colour group goes
  // outside, the style switch inside it, then the spelling; a deferred body comes last, after both
  // are closed. S is the style the surrounding text already has, so a switch is written only where
  // the node differs. A null node writes nothing, which is how WriteGroup yields a bare pair of
  // braces.
  if (N == nullptr) return;
  if (FDepth >= FMaxDepth) Fail(meResourceLimit, u"Canonical writer nesting limit exceeded");
  // Counts the level down in its destructor, so the depth stays right when a nested writer throws.
  struct TDepth {
    int32_t& Depth;
    explicit TDepth(int32_t& D) : Depth(D) { ++Depth; }
    ~TDepth() { --Depth; }
  } Depth(FDepth);

  int32_t SavedColor;
  bool ColorOpened;
  OpenColor(N->Color, SavedColor, ColorOpened);

  bool Switch;
  TMathStyle Own = N->MathStyle;
  switch (N->Kind) {
    case nkRow:
      // A group's row whose items all stand in another script level switches once for all of them.
      Switch = WholeGroup && !ColorOpened && IsUniformRow(N, S);
      if (Switch) Own = N->Items[0]->MathStyle;
      break;
    case nkBigOperator:
      // A product alone in a group whose body follows it bare reads back as a
      // row of the product and that body: it switches as that row would.
      Switch = WholeGroup && !ColorOpened && N->MathStyle != msDisplay && IsTrailingRow(N, S);
      break;
    // WriteSpelling braces the content of an nkOperator after \mathop, and that group makes the
    // switch if the content needs one.
    case nkOperator: Switch = false; break;
    // A fraction with Param 0 shows its style through the choice of command in WriteFraction, such
    // as \dfrac or \tfrac. Other fractions are switched from outside as soon as the exact style
    // differs, not just the script level.
    case nkFraction: Switch = N->Param != 0 && N->MathStyle != S; break;
    default: Switch = ScriptLevel(N->MathStyle) != ScriptLevel(S); break;
  }
  TMathStyle Inner = S;
  // The only content of a group switches inside the group's own braces (a
  // function braced on its own would be read back as an invisible group); a
  // deferred body then follows inside them in the same style.
  const TMathNode* Trailing = N->Kind == nkScripts && ScriptsFormOf(N) == sfUpperOnly ? UnwrapRow(N->A)->OperatorBody : nullptr;
  // False when the node is the sole content of a group: the group's braces already bound the
  // switch. A deferred body must then share the node's level, because it follows inside the same
  // braces under the same switch; if it does not, the node gets braces of its own.
  const bool OwnBraces =
      !(WholeGroup && !ColorOpened && (Trailing == nullptr || IsAllAtLevel(Trailing, ScriptLevel(N->MathStyle))));
  // A function braced on its own among other items would be read back as an
  // invisible group too: it switches unbraced and switches back to S after it.
  const bool SwitchBack = Switch && OwnBraces && !ColorOpened && !AsBase && N->Kind == nkFunction;
  const bool Braced = Switch && OwnBraces && !SwitchBack;
  if (Switch) {
    Inner = Own;
    // Inside a script, display style is lowered to text style, which is the same script level.
    // Fractions keep display style, as WriteFraction compares the exact style with the node's own.
    if (Inner == msDisplay && N->Kind != nkFraction && ScriptLevel(S) != 0) Inner = msText;
    EmitToken(std::u16string(Braced ? u"{\\" : u"\\") + MathStyleCommand(Inner) + u" ");
  }
  const TMathNode* Deferred = WriteSpelling(N, Inner, AsBase, AmpersandAt, WriteDeferred);
  if (Braced) EmitToken(u"}");
  // The switch back is only noted here. EmitToken writes it before the next token, or drops it
  // when that token ends the scope, so a function at the end of a group leaves no stray style
  // command.
  if (SwitchBack) FRestoreStyle = u"\\" + std::u16string(MathStyleCommand(S)) + u" ";
  CloseColor(SavedColor, ColorOpened);
  // Without own braces the switch is still in force, so the body is written in Inner; otherwise
  // the style has returned to S. With WriteDeferred false the enclosing row prints the body as
  // pieces of its own.
  if (Deferred != nullptr && WriteDeferred) WriteNode(Deferred, Switch && !OwnBraces ? Inner : S);
}

// Tells WriteNode that N is the group's whole content, which lets it place a style switch directly
// inside these braces instead of adding a second pair.
void TCanonicalWriter::WriteGroup(const TMathNode* N, TMathStyle S) {
  EmitToken(u"{");
  WriteNode(N, S, false, -1, true, true);
  EmitToken(u"}");
}

// Spells one node whose colour and style WriteNode has already settled. The return value is a body
// that must follow after the node's closing braces; only nkScripts can give one, the other kinds
// return null. A kind without a case is refused, not skipped.
const TMathNode* TCanonicalWriter::WriteSpelling(const TMathNode* N, TMathStyle S, bool AsBase, int32_t AmpersandAt,
                                                 bool WriteDeferred) {
  const TMathStyle Script = ScriptStyleOf(S);
  switch (N->Kind) {
    case nkRow: WriteRowItems(N, S, AmpersandAt); break;
    case nkSymbol: WriteSymbol(N); break;
    case nkText: WriteText(N); break;
    case nkFunction: WriteFunction(N); break;
    case nkBigOperator: WriteStandaloneBigOperator(N, S, WriteDeferred); break;
    case nkFraction: WriteFraction(N, S); break;
    case nkRoot:
      EmitToken(u"\\sqrt");
      if (!IsEmptyNode(N->B)) WriteOptionalArgument(N->B, msScriptScript);
      WriteGroup(N->A, S);
      break;
    case nkScripts: return WriteScripts(N, S);
    case nkFence: WriteFence(N, S); break;
    case nkMatrix: WriteMatrix(N); break;
    case nkPile: WritePile(N, S); break;
    case nkAccent: WriteAccent(N, S); break;
    case nkOverUnder:
      if (!WriteSideSet(N, S)) WriteOverUnder(N, S);
      break;
    case nkHorizontalBrace:
      EmitToken(std::u16string(N->Param == 1 ? u"\\over" : u"\\under") + (N->Code == 1 ? u"bracket" : u"brace"));
      WriteGroup(N->A, msDisplay);
      if (!IsEmptyNode(N->B)) {
        EmitToken(N->Param == 1 ? u"^" : u"_");
        WriteGroup(N->B, Script);
      }
      break;
    case nkGroup:
      // A span below one keeps the group visible as braces; otherwise the content is written bare,
      // with no trace of the group.
      if (N->Span < 1)
        WriteGroup(N->A, S);
      else
        WriteNode(N->A, S);
      break;
    case nkBox:
      if (N->Param == 30) {
        EmitToken(u"\\boxed");
        WriteGroup(N->A, msDisplay);
      } else {
        EmitToken(u"\\enclose{" + EnclosureNotation(nkBox, N->Param) + u"}");
        WriteGroup(N->A, S);
      }
      break;
    case nkStrike:
      switch (N->Param) {
        case 2: EmitToken(u"\\cancel"); break;
        case 4: EmitToken(u"\\bcancel"); break;
        case 6: EmitToken(u"\\xcancel"); break;
        default: EmitToken(u"\\enclose{" + EnclosureNotation(nkStrike, N->Param) + u"}"); break;
      }
      WriteGroup(N->A, S);
      break;
    case nkPreScripts: WritePreScripts(N, S, AsBase); break;
    case nkArrow: WriteArrow(N, S); break;
    case nkOperator:
      WriteOperatorHead(N, S);
      EmitToken(N->LimitsAboveBelow ? u"\\limits" : u"\\nolimits");
      WriteOperatorBody(N, S);
      break;
    case nkDirac:
      if (N->Param == 1) {
        EmitToken(u"\\bra");
        WriteGroup(N->A, S);
      } else if (N->Param == 2) {
        EmitToken(u"\\ket");
        WriteGroup(N->B, S);
      } else {
        EmitToken(u"\\braket{");
        WriteGroup(N->A, S);
        EmitToken(u"|");
        WriteGroup(N->B, S);
        EmitToken(u"}");
      }
      break;
    case nkLongDivision:
      // A non-empty quotient is set above the division: \overset{B}{\enclose{longdiv}{A}}. The
      // same test must guard the opening and the closing brace.
      if (!IsEmptyNode(N->B)) {
        EmitToken(u"\\overset");
        WriteGroup(N->B, Script);
        EmitToken(u"{");
      }
      EmitToken(u"\\enclose{longdiv}");
      WriteGroup(N->A, S);
      if (!IsEmptyNode(N->B)) EmitToken(u"}");
      break;
    default:
      Fail(meInvariant, u"Unnormalized mathematical role");
  }
  return nullptr;
}

// ---- rows, symbols and texts ----

// One piece of a row as written: an item, or an item of an operator body that
// a scripted operator before it defers to this place.
struct TCanonicalWriter::TRowPiece {
  const TMathNode* Node;
  bool KeepBody;  // the node's deferred body follows as pieces of its own
  int32_t Index;  // the item's index in the row, -1 for pieces of a body
};

namespace {

bool IsStyledLetter(const TMathNode* N) {
  return N != nullptr && N->Kind == nkSymbol && BaseStyle(N->Style) != ssDefault &&
         LocalFaceForStyle(BaseStyle(N->Style), N->Code) != lfNone;
}

// A piece that continues the run or text started by First.
bool Joins(const TMathNode* First, const TMathNode* Next) {
  // Colours are compared as stored, so an item without a colour does not join one that names the
  // current colour. For texts the base style decides, while letters must match in the full Style.
  if (Next == nullptr || Next->Kind != First->Kind || Next->Color != First->Color) return false;
  if (First->Kind == nkText)
    return BaseStyle(Next->Style) == BaseStyle(First->Style) && ScriptLevel(Next->MathStyle) == ScriptLevel(First->MathStyle);
  // Display and text style are written alike, so letters of both join as the
  // parser will join them when it reads the text again.
  return IsStyledLetter(Next) && Next->Style == First->Style && ScriptLevel(Next->MathStyle) == ScriptLevel(First->MathStyle);
}

}  // namespace

// A deferred operator body stands in the text right before the following
// items, and the parser reads it back as their neighbour: its pieces are
// spliced into the row so that letters and texts join across it as they will
// when the text is read again.
void TCanonicalWriter::AddRowPieces(std::vector<TRowPiece>& Pieces, const TMathNode* Item, int32_t Index, TMathStyle S) {
  std::vector<const TMathNode*> Trailing;
  // Splices only if the item gets neither a colour group nor a style switch in this row. Otherwise
  // WriteNode has to write the body itself, next to the groups it opens. TrailingPieces comes
  // first in the condition because it is false for a null item, which keeps the later tests from
  // dereferencing it.
  const bool Splice = TrailingPieces(Item, Trailing) && ColorIsCurrent(Item, FColor) &&
                      ScriptLevel(Item->MathStyle) == ScriptLevel(S);
  Pieces.push_back(TRowPiece{Item, Splice, Index});
  if (!Splice) return;
  for (const TMathNode* Part : Trailing) {
    // A row in the current colour is opened up so that its items become neighbours of the row's
    // own items. A row of another colour stays one piece, since it needs one colour group around
    // it.
    if (Part != nullptr && Part->Kind == nkRow && ColorIsCurrent(Part, FColor)) {
      for (const TMathNode* Inner : Part->Items) AddRowPieces(Pieces, Inner, -1, S);
    } else {
      AddRowPieces(Pieces, Part, -1, S);
    }
  }
}

// Writes the items from First on, with the alignment mark before the item at index AmpersandAt, or
// at the end when that index is not below the item count; -1 means no mark. First lets a product
// skip the leading spaces it has already written.
void TCanonicalWriter::WriteRowItems(const TMathNode* Row, TMathStyle S, int32_t AmpersandAt, int32_t First) {
  const int32_t Count = static_cast<int32_t>(Row->Items.size());
  std::vector<TRowPiece> Pieces;
  // The test keeps a negative difference from turning into a huge size_t when First lies beyond
  // the end.
  if (First < Count) Pieces.reserve(static_cast<size_t>(Count - First));
  for (int32_t I = First; I < Count; ++I) AddRowPieces(Pieces, Row->Items[static_cast<size_t>(I)], I, S);
  const size_t Total = Pieces.size();
  for (size_t I = 0; I < Total;) {
    const TRowPiece& Piece = Pieces[I];
    if (Piece.Index >= 0 && Piece.Index == AmpersandAt) EmitToken(u"&");
    const TMathNode* Item = Piece.Node;
    size_t End = I + 1;
    // Texts of one colour join under one colour group; letters only in the current colour.
    const bool Runs = Item != nullptr && !Piece.KeepBody &&
                      (Item->Kind == nkText || (IsStyledLetter(Item) && ColorIsCurrent(Item, FColor) &&
                                                ScriptLevel(Item->MathStyle) == ScriptLevel(S)));
    if (Runs)
      while (End < Total && !Pieces[End].KeepBody && (Pieces[End].Index < 0 || Pieces[End].Index != AmpersandAt) &&
             Joins(Item, Pieces[End].Node))
        ++End;
    if (End - I >= 2 && Item->Kind == nkText) {
      // A temporary node carries the joined text through WriteNode, so colour, style switch and
      // escaping are applied once: the texts "a" and "b" give \text{ab} instead of two commands.
      // It lives on the stack and must not be kept.
      TMathNode Joined(nkText);
      Joined.Style = Item->Style;
      Joined.MathStyle = Item->MathStyle;
      Joined.Color = Item->Color;
      for (size_t J = I; J < End; ++J) Joined.Text += Pieces[J].Node->Text;
      WriteNode(&Joined, S);
    } else if (End - I >= 2) {
      // Letters of one style share one command and one pair of braces. The codes go in directly,
      // without WriteSymbolCharacter, which IsStyledLetter permits by demanding a face for every
      // one of them.
      std::u16string Token = u"\\" + StyleCommand(BaseStyle(Item->Style)) + u"{";
      for (size_t J = I; J < End; ++J) Token.push_back(Pieces[J].Node->Code);
      Token += u"}";
      EmitToken(Token);
    } else {
      // A piece with KeepBody must not print its body here, because the following pieces already
      // are that body.
      WriteNode(Item, S, false, -1, !Piece.KeepBody);
    }
    I = End;
  }
  if (AmpersandAt >= Count) EmitToken(u"&");
}

void TCanonicalWriter::WriteSymbol(const TMathNode* N) {
  const TSymbolStyle Style = BaseStyle(N->Style);
  std::u16string Open;
  if (Style == ssBold) {
    const int32_t Typeface = CharToTypeface(N->Code);
    // The bold role takes characters of three typeface classes and refuses others. ASCII letters
    // go into \mathbf and the rest of the accepted ones into \boldsymbol.
    if (Typeface != 3 && Typeface != 4 && Typeface != 5) Fail(meInvariant, u"Nonletter in Vector-Matrix role");
    Open = IsAsciiLetter(N->Code) ? u"\\mathbf{" : u"\\boldsymbol{";
  } else if (Style != ssDefault) {
    if (LocalFaceForStyle(Style, N->Code) == lfNone) Fail(meInvariant, u"Unnormalized mathematical role");
    Open = u"\\" + StyleCommand(Style) + u"{";
  }
  // In the default style Open is empty and this call does nothing; the test below leaves out the
  // closing brace to match.
  EmitToken(Open);
  WriteSymbolCharacter(N->Code, Style, !N->Text.empty());
  if (!Open.empty()) EmitToken(u"}");
}

// Tries the spellings in a fixed order: the special table, printable ASCII, a command name, and
// last the character itself. The order matters, since the special table must catch characters like
// # and % before they could be written bare. A character that fits nowhere is refused through
// FailCode.
void TCanonicalWriter::WriteSymbolCharacter(char16_t Code, TSymbolStyle Style, bool HasText) {
  const TWriterTables& T = Tables();
  if (T.HasSpecial.test(Code)) {
    EmitToken(T.Specials.find(Code)->second);
    return;
  }
  // Printable ASCII stands for itself: the name tables would spell "." and ":"
  // as the punctuation commands \ldotp and \colon, which space 1.5 as "1. 5".
  if (Code < 0x80 && Code != u'\\' && IsWritableAsIs(Code)) {
    EmitToken(std::u16string_view(&Code, 1));
    return;
  }
  const bool TextStyle = IsTextCapableStyle(Style);
  std::u16string Name = SymbolCodeToName(Code);
  // In a text-capable style such an arrow keeps its name only if the symbol has text; without one
  // it falls through to being written as the character itself, or is refused.
  if (TextStyle && IsLongOrHookedArrow(Code) && !HasText) Name.clear();
  // Names starting with "up" are not used for this Greek range, so these letters also fall through
  // to the character test below.
  if (Code >= 0x0391 && Code <= 0x03FF && Name.starts_with(u"up")) Name.clear();
  if (!Name.empty()) {
    EmitToken(u"\\" + Name);
    return;
  }
  // A character of its own never opens a command: the ASCII specials all have
  // spellings above or are refused here.
  if ((IsWritableAsIs(Code) && Code != u'\\') || (TextStyle && Code >= 0x80 && IsDisplayableCode(Code))) {
    EmitToken(std::u16string_view(&Code, 1));
    return;
  }
  FailCode(Code);
}

std::u16string TCanonicalWriter::EscapeText(const std::u16string& Text) const {
  const TWriterTables& T = Tables();
  std::u16string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t Ch = Text[I];
    if (T.HasEscape.test(Ch)) {
      Out += T.Escapes.find(Ch)->second;
    } else if (Ch >= 0xD800 && Ch <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Out.push_back(Ch);
      // Copies the second half of a surrogate pair and steps over it, so the next round does not
      // see it alone and refuse it.
      Out.push_back(Text[++I]);
    } else if (Ch < 0x20 || (Ch >= 0x7F && Ch <= 0x9F) || (Ch >= 0xD800 && Ch <= 0xDFFF)) {
      // Control characters and broken surrogates would end or corrupt the LaTeX around the text.
      FailCode(Ch);
    } else {
      Out.push_back(Ch);
    }
    // Checked inside the loop so that a very long text stops early; EmitToken checks the total
    // length again when the result is appended.
    if (Out.size() > static_cast<size_t>(FMaxChars)) Fail(meResourceLimit, u"Text output limit exceeded");
  }
  return Out;
}

void TCanonicalWriter::WriteText(const TMathNode* N) {
  const char16_t* Command;
  switch (BaseStyle(N->Style)) {
    case ssDefault:
    case ssRoman: Command = u"\\text{"; break;
    case ssSans: Command = u"\\textsf{"; break;
    case ssMono: Command = u"\\texttt{"; break;
    default: Fail(meInvariant, u"Unnormalized logical TEXT role");
  }
  EmitToken(Command + EscapeText(N->Text) + u"}");
}

void TCanonicalWriter::WriteFunction(const TMathNode* N) {
  // An empty result means the name has no command of its own; the text is then escaped and written
  // with \operatorname.
  const std::u16string Name = CanonicalFunctionName(N->Text);
  if (!Name.empty())
    EmitToken(u"\\" + Name);
  else
    EmitToken(u"\\operatorname{" + EscapeText(N->Text) + u"}");
}

// ---- scripts and operators ----

void TCanonicalWriter::WriteLimitGroups(const TMathNode* Lower, const TMathNode* Upper, TMathStyle S) {
  // The lower limit always goes first, and an empty one leaves no trace. Each group is written in
  // the script style that belongs to S, which is the style of the base and not of the limits.
  if (!IsEmptyNode(Lower)) {
    EmitToken(u"_");
    WriteGroup(Lower, ScriptStyleOf(S));
  }
  if (!IsEmptyNode(Upper)) {
    EmitToken(u"^");
    WriteGroup(Upper, ScriptStyleOf(S));
  }
}

// Writes base, limit placement and scripts, then an operator's body. A grouped form closes its
// braces right after the scripts: for an integral with upper limit a and body x, the braces hold
// the operator and ^{a}, and x is returned for the caller to write behind them. The form with both
// limits has no body, so it returns null.
const TMathNode* TCanonicalWriter::WriteScripts(const TMathNode* N, TMathStyle S) {
  const TMathNode* Base = UnwrapRow(N->A);
  const bool BigOp = Base != nullptr && Base->Kind == nkBigOperator;
  const bool Op = Base != nullptr && Base->Kind == nkOperator;
  const TScriptsForm Form = ScriptsFormOf(N);
  const bool UpperOnly = Form == sfUpperOnly;
  const bool BothSide = Form == sfBothSides;
  const bool Grouped = UpperOnly || BothSide;
  if (Grouped) EmitToken(u"{");
  if (BigOp || Op)
    WriteOperatorHead(Base, S);
  else if (Base != nullptr && Base->Kind == nkScripts)
    WriteGroup(Base, S);
  else
    WriteNode(Base, S, true);
  if (IsOperatorKind(Base)) EmitToken(Base->LimitsAboveBelow ? u"\\limits" : u"\\nolimits");
  WriteLimitGroups(N->B, N->C, S);
  if (Grouped) {
    EmitToken(u"}");
    return UpperOnly ? Base->OperatorBody : nullptr;
  }
  if (BigOp || Op) WriteOperatorBody(Base, S);
  return nullptr;
}

void TCanonicalWriter::WriteOperatorHead(const TMathNode* Op, TMathStyle S) {
  int32_t SavedColor;
  bool ColorOpened;
  OpenColor(Op->Color, SavedColor, ColorOpened);
  if (Op->Kind == nkOperator) {
    EmitToken(u"\\mathop");
    WriteGroup(Op->A, S);
  } else {
    const std::u16string Name = BigOperatorCodeToName(Op->Code);
    if (Name.empty()) FailCode(Op->Code);
    // Compares the exact style, not the script level, because the size of a big operator differs
    // between display and text style. The style group is opened outside the bold one and closed
    // after it.
    const bool StyleDiffers = Op->MathStyle != S;
    const TSymbolStyle Style = BaseStyle(Op->Style);
    const bool Bold = Style == ssBold || Style == ssBoldItalic;
    if (StyleDiffers) EmitToken(u"\\mathop{\\" + std::u16string(MathStyleCommand(Op->MathStyle)) + u" ");
    if (Bold) EmitToken(u"\\mathop{\\boldsymbol{");
    EmitToken(u"\\" + Name);
    if (Bold) EmitToken(u"}}");
    if (StyleDiffers) EmitToken(u"}");
  }
  CloseColor(SavedColor, ColorOpened);
}

void TCanonicalWriter::WriteOperatorBody(const TMathNode* Op, TMathStyle S) {
  // A null body of an operator from IsBodyOperator still writes {}; other operators without a body
  // write nothing.
  if (Op->OperatorBody != nullptr || (Op->Kind == nkBigOperator && IsBodyOperator(Op->Code)))
    WriteGroup(Op->OperatorBody, S);
}

// Writes a big operator that carries no scripts. Operators other than a product put their body
// into a group; a product writes a group for leading spaces and lets the rest follow bare. With
// WriteTrailing false that rest is left to the row, which already holds it as pieces.
void TCanonicalWriter::WriteStandaloneBigOperator(const TMathNode* Op, TMathStyle S, bool WriteTrailing) {
  WriteOperatorHead(Op, S);
  const bool Side = !Op->LimitsAboveBelow || IsProductOrBigSetOperator(Op->Code);
  EmitToken(Side ? u"\\nolimits" : u"\\limits");
  if (Op->Code != Product) {
    WriteOperatorBody(Op, S);
    return;
  }
  // A product's body keeps its leading spaces inside the body group.
  const TMathNode* Body = Op->OperatorBody;
  if (Body == nullptr || IsSpaceSymbol(Body)) {
    WriteGroup(Body, S);
  } else if (Body->Kind != nkRow) {
    EmitToken(u"{}");
    if (WriteTrailing) WriteNode(Body, S);
  } else {
    // For a body of space, x, y the count is 1: the space goes inside the braces, and x and y
    // follow from index 1. With no leading space the braces stay empty but are still written.
    // TrailingPieces counts the same way.
    size_t Lead = 0;
    while (Lead < Body->Items.size() && IsSpaceSymbol(Body->Items[Lead])) ++Lead;
    EmitToken(u"{");
    for (size_t I = 0; I < Lead; ++I) WriteNode(Body->Items[I], S);
    EmitToken(u"}");
    if (WriteTrailing) WriteRowItems(Body, S, -1, static_cast<int32_t>(Lead));
  }
}

void TCanonicalWriter::WritePreScripts(const TMathNode* N, TMathStyle S, bool AsBase) {
  const TMathNode* Base = UnwrapRow(N->A);
  // The short form with an empty group in front is for a thin-space base, or for a roman capital
  // whose two scripts are plain digits. A roman C with 6 below and 14 above starts as {}_{6}^{14}
  // and the C follows. As the base of further scripts the node takes the \prescript form instead.
  const bool Nuclide = Base != nullptr && Base->Kind == nkSymbol &&
                       (Base->Code == ThinSpace || (BaseStyle(Base->Style) == ssRoman && Base->Code >= u'A' &&
                                                    Base->Code <= u'Z' && IsPlainDigits(N->B) && IsPlainDigits(N->C)));
  if (!AsBase && Nuclide) {
    EmitToken(u"{}");
    WriteLimitGroups(N->B, N->C, S);
    WriteNode(N->A, S);
    return;
  }
  EmitToken(u"\\prescript");
  // \prescript takes the upper script first and the lower second, the reverse of WriteLimitGroups.
  WriteGroup(N->C, ScriptStyleOf(S));
  WriteGroup(N->B, ScriptStyleOf(S));
  if (Base != nullptr && IsSummationPrescriptBase(Base) && Base->LimitsAboveBelow && S == msText &&
      ColorIsCurrent(Base, FColor))
    EmitToken(u"{\\sum\\limits}");
  else
    WriteGroup(N->A, S);
}

// Recognises limits around pre-scripts around scripts around a bare big operator, and writes them
// as one \sideset. All tests come before the first token, so a false result leaves the text
// untouched and WriteOverUnder can write the node instead.
bool TCanonicalWriter::WriteSideSet(const TMathNode* N, TMathStyle S) {
  if (ScriptLevel(S) != 0) return false;
  const TMathNode* Pre = UnwrapRow(N->A);
  if (Pre == nullptr || Pre->Kind != nkPreScripts) return false;
  const TMathNode* Scripts = UnwrapRow(Pre->A);
  if (Scripts == nullptr || Scripts->Kind != nkScripts) return false;
  const TMathNode* Op = UnwrapRow(Scripts->A);
  if (Op == nullptr || Op->Kind != nkBigOperator || Op->LimitsAboveBelow) return false;
  // The four nested nodes collapse into one command with no place for a colour group or style
  // switch between them, so each must be at script level 0 and in the current colour.
  for (const TMathNode* Part : {N, Pre, Scripts, Op})
    if (ScriptLevel(Part->MathStyle) != 0 || !ColorIsCurrent(Part, FColor)) return false;
  const char16_t C = Op->Code;
  if (!(C == Summation || C == Product || C == 0x2210 || C == 0x22C2 || C == 0x22C3)) return false;
  if (!IsEmptyNode(Op->OperatorBody) || BaseStyle(Op->Style) != ssDefault) return false;
  int32_t Selector, Variation;
  if (!GetNodeTemplate(Scripts, Selector, Variation) || !IsTemplateAdmitted(Selector, Variation)) return false;
  EmitToken(u"\\sideset{");
  WriteLimitGroups(Pre->B, Pre->C, S);
  EmitToken(u"}{");
  WriteLimitGroups(Scripts->B, Scripts->C, S);
  EmitToken(u"}");
  EmitToken(u"\\" + BigOperatorCodeToName(C));
  EmitToken(u"\\limits");
  WriteLimitGroups(N->B, N->C, S);
  return true;
}

void TCanonicalWriter::WriteOverUnder(const TMathNode* N, TMathStyle S) {
  const bool Over = !IsEmptyNode(N->C);
  const bool Under = !IsEmptyNode(N->B);
  if (Over) {
    EmitToken(u"\\overset");
    WriteGroup(N->C, ScriptStyleOf(S));
    EmitToken(u"{");
  }
  if (Under) {
    EmitToken(u"\\underset");
    WriteGroup(N->B, ScriptStyleOf(S));
    EmitToken(u"{");
  }
  WriteNode(N->A, S);
  if (Under) EmitToken(u"}");
  if (Over) EmitToken(u"}");
}

// ---- fractions, fences, matrices and piles ----

void TCanonicalWriter::WriteFraction(const TMathNode* N, TMathStyle S) {
  // Picks the command that gives the fraction its own style when S surrounds it: \frac if they
  // agree, \dfrac or \tfrac to force display or text, and \genfrac for the script styles. The
  // slanted forms for Param 2 and 6 have no such variants, so WriteNode switches the style before
  // them.
  std::u16string Command;
  if (N->Param == 2)
    Command = u"sfrac";
  else if (N->Param == 6)
    Command = u"nicefrac";
  else if (N->MathStyle == S)
    Command = u"frac";
  else if (N->MathStyle == msDisplay)
    Command = u"dfrac";
  else if (N->MathStyle == msText)
    Command = u"tfrac";
  else
    Command = u"genfrac";
  EmitToken(u"\\" + Command);
  // The three empty arguments leave delimiters and bar thickness at their defaults. The fourth is
  // the numeric value of TMathStyle, so the numbering of that enum is part of the output.
  if (Command == u"genfrac") EmitToken(u"{}{}{}{" + DecimalText(N->MathStyle) + u"}");
  // The parts take their style from the fraction's own style, not from S, which matters when the
  // command has just forced a different one.
  const TMathStyle Part = FractionPartStyle(N->MathStyle);
  WriteGroup(N->A, Part);
  WriteGroup(N->B, Part);
}

void TCanonicalWriter::WriteFence(const TMathNode* N, TMathStyle S) {
  EmitToken(u"\\left");
  EmitToken(DelimiterToLatex(N->Code));
  const int32_t Default = HasCentredMatrixInside(N->A) ? 1 : 0;
  // Only 0, 1 and 2 have a marker; anything else is read as the default.
  const int32_t Alignment = N->FenceAlignment >= 0 && N->FenceAlignment <= 2 ? N->FenceAlignment : Default;
  // The marker is written only when it departs from what the content implies. With a centred
  // matrix inside the default is 1, so alignment 1 writes nothing and alignment 0 writes a marker
  // of 0.
  if (Alignment != Default) EmitToken(u"\\def\\QuorvaneFenceAlignment{" + DecimalText(Alignment) + u"}");
  WriteNode(N->A, S);
  EmitToken(u"\\right");
  EmitToken(DelimiterToLatex(N->Code2));
}

void TCanonicalWriter::WriteMatrix(const TMathNode* N) {
  char16_t Letter = 0;
  switch (N->Param) {
    case 1: Letter = u'l'; break;
    case 2: Letter = u'c'; break;
    case 3: Letter = u'r'; break;
    default: Fail(meUnsupported, u"Unsupported matrix alignment");
  }
  // The product is formed in 64 bits so that large dimensions cannot overflow and pass by
  // accident. The equality is also what keeps the cell index below inside Items.
  if (N->Rows < 0 || N->Cols < 0 || static_cast<int64_t>(N->Rows) * N->Cols != static_cast<int64_t>(N->Items.size()))
    Fail(meInvariant, u"MATRIX dimensions, cell count or alignment");
  // A rule list may be shorter than the number of boundaries; missing entries read as 0, no rule.
  auto RuleAt = [](const std::u16string& Rules, int32_t Index) -> char16_t {
    return Index < static_cast<int32_t>(Rules.size()) ? Rules[static_cast<size_t>(Index)] : char16_t{0};
  };
  std::u16string Spec = u"\\begin{array}{";
  // There is one more boundary than there are columns. Two centred columns with rules 1, 0, 1 give
  // |cc|.
  for (int32_t B = 0; B <= N->Cols; ++B) {
    const char16_t Rule = RuleAt(N->ColRules, B);
    if (Rule == 1 || Rule == 3) Spec += u"|";
    if (Rule == 2) Spec += u":";
    if (B < N->Cols) Spec.push_back(Letter);
  }
  Spec += u"}";
  EmitToken(Spec);
  if (!N->MatrixCenterLine) EmitToken(u"\\def\\QuorvaneMatrixValign{4}");
  auto RowRule = [&](int32_t Boundary) {
    const char16_t Rule = RuleAt(N->RowRules, Boundary);
    if (Rule == 1 || Rule == 3) EmitToken(u"\\hline ");
    if (Rule == 2) EmitToken(u"\\hdashline ");
  };
  const bool ScriptCells = N->Param == 2 && !N->MatrixCenterLine;
  for (int32_t R = 0; R < N->Rows; ++R) {
    if (R > 0) EmitToken(u"\\\\");
    RowRule(R);
    for (int32_t C = 0; C < N->Cols; ++C) {
      if (C > 0) EmitToken(u"&");
      const TMathNode* Cell = N->Items[static_cast<size_t>(R) * static_cast<size_t>(N->Cols) + static_cast<size_t>(C)];
      if (ScriptCells && IsEntirelyScript(Cell)) {
        EmitToken(u"\\scriptstyle ");
        WriteNode(Cell, msScript);
      } else if (IsEmptyNode(Cell) || (R > 0 && C == 0 && BeginsWithBracket(Cell))) {
        WriteGroup(Cell, msText);
      } else {
        WriteNode(Cell, msText);
      }
    }
  }
  // A rule below the last row needs a line break before it, since \hline is only allowed at the
  // start of a row.
  if (RuleAt(N->RowRules, N->Rows) != 0) {
    EmitToken(u"\\\\");
    RowRule(N->Rows);
  }
  EmitToken(u"\\end{array}");
}

void TCanonicalWriter::WritePile(const TMathNode* N, TMathStyle S) {
  const size_t Count = N->Items.size();
  // Inside a script the pile becomes \substack whatever its Param, so an aligned pile loses its
  // alignment mark there. From the second line on, a line that is empty or begins with a bracket
  // is braced, because it follows \\.
  if (ScriptLevel(S) != 0) {
    EmitToken(u"\\substack{");
    for (size_t I = 0; I < Count; ++I) {
      const TMathNode* Line = N->Items[I];
      if (I > 0) EmitToken(u"\\\\");
      if (IsEmptyNode(Line) || (I > 0 && BeginsWithBracket(Line)))
        WriteGroup(Line, S);
      else
        WriteNode(Line, S);
    }
    EmitToken(u"}");
    return;
  }
  const bool Aligned = N->Param == 4;
  EmitToken(Aligned ? u"\\begin{aligned}" : u"\\begin{gathered}");
  for (size_t I = 0; I < Count; ++I) {
    const TMathNode* Line = N->Items[I];
    if (I > 0) EmitToken(u"\\\\");
    if (Aligned) {
      // Each line of an aligned pile needs a relation to align on, and a line without one is
      // refused. In a row the mark goes before that item; a line that is a single node gets it in
      // front.
      const int32_t Column = RelationColumn(Line);
      if (Column < 0) Fail(meUnsupported, u"No relation anchor in PILE");
      if (Line->Kind == nkRow) {
        WriteNode(Line, msDisplay, false, Column);
      } else {
        EmitToken(u"&");
        WriteNode(Line, msDisplay);
      }
    } else if (IsEmptyNode(Line) || BeginsWithBracket(Line)) {
      WriteGroup(Line, msDisplay);
    } else {
      WriteNode(Line, msDisplay);
    }
  }
  EmitToken(Aligned ? u"\\end{aligned}" : u"\\end{gathered}");
}

// ---- optional arguments, accents and arrows ----

void TCanonicalWriter::WriteOptionalArgument(const TMathNode* Arg, TMathStyle S) {
  EmitToken(u"[");
  const TMathNode* Inner = UnwrapRow(Arg);
  // Operators and functions go in without braces; other content is braced, which also hides a
  // closing bracket inside it from the argument's end.
  if (IsOperatorKind(Inner)) {
    if (Inner->Kind == nkFunction && ScriptLevel(Inner->MathStyle) != ScriptLevel(S)) {
      // The switch is made here so that WriteNode finds the level already right. Left to
      // WriteNode, the function would note a switch back, and EmitToken would write it before the
      // closing bracket. Display style is written as text style, which is the same level.
      const TMathStyle Own = Inner->MathStyle == msDisplay ? msText : Inner->MathStyle;
      EmitToken(u"\\" + std::u16string(MathStyleCommand(Own)) + u" ");
      WriteNode(Inner, Own);
    } else {
      WriteNode(Inner, S);
    }
  } else {
    WriteGroup(Arg, S);
  }
  EmitToken(u"]");
}

void TCanonicalWriter::WriteAccent(const TMathNode* N, TMathStyle S) {
  const TWriterTables& T = Tables();
  if (N->Param == 7) {
    EmitToken(u"\\prescript{\\backprime}{}");
  } else if (N->Param == 100) {
    // The name comes from the node and is put straight after a backslash, so only registered names
    // may pass.
    if (!T.WideNames.contains(N->Text)) Fail(meInvariant, u"Unregistered wide accent name");
    EmitToken(u"\\" + N->Text);
  } else if (const auto It = T.Accents.find(N->Param); It != T.Accents.end()) {
    EmitToken(std::u16string(It->second));
  } else {
    // Numbers below 25 sit above the base and the rest below it. The mark is a command if one
    // exists, else the plain character in the default style.
    EmitToken(N->Param < 25 ? u"\\accentset{" : u"\\underaccent{");
    const std::u16string Command = EmbellishmentCommand(N->Param);
    if (!Command.empty())
      EmitToken(Command);
    else
      WriteSymbolCharacter(EmbellishmentAccentCode(N->Param), ssDefault, false);
    EmitToken(u"}");
  }
  WriteGroup(N->A, S);
}

void TCanonicalWriter::WriteArrow(const TMathNode* N, TMathStyle S) {
  // A long arrow must match in both variation and character, and it takes no arguments. Other
  // arrows go on to the extensible commands.
  for (const TLongArrowRow& R : LongArrows)
    if (N->Param == R.Variation && N->Code == R.Code) {
      EmitToken(R.Command);
      return;
    }
  const std::u16string Name = ExtensibleArrowName(N->Code);
  if (Name.empty()) FailCode(N->Code);
  EmitToken(u"\\" + Name);
  const TMathStyle Script = ScriptStyleOf(S);
  // Bit 4 says the mandatory argument is filled, bit 8 the optional one. Param 4 gives {A}, 8
  // gives [A]{} and 12 gives [B]{A}, so A moves into the optional place when it stands alone
  // there. The mandatory braces are written even when empty.
  if ((N->Param & 8) != 0) WriteOptionalArgument((N->Param & 4) != 0 ? N->B : N->A, Script);
  if ((N->Param & 4) != 0)
    WriteGroup(N->A, Script);
  else
    EmitToken(u"{}");
}
