// The export side's questions to TStyleResolver: what a paragraph or
// character range looks like once IDML's style inheritance is resolved.
#include <array>

#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlStylesText.h"

namespace {

using namespace lumovar::styles;
using namespace lumovar::text;

// Face names that always mean the same letters, whatever the profile says.
struct TFaceLetters {
  std::string_view Face;  // lower case
  std::string_view Letters;
};
// Keys must stay lower case, because the lookup gets lower-cased text. A row with empty Letters is
// still a known face: it says the text is neither bold nor italic, which is different from having
// no row at all.
constexpr TFaceLetters FixedFaces[] = {
    {"bold italic", "bi"}, {"bold oblique", "bi"}, {"bold", "b"},   {"italic", "i"},
    {"oblique", "i"},      {"regular", ""},        {"normal", ""},  {"roman", ""},
    {"book", ""},
};

// Expects a lower-cased name. The map is built on the first call and holds pointers into
// FixedFaces, which lives as long as the program, so a returned row can be kept. A null result
// means the face is not in the table.
const TFaceLetters* FixedFace(const std::string& LowerFace) {
  static const auto Map = [] {
    std::unordered_map<std::string_view, const TFaceLetters*> M;
    for (const TFaceLetters& Row : FixedFaces) M.emplace(Row.Face, &Row);
    return M;
  }();
  return FindRow(Map, LowerFace);
}

std::string WithoutLetters(const std::string& Fmt, std::string_view Letters) {
  std::string Result;
  for (char C : Fmt)
    if (Letters.find(C) == std::string_view::npos) Result.push_back(C);
  return Result;
}

// "Nothing" is IDML's explicit "unset".
bool IsNothing(const std::string& Text) { return SameText(Text, "Nothing"); }

}  // namespace

// An empty attribute and the word "Nothing", in whatever case SameText accepts, both count as
// unset, so callers go on searching the ancestors instead of stopping there.
bool TStyleResolver::IsSetValue(const std::string& Text) { return !Text.empty() && !IsNothing(Text); }

// The return value tells whether the face was recognised, and Letters what it means. "Roman" gives
// true with no letters; an unknown name such as "Semibold" gives false with no letters, unless the
// profile names it, and the caller then has to guess from the words.
bool TStyleResolver::FaceToFormat(const std::string& Face, std::string& Letters) const {
  const std::string BoldItalic = TrimText(ProfileString("Faces", "bi", "Bold Italic"));
  const std::string Bold = TrimText(ProfileString("Faces", "b", "Bold"));
  const std::string Italic = TrimText(ProfileString("Faces", "i", "Italic"));
  const TFaceLetters* Fixed = FixedFace(LowerText(Face));
  auto Is = [Fixed](std::string_view L) { return Fixed && Fixed->Letters == L; };
  // Bold italic, then bold, then italic: each by the profile's face name or
  // by the usual names.
  std::string_view Known;
  bool Found = true;
  if (SameText(Face, BoldItalic) || Is("bi")) {
    Known = "bi";
  } else if (SameText(Face, Bold) || Is("b")) {
    Known = "b";
  } else if (SameText(Face, Italic) || Is("i")) {
    Known = "i";
  } else {
    // No bold or italic match: a row with empty letters, such as "regular", still counts as
    // recognised, while a face without a row does not.
    Found = Fixed != nullptr;
  }
  Letters = std::string(Known);
  return Found;
}

