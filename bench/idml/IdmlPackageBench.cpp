// TIdmlPackage open + save: the largest real package, and a generated one with
// many large stories, each opened, its first story parsed and the whole
// package saved (written, reopened, verified, moved) per iteration. The
// counter peak_rss_MiB is the process's peak resident memory during the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlPackageZip.h"

namespace {

// The random suffix keeps two runs at the same time out of each other's files. The destructor uses
// the error_code overload, so a failed removal at exit does not throw.
struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    Dir = std::filesystem::temp_directory_path() / ("lumovar-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Dir);
  }
  ~Scratch() {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
};

// Created on first use, so a run filtered to benchmarks that write nothing makes no folder.
Scratch& TheScratch() {
  static Scratch S;
  return S;
}

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

// Empty if the folder has no non-empty .idml file. Of two files of equal size the first one listed
// wins, and the listing order is unspecified.
std::string LargestFixture() {
  std::filesystem::path Best;
  uintmax_t BestSize = 0;
  for (const auto& E : std::filesystem::directory_iterator(std::filesystem::path(LUMOVAR_SHARED_FIXTURES) / "idml"))
    if (E.path().extension() == ".idml" && E.file_size() > BestSize) {
      Best = E.path();
      BestSize = E.file_size();
    }
  return Best.string();
}

// The largest fixture with kExtraStories more stories of about 60 KB each,
// referenced from the root document.
std::string GeneratedPackage() {
  constexpr int kExtraStories = 300;
  // Built once per process and then reused: the lambda runs only at the first call, and the file
  // stays in the scratch folder until exit.
  static const std::string File = [] {
    const std::string Path = (TheScratch().Dir / "generated.idml").string();
    TIdmlPackage Source(LargestFixture());
    TXmlDocument Design = Source.Xml(Source.DesignMember());
    std::string Body;
    // A paragraph is about 259 bytes, so 400 of them make roughly 103 KB of XML, and the 300
    // stories together about 31 MB before compression.
    for (int I = 0; I < 400; ++I)
      Body += "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/Body\"><CharacterStyleRange "
              "AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\"><Content>Paragraph " +
              std::to_string(I) + " of a long generated story.</Content><Br/></CharacterStyleRange>"
              "</ParagraphStyleRange>\n";
    TIdmlZipWriter Writer(Path);
    const auto& Names = Source.EntryNames();
    for (size_t I = 0; I < Names.size(); ++I) {
      std::vector<uint8_t> Data;
      Source.TryBytes(Names[I], Data);
      // The mimetype member must stay uncompressed in this kind of container, and copying in the
      // source's order keeps it in its place. The root document is left out here because its
      // changed form is written at the end; copying it too would put the same name in twice.
      if (Names[I] == "mimetype") Writer.AddStored(Names[I], std::move(Data));
      else if (Names[I] != Source.DesignMember()) Writer.AddDeflated(Names[I], std::move(Data));
    }
    for (int I = 0; I < kExtraStories; ++I) {
      // One Id serves the member name, the story's Self and, through Member, the reference in the
      // root document, so the three agree: ubench0 gives Stories/Story_ubench0.xml.
      const std::string Id = "ubench" + std::to_string(I);
      const std::string Member = "Stories/Story_" + Id + ".xml";
      const std::string Story = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>") +
                                "<idPkg:Story xmlns:idPkg=\"" + kIdmlPackagingNamespace +
                                "\" DOMVersion=\"7.5\"><Story Self=\"" + Id + "\">" + Body + "</Story></idPkg:Story>";
      Writer.AddDeflated(Member, std::vector<uint8_t>(Story.begin(), Story.end()));
      SetAttr(AddChild(Design.DocumentElement(), "idPkg:Story"), "src", Member);
    }
    // Comes after the loop because only now does the tree hold all 300 references, each to a
    // member already written.
    Writer.AddDeflated(Source.DesignMember(), SerializeXml(Design));
    Writer.Close();
    return Path;
  }();
  return File;
}

void OpenAndSave(benchmark::State& State, const std::string& File) {
  const std::string Out = (TheScratch().Dir / "out.idml").string();
  // File is already built when this runs, so the memory used to generate a package stays out of
  // the peak.
  ResetPeakRss();
  for (auto _ : State) {
    TIdmlPackage Package(File);
    TStrings Stories;
    Package.Parts("Story", Stories);
    // Needs a package with at least one story. The parsed tree goes back to Save unchanged, so the
    // iteration measures the round trip and no editing.
    const TXmlDocument Story = Package.Xml(Stories[0]);
    // Out is removed only after the loop, so from the second iteration on the save meets the file
    // left by the one before.
    Package.Save(Out, Stories[0], Story, Package.Styles(), true, nullptr, false);
  }
  State.counters["bytes"] = static_cast<double>(std::filesystem::file_size(File));
  State.counters["peak_rss_MiB"] = PeakRssMiB();
  std::filesystem::remove(Out);
}

void BM_OpenAndSaveLargestFixture(benchmark::State& State) { OpenAndSave(State, LargestFixture()); }
BENCHMARK(BM_OpenAndSaveLargestFixture)->Unit(benchmark::kMillisecond);

void BM_OpenAndSaveGenerated(benchmark::State& State) { OpenAndSave(State, GeneratedPackage()); }
BENCHMARK(BM_OpenAndSaveGenerated)->Unit(benchmark::kMillisecond);

// Opening alone: directory checks, mimetype, container and root document.
void BM_OpenLargestFixture(benchmark::State& State) {
  // The folder scan stays outside the loop, so only the constructor is timed.
  const std::string File = LargestFixture();
  for (auto _ : State) {
    TIdmlPackage Package(File);
    benchmark::DoNotOptimize(Package.DesignMember());
  }
}
BENCHMARK(BM_OpenLargestFixture)->Unit(benchmark::kMicrosecond);

// Hostile shapes kept as fuzz seeds: a 522 KB package whose designmap
// inflates to 512 MiB of "<a/>" (refused while inflating), and one whose
// designmap names a story of a million elements 2,000 times.
std::string HostileSeed(const char* Name) {
  return (std::filesystem::path(LUMOVAR_FUZZ_CORPUS) / "FuzzIdmlPackage" / Name).string();
}

void BM_RefuseDesignmapOfMillionsOfElements(benchmark::State& State) {
  const std::string File = HostileSeed("elements-512MiB-designmap.idml");
  ResetPeakRss();
  for (auto _ : State) {
    // Only EConvertError counts as a refusal. A constructor that returns marks the benchmark as
    // failed, and an exception of another type leaves the function. The peak counter below tells
    // whether the refusal came before the 512 MiB were held in memory.
    try {
      TIdmlPackage Package(File);
      State.SkipWithError("the package was not refused");
    } catch (const EConvertError&) {
    }
  }
  State.counters["bytes"] = static_cast<double>(std::filesystem::file_size(File));
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_RefuseDesignmapOfMillionsOfElements)->Unit(benchmark::kMillisecond);

void BM_CollectIdsOfAPartNamed2000Times(benchmark::State& State) {
  const std::string File = HostileSeed("part-named-2000-times.idml");
  ResetPeakRss();
  for (auto _ : State) {
    // Opened anew in each iteration, so nothing the package object keeps carries over to the next.
    // If the story were walked once per mention, one call would visit 2,000 * 1,000,000 = 2
    // billion elements.
    TIdmlPackage Package(File);
    TStrings Ids;
    Package.CollectIds(Ids, nullptr);
    benchmark::DoNotOptimize(Ids.Count());
  }
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_CollectIdsOfAPartNamed2000Times)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
