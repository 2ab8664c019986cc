// Caption pairing and anchoring: which caption frame belongs to which graphic
// or table frame, and after which paragraph of which story each floating item
// is written.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/OvrantLog.h"
#include "latexexport/IdmlGraphicLayout.h"

using namespace latexexport;

namespace {

// Pairing: how far a caption may stand from its subject, and what each
// departure from a caption right below costs.
constexpr double kMinCaptionOverlap = 0.45;
// Lets a caption dip this far into its subject and still count as above it; also decides
// CaptionFirst.
constexpr double kAboveSlack = 3;
constexpr double kMinGap = -4;
constexpr double kMaxGap = 60;
constexpr double kOverlapCost = 20;
constexpr double kCentreCost = 0.08;
constexpr double kWrongSideCost = 18;
// Outweighs the wrong-side cost, so grouping in the layout usually decides between rivals.
constexpr double kSameGroupBonus = 50;
constexpr int kPairingRounds = 3;
// Anchoring: hosts that are much smaller than the guest are no hosts.
constexpr double kMaxStoryAreaShare = 0.62;
constexpr double kMaxStoryWeightShare = 0.7;
constexpr double kMaxFrameAreaShare = 0.65;
// In paragraphs: a guest with more than this is also held to the frame area limit.
constexpr size_t kLongGuest = 3;
// Pairing and anchoring compare items pairwise: a stop is honoured this often.
constexpr uint32_t kComparisonsPerCheck = 256;
// Digits of a caption or citation number: more is no number.
constexpr int kMaxNumberDigits = 9;
// In paragraphs, to either side of the break already found.
constexpr int32_t kFurnitureReach = 12;

bool IsGraphicItem(const TLayoutItem& Item) { return Item.Flow == nullptr; }
bool IsTableItem(const TLayoutItem& Item) { return Item.Flow && Item.Flow->IsTable; }
bool IsOrdinaryStory(const TFlowStory& S) { return S.CaptionKind == 0 && !S.IsTable && !S.IsFurniture; }
double Width(const TBounds& B) { return B.R - B.L; }
double Height(const TBounds& B) { return B.B - B.T; }

// Reads a run of digits at At; Value is -1 for more digits than a number has.
bool ReadDigits(std::u32string_view Text, size_t& At, int64_t& Value) {
  const size_t From = At;
  Value = 0;
  while (At < Text.size() && Text[At] >= U'0' && Text[At] <= U'9') {
    // Digits past the limit are still consumed, so the caller resumes after the whole run and nine
    // digits fit an int32_t.
    if (At - From < kMaxNumberDigits) Value = Value * 10 + (Text[At] - U'0');
    ++At;
  }
  if (At == From) return false;
  if (At - From > kMaxNumberDigits) Value = -1;
  return true;
}

// One element per character, so Cyrillic letters can be compared and indexed like Latin ones.
std::u32string CodePoints(std::string_view Text) {
  std::u32string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) Out.push_back(NextUtf8CodePoint(Text, At));
  return Out;
}

// Lower case only, as the text is normalised first.
bool IsWordLetter(char32_t C) { return (C >= U'a' && C <= U'z') || (C >= 0x430 && C <= 0x44F); }
bool IsDash(char32_t C) { return C == U'-' || C == 0x2013 || C == 0x2014; }

struct TKindWord {
  std::u32string_view Word;
  int32_t Kind;
};
constexpr TKindWord kCaptionWords[] = {
    {U"рис", 1}, {U"рисунок", 1}, {U"fig", 1}, {U"figure", 1}, {U"табл", 2}, {U"таблица", 2}, {U"table", 2},
};
// Words are matched whole, so each inflected form that should count needs its own row.
constexpr TKindWord kCitationWords[] = {
    {U"рис", 1},   {U"рисунок", 1}, {U"рисунке", 1}, {U"fig", 1},     {U"figs", 1},   {U"figure", 1},
    {U"figures", 1}, {U"табл", 2},  {U"таблица", 2}, {U"таблице", 2}, {U"table", 2}, {U"tables", 2},
};

template <size_t N>
int32_t KindOf(const TKindWord (&Words)[N], std::u32string_view Word) {
  for (const TKindWord& Row : Words)
    if (Row.Word == Word) return Row.Kind;
  return 0;
}

