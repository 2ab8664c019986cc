// Plain text from the TeX of database records: the one-paragraph reference
// of a record, the family-name and year labels of author-year citations and
// the few TeX-to-Unicode conversions of bibliography output. Whatever TeX the
// plain text cannot carry stays as written and is reported once per record.
#include <algorithm>

#include "foundation/OvrantLog.h"
#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

using bibtext::AddLine;
using bibtext::IsAsciiLetter;
using bibtext::IsEscapable;
using bibtext::ReplaceAll;
using bibtext::SameAscii;
using bibtext::ToLog;
using bibtext::Trim;

namespace {

// One base letter with its two accented forms; DecodeBibAccents picks the form from the mark
// written before the letter.
struct TAccent {
  char16_t Vowel;
  char16_t Acute;
  char16_t Diaeresis;
};

// Lookup is by exact letter, so both cases are listed. A letter without an entry, as in {\'n}, is
// left as TeX.
constexpr TAccent kAccents[] = {
    {u'a', u'á', u'ä'}, {u'e', u'é', u'ë'}, {u'i', u'í', u'ï'}, {u'o', u'ó', u'ö'},
    {u'u', u'ú', u'ü'}, {u'y', u'ý', u'ÿ'}, {u'A', u'Á', u'Ä'}, {u'E', u'É', u'Ë'},
    {u'I', u'Í', u'Ï'}, {u'O', u'Ó', u'Ö'}, {u'U', u'Ú', u'Ü'}, {u'Y', u'Ý', u'Ÿ'},
};

bool IsAsciiDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Name is compared with the whole command name, case included.
struct TLogo {
  std::u16string_view Name;
  std::u16string_view Text;
};

// The logo commands titles use; each prints as plain letters.
constexpr TLogo kLogos[] = {
    {u"TeX", u"TeX"}, {u"LaTeX", u"LaTeX"}, {u"LaTeXe", u"LaTeX2\u03B5"}, {u"BibTeX", u"BibTeX"},
};

// Logos as their text. The command name is the whole letter run, and like
// any control word it takes a directly following "{}" or the blanks after it
// with it; a backslash and the character after it pass together, so an
// escaped backslash never starts a name.
std::u16string ReplaceLogos(std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const size_t Slash = Text.find(u'\\', I);
    if (Slash == std::u16string_view::npos) break;
    Result.append(Text, I, Slash - I);
    size_t End = Slash + 1;
    while (End < Text.size() && IsAsciiLetter(Text[End])) ++End;
    // The full run is compared, so \LaTeXe yields the name LaTeXe and is not taken for \LaTeX
    // followed by an e.
    const std::u16string_view Name = Text.substr(Slash + 1, End - Slash - 1);
    const TLogo* Logo = nullptr;
    for (const TLogo& Candidate : kLogos)
      if (Candidate.Name == Name) Logo = &Candidate;
    if (Logo == nullptr) {
      if (Name.empty() && End < Text.size()) ++End;
      Result.append(Text, Slash, End - Slash);
      I = End;
      continue;
    }
    Result.append(Logo->Text);
    // Blanks after "{}" survive while blanks directly after the name do not: "\TeX{} book" becomes
    // "TeX book", but "\TeX book" becomes "TeXbook".
    if (Text.substr(End, 2) == u"{}") {
      End += 2;
    } else {
      while (End < Text.size() && (Text[End] == u' ' || Text[End] == u'\t' || Text[End] == u'\n' || Text[End] == u'\r'))
        ++End;
    }
    I = End;
  }
  Result.append(Text, I);
  return Result;
}

