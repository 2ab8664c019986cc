// Layout commands by family: fractions, radicals, fences, accents and
// decorations, annotations, arrows, boxes and enclosures, laps, script
// constructs, stacks, spans and Dirac brackets.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// The fraction variants share one frac node, and what the tree cannot carry appears as a
// diagnostic: \cfrac[l] reports one code, the unknown alignment x a second one before it. An empty
// root index counts as absent. \root reads its index up to \of, so without it the parse runs to
// the end of the formula. The error rows give no position, which leaves it unchecked.
TEST(LatexParserLayout, FractionsAndRadicals) {
  const TFormulaCase Cases[] = {
      {"\\frac12", "[frac(1,2)]", ""},
      {"\\sfrac{a}{b}\\nicefrac{c}{d}", "[frac(a,b) frac(c,d)]", ""},
      {"\\cfrac[x]{1}{2}", "[frac(1,2)]", "latex.cfrac-alignment latex.continued-fraction"},
      {"\\cfrac[l]{1}{2}", "[frac(1,2)]", "latex.continued-fraction"},
      {"\\splitfrac{a}{b}", "[matrix2x1(a,b)]", "latex.split-fraction-layout"},
      {"\\sqrt[]{x}", "[root(x,_)]", ""},
      {"\\sqrt[3]{x}", "[root(x,3)]", ""},
      {"\\root 3\\of x", "[root(x,[3])]", ""},
      {"\\root 3 x", "", "", "Unexpected end of formula"},
      {"\\sqrt{x}\\uproot{2}", "[root(x,_)]", "latex.root-offset"},
  };
  CheckFormulas(Cases);
  // \tfrac differs from \frac by style, which Dump leaves out, so the node is read directly: the
  // fraction is in text style and its numerator one step smaller, in script style.
  TLatexParser Parser(u"\\tfrac{a}{b}", TestLimits(), nullptr);
  const TMathNode* Fraction = Parser.Parse()->Items[0];
  EXPECT_EQ(Fraction->MathStyle, msText);
  EXPECT_EQ(Fraction->A->MathStyle, msScript);
}

// Brackets of different shape, such as ( with ], still form one fence, but a parenthesis with a
// bar falls back to loose symbols and a diagnostic. With a dot on both sides no fence remains,
// only the content. An unknown delimiter is kept visible as red text, which also prevents the
// fence.
TEST(LatexParserLayout, Fences) {
  const TFormulaCase Cases[] = {
      {"\\left( x \\right)", "[fence((,),x)]", ""},
      {"\\left( x \\right]", "[fence((,],x)]", ""},
      {"\\left( x \\right|", "[( x |]", "latex.mixed-fences"},
      {"\\left. x \\right.", "[x]", ""},
      {"\\left. x \\right)", "[fence(.,),x)]", ""},
      {"\\left\\foo x \\right)", "[red\"\\foo\" x )]", "latex.unknown-delimiter"},
      {"\\left( x", "", "", "Unexpected end of formula"},
      {"\\left( a \\middle| b \\right)", "[fence((,),[a | b])]", "latex.delimiter-size"},
  };
  CheckFormulas(Cases);
  // FenceAlignment is absent from the dump as well. It is -1 when the source has no marker; a \def
  // or a skipped \iffalse block inside the fence sets it to 2 or 0 in these rows.
  struct TMarker {
    const char* Input;
    int32_t Alignment;
  };
  const TMarker Markers[] = {
      {"\\left( x \\right)", -1},
      {"\\left(\\def\\QuorvaneFenceAlignment{2} x \\right)", 2},
      {"\\left(\\iffalse Quorvane fence-alignment=0\\fi x \\right)", 0},
  };
  for (const TMarker& M : Markers) {
    TLatexParser Parser(U16(M.Input), TestLimits(), nullptr);
    const TMathNode* Fence = Parser.Parse()->Items[0];
    // Stops the test if the marker kept the delimiters from pairing, since FenceAlignment is only
    // of interest on a fence.
    ASSERT_EQ(Fence->Kind, nkFence) << M.Input;
    EXPECT_EQ(Fence->FenceAlignment, M.Alignment) << M.Input;
  }
}