// Lays one node's own FontStyle and Underline over the format it inherits. Mapped holds the
// letters the style mapping gives this node and is used only when the face is unknown; Where only
// names the node in the message.
std::string TStyleResolver::ApplyFaceAndUnderline(const TXmlNode& Node, const std::string& Fmt,
                                                  const std::string& Mapped, const std::string& Where) {
  std::string Result = Fmt;
  std::string Face = TrimText(GetAttr(Node, "FontStyle"));
  // Built-in names may carry a four-character prefix: "$ID/Bold Italic" has to become "Bold
  // Italic" before it can match a face name.
  if (Face.size() >= 4 && SameText(std::string_view(Face).substr(0, 4), "$ID/")) Face.erase(0, 4);
  if (!Face.empty() && !IsNothing(Face)) {
    std::string Letters;
    if (!FaceToFormat(Face, Letters)) {
      // For an unknown face the mapped b and i are kept first and the words of the name add
      // theirs. A letter may turn up twice here; the format is normalised before it is returned.
      for (char C : Mapped)
        if (C == 'b') Letters.push_back('b');
      for (char C : Mapped)
        if (C == 'i') Letters.push_back('i');
      // Only whole words count. "Semibold Italic" splits into "semibold" and "italic" and so adds
      // just i, which is why the loss is reported.
      for (const std::string& Word : SplitWords(LowerText(Face), " -")) {
        if (Word == "bold") Letters.push_back('b');
        if (Word == "italic" || Word == "oblique") Letters.push_back('i');
      }
      ReportOnce("Face \"" + Face + "\" on " + Where + " is only partially represented in LaTeX.");
    }
    // A face settles weight and slant together, so inherited b and i go before its letters are
    // added: "Regular" over "biu" leaves "u". Underline and typewriter letters are not touched.
    Result = WithoutLetters(Result, "bi") + Letters;
  }
  // Underline has three states: true adds the letter, false removes an inherited one, and an
  // absent or other value leaves the inherited state alone.
  const std::string Underline = LowerText(GetAttr(Node, "Underline"));
  if (Underline == "true" || Underline == "1") {
    Result.push_back('u');
  } else if (Underline == "false" || Underline == "0") {
    Result = WithoutLetters(Result, "u");
  }
  return NormalizeFormat(Result);
}

namespace {

// A normalised format ("biut" order) as bits: b 1, i 2, u 4, t 8.
uint8_t FormatBits(const std::string& Fmt) {
  uint8_t Bits = 0;
  for (char C : Fmt) Bits |= C == 'b' ? 1 : C == 'i' ? 2 : C == 'u' ? 4 : C == 't' ? 8 : 0;
  return Bits;
}

// The inverse of FormatBits. Bits are read from low to high, so the text comes out in "biut"
// order: 5 is 1 + 4 and gives "bu".
std::string FormatText(uint8_t Bits) {
  std::string Text;
  for (int I = 0; I < 4; ++I)
    if (Bits & (1 << I)) Text.push_back("biut"[I]);
  return Text;
}

}  // namespace

// Finds the nearest link, starting with Link itself, whose entry passes Test, and remembers the
// answer for the links it walked. Depth is the number of steps from the asking link to the hit.
// Test is skipped for remembered links, so one Query text must always stand for the same test.
template <class TTest>
TStyleResolver::THit TStyleResolver::FirstAlong(const TStyleChainLink* Link, const std::string& Query, TTest Test) {
  auto& Memo = FFirstAlong[Query];
  std::vector<const TStyleChainLink*> Path;
  THit Found;
  for (const TStyleChainLink* L = Link; L; L = L->Next) {
    auto Known = Memo.find(L);
    if (Known != Memo.end()) {
      Found = Known->second;
      break;
    }
    if (Test(L->Entry)) {
      Found = THit{L, 0};
      Memo.emplace(L, Found);
      break;
    }
    Path.push_back(L);
  }
  // Going back from the hit towards the start, each link is one step further away. If C passes and
  // the walk came through A and B, B is stored with depth 1 and A with 2. A failed search is
  // stored too, with a null Link, so it is not repeated.
  for (auto It = Path.rbegin(); It != Path.rend(); ++It) {
    if (Found.Link) ++Found.Depth;
    Memo.emplace(*It, Found);
  }
  return Found;
}

