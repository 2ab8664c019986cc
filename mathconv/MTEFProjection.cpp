// Structural reading of a TMPL record that the exact reading refused: every
// subobject that reads on its own is kept, the first slots fill the simplest
// node the selector suggests, and whatever is left over is attached visibly.
#include <algorithm>
#include <utility>

#include "mathconv/MTEFReader.h"
#include "mathconv/SymbolTables.h"

namespace {

// The delimiters of the fence selectors 0..8.
struct TFencePair {
  char16_t Left;
  char16_t Right;
};

constexpr TFencePair FencePairs[9] = {
    {0x27E8, 0x27E9},
    {u'(', u')'},
    {u'{', u'}'},
    {u'[', u']'},
    {u'|', u'|'},
    {0x2016, 0x2016},
    {0x230A, 0x230B},
    {0x2308, 0x2309},
    {0x27E6, 0x27E7},
};

// The glyph of the large-operator selectors 15..22 (0: none of its own).
constexpr char16_t OperatorGlyphs[8] = {0x222B, 0x2211, 0x220F, 0x2210, 0x22C3, 0x22C2, 0, 0};

}  // namespace

// Holds the state of one TMPL record and is meant for a single Read, since nothing is reset. Read
// collects the children, Build picks a node and notes how many slots and glyphs it took, and
// AppendExtra attaches the rest.
class TMTEFReader::TProjection {
 public:
  explicit TProjection(TMTEFReader& AReader) : R(AReader) {}
  TMathNode* Read(TMathStyle OuterStyle, const std::u16string& Reason);

 private:
  TMathNode* Slot(size_t Index) const { return Index < Slots.size() ? Slots[Index] : nullptr; }
  // Needed beside Slot, whose null may mean either that there is no such slot or that the slot was
  // read as null.
  bool HasSlot(size_t Index) const { return Index < Slots.size(); }
  TMathNode* Build();
  TMathNode* BuildLargeOperator();
  void AppendExtra(TMathNode* N, TMathNode* Node, const char16_t* Label);

  TMTEFReader& R;
  int32_t Selector = 0;
  int32_t Variation = 0;
  TMathStyle Style = msDisplay;
  std::vector<TMathNode*> Slots;
  std::vector<TMathNode*> Objects;
  // Runs parallel to Objects: Tags[I] is the record tag of Objects[I], so both must grow together.
  std::vector<uint8_t> Tags;
  std::vector<TMathNode*> All;
  // Set by Build: slots from this index on are left over. GlyphsUsed likewise covers the leading
  // objects that Build has already expressed as delimiters or operators.
  size_t SlotsUsed = 0;
  size_t GlyphsUsed = 0;
  bool ObjectIsOperator = false;  // the first object became the operator's content
  TMathNode* Container = nullptr;
};

