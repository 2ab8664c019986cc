/*
 * Turns hand-built byte streams into outcomes that tests can compare as plain strings. ExpectCase
 * runs a case's bytes through ReadStream, which calls the reader, renders its tree with Dump and
 * records either that text or the details of the failure. Dump walks the tree recursively, so its
 * exact spelling is part of every expected string: changing a separator or suffix means updating
 * the cases that contain it.
 */
#include "MTEFReaderTestSupport.h"

#include <cstdio>

#include "mathconv/MTEFReader.h"

namespace mtef_test {

std::vector<uint8_t> Formula(const TStream& Body, const std::string& Key) {
  TStream S;
  // The first End closes the root line and the second closes the stream, so Body must close its
  // own slots but not the root line.
  S.Header(Key).WriterPrelude().Line().Append(Body).End().End();
  return S.Bytes;
}

std::string Narrow(const std::u16string& Text) {
  std::string Out;
  for (char16_t Ch : Text) {
    // Each UTF-16 unit outside printable ASCII becomes a marker, so U+00E9 gives <U+00E9> and a
    // surrogate pair gives two markers.
    if (Ch >= 0x20 && Ch < 0x7F) {
      Out.push_back(static_cast<char>(Ch));
    } else {
      char Buffer[16];
      std::snprintf(Buffer, sizeof Buffer, "<U+%04X>", static_cast<unsigned>(Ch));
      Out += Buffer;
    }
  }
  return Out;
}

namespace {

std::string Ch(char16_t Code) {
  // Starts at 0x21, unlike Narrow, so a space symbol shows as U+0020 and can't be mistaken for a
  // separator.
  if (Code >= 0x21 && Code < 0x7F) return std::string(1, static_cast<char>(Code));
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "U+%04X", static_cast<unsigned>(Code));
  return Buffer;
}

const char* KindName(TNodeKind Kind) {
  // Indexed by the enum's value, so the order must follow TNodeKind.
  static const char* Names[] = {"row", "sym", "text", "fn", "op", "frac", "root", "scripts", "fence", "matrix", "pile",
                                "accent", "overunder", "brace", "group", "box", "strike", "prescripts", "arrow",
                                "operator", "dirac", "longdiv"};
  return Names[Kind];
}

std::string Suffix(const TMathNode* N) {
  std::string S;
  if (N->Style != ssDefault) S += "/" + std::to_string(static_cast<int>(N->Style));
  if (N->Color > 0) S += N->Color == DiagnosticRed ? "@red" : "@" + std::to_string(N->Color);
  if (N->MathStyle == msScript) S += "~1";
  if (N->MathStyle == msScriptScript) S += "~2";
  return S;
}

}  // namespace