// Ascending writing order of two guests of one story.
bool SortsBefore(const TLayoutItem& A, const TLayoutItem& B) {
  // The paragraph comes first because Pending is written in step with the host's paragraphs; the
  // Id at the end makes the order independent of arrival.
  if (A.AfterPara != B.AfterPara) return A.AfterPara < B.AfterPara;
  const int32_t PA = A.Page ? A.Page->Number : 0, PB = B.Page ? B.Page->Number : 0;
  if (PA != PB) return PA < PB;
  if (A.Order != B.Order) return A.Order < B.Order;
  if (A.Target != B.Target) return A.Target < B.Target;
  // Tops that round to the same point count as one row and go left to right: 100.2 and 100.4 are
  // level, 100.4 and 100.6 are not.
  if (std::nearbyint(A.Box.T) != std::nearbyint(B.Box.T)) return A.Box.T < B.Box.T;
  if (A.Box.L != B.Box.L) return A.Box.L < B.Box.L;
  return A.Id < B.Id;
}

}  // namespace

namespace latexexport {

// Takes the leading word up to a blank, dot or digit, then the number after it: "Fig. 12. Map"
// gives kind 1 and number 12, and "fig3" works too. On failure the result and Number are both 0.
int32_t ParseCaptionNumber(std::string_view Text, int32_t& Number) {
  Number = 0;
  const std::u32string T = CodePoints(NormalizeLayoutText(Text));
  size_t At = 0;
  while (At < T.size() && T[At] > U' ' && T[At] != U'.' && !(T[At] >= U'0' && T[At] <= U'9')) ++At;
  const int32_t Kind = KindOf(kCaptionWords, std::u32string_view(T).substr(0, At));
  if (Kind == 0) return 0;
  while (At < T.size() && (T[At] <= U' ' || T[At] == U'.')) ++At;
  int64_t Value = 0;
  if (!ReadDigits(T, At, Value) || Value <= 0) return 0;
  Number = static_cast<int32_t>(Value);
  return Kind;
}

// Finds each citation word of Kind, then walks the list of numbers and ranges behind it. Text must
// already be normalised, since capitals are not recognised as letters.
bool CitesCaption(std::string_view Text, int32_t Kind, int32_t Number) {
  if (Number <= 0 || Kind == 0) return false;
  const std::u32string T = CodePoints(Text);
  size_t At = 0;
  while (At < T.size()) {
    if (!IsWordLetter(T[At])) {
      ++At;
      continue;
    }
    const size_t From = At;
    while (At < T.size() && IsWordLetter(T[At])) ++At;
    // At is already past the word, so the scan still advances.
    if (KindOf(kCitationWords, std::u32string_view(T).substr(From, At - From)) != Kind) continue;
    if (At < T.size() && T[At] == U'.') ++At;
    while (At < T.size() && T[At] == U' ') ++At;
    int64_t Previous = -1;
    bool AfterDash = false;
    while (true) {
      int64_t Value = 0;
      if (!ReadDigits(T, At, Value)) break;
      // Digit runs are compared whole, so "fig 12" does not cite 1. In "figs. 3-7" the 7 follows a
      // dash after 3, so 5 is cited; a number with too many digits is -1 and bounds no range.
      if (Value == Number || (AfterDash && Previous >= 0 && Value >= 0 && Previous < Number && Number < Value))
        return true;
      Previous = Value;
      while (At < T.size() && T[At] == U' ') ++At;
      if (At < T.size() && (T[At] == U',' || IsDash(T[At]))) {
        AfterDash = IsDash(T[At]);
        ++At;
        while (At < T.size() && T[At] == U' ') ++At;
      } else {
        break;
      }
    }
  }
  return false;
}

}  // namespace latexexport

void TReadingPlan::CountComparison() {
  // The counter may wrap: 256 divides 2^32, so the interval stays even.
  if (++FComparisons % kComparisonsPerCheck == 0) CheckCancel(Log);
}

