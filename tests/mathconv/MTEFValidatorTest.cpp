// The output validator on hand-made streams: what it accepts, and for one
// changed byte of an accepted stream the exact rule and offset it reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mathconv/MTEFValidator.h"
#include "mathconv/MathModel.h"
#include "tests/mathconv/MTEFStreamBuilder.h"

using lumovar::test::TMTEFStream;

namespace {

// Feeds byte streams to ValidateMTEFOutput and pins down what it accepts and, for a refusal, the
// rule, error kind and byte offset. One accepted base stream carries named marks; a table changes
// one byte of it at a time, and another test cuts it at each length. Rules out of reach of a
// single byte get small streams of their own, and the size limits are tested just below and above
// their bounds. Refusal turns the thrown error into an optional, and ExpectRefused and
// ExpectBudget compare that with the expectation. Messages are compared as narrow text, with '?'
// for non-ASCII characters.
std::string Utf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t Ch : Text) Out.push_back(Ch < 0x80 ? static_cast<char>(Ch) : '?');
  return Out;
}

// The message of the validation failure, or nothing when the stream passes.
std::optional<ELatexMTEFError> Refusal(const std::vector<uint8_t>& Data,
                                       const TMathConversionLimits& Limits = DefaultMathConversionLimits()) {
  // Only ELatexMTEFError counts as a refusal. Another exception type passes through and fails the
  // running test, so a crash-like error cannot be mistaken for a rule.
  try {
    ValidateMTEFOutput(Data, Limits);
  } catch (const ELatexMTEFError& Error) {
    return Error;
  }
  return std::nullopt;
}

// Rebuilds the complete message so that the comparison is exact: rule "output is not MTEF5" at
// offset 1 gives "Independent MTEF output validation: output is not MTEF5 [MTEF byte offset 1]".
std::string Expected(const std::string& Rule, size_t Offset) {
  return "Independent MTEF output validation: " + Rule + " [MTEF byte offset " + std::to_string(Offset) + "]";
}

// Checks the offset twice, in the message text and in the error's own field, so the two cannot
// drift apart. The source position must be 0, since a byte stream has no LaTeX position.
void ExpectRefused(const std::vector<uint8_t>& Data, const std::string& Rule, size_t Offset,
                   TMathConversionErrorKind Kind = meInvariant,
                   const TMathConversionLimits& Limits = DefaultMathConversionLimits()) {
  const auto Error = Refusal(Data, Limits);
  // Has to be an ASSERT because the lines below dereference the optional. It leaves just this
  // helper, so a loop in the calling test goes on with its next case.
  ASSERT_TRUE(Error.has_value()) << "accepted, expected: " << Rule;
  EXPECT_EQ(Utf8(Error->Message()), Expected(Rule, Offset));
  EXPECT_EQ(Error->Kind(), Kind) << Rule;
  EXPECT_EQ(Error->ByteOffset(), static_cast<int32_t>(Offset));
  EXPECT_EQ(Error->SourcePosition(), 0);
}

// A budget refusal: its kind and rule, wherever the budget ran out.
void ExpectBudget(const std::vector<uint8_t>& Data, const std::string& Rule, const TMathConversionLimits& Limits) {
  const auto Error = Refusal(Data, Limits);
  ASSERT_TRUE(Error.has_value()) << "accepted, expected: " << Rule;
  EXPECT_EQ(Error->Kind(), meResourceLimit);
  // The leading ": " and trailing " [" force a match on the whole rule text, not on a part of a
  // longer rule, while leaving the offset open.
  EXPECT_NE(Utf8(Error->Message()).find(": " + Rule + " ["), std::string::npos) << Utf8(Error->Message());
}

