/*
 * Replaces the contents, index and glossary placeholders of an article tree with finished
 * paragraphs. BuildIndexes finds the root element and runs a TIndexBuilder, whose Run visits the
 * placeholders and sets the role, count and insertion point that the paragraph writers share.
 * Entries come from TeX auxiliary files beside the main source, provided these are not older than
 * it. Contents lists fall back to the article's own headings and captions, the unnamed index falls
 * back to its stored terms, and glossaries have no such fallback. Parsed lists are cached for the
 * run, while paragraphs are written anew for each placeholder. The free functions at the end do
 * the TeX parsing and cleaning that the builder relies on.
 */
#include "storywriter/OvrantIndexes.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <new>
#include <unordered_map>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/bib/TextCollation.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using lumovar::text::TrimText;
using namespace article;

namespace {

constexpr const char* kNbsp = "\xC2\xA0";
constexpr const char* kEnDash = "\xE2\x80\x93";

// Control characters count as blank too. The cast matters: with a signed char, UTF-8 bytes above
// 127 would be negative and pass as blank.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

// substr clamps the length, so an S shorter than P compares unequal instead of failing.
bool StartsWith(std::string_view S, std::string_view P) { return S.substr(0, P.size()) == P; }
bool EndsWith(std::string_view S, std::string_view P) {
  return S.size() >= P.size() && S.substr(S.size() - P.size()) == P;
}
// '@' is accepted as a letter because TeX's internal command names contain it.
bool IsNameChar(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '@'; }

bool HasCyrillic(std::string_view S) {
  // U+0400..U+04FF are the UTF-8 sequences D0 80 .. D3 BF.
  for (size_t I = 0; I + 1 < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    // The second byte must be a continuation byte. Testing at each offset is harmless, because
    // continuation bytes lie in 80..BF and cannot be mistaken for a lead byte D0..D3.
    if (C >= 0xD0 && C <= 0xD3 && (static_cast<unsigned char>(S[I + 1]) & 0xC0) == 0x80) return true;
  }
  return false;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  // The comparison is <=, so a final newline yields one more empty line: "a\nb\n" gives "a", "b"
  // and "". Callers must tolerate empty lines.
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Lines.push_back(TrimText(std::string_view(Text).substr(Start, End - Start)));
    Start = End + 1;
  }
  return Lines;
}

// Negative depths give no tabs. Callers pass Level - 1, which is -2 for a part, and without the
// clamp the cast would ask for an enormous string.
std::string Tabs(int64_t N) { return std::string(static_cast<size_t>(std::max<int64_t>(N, 0)), '\t'); }

// Replaces the whole text of an element by Text.
void SetText(TXmlNode Node, const std::string& Text) {
  while (TXmlNode C = Node.first_child()) Node.remove_child(C);
  Node.append_child(pugi::node_pcdata).set_value(Text.c_str());
}

// The entry of a contents list before it is written.
struct TContentsEntry {
  // Text already holds the leading tabs and the number. Target is a destination key, or empty when
  // no unique paragraph matches.
  std::string Text, Kind, Target;
  // True when the page number is to be a reference field rather than text inside the entry.
  bool PageField = false;
};

// One object serves one run over one article. The members describing the current placeholder are
// reset or replaced for each one, while the cached lists and the run-wide entry count carry over.
class TIndexBuilder {
 public:
  TIndexBuilder(TXmlNode Root, const std::string& TexFile, TStrings* Log, bool Compose)
      : FRoot(Root), FTexFile(TexFile), FLog(Log), FCompose(Compose) {
    FLanguage = GetAttr(Root, attr::kLanguage);
    FLatest = GetAttr(Root, attr::kLatestsource);
    FBook = GetAttr(Root, attr::kBook) == "1";
  }

  void Run();

 private:
  void Add(const std::string& Line) {
    if (FLog) FLog->Add(Line);
  }
  // A declared language decides alone; the letters are consulted only when none is declared.
  // Cyrillic text in an article marked "en" is therefore not treated as Russian.
  bool IsRussianText(const std::string& Text) const {
    return FLanguage == "ru" || (FLanguage.empty() && HasCyrillic(Text));
  }
  // Unlike IsRussianText this does not look at the text, so an article without a declared language
  // gets the English wording here.
  bool Russian() const { return FLanguage == "ru"; }
  // Swaps the extension and keeps the folder, so "book.tex" with ".toc" becomes "book.toc" beside
  // it.
  std::string AuxName(const std::string& Ext) const {
    return fs::path(FTexFile).replace_extension(Ext).string();
  }

  // One list as built from its file or the article, kept for every
  // placeholder of the run that shows it.
  struct TContentsList {
    // Language is a babel name such as "russian", not the two-letter code held in FLanguage.
    std::string Path, Language;
    std::vector<TContentsEntry> Entries;
    // Set when the entries were taken from the article's structure instead of the auxiliary file.
    bool Built = false;
  };
  struct TIndexList {
    std::string Path, Heading;
    std::vector<std::string> Entries;
    // Tells WriteIndex which messages apply: entries from the file carry the page numbers of the
    // TeX run, entries from the stored terms have none.
    bool FromFile = false;
  };
  struct TGlossaryRecord {
    // 0 for a main entry, 1 to 16 for a sub-entry; written out as that many leading tabs.
    int32_t Level = 0;
    std::string Key, Pages;
  };
  struct TGlossaryList {
    std::string Path;
    bool Ru = false;
    std::vector<TGlossaryRecord> Records;
  };

  void MarkOfflinePages();
  void ReadContentsFile(const std::string& Ext);
  const TContentsList& ContentsList(const std::string& Ext);
  const TIndexList& IndexList();
  const TGlossaryList& GlossaryList(const std::string& Ext);
  // Whether Count more entries stay within the run's bound; past it the
  // placeholder keeps its source.
  bool Admit(size_t Count);
  void CollectStructureEntries(const std::string& Ext, bool Build, std::vector<TContentsEntry>* Built);
  std::string FindContentsTarget(const std::string& Kind, const std::string& Number, const std::string& Title);
  void WriteIndex();
  void ReadGlossaryFile(const std::string& Ext);
  void BuildIndexFromTerms(TIndexList& List);
  bool IsAuxFileCurrent(const std::string& FileName);
  bool ReadAuxFile(const std::string& FileName, std::string& Text);
  void AddEntryParagraph(const std::string& Text, const std::string& RefKey);
  void AddListHeading(const std::string& Text);
  void AddPageEntry(const std::string& Text, const std::string& DestKey);
  TXmlNode NewParagraph();

