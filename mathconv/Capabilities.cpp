// The registry as data, the node-to-template map and the admission pass with
// its literal fallback.
#include "mathconv/Capabilities.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>

#include "mathconv/SymbolTables.h"

namespace {

// ---- the registry ----

constexpr int32_t MaxSelector = 37;
// Upper bound that IsTemplateAdmitted applies before it consults a mask. The masks themselves stop
// at 127, so a value such as 256 passes this bound and the continuation-bit test and is then
// refused by Has.
constexpr int32_t MaxVariation = 32767;
constexpr int32_t VariationContinuationBit = 128;

// Admitted variations of one selector range; every admitted value is below 128.
struct TVariationMask {
  uint64_t Low = 0, High = 0;
  // Values 0 to 63 live in Low and 64 to 127 in High, so 81 is bit 17 of High. The range test has
  // to come first, because shifting a 64-bit word by a negative amount or by 64 or more is
  // undefined.
  constexpr bool Has(int32_t V) const {
    return V >= 0 && V < 128 && ((V < 64 ? Low >> V : High >> (V - 64)) & 1) != 0;
  }
};

// Builds a mask at compile time from the listed values. There is no range check here, but
// TemplateProfiles is constexpr, so a negative value or one above 127 would make an undefined
// shift and stop the build.
constexpr TVariationMask Variations(std::initializer_list<int32_t> Values) {
  TVariationMask M;
  for (const int32_t V : Values) {
    if (V < 64) {
      M.Low |= uint64_t{1} << V;
    } else {
      M.High |= uint64_t{1} << (V - 64);
    }
  }
  return M;
}

// Both ends of the selector range are inclusive, and every selector in it gets the same mask.
struct TTemplateProfile {
  int32_t FirstSelector, LastSelector;
  TVariationMask Admitted;
};

// The ranges cover 0 to 37 with no gap or overlap. An empty list is a deliberate entry: the
// selector exists but no variation of it is admitted, so a node mapped to 32, 34 or 35 ends in the
// literal fallback. Adding a number to a list here is enough to let that template through
// IsTemplateAdmitted.
constexpr TTemplateProfile TemplateProfiles[] = {
    {0, 8, Variations({1, 2, 3})},                                                         // fences
    {9, 9, Variations({0, 1, 2, 3, 17, 18, 19, 32, 33, 34, 35, 48, 49, 51})},              // interval
    {10, 10, Variations({0, 1})},                                                          // radical
    {11, 11, Variations({0, 1, 2, 3, 6, 7})},                                              // fraction
    {12, 12, Variations({0, 1})},                                                          // under bar
    {13, 13, Variations({0, 1})},                                                          // over bar
    {14, 14, Variations({1, 5, 9, 13, 2, 6, 10, 14, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60})},  // arrow
    {15, 15, Variations({1, 2, 3, 5, 17, 18, 19, 21, 33, 49, 81, 82, 83, 85, 97, 113})},   // integral
    {16, 16, Variations({16, 32, 48, 64, 80, 96, 112})},                                   // summation
    {17, 20, Variations({0, 16, 32, 48, 64, 80, 96, 112})},  // product, coproduct, union, intersection
    {21, 21, Variations({32, 48})},                          // integral-style operator
    {22, 22, Variations({96})},                              // summation-style operator
    {23, 23, Variations({16, 32, 48})},                      // limit
    {24, 24, Variations({0, 1})},                            // horizontal brace
    {25, 25, Variations({0, 1})},                            // horizontal bracket
    {26, 26, Variations({0, 1})},                            // long division
    {27, 29, Variations({0, 1})},                            // subscript, superscript, both
    {30, 30, Variations({1, 2, 3})},                         // Dirac bra-ket
    {31, 31, Variations({1, 2, 3, 9, 10})},                  // arrow accent
    {32, 32, Variations({})},                                // tilde
    {33, 33, Variations({0})},                               // hat
    {34, 35, Variations({})},                                // arc, joint status
    {36, 36, Variations({1, 2, 4, 6})},                      // strike-through
    {37, 37, Variations({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 31})},  // box
};

// Spreads the range table into one mask per selector on first use, so a lookup is a plain index. A
// selector that no range covered would keep the empty mask and admit nothing. Overlapping ranges
// would not be united, since a later entry overwrites an earlier one.
const std::array<TVariationMask, MaxSelector + 1>& SelectorMasks() {
  static const std::array<TVariationMask, MaxSelector + 1> Masks = [] {
    std::array<TVariationMask, MaxSelector + 1> M{};
    for (const TTemplateProfile& P : TemplateProfiles)
      for (int32_t S = P.FirstSelector; S <= P.LastSelector; ++S) M[static_cast<size_t>(S)] = P.Admitted;
    return M;
  }();
  return Masks;
}

// ---- node to template ----

struct TWideAccent {
  std::u16string_view Name;
  int32_t Selector;
};
constexpr TWideAccent WideAccentTemplates[] = {
    {u"overline", 13}, {u"underline", 12}, {u"widehat", 33}, {u"widetilde", 32}, {u"overparen", 34}, {u"overgroup", 35},
};

// Maps a wide accent name to its selector, with 31 for any name not in the table. That default
// also takes unknown names, which is why Reason checks IsAdmittedWideAccentName before it trusts
// the selector. The keys are views of string literals, so they stay valid for the life of the map.
int32_t WideAccentSelector(const std::u16string& Name) {
  static const std::unordered_map<std::u16string_view, int32_t> Map = [] {
    std::unordered_map<std::u16string_view, int32_t> M;
    for (const TWideAccent& W : WideAccentTemplates) M.emplace(W.Name, W.Selector);
    return M;
  }();
  const auto It = Map.find(Name);
  return It == Map.end() ? 31 : It->second;
}

// Passing this test does not mean that the accent is kept. The name widetilde is listed, for
// instance, but maps to selector 32, whose mask is empty, so the template check that follows still
// refuses it.
bool IsAdmittedWideAccentName(const std::u16string& Name) {
  static const std::unordered_map<std::u16string_view, bool> Names = [] {
    std::unordered_map<std::u16string_view, bool> M;
    for (const std::u16string_view N :
         {u"overline", u"underline", u"widehat", u"widetilde", u"overparen", u"overgroup", u"overleftarrow",
          u"overrightarrow", u"overleftrightarrow", u"overleftharpoon", u"overrightharpoon"})
      M.emplace(N, true);
    return M;
  }();
  return Names.count(Name) != 0;
}

bool IsIntegralRange(char16_t Code) { return (Code >= 0x222B && Code <= 0x2233) || (Code >= 0x2A0B && Code <= 0x2A1C); }

// The operator rule: the template of an operator node with its limits.
bool OperatorTemplate(const TMathNode* Op, const TMathNode* Lower, const TMathNode* Upper, int32_t& Selector,
                      int32_t& Variation) {
  // Lower limit adds 16 and upper limit adds 32, so both give 48. These bits are shared by the
  // operator selectors; later steps add the integral kind and the placement bit 64 on top.
  Variation = (IsEmptyNode(Lower) ? 0 : 16) + (IsEmptyNode(Upper) ? 0 : 32);
  // Functions and named operators have a template only when a limit is present. Without one the
  // result is false, which Reason reads as having no template to refuse.
  if (Op->Kind == nkFunction || Op->Kind == nkOperator) {
    Selector = 23;
    return Variation != 0;
  }
  const char16_t Code = Op->Code;
  // An upper limit without a lower one is mapped separately for two glyphs in the default face. An
  // integral with its limit at the side becomes 21/32. A product becomes 22/96 when its limit is
  // stacked (32 + 64), which is admitted, and 22/32 when it is not, which is refused.
  if (Op->Style == ssDefault && (Op->MathStyle == msDisplay || Op->MathStyle == msText) && IsEmptyNode(Lower) &&
      !IsEmptyNode(Upper) && ((Code == 0x222B && !Op->LimitsAboveBelow) || Code == 0x220F)) {
    Selector = Code == 0x222B ? 21 : 22;
    if (Op->LimitsAboveBelow) Variation += 64;
    return true;
  }
  switch (Code) {
    case 0x220F: Selector = 17; break;
    case 0x2210: Selector = 18; break;
    case 0x2211: Selector = 16; break;
    case 0x22C2: Selector = 20; break;
    case 0x22C3: Selector = 19; break;
    default: Selector = IsIntegralRange(Code) ? 21 : 22; break;
  }
  // Replaces the selector chosen by the switch for U+222B to U+2230 and adds the kind of integral.
  // The sign count is 1, 2 or 3, and the three codes from U+222E add 4. So U+222E with a lower
  // limit gives 16 + 1 + 4 = 21, which is admitted, while a bare U+222F gives 2 + 4 = 6, which is
  // not.
  if (Code >= 0x222B && Code <= 0x2230) {
    Selector = 15;
    static constexpr int32_t Signs[] = {1, 2, 3, 1, 2, 3};  // U+222B .. U+2230
    Variation += Signs[Code - 0x222B];
    if (Code >= 0x222E) Variation += 4;
  }
  // Must run after the integral block, because it overwrites both values. An integral with two
  // side limits and no body would otherwise be 15/49, and a sum 16/48; both become 21/48 here. The
  // body is compared with null rather than tested with IsEmptyNode, so a body node that is present
  // but empty keeps the earlier pair.
  if ((Code == 0x222B || Code == 0x2211) && Op->Style == ssDefault && Op->OperatorBody == nullptr &&
      !Op->LimitsAboveBelow && !IsEmptyNode(Lower) && !IsEmptyNode(Upper)) {
    Selector = 21;
    Variation = 48;
  }
  // Stacked placement adds 64, except for a product, union or intersection without limits, which
  // stays at 0. A bare sum with stacked placement is therefore 16/64, while a bare product is 17/0
  // either way.
  const bool BareProduct = (Code == 0x220F || Code == 0x22C2 || Code == 0x22C3) && IsEmptyNode(Lower) &&
                           IsEmptyNode(Upper);
  if (Op->LimitsAboveBelow && !BareProduct) Variation += 64;
  return true;
}

// The operator whose scripts template carries an nkScripts node, or null.
const TMathNode* ScriptedOperator(const TMathNode* Node) {
  // Looks through UnwrapRow, so an operator wrapped in a row still counts as the base. A big
  // operator qualifies with either placement, but a function or named operator only with stacked
  // limits; with side limits its scripts are ordinary ones and take selectors 27 to 29.
  if (Node == nullptr || Node->Kind != nkScripts) return nullptr;
  const TMathNode* Base = UnwrapRow(Node->A);
  if (Base == nullptr) return nullptr;
  if (Base->Kind == nkBigOperator) return Base;
  if ((Base->Kind == nkFunction || Base->Kind == nkOperator) && Base->LimitsAboveBelow) return Base;
  return nullptr;
}

// Tests for null, not for emptiness: an empty but present slot still counts as a script. With both
// slots null the answer is 28. GetNodeTemplate uses these selectors with variation 0 for scripts
// and 1 for prescripts.
int32_t ScriptsSelector(const TMathNode* Node) {
  if (Node->B != nullptr && Node->C != nullptr) return 29;
  return Node->B != nullptr ? 27 : 28;
}

// Code of one interval delimiter. GetNodeTemplate puts the left side in the low four bits and the
// right side times 16 above them, so "[" with ")" gives 2 + 16 * 1 = 18. The default covers "]"
// and any other code.
int32_t IntervalSide(char16_t Code) {
  switch (Code) {
    case u'(': return 0;
    case u')': return 1;
    case u'[': return 2;
    default: return 3;
  }
}

}  // namespace

