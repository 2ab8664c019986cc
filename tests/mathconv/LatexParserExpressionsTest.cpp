// Rows and terminators, scripts and primes, limits, operator bodies, infix
// fractions, cancelling spacing pairs and sized-delimiter pairing.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// Expected trees read scripts(base,subscript,superscript), so the table fixes which slot each mark
// fills. Primes and a following ^ share one superscript row: x'^2 gives [U+2032 2]. An empty
// script vanishes from the tree, as x^{} shows, yet still counts for duplicates, so x_{}_2 fails.
// Positions are 1-based: in x_{}_2 the second underscore is character 5, and an unclosed {a
// reports 3, one past its end.
TEST(LatexParserExpressions, ScriptsAndPrimes) {
  const TFormulaCase Cases[] = {
      {"x'^2", "[scripts(x,_,[U+2032 2])]", ""},
      {"x''", "[scripts(x,_,[U+2032 U+2032])]", ""},
      {"x'_1^2", "[scripts(x,1,[U+2032 2])]", ""},
      {"x_1^2", "[scripts(x,1,2)]", ""},
      {"x^{}", "[x]", ""},
      {"{}^2", "[scripts(group([]),_,2)]", ""},
      {"{ab}_c", "[scripts(group([a b]),c,_)]", ""},
      {"x^2'", "", "", "Prime after an explicit superscript; use a single braced superscript", 4},
      {"x_1_2", "", "", "Duplicate subscript", 4},
      {"x_{}_2", "", "", "Duplicate subscript", 5},
      {"x^1^2", "", "", "Duplicate superscript", 4},
      // a script with nothing before it sits on an empty base, as after "{}"
      {"^2", "[scripts(group([]),_,2)]", ""},
      {"$_{10}$", "[scripts(group([]),[1 0],_)]", ""},
      {"^{+}_{calc}", "[scripts(group([]),[c a l c],+)]", ""},
      {"^{*}p", "[scripts(group([]),_,U+2217) p]", ""},
      {"K_{_A}", "[scripts(K,scripts(group([]),A,_),_)]", ""},
      {"x_{^a b}", "[scripts(x,[scripts(group([]),_,a) b],_)]", ""},
      {"a+^2", "[a scripts(+,_,2)]", ""},
      {"\\displaystyle ^2", "[scripts(group([]),_,2)]", ""},
      {"\\left(^2x\\right)", "[fence((,),[scripts(group([]),_,2) x])]", ""},
      {"\\begin{matrix}^a&b\\\\_c&d\\end{matrix}",
       "[matrix2x2(scripts(group([]),_,a),b,scripts(group([]),c,_),d)]", ""},
      {"^2^3", "", "", "Duplicate superscript", 3},
      {"_", "", "", "Missing mathematical argument", 2},
      // primes that open a braced script stand for \prime
      {"t^{'}", "[scripts(t,_,U+2032)]", ""},
      {"t^{''}", "[scripts(t,_,[U+2032 U+2032])]", ""},
      {"t_{'x}", "[scripts(t,[U+2032 x],_)]", ""},
      {"t^{'_a}", "[scripts(t,_,scripts(U+2032,a,_))]", ""},
      {"t^{x'}", "[scripts(t,_,scripts(x,_,[U+2032]))]", ""},
      {"t^{{'}}", "[scripts(t,_,scripts(group([]),_,[U+2032]))]", ""},
      {"t^{'}'", "", "", "Prime after an explicit superscript; use a single braced superscript", 6},
      {"a}", "", "", "Unexpected grouping, index or alignment token", 2},
      {"a&b", "", "", "Unexpected grouping, index or alignment token", 2},
      {"x_", "", "", "Missing mathematical argument", 3},
      {"x^}", "", "", "Missing mathematical argument", 3},
      {"{a", "", "", "Unexpected end of formula", 3},
      {"'", "[scripts(group([]),_,[U+2032])]", ""},
      {"a$b", "", "", "Unexpected special character $", 2},
  };
  CheckFormulas(Cases);
}

