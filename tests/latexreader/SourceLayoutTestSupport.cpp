/*
 * Drives a layout from a piece of LaTeX text and reads back what it publishes. ReadPreamble walks
 * the text once, passing class and package names to Load and other control words except \begin to
 * Directive, in text order. Published then turns the root attributes into a map that tests can
 * compare.
 */
#include "tests/latexreader/SourceLayoutTestSupport.h"

#include <algorithm>

#include "foundation/OvrantXml.h"
#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexScanner.h"

namespace layouttest {

std::unique_ptr<TSourceLayout> MakeLayout(TStrings* Log) {
  auto Layout = std::make_unique<TSourceLayout>();
  Layout->Log = Log;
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
      // The bracketed options may be absent, so this result is ignored; without the braced names
      // the command is dropped.
      ReadGroup(C, Options, u'[');
      if (!ReadGroup(C, Group, u'{')) continue;
      const std::u16string Names = StripComments(Group);
      size_t Start = 0;
      // For "a," the second pass has Start = 2 = size, which substr accepts; it yields an empty
      // name that is skipped, and Start = 3 ends the loop.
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