// The range checks on Selector guard the array index below, so callers may pass unchecked values.
// Any variation with bit 7 set is refused, even if its low bits are in the mask: 129 fails
// although 1 may be admitted.
bool IsTemplateAdmitted(int32_t Selector, int32_t Variation) {
  if (Variation < 0 || Variation > MaxVariation || (Variation & VariationContinuationBit) != 0) return false;
  if (Selector < 0 || Selector > MaxSelector) return false;
  return SelectorMasks()[static_cast<size_t>(Selector)].Has(Variation);
}

// Returns false when the node needs no template, which is different from needing one that is not
// admitted. Callers should read Selector and Variation only after true; a bare named operator
// returns false but leaves 23 and 0 in them. The result is not checked against the registry here.
bool GetNodeTemplate(const TMathNode* Node, int32_t& Selector, int32_t& Variation) {
  Selector = 0;
  Variation = 0;
  if (Node == nullptr) return false;
  switch (Node->Kind) {
    case nkBigOperator:
    case nkOperator:
      return OperatorTemplate(Node, nullptr, nullptr, Selector, Variation);
    case nkScripts:
      // B is the lower limit and C the upper one, and both are taken from the scripts node while
      // glyph, face and placement come from the operator. That is why an operator with limits has
      // to be judged through its scripts node.
      if (const TMathNode* Op = ScriptedOperator(Node)) return OperatorTemplate(Op, Node->B, Node->C, Selector, Variation);
      Selector = ScriptsSelector(Node);
      return true;
    case nkFraction:
      Selector = 11;
      // Bit 0 marks any style other than display, and Param supplies the rest. A fraction with
      // Param 6 gives 6 in display style and 7 in text style; a Param of 4 would give a variation
      // that the mask lacks.
      Variation = (Node->MathStyle != msDisplay ? 1 : 0) | Node->Param;
      return true;
    case nkRoot:
      Selector = 10;
      Variation = IsEmptyNode(Node->B) ? 0 : 1;
      return true;
    case nkFence:
      Selector = FenceTemplateSelector(Node->Code, Node->Code2);
      // Selector 9 encodes the shape of both sides, since its delimiters may differ. Other fences
      // record just which sides are present, 1 for left and 2 for right, so a fence with neither
      // side gives 0 and is refused.
      if (Selector == 9) {
        Variation = IntervalSide(Node->Code) + 16 * IntervalSide(Node->Code2);
      } else {
        Variation = (Node->Code != 0 ? 1 : 0) + (Node->Code2 != 0 ? 2 : 0);
      }
      return true;
    case nkAccent:
      // Param 100 marks a wide accent. Any other value is a character embellishment, which has no
      // template here and is validated by Reason instead.
      if (Node->Param != 100) return false;
      Selector = WideAccentSelector(Node->Text);
      if (Selector == 12 || Selector == 13) {
        const TMathNode* Inner = Node->A;
        // A bar directly inside an identical bar is reported as the double form: the outer of two
        // nested overlines gives 13/1 and the inner one 13/0. Style must match, and the inner
        // colour must be unset (-1) or equal. An intervening row prevents the match, as Inner is
        // taken without unwrapping.
        Variation = Inner != nullptr && Inner->Kind == nkAccent && Inner->Param == 100 && Inner->Text == Node->Text &&
                            Inner->MathStyle == Node->MathStyle && (Inner->Color == -1 || Inner->Color == Node->Color)
                        ? 1
                        : 0;
      } else if (Selector == 31) {
        // The variation is read from the spelling of the name: left 1, right 2, a leading "under"
        // 4, harpoon 8. So overleftrightarrow gives 3 and overrightharpoon gives 2 + 8 = 10.
        const std::u16string& Name = Node->Text;
        if (Name.find(u"left") != std::u16string::npos) Variation |= 1;
        if (Name.find(u"right") != std::u16string::npos) Variation |= 2;
        if (Name.rfind(u"under", 0) == 0) Variation |= 4;
        if (Name.find(u"harpoon") != std::u16string::npos) Variation |= 8;
      }
      return true;
    case nkOverUnder:
      Selector = 23;
      Variation = (IsEmptyNode(Node->B) ? 0 : 16) + (IsEmptyNode(Node->C) ? 0 : 32);
      return Variation != 0;
    case nkHorizontalBrace:
      Selector = Node->Code == 1 ? 25 : 24;
      Variation = Node->Param;
      return true;
    case nkBox:
      Selector = 37;
      Variation = Node->Param;
      return true;
    case nkStrike:
      Selector = 36;
      Variation = Node->Param;
      return true;
    case nkPreScripts:
      Selector = ScriptsSelector(Node);
      Variation = 1;
      return true;
    case nkArrow:
      Selector = 14;
      Variation = Node->Param;
      return true;
    case nkDirac:
      Selector = 30;
      Variation = Node->Param;
      return true;
    case nkLongDivision:
      Selector = 26;
      Variation = IsEmptyNode(Node->B) ? 0 : 1;
      return true;
    default:
      return false;
  }
}

