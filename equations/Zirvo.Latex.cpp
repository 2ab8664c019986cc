/*
 * Turns raw MTEF into a checked LaTeX result and compares a rendered graphic's MTEF with the
 * stream that was sent. Input is screened for size and version, passed to a conversion runner, and
 * the runner's outcome is then reduced to one record whose Accepted flag is set only for a
 * verified, loss-free conversion that fits the limit. The readback check converts both streams
 * this way and, when their LaTeX differs, builds a signature of each to say what kind of
 * difference it is. Its findings go to the log and do not change the graphic.
 */
#include "equations/Zirvo.Latex.h"

#include <algorithm>
#include <array>

#include "equations/EquationsText.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "foundation/OvrantXml.h"

using equations::IntText;

namespace {

// Compared with the length of the converter's UTF-16 text, before it becomes UTF-8, which can take
// more bytes.
constexpr int32_t MaxLatexUnits = 1000000;
constexpr size_t ReadbackInputUnits = 200;
constexpr size_t ReadbackLatexUnits = 4096;

struct TErrorTexts {
  const char* Code;
  const char* Kind;
};
// By TMathConversionErrorKind.
constexpr std::array<TErrorTexts, 5> ConverterErrorTexts = {{
    {"LATEX_SYNTAX", "syntax"},
    {"LATEX_UNSUPPORTED", "unsupported"},
    {"MTEF_PARSE", "invalidMTEF"},
    {"LATEX_RESOURCE_LIMIT", "resourceLimit"},
    {"LATEX_INVARIANT", "invariant"},
}};
// Indexed directly by the conversion's status value, so the order must follow that enumeration and
// a new status needs a new entry here.
constexpr std::array<const char*, 4> StatusTexts = {"exact", "simplified", "partial", "error"};

// Overwrites the status and the error texts but leaves the diagnostics, recovery level and error
// positions as they were, so it can turn a result already filled in into an error.
void SetError(TMTLatexResult& R, TMathConversionErrorKind Kind, const std::string& Message) {
  R.Status = "error";
  R.ErrorCode = ConverterErrorTexts[Kind].Code;
  R.ErrorKind = ConverterErrorTexts[Kind].Kind;
  R.ErrorMessage = Message;
}

// Signature templates: selectors 10-23, 27-29, 32, 33.
constexpr uint64_t SignatureTemplates = [] {
  uint64_t b = 0;
  for (int s = 10; s <= 23; ++s) b |= uint64_t{1} << s;
  for (const int s : {27, 28, 29, 32, 33}) b |= uint64_t{1} << s;
  return b;
}();
// One bit for each embellishment number kept in a signature. The numbers must stay below 32 to fit
// the word.
constexpr uint32_t SignatureEmbellishments = [] {
  uint32_t b = 0;
  for (const int t : {2, 3, 4, 5, 6, 8, 9, 10, 11, 17, 24}) b |= uint32_t{1} << t;
  return b;
}();

// The range test comes first because shifting a 64-bit value by a negative count or by 64 or more
// is undefined.
bool IsSignatureTemplate(int32_t Selector) {
  return Selector >= 0 && Selector < 64 && ((SignatureTemplates >> Selector) & 1);
}

// Characters a signature keeps, as sorted inclusive ranges.
struct TCodeRange {
  char32_t First, Last;
};
constexpr TCodeRange SignatureChars[] = {
    {0x0021, 0x0021}, {0x0028, 0x003E}, {0x0041, 0x005B}, {0x005D, 0x005D}, {0x0061, 0x007A}, {0x007C, 0x007C},
    {0x00B1, 0x00B1}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x0391, 0x03A9}, {0x03B1, 0x03C9}, {0x0401, 0x0401},
    {0x0410, 0x044F}, {0x0451, 0x0451}, {0x2190, 0x2199}, {0x21D0, 0x21D5}, {0x2200, 0x2209}, {0x220B, 0x220C},
    {0x220F, 0x2211}, {0x2213, 0x2213}, {0x2218, 0x2218}, {0x221D, 0x221E}, {0x2220, 0x2220}, {0x2225, 0x2225},
    {0x2227, 0x222A}, {0x223C, 0x223C}, {0x2243, 0x2243}, {0x2245, 0x2245}, {0x2248, 0x2248}, {0x2260, 0x2261},
    {0x2264, 0x2265}, {0x226A, 0x226B}, {0x227A, 0x227B}, {0x2282, 0x228B}, {0x228E, 0x228E}, {0x2294, 0x2295},
    {0x2297, 0x2297}, {0x2299, 0x2299}, {0x22A5, 0x22A5}, {0x22C2, 0x22C3}, {0x25B3, 0x25B3}, {0x2A7E, 0x2A7E},
};
// Stops the build if a range lies wholly before its predecessor, since the binary search below
// relies on ascending order.
static_assert(std::is_sorted(std::begin(SignatureChars), std::end(SignatureChars),
                             [](const TCodeRange& A, const TCodeRange& B) { return A.Last < B.First; }));

