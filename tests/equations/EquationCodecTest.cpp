// The equation codec and the readback check over a scripted conversion
// runner: every outcome of the converter that the codec distinguishes, the
// log lines it writes, and the decode outcomes of equation graphics made by
// the container writers. The same paths over the real converter are in
// EquationCodecConverterTest.cpp.
#include "equations/OvrantMathCodec.h"
#include "equations/Zirvo.Latex.h"

#include <gtest/gtest.h>

#include <map>

#include "equations/EquationFileWriters.h"
#include "equations/Zirvo.Core.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "foundation/OvrantErrors.h"
#include "tests/equations/EquationFilesTestSupport.h"

using namespace mtef_test;

namespace {

// Answers each conversion from a script: by the MTEF given, else the default.
class TScriptedRunner : public TMathConversionRunner {
 public:
  // Returned for an MTEF that ByMTEF does not list and for each LaTeX input, so a test with one
  // conversion sets nothing else.
  TMathConversionResult Default;
  // Keyed by the complete byte string: a stream that differs in one byte misses its entry and
  // falls back to Default.
  std::map<Bytes, TMathConversionResult> ByMTEF;
  // Counts both directions together. A count of 0 after a refusal shows that the codec rejected
  // the input before it reached the converter.
  int Calls = 0;
  // Set by MTEFToLatex alone and overwritten on each call, so after several calls it tells the
  // padding flag of the last one.
  bool LastPadding = false;
  std::u16string LastLatex;

  TMathConversionResult MTEFToLatex(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding) override {
    ++Calls;
    LastPadding = AllowEPSPadding;
    const auto it = ByMTEF.find(MTEF);
    return it != ByMTEF.end() ? it->second : Default;
  }
  // Ignores the script map. The LaTeX text is kept so that a test can see what the codec passed on
  // after its own normalisation.
  TMathConversionResult LatexToMTEF(const std::u16string& Latex) override {
    ++Calls;
    LastLatex = Latex;
    return Default;
  }
};

// Builds a successful conversion with the cycle flag already set, since the codec treats an
// unverified result differently. Rows that need an unverified one clear the flag afterwards. MTEF
// stays unset here, so tests of the LaTeX to MTEF direction have to add it.
TMathConversionResult Verified(TMathConversionStatus Status, const std::u16string& Latex,
                               std::vector<TMathDiagnostic> Diagnostics = {}) {
  TMathConversionResult r;
  r.Status = Status;
  r.CanonicalLatex = Latex;
  r.CanonicalCycleVerified = true;
  r.Diagnostics = std::move(Diagnostics);
  return r;
}

// Status and the cycle flag keep their defaults. The fixed positions 4 and 31 come back in the
// expectations: the syntax row reads both, and the render error text begins with "No MTEF data at
// 4".
TMathConversionResult Failed(TMathConversionErrorKind Kind, const std::u16string& Error) {
  TMathConversionResult r;
  r.ErrorKind = Kind;
  r.Error = Error;
  r.ErrorSourcePosition = 4;
  r.ErrorByteOffset = 31;
  return r;
}

// Fixed values make the log lines predictable: the LaTeX direction prints pos=2 from
// SourcePosition, the MTEF direction prints offset=40 from ByteOffset. Code, Severity and Lost
// vary because the codec decides by severity and, for a few diagnostics, by code.
TMathDiagnostic Diag(const char16_t* Code, TMathDiagnosticSeverity Severity, const char16_t* Lost = u"") {
  TMathDiagnostic d;
  d.Code = Code;
  d.Severity = Severity;
  d.SourcePosition = 2;
  d.ByteOffset = 40;
  d.Encountered = u"\\foo";
  d.Action = u"dropped";
  d.Lost = Lost;
  return d;
}

// The second argument of Formula separates the two: in DecodeEquationContainer, graphics holding
// Inline decode to \( \) and those holding Display to \[ \].
const Bytes Inline = Formula("x", 1);
const Bytes Display = Formula("x", 0);

std::vector<std::string> Lines(const TStrings& Log) { return Log.Lines(); }

}  // namespace

