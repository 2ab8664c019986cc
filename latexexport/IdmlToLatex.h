#pragma once
// IDML -> LaTeX: an opened package becomes one UTF-8 .tex file for XeLaTeX
// (and, for its graphics, an Images folder beside it).
//
// ExportIdmlToLatex checks the target, lets a TExporter build the whole text
// in memory, writes it to a temporary file beside the target and moves that
// into place without ever replacing a file; on any failure the temporary file
// and every asset the export made are removed again.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantXml.h"
#include "latexexport/IdmlGraphicLayout.h"
#include "platform/FileOps.h"

class TStrings;
class TIdmlPackage;

namespace latexexport {
// Folder path -> lower-cased entry name -> entry name (empty when two
// entries are equal ignoring case).
using TFolderListings = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
}  // namespace latexexport
class TStyleResolver;
class TOvrantMath;

// Character appearance beyond the format letters; empty fields are unset.
struct TTextAppearance {
  std::string Fill;
  std::string Tint;
  std::string Strike;
  std::string Caps;
  std::string Family;
};

// A colour swatch as channels 0-1: Count 3 is RGB, 4 is CMYK, 0 unusable.
struct TProcessInk {
  int32_t Count = 0;
  double Channels[4] = {0, 0, 0, 0};
};

// One position of a table's rebuilt grid.
struct TCellSlot {
  TXmlNode Node;            // the cell anchored here, or none
  int32_t ColSpan = 0;      // 0 where no cell is anchored
  int32_t RowSpan = 0;
  bool Covered = false;     // some cell occupies this position
  int32_t DelaySpan = 0;    // column span written here for a filled row span
  std::string DelayedText;  // written here instead of an empty cell
};

// The packages and fallback definitions that decoded equations need.
class TExportMathPreamble {
 public:
  void Include(const std::string& Latex);
  // Empty when nothing was included; else the preamble lines, each ended by CR LF.
  std::string Build(TStrings* Log) const;

 private:
  std::vector<std::string> FPackages;
  std::vector<std::string> FFallbacks;
  bool FAny = false;
  bool FEnclose = false;
};

// The state of one export. Created by ExportIdmlToLatex, DocumentText called
// once, freed whatever happens.
class TExporter {
 public:
  // The deepest nesting of page objects, stories, paragraphs and inline
  // elements that is written out; deeper content gets a placeholder.
  static constexpr int32_t kMaxNesting = 256;

  TExporter(TIdmlPackage& APkg, TStyleResolver& AStyles, const std::string& AOutDir, TStrings* ALog);
  ~TExporter();
  TExporter(const TExporter&) = delete;
  TExporter& operator=(const TExporter&) = delete;

  // The complete LaTeX document.
  std::string DocumentText();
  // Removes every asset file this export made, and the asset folder when the
  // export created it.
  void RollbackAssets();

  // Driver.
  void Note(const std::string& Text);
  bool CheckPartialCut();
  std::string StoryText(const std::string& StoryId);
  // The story part Member, parsed on first use and kept to the end of the
  // export (the index, the reading order and the walk all read it).
  const TXmlDocument& StoryDocument(const std::string& Member);
  std::string PageObjectText(TXmlNode Node);
  void MarkMasterStories(const TXmlDocument& Doc);
  // Adds every story that Root's elements place (ParentStory) to Visited and
  // goes on through the parts of the stories new to it; OnNew sees each one.
  void CollectStories(TXmlNode Root, std::unordered_set<std::string>& Visited,
                      const std::function<void(const std::string&)>& OnNew);

  // Inline content and links.
  std::string ContentText(TXmlNode Node);
  void IndexDestinations(TXmlNode Root);
  void AddTarget(TXmlNode Node, const std::string& Value);
  void IndexHyperlinks();

  // Paragraphs and lists.
  std::string ListEnvironment(TXmlNode Range);
  // The level of the open list whose current item a paragraph outside the
  // lists continues (its own NumberingLevel, at most Depth), or 0.
  int32_t ItemContinuation(TXmlNode Range, int32_t Depth);
  std::string ParagraphsText(TXmlNode Container, bool TopLevel);
  std::string ParagraphText(TXmlNode Range, const std::string& ListKind, int32_t& ItemCount, int32_t ParagraphNo);

