/*
 * Turns LaTeX into MTEF for rendering and the MTEF inside an equation graphic back into delimited
 * LaTeX. Both directions hand the conversion itself to a runner passed in by the caller, and add
 * the input checks, the log lines and the decision on which imperfect results are still usable.
 * Outcomes that cannot be used are raised as EConvertError, while lossy ones pass with a WARN
 * line. The probe only names the container kind and does no conversion.
 */
#include "equations/OvrantMathCodec.h"

#include <array>
#include <string_view>

#include "equations/EquationsText.h"
#include "equations/Zirvo.Core.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"

using equations::IntText;

namespace {

constexpr size_t MaxFormulaUnits = 1000000;
constexpr size_t RenderInputUnits = 160;
constexpr size_t DecodeInputUnits = 128;
constexpr size_t InputEchoUnits = 4096;

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsSpace(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsSpace(S.back())) S.remove_suffix(1);
  return S;
}

// S after leading spaces and comments ("%" to the next line break).
std::string_view SkipSpacesAndComments(std::string_view S) {
  for (;;) {
    if (!S.empty() && IsSpace(S.front())) {
      S.remove_prefix(1);
    } else if (!S.empty() && S.front() == '%') {
      // The line break itself stays and goes as a space on the next turn: "%a\n{math}" becomes
      // "\n{math}", then "{math}". A comment without a break runs to the end and leaves nothing.
      const size_t br = S.find_first_of("\r\n");
      S.remove_prefix(br == std::string_view::npos ? S.size() : br);
    } else {
      return S;
    }
  }
}

bool IsBlank(std::string_view S) { return Trim(S).empty(); }

bool SameKind(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    // Folds ASCII letters only, so the comparison does not depend on the locale.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(A[i]) != lower(B[i])) return false;
  }
  return true;
}

// Style is the switch that contradicts the delimiters' own default: text style inside display
// delimiters, display style inside inline ones.
struct TMathDelimiters {
  std::string_view Open, Close, Style;
};
// Tested in this order: the first opening that matches decides.
constexpr std::array<TMathDelimiters, 4> Delimiters = {{
    {"$$", "$$", "\\textstyle"},
    {"$", "$", "\\displaystyle"},
    {"\\(", "\\)", "\\displaystyle"},
    {"\\[", "\\]", "\\textstyle"},
}};

}  // namespace

// A body that opens with the contradicting style is wrapped in braces, so "$\displaystyle x$"
// becomes "${\displaystyle x}$". Other input comes back merely trimmed, except a math environment,
// which gains inline delimiters around it.
std::string NormalizeMathDelimiters(const std::string& Latex) {
  const std::string_view t = Trim(Latex);
  if (t.starts_with("\\begin") && SkipSpacesAndComments(t.substr(6)).starts_with("{math}"))
    return "\\(" + std::string(t) + "\\)";
  for (const TMathDelimiters& d : Delimiters) {
    if (!t.starts_with(d.Open)) continue;
    // Leaving the loop keeps "$$x$" from matching the later "$" entry with the body "$x". The size
    // test stops a lone "$" from serving as both opening and closing.
    if (t.size() < d.Open.size() + d.Close.size() || !t.ends_with(d.Close)) break;
    const std::string_view body = t.substr(d.Open.size(), t.size() - d.Open.size() - d.Close.size());
    if (SkipSpacesAndComments(body).starts_with(d.Style))
      return std::string(d.Open) + "{" + std::string(body) + "}" + std::string(d.Close);
    break;
  }
  return std::string(t);
}

// MTEF is emptied first, so a refused formula leaves no old bytes behind. ExactOnly adds log lines
// but does not reject a simplified result.
void ConvertLatexForRender(const std::string& Latex, TStrings* Log, bool ExactOnly, std::vector<uint8_t>& MTEF,
                           TMathConversionRunner& Runner) {
  MTEF.clear();
  // The limit counts UTF-16 units, not UTF-8 bytes: exactly 1000000 units still pass.
  if (IsBlank(Latex) || Latex.find('\0') != std::string::npos || Utf16Length(Latex) > MaxFormulaUnits)
    throw EConvertError("Empty, NUL-containing or oversized formula");
  const TMathConversionResult r = Runner.LatexToMTEF(Utf8ToUtf16(NormalizeMathDelimiters(Latex)));
  bool partial = false;
  for (const TMathDiagnostic& d : r.Diagnostics) {
    const std::string code = ConverterText(d.Code);
    AddMathLog(Log, "WARN",
               "LaTeX code=" + code + " pos=" + IntText(d.SourcePosition) + " input=" +
                   CutUtf16Units(ConverterText(d.Encountered), RenderInputUnits) + " action=" + ConverterText(d.Action) +
                   " lost=" + ConverterText(d.Lost));
    if (d.Severity == mdLoss || code == "latex.empty-visible-result") partial = true;
  }
  if (ExactOnly) AddMathLog(Log, "INFO", "INPUT | LaTeX=" + CutUtf16Units(Latex, InputEchoUnits));
  MTEF = r.MTEF;
  // Data that failed the converter's self-check is used only when there is no regular result, and
  // the log says so.
  if (MTEF.empty() && !r.DebugMTEF.empty()) {
    MTEF = r.DebugMTEF;
    AddMathLog(Log, "WARN", "UNCHECKED | Complete MTEF with failed self-check | " + ConverterText(r.Error));
  }
  if (MTEF.empty())
    throw EConvertError("No MTEF data at " + IntText(r.ErrorSourcePosition) + ": " + ConverterText(r.Error));
  // An unverified cycle lands here whatever the status, so both OK lines below imply a verified
  // one.
  if (partial || r.Status == msPartial || r.Status == msError || !r.CanonicalCycleVerified) {
    AddMathLog(Log, "WARN", "LaTeX -> MTEF partial or unverified | rendering available data");
  } else if (r.Status == msSimplified) {
    if (ExactOnly) AddMathLog(Log, "WARN", "EXACT_ONLY | Simplification reported | rendering continues");
    AddMathLog(Log, "OK", "LaTeX -> MTEF simplified, canonical cycle verified");
  } else {
    AddMathLog(Log, "OK", "LaTeX -> MTEF exact, canonical cycle verified");
  }
}

