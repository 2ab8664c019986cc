// The atom dispatcher by family: characters, groups, symbols and operators,
// functions, phantoms, alphabets, binomials, \mathchoice, sized delimiters,
// labels, colours, spacing, unknown and refused commands.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// A hyphen and an asterisk become U+2212 and U+2217. The raw bytes E2 88 91 decode to U+2211 and
// parse as the \sum operator, which takes a following x as its body, while braces around \sum keep
// it a group of its own. The bold capital A beyond the 16-bit range folds to a plain A with the bf
// alphabet. A character with no known symbol survives as bracketed code text with a diagnostic,
// but # and the backquote stop the parse.
TEST(LatexParserCommands, CharactersAndGroups) {
  // Each row holds the input, the expected tree and the diagnostic codes. A refused input leaves
  // the tree empty and gives the error message as a fourth value.
  const TFormulaCase Cases[] = {
      {"a-b*c", "[a U+2212 b U+2217 c]", ""},
      {"{\\sum}", "[group(op(U+2211 limits))]", ""},
      {"\xE2\x88\x91 x", "[op(U+2211 limits body=x)]", ""},
      {"\xE2\x88\xAB", "[op(U+222B)]", ""},
      {"\xF0\x9D\x90\x80", "[A:bf]", ""},
      {"\xF0\x9F\x98\x80", "[\"[U+1F600]\"]", "latex.unknown-symbol"},
      {"\xE2\x82\xAC", "[U+20AC]", ""},
      {"\xEE\x80\x80", "[\"[U+E000]\"]", "latex.unknown-symbol"},
      {"a~b", "[a   b]", ""},
      // a prime with nothing before it sits on an empty base, as TeX sets it
      {"'", "[scripts(group([]),_,[U+2032])]", ""},
      {"#", "", "", "Unexpected special character #"},
      {"`", "", "", "Unexpected special character `"},
  };
  CheckFormulas(Cases);
}

