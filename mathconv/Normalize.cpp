// Normalisation of a formula tree onto what the MTEF profile carries: role
// normalisation of fonts and alphabets, and TMathContext::Prepare with its
// compatibility rewrites (level 0) and projections (levels 1 and 2). Every
// change is reported through the context's Diagnose.
#include <array>
#include <string>
#include <utility>

#include "mathconv/Capabilities.h"
#include "mathconv/NormalizeSupport.h"
#include "mathconv/SymbolTables.h"

namespace {

// Levels are cumulative: a test with >= makes level 2 include the projections of level 1, while
// tests with < LevelFlatLayout cover levels 0 and 1 together.
constexpr int32_t LevelProjections = 1;  // level from which layout is projected
constexpr int32_t LevelFlatLayout = 2;   // level from which decorations become annotations

constexpr char16_t SpaceChar = 0x0020;
constexpr char16_t ThinSpace = 0x2009;
constexpr char16_t IntegralSign = 0x222B;

const char16_t* const GroupFenceLost = u"Invisible grouping without visible delimiters";
const char16_t* const OperandFenceAction = u"Kept the complete projected operator operand inside native visible parentheses";
const char16_t* const AtomicBaseFenceAction = u"Kept the complete atomic base inside native visible parentheses";

// The letterlike characters that stand for double-struck capitals.
struct TLetterlikeRow {
  // Letter is the lookup key and Code the replacement, so a double-struck R (Letter 'R') is stored
  // as 0x211D with no style left on it.
  char16_t Letter;
  char16_t Code;
};
constexpr TLetterlikeRow DoubleStruckLetterlike[] = {
    {u'C', 0x2102}, {u'H', 0x210D}, {u'N', 0x2115}, {u'P', 0x2119},
    {u'Q', 0x211A}, {u'R', 0x211D}, {u'Z', 0x2124},
};

// Alphabet commands of text runs where they differ from the math ones.
struct TTextCommandRow {
  TSymbolStyle Style;
  const char16_t* Command;
};
// The first backslash of a command is missing here because LiteralFormatting adds it; inner ones
// must be written out. The ssBoldItalic row therefore ends up as \textbf\textit. A leading
// backslash in a row would come out doubled.
constexpr TTextCommandRow TextFormattingCommands[] = {
    {ssItalic, u"textit"},         {ssBold, u"textbf"},
    {ssBoldItalic, u"textbf\\textit"}, {ssSans, u"textsf"},
    {ssMono, u"texttt"},           {ssSansBold, u"textsf\\textbf"},
    {ssSansItalic, u"textsf\\textit"}, {ssSansBoldItalic, u"textsf\\textbf\\textit"},
};

// Glyphs that have no verified font-independent rendering.
constexpr char16_t UnverifiedGlyphs[] = {0x21C1, 0x2288, 0x22C6};

// Directed and contour integrals and their captions.
struct TCaptionRow {
  // Code is matched against the operator's code before that code is replaced by the plain integral
  // sign; Caption is the word that then carries the direction.
  char16_t Code;
  const char16_t* Caption;
};
constexpr TCaptionRow DirectedIntegrals[] = {
    {0x2231, u"cw"}, {0x2232, u"closed, cw"}, {0x2233, u"closed, ccw"},
};

// Characters whose wide hat collapses onto a native hat embellishment.
constexpr char16_t SingleHatCharacters[] = {u'x', u'y', u'R', 0x03B1, 0x03B2, 0x2202};

// The six lower arrow and harpoon decorations drawn as a fixed lower arrow.
constexpr const char16_t* UnderArrowNames[] = {
    u"underleftarrow",   u"underrightarrow",   u"underleftrightarrow",
    u"underleftharpoon", u"underrightharpoon", u"underleftrightharpoon",
};

// Linear search that returns the first row whose key equals K, or null. KeyOf extracts the key, so
// the same template serves tables of structs and plain character arrays, where the lambda returns
// the element itself. The pointer refers into the table and stays valid because the tables are
// constants at namespace scope.
template <typename Row, size_t N, typename Key, typename Get>
const Row* FindRow(const Row (&Rows)[N], Key K, Get KeyOf) {
  // The tables here have at most eight rows; a map would cost more than it saves.
  for (const Row& R : Rows)
    if (KeyOf(R) == K) return &R;
  return nullptr;
}

bool Contains(std::u16string_view Text, std::u16string_view Part) { return Text.find(Part) != std::u16string_view::npos; }

// Drops bit 7 of the style so that comparisons see the low seven bits: 0x83 and 0x03 both give 3.
// Code that compares Node->Style directly still sees that bit.
TSymbolStyle BaseStyle(TSymbolStyle Style) { return static_cast<TSymbolStyle>(Style & 0x7F); }

// Relies on the enumerators from ssDoubleStruck to ssBoldChancery being contiguous alphabets. A
// new style inserted between them is treated as an alphabet, and Projections will then strip it.
bool IsAlphabetStyle(TSymbolStyle Style) {
  const TSymbolStyle S = BaseStyle(Style);
  return S >= ssDoubleStruck && S <= ssBoldChancery;
}

// True for a row without items or a group with empty content. A null base gives false, so scripts
// that have no base pointer at all are neither turned into prescripts nor given a space as base.
bool IsEmptyBase(const TMathNode* Base) {
  return Base != nullptr && ((Base->Kind == nkRow && Base->Items.empty()) || (Base->Kind == nkGroup && IsEmptyNode(Base->A)));
}

}  // namespace

// ---- shared pieces of the normalisation passes ----

std::u16string CodeMarker(char16_t Code) {
  // Reads the code four bits at a time from the top, with shifts 12, 8, 4 and 0, so the result has
  // four digits with leading zeros: 0x222B gives U+222B and 0x0020 gives U+0020.
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  std::u16string Result = u"U+";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Result.push_back(Hex[(Code >> Shift) & 0xF]);
  return Result;
}

// Identifies a node by the number of its Kind. Callers that retag a node report first, because a
// later report would name the new kind.
std::u16string NodeEncountered(const TMathNode* Node) { return u"Node " + DecimalText(Node->Kind); }

// Nodes come from the context and nothing in these passes deletes one; a node that is replaced is
// simply no longer referenced from the tree.
TMathNode* TNormalizer::New(TNodeKind Kind, TMathStyle Style, int32_t Color) {
  TMathNode* Node = FContext.NewNode(Kind, Style);
  Node->Color = Color;
  return Node;
}

TMathNode* TNormalizer::Text(const std::u16string& Value, TMathStyle Style, int32_t Color) {
  TMathNode* Node = New(nkText, Style, Color);
  Node->Text = Value;
  return Node;
}

TMathNode* TNormalizer::Symbol(char16_t Code, TMathStyle Style, int32_t Color) {
  TMathNode* Node = New(nkSymbol, Style, Color);
  Node->Code = Code;
  return Node;
}

// The result is a symbol when the code has a LaTeX spelling, otherwise text such as [U+2322]
// together with a loss report. Callers must therefore not assume that they got an nkSymbol.
TMathNode* TNormalizer::Glyph(char16_t Code, TMathStyle Style, int32_t Color) {
  if (HasLatexSpelling(Code)) return Symbol(Code, Style, Color);
  Report(mdLoss, u"projection.glyph", CodeMarker(Code), u"Kept a visible code marker", u"Unavailable glyph");
  return Text(u"[" + CodeMarker(Code) + u"]", Style, Color);
}

// The fence inherits its colour, and Content is attached as it is, keeping its own style and
// colour.
TMathNode* TNormalizer::ParenFence(TMathNode* Content, TMathStyle Style) {
  TMathNode* Fence = New(nkFence, Style, ColorInherit);
  Fence->Code = u'(';
  Fence->Code2 = u')';
  Fence->A = Content;
  return Fence;
}

void TNormalizer::Report(TMathDiagnosticSeverity Severity, const char16_t* Code, const std::u16string& Encountered,
                         const std::u16string& Action, const std::u16string& Lost) {
  FContext.Diagnose(Severity, Code, Encountered, Action, Lost, 0, -1);
}

// ---- role normalisation ----

