// TMPL records: the exact reading of each selector, refusals, the recovery
// with its rollback, and the structural projection of refused templates.
#include <gtest/gtest.h>

#include <algorithm>

#include "MTEFReaderTestSupport.h"

using namespace mtef_test;

namespace {

// A template's own glyph (typeface 22, expanding).
TStream G(int32_t Code) { return TStream().Char(22, Code); }
// One-character slot. The S('3') of SquareRootWithDegree reads back with mtef.logical-role, so a
// digit that must read without a diagnostic is written with typeface 8 instead, as in NthRoot.
TStream S(int32_t Code) { return TStream().SlotChar(Code); }
// An absent slot. It keeps its place in the slot order, so a later slot is not taken for this one;
// compare EmptyLine(), which is present but has no content.
TStream Null() { return TStream().NullLine(); }
// A slot that is present and empty. Limit flags count it as present: SumWithUpperLimitOnly sets
// both limit bits, passes this as the lower limit and gets "[]~1" without a diagnostic.
TStream EmptyLine() { return TStream().Line().End(); }
// Script slots as the writer sets them: SUB before, FULL after the template.
TStream Sub() { return TStream().Byte(11); }
// The END of a template does not restore the size. A size set inside a template still holds for
// what follows it, so cases that shrink their slots append this before or after the template's
// end.
TStream Full() { return TStream().Byte(10); }

// The producer key "DOZEV4" makes the reader accept the older template layouts, which the same
// records under Formula() would not get. There is no writer prelude here, so byte offsets and
// colour numbers differ from those of Formula().
std::vector<uint8_t> LegacyFormula(const TStream& Body) {
  return TStream().Header("DOZEV4").Line().Append(Body).End().End().Bytes;
}

// Streams that the exact reading accepts. Each entry gives the stream, the expected tree and the
// expected diagnostic codes. A code here means that a detail was simplified while the template
// kept its own reading; mtef.template-projection must not appear in this list.
std::vector<TCase> ExactCases() {
  std::vector<TCase> Cases;
  // Variation 3 is 1 (left side) + 2 (right side), and the glyphs follow the slot in that order. A
  // glyph count that does not fit the variation leads to a refusal or to an extra object.
  Cases.push_back({"ParenthesisFence", Formula(TStream().Tmpl(1, 3).Append(S('x')).Append(G('(')).Append(G(')')).End()),
                   "[fence()(s:x)]", {}});
  Cases.push_back({"BarFenceFromExpandingGlyphs",
                   Formula(TStream().Tmpl(4, 3, 1).Append(S('x')).Append(G(0xEC07)).Append(G(0xEC08)).End()),
                   "[fence||(s:x)]", {}});
  // Variation 2 has the right side alone, so the single glyph is the right delimiter and the
  // missing left one is dumped as U+0000.
  Cases.push_back({"FenceWithOnlyRightSide", Formula(TStream().Tmpl(1, 2).Append(S('x')).Append(G(')')).End()),
                   "[fenceU+0000)(s:x)]", {}});
  Cases.push_back({"FenceWithoutGlyphsIsAGroup", Formula(TStream().Tmpl(1, 0).Append(S('x')).End()), "[group(s:x)]", {}});
  // Each hex digit of the variation names one side: 0 is "(", 1 is ")", 2 is "[" and 3 is "]". The
  // low digit is the left side, so 0x21 needs ")" on the left and "[" on the right, a reversed
  // half-open interval.
  Cases.push_back({"HalfOpenInterval",
                   Formula(TStream().Tmpl(9, 0x21).Append(S('x')).Append(G(')')).Append(G('[')).End()),
                   "[fence)[(s:x)]", {}});
  Cases.push_back({"FenceTemplateOptionsOutsideTheirRange",
                   Formula(TStream().Tmpl(1, 3, 7).Append(S('x')).Append(G('(')).Append(G(')')).End()),
                   "[fence()(s:x)]", {"mtef.template-options"}});
  // Variation 0 is the square root. Its degree slot is still written, as a null line; a slot with
  // content there is refused, as SquareRootWithDegree shows.
  Cases.push_back({"SquareRoot", Formula(TStream().Tmpl(10, 0).Append(S('x')).Append(Sub()).Append(Null()).End().Append(Full())),
                   "[root(s:x)]", {}});
  // Byte 12 sets the second script level, so the degree is dumped with ~2, while the radicand
  // before it stays at full size.
  Cases.push_back({"NthRoot", Formula(TStream().Tmpl(10, 1).Append(S('x')).Byte(12).Line().Char(8, '3').End().End().Append(Full())),
                   "[root(s:x,s:3~2)]", {}});
  Cases.push_back({"DisplayFraction", Formula(TStream().Tmpl(11, 0).Append(S('a')).Append(S('b')).End()),
                   "[frac(s:a,s:b)]", {}});
  // Variation 3 is 1 (small) + 2 (slash); the tree shows the slash as #2. Bit 4, the baseline
  // form, has no counterpart without the slash and costs a diagnostic in
  // BaselineFractionWithoutSlash.
  Cases.push_back({"SmallSlashFraction", Formula(TStream().Tmpl(11, 3).Append(S('a')).Append(S('b')).End()),
                   "[frac#2(s:a,s:b)]", {}});
  // Variation 0 asks for a full-size fraction, but the size in force before the template is SUB.
  // The fraction is kept at level 1 together with both slots, and the difference is reported.
  Cases.push_back({"FullFractionAtSubscriptSize",
                   Formula(TStream().Append(Sub()).Tmpl(11, 0).Append(S('a')).Append(S('b')).End().Append(Full())),
                   "[frac~1(s:a~1,s:b~1)]", {"mtef.reduced-display-fraction"}});
  Cases.push_back({"BaselineFractionWithoutSlash", Formula(TStream().Tmpl(11, 4).Append(S('a')).Append(S('b')).End()),
                   "[frac(s:a,s:b)]", {"mtef.fraction-baseline"}});
  Cases.push_back({"DoubleOverbar", Formula(TStream().Tmpl(13, 1).Append(S('x')).End()),
                   "[accent:overline(accent:overline(s:x))]", {}});
  // The variation is a set of bits: 0x20 points right and 0x04 announces the upper label, so 0x24
  // is the 36 in the tree. The label slots come before the arrow glyph, upper first, and the
  // unused lower one is null.
  Cases.push_back({"ArrowWithUpperLabel",
                   Formula(TStream().Tmpl(14, 0x24).Append(Sub()).Append(S('f')).Append(Null()).Append(Full()).Append(G(0x2192)).End()),
                   "[arrow#36:U+2192(s:f~1)]", {}});
  // 0x2C is 0x24 plus 0x08 for the lower label, dumped as 44. Both slots are filled and keep the
  // order upper, lower.
  Cases.push_back({"ArrowWithBothLabels",
                   Formula(TStream().Tmpl(14, 0x2C).Append(Sub()).Append(S('f')).Append(S('g')).Append(Full()).Append(G(0x2192)).End()),
                   "[arrow#44:U+2192(s:f~1,s:g~1)]", {}});
  // The low bits select the kind: 1 is a pair of arrows, so two glyphs follow the labels. Right
  // over left is joined into the single character U+21C4, and 0x05 keeps the bit 0x04 for the
  // upper label.
  Cases.push_back({"PairedArrows",
                   Formula(TStream().Tmpl(14, 0x05).Append(Sub()).Append(S('f')).Append(Null()).Append(Full())
                               .Append(G(0x2192)).Append(G(0x2190)).End()),
                   "[arrow#5:U+21C4(s:f~1)]", {}});
  // 0x34 sets the left bit 0x10 beside the right bit 0x20. The glyph is a plain right arrow, so
  // the left bit is dropped with a diagnostic: 0x34 - 0x10 = 0x24, dumped as 36.
  Cases.push_back({"ArrowWithExtraDirectionBits",
                   Formula(TStream().Tmpl(14, 0x34).Append(Sub()).Append(S('f')).Append(Null()).Append(Full()).Append(G(0x2192)).End()),
                   "[arrow#36:U+2192(s:f~1)]", {"mtef.arrow-variation"}});
  Cases.push_back({"GlyphOfUnknownTypeface",
                   Formula(TStream().Tmpl(1, 3).Append(S('x')).Char(30, '(').Append(G(')')).End()), "[fence()(s:x)]",
                   {"mtef.template-typeface"}});
  // Here the label bit 0x04 is set but its line is empty. The bit is removed, 0x24 - 0x04 = 0x20
  // or 32, so that the flags in the tree describe labels with content; the empty line itself
  // stays.
  Cases.push_back({"ArrowLabelFlagWithoutLabel",
                   Formula(TStream().Tmpl(14, 0x24).Append(Sub()).Append(EmptyLine()).Append(Null()).Append(Full()).Append(G(0x2192)).End()),
                   "[arrow#32:U+2192([]~1)]", {"mtef.arrow-empty-label-flags"}});
  // U+21D2 is not built as a stretching arrow. The label is set over the plain character instead,
  // which gives an overunder node and a diagnostic about the fixed width.
  Cases.push_back({"ArrowOfUnverifiedShape",
                   Formula(TStream().Tmpl(14, 0x24).Append(Sub()).Append(S('f')).Append(Null()).Append(Full()).Append(G(0x21D2)).End()),
                   "[overunder(s:U+21D2,nil,s:f~1)]", {"mtef.arrow-fixed-width"}});
  // Under the older key there is one label slot instead of two. 0x28 is right (0x20) + lower label
  // (0x08), so "g" must land in the lower place although it is the first slot.
  Cases.push_back({"LegacyArrowWithLowerLabel",
                   LegacyFormula(TStream().Tmpl(14, 0x28).Append(Sub()).Append(S('g')).Append(Full()).Append(G(0x2192)).End()),
                   "[arrow#40:U+2192(s:g~1)]", {"mtef.legacy-arrow-layout"}});
  // 0x70 is lower limit (0x10) + upper limit (0x20) + limits above and below (0x40), and the last
  // bit is the ^ in the tree. The glyph is written byte by byte after size 13: option 0x04 adds
  // the one-byte font position 0xE5 after the character, and typeface 134 is 128 + 6.
  Cases.push_back({"DisplaySumWithLimits",
                   Formula(TStream().Tmpl(16, 0x70).Append(S('x')).Append(Sub()).Append(S('i')).Append(S('n')).Byte(13)
                               .Byte(2).Byte(0x04).Byte(134).Word(0x2211).Byte(0xE5).End().Append(Full())),
                   "[scripts(op:U+2211^{s:x},s:i~1,s:n~1)]", {}});
  // The same bits without 0x40 give 0x30, and the ^ disappears. The lower slot is an empty line,
  // not a null one, so it agrees with its flag and is kept as an empty limit.
  Cases.push_back({"SumWithUpperLimitOnly",
                   Formula(TStream().Tmpl(16, 0x30).Append(S('x')).Append(Sub()).Append(EmptyLine()).Append(S('n')).Append(Full())
                               .Char(6, 0x2211).End()),
                   "[scripts(op:U+2211{s:x},[]~1,s:n~1)]", {}});
  // The older layout stores the limits of a sum as upper, lower, and numbers its flags
  // differently. "l" is in the second slot, yet it comes out as the lower limit.
  Cases.push_back({"LegacySumLimitFlags",
                   LegacyFormula(TStream().Tmpl(16, 1).Append(S('x')).Append(Sub()).Append(Null()).Append(S('l')).Append(Full())
                                     .Char(6, 0x2211).End()),
                   "[scripts(op:U+2211{s:x},s:l~1)]", {"mtef.legacy-limit-flags"}});
  // Selector 23 does not share the exchange of LegacySumLimitFlags: its first limit slot is the
  // lower one under the older key too. Exchanging it as for a sum would put "n" above "lim".
  Cases.push_back({"LegacyLimitKeepsItsSlotOrder",
                   LegacyFormula(TStream().Tmpl(23, 1).Line().Char(2, 'l', 2).Char(2, 'i').Char(2, 'm').End().Append(Sub())
                                     .Append(S('n')).Append(Null()).Append(Full()).End()),
                   "[scripts(f:lim^,s:n~1)]", {"mtef.legacy-limit-flags"}});
  // Limits become scripts only where the base is a function name, as in
  // LegacyLimitKeepsItsSlotOrder. Around any other base, like this "x", the result is an overunder
  // node.
  Cases.push_back({"LimitAroundOtherContent",
                   Formula(TStream().Tmpl(23, 0x10).Append(S('x')).Append(Sub()).Append(S('n')).Append(Null()).Append(Full()).End()),
                   "[overunder(s:x,s:n~1)]", {}});
  Cases.push_back({"LimitWithoutLimitsIsAnOperator",
                   Formula(TStream().Tmpl(23, 0).Append(S('x')).Append(Null()).Append(Null()).End()), "[operator(s:x)]", {}});
  // 0x15 is one integral sign (1) + contour (4) + lower limit (0x10). The ring U+EE11 and the sign
  // U+222B are separate glyphs that are joined into U+222E.
  Cases.push_back({"ContourIntegralWithRing",
                   Formula(TStream().Tmpl(15, 0x15).Append(EmptyLine()).Append(Sub()).Append(S('C')).Append(Null()).Append(Full())
                               .Char(11, 0xEE11).Char(6, 0x222B).End()),
                   "[scripts(op:U+222E{[]},s:C~1)]", {}});
  // 0x0B is three signs (3) + clockwise (8). The three glyphs become the one character U+2230, and
  // the direction survives only as a "cw" label below it, hence the diagnostic.
  Cases.push_back({"OrientedTripleIntegral",
                   Formula(TStream().Tmpl(15, 0x0B).Append(EmptyLine()).Append(Null()).Append(Null())
                               .Char(6, 0x222B).Char(6, 0x222B).Char(6, 0x222B).End()),
                   "[overunder(op:U+2230{[]},t'cw'~1)]", {"mtef.integral-direction-label"}});
  Cases.push_back({"ExpandingIntegral",
                   Formula(TStream().Tmpl(15, 0x101).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222B).End()),
                   "[op:U+222B{[]}]", {"mtef.expanding-integral"}});
  // Both signs merge into one U+222C, which can carry one colour. The second sign is red and the
  // first is not, so the difference is reported. Colour 2 is the one defined here, because the
  // writer's prelude already holds colour 1, to which the last record returns.
  Cases.push_back({"DoubleIntegralGlyphColours",
                   Formula(TStream().Tmpl(15, 0x02).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222B)
                               .Raw({16, 0}).Word(1000).Word(0).Word(0).Raw({15, 2}).Char(6, 0x222B).Raw({15, 1}).End()),
                   "[op:U+222C{[]}]", {"mtef.integral-glyph-colors"}});
  // 96 is 0x60: upper limit (0x20) and limits above and below (0x40), without the lower bit, so
  // the first limit slot must be null. Selectors 21 and 22 take their glyph inside a LINE, unlike
  // the bare glyph of selector 16.
  Cases.push_back({"UpperOnlyProductOfTheWriter",
                   Formula(TStream().Tmpl(22, 96).Append(Null()).Append(Sub()).Append(Null()).Append(S('n')).Append(Full())
                               .Line().Byte(2).Byte(0x04).Byte(132).Word(0x220F).Byte(0xD5).End().End()),
                   "[scripts(op:U+220F^,nil,s:n~1)]", {}});
  // The counterpart of UpperOnlyProductOfTheWriter: the glyph stands without its LINE. It is
  // accepted, but with a diagnostic about the slot.
  Cases.push_back({"BareGlyphOfGenericOperator",
                   Formula(TStream().Tmpl(21, 0x10).Append(Null()).Append(Sub()).Append(S('i')).Append(Null()).Append(Full())
                               .Char(6, 0x2A01).End()),
                   "[scripts(op:U+2A01,s:i~1)]", {"mtef.generic-operator-glyph-slot"}});
  Cases.push_back({"SubsymbolOperatorSize",
                   Formula(TStream().Tmpl(16, 0).Append(S('x')).Append(Null()).Append(Null()).Byte(14).Char(6, 0x2211).End().Append(Full())),
                   "[op:U+2211{s:x}]", {"mtef.subsymbol-size"}});
  // Variation 1 puts the brace above, which is the #1 in the tree, and a single label slot follows
  // the content. UnderBracket has variation 0 and a null label, and there both the #1 and the
  // second argument are missing.
  Cases.push_back({"OverBrace",
                   Formula(TStream().Tmpl(24, 1).Append(S('x')).Append(Sub()).Append(S('n')).Append(Full()).Append(G(0xFE37)).End()),
                   "[brace#1:U+0000(s:x,s:n~1)]", {}});
  Cases.push_back({"UnderBracket",
                   Formula(TStream().Tmpl(25, 0).Append(S('x')).Append(Sub()).Append(Null()).Append(Full()).Append(G(0xEC0C)).End()),
                   "[brace:U+0001(s:x)]", {}});
  Cases.push_back({"LongDivisionWithQuotient",
                   Formula(TStream().Tmpl(26, 1).Append(S('x')).Append(Sub()).Append(S('q')).Append(Full()).End()),
                   "[longdiv(s:x,s:q~1)]", {}});
  // Variation 3 is bra (1) + ket (2), so both slots are filled and three glyphs follow: left
  // angle, separator bar, right angle.
  Cases.push_back({"DiracBraKet",
                   Formula(TStream().Tmpl(30, 3).Append(S('a')).Append(S('b')).Append(G(0x2329)).Append(G(0xEC07)).Append(G(0x232A)).End()),
                   "[dirac#3(s:a,s:b)]", {}});
  // With the ket alone the bra slot must be null, and its angle is missing too: two glyphs, the
  // bar and U+232A. A filled bra slot with the same variation is the BraSlot refusal.
  Cases.push_back({"DiracKetOnly",
                   Formula(TStream().Tmpl(30, 2).Append(Null()).Append(S('b')).Append(G('|')).Append(G(0x232A)).End()),
                   "[dirac#2(nil,s:b)]", {}});
  Cases.push_back({"OverRightArrow", Formula(TStream().Tmpl(31, 2).Append(S('x')).Append(G(0x20D7)).End()),
                   "[accent:overrightarrow(s:x)]", {}});
  // 9 is left (1) + harpoon (8). The glyph must agree with these bits; the right arrow U+20D7 of
  // the case above is refused under a left variation.
  Cases.push_back({"OverLeftHarpoon", Formula(TStream().Tmpl(31, 9).Append(S('x')).Append(G(0x20D0)).End()),
                   "[accent:overleftharpoon(s:x)]", {}});
  Cases.push_back({"WideHat", Formula(TStream().Tmpl(33, 0).Append(S('x')).Append(G(0x0302)).End()), "[accent:widehat(s:x)]", {}});
  Cases.push_back({"LegacyWideHatWithoutGlyph", LegacyFormula(TStream().Tmpl(33, 0).Append(S('x')).End()),
                   "[accent:widehat(s:x)]", {"mtef.legacy-accent-glyph"}});
  Cases.push_back({"Arc", Formula(TStream().Tmpl(34, 0).Append(S('x')).End()), "[accent:overparen(s:x)]", {}});
  // Variation 5 reads as strike 1 without a diagnostic, so bit 4 does not count beside the
  // horizontal bit 1. Variation 6 has no horizontal bit and keeps both diagonals, 2 + 4.
  Cases.push_back({"HorizontalStrike", Formula(TStream().Tmpl(36, 5).Append(S('x')).End()), "[strike#1(s:x)]", {}});
  Cases.push_back({"CrossedStrikes", Formula(TStream().Tmpl(36, 6).Append(S('x')).End()), "[strike#6(s:x)]", {}});
  // 30 is 2 + 4 + 8 + 16, the four edges. Bit 1 asks for round corners, which need the whole box:
  // in PartlyRoundedBox 7 loses it and leaves 6. In BoxWithoutEdges nothing remains after it, so
  // the content becomes a plain group.
  Cases.push_back({"FullBox", Formula(TStream().Tmpl(37, 30).Append(S('x')).End()), "[box#30(s:x)]", {}});
  Cases.push_back({"PartlyRoundedBox", Formula(TStream().Tmpl(37, 7).Append(S('x')).End()), "[box#6(s:x)]",
                   {"mtef.partial-rounded-box"}});
  Cases.push_back({"BoxWithoutEdges", Formula(TStream().Tmpl(37, 1).Append(S('x')).End()), "[group(s:x)]",
                   {"mtef.empty-enclosure"}});
  Cases.push_back({"SlotMayBeAPile",
                   Formula(TStream().Tmpl(1, 3).Raw({4, 0, 2, 4}).Append(S('a')).Append(S('b')).End().Append(G('(')).Append(G(')')).End()),
                   "[fence()(pile#2(s:a;s:b))]", {}});
  // Black "(" and red ")" cannot both be kept, since a fence node has one colour. It is left at
  // the default colour and the loss is reported.
  Cases.push_back({"DelimitersOfDifferentColours",
                   Formula(TStream().Tmpl(1, 3).Append(S('x')).Append(G('(')).Raw({16, 0}).Word(1000).Word(0).Word(0).Raw({15, 2})
                               .Append(G(')')).Raw({15, 1}).End()),
                   "[fence()(s:x)]", {"mtef.delimiter-colors"}});
  // The colour changes after "x" was read, so it applies to the two glyphs alone. They agree, and
  // the fence takes it while its content stays uncoloured.
  Cases.push_back({"RedDelimitersColourTheFence",
                   Formula(TStream().Raw({16, 0}).Word(1000).Word(0).Word(0).Tmpl(1, 3).Append(S('x')).Raw({15, 2}).Append(G('('))
                               .Append(G(')')).Raw({15, 1}).End()),
                   "[fence()@red(s:x)]", {}});
  // The size changes between the slot and the glyphs. Each glyph is checked for itself, hence the
  // same code twice.
  Cases.push_back({"DelimiterAtOtherSize",
                   Formula(TStream().Tmpl(1, 3).Append(S('x')).Append(Sub()).Append(G('(')).Append(G(')')).End().Append(Full())),
                   "[fence()(s:x)]", {"mtef.decoration-size", "mtef.decoration-size"}});
  // Char(-1, ...) refers to the style defined just before instead of a built-in typeface. The
  // delimiter is recognised by its character, and its font is what gets reported.
  Cases.push_back({"DelimiterInAnExplicitStyle",
                   Formula(TStream().FontDef(1, "Times New Roman").StyleDef(1, 0).Tmpl(1, 3).Append(S('x')).Char(-1, '(')
                               .Append(G(')')).End()),
                   "[fence()(s:x)]", {"mtef.decoration-style"}});
  return Cases;
}