// The names of a name list, split at "and" standing alone at brace depth 0,
// each trimmed.
std::vector<std::u16string_view> SplitNames(std::u16string_view Text) {
  // The names are views into Text, so the caller must keep that text alive while it uses them.
  std::vector<std::u16string_view> Names;
  size_t NameStart = 0;
  int64_t Depth = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    // The character after a backslash is skipped, so an escaped brace does not change the depth.
    if (C == u'\\') {
      ++I;
      continue;
    }
    if (C == u'{') {
      ++Depth;
    } else if (C == u'}') {
      // Depth keeps "{Smith and Sons} and Doe" at two names, because the first "and" is seen at
      // depth 1. The separator also needs a blank on both sides and a non-empty name before it: in
      // "A and and B" the second "and" fails that last test and the names are "A" and "and B".
      --Depth;
    } else if (Depth == 0 && I > 0 && Text[I - 1] <= 32 && I + 3 < Text.size() && Text[I + 3] <= 32 &&
               SameAscii(Text.substr(I, 3), u"and") &&
               !Trim(Text.substr(NameStart, I - NameStart)).empty()) {
      Names.push_back(Trim(Text.substr(NameStart, I - NameStart)));
      NameStart = I + 3;
      // Together with the loop's own increment this lands on the blank after "and".
      I += 2;
    }
  }
  // The last name is added even when it is empty, so the list has at least one element.
  // BibAuthorLabel relies on this when it calls back().
  Names.push_back(Trim(Text.substr(NameStart)));
  return Names;
}

// The family part of one trimmed name, as plain text.
std::u16string FamilyName(std::u16string_view Name, bool& HasCommands) {
  std::u16string_view Family;
  if (!Name.empty() && Name[0] == u'{') {
    // A comma inside the leading braces must not end the family name: "{Smith, Jr.}, John" gives
    // "{Smith, Jr.}". Without "}," the whole name is the family, which suits a braced
    // organization.
    const size_t Close = Name.find(u"},");
    Family = Close == std::u16string_view::npos ? Name : Name.substr(0, Close + 1);
  } else if (const size_t Comma = Name.find(u','); Comma != std::u16string_view::npos) {
    Family = Name.substr(0, Comma);
  } else {
    // Words at depth 0; the first that begins in lower case starts the
    // family name (a von part), else the last word is it.
    std::vector<size_t> Starts;
    int64_t Depth = 0;
    bool InWord = false;
    for (size_t I = 0; I < Name.size(); ++I) {
      const char16_t C = Name[I];
      // A tie separates words just as a blank does. Inside braces neither does, so a braced group
      // stays one word.
      const bool Separator = Depth == 0 && (C <= 32 || C == u'~');
      if (!Separator && !InWord) Starts.push_back(I);
      InWord = !Separator;
      if (C == u'\\') {
        ++I;
      } else if (C == u'{') {
        ++Depth;
      } else if (C == u'}') {
        --Depth;
      }
    }
    // Reached for an empty name or one made of blanks and ties; back() below needs at least one
    // word.
    if (Starts.empty()) return std::u16string();
    size_t From = Starts.back();
    // The last word is left out because it is already the default. "Ludwig van Beethoven" has
    // starts 0, 7 and 11; the word at 7 begins with v, so the family is "van Beethoven". "Donald
    // E. Knuth" has no lower-case start and gives "Knuth".
    for (size_t W = 0; W + 1 < Starts.size(); ++W) {
      const char16_t First = Name[Starts[W]];
      if (First >= u'a' && First <= u'z') {
        From = Starts[W];
        break;
      }
    }
    Family = Name.substr(From);
  }
  return PlainBibText(Family, HasCommands);
}

// Year, or whatever whole characters a date begins with.
std::u16string FirstCharacters(std::u16string_view Text, size_t Characters) {
  size_t End = 0;
  for (size_t N = 0; N < Characters && End < Text.size(); ++N) {
    const char16_t C = Text[End++];
    // A surrogate pair counts as one character, so the cut never falls between its halves.
    if (C >= 0xD800 && C <= 0xDBFF && End < Text.size() && Text[End] >= 0xDC00 && Text[End] <= 0xDFFF) ++End;
  }
  return std::u16string(Text.substr(0, End));
}

// The reference of one record, piece by piece, with the lines it consulted.
class TRecordRenderer {
 public:
  // The record and the templates are kept by reference and must outlive the renderer. FUsed gets
  // one flag per record line.
  TRecordRenderer(const TBibRecord& Fields, const TBibTemplates& Templates)
      : FFields(Fields), FTemplates(Templates), FUsed(static_cast<size_t>(Fields.Count()), false) {}