namespace {

// Turns a styled symbol or text into red literal formatting beside plain content.
void LiteralFormatting(TNormalizer& N, TMathNode* Node, const char16_t* Reason) {
  // The node is rewritten in place into a row, so whatever pointer the parent holds stays valid.
  // The command is looked up in three stages: the text table for text nodes, then StyleCommand,
  // then the word "symbol", which guarantees that the marker is not just a lone backslash.
  const TSymbolStyle Style = BaseStyle(Node->Style);
  std::u16string Command;
  if (Node->Kind == nkText) {
    if (const TTextCommandRow* Row =
            FindRow(TextFormattingCommands, Style, [](const TTextCommandRow& R) { return R.Style; }))
      Command = Row->Command;
  }
  if (Command.empty()) Command = StyleCommand(Style);
  if (Command.empty()) Command = u"symbol";
  Command.insert(0, 1, u'\\');
  N.Report(mdLoss, u"role.literal-formatting", Command,
           u"Kept the literal formatting command as red TEXT beside its complete content", Reason);
  // The copy must be made before the fields below are cleared. It takes over the characters, size
  // and colour but not the style, which now lives in the marker alone.
  TMathNode* Content = Node->Kind == nkText ? N.Text(Node->Text, Node->MathStyle, Node->Color)
                                            : N.Symbol(Node->Code, Node->MathStyle, Node->Color);
  // Red marks the command as diagnostic text; Projections recognises such text and leaves its
  // colour alone when it resets the others.
  TMathNode* Marker = N.Text(Command, Node->MathStyle, DiagnosticRed);
  Node->Kind = nkRow;
  Node->Style = ssDefault;
  Node->Code = 0;
  Node->Text.clear();
  Node->Items = {Marker, Content};
}

// Settles a symbol in order: letterlike substitutions, then styles with a verified face, then the
// mapping of other styles to a logical role, and last the checks on the glyph itself. The local
// Style is updated along with Node->Style, since the later tests read the local copy.
void NormalizeSymbolRole(TNormalizer& N, TMathNode* Node) {
  TSymbolStyle Style = BaseStyle(Node->Style);
  if (Style == ssDoubleStruck) {
    if (const TLetterlikeRow* Row =
            FindRow(DoubleStruckLetterlike, Node->Code, [](const TLetterlikeRow& R) { return R.Letter; })) {
      Node->Code = Row->Code;
      Node->Style = ssDefault;
      Style = ssDefault;
    }
  }
  // Works the other way round from the table above: the ready-made script L with no style becomes
  // a plain L in calligraphic style, so that the face lookup below treats it like other
  // calligraphic letters.
  if (Node->Code == 0x2112 && Style == ssDefault) {
    Node->Code = u'L';
    Node->Style = ssCalligraphic;
    Style = ssCalligraphic;
  }
  // Returning here also skips the glyph checks at the end, so a symbol whose style and code have a
  // local face keeps both.
  if (LocalFaceForStyle(Style, Node->Code) != lfNone) return;  // a verified typeface carries it

  if (Style != ssDefault) {
    const int32_t Typeface = CharToTypeface(Node->Code);
    const bool SmallOrLatin = Typeface == 3 || Typeface == 4;
    const bool Letter = SmallOrLatin || Typeface == 5;
    if (Style == ssRoman || Style == ssItalic) {
      // Reports just the two combinations that ask for a different shape: roman on typeface 3 or
      // 4, and italic on anything else. Italic on typeface 3 or 4, or roman elsewhere, loses its
      // style without a message.
      if ((Style == ssRoman) == SmallOrLatin)
        N.Report(mdSimplification, u"role.preference-shape", std::u16string(1, Node->Code),
                 u"Kept the mathematical role; equation preferences control its shape",
                 u"Local roman/italic alphabet override");
      Node->Style = ssDefault;
    } else if (Style == ssBold || Style == ssBoldItalic) {
      // Typefaces 3, 4 and 5 count as letters and may be bold; a bold plus sign, for example,
      // would fall outside them and keeps its command as red text instead.
      if (!Letter) {
        LiteralFormatting(N, Node, u"Vector-Matrix is reserved for mathematical letters");
        // The node is a row with Code 0 by now, so it must not reach the glyph checks below, which
        // expect a symbol.
        return;
      }
      // Bold italic is folded into bold here, so later steps see one bold role for letters.
      Node->Style = ssBold;
    } else {
      LiteralFormatting(N, Node, u"The requested alphabet has no configured logical role");
      return;
    }
  }

  // Reached with default or bold style only. Both branches below turn the symbol into text and
  // clear Code, so the code is saved first for the tests and messages.
  const char16_t Code = Node->Code;
  if (FindRow(UnverifiedGlyphs, Code, [](char16_t C) { return C; }) != nullptr) {
    const std::u16string Name = SymbolCodeToName(Code);
    // With a known name the text is the command, such as a backslash followed by the name; without
    // one it is the marker, for example [U+21C1].
    const std::u16string Literal = Name.empty() ? u"[" + CodeMarker(Code) + u"]" : u"\\" + Name;
    N.Report(mdLoss, u"role.unverified-glyph", Literal, u"Kept the complete glyph command as red logical TEXT",
             u"No verified font-independent logical glyph profile");
    Node->Kind = nkText;
    Node->Text = Literal;
    Node->Code = 0;
    Node->Style = ssDefault;
    // The colour follows the form of the literal: a command run is shown in red, while a bracketed
    // marker that IsLiteralCommandRun rejects is set to black.
    Node->Color = IsLiteralCommandRun(Literal) ? DiagnosticRed : ColorBlack;
  } else if (NeedsLiteralCharacter(Code)) {
    N.Report(mdSimplification, u"role.unicode-text", std::u16string(1, Code),
             u"Kept the literal Unicode character in logical Text style", u"A separate physical Unicode font is not assigned");
    Node->Kind = nkText;
    Node->Text = std::u16string(1, Code);
    Node->Code = 0;
    Node->Style = ssDefault;
  }
}

}  // namespace

// Handles this one node and does not descend into its children; Run reaches those by calling it
// again at each level. The node may change kind in place, so the caller has to look at Kind afresh
// afterwards.
void TNormalizer::NormalizeRoles(TMathNode* Node) {
  if (Node == nullptr) return;
  switch (Node->Kind) {
    case nkText: {
      // Default and roman fold to default, sans and mono stay as they are, and the remaining
      // styles become a red command beside the plain text.
      const TSymbolStyle Style = BaseStyle(Node->Style);
      if (Style == ssDefault || Style == ssRoman)
        Node->Style = ssDefault;
      else if (Style != ssSans && Style != ssMono)
        LiteralFormatting(*this, Node, u"Local TEXT formatting has no configured logical role");
      break;
    }
    case nkFunction:
      // The style is dropped in either case; the condition only decides whether a loss is
      // reported.
      if (Node->Style != ssDefault)
        Report(mdLoss, u"role.function-formatting", Node->Text, u"Kept the complete function in logical Function style",
               u"Local function formatting is controlled by equation preferences");
      Node->Style = ssDefault;
      // MathType reads function-typeface characters without a letter as the
      // ordinary characters, so such a name could not come back as itself.
      if (IsLetterlessFunctionName(Node->Text)) {
        // The report quotes Node->Text, so it has to come before the text is moved out.
        Report(mdSimplification, u"role.function-characters", Node->Text,
               u"Kept the characters of a name without letters as ordinary symbols", u"Operator spacing of the name");
        // The characters are moved to a local because the node is about to be reused as a symbol
        // or a row, neither of which should keep the old name in Text.
        const std::u16string Characters = std::move(Node->Text);
        Node->Text.clear();
        // Limit placement belonged to the function; left set, it would be read later as a request
        // on the symbol or row that replaces it.
        Node->LimitsAboveBelow = Node->ExplicitLimitPlacement = false;
        // A single character reuses the node itself as the symbol. A name of two characters gives
        // a row of two symbols with the node's size and colour.
        if (Characters.size() == 1) {
          Node->Kind = nkSymbol;
          Node->Code = OrdinarySymbolCode(Characters[0]);
          NormalizeSymbolRole(*this, Node);
        } else {
          Node->Kind = nkRow;
          for (const char16_t Ch : Characters) {
            Node->Items.push_back(Symbol(OrdinarySymbolCode(Ch), Node->MathStyle, Node->Color));
            // Normalised at once, because a caller that uses NormalizeRoles alone, without Run,
            // would not visit the new items.
            NormalizeSymbolRole(*this, Node->Items.back());
          }
        }
      }
      break;
    case nkBigOperator:
      // Depends on enumerator order: styles after ssRoman are reported, roman and default are not.
      // The style is reset whichever way the test goes.
      if (BaseStyle(Node->Style) > ssRoman)
        Report(mdLoss, u"role.operator-formatting", u"\\" + BigOperatorCodeToName(Node->Code),
               u"Kept the native operator, complete operand and both limits in its logical role",
               u"Local operator formatting is controlled by equation preferences");
      Node->Style = ssDefault;
      break;
    case nkSymbol:
      NormalizeSymbolRole(*this, Node);
      break;
    default:
      break;
  }
}

