// The conversion pipeline: TLatexMTEFConverter runs the parser or the MTEF
// reader, the normalisation passes and the canonical writer, checks that the
// canonical text is a fixed point and that the MTEF written from it reads back
// to the same text, and retries from the input at simpler levels in best effort.
#include <optional>
#include <span>

#include "mathconv/CanonicalWriter.h"
#include "mathconv/LatexParser.h"
#include "mathconv/MTEFReader.h"
#include "mathconv/MTEFWriter.h"
#include "mathconv/MathModel.h"

namespace {

// The highest simplification level; a failure there is final.
constexpr int32_t MaxRecoveryLevel = 2;

// The limits under which canonical text, an output of the converter, is parsed
// again: its input budget is the output budget.
TMathConversionLimits DerivedLimits(const TMathConversionLimits& Limits) {
  TMathConversionLimits Result = Limits;
  Result.MaxInputChars = Limits.MaxOutputChars;
  return Result;
}

// Preparation, symbol finalisation and admission of a parsed or read tree;
// Parsed: Root is the tree just returned by the parser.
TMathNode* PrepareTree(TMathContext& Context, TMathNode* Root, int32_t Level, bool Parsed) {
  const TMathStyle Style = StyleOfDisplayMode(Context.DisplayMode);
  Root = Context.Prepare(Root, Style, Level, Parsed);
  Root = Context.FinalizeSymbols(Root, Style, Level);
  return Context.AdmitTemplateProfiles(Root);
}

std::u16string WriteCanonical(const TMathContext& Context, const TMathNode* Root) {
  TCanonicalWriter Writer(Context.Limits());
  return Writer.Write(Root, Context.DisplayMode);
}

// One parse of LaTeX with its prepared tree and the canonical text written
// from it; the parser is kept because it owns the tree.
struct TCanonicalParse {
  std::optional<TLatexParser> Parser;
  TMathNode* Root = nullptr;
  std::u16string Text;

  void Run(const std::u16string& Source, const TMathConversionLimits& Limits, TDiagnosticCollector* Collector,
           int32_t Level) {
    Parser.reset();
    Root = nullptr;
    Parser.emplace(Source, Limits, Collector);
    Root = PrepareTree(*Parser, Parser->Parse(), Level, true);
    Text = WriteCanonical(*Parser, Root);
  }
};

std::u16string BoolText(bool Value) { return Value ? u"True" : u"False"; }

}  // namespace

// Holds the re-entry flag for the whole of one conversion, log line included.
class TLatexMTEFConverter::TConversionScope {
 public:
  explicit TConversionScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TConversionScope() { FFlag = false; }
  TConversionScope(const TConversionScope&) = delete;
  TConversionScope& operator=(const TConversionScope&) = delete;

 private:
  bool& FFlag;
};

TLatexMTEFConverter::TLatexMTEFConverter() : FLimits(DefaultMathConversionLimits()) {
  FLastResult.Error = u"No conversion has run";
}

// ---- steps ----

std::u16string TLatexMTEFConverter::LatexToCanonicalLatex(const std::u16string& Source,
                                                          const TMathConversionLimits& Limits,
                                                          TDiagnosticCollector* Collector, int32_t Level) {
  TCanonicalParse Parse;
  Parse.Run(Source, Limits, Collector, Level);
  return std::move(Parse.Text);
}

namespace {

// The first half of MTEFToCanonicalLatex: the text written from the read tree.
// Padded, when given, tells whether EPS padding was accepted.
std::u16string ReadCanonical(const std::vector<uint8_t>& Data, const TMathConversionLimits& Limits,
                             TDiagnosticCollector* Collector, bool AllowEPSPadding, int32_t Level,
                             bool* Padded = nullptr) {
  TMTEFReader Reader(std::span<const uint8_t>(Data), Limits, Collector, AllowEPSPadding);
  const TMathNode* Root = PrepareTree(Reader, Reader.Read(), Level, false);
  if (Padded != nullptr) *Padded = Reader.ReadPadding();
  return WriteCanonical(Reader, Root);
}

}  // namespace

std::u16string TLatexMTEFConverter::MTEFToCanonicalLatex(const std::vector<uint8_t>& Data,
                                                         const TMathConversionLimits& Limits,
                                                         TDiagnosticCollector* Collector, bool AllowEPSPadding,
                                                         int32_t Level) {
  return LatexToCanonicalLatex(ReadCanonical(Data, Limits, Collector, AllowEPSPadding, Level),
                               DerivedLimits(Limits), Collector, 0);
}

void TLatexMTEFConverter::Log(const std::u16string& Text) {
  if (!FOnLog || FInLog) return;
  FInLog = true;
  try {
    FOnLog(Text);
  } catch (...) {
    // The log handler can never break a conversion.
  }
  FInLog = false;
}

bool TLatexMTEFConverter::RaiseIfConversionFailed(const TMathConversionResult& Result) {
  if (Result.Status != msError) return true;
  // The stored message already carries its position suffixes.
  ELatexMTEFError Error(Result.ErrorKind, Result.Error, 0, -1);
  Error.SetSourcePosition(Result.ErrorSourcePosition);
  Error.SetByteOffset(Result.ErrorByteOffset);
  throw Error;
}

