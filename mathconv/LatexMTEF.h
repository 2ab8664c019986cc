#pragma once
// The public face of the LaTeX <-> MTEF 5 converter: the enumerations, records
// and the one exception that callers see, and the converter class itself.
// Text is UTF-16 throughout; byte arrays are std::vector<uint8_t>.
//
// The folder mathconv/, unit by unit:
// the LaTeX ⇄ MTEF 5 converter; depends on the standard library only, text is
// `std::u16string`. Public header `LatexMTEF.h` (enums, limits, diagnostics,
// result, `ELatexMTEFError`, `TLatexMTEFConverter`); `MathModel` holds the node
// tree, its owning context, the diagnostic collector and colour/text helpers;
// `SymbolNames` the three name tables (generated into `SymbolNameData.inc` by
// `scripts/gen-math-tables.py`, checked in); `SymbolTables` every
// character/command lookup, built once per process. `Capabilities` the admitted
// MTEF templates and the admission pass; `TLatexParser` (`LatexParser.h`, one
// class over `LatexParserCore`, `LatexExpressions`, `LatexText`,
// `LatexCommands`, `LatexAlphabets`, `LatexLayout`, `LatexEnvironments`) the
// recursive-descent LaTeX math parser. `MTEFWriter` writes a prepared tree as
// MTEF 5 and hands every stream to `MTEFValidator`, an independent re-reading
// of our output profile that shares only constant tables (`MTEFLocalFaces`)
// with it. `TMTEFReader` (`MTEFReader.h`, over `MTEFReader`, `MTEFCharRecords`,
// `MTEFTemplates`, `MTEFProjection`) reads MTEF 5 of any producer, strict and
// bounded, and projects templates it cannot read exactly; its Symbol and
// Windows-1252 tables are generated into `MTEFCharTables.h` by
// `scripts/gen_mtef_char_tables.pl` (checked in). `Normalize` (role
// normalisation and `Prepare` at levels 0–2) and `SymbolFinalize`
// (`FinalizeSymbols`) rewrite a tree onto what MTEF carries, reporting every
// change; `TCanonicalWriter` (`CanonicalWriter.h`) prints a prepared tree as
// the one canonical LaTeX spelling that reads back to itself.
// `TLatexMTEFConverter` (`LatexMTEF.cpp`), the only class used outside, runs
// the pipeline: parse or read, prepare, write canonical text, check it is a
// fixed point, write MTEF from it and read that back to the same text, retrying
// from the input at levels 1 and 2 in best effort;
// `tests/fixtures/math-corpus/` holds formulas of real documents (collected by
// its `collect.py`) that its property test runs.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Kind of an ELatexMTEFError: malformed LaTeX; content that cannot be carried
// (every strict-mode diagnostic); malformed MTEF; an exhausted budget; a failed
// self-check of the converter.
enum TMathConversionErrorKind { meSyntax, meUnsupported, meInvalidMTEF, meResourceLimit, meInvariant };

// Strict: the first diagnostic is an error. Best effort: diagnostics are
// collected and simpler profiles are tried.
enum TMathConversionMode { mcStrict, mcBestEffort };

// Exact: no diagnostic; simplified: diagnostics, none a loss; partial: at least
// one loss; error: failed.
enum TMathConversionStatus { msExact, msSimplified, msPartial, msError };

// A diagnostic that changed only the presentation, or one that dropped content.
enum TMathDiagnosticSeverity { mdSimplification, mdLoss };

enum TNodeKind {
  nkRow, nkSymbol, nkText, nkFunction, nkBigOperator, nkFraction, nkRoot, nkScripts,
  nkFence, nkMatrix, nkPile, nkAccent, nkOverUnder, nkHorizontalBrace, nkGroup, nkBox,
  nkStrike, nkPreScripts, nkArrow, nkOperator, nkDirac, nkLongDivision
};

// TeX math style in which a node is set.
enum TMathStyle { msDisplay, msText, msScript, msScriptScript };

// Alphabet of a character or font of a text run; ssDefault leaves the choice to
// MathType's equation preferences. Stored in a byte: some producers set bit 0x80,
// which lookups ignore.
enum TSymbolStyle : uint8_t {
  ssDefault, ssRoman, ssItalic, ssBold, ssBoldItalic, ssSans, ssMono, ssDoubleStruck,
  ssCalligraphic, ssScript, ssFraktur, ssBoldCal, ssBoldFraktur, ssSansBold, ssSansItalic,
  ssSansBoldItalic, ssChancery, ssBoldChancery
};

