// The layout commands of a source: one table of names to handlers. Each
// handler reads all its arguments before it acts, so a command with a
// missing argument changes nothing and leaves the cursor where it was.
#include <unordered_map>

#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"

using namespace layouttext;

namespace {

using THandler = bool (*)(TSourceLayout& L, TScan& C, std::u16string_view K, bool Pre);

// A mandatory {..} argument; false makes the calling handler give up.
bool Braced(TScan& C, std::u16string_view& Text) { return ReadGroup(C, Text, u'{'); }

// An optional [..] argument: absent gives empty text.
std::u16string_view Optional(TScan& C) {
  std::u16string_view Text;
  return ReadGroup(C, Text, u'[') ? Text : std::u16string_view();
}

// Takes the length name braced or bare, as in \setlength{\parskip}{3pt} and
// \setlength\parskip{3pt}. The backslash is put back on the bare form so that both give the same
// Name.
bool SetLength(TSourceLayout& L, TScan& C, std::u16string_view K, bool Pre) {
  std::u16string Name;
  std::u16string_view Group;
  if (Braced(C, Group)) {
    Name = Trim(Group);
  } else {
    SkipBlanks(C, false);
    if (C.Peek() != u'\\') return false;
    std::u16string_view Word;
    ReadControlSequence(C, Word);
    Name = u"\\";
    Name += Word;
  }
  // The two length commands are also allowed in the body, so the check that depends on Pre is made
  // here, per length, and not by the table.
  if (!TSourceLayout::AssignsLength(Name, Pre)) return false;
  std::u16string_view Value;
  if (!Braced(C, Value)) return false;
  L.LengthAssignment(Name, Value, K == u"addtolength");
  return true;
}

bool DefineColor(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  // Read only to get past it; the colour is saved without it.
  Optional(C);
  std::u16string_view Name, Model, Code;
  if (!Braced(C, Name) || !Braced(C, Model) || !Braced(C, Code)) return false;
  L.SaveInk(Trim(Name), Trim(Model), Trim(Code));
  return true;
}

// Options may stand before or after the name, so both lists are joined with a comma. OptionValue
// keeps the last match, so a key given in both takes its value from the later list. With neither
// present, the lone comma holds only empty items.
bool SetFont(TSourceLayout& L, TScan& C, std::u16string_view K, bool) {
  const std::u16string_view Before = Optional(C);
  std::u16string_view Name;
  if (!Braced(C, Name)) return false;
  const std::u16string_view After = Optional(C);
  std::u16string Options(Before);
  Options += u',';
  Options += After;
  L.FontDirective(K, Name, Options);
  return true;
}

bool Geometry(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  std::u16string_view Options;
  if (!Braced(C, Options)) return false;
  // Handled like loading the geometry package with these options.
  L.Load(u"geometry", u".sty", Options);
  return true;
}

bool PageStyle(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  std::u16string_view Style;
  if (!Braced(C, Style)) return false;
  L.PageStyle = Trim(Style);
  return true;
}

bool Stretch(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  std::u16string_view Factor;
  if (!Braced(C, Factor)) return false;
  TSourceLayout::SetFactor(Factor, L.Stretch);
  return true;
}

// The command name itself serves as the option, so \onehalfspacing acts like the setspace package
// option of that name.
bool Spacing(TSourceLayout& L, TScan&, std::u16string_view K, bool) {
  L.ApplyOptions(u"setspace", K);
  return true;
}

// Without a bracket the options go to caption, and with [sub] to subcaption. Any other type, such
// as [table], is read and dropped, yet the command still counts as handled.
bool CaptionSetup(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  std::u16string_view Type;
  const bool Typed = ReadGroup(C, Type, u'[');
  std::u16string_view Options;
  if (!Braced(C, Options)) return false;
  if (!Typed)
    L.ApplyOptions(u"caption", Options);
  else if (Type == u"sub")
    L.ApplyOptions(u"subcaption", Options);
  return true;
}

bool SetList(TSourceLayout& L, TScan& C, std::u16string_view, bool) {
  std::u16string_view Type;
  const bool Typed = ReadGroup(C, Type, u'[');
  std::u16string_view Options;
  if (!Braced(C, Options)) return false;
  // Options for one list type are consumed but not applied, since here they would change the
  // general list settings.
  if (!Typed) L.ApplyOptions(u"list", Options);
  return true;
}

bool FancyHead(TSourceLayout& L, TScan& C, std::u16string_view K, bool) {
  const std::u16string_view Selector = Optional(C);
  std::u16string_view Text;
  if (!Braced(C, Text)) return false;
  L.HeaderDirective(K, Selector, Text);
  return true;
}

// \lhead … \rfoot: the optional argument is the even-page text.
bool PlacedHead(TSourceLayout& L, TScan& C, std::u16string_view K, bool) {
  std::u16string_view Even;
  const bool HasEven = ReadGroup(C, Even, u'[');
  std::u16string_view Text;
  if (!Braced(C, Text)) return false;
  // An even-page text differs from the main one only in a mirrored layout, so only there is the
  // flag raised. The main text is stored in either case.
  if (HasEven && L.Mirrored) L.ParityHeaders = true;
  // Rewrites the old form as a fancy one: lhead becomes fancyhead with selector l, and rfoot
  // becomes fancyfoot with selector r. HeaderDirective raises the selector to upper case.
  L.HeaderDirective(std::u16string(u"fancy") + std::u16string(K.substr(1)), K.substr(0, 1), Text);
  return true;
}

// PreambleOnly makes Directive refuse the name once Pre is false, before its handler runs.
struct TDirectiveRow {
  std::u16string_view Name;
  THandler Handler;
  bool PreambleOnly;
};

constexpr TDirectiveRow kDirectives[] = {
    {u"setlength", SetLength, false},      {u"addtolength", SetLength, false},
    {u"definecolor", DefineColor, true},   {u"setmainfont", SetFont, true},
    {u"setsansfont", SetFont, true},       {u"setmonofont", SetFont, true},
    {u"geometry", Geometry, true},         {u"pagestyle", PageStyle, true},
    {u"setstretch", Stretch, true},        {u"linespread", Stretch, true},
    {u"singlespacing", Spacing, true},     {u"onehalfspacing", Spacing, true},
    {u"doublespacing", Spacing, true},     {u"captionsetup", CaptionSetup, true},
    {u"setlist", SetList, true},           {u"fancyhf", FancyHead, true},
    {u"fancyhead", FancyHead, true},       {u"fancyfoot", FancyHead, true},
    {u"lhead", PlacedHead, true},          {u"chead", PlacedHead, true},
    {u"rhead", PlacedHead, true},          {u"lfoot", PlacedHead, true},
    {u"cfoot", PlacedHead, true},          {u"rfoot", PlacedHead, true},
};

// Built on the first call. Keys and row pointers refer to the constexpr table, so they stay valid.
// Names must be unique there, because emplace keeps only the first.
const std::unordered_map<std::u16string_view, const TDirectiveRow*>& Directives() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, const TDirectiveRow*> Result;
    for (const TDirectiveRow& Row : kDirectives) Result.emplace(Row.Name, &Row);
    return Result;
  }();
  return Map;
}

}  // namespace

// Also true for a preamble-only name met in the body, which Directive refuses; the two answers can
// differ.
bool TSourceLayout::IsDirectiveName(std::u16string_view K) { return Directives().count(K) != 0; }

bool TSourceLayout::Directive(TScan& C, std::u16string_view K, bool Pre) {
  const auto Found = Directives().find(K);
  if (Found == Directives().end() || (Found->second->PreambleOnly && !Pre)) return false;
  // Saved before the handler reads anything and put back when it returns false, so handlers may
  // give up after reading some of their arguments.
  const size_t Start = C.P;
  if (Found->second->Handler(*this, C, K, Pre)) return true;
  C.P = Start;
  return false;
}