template <class TTest>
TStyleEntry* TStyleResolver::FirstInChain(const TStyleChain& Chain, const std::string& Query, TTest Test) {
  // Only a chain whose head passes Plain uses the memo. Any other chain is tested entry by entry,
  // nearest first, and nothing is remembered for it.
  if (Plain(Chain.Head())) {
    const THit Hit = FirstAlong(Chain.Head(), Query, Test);
    return Hit.Link ? Hit.Link->Entry : nullptr;
  }
  for (TStyleEntry* Entry : Chain)
    if (Test(Entry)) return Entry;
  return nullptr;
}

// Resolves the format a style gives to text that arrives with InheritedFmt. Letters mapped to
// character styles anywhere in the chain are added first, then each style's face and underline are
// applied from the root down. Both branches below must keep that order and give the same result.
std::string TStyleResolver::ChainFormat(const std::string& SelfId, const std::string& InheritedFmt,
                                        const std::string& Kind) {
  std::string Result = NormalizeFormat(InheritedFmt);
  if (SelfId.empty()) return Result;
  std::string Key;
  Key.reserve(Kind.size() + Result.size() + SelfId.size() + 2);
  // The result depends on the kind, the incoming format and the style, so all three are in the
  // key. The separator keeps neighbouring parts from running together into another key.
  Key.append(Kind).append(1, '\x01').append(Result).append(1, '\x01').append(SelfId);
  auto Cached = FFormatCache.find(Key);
  if (Cached != FFormatCache.end()) return Cached->second;

  const TStyleChain Chain = StyleChain(SelfId, Kind);
  // Only character styles contribute mapped letters. A "?" from the reverse mapping counts as no
  // letters, not as a format.
  auto MappingOf = [this](const TStyleEntry* Entry) -> std::string {
    if (Entry->Kind != "CharacterStyle") return std::string();
    std::string Mapped = ReverseCharacter(Entry->Id);
    return Mapped == "?" ? std::string() : Mapped;
  };
  const TStyleChainLink* Head = Chain.Head();
  if (Plain(Head)) {
    // The mapped formats of the whole chain, then each style's face and
    // underline from the root ancestor down: both remembered per link, so a
    // long line of styles is walked once, not once per style.
    std::vector<const TStyleChainLink*> Path;
    // The letters mapped at a link or at its ancestors. The walk up stops at the first remembered
    // link, and the way back adds each style's bits and stores the running union.
    uint8_t Mapped = 0;
    for (const TStyleChainLink* L = Head; L; L = L->Next) {
      auto Known = FMappedLetters.find(L);
      if (Known != FMappedLetters.end()) {
        Mapped = Known->second;
        break;
      }
      Path.push_back(L);
    }
    for (auto It = Path.rbegin(); It != Path.rend(); ++It) {
      Mapped |= FormatBits(MappingOf((*It)->Entry));
      FMappedLetters.emplace(*It, Mapped);
    }
    // Mapped letters join the incoming ones before any face is applied, so a face such as
    // "Regular" in the chain can still take them away. Inherited "u" (4) with a mapped "b" (1)
    // starts the fold at 5.
    const uint8_t Incoming = FormatBits(Result) | Mapped;
    Path.clear();
    uint8_t Folded = Incoming;
    for (const TStyleChainLink* L = Head; L; L = L->Next) {
      // The fold at a link depends on the bits it started from, so each link keeps one slot per
      // Incoming value, from 0 to 15. A slot of -1 has not been worked out yet, while 0 is a real
      // answer: no letters.
      auto Known = FFolded.find(L);
      if (Known != FFolded.end() && Known->second[Incoming] >= 0) {
        Folded = static_cast<uint8_t>(Known->second[Incoming]);
        break;
      }
      Path.push_back(L);
    }
    for (auto It = Path.rbegin(); It != Path.rend(); ++It) {
      const TStyleEntry* Entry = (*It)->Entry;
      Folded = FormatBits(ApplyFaceAndUnderline(Entry->Node, FormatText(Folded), MappingOf(Entry), Entry->Id));
      auto Slot = FFolded.try_emplace(*It);
      // Only a newly made row is filled with -1. Refilling an existing one would throw away
      // results stored for other Incoming values.
      if (Slot.second) Slot.first->second.fill(-1);
      Slot.first->second[Incoming] = static_cast<int8_t>(Folded);
    }
    Result = FormatText(Folded);
  } else {
    // The chain is copied so that it can be walked both ways: forwards to gather the mapped
    // letters, then backwards to apply the faces.
    const std::vector<const TStyleEntry*> Entries(Chain.begin(), Chain.end());
    for (const TStyleEntry* Entry : Entries) {
      const std::string Mapped = MappingOf(Entry);
      if (!Mapped.empty()) Result = NormalizeFormat(Result + Mapped);
    }
    // Root ancestor first, so the nearest style's face and underline win.
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
      Result = ApplyFaceAndUnderline((*It)->Node, Result, MappingOf(*It), (*It)->Id);
  }
  FFormatCache.emplace(std::move(Key), Result);
  return Result;
}