// Input without dollar signs is parsed in display mode and $...$ inline, which is why
// \displaylimits yields limits in one row and none in the other. \sum and \lim carry limits by
// default in display mode while \int needs an explicit \limits. On an ordinary symbol \limits
// changes nothing but adds a diagnostic; on \mathop the script moves to an overunder node.
TEST(LatexParserExpressions, LimitPlacement) {
  const TFormulaCase Cases[] = {
      {"x\\limits^2", "[scripts(x,_,2)]", "latex.limit-placement"},
      {"\\sum\\displaylimits_i", "[scripts(op(U+2211 limits),i,_)]", ""},
      {"$\\sum\\displaylimits_i$", "[scripts(op(U+2211),i,_)]", ""},
      {"\\sum\\nolimits_i", "[scripts(op(U+2211),i,_)]", ""},
      {"\\int\\limits_0^1", "[scripts(op(U+222B limits),0,1)]", ""},
      {"\\int_0^1", "[scripts(op(U+222B),0,1)]", ""},
      {"\\lim_{n}", "[scripts(fn(lim limits),n,_)]", ""},
      {"\\mathop{x}\\limits_a", "[overunder(x,a,_)]", ""},
  };
  CheckFormulas(Cases);
}

// An operator takes the atom after it as its body, shown as body=, and a balanced parenthesis
// brings everything up to its partner, including scripts on the closing one. In the first row
// "scripts(),_,2)" is therefore a script node whose base is the symbol ")". Without a partner the
// body is the opening parenthesis alone, and the rest stays in the row. Relations and arrows are
// not taken. In "\sum (a & b)" the look-ahead must not hide the stray &, which is still reported
// at character 9.
TEST(LatexParserExpressions, OperatorBodies) {
  const TFormulaCase Cases[] = {
      {"\\sum_i (a+b)^2", "[scripts(op(U+2211 limits body=[( a + b scripts(),_,2)]),i,_)]", ""},
      {"\\int f(x)\\,dx", "[op(U+222B body=f) ( x ) U+2009 d x]", ""},
      {"\\sum = 0", "[op(U+2211 limits) = 0]", ""},
      {"a\\sum", "[a op(U+2211 limits)]", ""},
      {"\\sum\\sum x", "[op(U+2211 limits body=op(U+2211 limits body=x))]", ""},
      {"\\sum\\, x", "[op(U+2211 limits body=[U+2009 x])]", ""},
      {"\\sum\\,", "[op(U+2211 limits) U+2009]", ""},
      {"\\sum\\,^2 x", "[op(U+2211 limits) scripts(U+2009,_,2) x]", ""},
      {"\\sum\\displaystyle x", "[op(U+2211 limits body=x)]", ""},
      {"\\sum {x}^2", "[op(U+2211 limits body=scripts(x,_,2))]", ""},
      {"\\sum {\\sum}^2", "[op(U+2211 limits body=scripts(group(op(U+2211 limits)),_,2))]", ""},
      {"\\bigcup (a)", "[op(U+22C3 limits body=[( a )])]", ""},
      {"\\bigvee a", "[op(U+22C1 limits) a]", ""},
      {"\\bigvee {a}", "[op(U+22C1 limits body=a)]", ""},
      {"\\sum \\to", "[op(U+2211 limits) U+2192]", ""},
      {"\\sum \\alpha", "[op(U+2211 limits body=U+03B1)]", ""},
      {"\\sum (a", "[op(U+2211 limits body=() a]", ""},
      {"\\sum (a \\bigr)", "[op(U+2211 limits body=() a )]", "latex.delimiter-size"},
      {"\\sum (a \\bigr) b)", "[op(U+2211 limits body=[( a ) b )])]", "latex.delimiter-size"},
      {"\\sum (a & b)", "", "", "Unexpected grouping, index or alignment token", 9},
      // One look-ahead answers both parentheses: the outer is unbalanced, the inner is a body.
      {"\\sum ( \\sum (a) b", "[op(U+2211 limits body=() op(U+2211 limits body=[( a )]) b]", ""},
      {"\\sum (\\sum (a) b)", "[op(U+2211 limits body=[( op(U+2211 limits body=[( a )]) b )])]", ""},
      {"{\\sum} x", "[group(op(U+2211 limits)) x]", ""},
  };
  CheckFormulas(Cases);
}