// Streams that the exact reading refuses. The template is then read a second time by structure, so
// the codes include those of its glyphs read as ordinary characters, followed by one
// mtef.template-projection. The cases with an error text must fail instead of being projected.
std::vector<TCase> ProjectionCases() {
  std::vector<TCase> Cases;
  // Fence glyphs read again as ordinary characters of an unknown typeface.
  Cases.push_back({"FenceWithOtherGlyphsIsProjected",
                   Formula(TStream().Tmpl(1, 3).Append(S('x')).Append(G('[')).Append(G(']')).End()), "[fence()(s:x)]",
                   {"mtef.character-typeface", "mtef.character-typeface", "mtef.template-projection"}});
  // Variation 1 has one delimiter, the left one. The "z" after it has no place in the template, so
  // it is appended behind a label and in parentheses. The "(" in typeface 3 accounts for
  // mtef.logical-role.
  Cases.push_back({"FenceWithExtraObject",
                   Formula(TStream().Tmpl(1, 1).Append(S('x')).Char(3, '(').Char(3, 'z').End()),
                   "[fence(U+0000(s:x) t'[extra object]' fence()(s:z)]", {"mtef.logical-role", "mtef.template-projection"}});
  // The delimiters in the tree come from the variation 0x21, not from the glyphs: "(" and ")" were
  // read, but ")" and "[" are kept.
  Cases.push_back({"IntervalWithWrongGlyphs",
                   Formula(TStream().Tmpl(9, 0x21).Append(S('x')).Char(3, '(').Char(3, ')').End()), "[fence)[(s:x)]",
                   {"mtef.logical-role", "mtef.logical-role", "mtef.template-projection"}});
  Cases.push_back({"SquareRootWithDegree",
                   Formula(TStream().Tmpl(10, 0).Append(S('x')).Append(S('3')).End()), "[root(s:x,s:3)]",
                   {"mtef.logical-role", "mtef.template-projection"}});
  Cases.push_back({"FractionOfInvalidSize",
                   Formula(TStream().Byte(13).Tmpl(11, 1).Append(S('a')).Append(S('b')).End().Append(Full())),
                   "[frac(s:a,s:b)]", {"mtef.template-projection"}});
  // 0x20 announces the upper limit alone, but the lower slot is filled as well. The projection
  // goes by what the slots hold and keeps both limits.
  Cases.push_back({"SumWithLowerLimitAgainstItsVariation",
                   Formula(TStream().Tmpl(16, 0x20).Append(S('x')).Append(Sub()).Append(S('i')).Append(S('n')).Append(Full())
                               .Char(6, 0x2211).End()),
                   "[scripts(op:U+2211{s:x},s:i~1,s:n~1)]", {"mtef.template-projection"}});
  // Variation 1 is accepted for selector 23 under the older key, in LegacyLimitKeepsItsSlotOrder.
  // Under the writer's key it is refused, and the result is an overunder node even though the base
  // is a function name.
  Cases.push_back({"LimitOfUnsupportedVariation",
                   Formula(TStream().Tmpl(23, 1).Line().Char(2, 'l', 2).Char(2, 'i').Char(2, 'm').End().Append(EmptyLine())
                               .Append(Null()).End()),
                   "[overunder(f:lim^,[])]", {"mtef.template-projection"}});
  // Variation 0 names neither side. Since both slots have content the projection builds the full
  // form #3; the three delimiters are absorbed and "z" is left as the extra object.
  Cases.push_back({"DiracWithoutSides",
                   Formula(TStream().Tmpl(30, 0).Append(S('a')).Append(S('b')).Char(6, 0x2329).Char(6, '|').Char(6, 0x232A)
                               .Char(3, 'z').End()),
                   "[dirac#3(s:a,s:b) t'[extra object]' fence()(s:z)]", {"mtef.template-projection"}});
  Cases.push_back({"AccentGlyphIsKeptAsExtraObject",
                   Formula(TStream().Tmpl(33, 1).Append(S('x')).Char(6, 0x0302).End()),
                   "[accent:widehat(s:x) t'[extra object]' fence()(t'[U+0302]')]",
                   {"mtef.unknown-mtcode", "mtef.template-projection"}});
  // With no known structure to fall back on, the slots become rows of a pile under a label row
  // that carries the selector number.
  Cases.push_back({"UnknownSelectorBecomesALabelledPile",
                   Formula(TStream().Tmpl(40, 0).Append(S('a')).Append(S('b')).End()),
                   "[pile#2(t'[?template 40]';s:a;s:b)]", {"mtef.template-projection"}});
  Cases.push_back({"SelectorWithTooFewSlotsBecomesAPile",
                   Formula(TStream().Tmpl(11, 1).Byte(13).Append(S('a')).End().Append(Full())),
                   "[pile#2(t'[?template 11]';s:a)]", {"mtef.template-projection"}});
  // The exchange of the two limit slots also holds in the projection: "u" comes first in the
  // stream and still ends as the upper limit.
  Cases.push_back({"LegacySumProjectedWithItsLimitsExchanged",
                   LegacyFormula(TStream().Tmpl(16, 0x41).Append(S('x')).Append(Sub()).Append(S('u')).Append(S('l')).Append(Full())
                                     .Char(6, 0x2211).End()),
                   "[scripts(op:U+2211^{s:x},s:l~1,s:u~1)]", {"mtef.template-projection"}});
  // The stream of the AdditionalSubobjects refusal below. The first slot keeps the box and the
  // second is attached behind a label, so no content is dropped.
  Cases.push_back({"ExtraSlotIsAttached",
                   Formula(TStream().Tmpl(37, 30).Append(S('x')).Append(S('y')).End()),
                   "[box#30(s:x) t'[extra slot]' fence()(s:y)]", {"mtef.template-projection"}});
  Cases.push_back({"ProjectedOperatorWithoutGlyph",
                   Formula(TStream().Tmpl(21, 0x01).Append(S('x')).Append(Null()).Append(Null()).End()),
                   "[operator(t'[?operator]'){s:x}]", {"mtef.template-projection"}});
  Cases.push_back({"RulerInsideProjectedTemplate",
                   Formula(TStream().Tmpl(45, 0).Raw({7, 0}).Append(S('a')).End()), "[pile#2(t'[?template 45]';s:a)]",
                   {"mtef.ruler", "mtef.template-projection"}});
  // Record 6 has no known layout at this place and, unlike the records numbered from 100, no
  // length to skip it by. The next record cannot be found, so even best effort must fail here.
  Cases.push_back({"UnknownRecordInsideProjectedTemplate", Formula(TStream().Tmpl(45, 0).Raw({6, 0, 2}).End()), "", {},
                   "Unknown child record layout during template recovery"});
  // Malformed bytes are never projected.
  Cases.push_back({"TruncationInsideATemplateFailsTheRead",
                   TStream().Header().Line().Tmpl(1, 3).Append(S('x')).Byte(2).Byte(0).Bytes, "", {},
                   "Truncated MTEF stream"});
  // The second byte holds the record's option bits. An unknown bit may mean additional bytes, so
  // the reader stops before it interprets the selector.
  Cases.push_back({"TemplateOptionBitsFailTheRead", Formula(TStream().Raw({3, 1, 1, 3, 0})), "", {},
                   "Unknown record option bits $01; byte layout is not documented"});
  Cases.push_back({"TruncatedProjectedTemplate", TStream().Header().Line().Tmpl(40, 0).Append(S('a')).Bytes, "", {},
                   "Truncated MTEF stream"});
  return Cases;
}