  // Appearance.
  void ReportOnce(const std::string& Message);
  void ReadAppearance(TXmlNode Range);
  std::string AppearanceText(const std::string& Text);
  std::string ColorCommand(const std::string& Swatch, const std::string& Tint, bool ForCell, bool& White,
                           bool AsDeclaration);
  std::string TextColor();
  void IndexSwatches();
  void CellAttributes(const TCellSlot& Slot, std::string& Fill, std::string& Text, std::string& Align);

  // Tables and graphics.
  std::string TableText(TXmlNode Table);
  std::string GraphicText(TXmlNode Graphic);
  void IndexLinks(TXmlNode PartRoot);
  // Copies Bytes into the asset folder under a new name; the name relative
  // to the .tex folder ("Images/img-00001.png").
  // The same bytes under the same extension are saved once and keep their
  // first name. The asset folder is opened once, inside OutDir and never
  // through a link (a link there is refused before anything is written).
  std::string SaveAsset(std::span<const uint8_t> Bytes, const std::string& Ext);
  // The asset name of a PNG preview of Bytes, empty when none can be drawn
  // (or the export's preview time is used up).
  std::string PreviewAsset(const std::vector<uint8_t>& Bytes, const std::string& Ext);

  // Page analysis.
  void ReadDesignmap();
  bool IsHiddenCondition(TXmlNode Range);
  bool IsExcludedFrame(TXmlNode Item);
  void SuppressStory(TXmlNode Node);
  void PlanSpread(TXmlNode Node);
  // Describes a planned story paragraph by paragraph for the plan.
  void ClassifyStory(TFlowStory& Flow, TXmlNode StoryElement);
  void ResolveReadingOrder();
  std::string PlacedItemText(TLayoutItem* Item);
  // The pending items that belong before the paragraph after (RangeNo,
  // PartNo): PartNo < 0 means any part of that range, RangeNo < 0 no bound.
  std::string DrainPending(int32_t RangeNo, int32_t PartNo);

  // Fields.
  TIdmlPackage& Pkg;
  TStyleResolver& Styles;
  TStrings* Log;
  TOvrantMath* Engine = nullptr;
  std::unique_ptr<TReadingPlan> Plan;
  TFlowStory* ActiveFlow = nullptr;
  std::string PageSetup;
  std::unique_ptr<TExportMathPreamble> MathPreamble;
  bool OwnAssetDirectory = false;
  std::unordered_map<std::string, std::string> StoryParts;
  // The parsed story parts by member. The map's elements never move, so the
  // walk may hold a story's document while a nested story is parsed.
  std::unordered_map<std::string, TXmlDocument> StoryDocs;
  std::unordered_map<std::string, std::string> Targets;
  std::unordered_map<std::string, std::string> QualifiedTargets;
  std::unordered_map<std::string, std::string> Hrefs;
  std::unordered_map<std::string, std::string> GraphicNames;
  std::unordered_set<std::string> Seen;
  std::unordered_set<std::string> Masters;
  std::unordered_set<std::string> Skipped;
  std::unordered_set<std::string> AnchoredStories;
  std::unordered_set<std::string> HiddenLayers;
  std::unordered_map<std::string, bool> HiddenConditions;
  std::unordered_map<std::string, bool> ArticleRefs;
  std::unordered_set<std::string> RenderedItems;
  std::unordered_set<std::string> InternalLinks;
  std::unordered_set<std::string> EmittedTargets;
  std::unordered_map<std::string, TXmlNode> ArticleNodes;
  std::vector<std::string> ArticleOrder;
  std::unordered_map<std::string, int64_t> ListCounters;
  bool NeedsChapters = false;
  bool RepeatedTableSection = false;
  bool NumberedHeading = false;
  std::vector<std::string> StoryOrder;
  std::vector<std::string> MadeFiles;
  std::string OutDir;
  std::string AssetName;
  int32_t ImageNumber = 0;
  int32_t FootnoteDepth = 0;
  int32_t TableDepth = 0;
  int32_t StoryDepth = 0;
  int32_t EquationsDecoded = 0;
  int32_t EquationsForReview = 0;
  int32_t EquationsFailed = 0;
  bool PartialCut = false;
  std::unordered_map<std::string, TProcessInk> Inks;
  std::unordered_set<std::string> ReportedAppearance;
  TTextAppearance Appearance;
  bool NeedsColor = false;
  bool NeedsStrike = false;
  bool LoadedSwatches = false;
  bool NeedsCellColor = false;
  bool NeedsCellPadding = false;
  bool OnColoredCell = false;
  std::string ActiveFormat;
  std::string ActivePosition;
  bool PreserveSpaces = false;
  bool HasPrintableContent = false;
  bool PendingFootnoteTab = false;