// Each row gives one converter answer and the acceptance or refusal the codec has to derive from
// it. Latex is filled for accepted results; a partial result may leave its text in ReviewLatex
// instead. The converter's error kinds are mapped to code and kind strings, while its message
// passes through.
TEST(EquationCodec, MTEFToLatexResult) {
  // A result of 1,000,001 characters exceeds the output limit. With status exact that is an
  // invariant error, while a partial result keeps its LATEX_PARTIAL code and just loses the review
  // text.
  const std::u16string tooLong(1000001, u'x');
  // A loss diagnostic outweighs the status: the row with msSimplified and mdLoss is refused as
  // partial, although the same status with mdSimplification is accepted. The first two rows have
  // Calls 0 because an empty stream and a version byte of 4 are settled before the converter runs.
  const struct {
    const char* Name;
    Bytes MTEF;
    TMathConversionResult Conversion;
    bool Accepted;
    const char* Status;
    const char* Code;
    const char* Kind;
    const char* Message;
    const char* Latex;
    const char* Review;
    int Calls;
  } cases[] = {
      {"empty", {}, {}, false, "error", "MTEF_PARSE", "invalidMTEF", "The extracted MTEF stream is empty", "", "", 0},
      {"version 4", {4, 1, 0, 0, 0, 0}, {}, false, "error", "MTEF_VERSION", "unsupported",
       "Only raw MTEF version 5 is supported for LaTeX conversion", "", "", 0},
      {"exact", Inline, Verified(msExact, u"x"), true, "exact", "", "", "", "x", "", 1},
      {"simplified", Inline, Verified(msSimplified, u"x", {Diag(u"a.b", mdSimplification)}), true, "simplified", "",
       "", "", "x", "", 1},
      {"simplified with a loss diagnostic", Inline, Verified(msSimplified, u"x", {Diag(u"a.b", mdLoss, u"y")}), false,
       "partial", "LATEX_PARTIAL", "loss",
       "Conversion reported content loss; the original equation must be preserved", "", "x", 1},
      {"partial verified", Inline, Verified(msPartial, u"x+?"), false, "partial", "LATEX_PARTIAL", "loss",
       "Conversion reported content loss; the original equation must be preserved", "", "x+?", 1},
      {"partial unverified", Inline,
       [] {
         // Differs from the row above in the flag alone: the verified x+? is offered in
         // ReviewLatex, the unverified one is withheld, and the code stays LATEX_PARTIAL.
         auto r = Verified(msPartial, u"x+?");
         r.CanonicalCycleVerified = false;
         return r;
       }(),
       false, "partial", "LATEX_PARTIAL", "loss",
       "Conversion reported content loss; the original equation must be preserved", "", "", 1},
      {"partial verified but too long", Inline, Verified(msPartial, tooLong), false, "partial", "LATEX_PARTIAL", "loss",
       "Conversion reported content loss; the original equation must be preserved", "", "", 1},
      {"exact unverified", Inline,
       [] {
         // Status exact does not stand without the verified cycle: the result becomes an error and
         // its text is not even offered for review.
         auto r = Verified(msExact, u"x");
         r.CanonicalCycleVerified = false;
         return r;
       }(),
       false, "error", "LATEX_INVARIANT", "invariant", "The canonical LaTeX conversion cycle was not verified", "", "",
       1},
      {"exact but too long", Inline, Verified(msExact, tooLong), false, "error", "LATEX_INVARIANT", "invariant",
       "The verified LaTeX result exceeds the output limit", "", "", 1},
      {"syntax", Inline, Failed(meSyntax, u"bad"), false, "error", "LATEX_SYNTAX", "syntax", "bad", "", "", 1},
      {"unsupported", Inline, Failed(meUnsupported, u"no"), false, "error", "LATEX_UNSUPPORTED", "unsupported", "no", "",
       "", 1},
      {"invalid MTEF", Inline, Failed(meInvalidMTEF, u"m"), false, "error", "MTEF_PARSE", "invalidMTEF", "m", "", "", 1},
      {"resource limit", Inline, Failed(meResourceLimit, u"r"), false, "error", "LATEX_RESOURCE_LIMIT", "resourceLimit",
       "r", "", "", 1},
      {"invariant", Inline, Failed(meInvariant, u"i"), false, "error", "LATEX_INVARIANT", "invariant", "i", "", "", 1},
  };
  for (const auto& c : cases) {
    TScriptedRunner runner;
    runner.Default = c.Conversion;
    TMTLatexResult r;
    // Old content must not survive a refusal: rows that expect an empty Latex would fail if the
    // codec left the field as it found it.
    r.Latex = "stale";
    ConvertMTEFToLatexResult(c.MTEF, true, r, runner);
    EXPECT_EQ(r.Accepted, c.Accepted) << c.Name;
    EXPECT_EQ(r.Status, c.Status) << c.Name;
    EXPECT_EQ(r.ErrorCode, c.Code) << c.Name;
    EXPECT_EQ(r.ErrorKind, c.Kind) << c.Name;
    EXPECT_EQ(r.ErrorMessage, c.Message) << c.Name;
    EXPECT_EQ(r.Latex, c.Latex) << c.Name;
    EXPECT_EQ(r.ReviewLatex, c.Review) << c.Name;
    EXPECT_EQ(runner.Calls, c.Calls) << c.Name;
    // The version is the first byte of the stream, so its refusal points at offset 0.
    if (std::string(c.Name) == "version 4") {
      EXPECT_EQ(r.ErrorByteOffset, 0);
    }
    // The converter's positions must arrive unchanged, 4 for the LaTeX source and 31 for the MTEF
    // bytes.
    if (std::string(c.Name) == "syntax") {
      EXPECT_EQ(r.ErrorSourcePosition, 4);
      EXPECT_EQ(r.ErrorByteOffset, 31);
    }
  }

  TScriptedRunner runner;
  TMTLatexResult r;
  // Filling with 5 puts a supported version number in the first byte, so the size alone explains
  // the refusal.
  ConvertMTEFToLatexResult(Bytes(CodecMaxMTEFBytes + 1, 5), false, r, runner);
  EXPECT_EQ(r.ErrorCode, "LATEX_RESOURCE_LIMIT");
  EXPECT_EQ(r.ErrorMessage, "The MTEF stream exceeds the conversion size limit");
  EXPECT_EQ(runner.Calls, 0);

  // Diagnostics are copied field by field with the severity as text.
  runner.Default = Verified(msPartial, u"x", {Diag(u"mtef.x", mdLoss, u"\xD800y")});
  ConvertMTEFToLatexResult(Inline, false, r, runner);
  // ASSERT ends the test on a wrong count, since the lines below index element 0.
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  EXPECT_EQ(r.Diagnostics[0].Severity, "loss");
  EXPECT_EQ(r.Diagnostics[0].Code, "mtef.x");
  // The high surrogate without its partner becomes U+FFFD, in UTF-8 the bytes EF BF BD, and the y
  // behind it is kept.
  EXPECT_EQ(r.Diagnostics[0].Lost, "\xEF\xBF\xBDy");  // a lone surrogate is reported, not raised
  EXPECT_EQ(r.Diagnostics[0].SourcePosition, 2);
  EXPECT_EQ(r.Diagnostics[0].ByteOffset, 40);
}

