// The layout model: numbers and transforms of spread XML, page-space bounds,
// pages and the paper check, frames and their story chains, the page setup
// line, and the text forms the plan shares.
#include "latexexport/IdmlGraphicLayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"

using namespace latexexport;

namespace {

// Beyond these a coordinate or transform component is no layout we can use.
constexpr double kMaxNumber = 100'000'000.0;
constexpr double kMaxCoordinate = 10'000'000.0;
constexpr double kMinExtent = 0.01;
constexpr double kMinDeterminant = 1e-10;
constexpr int32_t kMaxGroups = 32;
constexpr int32_t kMaxColumns = 64;
// The paper check: a plausible page and text area, and how close two pages
// must be to count as one paper.
constexpr double kMaxPaper = 3000.0;
constexpr double kMinTextWidth = 180.0;
constexpr double kMinTextHeight = 240.0;
constexpr double kPaperTolerance = 0.01;
constexpr double kUnitTolerance = 1e-6;

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 0x20; }

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

bool IsElement(TXmlNode Node, std::string_view Name) {
  return Node && Node.type() == pugi::node_element && GetLocalName(Node) == Name;
}

// B applied after A: the point A maps goes through B.
void Compose(const double (&A)[6], const double (&B)[6], double (&Out)[6]) {
  // The product goes into a temporary first, so Out may be the same array as A, as
  // ReadPageTransform needs. Order matters: with A moving by 10 in x and B scaling by 2, R[4] is 2
  // * 10 = 20, since the move is scaled too.
  const double R[6] = {B[0] * A[0] + B[2] * A[1],        B[1] * A[0] + B[3] * A[1],
                       B[0] * A[2] + B[2] * A[3],        B[1] * A[2] + B[3] * A[3],
                       B[0] * A[4] + B[2] * A[5] + B[4], B[1] * A[4] + B[3] * A[5] + B[5]};
  std::copy(std::begin(R), std::end(R), std::begin(Out));
}

// The negated comparison also catches NaN, for which every ordering test is false.
bool TooLarge(const double (&M)[6]) {
  for (double V : M)
    if (!(std::fabs(V) <= kMaxNumber)) return true;
  return false;
}

// A small integer attribute: at most nine digits, so nothing overflows.
bool ParseSmallInt(std::string_view Text, int32_t& Value) {
  Text = Trim(Text);
  if (Text.empty() || Text.size() > 9) return false;
  const char* End = Text.data() + Text.size();
  auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value);
  return Ec == std::errc() && Ptr == End;
}

}  // namespace

