#pragma once
// Bibliographies: BibTeX databases read into one tolerant catalog, their
// one-parameter text templates, and the plain reference text of a record.
//
// Text is UTF-16 throughout (positions and limits count UTF-16 units); log
// lines leave as UTF-8. A syntax error in a database costs only its entry,
// duplicates keep the first occurrence, and every problem is a log line.
//
// The folder latexreader/bib/, unit by unit:
// Bibliographies (`TexBibliography`): the tolerant, bounded BibTeX reader
// `TBibReader` (an entry with a syntax error is skipped, reading resumes at the
// next line beginning with "@"; one table of brace pairs, built with the first
// value and marking never-closed braces, so no group is scanned twice, and a
// shared scan budget for parenthesised comments; value and catalog text
// budgets, and a bound on the printed text of one bibliography) and
// `TBibCatalog` (records keep source order with a name index, exact keys then
// one lazy case-insensitive alias table, crossref/xdata inheritance),
// one-parameter text templates from `@preamble` (`TexBibliographyTemplates`),
// plain reference text (logos and braced accents as text), author and year
// labels from records (`TexBibliographyRecordText`); the citation session
// `TBibSession` (packages and options, databases, keys per refsection,
// categories; `TexBibliographySession`), compiled bibliographies `TCompiledBib`
// (a fresh `.bbl` checked against its `.aux`/`.bcf`, entry order, natbib labels
// and item texts; `TexBibliographyCompiled`), citation-number joining
// (`TexBibliographyCitations`), and `TBibSession::Resolve`
// (`TexBibliographyResolve`): numbering per refsection (compiled order when
// verified, else an approximate database sort), bibliography positions with
// headings, print filters and linked URLs, citation texts in plain, natbib and
// biblatex conventions. `TextCollation`: `TTextCollator`, ICU collation in the
// document's language, field by field, case ignored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"

class TStrings;

// A syntax error inside one database entry; the message is the reader's own.
LUMOVAR_DECLARE_ERROR(EBibSyntax, Exception);

// ---- limits ------------------------------------------------------------------

// One field value, and all values a catalog builds (inherited copies
// included): string macros joined with "#" double at every line, so without
// a bound thirty lines ask for gigabytes.
constexpr size_t kMaxBibValueUnits = size_t{1} << 20;
// tugboat.bib (3.8 MB, 4,839 records), the largest database TeX Live ships,
// builds 5.4 Mi units.
constexpr uint64_t kMaxBibCatalogUnits = uint64_t{64} << 20;
// The printed text of one bibliography (all its records' texts).
constexpr uint64_t kMaxBibPrintUnits = uint64_t{8} << 20;
// Nested crossref/xdata parents accepted below the record itself.
constexpr int32_t kMaxBibInheritDepth = 40;
// Text templates learnt from @preamble and compiled bibliographies.
constexpr size_t kMaxTemplateDefinitionUnits = 1024;
constexpr size_t kMinTemplateNameUnits = 3;  // backslash included
constexpr size_t kMaxTemplateNameUnits = 65;
constexpr size_t kMaxTemplates = 256;
constexpr size_t kMaxTemplateArgumentUnits = 4096;
constexpr size_t kMaxTemplateTextUnits = 16384;
constexpr int32_t kMaxTemplateCalls = 64;

// ---- containers ----------------------------------------------------------------

// An ordered, case-sensitive list of keys (or paths) with an index of the
// first position of each, so membership never scans.
class TBibKeyList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::u16string& operator[](int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  const std::vector<std::u16string>& Items() const { return FItems; }
  // Appends Key (duplicates allowed; the index keeps the first).
  void Add(const std::u16string& Key);
  // Appends Key unless it is held already; true when it was added.
  bool AddUnique(const std::u16string& Key);
  // The first position of Key, or -1.
  int32_t IndexOf(std::u16string_view Key) const;
  bool Contains(std::u16string_view Key) const { return IndexOf(Key) >= 0; }
  void Clear();
  // Replaces the contents (the index is rebuilt).
  void Assign(std::vector<std::u16string> Keys);

 private:
  std::vector<std::u16string> FItems;
  std::unordered_map<std::u16string, int32_t> FIndex;
};

