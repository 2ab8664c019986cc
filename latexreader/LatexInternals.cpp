// TeX internals met in the body: register declarations, assignments to TeX's
// and LaTeX's own parameters, the switches of packages' internal \newif
// flags, and the marks of running heads. None of them gives text; a
// declaration or a package switch is consumed silently, a layout setting
// with the warning that says what the template decides instead. A value that
// cannot be read exactly leaves the command to the fallback.
#include <string>
#include <unordered_map>

#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// The letters are the stored form: InternalCommand puts them into LengthRegisters as char16_t and
// casts them back to this type when the register is assigned.
enum class TQuantity : char16_t { Integer = u'i', Dimen = u'd', Glue = u'g', MuGlue = u'm' };

struct TParameterRow {
  // Points at a string literal, so the maps built from these rows can use it as a key without
  // copying.
  View Name;
  TQuantity Kind;
};

// Parameters a document sets by assignment (\tolerance=9999, \parindent 0pt).
constexpr TParameterRow kParameters[] = {
    {u"pretolerance", TQuantity::Integer},        {u"tolerance", TQuantity::Integer},
    {u"hbadness", TQuantity::Integer},            {u"vbadness", TQuantity::Integer},
    {u"linepenalty", TQuantity::Integer},         {u"hyphenpenalty", TQuantity::Integer},
    {u"exhyphenpenalty", TQuantity::Integer},     {u"binoppenalty", TQuantity::Integer},
    {u"relpenalty", TQuantity::Integer},          {u"clubpenalty", TQuantity::Integer},
    {u"widowpenalty", TQuantity::Integer},        {u"displaywidowpenalty", TQuantity::Integer},
    {u"brokenpenalty", TQuantity::Integer},       {u"predisplaypenalty", TQuantity::Integer},
    {u"postdisplaypenalty", TQuantity::Integer},  {u"interlinepenalty", TQuantity::Integer},
    {u"floatingpenalty", TQuantity::Integer},     {u"interfootnotelinepenalty", TQuantity::Integer},
    {u"interdisplaylinepenalty", TQuantity::Integer}, {u"doublehyphendemerits", TQuantity::Integer},
    {u"finalhyphendemerits", TQuantity::Integer}, {u"adjdemerits", TQuantity::Integer},
    {u"looseness", TQuantity::Integer},           {u"hangafter", TQuantity::Integer},
    {u"uchyph", TQuantity::Integer},              {u"lefthyphenmin", TQuantity::Integer},
    {u"righthyphenmin", TQuantity::Integer},      {u"delimiterfactor", TQuantity::Integer},
    {u"showboxbreadth", TQuantity::Integer},      {u"showboxdepth", TQuantity::Integer},
    {u"errorcontextlines", TQuantity::Integer},   {u"tracingonline", TQuantity::Integer},
    {u"tracingmacros", TQuantity::Integer},       {u"tracingcommands", TQuantity::Integer},
    {u"tracingparagraphs", TQuantity::Integer},   {u"tracingpages", TQuantity::Integer},
    {u"tracingoutput", TQuantity::Integer},       {u"tracinglostchars", TQuantity::Integer},
    {u"hfuzz", TQuantity::Dimen},                 {u"vfuzz", TQuantity::Dimen},
    {u"overfullrule", TQuantity::Dimen},          {u"emergencystretch", TQuantity::Dimen},
    {u"hsize", TQuantity::Dimen},                 {u"vsize", TQuantity::Dimen},
    {u"maxdepth", TQuantity::Dimen},              {u"boxmaxdepth", TQuantity::Dimen},
    {u"lineskiplimit", TQuantity::Dimen},         {u"delimitershortfall", TQuantity::Dimen},
    {u"nulldelimiterspace", TQuantity::Dimen},    {u"scriptspace", TQuantity::Dimen},
    {u"mathsurround", TQuantity::Dimen},          {u"parindent", TQuantity::Dimen},
    {u"hangindent", TQuantity::Dimen},            {u"hoffset", TQuantity::Dimen},
    {u"voffset", TQuantity::Dimen},               {u"arraycolsep", TQuantity::Dimen},
    {u"tabcolsep", TQuantity::Dimen},             {u"arrayrulewidth", TQuantity::Dimen},
    {u"doublerulesep", TQuantity::Dimen},         {u"fboxsep", TQuantity::Dimen},
    {u"fboxrule", TQuantity::Dimen},              {u"jot", TQuantity::Dimen},
    {u"unitlength", TQuantity::Dimen},            {u"mathindent", TQuantity::Dimen},
    {u"labelwidth", TQuantity::Dimen},            {u"labelsep", TQuantity::Dimen},
    {u"leftmargin", TQuantity::Dimen},            {u"rightmargin", TQuantity::Dimen},
    {u"itemindent", TQuantity::Dimen},            {u"listparindent", TQuantity::Dimen},
    {u"baselineskip", TQuantity::Glue},           {u"lineskip", TQuantity::Glue},
    {u"parskip", TQuantity::Glue},                {u"abovedisplayskip", TQuantity::Glue},
    {u"belowdisplayskip", TQuantity::Glue},       {u"abovedisplayshortskip", TQuantity::Glue},
    {u"belowdisplayshortskip", TQuantity::Glue},  {u"leftskip", TQuantity::Glue},
    {u"rightskip", TQuantity::Glue},              {u"topskip", TQuantity::Glue},
    {u"splittopskip", TQuantity::Glue},           {u"tabskip", TQuantity::Glue},
    {u"spaceskip", TQuantity::Glue},              {u"xspaceskip", TQuantity::Glue},
    {u"parfillskip", TQuantity::Glue},            {u"topsep", TQuantity::Glue},
    {u"partopsep", TQuantity::Glue},              {u"itemsep", TQuantity::Glue},
    {u"parsep", TQuantity::Glue},                 {u"floatsep", TQuantity::Glue},
    {u"textfloatsep", TQuantity::Glue},           {u"intextsep", TQuantity::Glue},
    {u"abovecaptionskip", TQuantity::Glue},       {u"belowcaptionskip", TQuantity::Glue},
    {u"thinmuskip", TQuantity::MuGlue},           {u"medmuskip", TQuantity::MuGlue},
    {u"thickmuskip", TQuantity::MuGlue},
};

