// Arbitrary bytes as the story part of a package made in memory, exported to
// LaTeX without writing a file. Bad XML may fail with the package's errors;
// whatever is written must be valid UTF-8 with no control character but
// CR LF, and its braces must balance once escaped characters are skipped.
// Exported again under a small text budget, the body stays within it (every
// byte written is counted) and the text keeps those properties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexexport/IdmlToLatex.h"
#include "fuzz/latexexport/FuzzExportChecks.h"
#include "tests/latexexport/ExportTestSupport.h"

using fuzz_export::Check;
using fuzz_export::CheckText;

namespace {

// What a cut may add beyond the counted bytes: the placeholder, and for each
// level open at the cut a plain paragraph's or item's frame.
constexpr size_t kCutSlack = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  lumovar::test::TTestPackage Package;
  Package.Stories.emplace_back("Stories/Story_fuzz.xml", std::string(reinterpret_cast<const char*>(Data), Size));
  // Destinations and links for whatever Selfs the story uses most often.
  Package.DesignExtra =
      "<HyperlinkURLDestination Self=\"d1\" DestinationURL=\"http://example.org/a b\"/>"
      "<HyperlinkURLDestination Self=\"d2\" DestinationURL=\"ftp://example.org/\"/>"
      "<Hyperlink Self=\"h1\" Source=\"s1\" Destination=\"d1\"/>"
      "<Hyperlink Self=\"h2\" Source=\"s2\" Destination=\"t1\"/>"
      "<Hyperlink Self=\"h3\" Source=\"s3\" Destination=\"d2\"/>";
  Package.Spread("s", lumovar::test::FrameXml("f", "u1"));
  try {
    CheckText(lumovar::test::ExportInMemory(Package).Text);
  } catch (const Exception&) {
  }
  try {
    TStrings Log;
    lumovar::test::TPackageExport Export(Package, Log);
    Export.Exporter.TextBudget = (Size * 7) % 8192;
    const std::string Text = Export.Exporter.DocumentText();
    CheckText(Text);
    const size_t From = Text.find("\\begin{document}");
    const size_t To = Text.rfind("\\end{document}");
    Check(From != std::string::npos && To != std::string::npos && To - From <= Export.Exporter.TextBudget + kCutSlack);
  } catch (const Exception&) {
  }
  return 0;
}