struct TBibField {
  std::u16string Name;  // lower case; "@type" for the entry type
  std::u16string Value;
};

// One database record: "@type" first, then the fields in source order
// (inherited fields appended), with an index by lower-cased name. A record
// holds each name once.
class TBibRecord {
 public:
  int32_t Count() const { return static_cast<int32_t>(FLines.size()); }
  const TBibField& operator[](int32_t Index) const { return FLines[static_cast<size_t>(Index)]; }
  const std::vector<TBibField>& Lines() const { return FLines; }
  // Appends Name (lower-cased here) = Value unless the name is held already;
  // true when added.
  bool Add(std::u16string_view Name, std::u16string Value);
  // The line of a name (compared without regard to ASCII case), or -1.
  int32_t IndexOf(std::u16string_view Name) const;
  bool Has(std::u16string_view Name) const { return IndexOf(Name) >= 0; }
  // The value of a name; empty when the record has none.
  const std::u16string& Value(std::u16string_view Name) const;
  // The entry type ("@type"), lower case.
  const std::u16string& Type() const { return Value(u"@type"); }

 private:
  std::vector<TBibField> FLines;
  std::unordered_map<std::u16string, int32_t> FIndex;
};

// String macros, lower-case name -> value; one list serves all databases.
using TBibMacros = std::unordered_map<std::u16string, std::u16string>;
// Text templates, name -> body; an empty body marks a disabled name.
using TBibTemplates = std::unordered_map<std::u16string, std::u16string>;
// Key -> record, keys compared exactly; owns the records.
using TBibEntries = std::unordered_map<std::u16string, std::unique_ptr<TBibRecord>>;

// ---- the database reader ---------------------------------------------------------

// Reads database texts into entries, shared macros, the catalog's key order
// and templates. Budget counts the value text built so far, against
// kMaxBibCatalogUnits.
class TBibReader {
 public:
  TBibReader(TBibKeyList& Order, TBibTemplates& Templates, uint64_t& Budget);
  ~TBibReader();
  TBibReader(const TBibReader&) = delete;
  TBibReader& operator=(const TBibReader&) = delete;

  // Parses one database text; FileName names it in messages. Only
  // EBibSyntax is caught (per entry); cancellation and everything else pass.
  void Parse(const std::u16string& FileName, const std::u16string& Source, TBibEntries& Entries,
             TBibMacros& Macros, TStrings* Log);

 private:
  struct TState;
  TBibKeyList& FOrder;
  TBibTemplates& FTemplates;
  uint64_t& FBudget;
};

// ---- the catalog --------------------------------------------------------------------

// Every database of a document in one catalog: lookups by key (exact, then
// one lazily built case-insensitive alias table) and inheritance from
// crossref and xdata parents.
class TBibCatalog {
 public:
  // A database held in memory: its name (as a path would be) and its text.
  struct TSource {
    std::u16string Name;
    std::u16string Text;
  };

  // Reads every database path of Names in order (resolved already). An
  // unreadable one is logged and listed in Unavailable.
  TBibCatalog(const TBibKeyList& Names, TStrings* Log);
  // The same over texts in memory.
  TBibCatalog(const std::vector<TSource>& Sources, TStrings* Log);
  ~TBibCatalog();
  TBibCatalog(const TBibCatalog&) = delete;
  TBibCatalog& operator=(const TBibCatalog&) = delete;

  // The record of a key: exact, else the one key that differs only in case.
  TBibRecord* Find(std::u16string_view Key, bool ReportMissing);
  // Completes Fields (the record of Key) from its xdata and crossref parents;
  // resolved once per record. Call with Depth 0.
  bool Inherit(const std::u16string& Key, TBibRecord& Fields, int32_t Depth);

