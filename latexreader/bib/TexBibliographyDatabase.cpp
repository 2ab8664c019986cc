// The BibTeX database reader and the catalog of every database a document
// names. The reader is tolerant: a syntax error costs its entry only, and
// reading resumes at the next line that begins with "@".
#include <algorithm>
#include <cerrno>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

using bibtext::AddLine;
using bibtext::ToLog;
using bibtext::Trim;

// ---- key lists and records --------------------------------------------------------

void TBibKeyList::Add(const std::u16string& Key) {
  // Repeats are kept in the list, but the index holds the first position: after a, b, a there are
  // three items and IndexOf(a) is 0. Count() is read before the push, so it is the new item's
  // position.
  FIndex.try_emplace(Key, Count());
  FItems.push_back(Key);
}

bool TBibKeyList::AddUnique(const std::u16string& Key) {
  // A duplicate changes neither the list nor the index, which lets callers treat false as "already
  // listed".
  if (!FIndex.try_emplace(Key, Count()).second) return false;
  FItems.push_back(Key);
  return true;
}

int32_t TBibKeyList::IndexOf(std::u16string_view Key) const {
  auto Found = FIndex.find(std::u16string(Key));
  return Found == FIndex.end() ? -1 : Found->second;
}

void TBibKeyList::Clear() {
  FItems.clear();
  FIndex.clear();
}

void TBibKeyList::Assign(std::vector<std::u16string> Keys) {
  FItems = std::move(Keys);
  // The old index describes the replaced items, so it is rebuilt in full; a repeated key again
  // maps to its first place.
  FIndex.clear();
  for (int32_t I = 0; I < Count(); ++I) FIndex.try_emplace(FItems[static_cast<size_t>(I)], I);
}

bool TBibRecord::Add(std::u16string_view Name, std::u16string Value) {
  std::u16string Lower = LowerAscii(Name);
  // Field names are stored in lower case, and the first value of a name stays. The index takes its
  // copy of the name before the next statement moves it.
  if (!FIndex.try_emplace(Lower, Count()).second) return false;
  FLines.push_back(TBibField{std::move(Lower), std::move(Value)});
  return true;
}

int32_t TBibRecord::IndexOf(std::u16string_view Name) const {
  auto Found = FIndex.find(LowerAscii(Name));
  return Found == FIndex.end() ? -1 : Found->second;
}

const std::u16string& TBibRecord::Value(std::u16string_view Name) const {
  // A static empty string gives a missing field something lasting to refer to. A found value
  // refers into the record itself, so copy it before adding fields, as Inherit does.
  static const std::u16string Empty;
  const int32_t I = IndexOf(Name);
  return I < 0 ? Empty : FLines[static_cast<size_t>(I)].Value;
}

// ---- the reader ---------------------------------------------------------------------

namespace {

constexpr const char* kNameExpected = "ожидалось имя поля, типа записи или ключ";
constexpr const char* kKeyExpected = "ожидался ключ записи";
constexpr const char* kNoOpener = "отсутствует открывающая скобка";
constexpr const char* kEmptyValue = "пустое значение без скобок или кавычек";
constexpr const char* kStrayCloser = "лишняя закрывающая скобка в строке";
constexpr const char* kUnclosedValue = "не завершено значение поля";
constexpr const char* kUnclosedBlock = "не завершена служебная запись";
constexpr const char* kValueTooLarge = "значение поля превышает допустимый размер";
// Characters all parenthesised comment bodies of one text may scan together.
constexpr uint64_t kParenScanFactor = 16;
// The fixed part keeps small files usable: a text of 1,000 characters may scan 16 × 1,000 + 65,536
// = 81,536.
constexpr uint64_t kParenScanSlack = 65536;

// Ends names at blanks, control characters and the punctuation of the syntax. ReadKey has looser
// rules of its own.
bool IsNameStop(char16_t C) {
  if (C <= 32) return true;
  switch (C) {
    case u'"': case u'#': case u'%': case u'(': case u')':
    case u',': case u'=': case u'{': case u'}':
      return true;
    default:
      return false;
  }
}

bool IsLineEnd(char16_t C) { return C == u'\n' || C == u'\r'; }

}  // namespace