  // Spread documents, parsed once and kept until the end: the reading plan
  // and ArticleNodes hold node handles into them.
  std::vector<TXmlDocument> SpreadDocs;
  std::vector<std::string> SpreadMembers;
  // The output folder and the asset folder in it, by descriptor, and the
  // names of the files made there.
  platform::FolderHandle OutFolder;
  platform::FolderHandle AssetFolder;
  std::vector<std::string> MadeNames;
  // Budgets of one export: bytes of assets written and time spent drawing
  // previews. Far above what real documents need; fields so tests can lower them.
  static constexpr uint64_t kMaxAssetBytes = 8ull << 30;
  static constexpr uint64_t kMaxPreviewMs = 120000;
  uint64_t AssetBudget = kMaxAssetBytes;
  uint64_t AssetBytes = 0;
  uint64_t PreviewBudgetMs = kMaxPreviewMs;
  uint64_t PreviewSpentMs = 0;
  // Bounds of the generated text of one export: its bytes and the grid
  // positions of all its tables. Past either, the rest is left out behind one
  // kOutputTooLarge placeholder and one ERROR line.
  static constexpr uint64_t kMaxTextBytes = 128ull << 20;
  static constexpr uint64_t kMaxExportPositions = 2000000;
  uint64_t TextBudget = kMaxTextBytes;
  uint64_t TextBytes = 0;
  uint64_t PositionBudget = kMaxExportPositions;
  uint64_t GridPositions = 0;
  bool OutputFull = false;
  // Count generated bytes or grid positions; false (the ERROR line written
  // once) when a bound is passed.
  bool ChargeText(uint64_t Bytes);
  bool ChargePositions(uint64_t Positions);
  bool ChargeBound(uint64_t& Used, uint64_t Bound, uint64_t Amount, const std::string& What);
  // The placeholder for the first piece left out, then nothing.
  std::string OutputCutText();
  bool WroteOutputCut = false;
  uint64_t InlineSteps = 0;

  // Assets written, by extension, size and hash of their bytes (names to
  // compare with), previews by the original's asset name, decoded equations
  // by name and bytes, and the folders listed for case-insensitive matches.
  static constexpr size_t kMaxCachedEquationBytes = 1 << 20;
  struct TDecodedEquation {
    bool Decoded = false;
    std::string Latex;
    bool NeedsReview = false;
  };
  std::unordered_map<std::string, std::vector<std::string>> SavedAssets;
  std::unordered_map<std::string, std::string> Previews;
  std::unordered_map<std::string, TDecodedEquation> DecodedEquations;
  latexexport::TFolderListings FolderListings;

  // The package member whose XML is being written (for messages).
  std::string CurrentMember;
  // Destinations indexed so far; each gets a number of its own.
  int64_t DestinationCount = 0;

 private:
  friend class TNestingGuard;
  // Raises the nesting level for one step of the walk; false (with the
  // message logged once per member) when the walk is too deep already.
  bool EnterNesting();
  void PlanSpreadAt(TXmlNode Node, int32_t Depth, bool InMemberGroup);
  int32_t FNesting = 0;
  std::unordered_set<std::string> FNotes;
};

// One step deeper into the walk for the life of the object; Entered() is false
// when the limit was reached (the caller then writes kNestedTooDeeply).
class TNestingGuard {
 public:
  explicit TNestingGuard(TExporter& Exporter) : FExporter(Exporter), FEntered(Exporter.EnterNesting()) {}
  ~TNestingGuard() {
    if (FEntered) --FExporter.FNesting;
  }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
  bool Entered() const { return FEntered; }

 private:
  TExporter& FExporter;
  bool FEntered;
};

// Writes the LaTeX file for Package. Raises on failure; the final name (which
// may carry "_partial") is then GetOutputPath of the log.
void ExportIdmlToLatex(TIdmlPackage& Package, TStyleResolver& Styles, const std::string& OutputFile,
                       TOvrantMath& Engine, TStrings* Log);