  // The raw value of a field; the line counts as consulted.
  const std::u16string& Raw(std::u16string_view Name) {
    const int32_t I = FFields.IndexOf(Name);
    // An absent field has no line to mark, so the record's own answer for a missing name is passed
    // on.
    if (I < 0) return FFields.Value(Name);
    FUsed[static_cast<size_t>(I)] = true;
    return FFields[I].Value;
  }

  // Templates are expanded first, so that accents and logos in the expanded text are decoded too;
  // PlainBibText then strips what is left. Fields outside the list below skip the expansion.
  std::u16string Text(std::u16string_view Name) {
    const std::u16string& Value = Raw(Name);
    if (Value.empty()) return std::u16string();
    const bool Templated = Name == u"note" || Name == u"title" || Name == u"subtitle" || Name == u"booktitle" ||
                           Name == u"howpublished";
    const std::u16string Decoded = DecodeBibAccents(Templated ? ExpandTextTemplates(Value, FTemplates) : Value);
    return PlainBibText(Decoded, FHasCommands);
  }

  // Names go through JoinBibNames on the decoded text, without template expansion.
  std::u16string Names(std::u16string_view Name) {
    const std::u16string& Value = Raw(Name);
    if (Value.empty()) return std::u16string();
    return JoinBibNames(DecodeBibAccents(Value), FHasCommands);
  }

  // Empty pieces are ignored, so callers can pass optional fields without testing them. A full
  // stop is added only where the text so far does not already end a sentence: "Why?" then "Nature"
  // gives "Why? Nature", while "Nature" then "12" gives "Nature. 12".
  void Piece(std::u16string_view Piece) {
    if (Piece.empty()) return;
    if (!FResult.empty()) {
      const char16_t Last = FResult.back();
      if (Last != u'!' && Last != u'.' && Last != u'?') FResult += u'.';
      FResult += u' ';
    }
    FResult += Piece;
  }

  // The label appears only together with a value, so a missing field leaves no bare "DOI ".
  void Labelled(std::u16string_view Label, std::u16string_view Name) {
    const std::u16string Value = Text(Name);
    if (!Value.empty()) Piece(std::u16string(Label) + Value);
  }

  // Writable on purpose: RenderBibRecord appends the eprint class here without Piece's separator
  // and finally moves the text out.
  std::u16string& Result() { return FResult; }
  bool HasCommands() const { return FHasCommands; }

  // Names of the lines with a value that no piece consulted, in record order.
  std::u16string Unused() const {
    std::u16string Names;
    for (int32_t I = 0; I < FFields.Count(); ++I) {
      if (FUsed[static_cast<size_t>(I)] || FFields[I].Value.empty()) continue;
      if (!Names.empty()) Names += u", ";
      Names += FFields[I].Name;
    }
    return Names;
  }

 private:
  const TBibRecord& FFields;
  const TBibTemplates& FTemplates;
  // Parallel to the record's lines by index; Raw sets the flags and Unused reads them.
  std::vector<bool> FUsed;
  std::u16string FResult;
  // Once set it stays set, so several fields with commands lead to a single message.
  bool FHasCommands = false;
};

// The types whose fields the rendering knows; others get the common fields.
constexpr std::u16string_view kRenderedTypes[] = {u"article",      u"book",          u"inbook",
                                                  u"incollection", u"inproceedings", u"misc"};

}  // namespace

