// Arbitrary bytes as the story part of a package made in memory, exported to
// LaTeX without writing a file. Bad XML may fail with the package's errors;
// whatever is written must be valid UTF-8 with no control character but
// CR LF, and its braces must balance once escaped characters are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void CheckText(const std::string& Text) {
  Utf8ToUtf16(Text);  // raises on invalid UTF-8
  int Depth = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    Check(C >= 0x20 || C == '\r' || C == '\n');
    Check(C != 0x7F);
    if (C == '\\') {
      ++I;
    } else if (C == '{') {
      ++Depth;
    } else if (C == '}') {
      --Depth;
      Check(Depth >= 0);
    }
  }
  Check(Depth == 0);
}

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
    TStrings Log;
    TIdmlPackage Pkg(Package.Bytes(), "fuzz.idml");
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
    Exporter.Engine = &Engine;
    CheckText(Exporter.DocumentText());
  } catch (const Exception&) {
  }
  return 0;
}