// Local font faces of the MTEF output; a typeface -n names face n.
enum TLocalFace { lfNone, lfSans, lfMono, lfRoman, lfCal, lfBB, lfFrak, lfTextSans, lfTextMono };

// Font family inside a text run of the LaTeX parser.
enum TTextFontFamily { tffRoman, tffSans, tffMono };

// LaTeX tokens.
enum TTokenKind { tkEnd, tkChar, tkCommand, tkOpen, tkClose, tkSub, tkSup, tkAmpersand };

// The budgets of one conversion.
struct TMathConversionLimits {
  int32_t MaxInputChars;   // UTF-16 units of LaTeX input
  int32_t MaxOutputChars;  // UTF-16 units of canonical LaTeX output
  int32_t MaxMTEFBytes;    // bytes of MTEF
  int32_t MaxNodes;        // nodes one context may create, reachable or not
  int32_t MaxDepth;        // nesting depth of every recursive pass
};

TMathConversionLimits DefaultMathConversionLimits();

// Upper bounds of the accepted limits (every field must also be above 0).
inline constexpr int32_t MaxAcceptedDepth = 256;
inline constexpr int32_t MaxAcceptedTextChars = 64000000;
inline constexpr int32_t MaxAcceptedMTEFBytes = 268435456;
inline constexpr int32_t MaxAcceptedNodes = 1000000;

// Whether the limits lie in the accepted range.
bool AreMathConversionLimitsValid(const TMathConversionLimits& Limits);
// Raises ELatexMTEFError meResourceLimit with the limits message unless the
// limits are valid; every conversion starts with this check.
void CheckMathConversionLimits(const TMathConversionLimits& Limits);

// One change that kept a result.
struct TMathDiagnostic {
  TMathDiagnosticSeverity Severity = mdSimplification;
  std::u16string Code;            // dotted lower-case code, e.g. "latex.unknown-command"
  int32_t SourcePosition = 0;     // 1-based index into the LaTeX source, 0 when none
  int32_t ByteOffset = -1;        // offset into the MTEF input, -1 when none
  std::u16string Encountered;     // what was met
  std::u16string Action;          // what the converter did instead
  std::u16string Lost;            // what the result lacks
};

// The state of a diagnostic collector at one moment.
struct TDiagnosticCheckpoint {
  int32_t Count = 0;
  int32_t Omitted = 0;
  TMathDiagnostic Last;
};

// The outcome of one conversion. A default-constructed result is the cleared
// starting value of every conversion: msError, ErrorByteOffset -1, the rest empty.
struct TMathConversionResult {
  TMathConversionStatus Status = msError;
  std::u16string CanonicalLatex;
  std::vector<uint8_t> MTEF;
  std::vector<TMathDiagnostic> Diagnostics;
  bool CanonicalCycleVerified = false;
  int32_t RecoveryLevel = 0;
  std::u16string Error;
  TMathConversionErrorKind ErrorKind = meSyntax;
  int32_t ErrorSourcePosition = 0;
  int32_t ErrorByteOffset = -1;
  std::u16string DebugCanonicalLatex;
  std::u16string DebugDecodedLatex;
  std::vector<uint8_t> DebugMTEF;
};

// Status differs from msError.
bool IsConversionSuccessful(const TMathConversionResult& Result);

// The converter's log callback.
using TMathConversionLog = std::function<void(const std::u16string& Text)>;

// The only exception the converter defines and raises itself. The message
// carries " [LaTeX position N]" and " [MTEF byte offset N]" when they are known.
class ELatexMTEFError : public std::exception {
 public:
  // Code without a position passes 0 and -1.
  ELatexMTEFError(TMathConversionErrorKind AKind, const std::u16string& AMessage,
                  int32_t ASourcePosition = 0, int32_t AByteOffset = -1);

  TMathConversionErrorKind Kind() const { return FKind; }
  int32_t SourcePosition() const { return FSourcePosition; }
  int32_t ByteOffset() const { return FByteOffset; }
  const std::u16string& Message() const { return FMessage; }
  const char* ClassName() const { return "ELatexMTEFError"; }
  // UTF-8 copy of the message.
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

  // For re-raising a stored error whose message already carries its suffixes:
  // create it with 0 and -1, then set the positions here.
  void SetSourcePosition(int32_t Value) { FSourcePosition = Value; }
  void SetByteOffset(int32_t Value) { FByteOffset = Value; }

 private:
  TMathConversionErrorKind FKind;
  int32_t FSourcePosition;
  int32_t FByteOffset;
  std::u16string FMessage;
  std::string FMessageUtf8;
};