  // Every key in the order the databases define them.
  const TBibKeyList& Order() const { return FOrder; }
  // Paths of the databases that could not be read; the bibliography output
  // reports and clears them.
  TBibKeyList& Unavailable() { return FUnavailable; }
  const TBibTemplates& Templates() const { return FTemplates; }
  // The parent key whose absence broke the inheritance of a record, or empty.
  std::u16string AbsentParent(const TBibRecord& Fields) const;
  // Value units built so far (fields, macros, inherited copies).
  uint64_t TextUnits() const { return FBudget; }

 private:
  enum TInheritState : uint8_t { isNone = 0, isInProgress = 1, isResolved = 2, isFailed = 3 };
  void Load(const std::vector<TSource>* Sources, const TBibKeyList* Names);
  bool InheritFrom(const std::u16string& Key, TBibRecord& Fields, const std::u16string& ParentKey, bool CrossRef,
                   int32_t Depth);
  void Log(const std::u16string& Line) const;

  TBibEntries FByKey;
  TBibTemplates FTemplates;
  bool FAliasesBuilt = false;
  std::unordered_map<std::u16string, TBibRecord*> FAliases;  // nullptr: ambiguous case
  TBibKeyList FOrder;
  std::unordered_map<const TBibRecord*, TInheritState> FState;
  TBibKeyList FUnavailable;
  std::unordered_map<const TBibRecord*, std::u16string> FAbsentParent;
  uint64_t FBudget = 0;
  TStrings* FLog;
};

// ---- TeX groups and text templates ---------------------------------------------------

// From Pos (0-based), skips characters up to code 32 and reads one group
// opened by Opener ("{" or "["): Value is the text between, Pos the index
// after the closer. False (Pos at the character found) without the opener;
// false at the end of the text.
bool ReadTexGroup(std::u16string_view Text, size_t& Pos, char16_t Opener, std::u16string& Value);
// No control character and none of # $ % & \ ^ _ { } ~.
bool IsPlainTemplateText(std::u16string_view Text);
// Learns "\providecommand{\name}[1]{body}" (or \newcommand) whose body is
// plain text around #1, possibly inside one font command. Templates may be
// null (then nothing is learnt).
bool LearnTextTemplate(std::u16string_view Text, TBibTemplates* Templates);
// Expands one call of Name whose braced argument starts at Pos.
bool ApplyTextTemplate(std::u16string_view Text, std::u16string_view Name, size_t& Pos,
                       const TBibTemplates& Templates, std::u16string& Expanded);
// The text with every template call expanded, or the text unchanged when any
// part of it is not plain text or a known call.
std::u16string ExpandTextTemplates(const std::u16string& Text, const TBibTemplates& Templates);
// "A"-"Z" to "a"-"z"; every other character unchanged.
std::u16string LowerAscii(std::u16string_view Text);

// ---- record text -----------------------------------------------------------------------

// The logos \TeX, \LaTeX, \LaTeXe and \BibTeX as text; braced accents
// ({\"u}, {\'e}), {\o}, {\O} and {\space}.
std::u16string DecodeBibAccents(std::u16string_view Text);
// DecodeBibAccents, ties as no-break spaces, --- and -- as dashes.
std::u16string BibTextToUnicode(std::u16string_view Text);
// Text without braces and escapes, white space collapsed; a text with TeX
// commands or math is kept as written and raises HasCommands.
std::u16string PlainBibText(std::u16string_view Text, bool& HasCommands);
// "A and B and others" -> "A; B et al.", names kept as written.
std::u16string JoinBibNames(std::u16string_view Text, bool& HasCommands);
// The family names of author (else editor, else organization) for a
// citation: "Smith", "Smith and Doe", "Smith et al." (full: every name).
std::u16string BibAuthorLabel(const TBibRecord& Fields, bool Full, bool Russian);
// The year of a citation: the four digits a date begins with, else year.
std::u16string BibYear(const TBibRecord& Fields);
// The one-paragraph reference of a record, with its warnings logged.
std::u16string RenderBibRecord(const TBibRecord& Fields, const std::u16string& Key, TStrings* Log,
                               const TBibTemplates& Templates);

// ---- key lists and option lists ------------------------------------------------------------

