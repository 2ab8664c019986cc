// Arbitrary bytes as the spread part of a package made in memory, whose
// stories are ordinary text, a caption and a table: page analysis, the
// reading plan's pairing and anchoring, and the emission of placed items.
// Bad XML may fail with the package's errors; whatever is written must be
// valid UTF-8, and every story the spread cannot hide appears at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"

namespace {

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace lumovar::test;
  TTestPackage Package;
  Package.DesignExtra =
      "<Layer Self=\"L1\" Visible=\"false\"/><Condition Self=\"Condition/A\" Visible=\"false\"/>"
      "<Article Self=\"a1\" ArticleExportStatus=\"true\"><ArticleMember Self=\"m1\" ItemRef=\"f9\"/></Article>";
  Package.Story("u1", Para("Body", TextRun("Markerone see figure 1")) + Para("Heading 1", TextRun("Head")) +
                          Para("Body", TextRun("More text") + "<Br/>" + TextRun("after")))
      .Story("u2", Para("Caption", TextRun("Figure 1. Markertwo")))
      .Story("u3", Para("Body", "<Table Self=\"t\"/>" + TextRun("Markerthree")))
      .Story("u4", Para("Body", TextRun("Markerfour", "AppliedConditions=\"Condition/A\"") +
                                    "<TextFrame Self=\"in\" ParentStory=\"u1\"/>"));
  Package.Spreads.emplace_back("Spreads/Spread_fuzz.xml", std::string(reinterpret_cast<const char*>(Data), Size));
  try {
    TStrings Log;
    TIdmlPackage Pkg(Package.Bytes(), "fuzz.idml");
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
    Exporter.Engine = &Engine;
    const std::string Text = Exporter.DocumentText();
    Utf8ToUtf16(Text);  // raises on invalid UTF-8
    for (const char* Marker : {"Markerone", "Markertwo", "Markerthree"})
      if (Occurrences(Text, Marker) > 1) std::abort();
    if (Text.find("Markerfour") != std::string::npos) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