  TXmlNode FRoot;
  std::string FTexFile;
  TStrings* FLog;
  bool FCompose;
  std::string FLanguage, FLatest;
  bool FBook = false;

  // The placeholder being replaced.
  TXmlNode FPlace;
  std::string FRole, FTexEntry;
  // Entries written for the current placeholder, without list headings. Run takes 0 to mean that
  // nothing was produced.
  int32_t FCount = 0;
  // Deepest heading level to list, on the scale of SectionLevel; the default 3 includes
  // subsubsections.
  int32_t FDepth = 3;
  // Indexing mode: key -> paragraph (none when the key is not unique).
  std::unordered_map<std::string, TXmlNode> FTargets;
  // Headings met while indexing for a .toc. At 0, a run without Compose keeps the file's lines of
  // every depth.
  int32_t FIndexedHeadings = 0;
  // Lists built once per run, by extension (and depth for contents).
  std::map<std::string, TContentsList> FContents;
  TIndexList FIndex;
  bool FIndexBuilt = false;
  std::map<std::string, TGlossaryList> FGlossaries;
  // Entries written by the whole run, and whether the current placeholder
  // was refused by the bound.
  size_t FRunEntries = 0;
  bool FOverLimit = false;
};

// Checks without charging: Run adds FCount to FRunEntries once the placeholder is done. A list
// that lands exactly on the bound is accepted. A refusal sets FOverLimit, which makes Run write
// the source instead.
bool TIndexBuilder::Admit(size_t Count) {
  if (FRunEntries + Count <= kMaxListEntriesPerRun) return true;
  FOverLimit = true;
  return false;
}

// ---- entry paragraphs -----------------------------------------------------------------

TXmlNode TIndexBuilder::NewParagraph() {
  // Inserting before the placeholder keeps paragraphs in the order of the calls and leaves the
  // placeholder as a fixed anchor, so it must stay in the tree until writing ends.
  TXmlNode P = FPlace.parent().insert_child_before(kP, FPlace);
  SetAttr(P, attr::kRole, FRole);
  // A heading is written under another role, so it does not receive the entry kind even when
  // FTexEntry is set.
  if (FRole == role::kContentsentry && !FTexEntry.empty()) SetAttr(P, attr::kTexentry, FTexEntry);
  if (FRole == role::kHeadingstar && FBook) SetAttr(P, attr::kPagebefore, "1");
  return P;
}

// Blank text writes no paragraph and is not counted. A non-empty RefKey turns the whole run into a
// reference to that destination.
void TIndexBuilder::AddEntryParagraph(const std::string& Text, const std::string& RefKey) {
  if (TrimText(Text).empty()) return;
  TXmlNode R = AddChild(NewParagraph(), kR);
  SetText(R, Text);
  if (!RefKey.empty()) SetAttr(R, attr::kRefkey, RefKey);
  ++FCount;
}

// Borrows AddEntryParagraph by switching FRole for one call, then takes back the count it added.
// Were the heading counted, a list with a heading and no entries would look filled. The blank test
// must come first, or the decrement would have no matching increment.
void TIndexBuilder::AddListHeading(const std::string& Text) {
  if (TrimText(Text).empty()) return;
  const std::string Role = FRole;
  FRole = role::kHeadingstar;
  AddEntryParagraph(Text, "");
  FRole = Role;
  --FCount;
}

// Writes the entry as two runs, the text with its tab and then a page reference to DestKey, whose
// text starts as "0". With no destination the page becomes "?" in a plain entry and a warning is
// logged.
void TIndexBuilder::AddPageEntry(const std::string& Text, const std::string& DestKey) {
  if (DestKey.empty()) {
    AddEntryParagraph(Text + "\t?", "");
    Add("WARN | Нет однозначной цели для номера страницы в списке | " + Text);
    return;
  }
  TXmlNode P = NewParagraph();
  SetText(AddChild(P, kR), Text + "\t");
  TXmlNode Page = AddChild(P, kR);
  SetAttr(Page, attr::kRefkey, DestKey);
  SetAttr(Page, attr::kPageref, "link");
  SetText(Page, "0");
  ++FCount;
}

// ---- auxiliary files --------------------------------------------------------------------

bool TIndexBuilder::IsAuxFileCurrent(const std::string& FileName) {
  std::error_code Ec;
  // A file that does not exist is refused without a warning, since its absence is ordinary.
  // symlink_status does not follow links, so a dangling link still counts as present and goes on
  // to the time checks.
  if (!fs::exists(fs::symlink_status(FileName, Ec))) return false;
  int64_t MainMs = 0, FileMs = 0;
  platform::LocalTime Unused{};
  const bool MainTime = platform::FileModifiedTime(FTexFile, MainMs, Unused);
  const bool FileTime = platform::FileModifiedTime(FileName, FileMs, Unused);
  // Both times must be readable and the file at least as new as the main source; equal times pass.
  // An FLatest of "?" refuses every file. Otherwise FLatest is compared with the stamp as text,
  // which needs both in one format whose text order is time order.
  const bool Current = MainTime && FileTime && FileMs >= MainMs && FLatest != "?" &&
                       (FLatest.empty() || FLatest <= FormatSourceStamp(FileMs));
  if (!Current) Add("WARN | Устаревший список или указатель пропущен | " + FileName);
  return Current;
}

// Missing, outdated and unreadable files all end as false. A read error is turned into a warning
// here, so one bad file does not stop the run and callers can take their fallback.
bool TIndexBuilder::ReadAuxFile(const std::string& FileName, std::string& Text) {
  Text.clear();
  if (!IsAuxFileCurrent(FileName)) return false;
  try {
    Text = ReadTextFile(FileName);
    return true;
  } catch (const Exception& E) {
    Add("WARN | Не удалось прочитать служебный файл | " + FileName + " | " + E.Message());
    return false;
  }
}

// ---- contents lists ---------------------------------------------------------------------------

// The title of a paragraph for a list: its short title, else its text.
std::string ParagraphTitle(TXmlNode P, bool Russian) {
  // An explicit list title replaces the paragraph's content entirely, and only this form goes
  // through CleanAuxText.
  std::string Title = CleanAuxText(GetAttr(P, attr::kListtitle), Russian);
  if (!Title.empty()) return Title;
  // Direct children alone are examined, and just runs and formulas give text. A line break becomes
  // a space so that the words around it do not join.
  for (TXmlNode C = P.first_child(); C; C = C.next_sibling()) {
    const std::string Name = C.name();
    if (Name == kR || Name == kMath) Title += GetNodeText(C);
    else if (Name == kBr) Title += " ";
  }
  return TrimText(Title);
}

