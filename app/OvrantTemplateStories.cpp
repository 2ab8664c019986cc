// Which stories of a template are placed on its spreads, how their frames
// measure, and the choice of the story a pass writes into.
#include <algorithm>
#include <map>

#include "app/OvrantEngine.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlFrameGeometry.h"
#include "idml/IdmlPackage.h"
#include "foundation/OvrantText.h"
#include "storywriter/IdmlWriter.h"

namespace {

using lumovar::text::TrimText;

// Collects the Self values of hidden layers, sorted and without duplicates, because IsFrameShown
// looks them up with a binary search.
std::vector<std::string> HiddenLayers(TIdmlPackage& Package) {
  std::vector<std::string> Layers;
  for (TXmlNode Child = Package.Design().DocumentElement().first_child(); Child; Child = Child.next_sibling()) {
    if (GetNodeType(Child) != ntElement || GetLocalName(Child) != "Layer" || !IsMarkedHidden(Child)) continue;
    std::string Self = GetAttr(Child, "Self");
    if (!Self.empty()) Layers.push_back(Self);
  }
  std::sort(Layers.begin(), Layers.end());
  Layers.erase(std::unique(Layers.begin(), Layers.end()), Layers.end());
  return Layers;
}

// The first non-blank text of the story, as the menu shows it.
std::string StoryPreview(TXmlNode Story) {
  // The predicate passes over Content elements that hold nothing but white space. The text is cut
  // first and trimmed afterwards, so a preview can be shorter than the limit.
  TXmlNode Content = SelectSingleNode(Story, ".//Content[normalize-space(.)]");
  std::string Text = TrimText(CutUtf16Units(GetNodeText(Content), kStoryPreviewUnits));
  std::replace_if(Text.begin(), Text.end(), [](char C) { return C == '\t' || C == '\r' || C == '\n'; }, ' ');
  return Text.empty() ? std::string(kEmptyStoryMarker) : Text;
}

}  // namespace

// Any value other than 0 or false, an empty one included, counts as visible.
bool IsMarkedHidden(TXmlNode Element) {
  std::string Visible = GetAttr(Element, "Visible");
  return Visible == "0" || lumovar::text::SameText(Visible, "false");
}

bool IsFrameShown(TXmlNode Frame, const std::vector<std::string>& HiddenLayers) {
  // Climbs from the frame through its ancestors, so a hidden group or an ancestor on a hidden
  // layer hides the frame too. The walk ends at the first node that is not an element.
  for (TXmlNode Node = Frame; IsNode(Node) && GetNodeType(Node) == ntElement; Node = Node.parent()) {
    if (IsMarkedHidden(Node)) return false;
    std::string Layer = GetAttr(Node, "ItemLayer");
    if (!Layer.empty() && std::binary_search(HiddenLayers.begin(), HiddenLayers.end(), Layer)) return false;
  }
  return true;
}

