// Story tables and the image probe: 300 tables of 40 rows and 6 columns
// written in source typography mode with the widths measured from a project
// font file (tables/s), and header probes of PNG, JPEG and TIFF files
// (probes/s).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/PeakMemory.h"
#include "bench/support/StoryTemplate.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlGraphicProbe.h"
#include "idml/IdmlStyles.h"
#include "storywriter/IdmlWriter.h"
#include "tests/idml/ImageFilesForTests.h"

using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

namespace {

constexpr int kTables = 300;
constexpr int kRows = 40;
constexpr int kColumns = 6;

// The stream is a temporary, so the file is closed and complete when this returns.
void Save(const std::filesystem::path& File, const std::vector<uint8_t>& Bytes) {
  std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
}

TXmlDocument Parse(const std::string& Text, const char* Name) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

// Sets up the project folder on the first call and returns the same path afterwards. Both DejaVu
// fonts must be installed, since copy_file throws when its source is missing; overwrite_existing
// lets a later run reuse the folder.
const std::filesystem::path& Project() {
  static const std::filesystem::path Dir = [] {
    const std::filesystem::path D = std::filesystem::temp_directory_path() / "lumovar-bench-tables";
    std::filesystem::create_directories(D / "fonts");
    for (const char* Name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
      std::filesystem::copy_file(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / Name,
                                 D / "fonts" / Name, std::filesystem::copy_options::overwrite_existing);
    return D;
  }();
  return Dir;
}

// Builds the text on the first call and keeps it; a finished text is never empty, so the empty
// check is enough to tell. The widths attribute has six fields, five empty and one X, to match
// kColumns, so the two change together.
const std::string& ArticleText() {
  static std::string B;
  if (!B.empty()) return B;
  B = "<article texphysical=\"1\" texbody=\"10\" texleading=\"12\" linewidth=\"345\" texfont=\"DejaVu Sans\">";
  for (int T = 0; T < kTables; ++T) {
    B += "<p><r>Table " + std::to_string(T) + " follows.</r></p><table headerrows=\"1\" widths=\";;;;;X\" "
         "texglue=\"2111112\">";
    for (int R = 0; R < kRows; ++R) {
      B += "<row>";
      for (int C = 0; C < kColumns; ++C) {
        // Only row 0, the one header row, gets a top rule, and its text is bold.
        const std::string Rule = R == 0 ? " ruletop=\"0.08em\" texruletop=\"0.08em\"" : "";
        // Column 0 holds a label and the others a number that differs from cell to cell within a
        // table: row 3, column 2 gives 3 * 7 + 2, so "23.25".
        B += "<cell" + Rule + "><p><r" + (R == 0 ? " fmt=\"b\"" : "") + ">" +
             (C == 0 ? "Row label " + std::to_string(R) : std::to_string(R * 7 + C) + ".25") + "</r></p></cell>";
      }
      B += "</row>";
    }
    B += "</table>";
  }
  B += "</article>";
  return B;
}

const char* const kStyles = lumovar::bench::kMinimalStyles;
const char* const kStory = lumovar::bench::kPlaceholderStory;

void BM_WriteTables(benchmark::State& State) {
  const std::string TexFile = (Project() / "main.tex").string();
  const std::string& Text = ArticleText();
  ResetPeakRss();
  bool FromFile = false;
  for (auto _ : State) {
    State.PauseTiming();
    // WriteStory fills the story it is given, so article, story and styles are parsed anew for
    // each iteration, outside the measured time.
    TXmlDocument Article = Parse(Text, "article.xml");
    TXmlDocument Story = Parse(kStory, "Story.xml");
    TXmlDocument Styles = Parse(kStyles, "Styles.xml");
    TStrings Log, Ids;
    Ids.Add("Color/Black");
    TStyleResolver Resolver(Styles, "", &Log);
    State.ResumeTiming();
    WriteStory(Story, Article, &Resolver, TexFile, &Log, &Ids, nullptr);
    State.PauseTiming();
    // Looks for the exact log line that names the font file as the source of the advances. The
    // text must stay equal to what the writer logs, or the font_file counter falls to 0 although
    // the file was used.
    for (const std::string& L : Log.Lines()) FromFile = FromFile || L == "INFO | IDML table | Font advances sfnt";
    State.ResumeTiming();
  }
  // kIsRate divides the total by the measured time; ten iterations count as 3000 tables.
  State.counters["tables_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations() * kTables), benchmark::Counter::kIsRate);
  State.counters["font_file"] = FromFile;
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_WriteTables)->Unit(benchmark::kMillisecond);

// 0 PNG, 1 JPEG with Exif, 2 TIFF.
void BM_ProbeImage(benchmark::State& State) {
  using namespace lumovar::test;
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "lumovar-bench-probe";
  std::filesystem::create_directories(Dir);
  // The image is written once before the loop, so the loop measures the probe alone. MakePng and
  // MakeJpeg return bytes for Save, while WriteTiff writes the file itself.
  const int Mode = static_cast<int>(State.range(0));
  std::filesystem::path File;
  if (Mode == 0) {
    File = Dir / "photo.png";
    Save(File, MakePng(1200, 800, 11811, 11811));
  } else if (Mode == 1) {
    File = Dir / "photo.jpg";
    TJpegOptions O;
    // With the Jfif option off and Exif filled in, the JPEG is the Exif case that the benchmark
    // wants.
    O.Jfif = false;
    O.Exif = MakeExif(1, 300);
    Save(File, MakeJpeg(1200, 800, O));
  } else {
    File = Dir / "photo.tif";
    // 118.11 per centimetre comes to 300 per inch, as 118.11 * 2.54 is 299.9994.
    WriteTiff(File, 1200, 800, 118.11f, RESUNIT_CENTIMETER, 1);
  }
  const std::string Name = File.string();
  ResetPeakRss();
  for (auto _ : State) {
    TRaster Info;
    std::string Error;
    // A failed probe ends the run with its own message, so no rate is reported for an image that
    // could not be read.
    if (!ProbeImage(Name, Info, Error)) State.SkipWithError(Error.c_str());
    benchmark::DoNotOptimize(Info.Width);
  }
  State.counters["probes_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ProbeImage)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
