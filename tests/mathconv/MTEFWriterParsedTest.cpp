// The writer and its validator on trees from the LaTeX parser: after parsing
// and admission a formula is either written (and so accepted by the validator)
// or refused by the writer's own checks. A validation refusal would mean that
// writer and validator disagree about a stream the writer chose to emit.
#include <gtest/gtest.h>

#include <string>

#include "mathconv/LatexParser.h"
#include "tests/mathconv/LatexParserTestSupport.h"
#include "mathconv/MTEFWriter.h"

namespace {

using parsertest::Ascii;
using parsertest::U16;

// The inputs of the parser's own test tables, and a few more formulas.
const char* const Formulas[] = {
    "$$x$",
    "$$",
    " $x",
    "$",
    "\\(x\\]",
    "\\(",
    "$x\\$",
    "a\x7f",
    "ab\xC2\x85",
    "\\",
    "x \\",
    "x\\\xF0\x9D\x90\x80",
    "$ $",
    "\\quad",
    "\\, \\quad",
    "{}",
    "\\quad x",
    "\\operatorname{arg\\,max}",
    "\\operatorname{ arg max }",
    "\\operatorname{~arg~}",
    "\\operatorname{}",
    "\\operatorname*{argmax}",
    "$\\operatorname*{argmax}$",
    "\\operatorname{\\foo x}",
    "\\operatorname{a\\quad b~}",
    "\\operatorname{\\{x\\}}",
    "\\operatorname{lim_{n}}",
    "\\operatorname{x-y'_1}",
    "\\operatorname{\\,}",
    "\\operatorname x",
    "x'^2",
    "x'_1^2",
    "x_1^2",
    "x^{}",
    "{}^2",
    "{ab}_c",
    "x\\limits^2",
    "\\sum\\displaylimits_i",
    "$\\sum\\displaylimits_i$",
    "\\sum\\nolimits_i",
    "\\int\\limits_0^1",
    "\\int_0^1",
    "\\lim_{n}",
    "\\mathop{x}\\limits_a",
    "\\sum_i (a+b)^2",
    "\\int f(x)\\,dx",
    "\\sum = 0",
    "a\\sum",
    "\\sum\\sum x",
    "\\sum\\, x",
    "\\sum\\,",
    "\\sum\\,^2 x",
    "\\sum\\displaystyle x",
    "\\sum {x}^2",
    "\\sum {\\sum}^2",
    "\\bigcup (a)",
    "\\bigvee a",
    "\\bigvee {a}",
    "\\sum \\to",
    "\\sum \\alpha",
    "\\sum (a",
    "\\sum (a \\bigr)",
    "\\sum (a \\bigr) b)",
    "{\\sum} x",
    "a \\over b",
    "x+{a\\over b}",
    "{a \\choose b}",
    "a \\atop b",
    "a \\above 0pt b",
    "a \\above 1pt b",
    "a \\atopwithdelims [ ] b",
    "a \\overwithdelims < | b",
    "a \\overwithdelims \\foo ) b",
    "a \\overwithdelims . ) b",
    "\\overline x",
    "\\sum (a \\over b)",
    "a\\,\\!b",
    "a\\:\\negmedspace b",
    "x{\\,\\!}",
    "a\\,\\!^2",
    "a\\,\\:b",
    "\\bigl( x \\bigr)",
    "\\Bigl[ x y \\Bigr]^2",
    "\\bigl( x \\Bigr)",
    "\\bigl( \\bigr)",
    "\\bigl< x \\bigr|",
    "\\bigl( x \\bigr]",
    "x \\bigr)",
    "{a\\over b}\\bigm|_{x=0}",
    "{ a  b }",
    "{a\\textbackslash{}b}",
    "{a\\textasciicircum b\\textasciitilde}",
    "{x\\foo y}",
    "{a \\foo b}",
    "{a\\%b}",
    "{a\\,b}",
    "{a$b}",
    "{a~~b}",
    "{a%c\n  b}",
    "{{a}{b}}c",
    "{\xF0\x9F\x98\x80}",
    "{\xEE\x80\x80}",
    "{a",
    "x {a}",
    "{a\\",
    "{\\\xF0\x9F\x98\x80}",
    "-.5 em}",
    "{2em}x",
    "\\parindent x",
    "3x}",
    "\\text{a  b}",
    "\\text{ a }",
    "\\text{a\\textbf{b}c}",
    "\\text{a \\textbf{b} c}",
    "\\text{\\textbf{\\emph{x}}}",
    "\\text{\\textit{\\emph{x}}}",
    "\\textit{x}",
    "\\texttt{\\textbf{x}}",
    "\\textsf{\\textbf{x}\\textnormal{y}}",
    "\\text{\\alpha}",
    "\\text{\\foo bar}",
    "\\text{\\i x}",
    "\\text{a\\ \\ b}",
    "\\text{a\\{b\\}}",
    "\\text{a~b%c\n  d}",
    "\\text{x\\textbackslash{}y}",
    "\\text{\xF0\x9F\x98\x80}",
    "\\text{\xEE\x80\x80}",
    "\\text{a $x^2$ b}",
    "\\text{a \\(x\\) b}",
    "\\text{$\\text{c}$}",
    "x_{\\text{$y$}}",
    "x_{\\mbox{$y$}}",
    "\\text{$y$}",
    "\\rm{ab}",
    "\\rm x",
    "\\text{$x} y",
    "\\text{\\(x}",
    "\\text{\\textbf x}",
    "\\text{{$}$}}",
    "\\text{a",
    "x",
    "\\langle",
    "\\|",
    "\\{",
    "\\rBrack",
    "\\Updownarrow",
    "\\foo",
    "{",
    "\\\t",
    "a &= b",
    "a & {b} & \\text{&}",
    "a &",
    "a \\\\ b",
    "a \\end{x}",
    "a } b",
    "\\begin{x} a \\end{y}",
    "x_1_2",
    "\\int_0^1 f(x)\\,dx",
    "\\prod^n",
    "\\oint_C",
    "x^{a^{b^{c}}}",
    "\\sqrt x",
    "\\frac{a}{b}",
    "\\left( x \\right)",
    "\\alpha\\beta\\gamma",
    "\\mathbb{R}",
    "\\mathcal{A}",
    "\\mathrm{d}x",
    "\\hat{x}",
    "\\vec{v}",
    "\\overline{ab}",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    "\\color{red} x",
    "\\textcolor{blue}{y} z",
    "\\{ x \\}",
    "\\langle a \\rangle",
    "\\lVert v \\rVert",
    "\\sum_{i=1}^n i^2",
    "\\lim_{x\\to 0} \\frac{\\sin x}{x}",
    "\\bigcup_i A_i",
};

// Formulas that need no normalisation pass to be written.
const char* const Written[] = {
    "x_1^2", "\\int_0^1", "a \\over b", "x+{a\\over b}", "\\sum_i (a+b)^2", "\\text{a  b}",
};

// Runs the LaTeX formulas through the parser, template admission and the writer, and sorts the
// result into three outcomes: not parsed, parsed but refused, and written. Convert fills this
// record step by step, so the flags tell how far a formula came before an error stopped it. The
// first test searches the refusal text for the validator's prefix; the second requires that a
// short list of plain formulas gets through to the end.
struct TOutcome {
  bool Parsed = false;
  bool Written = false;
  std::string Refusal;
};

// An error from parsing, admission or writing ends in the same handler. Parsed tells them apart:
// it is set directly after Parse, so a refusal with Parsed true came from admission or the writer.
TOutcome Convert(const std::u16string& Source) {
  TOutcome Outcome;
  // With the best-effort collector attached, the parser can record a problem as a diagnostic, so a
  // formula with errors may still yield a tree. It is declared outside the try block and so
  // outlives the parser that points to it.
  TDiagnosticCollector Diagnostics(mcBestEffort);
  try {
    TLatexParser Parser(Source, DefaultMathConversionLimits(), &Diagnostics);
    TMathNode* Root = Parser.Parse();
    Outcome.Parsed = true;
    // The writer must get the tree returned by admission, so Root is replaced before it is used.
    Root = Parser.AdmitTemplateProfiles(Root);
    TMTEFWriter Writer(DefaultMathConversionLimits());
    // The bytes are dropped, because the test asks only whether Write throws. DisplayMode is read
    // from the parser after Parse has dealt with the delimiters of the source.
    Writer.Write(Root, Parser.DisplayMode);
    Outcome.Written = true;
  } catch (const ELatexMTEFError& Error) {
    // The text is kept whole, since the first test recognises a validator refusal by the words in
    // it. An exception of another type is not caught and fails the test.
    Outcome.Refusal = Ascii(Error.Message());
  }
  return Outcome;
}

// A refusal is no failure here as long as it comes from a check ahead of the validator. For
// example, a construct that the writer turns down itself passes, while a message with the
// validator's prefix means that a stream was built and then rejected.
TEST(MTEFWriterOnParsedFormulas, NeverEmitsAStreamTheValidatorRefuses) {
  int Parsed = 0;
  for (const char* Formula : Formulas) {
    const std::u16string Source = U16(Formula);
    // The table holds non-ASCII and control characters, so the trace uses a plain-text form of the
    // source.
    SCOPED_TRACE(Ascii(Source));
    const TOutcome Outcome = Convert(Source);
    // The table includes broken input on purpose, such as an unclosed "{"; if no tree results,
    // there is nothing to say about the writer.
    if (!Outcome.Parsed) continue;
    ++Parsed;
    // Refusal is empty for a written formula, so the search finds nothing and the check passes for
    // it as well.
    EXPECT_EQ(Outcome.Refusal.find("Independent MTEF output validation"), std::string::npos) << Outcome.Refusal;
  }
  // Without this the test would pass even if the parser rejected the whole table and the check
  // above never ran.
  EXPECT_GT(Parsed, 0);
}

// Complements the test above, which would also be satisfied by a writer that refused everything. A
// formula belongs in this list only if parsing and admission alone make it writable.
TEST(MTEFWriterOnParsedFormulas, PlainFormulasAreWritten) {
  for (const char* Formula : Written) {
    const std::u16string Source = U16(Formula);
    SCOPED_TRACE(Ascii(Source));
    const TOutcome Outcome = Convert(Source);
    // Written is set last in Convert, so true means that all steps ran without an error; otherwise
    // the refusal text is printed.
    EXPECT_TRUE(Outcome.Written) << Outcome.Refusal;
  }
}

}  // namespace