// A display equation that touches most of the profile: a subscript, a fence,
// a red command run, a pile with prescripts, two local faces and a matrix.
TMTEFStream BaseStream() {
  // Mutations and prefixes are derived from this stream, and its marks are the origin of their
  // offsets. Inserting a byte inside a record shifts the deltas counted from that record's mark;
  // adding whole records between marks does not.
  TMTEFStream S;
  // "black" lies at offset 24: 5 fixed bytes, 13 for the producer name with its zero, then 6 for
  // options and preferences. The header has no marks of its own, so its bytes are reached with
  // negative deltas from here.
  S.Header(false).Mark("black").BlackDef().Mark("color").Color(1).Size(0);
  S.Line();
  S.Mark("x").Char('x', 3);
  // A size set inside a template stays in force after its END, so Size(0) is needed to bring the
  // following records back to full size. The unused second script slot is still present, as a NULL
  // line.
  S.Mark("sub").Tmpl(27, 0).Size(1).CharSlot('1', 8).NullLine().End().Size(0);
  S.Mark("fence").Tmpl(1, 3).CharSlot('z').Mark("open").Char('(', 22).Char(')', 22).End();
  // Colours are numbered from 1 in order of definition: black from the header is 1, this red is 2.
  // The red characters spell a command, \a, and Color(1) ends the run, which is when its text is
  // judged.
  S.RedDef().Mark("red-color").Color(2).Mark("backslash").Char('\\', 1).Char('a', 1).Color(1);
  S.Mark("pile").Bytes({4, 0, 2, 4});
  S.Mark("pile-line").Line();
  // Variation 1 makes these scripts belong to the character after them, so they may open the LINE;
  // with variation 0 the same position is refused for want of a preceding base.
  S.Mark("prescript").Tmpl(27, 1).Size(1).CharSlot('1', 8).NullLine().End().Size(0);
  S.Mark("prescript-base").Char('y', 3).End();
  // Closes the PILE; the END chained to the 'y' above has already closed its LINE.
  S.End();
  // Local fonts are addressed by negative typefaces in order of definition: Arial is -1, stored as
  // 127 after the bias of 128, and the Euclid font below is -2, stored as 126.
  S.Mark("sans").FontDef(1, "Arial", 1).Mark("sans-char").Char('A', -1);
  // A glyph of this font needs the 8-bit position besides its character code, and the two must
  // agree; changing 0x41 to 0x61 alone is refused.
  S.Mark("cal").FontDef(2, "Euclid Math One", 2).Mark("cal-char").Char(0xF100, -2, 0, 0x41);
  // Two rows and two columns, then one partition byte for each direction. Three 2-bit entries use
  // the upper 6 bits, so the low 2 bits must be zero.
  S.Mark("matrix").Bytes({5, 0, 1, 1, 1, 2, 2, 0, 0});
  for (int Cell : {'a', 'b', 'c', 'd'}) S.CharSlot(Cell);
  // Three ENDs finish the stream: this one for the matrix, the next for the root LINE, and the
  // marked one for the equation.
  S.End();
  S.End();
  S.Mark("final").End();
  return S;
}

TEST(MTEFValidator, AcceptsTheBaseStream) {
  const auto Error = Refusal(BaseStream().Data);
  // The message is evaluated only when the expectation fails, that is when Error holds a value, so
  // the dereference is never reached on an empty optional.
  EXPECT_FALSE(Error.has_value()) << Utf8(Error->Message());
}

TEST(MTEFValidator, AcceptsTheEmptyInlineEquation) {
  TMTEFStream S;
  S.Start(true).Line().End().End();
  ASSERT_EQ(S.Data.size(), 41u);
  EXPECT_FALSE(Refusal(S.Data).has_value());
}

// One changed byte and the refusal it must cause. Mark plus Delta selects the byte to replace;
// OffsetMark plus OffsetDelta gives the reported position, which may lie in a later record when a
// rule can be judged only there.
struct TMutation {
  const char* Name;
  const char* Mark;
  int Delta;
  int Value;  // the new byte; -1 appends a zero byte at the end instead
  const char* Rule;
  const char* OffsetMark;
  int OffsetDelta;
  TMathConversionErrorKind Kind = meInvariant;
};