// An empty result means empty, oversized or unrecognised data. The full inspection runs only when
// the quick sniff disagrees with Expected, and its answer then replaces the sniffed one.
std::string ProbeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected) {
  if (Data.empty() || static_cast<int64_t>(Data.size()) > MaxEquationContainerBytes) return "";
  const std::string kind = SniffEquationContainer(Data);
  if (kind.empty()) return "";
  if (SameKind(kind, Expected)) return kind;
  TMTInspection inspection;
  InspectEquationFile(Data, inspection);
  return inspection.Extension;
}

// Latex is assigned only at the very end, so a throw leaves the caller's text as it was, with
// NeedsReview false.
void DecodeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected, TStrings* Log,
                             bool& NeedsReview, std::string& Latex, TMathConversionRunner& Runner) {
  NeedsReview = false;
  if (Data.empty() || static_cast<int64_t>(Data.size()) > MaxEquationContainerBytes)
    throw EConvertError("Empty or oversized equation container");
  TMTInspection inspection;
  InspectEquationFile(Data, inspection);
  if (inspection.MTEF.empty() || !SameKind(inspection.Extension, Expected))
    throw EConvertError("Unexpected MathType container: " + inspection.Reason);

  TMTLatexResult r;
  ConvertMTEFToLatexResult(inspection.MTEF, inspection.Extension == "eps", r, Runner);
  for (const TMTLatexDiagnostic& d : r.Diagnostics) {
    AddMathLog(Log, "WARN",
               "MTEF code=" + d.Code + " offset=" + IntText(d.ByteOffset) + " input=" +
                   CutUtf16Units(d.Encountered, DecodeInputUnits) + " action=" + d.Action + " lost=" + d.Lost);
    // Thrown after the WARN line, so the log still shows the cause.
    if (d.Code == "mtef.empty-pile" || d.Code == "mtef.empty-formula")
      throw EConvertError("Refused a generated placeholder for an empty equation");
  }
  std::string s;
  bool review = false;
  // A partial result is taken only with a verified cycle and non-blank review text, and is then
  // flagged for review.
  if (r.Accepted) {
    s = r.Latex;
  } else if (r.Status == "partial" && r.CanonicalCycleVerified && !IsBlank(r.ReviewLatex)) {
    s = r.ReviewLatex;
    review = true;
  } else {
    throw EConvertError(r.ErrorCode + ": " + r.ErrorMessage);
  }

  const std::vector<uint8_t>& m = inspection.MTEF;
  // The scan starts after five header bytes and looks for the NUL that ends the string there; the
  // options byte follows it. With the NUL at index 10, options sit at 11 and at least 12 bytes are
  // needed. Without a NUL the scan stops at the size and the next check throws.
  size_t nul = 5;
  while (nul < m.size() && m[nul] != 0) ++nul;
  if (m[0] != 5 || nul + 1 >= m.size()) throw EConvertError("Missing MTEF 5 equation options");
  std::string latex;
  // Bit 0 marks an inline equation. Inline delimiters already imply text style, so a leading
  // switch is dropped as redundant.
  if (m[nul + 1] & 1) {
    constexpr std::string_view TextStyle = "\\textstyle ";
    if (std::string_view(s).starts_with(TextStyle)) s.erase(0, TextStyle.size());
    latex = "\\(" + s + "\\)";
  } else {
    latex = "\\[" + s + "\\]";
  }
  // Tests s rather than latex, which is never blank because of its delimiters, and comes after the
  // erase, so a lone style switch also counts as empty.
  if (IsBlank(s)) throw EConvertError("Empty decoded equation");
  if (s.find("\\enclose{") != std::string::npos)
    AddMathLog(Log, "WARN", "Extended \\enclose notation requires a matching TeX definition");
  if (review)
    AddMathLog(Log, "WARN", "LATEX_PARTIAL | Проверить математическое содержание, исходник необходимо сохранить");
  else
    AddMathLog(Log, "OK", "MTEF -> LaTeX " + r.Status + ", canonical cycle verified");
  NeedsReview = review;
  Latex = std::move(latex);
}

void ConvertLatexForRender(const std::string& Latex, TStrings* Log, bool ExactOnly, std::vector<uint8_t>& MTEF) {
  ConvertLatexForRender(Latex, Log, ExactOnly, MTEF, ConverterRunner());
}

void DecodeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected, TStrings* Log,
                             bool& NeedsReview, std::string& Latex) {
  DecodeEquationContainer(Data, Expected, Log, NeedsReview, Latex, ConverterRunner());
}
