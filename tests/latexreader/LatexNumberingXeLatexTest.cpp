// The reader's numbers against TeX's: a book with an appendix, equations,
// align rows, subequations, \numberwithin, captions above and below,
// subfigures, theorems with shared counters and enumerate labels is compiled
// twice by the real xelatex, then read. The reader confirms every label with
// the AUX file xelatex wrote: no disagreement, every reference resolved;
// memoir's numbering depths are checked the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "tests/latexreader/LatexReaderTestSupport.h"
#include "tests/support/XeLatex.h"

using readertest::TRead;

namespace {

const char* const kBook = R"(\documentclass{book}
\usepackage{amsmath,amsthm,subcaption,enumitem}
\numberwithin{equation}{section}
\newtheorem{theorem}{Theorem}[section]
\newtheorem{lemma}[theorem]{Lemma}
\newtheorem{defn}{Definition}[chapter]
\begin{document}
\chapter{First}\label{c1}
\section{Start}\label{s11}
\begin{equation}a=b\label{e1}\end{equation}
\begin{align}x&=1\label{a1}\\ y&=2\nonumber\\ z&=3\label{a3}\end{align}
\begin{subequations}\label{sub}
\begin{align}p&=q\label{sa}\\ r&=s\label{sb}\end{align}
\end{subequations}
\begin{theorem}\label{t1}T\end{theorem}
\begin{lemma}\label{l1}L\end{lemma}
\begin{defn}\label{d1}D\end{defn}
\begin{figure}
\begin{subfigure}{0.45\linewidth}a\caption{A}\label{fa}\end{subfigure}
\begin{subfigure}{0.45\linewidth}b\caption{B}\label{fb}\end{subfigure}
\caption{Below}\label{f1}
\end{figure}
\begin{table}
\caption{Above}\label{tab1}
\begin{subtable}{0.45\linewidth}\caption{Left}\label{ta}x\end{subtable}
\end{table}
\begin{enumerate}[label=\arabic*.]
\item one\label{i1}
\item two\label{i2}
\end{enumerate}
\section{Second}\label{s12}
\begin{equation}c=d\label{e2}\end{equation}
\begin{theorem}\label{t2}U\end{theorem}
\appendix
\chapter{Extra}\label{cA}
\section{More}\label{sA1}
\begin{equation}e=f\label{eA}\end{equation}
See \ref{c1}, \ref{s11}, \ref{e1}, \ref{a1}, \ref{a3}, \ref{sub}, \ref{sa}, \ref{sb}, \ref{t1}, \ref{l1},
\ref{d1}, \ref{fa}, \ref{fb}, \ref{f1}, \ref{tab1}, \ref{ta}, \ref{i1}, \ref{i2}, \ref{s12}, \ref{e2},
\ref{t2}, \ref{cA}, \ref{sA1} and \ref{eA}.
\end{document}
)";

// memoir numbers its chapters, sections, floats and equations as book does.
TEST(LatexNumberingXeLatex, NumbersAgreeWithTheAuxFile) {
  ASSERT_FALSE(lumovar::test::FindXeLatex().empty()) << "xelatex (texlive-xetex)";
  for (const char* Class : {"book", "memoir"}) {
  SCOPED_TRACE(Class);
  TRead R;
  const std::filesystem::path Main = R.Dir.path() / "main.tex";
  std::string Source = kBook;
  Source.replace(Source.find("{book}"), 6, std::string("{") + Class + "}");
  lumovar::test::WriteAllText(Main, Source);
  for (int Pass = 0; Pass < 2; ++Pass) {
    const lumovar::test::XeLatexResult Result = lumovar::test::RunXeLatex(Main);
    ASSERT_TRUE(Result.Succeeded()) << lumovar::test::XeLatexErrors(Result.Log);
  }
  ASSERT_TRUE(std::filesystem::exists(R.Dir.path() / "main.aux"));
  // Read in place, so that the AUX file is as new as the source.
  platform::RunWithStack(readertest::kReaderStack, [&] { R.Doc = ReadLatexProject(Main.string(), &R.Log, false); });
  EXPECT_TRUE(R.Logged("Reading label records from"));
  EXPECT_EQ(R.Lines("Label disagreement with AUX"), std::vector<std::string>());
  EXPECT_EQ(R.Lines("Unresolved label"), std::vector<std::string>());
  EXPECT_EQ(R.Lines("Duplicate label"), std::vector<std::string>());
  std::set<std::string> Resolved;
  for (TXmlNode Run : SelectNodes(R.Root(), "//r"))
    if (HasAttr(Run, "refkey")) Resolved.insert(GetAttr(Run, "refkey"));
  for (const char* Key : {"c1", "s11", "e1", "a1", "a3", "sub", "sa", "sb", "t1", "l1", "d1", "fa", "fb", "f1",
                          "tab1", "ta", "i1", "i2", "s12", "e2", "t2", "cA", "sA1", "eA"})
    EXPECT_EQ(Resolved.count(Key), 1u) << Key;
  EXPECT_EQ(SelectNodes(R.Root(), "//ref").size(), 0u);
  EXPECT_EQ(R.Lines("Unconfigured class counters"), std::vector<std::string>());
  EXPECT_EQ(GetAttr(R.Root(), "book"), "1");
  }
}