bool IsSummationPrescriptBase(const TMathNode* Node) {
  // An operator whose limits are at the side still qualifies unless that placement was set
  // explicitly. The body may be null or empty.
  return Node != nullptr && Node->Kind == nkBigOperator && Node->Code == 0x2211 && Node->MathStyle == msText &&
         Node->Style == ssDefault && IsEmptyNode(Node->OperatorBody) &&
         !(Node->ExplicitLimitPlacement && !Node->LimitsAboveBelow);
}

// The base must sit at the same script level as the prescript's Style, both for the unwrapped node
// and for an operator found inside a scripts node. A symbol qualifies as a letter or digit in a
// face below ssSans, or as U+2009 in the default face.
bool IsAtomicPrescriptBase(const TMathNode* Node, TMathStyle Style) {
  Node = UnwrapRow(Node);
  if (Node == nullptr || ScriptLevel(Node->MathStyle) != ScriptLevel(Style)) return false;
  if (Node->Kind == nkSymbol) {
    const char16_t Ch = Node->Code;
    const bool Letter = (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || (Ch >= u'0' && Ch <= u'9') ||
                        (Ch >= 0x0391 && Ch <= 0x03C9);
    return (Node->Style < ssSans && Letter) || (Ch == 0x2009 && Node->Style == ssDefault);
  }
  const TMathNode* Op = Node->Kind == nkScripts ? UnwrapRow(Node->A) : Node;
  if (Op == nullptr || Op->Kind != nkBigOperator || !IsEmptyNode(Op->OperatorBody) || Op->Style != ssDefault ||
      ScriptLevel(Op->MathStyle) != ScriptLevel(Style))
    return false;
  switch (Op->Code) {
    case 0x220F: case 0x2210: case 0x2211: case 0x22C2: case 0x22C3: break;
    default: return false;
  }
  // The template is computed from Node, not Op, so that existing limits count. The range reaches
  // 21 because a sum with two side limits maps to 21/48. A bare sum with side placement gives 16/0
  // and fails the registry, while the stacked one gives 16/64 and passes.
  int32_t Selector = 0, Variation = 0;
  return GetNodeTemplate(Node, Selector, Variation) && Selector >= 16 && Selector <= 21 &&
         IsTemplateAdmitted(Selector, Variation);
}

// Covers a bare integral with stacked placement, 1 + 64 = 65 under selector 15, and a bare sum
// with side placement, 0 under selector 16. Asking the registry instead of returning a fixed
// answer keeps this in step with TemplateProfiles. Limits are not considered, so the answer holds
// for the operator on its own.
bool IsOperatorPlacementUnadmitted(const TMathNode* Node) {
  if (Node == nullptr || Node->Kind != nkBigOperator) return false;
  if (Node->Code == 0x222B && Node->LimitsAboveBelow) return !IsTemplateAdmitted(15, 65);
  if (Node->Code == 0x2211 && !Node->LimitsAboveBelow) return !IsTemplateAdmitted(16, 0);
  return false;
}

namespace {

// Item, a text, continues Previous in the same colour, face and script level.
bool IsMergeableText(const TMathNode* Previous, const TMathNode* Item) {
  // Both pointers are dereferenced unchecked. FlattenRow meets this, since it compares an item
  // with a predecessor already found to be non-null.
  return Previous->Kind == nkText && Previous->Color == Item->Color && Previous->Style == Item->Style &&
         ScriptLevel(Previous->MathStyle) == ScriptLevel(Item->MathStyle);
}

}  // namespace

// Edits Row in place: nested rows are spliced in, null entries dropped and matching neighbour
// texts joined. The length limit is tested when two texts are joined, not for a single long text.
// If a step or the limit throws, Row keeps its old list, but nodes may already carry merged text
// or inherited colours.
void FlattenRow(TMathNode* Row, int32_t MaxOutputChars, const char16_t* LengthMessage,
                const std::function<void()>& CountStep) {
  // One pass into a new list, so that long rows cost linear time: the
  // entries still to examine wait on a stack, the next one last, and a nested
  // row puts its items there in its place.
  // Most rows are flat already: no empty entry, no nested row, no two texts
  // that would merge. Those keep their list; only the steps are counted.
  bool Flat = true;
  for (size_t I = 0; I < Row->Items.size() && Flat; ++I) {
    const TMathNode* Item = Row->Items[I];
    Flat = Item != nullptr && Item->Kind != nkRow &&
           !(Item->Kind == nkText && I > 0 && IsMergeableText(Row->Items[I - 1], Item));
  }
  if (Flat) {
    // CountStep may throw, so flat rows have to be charged too or they would escape the caller's
    // work limit.
    for (size_t I = 0; I < Row->Items.size(); ++I) CountStep();
    return;
  }
  std::vector<TMathNode*> Kept;
  Kept.reserve(Row->Items.size());
  // Reversed so that the first item is at the back, where it is popped first. Output order depends
  // on this and on the matching reverse loop for nested rows.
  std::vector<TMathNode*> Pending(Row->Items.rbegin(), Row->Items.rend());
  while (!Pending.empty()) {
    TMathNode* Item = Pending.back();
    Pending.pop_back();
    CountStep();
    if (Item == nullptr) continue;
    if (Item->Kind == nkRow) {
      for (auto It = Item->Items.rbegin(); It != Item->Items.rend(); ++It) {
        CountStep();
        // A nested row disappears, so its colour has to move to children that have none. As this
        // happens before a child is pushed, it passes through several levels of nested rows. Row's
        // own colour stays on Row, which survives.
        if (*It != nullptr && (*It)->Color == -1 && Item->Color != -1) (*It)->Color = Item->Color;
        Pending.push_back(*It);
      }
      continue;
    }
    if (Item->Kind == nkText && !Kept.empty()) {
      TMathNode* Previous = Kept.back();
      if (IsMergeableText(Previous, Item)) {
        // The sizes are widened before they are added, so the sum cannot wrap and slip under the
        // limit.
        if (static_cast<int64_t>(Previous->Text.size()) + static_cast<int64_t>(Item->Text.size()) > MaxOutputChars)
          throw ELatexMTEFError(meResourceLimit, LengthMessage, 0, -1);
        Previous->Text += Item->Text;
        continue;
      }
    }
    Kept.push_back(Item);
  }
  Row->Items = std::move(Kept);
}

// ---- the admission pass ----

namespace {

const std::u16string& NoReason() {
  static const std::u16string Empty;
  return Empty;
}

// One admission pass over a tree: its step budget and the literal fallback.
class TAdmission {
 public:
  // Allows eight steps per permitted node, so a limit of 1000 nodes gives 8000 steps. For very
  // large limits the budget saturates at the maximum instead of overflowing in the multiplication.
  TAdmission(TMathContext& AContext) : FContext(AContext) {
    const int64_t Nodes = AContext.Limits().MaxNodes;
    FLimit = Nodes > std::numeric_limits<int64_t>::max() / 8 ? std::numeric_limits<int64_t>::max() : Nodes * 8;
  }

  TMathNode* Visit(TMathNode* Node, const TMathNode* Owner);

 private:
  // Visiting and flattening draw on the same counter, because Flatten passes this method as its
  // step callback. Exactly FLimit steps succeed; the next one throws.
  void Step() {
    if (FSteps >= FLimit) throw ELatexMTEFError(meResourceLimit, u"Capability traversal work limit exceeded", 0, -1);
    ++FSteps;
  }
  // An empty result means the node is kept; any other text triggers the fallback and goes into its
  // diagnostic.
  std::u16string Reason(const TMathNode* Node);
  TMathNode* LiteralFallback(TMathNode* Node, const std::u16string& Reason);
  void Flatten(TMathNode* Row) {
    FlattenRow(Row, FContext.Limits().MaxOutputChars, u"Capability TEXT length exceeded", [this] { Step(); });
  }

  // Pieces of a fallback row.
  void Command(std::u16string Name);
  void Text(const std::u16string& Value);
  // Appends the original node, not a copy, to the row under construction, so FRow must be set. The
  // children were already admitted by Visit and need no second pass.
  void Subtree(TMathNode* Node) {
    if (Node != nullptr) FRow->Items.push_back(Node);
  }
  // A null Node still writes the empty pair of braces, which keeps the argument positions of a
  // command intact.
  void Braced(TMathNode* Node) {
    Text(u"{");
    Subtree(Node);
    Text(u"}");
  }
  void Bracketed(TMathNode* Node) {
    Text(u"[");
    Subtree(Node);
    Text(u"]");
  }
  // Writes nothing for a null node. For a name B the pieces read " [B: {", the subtree and "}]".
  void Labelled(const std::u16string& Name, TMathNode* Node) {
    if (Node == nullptr) return;
    Text(u" [" + Name + u": ");
    Braced(Node);
    Text(u"]");
  }
  void OperatorHead(const TMathNode* Op);
  void Delimiter(char16_t Code);
  void Matrix(TMathNode* Node);
  static std::u16string HexMarker(const char16_t* Prefix, char16_t Code);

  TMathContext& FContext;
  int64_t FSteps = 0;
  int64_t FLimit = 0;
  TMathNode* FRow = nullptr;    // the fallback row being built
  TMathStyle FStyle = msDisplay;  // the style of the pieces being built
};

// Works from the leaves upward: each child is replaced by its admitted form before its parent is
// judged. The parent thus sees a fallback row where a refused child stood, and may itself be
// refused because of it. The returned pointer can differ from Node and has to be stored back.
TMathNode* TAdmission::Visit(TMathNode* Node, const TMathNode* Owner) {
  if (Node == nullptr) return nullptr;
  Step();
  TMathLevelGuard Level(FContext);
  // Has to be found before A is visited, since that visit may change the base. The operator is
  // passed down as Owner so that it can be recognised when the walk reaches it, even inside a
  // wrapping row.
  const TMathNode* Scripted = ScriptedOperator(Node);
  // Most slots are empty; skipping them here saves a call each.
  if (Node->OperatorBody != nullptr) Node->OperatorBody = Visit(Node->OperatorBody, nullptr);
  if (Node->A != nullptr) Node->A = Visit(Node->A, Scripted != nullptr ? Scripted : Owner);
  if (Node->B != nullptr) Node->B = Visit(Node->B, nullptr);
  if (Node->C != nullptr) Node->C = Visit(Node->C, nullptr);
  for (TMathNode*& Item : Node->Items)
    if (Item != nullptr) Item = Visit(Item, Owner);
  // The owned operator skips its own check, as the scripts node judges it together with its
  // limits. A sum alone with side placement would be 16/0 and refused, yet with two limits it is
  // 21/48 and kept. Its children have already been visited at this point.
  if (Node == Owner) return Node;
  const std::u16string Why = Reason(Node);
  if (!Why.empty()) return LiteralFallback(Node, Why);
  // Done after the children, so that fallback rows created below are spliced into this row.
  if (Node->Kind == nkRow) Flatten(Node);
  return Node;
}

std::u16string TAdmission::Reason(const TMathNode* Node) {
  // A node for which GetNodeTemplate returns false passes. For a widetilde accent the message
  // reads "Unregistered TMPL 32/0".
  const auto TemplateCheck = [Node]() -> std::u16string {
    int32_t Selector = 0, Variation = 0;
    if (GetNodeTemplate(Node, Selector, Variation) && !IsTemplateAdmitted(Selector, Variation))
      return u"Unregistered TMPL " + DecimalText(Selector) + u"/" + DecimalText(Variation);
    return NoReason();
  };
  switch (Node->Kind) {
    case nkRow: case nkSymbol: case nkText: case nkFunction: case nkFraction: case nkRoot: case nkFence:
    case nkOverUnder: case nkBox: case nkStrike: case nkOperator: case nkLongDivision:
      return TemplateCheck();
    case nkBigOperator:
      // Needed before the template check, because OperatorTemplate gives any unknown glyph
      // selector 21 or 22 and could make it look admitted.
      if (!IsRegisteredBigOperator(Node->Code)) return u"Unregistered large operator glyph";
      return TemplateCheck();
    case nkScripts: {
      if (const TMathNode* Op = ScriptedOperator(Node)) {
        if (Op->Kind == nkBigOperator && !IsRegisteredBigOperator(Op->Code)) return u"Unregistered large operator glyph";
        return TemplateCheck();
      }
      // Children are admitted first, so a base that was refused is now a row of text pieces, and a
      // script cannot attach to it. One refused base can therefore turn its scripts into a literal
      // as well.
      const TMathNode* Base = UnwrapRow(Node->A);
      if (Base == nullptr || Base->Kind == nkRow || Base->Kind == nkText || Base->Kind == nkScripts)
        return u"Script base became non-atomic during capability fallback";
      return TemplateCheck();
    }
    case nkMatrix: {
      // The product is taken in 64 bits because it is computed before the dimensions are checked.
      // Param 1 to 3 selects the alignment that Matrix writes as l, c or r.
      const int64_t Cells = int64_t{Node->Rows} * int64_t{Node->Cols};
      if (Node->Rows < 1 || Node->Rows > 255 || Node->Cols < 1 || Node->Cols > 255 ||
          static_cast<int64_t>(Node->Items.size()) != Cells || Node->Param < 1 || Node->Param > 3)
        return u"MATRIX dimensions, cell count or alignment";
      // N rows have N + 1 rule positions, counting both outer edges. A shorter list is accepted.
      // The rule values that follow must be below 4, the number of line kinds that Matrix can
      // write.
      if (static_cast<int64_t>(Node->RowRules.size()) > int64_t{Node->Rows} + 1 ||
          static_cast<int64_t>(Node->ColRules.size()) > int64_t{Node->Cols} + 1)
        return u"MATRIX partition count";
      for (const char16_t Rule : Node->RowRules)
        if (Rule >= 4) return u"MATRIX row partition";
      for (const char16_t Rule : Node->ColRules)
        if (Rule >= 4) return u"MATRIX column partition";
      return TemplateCheck();
    }
    case nkPile:
      if (Node->Items.empty()) return u"PILE without content lines";
      return TemplateCheck();
    case nkAccent: {
      if (Node->Param == 100) {
        if (!IsAdmittedWideAccentName(Node->Text)) return u"Unregistered wide accent name";
        return TemplateCheck();
      }
      if (Node->Param < 2 || Node->Param > 37) return u"Unregistered EMBELL code";
      // Walks through stacked character accents down to the symbol that carries them. A wide
      // accent ends the walk and, not being a symbol, is refused as a base.
      const TMathNode* Base = Node->A;
      while (Base != nullptr && Base->Kind == nkAccent && Base->Param != 100) Base = Base->A;
      if (Base == nullptr || Base->Kind != nkSymbol) return u"EMBELL requires a character base";
      // Colours conflict only if both are set; a negative colour on either side is compatible with
      // anything. The script level must match in every case.
      if (ScriptLevel(Base->MathStyle) != ScriptLevel(Node->MathStyle) ||
          (Base->Color >= 0 && Node->Color >= 0 && Base->Color != Node->Color))
        return u"EMBELL character state differs from its owner";
      return TemplateCheck();
    }
    case nkHorizontalBrace:
      if (Node->Code >= 2 || Node->Param >= 2) return u"Unregistered horizontal brace profile";
      return TemplateCheck();
    case nkGroup:
      if (Node->Span == 0) return u"Unnormalized invisible group";
      return TemplateCheck();
    case nkPreScripts:
      if (!IsAtomicPrescriptBase(Node->A, Node->MathStyle) || (IsEmptyNode(Node->B) && IsEmptyNode(Node->C)))
        return u"Prescript requires an atomic following base and at least one index";
      return TemplateCheck();
    case nkArrow: {
      // Bits 4 and 8 of Param say which annotations exist and are masked out before the comparison
      // with the arrow's own variation: 13 = 8 + 4 + 1 leaves 1.
      int32_t Expected = 0;
      if (!ArrowTemplateVariation(Node->Code, Expected) || Expected != (Node->Param & ~12))
        return u"Unregistered arrow glyph profile";
      const bool Upper = (Node->Param & 4) != 0, Lower = (Node->Param & 8) != 0;
      // With one annotation bit set, the content is in A whichever side it belongs to, so B may be
      // filled only when both bits are set. Content in a slot without its bit would have no place
      // in the template.
      if (!IsEmptyNode(Node->B) && !(Upper && Lower)) return u"Arrow has an unused second annotation";
      if (!IsEmptyNode(Node->A) && !Upper && !Lower) return u"Arrow has an unused annotation";
      return TemplateCheck();
    }
    case nkDirac:
      // Bit 1 enables slot A and bit 2 slot B. An enabled slot may be empty, but content in a slot
      // that is not enabled is refused.
      if (Node->Param < 1 || Node->Param > 3 || (!IsEmptyNode(Node->A) && (Node->Param & 1) == 0) ||
          (!IsEmptyNode(Node->B) && (Node->Param & 2) == 0))
        return u"Unregistered Dirac slot profile";
      return TemplateCheck();
  }
  // The switch has no default, so a node kind without a case ends here. A new kind needs a case in
  // Reason, and one in LiteralFallback if it can be refused.
  throw ELatexMTEFError(meInvariant, u"Unknown mathematical capability node kind", 0, -1);
}

// Writes four hexadecimal digits, highest first, and the closing bracket; the prefix must supply
// the opening one. With the prefix "[U+" the code 0x222B becomes "[U+222B]".
std::u16string TAdmission::HexMarker(const char16_t* Prefix, char16_t Code) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Hex;
  for (int Shift = 12; Shift >= 0; Shift -= 4) Hex.push_back(Digits[(Code >> Shift) & 0xF]);
  return std::u16string(Prefix) + Hex + u"]";
}

// Adds a missing backslash, then insists that the name is a literal command run, so a bad name is
// reported as an invariant error and not written. Adjacent commands in the same style share their
// colour and are joined by FlattenRow, as with the two hline commands of a double rule.
void TAdmission::Command(std::u16string Name) {
  if (Name.empty() || Name[0] != u'\\') Name.insert(Name.begin(), u'\\');
  if (!IsLiteralCommandRun(Name)) throw ELatexMTEFError(meInvariant, u"Invalid capability diagnostic command", 0, -1);
  TMathNode* Node = FContext.NewNode(nkText, FStyle);
  Node->Text = Name;
  Node->Color = DiagnosticRed;
  FRow->Items.push_back(Node);
}

void TAdmission::Text(const std::u16string& Value) {
  if (Value.empty()) return;
  TMathNode* Node = FContext.NewNode(nkText, FStyle);
  Node->Text = Value;
  Node->Color = ColorBlack;
  FRow->Items.push_back(Node);
}

// Writes the head in the operator's own style and then returns to the style of the surrounding
// pieces. The name comes from Text, then from the glyph code, and failing both the code is shown
// in hex inside mathop. Placement is spelled out in either case. For nkOperator this also writes
// A, so callers must not write it again.
void TAdmission::OperatorHead(const TMathNode* Op) {
  const TMathStyle Saved = FStyle;
  FStyle = Op->MathStyle;
  switch (Op->Kind) {
    case nkFunction:
      Command(u"operatorname");
      Text(u"{" + Op->Text + u"}");
      break;
    case nkBigOperator: {
      std::u16string Name = Op->Text.empty() ? BigOperatorCodeToName(Op->Code) : Op->Text;
      if (Name.empty()) {
        Command(u"mathop");
        Text(HexMarker(u"{[U+", Op->Code) + u"}");
      } else {
        Command(Name);
      }
      break;
    }
    case nkOperator:
      Command(u"mathop");
      Braced(Op->A);
      break;
    default:
      FStyle = Saved;
      throw ELatexMTEFError(meInvariant, u"Invalid capability operator owner", 0, -1);
  }
  Command(Op->LimitsAboveBelow ? u"limits" : u"nolimits");
  FStyle = Saved;
}

void TAdmission::Delimiter(char16_t Code) {
  switch (Code) {
    case 0: case u'(': case u')': case u'/': case u'[': case u'\\': case u']': case u'{': case u'|': case u'}':
    case 0x2016: case 0x2191: case 0x2193: case 0x2195: case 0x21D1: case 0x21D3: case 0x21D5:
    case 0x2308: case 0x2309: case 0x230A: case 0x230B: case 0x27E6: case 0x27E7: case 0x27E8: case 0x27E9:
      Text(DelimiterToLatex(Code));
      return;
    default:
      Text(HexMarker(u"[U+", Code));
  }
}

// Also runs for matrices that Reason refused, so dimensions, alignment and rule values cannot be
// taken as valid. Each is checked again before it is used as an index, and an invalid alignment
// appears as "?".
void TAdmission::Matrix(TMathNode* Node) {
  Command(u"begin");
  Text(u"{array}{");
  static constexpr const char16_t* ColumnRules[] = {u"", u"|", u":", u"||"};
  static constexpr const char16_t* Alignments[] = {u"?", u"l", u"c", u"r"};
  const auto ColumnRule = [&](int32_t Position) {
    if (Position < static_cast<int32_t>(Node->ColRules.size()) && Node->ColRules[static_cast<size_t>(Position)] < 4)
      Text(ColumnRules[Node->ColRules[static_cast<size_t>(Position)]]);
  };
  if (Node->Cols >= 1 && Node->Cols <= 255) {
    for (int32_t I = 0; I < Node->Cols; ++I) {
      ColumnRule(I);
      Text(Alignments[Node->Param >= 1 && Node->Param <= 3 ? Node->Param : 0]);
    }
    // The rule after the last column: Cols columns have Cols + 1 positions, and the loop writes
    // the one before each column.
    ColumnRule(Node->Cols);
  }
  Text(u"}");
  if (!Node->MatrixCenterLine) Text(u"\\def\\QuorvaneMatrixValign{4}");
  const auto RowRule = [&](int32_t Position) {
    if (Position >= static_cast<int32_t>(Node->RowRules.size())) return;
    switch (Node->RowRules[static_cast<size_t>(Position)]) {
      case 1: Command(u"hline"); break;
      case 2: Command(u"hdashline"); break;
      case 3:
        Command(u"hline");
        Command(u"hline");
        break;
      default: break;
    }
  };
  // A matrix refused for its rules or alignment may still have a sound grid, which is then written
  // row by row. Otherwise the stated dimensions are shown and the items follow in one run, so no
  // content is lost.
  const bool Regular = Node->Rows >= 1 && Node->Rows <= 255 && Node->Cols >= 1 && Node->Cols <= 255 &&
                       static_cast<int64_t>(Node->Items.size()) == int64_t{Node->Rows} * Node->Cols;
  if (Regular) {
    for (int32_t R = 0; R < Node->Rows; ++R) {
      if (R > 0) Text(u"\\\\");
      RowRule(R);
      for (int32_t C = 0; C < Node->Cols; ++C) {
        if (C > 0) Text(u"&");
        Braced(Node->Items[static_cast<size_t>(R * Node->Cols + C)]);
      }
    }
    // The bottom rule needs a row separator in front of it, which is written only if that position
    // exists and is not zero.
    if (Node->Rows < static_cast<int32_t>(Node->RowRules.size()) && Node->RowRules[static_cast<size_t>(Node->Rows)] != 0) {
      Text(u"\\\\");
      RowRule(Node->Rows);
    }
  } else {
    Text(u"[rows=" + DecimalText(Node->Rows) + u", cols=" + DecimalText(Node->Cols) + u"]");
    for (size_t I = 0; I < Node->Items.size(); ++I) {
      if (I > 0) Text(u"&");
      Braced(Node->Items[I]);
    }
  }
  Command(u"end");
  Text(u"{array}");
}

// Rebuilds a refused node as a row of red command text, black punctuation and the already admitted
// subtrees. The Wrote flags record which slots a case has dealt with; the rest are appended with
// labels at the end, so a new case must set its flags correctly or an argument will be lost or
// appear twice.
TMathNode* TAdmission::LiteralFallback(TMathNode* Node, const std::u16string& Reason) {
  FContext.Diagnose(mdLoss, u"compatibility.literal-template", Reason,
                    u"Kept the command as red TEXT and every original argument as separately delimited content",
                    u"Unregistered template layout and exact attachment geometry", 0, -1);
  // The row and style are members shared by the piece builders, so they are saved here and put
  // back on the normal exit and before the throw for an unsupported kind.
  TMathNode* const SavedRow = FRow;
  const TMathStyle SavedStyle = FStyle;
  FStyle = Node->MathStyle;
  FRow = FContext.NewNode(nkRow, FStyle);
  FRow->Color = ColorBlack;
  bool WroteA = false, WroteB = false, WroteC = false, WroteBody = false, WroteItems = false;
  switch (Node->Kind) {
    case nkFunction:
    case nkBigOperator:
    case nkOperator:
      OperatorHead(Node);
      if (Node->OperatorBody != nullptr) Braced(Node->OperatorBody);
      WroteBody = true;
      // OperatorHead has already placed A for nkOperator. For the other two kinds A stays unmarked
      // and, if present, gets a label below.
      WroteA = Node->Kind == nkOperator;
      break;
    case nkFraction:
      Command(Node->Param == 2   ? u"sfrac"
              : Node->Param == 6 ? u"nicefrac"
              : Node->MathStyle == msDisplay ? u"dfrac"
              : Node->MathStyle == msText    ? u"tfrac"
                                             : u"frac");
      Braced(Node->A);
      Braced(Node->B);
      WroteA = WroteB = true;
      break;
    case nkRoot:
      Command(u"sqrt");
      if (Node->B != nullptr) Bracketed(Node->B);
      Braced(Node->A);
      WroteA = WroteB = true;
      break;
    case nkScripts:
      // The cast only undoes the const of ScriptedOperator's result, which points into this
      // mutable tree. The operator's subtrees are then linked into the new row.
      if (TMathNode* Op = const_cast<TMathNode*>(ScriptedOperator(Node))) {
        OperatorHead(Op);
        if (Node->B != nullptr) {
          Text(u"_");
          Braced(Node->B);
        }
        if (Node->C != nullptr) {
          Text(u"^");
          Braced(Node->C);
        }
        if (Op->OperatorBody != nullptr) Braced(Op->OperatorBody);
        // The operator node itself does not enter the row, so its remaining slots have to be
        // written out here; the labels at the end of the method cover just Node's own slots. A is
        // skipped for nkOperator because OperatorHead wrote it.
        if (Op->Kind != nkOperator) Labelled(u"operator A", Op->A);
        Labelled(u"operator B", Op->B);
        Labelled(u"operator C", Op->C);
        for (TMathNode* Item : Op->Items) Labelled(u"operator item", Item);
      } else {
        Braced(Node->A);
        if (Node->B != nullptr) {
          Command(u"sb");
          Braced(Node->B);
        }
        if (Node->C != nullptr) {
          Command(u"sp");
          Braced(Node->C);
        }
      }
      WroteA = WroteB = WroteC = true;
      break;
    case nkFence:
      Command(u"left");
      Delimiter(Node->Code);
      Subtree(Node->A);
      Command(u"right");
      Delimiter(Node->Code2);
      WroteA = true;
      break;
    case nkMatrix:
      Matrix(Node);
      WroteItems = true;
      break;
    case nkPile: {
      const bool Gathered = Node->MathStyle == msDisplay || Node->MathStyle == msText;
      if (Gathered) {
        Command(u"begin");
        Text(u"{gathered}");
      } else {
        Command(u"substack");
      }
      Text(u"{");
      for (size_t I = 0; I < Node->Items.size(); ++I) {
        if (I > 0) Text(u"\\\\");
        Braced(Node->Items[I]);
      }
      Text(u"}");
      if (Gathered) {
        Command(u"end");
        Text(u"{gathered}");
      }
      WroteItems = true;
      break;
    }
    case nkAccent: {
      struct TAccentName { int32_t Code; const char16_t* Name; };
      static constexpr TAccentName Names[] = {{2, u"dot"},   {3, u"ddot"}, {4, u"dddot"}, {24, u"ddddot"}, {8, u"tilde"},
                                              {9, u"hat"},   {10, u"not"}, {11, u"vec"},  {17, u"bar"}};
      std::u16string Name;
      if (Node->Param == 100) {
        Name = Node->Text;
      } else {
        for (const TAccentName& N : Names)
          if (N.Code == Node->Param) Name = N.Name;
      }
      if (!Name.empty() && IsLiteralCommandRun(u"\\" + Name)) {
        Command(Name);
      } else {
        // Reached when no plain command name fits. Codes below 25 are written as marks above the
        // base and the rest as marks below. If the code has no embellishment command either, its
        // number is shown after EMBELL.
        Command(Node->Param < 25 ? u"accentset" : u"underaccent");
        std::u16string Embellishment = EmbellishmentCommand(Node->Param);
        if (Embellishment.empty()) Embellishment = u"EMBELL " + DecimalText(Node->Param);
        Text(u"{" + Embellishment + u"}");
      }
      Braced(Node->A);
      WroteA = true;
      break;
    }
    case nkOverUnder:
      if (Node->C != nullptr) {
        Command(u"overset");
        Braced(Node->C);
        Text(u"{");
      }
      if (Node->B != nullptr) {
        Command(u"underset");
        Braced(Node->B);
        Text(u"{");
      }
      Subtree(Node->A);
      if (Node->B != nullptr) Text(u"}");
      if (Node->C != nullptr) Text(u"}");
      WroteA = WroteB = WroteC = true;
      break;
    case nkHorizontalBrace:
      Command(std::u16string(Node->Param == 1 ? u"over" : u"under") + (Node->Code == 1 ? u"bracket" : u"brace"));
      Braced(Node->A);
      if (Node->B != nullptr) {
        Text(Node->Param == 1 ? u"^" : u"_");
        Braced(Node->B);
      }
      WroteA = WroteB = true;
      break;
    case nkGroup:
      Command(u"begingroup");
      Braced(Node->A);
      Command(u"endgroup");
      WroteA = true;
      break;
    case nkBox:
    case nkStrike: {
      const char16_t* Direct = nullptr;
      if (Node->Kind == nkBox && Node->Param == 30) Direct = u"boxed";
      if (Node->Kind == nkStrike && Node->Param == 2) Direct = u"cancel";
      if (Node->Kind == nkStrike && Node->Param == 4) Direct = u"bcancel";
      if (Node->Kind == nkStrike && Node->Param == 6) Direct = u"xcancel";
      if (Direct != nullptr) {
        Command(Direct);
      } else {
        const std::u16string Notation = EnclosureNotation(Node->Kind, Node->Param);
        Command(u"enclose");
        Text(u"{" + (Notation.empty() ? u"variation=" + DecimalText(Node->Param) : Notation) + u"}");
      }
      Braced(Node->A);
      WroteA = true;
      break;
    }
    case nkPreScripts:
      Command(u"prescript");
      // The upper index comes first, then the lower one, then the base. Empty braces stand in for
      // a null slot so that the order stays readable.
      Braced(Node->C);
      Braced(Node->B);
      Braced(Node->A);
      WroteA = WroteB = WroteC = true;
      break;
    case nkArrow: {
      const std::u16string Name = ExtensibleArrowName(Node->Code);
      if (Name.empty()) {
        Command(u"xrightarrow");
        Text(HexMarker(u"[unmapped U+", Node->Code));
      } else {
        Command(Name);
      }
      const bool Upper = (Node->Param & 4) != 0, Lower = (Node->Param & 8) != 0;
      // With both bits set, A is the upper annotation and B the lower one. With a single lower
      // annotation it is A that goes into the brackets, and empty braces follow for the unused
      // upper argument.
      if (Upper && Lower) {
        Bracketed(Node->B);
        Braced(Node->A);
      } else {
        if (Lower) {
          Bracketed(Node->A);
          Braced(nullptr);
        } else {
          Braced(Node->A);
        }
        // The second annotation has no slot of its own here; it stays visible.
        Labelled(u"second annotation", Node->B);
      }
      WroteA = WroteB = true;
      break;
    }
    case nkDirac:
      // In the single forms the opposite slot is left unmarked, so content that caused the refusal
      // still appears with a label. Any other Param writes both slots.
      if (Node->Param == 1) {
        Command(u"bra");
        Braced(Node->A);
        WroteA = true;
      } else if (Node->Param == 2) {
        Command(u"ket");
        Braced(Node->B);
        WroteB = true;
      } else {
        Command(u"braket");
        Text(u"{");
        Subtree(Node->A);
        Text(u"|");
        Subtree(Node->B);
        Text(u"}");
        WroteA = WroteB = true;
      }
      break;
    case nkLongDivision:
      if (Node->B != nullptr) {
        Command(u"overset");
        Braced(Node->B);
        Text(u"{");
      }
      Command(u"enclose");
      Text(u"{longdiv}");
      Braced(Node->A);
      if (Node->B != nullptr) Text(u"}");
      WroteA = WroteB = true;
      break;
    default:
      FRow = SavedRow;
      FStyle = SavedStyle;
      throw ELatexMTEFError(meInvariant, u"Unsupported capability fallback node", 0, -1);
  }
  if (!WroteA) Labelled(u"A", Node->A);
  if (!WroteB) Labelled(u"B", Node->B);
  if (!WroteC) Labelled(u"C", Node->C);
  if (!WroteBody) Labelled(u"MAIN", Node->OperatorBody);
  if (!WroteItems)
    for (TMathNode* Item : Node->Items) Labelled(u"item", Item);
  // The finished row is flattened so that adjacent pieces of the same colour and style become one
  // text and row arguments are spliced in. These steps count against the budget, and an overlong
  // joined text throws.
  TMathNode* Result = FRow;
  FRow = SavedRow;
  FStyle = SavedStyle;
  Flatten(Result);
  return Result;
}

}  // namespace

// The root itself may be replaced, so the caller must go on with the returned pointer. Each call
// starts with a fresh step budget, and a null tree comes back as null.
TMathNode* TMathContext::AdmitTemplateProfiles(TMathNode* N) {
  TAdmission Pass(*this);
  return Pass.Visit(N, nullptr);
}
