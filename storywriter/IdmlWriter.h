#pragma once
// The story writer: turns the article document into the content of one
// template story (paragraph and character ranges with their text, footnotes,
// links, tables and graphics), replacing the story's placeholder ranges.
//
// Everything is built in a scratch element of the story document and moved
// into the story at the end with node-preserving moves, so the link writer's
// handles into the written ranges stay valid and a failure leaves the story
// as it was.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;
class TStyleResolver;
class TIdmlLinkWriter;
struct TGraphicMeasures;

// Lengths taken from the article root and written to IDML stay within this.
inline constexpr double kMaxStoryLength = 15552;

// The pass's entry: writes Article into the story of StoryDoc. Styles, Log and
// UsedIds are required (EArgumentException otherwise); Links may be null when
// the pass writes no links. The ids the writer makes are added to UsedIds
// once the story is complete.
void WriteStory(TXmlDocument& StoryDoc, TXmlDocument& Article, TStyleResolver* Styles, const std::string& TexFile,
                TStrings* Log, TStrings* UsedIds, TIdmlLinkWriter* Links);

// Adds to the Graphic part a process colour for every RGB text colour of
// Article (setting the run's texfill) and for each base colour a cell or a
// picture names that the template lacks. True when GraphicDoc changed; false
// without change when its root is not Graphic. UsedIds is required and gets
// the new swatch ids.
bool AddColorSwatches(TXmlDocument& Article, TXmlDocument& GraphicDoc, TStrings* UsedIds, TStrings* Log);

// Raises EConvertError when the story is no plain placeholder. Stateless; also
// called on the UI thread for the story listing.
void CheckTemplateStory(const TXmlDocument& StoryDoc);
// The Story element, the element whose children are replaced (the story or its
// single XMLElement) and whether placeholder ranges exist.
void FindStoryPlaceholder(const TXmlDocument& StoryDoc, TXmlNode& Story, TXmlNode& Region, bool& HasRanges);

// Whether the leading runs of a heading or caption already print Number
// (after an optional label word such as "Figure" or "Глава").
// A short body paragraph that can stand beside a wrapped figure.
bool IsWrapText(TXmlNode Block);
bool TextStartsWithNumber(const std::vector<TXmlNode>& Children, const std::string& Number);

// Numbers as the story gets them: at most 12 decimals, no exponent, no
// trailing zeros, "0" for zero and never "-0".
std::string FormatStoryNumber(double X);
// A whole text as a number (blanks around it and one leading "+" allowed);
// false for anything else, NaN and infinities included.
bool ParseStoryNumber(std::string_view Text, double& Value);

// The element children of Node.
std::vector<TXmlNode> ChildElements(TXmlNode Node);
// CR LF, CR and LF each become U+2028 (IDML's forced line break).
std::string ToLineSeparators(const std::string& Text);
bool IsPositiveFinite(double X);

class TStoryWriter {
 public:
  // One side-panel column (filled by the panel writer).
  struct TPanelInfo {
    int32_t First = 0;
    int32_t Limit = 0;
    double Width = 0;
    std::string Vertical;
  };

  TStoryWriter(TIdmlLinkWriter* Links, TStrings& PendingIds);
  TStoryWriter(const TStoryWriter&) = delete;
  TStoryWriter& operator=(const TStoryWriter&) = delete;

  void Build(TXmlDocument& StoryDoc, TXmlDocument& Article, TStyleResolver* Styles, const std::string& TexFile,
             TStrings* Log, TStrings* UsedIds);

  // Helpers, public for the table, graphic and panel writers and for tests.
  // Binds the writer to an article root without writing (modes and numbers).
  void UseArticle(TXmlNode ArticleRoot);
  // Appends element Name with a new "uLtx" id as Self.
  TXmlNode NewElement(TXmlNode Parent, const std::string& Name);
  std::string NewId();
  std::string FormatNumber(double X) const { return FormatStoryNumber(X); }
  double ArticleNumber(const std::string& Name, double Default) const;
  bool ParseLength(const std::string& Text, double LineWidth, bool AllowZero, double& Points) const;
  TXmlNode NewParagraphRange(TXmlNode Parent, const std::string& Role, const std::string& Align);
  TXmlNode NewCharacterRange(TXmlNode Range, const std::string& Fmt);
  void SetLeading(TXmlNode Range, double Value);
  // Appends a Content child holding Text, without the characters XML forbids.
  TXmlNode AddContent(TXmlNode Parent, const std::string& Text);
  bool Physical() const { return FPhysical; }
  // Whether the id registry held Id when the story was started.
  bool HasId(const std::string& Id) const { return FUsedSet.count(Id) != 0; }