namespace latexexport {

// Value is written only on success. from_chars ignores the locale but accepts "inf" and "nan",
// hence the isfinite test; a leading plus sign fails.
bool ParseIdmlNumber(std::string_view Text, double& Value) {
  Text = Trim(Text);
  if (Text.empty()) return false;
  const char* End = Text.data() + Text.size();
  double V = 0;
  auto [Ptr, Ec] = std::from_chars(Text.data(), End, V);
  if (Ec != std::errc() || Ptr != End || !std::isfinite(V) || std::fabs(V) > kMaxNumber) return false;
  Value = V;
  return true;
}

// High is the index of the last number expected, so 5 asks for exactly six values. After a false
// result Values may hold a partial list.
bool ParseNumberList(std::string_view Text, std::vector<double>& Values, size_t High) {
  Values.clear();
  size_t At = 0;
  while (true) {
    while (At < Text.size() && IsBlank(Text[At])) ++At;
    if (At >= Text.size()) break;
    size_t End = At;
    while (End < Text.size() && !IsBlank(Text[End])) ++End;
    if (Values.size() > High) return false;
    double V = 0;
    if (!ParseIdmlNumber(Text.substr(At, End - At), V)) return false;
    Values.push_back(V);
    At = End;
  }
  return Values.size() == High + 1;
}

bool ReadItemTransform(TXmlNode Node, double (&M)[6]) {
  static constexpr double Identity[6] = {1, 0, 0, 1, 0, 0};
  // A missing attribute means no transform, but one that is present and malformed, even empty,
  // fails the read.
  if (!HasAttr(Node, "ItemTransform")) {
    std::copy(std::begin(Identity), std::end(Identity), std::begin(M));
    return true;
  }
  std::vector<double> Values;
  if (!ParseNumberList(GetAttr(Node, "ItemTransform"), Values, 5)) return false;
  std::copy(Values.begin(), Values.end(), std::begin(M));
  return true;
}

bool ReadPageTransform(TXmlNode Frame, double (&M)[6]) {
  if (!ReadItemTransform(Frame, M)) return false;
  int32_t Groups = 0;
  // Climbs from the innermost group outwards, applying each transform after those already in M, so
  // M ends up mapping the frame's own coordinates to those of the outermost group's parent.
  for (TXmlNode Parent = Frame.parent(); IsElement(Parent, "Group"); Parent = Parent.parent()) {
    if (++Groups > kMaxGroups) return false;
    double G[6];
    if (!ReadItemTransform(Parent, G)) return false;
    Compose(M, G, M);
    if (TooLarge(M)) return false;
  }
  return true;
}

// Box becomes the axis-parallel box around the transformed outline and is written only on success.
// GeometricBounds is read only when there is no PathGeometry element.
bool FrameBounds(TXmlNode Frame, TBounds& Box) {
  double M[6];
  if (!ReadPageTransform(Frame, M) || std::fabs(M[0] * M[3] - M[1] * M[2]) < kMinDeterminant) return false;

  std::vector<std::pair<double, double>> Points;
  const TXmlNode Geometry = FindChild(FindChild(Frame, "Properties"), "PathGeometry");
  if (Geometry) {
    std::vector<double> Anchor;
    for (TXmlNode Path = Geometry.first_child(); Path; Path = Path.next_sibling()) {
      if (!IsElement(Path, "GeometryPathType")) continue;
      for (TXmlNode Point = FindChild(Path, "PathPointArray").first_child(); Point; Point = Point.next_sibling()) {
        if (!IsElement(Point, "PathPointType")) continue;
        if (!ParseNumberList(GetAttr(Point, "Anchor"), Anchor, 1)) return false;
        Points.emplace_back(Anchor[0], Anchor[1]);
      }
    }
    if (Points.size() < 3) return false;
  } else {
    std::vector<double> G;
    if (!ParseNumberList(GetAttr(Frame, "GeometricBounds"), G, 3)) return false;
    // The order is top, left, bottom, right, so "10 20 110 220" is 200 wide and 100 high.
    const double Top = G[0], Left = G[1], Bottom = G[2], Right = G[3];
    if (!(Top < Bottom) || !(Left < Right)) return false;
    // All four corners are mapped, because under rotation any of them can become an extreme.
    Points = {{Left, Top}, {Right, Top}, {Right, Bottom}, {Left, Bottom}};
  }
  TBounds Result{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& [X, Y] : Points) {
    const double PX = M[0] * X + M[2] * Y + M[4];
    const double PY = M[1] * X + M[3] * Y + M[5];
    Result.L = std::min(Result.L, PX);
    Result.R = std::max(Result.R, PX);
    Result.T = std::min(Result.T, PY);
    Result.B = std::max(Result.B, PY);
  }
  if (!(Result.R - Result.L > kMinExtent) || !(Result.B - Result.T > kMinExtent)) return false;
  for (double V : {Result.L, Result.T, Result.R, Result.B})
    if (!(std::fabs(V) <= kMaxCoordinate)) return false;
  Box = Result;
  return true;
}

// Tabs, line ends and several Unicode spaces become plain spaces; A to Z and U+0410 to U+042F
// become lower case by adding 0x20. Runs of spaces are kept and only the ends are trimmed.
std::string NormalizeLayoutText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  size_t At = 0;
  while (At < Text.size()) {
    char32_t C = NextUtf8CodePoint(Text, At);
    if (C == U'\t' || C == U'\n' || C == U'\r' || C == 0xA0 || (C >= 0x2000 && C <= 0x200B) || C == 0x2028 ||
        C == 0x202F)
      C = U' ';
    else if (C >= U'A' && C <= U'Z')
      C += 0x20;
    else if (C >= 0x410 && C <= 0x42F)
      C += 0x20;
    AppendUtf8(Out, static_cast<uint32_t>(C));
  }
  return std::string(Trim(Out));
}

double OverlapLength(double A1, double A2, double B1, double B2) {
  return std::max(0.0, std::min(A2, B2) - std::max(A1, B1));
}

