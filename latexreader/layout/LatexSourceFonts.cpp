// fontspec families, fancyhdr running heads and key=value option values.
#include <unordered_map>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"

using namespace layouttext;

namespace {

// File-style names (lower case) of the families they stand for.
struct TFontFileRow {
  // Looked up with the lower-cased name after its extension is cut off, so entries need lower case
  // and no extension.
  std::u16string_view File;
  std::u16string_view Family;
};

constexpr TFontFileRow kFontFiles[] = {
    {u"dejavuserif", u"DejaVu Serif"},         {u"dejavusans", u"DejaVu Sans"},
    {u"dejavusansmono", u"DejaVu Sans Mono"},  {u"timesnewroman", u"Times New Roman"},
    {u"liberationserif", u"Liberation Serif"}, {u"liberationsans", u"Liberation Sans"},
    {u"liberationmono", u"Liberation Mono"},
};

const std::unordered_map<std::u16string_view, std::u16string_view>& FontFiles() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, std::u16string_view> Result;
    for (const TFontFileRow& Row : kFontFiles) Result.emplace(Row.File, Row.Family);
    return Result;
  }();
  return Map;
}

// Spaces, commas, dots and hyphens pass, as font names may contain them.
bool IsRefusedFontChar(char16_t Ch) {
  return Ch < u' ' || std::u16string_view(u"#%*/:@[]\\{}|").find(Ch) != std::u16string_view::npos;
}

}  // namespace

// Finds Key, compared exactly, in a key=value list; the last match wins. Empty text means either
// no such key or an empty value. For Path in "Path={a,b},Extension=.ttf" the brace opens at 5 and
// closes at 9, so the value is "a,b", and the scan resumes at 11, after the comma.
std::u16string OptionValue(std::u16string_view Options, std::u16string_view Key) {
  std::u16string Result;
  size_t I = 0;
  const size_t N = Options.size();
  // The end of a value that runs to the next comma outside braces.
  const auto RunToComma = [&](size_t From) {
    int32_t Depth = 0;
    while (From < N && (Depth > 0 || Options[From] != u',')) {
      if (Options[From] == u'{') ++Depth;
      // A stray closing brace is ignored, so Depth cannot go below zero and hide later commas.
      if (Options[From] == u'}' && Depth > 0) --Depth;
      ++From;
    }
    return From;
  };
  while (I < N) {
    size_t KeyEnd = I;
    while (KeyEnd < N && Options[KeyEnd] != u'=' && Options[KeyEnd] != u',') ++KeyEnd;
    const std::u16string_view ItemKey = Trim(Options.substr(I, KeyEnd - I));
    if (KeyEnd >= N || Options[KeyEnd] == u',') {
      // A key without a value is reported only for nonumberlist; other bare keys count as absent.
      if (ItemKey == Key && Key == u"nonumberlist") Result = u"true";
      I = KeyEnd + 1;
      continue;
    }
    size_t ValueStart = KeyEnd + 1;
    while (ValueStart < N && IsTrimmed(Options[ValueStart])) ++ValueStart;
    std::u16string_view Value;
    size_t Next = 0;
    if (ValueStart < N && Options[ValueStart] == u'{') {
      int32_t Depth = 0;
      size_t Close = ValueStart;
      for (; Close < N; ++Close) {
        if (Options[Close] == u'{') ++Depth;
        if (Options[Close] == u'}' && --Depth == 0) break;
      }
      // The outer braces are dropped. If they never close, the value runs to the end of the list.
      Value = Options.substr(ValueStart + 1, (Close < N ? Close : N) - ValueStart - 1);
      Next = RunToComma(Close < N ? Close + 1 : N);
    } else {
      Next = RunToComma(ValueStart);
      Value = Trim(Options.substr(ValueStart, Next - ValueStart));
    }
    if (ItemKey == Key) Result = Value;
    I = Next + 1;
  }
  return Result;
}