// Measures the stories, marks the pages they cross without a frame, then pairs and anchors page by
// page. Items must all have been added by now, because gaps depend on complete chains.
void TReadingPlan::Resolve() {
  // First, as everything below relies on ChainOK, the frame areas and the paragraph weights.
  for (const auto& Flow : Flows) Flow->Measure();

  // Pages a flowing story crosses without a frame on them. Each crossing is
  // a run of pages: a page takes the first run over it, and a second makes
  // it ambiguous. Counted with a difference array and painted once each
  // (NextFree skips painted pages), so the work is linear in frames and pages.
  const int32_t PageCount = static_cast<int32_t>(Pages.size());
  std::vector<int32_t> Crossings(static_cast<size_t>(PageCount) + 1, 0);
  // The extra last entry is never painted and stops the search beyond the last page.
  std::vector<int32_t> NextFree(static_cast<size_t>(PageCount) + 1);
  for (int32_t I = 0; I <= PageCount; ++I) NextFree[static_cast<size_t>(I)] = I;
  // Returns the first unpainted index at or after I; the second loop points the visited entries
  // straight at it to keep later searches short.
  auto FindFree = [&](int32_t I) {
    int32_t Root = I;
    while (NextFree[static_cast<size_t>(Root)] != Root) Root = NextFree[static_cast<size_t>(Root)];
    while (NextFree[static_cast<size_t>(I)] != Root) I = std::exchange(NextFree[static_cast<size_t>(I)], Root);
    return Root;
  };
  for (const auto& Flow : Flows) {
    if (!Flow->ChainOK || Flow->Frames.size() <= 1 || Flow->Paragraphs.size() <= 1) continue;
    for (TLayoutItem* Frame : Flow->Frames) {
      CountComparison();
      const TLayoutItem* Next = Item(Frame->Following);
      if (!Next || !Frame->Page || !Next->Page) continue;
      // Page numbers Low + 1 .. High - 1 are the indexes Low .. High - 2.
      const int32_t Low = std::min(Frame->Page->Number, Next->Page->Number);
      const int32_t High = std::max(Frame->Page->Number, Next->Page->Number);
      // Frames on the same or neighbouring pages leave no page between them.
      if (High - Low < 2) continue;
      // For frames on pages 2 and 5 this adds at index 2 and subtracts at index 4, covering
      // indexes 2 and 3, which are pages 3 and 4.
      ++Crossings[static_cast<size_t>(Low)];
      --Crossings[static_cast<size_t>(High - 1)];
      for (int32_t I = FindFree(Low); I <= High - 2; I = FindFree(I + 1)) {
        // The frame whose Following crosses the gap; Boundary places items on this page at the end
        // of its text.
        Pages[static_cast<size_t>(I)]->GapFrame = Frame;
        NextFree[static_cast<size_t>(I)] = I + 1;
      }
    }
  }
  // The running sum is the number of runs over each page.
  for (int32_t I = 0, Over = 0; I < PageCount; ++I) {
    Over += Crossings[static_cast<size_t>(I)];
    if (Over >= 2) Pages[static_cast<size_t>(I)]->AmbiguousGap = true;
  }

  for (const auto& Page : Pages) {
    CheckCancel(Log);
    if (Page->Items.size() > kMaxPageItems) {
      if (Log) Log->Add("INFO | Reading order | page=" + Page->LabelText + " | too many items; page order kept");
      continue;
    }
    PairCaptions(*Page);
    // Graphics and tables go first: anchoring one also claims its caption, and a story that has
    // received guests is no longer free to float itself.
    for (TLayoutItem* Item : Page->Items)
      if (IsGraphicItem(*Item) || IsTableItem(*Item)) Anchor(*Item);
    for (TLayoutItem* Item : Page->Items)
      if (!IsGraphicItem(*Item) && !IsTableItem(*Item) && !Item->Claimed) Anchor(*Item);
  }
}