// The surrounding style decides where limits go: a bare \lim is read in display style and gets the
// limits flag, and the same command between dollar signs does not. A big operator takes what
// follows as its body, so \sum\int nests the integral inside the sum, whereas \sin x leaves x
// beside the function name. \mathop wraps an ordinary x in an operator node but passes \sum
// through unchanged.
TEST(LatexParserCommands, SymbolsOperatorsAndFunctions) {
  // Codes are joined by single spaces in the order they were reported, and repeats are kept:
  // \implies\impliedby lists latex.thick-space four times, one for each space on either side of
  // the two arrows. \dots depends on what follows it, giving U+22EF before a plus sign and U+2026
  // before a comma. A command name is read to its last letter, so \Sx is unknown and not \S
  // followed by x.
  const TFormulaCase Cases[] = {
      {"\\alpha\\le\\upalpha", "[U+03B1 U+2264 U+03B1:rm]", ""},
      {"\\bot", "[U+22A5]", "latex.glyph-variant"},
      {"\\mbfA", "[A:bf]", ""},
      {"$\\sum\\int$", "[op(U+2211 body=op(U+222B))]", ""},
      {"\\sin x", "[fn(sin) x]", ""},
      {"\\lim", "[fn(lim limits)]", ""},
      {"$\\lim$", "[fn(lim)]", ""},
      {"\\liminf", "[fn(lim inf limits)]", ""},
      {"\\tg", "[fn(tan)]", ""},
      {"\\Bbbk\\digamma", "[k:bb U+03DD]", ""},
      {"\\mathop{x}", "[operator(x limits)]", ""},
      {"\\mathop{\\sum}", "[op(U+2211 limits)]", ""},
      {"\\mathrel{=}", "[=]", "latex.atom-class"},
      {"\\nleqq", "[accent10(U+2266)]", ""},
      {"\\varlimsup", "[operator(accent100overline(fn(lim)) limits)]", ""},
      {"\\idotsint", "[operator([op(U+222B) U+22EF op(U+222B)])]", "latex.dotted-integral"},
      {"\\intop\\smallint", "[op(U+222B limits body=op(U+222B))]", "latex.small-integral"},
      {"\\pmod{n}", "[fence((,),[fn(mod) n])]", "latex.mod-spacing"},
      {"\\pod{n}", "[fence((,),n)]", "latex.mod-spacing"},
      {"a\\bmod b", "[a fn(mod) b]", "latex.mod-spacing"},
      {"\\dots +", "[U+22EF +]", "latex.context-dots"},
      {"\\dots ,", "[U+2026 ,]", "latex.context-dots"},
      {"\\dotsc", "[U+2026]", ""},
      {"\\qedhere", "[U+25A1]", "latex.qed-square"},
      {"\\relbar\\joinrel", "[U+2212]", "latex.relbar-layout latex.joinrel-spacing"},
      {"\\{\\}\\_\\$\\#\\&\\%", "[{ } _ $ # & %]", ""},
      {"\\vert\\|\\lbrace\\hairspace", "[| U+2016 { U+200A]", ""},
      {"x\\mathstrut\\fontsize{1}{2}\\selectfont", "[x]", "latex.strut latex.font-selection latex.font-selection"},
      {"x\\MoveEqLeft[2]\\xmathstrut[1]{2}\\vdotswithin{=}", "[x U+22EE]",
       "latex.move-equation-left latex.variable-strut latex.vdots-width"},
      // plain spellings read as the text they stand for, at the command's position
      {"a\\iff b", "[a U+2004 U+27FA U+2004 b]", "latex.thick-space latex.thick-space"},
      {"\\implies\\impliedby", "[U+2004 U+27F9 U+2004 U+2004 U+27F8 U+2004]",
       "latex.thick-space latex.thick-space latex.thick-space latex.thick-space"},
      {"\\hdots\\mathellipsis", "[U+2026 U+2026]", ""},
      {"a\\And b", "[a & b]", "latex.atom-class"},
      {"\\dag\\ddag\\S\\P\\pounds\\copyright", "[U+2020 U+2021 U+00A7 U+00B6 U+00A3 \"U+00A9\"]", ""},
      {"\\dag^2", "[scripts(U+2020,_,2)]", ""},
      {"\\Sx", "[red\"\\Sx\"]", "latex.unknown-command"},
  };
  CheckFormulas(Cases);
}

// An unknown command does not stop the parse: its name stays in the tree as red text, and its
// braced argument is read on as ordinary mathematics, so \foo{x} yields the name and then x.
// Commands that belong to document structure raise an error instead, and so do a \right or an \end
// that has no opening partner.
TEST(LatexParserCommands, UnknownAndRefusedCommands) {
  const TFormulaCase Cases[] = {
      {"\\foo{x}", "[red\"\\foo\" x]", "latex.unknown-command"},
      {"\\utilde{x}", "[accent30(x)]", ""},
      {"\\xlongrightarrow{f}", "[arrow(f,_)]", "latex.long-arrow-min-width"},
      {"\\newcommand", "", "", "Document/macro or unmatched structural command \\newcommand"},
      {"x \\right)", "", "", "Document/macro or unmatched structural command \\right"},
      {"\\end{x}", "", "", "Document/macro or unmatched structural command \\end"},
  };
  CheckFormulas(Cases);
}

