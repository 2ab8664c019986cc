// The resource stages on crafted projects: many contents and index
// placeholders over large auxiliary files, one picture reached by many paths,
// a sparse file under a picture's name, many placements of one large PDF,
// and TikZ pictures that never end or write a large file (real xelatex).
// copied_MiB is what reached the images folder, work_MiB the largest size
// of the TikZ work folder seen, peak_rss_MiB the process's peak memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/PeakMemory.h"
#include "bench/support/BenchFolder.h"
#include "bench/support/StoryTemplate.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlStyles.h"
#include "storywriter/IdmlWriter.h"
#include "storywriter/OvrantAssets.h"
#include "storywriter/OvrantIndexes.h"
#include "storywriter/OvrantTikz.h"
#include "tests/idml/ImageFilesForTests.h"

namespace fs = std::filesystem;
using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

namespace {

using TFolder = lumovar::bench::TBenchFolder;

TXmlDocument Parse(const std::string& Text, const char* Name) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

uint64_t FolderBytes(const fs::path& Dir) {
  uint64_t N = 0;
  std::error_code Ec;
  for (fs::recursive_directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_regular_file(Ec)) N += It->file_size(Ec);
  return N;
}

double MiB(uint64_t Bytes) { return static_cast<double>(Bytes) / (1 << 20); }

// Arg: placeholders of each kind. A 9 MiB .toc and a 5 MiB .ind beside a
// small main file.
void BM_ManyPlaceholdersOverLargeAuxFiles(benchmark::State& State) {
  const int64_t Places = State.range(0);
  TFolder F;
  F.Write("main.tex", "x");
  fs::last_write_time(F.Dir / "main.tex", fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::string Toc, Ind = "\\begin{theindex}\n";
  for (int I = 0; Toc.size() < (9u << 20); ++I)
    Toc += "\\contentsline {section}{\\numberline {" + std::to_string(I + 1) + "}A section title " +
           std::to_string(I) + "}{" + std::to_string(I / 30 + 1) + "}{section." + std::to_string(I + 1) + "}%\n";
  for (int I = 0; Ind.size() < (5u << 20); ++I)
    Ind += "  \\item term " + std::to_string(I) + ", \\hyperpage{" + std::to_string(I % 900 + 1) + "}\n";
  F.Write("main.toc", Toc);
  F.Write("main.ind", Ind + "\\end{theindex}\n");
  std::string Xml = "<article language='en'>";
  for (int64_t I = 0; I < Places; ++I)
    Xml += "<contents kind='tableofcontents' raw='\\tableofcontents'/><index raw='\\printindex'/>";
  Xml += "</article>";
  ResetPeakRss();
  size_t Entries = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TXmlDocument Doc = Parse(Xml, "article");
    TStrings Log;
    State.ResumeTiming();
    BuildIndexes(Doc.DocumentElement(), (F.Dir / "main.tex").string(), &Log, false);
    State.PauseTiming();
    Entries = SelectNodes(Doc.Node(), "//p").size();
    State.ResumeTiming();
  }
  State.counters["paragraphs"] = static_cast<double>(Entries);
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}

// The resource stage over Xml with the project in F/src and the output in
// F/out; copied_MiB is what it put into the images folder.
void RunAssets(benchmark::State& State, const TFolder& F, const std::string& Xml) {
  struct TNone : TEquationRenderer {
    bool Render(const std::string&, const std::string&, double&, double&, double&) override { return false; }
  } Renderer;
  uint64_t Copied = 0;
  for (auto _ : State) {
    TXmlDocument Doc = Parse(Xml, "article");
    TStrings Log;
    fs::remove_all(F.Dir / "out");
    TOvrantAssets Assets((F.Dir / "src/main.tex").string(), (F.Dir / "out/Equations").string(),
                         (F.Dir / "out/Images").string(), "EPS", &Renderer, &Log);
    Assets.Prepare(Doc.DocumentElement());
    Copied = FolderBytes(F.Dir / "out/Images");
  }
  State.counters["copied_MiB"] = MiB(Copied);
}

// A 2 MiB picture reached by 100 spellings through the links a -> ., b -> .
void BM_OnePictureByManyPaths(benchmark::State& State) {
  TFolder F;
  fs::create_directories(F.Dir / "src");
  F.Write("src/main.tex", "x");
  // A real PNG header with 2 MiB after its end (the probe reads headers only).
  const std::vector<uint8_t> Header = lumovar::test::MakePng(4, 4);
  std::string Png(Header.begin(), Header.end());
  Png.resize(2u << 20, '\0');
  F.Write("src/pic.png", Png);
  fs::create_directory_symlink(".", F.Dir / "src/a");
  fs::create_directory_symlink(".", F.Dir / "src/b");
  std::string Xml = "<article>";
  for (int I = 0; I < 100; ++I) {
    std::string Path;
    for (int Bit = 0; Bit < 7; ++Bit) Path += (I >> Bit & 1) ? "a/" : "b/";
    Xml += "<img src='" + Path + "pic.png'/>";
  }
  Xml += "</article>";
  RunAssets(State, F, Xml);
}

// A sparse file of Arg MiB under a picture's name, and a private file.
void BM_SparseFileUnderAPictureName(benchmark::State& State) {
  TFolder F;
  fs::create_directories(F.Dir / "src");
  F.Write("src/main.tex", "x");
  F.Write("src/id_key", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  { std::ofstream(F.Dir / "src/huge.png"); }
  fs::resize_file(F.Dir / "src/huge.png", static_cast<uint64_t>(State.range(0)) << 20);
  RunAssets(State, F, "<article><img src='huge.png'/><img src='id_key'/></article>");
}

// A PDF of about 32 MiB with 499,999 objects (the probe takes up to 500,000
// cross-reference entries), placed Arg times.
std::string LargePdf() {
  std::string P = "%PDF-1.4\n";
  std::vector<size_t> Offsets;
  auto Object = [&](const std::string& Body) {
    Offsets.push_back(P.size());
    P += std::to_string(Offsets.size()) + " 0 obj\n" + Body + "\nendobj\n";
  };
  Object("<< /Type /Catalog /Pages 2 0 R >>");
  Object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  Object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  while (Offsets.size() < 499999) Object("(filler text of an object)");
  const size_t Xref = P.size();
  P += "xref\n0 " + std::to_string(Offsets.size() + 1) + "\n0000000000 65535 f \n";
  char Line[32];
  for (size_t O : Offsets) {
    std::snprintf(Line, sizeof Line, "%010zu 00000 n \n", O);
    P += Line;
  }
  P += "trailer\n<< /Size " + std::to_string(Offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(Xref) + "\n%%EOF\n";
  return P;
}

void BM_PlacementsOfALargePdf(benchmark::State& State) {
  TFolder F;
  F.Write("big.pdf", LargePdf());
  const std::string Pdf = (F.Dir / "big.pdf").string();
  std::string Xml = "<article linewidth=\"345\" language=\"en\">";
  for (int64_t I = 0; I < State.range(0); ++I)
    Xml += "<p role=\"body\"><img src=\"" + Pdf + "\" source=\"big\" options=\"width=3cm\"/></p>";
  Xml += "</article>";
  size_t Frames = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TXmlDocument Article = Parse(Xml, "article.xml");
    TXmlDocument Story = Parse(lumovar::bench::kPlaceholderStory, "Story.xml");
    TXmlDocument Styles = Parse(lumovar::bench::kMinimalStyles, "Styles.xml");
    TXmlDocument Design = Parse("<Document Self=\"d\"/>", "designmap.xml");
    TStrings Log, Ids;
    TStyleResolver Resolver(Styles, "", &Log);
    State.ResumeTiming();
    TIdmlLinkWriter Links(Design.Node(), Article.Node(), Ids, &Log);
    WriteStory(Story, Article, &Resolver, "", &Log, &Ids, &Links);
    State.PauseTiming();
    Frames = SelectNodes(Story.Node(), "//PDF").size();
    State.ResumeTiming();
  }
  State.counters["frames"] = static_cast<double>(Frames);
  State.counters["pdf_MiB"] = MiB(fs::file_size(Pdf));
}

bool HaveXelatex(benchmark::State& State) {
  try {
    FindXeLaTeX();
    return true;
  } catch (...) {
    State.SkipWithError("xelatex is not installed");
    return false;
  }
}

TXmlDocument Diagrams(const std::vector<std::string>& Codes) {
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Root = AddChild(Doc.Node(), "article");
  for (const std::string& C : Codes) SetAttr(AddChild(Root, "diagram"), "raw", C);
  return Doc;
}

// Three pictures that never end, with the per-picture limit lowered to 5 s
// and the deadline of all pictures to 8 s.
void BM_TikzPicturesThatNeverEnd(benchmark::State& State) {
  if (!HaveXelatex(State)) return;
  TFolder F;
  F.Write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  const std::string Loop = "\\def\\loopforever{\\loopforever}\\loopforever";
  for (auto _ : State) {
    TXmlDocument Doc = Diagrams({Loop, Loop, Loop});
    TStrings Log;
    TOvrantTikz Tikz((F.Dir / "main.tex").string(), &Log);
    Tikz.RunLimitMs = 5000;
    Tikz.TotalLimitMs = 8000;
    Tikz.Prepare(Doc.Node());
  }
}

// One picture that writes a file without end, with the per-picture limit
// lowered to 10 s and the file-size limit to 32 MiB.
void BM_TikzPictureThatWritesALargeFile(benchmark::State& State) {
  if (!HaveXelatex(State)) return;
  TFolder F;
  F.Write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  const std::string Writer =
      "\\newwrite\\big\\immediate\\openout\\big=big.txt"
      "\\def\\fill{\\immediate\\write\\big{0123456789012345678901234567890123456789012345678901234567890123}\\fill}"
      "\\fill";
  uint64_t Work = 0;
  for (auto _ : State) {
    TXmlDocument Doc = Diagrams({Writer});
    TStrings Log;
    TOvrantTikz Tikz((F.Dir / "main.tex").string(), &Log);
    Tikz.RunLimitMs = 10000;
    Tikz.FileSizeLimit = 32u << 20;
    Tikz.Prepare(Doc.Node());
    Work = FolderBytes(Tikz.WorkFolder());
  }
  State.counters["work_MiB_after"] = MiB(Work);
}

}  // namespace

BENCHMARK(BM_ManyPlaceholdersOverLargeAuxFiles)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OnePictureByManyPaths)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SparseFileUnderAPictureName)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlacementsOfALargePdf)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TikzPicturesThatNeverEnd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TikzPictureThatWritesALargeFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