// Each subject and caption remembers its cheapest partner, and a pair forms only when the choice
// is mutual. Items left over try again in the next round, without those already mated.
void TReadingPlan::PairCaptions(TLayoutPage& Page) {
  for (int Round = 0; Round < kPairingRounds; ++Round) {
    for (TLayoutItem* Item : Page.Items) Item->Candidate = nullptr;
    auto Offer = [](TLayoutItem& To, TLayoutItem& From, double Cost) {
      // Equal costs fall to the smaller Id, so the result does not depend on the order of the
      // items.
      if (!To.Candidate || Cost < To.Cost || (Cost == To.Cost && From.Id < To.Candidate->Id)) {
        To.Candidate = &From;
        To.Cost = Cost;
      }
    };
    for (TLayoutItem* P : Page.Items) {
      if (P->Mate) continue;
      int32_t Expected = 0;
      if (IsGraphicItem(*P))
        Expected = 1;
      else if (P->Flow->IsTable && P->Flow->ChainOK && P->Flow->Frames.size() == 1)
        Expected = 2;
      if (Expected == 0) continue;
      for (TLayoutItem* R : Page.Items) {
        if (R == P || R->Mate || !R->Flow) continue;
        const TFlowStory& S = *R->Flow;
        if (!S.ChainOK || S.Frames.size() != 1 || S.IsTable || S.CaptionKind != Expected) continue;
        CountComparison();
        // Share of the narrower box that is overlapped, so a short caption under a wide figure can
        // still reach 1.
        const double C =
            OverlapLength(R->Box.L, R->Box.R, P->Box.L, P->Box.R) / std::min(Width(R->Box), Width(P->Box));
        const bool SameGroup = !P->GroupId.empty() && P->GroupId == R->GroupId;
        if (C < kMinCaptionOverlap && !SameGroup) continue;
        const bool Above = R->Box.B <= P->Box.T + kAboveSlack;
        // A caption lying well inside its subject comes out strongly negative here and is dropped
        // by the next test.
        const double H = Above ? P->Box.T - R->Box.B : R->Box.T - P->Box.B;
        if (H < kMinGap || H > kMaxGap) continue;
        // A figure caption 10 below with C = 0.9 and centres 5 apart costs 10 + 2 + 0.8 = 12.8.
        // Placed as far above it costs 30.8, and in the same group below it costs -37.2.
        double Cost = std::max(H, 0.0) + (1 - C) * kOverlapCost +
                      std::fabs(P->Box.L + P->Box.R - R->Box.L - R->Box.R) * kCentreCost;
        // Figures expect their caption below, tables above.
        if (Expected == 1 ? Above : !Above) Cost += kWrongSideCost;
        if (SameGroup) Cost -= kSameGroupBonus;
        Offer(*P, *R, Cost);
        Offer(*R, *P, Cost);
      }
    }
    bool Paired = false;
    for (TLayoutItem* P : Page.Items) {
      TLayoutItem* Q = P->Candidate;
      if (!Q || P->Mate || Q->Mate || Q->Candidate != P) continue;
      // The pair is made from the subject's side, so that CaptionFirst lands on the item that
      // carries it.
      if (!IsGraphicItem(*P) && !IsTableItem(*P)) continue;
      P->Mate = Q;
      Q->Mate = P;
      P->CaptionFirst = IsTableItem(*P) && Q->Box.B <= P->Box.T + kAboveSlack;
      Paired = true;
    }
    // With no new pair the next round would repeat the same choices.
    if (!Paired) break;
  }
}

// Scores the page's text frames as hosts, falls back to a story flowing across the page, and
// queues the item there. Without a host nothing is claimed, so the item keeps its page order and a
// pair stays available to TakePair.
void TReadingPlan::Anchor(TLayoutItem& Item) {
  if (Item.Claimed || !Item.Page) return;
  TFlowStory* Own = Item.Flow;
  // A story floats only if it is a single frame without guests of its own; with the Claimed test
  // on hosts below, this prevents chains and cycles of guests. A paired caption is left to its
  // mate.
  if (Own && !(Own->ChainOK && Own->Frames.size() == 1 && Own->Pending.empty() && (!Item.Mate || Own->IsTable)))
    return;
  const double CX = (Item.Box.L + Item.Box.R) / 2;
  const double CY = (Item.Box.T + Item.Box.B) / 2;
  const bool OrdinaryGuest = Own && IsOrdinaryStory(*Own);

  TLayoutItem* Host = nullptr;
  double BestScore = 0;
  for (TLayoutItem* H : Item.Page->Items) {
    if (H == &Item || !H->Flow || H->Flow == Own || H->Claimed) continue;
    const TFlowStory& S = *H->Flow;
    if (!S.ChainOK || !IsOrdinaryStory(S) || S.Paragraphs.size() < 2) continue;
    CountComparison();
    // Only ordinary text is held to these limits: a small host may still take a large figure or
    // table.
    if (OrdinaryGuest && (Own->Area > kMaxStoryAreaShare * S.Area || Own->Total > kMaxStoryWeightShare * S.Total ||
                          (Item.Area > kMaxFrameAreaShare * H->Area && Own->Paragraphs.size() > kLongGuest)))
      continue;
    const double DX = std::max({0.0, H->Box.L - CX, CX - H->Box.R});
    const double DY = std::max({0.0, H->Box.T - CY, CY - H->Box.B});
    const double O =
        OverlapLength(H->Box.L, H->Box.R, Item.Box.L, Item.Box.R) / std::min(Width(H->Box), Width(Item.Box));
    // The square root keeps sheer size from deciding, and 0.25 keeps a host without horizontal
    // overlap in play. An area of 10000 with full overlap scores 125 at no distance and 62.5 at DX
    // = 36.
    double Score = std::sqrt(H->Area) * (O + 0.25) / (DX / 36 + 1 + DY / 150);
    // The item's centre lies inside the host, the strongest sign that the text runs around it.
    if (DX == 0 && DY == 0) Score *= 4;
    if (S.Frames.size() > 1) Score *= 1.15;
    if (!Host || Score > BestScore) {
      Host = H;
      BestScore = Score;
    }
  }
  // With two or more stories crossing the page there is no telling which one the item belongs to.
  if (!Host && !Item.Page->AmbiguousGap) Host = Item.Page->GapFrame;
  if (!Host || !Host->Flow) return;

  TFlowStory& S = *Host->Flow;
  Item.AfterPara = Boundary(S, Item, *Host);
  Item.Claimed = true;
  // The caption travels with the item, so Deferred must report it too.
  if (Item.Mate) Item.Mate->Claimed = true;
  Enqueue(S, Item);
  if (Log)
    Log->Add("INFO | Reading order | page=" + Item.Page->LabelText + " | item=" + Item.Id +
             (Item.Mate ? " + " + Item.Mate->Id : std::string()) + " | story=" + S.Id + " | frame=" + Host->Id +
             " | after=" + std::to_string(Item.AfterPara) + " | " +
             (Item.ByReference ? "reference + geometry" : "geometry"));
}