TEST(EquationCodec, AddMathLog) {
  TStrings log;
  AddMathLog(&log, "WARN", "READBACK | x");
  AddMathLog(nullptr, "WARN", "nowhere");
  // The fixed field MathType stands between level and message, and separators inside the message
  // stay as they are. One line for two calls: a null log is accepted, so callers need no check of
  // their own.
  EXPECT_EQ(Lines(log), (std::vector<std::string>{"WARN | MathType | READBACK | x"}));
}

// The signature reduces a stream to its characters and structure marks, so that streams with
// different fonts or sizes can compare equal. The rows show which records leave a mark and which
// vanish.
TEST(EquationCodec, MTEFSignature) {
  // Turns the expected code points into the codec's text form by giving each one to ConverterText
  // as UTF-16, so the table can name the control and private-use marks by number.
  const auto u8 = [](const std::u32string& S) {
    std::string out;
    for (const char32_t c : S) {
      std::u16string one;
      // A code point above 0xFFFF needs two UTF-16 units. For 0x1D465 the upper part is 0xD465 >>
      // 10 = 0x35, giving 0xD835, and the low ten bits 0x65 give 0xDC65. Subtracting 0x10000 does
      // not change the low ten bits, so the second unit can mask c itself.
      if (c >= 0x10000) {
        one = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
      } else {
        one = {static_cast<char16_t>(c)};
      }
      out += ConverterText(one);
    }
    return out;
  };
  // A line record holding the letter a. As a template slot it contributes U+0002 and a; as a
  // matrix cell or pile row its a is preceded by other marks.
  const Bytes slot = Cat({Line, Char('a'), End});
  // The third byte of a template record is its selector and the fourth its variation. Selector 11
  // (0x0B) gives U+E00B, and selector 28 (0x1C) with variation 1 gives U+E31C; U+0001 closes the
  // template. A fence template leaves no mark of its own, yet its content stays.
  const struct {
    const char* Name;
    Bytes MTEF;
    std::u32string Signature;
  } cases[] = {
      {"plain characters; minus sign; unlisted ones dropped",
       Stream(Cat({Line, Char('x'), Char(0x2212), Char(0x2062), Char('1'), Char(0x03B1), End, End})), U"x-1\u03B1"},
      {"fraction: template and slot marks", Stream(Cat({Line, {3, 0, 11, 0, 0}, slot, slot, End, End, End})),
       U"\uE00B\u0002a\u0002a\u0001"},
      {"fence template is not a signature template", Stream(Cat({Line, {3, 0, 1, 0, 0}, slot, End, End, End})), U"a"},
      {"integral selector 15 variation 3",
       Stream(Cat({Line, {3, 0, 15, 3, 0}, slot, slot, slot, Char(0x222B), End, End, End})),
       U"\uE203\u0002a\u0002a\u0002a\u0001"},
      {"selector 14 variation 0x41", Stream(Cat({Line, {3, 0, 14, 0x41, 0}, slot, slot, Char('('), Char(')'), End, End, End})),
       U"\uE401\u0002a\u0002a()\u0001"},
      {"selector 28 with variation bit 0", Stream(Cat({Line, {3, 0, 28, 1, 0}, slot, slot, End, End, End})),
       U"\uE31C\u0002a\u0002a\u0001"},
      {"matrix 1x2 cells", Stream(Cat({Line, {5, 0, 0, 0, 0, 1, 2, 0, 0}, slot, slot, End, End, End})),
       U"\u0004a\u0005a\u0003"},
      {"pile rows", Stream(Cat({Line, {4, 0, 1, 1}, slot, slot, End, End, End})), U"\u0007a\u0007a\u0006"},
      {"embellishments listed and not", Stream(Cat({Line, {2, 1, 131, 'a', 0}, {6, 0, 2}, {6, 0, 7}, End, End, End})),
       U"a\uE102"},
      {"fonts and sizes do not count",
       Stream(Cat({{17, 1, 'A', 0}, {8, 1, 1}, Full, Line, {9, 2, 128}, {2, 0, 127, 'x', 0}, End, End})), U"x"},
      {"a character without MTCode empties it", Stream(Cat({Line, Char('x'), {2, 4 | 32, 131, 65}, End, End})), U""},
  };
  // In the last row the x has a code, but the one character without MTCode empties the whole
  // signature; no signature is built from the characters that remain.
  for (const auto& c : cases) EXPECT_EQ(BuildMTEFSignature(c.MTEF), u8(c.Signature)) << c.Name;
  // The stream opens a line and does not close it. That raises an error and does not give an empty
  // signature, which would read as a character without MTCode.
  EXPECT_THROW(BuildMTEFSignature(Stream(Line)), EMTEFEditError);
}

