// \let and \chardef in the preamble and the body: what the new name means,
// when it takes that meaning, and the statements kept as source.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

namespace {

using readertest::Body;
using readertest::Read;
using readertest::TRead;

struct TCase {
  std::string Preamble;
  std::string Use;
  std::string Text;     // paragraphs joined by "|"
  std::string Warning;  // a log line containing this; "" for none expected
};

void ExpectCases(const std::vector<TCase>& Cases) {
  for (const TCase& C : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", C.Preamble + "\n" + Body(C.Use)}}, &Error);
    ASSERT_EQ(Error, "") << C.Preamble << " / " << C.Use;
    EXPECT_EQ(R.Text(), C.Text) << C.Preamble << " / " << C.Use;
    if (!C.Warning.empty()) {
      std::string Log;
      for (const std::string& Line : R.Log.Lines()) Log += Line + "\n";
      EXPECT_TRUE(R.Logged(C.Warning)) << C.Preamble << " / " << C.Use << " / " << C.Warning << "\n" << Log;
    }
  }
}

TEST(LatexDefinitions, LetCopiesTheMeaningItHasNow) {
  ExpectCases({
      {"\\newcommand{\\envert}[1]{|#1|}\n\\let\\abs=\\envert", "\\abs{z} \\abs x", "|z| |x|", ""},
      {"\\newcommand{\\b}{B}\\let\\a\\b\\renewcommand{\\b}{C}", "\\a\\b", "BC", ""},
      {"\\newcommand{\\b}{B}\\let\\a = %\n  \\b", "\\a", "B", ""},
      {"", "\\newcommand{\\b}{B}\\let\\a\\b \\a", "B", ""},
      // Local to its group, like a definition.
      {"\\newcommand{\\b}{B}", "{\\let\\a\\b \\a}\\a", "B\\a", "Preserved unsupported command \\a"},
      // A command that is no document macro: the alias reaches the built-in
      // command even once the document redefines it through the alias.
      {"\\let\\bs\\textbackslash", "\\bs x", "\\x", ""},
      {"\\let\\oldemph\\emph\\renewcommand{\\emph}[1]{[\\oldemph{#1}]}", "\\emph{x}", "[x]", ""},
      {"\\let\\a\\b\\newcommand{\\b}{B}", "\\a.", "\\a.", "Preserved unsupported command \\b"},
  });
}

TEST(LatexDefinitions, LetOfAnAliasKeepsTheBuiltInMeaning) {
  TRead R;
  Read(R, {{"main.tex", "\\let\\oldemph\\emph\\let\\emph\\oldemph\n" + Body("\\emph{x}y")}});
  ASSERT_EQ(R.Text(), "xy");
  const TXmlNode Run = SelectSingleNode(R.Root(), "/article/p/r");
  EXPECT_EQ(GetNodeText(Run), "x");
  EXPECT_EQ(GetAttr(Run, "fmt"), "i");
}

TEST(LatexDefinitions, LetThatCannotBeCarriedKeepsItsSource) {
  ExpectCases({
      {"", "\\let\\a=a", "\\let\\a=a", "Preserved unsupported command \\let"},
      {"", "\\let 5", "\\let 5", "Preserved unsupported command \\let"},
      {"\\let\\a=a", "\\a", "\\a", "Skipped preamble command \\let"},
      // A conditional named by \let is not run: the statement is kept whole.
      {"", "\\let\\iffoo\\iftrue x", "\\let\\iffoo\\iftrue x", "Preserved unsupported command \\let"},
      {"", "\\let\\x\\fi x", "\\let\\x\\fi x", "Preserved unsupported command \\let"},
      {"\\let\\ifmine\\relax", "x", "x", "Skipped preamble command \\let"},
      {"", "\\newcount\\c \\let\\d\\c x", "\\let\\d\\c x", "Preserved unsupported command \\let"},
  });
}

TEST(LatexDefinitions, CharDefPrintsOneCharacter) {
  ExpectCases({
      {"\\chardef\\bslash=`\\\\ % a comment", "{\\ttfamily\\bslash cn}", "\\cn", ""},
      {"\\chardef\\A=65", "\\A.", "A.", ""},
      {"\\chardef\\h=\"41 \\chardef\\o='101", "\\h\\o", "AA", ""},
      {"\\chardef\\q=`\\{ \\chardef\\d=`$", "\\q\\d", "{$", ""},
      {"\\chardef\\t=`\\^", "\\t", "^", ""},
      {"", "\\chardef\\e=233 \\e", "\u00E9", ""},
      // Control characters and codes beyond Unicode cannot be printed.
      {"\\chardef\\bad=7", "\\bad", "\\bad", "Skipped preamble command \\chardef"},
      {"", "\\chardef\\big=1114112 x", "\\chardef\\big=1114112 x", "Preserved unsupported command \\chardef"},
      {"", "\\chardef\\w=`\\ab x", "\\chardef\\w=\u2018\\ab x", "Preserved unsupported command \\chardef"},
  });
}

}  // namespace

