#pragma once
// Between the LaTeX-MTEF converter and the equation files: raw MTEF to a
// text-typed result record, the MathType lines of the log, the structure
// signature of an MTEF stream, and the readback check after each rendering.
//
// Every routine that converts has two forms: the plain one, which runs the
// converter of mathconv on a converter of its own, and one that takes the
// conversion runner to use (tests script the converter's outcomes with it).
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "mathconv/LatexMTEF.h"

// The codec's limits of one conversion.
inline constexpr int32_t CodecMaxInputChars = 1000000;
inline constexpr int32_t CodecMaxOutputChars = 1000000;
inline constexpr int32_t CodecMaxMTEFBytes = 16777216;
// DefaultMathConversionLimits with the codec's text and MTEF budgets.
TMathConversionLimits CodecConversionLimits();

// One best-effort conversion on a converter of its own, with the codec's
// limits; the seam through which the codec reaches the converter.
class TMathConversionRunner {
 public:
  virtual ~TMathConversionRunner();
  virtual TMathConversionResult MTEFToLatex(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding) = 0;
  virtual TMathConversionResult LatexToMTEF(const std::u16string& Latex) = 0;
};
// The runner over TLatexMTEFConverter.
TMathConversionRunner& ConverterRunner();

struct TMTLatexDiagnostic {
  std::string Severity;  // "loss" or "simplification"
  std::string Code;
  std::string Encountered;
  std::string Action;
  std::string Lost;
  int32_t SourcePosition = 0;
  int32_t ByteOffset = -1;
};

struct TMTLatexResult {
  bool Accepted = false;
  std::string Latex;
  std::string Status = "error";  // "exact", "simplified", "partial" or "error"
  std::string ReviewLatex;
  bool CanonicalCycleVerified = false;
  int32_t RecoveryLevel = 0;
  std::vector<TMTLatexDiagnostic> Diagnostics;
  std::string ErrorCode;
  std::string ErrorMessage;
  std::string ErrorKind;
  int32_t ErrorSourcePosition = 0;
  int32_t ErrorByteOffset = -1;
};

// Never raises for bad data; every refusal is in the result.
void ConvertMTEFToLatexResult(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding, TMTLatexResult& Result);
void ConvertMTEFToLatexResult(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding, TMTLatexResult& Result,
                              TMathConversionRunner& Runner);
// The result of a conversion as the codec reports it (steps after the
// converter ran); the input checks are made by ConvertMTEFToLatexResult.
TMTLatexResult MTLatexResultOf(const TMathConversionResult& Conversion);

// Level + " | MathType | " + Text; nothing without a log.
void AddMathLog(TStrings* Log, const std::string& Level, const std::string& Text);

// The significant operands, signs and shape of a stream, ignoring fonts,
// sizes, colours and spacing. Raises EMTEFEditError when the stream does not
// pass the record model.
std::string BuildMTEFSignature(const std::vector<uint8_t>& MTEF);

// Only logs: never rejects or changes the graphic. Exceptions of the record
// model pass to the caller.
void CheckRenderReadback(const std::vector<uint8_t>& Sent, const std::vector<uint8_t>& ReadBack,
                         bool AllowEPSPadding, TStrings* Log, bool Verbose);
void CheckRenderReadback(const std::vector<uint8_t>& Sent, const std::vector<uint8_t>& ReadBack,
                         bool AllowEPSPadding, TStrings* Log, bool Verbose, TMathConversionRunner& Runner);

// UTF-16 text of the converter as UTF-8; a unit that is no character (a lone
// surrogate) becomes U+FFFD, so that reporting never fails.
std::string ConverterText(const std::u16string& Text);