// ---- the pipeline ----

TMathConversionResult TLatexMTEFConverter::Convert(TDirection Direction, const std::u16string& ALatex,
                                                   const std::vector<uint8_t>& AMTEF, TMathConversionMode Mode) {
  TMathConversionResult Result;
  if (FInConversion) {
    Result.ErrorKind = meInvariant;
    Result.Error = u"Reentrant conversion on the same converter instance";
    return Result;
  }
  TConversionScope Scope(FInConversion);
  FLastResult = Result;
  TDiagnosticCollector Collector(Mode);
  const TDiagnosticCheckpoint Empty = Collector.Checkpoint();

  int32_t Level = 0;
  std::u16string C;  // canonical text of the attempt
  std::u16string D;  // the text it decoded to again
  std::vector<uint8_t> M;
  try {
    CheckMathConversionLimits(FLimits);
    const TMathConversionLimits Derived = DerivedLimits(FLimits);
    std::u16string PreviousError;
    for (;;) {
      try {
        Collector.Restore(Empty);
        C.clear();
        D.clear();
        M.clear();
        if (Level > 0)
          Collector.Add(mdSimplification, u"pipeline.safe-profile", PreviousError,
                        u"Rebuilt the ORIGINAL expression using simplification level " + DecimalText(Level),
                        u"Exact unsupported formatting; all readable mathematical slots retained", 0, -1);
        // The fixed-point parse and the parse the MTEF is written from are the
        // same steps on the same text, so one tree serves both.
        TCanonicalParse Fixed;
        // The input MTEF read at level 0 with neither a diagnostic nor
        // padding: the round trip's own reading of the same bytes would give
        // the same text, and its second pass the same C.
        bool InputReadsAsC = false;
        if (Direction == cdMTEFToLatex) {
          // MTEFToCanonicalLatex in its two steps. When its second step met
          // no diagnostic and gave back its own input, it already was the
          // fixed-point step: the same text, limits and level, and without a
          // diagnostic a collector and none take the same path.
          const int64_t CallsAtStart = Collector.AddCalls();
          bool Padded = false;
          const std::u16string Read = ReadCanonical(AMTEF, FLimits, &Collector, FAllowEPSPadding, Level, &Padded);
          const int64_t CallsBefore = Collector.AddCalls();
          Fixed.Run(Read, Derived, &Collector, 0);
          C = Fixed.Text;
          InputReadsAsC = Level == 0 && !Padded && Collector.AddCalls() == CallsAtStart;
          if (C != Read || Collector.AddCalls() != CallsBefore) Fixed.Run(C, Derived, nullptr, 0);
        } else {
          C = LatexToCanonicalLatex(ALatex, FLimits, &Collector, Level);
          Fixed.Run(C, Derived, nullptr, 0);
        }
        TMathNode* Root = Fixed.Root;
        if (Fixed.Text != C) {
          D = Fixed.Text;
          throw ELatexMTEFError(meInvariant, u"Canonical LaTeX is not a fixed point");
        }

        if (Direction != cdNormalizeOnly) {
          TMTEFWriter Writer(FLimits);
          M = Writer.Write(Root, Fixed.Parser->DisplayMode);
          // MTEFToCanonicalLatex without a collector at level 0. When the text
          // read is already C, its second pass would be the fixed-point step
          // just run on C, which gave C; it is only needed for another text.
          // MTEF written back byte for byte as it came was read already.
          if (InputReadsAsC && M == AMTEF) {
            D = C;
          } else {
            std::u16string Read = ReadCanonical(M, FLimits, nullptr, false, 0);
            D = Read == C ? std::move(Read) : LatexToCanonicalLatex(Read, Derived, nullptr, 0);
          }
          if (D != C)
            throw ELatexMTEFError(meInvariant, u"Canonical MTEF round-trip mismatch; no successful output published");
        }
        break;
      } catch (const ELatexMTEFError& E) {
        const bool Recoverable = E.Kind() == meUnsupported || E.Kind() == meInvariant;
        if (!Recoverable || Mode != mcBestEffort || Level >= MaxRecoveryLevel) throw;
        PreviousError = E.Message();
        ++Level;
      }
    }

    Result.Status = msExact;
    for (const TMathDiagnostic& Diagnostic : Collector.Items) {
      if (Diagnostic.Severity == mdLoss)
        Result.Status = msPartial;
      else if (Result.Status == msExact)
        Result.Status = msSimplified;
    }
    Result.CanonicalLatex = C;
    Result.CanonicalCycleVerified = Direction != cdNormalizeOnly;
    Result.RecoveryLevel = Level;
    if (Direction == cdLatexToMTEF) Result.MTEF = M;
  } catch (const ELatexMTEFError& E) {
    Result.Status = msError;
    Result.RecoveryLevel = Level;
    Result.Error = E.Message();
    Result.ErrorKind = E.Kind();
    Result.ErrorSourcePosition = E.SourcePosition();
    Result.ErrorByteOffset = E.ByteOffset();
    Result.DebugCanonicalLatex = C;
    Result.DebugDecodedLatex = D;
    Result.DebugMTEF = M;
  }

  Result.Diagnostics = std::move(Collector.Items);
  FLastResult = Result;
  if (Result.Status != msError)
    Log(u"Conversion " + DecimalText(Direction) + u" OK; status=" + DecimalText(Result.Status) +
        u", recovery=" + DecimalText(Result.RecoveryLevel) + u", cycle=" + BoolText(Result.CanonicalCycleVerified) +
        u", diagnostics=" + DecimalText(static_cast<int64_t>(Result.Diagnostics.size())) +
        u", canonical=" + DecimalText(static_cast<int64_t>(C.size())) +
        u", MTEF=" + DecimalText(static_cast<int64_t>(M.size())));
  else
    Log(u"Conversion FAILED: " + Result.Error);
  return Result;
}