// A definition of a command or environment the reader handles, wherever it
// is made (a local style, the main file, a file it includes, hook code):
// the document's meaning replaces the reader's when it prints, and the
// reader's own stays, with one INFO line naming the file of the definition,
// when it relies on kernel internals or box primitives kept as source.
struct TMeaningCase {
  std::string Where;       // "sty", "main", "input" or "hook": where Definition stands
  std::string Definition;
  std::string Use;
  std::string Text;        // the paragraphs joined by "|"
  std::string Kept;        // the command or "environment …" whose meaning stays; "" for none
  size_t Headings = 0;
};

void ExpectMeanings(const std::vector<TMeaningCase>& Cases) {
  for (const TMeaningCase& C : Cases) {
    std::map<std::string, std::string> Files;
    std::string Preamble = "\\documentclass{article}\n";
    std::string Use = C.Use;
    std::string Origin = "main.tex";
    if (C.Where == "sty") {
      Files["jstyle.sty"] = "\\ProvidesPackage{jstyle}\n" + C.Definition + "\n";
      Preamble += "\\usepackage{jstyle}\n";
      Origin = "jstyle.sty";
    } else if (C.Where == "input") {
      Files["defs.tex"] = C.Definition + "\n";
      Use = "\\input{defs}" + Use;
      Origin = "defs.tex";
    } else if (C.Where == "hook") {
      Preamble += "\\AtBeginDocument{" + C.Definition + "}\n";
    } else {
      Preamble += C.Definition + "\n";
    }
    Files["main.tex"] = Preamble + "\\title{On Rings}\\author{Ann}\\date{May 2026}\n" + readertest::Body(Use);
    TRead R;
    std::string Error;
    Read(R, Files, &Error);
    const std::string Label = C.Where + ": " + C.Definition.substr(0, 60);
    ASSERT_EQ(Error, "") << Label;
    EXPECT_EQ(R.Text(), C.Text) << Label;
    EXPECT_FALSE(R.Logged("ERROR")) << Label;
    EXPECT_EQ(SelectNodes(R.Root(), "/article/p[@heading]").size(), C.Headings) << Label;
    const std::vector<std::string> Kept = R.Lines("kept the reader's meaning of ");
    if (C.Kept.empty()) {
      EXPECT_TRUE(Kept.empty()) << Label << ": " << (Kept.empty() ? "" : Kept[0]);
    } else {
      ASSERT_EQ(Kept.size(), 1u) << Label;
      EXPECT_EQ(Kept[0], "INFO | " + R.Path(Origin) + ": kept the reader's meaning of " + C.Kept +
                             ", since its definition here relies on TeX code the reader does not run");
    }
  }
}

TEST(LatexDefinitions, ADefinitionThatPrintsReplacesTheReadersMeaning) {
  ExpectMeanings({
      // A journal's style beside the main file, used without \maketitle.
      {"sty",
       "\\newcommand{\\affil}[1]{\\par{\\itshape #1}\\par}\n"
       "\\newcommand{\\keywords}[1]{\\par\\noindent\\textbf{Keywords:} #1\\par}",
       "Body text. \\affil{Department of Physics, Some University} \\keywords{alpha, beta}",
       "Body text.|Department of Physics, Some University|Keywords: alpha, beta", ""},
      {"sty", "\\newenvironment{comment}{\\par\\noindent\\textit{Reviewer comment:} }{\\par}",
       "Text.\\begin{comment}Check the proof.\\end{comment}", "Text.|Reviewer comment: Check the proof.", ""},
      {"sty", "\\renewcommand{\\figurename}{Fig.}", "See \\figurename.", "See Fig..", ""},
      {"sty", "\\renewenvironment{abstract}{\\par\\textbf{Summary.} }{\\par}",
       "\\begin{abstract}Short.\\end{abstract}", "Summary. Short.", ""},
      // A macro it calls may be defined after it, "@" in its name or not.
      {"sty",
       "\\makeatletter\\renewcommand\\keywords[1]{\\@kwfont Keywords: #1}\\newcommand\\@kwfont{\\itshape}"
       "\\makeatother",
       "\\keywords{a, b}", "Keywords: a, b", ""},
      {"main", "\\renewcommand\\qed{\\hfill QED}", "Done.\\qed", "Done.QED", ""},
      // The commands of a formula are the formula's.
      {"main", "\\renewcommand\\qed{\\hfill$\\blacksquare$}", "Done.\\qed", "Done.$\\blacksquare$", ""},
      {"input", "\\renewcommand{\\refname}{Sources}", "\\refname", "Sources", ""},
      {"hook", "\\renewcommand\\today{the first day}", "On \\today.", "On the first day.", ""},
      // \let of a command the reader handles copies the reader's meaning, so
      // the patching idiom keeps its headings, starred or not.
      {"main", "\\let\\oldsection\\section \\renewcommand\\section{\\clearpage\\oldsection}",
       "\\section*{Star}Text.\\section{Plain}", "Star|Text.|Plain", "", 2},
  });
}