// The state of reading one database text.
struct TBibReader::TState {
  // Apart from File, the inputs and results are borrowed from the caller. Finished entries go
  // straight into the caller's containers, so a later syntax error does not take them back.
  const std::u16string& S;
  const std::string File;  // for messages
  TBibEntries& Entries;
  TBibMacros& Macros;
  TStrings* Log;
  TBibKeyList& Order;
  TBibTemplates& Templates;
  uint64_t& Budget;
  size_t Pos = 0;
  // Built with the first part read: the opening braces that never close,
  // and every other opening brace with its closing one (sorted by opener),
  // so no part or block scans its braces twice.
  static constexpr uint32_t kNoClose = UINT32_MAX;
  std::vector<bool> Unclosed;
  // Opens and Closes run in parallel. For "{a{b}" Opens is 0, 2 and Closes is kNoClose, 4.
  std::vector<uint32_t> Opens;   // unescaped "{" in text order
  std::vector<uint32_t> Closes;  // the "}" of each, or kNoClose
  bool HaveMap = false;
  uint64_t ParenWork = 0;  // characters scanned in parenthesised comments
  // Set by ReadEntry for the entry being read, since an entry may use braces or parentheses; the
  // value and record readers compare against it.
  char16_t Closer = u'}';

  TState(const std::u16string& ASource, std::string AFile, TBibEntries& AEntries, TBibMacros& AMacros,
         TStrings* ALog, TBibKeyList& AOrder, TBibTemplates& ATemplates, uint64_t& ABudget)
      : S(ASource), File(std::move(AFile)), Entries(AEntries), Macros(AMacros), Log(ALog), Order(AOrder),
        Templates(ATemplates), Budget(ABudget) {}

  // The NUL returned at the end of the text may also occur inside it, so callers test Pos as well.
  char16_t Peek() const { return Pos < S.size() ? S[Pos] : u'\0'; }

  // A "%" hides the rest of its line between tokens. Inside quoted or braced values it is ordinary
  // text, because ReadDelimited does not call this.
  void SkipSpace() {
    while (Pos < S.size()) {
      const char16_t C = S[Pos];
      if (C <= 32) {
        ++Pos;
      } else if (C == u'%') {
        while (Pos < S.size() && !IsLineEnd(S[Pos])) ++Pos;
      } else {
        break;
      }
    }
  }

  void Expect(char16_t C) {
    if (Peek() != C || Pos >= S.size())
      throw EBibSyntax("ожидался символ " + ToLog(std::u16string_view(&C, 1)));
    ++Pos;
  }

  std::u16string_view ReadName() {
    const size_t Start = Pos;
    while (Pos < S.size() && !IsNameStop(S[Pos])) ++Pos;
    // Guarantees at least one character, which ReadValue relies on when it looks at Name[0]. It
    // also turns the end of the text into a syntax error.
    if (Pos == Start) throw EBibSyntax(kNameExpected);
    return std::u16string_view(S).substr(Start, Pos - Start);
  }

  std::u16string_view ReadKey() {
    // A closing parenthesis does not end a key, so in a parenthesised entry ReadRecord may have to
    // give one back. An empty key is returned as such and refused there.
    const size_t Start = Pos;
    while (Pos < S.size() && S[Pos] > 32 && S[Pos] != u',' && S[Pos] != u'}') ++Pos;
    return std::u16string_view(S).substr(Start, Pos - Start);
  }