// A temporary normaliser is enough, as the results live in the node and the diagnostics in the
// context.
void TMathContext::NormalizeRoles(TMathNode* Node) { TNormalizer(*this).NormalizeRoles(Node); }

// ---- Prepare ----

namespace {

// Run drives the steps. Methods that take TMathNode*& may put another node in the slot, so Run
// must go on with the updated pointer. False from PreScripts or OverUnder means the node is gone;
// the bool results of the operator steps only tell whether a rewrite happened, and Run does not
// use them.
class TPreparer : public TNormalizer {
 public:
  TPreparer(TMathContext& AContext, int32_t ALevel, bool AColorsForced)
      : TNormalizer(AContext), Level(ALevel), ColorsForced(AColorsForced) {}
  TMathNode* Run(TMathNode* N, TMathStyle S);

 private:
  int32_t Level;
  // When true, the caller has dealt with colours already and Run leaves out the ForceBlack pass at
  // the root.
  bool ColorsForced;

  std::u16string Enc(const TMathNode* Node) const { return NodeEncountered(Node); }
  void GroupFenceReport(const TMathNode* Node, const char16_t* Action) {
    Report(mdSimplification, u"compatibility.group-fence", Enc(Node), Action, GroupFenceLost);
  }
  TMathNode* DetachOperand(TMathNode* Op, const TMathNode* Reporter);
  TMathNode* RowOf(TMathNode* First, TMathNode* Second, TMathStyle Style, int32_t Color);
  TMathNode* Caption(const char16_t* Word, TMathNode* OldScript, TMathStyle Style, int32_t Color);
  void AttachCaption(TMathNode*& Node, TMathNode* Op, const char16_t* Word, const char16_t* Code,
                     const char16_t* ScriptsAction, const char16_t* AloneAction, const char16_t* Lost);