TEST(LatexDefinitions, ADefinitionOnKernelCodeKeepsTheReadersMeaning) {
  ExpectMeanings({
      {"main",
       "\\makeatletter\\renewcommand\\section{\\@startsection{section}{1}{\\z@}{-3.5ex \\@plus -1ex \\@minus "
       "-.2ex}{2.3ex \\@plus.2ex}{\\normalfont\\Large\\bfseries}}\\makeatother",
       "\\section{Intro}\\label{s}See \\ref{s}.", "Intro|See 1.", "\\section", 1},
      {"main",
       "\\makeatletter\\renewcommand\\maketitle{\\begin{center}{\\LARGE\\bfseries\\@title}\\\\[1em]\\@author"
       "\\end{center}}\\makeatother",
       "\\maketitle Text.", "On Rings|Ann|May 2026|Text.", "\\maketitle"},
      {"main",
       "\\makeatletter\\DeclareRobustCommand{\\LaTeX}{L\\kern-.26em{\\sbox\\z@ T\\vbox to\\ht\\z@{\\hbox{"
       "\\check@mathfonts\\fontsize\\sf@size\\z@\\math@fontsfalse\\selectfont A}\\vss}}\\kern-.15em\\TeX}"
       "\\makeatother",
       "The \\LaTeX{} logo.", "The LaTeX logo.", "\\LaTeX"},
      // Through a macro of the document that relies on the kernel.
      {"input", "\\makeatletter\\def\\mysec{\\@startsection{section}{1}{\\z@}{1ex}{1ex}{\\bfseries}}"
       "\\renewcommand\\section{\\mysec}\\makeatother",
       "\\section{Intro}", "Intro", "\\section", 1},
      {"sty", "\\renewenvironment{quote}{\\list{}{\\rightmargin\\leftmargin}\\item\\relax}{\\endlist}",
       "\\begin{quote}Quoted.\\end{quote}", "Quoted.", "the environment quote"},
      // A copy made by \let of such a meaning is the reader's too.
      {"sty",
       "\\def\\section{\\@startsection{section}{1}{\\z@}{1ex}{1ex}{\\bfseries}}\n"
       "\\let\\jsection\\section",
       "\\jsection{Intro}", "Intro", "\\section", 1},
  });
}

// The commands and environments of the reader that journal styles redefine
// most, each redefined in a local style by a body that prints: every one
// prints the style's text, without \maketitle.
TEST(LatexDefinitions, ALocalStylesPrintingDefinitionsAllApply) {
  struct TName {
    std::string Name;
    bool Argument;
  };
  const TName Commands[] = {{"affil", true},      {"affiliation", true}, {"institute", true}, {"subtitle", true},
                            {"keywords", true},   {"figurename", false}, {"tablename", false}, {"refname", false},
                            {"abstractname", false}, {"today", false},   {"qed", false},       {"dots", false}};
  for (const TName& C : Commands) {
    TRead R;
    const std::string Definition = C.Argument ? "\\renewcommand\\" + C.Name + "[1]{[" + C.Name + ":#1]}"
                                              : "\\renewcommand\\" + C.Name + "{[" + C.Name + "]}";
    const std::string Use = "\\" + C.Name + (C.Argument ? "{x}" : "{}");
    Read(R, {{"main.tex", "\\documentclass{article}\\usepackage{jstyle}\n" + readertest::Body("A " + Use + " B")},
             {"jstyle.sty", Definition + "\n"}});
    const std::string Expected = "A [" + C.Name + (C.Argument ? ":x]" : "]") + " B";
    EXPECT_EQ(R.Text(), Expected) << C.Name;
  }
  for (const char* Env : {"quote", "center", "itemize", "abstract", "proof", "comment"}) {
    TRead R;
    Read(R, {{"main.tex", "\\documentclass{article}\\usepackage{jstyle}\n" +
                              readertest::Body(std::string("A \\begin{") + Env + "}x\\end{" + Env + "} B")},
             {"jstyle.sty", std::string("\\renewenvironment{") + Env + "}{[" + Env + ":}{]}\n"}});
    EXPECT_EQ(R.Text(), std::string("A [") + Env + ":x] B") << Env;
  }
}