  // One pass: a backslash takes the next character with it (so a brace
  // after an odd run of backslashes is escaped); a "}" closes the innermost
  // open "{"; those left open never close.
  void MarkUnclosed() {
    if (HaveMap) return;
    HaveMap = true;
    Unclosed.assign(S.size(), false);
    // Positions must fit 32 bits. Beyond that the arrays stay empty and nothing is marked, so
    // MatchOf finds no match and the readers count depth themselves.
    if (S.size() >= kNoClose) return;  // beyond any file we read: parts are scanned
    std::vector<uint32_t> Open;  // indexes into Opens
    for (size_t I = 0; I < S.size(); ++I) {
      const char16_t C = S[I];
      if (C == u'\\') {
        ++I;
      } else if (C == u'{') {
        Open.push_back(static_cast<uint32_t>(Opens.size()));
        Opens.push_back(static_cast<uint32_t>(I));
        Closes.push_back(kNoClose);
      } else if (C == u'}' && !Open.empty()) {
        // The last index on the stack is the innermost open brace. A closing brace with nothing
        // open is ignored here and left for the readers to judge.
        Closes[Open.back()] = static_cast<uint32_t>(I);
        Open.pop_back();
      }
    }
    for (uint32_t K : Open) Unclosed[Opens[K]] = true;
  }

  // The closing brace of the opening brace at I, or npos.
  size_t MatchOf(size_t I) const {
    // Openers were recorded in ascending order, so a binary search works. An escaped brace is not
    // among them and gives npos.
    auto It = std::lower_bound(Opens.begin(), Opens.end(), static_cast<uint32_t>(I));
    if (It == Opens.end() || *It != I) return std::u16string::npos;
    const uint32_t Close = Closes[static_cast<size_t>(It - Opens.begin())];
    return Close == kNoClose ? std::u16string::npos : Close;
  }

  bool IsMarked(size_t I) const { return HaveMap && Unclosed[I]; }

  // A quoted or braced part; Pos at its opening delimiter. The text between
  // the delimiters, inner braces included.
  std::u16string_view ReadDelimited() {
    MarkUnclosed();
    const bool Quoted = S[Pos] == u'"';
    if (!Quoted) {
      // Failing at once avoids a scan to the end of the text for a brace known to stay open.
      if (IsMarked(Pos)) throw EBibSyntax(kUnclosedValue);
      if (const size_t Close = MatchOf(Pos); Close != std::u16string::npos) {
        // The result is a view into the source, so it costs no copy and must not outlive S.
        const std::u16string_view Part = std::u16string_view(S).substr(Pos + 1, Close - Pos - 1);
        Pos = Close + 1;
        return Part;
      }
    }
    const size_t Start = ++Pos;
    int64_t Depth = 0;
    while (true) {
      if (Pos >= S.size()) throw EBibSyntax(kUnclosedValue);
      const char16_t C = S[Pos];
      if (C == u'\\') {
        // This can step past the end when the backslash is the last character; the size test at
        // the top of the loop catches it.
        Pos += 2;
        continue;
      }
      if (C == u'{') {
        // An open brace inside quotes would hide the closing quote forever, so the value is
        // already lost here.
        if (IsMarked(Pos)) throw EBibSyntax(kUnclosedValue);
        if (const size_t Close = MatchOf(Pos); Close != std::u16string::npos) {
          Pos = Close + 1;  // a balanced group: nothing in it ends the part
          continue;
        }
        ++Depth;
      } else if (C == u'}') {
        // At depth zero a brace ends a braced part, but in a quoted one it has no partner, so "a }
        // b" is an error.
        if (Depth == 0) {
          if (Quoted) throw EBibSyntax(kStrayCloser);
          break;
        }
        --Depth;
      } else if (C == u'"' && Quoted && Depth == 0) {
        // A quote mark inside braces does not end the value: in "say {"}hi{"}" both groups are
        // jumped over and only the last mark closes it.
        break;
      }
      ++Pos;
    }
    const std::u16string_view Part = std::u16string_view(S).substr(Start, Pos - Start);
    ++Pos;
    return Part;
  }