// Offsets often point just past the field that was read. In "noncanonical unsigned" the colour
// index 2 becomes 0xFF, which announces a 16-bit value; the next two bytes, 2 and 0 from the
// following CHAR, are taken as the value 2. That would fit in one byte, hence the refusal at
// red-color + 4.
const TMutation Mutations[] = {
    {"header version", "black", -24, 4, "output is not MTEF5", "black", -23},
    {"producer key", "black", -14, 'X', "unexpected output producer", "black", -6},
    {"equation options", "black", -6, 2, "unexpected equation options", "black", -5},
    {"preference options", "black", -4, 1, "unexpected equation preference options", "black", -3},
    {"palette black 999", "black", 8, 0xE7, "output palette contains a noncanonical formula color", "black", 10},
    {"CMYK black 1001", "black", 8, 0xE9, "CMYK component is out of range", "black", 10},
    {"CMYK cyan 1024", "black", 3, 0x04, "CMYK component is out of range", "black", 4},
    {"named colour", "black", 1, 3, "output color must be unnamed process CMYK", "black", 2},
    {"colour index 0", "color", 1, 0, "color references an absent or implicit definition", "color", 2},
    {"colour index not yet defined", "color", 1, 2, "color references an absent or implicit definition", "color", 2},
    {"root slot size", "color", 2, 11, "slot entry has a wrong logical size", "color", 3},
    {"font encoding", "sans", 1, 2, "unknown local alphabet or encoding", "sans", 8},
    {"Euclid encoding", "cal", 1, 1, "unknown local alphabet or encoding", "cal", 18},
    {"unknown font name", "sans", 2, 'B', "unknown local alphabet or encoding", "sans", 8},
    {"style names wrong font", "sans", 9, 2, "local font style mismatch", "sans", 11},
    {"noncanonical unsigned", "red-color", 1, 0xFF, "noncanonical extended unsigned integer", "red-color", 4},
    {"noncanonical variation", "sub", 3, 0x80, "noncanonical extended template variation", "sub", 5},
    {"red run not commands", "backslash", 3, 'b', "red TEXT run is not a sequence of diagnostic commands", "pile", 0},
    {"red variable", "backslash", 2, 128 + 3, "diagnostic red must use literal TEXT without embellishments",
     "backslash", 5},
    {"script without base", "prescript", 3, 0, "script template has no preceding base in its LINE", "prescript", 0},
    {"prescript before operator", "prescript-base", 3, '+', "unexpected character after prescript",
     "prescript-base", 5},
    {"service glyph code", "open", 3, '[', "service glyph disagrees with template profile", "open", 5},
    {"service glyph role", "open", 2, 128 + 3, "service glyph uses a wrong role", "open", 5},
    {"service glyph as object", "x", 2, 128 + 22, "expansion service glyph appears in an ordinary LINE", "x", 5},
    {"empty PILE", "pile-line", 0, 0, "output PILE must contain at least one LINE", "pile-line", 0},
    {"pile alignment", "pile", 2, 3, "unexpected pile alignment", "pile", 4},
    {"bytes after END", "final", 0, -1, "bytes remain after the equation END", "final", 1},
    {"missing END", "final", 0, 1, "unexpected record tag", "final", 0},
    {"local glyph", "sans-char", 3, '+', "inconsistent local font glyph", "sans-char", 5},
    {"Euclid position", "cal-char", 5, 0x61, "inconsistent local font glyph", "cal-char", 6},
    {"Euclid without position", "cal-char", 1, 0, "Euclid glyph requires an 8-bit font position", "cal-char", 5},
    {"undefined local typeface", "sans-char", 2, 128 - 3, "undefined local typeface", "sans-char", 3},
    {"matrix partition bits", "matrix", 7, 0x03, "nonzero unused matrix partition bits", "matrix", 8},
    {"matrix zero rows", "matrix", 5, 0, "matrix has zero dimensions", "matrix", 7},
    {"matrix baseline", "matrix", 2, 2, "unexpected matrix baseline alignment", "matrix", 3},
    {"LINE options", "pile-line", 1, 4, "LINE has unsupported output options", "pile-line", 2},
    {"null required slot", "fence", 6, 1, "template variation and NULL slot disagree", "fence", 7},
    {"template not admitted", "sub", 2, 32, "template is not admitted by the compatibility registry", "sub", 5},
    {"template options", "fence", 4, 3, "invalid template-specific output options", "fence", 5},
    {"function start", "x", 1, 0x02, "function-start option is attached to a nonfunction character", "x", 5},
    {"unknown CHAR option", "x", 1, 0x08, "CHAR has unsupported output options", "x", 2},
    {"FONT8 and FONT16", "x", 1, 0x14, "CHAR has both FONT8 and FONT16", "x", 2},
    {"typeface 13", "x", 2, 128 + 13, "invalid logical typeface", "x", 3},
    {"CHAR without MTCode", "x", 1, 0x20, "output CHAR must include its MTCode", "x", 3},
    {"control character", "x", 3, 0x07, "unsafe Unicode code in output CHAR", "x", 5},
    {"unknown object", "x", 0, 7, "unexpected object in a LINE", "x", 0},
};