// ---- the result forms ----

TMathConversionResult TLatexMTEFConverter::NormalizeLatexOnlyEx(const std::u16string& ALatex,
                                                                TMathConversionMode Mode) {
  return Convert(cdNormalizeOnly, ALatex, {}, Mode);
}

TMathConversionResult TLatexMTEFConverter::NormalizeLatexEx(const std::u16string& ALatex, TMathConversionMode Mode) {
  return Convert(cdNormalize, ALatex, {}, Mode);
}

TMathConversionResult TLatexMTEFConverter::LatexToMTEFEx(const std::u16string& ALatex, TMathConversionMode Mode) {
  return Convert(cdLatexToMTEF, ALatex, {}, Mode);
}

TMathConversionResult TLatexMTEFConverter::MTEFToLatexEx(const std::vector<uint8_t>& AMTEF,
                                                         TMathConversionMode Mode) {
  return Convert(cdMTEFToLatex, {}, AMTEF, Mode);
}

// ---- the raising forms ----

std::u16string TLatexMTEFConverter::NormalizeLatex(const std::u16string& ALatex) {
  const TMathConversionResult Result = NormalizeLatexEx(ALatex, mcBestEffort);
  RaiseIfConversionFailed(Result);
  return Result.CanonicalLatex;
}

std::vector<uint8_t> TLatexMTEFConverter::LatexToMTEF(const std::u16string& ALatex, std::u16string& ACanonicalLatex) {
  ACanonicalLatex.clear();
  TMathConversionResult Result = LatexToMTEFEx(ALatex, mcBestEffort);
  RaiseIfConversionFailed(Result);
  ACanonicalLatex = std::move(Result.CanonicalLatex);
  return std::move(Result.MTEF);
}

std::u16string TLatexMTEFConverter::MTEFToLatex(const std::vector<uint8_t>& AMTEF) {
  const TMathConversionResult Result = MTEFToLatexEx(AMTEF, mcBestEffort);
  RaiseIfConversionFailed(Result);
  return Result.CanonicalLatex;
}

// ---- the Boolean forms ----

namespace {

// The frame of the Try forms: cleared outputs, the raising form, and on an
// ELatexMTEFError cleared outputs again, the message and a log line.
template <typename TClear, typename TBody>
bool TryConversion(TLatexMTEFConverter& Converter, const char16_t* Operation, std::u16string& AError,
                   const TClear& ClearOutputs, const TBody& Body) {
  ClearOutputs();
  AError.clear();
  try {
    Body();
    return true;
  } catch (const ELatexMTEFError& E) {
    ClearOutputs();
    AError = E.Message();
    Converter.Log(std::u16string(Operation) + u" FAILED: " + E.Message());
    return false;
  }
}

}  // namespace

bool TLatexMTEFConverter::TryNormalizeLatex(const std::u16string& ALatex, std::u16string& ACanonicalLatex,
                                            std::u16string& AError) {
  return TryConversion(
      *this, u"NormalizeLatex", AError, [&] { ACanonicalLatex.clear(); },
      [&] { ACanonicalLatex = NormalizeLatex(ALatex); });
}

bool TLatexMTEFConverter::TryLatexToMTEF(const std::u16string& ALatex, std::vector<uint8_t>& AMTEF,
                                         std::u16string& ACanonicalLatex, std::u16string& AError) {
  return TryConversion(
      *this, u"LatexToMTEF", AError,
      [&] {
        AMTEF.clear();
        ACanonicalLatex.clear();
      },
      [&] { AMTEF = LatexToMTEF(ALatex, ACanonicalLatex); });
}

bool TLatexMTEFConverter::TryMTEFToLatex(const std::vector<uint8_t>& AMTEF, std::u16string& ACanonicalLatex,
                                         std::u16string& AError) {
  return TryConversion(
      *this, u"MTEFToLatex", AError, [&] { ACanonicalLatex.clear(); },
      [&] { ACanonicalLatex = MTEFToLatex(AMTEF); });
}
