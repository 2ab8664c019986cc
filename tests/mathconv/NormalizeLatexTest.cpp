// LaTeX input through the parser, Prepare, FinalizeSymbols, admission and the
// canonical writer at one level: the canonical text, the diagnostic codes, and
// the fixed point of the text.
#include <gtest/gtest.h>

#include <string>

#include "tests/mathconv/MathTreeBuilder.h"

namespace {

using parsertest::Ascii;
using parsertest::U16;

// One row is an input, the level it is converted at, and the exact text and codes expected. The
// rows are filled by position, so a new field must go at the end or every row has to change.
struct TLatexCase {
  // Passed to Prepare and to FinalizeSymbols. The fixed point check reparses at level 0 whatever
  // this is, so text produced at level 1 or 2 must also be stable there.
  int32_t Level;
  // The input decides the display mode: x is read in display mode and written as x, while $x$ is
  // inline and written as \textstyle x. The dollars are not written back; the leading \textstyle
  // carries the mode.
  const char* Latex;
  const char* Canonical;
  // Unlike the finalisation table, this covers the whole run from parsing to writing. Order and
  // repeats count: a\iff b lists latex.thick-space twice, once for the space on either side of the
  // arrow.
  const char* Codes;
};

// The same input can appear at two levels to show what is given up. \overbrace{ab}^n is kept at
// level 0 without a code, but at level 2 becomes \overset{n}{\overline{ab}} with
// projection.horizontal-brace. The projection codes occur only in rows of level 1 and 2. At level
// 0 defaults are spelled out: x^2_i becomes x_{i}^{2}, and a display sum with bounds gains \limits
// where an integral gains \nolimits. In \iint^b f the outer integral is written bare and the inner
// one carries the bound b.
const TLatexCase LatexCases[] = {
    // level 0: spellings and compatibility rewrites
    {0, "x", "x", ""},
    {0, "$x$", "\\textstyle x", ""},
    {0, "\\frac12", "\\frac{1}{2}", ""},
    {0, "x^2_i", "x_{i}^{2}", ""},
    {0, "1.5+x:y", "1.5+x:y", ""},
    {0, "\\sum_{k=1}^n k", "\\sum\\limits_{k=1}^{n}{k}", ""},
    {0, "\\int_a^b f\\,dx", "\\int\\nolimits_{a}^{b}{f}\\,dx", ""},
    {0, "\\left( \\frac{a}{b} \\right)", "\\left(\\frac{a}{b}\\right)", ""},
    {0, "\\mathbf{x}", "\\mathbf{x}", ""},
    {0, "\\mathbf{2}", "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}mathbf}}2", "role.literal-formatting"},
    {0, "\\mathrm{x}", "\\mathrm{x}", ""},
    {0, "\\mathrm{\\alpha}", "\\alpha", ""},
    {0, "\\text{a b}", "\\text{a\\ b}", ""},
    {0, "\\sqrt[3]{x}", "\\sqrt[{3}]{x}", ""},
    {0, "\\overbrace{ab}^n", "\\overbrace{ab}^{n}", ""},
    {0, "\\boxed{x}", "\\boxed{x}", ""},
    {0, "\\xrightarrow[b]{a}", "\\xrightarrow[{b}]{a}", ""},
    {0, "\\bigodot x", "\\odot x", "compatibility.nary-operator-layout"},
    {0, "\\widehat{x}", "\\hat{x}", "compatibility.single-hat-layout"},
    {0, "\\widehat{z}", "\\widehat{z}", ""},
    {0, "{}_a^b X", "\\prescript{b}{a}{X}", ""},
    {0, "\\color{red} x", "x", "color.force-black"},
    {0, "\\oint f", "\\oint\\nolimits{f}", ""},
    {0, "\\iint^b f", "\\int\\nolimits{{\\int\\nolimits^{b}}f}", "compatibility.multiple-integral-layout"},
    {0, "\\prod^n x", "{\\prod\\limits^{n}}x", ""},
    // a deferred body stands beside the next items and is read back as their neighbour
    {0, "\\prod^{n}\\mathtt{k}\\mathtt{S}", "{\\prod\\limits^{n}}\\mathtt{kS}", ""},
    {0, "\\int^b \\text{x}\\text{y}", "{\\int\\nolimits^{b}}\\text{xy}", ""},
    {0, "\\prod \\text{a}\\text{b}", "\\prod\\nolimits{}\\text{ab}", ""},
    // the only content of a group switches style inside the group's braces
    {0, "x_{\\textstyle \\sin}", "x_{\\textstyle \\sin}", ""},
    {0, "x_{\\displaystyle \\sin y}", "x_{\\textstyle \\sin y}", ""},
    {0, "x_{\\textstyle \\int^b f}", "x_{\\textstyle {\\int\\nolimits^{b}}f}", ""},
    {0, "x_{\\textstyle \\int^b {\\scriptstyle f}}", "x_{{\\textstyle {\\int\\nolimits^{b}}}f}", ""},
    // a function among other items switches unbraced, and back again before
    // whatever follows it in the same scope (braces would read back as a group)
    {0, "x_{a\\textstyle \\sin}", "x_{a\\textstyle \\sin}", ""},
    {0, "$a\\scriptstyle \\sin\\cos\\textstyle b$", "\\textstyle a\\scriptstyle \\sin\\scriptstyle \\cos\\textstyle b", ""},
    {0, "a\\scriptstyle \\sin\\displaystyle b", "a\\scriptstyle \\sin\\displaystyle b", ""},
    {0, "$\\scriptstyle \\sin x$", "\\textstyle \\scriptstyle \\sin\\textstyle {\\scriptstyle x}", ""},
    {0, "\\prod^n \\scriptstyle \\sin\\displaystyle x", "{\\prod\\limits^{n}}\\scriptstyle \\sin\\displaystyle x", ""},
    {0, "\\begin{aligned}a\\scriptstyle \\sin&=\\scriptstyle \\sin\\\\b&=c\\end{aligned}",
     "\\begin{aligned}a\\scriptstyle \\sin&=\\scriptstyle \\sin\\\\b&=c\\end{aligned}", ""},
    {0, "\\begin{array}{c}a\\\\\\scriptstyle \\sin[\\end{array}",
     "\\begin{array}{c}a\\\\\\scriptstyle \\sin\\textstyle {\\scriptstyle [}\\end{array}", ""},
    {0, "{\\scriptstyle \\sin}x", "\\left(\\scriptstyle \\sin\\right)x", "compatibility.group-fence"},
    {0, "{\\scriptstyle \\sin^2}x", "{\\scriptstyle \\sin\\nolimits^{2}}x", ""},
    {0, "\\bigcap{\\scriptstyle \\prod y}", "\\bigcap\\nolimits{\\scriptstyle \\prod\\nolimits{}y}", ""},
    // display and text style are written alike, so their letters join
    {0, "\\mathrm{a}{\\textstyle\\mathrm{b}}", "\\mathrm{ab}", ""},
    {0, "\\bra{a}", "\\bra{a}", ""},
    {0, "\\dot{ab}", "\\overset{\\cdot}{ab}", "latex.group-accent"},
    {0, "\\overparen{ab}", "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}overparen}}\\left(ab\\right)",
     "compatibility.literal-template"},
    {0, "$\\sum x$",
     "\\textstyle \\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}sum\\textbackslash{}nolimits}}\\left(x\\right)",
     "compatibility.literal-unbounded-operator"},
    {0, "\\int\\limits f", "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}int\\textbackslash{}limits}}\\left(f\\right)",
     "compatibility.literal-unbounded-operator"},
    {0, "\\longmapsto", "\\mapsto", "compatibility.long-arrow-glyph"},
    {0, "\\hookrightarrow", "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}hookrightarrow}}", "compatibility.literal-arrow"},
    {0, "\\not{ab}", "\\bcancel{ab}", "latex.composite-negation"},
    // a script with nothing before it reads as with "{}" in front
    {0, "^{3}", "\\ ^{3}", "compatibility.empty-script-base"},
    {0, "$^{3}$", "\\textstyle \\ ^{3}", "compatibility.empty-script-base"},
    {0, "$^{*}p<0.05$", "\\textstyle \\prescript{\\ast}{}{p}<0.05", ""},
    {0, "K_{_A}", "K_{\\ _{A}}", "compatibility.empty-script-base"},
    {0, "'", "\\ ^{\\prime}", "compatibility.empty-script-base"},
    {0, "t^{''}", "t^{\\prime\\prime}", ""},
    // plain spellings
    {0, "a\\iff b", "a\\,\\,\\Leftrightarrow\\,\\,b",
     "latex.thick-space,latex.thick-space,compatibility.native-space-composition,"
     "compatibility.native-space-composition,compatibility.long-arrow-glyph"},
    {0, "\\hdots\\mathellipsis", "\\ldots\\ldots", ""},
    {0, "a\\And b", "a\\&b", "latex.atom-class"},
    {0, "\\dag\\ddag\\S\\P\\pounds\\copyright", "\\dagger\\ddagger\\mathsection\\mathparagraph\\mathsterling\\text{U+00A9}", ""},
    {0, "\\Big{(}x\\Big{)}", "(x)", "latex.delimiter-size,latex.delimiter-size"},
    // a function name without a letter is its ordinary characters
    {0, "\\operatorname{(}a\\operatorname{)}^c", "(a)^{c}", "role.function-characters,role.function-characters"},
    {0, "\\operatorname{-*'}", "-\\ast\\prime", "role.function-characters"},
    {0, "\\operatorname{f'}", "\\operatorname{f'}", ""},
    {0, "\\operatorname{2}", "2", "role.function-characters"},
    // level 1: projections of size, alphabet, stacks and fractions
    {1, "{\\scriptstyle x}y", "xy", "projection.size"},
    {1, "\\mathfrak{R}", "R", "projection.alphabet"},
    {1, "\\sfrac{a}{b}", "\\frac{a}{b}", "projection.fraction"},
    {1, "\\substack{a\\\\b}", "\\begin{array}{l}\\def\\QuorvaneMatrixValign{4}a\\\\b\\end{array}",
     "projection.stack,projection.size,projection.size,projection.size,projection.size"},
    // level 2: layout given up for plain annotations
    {2, "\\boxed{x}", "\\left(x\\right)", "projection.box"},
    {2, "\\xrightarrow{f}", "\\overset{f}{\\rightarrow}", "projection.arrow"},
    {2, "\\vec{v}", "\\overset{\\rightarrow}{v}", "projection.accent"},
    {2, "\\hat{x}", "\\overset{U+02C6}{x}", "projection.accent"},
    {2, "\\overbrace{ab}^n", "\\overset{n}{\\overline{ab}}", "projection.horizontal-brace"},
    {2, "\\underbrace{ab}_n", "\\underset{n}{\\underline{ab}}", "projection.horizontal-brace"},
    {2, "{}_a^b X", "\\ _{a}^{b}X", "compatibility.empty-script-base"},
    {2, "\\prescript{a}{b}{X}", "\\ _{b}^{a}X", "compatibility.prescript-layout"},
    {2, "\\overline{ab}", "\\overline{ab}", ""},
    {2, "\\widetilde{ab}", "\\overset{\\text{\\textasciitilde{}}}{ab}", "compatibility.compound-tilde-layout"},
    {2, "\\enclose{longdiv}{12}", "\\operatorname{longdiv}\\left(12\\right)", "projection.long-division"},
};

class LatexTable : public ::testing::TestWithParam<TLatexCase> {};

// Follows the same chain as Reparse, but with a collector and at the row's level. Every check is
// an EXPECT, so one failing row still reports its text, its codes and its fixed point together.
TEST_P(LatexTable, CanonicalTextDiagnosticsAndFixedPoint) {
  const TLatexCase& C = GetParam();
  // Best effort mode gathers diagnostics while the conversion goes on. Reparse runs without a
  // collector and treats each diagnostic as an error, so canonical text has to read back without
  // causing any: \widehat{x} may report a code here, but the \hat{x} it turns into may not. The
  // collector is declared before the parser, which is given its address, and so outlives it.
  TDiagnosticCollector Diagnostics(mcBestEffort);
  TLatexParser Parser(U16(C.Latex), DefaultMathConversionLimits(), &Diagnostics);
  // Must run before DisplayMode is read, since the mode comes from the input.
  TMathNode* Root = Parser.Parse();
  const TMathStyle S = StyleOfDisplayMode(Parser.DisplayMode);
  // The root is reassigned at each stage because a stage may return another node than the one it
  // was given; going on with the old pointer could skip a rewrite.
  Root = Parser.Prepare(Root, S, C.Level);
  Root = Parser.FinalizeSymbols(Root, S, C.Level);
  Root = Parser.AdmitTemplateProfiles(Root);
  // Uses the limits held by the parser, so reading and writing work under the same set.
  TCanonicalWriter Writer(Parser.Limits());
  const std::u16string Text = Writer.Write(Root, Parser.DisplayMode);
  // The input is added to the message because the cases have only a number for a name.
  EXPECT_EQ(Ascii(Text), C.Canonical) << C.Latex;
  std::string Codes;
  // Joins the codes with commas and leaves the string empty when there are none, which is what a
  // row with "" expects. It runs after Write, so codes from every stage are included.
  for (const TMathDiagnostic& D : Diagnostics.Items) Codes += (Codes.empty() ? "" : ",") + Ascii(D.Code);
  EXPECT_EQ(Codes, C.Codes) << C.Latex;
  // Closes the loop: the text just written must come out unchanged when parsed, prepared,
  // finalised and written again. A row whose expected text is right can still fail here, for
  // example if a brace that was left out lets neighbouring items regroup on reading.
  mathtest::ExpectFixedPoint(Text);
}

// No name function is given, as the row has no Name field, so the cases are numbered by position.
// Inserting a row shifts the numbers of those after it, which matters when a single case is picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Inputs, LatexTable, ::testing::ValuesIn(LatexCases));

}  // namespace
