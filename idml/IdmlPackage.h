#pragma once
// TIdmlPackage: the one way an IDML package (InDesign's ZIP of XML parts) is
// opened, read and written. A save writes a complete temporary package beside
// the target, reopens and checks it, commits through the run log and only then
// moves it into place.
//
// The folder idml/, unit by unit:
// IDML package read/save/verify (`IdmlPackage`: `TIdmlPackage`, whose save
// checks the written story's identity from its two start tags read while the
// member is inflated (`IdmlStoryHead`), over the bounded ZIP layer
// `IdmlPackageZip` (a file or bytes in memory), which caps entries and sizes
// from the directory, writes entries in order and copies unchanged members
// without re-deflating), style resolver and profile (`IdmlStyles`:
// `TStyleResolver` indexes Styles.xml with hash lookups by Self, name, group
// path and label (a style's group is a link to its parent group; the path text
// is built only when asked for), maps the 31 roles and 15 formats through
// `styles.ini`, hands out inheritance chains that share their tails (a link per
// style, a ring for a cycle, cut at `MaxStyleChainLength`) and keeps them, with
// the export queries' answers per link, across additions that cannot change
// them; free style names are looked up in a set of the Selfs in use, answers
// the exporter's effective-attribute queries in `IdmlStylesExport`, turns the
// article root's LaTeX page and font description into per-role typography
// written onto styles and ranges in `IdmlStylesSource`, and creates the
// labelled styles that unmapped roles and formats need in `IdmlStylesCreate`),
// link writer (`IdmlLinks`: `TIdmlLinkWriter` makes label, URL and
// page-reference destinations and hyperlinks with "uOvrantLink" ids that skip
// the ids in use, queues links made before their target and turns the dangling
// ones into visible error text in `Verify`), frame geometry
// (`IdmlFrameGeometry`: the routines of `TIdmlPackage::ApplySourceGeometry`,
// which fits pages, margins and the target story's frames to the source page
// geometry in memory, refuses anything unusual with a one-line reason, and
// hands only a complete fit to `Save` as replaced members; numbers through
// from_chars/to_chars), EPS/PDF measurement (`IdmlGraphicProbe`: DSC bounding
// boxes; a strict, budgeted reader of PDF structure only — xref tables and
// streams, object streams, Flate, page tree — split into
// `IdmlGraphicProbePdf*.cpp`; raster headers in `IdmlGraphicProbeImage`:
// `ProbeImage` reads PNG/JPEG/GIF/TIFF through libpng, libjpeg, giflib, libtiff
// and libexif and BMP by hand over a random-access byte source, decoding
// nothing, with its own PNG chunk and JPEG marker scans for the resolution).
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