  // The body of a comment entry, after its opener at OpenPos.
  void SkipBalanced(size_t OpenPos) {
    // A braced comment needs no scan: the map gives its end directly. The loop below serves
    // parentheses, and braces when there is no map.
    if (Closer == u'}') {
      MarkUnclosed();
      if (IsMarked(OpenPos)) throw EBibSyntax(kUnclosedBlock);
      if (const size_t Close = MatchOf(OpenPos); Close != std::u16string::npos) {
        Pos = Close + 1;
        return;
      }
    }
    // Parentheses have no map: an unclosed one would rescan the rest of the
    // text for every comment after it, so all such scans share a budget.
    const uint64_t Budget = kParenScanFactor * static_cast<uint64_t>(S.size()) + kParenScanSlack;
    const char16_t Opener = Closer == u')' ? u'(' : u'{';
    int64_t Depth = 1;
    while (true) {
      if (Pos >= S.size() || ++ParenWork > Budget) throw EBibSyntax(kUnclosedBlock);
      const char16_t C = S[Pos];
      if (C == u'\\') {
        Pos += 2;
        continue;
      }
      // Braced groups are skipped whole, so a parenthesis inside one does not count: @comment(a
      // {)} b) ends at its last character.
      if (Closer == u')' && C == u'{') {
        ReadDelimited();
        continue;
      }
      if (C == Opener) {
        ++Depth;
      } else if (C == Closer && --Depth == 0) {
        ++Pos;
        return;
      }
      ++Pos;
    }
  }

  void Append(std::u16string& Value, std::u16string_view Part) {
    // Checked before the text grows. Budget holds the finished values and Value is the one in
    // progress, so both are added. This stops macros that double in size at each definition.
    if (Value.size() + Part.size() > kMaxBibValueUnits ||
        Budget + Value.size() + Part.size() > kMaxBibCatalogUnits)
      throw EBibSyntax(kValueTooLarge);
    Value += Part;
  }

  // Parts joined by "#": quoted, braced, a number or a string macro.
  std::u16string ReadValue() {
    std::u16string Value;
    while (true) {
      SkipSpace();
      const char16_t C = Peek();
      if (Pos < S.size() && (C == u'"' || C == u'{')) {
        Append(Value, ReadDelimited());
      } else if (Pos < S.size() && (C == Closer || C == u',')) {
        // A comma or closer where a part should begin means a value is missing, as in "title = ,".
        throw EBibSyntax(kEmptyValue);
      } else {
        const std::u16string_view Name = ReadName();
        // A bare word that starts with a digit is taken as it stands and is not looked up as a
        // macro.
        if (Name[0] >= u'0' && Name[0] <= u'9') {
          Append(Value, Name);
        } else {
          // Macro values were expanded when defined, so one lookup is enough and macros cannot
          // recurse. An unknown name is logged and its own text is used.
          auto Macro = Macros.find(LowerAscii(Name));
          if (Macro != Macros.end()) {
            Append(Value, Macro->second);
          } else {
            AddLine(Log, "BIB " + File + ": неизвестный строковый идентификатор " + ToLog(Name));
            Append(Value, Name);
          }
        }
      }
      SkipSpace();
      // Parts are joined without a space: "1 " # jan gives "1 January", and a missing "#" ends the
      // value.
      if (Peek() != u'#' || Pos >= S.size()) break;
      ++Pos;
    }
    // Every value built counts, stored or not: the budget bounds the work.
    Budget += Value.size();
    return Value;
  }

  // Tolerates one comma before the closer of a @string or @preamble.
  void SkipOptionalComma() {
    if (Pos < S.size() && S[Pos] == u',') {
      ++Pos;
      SkipSpace();
    }
  }

