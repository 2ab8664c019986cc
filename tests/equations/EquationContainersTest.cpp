// Finding MTEF in EPS, WMF and GIF equation graphics: tables of small files,
// each showing one outcome or one refusal of the container readers, and the
// writers' files found again byte for byte.
#include "equations/Zirvo.Core.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "equations/EquationFileWriters.h"
#include "tests/equations/EquationFilesTestSupport.h"

using namespace mtef_test;

namespace {

// The payload of many rows below. WmfComments cuts it at bytes 10 and 20, so it has to stay longer
// than 20 bytes.
const Bytes M = Formula("x+1", 1);
// Depends on M, which is defined above it in the same file and is therefore initialised first. It
// is the reason text of a successful inspection, so a row expecting it checks version and length
// together.
const std::string Found = "MTEF v5; bytes=" + std::to_string(M.size());

// Error is filled when the inspection threw, and the other fields then stay empty.
struct TOutcome {
  std::string Container, Extension, Reason, Error;
  Bytes MTEF;
};

TOutcome Inspect(const Bytes& Data) {
  TOutcome o;
  TMTInspection ins;
  // The inspection has to overwrite this text; a row would otherwise show it in place of its
  // reason.
  ins.Reason = "stale";
  try {
    InspectEquationFile(Data, ins);
  } catch (const EMTCoreError& e) {
    // Returns without copying ins, so no table relies on what an aborted inspection left in it.
    o.Error = e.Message();
    return o;
  }
  o.Container = ins.Container;
  o.Extension = ins.Extension;
  o.Reason = ins.Reason;
  o.MTEF = ins.MTEF;
  // Version repeats the first byte of the stream and is 0 without a stream. The check runs on each
  // inspection that does not throw, whichever table it comes from.
  EXPECT_EQ(ins.Version, ins.MTEF.empty() ? 0 : ins.MTEF[0]);
  return o;
}

// Either the error or the reason, for the tables.
std::string Outcome(const Bytes& Data) {
  const TOutcome o = Inspect(Data);
  // A row states one text, and this line decides its source: the exception text for a refused
  // file, the reason for a readable one, with or without MTEF.
  return o.Error.empty() ? o.Reason : o.Error;
}

// Folds three results into one text: an error message, found or not found. Value is assigned after
// a normal return alone, so the caller still sees its own start value after an error.
std::string Baseline(const Bytes& Data, const std::string& Kind, double& Value) {
  TMTBaseline b;
  // The reader has to replace this number: rows without a baseline expect 0 and not -99.
  b.Value = -99;
  try {
    ReadEquationBaseline(Data, Kind, b);
  } catch (const EMTCoreError& e) {
    return e.Message();
  }
  Value = b.Value;
  return b.Found ? "found" : "not found";
}

// Supplies the signature line, so that a row can begin with the comment under test.
Bytes Eps(const std::string& Body) { return TextBytes("%!PS-Adobe-3.0 EPSF-3.0\n" + Body); }

// Writes offset and length as given, without comparing them with PostScript, so a row can state
// wrong ones. The section itself lies at byte 30 + Gap.
Bytes DosEps(const Bytes& PostScript, uint32_t Offset, uint32_t Length, size_t Gap = 0) {
  Bytes out{0xC5, 0xD0, 0xD3, 0xC6};
  DWord(out, Offset);
  DWord(out, Length);
  // The magic and the two double words take 12 bytes; the rest of the 30-byte header is zero. With
  // Gap 10 the PostScript begins at byte 40, as the row with offset 40 states.
  out.resize(30 + Gap, 0);
  out.insert(out.end(), PostScript.begin(), PostScript.end());
  return out;
}

}  // namespace

