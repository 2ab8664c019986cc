// Symbol finalisation: the decorations, operators, arrows, texts and accents
// that MathType's template profiles reject or render unreliably become safe
// forms; a changed tree is prepared once more at the same level.
#include <string>

#include "mathconv/Capabilities.h"
#include "mathconv/NormalizeSupport.h"
#include "mathconv/SymbolTables.h"

namespace {

// One symbol is written per prime, so a triple prime becomes three of these in a row and not a
// single U+2034.
constexpr char16_t Prime = 0x2032;
constexpr char16_t DotOperator = 0x22C5;

// The only decomposed Latin sequences that are composed.
struct TCompositionRow {
  char16_t Base;
  char16_t Mark;
  char16_t Composed;
};
// A match needs the base and the mark in adjacent code units, in that order. Other combining
// sequences stay as they are.
constexpr TCompositionRow LatinCompositions[] = {
    {u'e', 0x0301, 0x00E9},
    {u'A', 0x030A, 0x00C5},
    {u'o', 0x0308, 0x00F6},
};

// Long arrows and the ordinary-width arrows that replace them.
struct TCodePairRow {
  char16_t From;
  char16_t To;
};
// U+27FB has no row here, so a default-style symbol with that code goes on to the literal-arrow
// step in TFinalizer::Visit.
constexpr TCodePairRow LongArrowGlyphs[] = {
    {0x27F5, 0x2190}, {0x27F6, 0x2192}, {0x27F7, 0x2194}, {0x27F8, 0x21D0},
    {0x27F9, 0x21D2}, {0x27FA, 0x21D4}, {0x27FC, 0x21A6},
};

// What an embellishment becomes when its base is not a character.
enum TAccentShape { asLiteral, asWide, asPrimes, asStrike, asDots, asBackPrime, asTilde, asArrow };

struct TAccentRow {
  int32_t Code;
  TAccentShape Shape;
  int32_t Value;         // strike bits, dot or prime count, arrow glyph
  const char16_t* Name;  // wide decoration name
};
// Codes are embellishment numbers, the same ones that EmbellishmentCommand takes. Numbers without
// a row, such as 19, 20, 31 and 32, fall back to asLiteral in CharacterAccent.
constexpr TAccentRow AccentReplacements[] = {
    {2, asDots, 1, nullptr},
    {3, asDots, 2, nullptr},
    {4, asDots, 3, nullptr},
    {5, asPrimes, 1, nullptr},
    {6, asPrimes, 2, nullptr},
    {7, asBackPrime, 0x2035, nullptr},
    {8, asWide, 0, u"widetilde"},
    {9, asWide, 0, u"widehat"},
    {10, asStrike, 4, nullptr},
    {11, asWide, 0, u"overrightarrow"},
    {12, asWide, 0, u"overleftarrow"},
    {13, asWide, 0, u"overleftrightarrow"},
    {14, asWide, 0, u"overrightharpoon"},
    {15, asWide, 0, u"overleftharpoon"},
    {16, asStrike, 1, nullptr},
    {17, asWide, 0, u"overline"},
    {18, asPrimes, 3, nullptr},
    {21, asStrike, 6, nullptr},
    {22, asStrike, 2, nullptr},
    {23, asStrike, 4, nullptr},
    {24, asDots, 4, nullptr},
    {25, asDots, 1, nullptr},
    {26, asDots, 2, nullptr},
    {27, asDots, 3, nullptr},
    {28, asDots, 4, nullptr},
    {29, asWide, 0, u"underline"},
    {30, asTilde, 0, nullptr},
    {33, asArrow, 0x2192, nullptr},
    {34, asArrow, 0x2190, nullptr},
    {35, asArrow, 0x2194, nullptr},
    {36, asArrow, 0x2192, nullptr},
    {37, asArrow, 0x2190, nullptr},
};

// Returns null for a code without a row, which the caller must test before it reads the row.
const TAccentRow* FindAccent(int32_t Code) {
  for (const TAccentRow& R : AccentReplacements)
    if (R.Code == Code) return &R;
  return nullptr;
}

// None of the replacement glyphs in LongArrowGlyphs is in this set, so an arrow that was shortened
// is not turned into text afterwards.
bool IsLiteralArrowCode(char16_t Code) {
  return (Code >= 0x27F5 && Code <= 0x27FC) || Code == 0x21A9 || Code == 0x21AA || Code == 0x21E0 || Code == 0x21E2;
}

// Walks the tree depth first and rewrites nodes in place, so the pointers held by parents stay
// valid. Children are finished before their parent is judged, and nodes created by a rewrite are
// not visited again.
class TFinalizer : public TNormalizer {
 public:
  explicit TFinalizer(TMathContext& AContext) : TNormalizer(AContext) {}
  // Owner is the big operator that serves as the base of an enclosing script node, or null. It
  // lets the operator recognise that it has limits.
  void Visit(TMathNode* Node, const TMathNode* Owner);
  // Set by each rewrite and read by FinalizeSymbols after the walk. A rewrite that left it false
  // would skip the second Prepare.
  bool Changed = false;