// One pass: every form starts with "{\" and ends at its first "}", and no
// replacement can make a new one, so this is the same as replacing each form
// in turn.
std::u16string DecodeBibAccents(std::u16string_view Input) {
  // Logos go first, so "{\TeX}" is already "{TeX}" when the search for "{\" begins. Text is a view
  // into this string, which must stay unchanged until the function returns.
  const std::u16string WithoutLogos = ReplaceLogos(Input);
  const std::u16string_view Text = WithoutLogos;
  std::u16string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const size_t Open = Text.find(u"{\\", I);
    if (Open == std::u16string_view::npos) break;
    Result.append(Text, I, Open - I);
    const std::u16string_view Rest = Text.substr(Open + 2);
    char16_t Decoded = 0;
    // Counts the characters after "{\" up to and including the closing brace. In "Caf{\'e}" Open
    // is 3 and Length is 3, so scanning resumes at 3 + 2 + 3 = 8, the end of the text.
    size_t Length = 0;
    if (Rest.starts_with(u"space}")) {
      Decoded = u' ';
      Length = 6;
    } else if (Rest.starts_with(u"o}") || Rest.starts_with(u"O}")) {
      Decoded = Rest[0] == u'o' ? u'ø' : u'Ø';
      Length = 2;
    } else if (Rest.size() >= 3 && (Rest[0] == u'\'' || Rest[0] == u'"') && Rest[2] == u'}') {
      for (const TAccent& A : kAccents) {
        if (A.Vowel != Rest[1]) continue;
        Decoded = Rest[0] == u'\'' ? A.Acute : A.Diaeresis;
        Length = 3;
        break;
      }
    }
    // Zero means no known form matched. Then just "{\" is copied and the scan goes on right behind
    // it, so an inner form is still found: "{\bf {\'e}}" becomes "{\bf é}".
    if (Decoded != 0) {
      Result += Decoded;
      I = Open + 2 + Length;
    } else {
      Result.append(u"{\\");
      I = Open + 2;
    }
  }
  Result.append(Text, I);
  return Result;
}

std::u16string BibTextToUnicode(std::u16string_view Text) {
  std::u16string Result = DecodeBibAccents(Text);
  ReplaceAll(Result, u"~", u"\u00A0");
  // The longer dash has to go first; otherwise "---" would turn into an en dash followed by a
  // hyphen.
  ReplaceAll(Result, u"---", u"\u2014");
  ReplaceAll(Result, u"--", u"\u2013");
  return Result;
}

// Works in two passes: the first looks for a command or math, the second writes. One hit keeps the
// entire text as TeX, braces included, with just its blanks normalized: "{Fast}  $n$" gives
// "{Fast} $n$", while "{Fast}  sort" gives "Fast sort". HasCommands is set but never cleared, so
// one flag can collect over many calls.
std::u16string PlainBibText(std::u16string_view Text, bool& HasCommands) {
  bool Commands = false;
  for (size_t I = 0; I < Text.size() && !Commands; ++I) {
    if (Text[I] == u'$') {
      Commands = true;
    } else if (Text[I] == u'\\') {
      // A backslash at the end of the text counts as a command. The character after a backslash is
      // skipped so that it is not itself tested as a dollar or a backslash.
      if (I + 1 >= Text.size() || !IsEscapable(Text[I + 1])) Commands = true;
      ++I;
    }
  }
  if (Commands) HasCommands = true;

  std::u16string Result;
  Result.reserve(Text.size());
  // A run of blanks is only remembered and becomes one space before the next written character,
  // which drops blanks at both ends.
  bool PendingSpace = false;
  auto Write = [&](char16_t C) {
    if (PendingSpace && !Result.empty()) Result += u' ';
    PendingSpace = false;
    Result += C;
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C <= 32) {
      PendingSpace = true;
    } else if (Commands) {
      Write(C);
    } else if (C == u'{' || C == u'}') {
      // A pending space survives the brace, so "a {} b" comes out as "a b".
      continue;
    } else if (C == u'\\' && I + 1 < Text.size() && IsEscapable(Text[I + 1])) {
      Write(Text[++I]);
    } else {
      Write(C);
    }
  }
  return Result;
}

// Names are parted by semicolons because a name may hold a comma: "Knuth, Donald and Lamport,
// Leslie and others" gives "Knuth, Donald; Lamport, Leslie et al.". A lone "others" has no name
// before it and prints as a name.
std::u16string JoinBibNames(std::u16string_view Text, bool& HasCommands) {
  const std::vector<std::u16string_view> Names = SplitNames(Text);
  std::u16string Result;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (I + 1 == Names.size() && Names[I] == u"others" && !Result.empty()) {
      Result += u" et al.";
      break;
    }
    const std::u16string Name = PlainBibText(Names[I], HasCommands);
    if (Name.empty()) continue;
    if (!Result.empty()) Result += u"; ";
    Result += Name;
  }
  return Result;
}

