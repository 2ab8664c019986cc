/*
 * Builds IDML hyperlinks in two places at once: sources and text destinations go into the story,
 * while Hyperlink and URL destination elements go into the root document, tied together by their
 * ids. The constructor scans both documents first and gives each wanted label its id, so a
 * reference can be linked before its label is written. PlaceTarget marks labels as placed, and
 * TextParent creates links and queues those whose label is still to come. Verify must run last,
 * because only then is it known which queued links lead nowhere.
 */
#include "idml/IdmlLinks.h"

#include <array>
#include <charconv>
#include <string_view>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"

namespace {

constexpr int kCancelCheckInterval = 256;
constexpr std::string_view kLinkIdPrefix = "uOvrantLink";
constexpr std::string_view kLinkNamePrefix = "WEZL ";

// Root children before which new root-document elements go: InDesign keeps
// these after the hyperlink elements.
constexpr std::array<std::string_view, 3> kMarkerNames = {"IndexingSortOption", "ABullet", "Assignment"};

// Address schemes that become hyperlinks; anything else stays visible text.
constexpr std::array<std::string_view, 3> kLinkSchemes = {"https://", "http://", "mailto:"};

bool IsMarkerName(const std::string& LocalName) {
  static const std::unordered_set<std::string_view> Names(kMarkerNames.begin(), kMarkerNames.end());
  return Names.count(LocalName) != 0;
}

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool StartsWithIgnoringCase(const std::string& Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if (AsciiLower(Text[I]) != AsciiLower(Prefix[I])) return false;
  return true;
}

bool HasLinkScheme(const std::string& Address) {
  for (const std::string_view Scheme : kLinkSchemes)
    if (StartsWithIgnoringCase(Address, Scheme)) return true;
  return false;
}

void Say(TStrings* Log, const std::string& Line) {
  if (Log) Log->Add(Line);
}

// Gives upper-case hexadecimal without padding, so 26 becomes "1A". The buffer has ample room for
// the eight digits of a 32-bit value.
std::string UpperHex(int32_t Value) {
  char Buffer[16];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, 16);
  std::string Text(Buffer, Ec == std::errc() ? End : Buffer);
  for (char& C : Text)
    if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

void SetText(TXmlNode Element, const std::string& Text) {
  Element.append_child(pugi::node_pcdata).set_value(Text.c_str());
}

TXmlNode AppendNamed(TXmlNode Parent, const char* Kind, const std::string& Self, const std::string& Name) {
  TXmlNode Element = Parent.append_child(Kind);
  SetAttr(Element, "Self", Self);
  SetAttr(Element, "Name", Name);
  return Element;
}

}  // namespace

TIdmlLinkWriter::TIdmlLinkWriter(TXmlNode Design, TXmlNode Article, TStrings& Reserved, TStrings* Log)
    : FLog(Log), FReserved(Reserved) {
  // Design may be any node, so the search goes up to the document and takes its first element,
  // passing over declarations and comments.
  for (TXmlNode Child = Design.root().first_child(); Child && !FDesign; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element) FDesign = Child;
  // From here on the set mirrors the list; each new id must go into both, or NewLinkId could hand
  // out one in use.
  FReservedSet.insert(FReserved.Lines().begin(), FReserved.Lines().end());

  for (TXmlNode Child = FDesign.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string Local = GetLocalName(Child);
    if (Local.rfind("Hyperlink", 0) == 0) {
      // ReserveLinkName on a list of one gives the name's id at once; the set
      // keeps "add unless present" from scanning the whole list each time.
      TStrings One;
      ReserveLinkName(One, GetAttr(Child, "Name"));
      if (One.Count() == 1 && FReservedSet.insert(One[0]).second) FReserved.Add(One[0]);
    }
    if (Local == "HyperlinkURLDestination") {
      const std::string Address = GetAttr(Child, "DestinationURL");
      const std::string Self = GetAttr(Child, "Self");
      // emplace keeps the first destination when an address occurs twice, and links to that
      // address then reuse the existing element.
      if (!Address.empty() && !Self.empty()) FURLs.emplace(Address, Self);
    }
    if (!FMarker && IsMarkerName(Local)) FMarker = Child;
  }

  const TXmlNode ArticleTop = Article.root();
  int64_t Index = 0;
  // References are collected before labels, because the second scan asks FPlaced whether a label
  // is wanted. A key in FPlaced means wanted; its value tells whether the destination has been
  // written.
  for (const TXmlNode Node : SelectNodes(ArticleTop, "//*[@refkey]")) {
    if (Index++ % kCancelCheckInterval == 0) CheckCancel(FLog);
    const std::string Key = GetAttr(Node, "refkey");
    if (!Key.empty()) FPlaced[Key] = false;
  }

  Index = 0;
  for (const TXmlNode Node : SelectNodes(ArticleTop, "//*[@destkey]")) {
    if (Index++ % kCancelCheckInterval == 0) CheckCancel(FLog);
    const std::string Key = GetAttr(Node, "destkey");
    if (Key.empty()) continue;
    if (FPlaced.count(Key) == 0) {
      // A label that nobody refers to gets no destination, except for equation targets, which are
      // kept in any case.
      if (GetAttr(Node, "equationtarget") != "1") continue;
      FPlaced[Key] = false;
    }
    const auto Found = FTargets.find(Key);
    // The emptied entry stays in the map, so a third label with the same key is also seen as a
    // duplicate and does not get an id.
    if (Found != FTargets.end()) {
      // Ambiguous: no destination at all rather than a guess between the two.
      Found->second.clear();
      Say(FLog, "WARN | Duplicate link destination: " + Key);
    } else {
      FTargets[Key] = NewLinkId();
    }
  }
}