// Equal bytes need no comparison with the source. Otherwise both streams are converted, and a
// differing signature is reported before differing LaTeX, so the row with another operand logs one
// warning although its LaTeX differs too.
TEST(EquationCodec, ReadbackCheck) {
  const Bytes sent = Formula("x+1", 0);
  // The font records make the bytes differ from sent while the characters stay the same, which
  // takes the check past the byte comparison.
  const Bytes sameShape = Stream(Cat({Prefs, {17, 1, 'A', 0}, {8, 1, 0}, Line, {2, 0, 127, 'x', 0}, Char('+'),
                                      Char('1'), End, End}));  // other font, same signature
  const Bytes otherOperand = Formula("x+2", 0);
  // Its signature is empty, as in MTEFSignature. The row using it expects the LaTeX warning and
  // not the one about operands, so an empty signature is not taken as a difference.
  const Bytes noMTCode = Stream(Cat({Line, {2, 4 | 32, 131, 65}, End, End}));
  // The lost text is the last field of the line, so a row with a loss appends its text to this
  // prefix.
  const std::string diag = "WARN | MathType | READBACK | mtef.font offset=40 input=\\foo action=dropped lost=";
  // Back is the converter's answer for the stream read from the graphic, Source the one for the
  // stream that was sent. Rows that stop before the source is needed leave Source empty.
  struct TCase {
    const char* Name;
    Bytes ReadBack;
    bool Verbose;
    TMathConversionResult Back;
    TMathConversionResult Source;
    std::vector<std::string> Expected;
  } cases[] = {
      {"identical bytes, quiet", sent, false, {}, {}, {}},
      {"identical bytes, verbose", sent, true,
       Verified(msSimplified, u"x+1", {Diag(u"mtef.font", mdSimplification)}), {},
       {diag, "INFO | MathType | READBACK | LaTeX=x+1"}},
      {"quiet drops diagnostics without loss", sameShape, false,
       Verified(msSimplified, u"x+1", {Diag(u"mtef.font", mdSimplification)}), Verified(msExact, u"x+1"), {}},
      {"readback refused", sameShape, false, Failed(meInvalidMTEF, u"bad stream"), {},
       {"WARN | MathType | READBACK | MTEF_PARSE | bad stream | graphic retained"}},
      {"readback partial with its loss", sameShape, false,
       Verified(msPartial, u"x", {Diag(u"mtef.font", mdLoss, u"colour")}), {},
       {diag + "colour",
        "WARN | MathType | READBACK | LATEX_PARTIAL | Conversion reported content loss; the original equation must be "
        "preserved | graphic retained"}},
      {"source refused", sameShape, false, Verified(msExact, u"x+1"), Failed(meSyntax, u"s"),
       {"WARN | MathType | READBACK | Source comparison unavailable | LATEX_SYNTAX | graphic retained"}},
      {"same LaTeX", sameShape, false, Verified(msExact, u"x+1"), Verified(msExact, u"x+1"), {}},
      {"different operand", otherOperand, false, Verified(msExact, u"x+2"), Verified(msExact, u"x+1"),
       {"WARN | MathType | READBACK | Operands, signs or structure differ | graphic retained"}},
      {"same signature, other LaTeX", sameShape, true, Verified(msExact, u"\\mathrm{x}+1"), Verified(msExact, u"x+1"),
       {"INFO | MathType | READBACK | LaTeX=\\mathrm{x}+1",
        "WARN | MathType | READBACK | Canonical LaTeX differs | graphic retained",
        "INFO | MathType | READBACK | canonical input=x+1"}},
      {"readback without MTCode", noMTCode, false, Verified(msExact, u"A"), Verified(msExact, u"x+1"),
       {"WARN | MathType | READBACK | Canonical LaTeX differs | graphic retained"}},
  };
  for (const auto& c : cases) {
    TScriptedRunner runner;
    runner.ByMTEF[c.ReadBack] = c.Back;
    // With identical bytes both answers would share one key, and the empty Source would overwrite
    // Back; the verbose row would then lose the diagnostic and LaTeX it expects.
    if (!SameBytes(c.ReadBack, sent)) runner.ByMTEF[sent] = c.Source;
    TStrings log;
    CheckRenderReadback(sent, c.ReadBack, true, &log, c.Verbose, runner);
    EXPECT_EQ(Lines(log), c.Expected) << c.Name;
  }
  // The readback may be padded EPS data; the source is compared without padding.
  TScriptedRunner runner;
  runner.Default = Verified(msExact, u"x");
  CheckRenderReadback(sent, otherOperand, true, nullptr, false, runner);
  // The call allowed padding, so false here belongs to the later conversion, that of the source.
  // The operands differ as well, so the check gets through its warning with a null log.
  EXPECT_FALSE(runner.LastPadding);
  EXPECT_EQ(runner.Calls, 2);
  // A readback the record model refuses passes its error to the caller.
  runner.ByMTEF[Stream(Line)] = Verified(msExact, u"y");
  // The runner accepts the unclosed line, so the exception comes from building the signature, and
  // the check does not turn it into a warning.
  EXPECT_THROW(CheckRenderReadback(sent, Stream(Line), false, nullptr, false, runner), EMTEFEditError);
}

