// Arbitrary Styles documents through the style index, every export query and
// the creation of missing styles: bad input may fail with the resolver's
// errors, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
    // Creating every missing style, and typesetting every element as a range
    // and a run, must keep the document sound whatever it held before.
    const bool Source = Size > 0 && (Data[0] & 1);
    const std::string ArticleText = "<article texbody='10' texmono='DejaVu Sans Mono'/>";
    const TXmlDocument Article =
        ParseXmlBytes(std::vector<uint8_t>(ArticleText.begin(), ArticleText.end()), "article");
    if (Source) Resolver.ConfigureSource(Article.Node());
    for (const TStyleKeyDefaults& Role : ParagraphRoles) Resolver.Para(std::string(Role.Key));
    for (const TStyleKeyDefaults& Format : CharacterFormats) Resolver.CharStyle(std::string(Format.Key));
    for (const TXmlNode& Node : SelectNodes(Doc.Node(), "//*[@AppliedParagraphStyle]")) {
      Resolver.ApplySourceParagraph(Node, "body");
      for (TXmlNode Run = Node.first_child(); Run; Run = Run.next_sibling()) Resolver.ApplySourceRun(Node, Run, "it");
    }
    SerializeXml(Doc);
  } catch (const Exception&) {
  }
  return 0;
}