// Register declarations and the kind of value their register then takes.
constexpr TParameterRow kDeclarations[] = {
    {u"newdimen", TQuantity::Dimen}, {u"newlength", TQuantity::Glue}, {u"newskip", TQuantity::Glue},
    {u"newmuskip", TQuantity::MuGlue}, {u"newtoks", TQuantity::Integer}, {u"newbox", TQuantity::Integer},
    {u"newread", TQuantity::Integer}, {u"newwrite", TQuantity::Integer}, {u"newinsert", TQuantity::Integer},
    {u"newlanguage", TQuantity::Integer},
};

// Only these declarations make a register that a document assigns to by name.
bool TakesAssignment(View Declaration) {
  // For the other declarations InternalCommand consumes the command without recording the
  // register, so the kind in their rows is not used for reading a value.
  return Declaration == u"newdimen" || Declaration == u"newlength" || Declaration == u"newskip" ||
         Declaration == u"newmuskip";
}

// If a name stood in the table twice, emplace would keep the first row.
std::unordered_map<View, TQuantity> MapOf(const TParameterRow* Rows, size_t Count) {
  std::unordered_map<View, TQuantity> Map;
  for (size_t I = 0; I < Count; ++I) Map.emplace(Rows[I].Name, Rows[I].Kind);
  return Map;
}

const std::unordered_map<View, TQuantity>& Parameters() {
  // Built on the first call and shared by the later ones.
  static const auto Map = MapOf(kParameters, std::size(kParameters));
  return Map;
}

const std::unordered_map<View, TQuantity>& Declarations() {
  static const auto Map = MapOf(kDeclarations, std::size(kDeclarations));
  return Map;
}

// Signs, then a register or constant named by a control sequence (Internal),
// or a number: decimal, "hex, 'octal or `c.
bool ReadIntegerQuantity(TScan& Scan, bool& Internal) {
  Internal = false;
  // TeX allows a run of signs with blanks between them, as in `- -5`. The signs are dropped, since
  // the value itself is not used.
  for (;;) {
    SkipBlanks(Scan, true);
    if (Scan.Peek() != u'+' && Scan.Peek() != u'-') break;
    ++Scan.P;
  }
  const char16_t First = Scan.Peek();
  if (First == u'\\') {
    View Name;
    ReadControlSequence(Scan, Name);
    // A control symbol such as `\,` is no register, so the value counts as unreadable.
    if (Name.empty() || !IsLetter(Name[0])) return false;
    SkipSpacesAfterWord(Scan);
    // Tells ReadQuantity that the blanks after the name are already consumed.
    Internal = true;
    return true;
  }
  // The number is thrown away; what matters is that Scan ends up just behind it.
  uint32_t Ignored = 0;
  return ReadTexConstant(Scan, Ignored);
}

// In TeX one blank ends a constant and belongs to it. In `\tolerance=9999 Text` it must go with
// the number, or it would be left over as a space in the text.
void SkipOneBlank(TScan& Scan) {
  if (Scan.Peek() == u' ' || Scan.Peek() == u'\t') ++Scan.P;
}