std::string FixedText(double Value) {
  if (!std::isfinite(Value)) Value = 0;
  // At most 15 significant digits, then six decimals.
  char Buffer[512];
  // Fourteen decimals after the leading digit make 15 digits, which drops binary noise from large
  // values: 1234567890.1234567 comes out as 1234567890.123460.
  auto Sci = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific, 14);
  std::from_chars(Buffer, Sci.ptr, Value);
  auto Fixed = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed, 6);
  std::string Text(Buffer, Fixed.ptr);
  // A tiny negative such as -0.0000001 rounds to minus zero; without this it would differ in text
  // from a plain zero.
  if (Text == "-0.000000") Text.erase(0, 1);
  return Text;
}

std::string BpText(double Value) { return FixedText(Value) + "bp"; }

}  // namespace latexexport

// ---------------------------------------------------------------------------
// Stories

namespace {

// The frames of a story in chain order from its one head, or false when the
// chain is not one sound line through all of them.
bool FollowChain(const std::vector<TLayoutItem*>& Frames, std::vector<TLayoutItem*>& Chain) {
  Chain.clear();
  std::unordered_map<std::string_view, TLayoutItem*> ById;
  TLayoutItem* Head = nullptr;
  for (TLayoutItem* Frame : Frames) {
    ById.emplace(Frame->Id, Frame);
    if (Frame->Previous.empty()) {
      // Two frames without a predecessor mean two chains. A pure ring has no such frame and fails
      // after the loop.
      if (Head) return false;
      Head = Frame;
    }
  }
  if (!Head) return false;
  std::unordered_set<const TLayoutItem*> Visited;
  for (TLayoutItem* At = Head; At;) {
    if (!Visited.insert(At).second || Chain.size() >= Frames.size()) return false;
    Chain.push_back(At);
    if (At->Following.empty()) break;
    auto Next = ById.find(At->Following);
    // Both links must agree: if A names B as the next frame, B must name A as the previous one.
    if (Next == ById.end() || Next->second->Previous != At->Id) return false;
    At = Next->second;
  }
  // A frame that was not reached, for instance one in a separate ring, leaves the chain short.
  return Chain.size() == Frames.size();
}

}  // namespace

bool TFlowStory::EntirelyOutside() const {
  if (ProtectedStory || Frames.empty() || !Frames.front()->Outside) return false;
  for (const TLayoutItem* Frame : Frames)
    if (!Frame->Outside) return false;
  // The chain must be sound as well, so a story with broken links is not reported as outside even
  // when all its frames are.
  std::vector<TLayoutItem*> Chain;
  return FollowChain(Frames, Chain);
}

void TFlowStory::Measure() {
  // Cleared first and set only at the very end, so each early return leaves it false. The other
  // results then keep their old values, so check ChainOK before reading them.
  ChainOK = false;
  if (ProtectedStory || Frames.empty() || Paragraphs.empty()) return;
  for (const TLayoutItem* Frame : Frames)
    if (Frame->Outside || !Frame->Page) return;
  std::vector<TLayoutItem*> Chain;
  if (!FollowChain(Frames, Chain)) return;
  double Sum = 0;
  for (size_t I = 0; I < Chain.size(); ++I) {
    Chain[I]->Order = static_cast<int32_t>(I);
    // StartAt is the area of the frames before this one: areas 300, 200 and 500 give starts 0, 300
    // and 500, and a story Area of 1000.
    Chain[I]->StartAt = Sum;
    Sum += Chain[I]->Area;
  }
  Area = Sum;
  double Weight = 0;
  for (TFlowParagraph& Paragraph : Paragraphs) {
    Weight += Paragraph.Weight;
    Paragraph.EndAt = Weight;
  }
  Total = Weight;
  const int32_t Count = static_cast<int32_t>(Paragraphs.size());
  LastBreak.assign(static_cast<size_t>(Count), -1);
  // LastBreak[K] is the nearest breakable paragraph at or before K, or -1; NextBreak[K] is the
  // nearest at or after K, or Count. The extra entry lets the backward loop read K + 1. If only
  // the middle one of three paragraphs is breakable, they hold -1, 1, 1 and 1, 1, 3, 3.
  NextBreak.assign(static_cast<size_t>(Count) + 1, Count);
  for (int32_t K = 0, Last = -1; K < Count; ++K) {
    if (Paragraphs[static_cast<size_t>(K)].CanBreak) Last = K;
    LastBreak[static_cast<size_t>(K)] = Last;
  }
  for (int32_t K = Count - 1; K >= 0; --K)
    NextBreak[static_cast<size_t>(K)] =
        Paragraphs[static_cast<size_t>(K)].CanBreak ? K : NextBreak[static_cast<size_t>(K) + 1];
  ChainOK = Total > 0 && Area > 0;
}

