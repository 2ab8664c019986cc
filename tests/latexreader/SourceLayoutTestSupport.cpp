#include "tests/latexreader/SourceLayoutTestSupport.h"

#include <algorithm>

#include "foundation/OvrantXml.h"
#include "latexreader/LatexLayoutText.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexScanner.h"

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

void ReadPreamble(TSourceLayout& Layout, std::u16string_view Text) {
  TScan C(Text);
  bool Pre = true;
  while (!C.AtEnd()) {
    if (C.Peek() == u'%') {
      SkipComment(C);
      continue;
    }
    if (C.Peek() != u'\\') {
      ++C.P;
      continue;
    }
    std::u16string_view Name;
    ReadControlSequence(C, Name);
    std::u16string_view Group;
    if (Name == u"begin") {
      if (ReadGroup(C, Group, u'{') && Group == u"document") Pre = false;
      continue;
    }
    if (Pre && (Name == u"documentclass" || Name == u"usepackage")) {
      std::u16string_view Options;
      ReadGroup(C, Options, u'[');
      if (!ReadGroup(C, Group, u'{')) continue;
      const std::u16string Names = StripComments(Group);
      size_t Start = 0;
      while (Start <= Names.size()) {
        const size_t Comma = std::min(Names.find(u',', Start), Names.size());
        const std::u16string_view One = layouttext::Trim(std::u16string_view(Names).substr(Start, Comma - Start));
        if (!One.empty()) Layout.Load(One, Name == u"documentclass" ? u".cls" : u".sty", Options);
        Start = Comma + 1;
      }
      continue;
    }
    Layout.Directive(C, Name, Pre);
  }
}

std::string Number(double Value) { return FormatTexNumber(Value); }

}  // namespace layouttest
