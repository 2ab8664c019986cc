// The style index, the style profile, the role/format mapping and the
// inheritance chains of TStyleResolver.
#include "idml/IdmlStyles.h"

#include <algorithm>
#include <array>
#include <deque>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlStylesText.h"

// Each row gives a role and its default candidates, used when the profile names none. MapKey tries
// the candidates from left to right and the first style found serves the role, so their order is a
// preference. A leading "@" asks for an exact Self instead of a name.
const TStyleKeyDefaults ParagraphRoles[ParagraphRoleCount] = {
    {"body", "Body|Body Text|@ParagraphStyle/$ID/NormalParagraphStyle"},
    {"title", "Title"},
    {"author", "Author"},
    {"abstract", "Abstract"},
    {"keywords", "Keywords"},
    {"section", "Heading 1"},
    {"subsection", "Heading 2"},
    {"subsubsection", "Heading 3"},
    {"caption", "Caption"},
    {"quote", "Quote"},
    {"listitem", "Bullet List"},
    {"numberitem", "Numbered List"},
    {"bibliography", "Bibliography"},
    {"verbatim", "Verbatim"},
    {"footnote", "Footnote Text|Footnote"},
    {"part", "Part"},
    {"chapter", "Chapter"},
    {"paragraph", "Heading 4"},
    {"subparagraph", "Heading 5"},
    {"displaymath", "Display Math"},
    {"theorem", "Theorem"},
    {"proof", "Proof"},
    {"definition", "Definition"},
    {"affiliation", "Affiliation"},
    {"epigraph", "Epigraph"},
    {"indexentry", "Index Entry"},
    {"glossary", "Glossary Entry"},
    {"tablecaption", "Table Caption"},
    {"figurecaption", "Figure Caption"},
    {"headingstar", "Unnumbered Heading"},
    {"contentsentry", "Contents Entry"},
};

// The keys are the fifteen non-empty combinations of the four flags, spelled in the order
// NormalizeFormat produces; a key spelled "ib" would not be found by a normalized format. An empty
// list means that only the profile or a semantic label can supply the style.
const TStyleKeyDefaults CharacterFormats[CharacterFormatCount] = {
    {"b", "Bold"},
    {"i", "Italic|Emphasis"},
    {"bi", "Bold Italic"},
    {"u", "Underline"},
    {"bu", ""},
    {"iu", ""},
    {"biu", ""},
    {"t", "Typewriter|Monospace"},
    {"bt", ""},
    {"it", ""},
    {"bit", ""},
    {"ut", ""},
    {"but", ""},
    {"iut", ""},
    {"biut", ""},
};