void ReadTemplateStories(TIdmlPackage& Package, const std::string& Target, TStoryGeometry& Geometry, TStrings* Log,
                         std::vector<TTemplateStory>* List, std::string& StoryMember) {
  // Works in two passes: the spreads give the frame measures per story, then the story parts are
  // matched against them. With List set it describes the placed stories; without it, it picks one
  // story and fills Geometry and StoryMember.
  Geometry = TStoryGeometry();
  StoryMember.clear();
  std::string Chosen;
  const std::vector<std::string> Hidden = HiddenLayers(Package);

  std::map<std::string, TStoryGeometry> Frames;
  TStrings Parts;
  Package.Parts("Spread", Parts);
  for (const std::string& Part : Parts.Lines()) {
    CheckCancel(Log);
    TXmlDocument Spread = Package.Xml(Part);
    for (TXmlNode Frame : SelectNodes(Spread.Node(), "//TextFrame[@ParentStory]")) {
      std::string Story = GetAttr(Frame, "ParentStory");
      // Frames with an empty or "n" parent story belong to no entry and are not counted.
      if (Story.empty() || Story == "n") continue;
      TStoryGeometry& E = Frames[Story];
      ++E.FrameCount;
      if (IsFrameShown(Frame, Hidden)) ++E.VisibleCount;
      bool SingleColumn = false;
      double W = GetFrameColumnWidth(Frame, SingleColumn);
      // Keeps the narrowest positive width, with 0 meaning none so far: frames of 240, 180 and 200
      // leave 180.
      if (W > 0 && (E.ColumnWidth == 0 || W < E.ColumnWidth)) E.ColumnWidth = W;
      // Only a story in one single-column frame has a known text width.
      E.TextWidth = E.FrameCount == 1 && SingleColumn ? W : 0;
    }
  }

  std::map<std::string, std::string> PartOfId;
  std::vector<std::string> Candidates;
  Package.Parts("Story", Parts);
  for (const std::string& Part : Parts.Lines()) {
    CheckCancel(Log);
    TXmlDocument Doc = Package.Xml(Part);
    TXmlNode Root = Doc.DocumentElement();
    TXmlNode St = FindChild(Root, "Story");
    // The part's root may wrap the Story element or be the Story itself.
    if (!IsNode(St) && GetLocalName(Root) == "Story") St = Root;
    std::string Id = GetAttr(St, "Self");
    if (!Id.empty()) {
      // Checked before the placement test, so a repeated Self is an error even for a story without
      // frames. The failed emplace keeps the first entry, which lets the message name both parts.
      auto [It, Added] = PartOfId.emplace(Id, Part);
      if (!Added) throw EConvertError("Duplicate story Self " + Id + " in " + It->second + " and " + Part + ".");
    }
    auto Placed = Frames.find(Id);
    if (Placed == Frames.end()) continue;
    if (List) {
      TTemplateStory Entry;
      Entry.Id = Id;
      Entry.Member = Part;
      Entry.FrameCount = Placed->second.FrameCount;
      // A story that fails the check with EConvertError stays in the list as not eligible, with
      // the reason in the log; other exceptions end the listing.
      try {
        CheckTemplateStory(Doc);
        Entry.Eligible = true;
        Entry.Preview = StoryPreview(St);
      } catch (const EConvertError& E) {
        Entry.Eligible = false;
        Entry.Preview = kComplexStoryMarker;
        if (Log) Log->Add("INFO | Поток " + Id + " | " + E.Message());
      }
      if (Placed->second.VisibleCount == 0) Entry.Preview = kHiddenFramesMarker + Entry.Preview;
      List->push_back(std::move(Entry));
      continue;
    }
    Candidates.push_back(Id + " (" + Part + ")");
    // Target may be the Self or the part name; an empty one matches each placed story, so the
    // choice then succeeds only if there is exactly one.
    if (!Target.empty() && Target != Id && Target != Part) continue;
    // StoryMember stays set after a second match, so a third one cannot become the choice.
    if (!StoryMember.empty()) {
      Chosen.clear();  // a second match makes the choice ambiguous
    } else {
      StoryMember = Part;
      Chosen = Id;
    }
  }
  // A listing makes no choice, so Geometry and StoryMember keep their reset values.
  if (List) return;

  if (Frames.empty()) throw EConvertError("В шаблоне нет текстовых фреймов, связанных с потоком.");
  // No match and an ambiguous match both end here, with the candidates written to the log first.
  if (Chosen.empty()) {
    for (const std::string& Candidate : Candidates)
      if (Log) Log->Add("Available template story: " + Candidate);
    throw EConvertError("Укажите Self или имя файла одной из историй шаблона, перечисленных в журнале.");
  }
  // Chosen comes from a story found in Frames, so this lookup adds no entry.
  Geometry = Frames[Chosen];
  Geometry.StoryId = Chosen;
  // A story with no shown frame is refused when it was picked automatically, but accepted with a
  // warning when the caller named it.
  if (Geometry.VisibleCount == 0) {
    if (Target.empty())
      throw EConvertError("Все фреймы потока " + Chosen +
                          " скрыты. Выберите поток явно или проверьте видимость в шаблоне.");
    if (Log)
      Log->Add("WARN | Все фреймы выбранного потока " + Chosen +
               " скрыты. Для показа текста проверьте видимость фреймов, групп и слоёв.");
  }
}

void ListTemplateStories(const std::string& IdmlPath, std::vector<TTemplateStory>& List, TStrings* Log) {
  List.clear();
  const std::string Path = RequireInputFile(IdmlPath, ".idml");
  try {
    if (Log) Log->Add("BEGIN | Чтение потоков шаблона | " + Path);
    TIdmlPackage Package(Path);
    TStoryGeometry Geometry;
    std::string Member;
    ReadTemplateStories(Package, std::string(), Geometry, Log, &List, Member);
    if (Log) Log->Add("OK | Размещённых потоков " + std::to_string(List.size()));
  } catch (const Exception& E) {
    // Drops the entries gathered before the failure, so the caller gets either the full list or an
    // empty one with the exception.
    List.clear();
    if (Log) Log->Add("ERROR | Потоки шаблона | " + E.Message());
    throw;
  }
}

void ListTemplateStories(const std::string& IdmlPath, std::vector<TTemplateStory>& List) {
  List.clear();
  // Run before the log is made, so a wrong path is refused without opening it.
  RequireInputFile(IdmlPath, ".idml");
  // The listing runs outside any job, so it keeps a log of its own.
  TOvrantLog Log(30000);
  ListTemplateStories(IdmlPath, List, &Log);
}