// Sets one of the three font fields, or leaves them all unchanged if the name is empty, too long,
// holds a refused character or looks like an unknown file.
void TSourceLayout::FontDirective(std::u16string_view Command, std::u16string_view Name, std::u16string_view Options) {
  const std::u16string Clean = StripComments(Name);
  std::u16string_view Family = Trim(Clean);
  if (Family.empty() || Family.size() > kMaxFontName) return;
  for (char16_t Ch : Family)
    if (IsRefusedFontChar(Ch)) return;
  bool HadExtension = false;
  // Extensions match in any case, and at most one is removed: DejaVuSerif.TTF becomes DejaVuSerif,
  // which the table turns into "DejaVu Serif".
  for (std::u16string_view Ext : {u".ttf", u".otf", u".ttc"}) {
    if (Family.size() >= Ext.size() && SameText(Family.substr(Family.size() - Ext.size()), Ext)) {
      Family.remove_suffix(Ext.size());
      HadExtension = true;
      break;
    }
  }
  std::u16string Result(Family);
  if (const auto Found = FontFiles().find(Lower(Family)); Found != FontFiles().end()) {
    Result = Found->second;
  } else if (HadExtension || !OptionValue(Options, u"Path").empty() || !OptionValue(Options, u"Extension").empty()) {
    LogLine("WARN | TeX font | Unknown font file family " + SourceText(Family));
    return;
  }
  if (Command == u"setmainfont")
    MainFont = Result;
  else if (Command == u"setsansfont")
    SansFont = Result;
  else if (Command == u"setmonofont")
    MonoFont = Result;
}

// Stores one text in the header and footer slots chosen by a fancyhdr selector such as "LE,RO".
// Selectors it cannot represent set ParityHeaders and end the call; parts already handled stay
// applied.
void TSourceLayout::HeaderDirective(std::u16string_view Command, std::u16string_view Selector, std::u16string_view Text) {
  const std::u16string Clean = StripComments(Text);
  std::u16string Content(Trim(Clean));
  if (Content.size() > kMaxHeaderText || Selector.size() > kMaxHeaderSelector) {
    ParityHeaders = true;
    return;
  }
  // Line breaks and tabs become spaces, one for one.
  for (char16_t& Ch : Content)
    if (Ch < u' ') Ch = u' ';
  const std::u16string Parts = Upper(Trim(Selector));
  size_t Start = 0;
  // Runs at least once, so an empty selector forms one empty part, which selects all three places.
  while (true) {
    const size_t Comma = Parts.find(u',', Start);
    const std::u16string_view Part =
        std::u16string_view(Parts).substr(Start, Comma == std::u16string::npos ? std::u16string::npos : Comma - Start);
    const auto Has = [&](char16_t Letter) { return Part.find(Letter) != std::u16string_view::npos; };
    for (char16_t Ch : Part) {
      // Letters outside the fancyhdr set, including non-ASCII characters, stop the call; spaces
      // and digits pass.
      const bool Letter = (Ch >= u'A' && Ch <= u'Z') || Ch >= 0x80;
      if (Letter && std::u16string_view(u"CEFHLOR").find(Ch) == std::u16string_view::npos) {
        ParityHeaders = true;
        return;
      }
    }
    // In a mirrored layout, a part naming just one of O and E applies to half the pages, which a
    // single set of slots cannot hold.
    if (Mirrored && Has(u'O') != Has(u'E')) {
      ParityHeaders = true;
      return;
    }
    // A one-sided layout treats its pages as odd, so a part for even pages only is skipped: of
    // "LE,RO" only RO takes effect.
    if (!(Has(u'E') && !Has(u'O'))) {
      bool Head = Command == u"fancyhead", Foot = Command == u"fancyfoot";
      if (Command == u"fancyhf") {
        // With fancyhf, H limits the text to the header and F to the footer; neither or both means
        // both.
        Head = Has(u'H') || !Has(u'F');
        Foot = Has(u'F') || !Has(u'H');
      }
      const bool All = !Has(u'L') && !Has(u'C') && !Has(u'R');
      const char16_t Places[] = {u'L', u'C', u'R'};
      for (int32_t Slot = 0; Slot < 3; ++Slot) {
        if (!All && !Has(Places[Slot])) continue;
        // Slots 0 to 2 are the header's left, centre and right, and 3 to 5 the footer's, so
        // fancyfoot with R writes slot 5.
        if (Head) Headers[Slot] = Content;
        if (Foot) Headers[Slot + 3] = Content;
      }
    }
    if (Comma == std::u16string::npos) break;
    Start = Comma + 1;
  }
}
