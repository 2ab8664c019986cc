// Nested lists both ways: a LaTeX project through the IDML package and back
// keeps every list at its depth, numbers in numbers, bullets in numbers and
// numbers in bullets, three levels deep.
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
// itemize that opens, ")" for one that closes, and each item's text.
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
    if (Token.empty()) continue;
    if (!Shape.empty()) Shape += ' ';
    Shape += Token;
  }
  return Shape;
}

}  // namespace

TEST(ListsRoundTrip, NestedListsKeepTheirDepth) {
  TRunFolder F;
  F.Source(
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
      "\\end{itemize}\n");
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  try {
    RunConversion(F.Settings, true, Log, Saved);
  } catch (const Exception& E) {
    FAIL() << "LaTeX -> IDML failed: " << E.Message() << "\n" << AllLines(Log);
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
    FAIL() << "IDML -> LaTeX failed: " << E.Message() << "\n" << AllLines(BackLog);
  }
  std::ifstream In(BackTex, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  const std::string Exported = Text.str();
  EXPECT_EQ(ListShape(Exported),
            "E( One E( Two E( Three ) Four ) Five I( Six ) ) I( Seven E( Eight Nine ) Ten E( Eleven ) )")
      << Exported;
  EXPECT_FALSE(HasLine(BackLog, "Unsupported list level")) << AllLines(BackLog);
}