TIdmlLinkWriter::~TIdmlLinkWriter() = default;

// Counts up until an id is free and reserves it at once. Serial 26 gives "uOvrantLink1A"; if that
// is taken, "uOvrantLink1B" is tried.
std::string TIdmlLinkWriter::NewLinkId() {
  std::string Id;
  do {
    ++FSerial;
    Id = std::string(kLinkIdPrefix) + UpperHex(FSerial);
  } while (FReservedSet.count(Id) != 0);
  FReservedSet.insert(Id);
  FReserved.Add(Id);
  return Id;
}

TXmlNode TIdmlLinkWriter::AddDesignElement(const std::string& Kind, const std::string& Id) {
  // Inserting before the same marker each time keeps the new elements in the order of their
  // creation.
  TXmlNode Element = FMarker ? FDesign.insert_child_before(Kind.c_str(), FMarker) : FDesign.append_child(Kind.c_str());
  SetAttr(Element, "Self", Id);
  SetAttr(Element, "Name", std::string(kLinkNamePrefix) + Id);
  return Element;
}

// Returns the id of the destination for Address, creating it on first use. An empty result means
// that no link is to be made, and TextParent then leaves the text in the run.
std::string TIdmlLinkWriter::UrlDestination(const std::string& Address) {
  if (!HasLinkScheme(Address) || Address.find_first_of("\r\n") != std::string::npos) {
    Say(FLog, "WARN | Kept visible text of address without supported scheme");
    return {};
  }
  // The scheme is compared without regard to case but the address exactly, so two spellings get
  // two destinations.
  const auto Found = FURLs.find(Address);
  if (Found != FURLs.end()) return Found->second;
  const std::string Id = NewLinkId();
  const TXmlNode Destination = AddDesignElement("HyperlinkURLDestination", Id);
  SetAttr(Destination, "DestinationURL", Address);
  FURLs.emplace(Address, Id);
  return Id;
}

bool TIdmlLinkWriter::IsPlaced(const std::string& Key) const {
  const auto Found = FPlaced.find(Key);
  return Found != FPlaced.end() && Found->second;
}

// Writes the destination under the id chosen in the constructor. Labels that are unwanted,
// ambiguous or already placed are passed over, which keeps the id unique in the story.
void TIdmlLinkWriter::PlaceTarget(TXmlNode Run, TXmlNode Node) {
  const std::string Key = GetAttr(Node, "destkey");
  if (Key.empty()) return;
  const auto Target = FTargets.find(Key);
  if (Target == FTargets.end() || Target->second.empty() || IsPlaced(Key)) return;
  const std::string& Id = Target->second;
  std::string Name;
  // For id uOvrantLink5, a layout key K gives "K_TuOvrantLink5", an equation with key eq1 gives
  // "WEZL uOvrantLink5 eq1", and any other label "WEZL uOvrantLink5".
  if (!FLayoutKey.empty())
    Name = FLayoutKey + "_T" + Id;
  else if (GetAttr(Node, "equationtarget") == "1")
    Name = std::string(kLinkNamePrefix) + Id + " " + Key;
  else
    Name = std::string(kLinkNamePrefix) + Id;
  AppendNamed(Run, "HyperlinkTextDestination", Id, Name);
  FPlaced[Key] = true;
}

