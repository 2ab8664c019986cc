#pragma once
// TIdmlPackage: the one way an IDML package (InDesign's ZIP of XML parts) is
// opened, read and written. A save writes a complete temporary package beside
// the target, reopens and checks it, commits through the run log and only then
// moves it into place.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;
class TIdmlZipReader;

// The format's fixed names.
inline constexpr const char* kIdmlMimetypeMember = "mimetype";
inline constexpr const char* kIdmlMimetype = "application/vnd.adobe.indesign-idml-package";
inline constexpr const char* kIdmlContainerMember = "META-INF/container.xml";
inline constexpr const char* kIdmlContainerNamespace = "urn:oasis:names:tc:opendocument:xmlns:container";
inline constexpr const char* kIdmlDefaultDesignMember = "designmap.xml";
inline constexpr const char* kIdmlPackagingNamespace = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging";
inline constexpr const char* kIdmlStylesMember = "Resources/Styles.xml";
inline constexpr const char* kIdmlGraphicMember = "Resources/Graphic.xml";

// Members whose new bytes a geometry fitting produced, by member name.
using TIdmlLayoutParts = std::map<std::string, std::vector<uint8_t>>;

class TIdmlPackage {
 public:
  // Opens and checks the package: its mimetype, the root document named by
  // META-INF/container.xml (or designmap.xml) and its Document element.
  explicit TIdmlPackage(const std::string& FileName);
  // The same checks for a package held in memory; Name stands for its path.
  TIdmlPackage(std::vector<uint8_t> Bytes, const std::string& Name);
  ~TIdmlPackage();
  TIdmlPackage(const TIdmlPackage&) = delete;
  TIdmlPackage& operator=(const TIdmlPackage&) = delete;

  // True and the member's decompressed bytes when it exists, else false and empty Data.
  bool TryBytes(const std::string& Member, std::vector<uint8_t>& Data);
  // A new document of the member that the caller owns; each call parses anew.
  TXmlDocument Xml(const std::string& Member);
  // The styles document, owned by the package: parsed (or made new, for a
  // template without styles) on the first call; later calls return the same
  // document with whatever the caller changed in it.
  TXmlDocument& Styles();
  // Clears Dest, then adds the src of every child of the root element with
  // this local name in the packaging namespace, in document order, once each.
  void Parts(const std::string& LocalName, TStrings& Dest);
  // Keeps a changed Graphic part for Save.
  void SaveGraphicPart(const std::string& Member, TXmlDocument Value);
  // Fits pages, margins and the target story's frames to the page geometry
  // that the LaTeX reader put on the article's root element (Article: that
  // element or any node of its document). ExpectedFrames is the number of
  // the story's text frames found in the template. Only a complete success
  // replaces layout members (LayoutParts) and returns true with the widths;
  // a refusal logs one WARN line and leaves the template's geometry as it is.
  // Implemented in IdmlFrameGeometry.cpp.
  bool ApplySourceGeometry(const std::string& StoryId, TXmlNode Article, int32_t ExpectedFrames, TStrings* Log,
                           double& ColumnWidth, double& TextWidth);
  // Adds every Self in use to Ids and reserves the names of existing links.
  void CollectIds(TStrings& Ids, TStrings* Log);
  // Writes, verifies, commits and moves the package.
  void Save(const std::string& FileName, const std::string& StoryMember, const TXmlDocument& StoryDoc,
            const TXmlDocument& StylesDoc, bool ReplaceExisting, TStrings* Log, bool FinalOutput);

  bool DesignChanged() const { return FDesignChanged; }
  void SetDesignChanged(bool Value) { FDesignChanged = Value; }
  TXmlDocument& Design() { return FDesign; }
  const std::string& SourcePath() const { return FSourcePath; }
  const std::string& DesignMember() const { return FDesignMember; }
  const std::vector<std::string>& EntryNames() const { return FEntryNames; }
  bool HasMember(const std::string& Member) const { return IndexOf(Member) >= 0; }

  // The replaced layout members of the last geometry fitting (none before one);
  // each fitting replaces the whole set, and Save writes and verifies them.
  const std::optional<TIdmlLayoutParts>& LayoutParts() const { return FLayoutParts; }
  void SetLayoutParts(std::optional<TIdmlLayoutParts> Value) { FLayoutParts = std::move(Value); }

 private:
  void Open();
  int64_t IndexOf(const std::string& Member) const;
  std::string FindRootMember();
  TXmlDocument DesignWithStyles();
  void VerifyWrittenPackage(const std::string& Temp, const std::string& StoryMember, const TXmlDocument& StoryDoc,
                            TStrings* Log);

  std::unique_ptr<TIdmlZipReader> FZip;
  std::string FSourcePath;
  std::string FDesignMember;
  TXmlDocument FDesign;
  bool FDesignChanged = false;
  std::optional<TIdmlLayoutParts> FLayoutParts;
  TXmlDocument FGraphicDoc;
  std::string FGraphicMember;
  std::vector<std::pair<std::string, int64_t>> FNames;  // sorted by name, with the archive index
  std::vector<std::string> FEntryNames;
  std::optional<TXmlDocument> FStyles;
};

// Keeps the id of a link that an earlier run wrote ("WEZL uOvrantLink…") out
// of the ids that new links may take: adds "uOvrantLink" and the id's
// upper-cased rest to Reserved unless it is there already.
void ReserveLinkName(TStrings& Reserved, const std::string& Name);
