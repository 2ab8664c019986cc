// Page analysis: what the designmap hides or orders, which objects and
// stories are left out, how planned stories are described to the reading
// plan, and where planned items go while stories are written.
#include <algorithm>
#include <cmath>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;
using lumovar::text::LowerText;
using lumovar::text::SameText;
using lumovar::text::TrimText;

namespace {

// Spread XML is planned down to this depth; the emission walk reports what
// lies deeper.
constexpr int32_t kMaxPlanDepth = 256;
// Paragraph descriptions look this deep into a paragraph range.
constexpr int32_t kMaxFlowDepth = 64;
// What a paragraph weighs: one unit per this many characters, plus the
// stand-in length of what it holds besides text.
constexpr double kCharactersPerWeight = 48;
// In ClassifyStory's weights a table counts as 192 further characters, four units of 48, and an
// object as 6, so eight objects fill one unit.
constexpr int32_t kTableExtra = 192;
constexpr int32_t kObjectExtra = 6;
// Stories with fewer paragraphs than this may be captions or furniture.
constexpr size_t kMaxCaptionParagraphs = 7;
// A graphic and its caption below this height stay together on one page.
constexpr double kMaxBlockHeight = 490;

// Matched exactly, case included, and only for text frames that are neither threaded nor named by
// an article; see IsExcludedFrame.
constexpr const char* kFurnitureNames[] = {
    "Lumovar:running-head-left", "Lumovar:running-head-center", "Lumovar:running-head-right",
    "Lumovar:running-foot-left", "Lumovar:running-foot-center", "Lumovar:running-foot-right",
};

// Condition names are separated by any character up to U+0020.
constexpr char kBlankChars[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
                               "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x20";
// The length leaves out the array's closing NUL, so NUL is not taken for a separator.
constexpr std::string_view kBlanks(kBlankChars, sizeof kBlankChars - 1);

// Only a stated "false" or "0" counts. An empty value is not false, so an object with an empty
// flag stays visible and an article with one stays exported.
bool IsFalseFlag(const std::string& Value) {
  const std::string Lower = LowerText(Value);
  return Lower == "false" || Lower == "0";
}

// IDML writes "n" for a reference to nothing, so it means the same as an empty value.
bool IsNoFrame(const std::string& Id) { return Id.empty() || Id == "n"; }

// Expects the role in lower case. The set differs from IsSectioningRole: "title" and "headingstar"
// count here, "part" and "paragraph" do not.
bool IsHeadingRole(const std::string& Role) {
  return IsOneOf(Role, {"chapter", "section", "subsection", "subsubsection", "headingstar", "title"});
}

bool Contains(const std::string& Text, std::string_view Part) { return Text.find(Part) != std::string::npos; }

bool StartsWith(const std::string& Text, std::string_view Part) { return Text.compare(0, Part.size(), Part) == 0; }

// The element names that keep a pasteboard story in the export.
bool HoldsPlacedContent(TXmlNode Root) {
  // The callback returns nothing, so the walk goes on after a match; the test of Found spares
  // later elements the comparison.
  bool Found = false;
  ForEachElement(Root, [&](TXmlNode Node) {
    if (!Found)
      Found = IsOneOf(GetLocalName(Node),
                      {"Link", "Table", "Rectangle", "Oval", "Polygon", "TextFrame", "TextPath", "Footnote"});
  });
  return Found;
}

// Counts U+2028, three bytes in UTF-8, hence the step of 3. Each one adds a whole unit to the
// paragraph's weight, as it forces a new line however short the text.
size_t CountLineSeparators(const std::string& Text) {
  size_t Count = 0;
  for (size_t At = Text.find("\xE2\x80\xA8"); At != std::string::npos; At = Text.find("\xE2\x80\xA8", At + 3))
    ++Count;
  return Count;
}

double FrameHeight(const TLayoutItem& Item) { return Item.Box.B - Item.Box.T; }

}  // namespace

// Reads only the root's direct children. The sets and maps filled here decide what
// IsExcludedFrame, IsHiddenCondition and PlanSpreadAt do, so this must run before spreads are
// planned or stories are classified.
void TExporter::ReadDesignmap() {
  const TXmlNode Root = Pkg.Design().DocumentElement();
  for (TXmlNode Child = Root.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string Name = GetLocalName(Child);
    const std::string Self = GetAttr(Child, "Self");
    if (Name == "Layer") {
      if (IsFalseFlag(GetAttr(Child, "Visible")) && !Self.empty()) HiddenLayers.insert(Self);
    } else if (Name == "Condition") {
      // Visible conditions are stored too, with false: IsHiddenCondition must tell a visible
      // condition from one the designmap does not name.
      if (!Self.empty()) HiddenConditions[Self] = IsFalseFlag(TrimText(GetAttr(Child, "Visible")));
    } else if (Name == "Article") {
      const bool Exported = !IsFalseFlag(GetAttr(Child, "ArticleExportStatus"));
      for (TXmlNode Member = Child.first_child(); Member; Member = Member.next_sibling()) {
        if (Member.type() != pugi::node_element || GetLocalName(Member) != "ArticleMember") continue;
        const std::string Ref = GetAttr(Member, "ItemRef");
        if (Ref.empty()) continue;
        // An object may be named by several articles and counts as exported if one of them is.
        // Named first by a non-export article and then by two exported ones, it enters
        // ArticleOrder once, at the first exported one, because It->second is already true at the
        // third.
        auto [It, New] = ArticleRefs.try_emplace(Ref, false);
        if (Exported && !It->second) ArticleOrder.push_back(Ref);
        It->second = It->second || Exported;
      }
    }
  }
}

// A range is hidden only if every condition applied to it is hidden; one visible condition keeps
// it, and so does having none.
bool TExporter::IsHiddenCondition(TXmlNode Range) {
  const std::string Conditions = TrimText(GetAttr(Range, "AppliedConditions"));
  if (Conditions.empty()) return false;
  // The whole value is tried as one name first, since a condition's name may itself hold blanks
  // and splitting it would yield unknown names.
  if (auto Whole = HiddenConditions.find(Conditions); Whole != HiddenConditions.end()) return Whole->second;
  bool AllHidden = true;
  for (const std::string& Name : lumovar::text::SplitWords(Conditions, kBlanks)) {
    auto It = HiddenConditions.find(Name);
    // An unknown name keeps the text even if the names before it were hidden: showing too much is
    // preferred to losing text.
    if (It == HiddenConditions.end()) {
      Note("Unknown text condition; retained run: " + Conditions);
      return false;
    }
    AllHidden = AllHidden && It->second;
  }
  return AllHidden;
}

// Tells whether an object and all it holds stay out of the export: reserved furniture names, a
// hidden layer, its own visibility, or articles that are not exported. A threaded frame or an
// article member is not judged by its name, but the other tests still apply to it.
bool TExporter::IsExcludedFrame(TXmlNode Item) {
  const std::string Self = GetAttr(Item, "Self");
  const auto Member = ArticleRefs.find(Self);
  if (GetLocalName(Item) == "TextFrame" && IsNoFrame(GetAttr(Item, "PreviousTextFrame")) &&
      IsNoFrame(GetAttr(Item, "NextTextFrame")) && Member == ArticleRefs.end()) {
    const std::string Name = GetAttr(Item, "Name");
    for (const char* Furniture : kFurnitureNames)
      if (Name == Furniture) return true;
  }
  if (HasAttr(Item, "ItemLayer") && HiddenLayers.count(GetAttr(Item, "ItemLayer"))) return true;
  if (IsFalseFlag(GetAttr(Item, "Visible"))) return true;
  // Reached by objects that only non-export articles name; an object no article names stays.
  return !Self.empty() && Member != ArticleRefs.end() && !Member->second;
}

void TExporter::SuppressStory(TXmlNode Node) {
  // Stories anchored inside a suppressed story go with it.
  CollectStories(Node, Skipped, [this](const std::string& Story) { Note("Suppressed story placement: " + Story); });
}

void TExporter::PlanSpread(TXmlNode Node) { PlanSpreadAt(Node, 0, false); }

// Walks a spread depth first and sorts each object: excluded, member of an article, or item for
// the reading plan. InMemberGroup tells that an ancestor is a group named by an article, so what
// it holds follows the article rather than the page.
void TExporter::PlanSpreadAt(TXmlNode Node, int32_t Depth, bool InMemberGroup) {
  if (!Node || Node.type() != pugi::node_element || Depth > kMaxPlanDepth) return;
  const std::string Self = GetAttr(Node, "Self");
  // Must come before all else: an excluded object ends the walk here, so neither it nor its
  // children reach the plan, and its stories are put in Skipped.
  if (IsExcludedFrame(Node)) {
    SuppressStory(Node);
    Note("Excluded page furniture, hidden or non-export article object: " + Self);
    return;
  }
  const auto Member = Self.empty() ? ArticleRefs.end() : ArticleRefs.find(Self);
  const bool IsMember = Member != ArticleRefs.end();
  // emplace keeps the first node met for an id; later nodes with the same id do not replace it.
  if (IsMember && Member->second) ArticleNodes.emplace(Self, Node);
  const std::string Name = GetLocalName(Node);
  if (IsOneOf(Name, {"Properties", "Link", "MasterSpread"})) return;

  // A group's contents follow it only if some article is exported. Without exported articles
  // ArticleOrder is empty and objects that no article names are planned by position.
  const bool InArticle = IsMember || (!ArticleOrder.empty() && InMemberGroup);
  if (Name == "TextFrame" && InArticle) {
    // The article decides where this story goes. Entering it in AnchoredStories makes
    // ResolveReadingOrder protect its flow should another frame of the same story be planned.
    const std::string Story = GetAttr(Node, "ParentStory");
    if (!IsNoFrame(Story)) AnchoredStories.insert(Story);
  } else if (!InArticle) {
    // The package's own wrapper element shares the spread's name.
    if (Name == "Spread" && GetNamespaceURI(Node) != kIdmlPackagingNamespace) {
      Plan->StartSpread(Node);
    } else if (Name == "TextFrame") {
      Plan->Add(Node, true);
    } else if (IsOneOf(Name, {"Rectangle", "Polygon", "Oval"})) {
      const TXmlNode Graphic = FirstGraphic(Node);
      // The frame may pass the tests above while the graphic in it is hidden or named by an
      // article itself; then the frame is not planned.
      if (Graphic && !IsExcludedFrame(Graphic) && !ArticleRefs.count(GetAttr(Graphic, "Self"))) Plan->Add(Node, false);
    }
  }
  // Only a member that is a Group passes its membership on; once set, the flag holds for the whole
  // subtree below.
  const bool ChildrenInMemberGroup = InMemberGroup || (IsMember && Name == "Group");
  for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling())
    PlanSpreadAt(Child, Depth + 1, ChildrenInMemberGroup);
}