// \rm followed by a brace reads the group as text and keeps its space, while {\rm d}x is a font
// switch that ends with the group, so d is upright and x is not. A \bf switch reaches the letter x
// but leaves \alpha unchanged. Under \cal the capital gets cal, and the lower-case letter gets pzc
// with a diagnostic.
TEST(LatexParserCommands, TextAndOperatorNames) {
  const TFormulaCase Cases[] = {
      {"\\textrm{a}", "[\"a\"]", "latex.text-role"},
      {"\\texttt{a}", "[\"a\":tt]", ""},
      {"\\mbox{a}", "[\"a\"]", ""},
      {"\\rm{a b}", "[\"a b\"]", ""},
      {"{\\rm d}x", "[d:rm x]", ""},
      {"{\\bf x \\alpha} y", "[x:bf U+03B1 y]", ""},
      {"{\\cal A b}", "[A:cal b:pzc]", "latex.script-font"},
      {"\\operatorname*{argmax}_x", "[scripts(fn(argmax limits),x,_)]", ""},
      {"\\label{eq:1} x", "[x]", "latex.equation-label"},
      {"\\tag*{3}x\\notag", "[x]", "latex.equation-label latex.equation-label"},
  };
  CheckFormulas(Cases);
  // The label, tag and notag commands share the code latex.equation-label, so the table above
  // cannot tell them apart. This second parse reads the Encountered text of each diagnostic
  // instead.
  TDiagnosticCollector Collector(mcBestEffort);
  TLatexParser Parser(u"\\label{eq:1}\\tag*{3}\\notag x", TestLimits(), &Collector);
  Parser.Parse();
  // This must stop the test on a wrong count, because the lines below index the items directly.
  ASSERT_EQ(Collector.Items.size(), 3u);
  EXPECT_EQ(Ascii(Collector.Items[0].Encountered), "\\label eq:1");
  // Encountered is rebuilt from the command name, a space and the argument: the star and the
  // braces are gone. A command without an argument, such as \notag below, therefore ends in a
  // space.
  EXPECT_EQ(Ascii(Collector.Items[1].Encountered), "\\tag 3");
  EXPECT_EQ(Ascii(Collector.Items[2].Encountered), "\\notag ");
}

// Widths turn into Unicode spaces. An em is 18mu, so 2em gives two U+2003 and 3mu gives one
// U+2009, a sixth of an em. The 4mu of \: fit U+205F exactly and are silent, but the 5mu of \;
// land on U+2004, which is 6mu wide, and are reported. Negative widths are dropped with a
// diagnostic, and glue keeps its natural width while the stretch is reported.
TEST(LatexParserCommands, ExplicitSpacing) {
  const TFormulaCase Cases[] = {
      {"a\\hspace{2em}b", "[a U+2003 U+2003 b]", ""},
      {"a\\hspace*{1em}b", "[a U+2003 b]", ""},
      {"a\\!b", "[a b]", "latex.spacing"},
      {"a\\;b", "[a U+2004 b]", "latex.thick-space"},
      {"a\\:b\\medspace c", "[a U+205F b U+205F c]", ""},
      {"a\\qquad b", "[a U+2003 U+2003 b]", ""},
      {"a\\ b\\enspace c", "[a   b U+2002 c]", ""},
      {"a\\kern 3mu b", "[a U+2009 b]", ""},
      {"a\\mkern-3mu b", "[a b]", "latex.negative-spacing"},
      {"a\\hskip 1em plus 1fil b", "[a U+2003 b]", "latex.glue-stretch"},
      {"a\\hspace{}b", "[a b]", "latex.spacing"},
  };
  CheckFormulas(Cases);
  TDiagnosticCollector Collector(mcBestEffort);
  TLatexParser Parser(u"a\\!b", TestLimits(), &Collector);
  Parser.Parse();
  EXPECT_EQ(Ascii(Collector.Items.at(0).Encountered), "\\! ");
}

// A phantom is replaced by spaces of about its width: x gives three U+2009, W gives one U+2003,
// and f with the subscript i gives five U+2009. Content such as xyz leaves nothing but the
// latex.phantom code. \vphantom contributes no width even when it holds a \quad, and a phantom
// that is the whole subscript removes the script.
TEST(LatexParserCommands, PhantomsAndStyleChoice) {
  // The \mathchoice rows expect silence when the four branches come to the same result once their
  // style commands are applied, and a diagnostic as soon as one of them differs, as with a, a, a,
  // b. In the last row the chosen \sum has no limits flag, so the following _i becomes a side
  // script, which has a code of its own.
  const TFormulaCase Cases[] = {
      {"$a\\phantom{x}$", "[a U+2009 U+2009 U+2009]", "latex.phantom-width"},
      {"$a\\phantom{W}$", "[a U+2003]", "latex.phantom-width"},
      {"$a\\phantom{x^2}$", "[a U+2003]", "latex.phantom-width"},
      {"$a\\hphantom{f_{i}}$", "[a U+2009 U+2009 U+2009 U+2009 U+2009]", "latex.phantom-width"},
      {"$a\\phantom{xyz}$", "[a]", "latex.phantom"},
      {"a\\phantom{\\quad}", "[a U+2003]", "latex.phantom-space"},
      {"a\\vphantom{x}", "[a]", "latex.phantom"},
      {"a\\vphantom{\\quad}", "[a]", "latex.phantom-space"},
      {"x_{\\phantom{x}}", "[x]", "latex.phantom"},
      {"\\mathchoice{\\displaystyle a}{\\textstyle a}{\\scriptstyle a}{\\scriptscriptstyle a}", "[a]", ""},
      {"$\\mathchoice{a}{a}{a}{b}$", "[a]", "latex.mathchoice"},
      {"\\mathchoice{a}{b}{c}{d}", "[a]", "latex.mathchoice"},
      {"\\mathchoice{\\sum}{\\sum}{\\sum}{\\sum}_i", "[scripts(op(U+2211),i,_)]", "latex.mathchoice-side"},
  };
  CheckFormulas(Cases);
}

