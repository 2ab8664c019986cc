#include "tests/latexreader/SourceLayoutTestSupport.h"

#include "foundation/OvrantXml.h"
#include "latexreader/LatexLayoutText.h"

namespace layouttest {

namespace {

// Stand-in splitter until the reader's own is wired here.
bool SplitOptions(std::u16string_view Text, std::vector<std::u16string>& List) {
  int32_t Depth = 0;
  std::u16string Entry;
  const auto Flush = [&] {
    const std::u16string_view Trimmed = layouttext::Trim(Entry);
    bool Seen = false;
    for (const auto& Item : List) Seen = Seen || Item == Trimmed;
    if (!Trimmed.empty() && !Seen) List.emplace_back(Trimmed);
    Entry.clear();
  };
  for (char16_t Ch : Text) {
    if (Ch == u'\\') return false;
    if (Ch == u'{') ++Depth;
    if (Ch == u'}' && --Depth < 0) return false;
    if (Ch == u',' && Depth == 0)
      Flush();
    else
      Entry += Ch;
  }
  if (Depth != 0) return false;
  Flush();
  return true;
}

}  // namespace

std::unique_ptr<TSourceLayout> MakeLayout(TStrings* Log) {
  auto Layout = std::make_unique<TSourceLayout>();
  Layout->Log = Log;
  Layout->OptionListParser = SplitOptions;
  return Layout;
}

Attrs Published(TSourceLayout& Layout) {
  TXmlDocument Doc;
  TXmlNode Root = AddChild(Doc.Node(), "article");
  Layout.Publish(Root);
  Attrs Result;
  for (pugi::xml_attribute Attr : Root.attributes()) Result[Attr.name()] = Attr.value();
  return Result;
}

std::string Number(double Value) { return layouttext::FormatNumber(Value); }

}  // namespace layouttest