class TDiagnosticCollector;

// The converter's only service class: LaTeX to canonical LaTeX and MTEF 5, and
// MTEF 5 back to canonical LaTeX. A result is published only after it proved
// itself: the canonical text is a fixed point of the LaTeX path and, except in
// NormalizeLatexOnlyEx, the MTEF written from it reads back to the same text.
// In best effort a failed attempt is rebuilt from the input at simplification
// levels 1 and 2. One converter serves one conversion at a time and must not
// be shared between threads; between calls it keeps only its settings and
// its last result.
class TLatexMTEFConverter {
 public:
  TLatexMTEFConverter();

  const TMathConversionLimits& Limits() const { return FLimits; }
  void SetLimits(const TMathConversionLimits& Value) { FLimits = Value; }
  // Accept up to two zero bytes after the final END of an MTEF input.
  bool AllowEPSPadding() const { return FAllowEPSPadding; }
  void SetAllowEPSPadding(bool Value) { FAllowEPSPadding = Value; }
  const TMathConversionLog& OnLog() const { return FOnLog; }
  void SetOnLog(TMathConversionLog Value) { FOnLog = std::move(Value); }
  // A deep copy of the result of the last conversion.
  TMathConversionResult LastResult() const { return FLastResult; }

  // Each reports every ELatexMTEFError in its result and raises nothing of
  // its own; any other exception passes to the caller.
  // Canonical text only, without the MTEF round trip.
  TMathConversionResult NormalizeLatexOnlyEx(const std::u16string& ALatex, TMathConversionMode Mode);
  // Canonical text, checked by the MTEF round trip (the bytes are not returned).
  TMathConversionResult NormalizeLatexEx(const std::u16string& ALatex, TMathConversionMode Mode);
  TMathConversionResult LatexToMTEFEx(const std::u16string& ALatex, TMathConversionMode Mode);
  TMathConversionResult MTEFToLatexEx(const std::vector<uint8_t>& AMTEF, TMathConversionMode Mode);

  // Best effort, raising ELatexMTEFError on failure.
  std::u16string NormalizeLatex(const std::u16string& ALatex);
  std::vector<uint8_t> LatexToMTEF(const std::u16string& ALatex, std::u16string& ACanonicalLatex);
  std::u16string MTEFToLatex(const std::vector<uint8_t>& AMTEF);

  // The raising forms; false with cleared outputs, AError and a log line on
  // an ELatexMTEFError.
  bool TryNormalizeLatex(const std::u16string& ALatex, std::u16string& ACanonicalLatex, std::u16string& AError);
  bool TryLatexToMTEF(const std::u16string& ALatex, std::vector<uint8_t>& AMTEF, std::u16string& ACanonicalLatex,
                      std::u16string& AError);
  bool TryMTEFToLatex(const std::vector<uint8_t>& AMTEF, std::u16string& ACanonicalLatex, std::u16string& AError);

  // True unless the result failed; a failure is raised as its ELatexMTEFError.
  static bool RaiseIfConversionFailed(const TMathConversionResult& Result);
  // One parse-to-text step: parse, prepare, finalise symbols and admit at
  // Level, then write the canonical text. Collector may be null.
  static std::u16string LatexToCanonicalLatex(const std::u16string& Source, const TMathConversionLimits& Limits,
                                              TDiagnosticCollector* Collector, int32_t Level);
  // The same from MTEF bytes, the text then passed once more through
  // LatexToCanonicalLatex at level 0.
  static std::u16string MTEFToCanonicalLatex(const std::vector<uint8_t>& Data, const TMathConversionLimits& Limits,
                                             TDiagnosticCollector* Collector, bool AllowEPSPadding, int32_t Level);

  // Hands Text to OnLog unless a log call is running; swallows its exceptions.
  void Log(const std::u16string& Text);

 private:
  // 0 normalise with the MTEF round trip, 1 LaTeX to MTEF, 2 MTEF to LaTeX,
  // 3 normalise without the round trip.
  enum TDirection { cdNormalize, cdLatexToMTEF, cdMTEFToLatex, cdNormalizeOnly };
  class TConversionScope;

  TMathConversionResult Convert(TDirection Direction, const std::u16string& ALatex, const std::vector<uint8_t>& AMTEF,
                                TMathConversionMode Mode);

  TMathConversionLimits FLimits;
  TMathConversionLog FOnLog;
  bool FAllowEPSPadding = false;
  bool FInConversion = false;
  bool FInLog = false;
  TMathConversionResult FLastResult;
};
