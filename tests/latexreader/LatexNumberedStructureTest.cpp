// Numbers that the structure commands and environments give: captions and
// sub-captions, theorem heads with their declarations, appendix headings,
// equation rows and subequations, and numbered list items with anchors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

// A node without a number attribute is left out rather than listed as an empty string, so a number
// the reader fails to give shows up as a shorter list.
std::vector<std::string> Numbers(const TRead& R, const std::string& XPath) {
  std::vector<std::string> Values;
  for (TXmlNode Node : SelectNodes(R.Root(), XPath))
    if (HasAttr(Node, "number")) Values.push_back(GetAttr(Node, "number"));
  return Values;
}

const std::string kArticle = "\\documentclass{article}\n\\usepackage{amsmath,amsthm,subcaption}\n";

TEST(LatexNumberedStructure, CaptionsAndSubCaptions) {
  struct TCase {
    const char* Source;
    std::vector<std::string> Numbers;
  } const Cases[] = {
      // Caption below its subfigures: the sub-captions take the number it is going to take.
      {"\\begin{figure}\\begin{subfigure}{0.45\\linewidth}\\caption{A}\\end{subfigure}"
       "\\begin{subfigure}{0.45\\linewidth}\\caption{B}\\end{subfigure}\\caption{F}\\end{figure}",
       {"1a", "1b", "1"}},
      // Caption above: the sub-captions take the number it took.
      {"\\begin{table}\\caption{T}\\begin{subtable}{0.45\\linewidth}\\caption{L}\\end{subtable}"
       "\\begin{subtable}{0.45\\linewidth}\\caption{R}\\end{subtable}\\end{table}",
       {"1", "1a", "1b"}},
      {"\\begin{figure}\\caption{One}\\end{figure}\\begin{figure}\\caption*{None}\\caption{Two}\\end{figure}"
       "\\captionof{table}{Three}",
       {"1", "2", "1"}},
      // A caption of another kind in the float does not number its sub-captions.
      {"\\captionof{table}{A}\\begin{figure}\\captionof{table}{B}\\begin{subfigure}{0.4\\linewidth}\\caption{S}"
       "\\end{subfigure}\\end{figure}",
       {"1", "2", "1a"}},
  };
  // Each case gets a reader of its own, so counts start from 1 again and no case depends on the
  // one before it.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + Body(C.Source)}});
    EXPECT_EQ(Numbers(R, "/article/p"), C.Numbers);
  }
}

// Covers the four ways a head is formed: a counter reset by section (second section, first
// theorem: 2.1), a counter shared by two environments (theorem 1, lemma 2, theorem 3), a starred
// environment without a number, and a proof whose optional argument replaces the whole head.
TEST(LatexNumberedStructure, TheoremHeads) {
  struct TCase {
    const char* Preamble;
    const char* Source;
    std::vector<std::string> Heads;
  } const Cases[] = {
      {"\\newtheorem{theorem}{Theorem}[section]", "\\section{A}\\section{B}\\begin{theorem}x\\end{theorem}",
       {"Theorem 2.1."}},
      {"\\newtheorem{thm}{Theorem}\\newtheorem{lem}[thm]{Lemma}",
       "\\begin{thm}x\\end{thm}\\begin{lem}[Key]y\\end{lem}\\begin{thm}z\\end{thm}",
       {"Theorem 1.", "Lemma 2 (Key).", "Theorem 3."}},
      {"\\newtheorem*{note}{Note}", "\\begin{note}x\\end{note}", {"Note."}},
      {"\\newtheorem{lemma}{Lemma}", "\\begin{lemma}x\\end{lemma}\\begin{proof}[Proof of Lemma 1]y\\end{proof}",
       {"Lemma 1.", "Proof of Lemma 1."}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + C.Preamble + "\n" + Body(C.Source)}});
    std::vector<std::string> Heads;
    for (TXmlNode P : SelectNodes(R.Root(), "/article/p")) {
      const std::string Role = GetAttr(P, "role");
      // Section headings are paragraphs too, as in the first case, and must not be taken for
      // heads.
      if (Role != "theorem" && Role != "proof" && Role != "definition") continue;
      // The head has to be a run of its own at the start of the paragraph, so that bold ends with
      // it and the separating space opens the next run.
      const TXmlNode Head = P.first_child();
      EXPECT_EQ(GetAttr(Head, "fmt"), "b");
      EXPECT_EQ(GetNodeText(Head.next_sibling()).rfind("\xE2\x80\x82", 0), 0u);  // an en space follows
      Heads.push_back(GetNodeText(Head));
    }
    EXPECT_EQ(Heads, C.Heads);
    // Right text alone would not do: the environment must also have been read, not kept as source.
    EXPECT_FALSE(R.Logged("Preserved unsupported environment"));
  }
}

