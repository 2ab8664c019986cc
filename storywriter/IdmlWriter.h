#pragma once
// The story writer: turns the article document into the content of one
// template story (paragraph and character ranges with their text, footnotes,
// links, tables and graphics), replacing the story's placeholder ranges.
//
// Everything is built in a scratch element of the story document and moved
// into the story at the end with node-preserving moves, so the link writer's
// handles into the written ranges stay valid and a failure leaves the story
// as it was.
//
// The folder storywriter/, unit by unit:
// article document → template story, equation/image/TikZ resources with
// rollback. `IdmlWriter`: `CheckTemplateStory` and `WriteStory`
// (`TStoryWriter`: placeholder checks, ids, numbers, lengths, source geometry
// and the block loop in `IdmlWriter.cpp`; paragraphs, runs, numbering (list
// levels, the later paragraphs of an item aligned with it and marked with its
// level, and restarts of numbered lists that InDesign would continue),
// footnotes in `IdmlWriterParagraphs`; tables in `IdmlWriterTables` (cells,
// spans, rules, colours, insets; one `storytables::TTableWriter` state per
// table, nested tables included) with the column tracks in
// `IdmlWriterTableWidths` (measured with the project's fonts in source
// typography mode, LaTeX widths and em estimates otherwise); graphics and
// panels in `IdmlWriterGraphics`/`Panels` (each graphic file measured once per
// story by identity, page and crop); `AddColorSwatches` adds the RGB and
// base-colour swatches to the Graphic part in `IdmlWriterSwatches`), built in a
// scratch element of the story and moved in at the end. `OvrantAssets`: the
// resource stage `TOvrantAssets` (equations rendered through a one-method
// `TEquationRenderer`, the math engine's adapter by default, into "Eqn00001"…
// by no-replace moves (each file synced once by its writer, each folder once
// after the stage's last move); both resource folders real folders of the
// output folder, opened by descriptor (a link is refused before anything is
// written); pictures probed by content before anything is copied (what is no
// picture of its kind stays uncopied for the writer to refuse), copied once
// each by file identity from the descriptor that was checked to be a regular
// file, within a bound per copy and per run, into the first free name; the
// equation names counted before any formula is rendered; every created file and
// the folders it made itself removed again unless committed, also when its
// constructor fails); the file names it builds come from
// `foundation/OvrantFileNames.h`. `OvrantIndexes`: `BuildIndexes` replaces
// contents, index and glossary placeholders from current
// `.toc`/`.lof`/`.lot`/`.ind`/`.gls`/`.acr` files (UTC stamps against
// `latestsource`), else from the headings and captions or the `\index` terms
// (ICU-sorted level by level), each list built once per run and shared by its
// placeholders, the entries of a run bounded, and marks offline page fields.
// `OvrantTikz`: `TOvrantTikz` renders each `diagram` with the user's xelatex
// (found in absolute PATH entries, run by argument vector in the project folder
// with `openout_any=p`, its process group ended on every path) into a private
// work folder removed with the object (what a job wrote goes as soon as it
// ends, its PDF once the resource stage copied it), all pictures of a pass
// within one deadline and each file the child writes within a size limit; the
// log checks decide whether the PDF is placed. `IdmlWriterPanels`: side panels
// as a borderless one-row table (up to six columns, wraps beside a short
// paragraph), rotation requests for sideways and landscape groups on pages of
// their own (`texturns`, `texturninsets`) and the layout markers recomposition
// reads, all only with source geometry and a layout key.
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
