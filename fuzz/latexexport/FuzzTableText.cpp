// Arbitrary bytes as the inside of a Table element (rows, columns, cells
// with their names, spans and strokes) in a story of a package made in
// memory. The grid is rebuilt or refused; the text stays well formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"
#include "fuzz/latexexport/FuzzExportChecks.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Inner(reinterpret_cast<const char*>(Data), Size);
  lumovar::test::TTestPackage Package;
  Package.Story("u1", lumovar::test::Para("Body", "<CharacterStyleRange><Table Self=\"t1\" HeaderRowCount=\"1\" "
                                                  "FooterRowCount=\"1\" TopBorderStrokeWeight=\"1\">" +
                                                      Inner + "</Table></CharacterStyleRange>"))
      .Spread("s", lumovar::test::FrameXml("f", "u1"));
  try {
    fuzz_export::CheckText(lumovar::test::ExportInMemory(Package).Text);
  } catch (const Exception&) {
  }
  return 0;
}