// ---------------------------------------------------------------------------
// Spreads and frames

TFlowStory* TReadingPlan::Story(const std::string& Id) {
  auto It = FlowsById.find(Id);
  return It == FlowsById.end() ? nullptr : It->second;
}

TLayoutItem* TReadingPlan::Item(const std::string& Id) {
  auto It = ById.find(Id);
  return It == ById.end() ? nullptr : It->second;
}

void TReadingPlan::StartSpread(TXmlNode Spread) {
  // Pages from FirstPage on belong to the current spread, and Add looks only at those, so this
  // must run before the spread's items are added.
  FirstPage = Pages.size();
  CompletePages = true;
  for (TXmlNode Child = Spread.first_child(); Child; Child = Child.next_sibling()) {
    CountComparison();
    if (!IsElement(Child, "Page")) continue;
    TBounds Box;
    if (!FrameBounds(Child, Box)) {
      // One unreadable page has two effects: Add places nothing on this spread and protects the
      // stories of its text frames, and PageSetup returns nothing for the whole plan.
      CompletePages = false;
      MixedPaper = true;
      continue;
    }
    auto Page = std::make_unique<TLayoutPage>();
    Page->Number = static_cast<int32_t>(Pages.size() + 1);
    Page->LabelText = GetAttr(Child, "Name");
    if (Page->LabelText.empty()) Page->LabelText = std::to_string(Page->Number);
    Page->Box = Box;
    Pages.push_back(std::move(Page));
    CheckPaper(Child, Box);
  }
  if (Pages.size() == FirstPage) CompletePages = false;
  if (Pages.size() - FirstPage > kMaxSpreadPages) {
    CompletePages = false;
    if (Log)
      Log->Add("INFO | Reading order | spread=" + GetAttr(Spread, "Self") + " | more than " +
               std::to_string(kMaxSpreadPages) + " pages; page order kept");
  }
}

void TReadingPlan::CheckPaper(TXmlNode PageNode, const TBounds& Box) {
  if (MixedPaper) return;
  // Set in advance, so each return below leaves it set and only a page that passes every test
  // clears it. Once a page has failed, the first line keeps the flag set for good.
  MixedPaper = true;
  double M[6];
  if (!ReadItemTransform(PageNode, M)) return;
  if (std::fabs(M[0] - 1) > kUnitTolerance || std::fabs(M[3] - 1) > kUnitTolerance ||
      std::fabs(M[1]) > kUnitTolerance || std::fabs(M[2]) > kUnitTolerance)
    return;
  const TXmlNode Margin = FindChild(PageNode, "MarginPreference");
  TBounds Edges;
  if (!Margin || !ParseIdmlNumber(GetAttr(Margin, "Left"), Edges.L) ||
      !ParseIdmlNumber(GetAttr(Margin, "Top"), Edges.T) || !ParseIdmlNumber(GetAttr(Margin, "Right"), Edges.R) ||
      !ParseIdmlNumber(GetAttr(Margin, "Bottom"), Edges.B))
    return;
  const double Width = Box.R - Box.L;
  const double Height = Box.B - Box.T;
  if (Width > kMaxPaper || Height > kMaxPaper) return;
  if (Edges.L < 0 || Edges.T < 0 || Edges.R < 0 || Edges.B < 0) return;
  if (Width - Edges.L - Edges.R < kMinTextWidth || Height - Edges.T - Edges.B < kMinTextHeight) return;
  auto Near = [](double A, double B) { return std::fabs(A - B) <= kPaperTolerance; };
  // Each page is compared with the first accepted one, not with its neighbour, so small
  // differences cannot add up. Widths 595.276 and 595.28 differ by 0.004 and match.
  if (HavePaper && !(Near(Width, PaperWidth) && Near(Height, PaperHeight) && Near(Edges.L, Margins.L) &&
                     Near(Edges.T, Margins.T) && Near(Edges.R, Margins.R) && Near(Edges.B, Margins.B)))
    return;
  if (!HavePaper) {
    PaperWidth = Width;
    PaperHeight = Height;
    Margins = Edges;
    HavePaper = true;
  }
  MixedPaper = false;
}

