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

void Export(benchmark::State& State, const TTestPackage& Package, const TScratch* Scratch = nullptr) {
  const std::vector<uint8_t> Bytes = Package.Bytes();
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
BENCHMARK_MAIN();