std::string TStyleResolver::FormatOf(const std::string& SelfId) { return ChainFormat(SelfId, std::string(), std::string()); }

// The order sets the priority: paragraph style, then character style on top of its result, then
// the range's own attributes last. No mapped letters are passed for the range, since the character
// style's are already in Fmt.
std::string TStyleResolver::RangeFormat(const TXmlNode& RangeNode, const std::string& InheritedFmt) {
  std::string Fmt = ChainFormat(GetAttr(RangeNode, "AppliedParagraphStyle"), InheritedFmt, "ParagraphStyle");
  Fmt = ChainFormat(GetAttr(RangeNode, "AppliedCharacterStyle"), Fmt, "CharacterStyle");
  return ApplyFaceAndUnderline(RangeNode, Fmt, std::string(), GetLocalName(RangeNode));
}

// Combines the mapped role with IDML's list type, since a style mapped to body may still be a
// bullet or numbered list. Returns "body" when no usable role is found.
std::string TStyleResolver::RoleOf(const std::string& SelfId) {
  auto IsListRole = [](const std::string& Role) {
    return Role == "body" || Role == "listitem" || Role == "numberitem";
  };
  // Walking the chain upwards, the first role and the first list type met
  // decide; where each stands in the chain is all the walk needs to know.
  constexpr size_t None = static_cast<size_t>(-1);
  std::string Role;
  std::string ListType;
  size_t RoleAt = None;
  size_t ListAt = None;
  // A "?" mapping counts as a role here and ends the search, so a role further up is not used; it
  // turns into "body" at the end.
  const auto HasRole = [this](const TStyleEntry* Entry) { return !ReverseParagraph(Entry->Id).empty(); };
  const auto HasList = [](const TStyleEntry* Entry) {
    return !GetAttr(Entry->Node, "BulletsAndNumberingListType").empty();
  };
  const TStyleChain Chain = StyleChain(SelfId, "ParagraphStyle");
  // Both depths are counted from the same head, so comparing them shows which was met first. None
  // is the largest size_t, so something found always compares as nearer than something missing.
  if (Plain(Chain.Head())) {
    const THit R = FirstAlong(Chain.Head(), "role", HasRole);
    const THit L = FirstAlong(Chain.Head(), "list type", HasList);
    if (R.Link) RoleAt = R.Depth, Role = ReverseParagraph(R.Link->Entry->Id);
    if (L.Link) ListAt = L.Depth, ListType = GetAttr(L.Link->Entry->Node, "BulletsAndNumberingListType");
  } else {
    size_t At = 0;
    for (const TStyleEntry* Entry : Chain) {
      if (RoleAt == None && HasRole(Entry)) RoleAt = At, Role = ReverseParagraph(Entry->Id);
      if (ListAt == None && HasList(Entry)) ListAt = At, ListType = GetAttr(Entry->Node, "BulletsAndNumberingListType");
      if (RoleAt != None && ListAt != None) break;
      ++At;
    }
  }
  // A list type met before any role names the list at once.
  if (ListAt != None && ListAt < RoleAt) {
    // A bullet list at depth 0 under a "section" role at depth 2 is a list item. "NoList" does not
    // return here; it falls through and can still turn a list role into body below.
    if (SameText(ListType, "BulletList")) return "listitem";
    if (SameText(ListType, "NumberedList")) return "numberitem";
  }
  // A role other than a list role ends the walk: a list type further up is never met.
  if (RoleAt != None && RoleAt < ListAt && !IsListRole(Role)) ListType.clear();
  // With no list type the role stands as mapped. When one style carries both a role and a list
  // type, neither test above applies and the list type refines a list role here.
  if (IsListRole(Role)) {
    if (SameText(ListType, "NoList")) return "body";
    if (SameText(ListType, "BulletList")) return "listitem";
    if (SameText(ListType, "NumberedList")) return "numberitem";
  }
  std::string Result = (Role.empty() || Role == "?") ? std::string("body") : Role;
  // 19 is the length of "ParagraphStyle/$ID/". Styles under that prefix, an empty id and ids found
  // in FRP fall back to body without a message.
  if (Result == "body" && !SelfId.empty() && SelfId.compare(0, 19, "ParagraphStyle/$ID/") != 0 &&
      !FRP.count(SelfId))
    ReportOnce("Unmapped paragraph style " + SelfId + " exported as body; assign its role in styles.ini.");
  return Result;
}

