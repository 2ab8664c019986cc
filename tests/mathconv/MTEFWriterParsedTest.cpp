// The writer and its validator on trees from the LaTeX parser: after parsing
// and admission a formula is either written (and so accepted by the validator)
// or refused by the writer's own checks. A validation refusal would mean that
// writer and validator disagree about a stream the writer chose to emit.
#include <gtest/gtest.h>

#include <string>

#include "mathconv/LatexParser.h"
#include "mathconv/MTEFWriter.h"

namespace {

std::u16string FromUtf8(const char8_t* Text) {
  std::u16string Out;
  for (const char8_t* P = Text; *P != 0;) {
    char32_t Cp = *P;
    int Extra = 0;
    if (*P >= 0xF0) {
      Cp = *P & 0x07;
      Extra = 3;
    } else if (*P >= 0xE0) {
      Cp = *P & 0x0F;
      Extra = 2;
    } else if (*P >= 0xC0) {
      Cp = *P & 0x1F;
      Extra = 1;
    }
    ++P;
    for (int K = 0; K < Extra && *P != 0; ++K, ++P) Cp = (Cp << 6) | (*P & 0x3F);
    if (Cp >= 0x10000) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Cp));
    }
  }
  return Out;
}

std::string Ascii(const std::u16string& Text) {
  std::string Out;
  for (char16_t Ch : Text) Out.push_back(Ch < 0x80 ? static_cast<char>(Ch) : '?');
  return Out;
}

// The inputs of the parser's own test tables, and a few more formulas.
const char8_t* const Formulas[] = {
    u8"$$x$",
    u8"$$",
    u8" $x",
    u8"$",
    u8"\\(x\\]",
    u8"\\(",
    u8"$x\\$",
    u8"a\x7f",
    u8"ab\xC2\x85",
    u8"\\",
    u8"x \\",
    u8"x\\\xF0\x9D\x90\x80",
    u8"$ $",
    u8"\\quad",
    u8"\\, \\quad",
    u8"{}",
    u8"\\quad x",
    u8"\\operatorname{arg\\,max}",
    u8"\\operatorname{ arg max }",
    u8"\\operatorname{~arg~}",
    u8"\\operatorname{}",
    u8"\\operatorname*{argmax}",
    u8"$\\operatorname*{argmax}$",
    u8"\\operatorname{\\foo x}",
    u8"\\operatorname{a\\quad b~}",
    u8"\\operatorname{\\{x\\}}",
    u8"\\operatorname{lim_{n}}",
    u8"\\operatorname{x-y'_1}",
    u8"\\operatorname{\\,}",
    u8"\\operatorname x",
    u8"x'^2",
    u8"x'_1^2",
    u8"x_1^2",
    u8"x^{}",
    u8"{}^2",
    u8"{ab}_c",
    u8"x\\limits^2",
    u8"\\sum\\displaylimits_i",
    u8"$\\sum\\displaylimits_i$",
    u8"\\sum\\nolimits_i",
    u8"\\int\\limits_0^1",
    u8"\\int_0^1",
    u8"\\lim_{n}",
    u8"\\mathop{x}\\limits_a",
    u8"\\sum_i (a+b)^2",
    u8"\\int f(x)\\,dx",
    u8"\\sum = 0",
    u8"a\\sum",
    u8"\\sum\\sum x",
    u8"\\sum\\, x",
    u8"\\sum\\,",
    u8"\\sum\\,^2 x",
    u8"\\sum\\displaystyle x",
    u8"\\sum {x}^2",
    u8"\\sum {\\sum}^2",
    u8"\\bigcup (a)",
    u8"\\bigvee a",
    u8"\\bigvee {a}",
    u8"\\sum \\to",
    u8"\\sum \\alpha",
    u8"\\sum (a",
    u8"\\sum (a \\bigr)",
    u8"\\sum (a \\bigr) b)",
    u8"{\\sum} x",
    u8"a \\over b",
    u8"x+{a\\over b}",
    u8"{a \\choose b}",
    u8"a \\atop b",
    u8"a \\above 0pt b",
    u8"a \\above 1pt b",
    u8"a \\atopwithdelims [ ] b",
    u8"a \\overwithdelims < | b",
    u8"a \\overwithdelims \\foo ) b",
    u8"a \\overwithdelims . ) b",
    u8"\\overline x",
    u8"\\sum (a \\over b)",
    u8"a\\,\\!b",
    u8"a\\:\\negmedspace b",
    u8"x{\\,\\!}",
    u8"a\\,\\!^2",
    u8"a\\,\\:b",
    u8"\\bigl( x \\bigr)",
    u8"\\Bigl[ x y \\Bigr]^2",
    u8"\\bigl( x \\Bigr)",
    u8"\\bigl( \\bigr)",
    u8"\\bigl< x \\bigr|",
    u8"\\bigl( x \\bigr]",
    u8"x \\bigr)",
    u8"{a\\over b}\\bigm|_{x=0}",
    u8"{ a  b }",
    u8"{a\\textbackslash{}b}",
    u8"{a\\textasciicircum b\\textasciitilde}",
    u8"{x\\foo y}",
    u8"{a \\foo b}",
    u8"{a\\%b}",
    u8"{a\\,b}",
    u8"{a$b}",
    u8"{a~~b}",
    u8"{a%c\n  b}",
    u8"{{a}{b}}c",
    u8"{\xF0\x9F\x98\x80}",
    u8"{\xEE\x80\x80}",
    u8"{a",
    u8"x {a}",
    u8"{a\\",
    u8"{\\\xF0\x9F\x98\x80}",
    u8"-.5 em}",
    u8"{2em}x",
    u8"\\parindent x",
    u8"3x}",
    u8"\\text{a  b}",
    u8"\\text{ a }",
    u8"\\text{a\\textbf{b}c}",
    u8"\\text{a \\textbf{b} c}",
    u8"\\text{\\textbf{\\emph{x}}}",
    u8"\\text{\\textit{\\emph{x}}}",
    u8"\\textit{x}",
    u8"\\texttt{\\textbf{x}}",
    u8"\\textsf{\\textbf{x}\\textnormal{y}}",
    u8"\\text{\\alpha}",
    u8"\\text{\\foo bar}",
    u8"\\text{\\i x}",
    u8"\\text{a\\ \\ b}",
    u8"\\text{a\\{b\\}}",
    u8"\\text{a~b%c\n  d}",
    u8"\\text{x\\textbackslash{}y}",
    u8"\\text{\xF0\x9F\x98\x80}",
    u8"\\text{\xEE\x80\x80}",
    u8"\\text{a $x^2$ b}",
    u8"\\text{a \\(x\\) b}",
    u8"\\text{$\\text{c}$}",
    u8"x_{\\text{$y$}}",
    u8"x_{\\mbox{$y$}}",
    u8"\\text{$y$}",
    u8"\\rm{ab}",
    u8"\\rm x",
    u8"\\text{$x} y",
    u8"\\text{\\(x}",
    u8"\\text{\\textbf x}",
    u8"\\text{{$}$}}",
    u8"\\text{a",
    u8"x",
    u8"\\langle",
    u8"\\|",
    u8"\\{",
    u8"\\rBrack",
    u8"\\Updownarrow",
    u8"\\foo",
    u8"{",
    u8"\\\t",
    u8"a &= b",
    u8"a & {b} & \\text{&}",
    u8"a &",
    u8"a \\\\ b",
    u8"a \\end{x}",
    u8"a } b",
    u8"\\begin{x} a \\end{y}",
    u8"x_1_2",
    u8"\\int_0^1 f(x)\\,dx",
    u8"\\prod^n",
    u8"\\oint_C",
    u8"x^{a^{b^{c}}}",
    u8"\\sqrt x",
    u8"\\frac{a}{b}",
    u8"\\left( x \\right)",
    u8"\\alpha\\beta\\gamma",
    u8"\\mathbb{R}",
    u8"\\mathcal{A}",
    u8"\\mathrm{d}x",
    u8"\\hat{x}",
    u8"\\vec{v}",
    u8"\\overline{ab}",
    u8"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    u8"\\color{red} x",
    u8"\\textcolor{blue}{y} z",
    u8"\\{ x \\}",
    u8"\\langle a \\rangle",
    u8"\\lVert v \\rVert",
    u8"\\sum_{i=1}^n i^2",
    u8"\\lim_{x\\to 0} \\frac{\\sin x}{x}",
    u8"\\bigcup_i A_i",
};