TMathNode* TMTEFReader::TProjection::Read(TMathStyle OuterStyle, const std::u16string& Reason) {
  // Holds one nesting level while the record and its children are read, so that nested templates
  // count towards the depth limit.
  TMathLevelGuard Level(R);
  // The template-specific options play no part here.
  const TTemplateHeader Header = R.ReadTemplateHeader(u"Expected TMPL for structural recovery");
  const int32_t Start = Header.Start;
  // Kept because colour records among the children may change the current colour; the finished
  // node gets the one that was in force at the start.
  const int32_t StartColor = Header.StartColor;
  Selector = Header.Selector;
  Variation = Header.Variation;
  Style = R.ContainerStyle(OuterStyle);

  for (bool Done = false; !Done;) {
    // Definitions may stand between the children, so they are consumed before the next tag is
    // looked at.
    R.ReadDefinitions();
    const uint8_t Tag = R.PeekByte();
    TMathNode* Node = nullptr;
    bool StartsFunction = false;
    switch (Tag) {
      case tagLine:
        Node = R.ReadSlot(Style);
        // Pushed even when null, so that the later slots keep their index; All leaves null nodes
        // out.
        Slots.push_back(Node);
        break;
      case tagChar: Node = R.ReadCharRecord(Style, StartsFunction, false); break;
      case tagTmpl: Node = R.RecoverTemplate(Style); break;
      case tagPile: Node = R.ReadPile(Style); break;
      case tagMatrix: Node = R.ReadMatrix(Style); break;
      case tagRuler: R.ReadRuler(); break;
      case tagEnd:
        R.ReadByte();
        R.CountRecord();
        Done = true;
        break;
      // An unknown record has no known length, so there is no way to find the next one and the
      // reading has to fail.
      default: R.Fail(u"Unknown child record layout during template recovery", meInvalidMTEF);
    }
    if (Tag == tagChar || Tag == tagTmpl || Tag == tagPile || Tag == tagMatrix) {
      Objects.push_back(Node);
      Tags.push_back(Tag);
    }
    if (Node != nullptr) All.push_back(Node);
  }

  R.Report(dgTemplateProjection,
           u"Template " + DecimalText(Selector) + u", variation " + DecimalText(Variation) + u": " + Reason, Start);

  TMathNode* N = Build();
  TMathNode* Result;
  if (N == nullptr) {
    // No structure to fit: every readable part as a line of a labelled pile.
    Result = R.NewNode(nkPile, Style);
    Result->Cols = 1;
    Result->Param = 2;
    // The extra one is the label line that precedes the parts.
    if (All.size() + 1 > static_cast<size_t>(MaxMTEFPileLines)) R.Fail(u"Too many pile rows", meResourceLimit);
    Result->Items.push_back(R.NewText(u"[?template " + DecimalText(Selector) + u"]", Style));
    Result->Items.insert(Result->Items.end(), All.begin(), All.end());
    Result->Rows = static_cast<int32_t>(Result->Items.size());
  } else {
    for (size_t I = SlotsUsed; I < Slots.size(); ++I) AppendExtra(N, Slots[I], u"extra slot");
    for (size_t I = 0; I < Objects.size(); ++I) {
      TMathNode* Object = Objects[I];
      // Such an object is already drawn by the node, so adding it would show it twice. For a fence
      // with two delimiters the first two symbol characters are dropped and a third object is
      // attached; a child of another kind is kept even among the first two.
      const bool Glyph = I < GlyphsUsed && Tags[I] == tagChar && Object != nullptr &&
                         (Object->Kind == nkSymbol || Object->Kind == nkBigOperator);
      if (Glyph || (I == 0 && ObjectIsOperator)) continue;
      AppendExtra(N, Object, u"extra object");
    }
    Result = Container != nullptr ? Container : N;
  }
  Result->Color = StartColor;
  return Result;
}

void TMTEFReader::TProjection::AppendExtra(TMathNode* N, TMathNode* Node, const char16_t* Label) {
  if (IsEmptyNode(Node)) return;
  // The row is made for the first leftover and starts with N; Read then returns the row in place
  // of N. Without leftovers N stays unwrapped.
  if (Container == nullptr) {
    Container = R.NewNode(nkRow, Style);
    Container->Items.push_back(N);
  }
  Container->Items.push_back(R.NewText(u"[" + std::u16string(Label) + u"]", Style));
  TMathNode* Fence = R.NewNode(nkFence, Style);
  Fence->Code = u'(';
  Fence->Code2 = u')';
  Fence->A = Node;
  Container->Items.push_back(Fence);
}