// \mathbf leaves the plus sign and the sum alone, while \symbfup makes both bold. The innermost
// alphabet wins, so \mathit inside \mathbf gives it. \boldsymbol gives letters bfit but digits and
// signs bf, and it leaves a function name unchanged with a diagnostic.
TEST(LatexParserCommands, AlphabetsAndBoldSymbols) {
  const TFormulaCase Cases[] = {
      {"\\mathbf{x+1}", "[x:bf + 1:bf]", ""},
      {"\\symbfup{x+1}", "[x:bf +:bf 1:bf]", ""},
      {"\\mathbf{\\sum}", "[op(U+2211 limits)]", ""},
      {"\\symbfup{\\sum}", "[op(U+2211 limits):bf]", ""},
      {"\\mathbf{\\alpha}", "[U+03B1]", ""},
      {"\\mathbf{\\mathit{x}}", "[x:it]", ""},
      {"\\mathcal{Ab}", "[A:cal b:pzc]", "latex.script-font"},
      {"\\mathcal{1}", "[1]", "latex.alphabet-glyph"},
      {"\\mathbb{R1}", "[R:bb 1:bb]", ""},
      {"\\mathbb{\\Gamma}", "[U+0393]", "latex.alphabet-glyph"},
      {"\\symbb{\\sum}", "[op(U+2211 limits)]", ""},
      {"\\mathnormal{x}", "[x]", ""},
      {"\\mathrm{\xD0\x96}", "[U+0416:rm]", ""},
      {"\\mathbbm{x}", "[x:bb]", "latex.blackboard-font"},
      {"\\boldsymbol{x+\\alpha+2}", "[x:bfit +:bf U+03B1:bfit +:bf 2:bf]", ""},
      {"\\boldsymbol{\\sin x}", "[fn(sin) x:bfit]", "latex.bold-role"},
      {"\\pmb{x}", "[x:bfit]", "latex.poor-mans-bold"},
  };
  CheckFormulas(Cases);
  // Without a collector \pmb reports nothing, so it parses in a strict re-read.
  TLatexParser Strict(u"\\pmb{x}", TestLimits(), nullptr);
  // The tree equals the one in the last table row, so a missing collector changes what is reported
  // and not what is built.
  EXPECT_EQ(Dump(Strict.Parse()), "[x:bfit]");
}