// Sniffing looks at the first bytes and does not promise a readable file, as the last check shows.
// A signature cut short gives no kind: %!P and the three bytes 1, 0, 9 are not recognised.
TEST(EquationContainers, Sniff) {
  // Without the placeable key a WMF is known by type 1 or 2 followed by header size 9, both as
  // little-endian words. Type 3 or size 8 is not accepted.
  const struct {
    Bytes Data;
    const char* Kind;
  } cases[] = {
      {{0xC5, 0xD0, 0xD3, 0xC6}, "eps"},
      {TextBytes("%!PS"), "eps"},
      {TextBytes("%!P"), ""},
      {TextBytes("GIF87a"), "gif"},
      {TextBytes("GIF89a..."), "gif"},
      {TextBytes("GIF88a"), ""},
      {{0xD7, 0xCD, 0xC6, 0x9A}, "wmf"},
      {{1, 0, 9, 0}, "wmf"},
      {{2, 0, 9, 0}, "wmf"},
      {{3, 0, 9, 0}, ""},
      {{1, 0, 8, 0}, ""},
      {{1, 0, 9}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffEquationContainer(c.Data), c.Kind) << BytesText(c.Data);
  // Four bytes of the placeable key sniff as WMF but hold no container.
  EXPECT_EQ(Outcome({0xD7, 0xCD, 0xC6, 0x9A}), "Format is not EPS/WMF/GIF");
}

// These are the checks on MTEF itself, shared by the three containers: their tables expect the
// same messages when a well-formed container holds a damaged stream.
TEST(EquationContainers, MTEFHeaderCheck) {
  // In version 5 a key follows the first five bytes, closed by NUL, then an options byte and the
  // records. So {5, 1, 0, 6, 0, 'K', 0, 0} fails: one byte after the NUL cannot hold both options
  // and end record. Key bytes 31 and 127 lie outside printable ASCII and are refused. The rows for
  // versions 2 and 3 carry no key and are judged by their last byte.
  const struct {
    const char* Name;
    Bytes Data;
    const char* Error;
  } cases[] = {
      {"our writer's stream", M, ""},
      {"five bytes", {5, 1, 0, 6, 0}, "MTEF: empty or truncated formula data"},
      {"version 6", {6, 1, 0, 6, 0, 0}, "MTEF: unsupported or damaged header; version=6"},
      {"version 1", {1, 1, 0, 6, 0, 0}, "MTEF: unsupported or damaged header; version=1"},
      {"platform 2", {5, 2, 0, 6, 0, 'K', 0, 0, 0}, "MTEF: unsupported or damaged header; version=5"},
      {"product 2", {5, 1, 2, 6, 0, 'K', 0, 0, 0}, "MTEF: unsupported or damaged header; version=5"},
      {"empty key", {5, 1, 0, 6, 0, 0, 0, 0}, "MTEF: damaged application identifier"},
      {"key with byte 127", {5, 1, 0, 6, 0, 'K', 127, 0, 0, 0}, "MTEF: damaged application identifier"},
      {"key with byte 31", {5, 1, 0, 6, 0, 31, 0, 0, 0}, "MTEF: damaged application identifier"},
      {"key without NUL", {5, 1, 0, 6, 0, 'K', 'K', 'K'}, "MTEF: damaged application identifier"},
      {"NUL followed by one byte", {5, 1, 0, 6, 0, 'K', 0, 0}, "MTEF: damaged application identifier"},
      {"equation options 2", {5, 1, 0, 6, 0, 'K', 0, 2, 0}, "MTEF: invalid formula parameters"},
      {"last byte not END", {5, 1, 0, 6, 0, 'K', 0, 0, 10}, "MTEF: missing end record"},
      {"MTEF 3 of six bytes", {3, 0, 0, 0, 0, 0}, ""},
      {"MTEF 2 ending in 1", {2, 0, 0, 0, 0, 1}, "MTEF: missing end record"},
  };
  for (const auto& c : cases) {
    std::string error;
    TMTEFBlock block;
    try {
      // Throws on a refusal, so the three checks after it apply to accepted streams. Those have at
      // least six bytes, which makes reading Data[0] valid.
      CheckMTEFHeader(c.Data, block);
      EXPECT_TRUE(block.Found) << c.Name;
      EXPECT_EQ(block.Version, c.Data[0]) << c.Name;
      EXPECT_EQ(block.Data, c.Data) << c.Name;
    } catch (const EMTCoreError& e) {
      error = e.Message();
    }
    // An accepted row expects an empty text, so a missing refusal fails here as well as an
    // unexpected one.
    EXPECT_EQ(error, c.Error) << c.Name;
  }
}

// The reader finds a header line, joins the comment lines after it up to the delimiter, and
// compares the checksum before it looks at the MTEF. A row therefore needs a correct checksum to
// reach a message about the stream itself.
TEST(EquationContainers, EpsCommentBlock) {
  // Encoding M once gives a text and checksum that the rows can put behind headers of their own
  // making.
  const TEpsEncoded e = EpsEncode(M);
  const std::string d = e.Data, sum = e.Checksum;
  // Two pieces for the rows that spread the text over several lines; read together they must give
  // M again.
  const std::string half1 = d.substr(0, d.size() / 2), half2 = d.substr(d.size() / 2);
  // The first number in the long header is how many characters to drop at the start of each data
  // line, the % included: 2 removes %Q. The second is one more than the number dropped at the end:
  // 1 drops none and 3 drops ZZ. Zero is refused for both. The next field ends in the last two
  // alphabet characters, which must be new and different, so aa and ## fail.
  const struct {
    const char* Name;
    Bytes Data;
    std::string Expected;
  } cases[] = {
      {"our writer", WriteEquationEps(M, {}), Found},
      {"short form header", Eps("%MTEF 5!\n%" + d + "!" + sum + "!\n"), Found},
      {"spaces around the MathType header", Eps("%  MathType#MTEF#1#1#+-  \n%" + d + "#" + sum + "#\n"), Found},
      {"lead 2 and tail field 1", Eps("%MathType!MTEF!2!1!+-\n%Q" + half1 + "\n%Q" + half2 + "!" + sum + "!\n"),
       Found},
      {"tail field 3 drops two characters", Eps("%MathType!MTEF!1!3!+-\n%" + d + "!" + sum + "!ZZ\n"), Found},
      {"CR LF and CR line breaks", Eps("%MathType!MTEF!1!1!+-\r\n%" + half1 + "\r%" + half2 + "!" + sum + "!\r\n"),
       Found},
      {"checksum in upper case", Eps("%MTEF 5!\n%" + d + "!" + [&] {
         std::string s = sum;
         // toupper accepts unsigned char values or EOF, so a char has to be cast before it is
         // passed.
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }() + "!\n"),
       Found},
      {"checksum on a line of its own", Eps("%MTEF 5!\n%" + d + "\n%!" + sum + "!\n"), Found},
      {"the first header decides: a damaged block first",
       Eps("%MTEF 5!\n%" + d + "!0!\n%MTEF 5!\n%" + d + "!" + sum + "!\n"), "MTEF EPS: checksum mismatch"},
      {"the first header decides: a good block first",
       Eps("%MTEF 5!\n%" + d + "!" + sum + "!\n%MTEF 5!\n%x!0!\n"), Found},
      {"no header line", Eps("%%BoundingBox: 0 0 1 1\n"), "MTEF block not found in EPS"},
      {"alphabet ends in aa", Eps("%MathType!MTEF!1!1!aa\n%" + d + "!" + sum + "!\n"),
       "MTEF EPS: damaged text block header"},
      {"alphabet ends in the same character twice", Eps("%MathType!MTEF!1!1!##\n%" + d + "!" + sum + "!\n"),
       "MTEF EPS: damaged text block header"},
      {"lead 0", Eps("%MathType!MTEF!0!1!+-\n%" + d + "!" + sum + "!\n"), "MTEF EPS: damaged text block header"},
      {"tail field 0", Eps("%MathType!MTEF!1!0!+-\n%" + d + "!" + sum + "!\n"), "MTEF EPS: damaged text block header"},
      {"lead beyond every integer", Eps("%MathType!MTEF!99999999999999999999!1!+-\n%x!0!\n"),
       "MTEF EPS: damaged text block header"},
      {"data line without %", Eps("%MTEF 5!\n" + d + "!" + sum + "!\n"), "MTEF EPS: truncated comment"},
      {"empty data line", Eps("%MTEF 5!\n%" + half1 + "\n\n%" + half2 + "!" + sum + "!\n"),
       "MTEF EPS: truncated comment"},
      {"data line shorter than lead and tail", Eps("%MathType!MTEF!3!1!+-\n%Q\n"), "MTEF EPS: truncated comment"},
      {"empty checksum", Eps("%MTEF 5!\n%" + d + "!!\n"), "MTEF EPS: missing checksum"},
      {"checksum not closed", Eps("%MTEF 5!\n%" + d + "!" + sum + "\n"), "MTEF EPS: missing checksum"},
      {"checksum of five digits", Eps("%MTEF 5!\n%" + d + "!12345!\n"), "MTEF EPS: missing checksum"},
      {"checksum not hexadecimal", Eps("%MTEF 5!\n%" + d + "!12g!\n"), "MTEF EPS: missing checksum"},
      {"no closing delimiter before the end", Eps("%MTEF 5!\n%" + d + "\n%"), "MTEF EPS: incomplete data block"},
      {"five characters", Eps("%MTEF 5!\n%abcde!0!\n"), "MTEF EPS: invalid encoded data length"},
      {"no characters", Eps("%MTEF 5!\n%!0!\n"), "MTEF EPS: invalid encoded data length"},
      {"character outside the alphabet", Eps("%MTEF 5!\n%ab*d!0!\n"), "MTEF EPS: invalid data character at position 2"},
      {"wrong checksum", Eps("%MTEF 5!\n%" + d + "!" + (sum == "1" ? "2" : "1") + "!\n"), "MTEF EPS: checksum mismatch"},
      {"six characters with spare bits set", Eps("%MTEF 5!\n%aaaaae!0!\n"), "MTEF EPS: checksum mismatch"},
      {"six characters decode to four bytes", Eps("%MTEF 5!\n%aaaaad!c0!\n"), "MTEF: empty or truncated formula data"},
      {"decoded data fail the MTEF header check", Eps("%MTEF 5!\n%bbbbbbbb!aa!\n"),
       "MTEF: unsupported or damaged header; version=65"},
  };
  // The short rows can be worked by hand: a is 0, b is 1, and the first character gives the low
  // six bits. bbbbbbbb decodes to 0x41, 0x10, 0x04 twice; the sum is 0xAA, hence !aa!, and 0x41 is
  // the version 65 in the message. In six characters the last one uses two of its bits: d (3)
  // makes the fourth byte 0xC0, while e (4) sets a spare bit, which is reported as a checksum
  // mismatch.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.Data), c.Expected) << c.Name;
}

// The section named by the binary header has to lie within the data, start behind the 30 header
// bytes and begin with %!PS.
TEST(EquationContainers, DosEpsHeader) {
  const Bytes ps = WriteEquationEps(M, {});
  // The true section length. Stating n + 1 at offset 30 asks for one byte more than the n + 30
  // bytes in the file.
  const uint32_t n = static_cast<uint32_t>(ps.size());
  TEpsEquationOptions dos;
  dos.DosHeader = true;
  // Offset 20 with length 10 names bytes that exist but belong to the header, so that row is
  // refused for its offset and not as a truncated block. The 29-byte row fails earlier, when the
  // header itself is read.
  const struct {
    const char* Name;
    Bytes Data;
    std::string Expected;
  } cases[] = {
      {"our writer", WriteEquationEps(M, dos), Found},
      {"section after a gap", DosEps(ps, 40, n, 10), Found},
      {"header of 29 bytes", Bytes{0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0},
       "MTEF: truncated block; offset=0; bytes=30; file=29"},
      {"section beyond the data", DosEps(ps, 30, n + 1), "MTEF: truncated block; offset=30; bytes=" +
                                                             std::to_string(n + 1) + "; file=" + std::to_string(n + 30)},
      {"offset below 30 naming bytes that exist", DosEps(ps, 20, 10), "MTEF EPS: invalid PostScript offset"},
      {"section without %!PS", DosEps(TextBytes("%%PS-junk"), 30, 9), "MTEF EPS: missing PostScript signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.Data), c.Expected) << c.Name;
}

// MTEF sits in escape comments, either whole behind MathTypeUU or cut into AppsMFCC parts. The
// reader walks the records, checks their sizes and collects parts until the stated total is
// reached. Many rows change one stated number or one record and expect the message for it.
TEST(EquationContainers, WmfComments) {
  const uint32_t n = static_cast<uint32_t>(M.size());
  // Three parts of 10, 10 and n - 20 bytes. An AppsMFCC comment states the total first and the
  // length of its own part second, so the rows pass n with each part.
  const Bytes a(M.begin(), M.begin() + 10), b(M.begin() + 10, M.begin() + 20), c(M.begin() + 20, M.end());
  // A signature with the /MTEF mark. A comment carrying it must hold valid MTEF, or the header
  // error is raised; the tolerant form without the mark drops the same bytes as no block.
  const std::string ds = "Design Science, Inc./MTEF";
  const Bytes apps = WmfComment(AppsMFCC(n, n, ds, M));
  const Bytes bigComment = [&] {
    // Sized so that the comment is one byte over 32,766. The fixed fields take 18 bytes (name 8,
    // word 2, two double words 8), the signature 25 and its NUL 1, which leaves 32,722; the added
    // 1 makes it 32,723.
    Bytes part(32766 - 18 - ds.size() - 1 + 1, 0);
    // Total and part length are stated correctly, so the size of the comment is what gets refused.
    return WmfComment(AppsMFCC(static_cast<uint32_t>(part.size()), static_cast<uint32_t>(part.size()), ds, part));
  }();
  TWmfEquationOptions single;
  // This form keeps the stream in a single comment; WritersRoundTrip shows that the writer refuses
  // longer streams in it.
  single.Form = wfMathTypeUU;
  TWmfEquationOptions bare;
  // Without the placeable header the file begins directly with the metafile header.
  bare.Placeable = false;
  // The metafile header has nine words, so the first record begins at byte 18, the offset in the
  // messages. A record needs at least three words: one of two words is refused, and so is a stated
  // metafile length of 11 words, which leaves 4 bytes after the header. The end record has exactly
  // three words, must come last and must not leave a sequence open.
  const struct {
    const char* Name;
    Bytes Data;
    std::string Expected;
  } cases[] = {
      {"our writer, AppsMFCC", WriteEquationWmf(M, {}), Found},
      {"our writer, MathTypeUU", WriteEquationWmf(M, single), Found},
      {"our writer, no placeable header", WriteEquationWmf(M, bare), Found},
      {"version 0x0100", Wmf(Cat({apps, WmfEnd}), false, 1, 0x0100), Found},
      {"type 2 behind a placeable header", Wmf(Cat({apps, WmfEnd}), true, 2), Found},
      {"no comments", Wmf(WmfEnd), "MTEF block not found in WMF"},
      {"type 3", Wmf(Cat({apps, WmfEnd}), false, 3), "Format is not EPS/WMF/GIF"},
      {"version 0x0200", Wmf(Cat({apps, WmfEnd}), false, 1, 0x0200), "MTEF block not found in WMF"},
      {"placeable key with a short metafile", Cat({{0xD7, 0xCD, 0xC6, 0x9A}, Bytes(50, 0)}), "Format is not EPS/WMF/GIF"},
      {"metafile longer than the data", Wmf(WmfEnd, false, 1, 0x0300, 100), "MTEF WMF: invalid metafile length"},
      {"metafile shorter than its header", Wmf(WmfEnd, false, 1, 0x0300, 8), "MTEF WMF: invalid metafile length"},
      {"record of 4 bytes", Wmf(Cat({WmfRecord(0x0107, {}, 2), WmfEnd})), "MTEF WMF: damaged record at offset 18"},
      {"record past the end", Wmf(Cat({WmfRecord(0x0107, {0, 0}, 40), WmfEnd})), "MTEF WMF: damaged record at offset 18"},
      {"half a record at the end", Cat({Wmf(Cat({WmfEnd}), false, 1, 0x0300, 11), {}}),
       "MTEF WMF: damaged record at offset 18"},
      {"no end record", Wmf(WmfRecord(0x0107, {0, 0})), "MTEF WMF: missing metafile end record"},
      {"end record of 8 bytes", Wmf(WmfRecord(0, {0, 0})), "MTEF WMF: invalid end record"},
      {"records after the end record", Wmf(Cat({WmfEnd, WmfRecord(0x0107, {0, 0})})), "MTEF WMF: invalid end record"},
      {"open sequence at the end", Wmf(Cat({WmfComment(AppsMFCC(n, 10, ds, a)), WmfEnd})),
       "MTEF WMF: incomplete block sequence"},
      {"META_ESCAPE of 8 bytes", Wmf(Cat({WmfRecord(0x0626, {15, 0}), WmfEnd})), "MTEF WMF: truncated META_ESCAPE"},
      {"other escape functions skipped", Wmf(Cat({WmfRecord(0x0626, {16, 0, 0xFF, 0xFF}), apps, WmfEnd})), Found},
      {"comment count past the record", Wmf(Cat({WmfComment(TextBytes("MathType"), 20), WmfEnd})),
       "MTEF WMF: invalid comment length"},
      {"MathTypeUU stating a wrong length", Wmf(Cat({WmfComment(MathTypeUU(M, n + 1)), WmfEnd})),
       "MTEF WMF: invalid legacy MathType block length"},
      {"MathTypeUU with MTEF version 6 is no block", Wmf(Cat({WmfComment(MathTypeUU({6, 1, 0, 0, 0, 0})), WmfEnd})),
       "MTEF block not found in WMF"},
      {"MathTypeUU holding damaged MTEF", Wmf(Cat({WmfComment(MathTypeUU({5, 1, 0, 6, 0, 'K', 0, 0, 9})), WmfEnd})),
       "MTEF: missing end record"},
      {"AppsMFCC of 18 bytes", Wmf(Cat({WmfComment(Cat({TextBytes("AppsMFCC"), {1, 0}, Bytes(8, 0)})), WmfEnd})),
       "MTEF: truncated block; offset=0; bytes=19; file=18"},
      {"AppsMFCC without signature end",
       Wmf(Cat({WmfComment(Cat({TextBytes("AppsMFCC"), {1, 0}, Bytes(8, 1), TextBytes("Design")})), WmfEnd})),
       "MTEF WMF: missing AppsMFCC signature"},
      {"AppsMFCC word 2 is ignored", Wmf(Cat({WmfComment(Cat({TextBytes("AppsMFCC"), {2, 0}})), WmfEnd})),
       "MTEF block not found in WMF"},
      {"three parts", Wmf(Cat({WmfComment(AppsMFCC(n, 10, ds, a)), WmfRecord(0x0107, {0, 0}),
                               WmfComment(AppsMFCC(n, 10, ds, b)), WmfComment(AppsMFCC(n, n - 20, ds, c)), WmfEnd})),
       Found},
      {"producer with a version after /MTEF",
       Wmf(Cat({WmfComment(AppsMFCC(n, 10, "Design Science/MTEF/6.9", a)),
                WmfComment(AppsMFCC(n, n - 10, "Design Science/MTEF/7.0", Bytes(M.begin() + 10, M.end()))),
                WmfEnd})),
       Found},
      {"another producer's comment interrupts",
       Wmf(Cat({WmfComment(AppsMFCC(n, 10, ds, a)), WmfComment(AppsMFCC(n, 10, "Other/MTEF", b)), WmfEnd})),
       "MTEF WMF: interrupted AppsMFCC sequence"},
      {"another producer alone is ignored", Wmf(Cat({WmfComment(AppsMFCC(n, n, "Other/MTEF", M)), WmfEnd})),
       "MTEF block not found in WMF"},
      {"tolerant producer", Wmf(Cat({WmfComment(AppsMFCC(n, n, "Design Science, Inc.", M)), WmfEnd})), Found},
      {"tolerant producer drops a non-MTEF block",
       Wmf(Cat({WmfComment(AppsMFCC(6, 6, "Design Science, Inc.", {9, 9, 9, 9, 9, 9})), WmfEnd})),
       "MTEF block not found in WMF"},
      {"strict producer keeps the header error",
       Wmf(Cat({WmfComment(AppsMFCC(6, 6, ds, {9, 9, 9, 9, 9, 9})), WmfEnd})),
       "MTEF: unsupported or damaged header; version=9"},
      {"comment longer than 32,766 bytes", Wmf(Cat({bigComment, WmfEnd})), "MTEF WMF: invalid AppsMFCC length"},
      {"part shorter than stated", Wmf(Cat({WmfComment(AppsMFCC(n, n + 1, ds, M)), WmfEnd})),
       "MTEF WMF: invalid AppsMFCC length"},
      {"total 0", Wmf(Cat({WmfComment(AppsMFCC(0, n, ds, M)), WmfEnd})), "MTEF WMF: invalid AppsMFCC length"},
      {"part longer than the total", Wmf(Cat({WmfComment(AppsMFCC(n - 1, n, ds, M)), WmfEnd})),
       "MTEF WMF: invalid AppsMFCC length"},
      {"total larger than the metafile", Wmf(Cat({WmfComment(AppsMFCC(0xFFFFFFF0u, 10, ds, a)), WmfEnd})),
       "MTEF WMF: invalid AppsMFCC length"},
      {"parts stating different totals",
       Wmf(Cat({WmfComment(AppsMFCC(n, 10, ds, a)), WmfComment(AppsMFCC(n + 1, 10, ds, b)), WmfEnd})),
       "MTEF WMF: inconsistent AppsMFCC blocks"},
      {"parts carrying past the total",
       Wmf(Cat({WmfComment(AppsMFCC(15, 10, ds, a)), WmfComment(AppsMFCC(15, 10, ds, b)), WmfEnd})),
       "MTEF WMF: inconsistent AppsMFCC blocks"},
  };
  // Other records may stand between the parts of a sequence, but another producer's comment
  // interrupts it. Parts must agree on the total and may not pass it: two parts of 10 bytes
  // against a total of 15 make 20 and are refused. The version behind /MTEF may change from part
  // to part.
  for (const auto& k : cases) EXPECT_EQ(Outcome(k.Data), k.Expected) << k.Name;

  // A later block replaces an earlier one.
  const Bytes other = Formula("y", 0);
  // Both blocks are complete and valid and use different comment forms, so the result depends on
  // their order alone.
  const TOutcome twice = Inspect(Wmf(Cat({apps, WmfComment(MathTypeUU(other)), WmfEnd})));
  EXPECT_EQ(twice.MTEF, other);
}

// The reader walks the file block by block up to the trailer, so damage behind the equation is
// noticed too: a good MathType001 block does not help a file whose trailer is missing.
TEST(EquationContainers, GifExtensions) {
  const Bytes other = Formula("y", 0);
  // The GIF87a row replaces the first six of these 13 bytes and keeps the seven of the screen
  // descriptor.
  const Bytes head = GifHead();
  TGifEquationOptions pic;
  pic.Width = 3;
  pic.Height = 2;
  // Width times height values, 3 * 2 = 6, each a colour index of 0 or 1.
  pic.Pixels = {0, 1, 1, 0, 1, 0};
  // The low three bits of the colour flags give the table size, 3 * 2^(bits + 1) bytes. 0x81 means
  // 12 bytes to skip, 0x80 in the image means the six bytes 1 to 6, and 0x87 promises 768 bytes
  // that its row does not have. The unknown block is reported at offset 13, right behind the
  // header.
  const struct {
    const char* Name;
    Bytes Data;
    std::string Expected;
  } cases[] = {
      {"our writer", WriteEquationGif(M, {}), Found},
      {"our writer with a picture", WriteEquationGif(M, pic), Found},
      {"image with a local colour table", Cat({GifHead(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6},
                                               {2, 2, 0x44, 0x01, 0}, GifApp("MathType001", M), GifTrailer}),
       Found},
      {"global colour table skipped", Cat({GifHead(0x81), GifApp("MathType001", M), GifImage, GifTrailer}), Found},
      {"GIF87a", Cat({TextBytes("GIF87a"), Bytes(head.begin() + 6, head.end()), GifApp("MathType001", M),
                      GifTrailer}),
       Found},
      {"other extensions skipped", Cat({GifHead(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, GifApp("NETSCAPE2.0", {1, 0, 0}),
                                        GifApp("MathType001", M), GifTrailer}),
       Found},
      {"identifier of 10 bytes ignored", Cat({GifHead(), GifApp("MathType00", M), GifTrailer}),
       "MTEF block not found in GIF"},
      {"no extension", Cat({GifHead(), GifImage, GifTrailer}), "MTEF block not found in GIF"},
      {"twelve bytes", Cat({TextBytes("GIF89a"), Bytes(6, 0)}), "MTEF: truncated block; offset=0; bytes=13; file=12"},
      {"unknown block", Cat({GifHead(), {0x99}}), "MTEF GIF: damaged file structure at offset 13"},
      {"no trailer", Cat({GifHead(), GifApp("MathType001", M)}), "MTEF GIF: missing end of file"},
      {"colour table past the end", Cat({TextBytes("GIF89a"), {1, 0, 1, 0, 0x87, 0, 0}}),
       "MTEF GIF: missing end of file"},
      {"sub-block past the end", Cat({GifHead(), {0x21, 0xFF, 11}, TextBytes("MathType001"), {200, 1, 2}}),
       "MTEF GIF: missing end of file"},
      {"damaged MTEF", Cat({GifHead(), GifApp("MathType001", {5, 1, 0, 6, 0, 'K', 0, 0, 9}), GifTrailer}),
       "MTEF: missing end record"},
      {"short MathType002 ignored without baseline mode",
       Cat({GifHead(), GifApp("MathType002", {1, 2}), GifApp("MathType001", M), GifTrailer}), Found},
  };
  // MathType002 carries the baseline. The inspection passes over it, so two bytes of it do no harm
  // here, while in Baselines one of five bytes is an error.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.Data), c.Expected) << c.Name;

  // Repeated extensions behave like repeated WMF comments: the later stream replaces the earlier
  // one.
  const TOutcome twice =
      Inspect(Cat({GifHead(), GifApp("MathType001", M), GifApp("MathType001", other), GifImage, GifTrailer}));
  EXPECT_EQ(twice.MTEF, other);
}

// In WMF and GIF the first baseline counts, contrary to MTEF blocks, where the last one does.
// Asking for a baseline does not switch off the other checks: damaged MTEF behind a WMF baseline
// still raises its error.
TEST(EquationContainers, Baselines) {
  TEpsEquationOptions eps;
  // 3.25 and the WMF value 4.5 are exact in binary, and 4.5 is also a whole number of sixteenths,
  // so the table can compare them for equality.
  eps.BaselinePt = 3.25;
  TWmfEquationOptions wmf;
  wmf.BaselinePt = 4.5;
  TGifEquationOptions gif;
  gif.Baseline = 17;
  // Also placed behind a DOS header with its true length, once at the valid offset 30 and once
  // with offset 10, which lies inside the header.
  const Bytes epsBase = Eps("%%Baseline: 7\n");
  const uint32_t epsLength = static_cast<uint32_t>(epsBase.size());
  const Bytes ds = WmfComment(Cat({TextBytes("MathType"), {0, 0, 0x48, 0}}));  // 72 / 16 = 4.5
  // 0x10 is 16 sixteenths, or 1. The row with both comments expects 4.5, so a reader that took the
  // later one would fail.
  const Bytes ds2 = WmfComment(Cat({TextBytes("MathType"), {0, 0, 0x10, 0}}));
  // The EPS number may have a sign, a point at either end and an exponent: +1.5e1 is 15 and -2. is
  // -2. Text before the comment on its line, a letter behind the number, or a value beyond double
  // such as 1e999 means not found and raises no error. A kind without a reader, such as png, gives
  // the same answer.
  const struct {
    const char* Name;
    Bytes Data;
    const char* Kind;
    std::string Expected;
    double Value;
  } cases[] = {
      {"EPS writer", WriteEquationEps(M, eps), "eps", "found", 3.25},
      {"EPS signed exponent", Eps("%%Baseline: +1.5e1\n"), "eps", "found", 15},
      {"EPS leading point", Eps("  %%Baseline:\t.5 \n"), "eps", "found", 0.5},
      {"EPS negative", Eps("%%Baseline: -2.\n"), "eps", "found", -2},
      {"EPS not at a line start", Eps("x %%Baseline: 2\n"), "eps", "not found", 0},
      {"EPS followed by a letter", Eps("%%Baseline: 2pt\n"), "eps", "not found", 0},
      {"EPS overflowing number", Eps("%%Baseline: 1e999\n"), "eps", "not found", 0},
      {"EPS behind a DOS header", DosEps(epsBase, 30, epsLength), "eps", "found", 7},
      {"EPS damaged DOS header", DosEps(epsBase, 10, epsLength), "eps", "MTEF EPS: invalid PostScript offset", 0},
      {"WMF writer", WriteEquationWmf(M, wmf), "wmf", "found", 4.5},
      {"WMF first baseline comment", Wmf(Cat({ds, ds2, WmfEnd})), "wmf", "found", 4.5},
      {"WMF without baseline", Wmf(WmfEnd), "wmf", "not found", 0},
      {"WMF blocks are checked on the way",
       Wmf(Cat({ds, WmfComment(MathTypeUU({5, 1, 0, 6, 0, 'K', 0, 0, 9})), WmfEnd})), "wmf", "MTEF: missing end record",
       0},
      {"WMF short baseline comment is no baseline", Wmf(Cat({WmfComment(Cat({TextBytes("MathType"), {0, 0, 9}})), WmfEnd})),
       "wmf", "not found", 0},
      {"GIF writer", WriteEquationGif(M, gif), "gif", "found", 17},
      {"GIF first MathType002", Cat({GifHead(), GifApp("MathType002", {5, 0, 0, 0, 0, 0}),
                                     GifApp("MathType002", {9, 0, 0, 0, 0, 0}), GifTrailer}),
       "gif", "found", 5},
      {"GIF MathType002 of five bytes", Cat({GifHead(), GifApp("MathType002", {5, 0, 0, 0, 0}), GifTrailer}), "gif",
       "MTEF: truncated block; offset=0; bytes=6; file=5", 0},
      {"unknown kind", WriteEquationGif(M, gif), "png", "not found", 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(Baseline(c.Data, c.Kind, value), c.Expected) << c.Name;
    // After an error value is still -1 and says nothing, so it is compared for the other two
    // results, where not found means 0.
    if (c.Expected == "found" || c.Expected == "not found") {
      EXPECT_EQ(value, c.Value) << c.Name;
    }
  }
}

// Any MTEF written into each container with a baseline is found again byte
// for byte, across the lengths where the encodings and comments split.
TEST(EquationContainers, WritersRoundTrip) {
  // Behind the signature used above, a full AppsMFCC comment carries 32,722 bytes, and two carry
  // 65,444; the list has the lengths on both sides of each. Runs of three consecutive lengths also
  // cover the three remainders of the EPS text, which turns three bytes into four characters.
  const size_t lengths[] = {20,    21,    22,    32721, 32722, 32723, 32766, 32767, 32768,
                            65444, 65445, 65446, 65523, 65524, 65525, 100000, 100001, 100002};
  for (const size_t n : lengths) {
    const Bytes m = Sized(n, static_cast<uint8_t>(n));
    // A wrong length would miss the boundaries, so the test ends here.
    ASSERT_EQ(m.size(), n);
    // 0 and 1 are EPS without and with a DOS header. 2 to 4 are WMF: AppsMFCC, the same without a
    // placeable header, and MathTypeUU. 5 is GIF.
    for (int kind = 0; kind < 6; ++kind) {
      Bytes file;
      std::string ext;
      double expected = 0;
      if (kind <= 1) {
        TEpsEquationOptions o;
        // Quarters are exact in binary, so the value must come back without a rounding error: n =
        // 20 gives 2.75 + 6 = 8.75.
        o.BaselinePt = 2.75 + static_cast<double>(n % 7);
        o.DosHeader = kind == 1;
        // Drawing code in the file must not disturb the search for the comment block or the
        // baseline.
        o.Drawing = "0 0 moveto\n";
        file = WriteEquationEps(m, o);
        ext = "eps";
        expected = o.BaselinePt;
      } else if (kind <= 4) {
        TWmfEquationOptions o;
        // 1.0625 is 17 sixteenths, so each multiple fits the WMF unit exactly: n = 20 gives 9 *
        // 1.0625 = 9.5625, or 153 sixteenths. For n = 22 the baseline is 0, which must still be
        // reported as found.
        o.BaselinePt = 1.0625 * static_cast<double>(n % 11);
        o.Placeable = kind != 3;
        o.Form = kind == 4 ? wfMathTypeUU : wfAppsMFCC;
        // Above the limit of a single comment the writer has to refuse. No file exists to be read
        // back then, so the loop goes on to the next kind.
        if (o.Form == wfMathTypeUU && n > static_cast<size_t>(WmfMaxSingleBlockMTEF)) {
          EXPECT_THROW(WriteEquationWmf(m, o), EArgumentException) << n;
          continue;
        }
        file = WriteEquationWmf(m, o);
        ext = "wmf";
        expected = o.BaselinePt;
      } else {
        TGifEquationOptions o;
        // The field has 16 bits, so larger lengths wrap: 100,000 becomes 34,464.
        o.Baseline = static_cast<uint16_t>(n % 65536);
        file = WriteEquationGif(m, o);
        ext = "gif";
        expected = o.Baseline;
      }
      // Three views of the file have to agree: the sniffed kind, the extension from the inspection
      // and the writer that made it.
      EXPECT_EQ(SniffEquationContainer(file), ext) << n << " " << kind;
      const TOutcome o = Inspect(file);
      // Ends the test on a refused file, whose extension and stream would be empty in the checks
      // below.
      ASSERT_EQ(o.Error, "") << n << " " << kind;
      EXPECT_EQ(o.Extension, ext) << n << " " << kind;
      EXPECT_TRUE(o.MTEF == m) << n << " " << kind;
      double value = -1;
      EXPECT_EQ(Baseline(file, ext, value), "found") << n << " " << kind;
      EXPECT_EQ(value, expected) << n << " " << kind;
    }
  }
}

// A value that the file format has no room for must end in EArgumentException and not in a file
// that reads back differently.
TEST(EquationContainers, WritersRefuseWhatTheFileCannotCarry) {
  TWmfEquationOptions wmf;
  wmf.BaselinePt = -1;
  EXPECT_THROW(WriteEquationWmf(M, wmf), EArgumentException);
  // The WMF baseline is a 16-bit count of sixteenths: 4096 * 16 = 65,536 is one more than it can
  // hold. The -1 above has no form in an unsigned field.
  wmf.BaselinePt = 4096;
  EXPECT_THROW(WriteEquationWmf(M, wmf), EArgumentException);
  // The options are the defaults, so the empty stream is the reason for this refusal.
  EXPECT_THROW(WriteEquationWmf({}, {}), EArgumentException);
  TEpsEquationOptions eps;
  // NaN is false in every ordered comparison, so a test for too small or too large does not catch
  // it.
  eps.BaselinePt = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(WriteEquationEps(M, eps), EArgumentException);
  TGifEquationOptions gif;
  // Both values are valid colours, but their count does not match the default width and height.
  gif.Pixels = {0, 1};
  EXPECT_THROW(WriteEquationGif(M, gif), EArgumentException);
  // A single value, but 2 lies outside the two colours 0 and 1 that the picture in GifExtensions
  // uses.
  gif.Pixels = {2};
  EXPECT_THROW(WriteEquationGif(M, gif), EArgumentException);
}