// Delimiters imply a style: display for $$ and \[, text for $ and \(. A leading style command that
// contradicts them is put in braces together with the body, so $\displaystyle x$ becomes
// ${\displaystyle x}$; one that agrees stays as written.
TEST(EquationCodec, NormalizeMathDelimiters) {
  // The search for the style command skips spaces and a % comment, and the inserted brace goes in
  // front of them. Text whose closing delimiter is absent or of another kind is left alone. A math
  // environment gets \( \) around it, even with a comment after \begin, while array does not.
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"x", "x"},
      {"  x \n", "x"},
      {"$$\\textstyle x$$", "$${\\textstyle x}$$"},
      {"$$ %c\n \\textstyle x$$", "$${ %c\n \\textstyle x}$$"},
      {"$$\\displaystyle x$$", "$$\\displaystyle x$$"},
      {"$\\displaystyle x$", "${\\displaystyle x}$"},
      {"$\\textstyle x$", "$\\textstyle x$"},
      {"\\(\\displaystyle x\\)", "\\({\\displaystyle x}\\)"},
      {"\\[\\textstyle x\\]", "\\[{\\textstyle x}\\]"},
      {"\\[ \\displaystyle x\\]", "\\[ \\displaystyle x\\]"},
      {"$x", "$x"},
      {"$$\\textstyle x$", "$$\\textstyle x$"},
      {"$", "$"},
      {"\\begin{math}x\\end{math}", "\\(\\begin{math}x\\end{math}\\)"},
      {"\\begin %c\n {math}x\\end{math}", "\\(\\begin %c\n {math}x\\end{math}\\)"},
      {"\\begin{array}x\\end{array}", "\\begin{array}x\\end{array}"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMathDelimiters(c.In), c.Out) << c.In;
}