// An infix fraction splits the whole enclosing group, and parentheses do not bound it: "\sum (a
// \over b)" puts "(" and a in the numerator and "b )" below. The sum also loses its limits there,
// because the numerator is no longer in display style. A 0pt rule turns into a two-row matrix,
// while 1pt stays a fraction with a diagnostic. The \overline row checks that \over is not matched
// as a prefix of a longer command.
TEST(LatexParserExpressions, InfixFractions) {
  const TFormulaCase Cases[] = {
      {"a \\over b", "[frac([a],[b])]", ""},
      {"x+{a\\over b}", "[x + frac([a],[b])]", ""},
      {"{a \\choose b}", "[fence((,),matrix2x1([a],[b]))]", "latex.barless-fraction"},
      {"a \\atop b", "[matrix2x1([a],[b])]", "latex.barless-fraction"},
      {"a \\above 0pt b", "[matrix2x1([a],[b])]", "latex.barless-fraction"},
      {"a \\above 1pt b", "[frac([a],[b])]", "latex.fraction-thickness"},
      {"a \\atopwithdelims [ ] b", "[fence([,],matrix2x1([a],[b]))]", "latex.barless-fraction"},
      {"a \\overwithdelims < | b", "[U+27E8 frac([a],[b]) |]", "latex.infix-fences"},
      {"a \\overwithdelims \\foo ) b", "[red\"\\foo\" frac([a],[b]) )]", "latex.unknown-delimiter"},
      {"a \\overwithdelims . ) b", "[fence(.,),frac([a],[b]))]", ""},
      {"\\overline x", "[accent100overline(x)]", ""},
      {"a \\over b \\over c", "", "", "More than one infix fraction in a group", 11},
      {"\\sum (a \\over b)", "[frac([op(U+2211 body=() a],[b )])]", ""},
  };
  CheckFormulas(Cases);
}

// Dump does not print MathStyle, so this test reads the nodes themselves. The numerator stands
// before \over in the source, so its atoms must end in text style although nothing ahead of them
// announces a fraction.
TEST(LatexParserExpressions, InfixNumeratorIsSetInTheFractionSlotStyle) {
  // The null third argument stands where ParseOutcome passes its diagnostic collector; only the
  // tree matters here.
  TLatexParser Parser(u"a \\over b", TestLimits(), nullptr);
  const TMathNode* Root = Parser.Parse();
  const TMathNode* Fraction = Root->Items[0];
  EXPECT_EQ(Fraction->MathStyle, msDisplay);
  EXPECT_EQ(Fraction->A->Items[0]->MathStyle, msText);
  EXPECT_EQ(Fraction->B->Items[0]->MathStyle, msText);
}

// A positive space and its negative counterpart disappear together, without a diagnostic, when
// they stand directly between atoms. Inside braces, or with a script following, the positive space
// stays and the negative one is dropped with latex.spacing. Two positive spaces are both kept.
TEST(LatexParserExpressions, CancellingSpacingPairs) {
  const TFormulaCase Cases[] = {
      {"a\\,\\!b", "[a b]", ""},
      {"a\\:\\negmedspace b", "[a b]", ""},
      {"x{\\,\\!}", "[x U+2009]", "latex.spacing"},
      {"a\\,\\!^2", "[a U+2009 scripts(group([]),_,2)]", "latex.spacing"},
      {"a\\,\\:b", "[a U+2009 U+205F b]", ""},
  };
  CheckFormulas(Cases);
}