void TIdmlLinkWriter::QueuePending(const std::string& Key, TXmlNode Source, TXmlNode Link) {
  // A label that is already in place cannot fail later, so only references running ahead of their
  // label are kept for Verify.
  if (Key.empty() || IsPlaced(Key)) return;
  FPending.push_back({Key, Source, Link});
}

TXmlNode TIdmlLinkWriter::TextParent(TXmlNode Run, TXmlNode Node) {
  const std::string RefKey = GetAttr(Node, "refkey");
  const std::string Href = GetAttr(Node, "href");
  std::string Target;
  // An address takes precedence: when Node has both, refkey is not looked at and nothing is
  // queued.
  if (!Href.empty()) {
    Target = UrlDestination(Href);
  } else {
    if (RefKey.empty()) return Run;
    const auto Found = FTargets.find(RefKey);
    if (Found == FTargets.end() || Found->second.empty()) {
      Say(FLog, "WARN | Reference kept as text. No unique destination: " + RefKey);
      return Run;
    }
    Target = Found->second;
  }
  // Reached with an empty target only when UrlDestination refused the address; leaving before
  // NewLinkId uses up no id.
  if (Target.empty()) return Run;

  const std::string Id = NewLinkId();
  const std::string PageRef = GetAttr(Node, "pageref");
  if (!FLayoutKey.empty() && !PageRef.empty()) {
    // The name carries all that is known about the page reference: K_P_3_uOvrantLink9_uOvrantLink2
    // stands for layout key K, pageref 3, its own id and the target id.
    const TXmlNode Destination = AppendNamed(Run, "HyperlinkTextDestination", Id,
                                             FLayoutKey + "_P_" + PageRef + "_" + Id + "_" + Target);
    // The empty node in place of a Hyperlink is how Verify recognises a page reference.
    if (Href.empty()) QueuePending(RefKey, Destination, TXmlNode());
    ++FPageCount;
    return TXmlNode();
  }

  // A link takes two ids, one for the source in the run and one for the Hyperlink in the root
  // document. The Source attribute points back to the first, and the Destination text names the
  // target.
  const TXmlNode Source = AppendNamed(Run, "HyperlinkTextSource", Id, std::string(kLinkNamePrefix) + Id);
  TXmlNode Link = AddDesignElement("Hyperlink", NewLinkId());
  SetAttr(Link, "Source", Id);
  SetAttr(Link, "Visible", "false");
  const TXmlNode Destination = Link.append_child("Properties").append_child("Destination");
  SetAttr(Destination, "type", "object");
  SetText(Destination, Target);
  if (Href.empty()) QueuePending(RefKey, Source, Link);
  ++FProduced;
  Say(FLog, "OK | IDML hyperlink | " + Id + " -> " + Target);
  return Source;
}

void TIdmlLinkWriter::Verify() {
  // An unplaced label is only reported; the links to it are repaired in the loop below.
  for (const auto& [Key, Id] : FTargets)
    if (!Id.empty() && !IsPlaced(Key)) Say(FLog, "WARN | IDML | Не размещена цель «" + Key + "»");

  int64_t Index = 0;
  for (const TPendingTextLink& Pending : FPending) {
    if (Index++ % kCancelCheckInterval == 0) CheckCancel(FLog);
    // Queued links whose label came later in the story are complete and stay untouched.
    if (IsPlaced(Pending.Key)) continue;
    const std::string Text = "не размещена цель ссылки «" + Pending.Key + "»";
    TXmlNode Source = Pending.Source;
    TXmlNode Parent = Source.parent();
    std::string Visible;
    if (Pending.Link) {
      // The link's own text stays where it was; only the link goes.
      while (TXmlNode Child = Source.first_child()) Parent.insert_move_before(Child, Source);
      Pending.Link.parent().remove_child(Pending.Link);
      // TextParent counted the link when it made it, so Count and PageCount fall again for each
      // one taken out.
      --FProduced;
      Visible = " [ERROR " + Text + "]";
    } else {
      --FPageCount;
      Visible = "[ERROR " + Text + "]";
    }
    // The message goes in before Source, behind any text just moved there, so "see 4" is followed
    // by " [ERROR ...]". Source marks the position and can be removed only after this.
    TXmlNode Content = Parent.insert_child_before("Content", Source);
    SetText(Content, Visible);
    Parent.remove_child(Source);
    Say(FLog, "ERROR | IDML | " + Text + " | Ссылка заменена текстом");
  }
  // The queue holds nodes that may have been removed, so it is emptied to keep a second call from
  // touching them.
  FPending.clear();
}