// The range's own value wins, then the nearest paragraph style that has one. Only an empty value
// counts as missing, so "Nothing" is returned as it stands, unlike in RangeAttribute.
std::string TStyleResolver::ParagraphProperty(const TXmlNode& RangeNode, const std::string& Name) {
  std::string Value = GetAttr(RangeNode, Name);
  if (!Value.empty()) return Value;
  const TStyleEntry* Found =
      FirstInChain(StyleChain(GetAttr(RangeNode, "AppliedParagraphStyle"), "ParagraphStyle"), "property\x01" + Name,
                   [&Name](const TStyleEntry* Entry) { return !GetAttr(Entry->Node, Name).empty(); });
  return Found ? GetAttr(Found->Node, Name) : std::string();
}

std::string TStyleResolver::RangeAttribute(const TXmlNode& RangeNode, const std::string& Name,
                                           const std::string& DefaultValue) {
  // A font may be given as an attribute or as an AppliedFont element under Properties, so for this
  // name alone the element is read when the attribute is unset.
  const bool Font = Name == "AppliedFont";
  auto Read = [&](const TXmlNode& Node) {
    std::string Value = GetAttr(Node, Name);
    if (Font && !IsSetValue(Value)) Value = GetNodeText(FindChild(FindChild(Node, "Properties"), "AppliedFont"));
    return Value;
  };
  std::string Value = Read(RangeNode);
  if (IsSetValue(Value)) return Value;
  // The whole character style chain is searched before the paragraph style chain, so even a
  // distant character ancestor beats the nearest paragraph style.
  for (const char* Kind : {"CharacterStyle", "ParagraphStyle"}) {
    const std::string Kind_(Kind);
    const TStyleEntry* Found = FirstInChain(StyleChain(GetAttr(RangeNode, "Applied" + Kind_), Kind_),
                                            "attribute\x01" + Name,
                                            [&Read](const TStyleEntry* Entry) { return IsSetValue(Read(Entry->Node)); });
    if (Found) return Read(Found->Node);
  }
  return DefaultValue;
}

std::string TStyleResolver::ChainPosition(const std::string& SelfId, const std::string& Kind,
                                          const std::string& Default) {
  if (SelfId.empty()) return Default;
  const TStyleEntry* Found = FirstInChain(StyleChain(SelfId, Kind), "position", [](const TStyleEntry* Entry) {
    return IsSetValue(GetAttr(Entry->Node, "Position"));
  });
  return Found ? LowerText(GetAttr(Found->Node, "Position")) : Default;
}