// One fixture serves both lists. The instantiation names Exact and Projection keep the test names
// apart, so a case name may occur in both lists but not twice in one.
class MTEFTemplateCases : public testing::TestWithParam<TCase> {};
TEST_P(MTEFTemplateCases, ReadsAsExpected) { ExpectCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Exact, MTEFTemplateCases, testing::ValuesIn(ExactCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Projection, MTEFTemplateCases, testing::ValuesIn(ProjectionCases()), CaseName);

// Each refusal of the exact reading: strict reading stops with it, best
// effort projects the template with one loss that names it.
struct TRefusal {
  // Used as the test's name suffix, so it must be unique in the list and made of letters, digits
  // or underscores, as GoogleTest requires.
  std::string Name;
  TStream Template;  // the TMPL record, as an object of the root line
  // The start of the error text. The reader adds the byte offset behind it, so the tests compare a
  // prefix in strict mode and a part of the text in the diagnostic.
  std::string Message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of the bytes of the structure.
void PrintTo(const TRefusal& R, std::ostream* Os) { *Os << R.Name; }

std::vector<TRefusal> Refusals() {
  // Each template breaks one rule and is otherwise well formed, because the first refusal decides
  // the message. LeftInterval and RightInterval show this: 0x30 needs "(" on the left and "]" on
  // the right, so "[" fails on the left, while "(" with ")" gets past the left check and fails on
  // the right. Put a new case next to the one whose rule it shares and make sure that no earlier
  // check stops it.
  return {
      {"Variation", TStream().Tmpl(1, 4).Append(S('x')).End(), "Unsupported template variation"},
      {"GlyphExpected", TStream().Tmpl(1, 3).Append(S('x')).Append(S('y')).End(), "Template uses a different glyph/slot layout"},
      {"SlotExpected", TStream().Tmpl(11, 0).Append(S('a')).Char(3, 'b').End(), "Template uses a different slot layout"},
      {"OperatorGlyphLine",
       TStream().Tmpl(22, 0).Append(Null()).Append(Null()).Append(Null()).Line().Char(6, 0x2211).Char(6, 0x2211).End().End(),
       "Unsupported large operator glyph slot"},
      {"LongDivisionQuotient", TStream().Tmpl(26, 0).Append(S('x')).Append(S('q')).End(), "Unexpected quotient in long division"},
      {"LimitPresence", TStream().Tmpl(23, 0x10).Append(S('x')).Append(Null()).Append(S('n')).End(),
       "Template variation and slot presence disagree"},
      {"Selector", TStream().Tmpl(38, 0).End(), "Unknown template selector 38"},
      {"FenceSelector", TStream().Tmpl(2, 3).Append(S('x')).Append(G('(')).Append(G(')')).End(), "Fence characters disagree with selector"},
      {"LeftInterval", TStream().Tmpl(9, 0x30).Append(S('x')).Append(G('[')).Append(G(']')).End(), "Left interval fence mismatch"},
      {"RightInterval", TStream().Tmpl(9, 0x30).Append(S('x')).Append(G('(')).Append(G(')')).End(), "Right interval fence mismatch"},
      {"SquareRootDegree", TStream().Tmpl(10, 0).Append(S('x')).Append(S('n')).End(), "Square root has a nonempty degree"},
      {"FractionSize", TStream().Byte(13).Tmpl(11, 1).Append(S('a')).Append(S('b')).End(), "Invalid fraction logical size"},
      {"VectorDirection", TStream().Tmpl(31, 0).Append(S('x')).Append(G(0x20D7)).End(), "Vector without arrow direction"},
      {"AccentGlyph", TStream().Tmpl(31, 1).Append(S('x')).Append(G(0x20D7)).End(), "Accent decoration and template disagree"},
      {"ArrowKind", TStream().Tmpl(14, 3).End(), "Invalid arrow kind"},
      {"DiracSides", TStream().Tmpl(30, 0).End(), "Dirac without sides"},
      {"BraDelimiter", TStream().Tmpl(30, 1).Append(S('a')).Append(Null()).Append(G('(')).End(), "Invalid bra delimiter"},
      {"DiracSeparator", TStream().Tmpl(30, 1).Append(S('a')).Append(Null()).Append(G(0x2329)).Append(G('/')).End(),
       "Invalid Dirac separator"},
      {"KetDelimiter", TStream().Tmpl(30, 2).Append(Null()).Append(S('b')).Append(G('|')).Append(G(')')).End(), "Invalid ket delimiter"},
      {"BraSlot", TStream().Tmpl(30, 2).Append(S('a')).Append(S('b')).Append(G('|')).Append(G(0x232A)).End(), "Unexpected bra slot"},
      {"KetSlot", TStream().Tmpl(30, 1).Append(S('a')).Append(S('b')).Append(G(0x2329)).Append(G('|')).End(), "Unexpected ket slot"},
      {"DirectedContour",
       TStream().Tmpl(15, 0x09).Append(EmptyLine()).Append(Null()).Append(Null()).Char(11, 0xEE11).Char(6, 0x222B).End(),
       "Unsupported directed contour glyph"},
      {"IntegralGlyphCount",
       TStream().Tmpl(15, 0x02).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222B).Char(6, 0x2211).End(),
       "Integral multiplicity and glyph count disagree"},
      {"IntegralMultiplicity", TStream().Tmpl(15, 0x00).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222B).End(),
       "Integral with zero multiplicity"},
      {"IntegralGlyph", TStream().Tmpl(15, 0x01).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x2211).End(),
       "Unsupported integral glyph"},
      {"IntegralGlyphMultiplicity", TStream().Tmpl(15, 0x01).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222C).End(),
       "Integral multiplicity disagrees with glyph"},
      {"ContourWithoutVariation", TStream().Tmpl(15, 0x01).Append(EmptyLine()).Append(Null()).Append(Null()).Char(6, 0x222E).End(),
       "Contour glyph without contour variation"},
      {"OperatorSpelling", TStream().Tmpl(21, 0).Append(Null()).Append(Null()).Append(Null()).Line().Char(6, 0xE000).End().End(),
       "Unresolved large operator character"},
      {"OperatorSelector", TStream().Tmpl(17, 0).Append(S('x')).Append(Null()).Append(Null()).Char(6, 0x2211).End(),
       "Large operator character/selector mismatch"},
      {"BraceGlyph", TStream().Tmpl(24, 1).Append(S('x')).Append(Null()).Append(G(0xFE38)).End(), "Unsupported horizontal brace glyph"},
      {"SuperscriptInSubscript", TStream().Tmpl(27, 0).Append(Null()).Append(S('n')).End(), "Superscript in subscript-only template"},
      {"SubscriptInSuperscript", TStream().Tmpl(28, 0).Append(S('n')).Append(Null()).End(), "Subscript in superscript-only template"},
      {"AdditionalSubobjects", TStream().Tmpl(37, 30).Append(S('x')).Append(S('y')).End(),
       "Additional template subobjects require simplification"},
  };
}