// Turns the item's position into a point in the story's text and picks a paragraph break there: a
// nearby citation of its caption number first, otherwise the nearest break. Returns how many
// paragraphs precede the item, 0 meaning before the first. Also sets Order and Target, which
// Enqueue sorts by.
int32_t TReadingPlan::Boundary(TFlowStory& S, TLayoutItem& Item, TLayoutItem& H) {
  const auto& Paragraphs = S.Paragraphs;
  const int32_t Count = static_cast<int32_t>(Paragraphs.size());
  Item.Order = H.Order;
  TBounds Span = Item.Box;
  // Only the height takes in the caption; the column still comes from the item itself.
  if (Item.Mate) {
    Span.T = std::min(Span.T, Item.Mate->Box.T);
    Span.B = std::max(Span.B, Item.Mate->Box.B);
  }
  const double Y = (Span.T + Span.B) / 2;
  // Kept below 1 so that the right edge falls in the last column, not one past it.
  const double XFraction = std::clamp(((Item.Box.L + Item.Box.R) / 2 - H.Box.L) / Width(H.Box), 0.0, 0.999999);
  const double Column = std::floor(XFraction * H.Columns);
  const double V = std::clamp((std::nearbyint(Y) - H.Box.T) / Height(H.Box), 0.0, 1.0);
  // The host was reached through GapFrame, so the item follows all of that frame's text.
  if (Item.Page != H.Page)
    Item.Target = H.StartAt + H.Area;
  else if (Item.Box.L <= H.Box.L + 1 && Item.Box.R >= H.Box.R - 1 && (Y <= H.Box.T || Y >= H.Box.B))
    Item.Target = H.StartAt + V * H.Area;
  else
    Item.Target = H.StartAt + (Column + V) * H.Area / H.Columns;
  // Converts area to paragraph weight, assuming the text fills the frames evenly: target 3750 of
  // area 6000 with Total 800 gives 500.
  const double D = S.Total * Item.Target / S.Area;
  // EndAt only grows along the story.
  auto LowerBound = [&](double X) {
    return static_cast<int32_t>(
        std::partition_point(Paragraphs.begin(), Paragraphs.end(), [X](const TFlowParagraph& P) { return P.EndAt < X; }) -
        Paragraphs.begin());
  };

  // A paragraph near the item that cites its caption number.
  int32_t Kind = 0, Number = 0;
  if (Item.Mate && Item.Mate->Flow) {
    Kind = Item.Mate->Flow->CaptionKind;
    Number = Item.Mate->Flow->CaptionNo;
  } else if (!Item.Mate && IsTableItem(Item)) {
    Kind = Item.Flow->CaptionKind;
    Number = Item.Flow->CaptionNo;
  }
  if (Kind > 0 && Number > 0) {
    const double PageArea = H.Page ? Width(H.Page->Box) * Height(H.Page->Box) : 0;
    // About one frame or page of text to either side, but at most a quarter of the story.
    const double Radius = std::min(0.25 * S.Total, S.Total * std::max(H.Area, 0.88 * PageArea) / S.Area);
    const int32_t Last = std::min(Count - 1, LowerBound(D + Radius));
    double BestDistance = Radius + 0.001;
    int32_t Best = -1;
    // Hops from break to break; the entry for K = Count ends the loop, as it lies beyond Last.
    for (int32_t K = S.NextBreak[static_cast<size_t>(LowerBound(D - Radius))]; K <= Last;
         K = S.NextBreak[static_cast<size_t>(K) + 1]) {
      CountComparison();
      const TFlowParagraph& P = Paragraphs[static_cast<size_t>(K)];
      if (Best >= 0 && K == Best + 1) continue;
      const double Distance = std::fabs(P.EndAt - D);
      if (Distance < BestDistance && CitesCaption(P.Text, Kind, Number)) {
        Best = K;
        BestDistance = Distance;
      }
    }
    if (Best >= 0) {
      Item.ByReference = true;
      return Best + 1;
    }
  }

  // The nearest break, back or forward.
  const int32_t At = LowerBound(D);
  int32_t Result = 0;
  // The start of the story, at weight 0, is the choice to beat.
  double Back = D;
  if (const int32_t K = At > 0 ? S.LastBreak[static_cast<size_t>(At - 1)] : -1; K >= 0) {
    Result = K + 1;
    Back = D - Paragraphs[static_cast<size_t>(K)].EndAt;
  }
  // EndAt only grows: the first break ahead is the only one that can be nearer.
  if (const int32_t K = S.NextBreak[static_cast<size_t>(At)];
      K < Count && Paragraphs[static_cast<size_t>(K)].EndAt - D <= Back)
    Result = K + 1;

  // Page furniture goes just before a nearby heading, preferably one that
  // repeats the story's opening style.
  if (Item.Flow && Item.Flow->IsFurniture && Result > 0 && Result < Count) {
    const double FrameWeight = S.Total * H.Area / S.Area;
    double BestD = 0.5 * FrameWeight;
    int32_t Best = -1;
    // Starts at 1 because the paragraph before the heading must exist and allow the break.
    for (int32_t K = std::max(1, Result - kFurnitureReach); K <= std::min(Count - 1, Result + kFurnitureReach); ++K) {
      const TFlowParagraph& P = Paragraphs[static_cast<size_t>(K)];
      const TFlowParagraph& Before = Paragraphs[static_cast<size_t>(K - 1)];
      if (!P.IsHeading || !Before.CanBreak) continue;
      double Distance = std::fabs(Before.EndAt - D);
      // Pushes the distance below zero, so a repeated opening beats any plain heading: with
      // FrameWeight 200, one 80 away counts as -120.
      if (Distance < 0.5 * FrameWeight && P.RepeatedStart) Distance -= FrameWeight;
      if (Distance < BestD) {
        BestD = Distance;
        Best = K;
      }
    }
    // K paragraphs precede heading K, so the index itself is the result.
    if (Best >= 0) Result = Best;
  }
  return Result;
}