TEST(MTEFValidator, OneChangedByteGivesTheExactRule) {
  const TMTEFStream Base = BaseStream();
  for (const TMutation& M : Mutations) {
    SCOPED_TRACE(M.Name);
    // Each case starts from a fresh copy, so changes do not add up. Replacing a byte keeps the
    // length and appending happens at the end, which leaves the marks of Base valid for the copy.
    std::vector<uint8_t> Data = Base.Data;
    if (M.Value < 0) {
      Data.push_back(0);
    } else {
      // A negative delta becomes a huge unsigned number, and the addition wraps round to the
      // intended index: 24 plus the converted -24 is 0.
      const size_t At = Base.At(M.Mark) + static_cast<size_t>(static_cast<ptrdiff_t>(M.Delta));
      // Catches a row that has gone stale because the base stream already holds the new value.
      // Being an ASSERT in the test body, it also stops the rows after it.
      ASSERT_NE(Data[At], static_cast<uint8_t>(M.Value)) << "the mutation changes nothing";
      Data[At] = static_cast<uint8_t>(M.Value);
    }
    ExpectRefused(Data, M.Rule, Base.At(M.OffsetMark) + static_cast<size_t>(static_cast<ptrdiff_t>(M.OffsetDelta)),
                  M.Kind);
  }
}

// Shows that the end of the input is noticed wherever it falls, including the empty stream and the
// one lacking just the last END. The rule depends on where the cut lies, so only the message
// prefix and the offset bound are checked.
TEST(MTEFValidator, EveryProperPrefixIsRefused) {
  const std::vector<uint8_t> Base = BaseStream().Data;
  for (size_t Length = 0; Length < Base.size(); ++Length) {
    SCOPED_TRACE(Length);
    const std::vector<uint8_t> Prefix(Base.begin(), Base.begin() + static_cast<ptrdiff_t>(Length));
    const auto Error = Refusal(Prefix);
    ASSERT_TRUE(Error.has_value());
    // With start position 0, rfind can match only at the very beginning, which makes this a
    // starts-with test.
    EXPECT_EQ(Utf8(Error->Message()).rfind("Independent MTEF output validation: ", 0), 0u);
    // An offset equal to Length is allowed, since that is where reading stops at the cut; a larger
    // one would point outside the input.
    EXPECT_LE(Error->ByteOffset(), static_cast<int32_t>(Length));
  }
}

// Small streams for rules that one byte of the base stream cannot reach.
struct TStreamCase {
  // When Rule is null the stream must pass and Offset is not looked at.
  const char* Name;
  TMTEFStream Stream;
  const char* Rule;  // nullptr: accepted
  size_t Offset;
};

