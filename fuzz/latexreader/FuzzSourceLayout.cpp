// Arbitrary text as the layout of a source: class, geometry, caption,
// subcaption and setspace options, a preamble whose every control word is
// offered to Directive, colour expressions, lengths and size commands, then
// Publish. Nothing may raise, crash or hang, a declined command must leave
// the cursor where it was, and every published number must be plain digits.
// The first byte picks the class and how the rest becomes UTF-16 (a unit per
// byte, so commands are easy to reach, or little-endian pairs, so surrogates
// are); the text is cut at TAB into its pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"

namespace {

bool PlainNumber(const std::string& Value) {
  if (Value.empty() || Value == "-0") return false;
  for (char Ch : Value)
    if (!(Ch == '-' || Ch == '.' || (Ch >= '0' && Ch <= '9'))) return false;
  return true;
}

void OfferPreamble(TSourceLayout& Layout, std::u16string_view Text, bool Pre) {
  TScan C(Text);
  while (!C.AtEnd()) {
    if (C.Peek() != u'\\') {
      ++C.P;
      continue;
    }
    std::u16string_view Name;
    ReadControlSequence(C, Name);
    const size_t After = C.P;
    if (!Layout.Directive(C, Name, Pre) && C.P != After) std::abort();  // a declined command moved the cursor
    if (C.P < After) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Options = Data[0];
  std::u16string Text;
  if ((Options & 1) != 0) {
    for (size_t I = 1; I + 1 < Size; I += 2) Text.push_back(static_cast<char16_t>(Data[I] | (Data[I + 1] << 8)));
  } else {
    for (size_t I = 1; I < Size; ++I) Text.push_back(static_cast<char16_t>(Data[I]));
  }
  std::vector<std::u16string_view> Pieces;
  for (size_t Start = 0; Start <= Text.size();) {
    const size_t Tab = std::min(Text.find(u'\t', Start), Text.size());
    Pieces.push_back(std::u16string_view(Text).substr(Start, Tab - Start));
    Start = Tab + 1;
  }
  Pieces.resize(std::max<size_t>(Pieces.size(), 9));

  static constexpr const char16_t* kClasses[] = {u"article", u"report", u"book", u"memoir"};
  TStrings Log;
  TSourceLayout Layout;
  Layout.Log = &Log;
  Layout.Load(kClasses[(Options >> 1) & 3], u".cls", Pieces[0]);
  if ((Options & 8) != 0) Layout.Load(u"geometry", u".sty", Pieces[1]);
  Layout.Load(u"caption", u".sty", Pieces[2]);
  Layout.Load(u"subcaption", u".sty", Pieces[3]);
  Layout.Load(u"setspace", u".sty", Pieces[4]);
  if ((Options & 16) != 0) Layout.Load(u"fancyhdr", u".sty", u"");
  if ((Options & 32) != 0) Layout.Load(u"indentfirst", u".sty", u"");
  OfferPreamble(Layout, Pieces[5], true);
  OfferPreamble(Layout, Pieces[5], false);

  const std::u16string_view Model = (Options & 64) != 0 ? std::u16string_view(u"HTML") : std::u16string_view();
  const std::u16string Ink = Layout.ResolveInk(Model, Pieces[6]);
  if (!Ink.empty() && Ink.size() != 6) std::abort();
  double Length = 0;
  if (Layout.ParseLength(Pieces[7], Length) && !(Length >= -16320 && Length <= 16320)) std::abort();
  Layout.Definition((Options & 128) != 0 ? u"arraystretch" : u"headrulewidth", Pieces[7]);

  TXmlDocument Doc;
  TXmlNode Root = AddChild(Doc.Node(), "article");
  TXmlNode Run = AddChild(Root, "r");
  Layout.RunMetrics(Run, Pieces[8]);
  Layout.Publish(Root);
  static constexpr const char* kNumbers[] = {
      "texbody", "texleading", "texstretch", "texindent", "texskip", "texfirstbaseline", "texheadheight",
      "texheadsep", "texfootskip", "texcolumnsep", "texitemsep", "textopsep", "texcaption", "texsubcaption",
      "texheadrule", "texfootrule", "texpaperwidth", "texpaperheight", "texleft", "texright", "textop", "texbottom"};
  for (const char* Name : kNumbers)
    if (HasAttr(Root, Name) && !PlainNumber(GetAttr(Root, Name))) std::abort();
  for (const char* Name : {"texpointsize", "texrunleading"})
    if (HasAttr(Run, Name) && !PlainNumber(GetAttr(Run, Name))) std::abort();
  return 0;
}