// ---------------------------------------------------------------------------
// Story classification

namespace {

// The paragraph being described, and the story's running facts.
struct TFlowWalk {
  // Holds references only, so the flow and the exporter must outlive the walk. One walk serves all
  // ranges of a story; ClassifyStory resets the paragraph's fields at each range.
  TFlowWalk(TFlowStory& AFlow, TExporter& AExporter) : Flow(AFlow), Exporter(AExporter) {}
  TFlowStory& Flow;
  TExporter& Exporter;
  std::string Text;
  int32_t Extra = 0;
  bool HasContent = false;
  bool HoldsTable = false;
  // RangeNo counts the story's paragraph ranges and PartNo the paragraphs within one, both from 1.
  // ParagraphsText and ParagraphText count alike, and DrainPending compares the two counts, so a
  // change in one must be made in the other.
  int32_t RangeNo = 0;
  int32_t PartNo = 0;
  bool IsHeading = false;
  bool Breakable = false;
  std::string Style;
  // The first paragraph with text after normalizing; leading empty ones are passed over. Caption
  // and furniture tests look at this one only.
  bool HaveFirst = false;
  std::string FirstText;
  std::string FirstStyle;
  size_t TableParagraphs = 0;
  bool Over = false;  // the plan's paragraphs reached their bound