TMathNode* TMTEFReader::TProjection::Build() {
  // A null result means that there are too few slots for the selector or that the selector is
  // unknown; Read then builds the labelled pile.
  const size_t Count = Slots.size();
  TMathNode* N = nullptr;
  if (Selector <= 8) {
    if (Count < 1) return nullptr;
    N = R.NewNode(nkFence, Style);
    N->A = Slot(0);
    // Bit 0 asks for the left delimiter and bit 1 for the right. Selector 1 with variation 1 gives
    // an opening parenthesis alone and GlyphsUsed 1; with neither bit the node becomes a plain
    // group.
    if (Variation & 0x01) N->Code = FencePairs[Selector].Left;
    if (Variation & 0x02) N->Code2 = FencePairs[Selector].Right;
    GlyphsUsed = (N->Code != 0) + (N->Code2 != 0);
    if (GlyphsUsed == 0) N->Kind = nkGroup;
    SlotsUsed = 1;
    return N;
  }
  switch (Selector) {
    case 9:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkFence, Style);
      N->A = Slot(0);
      N->Code = IntervalDelimiter(Variation);
      N->Code2 = IntervalDelimiter(Variation >> 4);
      SlotsUsed = 1;
      GlyphsUsed = 2;
      return N;
    case 10:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkRoot, Style);
      N->A = Slot(0);
      N->B = Slot(1);
      SlotsUsed = HasSlot(1) ? 2 : 1;
      return N;
    case 11:
      if (Count < 2) return nullptr;
      N = R.NewNode(nkFraction, Style);
      N->A = Slot(0);
      N->B = Slot(1);
      SlotsUsed = 2;
      return N;
    case 12: case 13: case 31: case 32: case 33: case 34: case 35: {
      if (Count < 1) return nullptr;
      N = R.NewNode(nkAccent, Style);
      // The value 100 lies outside the embellishment kinds 2 to 37 that AttachEmbellishments
      // stores in Param; here the accent is named by Text.
      N->Param = 100;
      N->A = Slot(0);
      switch (Selector) {
        case 12: N->Text = u"underline"; break;
        case 32: N->Text = u"widetilde"; break;
        case 33: N->Text = u"widehat"; break;
        case 31:
          // The name is put together from the bits: variation 0x0E has 0x04, 0x02 and 0x08 set and
          // gives underrightharpoon, while variation 0 gives overline.
          N->Text = (Variation & 0x04) ? u"under" : u"over";
          if ((Variation & 0x03) == 0) {
            N->Text += u"line";
          } else {
            if (Variation & 0x01) N->Text += u"left";
            if (Variation & 0x02) N->Text += u"right";
            N->Text += (Variation & 0x08) ? u"harpoon" : u"arrow";
          }
          break;
        default: N->Text = u"overline"; break;  // 13, 34, 35
      }
      SlotsUsed = 1;
      return N;
    }
    case 14: {
      if (Count < 1) return nullptr;
      TMathNode* Arrow = R.NewNode(nkSymbol, Style);
      Arrow->Code = (Variation & 0x30) == 0x30 ? 0x2194 : (Variation & 0x10) ? 0x2190 : 0x2192;
      N = R.NewNode(nkOverUnder, Style);
      N->A = Arrow;
      // The first slot goes below when bit 0x08 is set without 0x04, and above otherwise. A second
      // slot takes the opposite side.
      const bool FirstBelow = (Variation & 0x08) && !(Variation & 0x04);
      (FirstBelow ? N->B : N->C) = Slot(0);
      if (HasSlot(1)) (FirstBelow ? N->C : N->B) = Slot(1);
      SlotsUsed = HasSlot(1) ? 2 : 1;
      GlyphsUsed = 1;
      return N;
    }
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
      if (Count < 3) return nullptr;
      return BuildLargeOperator();
    case 23:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkOverUnder, Style);
      N->A = Slot(0);
      N->B = Slot(1);
      N->C = Slot(2);
      SlotsUsed = std::min<size_t>(Count, 3);
      return N;
    case 24: case 25:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkAccent, Style);
      N->Param = 100;
      N->A = Slot(0);
      N->Text = (Variation & 0x01) ? u"overline" : u"underline";
      GlyphsUsed = 1;
      SlotsUsed = 1;
      if (HasSlot(1)) {
        TMathNode* Labelled = R.NewNode(nkOverUnder, Style);
        Labelled->A = N;
        ((Variation & 0x01) ? Labelled->C : Labelled->B) = Slot(1);
        // The bar node becomes the base of the label, which sits on the same side as the bar.
        N = Labelled;
        SlotsUsed = 2;
      }
      return N;
    case 26:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkLongDivision, Style);
      N->A = Slot(0);
      N->B = Slot(1);
      SlotsUsed = HasSlot(1) ? 2 : 1;
      return N;
    case 27: case 28: case 29:
      if (Count < 2) return nullptr;
      // Field A stays unset, because the template holds the two scripts and no slot for a base.
      N = R.NewNode((Variation & 0x01) ? nkPreScripts : nkScripts, Style);
      N->B = Slot(0);
      N->C = Slot(1);
      SlotsUsed = 2;
      return N;
    case 30:
      if (Count < 2) return nullptr;
      N = R.NewNode(nkDirac, Style);
      N->A = Slot(0);
      N->B = Slot(1);
      N->Param = 3;
      SlotsUsed = 2;
      GlyphsUsed = 3;
      return N;
    case 36:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkStrike, Style);
      N->A = Slot(0);
      N->Param = Variation & 7;
      // Bit 0 overrides the other bits, and no bits at all also give 1: variation 5 becomes 1,
      // while 6 stays 6.
      if ((Variation & 0x01) || N->Param == 0) N->Param = 1;
      SlotsUsed = 1;
      return N;
    case 37:
      if (Count < 1) return nullptr;
      N = R.NewNode(nkBox, Style);
      N->A = Slot(0);
      N->Param = 30;
      SlotsUsed = 1;
      return N;
    default:
      return nullptr;  // an unknown selector
  }
}