// Finds the first range starting after C, so the range before it is the sole candidate. For 0x2212
// that candidate is 0x220F-0x2211, whose end is too low, and the answer is false.
bool IsSignatureChar(char32_t C) {
  const auto it = std::upper_bound(std::begin(SignatureChars), std::end(SignatureChars), C,
                                   [](char32_t V, const TCodeRange& R) { return V < R.First; });
  return it != std::begin(SignatureChars) && C <= std::prev(it)->Last;
}

std::string Cut(const std::string& Text, size_t Units) { return CutUtf16Units(Text, Units); }

}  // namespace

TMathConversionRunner::~TMathConversionRunner() = default;

// Starts from the converter's defaults and replaces three budgets, so the remaining limits follow
// whatever mathconv sets.
TMathConversionLimits CodecConversionLimits() {
  TMathConversionLimits limits = DefaultMathConversionLimits();
  limits.MaxInputChars = CodecMaxInputChars;
  limits.MaxOutputChars = CodecMaxOutputChars;
  limits.MaxMTEFBytes = CodecMaxMTEFBytes;
  return limits;
}

std::string ConverterText(const std::u16string& Text) {
  std::u16string clean = Text;
  for (size_t i = 0; i < clean.size(); ++i) {
    const char16_t c = clean[i];
    // A valid pair is stepped over whole, or its second half would be taken for a lone surrogate
    // on the next turn. D83D DE00 stays as it is, while D83D 0041 becomes FFFD 0041.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      clean[i] = 0xFFFD;
  }
  return Utf16ToUtf8(clean);
}

// Fills the record in order of severity: converter error, then content loss, then a verified
// cycle, then an unverified one. Latex is set in the accepted case alone; a partial result can
// offer its text through ReviewLatex instead.
TMTLatexResult MTLatexResultOf(const TMathConversionResult& Conversion) {
  TMTLatexResult r;
  r.Status = StatusTexts[Conversion.Status];
  r.CanonicalCycleVerified = Conversion.CanonicalCycleVerified;
  r.RecoveryLevel = Conversion.RecoveryLevel;
  bool loss = false;
  for (const TMathDiagnostic& d : Conversion.Diagnostics) {
    // A single loss diagnostic is enough to make the result partial below, even if the converter
    // reported "exact" or "simplified".
    loss = loss || d.Severity == mdLoss;
    r.Diagnostics.push_back({d.Severity == mdLoss ? "loss" : "simplification", ConverterText(d.Code),
                             ConverterText(d.Encountered), ConverterText(d.Action), ConverterText(d.Lost),
                             d.SourcePosition, d.ByteOffset});
  }
  const bool fits = Conversion.CanonicalLatex.size() <= static_cast<size_t>(MaxLatexUnits);
  if (Conversion.Status == msError) {
    r.ErrorCode = ConverterErrorTexts[Conversion.ErrorKind].Code;
    r.ErrorKind = ConverterErrorTexts[Conversion.ErrorKind].Kind;
    r.ErrorMessage = ConverterText(Conversion.Error);
    r.ErrorSourcePosition = Conversion.ErrorSourcePosition;
    r.ErrorByteOffset = Conversion.ErrorByteOffset;
  } else if (Conversion.Status == msPartial || loss) {
    r.Status = "partial";
    r.ErrorCode = "LATEX_PARTIAL";
    r.ErrorKind = "loss";
    if (Conversion.CanonicalCycleVerified && fits) r.ReviewLatex = ConverterText(Conversion.CanonicalLatex);
    r.ErrorMessage = "Conversion reported content loss; the original equation must be preserved";
  } else if (Conversion.CanonicalCycleVerified) {
    if (fits) {
      r.Latex = ConverterText(Conversion.CanonicalLatex);
      r.Accepted = true;
    } else {
      // Replaces the "exact" or "simplified" status copied at the top, so an overlong text is
      // refused rather than cut.
      SetError(r, meInvariant, "The verified LaTeX result exceeds the output limit");
    }
  } else {
    SetError(r, meInvariant, "The canonical LaTeX conversion cycle was not verified");
  }
  return r;
}

