// The math engine's decoding side, which needs neither the SDK nor the
// worker: naming an IDML equation by its container, decoding files and bytes,
// and cancellation passing through.
#include <gtest/gtest.h>

#include "equations/EquationFileWriters.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantXml.h"
#include "mathconv/LatexMTEF.h"
#include "tests/support/TestSupport.h"

namespace {

// One conversion supplies both results: the MTEF bytes are returned and the canonical LaTeX goes
// out through Canonical. A test can then compare decoded text with what was really encoded, not
// with its own spelling of the formula.
std::vector<uint8_t> MTEFOf(const std::string& Latex, std::string& Canonical) {
  TLatexMTEFConverter converter;
  const TMathConversionResult r = converter.LatexToMTEFEx(Utf8ToUtf16(Latex), mcBestEffort);
  Canonical = Utf16ToUtf8(r.CanonicalLatex);
  return r.MTEF;
}

// Text may stand anywhere in a line. The comparison yields 0 or 1, so a line that holds Text twice
// still counts once.
int Lines(const TStrings& Log, const std::string& Text) {
  int n = 0;
  for (const std::string& l : Log.Lines()) n += l.find(Text) != std::string::npos;
  return n;
}

// A log whose Add raises the stop for the lines that begin with Prefix.
class TStoppingLog : public TStrings {
 public:
  explicit TStoppingLog(std::string Prefix) : FPrefix(std::move(Prefix)) {}
  int Add(const std::string& S) override {
    // Searching backwards from position 0 can match only at the start of S. The throw comes before
    // the base class stores the line, so the line that stops the work is not in the log
    // afterwards.
    if (S.rfind(FPrefix, 0) == 0) throw EOvrantCancelled("stopped");
    return TStrings::Add(S);
  }

 private:
  std::string FPrefix;
};

}  // namespace

TEST(MathEngineDecode, IdmlEquationNamesFollowTheContainerFound) {
  std::string canonical;
  const std::vector<uint8_t> gif = WriteEquationGif(MTEFOf("x^2", canonical), {});
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    std::string Hint, Leaf, Result;
    bool Logged;
  };
  // "eq.wmf" keeps its stem and takes the found container's extension, giving "eq.gif", while
  // "eq.GIF" already fits when case is ignored and stays as written. Without a hint, a leaf counts
  // only if its extension fits. Bytes with no container leave the hint unchanged.
  const Case cases[] = {
      {"hint of another kind", gif, "eq.wmf", "pic.wmf", "eq.gif", true},
      {"hint of the same kind", gif, "eq.GIF", "", "eq.GIF", false},
      {"no hint, leaf of the kind", gif, "", "pic.gif", "pic.gif", true},
      {"no hint, leaf of another kind", gif, "", "pic.wmf", "", false},
      {"neither", gif, "", "", "embedded.gif", true},
      {"no container", {1, 2, 3, 4}, "a.eps", "", "a.eps", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStrings log;
    // The engine's format is eps while the container found is GIF, so a name derived from the
    // engine's format would fail these cases.
    TOvrantMath math("eps", "", &log, false);
    EXPECT_EQ(math.ResolveIdmlEquation(c.Data, c.Hint, c.Leaf), c.Result);
    // The warning quotes the leaf, not the hint: the first case looks for "pic.wmf" although the
    // result is "eq.gif". Cases with Logged false require that the line is absent.
    EXPECT_EQ(Lines(log, "WARN | MathType | IDML name \"" + c.Leaf + "\" | MTEF container: gif"), c.Logged ? 1 : 0);
  }
}

TEST(MathEngineDecode, FilesDecodeToWrappedCanonicalLatexAndBadOnesFailWithAWarning) {
  lumovar::test::TempDir dir;
  std::string canonical;
  const std::vector<uint8_t> mtef = MTEFOf("\\frac{1}{2}", canonical);
  lumovar::test::WriteAllBytes(dir / "eq.wmf", WriteEquationWmf(mtef, {}));
  // The file name and the engine below both say wmf, but the bytes are EPS, which sets up the
  // container mismatch tested further down.
  lumovar::test::WriteAllBytes(dir / "eps-as.wmf", WriteEquationEps(mtef, {}));
  lumovar::test::WriteAllBytes(dir / "empty.gif", {});
  TStrings log;
  TOvrantMath math("wmf", "", &log, false);
  std::string latex;
  ASSERT_TRUE(math.Decode((dir / "eq.wmf").string(), latex));
  EXPECT_EQ(latex, "\\[" + canonical + "\\]");
  EXPECT_EQ(Lines(log, "OK | MathType decode | " + (dir / "eq.wmf").string() + " | characters="), 1);

  struct Case {
    const char* Name;
    std::string File, Warning;
  };
  const Case cases[] = {
      {"empty file", "empty.gif", "WARN | MathType read | " + (dir / "empty.gif").string() +
                                      " | Empty or oversized equation"},
      {"missing file", "none.gif", "WARN | MathType read | " + (dir / "none.gif").string() + " | "},
      {"container of another kind", "eps-as.wmf",
       "WARN | MathType decode | " + (dir / "eps-as.wmf").string() + " | Unexpected MathType container: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The stale text shows that a failed Decode clears its output and does not merely leave it
    // alone.
    latex = "stale";
    EXPECT_FALSE(math.Decode((dir / c.File).string(), latex));
    EXPECT_EQ(latex, "");
    // The log is shared by all the cases, but each expected warning contains its own file path, so
    // a count of 1 cannot come from an earlier case.
    EXPECT_EQ(Lines(log, c.Warning), 1);
  }
}

TEST(MathEngineDecode, CancellationPassesThroughDecoding) {
  lumovar::test::TempDir dir;
  std::string canonical;
  const std::vector<uint8_t> gif = WriteEquationGif(MTEFOf("a+b", canonical), {});
  lumovar::test::WriteAllBytes(dir / "eq.gif", gif);
  for (const char* prefix : {"BEGIN | MathType decode", "OK | MathType decode", "WARN | MathType read"}) {
    SCOPED_TRACE(prefix);
    TStoppingLog log(prefix);
    TOvrantMath math("gif", "", &log, false);
    std::string latex;
    // The WARN line needs a read that fails, so that prefix gets a file that does not exist. The
    // BEGIN and OK prefixes get the real GIF. In all three the exception must leave Decode and not
    // turn into a false result.
    const std::string file = (dir / (std::string(prefix)[0] == 'W' ? "none.gif" : "eq.gif")).string();
    EXPECT_THROW(math.Decode(file, latex), EOvrantCancelled);
  }
  // A stop requested through the job's hook takes effect before decoding.
  TOvrantLog job(1000, (dir / "run.log").string());
  job.SetOnCheck([] { throw EOvrantCancelled("stopped"); });
  TOvrantMath math("gif", "", &job, false);
  bool review = false;
  std::string latex;
  EXPECT_THROW(math.DecodeForIdml(gif, "eq.gif", latex, review), EOvrantCancelled);
}
