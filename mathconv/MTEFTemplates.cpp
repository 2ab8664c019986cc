// TMPL records of the MTEF reader: the exact reading of every selector, and
// the recovery that rolls the reader back and reads a refused template again
// structurally.
#include <utility>

#include "mathconv/MTEFReader.h"
#include "mathconv/SymbolTables.h"

namespace {

// The highest template selector of MTEF 5.
constexpr int32_t MaxTemplateSelector = 37;

// Brace and bracket glyphs of MathType's private and compatibility codes.
char16_t StandardBraceGlyph(char16_t Code) {
  // Brings four glyph codes onto the Unicode horizontal square brackets (0x23B4 above, 0x23B5
  // below) and curly braces (0x23DE above, 0x23DF below). Other codes pass through unchanged, so
  // ReadBrace needs a single comparison and still rejects a glyph that is neither.
  switch (Code) {
    case 0xEC0D: return 0x23B4;
    case 0xEC0C: return 0x23B5;
    case 0xFE37: return 0x23DE;
    case 0xFE38: return 0x23DF;
    default: return Code;
  }
}

}  // namespace

// The state of one exact reading and its nested operations.
class TMTEFReader::TTemplateReading {
 public:
  // One object serves one TMPL record. A nested template gets its own object through
  // RecoverTemplate or ReadTemplate, so the colour accumulator and the selector state of an outer
  // template are not disturbed.
  explicit TTemplateReading(TMTEFReader& AReader) : R(AReader) {}
  TMathNode* Read(TMathStyle OuterStyle);

 private:
  // The error kind matters: RecoverTemplate catches meUnsupported alone and then reads the record
  // structurally. A refusal therefore means "well formed, but not exactly representable"; damaged
  // bytes must fail with another kind so that they still end the conversion.
  [[noreturn]] void Refuse(const std::u16string& Message) { R.Fail(Message, meUnsupported); }
  // Diagnostics carry the offset of the TMPL tag rather than the current position, so several
  // findings in one template point to the same place.
  void Report(EMTEFDiagnostic Which, const std::u16string& Encountered) { R.Report(Which, Encountered, Start); }
  std::u16string TemplateName() const { return u"Template " + DecimalText(Selector); }

  // Mask holds the variation bits the selector understands. With mask 0x03 a variation of 0x05 is
  // refused for its bit 0x04, rather than being read as 0x01 with the rest silently lost.
  void CheckVariation(int32_t Mask) {
    if ((Variation & ~Mask) != 0) Refuse(u"Unsupported template variation");
  }
  // Definition records may stand before the glyph and have to be consumed first, or the tag check
  // would see them instead of the CHAR. The tag is only peeked at because ReadCharRecord starts at
  // the tag itself.
  TMathNode* ReadTemplateGlyph() {
    R.ReadDefinitions();
    if (R.PeekByte() != tagChar) Refuse(u"Template uses a different glyph/slot layout");
    bool StartsFunction = false;
    return R.ReadCharRecord(Style, StartsFunction, true);
  }
  // A slot is a LINE or a PILE. Anything else means the subobjects are not in the order this
  // reading expects, and the refusal hands the template to the structural reading.
  TMathNode* Slot(TMathStyle SlotStyle) {
    R.ReadDefinitions();
    switch (R.PeekByte()) {
      case tagLine: return R.ReadSlot(SlotStyle);
      case tagPile: return R.ReadPile(SlotStyle);
      default: Refuse(u"Template uses a different slot layout");
    }
  }
  TMathNode* ReadOperatorGlyph();
  // Call once for each delimiter or decoration glyph, before ApplyDelimiterColor. The model keeps
  // one colour for the whole decoration and no glyph style or size of its own, so those
  // differences are reported here. Two red glyphs leave red in the accumulator; red then blue
  // leaves -2, and no later glyph can bring it back.
  void CheckDecoration(const TMathNode* Glyph) {
    if (Accumulator == -1)
      Accumulator = Glyph->Color;
    else if (Accumulator != Glyph->Color)
      Accumulator = -2;
    if (Glyph->Kind != nkSymbol || Glyph->Style != ssDefault) Report(dgDecorationStyle, TemplateName());
    if (ScriptLevel(Style) != R.FSize) Report(dgDecorationSize, TemplateName());
  }
  // Run this after the last CheckDecoration. With no glyph seen (-1) the node keeps the colour it
  // was created with; with mixed colours it falls back to the colour in force at the TMPL tag and
  // the loss is reported.
  void ApplyDelimiterColor(TMathNode* Node) {
    if (Accumulator >= 0) {
      Node->Color = Accumulator;
    } else if (Accumulator == -2) {
      Node->Color = StartColor;
      Report(dgDelimiterColors, TemplateName());
    }
  }
  // Moves the limit bits of a legacy producer from 0x01 and 0x02 to 0x10 and 0x20, for selectors
  // 16 to 23. Variation 0x43 becomes 0x70, for example. Nothing changes when a new-style bit is
  // already set. It has to run before CheckVariation, whose mask 0x70 would refuse the old bits.
  void UpgradeLimitFlags() {
    if (Selector < 16 || Selector > 23 || !R.IsLegacyProducer()) return;
    if ((Variation & 0x03) == 0 || (Variation & 0x30) != 0) return;
    const int32_t Old = Variation;
    Variation = (Old & ~0x03) | ((Old & 0x01) ? 0x10 : 0) | ((Old & 0x02) ? 0x20 : 0);
    LegacyLimits = true;
    Report(dgLegacyLimitFlags, DecimalText(Old));
  }
  // Only content without its flag is refused. A flag with an empty slot passes, since leaving out
  // an empty slot loses nothing visible.
  void CheckSlotPresence(const TMathNode* SlotNode, int32_t Bit) {
    if (!IsEmptyNode(SlotNode) && (Variation & Bit) == 0) Refuse(u"Template variation and slot presence disagree");
  }