// Where the reader differs from TeX on purpose: an item of a list labelled
// "\roman*)" is referred to by its printed value "i", while enumitem's
// reference repeats the whole label "i)". The AUX import reports exactly that
// label and keeps the source reference.
TEST(LatexNumberingXeLatex, RomanItemReferencesDifferByDesign) {
  ASSERT_FALSE(lumovar::test::FindXeLatex().empty()) << "xelatex (texlive-xetex)";
  const char* const Source = "\\documentclass{article}\\usepackage{enumitem}\\begin{document}"
                             "\\begin{enumerate}[label=\\roman*)]\\item a\\label{r1}\\item b\\end{enumerate}"
                             "\\section{S}\\label{s}See \\ref{r1} and \\ref{s}.\\end{document}\n";
  TRead R;
  const std::filesystem::path Main = R.Dir.path() / "main.tex";
  lumovar::test::WriteAllText(Main, Source);
  for (int Pass = 0; Pass < 2; ++Pass) ASSERT_TRUE(lumovar::test::RunXeLatex(Main).Succeeded());
  platform::RunWithStack(readertest::kReaderStack, [&] { R.Doc = ReadLatexProject(Main.string(), &R.Log, false); });
  const std::vector<std::string> Lines = R.Lines("Label disagreement with AUX");
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find("for r1;"), std::string::npos) << Lines[0];
}

// A label inside an environment the reader keeps as source is never
// registered; the AUX file the real amsart wrote still knows it, so the
// references print TeX's number and page as plain text, without a link, with
// one INFO line per label and kind of reference. A reference the AUX does not
// know stays an error.
TEST(LatexNumberingXeLatex, ReferencesToLabelsOnlyTheAuxKnowsPrintItsNumbers) {
  ASSERT_FALSE(lumovar::test::FindXeLatex().empty()) << "xelatex (texlive-xetex)";
  const char* const Source = "\\documentclass{amsart}\n\\newtheorem{thm}{Theorem}[section]\n\\begin{document}\n"
                             "\\section{One}\\section{Two}\\section{Three}\\label{s3}\n"
                             "\\begin{thm}A\\end{thm}\\begin{thm}B\\end{thm}\n"
                             "\\begin{trivlist}\\item[]\\begin{thm}\\label{thm-main}C\\end{thm}\n"
                             "\\begin{equation}x=y\\label{eq-main}\\end{equation}\\end{trivlist}\n"
                             "By Theorem~\\ref{thm-main} on page~\\pageref{thm-main}, \\eqref{eq-main} holds "
                             "(Section~\\ref{s3}; \\ref{nowhere}); again \\ref{thm-main}.\n\\end{document}\n";
  TRead R;
  const std::filesystem::path Main = R.Dir.path() / "main.tex";
  lumovar::test::WriteAllText(Main, Source);
  for (int Pass = 0; Pass < 2; ++Pass) (void)lumovar::test::RunXeLatex(Main);  // \ref{nowhere} only warns
  ASSERT_TRUE(std::filesystem::exists(R.Dir.path() / "main.aux"));
  platform::RunWithStack(readertest::kReaderStack, [&] { R.Doc = ReadLatexProject(Main.string(), &R.Log, false); });
  ASSERT_TRUE(R.Logged("Preserved unsupported environment trivlist"));
  const std::string Text = R.Text();
  EXPECT_NE(Text.find("By Theorem\u00A03.3 on page\u00A01, (1) holds (Section\u00A03; \\ref{nowhere}"), std::string::npos)
      << Text;
  for (TXmlNode Run : SelectNodes(R.Root(), "//r[@refkey]")) EXPECT_EQ(GetAttr(Run, "refkey"), "s3");
  EXPECT_NE(Text.find("again 3.3."), std::string::npos) << Text;
  EXPECT_EQ(R.Lines("printed as 3.3 from the AUX file").size(), 1u);  // one line for both references
  EXPECT_EQ(R.Lines("printed as 1 from the AUX file").size(), 2u);  // the page and the equation
  for (const std::string& Line : R.Lines("\u00ABthm-main\u00BB printed as")) EXPECT_EQ(Line.rfind("INFO | ", 0), 0u);
  EXPECT_EQ(R.Lines("не удалось разрешить ссылку").size(), 1u);
  EXPECT_TRUE(R.Logged("не удалось разрешить ссылку «nowhere»"));
}

// memoir numbers down to sections unless \setsecnumdepth or \maxsecnumdepth
// says otherwise; a label after an unnumbered subsection takes the section's
// number.
TEST(LatexNumberingXeLatex, MemoirNumberingDepths) {
  ASSERT_FALSE(lumovar::test::FindXeLatex().empty()) << "xelatex (texlive-xetex)";
  for (const char* Depth : {"", "\\setsecnumdepth{subsection}", "\\maxsecnumdepth{subsubsection}"}) {
    SCOPED_TRACE(Depth);
    TRead R;
    const std::filesystem::path Main = R.Dir.path() / "main.tex";
    lumovar::test::WriteAllText(Main, std::string("\\documentclass{memoir}\n") + Depth +
                                          "\n\\begin{document}\n\\chapter{C}\\section{S}\\label{s}\n"
                                          "\\subsection{U}\\label{u}\\subsubsection{V}\\label{v}\n"
                                          "\\section{T}\\label{t}\\ref{s}, \\ref{u}, \\ref{v}, \\ref{t}.\n"
                                          "\\end{document}\n");
    for (int Pass = 0; Pass < 2; ++Pass) {
      const lumovar::test::XeLatexResult Result = lumovar::test::RunXeLatex(Main);
      ASSERT_TRUE(Result.Succeeded()) << lumovar::test::XeLatexErrors(Result.Log);
    }
    platform::RunWithStack(readertest::kReaderStack, [&] { R.Doc = ReadLatexProject(Main.string(), &R.Log, false); });
    EXPECT_TRUE(R.Logged("Reading label records from"));
    EXPECT_EQ(R.Lines("Label disagreement with AUX"), std::vector<std::string>());
    EXPECT_EQ(R.Lines("Preserved unsupported"), std::vector<std::string>());
    EXPECT_EQ(R.Lines("Skipped preamble command"), std::vector<std::string>());
  }
}

}  // namespace
