/*
 * Loads an IDML package from a file or from memory, hands out its members as bytes or XML trees,
 * and writes a changed copy. Both constructors end in Open, which builds the sorted name index
 * before the first lookup by name and then keeps the root document in memory. Changes wait in
 * memory until Save merges them with the source archive's entries, so the source reader has to
 * stay open until then. Save writes to a temporary name, reopens that file as a second package to
 * check it, and moves it into place after the checks pass.
 */
#include "idml/IdmlPackage.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackageZip.h"
#include "idml/IdmlStoryHead.h"

namespace {

// Root children that a new styles reference is placed after: what InDesign
// itself writes before the Styles reference.
constexpr std::array<std::string_view, 6> kBeforeStylesReference = {
    "Properties", "Language", "Graphic", "Fonts", "KinsokuTable", "MojikumiTable",
};

// The set is built once, on the first call; its views point at string literals, which live as long
// as the program.
bool StaysBeforeStylesReference(const std::string& LocalName) {
  static const std::unordered_set<std::string_view> Names(kBeforeStylesReference.begin(),
                                                          kBeforeStylesReference.end());
  return Names.count(LocalName) != 0;
}

constexpr int kCancelCheckInterval = 256;

std::vector<uint8_t> AsciiBytes(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Changes the 26 ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale and UTF-8 sequences stay whole.
char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

bool StartsWithIgnoringCase(const std::string& Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if (AsciiUpper(Text[I]) != AsciiUpper(Prefix[I])) return false;
  return true;
}

// Looks at the last four characters, in either case: "a.XML" passes, while an empty src or one
// shorter than ".xml" does not.
bool HasXmlExtension(const std::string& Src) {
  const std::string_view Ext = ".xml";
  if (Src.size() < Ext.size()) return false;
  return StartsWithIgnoringCase(Src.substr(Src.size() - Ext.size()), Ext);
}

// "uOvrantLink" and the upper-cased id of a link name of an earlier run, or
// empty for any other name.
std::string LinkReservation(const std::string& Name) {
  constexpr std::string_view kLinkNamePrefix = "WEZL uOvrantLink";
  constexpr size_t kWezlLength = 5;        // "WEZL "
  constexpr size_t kLinkIdLength = 11;     // "uOvrantLink"
  // The prefix is 5 + 11 = 16 characters long, and its match guarantees that both cuts below stay
  // inside the string.
  if (!StartsWithIgnoringCase(Name, kLinkNamePrefix)) return {};
  std::string Rest = Name.substr(kWezlLength);
  // Example: "wezl uovrantlink12ab text" loses its first 5 characters, is cut at the blank to
  // "uovrantlink12ab", loses 11 more to leave "12ab", and comes back as "uOvrantLink12AB". A name
  // that is just the prefix gives the bare "uOvrantLink".
  const size_t Blank = Rest.find(' ');
  if (Blank != std::string::npos) Rest.resize(Blank);
  Rest.erase(0, kLinkIdLength);
  std::transform(Rest.begin(), Rest.end(), Rest.begin(), AsciiUpper);
  return "uOvrantLink" + Rest;
}

bool IsPackagingChild(TXmlNode Node, const std::string& LocalName) {
  return GetNodeType(Node) == ntElement && GetLocalName(Node) == LocalName &&
         GetNamespaceURI(Node) == kIdmlPackagingNamespace;
}

// Ids of one document: every Self in document order, with a stop check
// before the walk (also in a document without any Self) and at every 256th
// element with Self after the first.
void CollectDocumentIds(const TXmlDocument& Doc, TStrings& Ids, std::unordered_set<std::string>& Seen,
                        TStrings* Log) {
  // Seen mirrors the contents of Ids, and both Self values and link reservations pass through it,
  // so an id found both ways is listed once.
  auto Keep = [&](const std::string& Id) {
    if (!Id.empty() && Seen.insert(Id).second) Ids.Add(Id);
  };
  CheckCancel(Log);
  int64_t Count = 0;
  const TXmlNode Top = Doc.Node();
  TXmlNode Node = Top.first_child();
  // Walks the tree through parent and sibling links instead of recursion, so deep nesting costs no
  // call stack.
  while (Node) {
    if (Node.type() == pugi::node_element) {
      const pugi::xml_attribute Self = Node.attribute("Self");
      if (Self) {
        if (Count > 0 && Count % kCancelCheckInterval == 0) CheckCancel(Log);
        ++Count;
        Keep(Self.value());
        const std::string Local = GetLocalName(Node);
        // The rfind at position 0 is a prefix test, so it takes each local name that begins with
        // "Hyperlink". Link names are looked at on elements that carry a Self.
        if (Local.rfind("Hyperlink", 0) == 0 || Local == "CrossReferenceSource")
          Keep(LinkReservation(GetAttr(Node, "Name")));
      }
      if (Node.first_child()) {
        Node = Node.first_child();
        continue;
      }
    }
    while (Node && Node != Top && !Node.next_sibling()) Node = Node.parent();
    // The climb reaches Top once the last subtree is finished; going on to a sibling from there
    // would leave the document.
    if (!Node || Node == Top) break;
    Node = Node.next_sibling();
  }
}

// The story element of a story part: the root's child Story, else the root.
TXmlNode StoryElement(const TXmlDocument& Doc) {
  const TXmlNode Root = Doc.DocumentElement();
  const TXmlNode Story = FindChild(Root, "Story");
  return IsNode(Story) ? Story : Root;
}

// Never raises: a name that cannot be made absolute (an empty one) stays as it
// is, so that opening it fails with the archive's own file error.
std::filesystem::path ExpandedPath(const std::string& FileName) {
  std::error_code Ec;
  const std::filesystem::path Full = std::filesystem::absolute(std::filesystem::path(FileName), Ec);
  // lexically_normal works on the text alone: it folds "." and ".." but resolves no symbolic
  // links, which is why SameFile tries canonical paths first.
  return (Ec ? std::filesystem::path(FileName) : Full).lexically_normal();
}

// One file under two names: the same canonical path, or the same file by
// device and inode (hard links, bind mounts).
bool SameFile(const std::string& A, const std::string& B) {
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an output
  // file. Each of the two calls sets Ec afresh, so a failure for one name does not affect the
  // other.
  std::error_code Ec;
  std::filesystem::path CanonicalA = std::filesystem::weakly_canonical(A, Ec);
  if (Ec) CanonicalA = ExpandedPath(A);
  std::filesystem::path CanonicalB = std::filesystem::weakly_canonical(B, Ec);
  if (Ec) CanonicalB = ExpandedPath(B);
  if (CanonicalA == CanonicalB) return true;
  // An output file that does not exist cannot be equivalent to the source; whether that shows up
  // as an error or as a plain false, the result is false.
  const bool Equivalent = std::filesystem::equivalent(A, B, Ec);
  return !Ec && Equivalent;
}

}  // namespace

void ReserveLinkName(TStrings& Reserved, const std::string& Name) {
  // The id's rest is already upper-cased here, so names that differ just in the case of that rest
  // reserve one id. The search is linear in Reserved; CollectDocumentIds keeps the same rule with
  // a hash set.
  const std::string Id = LinkReservation(Name);
  if (Id.empty()) return;
  const auto& Lines = Reserved.Lines();
  if (std::find(Lines.begin(), Lines.end(), Id) == Lines.end()) Reserved.Add(Id);
}

// ---------------------------------------------------------------------------
// Opening and reading

TIdmlPackage::TIdmlPackage(const std::string& FileName) {
  // The path is made absolute now because Save compares its target with it later, when the working
  // directory may have changed.
  FSourcePath = ExpandedPath(FileName).string();
  FZip = std::make_unique<TIdmlZipReader>(FSourcePath);
  Open();
}

TIdmlPackage::TIdmlPackage(std::vector<uint8_t> Bytes, const std::string& Name) {
  // Name is kept as given, and it is also what Save compares the output path with.
  FSourcePath = Name;
  FZip = std::make_unique<TIdmlZipReader>(std::move(Bytes), Name);
  Open();
}

void TIdmlPackage::Open() {
  // Two views of the same entries: FEntryNames keeps archive order, which Save follows, and FNames
  // is sorted for the binary search in IndexOf.
  FEntryNames = FZip->Names();
  FNames.reserve(FEntryNames.size());
  for (size_t I = 0; I < FEntryNames.size(); ++I) FNames.emplace_back(FEntryNames[I], static_cast<int64_t>(I));
  std::sort(FNames.begin(), FNames.end());
  // After sorting, equal names are neighbours. They must be refused, since IndexOf can return just
  // one index per name while Save walks through each entry.
  const auto Repeated = std::adjacent_find(FNames.begin(), FNames.end(),
                                           [](const auto& L, const auto& R) { return L.first == R.first; });
  if (Repeated != FNames.end())
    throw EConvertError("The IDML archive holds the entry " + Repeated->first + " more than once.");

  const int64_t Mime = IndexOf(kIdmlMimetypeMember);
  if (Mime < 0) throw EConvertError("The IDML archive has no mimetype entry.");
  const std::string_view Expected = kIdmlMimetype;
  // The size is compared first, so a mimetype entry of the wrong length is refused without being
  // inflated. The bytes must match exactly; even a trailing line break fails.
  if (FZip->Size(Mime) != Expected.size() || FZip->Read(Mime) != AsciiBytes(Expected))
    throw EConvertError("The archive does not identify itself as IDML.");

  // Needs FNames to be complete, because finding and parsing the root document both go through
  // IndexOf.
  FDesignMember = FindRootMember();
  FDesign = Xml(FDesignMember);
  if (GetLocalName(FDesign.DocumentElement()) != "Document")
    throw EConvertError(FDesignMember + " must contain a Document.");
}

// Defined here, where TIdmlZipReader is a complete type; the header just declares it, and
// unique_ptr needs the full type to delete it.
TIdmlPackage::~TIdmlPackage() = default;

// Binary search for an exact, case-sensitive name. The result is the position in the archive, as
// FZip expects it, not the position in FNames; -1 means absent.
int64_t TIdmlPackage::IndexOf(const std::string& Member) const {
  const auto It = std::lower_bound(FNames.begin(), FNames.end(), Member,
                                   [](const auto& Entry, const std::string& Name) { return Entry.first < Name; });
  return (It != FNames.end() && It->first == Member) ? It->second : -1;
}

std::string TIdmlPackage::FindRootMember() {
  // The default name applies only when the container member is absent. A container that names no
  // XML root is an error, not a reason to fall back.
  if (IndexOf(kIdmlContainerMember) < 0) return kIdmlDefaultDesignMember;
  const TXmlDocument Container = Xml(kIdmlContainerMember);
  std::string Result;
  const TXmlNode RootFiles = FindChild(Container.DocumentElement(), "rootfiles");
  if (IsNode(RootFiles) && GetNamespaceURI(RootFiles) == kIdmlContainerNamespace) {
    for (TXmlNode Child = RootFiles.first_child(); Child; Child = Child.next_sibling()) {
      if (GetNodeType(Child) != ntElement || GetLocalName(Child) != "rootfile" ||
          GetNamespaceURI(Child) != kIdmlContainerNamespace)
        continue;
      std::string MediaType = GetAttr(Child, "media-type");
      std::transform(MediaType.begin(), MediaType.end(), MediaType.begin(), AsciiUpper);
      if (MediaType != "TEXT/XML") continue;
      Result = GetAttr(Child, "full-path");
      // The first rootfile of the XML type decides: if its full-path is empty, later ones are not
      // tried and the check below throws.
      break;
    }
  }
  if (Result.empty()) throw EConvertError("No XML root document in META-INF/container.xml.");
  return Result;
}

// A member of zero bytes gives true with empty Data, so callers must tell the two cases apart by
// the return value. A damaged member throws instead of returning false.
bool TIdmlPackage::TryBytes(const std::string& Member, std::vector<uint8_t>& Data) {
  Data.clear();
  const int64_t Index = IndexOf(Member);
  if (Index < 0) return false;
  Data = FZip->Read(Index);
  return true;
}

TXmlDocument TIdmlPackage::Xml(const std::string& Member) {
  const int64_t Index = IndexOf(Member);
  if (Index < 0) throw EConvertError("IDML entry not found: " + Member);
  // The markup is counted while inflating: a small member that inflates to
  // millions of elements is refused before it is whole.
  TXmlMarkupBound Bound(Member);
  return ParseXmlBytes(FZip->Read(Index, [&Bound](std::span<const uint8_t> Piece) { Bound.Add(Piece); }), Member);
}

void TIdmlPackage::Parts(const std::string& LocalName, TStrings& Dest) {
  Dest.Clear();
  std::unordered_set<std::string> Added;
  for (TXmlNode Child = FDesign.DocumentElement().first_child(); Child; Child = Child.next_sibling()) {
    if (!IsPackagingChild(Child, LocalName)) continue;
    const std::string Src = GetAttr(Child, "src");
    if (Src.empty()) throw EConvertError("Missing src on " + LocalName + " in " + FDesignMember + ".");
    // Checked for repeated references too, before the duplicate test, so each src that reaches
    // Dest names an existing entry.
    if (IndexOf(Src) < 0) throw EConvertError("Entry referenced by " + FDesignMember + " is missing: " + Src);
    if (Added.insert(Src).second) Dest.Add(Src);
  }
}

TXmlDocument& TIdmlPackage::Styles() {
  if (FStyles) return *FStyles;
  TStrings References;
  Parts("Styles", References);
  // Parts drops repeats, so two references to the same Styles.xml still count as one. A reference
  // to another path, or several different ones, is refused below.
  if (References.Count() == 1 && References[0] == kIdmlStylesMember) {
    TXmlDocument Doc = Xml(kIdmlStylesMember);
    const TXmlNode Root = Doc.DocumentElement();
    if (GetLocalName(Root) != "Styles" || GetNamespaceURI(Root) != kIdmlPackagingNamespace)
      throw EConvertError("Invalid Styles.xml document element.");
    // Assigned after the checks, so a call that throws leaves FStyles empty and the next call
    // starts again.
    FStyles = std::move(Doc);
  } else if (References.Count() > 0) {
    throw EConvertError("Invalid style resource reference in the root document.");
  } else {
    // With no reference at all, an empty styles root is parsed from text and takes over the
    // Document's DOMVersion when there is one. Save adds the matching member and reference.
    const std::string Text = std::string("<idPkg:Styles xmlns:idPkg=\"") + kIdmlPackagingNamespace + "\"/>";
    TXmlDocument Doc = ParseXmlBytes(AsciiBytes(Text), kIdmlStylesMember);
    const std::string Version = GetAttr(FDesign.DocumentElement(), "DOMVersion");
    if (!Version.empty()) SetAttr(Doc.DocumentElement(), "DOMVersion", Version);
    FStyles = std::move(Doc);
  }
  return *FStyles;
}

void TIdmlPackage::SaveGraphicPart(const std::string& Member, TXmlDocument Value) {
  // The member must already exist, because Save replaces it while walking through the source
  // entries and would never reach a new name.
  if (Member != kIdmlGraphicMember || IndexOf(Member) < 0 || GetLocalName(Value.DocumentElement()) != "Graphic")
    throw EConvertError("Unexpected graphic resource part.");
  FGraphicDoc = std::move(Value);
  // A non-empty name is what tells Save that FGraphicDoc holds a replacement; a second call
  // replaces the first.
  FGraphicMember = Member;
}

void TIdmlPackage::CollectIds(TStrings& Ids, TStrings* Log) {
  // A set beside the list keeps "add unless present" linear in the ids.
  std::unordered_set<std::string> Seen(Ids.Lines().begin(), Ids.Lines().end());
  // The root document is taken as it stands in memory, while the parts below are parsed from the
  // source archive.
  CollectDocumentIds(FDesign, Ids, Seen, Log);
  // A part named by many references is read once, as Parts does.
  std::unordered_set<std::string> Read;
  for (TXmlNode Child = FDesign.DocumentElement().first_child(); Child; Child = Child.next_sibling()) {
    if (GetNodeType(Child) != ntElement || GetNamespaceURI(Child) != kIdmlPackagingNamespace) continue;
    const std::string Src = GetAttr(Child, "src");
    // Unlike Parts, this takes packaging children of every local name. An absent src gives an
    // empty string and is skipped here; an XML src with no entry makes Xml throw.
    if (!HasXmlExtension(Src) || !Read.insert(Src).second) continue;
    const TXmlDocument Part = Xml(Src);
    CollectDocumentIds(Part, Ids, Seen, Log);
  }
}

// ---------------------------------------------------------------------------
// Saving

TXmlDocument TIdmlPackage::DesignWithStyles() {
  // Works on a separate tree, so FDesign does not gain the new reference and a repeated Save
  // starts from the same state.
  TXmlDocument Copy = FDesignChanged ? FDesign.Clone() : Xml(FDesignMember);
  TXmlNode Root = Copy.DocumentElement();
  TXmlNode Before;
  for (TXmlNode Child = Root.first_child(); Child; Child = Child.next_sibling())
    if (GetNodeType(Child) == ntElement && !StaysBeforeStylesReference(GetLocalName(Child))) {
      // Example: with the children Properties, Fonts, Preferences, the search stops at Preferences
      // and the reference goes before it. If no such child exists, the reference is appended at
      // the end.
      Before = Child;
      break;
    }
  // The prefix may be undeclared at the root or bound to another namespace; then the new element
  // declares it itself, as Parts finds references by namespace.
  const bool PrefixBound = LookupNamespaceURI(Root, "idPkg") == kIdmlPackagingNamespace;
  TXmlNode Reference =
      IsNode(Before) ? Root.insert_child_before(pugi::node_element, Before) : Root.append_child(pugi::node_element);
  Reference.set_name("idPkg:Styles");
  if (!PrefixBound) SetAttr(Reference, "xmlns:idPkg", kIdmlPackagingNamespace);
  SetAttr(Reference, "src", kIdmlStylesMember);
  return Copy;
}

void TIdmlPackage::Save(const std::string& FileName, const std::string& StoryMember, const TXmlDocument& StoryDoc,
                        const TXmlDocument& StylesDoc, bool ReplaceExisting, TStrings* Log, bool FinalOutput) {
  if (SameFile(FileName, FSourcePath)) throw EInOutError("The output must differ from the template file.");
  // The story is written in place of its source entry, so a member that does not exist would be
  // dropped silently by the loop below.
  if (IndexOf(StoryMember) < 0) throw EInOutError("Missing destination story: " + StoryMember);
  TStrings StylesReferences;
  Parts("Styles", StylesReferences);
  const bool NewStyles = StylesReferences.Count() == 0;
  // The new styles are added before the loop, and the loop would write the existing entry under
  // the same name a second time.
  if (NewStyles && IndexOf(kIdmlStylesMember) >= 0)
    throw EConvertError("An unreferenced Styles.xml already occupies the style resource path.");

  const std::string Temp = MakeTempName(FileName);
  TTempFileGuard TempGuard(Temp);
  {
    // The inner block ends the writer's life before VerifyWrittenPackage opens the same file.
    TIdmlZipWriter Writer(Temp);
    // The package format wants the mimetype as the first entry and uncompressed, so that the type
    // can be read from the start of the file.
    Writer.AddStored(kIdmlMimetypeMember, AsciiBytes(kIdmlMimetype));
    if (NewStyles) Writer.AddDeflated(kIdmlStylesMember, SerializeXml(StylesDoc));
    for (int64_t I = 0; I < static_cast<int64_t>(FEntryNames.size()); ++I) {
      CheckCancel(Log);
      const std::string& Name = FEntryNames[static_cast<size_t>(I)];
      // The mimetype is already written, and directory entries carry no data.
      if (Name == kIdmlMimetypeMember || Name.empty() || Name.back() == '/') continue;
      // The first matching branch wins. Layout bytes for a member that an earlier branch writes do
      // not reach the file, and the read-back comparison then refuses the save unless the bytes
      // agree.
      if (Name == StoryMember) {
        Writer.AddDeflated(Name, SerializeXml(StoryDoc));
      } else if (!FGraphicMember.empty() && Name == FGraphicMember) {
        Writer.AddDeflated(Name, SerializeXml(FGraphicDoc));
      } else if (Name == kIdmlStylesMember) {
        Writer.AddDeflated(Name, SerializeXml(StylesDoc));
      } else if (Name == FDesignMember && NewStyles) {
        // DesignWithStyles starts from FDesign when it was changed, so this branch also covers a
        // changed design and has to come before the next one.
        Writer.AddDeflated(Name, SerializeXml(DesignWithStyles()));
      } else if (Name == FDesignMember && FDesignChanged) {
        Writer.AddDeflated(Name, SerializeXml(FDesign));
      } else if (FLayoutParts && FLayoutParts->count(Name)) {
        Writer.AddDeflated(Name, FLayoutParts->at(Name));
      } else {
        Writer.AddCopy(Name, *FZip, I);
      }
    }
    // Compression and writing happen inside Close, so the stop check is passed along to be called
    // during that work.
    Writer.Close([Log] { CheckCancel(Log); });
  }
  VerifyWrittenPackage(Temp, StoryMember, StoryDoc, Log);
  if (FinalOutput) {
    CommitAndMoveIntoPlace(Log, Temp, FileName, ReplaceExisting);
  } else {
    CheckCancel(Log);
    MoveIntoPlace(Temp, FileName, ReplaceExisting, Log);
  }
  // Released after the move has succeeded; an exception earlier leaves the temporary file to the
  // guard.
  TempGuard.Release();
}

void TIdmlPackage::VerifyWrittenPackage(const std::string& Temp, const std::string& StoryMember,
                                        const TXmlDocument& StoryDoc, TStrings* Log) {
  // Opening the file again repeats the checks of Open on the output: unique names, mimetype, root
  // document.
  TIdmlPackage Written(Temp);
  TStrings List;
  Written.Parts("Story", List);
  if (std::find(List.Lines().begin(), List.Lines().end(), StoryMember) == List.Lines().end())
    throw EConvertError("Выходной IDML не содержит ссылку на поток " + StoryMember);
  Written.Parts("Styles", List);
  if (List.Count() != 1 || List[0] != kIdmlStylesMember)
    throw EConvertError("Отсутствует ссылка на стили выходного IDML.");
  bool StylesRead = false;
  // Styles throws on a missing or malformed resource; an error of type Exception is turned into
  // the one message below.
  try {
    StylesRead = IsNode(Written.Styles().DocumentElement());
  } catch (const Exception&) {
    StylesRead = false;
  }
  if (!StylesRead) throw EConvertError("Пустой ресурс стилей выходного IDML.");

  if (FLayoutParts) {
    for (const auto& [Member, Bytes] : *FLayoutParts) {
      CheckCancel(Log);
      std::vector<uint8_t> Back;
      // TryBytes fails for a member that was not written, and an empty member is refused even if
      // the expected bytes are empty too.
      if (!Written.TryBytes(Member, Back) || Back.empty() || Back != Bytes)
        throw EConvertError("Geometry resource mismatch on read-back: " + Member);
    }
  }
  // Members copied without inflating were never checked on the way: every
  // entry is inflated once here, its size and CRC checked. The story's own
  // start tags are read on the way, so that its identity is checked without
  // a second tree of the whole story.
  const int64_t StoryIndex = Written.IndexOf(StoryMember);
  TIdmlStoryHead Head;
  for (int64_t I = 0; I < Written.FZip->Count(); ++I) {
    CheckCancel(Log);
    if (I == StoryIndex)
      Written.FZip->Verify(I, [&Head](std::span<const uint8_t> Piece) { Head.Feed(Piece); });
    else
      Written.FZip->Verify(I);
  }

  const std::string ExpectedSelf = GetAttr(StoryElement(StoryDoc), "Self");
  const TXmlDocument WrittenStory = Head.Document(StoryMember);
  const TXmlNode Got = StoryElement(WrittenStory);
  // GetAttr would give equal empty strings if Self were absent on both sides, so an empty expected
  // value is refused on its own.
  if (GetLocalName(Got) != "Story" || ExpectedSelf.empty() || GetAttr(Got, "Self") != ExpectedSelf)
    throw EConvertError("Идентификатор потока изменился при записи IDML.");
}