// Rendering is more lenient than decoding: a partial or unverified result still gives its MTEF,
// with a warning in place of the OK line. Exceptions remain for formulas refused in advance and
// for a conversion that yields no MTEF.
TEST(EquationCodec, ConvertLatexForRender) {
  const Bytes m = Formula("x", 0);
  const std::string exactOk = "OK | MathType | LaTeX -> MTEF exact, canonical cycle verified";
  // Four causes end in this one line: a loss diagnostic, the empty-visible-result code, an
  // unverified cycle and a failed self-check.
  const std::string partialWarn = "WARN | MathType | LaTeX -> MTEF partial or unverified | rendering available data";
  // Adds the stream that Verified leaves out. The same m is the expected output, so a row passes
  // when the converter's bytes come through unaltered.
  const auto withMTEF = [&](TMathConversionResult R) {
    R.MTEF = m;
    return R;
  };
  // An empty Error means that the call returns. ExactOnly adds an INPUT line and, for a simplified
  // result, an EXACT_ONLY warning, but it does not refuse the result.
  struct TCase {
    const char* Name;
    std::string Latex;
    bool ExactOnly;
    TMathConversionResult Conversion;
    std::string Error;
    std::vector<std::string> Expected;
  } cases[] = {
      {"exact", "$x$", false, withMTEF(Verified(msExact, u"x")), "", {exactOk}},
      {"exact, exact only", "$x$", true, withMTEF(Verified(msExact, u"x")), "",
       {"INFO | MathType | INPUT | LaTeX=$x$", exactOk}},
      {"simplified, exact only", "x", true,
       withMTEF(Verified(msSimplified, u"x", {Diag(u"latex.spacing", mdSimplification)})), "",
       {"WARN | MathType | LaTeX code=latex.spacing pos=2 input=\\foo action=dropped lost=",
        "INFO | MathType | INPUT | LaTeX=x", "WARN | MathType | EXACT_ONLY | Simplification reported | rendering continues",
        "OK | MathType | LaTeX -> MTEF simplified, canonical cycle verified"}},
      {"simplified", "x", false, withMTEF(Verified(msSimplified, u"x", {Diag(u"latex.spacing", mdSimplification)})), "",
       {"WARN | MathType | LaTeX code=latex.spacing pos=2 input=\\foo action=dropped lost=",
        "OK | MathType | LaTeX -> MTEF simplified, canonical cycle verified"}},
      {"loss diagnostic marks partial", "x", false,
       withMTEF(Verified(msSimplified, u"x", {Diag(u"latex.colour", mdLoss, u"c")})), "",
       {"WARN | MathType | LaTeX code=latex.colour pos=2 input=\\foo action=dropped lost=c", partialWarn}},
      {"empty visible result marks partial", "x", false,
       withMTEF(Verified(msSimplified, u"x", {Diag(u"latex.empty-visible-result", mdSimplification)})), "",
       {"WARN | MathType | LaTeX code=latex.empty-visible-result pos=2 input=\\foo action=dropped lost=", partialWarn}},
      {"unverified", "x", false,
       [&] {
         // With the flag cleared an exact result is still rendered, where the MTEF to LaTeX
         // direction refuses it.
         auto r = withMTEF(Verified(msExact, u"x"));
         r.CanonicalCycleVerified = false;
         return r;
       }(),
       "", {partialWarn}},
      {"failed self-check with complete MTEF", "x", false,
       [&] {
         // The stream is given in DebugMTEF alone. After the invariant failure the codec falls
         // back to it and says so in an UNCHECKED line before the usual warning. The syntax row
         // has neither stream and throws.
         auto r = Failed(meInvariant, u"Canonical MTEF round-trip mismatch");
         r.DebugMTEF = m;
         return r;
       }(),
       "",
       {"WARN | MathType | UNCHECKED | Complete MTEF with failed self-check | Canonical MTEF round-trip mismatch",
        partialWarn}},
      {"no MTEF", "x", false, Failed(meSyntax, u"Missing }"), "No MTEF data at 4: Missing }", {}},
      {"blank", " \n\t", false, {}, "Empty, NUL-containing or oversized formula", {}},
      {"NUL", std::string("x\0y", 3), false, {}, "Empty, NUL-containing or oversized formula", {}},
      {"oversized", std::string(1000001, 'x'), false, {}, "Empty, NUL-containing or oversized formula", {}},
  };
  for (const auto& c : cases) {
    TScriptedRunner runner;
    runner.Default = c.Conversion;
    TStrings log;
    // Two bytes set in advance show that the output is replaced and not appended to.
    Bytes out = {1, 2};
    std::string error;
    try {
      ConvertLatexForRender(c.Latex, &log, c.ExactOnly, out, runner);
      EXPECT_EQ(out, m) << c.Name;
    } catch (const EConvertError& e) {
      error = e.Message();
    }
    // Also catches a refusal that did not happen, since error would still be empty.
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(Lines(log), c.Expected) << c.Name;
    if (std::string(c.Name) == "blank" || std::string(c.Name) == "NUL") {
      EXPECT_EQ(runner.Calls, 0) << c.Name;
    }
  }
  TScriptedRunner runner;
  runner.Default = withMTEF(Verified(msExact, u"x"));
  Bytes out;
  ConvertLatexForRender("  $$\\textstyle x$$ ", nullptr, false, out, runner);
  // The runner sees the text after trimming and brace insertion, so the codec normalises before it
  // converts.
  EXPECT_EQ(runner.LastLatex, u"$${\\textstyle x}$$");
}