std::string Dump(const TMathNode* N) {
  if (N == nullptr) return "nil";
  switch (N->Kind) {
    case nkRow: {
      std::string S = N->IsNull ? "[null" : "[";
      // A null row puts a space before its first item too: "[null s:x]" against "[s:x s:y]".
      for (size_t I = 0; I < N->Items.size(); ++I) S += (I || N->IsNull ? " " : "") + Dump(N->Items[I]);
      return S + "]" + Suffix(N);
    }
    case nkSymbol: return "s:" + Ch(N->Code) + Suffix(N);
    case nkText: return "t'" + Narrow(N->Text) + "'" + Suffix(N);
    case nkFunction: return "f:" + Narrow(N->Text) + (N->LimitsAboveBelow ? "^" : "") + Suffix(N);
    case nkBigOperator:
      return "op:" + Ch(N->Code) + (N->LimitsAboveBelow ? "^" : "") + Suffix(N) +
             (N->OperatorBody ? "{" + Dump(N->OperatorBody) + "}" : "");
    case nkFence: return "fence" + Ch(N->Code) + Ch(N->Code2) + Suffix(N) + "(" + Dump(N->A) + ")";
    case nkMatrix: {
      std::string S = "matrix" + std::to_string(N->Rows) + "x" + std::to_string(N->Cols) + "#" + std::to_string(N->Param) + "(";
      for (size_t I = 0; I < N->Items.size(); ++I) S += (I ? "," : "") + Dump(N->Items[I]);
      return S + ")";
    }
    case nkPile: {
      std::string S = "pile#" + std::to_string(N->Param) + "(";
      for (size_t I = 0; I < N->Items.size(); ++I) S += (I ? ";" : "") + Dump(N->Items[I]);
      return S + ")" + Suffix(N);
    }
    default: break;
  }
  std::string S = KindName(N->Kind);
  if (N->Kind == nkAccent && N->Param == 100) {
    S += ":" + Narrow(N->Text);
  } else if (N->Param != 0) {
    S += "#" + std::to_string(N->Param);
  }
  if (N->Kind == nkArrow || N->Kind == nkHorizontalBrace) S += ":" + Ch(N->Code);
  if (N->Kind == nkOperator && N->LimitsAboveBelow) S += "^";
  S += Suffix(N);
  // Trailing null parts are dropped but inner ones stay as "nil", so A and C without B give
  // "(A,nil,C)" and positions remain readable.
  std::vector<const TMathNode*> Parts = {N->A, N->B, N->C};
  while (!Parts.empty() && Parts.back() == nullptr) Parts.pop_back();
  S += "(";
  for (size_t I = 0; I < Parts.size(); ++I) S += (I ? "," : "") + Dump(Parts[I]);
  S += ")";
  if (N->Kind == nkOperator && N->OperatorBody) S += "{" + Dump(N->OperatorBody) + "}";
  return S;
}

TOutcome ReadStream(const std::vector<uint8_t>& Bytes, TCollector Collector, bool EPS,
                    const TMathConversionLimits& Limits) {
  TOutcome Out;
  // Lives outside the try so that diagnostics gathered before a failure still reach the outcome.
  TDiagnosticCollector Diagnostics(Collector == WithStrict ? mcStrict : mcBestEffort);
  try {
    TMTEFReader Reader(Bytes, Limits, Collector == WithoutCollector ? nullptr : &Diagnostics, EPS);
    const TMathNode* Root = Reader.Read();
    Out.Tree = Dump(Root);
    Out.DisplayMode = Reader.DisplayMode;
  } catch (const ELatexMTEFError& E) {
    Out.Failed = true;
    Out.Error = Narrow(E.Message());
    Out.Kind = E.Kind();
    Out.Offset = E.ByteOffset();
  }
  Out.Diagnostics = Diagnostics.Items;
  for (const TMathDiagnostic& D : Diagnostics.Items) Out.Codes.push_back(Narrow(D.Code));
  return Out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in TCase's namespace.
void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Name; }

// GoogleTest needs these names to be unique within a suite and free of spaces and punctuation.
std::string CaseName(const testing::TestParamInfo<TCase>& Info) { return Info.param.Name; }

void ExpectCase(const TCase& C) {
  const TOutcome Out = ReadStream(C.Bytes, WithBestEffort, C.EPS);
  if (C.Error.empty()) {
    // A failed ASSERT returns from the function, so the codes are then not compared.
    ASSERT_FALSE(Out.Failed) << Out.Error;
    EXPECT_EQ(Out.Tree, C.Tree);
  } else {
    ASSERT_TRUE(Out.Failed) << Out.Tree;
    // Compares only a prefix because the message goes on with the offset suffix.
    EXPECT_EQ(Out.Error.substr(0, C.Error.size()), C.Error) << Out.Error;
    EXPECT_EQ(Out.Kind, C.Kind);
    if (C.Offset != -2) {
      EXPECT_EQ(Out.Offset, C.Offset);
    }
    // The message carries the offset where the read stopped.
    EXPECT_NE(Out.Error.find(" [MTEF byte offset " + std::to_string(Out.Offset) + "]"), std::string::npos);
  }
  // Runs for successes and expected failures alike; an empty list demands that no diagnostics were
  // reported.
  EXPECT_EQ(Out.Codes, C.Codes);
}

}  // namespace mtef_test