// Works in two modes. With Build false it fills FTargets, so that lines of an auxiliary file can
// be linked to paragraphs, and Built may be null. With Build true it appends finished entries to
// Built, which must then be valid.
void TIndexBuilder::CollectStructureEntries(const std::string& Ext, bool Build, std::vector<TContentsEntry>* Built) {
  const bool Toc = Ext == ".toc";
  const std::string CaptionRole = Ext == ".lof" ? role::kFigurecaption : role::kTablecaption;
  for (TXmlNode P : SelectNodes(FRoot, "//p")) {
    std::string Kind;
    int32_t Level = 0;
    if (Toc) {
      Kind = GetAttr(P, attr::kHeading);
      if (Kind.empty()) continue;
      Level = SectionLevel(Kind);
      // SectionLevel gives -2 for an unknown kind, so this drops those along with headings deeper
      // than FDepth, while a part at -1 stays.
      if (Level < -1 || Level > FDepth) continue;
      // Starred headings are left out of a built list unless forced. When indexing they are kept,
      // because the auxiliary file may still contain a line for them.
      if (Build && GetAttr(P, attr::kStar) == "1" && GetAttr(P, attr::kListforce) != "1") continue;
    } else {
      if (GetAttr(P, attr::kRole) != CaptionRole || GetAttr(P, attr::kSubcaption) == "1") continue;
      Kind = Ext == ".lof" ? "figure" : "table";
    }
    const std::string Number = GetAttr(P, attr::kNumber);
    // Captions are listed and matched by number, so an unnumbered one is passed over; an
    // unnumbered heading can still be matched by title.
    if (!Toc && Number.empty()) continue;
    const std::string Title = ParagraphTitle(P, Russian());
    if (Title.empty()) continue;
    if (!Build) {
      // Numbered paragraphs are keyed as "section#2.1", unnumbered ones as "section@Preface". The
      // separators keep a title from being taken for a number.
      const std::string Key = Number.empty() ? Kind + "@" + Title : Kind + "#" + Number;
      auto [It, New] = FTargets.emplace(Key, P);
      // A repeated key is emptied rather than erased. Erasing it would let a third paragraph with
      // the same key register as if it were unique.
      if (!New) It->second = TXmlNode();
      if (Toc) ++FIndexedHeadings;
      continue;
    }
    TContentsEntry E;
    // A section (level 1) gets no tab and a subsection (level 2) gets one. Chapters, parts and
    // captions come out at zero or below and also get none.
    E.Text = Tabs(Level - 1) + (Number.empty() ? "" : Number + kNbsp) + Title;
    E.Kind = Kind;
    E.Target = EnsureDestKey(P);
    E.PageField = true;
    Built->push_back(std::move(E));
  }
  if (Build && !Built->empty()) Add("INFO | Список построен по структуре проекта | " + Ext);
}

std::string TIndexBuilder::FindContentsTarget(const std::string& Kind, const std::string& Number,
                                              const std::string& Title) {
  // Must be composed exactly as in CollectStructureEntries, otherwise no line of the file finds
  // its paragraph.
  const std::string Key = Number.empty() ? Kind + "@" + Title : Kind + "#" + Number;
  const auto Found = FTargets.find(Key);
  // An unknown key and an ambiguous one both give an empty target, so an entry stays without a
  // link rather than pointing to the wrong place.
  if (Found == FTargets.end() || !Found->second) return std::string();
  return EnsureDestKey(Found->second);
}

void TIndexBuilder::ReadContentsFile(const std::string& Ext) {
  const std::string DepthText = GetAttr(FPlace, attr::kDepth);
  // The depth has to be settled before ContentsList is called, because it filters the entries and
  // is part of the cache key.
  FDepth = 3;
  if (int32_t D = 0; !DepthText.empty()) {
    auto [End, Ec] = std::from_chars(DepthText.data(), DepthText.data() + DepthText.size(), D);
    // The whole attribute must be a number: "2" sets the depth to 2, while "2x" leaves the default
    // of 3.
    if (Ec == std::errc() && End == DepthText.data() + DepthText.size()) FDepth = D;
  }
  const TContentsList& List = ContentsList(Ext);
  const std::vector<TContentsEntry>& Entries = List.Entries;
  // Leaving here keeps FCount at 0, and Run then decides between the fallback text and a warning.
  if (Entries.empty() || !Admit(Entries.size())) return;
  const std::string& Path = List.Path;
  const std::string& Language = List.Language;
  const bool Built = List.Built;
  const int Which = Ext == ".toc" ? 0 : (Ext == ".lof" ? 1 : 2);
  static constexpr const char* kRussian[] = {"Оглавление", "Список иллюстраций", "Список таблиц"};
  static constexpr const char* kEnglish[] = {"Contents", "List of Figures", "List of Tables"};
  // A babel language other than these gets no heading, though its entries are still written.
  if (Language == "russian") AddListHeading(kRussian[Which]);
  else if (Language == "english" || Language == "american" || Language == "british") AddListHeading(kEnglish[Which]);

  for (size_t I = 0; I < Entries.size(); ++I) {
    if (I % kContentsCancelEvery == 0) CheckCancel(FLog);
    const TContentsEntry& E = Entries[I];
    // NewParagraph copies this kind onto each entry paragraph; it is cleared after the loop so
    // that it does not outlast the list.
    FTexEntry = E.Kind;
    // When composing, an entry with a page gets a reference field and one without a page stays
    // plain text. Otherwise the page number, if there is one, is already part of the text and the
    // whole entry links to its target.
    if (FCompose) {
      if (E.PageField) AddPageEntry(E.Text, E.Target);
      else AddEntryParagraph(E.Text, "");
    } else {
      AddEntryParagraph(E.Text, E.Target);
    }
  }
  FTexEntry.clear();
  Add("OK | " + Path + " | Записей " + std::to_string(Entries.size()));
  if (!FCompose) {
    if (Built) Add("INFO | Список содержит переходы без расчёта номеров страниц | " + Ext);
    else Add("WARN | Номера страниц списка относятся к исходной вёрстке TeX. После перевёрстки обновите их.");
  }
}