// In the expected text the accent's number and its name run together: accent100widehat is Param
// 100 followed by the text widehat. An accent over one symbol, or over another accent, stays an
// accent node. Over several symbols \hat becomes the wide form and \ddot an overunder with two
// dots, both reported as latex.group-accent.
TEST(LatexParserLayout, AccentsAndDecorations) {
  const TFormulaCase Cases[] = {
      {"\\hat{x}", "[accent9(x)]", ""},
      {"\\hat{\\dot{x}}", "[accent9(accent2(x))]", ""},
      {"\\hat{xy}", "[accent100widehat([x y])]", "latex.group-accent"},
      {"\\ddot{xy}", "[overunder([x y],_,[U+22C5 U+22C5])]", "latex.group-accent"},
      {"\\not=", "[accent10(=)]", ""},
      {"\\not{ab}", "[strike([a b])]", "latex.composite-negation"},
      {"\\check{x}", "[overunder(x,_,U+02C7)]", "latex.accent-position"},
      {"\\underaccent{\\dot}{x}", "[accent25(x)]", ""},
      {"\\accentset{\\star}{x}", "[overunder(x,_,U+22C6)]", "latex.accent-position"},
      {"\\accentset{*}{x}", "[overunder(x,_,U+2217)]", "latex.accent-position"},
      {"\\accentset{ab}{x}", "[overunder(x,_,[a b])]", "latex.accent-position"},
      {"\\widehat{ab}", "[accent100widehat([a b])]", ""},
      {"\\wideparen{a}", "[accent100overparen(a)]", ""},
      {"\\overleftrightharpoon{a}", "[accent100overleftrightarrow(a)]", "latex.paired-harpoon-geometry"},
      {"\\underrightharpoondown{a}", "[overunder(a,U+21C1,_)]", "latex.under-harpoon-down-layout"},
      {"\\underparen{a}", "[overunder(a,U+2323,_)]", "latex.decoration-layout"},
      {"\\overlinesegment{a}", "[accent100overline(a)]", "latex.decoration-layout"},
  };
  CheckFormulas(Cases);
}

TEST(LatexParserLayout, AnnotationsAndArrows) {
  const TFormulaCase Cases[] = {
      {"\\overset{!}{=}", "[overunder(=,_,!)]", ""},
      {"\\underset{x\\to 0}{\\lim}", "[scripts(fn(lim limits),[x U+2192 0],_)]", ""},
      {"\\overset{}{=}", "[=]", ""},
      {"\\stackrel[b]{a}{=}", "[overunder(=,[b],a)]", ""},
      {"\\stackbin{a}{+}", "[overunder(+,_,a)]", "latex.stackbin-class"},
      {"\\overunderset{a}{b}{=}", "[overunder(=,b,a)]", ""},
      {"\\overbrace{x}^{n}", "[brace(x,n)]", ""},
      {"\\underbrace{x}_{n}^{m}", "[scripts(group(brace(x,n)),_,m)]", ""},
      {"\\overbracket[1pt][2pt]{x}", "[brace(x,_)]", "latex.bracket-thickness latex.bracket-height"},
      {"\\cancelto{0}{x}", "[overunder(strike(x),_,0)]", "latex.cancelto"},
      {"\\xrightarrow{f}", "[arrow(f,_)]", ""},
      {"\\xrightarrow[g]{}", "[arrow([g],_)]", ""},
      {"\\xrightarrow[g]{f}", "[arrow(f,[g])]", ""},
      {"\\xrightarrow{}", "[arrow([],_)]", "latex.empty-arrow-width"},
      {"\\xRightarrow{f}", "[overunder(U+21D2,_,f)]", "latex.arrow-fixed-width"},
      {"\\xhookrightarrow{f}", "[arrow(f,_)]", "compatibility.hook-right-arrow"},
      {"\\xmapsto[g]{}", "[overunder(U+21A6,[g],_)]", "latex.arrow-fixed-width"},
      {"\\xrightarrow[g{f}", "", "", "Unexpected end of formula"},
  };
  CheckFormulas(Cases);
  // A lone lower label sits in the first slot, so arrow([g],_) looks just like an upper label in
  // the dump. Param tells them apart: the braced label adds 4 and the bracketed one 8, giving 40,
  // 44 and 36 for the three arrows.
  TLatexParser Parser(u"\\xrightarrow[g]{} \\xrightarrow[g]{f} \\xrightarrow{f}", TestLimits(), nullptr);
  const TMathNode* Root = Parser.Parse();
  EXPECT_EQ(Root->Items[0]->Param, 32 + 8);
  EXPECT_EQ(Root->Items[1]->Param, 32 + 4 + 8);
  EXPECT_EQ(Root->Items[2]->Param, 32 + 4);
}