  void ReadEntry() {
    Expect(u'@');
    SkipSpace();
    const std::u16string Type = LowerAscii(ReadName());
    SkipSpace();
    const char16_t Opener = Peek();
    if (Pos < S.size() && Opener == u'(') {
      Closer = u')';
    } else if (Pos < S.size() && Opener == u'{') {
      Closer = u'}';
    } else {
      // A comment without an opener is just the rest of its line. Stopping at "@" keeps an entry
      // that follows on the same line.
      if (Type != u"comment") throw EBibSyntax(kNoOpener);
      while (Pos < S.size() && !IsLineEnd(S[Pos]) && S[Pos] != u'@') ++Pos;
      return;
    }
    // The opener's position is kept because SkipBalanced looks it up in the brace map.
    const size_t OpenPos = Pos++;

    if (Type == u"comment") {
      SkipBalanced(OpenPos);
    } else if (Type == u"preamble") {
      const std::u16string Value = ReadValue();
      SkipOptionalComma();
      // The closer is required before anything is learned, so a broken preamble leaves no template
      // behind.
      Expect(Closer);
      if (LearnTextTemplate(Value, &Templates))
        AddLine(Log, "BIB " + File + ": @preamble распознан текстовый шаблон с одним параметром");
      else
        AddLine(Log, "BIB " + File + ": @preamble сохранён в исходной базе, команды в нём не выполнялись");
    } else if (Type == u"string") {
      SkipSpace();
      std::u16string Name = LowerAscii(ReadName());
      SkipSpace();
      Expect(u'=');
      std::u16string Value = ReadValue();
      SkipOptionalComma();
      Expect(Closer);
      // A later definition replaces an earlier one, month names included. Values already read keep
      // the old text.
      Macros.insert_or_assign(std::move(Name), std::move(Value));
    } else {
      ReadRecord(Type);
    }
  }

  void ReadRecord(const std::u16string& Type) {
    SkipSpace();
    const size_t KeyStart = Pos;
    std::u16string Key(ReadKey());
    SkipSpace();
    // For @misc(key) ReadKey returns "key)". The parenthesis is handed back by moving Pos onto it,
    // so the field loop sees the closer at once. If a comma follows, it is left as part of the
    // key.
    if (Closer == u')' && Peek() != u',' && !Key.empty() && Key.back() == u')') {
      Key.pop_back();
      Pos = KeyStart + Key.size();
    }
    if (Key.empty()) throw EBibSyntax(kKeyExpected);
    auto Record = std::make_unique<TBibRecord>();
    // The type travels as a pseudo-field. Its "@" lets InheritFrom tell it from fields that may be
    // copied.
    Record->Add(u"@type", Type);
    // The end of the text also enters the loop, where Expect throws, so an unterminated record is
    // not stored.
    while (Pos >= S.size() || S[Pos] != Closer) {
      Expect(u',');
      SkipSpace();
      // Allows a trailing comma after the last field.
      if (Pos < S.size() && S[Pos] == Closer) break;
      const std::u16string Name = LowerAscii(ReadName());
      SkipSpace();
      Expect(u'=');
      std::u16string Value = ReadValue();
      if (!Record->Add(Name, std::move(Value)))
        AddLine(Log, "BIB " + File + ", " + ToLog(Key) + ": повторное поле " + ToLog(Name) +
                         ", использовано первое значение");
    }
    Expect(Closer);
    // Tested after the whole record is read, so that Pos is already past a duplicate and reading
    // goes on normally.
    if (Entries.contains(Key)) {
      AddLine(Log, "BIB " + File + ": повторный ключ " + ToLog(Key) + ", использована первая запись");
      return;
    }
    // Order and Entries gain the key together; Find depends on this when it looks up each ordered
    // key. Order comes first because the next statement moves the key away.
    Order.Add(Key);
    Entries.emplace(std::move(Key), std::move(Record));
  }

  // After a failed entry: the next line whose first non-space character is
  // "@" (blank and comment lines pass by the same test).
  void Resync() {
    // The rest of the current line is given up first, so another entry on the line where the
    // search starts is not picked up.
    while (true) {
      while (Pos < S.size() && !IsLineEnd(S[Pos])) ++Pos;
      if (Pos >= S.size()) return;
      ++Pos;
      while (Pos < S.size() && S[Pos] <= 32 && !IsLineEnd(S[Pos])) ++Pos;
      if (Pos < S.size() && S[Pos] == u'@') return;
    }
  }

  void Run() {
    while (true) {
      SkipSpace();
      if (Pos >= S.size()) return;
      if (S[Pos] != u'@') {
        // Text between entries is passed over one character at a time until an "@" turns up.
        ++Pos;
        continue;
      }
      CheckCancel(Log);
      const size_t At = Pos;
      try {
        ReadEntry();
      } catch (const EBibSyntax& E) {
        AddLine(Log, "BIB " + File + ", позиция " + std::to_string(At + 1) + ": " + E.Message());
        // Goes back to just after the failed "@" rather than on from where the error appeared,
        // because the failed scan may have run over intact entries.
        Pos = At + 1;
        Resync();
      }
    }
  }
};