// Formulas that need no normalisation pass to be written.
const char8_t* const Written[] = {
    u8"x_1^2", u8"\\int_0^1", u8"a \\over b", u8"x+{a\\over b}", u8"\\sum_i (a+b)^2", u8"\\text{a  b}",
};

struct TOutcome {
  bool Parsed = false;
  bool Written = false;
  std::string Refusal;
};

TOutcome Convert(const std::u16string& Source) {
  TOutcome Outcome;
  TDiagnosticCollector Diagnostics(mcBestEffort);
  try {
    TLatexParser Parser(Source, DefaultMathConversionLimits(), &Diagnostics);
    TMathNode* Root = Parser.Parse();
    Outcome.Parsed = true;
    Root = Parser.AdmitTemplateProfiles(Root);
    TMTEFWriter Writer(DefaultMathConversionLimits());
    Writer.Write(Root, Parser.DisplayMode);
    Outcome.Written = true;
  } catch (const ELatexMTEFError& Error) {
    Outcome.Refusal = Ascii(Error.Message());
  }
  return Outcome;
}

TEST(MTEFWriterOnParsedFormulas, NeverEmitsAStreamTheValidatorRefuses) {
  int Parsed = 0;
  for (const char8_t* Formula : Formulas) {
    const std::u16string Source = FromUtf8(Formula);
    SCOPED_TRACE(Ascii(Source));
    const TOutcome Outcome = Convert(Source);
    if (!Outcome.Parsed) continue;
    ++Parsed;
    EXPECT_EQ(Outcome.Refusal.find("Independent MTEF output validation"), std::string::npos) << Outcome.Refusal;
  }
  EXPECT_GT(Parsed, 0);
}

TEST(MTEFWriterOnParsedFormulas, PlainFormulasAreWritten) {
  for (const char8_t* Formula : Written) {
    const std::u16string Source = FromUtf8(Formula);
    SCOPED_TRACE(Ascii(Source));
    const TOutcome Outcome = Convert(Source);
    EXPECT_TRUE(Outcome.Written) << Outcome.Refusal;
  }
}

}  // namespace
