#pragma once
// TStyleResolver: the one object through which both conversion directions
// speak about the paragraph and character styles of an IDML document. It
// indexes the Styles document, reads the user's style profile, maps paragraph
// roles and character formats to styles in both directions, answers the
// export side's questions about effective style attributes, and, for the
// LaTeX -> IDML side, writes the source's typography and creates the styles
// (labelled with their role or format) that the document lacks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/IniFiles.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"

// The 31 paragraph roles in their fixed order, and the 15 non-empty character
// formats in mapping order (b as bit 0, i bit 1, u bit 2, t bit 3).
inline constexpr int32_t ParagraphRoleCount = 31;
inline constexpr int32_t CharacterFormatCount = 15;

struct TStyleKeyDefaults {
  std::string_view Key;
  std::string_view Candidates;  // "|"-separated default candidate list
};
extern const TStyleKeyDefaults ParagraphRoles[ParagraphRoleCount];
extern const TStyleKeyDefaults CharacterFormats[CharacterFormatCount];
bool IsParagraphRole(std::string_view Role);

// The key of the semantic style label that marks every style the program makes.
inline constexpr std::string_view SemanticLabelKey = "wezlml.semantic.v1";

// Emulated LaTeX typography of one paragraph role (filled by the source
// typography operations).
struct TSourceTypography {
  double Size = 0;
  double Leading = 0;
  double Before = 0;
  double After = 0;
  double Left = 0;
  double Right = 0;
  double First = 0;
  std::string Family;
  std::string Face;
  std::string Align;
  std::string ListKind;
  bool Heading = false;
  bool NoHyphen = false;
};

// A style group: its name and the group it lies in (none for a group of the
// root group), so a path of any depth costs one name per group. The path
// text is built only when asked for.
struct TStyleGroup {
  const TStyleGroup* Parent = nullptr;
  std::string Name;
  size_t PathLength = 0;  // of Path()
  uint64_t PathHash = 0;  // of Path(), as StylePathHash computes it
  // The enclosing group names and this one, outermost first, joined by "::".
  std::string Path() const;
};

// One indexed style. Entries live as long as their resolver and never move, so
// pointers to them stay valid while further styles are indexed or created.
class TStyleEntry {
 public:
  std::string Kind;         // local name of the style's element
  std::string Id;           // Self
  std::string Name;         // may be empty
  const TStyleGroup* Group = nullptr;  // enclosing group; none in the root group
  std::string Mark;         // value of the semantic style label, empty when none
  std::string ForwardRole;  // role the program created or last typeset the style for
  bool OwnSource = false;
  bool OverridesMetrics = false;
  bool MetricsChecked = false;
  TXmlNode Node;
  // The enclosing group names, outermost first, joined by "::".
  std::string GroupPath() const { return Group ? Group->Path() : std::string(); }
};

// Chains longer than this are cut there and reported like a cycle, naming
// the style where they stop; real templates stay far below it.
inline constexpr size_t MaxStyleChainLength = 256;

// One style's place in the inheritance structure: its link and the link of
// the style it is based on. A style's chain is itself followed by its
// parent's chain, so chains share their tails and a line of n styles costs
// n links. Links of a cycle form a ring. Links belong to a TStyleLinks set.
struct TStyleChainLink {
  TStyleEntry* Entry = nullptr;
  const TStyleChainLink* Next = nullptr;  // none where the chain stops
  // Why the chain stops after this link when Next is none: 0 the style has
  // no base, 1 a missing reference, 2 a reference of another kind.
  int32_t Stop = 0;
  std::string Reference;  // the reference that stopped it
  // Filled once the chain from here is known: the number of its entries,
  // and for a chain that runs into a ring, the entry where it joins it.
  size_t Count = 0;
  TStyleEntry* CycleAt = nullptr;
  const TStyleChainLink* Last = nullptr;  // the link whose stop ends a chain without a cycle
  bool OnWalk = false;
};
struct TStyleLinks;

