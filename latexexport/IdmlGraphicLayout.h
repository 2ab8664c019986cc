#pragma once
// The page model of the IDML -> LaTeX export: where graphics, tables and
// stray text frames belong in the running text.
//
// The exporter feeds the plan spread by spread (StartSpread, then Add for
// each frame), describes each planned story paragraph by paragraph, and calls
// Resolve, which pairs captions with their figures and tables and anchors
// floating items after a paragraph of a host story. While writing, TakePair
// and Deferred say whether an item is written elsewhere. Coordinates are
// points in spread space (y grows downward).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;

struct TBounds {
  double L = 0;
  double T = 0;
  double R = 0;
  double B = 0;
};

class TLayoutItem;
class TFlowStory;

class TLayoutPage {
 public:
  int32_t Number = 0;  // 1-based over the document
  std::string LabelText;
  TBounds Box;
  std::vector<TLayoutItem*> Items;  // in the order added; not owned
  // A frame of a story that flows across this page without a frame on it.
  TLayoutItem* GapFrame = nullptr;
  bool AmbiguousGap = false;
};

class TLayoutItem {
 public:
  TLayoutPage* Page = nullptr;  // page of largest overlap
  TBounds Box;
  std::string Id;
  std::string Previous;
  std::string Following;
  std::string GroupId;
  TXmlNode Graphic;  // the frame element of a graphic frame
  TFlowStory* Flow = nullptr;  // null for a graphic frame
  TLayoutItem* Mate = nullptr;
  TLayoutItem* Candidate = nullptr;
  double Cost = 0;
  int32_t Columns = 1;
  int32_t Order = 0;
  int32_t AfterPara = 0;
  double Area = 0;
  double StartAt = 0;
  double Target = 0;
  bool CaptionFirst = false;
  bool Claimed = false;
  bool Outside = false;
  bool ByReference = false;
};

class TFlowParagraph {
 public:
  int32_t RangeNo = 0;
  int32_t PartNo = 0;
  std::string Text;  // normalised
  double Weight = 0;
  double EndAt = 0;
  bool CanBreak = false;
  bool IsHeading = false;
  bool RepeatedStart = false;
};

class TFlowStory {
 public:
  explicit TFlowStory(std::string StoryId) : Id(std::move(StoryId)) {}

  std::string Id;
  std::vector<TLayoutItem*> Frames;   // in the order added
  std::vector<TLayoutItem*> Pending;  // guests in writing order
  std::vector<TFlowParagraph> Paragraphs;
  int32_t CaptionKind = 0;  // 0 none, 1 figure, 2 table
  int32_t CaptionNo = 0;
  int32_t Cursor = 0;  // pending items already written
  bool IsTable = false;
  bool IsFurniture = false;
  bool ProtectedStory = false;
  bool ChainOK = false;
  double Area = 0;
  double Total = 0;
  // For each paragraph K, the last paragraph at or before K that can take a
  // break (-1 for none) and the first at or after K (the count for none; one
  // more entry, for K = the count). Filled by Measure.
  std::vector<int32_t> LastBreak;
  std::vector<int32_t> NextBreak;

  // The story lies wholly on the pasteboard as one sound chain.
  bool EntirelyOutside() const;
  // Orders the chain, sums frame areas and paragraph weights; ChainOK says
  // whether the story can take part in pairing and anchoring.
  void Measure();
};

class TReadingPlan {
 public:
  // A page with more planned items than this keeps its page order.
  static constexpr size_t kMaxPageItems = 2000;
  // A spread with more pages than this (InDesign makes at most ten) is no
  // layout to plan: its frames keep their page order.
  static constexpr size_t kMaxSpreadPages = 100;

  explicit TReadingPlan(TStrings* ALog) : Log(ALog) {}
  TReadingPlan(const TReadingPlan&) = delete;
  TReadingPlan& operator=(const TReadingPlan&) = delete;