  // Closes the current paragraph and adds it to the flow. The bound covers all stories:
  // PlanParagraphs holds those of earlier stories, Flow.Paragraphs those of this one.
  void End() {
    if (Exporter.PlanParagraphs + Flow.Paragraphs.size() >= Exporter.PlanParagraphBudget) {
      Over = true;
      return;
    }
    ++PartNo;
    TFlowParagraph P;
    P.RangeNo = RangeNo;
    P.PartNo = PartNo;
    P.Text = NormalizeLayoutText(Text);
    P.IsHeading = IsHeading;
    // Set before HaveFirst is updated below, so the first paragraph is not taken for a repetition
    // of itself.
    P.RepeatedStart = IsHeading && HaveFirst && FirstStyle == Style;
    P.CanBreak = Breakable && HasContent;
    // 100 characters give ceil(100 / 48) = 3 units, or 4 in a heading. With a table it is 292 /
    // 48, rounded up to 7. An empty paragraph still weighs 1.
    const double Length = static_cast<double>(Utf16Length(Text) + static_cast<size_t>(Extra));
    P.Weight = std::max(1.0, std::ceil(Length / kCharactersPerWeight)) +
               static_cast<double>(CountLineSeparators(Text)) + (IsHeading ? 1 : 0);
    if (HoldsTable) ++TableParagraphs;
    if (!HaveFirst && !P.Text.empty()) {
      HaveFirst = true;
      FirstText = P.Text;
      FirstStyle = Style;
    }
    Flow.Paragraphs.push_back(std::move(P));
    // Only the paragraph's own facts are cleared; style, heading and breakable belong to the range
    // and hold for its next paragraph.
    Text.clear();
    Extra = 0;
    HasContent = false;
    HoldsTable = false;
  }