TMathNode* TMTEFReader::TProjection::BuildLargeOperator() {
  // Build calls this for selectors 15 to 22 and with at least three slots, which keeps the index
  // within 0 to 7 and makes SlotsUsed = 3 valid.
  char16_t Code = OperatorGlyphs[Selector - 15];
  TMathNode* First = Objects.empty() ? nullptr : Objects[0];
  // For these selectors a recognised operator character in the record replaces the table glyph: a
  // 15 whose first object is a double integral shows that sign, not the single one.
  if ((Selector == 15 || Selector == 21 || Selector == 22) && First != nullptr &&
      (First->Kind == nkSymbol || First->Kind == nkBigOperator) && !BigOperatorCodeToName(First->Code).empty())
    Code = First->Code;
  TMathNode* Op;
  if (Code != 0) {
    Op = R.NewNode(nkBigOperator, Style);
    Op->Code = Code;
  } else {
    Op = R.NewNode(nkOperator, Style);
    Op->A = First != nullptr ? First : R.NewText(u"[?operator]", Style);
    // The object now is the operator itself, so Read must not attach it again as an extra. With no
    // object at all, a visible placeholder takes its place.
    ObjectIsOperator = First != nullptr;
  }
  if (First != nullptr) Op->Color = First->Color;
  Op->LimitsAboveBelow = (Variation & 0x40) != 0;
  Op->OperatorBody = Slot(0);
  SlotsUsed = 3;
  GlyphsUsed = 1;

  TMathNode* Lower = Slot(1);
  TMathNode* Upper = Slot(2);
  // For this producer and these variation bits the two limit slots are exchanged before they are
  // placed, so slot 2 becomes the lower limit. Integrals, selector 15, keep their order.
  if (Selector >= 16 && R.IsLegacyProducer() && (Variation & 0x03) != 0 && (Variation & 0x30) == 0)
    std::swap(Lower, Upper);
  // Without limits the bare operator is returned, not a scripts node with two empty fields.
  if (IsEmptyNode(Lower) && IsEmptyNode(Upper)) return Op;
  TMathNode* N = R.NewNode(nkScripts, Style);
  N->A = Op;
  N->B = Lower;
  N->C = Upper;
  return N;
}

// The reader must stand at the start of the TMPL record, because Read begins with its header. The
// projection object lives for this one call; the nodes it returns are made by the reader.
TMathNode* TMTEFReader::ProjectTemplate(TMathStyle Style, const std::u16string& Reason) {
  TProjection Projection(*this);
  return Projection.Read(Style, Reason);
}