void TReadingPlan::Add(TXmlNode N, bool IsText) {
  CountComparison();
  const std::string Self = GetAttr(N, "Self");
  if (Self.empty() || ById.count(Self)) return;
  TFlowStory* Flow = nullptr;
  if (IsText) {
    const std::string StoryId = GetAttr(N, "ParentStory");
    if (StoryId.empty() || StoryId == "n") return;
    // The story is registered before the geometry is checked, so a frame that cannot be placed can
    // still mark its story as protected.
    Flow = Story(StoryId);
    if (!Flow) {
      Flows.push_back(std::make_unique<TFlowStory>(StoryId));
      Flow = Flows.back().get();
      FlowsById.emplace(StoryId, Flow);
    }
  }
  TBounds Box;
  if (!CompletePages || !FrameBounds(N, Box)) {
    // The story now lacks a frame, so its chain and area would be incomplete; Measure and
    // EntirelyOutside both turn a protected story down.
    if (Flow) Flow->ProtectedStory = true;
    return;
  }
  auto Owned = std::make_unique<TLayoutItem>();
  TLayoutItem& Item = *Owned;
  Item.Id = Self;
  Item.Box = Box;
  Item.Flow = Flow;
  double Best = 0;
  for (size_t I = FirstPage; I < Pages.size(); ++I) {
    const TBounds& P = Pages[I]->Box;
    const double Overlap = OverlapLength(Box.L, Box.R, P.L, P.R) * OverlapLength(Box.T, Box.B, P.T, P.B);
    // The strict test gives ties to the earlier page and leaves Page null when nothing overlaps.
    // With pages at x 0..600 and 600..1200, a frame at 500..800 that is 100 high scores 10000 and
    // 20000: the second page gets it, and Area is 20000, not the full 30000.
    if (Overlap > Best) {
      Best = Overlap;
      Item.Page = Pages[I].get();
    }
  }
  Item.Outside = Item.Page == nullptr;
  Item.Area = Best;
  // The page, the story and ById keep plain pointers to the item. They stay valid because moving
  // the unique_ptr into Items does not move the item itself.
  if (Item.Page) Item.Page->Items.push_back(&Item);
  if (Flow) {
    Flow->Frames.push_back(&Item);
    Item.Previous = GetAttr(N, "PreviousTextFrame");
    Item.Following = GetAttr(N, "NextTextFrame");
    if (Item.Previous == "n") Item.Previous.clear();
    if (Item.Following == "n") Item.Following.clear();
    int32_t Columns = 1;
    if (ParseSmallInt(GetAttr(FindChild(N, "TextFramePreference"), "TextColumnCount"), Columns))
      Item.Columns = std::clamp(Columns, 1, kMaxColumns);
  } else {
    Item.Graphic = N;
  }
  if (IsElement(N.parent(), "Group")) Item.GroupId = GetAttr(N.parent(), "Self");
  ById.emplace(Self, &Item);
  Items.push_back(std::move(Owned));
}

std::string TReadingPlan::PageSetup() {
  // Call this once all spreads are read and the Pending lists are filled, since a later page can
  // still set MixedPaper.
  if (MixedPaper || !HavePaper || Pages.size() <= 1) return std::string();
  bool Anchored = false;
  for (const auto& Flow : Flows) Anchored = Anchored || !Flow->Pending.empty();
  if (!Anchored) return std::string();
  const std::string W = FixedText(PaperWidth);
  const std::string H = FixedText(PaperHeight);
  if (Log) Log->Add("INFO | Reading order | uniform paper (bp) " + W + " x " + H);
  // With emergencystretch TeX may try a last pass with extra stretch in each line, and rightskip
  // lets lines end short of the right margin; both help paragraphs that are hard to break.
  return "\\usepackage[paperwidth=" + W + "bp,paperheight=" + H + "bp,left=" + FixedText(Margins.L) +
         "bp,right=" + FixedText(Margins.R) + "bp,top=" + FixedText(Margins.T) + "bp,bottom=" +
         FixedText(Margins.B) + "bp]{geometry}\r\n" + "\\setlength{\\emergencystretch}{6em}\r\n" +
         "\\setlength{\\rightskip}{0pt plus 3em}\r\n";
}
