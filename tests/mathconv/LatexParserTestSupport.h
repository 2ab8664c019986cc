/*
 * Turns LaTeX source into plain strings that table-driven tests can compare. CheckFormulas passes
 * each row to ParseOutcome, which converts the text to UTF-16, parses it with a fresh collector
 * and returns either the tree spelled by Dump or the error, along with the diagnostic codes. Dump
 * leaves out fields such as MathStyle, FenceAlignment and an arrow's Param, so tests of those must
 * read the nodes. TParserProbe republishes inherited parser members for tests that drive single
 * steps.
 */
#pragma once
// Helpers of the parser tests: a compact spelling of a formula tree, the codes
// of the diagnostics a parse added, and a parse that reports its failure.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathconv/LatexParser.h"

namespace parsertest {

// ASCII view of converter text: other units as U+XXXX.
inline std::string Ascii(const std::u16string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (const char16_t Ch : Text) {
    // Works on UTF-16 units, not code points, so a surrogate pair prints as two U+ groups. Control
    // characters and 0x7F are escaped too.
    if (Ch >= 0x20 && Ch < 0x7F) {
      Out.push_back(static_cast<char>(Ch));
    } else {
      Out += "U+";
      // Takes four hex digits from the highest down: 0x2032 is shifted by 12, 8, 4 and 0 and gives
      // 2, 0, 3, 2.
      for (int Shift = 12; Shift >= 0; Shift -= 4) Out.push_back(Hex[(Ch >> Shift) & 0xF]);
    }
  }
  return Out;
}

// UTF-16 from an ASCII literal or UTF-8 text.
inline std::u16string U16(const std::string& Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    char32_t Cp = C;
    size_t Length = 1;
    // The largest lead byte is tested first, since a four-byte lead also satisfies the lower
    // bounds. Each mask keeps the payload bits of the lead.
    if (C >= 0xF0) {
      Cp = C & 0x07;
      Length = 4;
    } else if (C >= 0xE0) {
      Cp = C & 0x0F;
      Length = 3;
    } else if (C >= 0xC0) {
      Cp = C & 0x1F;
      Length = 2;
    }
    // Each continuation byte adds six bits: E2 80 B2 starts as 2, becomes 0x80, then 0x2032. The
    // size check stops a sequence cut off by the end of the text.
    for (size_t K = 1; K < Length && I + K < Text.size(); ++K) Cp = (Cp << 6) | (Text[I + K] & 0x3F);
    I += Length;
    // Code points beyond 16 bits need two units: U+1D465 less 0x10000 is 0xD465, which splits into
    // D835 and DC65.
    if (Cp >= 0x10000) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Cp));
    }
  }
  return Out;
}

inline const char* StyleName(TSymbolStyle S) {
  // Indexed by the enum's value, so the order must follow TSymbolStyle; a value past the table
  // prints as "?".
  static const char* Names[] = {"",          "rm",        "it",       "bf",      "bfit",     "sf",
                                "tt",        "bb",        "cal",      "scr",     "frak",     "bfcal",
                                "bffrak",    "sfbf",      "sfit",     "sfbfit",  "pzc",      "bfpzc"};
  return S < sizeof Names / sizeof Names[0] ? Names[S] : "?";
}