namespace latexexport {

// The paragraph break inside inline text, resolved where a paragraph ends.
inline constexpr char kParagraphMark = '\x01';
inline constexpr const char* kCrLf = "\r\n";
// What stands for content beyond the nesting limit.
inline constexpr const char* kNestedTooDeeply = "\\textit{[content nested too deeply]}";
// What stands for content past the export's output bounds.
inline constexpr const char* kOutputTooLarge = "\\textit{[content beyond the export's size limit]}";
// No line of the document is longer than this (XeLaTeX reads lines into a
// fixed buffer); longer ones are cut where TeX reads the same tokens.
inline constexpr size_t kMaxLineBytes = 4096;
std::string WrapLongLines(std::string Text);

// Creates FileName exclusively and writes Bytes: false (and nothing else) when
// the name is taken; other failures raise EOSError, a partly written file
// being removed.
bool WriteNewFile(const std::string& FileName, std::span<const uint8_t> Bytes);

bool HasPrintableText(std::string_view Text);
std::string RemapSymbolFont(std::string_view Text, std::string_view FontFamily);
std::string EscapeLatex(std::string_view Text, bool PreserveSpaces);
std::string EscapeLatexUrl(std::string_view Url);
std::string WrapRangeFormat(const std::string& Text, std::string_view Letters);
std::string DropTrailingMark(std::string Text);
std::string ResolveParagraphMarks(std::string Text);
bool IsOneOf(std::string_view Text, std::initializer_list<std::string_view> Literals);
std::string ShortTitle(const std::string& Text);
// A display formula part followed only by its number in parentheses, with the
// number moved into the formula as its \tag; other parts unchanged.
std::string TagDisplayNumber(const std::string& Part);

// The story element of a story part, or no node.
TXmlNode FindStoryElement(const TXmlDocument& StoryDoc);
// The first placed graphic of a frame, or no node.
TXmlNode FirstGraphic(TXmlNode Frame);
// Integer attribute text; nothing for empty, malformed or out-of-range text.
bool ParseWholeInt(std::string_view Text, int64_t& Value);

// Puts a variable back to the value it had when the object was made.
template <typename T>
class TRestore {
 public:
  explicit TRestore(T& Variable) : FVariable(Variable), FSaved(Variable) {}
  ~TRestore() { FVariable = std::move(FSaved); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FVariable;
  T FSaved;
};

// Visits Root and every element below it in document order, without
// recursion (package XML may nest to any depth).
template <typename TVisit>
void ForEachElement(TXmlNode Root, TVisit&& Visit) {
  TXmlNode Node = Root;
  while (Node) {
    if (Node.type() == pugi::node_element) Visit(Node);
    if (TXmlNode Child = Node.first_child()) {
      Node = Child;
      continue;
    }
    while (Node && Node != Root && !Node.next_sibling()) Node = Node.parent();
    if (!Node || Node == Root) break;
    Node = Node.next_sibling();
  }
}

// Appearance and tables.
// Invariant full-consumption float of at most 64 characters; false for NaN
// and infinities.
bool ParseNumber(std::string_view Text, double& Value);
// A swatch element's process colour; Count 0 when it cannot be used.
void ReadProcessInk(TXmlNode ColorNode, TProcessInk& Ink);
// Value with at most Decimals places, trailing zeros dropped ("0.######").
std::string FormatDecimal(double Value, int Decimals);
std::string FormatBp(double Value);
bool ParseCellName(TXmlNode Cell, int64_t& Col, int64_t& Row);

// Graphics.
bool IsEquationFileName(std::string_view FileName);
// Whether decoded equation LaTeX may be inserted as it is.
bool IsSafeMathText(const std::string& Latex);
std::string StripEquationQuery(const std::string& Uri);
// A link URI as a local path with "\" separators; EConvertError for
// percent escapes that are no UTF-8.
std::string UriToPath(const std::string& Uri);
bool IsPlainSegment(std::string_view Name);
// The up to eight trailing folder paths of Path, nearest first.
int32_t TrailingFolders(const std::string& Path, std::string (&Folders)[8]);
std::string SafeExt(std::string_view FileName);
// A PNG drawing of a GIF, BMP, TIFF, WMF or EMF; false and no bytes when the
// picture cannot be drawn within the size limits.
// A metafile is drawn in a child for at most TimeLimitMs; Check runs every
// tenth of a second meanwhile (it may raise, which ends the child).
inline constexpr uint32_t kMetafilePreviewMs = 20000;
bool MakePngPreview(std::span<const uint8_t> Bytes, const std::string& Ext, std::vector<uint8_t>& Png,
                    const std::function<void()>& Check = nullptr, uint32_t TimeLimitMs = kMetafilePreviewMs);

}  // namespace latexexport