const TIndexBuilder::TContentsList& TIndexBuilder::ContentsList(const std::string& Ext) {
  // Depth belongs in the key because the same file gives different entries at depth 2 (".toc#2")
  // and depth 3 (".toc#3").
  const std::string CacheKey = Ext + "#" + std::to_string(FDepth);
  if (auto Found = FContents.find(CacheKey); Found != FContents.end()) return Found->second;
  // A std::map keeps its elements in place on insertion, so the returned reference stays valid
  // when other lists are cached later.
  TContentsList& List = FContents[CacheKey];
  const std::string Path = AuxName(Ext);
  List.Path = Path;
  // Targets depend on the list type and the depth, so they are rebuilt for each new list. Indexing
  // has to finish before the lines are parsed, since FindContentsTarget looks them up.
  FTargets.clear();
  FIndexedHeadings = 0;
  std::string Text;
  const bool Read = ReadAuxFile(Path, Text);
  if (Read) CollectStructureEntries(Ext, false, nullptr);

  std::vector<TContentsEntry> Entries;
  std::string Language;
  bool Damaged = false;
  const bool Toc = Ext == ".toc";
  if (Read) {
    for (const std::string& Line : SplitLines(Text)) {
      if (Language.empty() && StartsWith(Line, "\\babel@toc")) {
        // Offset just past "\babel@toc", where ReadBracedArg looks for the language. The first
        // language found is kept for the list.
        size_t Pos = 10;
        std::string L;
        if (ReadBracedArg(Line, Pos, L)) Language = TrimText(L);
        continue;
      }
      if (!StartsWith(Line, "\\contentsline")) continue;
      size_t Pos = 13;
      std::string Kind, Title, Page;
      if (!ReadBracedArg(Line, Pos, Kind) || !ReadBracedArg(Line, Pos, Title) || !ReadBracedArg(Line, Pos, Page)) {
        // One malformed line condemns the whole file: parsing stops, and the entries gathered so
        // far are dropped below in favour of the article's structure.
        Damaged = true;
        break;
      }
      Kind = TrimText(Kind);
      Title = TrimText(Title);
      std::string Number;
      if (StartsWith(Title, "\\numberline")) {
        size_t P = 11;
        if (!ReadBracedArg(Title, P, Number)) {
          Damaged = true;
          break;
        }
        Title = TrimText(std::string_view(Title).substr(P));
      } else if (Kind == "part" && Title.size() > 1) {
        if (const size_t H = Title.find("\\hspace", 1); H != std::string::npos) {
          size_t P = H + 7;
          std::string Skip;
          if (ReadBracedArg(Title, P, Skip)) {
            Number = TrimText(std::string_view(Title).substr(0, H));
            Title = TrimText(std::string_view(Title).substr(P));
          }
        }
      }
      if (!Title.empty() && Title[0] == '{') {
        size_t P = 0;
        std::string Inner;
        // Braces are removed only when one pair encloses the whole title. In "{A} and {B}" the
        // first argument ends early, so the title is left as it is.
        if (ReadBracedArg(Title, P, Inner) && P == Title.size()) Title = TrimText(Inner);
      }
      if (StartsWith(Title, "\\ignorespaces ")) Title.erase(0, 14);
      Title = CleanAuxText(Title, Russian());
      // A command that cleaning could not reduce stays in the title; the warning points the user
      // to it.
      if (Title.find('\\') != std::string::npos) Add("WARN | Код в строке содержания сохранён | " + Title);
      const int32_t Level = SectionLevel(Kind);
      // A line of unknown kind has level -2 and passes this filter. Figure and table lists are not
      // filtered by depth.
      if (Toc && (FCompose || FIndexedHeadings > 0) && Level > FDepth) continue;
      Number = CleanAuxText(Number, Russian());
      Page = CleanAuxText(Page, Russian());
      TContentsEntry E;
      E.Kind = Kind;
      // Looking up a target may write a new destination key into the article, so it is skipped
      // when composing an entry without a page, which would not use it.
      if (!FCompose || !Page.empty()) E.Target = FindContentsTarget(Kind, Number, Title);
      E.PageField = FCompose && !Page.empty();
      // For a subsection 2.1 named Setup on page 14, the text is a tab, "2.1", a no-break space
      // and "Setup"; without Compose a tab and "14" follow.
      E.Text = Tabs(Level - 1) + (Number.empty() ? "" : Number + kNbsp) + Title;
      if (!FCompose && !Page.empty()) E.Text += "\t" + Page;
      Entries.push_back(std::move(E));
    }
  }
  bool Built = false;
  if (!Read || Damaged || Entries.empty()) {
    if (Damaged && !TrimText(Text).empty()) Add("WARN | Служебный список повреждён, частичные записи отброшены | " + Path);
    // Partial entries are discarded before the structure is read; otherwise the list would mix
    // both sources and repeat headings.
    Entries.clear();
    Language.clear();
    CollectStructureEntries(Ext, true, &Entries);
    Built = true;
  }
  if (!Entries.empty() && Language.empty()) {
    bool Cyrillic = false;
    for (const TContentsEntry& E : Entries) Cyrillic = Cyrillic || HasCyrillic(E.Text);
    // Reached when no babel line named the language. Russian is chosen if declared, or if nothing
    // is declared and an entry has Cyrillic letters; every other case gets the English heading.
    Language = FLanguage == "ru" || (FLanguage.empty() && Cyrillic) ? "russian" : "english";
  }
  List.Entries = std::move(Entries);
  List.Language = std::move(Language);
  List.Built = Built;
  return List;
}

// ---- indexes and glossaries --------------------------------------------------------------------