// Keeps Pending sorted at all times, with equals in order of arrival. The fields SortsBefore reads
// must be final by now; changing them later would break the search.
void TReadingPlan::Enqueue(TFlowStory& S, TLayoutItem& Item) {
  auto At = std::upper_bound(S.Pending.begin(), S.Pending.end(), &Item,
                             [](const TLayoutItem* A, const TLayoutItem* B) { return SortsBefore(*A, *B); });
  S.Pending.insert(At, &Item);
}

bool TReadingPlan::TakePair(const std::string& Id, TLayoutItem*& Item) {
  Item = nullptr;
  // The parameter hides the method of the same name, hence this->.
  TLayoutItem* Found = this->Item(Id);
  // Anchored pairs are already claimed and are refused here, as is the second half of a pair
  // already taken.
  if (!Found || Found->Claimed || !Found->Mate) return false;
  // Asked by the caption's Id, it switches to the graphic or table, which holds CaptionFirst.
  if (Found->Flow && !Found->Flow->IsTable) Found = Found->Mate;
  Found->Claimed = true;
  Found->Mate->Claimed = true;
  Item = Found;
  return true;
}

// TakePair claims both frames, so after it succeeds this is true even for the Id just taken; ask
// here first.
bool TReadingPlan::Deferred(const std::string& Id) const {
  auto It = ById.find(Id);
  return It != ById.end() && It->second->Claimed;
}