class MTEFTemplateRefusals : public testing::TestWithParam<TRefusal> {};

TEST_P(MTEFTemplateRefusals, StrictStopsAndBestEffortProjects) {
  const TRefusal& R = GetParam();
  // The neighbours "a" and "b" show that reading continues properly on both sides. "a" also moves
  // the template by the five bytes of a plain character record.
  const std::vector<uint8_t> Bytes = Formula(TStream().Char(3, 'a').Append(R.Template).Char(3, 'b'));
  const TOutcome Strict = ReadStream(Bytes, WithStrict);
  ASSERT_TRUE(Strict.Failed) << Strict.Tree;
  // A refusal is well-formed input that cannot be represented. meInvalidMTEF here would mean that
  // the stream itself is malformed, and that would not be projected.
  EXPECT_EQ(Strict.Kind, meUnsupported);
  EXPECT_EQ(Strict.Error.substr(0, R.Message.size()), R.Message) << Strict.Error;

  // The same bytes with a collector that accepts losses must now succeed.
  const TOutcome Best = ReadStream(Bytes, WithBestEffort);
  ASSERT_FALSE(Best.Failed) << Best.Error;
  size_t Projections = 0;
  for (const TMathDiagnostic& D : Best.Diagnostics) {
    if (Narrow(D.Code) != "mtef.template-projection") continue;
    ++Projections;
    EXPECT_EQ(D.Severity, mdLoss);
    // The text before the colon names the template and its variation; the rest must be the refusal
    // of the exact reading, so the log tells why the projection was needed.
    EXPECT_NE(Narrow(D.Encountered).find(": " + R.Message + " [MTEF byte offset "), std::string::npos)
        << Narrow(D.Encountered);
    // The TMPL tag, after the "a" and any definitions before the template.
    const auto Tag = std::find(R.Template.Bytes.begin(), R.Template.Bytes.end(), 3);
    // 44 is 39, the offset of the first object in Formula(), + 5 for the "a". In FractionSize a
    // size byte stands before the tag, so the search finds it at index 1 and the expected offset
    // is 45.
    EXPECT_EQ(D.ByteOffset, 44 + (Tag - R.Template.Bytes.begin()));
  }
  // The failed first attempt must not leave a diagnostic of its own behind; one template gives one
  // projection.
  EXPECT_EQ(Projections, 1u);
  // What surrounds the template is read as ever (a projected script takes
  // the "a" as its base).
  EXPECT_NE(Best.Tree.find("s:a"), std::string::npos) << Best.Tree;
  // The last five characters are compared because the template's own part of the tree differs from
  // case to case. A "b" swallowed by the projection would no longer stand at the end of the root
  // line.
  EXPECT_EQ(Best.Tree.substr(Best.Tree.size() - 5), " s:b]") << Best.Tree;
}