// <equals> and a value of Kind.
bool ReadQuantity(TScan& Scan, TQuantity Kind) {
  SkipBlanks(Scan, true);
  // The equals sign is optional, so `\parindent 0pt` and `\parindent=0pt` read alike.
  if (Scan.Peek() == u'=') ++Scan.P;
  if (Kind == TQuantity::Integer) {
    bool Internal = false;
    if (!ReadIntegerQuantity(Scan, Internal)) return false;
    if (!Internal) SkipOneBlank(Scan);
    return true;
  }
  SkipBlanks(Scan, true);
  View Natural;
  // Glue and mu glue share one reader, which also takes the stretch and shrink parts; a dimension
  // stops after its unit. Natural is filled because the call needs it and is not used afterwards.
  if (Kind == TQuantity::Dimen ? !ReadTexDimension(Scan, false) : !ReadTexGlue(Scan, Natural)) return false;
  SkipOneBlank(Scan);
  return true;
}

// \name@true and \name@false: a package's internal flag.
bool IsPackageSwitch(View Name) {
  // The `@` has to be in the part before the suffix: `\@twocolumntrue` leaves @twocolumn and
  // matches, while `\drafttrue` leaves draft and does not, so a switch named without `@` is not
  // swallowed here. A name that is just true or false fails the size test.
  for (View Suffix : {View(u"true"), View(u"false")})
    if (Name.size() > Suffix.size() && Name.ends_with(Suffix) &&
        Name.substr(0, Name.size() - Suffix.size()).find(u'@') != View::npos)
      return true;
  return false;
}

}  // namespace

// Covers the fixed names. Registers declared by the document and package switches are not among
// them, although InternalCommand accepts both, because recognizing a register needs the reader's
// own table.
bool IsInternalCommandName(View Name) {
  return Name == u"markboth" || Name == u"markright" || Declarations().count(Name) != 0 || Parameters().count(Name) != 0;
}

// Returns false just when Name is none of the kinds handled here, with Scan untouched, so the
// caller can try something else. True means the command is dealt with, and that includes being
// preserved as source by FallBack.
bool TReader::InternalCommand(TScan& Scan, View Name, size_t Start) {
  // A value may fail halfway through; FallBack returns to this point so that the characters
  // already read are not lost from the source.
  const size_t AfterName = Scan.P;
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Name, Start);
    return true;
  };
  if (Name == u"markboth" || Name == u"markright") {
    View Left, Right;
    // A missing argument ends the command here and is still reported as handled. The two arguments
    // are read to get past them, and their contents are dropped.
    if (!RequireGroup(Scan, Name, Start, Left)) return true;
    if (Name == u"markboth" && !RequireGroup(Scan, Name, Start, Right)) return true;
    Warn(u"Template controls layout for \\" + Str(Name));
    SkipSpacesAfterWord(Scan);
    return true;
  }
  if (const auto Found = Declarations().find(Name); Found != Declarations().end()) {
    SkipBlanks(Scan, true);
    // The register may be bare or in braces: `\newdimen\gap` and `\newlength{\gap}` both leave gap
    // here.
    View Register;
    View Group;
    if (Scan.Peek() == u'\\') {
      ReadControlSequence(Scan, Register);
    } else if (ReadGroup(Scan, Group, u'{')) {
      TScan Inner(TrimView(Group));
      if (Inner.Peek() == u'\\') ReadControlSequence(Inner, Register);
      // Anything besides the one control sequence inside the braces clears the name, which sends
      // the command to FallBack below.
      if (!Inner.AtEnd()) Register = {};
    }
    if (Register.empty() || !IsLetter(Register[0])) return FallBack();
    // Remembers what a later assignment has to read. After `\newlength{\gap}` the entry for gap is
    // g, so `\gap=3pt plus 1pt` is read as glue to its end. TReader::PopScope does not restore
    // this table, so a register declared inside a group stays known after it, as TeX's allocation
    // is global too.
    if (TakesAssignment(Name)) LengthRegisters[std::u16string(Register)] = char16_t(Found->second);
    SkipSpacesAfterWord(Scan);
    return true;
  }
  TQuantity Kind;
  // The order decides when names coincide: a built-in parameter comes before a register the
  // document declared, and a register before a package switch, so a declared name that ends in
  // true is still read as an assignment.
  if (const auto Found = Parameters().find(Name); Found != Parameters().end()) {
    Kind = Found->second;
  } else if (const auto Declared = LengthRegisters.find(Name); Declared != LengthRegisters.end()) {
    Kind = TQuantity(Declared->second);
  } else if (IsPackageSwitch(Name)) {
    SkipSpacesAfterWord(Scan);
    return true;
  } else {
    return false;
  }
  // An unreadable value must not be half consumed, or its remainder would be printed as text;
  // FallBack goes back to the point after the name and preserves the command.
  if (!ReadQuantity(Scan, Kind)) return FallBack();
  Warn(u"Layout directive not reproduced: \\" + Str(Name));
  return true;
}