const TIndexBuilder::TIndexList& TIndexBuilder::IndexList() {
  TIndexList& List = FIndex;
  if (FIndexBuilt) return List;
  // Set before the work, so the file is read and its warnings logged once even if several
  // placeholders show the index.
  FIndexBuilt = true;
  List.Path = AuxName(".ind");
  std::string Text;
  if (ReadAuxFile(List.Path, Text)) {
    const bool Ru = IsRussianText(Text);
    bool Pending = false;
    std::string Entry;
    // An item may continue over several lines, so it is stored only when the next item starts or
    // the file ends. The last item depends on the call after the loop.
    auto Flush = [&] {
      if (Pending && !TrimText(Entry).empty()) List.Entries.push_back(Entry);
      Pending = false;
    };
    for (const std::string& Line : SplitLines(Text)) {
      if (Line.empty() || Line == "\\indexspace" || StartsWith(Line, "\\begin{") || StartsWith(Line, "\\end{") ||
          StartsWith(Line, "%"))
        continue;
      static constexpr std::pair<const char*, int> kItems[] = {
          {"\\item ", 0}, {"\\subitem ", 1}, {"\\subsubitem ", 2}};
      bool Started = false;
      for (const auto& [Prefix, Level] : kItems) {
        if (!StartsWith(Line, Prefix)) continue;
        // The heading is set on the first item, so it stays empty for a file without items and
        // BuildIndexFromTerms can supply its own.
        if (List.Heading.empty()) List.Heading = Ru ? "Предметный указатель" : "Index";
        Flush();
        Entry = Tabs(Level) + CleanAuxText(Line.substr(std::string_view(Prefix).size()), Ru);
        Pending = true;
        Started = true;
        break;
      }
      if (Started) continue;
      // Plain text and page commands continue the current item and are joined to it with a space;
      // before the first item they are dropped. Other commands are logged and left out.
      if (Line[0] != '\\' || StartsWith(Line, "\\hyperpage{") || StartsWith(Line, "\\hyperindexformat{")) {
        if (Pending) Entry += " " + CleanAuxText(Line, Ru);
      } else {
        Add("WARN | Дополнительная разметка индекса | " + Line);
      }
    }
    Flush();
    List.FromFile = !List.Entries.empty();
  }
  // A file that was read but held no usable items is treated like a missing one.
  if (!List.FromFile) BuildIndexFromTerms(List);
  return List;
}

void TIndexBuilder::WriteIndex() {
  const TIndexList& List = IndexList();
  if (List.Entries.empty() || !Admit(List.Entries.size())) return;
  AddListHeading(List.Heading);
  for (size_t I = 0; I < List.Entries.size(); ++I) {
    if (I % kContentsCancelEvery == 0) CheckCancel(FLog);
    AddEntryParagraph(List.Entries[I], "");
  }
  if (List.FromFile) {
    Add("OK | " + List.Path + " | Строк " + std::to_string(FCount));
    Add("WARN | Номера страниц в указателе статические и относятся к исходной верстке TeX.");
  } else {
    Add("WARN | Указатель сформирован из \\index без номеров страниц. Проверьте сортировку. Строк " +
        std::to_string(List.Entries.size()));
  }
}

const TIndexBuilder::TGlossaryList& TIndexBuilder::GlossaryList(const std::string& Ext) {
  if (auto Found = FGlossaries.find(Ext); Found != FGlossaries.end()) return Found->second;
  // The empty list is cached before reading, so a missing or outdated file is not tried again for
  // the next placeholder.
  TGlossaryList& List = FGlossaries[Ext];
  List.Path = AuxName(Ext);
  std::string Text;
  if (!ReadAuxFile(List.Path, Text)) return List;
  const bool Ru = IsRussianText(Text);
  List.Ru = Ru;
  const size_t N = Text.size();
  size_t I = 0;
  // Scans by character rather than by line, because the braced arguments of one entry may spread
  // over several lines.
  while (I < N) {
    const char C = Text[I];
    if (C == '%') {
      while (I < N && Text[I] != '\n') ++I;
      continue;
    }
    if (C != '\\') {
      ++I;
      continue;
    }
    size_t J = I + 1;
    while (J < N && IsNameChar(Text[J])) ++J;
    const std::string_view Name = std::string_view(Text).substr(I + 1, J - I - 1);
    // The position moves beyond the command name before the arguments are read. After a damaged
    // entry the scan therefore resumes behind its name and cannot meet the same entry again.
    I = J == I + 1 ? I + 1 : J;
    if (Name != "glossentry" && Name != "subglossentry") continue;
    size_t Pos = J;
    TGlossaryRecord Record;
    if (Name == "subglossentry") {
      std::string L;
      if (!ReadBracedArg(Text, Pos, L)) {
        Add("WARN | Пропущена повреждённая подзапись глоссария | " + List.Path);
        continue;
      }
      L = TrimText(L);
      auto [End, Ec] = std::from_chars(L.data(), L.data() + L.size(), Record.Level);
      // An unreadable level becomes 1 and the rest is held to 1..16, so "0" gives 1 and "40" gives
      // 16. A sub-entry thus always stays below the main level.
      if (Ec != std::errc() || End != L.data() + L.size()) Record.Level = 1;
      Record.Level = std::clamp(Record.Level, 1, 16);
    }
    std::string Pages;
    if (!ReadBracedArg(Text, Pos, Record.Key) || !ReadBracedArg(Text, Pos, Pages)) {
      Add("WARN | Пропущена повреждённая запись глоссария | " + List.Path);
      continue;
    }
    Record.Pages = GlossaryPageList(Pages, FLog, Ru);
    List.Records.push_back(std::move(Record));
    // Continues after both arguments, so the commands inside the page list are not scanned as
    // entries.
    I = Pos;
  }
  return List;
}

void TIndexBuilder::ReadGlossaryFile(const std::string& Ext) {
  const TGlossaryList& List = GlossaryList(Ext);
  if (List.Records.empty() || !Admit(List.Records.size())) return;
  const bool Ru = List.Ru;
  // This placeholder's definitions, the first one of a key counting.
  std::unordered_map<std::string, TXmlNode> Definitions;
  for (TXmlNode E = FPlace.child(kEntry); E; E = E.next_sibling(kEntry)) Definitions.emplace(GetAttr(E, attr::kKey), E);
  // With type "all" two files are written for one placeholder. The starting count separates this
  // list's entries from those of the list before it.
  const int32_t Before = FCount;
  for (size_t I = 0; I < List.Records.size(); ++I) {
    if (I % kContentsCancelEvery == 0) CheckCancel(FLog);
    const TGlossaryRecord& Record = List.Records[I];
    std::string Entry;
    if (auto Found = Definitions.find(Record.Key); Found != Definitions.end()) {
      Entry = CleanAuxText(GetAttr(Found->second, attr::kName), Ru);
      const std::string Description = CleanAuxText(GetAttr(Found->second, attr::kDescription), Ru);
      if (!Description.empty()) Entry += " \xE2\x80\x94 " + Description;
    }
    // An entry without a usable name or description is still shown under its key, so its pages are
    // not lost.
    if (TrimText(Entry).empty()) {
      Entry = Record.Key;
      Add("WARN | Не найдено определение термина | " + Record.Key);
    }
    if (!Record.Pages.empty()) Entry += "  " + Record.Pages;
    // The glossaries package heads each list with its name, as an index is headed.
    if (FCount == Before) {
      const bool Acronyms = Ext == ".acr";
      AddListHeading(Ru ? (Acronyms ? "Список сокращений" : "Глоссарий") : (Acronyms ? "Acronyms" : "Glossary"));
    }
    AddEntryParagraph(Tabs(Record.Level) + Entry, "");
  }
  if (FCount > Before) {
    Add("OK | " + List.Path + " | Строк " + std::to_string(FCount - Before));
    Add("WARN | Номера страниц в указателе статические и относятся к исходной верстке TeX.");
  }
}