  TMathNode* ReadFence();
  TMathNode* ReadInterval();
  TMathNode* ReadRoot();
  TMathNode* ReadFraction();
  TMathNode* ReadBar();
  TMathNode* ReadArrow();
  TMathNode* ReadLargeOperator();
  TMathNode* ReadLimit();
  TMathNode* ReadBrace();
  TMathNode* ReadLongDivision();
  TMathNode* ReadScripts();
  TMathNode* ReadDirac();
  TMathNode* ReadWideAccent();
  TMathNode* ReadStrike();
  TMathNode* ReadBox();
  void ReadAccentGlyph(TMathNode* Node);

  TMTEFReader& R;
  int32_t Start = 0;
  int32_t StartColor = 0;
  int32_t Selector = 0;
  int32_t Variation = 0;
  int32_t Options = 0;  // the template-specific options byte
  TMathStyle Style = msDisplay;
  TMathStyle Script = msScript;
  int32_t Accumulator = -1;  // -1 no glyph yet, -2 glyphs of different colours
  bool LegacyLimits = false;
};

TMathNode* TMTEFReader::TTemplateReading::Read(TMathStyle OuterStyle) {
  // Held until the reading returns or throws, so it covers the slots and the templates nested in
  // them.
  TMathLevelGuard Level(R);
  const TTemplateHeader Header = R.ReadTemplateHeader(u"Expected TMPL");
  Start = Header.Start;
  StartColor = Header.StartColor;
  Selector = Header.Selector;
  Variation = Header.Variation;
  Options = Header.Options;
  // Options 1 and 2 are known for the fence selectors 0 to 9, and option 1 for selectors 15 and
  // 21. Other nonzero values are reported but do not stop the reading.
  if (Options != 0) {
    const bool Known = ((Selector == 15 || Selector == 21) && Options == 1) ||
                       (Selector <= 9 && (Options == 1 || Options == 2));
    if (!Known) Report(dgTemplateOptions, DecimalText(Options));
  }
  // Both styles must be set before any slot or glyph is read: slots use Style or Script, and
  // CheckDecoration compares the script level of Style with the reader's size.
  Style = R.ContainerStyle(OuterStyle);
  Script = ScriptStyleOf(Style);
  // This has to come before the switch, whose default branch would otherwise read an unknown
  // selector as a fence.
  if (Selector > MaxTemplateSelector) Refuse(u"Unknown template selector " + DecimalText(Selector));

  TMathNode* Node;
  switch (Selector) {
    case 9: Node = ReadInterval(); break;
    case 10: Node = ReadRoot(); break;
    case 11: Node = ReadFraction(); break;
    case 12: case 13: Node = ReadBar(); break;
    case 14: Node = ReadArrow(); break;
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: Node = ReadLargeOperator(); break;
    case 23: Node = ReadLimit(); break;
    case 24: case 25: Node = ReadBrace(); break;
    case 26: Node = ReadLongDivision(); break;
    case 27: case 28: case 29: Node = ReadScripts(); break;
    case 30: Node = ReadDirac(); break;
    case 31: case 32: case 33: case 34: case 35: Node = ReadWideAccent(); break;
    case 36: Node = ReadStrike(); break;
    case 37: Node = ReadBox(); break;
    default: Node = ReadFence(); break;  // 0..8
  }

  // The whole record must be used up. A subobject left over before END is refused instead of
  // skipped, because skipping it would drop content without notice.
  R.ReadDefinitions();
  if (R.PeekByte() != tagEnd) Refuse(u"Additional template subobjects require simplification");
  R.ExpectEnd();
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadFence() {
  // Bit 0x01 announces a left glyph and 0x02 a right one. The glyphs follow the slot in the
  // stream, left before right, so the slot has to be read first.
  CheckVariation(0x03);
  TMathNode* Node = R.NewNode(nkFence, Style);
  Node->A = Slot(Style);
  Node->FenceAlignment = Options < 3 ? Options : 0;
  if (Variation & 0x01) {
    TMathNode* Glyph = ReadTemplateGlyph();
    Node->Code = NormalizeFenceGlyph(Glyph->Code, false);
    CheckDecoration(Glyph);
  }
  if (Variation & 0x02) {
    TMathNode* Glyph = ReadTemplateGlyph();
    Node->Code2 = NormalizeFenceGlyph(Glyph->Code, true);
    CheckDecoration(Glyph);
  }
  // Without either delimiter the fence is only a grouping, and it skips the selector check because
  // there is no pair to compare. With one or two delimiters, the selector computed from the
  // characters has to equal the stored one.
  if (Node->Code == 0 && Node->Code2 == 0) {
    Node->Kind = nkGroup;
    Node->FenceAlignment = -1;
  } else if (FenceTemplateSelector(Node->Code, Node->Code2) != Selector) {
    Refuse(u"Fence characters disagree with selector");
  }
  ApplyDelimiterColor(Node);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadInterval() {
  // The low two bits choose the left delimiter and bits 4 and 5 the right one, as indexes into ( )
  // [ ]. Variation 0x12 gives kind 2 on the left and 1 on the right, so [ and ) are expected. Both
  // glyphs are required here, unlike in ReadFence.
  CheckVariation(0x33);
  TMathNode* Node = R.NewNode(nkFence, Style);
  Node->A = Slot(Style);
  Node->FenceAlignment = Options < 3 ? Options : 0;
  TMathNode* Left = ReadTemplateGlyph();
  Node->Code = NormalizeFenceGlyph(Left->Code, false);
  if (Node->Code != IntervalDelimiter(Variation)) Refuse(u"Left interval fence mismatch");
  CheckDecoration(Left);
  TMathNode* Right = ReadTemplateGlyph();
  Node->Code2 = NormalizeFenceGlyph(Right->Code, true);
  if (Node->Code2 != IntervalDelimiter(Variation >> 4)) Refuse(u"Right interval fence mismatch");
  CheckDecoration(Right);
  ApplyDelimiterColor(Node);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadRoot() {
  CheckVariation(0x01);
  TMathNode* Node = R.NewNode(nkRoot, Style);
  Node->A = Slot(Style);
  // The degree slot is present in the stream for a square root too, so it is read in both cases to
  // keep the position right. An empty degree is then stored as null, which makes an n-th root with
  // no degree equal to a square root.
  if (Variation == 0) {
    Node->B = Slot(Script);
    if (!IsEmptyNode(Node->B)) Refuse(u"Square root has a nonempty degree");
  } else {
    Node->B = Slot(msScriptScript);
  }
  if (IsEmptyNode(Node->B)) Node->B = nullptr;
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadFraction() {
  CheckVariation(0x07);
  TMathStyle FractionStyle;
  if (Variation & 0x01) {
    // Bit 0x01 asks for the small fraction, whose style is one step below the size in force: size
    // 0 gives text style, 1 script, 2 scriptscript. Larger sizes have no entry and are refused.
    static constexpr TMathStyle Small[3] = {msText, msScript, msScriptScript};
    if (R.FSize < 0 || R.FSize > 2) Refuse(u"Invalid fraction logical size");
    FractionStyle = Small[R.FSize];
  } else {
    // A full fraction is in display style at size 0. At the reduced sizes the nearest script style
    // is used and the difference is reported.
    static constexpr TMathStyle Full[5] = {msDisplay, msScript, msScriptScript, msScriptScript, msScriptScript};
    FractionStyle = Full[R.FSize];
    if (R.FSize != 0) Report(dgReducedDisplayFraction, u"Reduced full fraction");
  }
  TMathNode* Node = R.NewNode(nkFraction, FractionStyle);
  // Bit 0x02 is the slash and 0x04 the baseline placement. The value 4, baseline without slash,
  // has no form in the model, so it is reported and becomes the ordinary stacked fraction; 2 and 6
  // are kept.
  Node->Param = Variation & 6;
  if (Node->Param == 4) {
    Report(dgFractionBaseline, u"FRACT baseline without slash");
    Node->Param = 0;
  }
  // Numerator and denominator take their style from the fraction, not from the surrounding Style,
  // which is why the fraction's style is settled before the slots are read.
  const TMathStyle Parts = FractionPartStyle(FractionStyle);
  Node->A = Slot(Parts);
  Node->B = Slot(Parts);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadBar() {
  CheckVariation(0x01);
  const char16_t* Name = Selector == 12 ? u"underline" : u"overline";
  TMathNode* Node = R.NewNode(nkAccent, Style);
  Node->Param = 100;
  Node->Text = Name;
  TMathNode* Content = Slot(Style);
  // Variation 1 is the double line. It is built from two nested accents of the same name, the
  // content sitting in the inner one.
  if (Variation == 1) {
    TMathNode* Inner = R.NewNode(nkAccent, Style);
    Inner->Param = 100;
    Inner->Text = Name;
    Inner->A = Content;
    Node->A = Inner;
  } else {
    Node->A = Content;
  }
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadArrow() {
  CheckVariation(0x3F);
  const int32_t Kind = Variation & 3;
  if (Kind == 3) Refuse(u"Invalid arrow kind");
  TMathNode* Upper = Slot(Script);
  TMathNode* Lower = nullptr;
  // The definitions must go first so that the peek sees the next real subobject. For a legacy
  // producer, a CHAR at this place means the template has one label slot instead of two.
  R.ReadDefinitions();
  const bool Legacy = R.IsLegacyProducer() && R.PeekByte() == tagChar;
  if (Legacy) {
    // With a single slot the flags tell where it belongs: 8 alone means below the arrow, any other
    // combination leaves it above.
    if ((Variation & 0x0C) == 8) {
      Lower = Upper;
      Upper = nullptr;
    }
    Report(dgLegacyArrowLayout, DecimalText(Variation));
  } else {
    Lower = Slot(Script);
  }
  CheckSlotPresence(Upper, 0x04);
  CheckSlotPresence(Lower, 0x08);

  TMathNode* First = ReadTemplateGlyph();
  CheckDecoration(First);
  TMathNode* Second = nullptr;
  // Kinds 1 and 2 are drawn with two glyphs, except in the legacy layout, which supplies one.
  if (!Legacy && (Kind == 1 || Kind == 2)) {
    Second = ReadTemplateGlyph();
    CheckDecoration(Second);
  }
  char16_t Code = First->Code;
  // Two glyphs become one character when they form a known pair: 0x2192 with 0x2190 gives 0x21C4,
  // and 0x21C0 with 0x21BD gives 0x21CC. The order counts, and a pair that does not match the kind
  // leaves 0.
  if (Second != nullptr) {
    if (Kind == 1 && First->Code == 0x2192 && Second->Code == 0x2190)
      Code = 0x21C4;
    else if (Kind == 2 && First->Code == 0x21C0 && Second->Code == 0x21BD)
      Code = 0x21CC;
    else
      Code = 0;
  }

  int32_t V = 0;
  // V receives the variation that belongs to the character. Its low two bits must agree with the
  // stored kind, except in the legacy layout, where the character alone decides.
  if (ArrowTemplateVariation(Code, V) && (Legacy || Kind == (V & 3))) {
    TMathNode* Node = R.NewNode(nkArrow, Style);
    Node->Code = Code;
    // Param is V plus 4 for an upper label and 8 for a lower one, and A holds the first label
    // present. Both labels give V + 12 with the lower one in B; a lower label alone is stored in
    // A, and the 8 is what shows its place.
    if (!IsEmptyNode(Upper)) {
      Node->A = Upper;
      Node->Param = V + 4;
      if (!IsEmptyNode(Lower)) {
        Node->B = Lower;
        Node->Param += 8;
      }
    } else if (!IsEmptyNode(Lower)) {
      Node->A = Lower;
      Node->Param = V + 8;
    } else {
      Node->A = Upper;
      Node->Param = V;
    }
    ApplyDelimiterColor(Node);
    // CheckSlotPresence has already refused labels without a flag, so a difference here means a
    // flag whose slot is empty, as when 0x0C is stored and only the upper label has content.
    if (!Legacy && (Variation & 0x0C) != (Node->Param & 0x0C))
      Report(dgArrowEmptyLabelFlags, DecimalText(Variation));
    if ((Variation & ~0x0C) != V) Report(dgArrowVariation, DecimalText(Variation));
    return Node;
  }
  // An arrow the model has no node for keeps its glyphs as ordinary symbols with the labels
  // stacked over (C) and under (B) them. It no longer stretches to its labels, and that is
  // reported.
  TMathNode* Node = R.NewNode(nkOverUnder, Style);
  Node->C = Upper;
  Node->B = Lower;
  if (Second != nullptr) {
    TMathNode* Both = R.NewNode(nkRow, Style);
    Both->Items = {First, Second};
    Node->A = Both;
  } else {
    Node->A = First;
  }
  Report(dgArrowFixedWidth, DecimalText(First->Code));
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadOperatorGlyph() {
  R.ReadDefinitions();
  // The glyph may be wrapped in a LINE of its own. That line must reduce to a single symbol or big
  // operator, because the caller goes on to rewrite the node's code and kind.
  if (R.PeekByte() == tagLine) {
    TMathNode* Glyph = UnwrapRow(R.ReadLine(Style, true));
    if (Glyph == nullptr || (Glyph->Kind != nkSymbol && Glyph->Kind != nkBigOperator))
      Refuse(u"Unsupported large operator glyph slot");
    return Glyph;
  }
  // For selectors 21 and 22 a bare CHAR is accepted but reported, at the glyph's own offset rather
  // than at the template's start.
  if ((Selector == 21 || Selector == 22) && R.PeekByte() == tagChar)
    R.Report(dgGenericOperatorGlyphSlot, TemplateName(), R.FPos);
  return ReadTemplateGlyph();
}

TMathNode* TMTEFReader::TTemplateReading::ReadLargeOperator() {
  const bool Integral = Selector == 15;
  // The subobjects come as body, two limits, then the glyphs. An integral uses the low variation
  // bits for its sign count (0x03) and contour (0x0C), so the legacy upgrade, which would take
  // them for limit flags, is left out for it.
  if (!Integral) UpgradeLimitFlags();
  CheckVariation(Integral ? 0x17F : 0x70);
  TMathNode* Body = Slot(Style);
  TMathNode* Lower = Slot(Script);
  TMathNode* Upper = Slot(Script);
  // The exchange has to precede the presence checks below, which test Lower against 0x10 and Upper
  // against 0x20.
  if (LegacyLimits) std::swap(Lower, Upper);

  TMathNode* Glyph = ReadOperatorGlyph();
  int32_t Multiplicity = Variation & 3;
  const int32_t Contour = Variation & 0x0C;
  if (Integral) {
    // This glyph comes ahead of the integral sign and is passed over, the next one being taken as
    // the operator. That is accepted only for contour value 4, the one without a direction.
    if (Contour != 0 && Glyph->Code == 0xEE11) {
      if (Contour != 4) Refuse(u"Unsupported directed contour glyph");
      Glyph = ReadOperatorGlyph();
    }
    // A multiple integral may be written as repeated single signs. One sign is already read, so
    // multiplicity 3 needs two more. Their colours cannot be kept apart on one operator, hence the
    // report.
    if (Glyph->Code == 0x222B && Multiplicity >= 2) {
      bool ColorsDiffer = false;
      for (int32_t I = 1; I < Multiplicity; ++I) {
        const TMathNode* Further = ReadTemplateGlyph();
        if (Further->Code != 0x222B) Refuse(u"Integral multiplicity and glyph count disagree");
        ColorsDiffer = ColorsDiffer || Further->Color != Glyph->Color;
      }
      if (ColorsDiffer) Report(dgIntegralGlyphColors, u"Integral glyphs");
    }
  }

  // Indexed by the reader's size after the glyph has been read: 3 is the enlarged symbol and gives
  // display style, while 0 gives text style. Size 4 has no exact counterpart, so it is shown as
  // text style and reported.
  static constexpr TMathStyle BySize[5] = {msText, msScript, msScriptScript, msDisplay, msText};
  Glyph->MathStyle = BySize[R.FSize];
  if (R.FSize == 4) Report(dgSubsymbolSize, u"SUBSYM operator size");

  char16_t Code = Glyph->Code;
  if (Integral) {
    if (Multiplicity == 0) Refuse(u"Integral with zero multiplicity");
    if (!IsIntegralSign(Code)) Refuse(u"Unsupported integral glyph");
    // A glyph that already shows two or three signs must agree with the multiplicity. A single
    // 0x222B or 0x222E passes here, because the code is rebuilt from the variation further down.
    if (((Code == 0x222C || Code == 0x222F) && Multiplicity != 2) ||
        ((Code == 0x222D || Code == 0x2230) && Multiplicity != 3))
      Refuse(u"Integral multiplicity disagrees with glyph");
    if (Code >= 0x222E && Contour == 0) Refuse(u"Contour glyph without contour variation");
    // The final sign follows from the variation: multiplicity 2 gives 0x222C without a contour and
    // 0x222F with one. Only the single contour has directed characters, 0x2232 and 0x2233; for two
    // or three signs the direction is added later as a label.
    Code = static_cast<char16_t>(Contour != 0 ? 0x222D + Multiplicity : 0x222A + Multiplicity);
    if (Multiplicity == 1 && Contour == 8) Code = 0x2232;
    if (Multiplicity == 1 && Contour == 12) Code = 0x2233;
    if (Variation & 0x100) Report(dgExpandingIntegral, u"Expanding integral");
  }
  // Producers may store the binary operator in place of the large one. These four replacements
  // must come before the comparison with Required, which knows the large union and intersection
  // only.
  if (Selector == 19 && Code == 0x222A) Code = 0x22C3;
  if (Selector == 20 && Code == 0x2229) Code = 0x22C2;
  if ((Selector == 21 || Selector == 22) && Code == 0x2227) Code = 0x22C0;
  if ((Selector == 21 || Selector == 22) && Code == 0x2228) Code = 0x22C1;

  // Selectors 21 and 22 have no entry in Required, so for them this check is what limits the
  // operator characters.
  if (!HasLatexSpelling(Code)) Refuse(u"Unresolved large operator character");
  static constexpr char16_t Required[5] = {0x2211, 0x220F, 0x2210, 0x22C3, 0x22C2};
  if (Selector >= 16 && Selector <= 20 && Code != Required[Selector - 16])
    Refuse(u"Large operator character/selector mismatch");
  CheckSlotPresence(Lower, 0x10);
  CheckSlotPresence(Upper, 0x20);

  Glyph->Code = Code;
  TMathNode* Op;
  // A character with a big operator name turns the glyph node itself into the operator, keeping
  // its colour and style. Any other character is wrapped in an nkOperator node so that it can
  // still carry limits and a body.
  if (!BigOperatorCodeToName(Code).empty()) {
    Op = Glyph;
    Op->Kind = nkBigOperator;
  } else {
    Op = R.NewNode(nkOperator, Style);
    Op->A = Glyph;
  }
  Op->LimitsAboveBelow = (Variation & 0x40) != 0;
  Op->OperatorBody = Body;

  const bool BothEmpty = IsEmptyNode(Lower) && IsEmptyNode(Upper);
  // Two or three signs with a directed contour have no single character, so the direction is
  // written under the operator as cw or ccw. Real limits then go on an outer node around that one,
  // because its lower place is taken.
  if (Integral && (Multiplicity == 2 || Multiplicity == 3) && (Contour == 8 || Contour == 12)) {
    TMathNode* Oriented = R.NewNode(nkOverUnder, Style);
    Oriented->A = Op;
    Oriented->B = R.NewText(Contour == 8 ? u"cw" : u"ccw", Script);
    Report(dgIntegralDirectionLabel, u"Oriented contour");
    if (BothEmpty) return Oriented;
    TMathNode* Limits = R.NewNode(Op->LimitsAboveBelow ? nkOverUnder : nkScripts, Style);
    Limits->A = Oriented;
    Limits->B = Lower;
    Limits->C = Upper;
    return Limits;
  }
  if (BothEmpty) return Op;
  TMathNode* Scripts = R.NewNode(nkScripts, Style);
  Scripts->A = Op;
  Scripts->B = Lower;
  Scripts->C = Upper;
  return Scripts;
}

TMathNode* TMTEFReader::TTemplateReading::ReadLimit() {
  UpgradeLimitFlags();
  CheckVariation(0x70);
  TMathNode* Body = Slot(Style);
  TMathNode* Lower = Slot(Script);
  TMathNode* Upper = Slot(Script);
  CheckSlotPresence(Lower, 0x10);
  CheckSlotPresence(Upper, 0x20);
  const bool BothEmpty = IsEmptyNode(Lower) && IsEmptyNode(Upper);
  TMathNode* Base = UnwrapRow(Body);
  // A function name such as lim takes the limits itself: the existing node is marked for limits
  // above and below and becomes the base of the scripts. Other content is wrapped as an operator,
  // or stacked with its limits when there are some.
  if (Base != nullptr && Base->Kind == nkFunction) {
    Base->LimitsAboveBelow = true;
    if (BothEmpty) return Base;
    TMathNode* Scripts = R.NewNode(nkScripts, Style);
    Scripts->A = Base;
    Scripts->B = Lower;
    Scripts->C = Upper;
    return Scripts;
  }
  if (BothEmpty) {
    TMathNode* Op = R.NewNode(nkOperator, Style);
    Op->A = Base;
    return Op;
  }
  TMathNode* Over = R.NewNode(nkOverUnder, Style);
  Over->A = Base;
  Over->B = Lower;
  Over->C = Upper;
  return Over;
}

TMathNode* TMTEFReader::TTemplateReading::ReadBrace() {
  CheckVariation(0x01);
  TMathNode* Node = R.NewNode(nkHorizontalBrace, Style);
  Node->Param = Variation;
  // Code tells a bracket (1, selector 25) from a brace (0), and Param tells above (1) from below
  // (0). The glyph must confirm both: selector 25 with variation 1 expects 0x23B4.
  Node->Code = Selector == 25 ? 1 : 0;
  Node->A = Slot(msDisplay);
  Node->B = Slot(Script);
  TMathNode* Glyph = ReadTemplateGlyph();
  const bool Above = Variation == 1;
  const char16_t Expected = Selector == 25 ? (Above ? 0x23B4 : 0x23B5) : (Above ? 0x23DE : 0x23DF);
  if (StandardBraceGlyph(Glyph->Code) != Expected) Refuse(u"Unsupported horizontal brace glyph");
  CheckDecoration(Glyph);
  ApplyDelimiterColor(Node);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadLongDivision() {
  CheckVariation(0x01);
  TMathNode* Node = R.NewNode(nkLongDivision, Style);
  Node->A = Slot(Style);
  Node->B = Slot(Script);
  // The quotient slot is read even when the variation says there is none, to keep the position
  // right. Content in it would be lost from view, so it is refused.
  if (Variation == 0 && !IsEmptyNode(Node->B)) Refuse(u"Unexpected quotient in long division");
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadScripts() {
  CheckVariation(0x01);
  TMathNode* Node = R.NewNode(Variation == 1 ? nkPreScripts : nkScripts, Style);
  // Both slots are read whatever the selector, subscript first. Selector 27 must leave the
  // superscript empty and 28 the subscript, while 29 allows both. A is left unset: the template
  // itself holds no base.
  Node->B = Slot(Script);
  Node->C = Slot(Script);
  if (Selector == 27 && !IsEmptyNode(Node->C)) Refuse(u"Superscript in subscript-only template");
  if (Selector == 28 && !IsEmptyNode(Node->B)) Refuse(u"Subscript in superscript-only template");
  if (IsEmptyNode(Node->B)) Node->B = nullptr;
  if (IsEmptyNode(Node->C)) Node->C = nullptr;
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadDirac() {
  CheckVariation(0x03);
  // Bit 0x01 is the bra and 0x02 the ket. Both slots and the separator are read in either case;
  // only the outer delimiters depend on the bits, so a ket alone has the separator as its first
  // glyph.
  if (Variation == 0) Refuse(u"Dirac without sides");
  TMathNode* Node = R.NewNode(nkDirac, Style);
  Node->Param = Variation;
  Node->A = Slot(Style);
  Node->B = Slot(Style);
  if (Variation & 0x01) {
    TMathNode* Bra = ReadTemplateGlyph();
    if (Bra->Code != 0x27E8) Refuse(u"Invalid bra delimiter");
    CheckDecoration(Bra);
  }
  // The separator is a bar; either side's expanding bar glyph is accepted.
  TMathNode* Separator = ReadTemplateGlyph();
  if (NormalizeFenceGlyph(Separator->Code, false) != u'|' && NormalizeFenceGlyph(Separator->Code, true) != u'|')
    Refuse(u"Invalid Dirac separator");
  CheckDecoration(Separator);
  if (Variation & 0x02) {
    TMathNode* Ket = ReadTemplateGlyph();
    if (Ket->Code != 0x27E9) Refuse(u"Invalid ket delimiter");
    CheckDecoration(Ket);
  }
  // These checks wait until the record's slots and glyphs are consumed. Content on a side that the
  // variation leaves out would have no delimiter, so it is refused.
  if (!(Variation & 0x01) && !IsEmptyNode(Node->A)) Refuse(u"Unexpected bra slot");
  if (!(Variation & 0x02) && !IsEmptyNode(Node->B)) Refuse(u"Unexpected ket slot");
  ApplyDelimiterColor(Node);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadWideAccent() {
  TMathNode* Node = R.NewNode(nkAccent, Style);
  Node->Param = 100;
  switch (Selector) {
    case 31: {
      CheckVariation(0x0F);
      if ((Variation & 0x03) == 0) Refuse(u"Vector without arrow direction");
      // The name is put together from the bits: 0x04 places the arrow below, 0x01 and 0x02 give
      // the directions, 0x08 selects the harpoon. Variation 0x03 yields "overleftrightarrow".
      Node->Text = (Variation & 0x04) ? u"under" : u"over";
      if (Variation & 0x01) Node->Text += u"left";
      if (Variation & 0x02) Node->Text += u"right";
      Node->Text += (Variation & 0x08) ? u"harpoon" : u"arrow";
      break;
    }
    case 32: CheckVariation(0); Node->Text = u"widetilde"; break;
    case 33: CheckVariation(0); Node->Text = u"widehat"; break;
    case 34: CheckVariation(0); Node->Text = u"overparen"; break;
    default: CheckVariation(0); Node->Text = u"overgroup"; break;  // 35
  }
  Node->A = Slot(Style);
  // Selectors 34 and 35 are read without a glyph. If one follows, the END check in Read refuses
  // the template.
  if (Selector <= 33) ReadAccentGlyph(Node);
  return Node;
}

void TMTEFReader::TTemplateReading::ReadAccentGlyph(TMathNode* Node) {
  R.ReadDefinitions();
  // A legacy producer may leave the glyph out; the selector and variation already name the accent,
  // so this is reported and not refused. From other producers a missing glyph reaches the layout
  // refusal in ReadTemplateGlyph.
  if (R.PeekByte() == tagEnd && R.IsLegacyProducer()) {
    Report(dgLegacyAccentGlyph, TemplateName());
    return;
  }
  TMathNode* Glyph = ReadTemplateGlyph();
  char16_t Expected;
  if (Selector == 33)
    Expected = 0x0302;
  else if (Selector == 32)
    Expected = 0x0303;
  else if (Variation & 0x08)
    Expected = (Variation & 0x01) ? 0x20D0 : 0x20D1;
  else if ((Variation & 0x03) == 0x03)
    Expected = 0x20E1;
  else if (Variation & 0x01)
    Expected = 0x20D6;
  else
    Expected = 0x20D7;
  // The glyph only confirms what the variation says, and the node keeps its name from there. A
  // disagreement leaves no way to tell which of the two is meant.
  if (Glyph->Code != Expected) Refuse(u"Accent decoration and template disagree");
  CheckDecoration(Glyph);
  ApplyDelimiterColor(Node);
}

TMathNode* TMTEFReader::TTemplateReading::ReadStrike() {
  CheckVariation(0x07);
  TMathNode* Node = R.NewNode(Variation == 0 ? nkGroup : nkStrike, Style);
  // Bit 0x01 takes precedence, so variation 5 is stored as 1, while 2, 4 and 6 are kept as they
  // are. With no bit set there is no line to draw and the node is a plain group.
  if (Variation != 0) Node->Param = (Variation & 0x01) ? 1 : Variation;
  Node->A = Slot(Style);
  return Node;
}

TMathNode* TMTEFReader::TTemplateReading::ReadBox() {
  CheckVariation(0x1F);
  const int32_t Sides = Variation & 0x1E;
  // Bits 0x02 to 0x10 are the four edges and 0x01 the rounded corners. Rounding is kept only when
  // all edges are present: 0x03 is reported and becomes 0x02, while 0x1F stays.
  if ((Variation & 0x01) && Sides != 0 && Sides != 0x1E) {
    Report(dgPartialRoundedBox, DecimalText(Variation));
    Variation &= ~0x01;
  }
  TMathNode* Node = R.NewNode(nkBox, Style);
  Node->Param = Variation;
  // Below 2 no edge bit is set, so the content is kept as a group without a box. This also covers
  // variation 1, rounded corners with no edges.
  if (Variation < 2) {
    Report(dgEmptyEnclosure, u"BOX without edges");
    Node->Kind = nkGroup;
    Node->Param = 0;
  }
  Node->A = Slot(Style);
  return Node;
}

// ---- the reader's entries ----

TMTEFReader::TTemplateHeader TMTEFReader::ReadTemplateHeader(const std::u16string& Expected) {
  TTemplateHeader Header;
  // Position and colour are taken before the tag is consumed: Start is the offset that diagnostics
  // show, and StartColor the fallback for delimiters of mixed colours.
  Header.Start = FPos;
  Header.StartColor = FColor;
  if (ReadByte() != tagTmpl) Fail(Expected, meInvalidMTEF);
  CountRecord();
  const uint8_t RecordOptions = ReadByte();
  CheckOptions(RecordOptions, 0x08);
  if (RecordOptions & 0x08) ReadNudge();
  Header.Selector = ReadByte();
  // The variation can be larger than a byte; the integral template accepts bit 0x100.
  Header.Variation = ReadVariation();
  Header.Options = ReadByte();
  return Header;
}

char16_t TMTEFReader::IntervalDelimiter(int32_t Kind) {
  static constexpr char16_t Delimiters[4] = {u'(', u')', u'[', u']'};
  return Delimiters[Kind & 3];
}

TMathNode* TMTEFReader::ReadTemplate(TMathStyle Style) {
  TTemplateReading Reading(*this);
  return Reading.Read(Style);
}

TMathNode* TMTEFReader::RecoverTemplate(TMathStyle Style) {
  // Without a collector, or in strict mode, nothing may be simplified, so a refusal leaves as an
  // error and no state needs saving.
  if (FDiagnostics == nullptr || FDiagnostics->Mode == mcStrict) return ReadTemplate(Style);
  const int32_t Start = FPos;
  // A template inside a refused one is met again when the outer one is reread from its start. The
  // remembered refusal leads straight to the projection; otherwise each nesting level could double
  // the attempts, about a thousand at ten levels.
  if (const auto Cached = FRejectedTemplates.find(Start); Cached != FRejectedTemplates.end())
    return ProjectTemplate(Style, Cached->second);

  // Every list only grows during a reading, so counts and a few scalars
  // restore the reader exactly.
  const int32_t SavedSize = FSize;
  // Definitions inside the template may have changed the colour, the preferences and the tables.
  // They are met again on the second reading, so without the rollback fonts or styles would be
  // added twice and later indexes would point to the wrong entries.
  const int32_t SavedColor = FColor;
  const size_t SavedNodes = FNodes.size();
  const size_t SavedFonts = FFonts.size();
  const size_t SavedStyles = FStyles.size();
  const size_t SavedColors = FColors.size();
  const size_t SavedEncodings = FEncodings.size();
  const int32_t SavedEncodingCount = FEncodingCount;
  const int32_t SavedColorCount = FColorCount;
  const auto SavedPrefs = FPrefs;
  const TDiagnosticCheckpoint SavedDiagnostics = FDiagnostics->Checkpoint();

  std::u16string Refusal;
  try {
    return ReadTemplate(Style);
  } catch (const ELatexMTEFError& Error) {
    // Invalid data and exceeded limits are not a matter of representation, and reading the same
    // bytes again would not help, so they pass through.
    if (Error.Kind() != meUnsupported) throw;
    Refusal = Error.Message();
  }
  // The refused attempt's nodes are referenced only from its own unwound
  // frames, so they can go.
  FNodes.Truncate(SavedNodes);
  FFonts.resize(SavedFonts);
  FStyles.resize(SavedStyles);
  FColors.resize(SavedColors);
  FEncodings.resize(SavedEncodings);
  FPrefs = SavedPrefs;
  // Back to the TMPL tag, since ProjectTemplate is entered at the same position as in the cached
  // case above.
  FPos = Start;
  FSize = SavedSize;
  FColor = SavedColor;
  FEncodingCount = SavedEncodingCount;
  FColorCount = SavedColorCount;
  // Takes back what the refused attempt reported, so those findings do not appear beside the ones
  // from the structural reading.
  FDiagnostics->Restore(SavedDiagnostics);
  if (static_cast<int64_t>(FRejectedTemplates.size()) >= FLimits.MaxNodes)
    Fail(u"Template recovery cache limit exceeded", meResourceLimit);
  // The cache is deliberately outside the rollback: entries made by nested templates during the
  // refused attempt are the ones the rereading needs. MaxNodes bounds its size.
  FRejectedTemplates.emplace(Start, Refusal);
  return ProjectTemplate(Style, Refusal);
}