  void Walk(TXmlNode Node, int32_t Depth) {
    // What lies deeper is not described, so the paragraph list would be incomplete; the story is
    // protected instead of being planned from it.
    if (Depth > kMaxFlowDepth) {
      Flow.ProtectedStory = true;
      return;
    }
    for (TXmlNode Child = Node.first_child(); Child && !Over; Child = Child.next_sibling()) {
      if (Child.type() != pugi::node_element) continue;
      const std::string Name = GetLocalName(Child);
      if (Name == "Br") {
        End();
      } else if (Name == "Content") {
        const std::string Value = GetNodeText(Child);
        Text += Value;
        // Blank text counts towards the length but is not content, so a paragraph of spaces does
        // not become a place to break.
        if (!TrimText(Value).empty()) HasContent = true;
      } else if (Name == "Table") {
        // The table is not entered: breaks inside its cells are not paragraphs of this story and
        // would upset the numbering.
        Extra += kTableExtra;
        HasContent = true;
        HoldsTable = true;
      } else if (IsOneOf(Name, {"Rectangle", "Polygon", "Oval", "TextFrame", "TextPath", "Group", "Footnote",
                                "TextVariableInstance"})) {
        Extra += kObjectExtra;
        HasContent = true;
      } else if (IsOneOf(Name, {"Properties", "HiddenText", "Note", "InCopyExportOption"}) ||
                 (Name == "Change" && SameText(GetAttr(Child, "ChangeType"), "DeletedText")) ||
                 (Name == "CharacterStyleRange" && Exporter.IsHiddenCondition(Child))) {
        continue;
      } else {
        Walk(Child, Depth + 1);
      }
    }
  }
};

}  // namespace