// A fraction without a bar is built as a matrix of two rows and one column, inside a fence when
// delimiters are given. Only the 0pt rows take this path; an empty or a 1pt thickness gives an
// ordinary fraction. An unknown delimiter becomes red text in front of the fraction, but a
// delimiter without braces, or two in one group, is an error.
TEST(LatexParserCommands, BinomialsAndGeneralizedFractions) {
  const TFormulaCase Cases[] = {
      {"\\binom{n}{k}", "[fence((,),matrix2x1(n,k))]", "latex.barless-fraction"},
      {"\\genfrac{}{}{0pt}{}{a}{b}", "[matrix2x1(a,b)]", "latex.barless-fraction"},
      {"\\genfrac{[}{]}{0pt}{1}{a}{b}", "[fence([,],matrix2x1(a,b))]", "latex.barless-fraction"},
      {"\\genfrac{}{}{1pt}{}{a}{b}", "[frac(a,b)]", "latex.fraction-thickness"},
      {"\\genfrac{}{}{}{x}{a}{b}", "[frac(a,b)]", "latex.fraction-style"},
      {"\\genfrac{\\foo}{}{}{}{a}{b}", "[red\"\\foo\" frac(a,b)]", "latex.unknown-delimiter"},
      {"\\genfrac(){}{}{a}{b}", "", "", "Expected a delimiter group"},
      {"\\genfrac{()}{}{}{}{a}{b}", "", "", "More than one delimiter in a group"},
  };
  CheckFormulas(Cases);
  // The dumped tree does not show styles, so they are read from the nodes: Fraction is the style
  // of the matrix node and Cells that of its first item.
  struct TStyles {
    const char* Input;
    TMathStyle Fraction, Cells;
  };
  const TStyles Styles[] = {
      {"$\\binom{n}{k}$", msText, msText},
      {"\\tbinom{n}{k}", msText, msScript},
      {"x_{\\dbinom{n}{k}}", msDisplay, msText},
      {"\\genfrac{[}{]}{0pt}{1}{a}{b}", msText, msScript},
  };
  for (const TStyles& S : Styles) {
    TDiagnosticCollector Collector(mcBestEffort);
    TLatexParser Parser(U16(S.Input), TestLimits(), &Collector);
    const TMathNode* Node = Parser.Parse()->Items[0];
    // Scripts have to be unwrapped before the fence, because in x_{\dbinom{n}{k}} the subscript B
    // holds the fence, and the fence holds the matrix in A.
    if (Node->Kind == nkScripts) Node = Node->B;
    if (Node->Kind == nkFence) Node = Node->A;
    // This guards the read of the first cell below, which needs a matrix node.
    ASSERT_EQ(Node->Kind, nkMatrix) << S.Input;
    EXPECT_EQ(Node->MathStyle, S.Fraction) << S.Input;
    EXPECT_EQ(Node->Items[0]->MathStyle, S.Cells) << S.Input;
  }
}

// Sizes are dropped and each sized delimiter is reported once. A \bigl and \bigr pair still closes
// into a fence, and the null delimiter in \bigl. leaves nothing. The last number of an error row
// is its position, counted from 1: in \big{()} the second delimiter stands at 7, and in \big{(
// that is the end, one past the six characters.
TEST(LatexParserCommands, SizedDelimitersAndColours) {
  // The colour rows expect the content to survive uncoloured. A known colour reports
  // color.force-black, while a name that cannot be resolved reports latex.named-color instead.
  const TFormulaCase Cases[] = {
      {"\\big( x", "[( x]", "latex.delimiter-size"},
      {"\\bigl. x", "[x]", "latex.delimiter-size"},
      {"\\bigl\\foo x", "[red\"\\foo\" x]", "latex.unknown-delimiter latex.delimiter-size"},
      {"a \\middle| b", "[a | b]", "latex.unpaired-middle latex.delimiter-size"},
      // the size commands take a braced delimiter as their argument
      {"\\bigg{\\vert}", "[|]", "latex.delimiter-size"},
      {"\\Big{(}x", "[( x]", "latex.delimiter-size"},
      {"\\bigl{(}x\\bigr{)}", "[fence((,),x)]", "latex.delimiter-size latex.delimiter-size"},
      {"\\big{}", "", "", "Expected a delimiter", 6},
      {"\\big{()}", "", "", "More than one delimiter in a group", 7},
      {"\\big{(", "", "", "More than one delimiter in a group", 7},
      {"\\color{red} x", "[x]", "color.force-black"},
      {"\\textcolor{red}{x} y", "[x y]", "color.force-black"},
      {"\\mathcolor[rgb]{0,0,1}{x}", "[x]", "color.force-black"},
      {"\\color{nosuch} x", "[x]", "latex.named-color"},
  };
  CheckFormulas(Cases);
}

}  // namespace