// Several \enclose notations nest, here with the box innermost and one strike node for each
// strike. \fbox reads its content as text in which $x$ returns to math, and neighbouring text
// boxes merge into one run, "abc". \smashoperator gives \sum limits even inside $...$, where a
// plain \sum has none.
TEST(LatexParserLayout, BoxesEnclosuresAndLaps) {
  const TFormulaCase Cases[] = {
      {"\\boxed{x}", "[box30(x)]", ""},
      {"\\cancel{x}\\sout{y}", "[strike(x) strike(y)]", ""},
      {"\\Aboxed{a &= b}", "[box30(matrix1x2([a],[= b]))]", "latex.aligned-box"},
      {"\\Aboxed{a \\\\ b}", "", "", "Unexpected boxed row separator"},
      {"\\enclose{box updiagonalstrike horizontalstrike}{x}", "[strike(strike(box30(x)))]", ""},
      {"\\enclose{circle}{x}", "[x]", "latex.enclosure-notation"},
      {"\\enclose{longdiv}{x}", "[longdiv(x,_)]", ""},
      {"\\enclose{left,top}{x}", "[box10(x)]", ""},
      {"\\fbox{a $x$}", "[box30([\"a \" x])]", "latex.text-box"},
      {"\\fcolorbox{red}{blue}{a}", "[box30([\"a\"])]", "latex.box-background latex.text-box color.force-black"},
      {"\\hbox{a}", "[\"a\"]", "latex.hbox-layout"},
      {"\\raisebox{2pt}[1pt][2pt]{a}", "[\"a\"]", "latex.raisebox"},
      {"\\rotatebox[origin=c]{90}{a}\\scalebox{2}{b}\\resizebox{1cm}{!}{c}", "[\"abc\"]",
       "latex.transform-box latex.transform-box latex.transform-box"},
      {"\\vcenter{x}", "[x]", "latex.box-alignment"},
      {"\\mathmakebox[1em][l]{\\sum}", "[group(op(U+2211 limits))]", "latex.mathmakebox-metrics latex.mathbox-layout"},
      {"\\smash[b]{x}", "[x]", "latex.box-metrics"},
      {"\\mathclap[\\scriptstyle]{x}", "[x]", "latex.mathlap-metrics"},
      {"\\mathclap[\\tiny]{x}", "[x]", "latex.unknown-mathstyle latex.mathlap-metrics"},
      {"\\cramped{x}", "[x]", "latex.cramped-layout"},
      {"$\\smashoperator[q]{\\sum_{i}}$", "[scripts(op(U+2211 limits),i,_)]", "latex.smashoperator-side latex.smashoperator"},
      {"\\smashoperator{x}", "[x]", "latex.smashoperator-content latex.smashoperator"},
  };
  CheckFormulas(Cases);
}

// \prescript names the superscript first but the node stores the subscript first, so {a}{b}{X}
// becomes prescripts(X,b,a). \sideset puts its marks on an operator without limits and wraps that
// in an operator node with limits; with both lists empty the plain operator remains. Tensor
// indices keep their stagger: the second one goes on an empty group beside the first instead of
// sharing its script node.
TEST(LatexParserLayout, ScriptConstructs) {
  const TFormulaCase Cases[] = {
      {"\\prescript{a}{b}{X}", "[prescripts(X,b,a)]", ""},
      {"\\prescript{}{}{X}", "[X]", ""},
      {"\\prescript{\\backprime}{}{X}", "[accent7(X)]", ""},
      {"\\sideset{_a}{^b}\\sum", "[operator(prescripts(scripts(op(U+2211),_,b),a,_) limits)]", ""},
      {"\\sideset{}{}\\sum", "[op(U+2211 limits)]", ""},
      {"\\sideset{}{}x", "", "", "Expected an operator in sideset"},
      {"\\sideset x", "", "", "Expected left script list"},
      {"\\sideset{_a x}{}\\sum", "", "", "Expected end of left scripts"},
      {"\\tensor{T}{_a^b}", "[scripts(T,a,_) scripts(group([]),_,b)]", "latex.tensor-layout"},
      {"\\tensor[^c]{T}{_a}", "[scripts(prescripts(T,_,c),a,_)]", "latex.tensor-layout"},
      {"\\indices{_a}", "[scripts(group([]),a,_)]", "latex.tensor-layout"},
  };
  CheckFormulas(Cases);
}

// A trailing row break adds no empty line to a stack. \braket splits only at a bar on its own
// level, so the bar inside the \frac stays in the numerator and the later one divides the halves;
// with no bar the result is a plain fence. \bra and \ket each leave the other half absent.
TEST(LatexParserLayout, StacksSpansAndDiracBrackets) {
  std::string Lines = "\\substack{a";
  // One line before the loop and 255 added by it make 256, which must be refused; the limit
  // therefore lies below 256.
  for (int I = 1; I < 256; ++I) Lines += "\\\\a";
  Lines += "}";
  const TFormulaCase Cases[] = {
      {"\\sum_{\\substack{a\\\\b\\\\}}", "[scripts(op(U+2211 limits),pile([a],[b]),_)]", ""},
      {"\\substack{a\\\\*[2pt]b}", "[pile([a],[b])]", "latex.row-break-star latex.substack-row-spacing"},
      {"\\substack{a\\cr b}", "[pile([a],[b])]", ""},
      {"\\crampedsubstack{a\\\\b}", "[pile([a],[b])]", "latex.cramped-substack"},
      {"\\substack a", "", "", "Expected substack argument"},
      {Lines, "", "", "Too many stacked lines"},
      {"\\multicolumn{2}{c}{x}", "[group(x)]", "latex.multicolumn"},
      {"\\multicolumn{0}{c}{x}", "", "", "Invalid column span"},
      {"\\hdotsfor{256}", "", "", "Invalid dotted column span"},
      {"\\hdotsfor[2]{3}", "[group(U+2026)]", "latex.dotted-span"},
      {"\\braket{a|b}", "[dirac([a],[b])]", ""},
      {"\\braket{a}", "[fence(U+27E8,U+27E9,a)]", ""},
      {"\\braket{\\frac{a|b}{c}|d}", "[dirac([frac([a | b],c)],[d])]", ""},
      {"\\bra{a}\\ket{b}", "[dirac(a,_) dirac(_,b)]", ""},
  };
  CheckFormulas(Cases);
}

}  // namespace