// The paragraph style's position serves as the default for the character style, so the order is
// range, character style, paragraph style, then the inherited value. Results found in the document
// are lower-cased; the inherited one is passed through.
std::string TStyleResolver::RangePosition(const TXmlNode& RangeNode, const std::string& InheritedPosition) {
  const std::string Own = GetAttr(RangeNode, "Position");
  if (IsSetValue(Own)) return LowerText(Own);
  const std::string Paragraph =
      ChainPosition(GetAttr(RangeNode, "AppliedParagraphStyle"), "ParagraphStyle", InheritedPosition);
  return ChainPosition(GetAttr(RangeNode, "AppliedCharacterStyle"), "CharacterStyle", Paragraph);
}

// Table and cell styles are needed only when a table asks for a style value,
// so they are indexed then, once, without clearing the caches.
void TStyleResolver::IndexGridStyles() {
  for (const TXmlNode& Node :
       SelectNodes(FDoc.Node(), "//*[local-name()='CellStyle' or local-name()='TableStyle']")) {
    std::string Self = GetAttr(Node, "Self");
    if (Self.empty()) continue;
    auto It = FIndex.find(Self);
    if (It != FIndex.end()) {
      ReportOnce("Duplicate table or cell style ID ignored: " + Self);
      // The first entry stays in the index but loses its kind, so the repeated id no longer counts
      // as a cell or table style. An id that belongs to another kind of style is left as it was.
      if (It->second->Kind == "CellStyle" || It->second->Kind == "TableStyle") {
        It->second->Kind.clear();
        ClearCaches();  // chains through it read its kind
      }
      continue;
    }
    auto Entry = std::make_unique<TStyleEntry>();
    Entry->Kind = GetLocalName(Node);
    Entry->Id = std::move(Self);
    Entry->Node = Node;
    // FIndex holds plain pointers and FEntries owns the entries, so the pointer is taken before
    // the unique_ptr is moved. The entry itself does not move when the vector grows.
    FIndex.emplace(Entry->Id, Entry.get());
    EntryIndexed(Entry->Id);
    FEntries.push_back(std::move(Entry));
  }
  FGridIndexed = true;
}

std::string TStyleResolver::GridStyleAttr(const TXmlNode& Node, const std::string& StyleKind,
                                          const std::string& Key) {
  // Insets go by two names, with and without "Text": when "TextTopInset" is unset, "TopInset" is
  // tried. Nine is the length of "Text" plus "Inset", so the two parts cannot overlap.
  const bool Inset = Key.size() >= 9 && Key.compare(0, 4, "Text") == 0 &&
                     Key.compare(Key.size() - 5, 5, "Inset") == 0;
  auto Read = [&](const TXmlNode& Element) {
    std::string Value = GetAttr(Element, Key);
    if (IsNothing(Value)) Value.clear();
    if (Value.empty() && Inset) {
      Value = GetAttr(Element, Key.substr(4));
      if (IsNothing(Value)) Value.clear();
    }
    return Value;
  };
  std::string Value = Read(Node);
  if (!Value.empty()) return Value;

  const std::string Style = GetAttr(Node, "Applied" + StyleKind);
  // These values mean no style is applied, so the search ends before the table and cell styles
  // have to be indexed.
  if (Style.empty() || Style == "n" || IsNothing(Style) || Style == "CellStyle/$ID/[None]" ||
      Style == "TableStyle/$ID/[None]")
    return std::string();
  if (!FGridIndexed) IndexGridStyles();
  const TStyleEntry* Found = FirstInChain(StyleChain(Style, StyleKind), "grid\x01" + Key,
                                          [&Read](const TStyleEntry* Entry) { return !Read(Entry->Node).empty(); });
  return Found ? Read(Found->Node) : std::string();
}

bool TStyleResolver::PreferTemplateNumbering() const {
  return SameText(TrimText(ProfileString("Options", "Numbering", "Source")), "Template");
}
