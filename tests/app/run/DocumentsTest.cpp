// Both roads on documents nobody here wrote: TeX Live's own samples, manuals
// and talks, and one made project that uses every feature the reader knows,
// go into the plain template and back to LaTeX, and both LaTeX sides are
// compiled by the real xelatex so that their printed words can be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/OvrantRun.h"
#include "bench/support/PeakMemory.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "mathconv/LatexMTEF.h"
#include "platform/ChildProcess.h"
#include "tests/app/run/PrintedWords.h"
#include "tests/app/run/RunTestSupport.h"
#include "tests/support/XeLatex.h"

using namespace runtest;

namespace {

// An ERROR line the run may give for a document, and why it is right to.
struct TAllowedError {
  const char* Contains;
  const char* Reason;
};

// What the LaTeX -> IDML run gives for one document today.
struct TCounts {
  int Paragraphs, Tables, Footnotes, EquationsRendered, EquationsAsText, Graphics, Links, Warnings, Errors;
  bool operator==(const TCounts&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TCounts& C) {
  return Out << "{paragraphs " << C.Paragraphs << ", tables " << C.Tables << ", footnotes " << C.Footnotes
             << ", equations " << C.EquationsRendered << " rendered / " << C.EquationsAsText << " as text, graphics "
             << C.Graphics << ", links " << C.Links << ", WARN " << C.Warnings << ", ERROR " << C.Errors << "}";
}

struct TDocument {
  const char* Folder;
  const char* Main;
  bool Tikz;
  TCounts Expected;
  std::vector<TAllowedError> AllowedErrors;
  // The share of the original's printed words that must come back in order,
  // and, when it is below 97%, the text that is lost and why.
  double MinWordsKept;
  const char* LostText;
};

const char* const kFormats[] = {"EPS", "WMF", "GIF"};

// The result of one document, for the table printed at the end.
struct TRow {
  std::string Name;
  int Pages = 0;
  double WordsKept = 0;
  int EquationsBack = 0, EquationsRendered = 0, Warnings = 0, Errors = 0;
  double Seconds = 0, PeakMiB = 0;
};

std::string ReadAll(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Runs a program of the machine by its absolute path, bounded in time.
bool RunTool(const std::string& Program, const std::vector<std::string>& Arguments, const fs::path& Folder) {
  platform::ChildProcess Child;
  platform::ChildOptions Options;
  Options.WorkingFolder = Folder.string();
  if (Child.Start(Program, Arguments, Options) != 0) return false;
  if (!Child.WaitFor(60000)) {
    Child.Terminate(124);
    Child.WaitFor(5000);
    return false;
  }
  return Child.ExitCode() == 0;
}

// The body-text words XeLaTeX printed, as pdftotext reads them from the PDF.
std::vector<std::string> PrintedWords(const fs::path& Pdf, int& Pages) {
  const fs::path Text = fs::path(Pdf).replace_extension(".words.txt");
  if (!RunTool("/usr/bin/pdftotext", {"pdftotext", "-enc", "UTF-8", Pdf.string(), Text.string()},
               Pdf.parent_path()))
    return {};
  return BodyWords(ReadAll(Text), Pages);
}

// Compiles a LaTeX file twice, so that its references print; the errors, if any.
std::string Compile(const fs::path& Tex) {
  for (int Pass = 0; Pass < 2; ++Pass) {
    lumovar::test::XeLatexResult R = lumovar::test::RunXeLatex(Tex);
    if (!R.Succeeded()) return "xelatex failed on " + Tex.string() + ":\n" + lumovar::test::XeLatexErrors(R.Log);
  }
  return std::string();
}

int CountIn(const std::vector<TXmlDocument>& Stories, const std::string& XPath) {
  int N = 0;
  for (const TXmlDocument& S : Stories) N += static_cast<int>(SelectNodes(S.Node(), XPath).size());
  return N;
}

std::vector<fs::path> FilesIn(const fs::path& Folder) {
  std::vector<fs::path> Out;
  if (fs::is_directory(Folder))
    for (const fs::directory_entry& E : fs::directory_iterator(Folder)) Out.push_back(E.path());
  std::sort(Out.begin(), Out.end());
  return Out;
}

std::string WarningsAndErrors(const TOvrantLog& Log) {
  std::string Out;
  for (const std::string& Line : Log.Lines()) {
    const std::string M = Message(Line);
    if (M.rfind("WARN | ", 0) == 0 || M.rfind("ERROR | ", 0) == 0) Out += M + "\n";
  }
  return Out;
}

bool Allowed(const std::string& Line, const std::vector<TAllowedError>& List) {
  for (const TAllowedError& A : List)
    if (Line.find(A.Contains) != std::string::npos) return true;
  return false;
}

// The decoder's text as the converter writes it: an inline formula in \( \)
// is the converter's \textstyle formula, a display one in \[ \] is bare.
std::string ConverterForm(const std::string& Latex) {
  auto Inner = [&](const char* Open, const char* Close) {
    return Latex.size() >= 4 && Latex.rfind(Open, 0) == 0 && Latex.compare(Latex.size() - 2, 2, Close) == 0;
  };
  if (Inner("\\(", "\\)")) return "\\textstyle " + Latex.substr(2, Latex.size() - 4);
  if (Inner("\\[", "\\]")) return Latex.substr(2, Latex.size() - 4);
  return Latex;
}

// The equations of the exported LaTeX: inline, display and environment forms.
int EquationsInLatex(const std::string& Tex) {
  int N = 0;
  for (const char* Opener : {"\\(", "\\[", "\\begin{equation", "\\begin{align", "\\begin{gather", "\\begin{multline"})
    for (size_t At = Tex.find(Opener); At != std::string::npos; At = Tex.find(Opener, At + 1)) ++N;
  return N;
}

TRow RoundTrip(const TDocument& D, const char* Format) {
  TRow Row;
  Row.Name = D.Folder;
  SCOPED_TRACE(D.Folder);
  lumovar::bench::ResetPeakRss();
  const auto Start = std::chrono::steady_clock::now();
  TRunFolder F;
  fs::remove(F.Project);
  fs::copy(lumovar::test::FixturePath("documents") / D.Folder, F.Project, fs::copy_options::recursive);
  // Copies get the time of their copying, in directory order, and checkouts
  // the time of theirs: give every file one time, so that each document's
  // auxiliary files count as current whatever order they were written in.
  const fs::file_time_type Stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(F.Project))
    if (E.is_regular_file()) fs::last_write_time(E.path(), Stamp);
  F.Settings.TexFile = (F.Project / D.Main).string();
  F.Settings.EquationFormat = Format;
  F.Settings.RenderTikz = D.Tikz;
  TOvrantLog Log(100000, F.LogFile());
  std::string Saved;
  try {
    RunConversion(F.Settings, true, Log, Saved);
  } catch (const Exception& E) {
    ADD_FAILURE() << "LaTeX -> IDML failed: " << E.Message() << "\n" << AllLines(Log);
    return Row;
  }
  EXPECT_EQ(Saved, F.Target());

  // The package reopens and its stories parse; every equation and picture
  // written beside it is linked from a story.
  TIdmlPackage Package(F.Target());
  TStrings StoryNames;
  Package.Parts("Story", StoryNames);
  std::vector<TXmlDocument> Stories;
  std::string StoryText;
  for (const std::string& Member : StoryNames.Lines()) {
    Stories.push_back(Package.Xml(Member));
    const std::vector<uint8_t> Bytes = SerializeXml(Stories.back());
    StoryText.append(Bytes.begin(), Bytes.end());
  }
  const std::vector<fs::path> Equations = FilesIn(F.Output / "Equations");
  const std::vector<fs::path> Images = FilesIn(F.Output / "Images");
  for (const std::vector<fs::path>* Files : {&Equations, &Images})
    for (const fs::path& File : *Files)
      EXPECT_NE(StoryText.find(File.filename().string()), std::string::npos) << File << " is not linked";

  // Every equation file decodes, and to canonical text: encoding it again
  // and decoding gives the same text.
  {
    TOvrantMath Math(Format, "", nullptr, false);
    TLatexMTEFConverter Converter;
    for (const fs::path& File : Equations) {
      std::string Latex;
      EXPECT_TRUE(Math.Decode(File.string(), Latex)) << File;
      const std::string Plain = ConverterForm(Latex);
      std::u16string Canonical;
      const std::vector<uint8_t> Mtef = Converter.LatexToMTEF(Utf8ToUtf16(Plain), Canonical);
      EXPECT_EQ(Utf16ToUtf8(Converter.MTEFToLatex(Mtef)), Plain) << File;
    }
  }

  int Errors = 0;
  for (const std::string& Line : Log.Lines()) {
    const std::string M = Message(Line);
    if (M.rfind("ERROR | ", 0) != 0) continue;
    ++Errors;
    EXPECT_TRUE(Allowed(M, D.AllowedErrors)) << "unexpected: " << M;
  }
  const TCounts Got = {
      CountIn(Stories, "//ParagraphStyleRange"),
      CountIn(Stories, "//Table"),
      CountIn(Stories, "//Footnote"),
      static_cast<int>(Equations.size()),
      CountLines(Log, "WARN | MathType render | "),
      CountIn(Stories, "//Rectangle"),
      CountIn(Stories, "//HyperlinkTextSource") + CountIn(Stories, "//CrossReferenceSource"),
      // The math engine's own WARN lines are left out: whether a formula is
      // verified depends on its time budget, so their number varies with load.
      CountLines(Log, "WARN | ") - CountLines(Log, "WARN | MathType"),
      Errors,
  };
  EXPECT_EQ(Got, D.Expected) << WarningsAndErrors(Log);
  Row.EquationsRendered = Got.EquationsRendered;
  Row.Warnings = CountLines(Log, "WARN | ");
  Row.Errors = Got.Errors;

  // Back to LaTeX; the result compiles, and keeps the original's words in order.
  TOvrantSettings Back;
  Back.Defaults();
  Back.StyleProfile.clear();
  Back.IdmlFile = F.Target();
  Back.TexOutputDir = (F.Dir / "back").string();
  fs::create_directories(Back.TexOutputDir);
  TOvrantLog BackLog(100000, (F.Dir / "back.log").string());
  std::string BackTex;
  try {
    RunConversion(Back, false, BackLog, BackTex);
  } catch (const Exception& E) {
    ADD_FAILURE() << "IDML -> LaTeX failed: " << E.Message() << "\n" << AllLines(BackLog);
    return Row;
  }
  const std::string Exported = ReadAll(BackTex);
  Row.EquationsBack = EquationsInLatex(Exported);
  EXPECT_GE(Row.EquationsBack, Got.EquationsRendered) << "equations came back as pictures";

  const std::string OriginalError = Compile(F.Project / D.Main);
  EXPECT_EQ(OriginalError, "");
  const std::string BackError = Compile(BackTex);
  EXPECT_EQ(BackError, "") << Exported;
  if (OriginalError.empty() && BackError.empty()) {
    int BackPages = 0;
    const std::vector<std::string> Before =
        PrintedWords(fs::path(F.Project / D.Main).replace_extension(".pdf"), Row.Pages);
    const std::vector<std::string> After = PrintedWords(fs::path(BackTex).replace_extension(".pdf"), BackPages);
    EXPECT_FALSE(Before.empty());
    Row.WordsKept = Before.empty() ? 0 : static_cast<double>(CommonWords(Before, After)) / Before.size();
    EXPECT_GE(Row.WordsKept, D.MinWordsKept) << "known losses: " << D.LostText;
    // The words of both sides, one a line, for `diff` when a loss is studied.
    for (const auto& [Name, Words] : {std::pair{"before.words", &Before}, std::pair{"after.words", &After}}) {
      std::ofstream Out(F.Dir / Name);
      for (const std::string& W : *Words) Out << W << '\n';
    }
  }
  // LUMOVAR_DOCUMENTS_KEEP names a folder that receives each document's work
  // folder (project, package, exported LaTeX, PDFs and word lists).
  if (const char* Keep = std::getenv("LUMOVAR_DOCUMENTS_KEEP"); Keep && *Keep) {
    std::error_code Ignored;
    fs::remove_all(fs::path(Keep) / D.Folder, Ignored);
    fs::create_directories(Keep, Ignored);
    fs::copy(F.Dir.path(), fs::path(Keep) / D.Folder, fs::copy_options::recursive, Ignored);
  }
  Row.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Row.PeakMiB = lumovar::bench::PeakRssMiB();
  return Row;
}

const std::vector<TDocument>& Documents() {
  static const std::vector<TDocument> List = {
      {"small2e", "small2e.tex", false, {8, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0.97, ""},
      {"sample2e", "sample2e.tex", false, {37, 0, 1, 5, 0, 5, 0, 1, 0}, {}, 0.98, ""},
      {"testmath", "testmath.tex", false, {479, 0, 1, 519, 1, 519, 84, 10, 0}, {}, 0.92,
       "formulas whose symbols pdftotext reads in another order on each side (scripts, sums, fractions, "
       "matrices); the wide tildes of \\wt{D}, which pdftotext reads as the letter \"e\" of the original's math "
       "extension font; the alignat* formula the converter keeps as text"},
      {"amsart", "amsart-template.tex", false, {2, 0, 0, 0, 0, 0, 0, 1, 0}, {}, 0.97, ""},
      {"beamer", "conference-ornate-20min.en.tex", false, {57, 0, 0, 0, 0, 0, 6, 4, 0}, {}, 0.94,
       "the outline frames that beamer makes at each subsection (\\AtBeginSubsection); the original's fi "
       "ligatures, which pdftotext cannot read (\"speci cations\", \"rst\"); the \\inst marks, which "
       "pdftotext reads in another order"},
      {"memoir", "memman-terminology.tex", false, {89, 2, 1, 4, 0, 4, 2, 9, 0}, {}, 0.90,
       "the caption labels and the chapter style's \"One\"; the two tables' cells, which pdftotext reads column by column in the original and row by "
       "row in the export, and the tables themselves, which the original floats to another place; the ligatures "
       "pdftotext reads as one character"},
      {"xcolor", "xcolor4.tex", false, {1, 0, 0, 0, 0, 0, 0, 3, 0}, {}, 0.27,
       "the colour table is made by the file's own \\testcolor macros inside \\vbox, kept as source text"},
      {"made", "main.tex", true, {53, 1, 1, 5, 0, 9, 4, 7, 0}, {}, 0.95,
       "the \"Table 1\" and \"Figure 1\" labels of the captions; the \"References\" "
       "heading; the inline sum and the table's cells read by pdftotext in another order"},
  };
  return List;
}

}  // namespace

TEST(Documents, BothRoads) {
  if (lumovar::test::FindXeLatex().empty() || !fs::exists("/usr/bin/pdftotext"))
    GTEST_SKIP() << "xelatex or pdftotext is not installed";
  std::vector<TRow> Rows;
  int Turn = 0;
  // LUMOVAR_DOCUMENTS_ONLY restricts the run to one document, while a loss is studied.
  const char* Only = std::getenv("LUMOVAR_DOCUMENTS_ONLY");
  for (const TDocument& D : Documents()) {
    const char* Format = kFormats[Turn++ % 3];
    if (Only && *Only && std::string(Only) != D.Folder) continue;
    Rows.push_back(RoundTrip(D, Format));
  }

  std::string Table =
      "| document | pages | words kept | equations round-tripped | warnings | errors | seconds | peak MiB |\n"
      "|---|---|---|---|---|---|---|---|\n";
  for (const TRow& R : Rows) {
    char Line[256];
    std::snprintf(Line, sizeof Line, "| %s | %d | %.1f%% | %d of %d | %d | %d | %.1f | %.0f |\n", R.Name.c_str(),
                  R.Pages, R.WordsKept * 100, std::min(R.EquationsBack, R.EquationsRendered), R.EquationsRendered,
                  R.Warnings, R.Errors, R.Seconds, R.PeakMiB);
    Table += Line;
  }
  for (const TDocument& D : Documents())
    if (*D.LostText) Table += std::string("- ") + D.Folder + ": " + D.LostText + "\n";
  std::printf("%s", Table.c_str());
}