TBibReader::TBibReader(TBibKeyList& Order, TBibTemplates& Templates, uint64_t& Budget)
    : FOrder(Order), FTemplates(Templates), FBudget(Budget) {}

TBibReader::~TBibReader() = default;

void TBibReader::Parse(const std::u16string& FileName, const std::u16string& Source, TBibEntries& Entries,
                       TBibMacros& Macros, TStrings* Log) {
  // Positions and the brace map are new for each text, while order, templates and budget belong to
  // the reader and add up over several calls.
  TState State(Source, ToLog(FileName), Entries, Macros, Log, FOrder, FTemplates, FBudget);
  State.Run();
}

// ---- the catalog -------------------------------------------------------------------------

namespace {

struct TMonthMacro {
  std::u16string_view Name;
  std::u16string_view Value;
};

// Loaded as ordinary macros before the first database, so month = jan reads as January.
constexpr TMonthMacro kMonthMacros[] = {
    {u"jan", u"January"}, {u"feb", u"February"}, {u"mar", u"March"},     {u"apr", u"April"},
    {u"may", u"May"},     {u"jun", u"June"},     {u"jul", u"July"},      {u"aug", u"August"},
    {u"sep", u"September"}, {u"oct", u"October"}, {u"nov", u"November"}, {u"dec", u"December"},
};

// What a child never takes over from its crossref parent.
constexpr std::u16string_view kCrossRefNeverCopied[] = {
    u"author", u"pages",         u"doi",  u"url",      u"urldate",      u"eid",  u"eprint",
    u"eprinttype", u"archiveprefix", u"eprintclass", u"primaryclass", u"note", u"keywords", u"subtitle",
};

// Types whose crossref parent's title is their booktitle.
constexpr std::u16string_view kContainedTypes[] = {u"inproceedings", u"incollection", u"inbook"};

const std::unordered_set<std::u16string_view>& CrossRefNeverCopied() {
  // Built once on first use. The views point at string literals, so they stay valid.
  static const std::unordered_set<std::u16string_view> Set(std::begin(kCrossRefNeverCopied),
                                                           std::end(kCrossRefNeverCopied));
  return Set;
}

bool IsContainedType(std::u16string_view Type) {
  return std::find(std::begin(kContainedTypes), std::end(kContainedTypes), Type) != std::end(kContainedTypes);
}

// Names the fields that InheritFrom holds back together when the child has a date of its own.
bool IsDatePart(std::u16string_view Name) {
  return Name == u"date" || Name == u"year" || Name == u"month" || Name == u"day";
}

// The database text of a path, or the reason it cannot be had.
bool ReadDatabase(const std::u16string& Path, std::u16string& Text, std::string& Error) {
  // A name with NUL would open a shorter name: it is never opened.
  if (Path.empty() || Path.find(u'\0') != std::u16string::npos) {
    Error = "файл не найден";
    return false;
  }
  try {
    Text = Utf8ToUtf16(ReadDocumentTextFile(ToLog(Path)));
    return true;
  } catch (const EFileNotFoundException&) {
    Error = "файл не найден";
  } catch (const EOSError& E) {
    // A name too long for the system names no file that could exist.
    Error = E.ErrorCode() == ENAMETOOLONG ? "файл не найден" : E.Message();
  } catch (const EInOutError& E) {
    Error = E.Message();
  } catch (const EConvertError& E) {
    Error = E.Message();
  }
  return false;
}

}  // namespace

// The two constructors differ in where the text comes from, named files here and ready texts
// below. Load expects exactly one of its pointers to be set.
TBibCatalog::TBibCatalog(const TBibKeyList& Names, TStrings* Log) : FLog(Log) { Load(nullptr, &Names); }

TBibCatalog::TBibCatalog(const std::vector<TSource>& Sources, TStrings* Log) : FLog(Log) { Load(&Sources, nullptr); }