  // Paragraphs, runs and numbering.
  void WriteParagraph(TXmlNode Parent, TXmlNode Block, bool InNote, bool NoteMarker, bool AppendBreak,
                      double LineWidth, const std::string& Align);
  void WriteNote(TXmlNode Parent, TXmlNode Container, bool InNote, double LineWidth, const std::string& Align);
  std::string ResolveNumberPrefix(TXmlNode Range, TXmlNode Block, const std::string& Role,
                                  const std::vector<TXmlNode>& Children);
  void ApplyParagraphGeometry(TXmlNode Range, TXmlNode Block, double LineWidth, const std::string& Role);
  void AddTabStop(TXmlNode Range, const std::string& Alignment, const std::string& Leader, double Position);
  void MeasureBibliographyIndent();

  // The block loop.
  void WriteBlocks(TXmlNode Fragment, const std::vector<TXmlNode>& Blocks, double LineWidth);
  void WriteBlock(TXmlNode Parent, TXmlNode Block, bool AppendBreak, double Width);
  void ApplyPageBreak(TXmlNode Range, TXmlNode Block, bool IsFirst);
  void ApplyBlockSpacing(TXmlNode Prev, TXmlNode Block, TXmlNode PrevRange, TXmlNode Range);

  // Tables (IdmlWriterTables), graphics (IdmlWriterGraphics) and side panels
  // with rotation requests and layout markers (IdmlWriterPanels).
  void WriteTable(TXmlNode Parent, TXmlNode Block, bool AppendBreak, double Width);
  void WriteGraphic(TXmlNode Run, TXmlNode Node, double Avail);
  // True when the block at Index starts a side panel, which is then written
  // into Fragment as one range; FPanelEnd is the index after the panel.
  bool DetectPanel(TXmlNode Fragment, const std::vector<TXmlNode>& Blocks, size_t Index, double LineWidth);
  void RequestRotation(const std::vector<TXmlNode>& Blocks, size_t Index, double LineWidth);
  void WriteLayoutMarkers(TXmlNode Range, TXmlNode Block);
  void FinishRotation(size_t NextIndex);
  void InitPanelCell(TXmlNode Cell, int32_t Column, double RightInset, double LeftInset);
  // Writes the blocks of panel column Record into Cell.
  void WritePanelColumn(TXmlNode Cell, const std::vector<TXmlNode>& Blocks, int32_t Record, double Width);
  // A layout marker for Kind into Run, before Anchor (the run's first content).
  void AddLayoutMarker(TXmlNode Run, TXmlNode Anchor, const std::string& Kind, int32_t Number);

 private:
  void ReadGeometry();
  void WriteNumberPrefix(TXmlNode Range, TXmlNode Block, const std::string& Role, std::string Prefix);
  void WriteChild(TXmlNode Range, TXmlNode Block, TXmlNode Node, size_t Index, bool HasPrefix, bool InNote,
                  bool TocMajor, double LineWidth, const std::string& Role);
  std::string SanitizeText(const std::string& Text);

 public:
  // State shared with the table, graphic and panel writers.
  TIdmlLinkWriter* FLinks = nullptr;
  TStyleResolver* FStyles = nullptr;
  TStrings* FLog = nullptr;
  TStrings* FUsed = nullptr;
  TStrings& FPendingIds;
  TXmlNode FArticle;
  std::string FSourceDir;
  int32_t FSerial = 0;
  bool FInPanel = false;
  bool FPhysical = false;
  bool FGeometry = false;
  bool FPendingFront = false;
  double FBibWidth = 0;
  // The left indent of the last item written at each list level (1-9), for
  // the later paragraphs of that item.
  std::array<double, 10> FItemIndents{};
  int32_t FTurnActive = 0;
  int32_t FTurnLimit = 0;
  int32_t FTurnCount = 0;
  int32_t FTurnEnd = 0;
  std::string FTurnWidths;
  std::string FTurnInsets;
  std::string FTurnKind;
  std::string FTurnStart;
  std::vector<TPanelInfo> FPanels;
  size_t FPanelEnd = 0;
  // What each graphic file of the run measured, by file identity, page and
  // crop: a file placed many times is read once.
  std::shared_ptr<TGraphicMeasures> FMeasures;

 private:
  std::unordered_set<std::string> FUsedSet;  // FUsed as a hash set, built once per Build
  int64_t FDropped = 0;                      // characters XML forbids, dropped from the text
};