 private:
  void Literal(TMathNode* Node, const std::u16string& Command, TMathNode* Operand, bool Parentheses);
  void ComposeLatin(TMathNode* Node);
  void CharacterAccent(TMathNode* Node);
};

// The node becomes red command text, optionally followed by its operand in parentheses.
void TFinalizer::Literal(TMathNode* Node, const std::u16string& Command, TMathNode* Operand, bool Parentheses) {
  // The node is reused as a row, so every field of its former kind is reset; a leftover fence,
  // matrix or limit setting would otherwise describe the new row. MathStyle is kept because the
  // new command text takes it.
  Node->Kind = nkRow;
  Node->Text.clear();
  Node->Code = 0;
  Node->Code2 = 0;
  Node->Param = 0;
  Node->Rows = Node->Cols = Node->Span = 0;
  Node->Style = ssDefault;
  Node->Color = ColorBlack;
  Node->RowRules.clear();
  Node->ColRules.clear();
  Node->MatrixCenterLine = false;
  Node->FenceAlignment = -1;
  Node->LimitsAboveBelow = false;
  Node->ExplicitLimitPlacement = false;
  // Operand is a copy of the pointer, so the subtree stays reachable although the slot it came
  // from is cleared here.
  Node->A = Node->B = Node->C = Node->OperatorBody = nullptr;
  Node->Items.clear();
  Node->Items.push_back(Text(Command, Node->MathStyle, DiagnosticRed));
  // Parentheses asks for a fence even when the operand is null, as for a decoration with an empty
  // argument. An operator passes false, so without a body it is the command alone.
  if (Parentheses || Operand != nullptr) {
    TMathNode* Fence = ParenFence(Operand, Operand != nullptr ? Operand->MathStyle : Node->MathStyle);
    Fence->Color = ColorBlack;
    Node->Items.push_back(Fence);
  }
  Changed = true;
}

// Scans from left to right and replaces a matching pair by one unit: e, U+0301, x becomes U+00E9,
// x.
void TFinalizer::ComposeLatin(TMathNode* Node) {
  std::u16string Out;
  const std::u16string& In = Node->Text;
  Out.reserve(In.size());
  for (size_t I = 0; I < In.size(); ++I) {
    if (I + 1 < In.size()) {
      bool Composed = false;
      for (const TCompositionRow& R : LatinCompositions)
        if (In[I] == R.Base && In[I + 1] == R.Mark) {
          Out.push_back(R.Composed);
          Composed = true;
          break;
        }
      if (Composed) {
        // Steps over the mark as well, which the composed letter already contains.
        ++I;
        continue;
      }
    }
    Out.push_back(In[I]);
  }
  // Text without a listed pair causes no diagnostic and leaves Changed alone.
  if (Out == In) return;
  Report(mdSimplification, u"compatibility.text-latin-composition", u"Decomposed Latin TEXT",
         u"Kept canonically equivalent precomposed Latin letters", u"Separate combining-codepoint representation");
  // In refers to Node->Text, so it must not be used as the old text after this assignment.
  Node->Text = std::move(Out);
  Changed = true;
}

// An embellishment over something other than a character becomes a wide
// decoration, scripts, a strike or an annotation.
void TFinalizer::CharacterAccent(TMathNode* Node) {
  // Saved first because the branches below overwrite Param, while the side and the node kind are
  // still chosen from the code.
  const int32_t Code = Node->Param;
  Report(mdSimplification, u"compatibility.text-accent", u"Character accent", u"Kept the complete TEXT base and the visible decoration",
         u"Single-character accent attachment");
  if (Code == 36 || Code == 37)
    Report(mdSimplification, u"compatibility.under-arrow-layout", u"Lower harpoon accent",
           u"Kept direction and the complete TEXT base using a fixed lower arrow", u"Harpoon head geometry and arrow stretching");
  Changed = true;
  const TMathStyle Script = ScriptStyleOf(Node->MathStyle);
  const TAccentRow* Row = FindAccent(Code);
  const TAccentShape Shape = Row != nullptr ? Row->Shape : asLiteral;
  switch (Shape) {
    case asWide:
      // Param 100 marks a wide decoration named by Text. The node stays an accent and keeps its
      // base in A.
      Node->Param = 100;
      Node->Text = Row->Name;
      return;
    case asPrimes: {
      TMathNode* Primes = New(nkRow, Script, Node->Color);
      for (int32_t I = 0; I < Row->Value; ++I) Primes->Items.push_back(Symbol(Prime, Script, Node->Color));
      Node->Kind = nkScripts;
      Node->Param = 0;
      Node->Text.clear();
      Node->B = nullptr;
      // The base stays in A and the primes take the superscript slot C. Code 18 gives a row of
      // three primes there.
      Node->C = Primes;
      return;
    }
    case asStrike:
      Node->Kind = nkStrike;
      // The value is a bit set: 1 is horizontal, 2 up-diagonal and 4 down-diagonal, as in
      // EnclosureNotation. Code 21 has 6 and so draws both diagonals.
      Node->Param = Row->Value;
      Node->Text.clear();
      return;
    default:
      break;
  }
  TMathNode* Annotation;
  bool Below;
  switch (Shape) {
    case asDots:
      Annotation = New(nkRow, Script, Node->Color);
      for (int32_t I = 0; I < Row->Value; ++I) Annotation->Items.push_back(Symbol(DotOperator, Script, Node->Color));
      // Codes 25 to 28 repeat the dots of 2 to 4 and 24 below the base: code 3 puts two dots
      // above, code 26 two dots below.
      Below = Code >= 25 && Code <= 28;
      break;
    case asBackPrime:
      Annotation = Symbol(static_cast<char16_t>(Row->Value), Script, Node->Color);
      Below = false;
      break;
    case asTilde:
      Annotation = Text(u"~", Script, Node->Color);
      Below = true;
      break;
    case asArrow:
      Annotation = Symbol(static_cast<char16_t>(Row->Value), Script, Node->Color);
      Below = true;
      break;
    default: {
      std::u16string Command = EmbellishmentCommand(Code);
      // A code outside the embellishment table, or one without a command, has no spelling, so a
      // generic command name stands in and the red text is never empty.
      if (Command.empty()) Command = u"\\accentset";
      Report(mdLoss, u"compatibility.literal-accent", Command, u"Kept the decoration command as red TEXT beside the complete base",
             u"Unverified accent glyph or TEXT attachment");
      Annotation = Text(Command, Script, DiagnosticRed);
      Below = Code >= 25 && Code <= 37;
      break;
    }
  }
  // The back prime belongs before its base, so code 7 becomes a pre-script; the other annotations
  // go over or under the base.
  Node->Kind = Code == 7 ? nkPreScripts : nkOverUnder;
  Node->Param = 0;
  Node->Text.clear();
  // Exactly one of the two slots is filled: B for an annotation below, C for one above. Code 7 has
  // Below false and lands in C.
  Node->B = Below ? Annotation : nullptr;
  Node->C = Below ? nullptr : Annotation;
}

void TFinalizer::Visit(TMathNode* Node, const TMathNode* Owner) {
  if (Node == nullptr) return;
  TMathLevelGuard Guard(FContext);

  // NormalizeRoles edits the node in place and returns nothing, so these three fields are copied
  // to find out whether it changed them.
  const TNodeKind Kind = Node->Kind;
  const TSymbolStyle Style = Node->Style;
  const char16_t Code = Node->Code;
  NormalizeRoles(Node);
  if (Node->Kind != Kind || Node->Style != Style || Node->Code != Code) Changed = true;

  const TMathNode* OwnerOfA = nullptr;
  // An operator counts as owned only when at least one of its two scripts has content; empty
  // scripts do not exempt it.
  if (Node->Kind == nkScripts && (!IsEmptyNode(Node->B) || !IsEmptyNode(Node->C))) {
    const TMathNode* Base = UnwrapRow(Node->A);
    if (Base != nullptr && Base->Kind == nkBigOperator) OwnerOfA = Base;
  }
  // Most slots are empty; skipping them here saves a call each.
  if (Node->OperatorBody != nullptr) Visit(Node->OperatorBody, nullptr);
  if (Node->A != nullptr) Visit(Node->A, OwnerOfA);
  if (Node->B != nullptr) Visit(Node->B, nullptr);
  if (Node->C != nullptr) Visit(Node->C, nullptr);
  // A row with a single item passes Owner on, so an operator inside such wrappers is still
  // compared with the one UnwrapRow found. In a longer row no item is the sole base.
  const TMathNode* ItemOwner = Node->Kind == nkRow && Node->Items.size() == 1 ? Owner : nullptr;
  for (TMathNode* Item : Node->Items)
    if (Item != nullptr) Visit(Item, ItemOwner);

  switch (Node->Kind) {
    case nkAccent:
      // Only these two wide decorations become literal text; the others keep their accent node.
      if (Node->Param == 100 && (Node->Text == u"overparen" || Node->Text == u"overgroup")) {
        const std::u16string Command = u"\\" + Node->Text;
        Report(mdLoss, u"compatibility.literal-template", Command,
               u"Kept the literal command as red TEXT and its complete argument in visible parentheses",
               u"Template profile rejected by MathType; decoration shape and stretching");
        Literal(Node, Command, Node->A, true);
      } else if (Node->Param != 100 && !IsDecoratedSymbol(Node->A)) {
        // Accents stacked on a symbol never come here, because IsDecoratedSymbol looks through
        // ordinary accents to the symbol beneath.
        CharacterAccent(Node);
      }
      break;
    case nkBigOperator:
      // An operator that is the base of non-empty scripts is the Owner itself and is left alone.
      if (Node != Owner && IsOperatorPlacementUnadmitted(Node)) {
        std::u16string Name = Node->Text.empty() ? BigOperatorCodeToName(Node->Code) : Node->Text;
        if (Name.empty()) throw ELatexMTEFError(meInvariant, u"Missing literal operator command");
        if (Name[0] != u'\\') Name.insert(0, 1, u'\\');
        // The placement is always spelt out: a sum without Text and without LimitsAboveBelow reads
        // \sum\nolimits.
        const std::u16string Command = Name + (Node->LimitsAboveBelow ? u"\\limits" : u"\\nolimits");
        Report(mdLoss, u"compatibility.literal-unbounded-operator", Command,
               u"Kept the literal command as red TEXT and its complete operand in visible parentheses",
               u"Unbounded template profile rejected by MathType; operator glyph and main-slot geometry");
        Literal(Node, Command, Node->OperatorBody, false);
      }
      break;
    case nkText:
      // Red text already holds a literal command or marker and must stay as written.
      if (!IsDiagnosticRedText(Node)) ComposeLatin(Node);
      break;
    case nkSymbol: {
      if (Node->Style == ssDefault) {
        for (const TCodePairRow& R : LongArrowGlyphs)
          if (R.From == Node->Code) {
            Report(mdSimplification, u"compatibility.long-arrow-glyph", CodeMarker(Node->Code),
                   u"Kept the arrow direction and head with the supported ordinary-width glyph", u"Long shaft width");
            Node->Code = R.To;
            // With Text emptied, the old command name no longer goes with the new glyph.
            Node->Text.clear();
            Changed = true;
            break;
          }
      }
      // The default style is not text-capable, so a plain U+21A9 becomes its command. An arrow in
      // a text-capable style stays a symbol unless it carries Text.
      if (IsLiteralArrowCode(Node->Code) && (!Node->Text.empty() || !IsTextCapableStyle(Node->Style))) {
        std::u16string Name = Node->Text.empty() ? SymbolCodeToName(Node->Code) : Node->Text;
        if (Name.empty()) throw ELatexMTEFError(meInvariant, u"Missing literal arrow command");
        if (Name[0] != u'\\') Name.insert(0, 1, u'\\');
        Report(mdLoss, u"compatibility.literal-arrow", Name, u"Kept the literal command as red TEXT; retained all surrounding content",
               u"Unverified plain arrow glyph mapping");
        Node->Kind = nkText;
        Node->Text = Name;
        Node->Code = 0;
        Node->Style = ssDefault;
        Node->Color = DiagnosticRed;
        Changed = true;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// A tree without changes is returned as it came, and S and Level are not used. A null tree also
// comes back as null.
TMathNode* TMathContext::FinalizeSymbols(TMathNode* N, TMathStyle S, int32_t Level) {
  TFinalizer Finalizer(*this);
  Finalizer.Visit(N, nullptr);
  return Finalizer.Changed ? Prepare(N, S, Level) : N;
}
