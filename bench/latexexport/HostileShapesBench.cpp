// The crafted package shapes that made IDML -> LaTeX slow, large or hungry,
// at the sizes they were found with: the time of one export, the generated
// text, the asset bytes written and the peak resident memory. One iteration
// each: the slow ones take minutes without the linear loops.
//
// Release build, one run on the shared 15-core machine (load 15-25), before
// the mends -> after:
//   LinkWithBreaks 640k            5.59 s -> 1.67 s
//   ChainAcrossPages 10k/10k       1.67 s -> 0.36 s
//   GraphicsOverEmptyParagraphs    34.7 s -> 10.0 s (1,900 x 1M; the rest is linear paragraph work)
//   ArticleMembers 10k spreads     12.5 s -> 0.66 s
//   MissingLinks 2k, 5k files      34.3 s -> 0.10 s
//   WideTables 1000                20.6 s, 596 MiB .tex, 2.7 GiB peak -> 0.14 s, 6 MiB .tex
//   Backslashes 32 MiB             13.4 s, 512 MiB .tex, 2.5 GiB peak -> 4.0 s, 128 MiB .tex, 0.95 GiB
//   OneMemberManyFrames 20x64 MiB  8.3 s, 1.28 GiB written -> 3.3 s, 64 MiB written
//   DeepStyleGroups 4000 x 250     3.8 s, 3.6 GiB peak -> 16 ms
//
// The story trees kept at once and the text written around content, before
// the bounds on them -> after (Release, load 3-6; peaks after are the export
// child's own, before they were taken in this process):
//   StoriesOfBreaks 8              21.6 s, 2.50 GiB, 208 MiB .tex -> 14.8 s, 521 MiB, 109 MiB .tex
//   StoriesOfBreaks 16             40.7 s, 4.92 GiB, 417 MiB .tex -> 25.1 s, 521 MiB, 109 MiB .tex
//   StoriesOfBreaks 32             out of memory under 6 GiB      -> 31.0 s, 521 MiB, 109 MiB .tex
//   StoriesOfBreaks 8, title       23.0 s, 3.58 GiB, 1,071 MiB    -> 10.1 s, 802 MiB, 124 MiB .tex
//   StoriesOfBreaks 8, placed      20.4 s, 4.67 GiB, 208 MiB      -> 20.6 s, 521 MiB, 109 MiB .tex
//   StoriesOfProperties 16         36.3 s, 5.39 GiB, 1.2 KiB .tex -> 34.7 s, 309 MiB
//   GraphicsWithLongUris 10k/4000  9.6 s, 2.30 GiB, 535 MiB .tex  -> 2.1 s, 236 MiB, 40 MiB .tex
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/PeakMemory.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "platform/ChildProcess.h"
#include "platform/PlatformInfo.h"
#include "tests/latexexport/ExportHostilePackages.h"

namespace fs = std::filesystem;
using namespace lumovar::test;
using namespace lumovar::test::hostile;

namespace {

// A private folder for the assets and the package's neighbours, removed at the end.
struct TScratch {
  TScratch() {
    Path = fs::temp_directory_path() / ("lumovar-hostile-bench-" + std::to_string(::getpid()));
    fs::remove_all(Path);
    fs::create_directories(Path / "out");
  }
  ~TScratch() { fs::remove_all(Path); }
  fs::path Path;
};

void Export(benchmark::State& State, const std::vector<uint8_t>& Bytes, const TScratch* Scratch = nullptr) {
  const std::string Source = Scratch ? (Scratch->Path / "doc.idml").string() : "/nonexistent/bench.idml";
  const std::string Out = Scratch ? (Scratch->Path / "out").string() : "/nonexistent";
  size_t Chars = 0;
  uint64_t AssetBytes = 0;
  lumovar::bench::ResetPeakRss();
  for (auto _ : State) {
    TStrings Log;
    TIdmlPackage Pkg(Bytes, Source);
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, Out, &Log);
    Exporter.Engine = &Engine;
    Chars = Exporter.DocumentText().size();
    AssetBytes = 0;
    for (const std::string& File : Exporter.MadeFiles) AssetBytes += fs::file_size(File);
    Exporter.RollbackAssets();
  }
  State.counters["package_KiB"] = static_cast<double>(Bytes.size()) / 1024;
  State.counters["tex_MiB"] = static_cast<double>(Chars) / (1 << 20);
  State.counters["assets_MiB"] = static_cast<double>(AssetBytes) / (1 << 20);
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
}

void Export(benchmark::State& State, const TTestPackage& Package, const TScratch* Scratch = nullptr) {
  Export(State, Package.Bytes(), Scratch);
}

constexpr const char* kChildFlag = "--export-in-child";

// The export of the package file Idml in this process, for ExportInChild:
// writes the size of the text and the process's peak resident bytes to Result.
int ExportChild(const std::string& Idml, const std::string& Result) {
  TStrings Log;
  TIdmlPackage Pkg(Idml);
  TStyleResolver Styles(Pkg.Styles(), "", &Log);
  TOvrantMath Engine("eps", "", &Log, false);
  TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
  Exporter.Engine = &Engine;
  const size_t Chars = Exporter.DocumentText().size();
  std::ofstream(Result) << Chars << " " << platform::PeakResidentBytes() << "\n";
  return 0;
}