// Describes the story's paragraphs for the plan, then judges from their number and the first text
// whether it is a table, a caption or furniture. Expects the flow's frames to be known already.
void TExporter::ClassifyStory(TFlowStory& Flow, TXmlNode StoryElement) {
  TFlowWalk W(Flow, *this);
  for (TXmlNode Range = StoryElement.first_child(); Range; Range = Range.next_sibling()) {
    if (Range.type() != pugi::node_element || GetLocalName(Range) != "ParagraphStyleRange") continue;
    ++W.RangeNo;
    if (W.RangeNo % 64 == 0) CheckCancel(Log);
    W.PartNo = 0;
    W.Text.clear();
    W.Extra = 0;
    W.HasContent = false;
    W.HoldsTable = false;
    const std::string StyleRef = GetAttr(Range, "AppliedParagraphStyle");
    const std::string Role = LowerText(Styles.RoleOf(StyleRef));
    W.Style = NormalizeLayoutText(StyleRef);
    W.IsHeading = IsHeadingRole(Role) || Contains(W.Style, "заг") || Contains(W.Style, "heading") ||
                  Contains(W.Style, "раздел");
    W.Breakable = ListEnvironment(Range).empty() && !W.IsHeading;
    W.Walk(Range, 0);
    // Ends the last paragraph, which has no Br after it. "A", Br gives one paragraph; "A", Br, "B"
    // gives two; a range with nothing in it still gives one.
    if (W.PartNo == 0 || W.HasContent || !W.Text.empty()) W.End();
    if (W.Over) break;
  }
  if (W.Over) {
    // Past the bound the story keeps its items where they stand, as a
    // protected story does.
    Note("ERROR | Reading order | Planned stories passed " + std::to_string(PlanParagraphBudget) +
         " paragraphs; story=" + Flow.Id + " keeps its items in page order");
    // A fresh vector gives the memory back, which clear() would not. PlanParagraphs is left as it
    // was, so later stories can still use what remains of the budget.
    Flow.Paragraphs = std::vector<TFlowParagraph>();
    Flow.ProtectedStory = true;
    return;
  }
  PlanParagraphs += Flow.Paragraphs.size();
  if (Flow.Paragraphs.empty()) return;
  const size_t Count = Flow.Paragraphs.size();
  // Up to two paragraphs may stand beside those with tables, such as a heading and a note: one
  // table among three paragraphs qualifies, one among four does not.
  Flow.IsTable = W.TableParagraphs >= 1 && W.TableParagraphs + 2 >= Count && Flow.Frames.size() == 1;
  // The end of a story is a place to break whatever its last paragraph is, even a heading or a
  // list item.
  Flow.Paragraphs.back().CanBreak = true;
  if (Flow.Frames.size() == 1 && (Count < kMaxCaptionParagraphs || Flow.IsTable)) {
    Flow.CaptionKind = ParseCaptionNumber(W.FirstText, Flow.CaptionNo);
    // Without a number in the text the style decides: 2 for a table, 1 for other captions. The
    // table styles are tested first because "table caption" also contains "caption".
    if (Flow.CaptionKind == 0) {
      if (Contains(W.FirstStyle, "table caption") || Contains(W.FirstStyle, "табличн"))
        Flow.CaptionKind = 2;
      else if (Contains(W.FirstStyle, "caption") || Contains(W.FirstStyle, "подрисуноч"))
        Flow.CaptionKind = 1;
    }
    Flow.IsFurniture = Contains(W.FirstStyle, "колонтитул") || Contains(W.FirstStyle, "running head") ||
                       Contains(W.FirstStyle, "running foot") || StartsWith(W.FirstText, "\xC2\xA9");
  }
}

// Runs once all spreads are planned and before stories are written: the flows, their frames and
// AnchoredStories must be complete.
void TExporter::ResolveReadingOrder() {
  if (!Plan) return;
  // If no frame stands on a page, the pasteboard holds all there is, and dropping its stories
  // would empty the export.
  bool AnyOnPage = false;
  for (const auto& Flow : Plan->Flows)
    for (const TLayoutItem* Frame : Flow->Frames) AnyOnPage = AnyOnPage || !Frame->Outside;

  for (const auto& Owned : Plan->Flows) {
    TFlowStory& Flow = *Owned;
    CheckCancel(Log);
    const auto Part = StoryParts.find(Flow.Id);
    // Stories placed by an anchor, an article or a master, and those without a part, are not moved
    // by the plan.
    if (AnchoredStories.count(Flow.Id) || Masters.count(Flow.Id) || Part == StoryParts.end())
      Flow.ProtectedStory = true;
    if (Flow.ProtectedStory || Flow.Frames.empty()) continue;
    // Doc and Story below refer into Tree, so it must live to the end of this turn.
    const TPartTree Tree = StoryDocument(Part->second);
    if (!Tree) {
      // Left out of the plan: its items stay where they stand.
      Flow.ProtectedStory = true;
      continue;
    }
    const TXmlDocument& Doc = *Tree;
    const TXmlNode Story = FindStoryElement(Doc);
    if (!Flow.EntirelyOutside()) {
      if (Story) ClassifyStory(Flow, Story);
      continue;
    }
    const std::string Where = "story=" + Flow.Id + " | frame=" + Flow.Frames.front()->Id;
    if (AnyOnPage && !HoldsPlacedContent(Doc.Node())) {
      Note("INFO | Reading order | excluded pasteboard " + Where);
      // The frames must be claimed before Resolve runs. Skipped then keeps the story itself out,
      // and SuppressStory those anchored in it.
      for (TLayoutItem* Frame : Flow.Frames) Frame->Claimed = true;
      Skipped.insert(Flow.Id);
      SuppressStory(Doc.Node());
    } else {
      Flow.ProtectedStory = true;
      Note("INFO | Reading order | retained pasteboard " + Where);
    }
  }
  // Resolve needs every flow described, protected or claimed, hence its place after the loop; the
  // page setup is read after it.
  Plan->Resolve();
  PageSetup = Plan->PageSetup();
}