TBibCatalog::~TBibCatalog() = default;

void TBibCatalog::Log(const std::u16string& Line) const { AddLine(FLog, ToLog(Line)); }

void TBibCatalog::Load(const std::vector<TSource>* Sources, const TBibKeyList* Names) {
  // One macro table serves all databases in turn, so a @string from the first works in the second
  // but not the reverse. It is dropped when loading ends.
  TBibMacros Macros;
  for (const TMonthMacro& M : kMonthMacros) Macros.emplace(M.Name, M.Value);
  TBibReader Reader(FOrder, FTemplates, FBudget);
  const size_t Count = Sources != nullptr ? Sources->size() : Names->Items().size();
  for (size_t I = 0; I < Count; ++I) {
    CheckCancel(FLog);
    const std::u16string& Path = Sources != nullptr ? (*Sources)[I].Name : Names->Items()[I];
    std::u16string Loaded;
    std::string Error;
    if (Sources == nullptr && !ReadDatabase(Path, Loaded, Error)) {
      AddLine(FLog, "ERROR | BIB: " + Error + ": " + ToLog(Path));
      // A database that cannot be read is remembered and skipped; the others still load.
      FUnavailable.Add(Path);
      continue;
    }
    const std::u16string& Text = Sources != nullptr ? (*Sources)[I].Text : Loaded;
    AddLine(FLog, "BEGIN | BIB database " + ToLog(Path));
    // The growth of FOrder counts the records stored, so skipped duplicates are not included.
    const int32_t Before = FOrder.Count();
    Reader.Parse(Path, Text, FByKey, Macros, FLog);
    AddLine(FLog, "OK | BIB database " + ToLog(Path) + " records=" + std::to_string(FOrder.Count() - Before));
  }
}

// Tries the exact key, then one that differs only in ASCII case. Null means absent or ambiguous,
// and ReportMissing decides whether this is logged.
TBibRecord* TBibCatalog::Find(std::u16string_view Key, bool ReportMissing) {
  const std::u16string Exact(Key);
  auto Found = FByKey.find(Exact);
  if (Found != FByKey.end()) return Found->second.get();
  if (!FAliasesBuilt) {
    // The alias table is built once, at the first key without an exact match. It points at records
    // owned by FByKey.
    FAliasesBuilt = true;
    FAliases.reserve(FByKey.size());
    for (const std::u16string& K : FOrder.Items()) {
      auto [It, Added] = FAliases.try_emplace(LowerAscii(K), FByKey.at(K).get());
      // Null marks keys that differ only in case. With Smith and SMITH loaded, "smith" finds
      // neither, while each exact spelling still works.
      if (!Added) It->second = nullptr;
    }
  }
  auto Alias = FAliases.find(LowerAscii(Key));
  if (Alias == FAliases.end()) {
    if (ReportMissing) AddLine(FLog, "ERROR | BIB ERROR: отсутствует запись " + ToLog(Key));
    return nullptr;
  }
  if (Alias->second == nullptr && ReportMissing) AddLine(FLog, "BIB: неоднозначный регистр ключа " + ToLog(Key));
  return Alias->second;
}

