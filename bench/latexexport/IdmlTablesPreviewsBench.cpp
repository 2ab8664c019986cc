// A 2,000 x 12 table with spans, fills and rules exported to LaTeX (the
// package held in memory), and PNG previews decoded and encoded per
// megapixel for each bitmap kind.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tests/latexexport/ExportPictures.h"
#include "tests/latexexport/ExportTestSupport.h"

namespace {

using namespace lumovar::test;

constexpr int kRows = 2000;
constexpr int kColumns = 12;

// The Name puts the column before the row, so Cell(2, 5, ...) is named "2:5". Attributes goes into
// the tag as it is and must already be well-formed XML.
std::string Cell(int C, int R, const std::string& Attributes) {
  return "<Cell Self=\"c" + std::to_string(C) + "_" + std::to_string(R) + "\" Name=\"" + std::to_string(C) + ":" +
         std::to_string(R) + "\" " + Attributes + ">" + Para("Body", TextRun("r" + std::to_string(R) + " c" + std::to_string(C))) +
         "</Cell>";
}

TTestPackage BigTable() {
  std::string Xml = "<Table Self=\"big\" HeaderRowCount=\"1\" FooterRowCount=\"1\" TopBorderStrokeWeight=\"1\" "
                    "BottomBorderStrokeWeight=\"1\" LeftBorderStrokeWeight=\"0.5\" RightBorderStrokeWeight=\"0.5\">";
  for (int R = 0; R < kRows; ++R) Xml += "<Row Self=\"r" + std::to_string(R) + "\" Name=\"" + std::to_string(R) + "\"/>";
  for (int C = 0; C < kColumns; ++C)
    Xml += "<Column Self=\"k" + std::to_string(C) + "\" Name=\"" + std::to_string(C) + "\" SingleColumnWidth=\"" +
           std::to_string(20 + C * 5) + "\"/>";
  for (int R = 0; R < kRows; ++R) {
    // The header does not advance C; each branch moves it past the columns it has dealt with, so
    // no cell is written under a span.
    for (int C = 0; C < kColumns;) {
      // Rows 1, 11, up to 1991 start a span in column 0, and the next branch must leave out
      // exactly the row below each. The last span ends at row 1992, inside the table.
      if (R % 10 == 1 && C == 0) {  // a filled cell over two rows
        Xml += Cell(C, R, "RowSpan=\"2\" FillColor=\"Color/Black\" FillTint=\"15\" BottomEdgeStrokeWeight=\"0.5\"");
        ++C;
      } else if (R % 10 == 2 && C == 0) {
        // Has to match the RowSpan of 2 above: a cell written here would claim a place that is
        // already taken.
        ++C;  // covered from above
      } else if (R % 7 == 3 && C + 1 < kColumns && C % 4 == 2) {
        // In rows 3, 10, 17 and so on the pairs start at columns 2, 6 and 10. The last covers 10
        // and 11, so C ends at exactly 12.
        Xml += Cell(C, R, "ColumnSpan=\"2\" TopEdgeStrokeWeight=\"1\" TopEdgeStrokeType=\"Dashed\"");
        C += 2;
      } else {
        Xml += Cell(C, R, C % 3 == 0 ? "LeftEdgeStrokeWeight=\"0.25\"" : "");
        ++C;
      }
    }
  }
  Xml += "</Table>";
  TTestPackage P;
  P.Story("u1", Para("Body", "<CharacterStyleRange>" + Xml + "</CharacterStyleRange>")).Spread("s1", FrameXml("f1", "u1"));
  return P;
}

void BM_ExportLargeTable(benchmark::State& State) {
  const TTestPackage Package = BigTable();
  size_t Chars = 0;
  for (auto _ : State) {
    const TExportRun Run = ExportInMemory(Package);
    Chars = Run.Text.size();
    benchmark::DoNotOptimize(Run.Text.data());
  }
  State.counters["tex_KiB"] = static_cast<double>(Chars) / 1024;
  // Counts grid places, 24,000 per export, though spans leave only 22,942 cells written: 200
  // places are covered from above and 858 from the left.
  State.SetItemsProcessed(State.iterations() * kRows * kColumns);
}
BENCHMARK(BM_ExportLargeTable)->Unit(benchmark::kMillisecond);

// Kind 0 GIF, 1 TIFF, 2 BMP; 1000 x 1000 pixels, one megapixel per item.
void BM_PreviewPerMegapixel(benchmark::State& State) {
  TBytes Bytes;
  // Passed to MakePngPreview along with Bytes, so each case must set the two together.
  const char* Ext = "";
  switch (State.range(0)) {
    case 0:
      Bytes = GifPicture(1000, 1000);
      Ext = ".gif";
      State.SetLabel("gif");
      break;
    // The braces are needed: without them the jump to default would cross the initialization of
    // Dir, which C++ does not allow. The picture is in Bytes before the loop starts, so making it
    // is not timed.
    case 1: {
      TempDir Dir;
      Bytes = TiffPicture(Dir / "bench.tif", 1000, 1000);
      Ext = ".tif";
      State.SetLabel("tiff");
      break;
    }
    default:
      Bytes = BmpPicture(1000, 1000);
      Ext = ".bmp";
      State.SetLabel("bmp");
  }
  for (auto _ : State) {
    // Declared inside the loop so that each preview starts from an empty buffer and pays for its
    // own memory.
    TBytes Png;
    if (!latexexport::MakePngPreview(Bytes, Ext, Png)) State.SkipWithError("no preview");
    benchmark::DoNotOptimize(Png.data());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PreviewPerMegapixel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