std::vector<TStreamCase> StreamCases() {
  std::vector<TStreamCase> Cases;
  // Takes the stream by value, so the move empties a copy. The caller's S stays usable for the At
  // and size calls in the same argument list.
  auto Add = [&](const char* Name, TMTEFStream S, const char* Rule, size_t Offset) {
    Cases.push_back({Name, std::move(S), Rule, Offset});
  };
  {
    TMTEFStream S;
    // The offset is size minus 1, the position just after the two bytes of the null LINE and
    // before the closing END.
    S.Start().NullLine().End();
    Add("null root LINE", S, "template variation and NULL slot disagree", S.Data.size() - 1);
  }
  {
    TMTEFStream S;
    S.Bytes({5, 1, 0, 6, 0}).Name("UINBM4-1.0.4").Bytes({0}).Mark("font").FontDef(1, "Arial", 1);
    Add("font before preferences", S, "invalid local font definition order or count", S.At("font") + 1);
  }
  {
    TMTEFStream S;
    // The font definition is written out by hand to leave out the style record that FontDef
    // appends. The lack shows up when the next record turns out to be a CHAR, so its position is
    // reported.
    S.Start().Line().Mark("font").Bytes({17, 1}).Name("Arial").Mark("next").Char('A', -1).End().End();
    Add("font without style", S, "local font without style", S.At("next"));
  }
  {
    TMTEFStream S;
    // The second definition differs in its style number but is refused all the same. Offset +8 is
    // the end of its name (tag, encoding, six name bytes), before the style is read.
    S.Start().Line().FontDef(1, "Arial", 1).Mark("again").FontDef(1, "Arial", 2).End().End();
    Add("duplicate font", S, "duplicate local font", S.At("again") + 8);
  }
  {
    TMTEFStream S;
    // 0xFF announces a 16-bit value with the low byte first; 0x10, 0x00 is 16, which one byte
    // could hold.
    S.Header(false).BlackDef().Mark("color").Bytes({15, 0xFF, 0x10, 0x00}).Size(0).Line().End().End();
    Add("unsigned 255 as three bytes", S, "noncanonical extended unsigned integer", S.At("color") + 4);
  }
  {
    TMTEFStream S;
    // After 0xFF the typeface is a 16-bit value biased by 0x8000, so 0x8003 means 3. The short
    // form 3 + 128 = 131 would do, and the long one is refused.
    S.Start().Line().Mark("char").Bytes({2, 0, 0xFF, 0x03, 0x80, 'x', 0}).End().End();
    Add("typeface 3 in extended form", S, "noncanonical extended typeface", S.At("char") + 5);
  }
  {
    TMTEFStream S;
    S.Header(false).BlackDef().Color(1).Size(0).Mark("prefs").Bytes({18, 0, 0, 0, 0}).Line().End().End();
    Add("second preferences", S, "duplicate equation preferences in own output", S.At("prefs") + 1);
  }
  {
    TMTEFStream S;
    // The stream may stop after the LINE tag and options, because the missing preferences are
    // reported at the start of the root LINE.
    S.Bytes({5, 1, 0, 6, 0}).Name("UINBM4-1.0.4").Bytes({0}).BlackDef().Color(1).Size(0).Mark("line").Line();
    Add("no preferences", S, "equation preferences are missing", S.At("line"));
  }
  {
    TMTEFStream S;
    S.Header(false).BlackDef().Size(0).Mark("line").Line().End().End();
    Add("no initial colour", S, "explicit initial color is missing", S.At("line"));
  }
  {
    TMTEFStream S;
    // Red is the first definition here, so index 1 is valid but selects the wrong colour. The
    // check looks at the colour's value, not at its index.
    S.Header(false).RedDef().Color(1).Size(0).Mark("line").Line().End().End();
    Add("red initial colour", S, "initial formula color is not process black", S.At("line"));
  }
  {
    TMTEFStream S;
    S.Start().Line().Mark("enc").Bytes({19, 0}).End().End();
    Add("custom encoding", S, "custom encodings are outside the output profile", S.At("enc") + 1);
  }
  {
    TMTEFStream S;
    S.Start().Line().RedDef().Color(2);
    for (char Ch : std::string("\\alpha")) S.Char(Ch, 1);
    S.Color(1).End().End();
    Add("red run \\alpha", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().RedDef().Color(2);
    // The blank and the 'x' after \alpha are red too and do not form a command. The refusal comes
    // after the return to black, so the offset is the record following Color(1).
    for (char Ch : std::string("\\alpha x")) S.Char(Ch, 1);
    S.Color(1).Mark("end").End().End();
    Add("red run \\alpha x", S, "red TEXT run is not a sequence of diagnostic commands", S.At("end"));
  }
  {
    TMTEFStream S;
    S.Start().Line().RedDef().Color(2);
    for (char Ch : std::string("\\alpha")) S.Char(Ch, 1);
    // The separating blank comes after the change to black, so the red run holds nothing but
    // \alpha.
    S.Mark("black").Color(1).Char(' ', 1).Char('x', 3).End().End();
    Add("red run closed by a black character", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Mark("sub").Tmpl(27, 0).Size(1).CharSlot('1', 8).NullLine().End().End().End();
    Add("subscript first in its LINE", S, "script template has no preceding base in its LINE", S.At("sub"));
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').CharSlot('b').End().Size(0);
    // The native space code 0xEF07 in typeface 24 counts as a base. Size(0) on the line before is
    // required, as base and prescript must have the same size.
    S.Char(0xEF07, 24).End().End();
    Add("prescripts on a thin space", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').CharSlot('b').End().Size(0);
    // The template itself serves as the base. Its operator character follows the main, lower and
    // upper slots, and the size is reset before it.
    S.Tmpl(16, 0x30).Line().End().Size(1).CharSlot('i').CharSlot('n').Size(0).Char(0x2211, 6, 0, 0xE5).End();
    S.End().End();
    Add("prescripts before a sum template", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    // No Size(0) follows the prescript template, so 'x' still has the index size set inside it,
    // while the prescript itself began at full size.
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').CharSlot('b').End().Mark("base").Char('x', 3).End().End();
    Add("prescript base at another size", S, "prescript and base differ in size", S.At("base"));
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').CharSlot('b').End().Size(0);
    S.Mark("tmpl").Tmpl(11, 0).CharSlot('p').CharSlot('q').End().End().End();
    Add("prescript before a fraction", S, "unexpected template after prescript", S.At("tmpl"));
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').CharSlot('b').End().Size(0).Mark("end").End().End();
    Add("prescript at the end of its LINE", S, "prescript has no following base in its LINE", S.At("end"));
  }
  {
    TMTEFStream S;
    // An empty slot is not the same as a NULL one: the LINE is present (1, 0) and closes at once,
    // so the refusal falls after its END, at sup + 3.
    S.Start().Line().Tmpl(29, 1).Size(1).CharSlot('a').Mark("sup").Line().End().End();
    Add("empty prescript index", S, "active prescript slot must contain its index", S.At("sup") + 3);
  }
  {
    TMTEFStream S;
    // Variation 0 calls for a NULL index slot. The contradiction is visible from the LINE's option
    // byte, hence index + 2, before the '3' is read.
    S.Start().Line().Tmpl(10, 0).CharSlot('x').Size(1).Mark("index").CharSlot('3').Size(0).End().End().End();
    Add("radical 0 with an active index", S, "template variation and NULL slot disagree", S.At("index") + 2);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(10, 1).CharSlot('x').Size(2).CharSlot('3').Size(0).End().End().End();
    Add("radical with index", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    // In the variation 0x11, the bit 0x10 announces the lower limit, but 0x20 for an upper one is
    // not set. The refusal comes once the filled slot has closed: 5 bytes of CHAR and 1 of END
    // after the mark.
    S.Start().Line().Tmpl(15, 0x11).Line().Char('x', 3).End().Size(1).CharSlot('a').Line().Mark("upper");
    S.Char('b', 3).End().Size(0).Char(0x222B, 6, 0, 0xF2).End().End().End();
    Add("integral with an unflagged upper limit", S, "nonempty slot has no presence flag", S.At("upper") + 6);
  }
  {
    TMTEFStream S;
    // The contour form adds a ring glyph before the integral sign, and both are written at size 3.
    // The upper slot is present but empty, which agrees with the missing 0x20 bit.
    S.Start().Line().Tmpl(15, 0x15).Line().End().Size(1).CharSlot('C').Line().End().Size(3);
    S.Char(0xEE11, 11, 0, 0xD1).Char(0x222B, 6, 0, 0xF2).End().Size(0).End().End();
    Add("contour integral with a lower limit", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(15, 0x15).Line().End().Size(1).CharSlot('C').Line().End().Size(3);
    S.Mark("ring").Char(0xEE11, 11, 0, 0xD0).Char(0x222B, 6, 0, 0xF2).End().Size(0).End().End();
    Add("contour ring position", S, "contour service glyph position mismatch", S.At("ring") + 6);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(16, 0x30).Line().End().Size(1).CharSlot('i').CharSlot('n').Size(3);
    S.Mark("sum").Char(0x2211, 6, 0, 0xE6).End().Size(0).End().End();
    Add("sum position", S, "sum font position mismatch", S.At("sum") + 6);
  }
  {
    TMTEFStream S;
    // Variation 32 is the upper limit bit alone, so the lower slot is NULL. Unlike templates 15
    // and 16 above, the operator sits in a LINE of its own.
    S.Start().Line().Tmpl(21, 32).NullLine().Size(1).NullLine().CharSlot('n').Size(0);
    S.Line().Char(0x222B, 4, 0, 0xF2).End().End().End().End();
    Add("upper-only integral", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    // The same layout as the upper-only integral, but the product sign stands at full size, and
    // this template demands the symbol size. The offset lies past the glyph's position byte.
    S.Start().Line().Tmpl(22, 96).NullLine().Size(1).NullLine().CharSlot('n').Size(0);
    S.Line().Mark("glyph").Char(0x220F, 4, 0, 0xD5).End().End().End().End();
    Add("upper-only product below SYM", S, "upper-only product must use native SYM size", S.At("glyph") + 6);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(21, 0x30).NullLine().Size(1).CharSlot('a').CharSlot('b').Size(0);
    S.Line().Char(0x2211, 6, 0, 0xE5).End().End().End().End();
    Add("closed sum with side limits", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(14, 0x20 | 4).Size(1).CharSlot('f').NullLine().Size(0).Char(0x2192, 22).End();
    S.End().End();
    Add("right arrow with upper annotation", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(24, 1).CharSlot('x').Size(1).NullLine().Size(0).Char(0xFE37, 22).End().End().End();
    Add("brace above without label", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(30, 3).CharSlot('a').CharSlot('b').Char(0x2329, 22).Char(0xEC07, 22);
    S.Char(0x232A, 22).End().End().End();
    Add("bra-ket", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Tmpl(31, 2).CharSlot('v').Char(0x20D7, 22).End().End().End();
    Add("vector arrow", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    // A colour index is checked as soon as it is read, even in a slot without characters: 2 bytes
    // of LINE and 2 of COLOR give slot + 4.
    S.Start().Line().Tmpl(1, 3).Mark("slot").Line().Color(2).End().Color(1).Char('(', 22).Char(')', 22).End();
    S.End().End();
    Add("undefined colour inside a fence", S, "color references an absent or implicit definition", S.At("slot") + 4);
  }
  {
    TMTEFStream S;
    // Red is selected after the last fence character, still inside the template. The colour must
    // be back to its initial value when the template ends, so the END is reported.
    S.Start().Line().RedDef().Tmpl(1, 3).CharSlot('x').Char('(', 22).Char(')', 22).Color(2);
    S.Mark("end").End().End().End();
    Add("colour leaking out of a template", S, "template leaks its child color state", S.At("end"));
  }
  {
    TMTEFStream S;
    // Option 0x01 promises a list of embellishments. The END that follows is read as the
    // terminator of that list, which makes it empty.
    S.Start().Line().Char('a', 3, 0x01).Mark("list").End().End().End();
    Add("empty embellishment list", S, "CHAR announces an empty embellishment list", S.At("list") + 1);
  }
  {
    TMTEFStream S;
    S.Start().Line().Char('a', 3, 0x01).Mark("embell").Bytes({6, 0, 38, 0}).End().End();
    Add("embellishment 38", S, "unrecognized EMBELL id", S.At("embell") + 3);
  }
  {
    TMTEFStream S;
    // Each embellishment record is three bytes here, and the single 0 after the second one ends
    // the list, not the LINE.
    S.Start().Line().Char('a', 3, 0x01).Bytes({6, 0, 2, 6, 0, 29, 0}).End().End();
    Add("two embellishments", S, nullptr, 0);
  }
  {
    TMTEFStream S;
    S.Start().Line().Mark("space").Char(0x2009, 24).End().End();
    Add("Unicode thin space as a native space", S, "unrecognized native space code", S.At("space") + 5);
  }
  {
    TMTEFStream S;
    S.Start().Line().Mark("pile").Bytes({4, 0, 2, 4}).End().End().End();
    Add("PILE without lines", S, "output PILE must contain at least one LINE", S.At("pile") + 4);
  }
  for (int Rows : {3, 4}) {
    TMTEFStream S;
    S.Start().Line().Bytes({5, 0, 1, 0, 1, Rows, 1});
    if (Rows == 3) S.Bytes({0x40, 0x50});  // 4 row entries fill one byte
    if (Rows == 4) S.Bytes({0x55, 0x40, 0x50});  // 5 entries: the second byte's low 6 bits stay zero
    // One column means one slot for each row, so the slot count follows Rows. The column partition
    // byte 0x50 has two entries in its upper half and zeros below.
    for (int Row = 0; Row < Rows; ++Row) S.CharSlot('a' + Row);
    S.End().End().End();
    Add(Rows == 3 ? "matrix of 3 rows" : "matrix of 4 rows", S, nullptr, 0);
  }
  return Cases;
}

TEST(MTEFValidator, HandMadeStreams) {
  // The expected refusals in this table are all invariant errors, the default kind of
  // ExpectRefused; resource limits are tested separately.
  for (const TStreamCase& Case : StreamCases()) {
    SCOPED_TRACE(Case.Name);
    if (Case.Rule == nullptr) {
      const auto Error = Refusal(Case.Stream.Data);
      EXPECT_FALSE(Error.has_value()) << Utf8(Error->Message());
    } else {
      ExpectRefused(Case.Stream.Data, Case.Rule, Case.Offset);
    }
  }
}

TEST(MTEFValidator, BudgetsAreResourceLimits) {
  const std::vector<uint8_t> Base = BaseStream().Data;
  TMathConversionLimits Limits = DefaultMathConversionLimits();

  // The budget is inclusive: one byte less than the stream is refused at offset 0, before any
  // record is reported, and the exact size passes.
  Limits.MaxMTEFBytes = static_cast<int32_t>(Base.size()) - 1;
  ExpectRefused(Base, "output byte budget exceeded", 0, meResourceLimit, Limits);
  Limits.MaxMTEFBytes = static_cast<int32_t>(Base.size());
  EXPECT_FALSE(Refusal(Base, Limits).has_value());

  Limits = DefaultMathConversionLimits();
  // A zero limit is a bad argument and not an exhausted budget, so the kind is meInvariant.
  Limits.MaxNodes = 0;
  ExpectRefused(Base, "invalid validator resource limits", 0, meInvariant, Limits);

  // Depth: the base stream nests at most four containers (LINE, PILE, LINE, TMPL ...);
  // MaxDepth 1 allows 20, so build a stream deeper than that.
  {
    TMTEFStream S;
    S.Start().Line();
    for (int I = 0; I < 12; ++I) S.Tmpl(13, 0).Line();
    S.Char('x', 3);
    for (int I = 0; I < 12; ++I) S.End().End();
    S.End().End();
    Limits = DefaultMathConversionLimits();
    // The same stream passes under the default limits, which proves that the later refusal comes
    // from the lowered limit and not from a malformed stream.
    EXPECT_FALSE(Refusal(S.Data, Limits).has_value());
    Limits.MaxDepth = 1;
    ExpectBudget(S.Data, "container depth budget exceeded", Limits);
  }
  {
    // 4096 + 8 records allowed for MaxNodes 1: a long line of characters exceeds it.
    TMTEFStream S;
    S.Start().Line();
    // The characters alone exceed the 4104 records allowed, so the exact count of the other
    // records does not matter.
    for (int I = 0; I < 4200; ++I) S.Char('x', 3);
    S.End().End();
    Limits = DefaultMathConversionLimits();
    EXPECT_FALSE(Refusal(S.Data, Limits).has_value());
    Limits.MaxNodes = 1;
    ExpectBudget(S.Data, "record budget exceeded", Limits);
  }
  {
    TMTEFStream S;
    S.Start().Line().Char('a', 3, 0x01);
    for (int I = 0; I < 3; ++I) S.Bytes({6, 0, 2});
    S.End().End().End();
    Limits = DefaultMathConversionLimits();
    Limits.MaxDepth = 3;
    EXPECT_FALSE(Refusal(S.Data, Limits).has_value());
    Limits.MaxDepth = 2;
    // The third embellishment starts 6 bytes before the end of the stream, so size minus 5 is just
    // after its tag: the budget is charged before its contents are read.
    ExpectRefused(S.Data, "embellishment budget exceeded", S.Data.size() - 5, meResourceLimit, Limits);
  }
  {
    TMTEFStream S;
    S.Start().Line().Mark("pile").Bytes({4, 0, 2, 4});
    for (int I = 0; I < 3; ++I) S.CharSlot('a');
    S.Mark("end").End().End().End();
    Limits = DefaultMathConversionLimits();
    Limits.MaxNodes = 2;
    ExpectRefused(S.Data, "pile row budget exceeded", S.At("end") - 8, meResourceLimit, Limits);
  }
  {
    TMTEFStream S;
    S.Start().Line().Bytes({17, 1}).Name(std::string(4097, 'a'));
    // Reading stops after the 4097th character, with the terminating zero still unread, which is
    // the last byte of the stream.
    ExpectRefused(S.Data, "definition name is too long", S.Data.size() - 1, meResourceLimit);
  }
  {
    TMTEFStream S;
    // The stream's own black definition and 4095 more fill the 4096 entries
    // (placeholder included) that one further definition may follow.
    S.Start().Line();
    for (int I = 0; I < 4095; ++I) S.BlackDef();
    S.Mark("last").BlackDef().End().End();
    // The whole ten-byte definition is read before it is counted, hence last + 10.
    ExpectRefused(S.Data, "definition budget exceeded", S.At("last") + 10, meResourceLimit);
  }
}

TEST(MTEFValidator, AtMost255LinesInOnePile) {
  for (int Lines : {255, 256}) {
    TMTEFStream S;
    S.Start().Line().Bytes({4, 0, 2, 4});
    // The mark is overwritten in each round and ends up at the last slot, the 256th in the refused
    // case.
    for (int I = 0; I < Lines; ++I) S.Mark("line").CharSlot('a');
    S.End().End().End();
    if (Lines == 255) {
      EXPECT_FALSE(Refusal(S.Data).has_value());
    } else {
      ExpectRefused(S.Data, "PILE holds more than 255 lines", S.At("line"));
    }
  }
}

}  // namespace