// Completes a record from its xdata and crossref parents, resolving those first. The outcome is
// remembered per record, so shared parents are processed once and a failure is not retried.
bool TBibCatalog::Inherit(const std::u16string& Key, TBibRecord& Fields, int32_t Depth) {
  auto Known = FState.find(&Fields);
  if (Known != FState.end()) {
    // Meeting a record still in progress means the chain has come back to it; this ends the
    // recursion.
    if (Known->second == isInProgress) AddLine(FLog, "ERROR | BIB ERROR " + ToLog(Key) + ": crossref/xdata cycle");
    return Known->second == isResolved;
  }
  if (Depth > kMaxBibInheritDepth) {
    AddLine(FLog, "ERROR | BIB ERROR " + ToLog(Key) + ": crossref/xdata depth exceeded");
    return false;
  }
  // Set before any parent is visited, or a chain such as a, b, a would not be recognised as a
  // cycle.
  FState[&Fields] = isInProgress;
  bool Result = true;
  // Copies: inheriting appends to Fields.
  const std::u16string XData = Fields.Value(u"xdata");
  const std::u16string CrossRef(Trim(Fields.Value(u"crossref")));
  // Existing fields are not overwritten, so the order sets priority: the record's own fields, then
  // xdata parents from left to right, then crossref. One failed parent does not stop the others.
  for (std::u16string_view Piece : bibtext::Split(XData, u',')) {
    const std::u16string Parent(Trim(Piece));
    if (!Parent.empty() && !InheritFrom(Key, Fields, Parent, false, Depth)) Result = false;
  }
  if (!CrossRef.empty() && !InheritFrom(Key, Fields, CrossRef, true, Depth)) Result = false;
  FState[&Fields] = Result ? isResolved : isFailed;
  return Result;
}

bool TBibCatalog::InheritFrom(const std::u16string& Key, TBibRecord& Fields, const std::u16string& ParentKey,
                              bool CrossRef, int32_t Depth) {
  TBibRecord* Parent = Find(ParentKey, true);
  if (Parent == nullptr) {
    AddLine(FLog, "ERROR | BIB ERROR " + ToLog(Key) + ": missing parent " + ToLog(ParentKey));
    // Keeps the first missing key for this record, for AbsentParent to report.
    FAbsentParent.try_emplace(&Fields, ParentKey);
    return false;
  }
  // The parent is completed first, so fields of its own parents arrive through it. A record naming
  // itself fails here as in progress, so the loop below does not append to the record it reads.
  if (!Inherit(ParentKey, *Parent, Depth + 1)) {
    auto Absent = FAbsentParent.find(Parent);
    // Passes the missing key down, so the child reports the ancestor that is really absent and not
    // its direct parent.
    if (Absent != FAbsentParent.end()) FAbsentParent.try_emplace(&Fields, Absent->second);
    return false;
  }
  const bool Contained = CrossRef && IsContainedType(Fields.Type());
  const bool ParentHasBookTitle = Parent->Has(u"booktitle");
  // The date travels as a unit: decided before this parent's first field, so
  // a copied year does not hold back the month that follows it.
  const bool OwnDate = Fields.Has(u"date") || Fields.Has(u"year");
  for (int32_t I = 0; I < Parent->Count(); ++I) {
    const TBibField& Field = (*Parent)[I];
    std::u16string_view Name = Field.Name;
    // Links are not copied because the parent's own links have already been followed.
    if (Name.empty() || Name[0] == u'@' || Name == u"crossref" || Name == u"xdata") continue;
    // A child with its own year takes no month from the parent, which would mix two dates.
    if (IsDatePart(Name) && OwnDate) continue;
    if (CrossRef) {
      if (Name == u"title" && Contained) {
        // If the parent has a booktitle, that field is copied on its own turn, so the title must
        // not claim the name first.
        if (ParentHasBookTitle) continue;
        Name = u"booktitle";
      }
      // Applies to crossref only; xdata may supply any of these, author included.
      if (CrossRefNeverCopied().contains(Name)) continue;
    }
    // Tested after the renaming, so a child's own booktitle is kept when the parent offers its
    // title.
    if (Fields.Has(Name)) continue;
    // Inherited text uses the same budget as parsing, so many children of one large parent cannot
    // grow without limit. Fields copied before the limit stay.
    if (FBudget + Field.Value.size() > kMaxBibCatalogUnits) {
      AddLine(FLog, "ERROR | BIB ERROR " + ToLog(Key) + ": text limit exceeded");
      return false;
    }
    FBudget += Field.Value.size();
    Fields.Add(Name, Field.Value);
  }
  return true;
}

std::u16string TBibCatalog::AbsentParent(const TBibRecord& Fields) const {
  // An empty result means that no absent parent was recorded, which also covers failures from
  // cycles or limits.
  auto Found = FAbsentParent.find(&Fields);
  return Found == FAbsentParent.end() ? std::u16string() : Found->second;
}