  void StartSpread(TXmlNode Spread);
  void Add(TXmlNode N, bool IsText);
  void Resolve();
  // Geometry lines for the preamble, each ended by CR LF; empty for none.
  std::string PageSetup();
  // True and the item that carries the pair (the graphic or table frame) when
  // Id belongs to a pair not yet written; both frames become claimed.
  bool TakePair(const std::string& Id, TLayoutItem*& Item);
  // True when Id is written elsewhere (anchored, or with its pair).
  bool Deferred(const std::string& Id) const;
  // The planned story of this id, or null.
  TFlowStory* Story(const std::string& Id);
  TLayoutItem* Item(const std::string& Id);

  void PairCaptions(TLayoutPage& Page);
  void Anchor(TLayoutItem& Item);

  TStrings* Log;
  std::vector<std::unique_ptr<TLayoutPage>> Pages;
  size_t FirstPage = 0;
  bool CompletePages = false;
  bool HavePaper = false;
  bool MixedPaper = false;
  double PaperWidth = 0;
  double PaperHeight = 0;
  TBounds Margins;  // left, top, right, bottom margins
  std::vector<std::unique_ptr<TLayoutItem>> Items;
  std::unordered_map<std::string, TLayoutItem*> ById;
  // Planned stories in the order they were first met, and by id.
  std::vector<std::unique_ptr<TFlowStory>> Flows;
  std::unordered_map<std::string, TFlowStory*> FlowsById;

 private:
  void CheckPaper(TXmlNode PageNode, const TBounds& Box);
  int32_t Boundary(TFlowStory& S, TLayoutItem& Item, TLayoutItem& H);
  void Enqueue(TFlowStory& S, TLayoutItem& Item);
  void CountComparison();
  uint32_t FComparisons = 0;
};

namespace latexexport {

// A trimmed invariant number (exponent forms included), finite and at most
// 100,000,000 in magnitude; the whole text must be the number.
bool ParseIdmlNumber(std::string_view Text, double& Value);
// Exactly High + 1 such numbers separated by blanks.
bool ParseNumberList(std::string_view Text, std::vector<double>& Values, size_t High);
// The six numbers a b c d tx ty of ItemTransform (identity when missing).
bool ReadItemTransform(TXmlNode Node, double (&M)[6]);
// A frame's transform composed with those of up to 32 enclosing groups; false
// when one is unreadable or a component passes 100,000,000.
bool ReadPageTransform(TXmlNode Frame, double (&M)[6]);
// The page-space bounding box of a frame through its own and up to 32
// enclosing group transforms.
bool FrameBounds(TXmlNode Frame, TBounds& Box);
// Blanks for the layout's white space, A-Z and the Cyrillic capitals in lower
// case, trimmed.
std::string NormalizeLayoutText(std::string_view Text);
double OverlapLength(double A1, double A2, double B1, double B2);
// Six decimals, never "-0.000000".
std::string FixedText(double Value);
std::string BpText(double Value);

// The caption kind (0, 1 figure, 2 table) and number of a caption's text.
int32_t ParseCaptionNumber(std::string_view Text, int32_t& Number);
// Whether normalised Text refers to caption Number of Kind.
bool CitesCaption(std::string_view Text, int32_t Kind, int32_t Number);

// A frame that is a plain axis-aligned rectangle, and its box in its own
// coordinates.
bool RectangleBox(TXmlNode Frame, TBounds& Box);
// Scale and rotation (degrees) of a frame's transform through its groups;
// false when mirrored, skewed or unreadable.
bool FrameRotation(TXmlNode Frame, double& ScaleX, double& ScaleY, double& Angle);
// The image call for a placed graphic's asset File, sized, cropped and
// rotated as its frame shows it; Note says why it had to fall back.
void GraphicFrameText(TXmlNode Graphic, const std::string& File, const std::string& Options, std::string& Text,
                      std::string& Note);

}  // namespace latexexport