// The inheritance chain of a style, from the style itself up through its
// BasedOn ancestors: at most MaxStyleChainLength entries. A chain is shared
// and immutable: it stays valid after the resolver's caches are cleared.
class TStyleChain {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TStyleEntry*;
    using difference_type = std::ptrdiff_t;
    using pointer = TStyleEntry* const*;
    using reference = TStyleEntry* const&;
    const_iterator() = default;
    const_iterator(const TStyleChainLink* Link, size_t Left) : FLink(Link), FLeft(Left) {}
    reference operator*() const { return FLink->Entry; }
    const_iterator& operator++() {
      FLink = --FLeft == 0 ? nullptr : FLink->Next;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator Old = *this;
      ++*this;
      return Old;
    }
    bool operator==(const const_iterator& Other) const { return FLink == Other.FLink && FLeft == Other.FLeft; }
    bool operator!=(const const_iterator& Other) const { return !(*this == Other); }

   private:
    const TStyleChainLink* FLink = nullptr;
    size_t FLeft = 0;
  };
  TStyleChain() = default;
  TStyleChain(std::shared_ptr<const TStyleLinks> Links, const TStyleChainLink* Head, size_t Count)
      : FLinks(std::move(Links)), FHead(Count ? Head : nullptr), FCount(Head ? Count : 0) {}
  const_iterator begin() const { return FHead ? const_iterator(FHead, FCount) : const_iterator(); }
  const_iterator end() const { return const_iterator(); }
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  // Walks Index links: for tests and short chains.
  TStyleEntry* operator[](size_t Index) const;
  const TStyleChainLink* Head() const { return FHead; }

 private:
  std::shared_ptr<const TStyleLinks> FLinks;
  const TStyleChainLink* FHead = nullptr;
  size_t FCount = 0;
};

class TStyleResolver {
 public:
  // Indexes the styles of StylesDoc (which stays the package's) and maps the
  // roles and formats; ProfilePath empty or missing means built-in rules. Log
  // may be null.
  TStyleResolver(TXmlDocument& StylesDoc, const std::string& ProfilePath, TStrings* Log);
  ~TStyleResolver();
  TStyleResolver(const TStyleResolver&) = delete;
  TStyleResolver& operator=(const TStyleResolver&) = delete;

  // Logs Message once per resolver; nothing when there is no log.
  void ReportOnce(const std::string& Message);
  TStyleChain StyleChain(const std::string& SelfId, const std::string& Kind);
  std::string BasedOnOf(const TStyleEntry& Entry) const;
  static std::string NormalizeFormat(const std::string& Fmt);

  // Effective style attributes (export direction).
  std::string RoleOf(const std::string& SelfId);
  std::string FormatOf(const std::string& SelfId);
  std::string RangeFormat(const TXmlNode& RangeNode, const std::string& InheritedFmt);
  std::string RangeAttribute(const TXmlNode& RangeNode, const std::string& Name, const std::string& DefaultValue);
  std::string RangePosition(const TXmlNode& RangeNode, const std::string& InheritedPosition);
  std::string ParagraphProperty(const TXmlNode& RangeNode, const std::string& Name);
  std::string GridStyleAttr(const TXmlNode& Node, const std::string& StyleKind, const std::string& Key);
  bool PreferTemplateNumbering() const;

  // Emulated LaTeX typography (LaTeX -> IDML). ConfigureSource reads the page
  // and font description on the article root (the document or its root
  // element) once; without a usable body size nothing is configured and every
  // Apply operation does nothing.
  void ConfigureSource(const TXmlNode& Article);
  void ApplySourceParagraph(const TXmlNode& RangeNode, const std::string& Role);
  void ApplySourceRun(const TXmlNode& RangeNode, const TXmlNode& RunNode, const std::string& Fmt);
  void ApplyHeadingNumber(const TXmlNode& RangeNode);
  void MarkSubcaption(const TXmlNode& RangeNode);
  void ApplyStarredHeading(const TXmlNode& RangeNode, const std::string& Level);
  void ApplySourceInline(const TXmlNode& RunNode, const TXmlNode& TextNode, const std::string& Fmt);
  bool SourceConfigured() const { return FSourceStyles.has_value(); }
  // The role's typography record; null when unconfigured or unknown.
  const TSourceTypography* SourceTypography(const std::string& Role) const;