void TIndexBuilder::BuildIndexFromTerms(TIndexList& List) {
  const std::string Terms = GetAttr(FRoot, attr::kIndexterms);
  const bool Ru = IsRussianText(Terms);
  struct TKeyed {
    // One sort and display pair per level, in UTF-16 for the collator.
    std::vector<std::pair<std::u16string, std::u16string>> Key;
    std::string Text;
  };
  std::vector<TKeyed> Entries;
  // Maps a path of levels to its place in Entries. These places hold only until the sort, so
  // cross-references must be appended before it.
  std::map<std::vector<std::pair<std::string, std::string>>, size_t> Seen;
  for (const std::string& Line : SplitLines(Terms)) {
    if (Line.empty()) continue;
    TIndexTerm Term;
    if (!ParseIndexTerm(Line, Term, FLog, Ru)) continue;
    std::vector<std::pair<std::string, std::string>> Path;
    size_t Last = 0;
    // Every level gets its entry, so that a sub-entry never stands without
    // its parent.
    for (size_t L = 0; L < Term.Levels.size(); ++L) {
      Path.push_back(Term.Levels[L]);
      // The size is taken before the push, so a new path maps to the slot it is about to fill.
      // "fruit!apple" followed by "fruit!pear" creates "fruit" once, with both sub-entries below
      // it.
      auto [It, New] = Seen.emplace(Path, Entries.size());
      if (New) {
        TKeyed K;
        for (const auto& [Sort, Display] : Path) K.Key.emplace_back(Utf8ToUtf16(Sort), Utf8ToUtf16(Display));
        K.Text = Tabs(static_cast<int64_t>(L)) + Path.back().second;
        Entries.push_back(std::move(K));
      }
      Last = It->second;
    }
    // "see{fruit}" adds ", see fruit" to the deepest entry of the term. The check of the ending
    // prevents the same reference from being added twice in a row.
    if (StartsWith(Term.Format, "see{")) {
      size_t Pos = 3;
      std::string Target;
      if (ReadBracedArg(Term.Format, Pos, Target) && Pos == Term.Format.size()) {
        const std::string Tail = std::string(Ru ? ", см. " : ", see ") + CleanAuxText(Target, Ru);
        if (!EndsWith(Entries[Last].Text, Tail)) Entries[Last].Text += Tail;
      }
    }
  }
  if (Entries.empty()) return;
  const TTextCollator Collator(FLanguage == "ru" || (FLanguage.empty() && Ru) ? "ru" : "en", true);
  // Compares level by level, first by sort key and then by shown text. When one path is the
  // beginning of the other, the shorter goes first, which places a parent directly before its
  // sub-entries.
  std::stable_sort(Entries.begin(), Entries.end(), [&](const TKeyed& A, const TKeyed& B) {
    const size_t N = std::min(A.Key.size(), B.Key.size());
    for (size_t I = 0; I < N; ++I) {
      if (int R = Collator.Compare(A.Key[I].first, B.Key[I].first)) return R < 0;
      if (int R = Collator.Compare(A.Key[I].second, B.Key[I].second)) return R < 0;
    }
    if (A.Key.size() != B.Key.size()) return A.Key.size() < B.Key.size();
    return A.Key < B.Key;  // code units last, so the order never depends on input order
  });
  List.Heading = Ru ? "Предметный указатель" : "Index";
  for (const TKeyed& E : Entries)
    if (!TrimText(E.Text).empty()) List.Entries.push_back(E.Text);
}

// ---- offline page fields ----------------------------------------------------------------------

void TIndexBuilder::MarkOfflinePages() {
  if (FCompose || GetAttr(FRoot, attr::kOfflinepages) != "1") return;
  std::unordered_map<std::string, int32_t> Keys;
  for (TXmlNode N : SelectNodes(FRoot, "//*[@destkey]")) ++Keys[GetAttr(N, attr::kDestkey)];
  for (TXmlNode P : SelectNodes(FRoot, "//p")) {
    for (TXmlNode C = P.first_child(); C; C = C.next_sibling()) {
      if (C.type() != pugi::node_element || !HasAttr(C, attr::kPagekey)) continue;
      const std::string Key = GetAttr(C, attr::kPagekey);
      const auto Found = Keys.find(Key);
      if (Found == Keys.end() || Found->second != 1) continue;
      // Read before SetText overwrites it, so that the warning can name the lost number.
      const std::string Previous = GetNodeText(C);
      SetText(C, "?");
      if (GetAttr(C, attr::kPagestar) != "1") SetAttr(C, attr::kRefkey, Key);
      Add("WARN | Страница неизвестна, вместо номера оставлен вопросительный знак | " + Previous);
    }
  }
}

// ---- the placeholders -------------------------------------------------------------------------