// Exports the package in a child process of this program, so that the peak
// resident memory is the export's own and not what making the package left.
void ExportInChild(benchmark::State& State, const TTestPackage& Package) {
  TScratch Scratch;
  const fs::path Idml = Scratch.Path / "doc.idml", Result = Scratch.Path / "result.txt";
  {
    const std::vector<uint8_t> Bytes = Package.Bytes();
    std::ofstream(Idml, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                 static_cast<std::streamsize>(Bytes.size()));
    State.counters["package_KiB"] = static_cast<double>(Bytes.size()) / 1024;
  }
  const fs::path Self = platform::ExecutablePath();
  size_t Chars = 0;
  uint64_t Peak = 0;
  for (auto _ : State) {
    platform::ChildProcess Child;
    if (Child.Start(Self.string(), {Self.filename().string(), kChildFlag, Idml.string(), Result.string()}) != 0 ||
        !Child.WaitFor(600000) || Child.ExitCode() != 0) {
      State.SkipWithError("the export child failed");
      return;
    }
    std::ifstream(Result) >> Chars >> Peak;
  }
  State.counters["tex_MiB"] = static_cast<double>(Chars) / (1 << 20);
  State.counters["peak_MiB"] = static_cast<double>(Peak) / (1 << 20);
}

void BM_LinkWithBreaks(benchmark::State& State) { Export(State, LinkWithBreaks(static_cast<int>(State.range(0)))); }
BENCHMARK(BM_LinkWithBreaks)->Arg(640000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChainAcrossPages(benchmark::State& State) {
  Export(State, ChainAcrossPages(static_cast<int>(State.range(0)), static_cast<int>(State.range(1))));
}
BENCHMARK(BM_ChainAcrossPages)->Args({10000, 10000})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GraphicsOverEmptyParagraphs(benchmark::State& State) {
  Export(State, GraphicsOverEmptyParagraphs(static_cast<int>(State.range(0)), static_cast<int>(State.range(1))));
}
BENCHMARK(BM_GraphicsOverEmptyParagraphs)->Args({1900, 1000000})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ArticleMembers(benchmark::State& State) { Export(State, ArticleMembers(static_cast<int>(State.range(0)))); }
BENCHMARK(BM_ArticleMembers)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Missing relative links with the package in a folder of 5,000 files.
void BM_MissingLinks(benchmark::State& State) {
  TScratch Scratch;
  for (int I = 0; I < 5000; ++I) std::ofstream(Scratch.Path / ("file-" + std::to_string(I) + ".txt")) << "x";
  Export(State, MissingLinks(static_cast<int>(State.range(0))), &Scratch);
}
BENCHMARK(BM_MissingLinks)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WideTables(benchmark::State& State) { Export(State, WideTables(static_cast<int>(State.range(0)))); }
BENCHMARK(BM_WideTables)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Backslashes(benchmark::State& State) { Export(State, Backslashes(static_cast<size_t>(State.range(0)) << 20)); }
BENCHMARK(BM_Backslashes)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20 frames of one 64 MiB package member.
void BM_OneMemberManyFrames(benchmark::State& State) {
  TScratch Scratch;
  TTestPackage Package = OneMemberManyFrames(static_cast<int>(State.range(0)), "Links/big.png");
  std::vector<uint8_t> Big = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Big.resize(64u << 20, 0);
  Package.Members.emplace_back("Links/big.png", Big);
  Export(State, Package, &Scratch);
}
BENCHMARK(BM_OneMemberManyFrames)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// Stories of one paragraph of 3.9 million line breaks each, just under the
// element bound of one part: the story trees kept at once are bounded in
// total, and the \\par lines (or a title's form around each empty
// paragraph) count against the text budget.
void BM_StoriesOfBreaks(benchmark::State& State) {
  const char* Styles[] = {"Body", "Title"};
  ExportInChild(State, StoriesOfBreaks(static_cast<int>(State.range(0)), 3900000, Styles[State.range(1)],
                                       State.range(2) != 0));
}
BENCHMARK(BM_StoriesOfBreaks)
    ->ArgNames({"stories", "title", "placed"})
    ->Args({8, 0, 0})
    ->Args({16, 0, 0})
    ->Args({32, 0, 0})
    ->Args({8, 1, 0})
    ->Args({8, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Stories filled with empty Properties elements: trees, and nothing to write.
void BM_StoriesOfProperties(benchmark::State& State) {
  ExportInChild(State, StoriesOfProperties(static_cast<int>(State.range(0)), 3900000));
}
BENCHMARK(BM_StoriesOfProperties)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 inline graphics linked by 4,000 slashes: placeholders with their URIs.
void BM_GraphicsWithLongUris(benchmark::State& State) {
  ExportInChild(State, GraphicsWithLongUris(static_cast<int>(State.range(0)), static_cast<int>(State.range(1))));
}
BENCHMARK(BM_GraphicsWithLongUris)->Args({10000, 4000})->Iterations(1)->Unit(benchmark::kMillisecond);

// Paragraph style groups nested 4,000 deep with 250-character names.
void BM_DeepStyleGroups(benchmark::State& State) {
  const std::string Xml = DeepStyleGroups(static_cast<int>(State.range(0)), static_cast<size_t>(State.range(1)));
  lumovar::bench::ResetPeakRss();
  for (auto _ : State) {
    TXmlDocument Doc = ParseXmlBytes(std::vector<uint8_t>(Xml.begin(), Xml.end()), "Styles.xml");
    TStrings Log;
    TStyleResolver Styles(Doc, "", &Log);
    benchmark::DoNotOptimize(Styles.FindEntry("ParagraphStyle/Deep"));
  }
  State.counters["peak_MiB"] = lumovar::bench::PeakRssMiB();
}
BENCHMARK(BM_DeepStyleGroups)->Args({4000, 250})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kChildFlag) return ExportChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