std::u16string BibAuthorLabel(const TBibRecord& Fields, bool Full, bool Russian) {
  std::u16string_view List = Fields.Value(u"author");
  if (List.empty()) List = Fields.Value(u"editor");
  if (List.empty()) List = Fields.Value(u"organization");
  // Names below holds views into this string, so it needs a variable of its own.
  const std::u16string Decoded = DecodeBibAccents(List);
  const std::vector<std::u16string_view> Names = SplitNames(Decoded);

  // There is no log here, so the commands flag is dropped.
  bool Ignored = false;
  std::vector<std::u16string> Families;
  for (size_t I = 0; I + 1 < Names.size(); ++I) {
    std::u16string Family = FamilyName(Names[I], Ignored);
    if (!Family.empty()) Families.push_back(std::move(Family));
  }
  // The last name is held back from the loop above, since it may be the "others" marker. It counts
  // as the marker only after a real family name.
  const bool Others = !Families.empty() && Names.size() > 1 && Names.back() == u"others";
  if (!Others) {
    std::u16string Family = FamilyName(Names.back(), Ignored);
    if (!Family.empty()) Families.push_back(std::move(Family));
  }
  if (Families.empty()) return std::u16string();

  const std::u16string_view EtAl = Russian ? u" и др." : u" et al.";
  const std::u16string_view And = Russian ? u" и " : u" and ";
  // The short form keeps up to two families, "A and B"; three families, or any list closed by
  // "others", shrink to "A et al.".
  if (!Full && (Families.size() > 2 || Others)) return Families.front() + std::u16string(EtAl);
  std::u16string Result = Families.front();
  // "And" goes before the last family only: three families give "A, B and C".
  for (size_t I = 1; I < Families.size(); ++I) {
    Result += I + 1 == Families.size() ? And : u", ";
    Result += Families[I];
  }
  if (Others) Result += EtAl;
  return Result;
}

// A date that begins with four digits wins, so "2021-05-03" gives "2021". Next comes the year as
// written, and last the first four characters of the date; with neither field the result is empty.
std::u16string BibYear(const TBibRecord& Fields) {
  const std::u16string_view Date = Trim(Fields.Value(u"date"));
  if (Date.size() >= 4 && IsAsciiDigit(Date[0]) && IsAsciiDigit(Date[1]) && IsAsciiDigit(Date[2]) &&
      IsAsciiDigit(Date[3]))
    return std::u16string(Date.substr(0, 4));
  const std::u16string_view Year = Trim(Fields.Value(u"year"));
  if (!Year.empty()) return std::u16string(Year);
  return FirstCharacters(Date, 4);
}