// Book equations count within the chapter, so three of them in chapter Two give 2.1 to 2.3 with no
// section involved. After \appendix the chapter count starts over in letters: the third chapter is
// A, not 3, and its first section A.1.
TEST(LatexNumberedStructure, BookNumbers) {
  TRead R;
  Read(R, {{"main.tex", "\\documentclass{book}\\usepackage{amsmath}\n" +
                            Body("\\chapter{One}\\chapter{Two}\\begin{equation}a\\end{equation}"
                                 "\\begin{equation}b\\end{equation}\\begin{equation}c\\end{equation}"
                                 "\\appendix\\chapter{X}\\section{Y}")}});
  EXPECT_EQ(Numbers(R, "/article/p"), (std::vector<std::string>{"1", "2", "A", "A.1"}));
  EXPECT_EQ(Numbers(R, "//math"), (std::vector<std::string>{"2.1", "2.2", "2.3"}));
}

// An align is one math element whose row numbers are joined with a comma. The first takes 1 to 3;
// subequations then takes 4 as the parent number and its rows only add letters, hence 4a and 4b.
TEST(LatexNumberedStructure, EquationRowsAndSubequations) {
  TRead R;
  Read(R, {{"main.tex", kArticle + Body("\\begin{align}a\\\\b\\\\c\\end{align}"
                                        "\\begin{subequations}\\begin{align}d\\\\e\\end{align}\\end{subequations}")}});
  EXPECT_EQ(Numbers(R, "//math"), (std::vector<std::string>{"1, 2, 3", "4a, 4b"}));
}

TEST(LatexNumberedStructure, NumberedItemsAreLabelTargets) {
  TRead R;
  Read(R, {{"main.tex", kArticle + "\\usepackage{enumitem}\n" +
                            Body("\\begin{enumerate}[label=\\roman*)]\\item a\\item b\\label{two}\\end{enumerate}"
                                 "See \\ref{two}.")}});
  // The reference prints the item's value in the list's own style, without the closing parenthesis
  // that the label pattern adds.
  EXPECT_EQ(R.Paragraphs().back(), "See ii.");
}

}  // namespace

namespace {

// Graphics carry the width factor of the panel they stand in.
TEST(LatexNumberedStructure, GraphicsInPanelsCarryTheirWidthFactors) {
  TRead R;
  Read(R, {{"main.tex", kArticle + "\\usepackage{graphicx}\n" +
                            Body("\\begin{figure}\\begin{subfigure}{0.45\\linewidth}\\includegraphics{a}"
                                 "\\begin{minipage}{0.5\\linewidth}\\includegraphics{b}\\end{minipage}"
                                 "\\end{subfigure}\\end{figure}")}});
  const std::vector<TXmlNode> Images = SelectNodes(R.Root(), "//img");
  // Stops the test here on a wrong count, since both elements are indexed below.
  ASSERT_EQ(Images.size(), 2u);
  EXPECT_EQ(GetAttr(Images[0], "linefactor"), "0.45");
  // Factors of nested panels multiply: the minipage takes 0.5 of a subfigure of 0.45, which makes
  // 0.225 of the full line. The innerfactor keeps the share of the nearest panel alone, 0.5.
  EXPECT_EQ(GetAttr(Images[1], "linefactor"), "0.225");
  EXPECT_EQ(GetAttr(Images[1], "innerfactor"), "0.5");
}

}  // namespace
