// The IDML -> LaTeX run on crafted packages of the shapes whose memory grew
// with the number of stories, or whose text grew past its budget. Each run is
// a child process of this program, so that its peak resident memory is its
// own: the peak stays flat in the number of stories, the .tex within the text
// budget, and the log names the bound that was met.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/OvrantRun.h"
#include "foundation/OvrantErrors.h"
#include "latexexport/IdmlToLatex.h"
#include "platform/ChildProcess.h"
#include "platform/PlatformInfo.h"
#include "tests/app/run/ExportMeasure.h"
#include "tests/app/run/RunTestSupport.h"
#include "tests/latexexport/ExportHostilePackages.h"

using namespace runtest;
using namespace lumovar::test::hostile;
using lumovar::test::TTestPackage;

namespace {

constexpr const char* kMeasureFlag = "--lumovar-measure-export";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What one run in a child gave.
struct TMeasured {
  bool Ran = false;
  uint64_t PeakBytes = 0;
  uint64_t TexBytes = 0;
  std::string Log;
};

// Exports Package through RunConversion in a child with a private TMPDIR.
TMeasured MeasureExport(const TTestPackage& Package) {
  lumovar::test::TempDir Dir;
  const fs::path Idml = Dir / "doc.idml", Out = Dir / "out", Temp = Dir / "tmp";
  fs::create_directories(Out);
  fs::create_directories(Temp);
  lumovar::test::WriteAllBytes(Idml, Package.Bytes());
  platform::ChildProcess Child;
  platform::ChildOptions Options;
  Options.Environment = {{"TMPDIR", Temp.string()}};
  // Freed memory is reused at once, as without the sanitizer, so that the
  // peak shows what the export holds.
  if (kSanitized)
    Options.Environment.emplace_back("ASAN_OPTIONS", platform::EnvironmentValue("ASAN_OPTIONS") +
                                                         ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  const fs::path Self = platform::ExecutablePath();
  TMeasured M;
  if (Child.Start(Self.string(), {Self.filename().string(), kMeasureFlag, Idml.string(), Out.string()}, Options) != 0)
    return M;
  if (!Child.WaitFor(900000)) {
    Child.Terminate(124);
    Child.WaitFor(5000);
    return M;
  }
  M.Ran = Child.ExitCode() == 0;
  M.Log = lumovar::test::ReadAllText(Out / "job.log");
  if (std::FILE* Peak = std::fopen((Out / "peak.txt").c_str(), "r")) {
    unsigned long long Value = 0;
    if (std::fscanf(Peak, "%llu", &Value) == 1) M.PeakBytes = Value;
    std::fclose(Peak);
  }
  std::error_code Ec;
  M.TexBytes = fs::file_size(Out / "main.tex", Ec);
  return M;
}

constexpr uint64_t kMiB = 1 << 20;

}  // namespace

int MeasureExportChild(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != kMeasureFlag) return -1;
  TOvrantSettings S;
  S.Defaults();
  S.StyleProfile.clear();
  S.IdmlFile = argv[2];
  S.TexOutputDir = argv[3];
  TOvrantLog Log(30000, (fs::path(argv[3]) / "job.log").string());
  std::string Saved;
  try {
    RunConversion(S, false, Log, Saved);
  } catch (const Exception&) {
    return 2;
  }
  std::FILE* Peak = std::fopen((fs::path(argv[3]) / "peak.txt").c_str(), "w");
  if (!Peak) return 3;
  std::fprintf(Peak, "%llu\n", static_cast<unsigned long long>(platform::PeakResidentBytes()));
  return std::fclose(Peak) == 0 ? 0 : 3;
}

// Stories of one paragraph of half a million empty Properties elements, or
// of a million line breaks in a title's style (the benchmark takes the 3.9
// million just under the element bound of one part): the trees alive at once
// are bounded in total, so the peak does not grow with the stories, and the
// form around each empty paragraph counts against the text budget. A
// placeholder shows only the beginning of a long URI.
TEST(ExportBounds, CraftedShapesStayWithinTheirBoundsThroughTheWholeRun) {
  const std::string TextCut = "ERROR | LaTeX export | Generated text passed " +
                              std::to_string(TExporter::kMaxTextBytes) + " bytes";
  // Under the sanitizers every allocation costs more, and the shadow of
  // memory that was given back stays: the peak grows with what was ever
  // mapped, so the flat peak is checked without them and the bound with
  // them is wider.
  const uint64_t MaxPeak = (kSanitized ? 1536 : 1228) * kMiB;
  const uint64_t MaxTex = TExporter::kMaxTextBytes + kMiB;
  struct TCase {
    const char* Why;
    std::function<TTestPackage()> Make;
    std::string Logged;  // empty: no ERROR line
    uint64_t MinTex;
  } Cases[] = {
      {"2 stories of empty Properties", [] { return StoriesOfProperties(2, 500000); }, "", 1},
      {"8 stories of empty Properties", [] { return StoriesOfProperties(8, 500000); }, "", 1},
      {"4 stories of empty titles", [] { return StoriesOfBreaks(4, 1000000, "Title"); }, TextCut, 100 * kMiB},
      {"10,000 graphics with long URIs", [] { return GraphicsWithLongUris(10000, 4000); }, "", 10 * kMiB},
  };
  uint64_t FewStoriesPeak = 0;
  for (const TCase& C : Cases) {
    const TMeasured M = MeasureExport(C.Make());
    ASSERT_TRUE(M.Ran) << C.Why << "\n" << M.Log.substr(0, 4000);
    EXPECT_LE(M.PeakBytes, MaxPeak) << C.Why;
    EXPECT_GT(M.PeakBytes, 0u) << C.Why;
    EXPECT_LE(M.TexBytes, MaxTex) << C.Why;
    EXPECT_GE(M.TexBytes, C.MinTex) << C.Why;
    if (C.Logged.empty()) {
      EXPECT_EQ(M.Log.find("ERROR |"), std::string::npos) << C.Why;
    } else {
      EXPECT_NE(M.Log.find(C.Logged), std::string::npos) << C.Why;
    }
    EXPECT_NE(M.Log.find("OK | Результат сохранён | "), std::string::npos) << C.Why;
    // Four times the stories, no more memory (within the noise of a run).
    if (FewStoriesPeak == 0) {
      FewStoriesPeak = M.PeakBytes;
    } else if (!kSanitized && std::string(C.Why).rfind("8 stories", 0) == 0) {
      EXPECT_LE(M.PeakBytes, FewStoriesPeak + FewStoriesPeak / 8) << C.Why;
    }
  }
}