// Sized delimiters become a fence when size and shape match and something lies between them;
// otherwise they stay loose symbols in the row. A \bigm| after a fraction instead makes a fence
// with an open left side, which then takes the subscript. Each sized delimiter adds its own
// diagnostic, paired or not.
TEST(LatexParserExpressions, SizedDelimiterPairing) {
  std::string Open, Close, Expected = "[( x )]";
  for (int I = 0; I < 9; ++I) {
    Open += "\\bigl(";
    Close += "\\bigr)";
  }
  // Nine nested pairs give eight fences around a row that still holds loose parentheses, so the
  // innermost pair is the one left unpaired. Expected begins as that inner row and is wrapped once
  // per fence.
  for (int I = 0; I < 8; ++I) Expected = "fence((,)," + Expected + ")";
  std::string Codes;
  // Nine opening and nine closing delimiters make 18 codes, joined by single spaces just as
  // Codes() joins them.
  for (int I = 0; I < 18; ++I) Codes += I ? " latex.delimiter-size" : "latex.delimiter-size";
  const TFormulaCase Cases[] = {
      {"\\bigl( x \\bigr)", "[fence((,),x)]", "latex.delimiter-size latex.delimiter-size"},
      {"\\Bigl[ x y \\Bigr]^2", "[scripts(fence([,],[x y]),_,2)]", "latex.delimiter-size latex.delimiter-size"},
      {"\\bigl( x \\Bigr)", "[( x )]", "latex.delimiter-size latex.delimiter-size"},
      {"\\bigl( \\bigr)", "[( )]", "latex.delimiter-size latex.delimiter-size"},
      {"\\bigl< x \\bigr|", "[U+27E8 x |]", "latex.delimiter-size latex.delimiter-size"},
      {"\\bigl( x \\bigr]", "[( x ]]", "latex.delimiter-size latex.delimiter-size"},
      {"x \\bigr)", "[x )]", "latex.delimiter-size"},
      {"{a\\over b}\\bigm|_{x=0}", "[scripts(fence(.,|,frac([a],[b])),[x = 0],_)]", "latex.delimiter-size"},
      {Open + " x " + Close, "[" + Expected + "]", ""},
  };
  // The loop stops one short of the end because the nested row's codes are compared separately
  // with the string built above.
  for (size_t I = 0; I + 1 < std::size(Cases); ++I) {
    // CheckFormulas deduces its size from an array reference, so a single row has to be wrapped in
    // a one-element array.
    const TFormulaCase One[] = {Cases[I]};
    CheckFormulas(One);
  }
  const TOutcome Nine = ParseOutcome(Cases[std::size(Cases) - 1].Input);
  EXPECT_EQ(Nine.Tree, Cases[std::size(Cases) - 1].Tree);
  EXPECT_EQ(Nine.Codes, Codes);
}

// Colour does not show in the dumped tree, so its reach is measured by counting diagnostics. A
// switch runs to the end of its group: "a \color{blue} {b c} d" colours b, c and d, giving 3,
// while a switch inside braces leaves the following b alone. The last row shows that an operator's
// body is counted too.
TEST(LatexParserExpressions, ColourSwitchesEndWithTheirGroup) {
  struct TColourCase {
    const char* Input;
    size_t Coloured;  // nodes reported by the black pass
  };
  const TColourCase Cases[] = {
      {"{\\color{red} a} b", 1},
      {"\\color{red} a b", 2},
      {"\\textcolor{red}{x} y", 1},
      {"a \\color{blue} {b c} d", 3},
      {"\\sum \\color{red} x", 1},
  };
  for (const TColourCase& C : Cases) {
    const TOutcome Out = ParseOutcome(C.Input);
    EXPECT_EQ(Out.Error, "") << C.Input;
    size_t Count = 0;
    // Codes are joined by spaces, so each report is found once: two in a row start at offsets 0
    // and 18, the code being 17 characters long.
    for (size_t At = Out.Codes.find("color.force-black"); At != std::string::npos;
         At = Out.Codes.find("color.force-black", At + 1))
      ++Count;
    EXPECT_EQ(Count, C.Coloured) << C.Input << ": " << Out.Codes;
  }
}

// \scriptstyle holds for everything after it in its group, while \textstyle inside braces affects
// c alone, so d returns to script style.
TEST(LatexParserExpressions, StyleSwitchesChangeTheFollowingAtoms) {
  TLatexParser Parser(u"a \\scriptstyle b {\\textstyle c} d", TestLimits(), nullptr);
  const TMathNode* Root = Parser.Parse();
  // The style switches leave no node of their own, so four atoms mean four items. ASSERT ends the
  // test on a wrong count, before the indexing below could run past the row.
  ASSERT_EQ(Root->Items.size(), 4u);
  EXPECT_EQ(Root->Items[0]->MathStyle, msDisplay);
  EXPECT_EQ(Root->Items[1]->MathStyle, msScript);
  EXPECT_EQ(Root->Items[2]->MathStyle, msText);
  EXPECT_EQ(Root->Items[3]->MathStyle, msScript);
}

}  // namespace