// A new, empty key list.
inline TBibKeyList NewKeyList() { return TBibKeyList(); }
// Adds each trimmed, non-empty, comma-separated key of Keys not held yet.
void AddKeys(TBibKeyList& List, std::u16string_view Keys);

// A LaTeX key=value option list: names in order, looked up without regard to
// ASCII case (the first of a name counts); a missing name reads as empty.
class TBibOptions {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TBibField& operator[](int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  const std::u16string& Value(std::u16string_view Name) const;
  bool Has(std::u16string_view Name) const;
  // The value is "true" (as a bare name reads), ignoring ASCII case.
  bool IsTrue(std::u16string_view Name) const;
  void Clear();
  void Add(std::u16string Name, std::u16string Value);

 private:
  std::vector<TBibField> FItems;
  std::unordered_map<std::u16string, int32_t> FIndex;
};

// Splits at commas at brace depth 0; "name=value" (one pair of outer braces
// of a longer value removed) or a bare name meaning "true".
void ParseKeyValueOptions(std::u16string_view Text, TBibOptions& List);

// ---- citation session ------------------------------------------------------------------------

// The parts of a natbib label: short name, date in parentheses, full name.
struct TNatLabel {
  std::u16string ShortName;
  std::u16string FullName;
  std::u16string Date;
};

// A modification time, or none (a missing file).
struct TBibFileTime {
  bool Known = false;
  int64_t Ticks = 0;  // the file system clock at full resolution
};
TBibFileTime BibFileTime(const std::u16string& Path);

// What the reader learns about citations while it walks the project:
// packages and options in force, databases, keys cited per reference
// section, categories, the document's own numbered items and the newest
// source time.
class TBibSession {
 public:
  TBibSession(const std::u16string& MainFile, TStrings* Log);

  void Configure(std::u16string_view Packages, std::u16string_view Options);
  void Observe(const std::u16string& Path);
  void Resource(std::u16string_view Databases);
  void Category(std::u16string_view Name, std::u16string_view Keys);
  void PushSection();
  void PopSection();
  void Cite(std::u16string_view Keys);
  void AutoNumber(const std::u16string& Key);
  // Marks a cite or bibposition element with the current section (and the
  // option text of \printbibliography).
  void Stamp(TXmlNode Node, std::u16string_view Options);
  // The final pass: every bibposition of the article document becomes
  // bibliography paragraphs and every cite a citation run. Style is the
  // \bibliographystyle argument (or empty); Manual maps the keys of the
  // document's own \bibitems to their label or automatic number (empty for
  // a key given twice).
  void Resolve(TXmlDocument& Doc, std::u16string_view Style,
               const std::unordered_map<std::u16string, std::u16string>& Manual);

  // The name with ".bib", resolved against the main file's folder (or the
  // folder above it when that holds main.tex and the file), absolute and
  // lexically normal. Observe nothing.
  std::u16string ResolveDatabasePath(std::u16string_view Name) const;

  const std::u16string& Main() const { return FMain; }
  TStrings* Log() const { return FLog; }
  const TBibFileTime& Latest() const { return FLatest; }
  const TBibKeyList& Resources() const { return FResources; }
  int32_t SectionCount() const { return static_cast<int32_t>(FSections.size()); }
  TBibKeyList& Section(int32_t Index) { return FSections[static_cast<size_t>(Index)]; }
  int32_t CurrentSection() const { return FSection; }
  const std::unordered_set<std::u16string>& AutoNumbers() const { return FAutoNumbers; }
  const TBibKeyList* FindCategory(std::u16string_view Name) const;

  bool Sort() const { return FSort; }
  bool Compress() const { return FCompress; }
  bool AuthorYear() const { return FAuthorYear; }
  bool BibLaTeX() const { return FBibLaTeX; }
  bool Russian() const { return FRussian; }
  const std::u16string& Sorting() const { return FSorting; }
  bool NatBib() const { return FNatBib; }
  bool NatNoStyle() const { return FNatNoStyle; }
  const std::u16string& NatOpen() const { return FNatOpen; }
  const std::u16string& NatClose() const { return FNatClose; }
  const std::u16string& NatSep() const { return FNatSep; }