// The result is the kind in lower case or an empty string. If the data start like the named kind,
// that is enough; otherwise the file is inspected and counts when MTEF is found in it.
TEST(EquationCodec, ProbeEquationContainer) {
  const Bytes eps = WriteEquationEps(Inline, {});
  const Bytes wmf = WriteEquationWmf(Inline, {});
  const Bytes emptyGif = Cat({GifHead(), GifImage, GifTrailer});
  const struct {
    const char* Name;
    Bytes Data;
    const char* Expected;
    const char* Kind;
  } cases[] = {
      {"as named", eps, "eps", "eps"},
      {"named in upper case", wmf, "WMF", "wmf"},
      {"named wmf, holding EPS with MTEF", eps, "wmf", "eps"},
      {"named eps, a GIF without MTEF", emptyGif, "eps", ""},
      {"named gif, a GIF without MTEF: no inspection", emptyGif, "gif", "gif"},
      {"not a container", TextBytes("PNG"), "png", ""},
      {"empty", {}, "eps", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeEquationContainer(c.Data, c.Expected), c.Kind) << c.Name;
  // The byte 0x99 behind the GIF header starts no known block. Naming the file eps forces the
  // inspection, and its error reaches the caller and does not become an empty result.
  EXPECT_THROW(ProbeEquationContainer(Cat({GifHead(), {0x99}}), "eps"), EMTCoreError);
}

// The container must match the expected kind, its MTEF must convert, and the LaTeX must hold
// content before delimiters are added. The kind is compared without regard to case, as the row
// with EPS shows. Diagnostics are logged even if the equation is then refused.
TEST(EquationCodec, DecodeEquationContainer) {
  // Six bytes are enough for a version 3 stream to pass the container check, so this one gets as
  // far as the version test for LaTeX.
  const Bytes mtef3 = {3, 1, 0, 0, 0, 0};
  TWmfEquationOptions uu;
  uu.Form = wfMathTypeUU;
  const std::string exactOk = "OK | MathType | MTEF -> LaTeX exact, canonical cycle verified";
  // An inline formula loses a leading \textstyle, so \textstyle x becomes \(x\); a display formula
  // keeps it. If nothing remains after the removal, the equation is refused as empty. The
  // placeholder {} is refused when it comes with mtef.empty-formula or mtef.empty-pile.
  struct TCase {
    const char* Name;
    Bytes Data;
    const char* Expected;
    TMathConversionResult Conversion;
    std::string Latex;  // empty: refused with Error
    std::string Error;
    bool NeedsReview;
    std::vector<std::string> Lines;
  } cases[] = {
      {"inline EPS", WriteEquationEps(Inline, {}), "eps", Verified(msExact, u"\\textstyle x"), "\\(x\\)", "", false,
       {exactOk}},
      {"display WMF keeps its style", WriteEquationWmf(Display, {}), "wmf", Verified(msExact, u"\\textstyle x"),
       "\\[\\textstyle x\\]", "", false, {exactOk}},
      {"inline GIF, simplified", WriteEquationGif(Inline, {}), "gif",
       Verified(msSimplified, u"x^{2}", {Diag(u"mtef.nudge", mdSimplification)}), "\\(x^{2}\\)", "", false,
       {"WARN | MathType | MTEF code=mtef.nudge offset=40 input=\\foo action=dropped lost=",
        "OK | MathType | MTEF -> LaTeX simplified, canonical cycle verified"}},
      {"partial decode kept for review", WriteEquationWmf(Display, uu), "wmf",
       Verified(msPartial, u"x+\\textcolor{red}{?}", {Diag(u"mtef.unknown-template", mdLoss, u"template 40")}),
       "\\[x+\\textcolor{red}{?}\\]", "", true,
       {"WARN | MathType | MTEF code=mtef.unknown-template offset=40 input=\\foo action=dropped lost=template 40",
        "WARN | MathType | LATEX_PARTIAL | Проверить математическое содержание, исходник необходимо сохранить"}},
      {"partial decode not verified", WriteEquationEps(Inline, {}), "eps",
       [] {
         // The verified partial row above returns its text and asks for review. Without
         // verification there is no review text, so the call throws after logging the diagnostic.
         auto r = Verified(msPartial, u"x", {Diag(u"mtef.unknown-template", mdLoss, u"t")});
         r.CanonicalCycleVerified = false;
         return r;
       }(),
       "", "LATEX_PARTIAL: Conversion reported content loss; the original equation must be preserved", false,
       {"WARN | MathType | MTEF code=mtef.unknown-template offset=40 input=\\foo action=dropped lost=t"}},
      {"MTEF version 3 refused for LaTeX", WriteEquationWmf(mtef3, uu), "wmf", Verified(msExact, u"x"), "",
       "MTEF_VERSION: Only raw MTEF version 5 is supported for LaTeX conversion", false, {}},
      {"named wmf, EPS inside", WriteEquationEps(Inline, {}), "wmf", Verified(msExact, u"x"), "",
       "Unexpected MathType container: MTEF v5; bytes=" + std::to_string(Inline.size()), false, {}},
      {"GIF without MTEF", Cat({GifHead(), GifImage, GifTrailer}), "gif", Verified(msExact, u"x"), "",
       "Unexpected MathType container: MTEF block not found in GIF", false, {}},
      {"not a container", TextBytes("\x89PNG"), "png", Verified(msExact, u"x"), "",
       "Unexpected MathType container: Format is not EPS/WMF/GIF", false, {}},
      {"empty data", {}, "eps", Verified(msExact, u"x"), "", "Empty or oversized equation container", false, {}},
      {"converter error", WriteEquationEps(Inline, {}), "eps", Failed(meInvalidMTEF, u"Bad record [MTEF byte offset 31]"),
       "", "MTEF_PARSE: Bad record [MTEF byte offset 31]", false, {}},
      {"cycle not verified", WriteEquationEps(Inline, {}), "eps",
       [] {
         auto r = Verified(msExact, u"x");
         r.CanonicalCycleVerified = false;
         return r;
       }(),
       "", "LATEX_INVARIANT: The canonical LaTeX conversion cycle was not verified", false, {}},
      {"generated placeholder", WriteEquationEps(Inline, {}), "eps",
       Verified(msSimplified, u"{}", {Diag(u"mtef.empty-formula", mdSimplification)}), "",
       "Refused a generated placeholder for an empty equation", false,
       {"WARN | MathType | MTEF code=mtef.empty-formula offset=40 input=\\foo action=dropped lost="}},
      {"empty pile placeholder", WriteEquationEps(Inline, {}), "eps",
       Verified(msSimplified, u"{}", {Diag(u"mtef.empty-pile", mdSimplification)}), "",
       "Refused a generated placeholder for an empty equation", false,
       {"WARN | MathType | MTEF code=mtef.empty-pile offset=40 input=\\foo action=dropped lost="}},
      {"empty after the inline style", WriteEquationEps(Inline, {}), "eps", Verified(msExact, u"\\textstyle "), "",
       "Empty decoded equation", false, {}},
      {"enclose notation", WriteEquationEps(Display, {}), "EPS", Verified(msExact, u"\\enclose{box}{x}"),
       "\\[\\enclose{box}{x}\\]", "", false,
       {"WARN | MathType | Extended \\enclose notation requires a matching TeX definition", exactOk}},
  };
  for (const auto& c : cases) {
    TScriptedRunner runner;
    runner.Default = c.Conversion;
    TStrings log;
    // Starts as the opposite of what is expected, so each row proves that the call sets the flag,
    // refusals included.
    bool review = !c.NeedsReview;
    // A refusal must leave the caller's text as it was.
    std::string latex = "unchanged";
    std::string error;
    try {
      DecodeEquationContainer(c.Data, c.Expected, &log, review, latex, runner);
    } catch (const EConvertError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(latex, c.Latex.empty() ? "unchanged" : c.Latex) << c.Name;
    EXPECT_EQ(review, c.NeedsReview) << c.Name;
    EXPECT_EQ(Lines(log), c.Lines) << c.Name;
    if (std::string(c.Name) == "MTEF version 3 refused for LaTeX") {
      EXPECT_EQ(runner.Calls, 0);
    }
    // Padding is allowed for EPS, and the display row below shows that it is not allowed for WMF.
    if (std::string(c.Name) == "inline EPS") {
      EXPECT_TRUE(runner.LastPadding);
    }
    if (std::string(c.Name) == "display WMF keeps its style") {
      EXPECT_FALSE(runner.LastPadding);
    }
  }
  TScriptedRunner runner;
  bool review = false;
  std::string latex;
  // A damaged file structure leaves as EMTCoreError, while a readable GIF without MTEF is reported
  // as EConvertError in the table. Callers have to handle both.
  EXPECT_THROW(DecodeEquationContainer(Cat({GifHead(), {0x99}}), "gif", nullptr, review, latex, runner),
               EMTCoreError);
}