namespace {

using namespace lumovar::styles;
using namespace lumovar::text;

// The one attribute (with its value) that a legacy generated paragraph style
// of a role carried besides its identity.
struct TLegacyMark {
  std::string_view Role;
  std::string_view Attribute;
  std::string_view Value;
};
// A role without a row has no such attribute, and IsLegacyStyle then accepts only the attributes
// of LegacyAttributes for it.
constexpr TLegacyMark LegacyMarks[] = {
    {"listitem", "BulletsAndNumberingListType", "BulletList"},
    {"numberitem", "BulletsAndNumberingListType", "NumberedList"},
    {"displaymath", "Justification", "CenterAlign"},
    {"quote", "LeftIndent", "12"},
    {"paragraph", "SpaceBefore", "3"},
    {"subparagraph", "SpaceBefore", "3"},
    {"subsubsection", "SpaceBefore", "4"},
    {"title", "PointSize", "18"},
    {"chapter", "PointSize", "18"},
    {"part", "PointSize", "22"},
    {"section", "PointSize", "15"},
    {"headingstar", "PointSize", "15"},
    {"subsection", "PointSize", "13"},
    {"tablecaption", "PointSize", "10"},
    {"figurecaption", "PointSize", "10"},
    {"footnote", "PointSize", "9"},
};

// Attributes a legacy generated style may carry, each with the only value it
// may have (empty: any value; "=Self": the style's own Self).
struct TLegacyAttribute {
  std::string_view Name;
  std::string_view Value;
};
constexpr TLegacyAttribute LegacyAttributes[] = {
    {"Self", ""},
    {"Name", ""},
    {"StyleUniqueId", ""},
    {"NextStyle", "=Self"},
    {"Imported", "false"},
    {"SplitDocument", "false"},
    {"EmitCss", "true"},
    {"IncludeClass", "true"},
    {"EmptyNestedStyles", "true"},
    {"EmptyLineStyles", "true"},
    {"EmptyGrepStyles", "true"},
    {"ExtendedKeyboardShortcut", "0 0 0"},
    {"KeyboardShortcut", "0 0"},
};

const TLegacyMark* LegacyMarkOf(std::string_view Role) {
  static const auto Map = BuildLookup(LegacyMarks, [](const TLegacyMark& R) { return R.Role; });
  return FindRow(Map, Role);
}

const TLegacyAttribute* LegacyAttributeOf(std::string_view Name) {
  static const auto Map = BuildLookup(LegacyAttributes, [](const TLegacyAttribute& R) { return R.Name; });
  return FindRow(Map, Name);
}

// A missing key and an empty value look the same to the caller: both mean that nothing is mapped.
std::string ValueOf(const std::unordered_map<std::string, std::string>& Map, const std::string& Key) {
  auto It = Map.find(Key);
  return It == Map.end() ? std::string() : It->second;
}

// The value of the first semantic label KeyValuePair of a style element.
std::string ReadSemanticLabel(const TXmlNode& Node) {
  TXmlNode Label = FindChild(FindChild(Node, "Properties"), "Label");
  for (TXmlNode Child = FirstChildElement(Label); IsNode(Child); Child = NextSiblingElement(Child)) {
    if (GetLocalName(Child) == "KeyValuePair" && GetAttr(Child, "Key") == SemanticLabelKey)
      return GetAttr(Child, "Value");
  }
  return std::string();
}

// Splits a candidate list at "|", trimming each piece and dropping empty ones.
std::vector<std::string> SplitCandidates(std::string_view List) {
  std::vector<std::string> Result;
  size_t Start = 0;
  // The last piece sets Start to one past the size, which ends the loop. Start equal to the size
  // is still a valid, empty piece, so "Title|" gives just "Title" and an empty list gives nothing.
  while (Start <= List.size()) {
    size_t Bar = List.find('|', Start);
    if (Bar == std::string_view::npos) Bar = List.size();
    std::string Piece = TrimText(List.substr(Start, Bar - Start));
    if (!Piece.empty()) Result.push_back(std::move(Piece));
    Start = Bar + 1;
  }
  return Result;
}

}  // namespace

bool IsParagraphRole(std::string_view Role) {
  static const auto Map = BuildLookup(ParagraphRoles, [](const TStyleKeyDefaults& R) { return R.Key; });
  return Map.count(Role) != 0;
}

// The links of one state of the index; chains handed out keep theirs alive.
struct TStyleLinks {
  std::deque<TStyleChainLink> Links;  // never moves a link
  // One link per entry, so styles with a common base share the rest of their chains.
  std::unordered_map<const TStyleEntry*, TStyleChainLink*> ByEntry;
  // Filled when a link is made and emptied as LinkOf walks over it, so a parent's link is created
  // only when a walk reaches it.
  std::unordered_map<const TStyleChainLink*, TStyleEntry*> Pending;  // parents still to be linked
};

// Walks from the head, so the cost grows with Index. Past the last link it returns null, but the
// links of a ring never end, so there an index beyond the chain's length comes round to earlier
// styles.
TStyleEntry* TStyleChain::operator[](size_t Index) const {
  const TStyleChainLink* Link = FHead;
  for (size_t I = 0; I < Index && Link; ++I) Link = Link->Next;
  return Link ? Link->Entry : nullptr;
}

TStyleResolver::TStyleResolver(TXmlDocument& StylesDoc, const std::string& ProfilePath, TStrings* Log)
    : FDoc(StylesDoc), FIni(ProfilePath.empty() ? TMemIniFile() : TMemIniFile(ProfilePath)), FLog(Log) {
  // Both groups are indexed before any key is mapped, because the mapping looks styles up by Self,
  // name, path and label.
  TXmlNode Root = FDoc.DocumentElement();
  IndexGroup(FindChild(Root, "RootCharacterStyleGroup"), std::string(CharacterKind));
  IndexGroup(FindChild(Root, "RootParagraphStyleGroup"), std::string(ParagraphKind));

  for (const TStyleKeyDefaults& Role : ParagraphRoles)
    MapKey(std::string(ParagraphKind), std::string(Role.Key), std::string(Role.Candidates));
  // Must follow the paragraph roles: it takes the style they found for body and replaces that
  // mapping.
  MapBody();
  for (const TStyleKeyDefaults& Format : CharacterFormats)
    MapKey(std::string(CharacterKind), std::string(Format.Key), std::string(Format.Candidates));
}