INSTANTIATE_TEST_SUITE_P(Templates, MTEFTemplateRefusals, testing::ValuesIn(Refusals()),
                         [](const testing::TestParamInfo<TRefusal>& Info) { return Info.param.Name; });

// A refused template inside a template that is refused later: the outer
// rollback removes the inner projection, the outer projection meets the inner
// template again and projects it from the cache; one loss each.
TEST(MTEFTemplateRecovery, NestedRefusalsGiveOneProjectionLossEach) {
  // The brackets disagree with selector 1, so this template is refused as soon as its own record
  // is complete, before the outer one is.
  const TStream Inner = TStream().Tmpl(1, 3).Append(S('x')).Append(G('[')).Append(G(']')).End();
  // A square root with the degree "n". This is found after the radicand has been read, when the
  // inner template has already been projected once.
  const TStream Outer = TStream().Tmpl(10, 0).Line().Append(Inner).End().Append(S('n')).End();
  const TOutcome Out = ReadStream(Formula(Outer));
  ASSERT_FALSE(Out.Failed) << Out.Error;
  EXPECT_EQ(Out.Tree, "[root(fence()(s:x),s:n)]");
  std::vector<std::string> Projections;
  for (const TMathDiagnostic& D : Out.Diagnostics)
    if (Narrow(D.Code) == "mtef.template-projection") Projections.push_back(Narrow(D.Encountered));
  ASSERT_EQ(Projections.size(), 2u);
  // rfind with position 0 tests for a prefix. The inner loss comes first, since the outer template
  // is finished later.
  EXPECT_EQ(Projections[0].rfind("Template 1, variation 3: Fence characters disagree with selector [MTEF byte offset ", 0), 0u);
  EXPECT_EQ(Projections[1].rfind("Template 10, variation 0: Square root has a nonempty degree [MTEF byte offset ", 0), 0u);
  // The two typeface codes belong to the inner "[" and "]". They would appear again if the outer
  // rollback kept the diagnostics of the first pass.
  EXPECT_EQ(Out.Codes, (std::vector<std::string>{"mtef.character-typeface", "mtef.character-typeface",
                                                 "mtef.template-projection", "mtef.template-projection"}));
}