void TIndexBuilder::Run() {
  MarkOfflinePages();
  // The placeholders are gathered before the tree changes. They are handled from last to first, so
  // the later ones in this list use up the run's entry bound first.
  std::vector<TXmlNode> Places = SelectElements(FRoot, {kIndex, kGlossary, kContents});
  for (auto It = Places.rbegin(); It != Places.rend(); ++It) {
    CheckCancel(FLog);
    FPlace = *It;
    FCount = 0;
    FTexEntry.clear();
    const std::string Name = FPlace.name();
    std::string Fallback;
    // Indexes and glossaries left without entries keep their source as text; a contents list
    // without entries just disappears with a warning.
    bool KeepSource = false;
    if (Name == kContents) {
      FRole = role::kContentsentry;
      const std::string Kind = GetAttr(FPlace, attr::kKind);
      Fallback = "\\" + Kind;
      if (Kind == "tableofcontents") ReadContentsFile(".toc");
      else if (Kind == "listoffigures") ReadContentsFile(".lof");
      else if (Kind == "listoftables") ReadContentsFile(".lot");
    } else if (Name == kIndex) {
      FRole = role::kIndexentry;
      Fallback = "\\printindex";
      // Named indexes are not built here, so their source command is kept as a paragraph.
      const bool Named = !GetAttr(FPlace, attr::kIndexname).empty();
      KeepSource = Named;
      if (!Named) WriteIndex();
    } else {
      FRole = role::kGlossary;
      KeepSource = true;
      const std::string Type = GetAttr(FPlace, attr::kType);
      Fallback = Type == "all" ? "\\printglossaries"
                               : (Type.empty() ? "\\printglossary" : "\\printglossary[type=" + Type + "]");
      // Type "all" writes both the main glossary and the acronyms in place of one placeholder.
      if (Type.empty() || Type == "main" || Type == "all") ReadGlossaryFile(".gls");
      if (Type == "acronym" || Type == "\\acronymtype" || Type == "all") ReadGlossaryFile(".acr");
    }
    // The stored source is preferred to the reconstructed command, but only when nothing was
    // written.
    if (const std::string Raw = GetAttr(FPlace, attr::kRaw); FCount == 0 && !Raw.empty()) Fallback = Raw;
    if (FOverLimit) {
      // Past the run's bound this placeholder alone stays as its source.
      Add("ERROR | Указатель | Превышен предел записей списков " + std::to_string(kMaxListEntriesPerRun) +
          ". Оставлен исходный код | " + Fallback);
      AddEntryParagraph(Fallback, "");
      // Cleared so that the next placeholder, which may be short enough to fit, gets its own
      // check.
      FOverLimit = false;
    } else if (FCount == 0) {
      if (KeepSource) {
        Add("WARN | Нет актуальных записей указателя. Оставлен исходный код | " + Fallback);
        AddEntryParagraph(Fallback, "");
      } else {
        Add("WARN | Нет записей для формирования списка | " + Fallback);
      }
    }
    // A fallback paragraph is counted here as well, because it went through AddEntryParagraph.
    FRunEntries += static_cast<size_t>(std::max<int32_t>(FCount, 0));
    TXmlNode Parent = FPlace.parent();
    Parent.remove_child(FPlace);
    // The removed node no longer exists, so the handle is emptied to avoid later use.
    FPlace = TXmlNode();
  }
}

}  // namespace

// ---- unit routines ------------------------------------------------------------------------------

bool ReadBracedArg(const std::string& Text, size_t& Pos, std::string& Value) {
  size_t I = Pos;
  while (I < Text.size() && IsBlank(Text[I])) ++I;
  if (I >= Text.size() || Text[I] != '{') {
    Pos = I;
    return false;
  }
  int64_t Depth = 0;
  for (size_t J = I + 1; J < Text.size(); ++J) {
    const char C = Text[J];
    if (C == '\\') {
      // The character after a backslash is skipped, so "\{" and "\}" do not affect the nesting.
      ++J;
      continue;
    }
    if (C == '{') {
      ++Depth;
    } else if (C == '}') {
      if (Depth == 0) {
        Value = Text.substr(I + 1, J - I - 1);
        Pos = J + 1;
        return true;
      }
      --Depth;
    }
  }
  return false;
}

