// Arbitrary bytes as the story part of a package made in memory, exported to
// LaTeX without writing a file. Bad XML may fail with the package's errors;
// whatever is written must be valid UTF-8 with no control character but
// CR LF, and its braces must balance once escaped characters are skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexexport/IdmlToLatex.h"
#include "fuzz/latexexport/FuzzExportChecks.h"
#include "tests/latexexport/ExportTestSupport.h"

using fuzz_export::CheckText;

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
  return 0;
}
