#pragma once
// Hand-built formula trees for the normalisation and writer tests: a context
// with a best-effort collector, small node constructors, and the preparation
// chain of the converter (Prepare, FinalizeSymbols, AdmitTemplateProfiles,
// canonical writer).
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "mathconv/CanonicalWriter.h"
#include "mathconv/LatexParser.h"
#include "mathconv/MathModel.h"
#include "tests/mathconv/LatexParserTestSupport.h"

namespace mathtest {

// A context with its own collector; nodes are created in display style
// unless given another.
class TTree {
 public:
  explicit TTree(TMathConversionMode Mode = mcBestEffort, TMathConversionLimits L = DefaultMathConversionLimits())
      : Diagnostics(Mode), Context(L, &Diagnostics) {}

  TDiagnosticCollector Diagnostics;
  TMathContext Context;

  TMathNode* Node(TNodeKind Kind, TMathStyle Style = msDisplay) { return Context.NewNode(Kind, Style); }
  TMathNode* Sym(char16_t Code, TSymbolStyle Style = ssDefault, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkSymbol, MS);
    N->Code = Code;
    N->Style = Style;
    return N;
  }
  // One symbol per character (BMP only).
  TMathNode* Syms(const std::u16string& Chars, TSymbolStyle Style = ssDefault, TMathStyle MS = msDisplay) {
    TMathNode* R = Node(nkRow, MS);
    for (char16_t C : Chars) R->Items.push_back(Sym(C, Style, MS));
    return R;
  }
  TMathNode* Txt(const std::u16string& Text, TSymbolStyle Style = ssDefault, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkText, MS);
    N->Text = Text;
    N->Style = Style;
    return N;
  }
  TMathNode* Row(std::initializer_list<TMathNode*> Items, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkRow, MS);
    N->Items.assign(Items.begin(), Items.end());
    return N;
  }
  TMathNode* Slots(TNodeKind Kind, TMathNode* A, TMathNode* B = nullptr, TMathNode* C = nullptr,
                   TMathStyle MS = msDisplay) {
    TMathNode* N = Node(Kind, MS);
    N->A = A;
    N->B = B;
    N->C = C;
    return N;
  }
  TMathNode* Scripts(TMathNode* Base, TMathNode* Sub, TMathNode* Sup, TMathStyle MS = msDisplay) {
    return Slots(nkScripts, Base, Sub, Sup, MS);
  }
  TMathNode* BigOp(char16_t Code, TMathNode* Body = nullptr, bool Limits = false, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkBigOperator, MS);
    N->Code = Code;
    N->OperatorBody = Body;
    N->LimitsAboveBelow = Limits;
    return N;
  }
  TMathNode* Func(const std::u16string& Name, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkFunction, MS);
    N->Text = Name;
    return N;
  }
  TMathNode* Accent(int32_t Param, TMathNode* Base, const std::u16string& Name = {}, TMathStyle MS = msDisplay) {
    TMathNode* N = Slots(nkAccent, Base, nullptr, nullptr, MS);
    N->Param = Param;
    N->Text = Name;
    return N;
  }
  TMathNode* Fence(char16_t Left, char16_t Right, TMathNode* Content, TMathStyle MS = msDisplay) {
    TMathNode* N = Slots(nkFence, Content, nullptr, nullptr, MS);
    N->Code = Left;
    N->Code2 = Right;
    return N;
  }
  TMathNode* Matrix(int32_t Rows, int32_t Cols, std::initializer_list<TMathNode*> Cells, int32_t Align = 2,
                    bool CenterLine = true, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkMatrix, MS);
    N->Rows = Rows;
    N->Cols = Cols;
    N->Items.assign(Cells.begin(), Cells.end());
    N->Param = Align;
    N->MatrixCenterLine = CenterLine;
    return N;
  }
  TMathNode* Pile(std::initializer_list<TMathNode*> Lines, int32_t Align = 0, TMathStyle MS = msDisplay) {
    TMathNode* N = Node(nkPile, MS);
    N->Items.assign(Lines.begin(), Lines.end());
    N->Param = Align;
    return N;
  }

  // The diagnostic codes so far, comma separated.
  std::string Codes() const {
    std::string Out;
    for (const TMathDiagnostic& D : Diagnostics.Items) Out += (Out.empty() ? "" : ",") + parsertest::Ascii(D.Code);
    return Out;
  }

  // The preparation chain at one level, then the canonical text.
  std::u16string Canonical(TMathNode* Root, int32_t Level, bool Display = true) {
    Context.DisplayMode = Display;
    const TMathStyle S = StyleOfDisplayMode(Display);
    Root = Context.Prepare(Root, S, Level);
    Root = Context.FinalizeSymbols(Root, S, Level);
    Root = Context.AdmitTemplateProfiles(Root);
    TCanonicalWriter Writer(Context.Limits());
    return Writer.Write(Root, Display);
  }
};

// The canonical text of Text as the converter checks it for a fixed point:
// parsed without a collector (every diagnostic is an error), prepared and
// finalised at level 0, admitted and written again.
inline std::u16string Reparse(const std::u16string& Text, TMathConversionLimits L = DefaultMathConversionLimits()) {
  L.MaxInputChars = L.MaxOutputChars;
  TLatexParser Parser(Text, L, nullptr);
  TMathNode* Root = Parser.Parse();
  const TMathStyle S = StyleOfDisplayMode(Parser.DisplayMode);
  Root = Parser.Prepare(Root, S, 0);
  Root = Parser.FinalizeSymbols(Root, S, 0);
  Root = Parser.AdmitTemplateProfiles(Root);
  TCanonicalWriter Writer(L);
  return Writer.Write(Root, Parser.DisplayMode);
}

// Fails the current test unless Text is a fixed point.
inline void ExpectFixedPoint(const std::u16string& Text) {
  try {
    EXPECT_EQ(parsertest::Ascii(Reparse(Text)), parsertest::Ascii(Text)) << "not a fixed point";
  } catch (const ELatexMTEFError& E) {
    ADD_FAILURE() << "canonical text does not read back: " << E.what();
  }
}

// A test name from a case's Name: letters and digits, everything else "_".
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& Info) {
  std::string Name;
  for (const char* P = Info.param.Name; *P; ++P) Name.push_back(std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_');
  return Name;
}

// Run raises ELatexMTEFError of that kind and message.
template <typename F>
void ExpectError(F&& Run, TMathConversionErrorKind Kind, const std::string& Message) {
  try {
    Run();
    ADD_FAILURE() << "no error; expected " << Message;
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), Kind);
    EXPECT_EQ(std::string(E.what()), Message);
  }
}

}  // namespace mathtest