 private:
  std::u16string FMain;
  TBibFileTime FLatest;
  TStrings* FLog;
  TBibKeyList FResources;
  std::vector<TBibKeyList> FSections;
  std::vector<int32_t> FParents;
  std::unordered_set<std::u16string> FAutoNumbers;
  std::unordered_map<std::u16string, TBibKeyList> FCategories;
  int32_t FSection = 0;
  bool FSort = false, FCompress = false, FAuthorYear = false, FBibLaTeX = false, FRussian = false;
  std::u16string FSorting;
  bool FNatBib = false, FNatNoStyle = false;
  std::u16string FNatOpen, FNatClose, FNatSep;
};

// ---- compiled bibliographies ------------------------------------------------------------------

// A compiled bibliography (main file + ".bbl") when it is at least as new as
// every source and its companion (.aux for BibTeX, .bcf for biblatex) names
// the session's databases: the entry order per refsection, labels and (for
// BibTeX) entry texts.
class TCompiledBib {
 public:
  TCompiledBib(const TBibSession& Session, std::u16string_view Style);

  // Replaces Keys by the compiled order of Section when both hold the same
  // keys; false (with a line when there is a compiled list) otherwise.
  bool ApplyOrder(int64_t Section, TBibKeyList& Keys);

  // The readers, public for tests and fuzzing: each takes the file's lines
  // (or text) and the session's databases.
  bool CheckAux(const std::vector<std::u16string>& Lines, std::u16string_view Style);
  bool CheckControlFile(std::u16string_view Text);
  bool ReadRefsections(const std::vector<std::u16string>& Lines);
  bool ReadThebibliography(const std::vector<std::u16string>& Lines);

  const std::unordered_map<int64_t, TBibKeyList>& Orders() const { return FOrders; }
  const std::unordered_map<std::u16string, std::u16string>& Texts() const { return FText; }
  const std::unordered_map<std::u16string, std::u16string>& Labels() const { return FLabels; }
  const std::unordered_map<std::u16string, TNatLabel>& NatLabels() const { return FNatLabels; }

 private:
  bool CompleteItem(const std::u16string& Item, TBibKeyList& Order, const TBibTemplates& Templates);

  std::unordered_map<int64_t, TBibKeyList> FOrders;
  std::unordered_map<std::u16string, std::u16string> FText;
  std::unordered_map<std::u16string, std::u16string> FLabels;
  std::unordered_map<std::u16string, TNatLabel> FNatLabels;
  bool FNumericNatBib = false;
  TStrings* FLog;
  const TBibSession& FSession;
};

// The lines of a text: split at CR LF, LF or CR.
std::vector<std::u16string> SplitBibLines(std::u16string_view Text);
// Plain text of a .bbl item (or label); empty when it holds what plain text
// cannot carry.
std::u16string BblItemText(std::u16string_view Text, bool DropExtraLabel, const TBibTemplates* Templates);
// "Short(date)Full" of a natbib \bibitem label.
bool ParseNatLabel(std::u16string_view Text, bool DropExtraLabel, TNatLabel& Label);

// ---- citation output ----------------------------------------------------------------------------

// Joins labels with Sep; sorting and compression only when every item is a
// positive whole number written canonically; runs of three or more become
// first–last.
std::u16string JoinCitationNumbers(const std::vector<std::u16string>& List, bool Sort, bool Compress,
                                   std::u16string_view Sep);
// Four digits and a lower-case ASCII letter ("2001a").
bool IsYearWithLetter(std::u16string_view Text);
// "[ERROR Не найдена запись библиографии «key»]".
std::u16string MissingRecordText(std::u16string_view Key);
// The runs of a bibliography paragraph: the record's http(s) URL, when the
// text holds it once as a word of its own, becomes a linked middle run.
void AddRecordRuns(TXmlNode Para, std::u16string_view Text, const TBibRecord* Fields);