void ConvertMTEFToLatexResult(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding, TMTLatexResult& Result,
                              TMathConversionRunner& Runner) {
  Result = TMTLatexResult{};
  // Must come before the version test, which reads the first byte.
  if (MTEF.empty()) {
    SetError(Result, meInvalidMTEF, "The extracted MTEF stream is empty");
    return;
  }
  if (MTEF.size() > static_cast<size_t>(CodecMaxMTEFBytes)) {
    SetError(Result, meResourceLimit, "The MTEF stream exceeds the conversion size limit");
    return;
  }
  // The status needs no assignment here because a fresh record starts as "error". Offset 0 points
  // at the version byte itself.
  if (MTEF[0] != 5) {
    Result.ErrorCode = "MTEF_VERSION";
    Result.ErrorKind = "unsupported";
    Result.ErrorByteOffset = 0;
    Result.ErrorMessage = "Only raw MTEF version 5 is supported for LaTeX conversion";
    return;
  }
  Result = MTLatexResultOf(Runner.MTEFToLatex(MTEF, AllowEPSPadding));
}

void AddMathLog(TStrings* Log, const std::string& Level, const std::string& Text) {
  if (Log) Log->Add(Level + " | MathType | " + Text);
}

// Walks the records in stream order and emits at most one UTF-16 unit for each. Values 1 to 7 mark
// structure, private-use values from 0xE000 up mark templates and embellishments, and kept
// characters stand for themselves, so the three groups cannot be confused.
std::string BuildMTEFSignature(const std::vector<uint8_t>& MTEF) {
  const TMTEFDocument doc(MTEF, false);
  std::u16string sig;  // every signature character lies below U+10000
  for (const auto& rp : doc.Records) {
    const TMTEFRecord& r = *rp;
    char16_t c = 0;
    switch (r.Tag) {
      case mtTmpl:
        if (IsSignatureTemplate(r.Selector)) {
          // Selectors whose variation matters get blocks of their own. Selector 15 with variation
          // 0x12 gives 0xE202, because four bits are kept; selector 27 gives 0xE31B for an odd
          // variation and falls through to 0xE01B for an even one.
          if (r.Selector == 15)
            c = static_cast<char16_t>(0xE200 + (r.Variation & 15));
          else if (r.Selector >= 27 && r.Selector <= 29 && (r.Variation & 1))
            c = static_cast<char16_t>(0xE300 + r.Selector);
          else if (r.Selector == 14)
            c = static_cast<char16_t>(0xE400 + (r.Variation & 63));
          else
            c = static_cast<char16_t>(0xE000 + r.Selector);
        }
        break;
      case mtEmbell:
        if (r.UnsignedValue < 32 && ((SignatureEmbellishments >> r.UnsignedValue) & 1)) c = static_cast<char16_t>(0xE100 + r.UnsignedValue);
        break;
      case mtChar: {
        // One character without an MTCode empties the whole signature, which the readback check
        // takes as "no structural comparison possible".
        if (!r.HasMTCode) return "";
        // U+2212 is outside the kept ranges and would vanish, so the minus sign is folded into the
        // ASCII hyphen, which is kept.
        const char16_t code = r.MTCode == 0x2212 ? u'-' : static_cast<char16_t>(r.MTCode);
        if (IsSignatureChar(code)) c = code;
        break;
      }
      default:
        break;
    }
    // The switch leaves c at 0 for these three tags, so nothing is overwritten here. Root records
    // have no parent and add no mark.
    if ((r.Tag == mtEnd || r.Tag == mtLine || r.Tag == mtPile) && r.ParentIndex >= 0) {
      const TMTEFRecord& p = *doc.Records[r.ParentIndex];
      const bool end = r.Tag == mtEnd;
      if (p.Tag == mtTmpl && IsSignatureTemplate(p.Selector))
        c = end ? 1 : 2;
      else if (p.Tag == mtMatrix)
        c = end ? 3 : (p.Cols > 0 && r.SlotIndex % p.Cols == 0 ? 4 : 5);
      else if (p.Tag == mtPile)
        c = end ? 6 : 7;
    }
    if (c) sig.push_back(c);
  }
  return Utf16ToUtf8(sig);
}