  // Points as IDML gets them: at most five decimals, no trailing zeros, a
  // point as separator, never "-0".
  static std::string FormatPoints(double Value);
  // "Book" for the DejaVu families, "Regular" for others, empty for none.
  static std::string DefaultFace(const std::string& Family);
  // The face of Family for the letters b and i of a format.
  static std::string FaceForFamily(const std::string& Family, const std::string& Letters);

  // The style to apply for a paragraph role or a character format, created
  // (indexed, mapped and labelled) when the document has none.
  std::string Para(const std::string& Role);
  std::string CharStyle(const std::string& Fmt);

  // Read access for callers and tests.
  const TStyleEntry* FindEntry(const std::string& SelfId) const;
  // The forward maps (role → Self, format → Self); empty when unmapped.
  std::string ParagraphStyleFor(const std::string& Role) const;
  std::string CharacterStyleFor(const std::string& Fmt) const;
  // The reverse maps (Self → role or format, "?" when ambiguous); empty when none.
  std::string ReverseParagraph(const std::string& SelfId) const;
  std::string ReverseCharacter(const std::string& SelfId) const;
  const std::string& BodyBase() const { return FBodyBase; }
  const std::vector<std::unique_ptr<TStyleEntry>>& Entries() const { return FEntries; }

 private:
  using TMap = std::unordered_map<std::string, std::string>;
  using TEntryList = std::vector<TStyleEntry*>;

  // Profile values (an absent profile gives every default).
  std::string ProfileString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  bool ProfileBool(const std::string& Section, const std::string& Key, bool Default) const;

  // Indexing and mapping.
  void IndexGroup(const TXmlNode& Group, const std::string& Kind);
  TStyleEntry* AddEntry(const TXmlNode& Node, const std::string& Kind, const TStyleGroup* Group);
  // The first entry of Kind whose group path, "::" and name make Path.
  TStyleEntry* FindByPath(const std::string& Kind, std::string_view Path) const;
  void ClearCaches();
  // A new entry changes chains only where one stopped at a missing reference
  // to its Self; the caches are kept otherwise.
  void EntryIndexed(const std::string& SelfId);

  // Chains: the link of an entry (made on demand) with its chain known.
  const TStyleChainLink* LinkOf(TStyleEntry* Entry);
  void CompleteChain(TStyleChainLink* Link);
  // The cached queries below hold for chains without a cycle and within the
  // length bound, whose every tail is such a chain too.
  static bool Plain(const TStyleChainLink* Link) {
    return Link && !Link->CycleAt && Link->Count <= MaxStyleChainLength;
  }
  // The first link from Link on (Link first) whose entry passes Test, and its
  // distance from Link; no link when none does. Remembered per query and link.
  struct THit {
    const TStyleChainLink* Link = nullptr;
    size_t Depth = 0;
  };
  template <class TTest>
  THit FirstAlong(const TStyleChainLink* Link, const std::string& Query, TTest Test);
  // The first entry of Chain that passes Test (cached for plain chains).
  template <class TTest>
  TStyleEntry* FirstInChain(const TStyleChain& Chain, const std::string& Query, TTest Test);
  const TEntryList* EntriesByName(const std::string& Kind, const std::string& Name) const;
  TStyleEntry* FindCandidate(const std::string& Kind, const std::string& Candidate);
  void MapKey(const std::string& Kind, const std::string& Key, const std::string& Defaults);
  void AddMapping(TStyleEntry& Entry, bool Explicit, const std::string& Key, TMap& Forward, TMap& Reverse);
  void MapBody();
  bool IsLegacyStyle(const TStyleEntry& Entry) const;

