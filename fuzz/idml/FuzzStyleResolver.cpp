// Arbitrary Styles documents through the style index and every export query:
// bad input may fail with the resolver's errors, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStyles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    TXmlDocument Doc = ParseXmlBytes(std::span<const uint8_t>(Data, Size), "Styles.xml");
    TStrings Log;
    TStyleResolver Resolver(Doc, "", &Log);
    std::vector<std::string> Selfs;
    for (const auto& Entry : Resolver.Entries()) Selfs.push_back(Entry->Id);
    for (const std::string& Self : Selfs) {
      Resolver.RoleOf(Self);
      Resolver.FormatOf(Self);
    }
    // Any element of the document may stand in for a range, a cell or a table.
    for (const TXmlNode& Node : SelectNodes(Doc.Node(), "//*")) {
      const std::string Fmt = Resolver.RangeFormat(Node, "");
      Resolver.RangeFormat(Node, Fmt);
      Resolver.RangeAttribute(Node, "AppliedFont", "");
      Resolver.RangePosition(Node, "normal");
      Resolver.ParagraphProperty(Node, "Justification");
      Resolver.GridStyleAttr(Node, "CellStyle", "TextTopInset");
      Resolver.GridStyleAttr(Node, "TableStyle", "StrokeOrder");
    }
  } catch (const Exception&) {
  }
  return 0;
}
