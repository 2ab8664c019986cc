// Nested lists both ways: a LaTeX project through the IDML package and back
// keeps every list at its depth, numbers in numbers, bullets in numbers and
// numbers in bullets, three levels deep, with the later paragraphs of an item
// inside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/OvrantRun.h"
#include "foundation/OvrantErrors.h"
#include "tests/app/run/RunTestSupport.h"

using namespace runtest;

namespace {

// The list structure of exported LaTeX: "E(" and "I(" for an enumerate or an
// itemize that opens, ")" for one that closes, each item's text, "Q" for a
// quotation, and each other paragraph's text in brackets.
std::string ListShape(const std::string& Latex) {
  std::istringstream In(Latex);
  std::string Line, Shape;
  static const std::string Item = "\\item{} ";
  while (std::getline(In, Line)) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.pop_back();
    std::string Token;
    if (Line == "\\begin{enumerate}") Token = "E(";
    else if (Line == "\\begin{itemize}") Token = "I(";
    else if (Line == "\\end{enumerate}" || Line == "\\end{itemize}") Token = ")";
    else if (Line.rfind(Item, 0) == 0) Token = Line.substr(Item.size());
    else if (Line.rfind("\\begin{quote}", 0) == 0) Token = "Q";
    else if (Line.size() > 4 && Line.compare(Line.size() - 4, 4, "\\par") == 0)
      Token = "[" + Line.substr(0, Line.size() - 4) + "]";
    if (Token.empty()) continue;
    if (!Shape.empty()) Shape += ' ';
    Shape += Token;
  }
  return Shape;
}

// The project's body taken to IDML and back; the exported LaTeX, or empty
// after a failure that is reported.
std::string RoundTrip(const std::string& Source, std::string& BackLogText) {
  TRunFolder F;
  F.Source(Source);
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  try {
    RunConversion(F.Settings, true, Log, Saved);
  } catch (const Exception& E) {
    ADD_FAILURE() << "LaTeX -> IDML failed: " << E.Message() << "\n" << AllLines(Log);
    return std::string();
  }
  TOvrantSettings Back;
  Back.Defaults();
  Back.StyleProfile.clear();
  Back.IdmlFile = Saved;
  Back.TexOutputDir = (F.Dir / "back").string();
  fs::create_directories(Back.TexOutputDir);
  TOvrantLog BackLog(30000, (F.Dir / "back.log").string());
  std::string BackTex;
  try {
    RunConversion(Back, false, BackLog, BackTex);
  } catch (const Exception& E) {
    ADD_FAILURE() << "IDML -> LaTeX failed: " << E.Message() << "\n" << AllLines(BackLog);
    return std::string();
  }
  BackLogText = AllLines(BackLog);
  std::ifstream In(BackTex, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

}  // namespace

TEST(ListsRoundTrip, NestedListsKeepTheirDepth) {
  std::string BackLog;
  const std::string Exported = RoundTrip(
      "\\begin{enumerate}\n"
      "\\item One\n"
      "  \\begin{enumerate}\n"
      "  \\item Two\n"
      "    \\begin{enumerate}\n"
      "    \\item Three\n"
      "    \\end{enumerate}\n"
      "  \\item Four\n"
      "  \\end{enumerate}\n"
      "\\item Five\n"
      "  \\begin{itemize}\n"
      "  \\item Six\n"
      "  \\end{itemize}\n"
      "\\end{enumerate}\n"
      "\\begin{itemize}\n"
      "\\item Seven\n"
      "  \\begin{enumerate}\n"
      "  \\item Eight\n"
      "  \\item Nine\n"
      "  \\end{enumerate}\n"
      "\\item Ten\n"
      "  \\begin{enumerate}\n"
      "  \\item Eleven\n"
      "  \\end{enumerate}\n"
      "\\end{itemize}\n",
      BackLog);
  EXPECT_EQ(ListShape(Exported),
            "E( One E( Two E( Three ) Four ) Five I( Six ) ) I( Seven E( Eight Nine ) Ten E( Eleven ) )")
      << Exported;
  EXPECT_EQ(BackLog.find("Unsupported list level"), std::string::npos) << BackLog;
}

// The later paragraphs of an item, also the text after an inner list and a
// quotation, stay in their item; the text after the list does not.
TEST(ListsRoundTrip, LaterParagraphsOfAnItemStayInIt) {
  std::string BackLog;
  const std::string Exported = RoundTrip(
      "\\begin{enumerate}\n"
      "\\item First.\n\n"
      "More of the first.\n"
      "  \\begin{itemize}\n"
      "  \\item Inner.\n\n"
      "  More of inner.\n"
      "  \\end{itemize}\n"
      "Tail of the first.\n"
      "\\begin{quote}Quoted.\\end{quote}\n"
      "\\item Second.\n"
      "\\end{enumerate}\n"
      "After.\n",
      BackLog);
  EXPECT_EQ(ListShape(Exported),
            "E( First. [More of the first.] I( Inner. [More of inner.] ) [Tail of the first.] Q Second. ) [After.]")
      << Exported;
}

// Inner items whose label the text carries, as "a)", are no InDesign list
// items; they stay inside the outer item, so the outer numbering goes on.
TEST(ListsRoundTrip, LabelledInnerItemsKeepTheOuterNumbering) {
  std::string BackLog;
  const std::string Exported = RoundTrip(
      "\\begin{enumerate}\n"
      "\\item One\n"
      "  \\begin{enumerate}[label=\\alph*)]\n"
      "  \\item Inner\n"
      "  \\end{enumerate}\n"
      "\\item Two\n"
      "\\end{enumerate}\n",
      BackLog);
  EXPECT_EQ(ListShape(Exported), "E( One [a)~Inner] Two )") << Exported;
}