// A tree as text: rows in [..], symbols as their character (":style" when
// styled), text runs in quotes (red literal text prefixed by "red"), and the
// other kinds as name(children), "_" standing for an absent child.
inline std::string Dump(const TMathNode* N) {
  if (N == nullptr) return "_";
  std::string Style = N->Style != ssDefault ? std::string(":") + StyleName(N->Style) : std::string();
  const auto Children = [](std::initializer_list<const TMathNode*> List) {
    std::string Out;
    // No node dumps as an empty string, so an empty Out means the first child, and absent ones
    // still hold their place as "_".
    for (const TMathNode* C : List) Out += (Out.empty() ? "" : ",") + Dump(C);
    return Out;
  };
  const auto Items = [&](const char* Separator) {
    std::string Out;
    for (size_t I = 0; I < N->Items.size(); ++I) Out += (I ? Separator : "") + Dump(N->Items[I]);
    return Out;
  };
  // Unlike a missing child, a missing body prints nothing, so operators without one keep a short
  // spelling.
  const auto Body = [&]() { return N->OperatorBody ? " body=" + Dump(N->OperatorBody) : std::string(); };
  const auto Limits = [&]() { return std::string(N->LimitsAboveBelow ? " limits" : ""); };
  // There is no default case: a node kind without an entry here falls through to the final "?", so
  // a new kind needs its own line.
  switch (N->Kind) {
    case nkRow: return "[" + Items(" ") + "]";
    case nkSymbol: return Ascii(std::u16string(1, N->Code)) + Style;
    case nkText: return std::string(N->Color == DiagnosticRed ? "red" : "") + "\"" + Ascii(N->Text) + "\"" + Style;
    case nkFunction: return "fn(" + Ascii(N->Text) + Limits() + ")" + Style;
    case nkBigOperator: return "op(" + Ascii(std::u16string(1, N->Code)) + Limits() + Body() + ")" + Style;
    case nkFraction: return "frac(" + Children({N->A, N->B}) + ")";
    case nkRoot: return "root(" + Children({N->A, N->B}) + ")";
    case nkScripts: return "scripts(" + Children({N->A, N->B, N->C}) + ")";
    case nkFence:
      // A zero code means that the fence has no delimiter on that side, written as "." like \left.
      // in the source.
      return "fence(" + (N->Code ? Ascii(std::u16string(1, N->Code)) : std::string(".")) + "," +
             (N->Code2 ? Ascii(std::u16string(1, N->Code2)) : std::string(".")) + "," + Dump(N->A) + ")";
    case nkMatrix:
      return "matrix" + std::to_string(N->Rows) + "x" + std::to_string(N->Cols) + "(" + Items(",") + ")";
    case nkPile: return "pile(" + Items(",") + ")";
    case nkAccent: return "accent" + std::to_string(N->Param) + Ascii(N->Text) + "(" + Dump(N->A) + ")";
    case nkOverUnder: return "overunder(" + Children({N->A, N->B, N->C}) + ")";
    case nkHorizontalBrace: return "brace(" + Children({N->A, N->B}) + ")";
    case nkGroup: return "group(" + Dump(N->A) + ")";
    case nkBox: return "box" + std::to_string(N->Param) + "(" + Dump(N->A) + ")";
    case nkStrike: return "strike(" + Dump(N->A) + ")";
    case nkPreScripts: return "prescripts(" + Children({N->A, N->B, N->C}) + ")";
    case nkArrow: return "arrow(" + Children({N->A, N->B}) + ")";
    case nkOperator: return "operator(" + Dump(N->A) + Limits() + Body() + ")";
    case nkDirac: return "dirac(" + Children({N->A, N->B}) + ")";
    case nkLongDivision: return "longdiv(" + Children({N->A, N->B}) + ")";
  }
  return "?";
}

inline std::string Codes(const TDiagnosticCollector& Collector) {
  std::string Out;
  // Keeps the order in which the collector received the diagnostics, so expected codes in the
  // tables must be listed in that order.
  for (const TMathDiagnostic& D : Collector.Items) Out += (Out.empty() ? "" : " ") + Ascii(D.Code);
  return Out;
}

// The outcome of one parse: the tree, or the error's message, kind and position.
struct TOutcome {
  std::string Tree;
  std::string Codes;
  std::string Error;  // message without its position suffix
  // Kind and Position are filled in only on failure, Tree and DisplayMode only on success;
  // otherwise they keep these defaults.
  TMathConversionErrorKind Kind = meSyntax;
  int32_t Position = 0;
  bool DisplayMode = true;
};