// ---------------------------------------------------------------------------
// Emission of planned items

std::string TExporter::PlacedItemText(TLayoutItem* Item) {
  CheckCancel(Log);
  // The item interrupts a running text, whose waiting footnote tab must neither enter the item nor
  // be lost.
  TRestore<bool> SavedTab(PendingFootnoteTab);
  PendingFootnoteTab = false;
  const bool IsGraphic = Item->Flow == nullptr;
  // The item is generated before its caption even if CaptionFirst puts the caption ahead; only the
  // joining below follows the order on the page.
  const std::string Placed = IsGraphic ? GraphicText(FirstGraphic(Item->Graphic)) : StoryText(Item->Flow->Id);
  const std::string Main = IsGraphic ? "\\noindent " + Placed + "\\par " + kCrLf : Placed;
  const std::string Caption = Item->Mate && Item->Mate->Flow ? StoryText(Item->Mate->Flow->Id) : std::string();
  std::string Text = Item->CaptionFirst ? Caption + Main : Main + Caption;
  // A caption that is not empty implies a Mate, so it can be read here. Heights of 300 and 100
  // share a minipage; 400 and 90 reach the limit of 490 and do not. A longtable breaks across
  // pages, which a minipage cannot.
  if (IsGraphic && !Caption.empty() && Caption.find("\\begin{longtable}") == std::string::npos &&
      FrameHeight(*Item) + FrameHeight(*Item->Mate) < kMaxBlockHeight)
    Text = std::string("\\par\\medskip\\noindent\\begin{minipage}{\\linewidth}") + kCrLf + "{\\centering " + Main +
           "}" + kCrLf + "\\smallskip " + Caption + "\\end{minipage}\\par\\medskip" + kCrLf;
  else if (IsGraphic)
    Text = "\\par " + Text;
  Note("OK | Reading order | placed item=" + Item->Id + " | page=" + (Item->Page ? Item->Page->LabelText : ""));
  Text = kCrLf + Text + kCrLf;
  // Past the bounds the texts counted already stay, bare.
  if (!ChargeAdded(Text.size(), Placed.size() + Caption.size())) return Placed + Caption;
  return Text;
}

// Writes the waiting items that are due once paragraph PartNo of range RangeNo is finished. A
// PartNo of -1 means the whole range, a RangeNo of -1 everything left. With paragraphs (1,1),
// (1,2), (2,1), an item with AfterPara 3 waits at (1,2) and is written at (2,1).
std::string TExporter::DrainPending(int32_t RangeNo, int32_t PartNo) {
  TFlowStory* Flow = ActiveFlow;
  if (!Flow) return std::string();
  std::string Out;
  while (Flow->Cursor < static_cast<int32_t>(Flow->Pending.size())) {
    TLayoutItem* Item = Flow->Pending[static_cast<size_t>(Flow->Cursor)];
    // Items with AfterPara 0 or less are due at once, and so are all items when the flow has no
    // paragraph list to compare with.
    if (RangeNo >= 0 && Item->AfterPara > 0 && !Flow->Paragraphs.empty()) {
      // Beyond the list counts as after the last paragraph.
      const size_t Index = std::min(static_cast<size_t>(Item->AfterPara), Flow->Paragraphs.size()) - 1;
      const TFlowParagraph& After = Flow->Paragraphs[Index];
      // The first item not yet due holds back all behind it, so items keep the order of Pending.
      if (After.RangeNo > RangeNo || (PartNo >= 0 && After.RangeNo == RangeNo && After.PartNo > PartNo)) break;
    }
    // Moved on before the item is written: writing it may lead back here, and the same item must
    // not be taken twice.
    ++Flow->Cursor;
    Out += PlacedItemText(Item);
  }
  return Out;
}