TStyleResolver::~TStyleResolver() = default;

// ---- profile -------------------------------------------------------------

std::string TStyleResolver::ProfileString(const std::string& Section, const std::string& Key,
                                          const std::string& Default) const {
  return FIni.ReadString(Section, Key, Default);
}

// A profile Boolean is an integer, decimal or hexadecimal with "0x": 0 is
// false, any other integer true, anything else the default.
bool TStyleResolver::ProfileBool(const std::string& Section, const std::string& Key, bool Default) const {
  std::string Text = TrimText(ProfileString(Section, Key, std::string()));
  bool Value = false;
  return ParseProfileFlag(Text, Value) ? Value : Default;
}

// ---- log -----------------------------------------------------------------

void TStyleResolver::ReportOnce(const std::string& Message) {
  if (!FLog) return;
  // The whole message text is the key, so the same problem met for two different styles is logged
  // once for each.
  if (!FReported.insert(Message).second) return;
  FLog->Add(Message);
}

// ---- formats -------------------------------------------------------------

std::string TStyleResolver::NormalizeFormat(const std::string& Fmt) {
  // Collecting the flags in Seen drops duplicates, and reading them back in this order gives one
  // spelling for each combination: "TIbb" marks positions 3, 1 and 0 and returns "bit". An empty
  // format stays empty; any other character throws.
  static constexpr std::string_view Order = "biut";
  std::array<bool, 4> Seen{};
  for (char C : Fmt) {
    char L = (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
    size_t Pos = Order.find(L);
    if (Pos == std::string_view::npos)
      throw EConvertError("Unknown character-format flag in \"" + Fmt + "\"");
    Seen[Pos] = true;
  }
  std::string Result;
  for (size_t I = 0; I < Order.size(); ++I)
    if (Seen[I]) Result.push_back(Order[I]);
  return Result;
}

// ---- indexing ------------------------------------------------------------

namespace {

// A polynomial hash over the bytes, so that the hash of a joined text follows
// from the hashes and lengths of its parts: H(A + B) = H(A) * P^|B| + H(B).
constexpr uint64_t kPathHashBase = 1099511628211ull;

// Squares the base for each bit of the exponent and multiplies in those that are set: for 5,
// binary 101, the result is P * P^4. Overflow wraps modulo 2^64, exactly as it does in HashAppend,
// so the two agree. An exponent of 0 gives 1.
uint64_t HashPower(size_t Exponent) {
  uint64_t Result = 1, Base = kPathHashBase;
  for (; Exponent; Exponent >>= 1, Base *= Base)
    if (Exponent & 1) Result *= Base;
  return Result;
}

// Start with 0 for a new text, or with an earlier result to continue it: appending "a" and then
// "b" equals appending "ab". The added 1 makes a zero byte count too, and an empty text leaves the
// hash unchanged.
uint64_t HashAppend(uint64_t Hash, std::string_view Text) {
  for (unsigned char C : Text) Hash = Hash * kPathHashBase + C + 1;
  return Hash;
}

// The hash of a group's path text followed by "::" and Name.
uint64_t EntryPathHash(const TStyleGroup* Group, std::string_view Name) {
  // The 2 is the length of "::". For a style "H1" in a group "Heads" the result equals the hash of
  // "Heads::H1" without that text being built. A style outside any group still gets the separator,
  // so its path is "::H1".
  const uint64_t Tail = HashAppend(HashAppend(0, "::"), Name);
  return Group ? Group->PathHash * HashPower(2 + Name.size()) + Tail : Tail;
}

// The hash goes into the key as its raw bytes. Different paths may share a hash, so whoever looks
// up by this key must still compare the text, as FindByPath does.
std::string PathKey(std::string_view Kind, uint64_t Hash) {
  return KindKey(Kind, std::string_view(reinterpret_cast<const char*>(&Hash), sizeof Hash));
}

// The length test has to come first: the subtraction would otherwise wrap and substr would throw.
bool EndsWith(std::string_view Text, std::string_view Tail) {
  return Text.size() >= Tail.size() && Text.substr(Text.size() - Tail.size()) == Tail;
}

// Whether Path is the entry's group path, "::" and its name, compared from
// the end without building the group path.
bool PathMatches(const TStyleEntry& Entry, std::string_view Path) {
  // For "A::B::Title" this strips "Title" and "::", finds that "A::B" has the group's length 4,
  // strips "B" and "::", and ends with "A" at the outermost group.
  if (!EndsWith(Path, Entry.Name)) return false;
  Path.remove_suffix(Entry.Name.size());
  if (!EndsWith(Path, "::")) return false;
  Path.remove_suffix(2);
  for (const TStyleGroup* Group = Entry.Group; Group; Group = Group->Parent) {
    if (Path.size() != Group->PathLength || !EndsWith(Path, Group->Name)) return false;
    Path.remove_suffix(Group->Name.size());
    // Below a parent with an empty path there is no "::", so nothing may be left here. This
    // mirrors the joining rule in IndexGroup.
    if (!Group->Parent || Group->Parent->PathLength == 0) return Path.empty();
    if (!EndsWith(Path, "::")) return false;
    Path.remove_suffix(2);
  }
  // Reached only for a style outside any group, whose path is "::" and its name.
  return Path.empty();
}

}  // namespace

std::string TStyleGroup::Path() const {
  // Collected from the innermost group outwards, then read in reverse. The separator is added only
  // once some text exists, so outer groups with empty names leave no trace.
  std::vector<const TStyleGroup*> Line;
  for (const TStyleGroup* Group = this; Group; Group = Group->Parent) Line.push_back(Group);
  std::string Text;
  Text.reserve(PathLength);
  for (auto It = Line.rbegin(); It != Line.rend(); ++It) {
    if (!Text.empty()) Text += "::";
    Text += (*It)->Name;
  }
  return Text;
}

// Visits a root style group and its nested groups in document order, without
// recursion, so that deeply nested groups cannot exhaust the stack. Each
// level holds only its group, which links to its parent.
void TStyleResolver::IndexGroup(const TXmlNode& Group, const std::string& Kind) {
  // A document without this root group simply contributes no styles of the kind.
  if (!IsNode(Group)) return;
  const std::string GroupName = Kind + "Group";
  struct TLevel {
    TXmlNode Next;
    const TStyleGroup* Group;
  };
  std::vector<TLevel> Stack;
  Stack.push_back({FirstChildElement(Group), nullptr});
  while (!Stack.empty()) {
    TXmlNode Child = Stack.back().Next;
    if (!IsNode(Child)) {
      Stack.pop_back();
      continue;
    }
    // The level moves on before a nested group is pushed, because afterwards Stack.back() is the
    // new level. When that one is popped, this level continues with the next sibling.
    Stack.back().Next = NextSiblingElement(Child);
    const std::string LocalName = GetLocalName(Child);
    // Elements that are neither a style nor a group of this kind are passed over together with
    // their content.
    if (LocalName == Kind) {
      AddEntry(Child, Kind, Stack.back().Group);
    } else if (LocalName == GroupName) {
      const TStyleGroup* Parent = Stack.back().Group;
      auto Nested = std::make_unique<TStyleGroup>();
      Nested->Parent = Parent;
      Nested->Name = GetAttr(Child, "Name");
      // The path text joins with "::" only below a non-empty path.
      if (!Parent || Parent->PathLength == 0) {
        Nested->PathLength = Nested->Name.size();
        Nested->PathHash = HashAppend(0, Nested->Name);
      } else {
        // Length and hash must describe exactly the text that Path() builds, since PathMatches and
        // EntryPathHash rely on them: "B" below "A" has length 1 + 2 + 1 = 4.
        Nested->PathLength = Parent->PathLength + 2 + Nested->Name.size();
        Nested->PathHash = HashAppend(HashAppend(Parent->PathHash, "::"), Nested->Name);
      }
      // FGroups owns the group through a pointer, so the raw pointers held by levels, nested
      // groups and entries stay valid while the list grows.
      FGroups.push_back(std::move(Nested));
      Stack.push_back({FirstChildElement(Child), FGroups.back().get()});
    }
  }
}

// Registers a style in every index. Self must be present and unique across paragraph and character
// styles together, as both share FIndex; these checks run before anything is changed, so a throw
// leaves the indexes as they were.
TStyleEntry* TStyleResolver::AddEntry(const TXmlNode& Node, const std::string& Kind, const TStyleGroup* Group) {
  std::string Self = GetAttr(Node, "Self");
  if (Self.empty()) throw EConvertError(Kind + " without Self in Styles.xml");
  if (FIndex.count(Self)) throw EConvertError("Duplicate style Self in Styles.xml: " + Self);
  auto Entry = std::make_unique<TStyleEntry>();
  Entry->Kind = Kind;
  Entry->Group = Group;
  Entry->Id = Self;
  Entry->Name = GetAttr(Node, "Name");
  Entry->Node = Node;
  Entry->Mark = ReadSemanticLabel(Node);
  TStyleEntry* E = Entry.get();
  FEntries.push_back(std::move(Entry));
  FIndex.emplace(E->Id, E);
  // Styles with equal names are all kept, and it is FindCandidate that notices more than one.
  FByName[KindKey(Kind, E->Name)].push_back(E);
  FByPath[PathKey(Kind, EntryPathHash(E->Group, E->Name))].push_back(E);
  if (!E->Mark.empty()) FByMark[KindKey(Kind, E->Mark)].push_back(E);
  SelfAdded(E->Id);
  // Runs after FIndex knows the style, so that chains rebuilt from now on find it.
  EntryIndexed(E->Id);
  return E;
}

TStyleEntry* TStyleResolver::FindByPath(const std::string& Kind, std::string_view Path) const {
  // The hash only narrows the search and PathMatches decides. If several styles have the same
  // path, the first one indexed is returned without a report, unlike a plain name that occurs
  // twice.
  auto It = FByPath.find(PathKey(Kind, HashAppend(0, Path)));
  if (It == FByPath.end()) return nullptr;
  for (TStyleEntry* Entry : It->second)
    if (PathMatches(*Entry, Path)) return Entry;
  return nullptr;
}

// Drops what was derived from the styles indexed so far. Chains already handed out share ownership
// of the old links and remain usable; new ones are built on a fresh set.
void TStyleResolver::ClearCaches() {
  FFormatCache.clear();
  FLinks.reset();
  FMissingReferences.clear();
  FFirstAlong.clear();
  FMappedLetters.clear();
  FFolded.clear();
}

void TStyleResolver::EntryIndexed(const std::string& SelfId) {
  // A new style can change a chain already built only if its Self was looked for and not found.
  // Other additions keep the caches.
  if (FMissingReferences.count(SelfId)) ClearCaches();
}

const TStyleEntry* TStyleResolver::FindEntry(const std::string& SelfId) const {
  auto It = FIndex.find(SelfId);
  return It == FIndex.end() ? nullptr : It->second;
}

// ---- mapping -------------------------------------------------------------

TStyleEntry* TStyleResolver::FindCandidate(const std::string& Kind, const std::string& Candidate) {
  // A candidate has three forms: "@" with an exact Self, a path containing "::", or a plain name.
  // The "@" is tested first, so a Self that contains "::" is not taken for a path. The kind must
  // match in each form.
  if (!Candidate.empty() && Candidate[0] == '@') {
    auto It = FIndex.find(Candidate.substr(1));
    return (It != FIndex.end() && It->second->Kind == Kind) ? It->second : nullptr;
  }
  if (Candidate.find("::") != std::string::npos) {
    return FindByPath(Kind, Candidate);
  }
  auto It = FByName.find(KindKey(Kind, Candidate));
  if (It == FByName.end()) return nullptr;
  // A name shared by several styles selects none of them, since the choice would depend on
  // document order.
  if (It->second.size() > 1) {
    ReportOnce("Ambiguous style candidate \"" + Candidate + "\" in " + Kind +
               ". Use Group::Name or @exact Self in styles.ini.");
    return nullptr;
  }
  return It->second.front();
}

void TStyleResolver::MapKey(const std::string& Kind, const std::string& Key, const std::string& Defaults) {
  const bool Paragraph = Kind == ParagraphKind;
  TMap& Forward = Paragraph ? FP : FC;
  TMap& Reverse = Paragraph ? FRP : FRC;
  const std::string Section = Paragraph ? "Paragraph" : "Character";
  // Every candidate that exists is added, not just the first. With "Italic|Emphasis" and both
  // styles present, "i" leads to Italic, while both styles lead back to "i".
  for (const std::string& Candidate : SplitCandidates(ProfileString(Section, Key, Defaults))) {
    if (TStyleEntry* Entry = FindCandidate(Kind, Candidate)) AddMapping(*Entry, true, Key, Forward, Reverse);
  }
  auto Labelled = FByMark.find(KindKey(Kind, Key));
  // Labelled styles come after the candidates, so a label fills a key only when no candidate did.
  if (Labelled != FByMark.end()) {
    for (TStyleEntry* Entry : Labelled->second) AddMapping(*Entry, false, Key, Forward, Reverse);
  }
}

void TStyleResolver::AddMapping(TStyleEntry& Entry, bool Explicit, const std::string& Key, TMap& Forward,
                                TMap& Reverse) {
  if (Entry.Kind == ParagraphKind && Entry.Name == MainText && Key != "body") {
    ReportOnce("main_text is reserved for body paragraphs. Skipped conflicting mapping for " + Key + ".");
    return;
  }
  // The first style to arrive keeps the key. A legacy style is passed over here unless it was a
  // candidate, but it still enters the reverse map below, so its role is still recognised.
  if (!Forward.count(Key) && (Explicit || !IsLegacyStyle(Entry))) Forward.emplace(Key, Entry.Id);
  auto It = Reverse.find(Entry.Id);
  if (It == Reverse.end()) {
    Reverse.emplace(Entry.Id, Key);
  } else if (It->second != Key) {
    // A style claimed by two keys reads back as "?", and stays so when a third key claims it. The
    // forward mappings of those keys are not touched.
    It->second = std::string(1, '?');
    ReportOnce("Ambiguous semantic mapping for " + Entry.Id + ". Check styles.ini.");
  }
}

// The body role is served by a style named main_text when the template has
// one; the style the profile chose for body is kept as its base.
void TStyleResolver::MapBody() {
  // The chosen body style is remembered and its mapping removed, so without a main_text style FP
  // has no entry for body and only FBodyBase tells which style was found.
  auto It = FP.find("body");
  FBodyBase = It == FP.end() ? std::string() : It->second;
  if (It != FP.end()) FP.erase(It);

  const std::string Kind(ParagraphKind);
  TStyleEntry* Body = nullptr;
  auto Base = FIndex.find(FBodyBase);
  // The order of preference is the chosen style if it bears the name itself, then a main_text
  // outside any group, then a main_text anywhere, provided that it is the only one.
  if (Base != FIndex.end() && Base->second->Name == MainText) Body = Base->second;
  if (!Body) Body = FindCandidate(Kind, "::main_text");
  if (!Body) Body = FindCandidate(Kind, std::string(MainText));
  if (!Body) return;
  FP["body"] = Body->Id;
  // Overwrites even a "?" left by an earlier conflict. The former body style keeps its own reverse
  // entry.
  FRP[Body->Id] = "body";
  if (FLog) FLog->Add("INFO | IDML main_text | " + Body->Id);
}

std::string TStyleResolver::ParagraphStyleFor(const std::string& Role) const { return ValueOf(FP, Role); }
std::string TStyleResolver::CharacterStyleFor(const std::string& Fmt) const { return ValueOf(FC, Fmt); }
std::string TStyleResolver::ReverseParagraph(const std::string& SelfId) const { return ValueOf(FRP, SelfId); }
std::string TStyleResolver::ReverseCharacter(const std::string& SelfId) const { return ValueOf(FRC, SelfId); }

// ---- legacy generated styles --------------------------------------------

// Styles that earlier versions of the program generated carry a label but
// nothing of the template's design; they are not taken through their label,
// so that a proper style is created in their place.
bool TStyleResolver::IsLegacyStyle(const TStyleEntry& Entry) const {
  // The identity is tested first: for the label "quote" the style must stand outside named groups,
  // be called "WEZL quote" and have its kind, "/" and that name as its Self. The label "body"
  // never qualifies.
  if (Entry.Mark.empty() || Entry.Mark == "body" || (Entry.Group && Entry.Group->PathLength != 0)) return false;
  if (Entry.Name != "WEZL " + Entry.Mark || Entry.Id != Entry.Kind + "/" + Entry.Name) return false;
  if (!ProfileBool("Generated", "UpgradeLegacyStyles", true)) return false;

  const TLegacyMark* Mark = nullptr;
  if (Entry.Kind == ParagraphKind) {
    if (BasedOnOf(Entry) != NormalParagraphStyle) return false;
    Mark = LegacyMarkOf(Entry.Mark);
    // A changed value shows that the style was edited: "quote" with a LeftIndent of 12 goes on,
    // with 14 it is kept as a proper style.
    if (Mark && GetAttr(Entry.Node, std::string(Mark->Attribute)) != Mark->Value) return false;
  } else if (Entry.Kind == CharacterKind) {
    if (Entry.Mark != "t") return false;
    if (TrimText(ProfileString("Generated", "CodeFont", "Courier New")).empty()) return false;
    if (BasedOnOf(Entry) != NoCharacterStyle) return false;
  } else {
    return false;
  }

  // One attribute outside the table, or with another value than the table's, is enough to count
  // the style as designed. The role's own attribute was already compared above.
  for (const pugi::xml_attribute& Attribute : Entry.Node.attributes()) {
    const std::string_view Name = Attribute.name();
    if (Mark && Name == Mark->Attribute) continue;
    const TLegacyAttribute* Allowed = LegacyAttributeOf(Name);
    if (!Allowed) return false;
    const std::string_view Value = Attribute.value();
    if (Allowed->Value == "=Self" ? Value != Entry.Id : (!Allowed->Value.empty() && Value != Allowed->Value))
      return false;
  }

  TXmlNode Properties;
  for (TXmlNode Child = FirstChildElement(Entry.Node); IsNode(Child); Child = NextSiblingElement(Child)) {
    // Exactly one child element is accepted, and it must be Properties.
    if (GetLocalName(Child) != "Properties" || IsNode(Properties)) return false;
    Properties = Child;
  }
  if (!IsNode(Properties)) return false;

  for (TXmlNode Child = FirstChildElement(Properties); IsNode(Child); Child = NextSiblingElement(Child)) {
    const std::string Name = GetLocalName(Child);
    // The base was compared above through BasedOnOf, so it needs no second test here.
    if (Name == "BasedOn") continue;
    if (Name == "PreviewColor") {
      if (GetNodeText(Child) != "Nothing") return false;
      continue;
    }
    if (Name != "Label") return false;
    // Every label pair must be the semantic label with this very value; a foreign label also makes
    // the style a proper one.
    for (TXmlNode Pair = FirstChildElement(Child); IsNode(Pair); Pair = NextSiblingElement(Pair)) {
      if (GetLocalName(Pair) != "KeyValuePair" || GetAttr(Pair, "Key") != SemanticLabelKey ||
          GetAttr(Pair, "Value") != Entry.Mark)
        return false;
    }
  }
  return true;
}

// ---- chains --------------------------------------------------------------

std::string TStyleResolver::BasedOnOf(const TStyleEntry& Entry) const {
  // The attribute takes precedence over the element in Properties; an empty result means that the
  // style has no base. A value such as "$ID/NormalParagraphStyle" gets the style's kind and "/" in
  // front, the form in which FIndex holds Self.
  std::string Value = GetAttr(Entry.Node, "BasedOn");
  if (Value.empty()) {
    TXmlNode BasedOn = FindChild(FindChild(Entry.Node, "Properties"), "BasedOn");
    if (IsNode(BasedOn)) Value = GetNodeText(BasedOn);
  }
  if (Value.compare(0, 4, "$ID/") == 0) Value = Entry.Kind + "/" + Value;
  return Value;
}

const TStyleChainLink* TStyleResolver::LinkOf(TStyleEntry* Entry) {
  // Returns the link of Entry with its whole chain resolved. Each link is completed once and then
  // shared, so asking for many styles with common bases does not walk those bases again.
  if (!FLinks) FLinks = std::make_shared<TStyleLinks>();
  TStyleLinks& Links = *FLinks;
  // Makes or finds the link of one style and looks up its parent, but leaves the parent's link to
  // the walk below. That avoids recursion, so a long chain cannot exhaust the stack. Stop is 1
  // when the parent does not exist and 2 when it is of another kind.
  auto Make = [&](TStyleEntry* E) -> TStyleChainLink* {
    auto Known = Links.ByEntry.find(E);
    if (Known != Links.ByEntry.end()) return Known->second;
    TStyleChainLink& Link = Links.Links.emplace_back();
    Link.Entry = E;
    Links.ByEntry.emplace(E, &Link);
    const std::string Parent = BasedOnOf(*E);
    if (Parent.empty()) return &Link;
    auto It = FIndex.find(Parent);
    if (It == FIndex.end()) {
      Link.Stop = 1;
      Link.Reference = Parent;
      // Remembered so that EntryIndexed drops these links once a style with this Self appears.
      FMissingReferences.insert(Parent);
    } else if (!E->Kind.empty() && E->Kind != It->second->Kind) {
      Link.Stop = 2;
      Link.Reference = Parent;
    } else {
      Links.Pending.emplace(&Link, It->second);
    }
    return &Link;
  };
  TStyleChainLink* Head = Make(Entry);
  // A Count of 0 marks a link whose chain is not yet computed; a finished one has at least 1.
  if (Head->Count != 0) return Head;

  // Walk up to a link whose chain is known, the end, or a link of this walk
  // (a ring); then fill the walk in from its far end.
  std::vector<TStyleChainLink*> Walk;
  TStyleChainLink* Link = Head;
  while (Link && Link->Count == 0 && !Link->OnWalk) {
    Link->OnWalk = true;
    Walk.push_back(Link);
    auto Parent = Links.Pending.find(Link);
    if (Parent != Links.Pending.end()) {
      TStyleEntry* ParentEntry = Parent->second;
      // The parent is copied out and its row erased before Make runs, because Make may insert into
      // Pending, and a rehash would invalidate the iterator.
      Links.Pending.erase(Parent);
      Link->Next = Make(ParentEntry);
    }
    Link = const_cast<TStyleChainLink*>(Link->Next);
  }
  // Walk[TailEnd] is where a ring begins. For A based on B, B on C and C on B, the walk is A, B, C
  // and comes back to B: TailEnd is 1, and B and C each get a Count of 2 and name themselves as
  // CycleAt.
  size_t TailEnd = Walk.size();
  if (Link && Link->OnWalk) {
    TailEnd = static_cast<size_t>(std::find(Walk.begin(), Walk.end(), Link) - Walk.begin());
    const size_t Ring = Walk.size() - TailEnd;
    for (size_t I = TailEnd; I < Walk.size(); ++I) {
      Walk[I]->Count = Ring;
      Walk[I]->CycleAt = Walk[I]->Entry;
    }
  }
  // Runs from the far end so that Next is already complete when its values are taken over. In the
  // example A gets 2 + 1 = 3 and B as its CycleAt. A link without a Next is the end of its own
  // chain.
  for (size_t I = TailEnd; I-- > 0;) {
    TStyleChainLink* W = Walk[I];
    if (const TStyleChainLink* N = W->Next) {
      W->Count = N->Count + 1;
      W->CycleAt = N->CycleAt;
      W->Last = N->Last;
    } else {
      W->Count = 1;
      W->Last = W;
    }
  }
  // The marks must go, or a later walk reaching one of these links would take it for a ring.
  for (TStyleChainLink* W : Walk) W->OnWalk = false;
  return Head;
}

// An empty Self gives an empty chain silently; an unknown one, or one of another kind than asked
// for, is also reported. An empty Kind accepts either.
TStyleChain TStyleResolver::StyleChain(const std::string& SelfId, const std::string& Kind) {
  if (SelfId.empty()) return TStyleChain();
  auto It = FIndex.find(SelfId);
  if (It == FIndex.end()) {
    FMissingReferences.insert(SelfId);
    ReportOnce("Missing style reference " + SelfId + " (from " + SelfId + ").");
    return TStyleChain();
  }
  TStyleEntry* Entry = It->second;
  if (!Kind.empty() && Kind != Entry->Kind) {
    ReportOnce("Invalid style reference " + SelfId + " for " + SelfId + " (expected " + Kind + ").");
    return TStyleChain();
  }
  const TStyleChainLink* Head = LinkOf(Entry);
  // How the chain ends, told for the style it was asked for.
  if (Head->Count > MaxStyleChainLength) {
    const TStyleChainLink* Stop = Head;
    // Count exceeds the limit here, so every step has a Next. Stop ends on the first style that
    // the shortened chain leaves out.
    for (size_t I = 0; I < MaxStyleChainLength; ++I) Stop = Stop->Next;
    ReportOnce("Style inheritance longer than " + std::to_string(MaxStyleChainLength) + " styles at " +
               Stop->Entry->Id);
  } else if (Head->CycleAt) {
    // Must be tested before Last is used, because LinkOf does not fill in Last for a ring or for
    // the styles leading into it.
    ReportOnce("Cycle in style inheritance at " + Head->CycleAt->Id);
  } else if (Head->Last->Stop == 1) {
    ReportOnce("Missing style reference " + Head->Last->Reference + " (from " + SelfId + ").");
  } else if (Head->Last->Stop == 2) {
    ReportOnce("Invalid style reference " + Head->Last->Reference + " for " + SelfId + " (expected " +
               Head->Last->Entry->Kind + ").");
  }
  // The chain shares ownership of the links, so it outlives a call of ClearCaches. A ring
  // contributes each of its styles once, as its Count stops where the styles would repeat.
  return TStyleChain(FLinks, Head, std::min(Head->Count, MaxStyleChainLength));
}