// Definitions, size and colour set inside a refused attempt are rolled back
// with it, so the projection's second reading of the same records defines
// style 1 once, not a style 2 beside it.
TEST(MTEFTemplateRecovery, RollbackRestoresTablesAndState) {
  // Everything that changes reader state is placed before the slot: a font, a style, the size, a
  // colour definition and the choice of that colour. The brackets at the end then force the
  // refusal, so all of it is read twice.
  const TStream Template = TStream().Tmpl(1, 3).FontDef(1, "Tahoma").StyleDef(1, 0).Byte(11).Raw({16, 0}).Word(1000).Word(0).Word(0)
                               .Raw({15, 2}).Line().Char(-1, 'x').End().Append(G('[')).Append(G(']')).End();
  // "y" uses style 1 and "z" style 2. If the first pass had left its definition in the table,
  // style 2 would exist and "z" would find it.
  const TOutcome Out = ReadStream(Formula(TStream().Append(Template).Char(-1, 'y').Char(-2, 'z')));
  ASSERT_FALSE(Out.Failed) << Out.Error;
  // The size and colour from the second pass remain in force after the template, hence @red~1 on
  // "y" and "z". The fallback of "z" to an ordinary symbol goes with the mtef.style-reference
  // below.
  EXPECT_EQ(Out.Tree, "[fence()(t'x'/5@red~1) t'y'/5@red~1 s:z@red~1]");
  EXPECT_EQ(Out.Codes, (std::vector<std::string>{"mtef.character-typeface", "mtef.character-typeface",
                                                 "mtef.template-projection", "mtef.style-reference"}));
}

TEST(MTEFTemplateRecovery, ProjectedPileIsCappedLikeEveryPile) {
  // The template is left open so that the same stream can be extended after the first read; each
  // read appends the END to a copy.
  TStream Many = TStream().Tmpl(40, 0);
  // The label takes one row and the 254 characters one each, which makes 255, the most a pile can
  // hold. The null lines between them do not count as rows.
  for (int I = 0; I < 254; ++I) Many.Append(Null()).Char(3, 'a');
  const TOutcome Fits = ReadStream(Formula(TStream().Append(Many).End()));
  ASSERT_FALSE(Fits.Failed) << Fits.Error;
  // One more character would be row 256. This is a resource limit and not a refusal, so it ends
  // the read even with the best-effort collector.
  Many.Char(3, 'b');
  const TOutcome Over = ReadStream(Formula(TStream().Append(Many).End()));
  ASSERT_TRUE(Over.Failed);
  EXPECT_EQ(Over.Kind, meResourceLimit);
  EXPECT_EQ(Over.Error.substr(0, 18), "Too many pile rows");
}

}  // namespace