// The message of an error without its position suffix.
inline std::string ErrorText(const ELatexMTEFError& E) {
  std::u16string Message = E.Message();
  // Cuts the position off so that tables can state the bare message; the number is compared
  // separately through TOutcome::Position.
  const size_t Suffix = Message.find(u" [LaTeX position ");
  if (Suffix != std::u16string::npos) Message.resize(Suffix);
  return Ascii(Message);
}

inline TMathConversionLimits TestLimits() { return DefaultMathConversionLimits(); }

inline TOutcome ParseOutcome(const std::string& Source, TMathConversionLimits Limits = TestLimits(),
                             TMathConversionMode Mode = mcBestEffort) {
  TOutcome Out;
  TDiagnosticCollector Collector(Mode);
  try {
    TLatexParser Parser(U16(Source), Limits, &Collector);
    const TMathNode* Root = Parser.Parse();
    // The tree becomes an owned string while the parser is still in scope, so the outcome holds no
    // node pointers.
    Out.Tree = Dump(Root);
    Out.DisplayMode = Parser.DisplayMode;
  } catch (const ELatexMTEFError& E) {
    Out.Error = ErrorText(E);
    Out.Kind = E.Kind();
    Out.Position = E.SourcePosition();
  }
  // Runs after a failure too, so diagnostics added before the error are still returned.
  Out.Codes = Codes(Collector);
  return Out;
}

}  // namespace parsertest

namespace parsertest {

// Opens the parser's internal operations to the tests.
class TParserProbe : public TLatexParser {
 public:
  using TLatexParser::TLatexParser;
  using TLatexParser::ApplyColor;
  using TLatexParser::AppendToRow;
  using TLatexParser::FindTopLevelBar;
  using TLatexParser::FToken;
  using TLatexParser::IsCommand;
  using TLatexParser::IsPlainTextGroup;
  using TLatexParser::MatchMarker;
  using TLatexParser::NextToken;
  using TLatexParser::NormalizeAccentChains;
  using TLatexParser::ParseBoxedCells;
  using TLatexParser::ParseColor;
  using TLatexParser::ParseColumnSpec;
  using TLatexParser::TColumnSpec;
  using TLatexParser::ParseDelimiter;
  using TLatexParser::ParseSpacing;
  using TLatexParser::ParseSubstring;
  using TLatexParser::ParseTensorIndices;
  using TLatexParser::ParseTextRun;
  using TLatexParser::ReadBracedRaw;
  using TLatexParser::ReadDimension;
  using TLatexParser::ReadGlue;
  using TLatexParser::ReadOptionalParameter;
  using TLatexParser::ReadOptionalRaw;
  using TLatexParser::ReadPlainText;
  using TLatexParser::ReadTextCell;
};

}  // namespace parsertest

namespace parsertest {

// One formula of a table: its tree and diagnostic codes, or its error.
struct TFormulaCase {
  std::string Input;
  std::string Tree;  // expected tree; unused when Error is given
  const char* Codes;
  // The defaults let a three-field row mean an expected success; an error row adds the message
  // and, if wanted, the position.
  const char* Error = "";
  int32_t Position = -1;  // expected error position; -1 leaves it unchecked
};

template <size_t N>
void CheckFormulas(const TFormulaCase (&Cases)[N]) {
  for (const TFormulaCase& C : Cases) {
    const TOutcome Out = ParseOutcome(C.Input);
    // Compared for successes as well, where the expected message is empty, so an unexpected
    // failure shows its text.
    EXPECT_EQ(Out.Error, C.Error) << C.Input;
    if (*C.Error && C.Position >= 0) {
      EXPECT_EQ(Out.Position, C.Position) << C.Input;
    } else if (!*C.Error) {
      EXPECT_EQ(Out.Tree, C.Tree) << C.Input;
    }
    // Checked on both paths: a row that expects an error must also list the codes reported before
    // it.
    EXPECT_EQ(Out.Codes, C.Codes) << C.Input;
  }
}

}  // namespace parsertest