// The order of the calls is the order of the printed reference. Reading a field also marks it as
// consulted, so a field read nowhere here ends up in the message about unused fields.
std::u16string RenderBibRecord(const TBibRecord& Fields, const std::u16string& Key, TStrings* Log,
                               const TBibTemplates& Templates) {
  TRecordRenderer R(Fields, Templates);
  const std::u16string Type = R.Raw(u"@type");
  R.Piece(R.Names(u"author"));
  if (std::u16string Editors = R.Names(u"editor"); !Editors.empty()) R.Piece(u"Ed. " + Editors);
  const std::u16string Title = R.Text(u"title");
  R.Piece(Title);
  R.Piece(R.Text(u"subtitle"));
  std::u16string Journal = R.Text(u"journal");
  // Read only as a fallback: when both fields are filled, journaltitle stays unconsulted and is
  // reported. The address and location pair works the same way.
  if (Journal.empty()) Journal = R.Text(u"journaltitle");
  R.Piece(Journal);
  if (std::u16string BookTitle = R.Text(u"booktitle"); BookTitle != Title) R.Piece(BookTitle);
  R.Piece(R.Text(u"series"));
  R.Labelled(u"Edition ", u"edition");
  R.Labelled(u"Ch. ", u"chapter");
  const std::u16string Volume = R.Text(u"volume");
  const std::u16string Number = R.Text(u"number");
  // Both values give "12(3)"; with one missing, the concatenation is simply the other one.
  R.Piece(!Volume.empty() && !Number.empty() ? Volume + u"(" + Number + u")" : Volume + Number);
  R.Piece(R.Text(u"publisher"));
  std::u16string Address = R.Text(u"address");
  if (Address.empty()) Address = R.Text(u"location");
  R.Piece(Address);
  for (std::u16string_view Name : {u"type", u"institution", u"school", u"organization"}) R.Piece(R.Text(Name));

  if (const std::u16string Date = R.Text(u"date"); !Date.empty()) {
    R.Piece(Date);
    // Year is only checked against the start of the date: "2021" agrees with "2021-05", "2020" is
    // logged. Month and day are not read in this branch, so filled ones are reported as unused.
    const std::u16string Year = R.Text(u"year");
    if (!Year.empty() && !Date.starts_with(Year))
      AddLine(Log, "BIB " + ToLog(Key) + ": date и year различаются, использовано date");
  } else {
    const std::u16string Joined = R.Text(u"year") + u" " + R.Text(u"month") + u" " + R.Text(u"day");
    R.Piece(Trim(Joined));
  }
  std::u16string Pages = R.Text(u"pages");
  ReplaceAll(Pages, u"--", u"\u2013");
  R.Piece(Pages);
  R.Labelled(u"Art. ", u"eid");
  R.Labelled(u"DOI ", u"doi");

  if (const std::u16string Eprint = R.Text(u"eprint"); !Eprint.empty()) {
    std::u16string Kind = R.Text(u"eprinttype");
    if (Kind.empty()) Kind = R.Text(u"archiveprefix");
    std::u16string Class = R.Text(u"eprintclass");
    if (Class.empty()) Class = R.Text(u"primaryclass");
    if (SameAscii(Kind, u"arxiv")) Kind = u"arXiv";
    if (Kind.empty()) {
      R.Piece(u"eprint " + Eprint);
    } else {
      // The prefix is not doubled: with kind arXiv, "1234.5678" becomes "arXiv:1234.5678", and a
      // value already starting with "arXiv:" is printed as it is.
      const std::u16string Prefix = Kind + u":";
      const bool Prefixed = Eprint.size() >= Prefix.size() && SameAscii(Eprint.substr(0, Prefix.size()), Prefix);
      R.Piece(Prefixed ? Eprint : Prefix + Eprint);
    }
    // Appended directly, because Piece would put a full stop between the identifier and its class.
    if (!Class.empty()) R.Result() += u" [" + Class + u"]";
  }
  R.Labelled(u"ISBN ", u"isbn");
  R.Labelled(u"ISSN ", u"issn");
  R.Piece(R.Text(u"howpublished"));
  R.Piece(R.Text(u"url"));
  R.Labelled(u"Accessed ", u"urldate");
  R.Piece(R.Text(u"note"));

  // The text is moved out here; the calls on R further down use only the flags and the record.
  std::u16string Result = std::move(R.Result());
  if (Result.empty()) Result = u"[" + Key + u"]";
  if (Title.empty()) AddLine(Log, "BIB " + ToLog(Key) + ": отсутствует поле title");
  if (std::find(std::begin(kRenderedTypes), std::end(kRenderedTypes), Type) == std::end(kRenderedTypes))
    AddLine(Log, "BIB " + ToLog(Key) + ": для типа " + ToLog(Type) + " выведены общие поля");
  // These fields are never printed. Reading them marks them as consulted, which must happen before
  // Unused is called or they would be reported.
  for (std::u16string_view Name : {u"crossref", u"xdata", u"keywords"}) R.Raw(Name);
  if (const std::u16string Unused = R.Unused(); !Unused.empty())
    AddLine(Log, "BIB " + ToLog(Key) + ": поля вне выводимого представления: " + ToLog(Unused));
  if (R.HasCommands()) AddLine(Log, "BIB " + ToLog(Key) + ": в поле есть команды TeX, проверьте текстовое представление");
  return Result;
}