// Works from cheap to costly: equal bytes, then the readback's own conversion, then the LaTeX of
// both streams, and signatures only when that LaTeX differs.
void CheckRenderReadback(const std::vector<uint8_t>& Sent, const std::vector<uint8_t>& ReadBack,
                         bool AllowEPSPadding, TStrings* Log, bool Verbose, TMathConversionRunner& Runner) {
  const bool same = SameBytes(Sent, ReadBack);
  if (same && !Verbose) return;
  const auto warn = [&](const std::string& Text) { AddMathLog(Log, "WARN", "READBACK | " + Text); };
  TMTLatexResult r;
  ConvertMTEFToLatexResult(ReadBack, AllowEPSPadding, r, Runner);
  for (const TMTLatexDiagnostic& d : r.Diagnostics) {
    // In quiet mode an accepted result reports just the diagnostics that name something lost; a
    // refused one reports them all.
    if (!Verbose && r.Accepted && d.Lost.empty()) continue;
    warn(d.Code + " offset=" + IntText(d.ByteOffset) + " input=" + Cut(d.Encountered, ReadbackInputUnits) +
         " action=" + d.Action + " lost=" + d.Lost);
  }
  if (!r.Accepted) {
    warn(r.ErrorCode + " | " + r.ErrorMessage + " | graphic retained");
    return;
  }
  if (Verbose) AddMathLog(Log, "INFO", "READBACK | LaTeX=" + Cut(r.Latex, ReadbackLatexUnits));
  if (same) return;
  TMTLatexResult s;
  // The caller's padding flag applies to the stream read from the graphic. The stream that was
  // sent is converted without that allowance.
  ConvertMTEFToLatexResult(Sent, false, s, Runner);
  if (!s.Accepted) {
    warn("Source comparison unavailable | " + s.ErrorCode + " | graphic retained");
    return;
  }
  if (s.Latex == r.Latex) return;
  // An empty signature on either side rules out the structural verdict, and the milder message
  // about differing LaTeX is logged instead.
  const std::string sentSig = BuildMTEFSignature(Sent), readSig = BuildMTEFSignature(ReadBack);
  if (!sentSig.empty() && !readSig.empty() && sentSig != readSig)
    warn("Operands, signs or structure differ | graphic retained");
  else
    warn("Canonical LaTeX differs | graphic retained");
  if (Verbose) AddMathLog(Log, "INFO", "READBACK | canonical input=" + Cut(s.Latex, ReadbackLatexUnits));
}

// ---- the converter ----------------------------------------------------------

namespace {

class TConverterRunner final : public TMathConversionRunner {
 public:
  // A converter made for this call alone keeps the padding setting from reaching a later
  // conversion.
  TMathConversionResult MTEFToLatex(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding) override {
    TLatexMTEFConverter converter;
    converter.SetLimits(CodecConversionLimits());
    converter.SetAllowEPSPadding(AllowEPSPadding);
    return converter.MTEFToLatexEx(MTEF, mcBestEffort);
  }
  TMathConversionResult LatexToMTEF(const std::u16string& Latex) override {
    TLatexMTEFConverter converter;
    converter.SetLimits(CodecConversionLimits());
    return converter.LatexToMTEFEx(Latex, mcBestEffort);
  }
};

}  // namespace

TMathConversionRunner& ConverterRunner() {
  static TConverterRunner runner;  // holds no state: every call makes its own converter
  return runner;
}

void ConvertMTEFToLatexResult(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding, TMTLatexResult& Result) {
  ConvertMTEFToLatexResult(MTEF, AllowEPSPadding, Result, ConverterRunner());
}

void CheckRenderReadback(const std::vector<uint8_t>& Sent, const std::vector<uint8_t>& ReadBack,
                         bool AllowEPSPadding, TStrings* Log, bool Verbose) {
  CheckRenderReadback(Sent, ReadBack, AllowEPSPadding, Log, Verbose, ConverterRunner());
}
