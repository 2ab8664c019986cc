// Arbitrary bytes as the text of a compiled bibliography or its companion
// (.bbl, .aux, .bcf), decoded as those files are: every reader of them, the
// natbib label and item text conversions and the option list parser must end
// in a result, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Text;
  try {
    Text = Utf8ToUtf16(DecodeTextBytes(std::span<const uint8_t>(Data, Size)));
  } catch (const EConvertError&) {
    return 0;
  }
  TStrings Log;
  TBibSession Session(u"/nonexistent/lumovar-fuzz/main.tex", &Log);
  Session.Resource(u"refs");
  const std::vector<std::u16string> Lines = SplitBibLines(Text);
  {
    TCompiledBib Compiled(Session, u"");
    Compiled.ReadRefsections(Lines);
  }
  {
    TCompiledBib Compiled(Session, u"");
    Compiled.ReadThebibliography(Lines);
    TBibKeyList Keys;
    for (const auto& [Section, Order] : Compiled.Orders()) {
      Keys.Assign(Order.Items());
      Compiled.ApplyOrder(Section, Keys);
    }
  }
  {
    TCompiledBib Compiled(Session, u"");
    Compiled.CheckAux(Lines, u"plain");
    Compiled.CheckControlFile(Text);
  }
  TNatLabel Label;
  ParseNatLabel(Text, false, Label);
  ParseNatLabel(Text, true, Label);
  TBibTemplates Templates;
  for (const std::u16string& Line : Lines) LearnTextTemplate(Line, &Templates);
  BblItemText(Text, true, &Templates);
  BblItemText(Text, false, nullptr);
  TBibOptions Options;
  ParseKeyValueOptions(Text, Options);
  return 0;
}
