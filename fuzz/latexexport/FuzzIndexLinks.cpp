// Arbitrary bytes as link URIs, one a line: each is turned into a path, and
// all of them are indexed as the Link elements of one part. Paths are valid
// UTF-8; an index key maps to one of the URIs or to nothing (ambiguous).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "fuzz/latexexport/FuzzExportChecks.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::vector<uint8_t> PackageBytes = lumovar::test::TTestPackage().Bytes();
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  std::vector<std::string> Uris;
  for (size_t From = 0; From <= Text.size();) {
    const size_t To = std::min(Text.find('\n', From), Text.size());
    Uris.push_back(Text.substr(From, To - From));
    From = To + 1;
  }
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Root = AddChild(Doc.Node(), "Spread");
  std::unordered_set<std::string> Known;
  for (const std::string& Uri : Uris) {
    try {
      const std::string Path = latexexport::UriToPath(Uri);
      fuzz_export::Check(ValidUtf8(Path) == Path);
    } catch (const EConvertError&) {
    }
    // An attribute value ends at a NUL, as it would in a parsed part.
    const std::string Valid = ValidUtf8(Uri.substr(0, Uri.find('\0')));
    Known.insert(Valid);
    SetAttr(AddChild(AddChild(Root, "Image"), "Link"), "LinkResourceURI", Valid);
  }
  TStrings Log;
  TIdmlPackage Pkg(PackageBytes, "fuzz.idml");
  TStyleResolver Styles(Pkg.Styles(), "", &Log);
  TExporter Exporter(Pkg, Styles, "/nonexistent", &Log);
  Exporter.IndexLinks(Root);
  for (const auto& [Key, Uri] : Exporter.GraphicNames) fuzz_export::Check(Uri.empty() || Known.count(Uri) == 1);
  return 0;
}