std::string CleanAuxText(const std::string& Input, bool Russian) {
  std::string S = TrimText(Input);
  // The two replacement steps share this limit. Each replacement is searched again from the same
  // place, which unwraps nested commands, and the budget keeps long input from running on.
  int32_t Budget = kMaxCleanReplacements;
  // 1. \hyperindexformat{format}{body}
  static constexpr std::string_view kFormat = "\\hyperindexformat{";
  for (size_t At = S.find(kFormat); At != std::string::npos && Budget > 0; At = S.find(kFormat, At)) {
    // Points at the opening brace, which ReadBracedArg expects to find.
    size_t Pos = At + kFormat.size() - 1;
    std::string Format, Body;
    if (!ReadBracedArg(S, Pos, Format) || !ReadBracedArg(S, Pos, Body)) break;
    std::string With;
    if (StartsWith(Format, "\\see{")) {
      size_t P = 4;
      std::string Target;
      if (!ReadBracedArg(Format, P, Target)) Target = Format.substr(5);
      // For a cross-reference the page in Body is dropped: "\hyperindexformat{\see{fruit}}{12}"
      // becomes "see fruit".
      With = std::string(Russian ? "см. " : "see ") + Target;
    } else if (Format == "\\emph" || Format == "\\textbf" || Format == "\\textit" || Format == "\\textnormal") {
      With = Body;
    } else {
      // An unknown format ends this step, leaving it and whatever follows in place for the reader
      // to see.
      break;
    }
    S.replace(At, Pos - At, With);
    --Budget;
  }
  // 2. Formatting commands reduced to their argument.
  static constexpr std::string_view kCommands[] = {"\\hyperpage",      "\\textbf", "\\emph",
                                                   "\\textit",         "\\textrm", "\\textnormal",
                                                   "\\glsnumberformat", "\\textsf", "\\texttt"};
  for (std::string_view Command : kCommands) {
    const std::string Open = std::string(Command) + "{";
    for (size_t At = S.find(Open); At != std::string::npos && Budget > 0; At = S.find(Open, At)) {
      size_t Pos = At + Command.size();
      std::string Arg;
      if (!ReadBracedArg(S, Pos, Arg)) {
        // An unclosed argument cannot be reduced, so the search moves past it; otherwise it would
        // find the same place forever.
        At += Open.size();
        continue;
      }
      S.replace(At, Pos - At, Arg);
      --Budget;
    }
  }
  // 3. Escaped characters and ties.
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    // Only these three escapes lose their backslash; other commands remain, which lets callers
    // detect leftover markup.
    if (S[I] == '\\' && I + 1 < S.size() && (S[I + 1] == '&' || S[I + 1] == '_' || S[I + 1] == '%')) {
      Out += S[++I];
    } else if (S[I] == '~') {
      Out += kNbsp;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

std::string GlossaryPageList(const std::string& Input, TStrings* Log, bool Russian) {
  std::string S = TrimText(Input);
  static constexpr std::string_view kNumbers = "\\glossaryentrynumbers{";
  if (StartsWith(S, kNumbers)) {
    size_t Pos = kNumbers.size() - 1;
    std::string Inner;
    // The wrapper is removed only if it spans the whole text, so anything after it is not lost.
    if (ReadBracedArg(S, Pos, Inner) && Pos == S.size()) S = Inner;
  }
  // Removing \glsnumberformat first leaves digits and separators: "\glsnumberformat{3}\delimN
  // \glsnumberformat{7}" ends as "3, 7".
  S = CleanAuxText(S, Russian);
  std::string Out;
  static constexpr std::string_view kCounter = "setentrycounter[]{page}";
  for (size_t I = 0; I < S.size();) {
    if (S[I] != '\\') {
      Out += S[I++];
      continue;
    }
    if (S.compare(I + 1, kCounter.size(), kCounter) == 0) {
      I += 1 + kCounter.size();
    } else {
      size_t J = I + 1;
      while (J < S.size() && IsNameChar(S[J])) ++J;
      const std::string_view Name = std::string_view(S).substr(I + 1, J - I - 1);
      // A backslash without a command name behind it is copied as an ordinary character.
      if (Name.empty()) {
        Out += S[I++];
        continue;
      }
      if (Name == "delimN") Out += ", ";
      else if (Name == "delimR") Out += kEnDash;
      else if (Name != "relax") {
        const std::string Given = TrimText(Input);
        if (Log) Log->Add("WARN | Нераспознанная запись страниц глоссария сохранена | " + Given);
        // One unknown command returns the whole trimmed input and abandons the partial result, so
        // the list is not shown with pieces missing.
        return Given;
      }
      I = J;
    }
    while (I < S.size() && IsBlank(S[I])) ++I;
  }
  return TrimText(Out);
}

// Levels follow LaTeX's section numbering depth. The -2 for other kinds, such as "figure", lies
// below a part and so marks them as no heading.
int32_t SectionLevel(const std::string& Kind) {
  static constexpr std::pair<std::string_view, int32_t> kLevels[] = {
      {"part", -1}, {"chapter", 0}, {"section", 1}, {"subsection", 2}, {"subsubsection", 3}, {"paragraph", 4},
      {"subparagraph", 5}};
  for (const auto& [Name, Level] : kLevels)
    if (Kind == Name) return Level;
  return -2;
}

// An existing key is reused because other references may already point to it. A new one is written
// into the node, so repeated calls return the same key; failure to obtain a GUID throws.
std::string EnsureDestKey(TXmlNode Node) {
  std::string Key = GetAttr(Node, attr::kDestkey);
  if (!Key.empty()) return Key;
  std::string Guid;
  if (!NewGuidString(Guid)) throw EInOutError("Cannot create contents anchor.");
  Key = "contents:" + Guid;
  SetAttr(Node, attr::kDestkey, Key);
  return Key;
}

// Splits a makeindex term into levels and a format. "fruit!alpha@\emph{alpha}|see{x}" gives the
// pairs fruit/fruit and alpha/alpha and the format "see{x}". On failure it returns false with no
// levels filled in.
bool ParseIndexTerm(const std::string& Term, TIndexTerm& Out, TStrings* Log, bool Russian) {
  Out = TIndexTerm();
  std::string Sort, Display;
  bool HasAt = false;
  int64_t Depth = 0;
  bool Incomplete = false;
  std::vector<std::pair<std::string, std::string>> Raw;
  // Text goes to the sort key until '@' is seen, and to the shown text after it.
  auto Current = [&]() -> std::string& { return HasAt ? Display : Sort; };
  size_t I = 0;
  for (; I < Term.size(); ++I) {
    const char C = Term[I];
    // The quote character is dropped and the next character is taken literally, so "! adds an
    // exclamation mark instead of starting a level.
    if (C == '"') {
      if (++I >= Term.size()) {
        Incomplete = true;
        break;
      }
      Current() += Term[I];
      continue;
    }
    if (C == '\\') {
      // Both the backslash and the next character are kept, so an escaped brace does not change
      // the depth and CleanAuxText still sees the command.
      Current() += C;
      if (++I >= Term.size()) {
        Incomplete = true;
        break;
      }
      Current() += Term[I];
      continue;
    }
    if (C == '{') ++Depth;
    if (C == '}' && --Depth < 0) {
      Incomplete = true;
      break;
    }
    // Separators count only outside braces. A second '@' in the same level is ordinary text.
    if (Depth == 0 && C == '@' && !HasAt) {
      HasAt = true;
      continue;
    }
    if (Depth == 0 && C == '!') {
      const std::string Shown = HasAt ? Display : Sort;
      // At least one more level follows a '!', so this one is refused if it would already reach
      // the maximum. The final level then still fits.
      if (TrimText(Shown).empty() || Raw.size() + 1 >= kMaxIndexLevels) {
        if (Log) Log->Add("WARN | Пропущен некорректный уровень указателя | " + Term);
        return false;
      }
      Raw.emplace_back(HasAt ? Sort : Shown, Shown);
      Sort.clear();
      Display.clear();
      HasAt = false;
      continue;
    }
    if (Depth == 0 && C == '|') {
      // The rest is taken unparsed as the format, so '!' or '@' inside it has no effect.
      Out.Format = TrimText(std::string_view(Term).substr(I + 1));
      break;
    }
    Current() += C;
  }
  const std::string Shown = HasAt ? Display : Sort;
  if (Incomplete || Depth != 0 || TrimText(Shown).empty()) {
    if (Log) Log->Add("WARN | Пропущена неполная запись указателя | " + Term);
    return false;
  }
  Raw.emplace_back(HasAt ? Sort : Shown, Shown);
  for (auto& [S, D] : Raw) {
    std::string Clean = CleanAuxText(D, Russian);
    std::string Key = TrimText(S);
    // With an empty sort part, as in "@text", the entry is sorted by its cleaned display text.
    if (Key.empty()) Key = Clean;
    Out.Levels.emplace_back(std::move(Key), std::move(Clean));
  }
  return true;
}

void BuildIndexes(TXmlNode Article, const std::string& TexFile, TStrings* Log, bool Compose) {
  // A document node is resolved to its first element child; another node is taken as the root
  // itself. An empty document leaves nothing to do.
  TXmlNode Root = Article.type() == pugi::node_document ? Article.first_element_by_path(".").find_child([](TXmlNode N) { return N.type() == pugi::node_element; }) : Article;
  if (!Root) return;
  TIndexBuilder(Root, TexFile, Log, Compose).Run();
}