  // Effective attributes.
  bool FaceToFormat(const std::string& Face, std::string& Letters) const;
  std::string ApplyFaceAndUnderline(const TXmlNode& Node, const std::string& Fmt, const std::string& Mapped,
                                    const std::string& Where);
  std::string ChainFormat(const std::string& SelfId, const std::string& InheritedFmt, const std::string& Kind);
  std::string ChainPosition(const std::string& SelfId, const std::string& Kind, const std::string& Default);
  void IndexGridStyles();
  static bool IsSetValue(const std::string& Text);

  // Source typography.
  double ReadSourceDimension(const TXmlNode& Root, const std::string& Name, double Default, double Min,
                             double Max);
  TStyleEntry* IndexedEntry(const std::string& SelfId);
  static void SetPropertyElement(const TXmlNode& Node, const std::string& Name, const std::string& Type,
                                 const std::string& Value);
  static void SetSizeAndLeading(const TXmlNode& Node, double Size, double Leading);
  static void WriteParagraphMetrics(const TXmlNode& Node, const TSourceTypography& T, const std::string& Role);
  static void WriteRunTypography(const TXmlNode& Node, const TSourceTypography& T, const std::string& Fmt,
                                 const std::string& MonoFamily);

  // Style creation.
  TXmlNode RootGroup(const std::string& Kind);
  bool SelfInUse(const std::string& SelfId);
  void SelfAdded(const std::string& SelfId);
  std::string NoStyleId(const std::string& Kind);
  TStyleEntry& CreateStyle(const std::string& Kind, const std::string& Key, const std::string& BasedOn);
  void InitCreatedParagraphStyle(const TXmlNode& Node, const std::string& Role, const std::string& BasedOn);
  void InitDefaultParagraphStyle(const TXmlNode& Node, const std::string& Role, const std::string& BasedOn);
  void ApplyCodeFont(const TXmlNode& Node);
  TStyleEntry* FindNeutralCharacterStyle(const std::string& Fmt);

  TXmlDocument& FDoc;
  bool FGridIndexed = false;
  std::string FBodyBase;
  std::optional<std::unordered_map<std::string, TSourceTypography>> FSourceStyles;
  double FNumberSize = 0;
  double FNumberLead = 0;
  double FSubSize = 0;
  double FSubLead = 0;
  std::string FMonoFamily;
  std::string FSansFamily;
  TMemIniFile FIni;  // empty when there is no profile file: every key its default
  TStrings* FLog;
  std::unordered_set<std::string> FReported;
  std::vector<std::unique_ptr<TStyleEntry>> FEntries;
  std::unordered_map<std::string, TStyleEntry*> FIndex;
  std::shared_ptr<TStyleLinks> FLinks;
  std::unordered_set<std::string> FMissingReferences;  // references that stopped a link
  std::unordered_map<std::string, std::unordered_map<const TStyleChainLink*, THit>> FFirstAlong;
  std::unordered_map<const TStyleChainLink*, uint8_t> FMappedLetters;  // union of mapped formats, as bits
  std::unordered_map<const TStyleChainLink*, std::array<int8_t, 16>> FFolded;  // format by incoming bits
  // Every Self of the Styles document, gathered on first use and kept current
  // as styles are created.
  std::optional<std::unordered_set<std::string>> FSelves;
  TMap FP;
  TMap FC;
  TMap FRP;
  TMap FRC;
  TMap FFormatCache;

  // Hash indexes over FEntries for the candidate forms and the labels, keyed
  // by kind, U+0001 and the name, the hash of the "Group::Name" path or the
  // mark; each list is in index order.
  std::unordered_map<std::string, TEntryList> FByName;
  std::unordered_map<std::string, TEntryList> FByPath;  // keyed by the hash of the path
  std::vector<std::unique_ptr<TStyleGroup>> FGroups;
  std::unordered_map<std::string, TEntryList> FByMark;
};