  void DetectPrescripts(TMathNode* Row);
  bool DirectedIntegral(TMathNode*& Node);
  bool UnregisteredOperator(TMathNode*& Node);
  void OperatorWithOperand(TMathNode*& Node);
  bool ContourIntegral(TMathNode*& Node);
  bool MultipleIntegral(TMathNode*& Node);
  bool FallbackOperator(TMathNode*& Node);
  bool PreScripts(TMathNode*& Node, bool& Replaced);
  void WideDecorations(TMathNode* Node);
  void Group(TMathNode*& Node);
  void OperatorWrapper(TMathNode*& Node);
  void Projections(TMathNode* Node, TMathStyle S);
  void PrepareChildren(TMathNode* Node, TMathStyle S);
  void SingleHat(TMathNode* Node);
  void Symbols(TMathNode* Node);
  void Fence(TMathNode*& Node);
  void FlatLayout(TMathNode* Node);
  bool OverUnder(TMathNode*& Node);
  void Scripts(TMathNode* Node);
};

TMathNode* TPreparer::RowOf(TMathNode* First, TMathNode* Second, TMathStyle Style, int32_t Color) {
  TMathNode* Row = New(nkRow, Style, Color);
  Row->Items = {First, Second};
  return Row;
}

// Detaches the operator's operand, fencing a compound one so that it stays one unit.
TMathNode* TPreparer::DetachOperand(TMathNode* Op, const TMathNode* Reporter) {
  // The operand is taken off the operator first, otherwise it would appear twice: once in the new
  // row and once through OperatorBody when the children are prepared.
  TMathNode* Operand = Op->OperatorBody;
  Op->OperatorBody = nullptr;
  if (Operand == nullptr) return nullptr;
  // One-item wrappers are looked through for the test, but the original operand is what gets
  // returned or fenced. An operand row a + b has three items and becomes (a + b); a single x
  // passes unchanged.
  const TMathNode* Inner = UnwrapRow(Operand);
  if (Inner->Kind == nkRow && Inner->Items.size() >= 2) {
    GroupFenceReport(Reporter, OperandFenceAction);
    Operand = ParenFence(Operand, Operand->MathStyle);
  }
  return Operand;
}

// Joins the word and an existing subscript: "cw" with the lower bound C gives the row "cw: C".
// With an empty subscript the word stands alone, without the colon.
TMathNode* TPreparer::Caption(const char16_t* Word, TMathNode* OldScript, TMathStyle Style, int32_t Color) {
  if (IsEmptyNode(OldScript)) return Text(Word, Style, Color);
  return RowOf(Text(std::u16string(Word) + u": ", Style, Color), OldScript, Style, Color);
}

// The word goes into the subscript of the operator's scripts, or of new
// scripts around a lone operator.
void TPreparer::AttachCaption(TMathNode*& Node, TMathNode* Op, const char16_t* Word, const char16_t* Code,
                              const char16_t* ScriptsAction, const char16_t* AloneAction, const char16_t* Lost) {
  // The caption sits in a subscript slot, so it takes the script size derived from the node's own
  // size.
  const TMathStyle Script = ScriptStyleOf(Node->MathStyle);
  const bool AsBase = Node->Kind == nkScripts;
  Report(mdSimplification, Code, Enc(Node), AsBase ? ScriptsAction : AloneAction, Lost);
  if (AsBase) {
    // Existing scripts keep their upper bound and their base; just the lower slot is replaced by
    // the captioned one.
    Node->B = Caption(Word, Node->B, Script, Node->Color);
    return;
  }
  TMathNode* Scripts = New(nkScripts, Op->MathStyle, Op->Color);
  Scripts->A = Op;
  Scripts->B = Text(Word, Script, Op->Color);
  // Node now points at the new scripts while Op still points at the operator inside them, which
  // lets the callers change Op->Code after this returns.
  Node = Scripts;
}

// Looks for scripts on an empty base directly followed by an atomic symbol and reads them as left
// indices of that symbol. For example, the items {empty base with index a}, X, + become
// prescripts(a on X), +. Scripts with both indices empty are skipped.
void TPreparer::DetectPrescripts(TMathNode* Row) {
  for (size_t I = 0; I + 1 < Row->Items.size(); ++I) {
    TMathNode* Item = Row->Items[I];
    if (Item == nullptr || Item->Kind != nkScripts || !IsEmptyBase(Item->A)) continue;
    if (IsEmptyNode(Item->B) && IsEmptyNode(Item->C)) continue;
    TMathNode* Next = Row->Items[I + 1];
    const TMathNode* Inner = UnwrapRow(Next);
    if (Inner == nullptr || Inner->Kind != nkSymbol || !IsAtomicPrescriptBase(Next, Item->MathStyle)) continue;
    Item->Kind = nkPreScripts;
    // The symbol moves into the script node, so its old place in the row must be erased or it
    // would be set twice. The loop condition reads the size again after the row has shrunk.
    Item->A = Next;
    Row->Items.erase(Row->Items.begin() + static_cast<std::ptrdiff_t>(I + 1));
  }
}

// Step 5: directed integrals keep their direction as a visible caption.
bool TPreparer::DirectedIntegral(TMathNode*& Node) {
  // The operator may sit under one-item rows inside scripts; a bare operator is the node itself.
  TMathNode* Op = Node->Kind == nkScripts ? UnwrapRow(Node->A) : Node;
  if (Op == nullptr || Op->Kind != nkBigOperator) return false;
  const TCaptionRow* Row = FindRow(DirectedIntegrals, Op->Code, [](const TCaptionRow& R) { return R.Code; });
  if (Row == nullptr) return false;
  AttachCaption(Node, Op, Row->Caption, u"compatibility.directed-integral-layout",
                u"Kept the integral, bounds and complete operand with a visible cw/ccw closed-domain caption",
                u"Kept the integral and complete operand with a visible cw/ccw closed-domain caption",
                u"Directed contour ring shape and exact caption placement");
  Op->Code = IntegralSign;
  // UnregisteredOperator prefers Text over the code when it names an operator, so a leftover name
  // would contradict the new integral code.
  Op->Text.clear();
  return true;
}

// Step 6: an operator glyph MathType has no template for becomes its red command.
bool TPreparer::UnregisteredOperator(TMathNode*& Node) {
  const bool AsBase = Node->Kind == nkScripts;
  TMathNode* Op = AsBase ? UnwrapRow(Node->A) : Node;
  if (Op == nullptr || Op->Kind != nkBigOperator || IsRegisteredBigOperator(Op->Code)) return false;
  // The operand leaves before the operator turns into text, and is put after the command and its
  // bounds in the row built below.
  TMathNode* Operand = DetachOperand(Op, Node);
  std::u16string Name = Op->Text.empty() ? BigOperatorCodeToName(Op->Code) : Op->Text;
  // A red command without a name would silently lose the operator, so a missing name ends the
  // conversion with an error instead.
  if (Name.empty()) throw ELatexMTEFError(meInvariant, u"Big operator has no diagnostic command name");
  if (Name[0] != u'\\') Name.insert(0, 1, u'\\');
  Report(mdLoss, u"latex.unsupported-big-operator", Name,
         u"Kept the literal command as red TEXT with its bounds and complete following operand",
         u"No verified MathType operator glyph or approved approximation");
  // Saved before the flags are cleared; it decides below whether the bounds stay beside the
  // command or go above and below it.
  const bool Limits = Op->LimitsAboveBelow;
  Op->Kind = nkText;
  Op->Text = Name;
  Op->Code = 0;
  Op->Style = ssDefault;
  Op->Color = DiagnosticRed;
  Op->LimitsAboveBelow = false;
  Op->ExplicitLimitPlacement = false;
  if (AsBase && Limits) Node->Kind = nkOverUnder;
  // For a bare operator Node is Op itself, which is red by now. Taking its colour would pass the
  // red on to the row, so black is used instead.
  if (Operand != nullptr) Node = RowOf(Node, Operand, Node->MathStyle, AsBase ? Node->Color : ColorBlack);
  return true;
}

// Step 7: scripts over an explicit operator with an operand.
void TPreparer::OperatorWithOperand(TMathNode*& Node) {
  if (Node->Kind != nkScripts && Node->Kind != nkOverUnder) return;
  TMathNode* Op = UnwrapRow(Node->A);
  if (Op == nullptr || Op->Kind != nkOperator || Op->OperatorBody == nullptr) return;
  // Moves the operand out from under the scripts, so that they attach to the operator alone and
  // the operand follows as a sibling. The operator keeps its kind; OperatorWrapper unwraps it when
  // Run gets to it as a child, and finds no operand left to add.
  TMathNode* Operand = DetachOperand(Op, Node);
  // The placement flag on the operator is turned into the node kind, since an over-under node sets
  // its slots above and below.
  if (Node->Kind == nkScripts && Op->LimitsAboveBelow) Node->Kind = nkOverUnder;
  Node = RowOf(Node, Operand, Node->MathStyle, Node->Color);
}

// Step 8: contour integrals keep the closed domain as a visible label.
bool TPreparer::ContourIntegral(TMathNode*& Node) {
  const bool AsBase = Node->Kind == nkScripts;
  TMathNode* Op = AsBase ? UnwrapRow(Node->A) : Node;
  if (Op == nullptr || Op->Kind != nkBigOperator) return false;
  const bool Multiple = Op->Code == 0x222F || Op->Code == 0x2230;
  // The double and triple contour signs are rewritten with or without scripts. The single one,
  // 0x222E, is rewritten only as a scripts base with an upper bound; otherwise it stays as it is.
  if (!(Multiple || (AsBase && Op->Code == 0x222E && !IsEmptyNode(Node->C)))) return false;
  AttachCaption(Node, Op, u"closed", u"compatibility.contour-layout",
                u"Kept integral multiplicity, bounds and complete operand with a visible closed-domain label",
                u"Kept integral multiplicity and complete operand with a visible closed-domain label",
                u"Contour ring geometry and its attachment to the integral signs");
  // Each contour sign lies three codes above its open counterpart: 0x222E - 3 = 0x222B, 0x222F - 3
  // = 0x222C and 0x2230 - 3 = 0x222D. MultipleIntegral runs next and can then split the double and
  // triple results.
  Op->Code = static_cast<char16_t>(Op->Code - 3);
  return true;
}

// Step 9: double and triple integrals with an upper bound become single signs;
// n-ary operators without a template take their ordinary glyph.
bool TPreparer::MultipleIntegral(TMathNode*& Node) {
  // Bare operators are left alone here; Run passes them to FallbackOperator itself.
  if (Node->Kind != nkScripts) return false;
  TMathNode* Op = UnwrapRow(Node->A);
  if (Op == nullptr || Op->Kind != nkBigOperator) return false;
  // Scripts over any other big operator, or over a multiple integral with no upper bound, go on to
  // the search for a fallback glyph.
  if (!((Op->Code == 0x222C || Op->Code == 0x222D) && !IsEmptyNode(Node->C))) return FallbackOperator(Node);
  // The operator is about to be replaced by new signs and will not be visited by Run, so its style
  // has to be normalised before it is copied to them.
  NormalizeRoles(Op);
  // A row wrapped around the operator disappears in the rewrite, so the colour it passed down is
  // stored on the operator first.
  if (Op->Color < 0 && Node->A != nullptr) Op->Color = Node->A->Color;
  Report(mdSimplification, u"compatibility.multiple-integral-layout", Enc(Node),
         u"Kept every integral sign and both bounds using ordinary single integrals",
         u"Multiple-integral kerning and exact bound attachment");
  const int32_t Count = Op->Code == 0x222C ? 2 : 3;
  std::array<TMathNode*, 3> Signs{};
  for (int32_t I = 0; I < Count; ++I) {
    TMathNode* Sign = New(nkBigOperator, Op->MathStyle, Op->Color);
    Sign->Code = IntegralSign;
    Sign->Style = Op->Style;
    Signs[static_cast<size_t>(I)] = Sign;
  }
  TMathNode* Last = Signs[static_cast<size_t>(Count - 1)];
  // Bounds beside the sign go on the last integral only. Bounds above and below cover the whole
  // group of signs, which is done at the end by retagging Node.
  const bool Beside = !Op->LimitsAboveBelow;
  TMathNode* LastSlot = Last;
  if (Beside) {
    LastSlot = New(nkScripts, Node->MathStyle, Node->Color);
    LastSlot->A = Last;
    LastSlot->B = Node->B;
    LastSlot->C = Node->C;
  }
  TMathNode* Result;
  if (Op->OperatorBody != nullptr) {
    // With an operand the signs are nested, each holding the next as its operand. For a triple
    // integral the first holds the second, the second holds LastSlot, and the last sign holds the
    // original operand. LastSlot is the scripted last sign, or the plain one when the bounds go
    // above and below.
    Last->OperatorBody = Op->OperatorBody;
    for (int32_t I = 0; I + 1 < Count; ++I)
      Signs[static_cast<size_t>(I)]->OperatorBody = I + 2 == Count ? LastSlot : Signs[static_cast<size_t>(I + 1)];
    Result = Signs[0];
  } else {
    // Without an operand the signs simply stand side by side: two of them, or three for 0x222D,
    // the last one in its scripts if the bounds are beside.
    Result = New(nkRow, Node->MathStyle, ColorInherit);
    for (int32_t I = 0; I + 1 < Count; ++I) Result->Items.push_back(Signs[static_cast<size_t>(I)]);
    Result->Items.push_back(LastSlot);
  }
  if (Beside) {
    Node = Result;
  } else {
    // B and C are still in place on Node, so replacing the base is enough to set both bounds over
    // and under the group.
    Node->Kind = nkOverUnder;
    Node->A = Result;
  }
  return true;
}

// Steps 9 (second half) and 10.
bool TPreparer::FallbackOperator(TMathNode*& Node) {
  const bool AsBase = Node->Kind == nkScripts;
  TMathNode* Op = AsBase ? UnwrapRow(Node->A) : Node;
  if (Op == nullptr || Op->Kind != nkBigOperator) return false;
  // Zero means that no substitute is known for this operator, and the node is left untouched.
  const char16_t Fallback = BigOperatorFallbackGlyph(Op->Code);
  if (Fallback == 0) return false;
  if (AsBase && Op->Color < 0 && Node->A != nullptr) Op->Color = Node->A->Color;
  // Names the operator by its old code, so this must precede the assignment of Fallback.
  Report(mdSimplification, u"compatibility.nary-operator-layout", u"\\" + BigOperatorCodeToName(Op->Code),
         u"Kept the operator and its limits using the ordinary " + CodeMarker(Fallback) + u" glyph",
         u"Large n-ary glyph height and operator spacing. Check the glyph in the selected MathType fonts");
  TMathNode* Operand = DetachOperand(Op, Node);
  const bool Limits = Op->LimitsAboveBelow;
  Op->Kind = nkSymbol;
  Op->Code = Fallback;
  Op->Text.clear();
  Op->LimitsAboveBelow = false;
  Op->ExplicitLimitPlacement = false;
  // A symbol with its limit flags cleared can no longer ask for limits above and below, so the
  // request is carried over to the enclosing node.
  if (AsBase && Limits) Node->Kind = nkOverUnder;
  if (Operand != nullptr) Node = RowOf(Node, Operand, Node->MathStyle, AsBase ? Node->Color : ColorBlack);
  return true;
}

// Step 12. False when the node vanished (no indices and no base).
bool TPreparer::PreScripts(TMathNode*& Node, bool& Replaced) {
  TMathNode* Base = UnwrapRow(Node->A);
  const bool HasIndex = !IsEmptyNode(Node->B) || !IsEmptyNode(Node->C);
  // At levels 0 and 1 a summation base with left indices gets its limits set above and below when
  // its present placement is not admitted. This is done before the decision between native and
  // replaced layout further down.
  if (Level < LevelFlatLayout && Base != nullptr && IsSummationPrescriptBase(Base) && HasIndex &&
      IsOperatorPlacementUnadmitted(Base))
    Base->LimitsAboveBelow = true;
  // Negative colour means inherited. The wrapper row's colour comes first, then the node's,
  // because either may vanish from above the base.
  if (Base != nullptr && Base->Color < 0) Base->Color = Node->A->Color >= 0 ? Node->A->Color : Node->Color;
  if (!HasIndex) {
    // Without indices the base takes the node's place. If there is no base either, the slot
    // becomes null and Run returns null to the parent.
    Node = Base;
    return Node != nullptr;
  }
  // At level 2 the native form is not used at all; below it, just bases that are not atomic are
  // replaced.
  if (Level >= LevelFlatLayout || !IsAtomicPrescriptBase(Node->A, Node->MathStyle)) {
    // Fences rows of two or more items and text longer than one character, so that the left
    // indices visibly belong to the whole base and not to its first character.
    if (Base != nullptr && ((Base->Kind == nkRow && Base->Items.size() >= 2) || (Base->Kind == nkText && Base->Text.size() > 1))) {
      GroupFenceReport(Node, u"Kept the complete compound prescript base inside native visible parentheses");
      Base = ParenFence(Base, Base->MathStyle);
    }
    Report(mdSimplification, u"compatibility.prescript-layout", Enc(Node),
           u"Kept both left indices before the complete base using ordinary scripts on a space",
           u"Native preceding-script attachment and exact index spacing/height");
    TMathNode* Scripts = New(nkScripts, Node->MathStyle, Node->Color);
    Scripts->A = Glyph(SpaceChar, Node->MathStyle, Node->Color);
    Scripts->B = Node->B;
    Scripts->C = Node->C;
    TMathNode* Row = New(nkRow, Node->MathStyle, Node->Color);
    Row->Items.push_back(Scripts);
    if (Base != nullptr) Row->Items.push_back(Base);
    Node = Row;
    // The base may still grow into a longer row when the children are prepared. This flag makes
    // Run check again afterwards and add the parentheses that could not be decided here.
    Replaced = true;
    return true;
  }
  // Empty indices of a native node are set to null, which makes PrepareChildren skip them.
  if (IsEmptyNode(Node->B)) Node->B = nullptr;
  if (IsEmptyNode(Node->C)) Node->C = nullptr;
  return true;
}

// Steps 13 and 14: lower arrows and wide tildes.
void TPreparer::WideDecorations(TMathNode* Node) {
  // Param 100 marks a decoration that is named by Text; with other values Text is not consulted
  // here.
  if (Node->Kind != nkAccent || Node->Param != 100) return;
  const TMathStyle Script = ScriptStyleOf(Node->MathStyle);
  bool UnderArrow = false;
  for (const char16_t* Name : UnderArrowNames)
    if (Node->Text == Name) UnderArrow = true;
  if (UnderArrow) {
    const bool Left = Contains(Node->Text, u"left");
    const bool Right = Contains(Node->Text, u"right");
    // The direction is read from the name: underleftrightarrow contains both words and gives
    // 0x2194, underleftharpoon gives 0x2190, and a name without "left" gives 0x2192. Harpoons
    // share the arrows of their direction.
    const char16_t Arrow = !Left ? 0x2192 : !Right ? 0x2190 : 0x2194;
    Report(mdSimplification, u"compatibility.under-arrow-layout", Enc(Node),
           u"Kept the complete base and direction using a fixed-width lower arrow annotation",
           u"Arrow stretching and optional harpoon head geometry");
    Node->Kind = nkOverUnder;
    Node->Param = 0;
    Node->Text.clear();
    // In an over-under node B is the lower slot and C the upper one, so the arrow lands below the
    // base.
    Node->B = Glyph(Arrow, Script, Node->Color);
    Node->C = nullptr;
    return;
  }
  if (Node->Text != u"widetilde") return;
  TMathNode* Base = UnwrapRow(Node->A);
  // The native tilde belongs to the character itself, so the base must be one symbol of the same
  // script level whose colour does not differ from the decoration's. Otherwise the tilde is set as
  // text above the base.
  if (Base != nullptr && Base->Kind == nkSymbol && ScriptLevel(Base->MathStyle) == ScriptLevel(Node->MathStyle) &&
      (Base->Color < 0 || Base->Color == Node->Color)) {
    Report(mdSimplification, u"compatibility.single-tilde-layout", Enc(Node),
           u"Kept the complete character, styling and color using a native tilde embellishment",
           u"Wide tilde stretching and attachment geometry");
    Node->Param = 8;
    Node->Text.clear();
    // Stores the bare symbol, without its one-item rows, directly under the accent.
    Node->A = Base;
    return;
  }
  Report(mdSimplification, u"compatibility.compound-tilde-layout", Enc(Node),
         u"Kept the complete base, styling and colors under a visible tilde text annotation",
         u"Wide tilde stretching and exact attachment geometry");
  Node->Kind = nkOverUnder;
  Node->Param = 0;
  Node->Text.clear();
  Node->B = nullptr;
  Node->C = Text(u"~", Script, Node->Color);
}

// Step 15: invisible groups become visible parentheses; spanning cells their content.
void TPreparer::Group(TMathNode*& Node) {
  // With Span 0 the node is retagged as a fence in place and A stays its content. With another
  // value the content is moved into a plain row and gets no parentheses.
  if (Node->Span == 0) {
    Report(mdSimplification, u"compatibility.group-fence", Enc(Node), AtomicBaseFenceAction, GroupFenceLost);
    Node->Kind = nkFence;
    Node->Code = u'(';
    Node->Code2 = u')';
    Node->Text.clear();
    return;
  }
  TMathNode* Row = New(nkRow, Node->MathStyle, Node->Color);
  if (Node->A != nullptr) Row->Items.push_back(Node->A);
  Node = Row;
}

// Step 16: an explicit operator atom is unwrapped into its body and operand.
void TPreparer::OperatorWrapper(TMathNode*& Node) {
  Report(mdSimplification, u"compatibility.operator-wrapper", Enc(Node),
         u"Kept the complete operator body and any separately attached scripts", u"Explicit mathop atom spacing");
  TMathNode* Content = Node->A;
  // Without limits on the wrapper, an inner function or big operator must not place its own limits
  // above and below, since the wrapper that overruled it is about to disappear.
  if (!Node->LimitsAboveBelow) {
    TMathNode* Inner = UnwrapRow(Content);
    if (Inner != nullptr && (Inner->Kind == nkFunction || Inner->Kind == nkBigOperator)) Inner->LimitsAboveBelow = false;
  }
  TMathNode* Row = New(nkRow, Node->MathStyle, Node->Color);
  if (IsEmptyNode(Content)) {
    GroupFenceReport(Node, u"Kept the empty operator base inside native visible parentheses");
    Row->Items.push_back(ParenFence(Content, Node->MathStyle));
  } else {
    // The content loses its parent here, so an inherited colour is fixed from the wrapper first.
    if (Content->Color < 0) Content->Color = Node->Color;
    Row->Items.push_back(Content);
  }
  if (TMathNode* Operand = DetachOperand(Node, Node)) Row->Items.push_back(Operand);
  Node = Row;
}

// Step 17 (level 1 and above).
void TPreparer::Projections(TMathNode* Node, TMathStyle S) {
  // Local colours are dropped, except on red diagnostic text, which would otherwise look like
  // ordinary content.
  if (!IsDiagnosticRedText(Node)) Node->Color = ColorInherit;
  // S is the size the parent expects here. It is stored before the children are prepared, so their
  // sizes are derived from the contextual value and not from the explicit one.
  if (Node->MathStyle != S)
    Report(mdSimplification, u"projection.size", Enc(Node), u"Used the contextual mathematical size", u"Explicit local size");
  Node->MathStyle = S;
  if (IsAlphabetStyle(Node->Style)) {
    Report(mdLoss, u"projection.alphabet", Enc(Node), u"Kept the base letter in a common font", u"Distinct symbolic alphabet/typeface");
    Node->Style = ssDefault;
  }
  if (Node->Kind == nkPile) {
    Report(mdSimplification, u"projection.stack", Enc(Node), u"Kept all lines as a one-column array", u"Special stack spacing");
    // A pile of three lines becomes a matrix of 3 rows and 1 column. Setting Param to 1 keeps the
    // matrix block below, which runs next on the same node, from reporting the alignment a second
    // time.
    Node->Kind = nkMatrix;
    Node->Cols = 1;
    Node->Rows = static_cast<int32_t>(Node->Items.size());
    Node->Param = 1;
  }
  if (Node->Kind == nkMatrix) {
    bool Rules = false;
    // A single non-zero entry in either list is enough to report lost rules; lists holding only
    // zeros are cleared without a message.
    for (char16_t R : Node->RowRules) Rules = Rules || R != 0;
    for (char16_t R : Node->ColRules) Rules = Rules || R != 0;
    if (Node->Param != 1 || Rules)
      Report(mdSimplification, u"projection.matrix", Enc(Node), u"Kept all cells left-aligned", u"Rules and custom alignment");
    Node->Param = 1;
    Node->RowRules.clear();
    Node->ColRules.clear();
  }
  if (Node->Kind == nkFraction) {
    if (Node->Param != 0)
      Report(mdSimplification, u"projection.fraction", Enc(Node), u"Used an ordinary horizontal fraction", u"Slash/baseline arrangement");
    Node->Param = 0;
  }
}

// Steps 18 and 19.
void TPreparer::PrepareChildren(TMathNode* Node, TMathStyle S) {
  // Items of a row are set in the size handed down, while other nodes derive the sizes of their
  // slots from their own MathStyle.
  const TMathStyle A = Node->Kind == nkRow ? S : Node->MathStyle;
  TMathStyle StyleA = A;
  TMathStyle StyleB = ScriptStyleOf(A);
  const TMathStyle StyleC = ScriptStyleOf(A);
  TMathStyle StyleItems = S;
  // Lists the kinds that differ from the default of A at full size and B and C at script size. A
  // pile that Projections has turned into a matrix takes the matrix case, so its lines are set at
  // msText and not in the pile's sizes.
  switch (Node->Kind) {
    case nkRoot: StyleB = msScriptScript; break;
    case nkFraction: StyleA = StyleB = FractionPartStyle(Node->MathStyle); break;
    case nkDirac: StyleB = A; break;
    case nkArrow: StyleA = ScriptStyleOf(A); break;
    case nkHorizontalBrace: StyleA = msDisplay; break;
    case nkMatrix: StyleItems = msText; break;
    case nkPile: StyleItems = ScriptLevel(A) == 0 ? msDisplay : msScript; break;
    default: break;
  }
  // The operand is prepared at its own size, not at one derived from the operator.
  if (Node->OperatorBody != nullptr)
    Node->OperatorBody = Run(Node->OperatorBody, Node->OperatorBody->MathStyle);
  // Catches scripts on an empty base that DetectPrescripts did not attach to a following symbol.
  // The space gives them something to hang on and must be in place before A is prepared below.
  if (Node->Kind == nkScripts && IsEmptyBase(Node->A)) {
    Report(mdSimplification, u"compatibility.empty-script-base", Enc(Node), u"Kept the detached scripts on an ordinary space",
           u"Exact spacing of the zero-width script base");
    Node->A = Glyph(SpaceChar, Node->MathStyle, Node->Color);
  }
  // Most slots are empty; skipping them here saves a call each.
  if (Node->A != nullptr) Node->A = Run(Node->A, StyleA);
  if (Node->B != nullptr) Node->B = Run(Node->B, StyleB);
  if (Node->C != nullptr) Node->C = Run(Node->C, StyleC);
  for (TMathNode*& Item : Node->Items)
    if (Item != nullptr) Item = Run(Item, StyleItems);
}

// Step 20: a wide hat over a single suitable character becomes a native hat.
void TPreparer::SingleHat(TMathNode* Node) {
  if (Node->Kind != nkAccent || Node->Param != 100 || Node->Text != u"widehat") return;
  const int32_t Level0 = ScriptLevel(Node->MathStyle);
  // Unlike the test on the base character below, a coloured hat does not match a node whose own
  // colour is inherited.
  auto ColorFits = [Node](const TMathNode* N) { return N->Color < 0 || (Node->Color >= 0 && N->Color == Node->Color); };
  TMathNode* Holder = Node;
  TMathNode* Base = UnwrapRow(Node->A);
  // Steps through native hats (Param 9) already on the character. Children are prepared first, so
  // a wide hat nested in another has been converted by now if it qualified, and the outer one can
  // join the chain.
  while (Base != nullptr && Base->Kind == nkAccent && Base->Param == 9) {
    if (ScriptLevel(Base->MathStyle) != Level0 || !ColorFits(Base)) return;
    Holder = Base;
    Base = UnwrapRow(Base->A);
  }
  if (Base == nullptr || Base->Kind != nkSymbol || Base->Style != ssDefault) return;
  if (FindRow(SingleHatCharacters, Base->Code, [](char16_t C) { return C; }) == nullptr) return;
  // The character must match the script level of the outer hat and must not have a conflicting
  // colour, as the native hat is drawn as part of it.
  if (ScriptLevel(Base->MathStyle) != Level0 || !(Base->Color < 0 || Base->Color == Node->Color)) return;
  Report(mdSimplification, u"compatibility.single-hat-layout", Enc(Node),
         u"Kept the complete character and hat chain using native character embellishments",
         u"Wide hat stretching and exact attachment geometry");
  // Embellishments are carried by the character itself, so the chain loses its row wrappers.
  for (TMathNode* Hat = Node; Hat != Holder; Hat = Hat->A) Hat->A = UnwrapRow(Hat->A);
  // Holder is the innermost hat, or the node itself if there is no chain. It gets the bare symbol,
  // and changing Param from 100 to 9 then makes the wide hat native.
  Holder->A = Base;
  Node->Param = 9;
  Node->Text.clear();
}

// Steps 21 to 23: spaces, literal characters and unwritable symbols.
void TPreparer::Symbols(TMathNode* Node) {
  if (Node->Kind != nkSymbol) return;
  // Styled symbols skip this part, so spaces and literal characters are rewritten only when their
  // style is still default.
  if (Node->Style == ssDefault) {
    if (Node->Code == 0x200A) {
      Report(mdSimplification, u"compatibility.native-space-width", Enc(Node),
             u"Used a verified native thin space instead of the unsupported hair-space service glyph",
             u"The requested one-twelfth-em advance; replaced by one-sixth em");
      Node->Code = ThinSpace;
    } else if (Node->Code == 0x2002 || Node->Code == 0x2004) {
      Report(mdSimplification, u"compatibility.native-space-composition", Enc(Node),
             u"Kept the nominal advance using consecutive verified native thin spaces",
             u"A single Unicode en/third-em spacing glyph");
      // A thin space is one sixth of an em, so an en space (1/2 em) takes three and a third-em
      // space (1/3 em) takes two.
      const int32_t Count = Node->Code == 0x2002 ? 3 : 2;
      Node->Kind = nkRow;
      Node->Code = 0;
      for (int32_t I = 0; I < Count; ++I) Node->Items.push_back(Symbol(ThinSpace, Node->MathStyle, Node->Color));
      // The node is a row now and the symbol checks below no longer apply; Run flattens it at the
      // end.
      return;
    } else if (NeedsLiteralCharacter(Node->Code)) {
      Report(mdSimplification, u"compatibility.unicode-text-font", Enc(Node),
             u"Kept the literal Unicode character in an existing common text font",
             u"Unverified mathematical font mapping and installed glyph coverage");
      // Characters from 0x0400 to 0x052F, the Cyrillic range, become italic and the rest roman.
      // With a style set, the test below can accept them as text.
      Node->Style = Node->Code >= 0x0400 && Node->Code <= 0x052F ? ssItalic : ssRoman;
    }
  }
  const bool Needs = NeedsLiteralCharacter(Node->Code);
  // Two cases lead to the marker: a character that needs literal text but has a style that cannot
  // carry it, and a character that needs no literal text but has no LaTeX spelling.
  if ((!HasLatexSpelling(Node->Code) || Needs) && (!Needs || !IsTextCapableStyle(Node->Style))) {
    Report(mdLoss, u"projection.symbol", Enc(Node), u"Kept a visible code marker", u"Unsupported MTCode");
    Node->Kind = nkText;
    Node->Text = u"[" + CodeMarker(Node->Code) + u"]";
    Node->Code = 0;
    Node->Style = ssDefault;
  }
}

// Step 25: delimiters without a fence template are set at ordinary size.
void TPreparer::Fence(TMathNode*& Node) {
  // A selector of zero or more means that a template exists. Otherwise the fence dissolves into a
  // row of left delimiter, content and right delimiter, where a code of 0 stands for a missing
  // delimiter and adds nothing.
  if (FenceTemplateSelector(Node->Code, Node->Code2) >= 0) return;
  Report(mdSimplification, u"projection.fence", Enc(Node), u"Kept delimiters at ordinary size", u"Joint delimiter stretching");
  TMathNode* Row = New(nkRow, Node->MathStyle, Node->Color);
  if (Node->Code != 0) Row->Items.push_back(Glyph(Node->Code, Node->MathStyle, ColorInherit));
  if (Node->A != nullptr) Row->Items.push_back(Node->A);
  if (Node->Code2 != 0) Row->Items.push_back(Glyph(Node->Code2, Node->MathStyle, ColorInherit));
  Node = Row;
}

// Step 26 (level 2): decorations, braces, boxes, arrows and long division as
// plain annotations.
void TPreparer::FlatLayout(TMathNode* Node) {
  const TMathStyle Script = ScriptStyleOf(Node->MathStyle);
  switch (Node->Kind) {
    case nkAccent: {
      // Lines above and below stay as accents; the brace projection further down relies on them
      // too.
      if (Node->Param == 100 && (Node->Text == u"overline" || Node->Text == u"underline")) return;
      const bool Named = Node->Param == 100;
      // Decides the slot of the mark: values 25 to 37, or a name that starts with "under", go
      // below the base and the others above it.
      const bool Below = (Node->Param >= 25 && Node->Param <= 37) || (Named && Node->Text.starts_with(u"under"));
      char16_t Glyph0;
      if (Named) {
        const bool Left = Contains(Node->Text, u"left");
        const bool Right = Contains(Node->Text, u"right");
        // The order matters: hat and tilde are tested before the directions, and both directions
        // before a single one, or a left-right arrow would be taken for a left arrow. A name that
        // matches nothing gets 0x2322.
        Glyph0 = Contains(Node->Text, u"hat")     ? char16_t{0x02C6}
                 : Contains(Node->Text, u"tilde") ? char16_t{u'~'}
                 : Left && Right                  ? char16_t{0x2194}
                 : Left                           ? char16_t{0x2190}
                 : Right                          ? char16_t{0x2192}
                                                  : char16_t{0x2322};
      } else {
        Glyph0 = EmbellishmentAccentCode(Node->Param);
      }
      Report(mdSimplification, u"projection.accent", Enc(Node), u"Kept the decoration as an upper/lower annotation",
             u"Accent attachment and stretching");
      TMathNode* Mark = Glyph(Glyph0, Script, ColorInherit);
      Node->Kind = nkOverUnder;
      Node->Param = 0;
      Node->Text.clear();
      Node->B = Below ? Mark : nullptr;
      Node->C = Below ? nullptr : Mark;
      return;
    }
    case nkHorizontalBrace: {
      Report(mdSimplification, u"projection.horizontal-brace", Enc(Node), u"Used a line and retained the caption",
             u"Brace/bracket shape");
      const bool Above = Node->Param == 1;
      TMathNode* Line = New(nkAccent, Node->MathStyle, ColorInherit);
      Line->Param = 100;
      Line->Text = Above ? u"overline" : u"underline";
      // The content moves into the line accent, which becomes the base, so the caption is set
      // outside the line.
      Line->A = Node->A;
      Node->Kind = nkOverUnder;
      Node->A = Line;
      Node->Code = 0;
      Node->Param = 0;
      // The caption arrives in B, which is the lower slot of an over-under node. For a brace above
      // the content it has to move to C.
      if (Above) {
        Node->C = Node->B;
        Node->B = nullptr;
      }
      return;
    }
    case nkBox:
      Report(mdSimplification, u"projection.box", Enc(Node), u"Used parentheses around the complete content", u"Frame shape");
      Node->Kind = nkFence;
      Node->Code = u'(';
      Node->Code2 = u')';
      Node->Param = 0;
      return;
    case nkArrow: {
      Report(mdSimplification, u"projection.arrow", Enc(Node), u"Used an ordinary arrow and its annotation", u"Arrow stretching");
      // With bit 8 set and bit 4 clear the first annotation belongs below the arrow. For example,
      // Param 8 is lower only, while 12 and 0 put the first one above and the second below.
      const bool LowerOnly = (Node->Param & 8) != 0 && (Node->Param & 4) == 0;
      // Both slots are read before Node->A is overwritten by the arrow glyph.
      TMathNode* First = Node->A;
      TMathNode* Second = Node->B;
      Node->Kind = nkOverUnder;
      Node->A = Glyph(Node->Code, Node->MathStyle, ColorInherit);
      Node->B = LowerOnly ? First : Second;
      Node->C = LowerOnly ? nullptr : First;
      Node->Code = 0;
      Node->Param = 0;
      return;
    }
    case nkLongDivision: {
      Report(mdLoss, u"projection.long-division", Enc(Node), u"Kept dividend and written quotient with a label",
             u"Long-division geometry");
      TMathNode* Label = New(nkFunction, Node->MathStyle, ColorInherit);
      Label->Text = u"longdiv";
      // The result reads longdiv(dividend), and the quotient moves from B to C so that it stands
      // above it.
      TMathNode* Base = RowOf(Label, ParenFence(Node->A, Node->MathStyle), Node->MathStyle, ColorInherit);
      Node->Kind = nkOverUnder;
      Node->C = Node->B;
      Node->B = nullptr;
      Node->A = Base;
      return;
    }
    default:
      return;
  }
}

// Step 27. False when the node vanished.
bool TPreparer::OverUnder(TMathNode*& Node) {
  // An arrow or accent with no annotation left collapses to its base, which first takes over the
  // node's colour if it has none. A null base makes the node vanish.
  if (IsEmptyNode(Node->B) && IsEmptyNode(Node->C)) {
    TMathNode* Base = Node->A;
    if (Base != nullptr && Base->Color < 0) Base->Color = Node->Color;
    Node = Base;
    return Node != nullptr;
  }
  TMathNode* Base = UnwrapRow(Node->A);
  // A function carries limits through its own flag, so the node becomes scripts around the bare
  // function, and Run then passes it to Scripts.
  if (Base != nullptr && Base->Kind == nkFunction) {
    Node->Kind = nkScripts;
    Node->A = Base;
    Base->LimitsAboveBelow = true;
    Node->MathStyle = Base->MathStyle;
  }
  return true;
}

// Step 28: the scripts' base unwrapped; a product with only an upper limit sets it above.
void TPreparer::Scripts(TMathNode* Node) {
  int32_t Inherited = ColorInherit;
  TMathNode* Base = Node->A;
  // Unwraps by hand to collect colour on the way: the outermost row with a colour of its own wins,
  // and it is used only if the base inherits.
  while (Base != nullptr && Base->Kind == nkRow && Base->Items.size() == 1) {
    if (Inherited < 0) Inherited = Base->Color;
    Base = Base->Items[0];
  }
  if (Base != nullptr && Base->Color < 0) Base->Color = Inherited;
  Node->A = Base;
  if (Base == nullptr) return;
  if (Base->Kind == nkFunction) Node->MathStyle = Base->MathStyle;
  if (UpperOnlyOperatorSelector(Base, Node->B, Node->C) == 22) {
    // The limit goes above in either case; the message appears just when side placement was asked
    // for explicitly and is overruled.
    if (Base->ExplicitLimitPlacement && !Base->LimitsAboveBelow)
      Report(mdSimplification, u"compatibility.product-upper-limit-placement", u"Side upper limit of \\prod",
             u"Used the native limit above the product sign", u"Explicit side placement of the upper limit");
    Base->LimitsAboveBelow = true;
    Base->MathStyle = msDisplay;
  }
}

TMathNode* TPreparer::Run(TMathNode* N, TMathStyle S) {
  if (N == nullptr) return nullptr;
  // Tied to depth 0 so that colours are settled once, before any step copies them to new nodes or
  // adds diagnostic red.
  if (FContext.Depth() == 0 && !ColorsForced) FContext.ForceBlack(N);
  TMathLevelGuard Guard(FContext);

  // Steps 2 to 16: the node itself.
  if (Level < LevelFlatLayout && N->Kind == nkRow) DetectPrescripts(N);
  NormalizeRoles(N);
  if (Level < LevelFlatLayout && N->Kind == nkSymbol && N->Style == ssDefault &&
      (N->Code == 0x27F5 || N->Code == 0x27F6 || N->Code == 0x27F7)) {
    // The three long arrows map by offset: 0x27F6 has index 1 and becomes an nkArrow with code
    // 0x2192 and Param 32; its neighbours get 16 and 48. The annotation slot A receives an empty
    // row.
    const int32_t Index = N->Code - 0x27F5;
    static constexpr char16_t Arrows[] = {0x2190, 0x2192, 0x2194};
    N->Kind = nkArrow;
    N->Code = Arrows[Index];
    N->Param = 16 * (Index + 1);
    N->Text.clear();
    N->A = New(nkRow, ScriptStyleOf(N->MathStyle), ColorInherit);
  }
  DirectedIntegral(N);
  // The order of these steps matters. DirectedIntegral and ContourIntegral hand on simpler codes,
  // so a 0x222F with an upper bound becomes 0x222C with a "closed" caption and is then split into
  // two single signs by MultipleIntegral.
  UnregisteredOperator(N);
  OperatorWithOperand(N);
  ContourIntegral(N);
  MultipleIntegral(N);
  if (N->Kind == nkBigOperator) FallbackOperator(N);
  // At level 2 this accent is turned into a left upper index, which is why it has to happen before
  // the PreScripts call: that step then sets it as scripts on a space before the base.
  if (Level >= LevelFlatLayout && N->Kind == nkAccent && N->Param == 7) {
    N->Kind = nkPreScripts;
    N->C = Glyph(0x2035, ScriptStyleOf(N->MathStyle), N->Color);
    N->B = nullptr;
    N->Param = 0;
    N->Text.clear();
  }
  bool PrescriptReplaced = false;
  if (N->Kind == nkPreScripts && !PreScripts(N, PrescriptReplaced)) return nullptr;
  WideDecorations(N);
  if (N->Kind == nkGroup) Group(N);
  if (N->Kind == nkOperator) OperatorWrapper(N);
  // Comes after the structural rewrites and before the children, so nodes that have just changed
  // kind are projected in their new form.
  if (Level >= LevelProjections) Projections(N, S);

  // Steps 18 and 19: the children.
  PrepareChildren(N, S);

  // Steps 20 to 31: the node again.
  SingleHat(N);
  Symbols(N);
  // Values 1 to 3 are kept; others, such as 0, become 1 with a message.
  if (N->Kind == nkMatrix && (N->Param < 1 || N->Param > 3)) {
    Report(mdSimplification, u"projection.alignment", Enc(N), u"Aligned all columns to the left", u"Custom alignment code");
    N->Param = 1;
  }
  if (N->Kind == nkFence) Fence(N);
  if (Level >= LevelFlatLayout) FlatLayout(N);
  // Must follow FlatLayout, which produces over-under nodes, and precede Scripts, because
  // OverUnder may turn a function base into scripts.
  if (N->Kind == nkOverUnder && !OverUnder(N)) return nullptr;
  if (N->Kind == nkScripts) Scripts(N);
  // Second look at a replaced prescript: Items[0] holds the scripted space and Items[1] the base.
  // If preparing the base has expanded it to several items, it gets its parentheses now.
  if (PrescriptReplaced && N->Kind == nkRow && N->Items.size() == 2 && N->Items[1] != nullptr &&
      N->Items[1]->Kind == nkRow && N->Items[1]->Items.size() > 1) {
    GroupFenceReport(N, u"Kept the complete expanded prescript base inside native visible parentheses");
    N->Items[1] = ParenFence(N->Items[1], N->Items[1]->MathStyle);
  }
  // A scripts base that is still a row, text or nested scripts is not a single atom, so it is
  // fenced to keep the scripts attached to the whole of it.
  if (N->Kind == nkScripts && N->A != nullptr &&
      (N->A->Kind == nkRow || N->A->Kind == nkText || N->A->Kind == nkScripts)) {
    GroupFenceReport(N, AtomicBaseFenceAction);
    N->A = ParenFence(N->A, N->A->MathStyle);
  }
  // Done last so that rows created by the steps above are flattened as well; the output limit
  // bounds the text that results.
  if (N->Kind == nkRow) FlattenRow(N, FContext.Limits().MaxOutputChars, u"Projected text length exceeded", [] {});
  return N;
}

}  // namespace

// Rewrites the tree in place, but the root itself may be replaced or vanish. The caller must go on
// with the returned pointer, which can be null, and not with N.
TMathNode* TMathContext::Prepare(TMathNode* N, TMathStyle S, int32_t Level, bool ColorsForced) {
  return TPreparer(*this, Level, ColorsForced).Run(N, S);
}
