// Colour swatches the story refers to: a process colour in the Graphic part
// for every RGB text colour and for each of the six base colours of LaTeX's
// color package that the template lacks.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "storywriter/IdmlWriter.h"

namespace attr = article::attr;
using lumovar::text::LowerText;
using lumovar::text::TrimText;

namespace {

struct TNamedColor {
  std::string_view Name;
  std::string_view Value;
};

// Names are capitalised because AddNamed raises the first letter before it searches here and then
// compares exactly. Each value is copied as it stands into ColorValue, as cyan, magenta, yellow
// and black percentages.
constexpr std::array<TNamedColor, 6> kNamedColors{{
    {"Blue", "100 100 0 0"},
    {"Green", "100 0 100 0"},
    {"Red", "0 100 100 0"},
    {"Cyan", "100 0 0 0"},
    {"Magenta", "0 100 0 0"},
    {"Yellow", "0 0 100 0"},
}};

// Lower-case a to f gives -1, so AddRgb accepts one spelling per colour and the text itself can
// serve as cache key and as part of the swatch name.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Walks the article once and adds to the Graphic root what it finds wanting. Lookups go through
// sets and maps filled in the constructor; Append updates them along with the XML, so a swatch
// made for one node is found by the next. Used is held by reference and must outlive the
// collector.
class TSwatchCollector {
 public:
  TSwatchCollector(TXmlNode Root, TStrings& Used, TStrings* Log) : FRoot(Root), FUsed(Used), FLog(Log) {
    // This is a copy for fast lookup. An ID added to Used by other code while the collector lives
    // would not be seen here, which is why Append writes to both.
    FUsedSet.insert(Used.Lines().begin(), Used.Lines().end());
    // Swatch names are compared ignoring case; the index holds every
    // colour-like child once, so each coloured run costs one lookup.
    for (TXmlNode Child = Root.first_child(); Child; Child = Child.next_sibling()) {
      if (Child.type() != pugi::node_element) continue;
      const std::string Kind = GetLocalName(Child);
      // Tint and MixedInk names are indexed too, so AddRgb will not reuse a name they hold, but
      // they stay out of FBaseNames and do not stop AddNamed from adding a base colour.
      if (Kind == "Color" || Kind == "Swatch" || Kind == "Gradient" || Kind == "Tint" || Kind == "MixedInk")
        FByName.emplace(LowerText(GetAttr(Child, "Name")), Child);
      if (Kind == "Color" || Kind == "Swatch" || Kind == "Gradient") FBaseNames.insert(LowerText(GetAttr(Child, "Name")));
    }
  }

  // Recursion passes only through the container elements listed below, so the children of a run or
  // an image are not visited.
  void Collect(TXmlNode Node) {
    const std::string Name = GetLocalName(Node);
    if (Name == article::kR) {
      AddRgb(Node);
    } else if (Name == article::kCell) {
      AddNamed(GetAttr(Node, attr::kColor));
    } else if (Name == article::kImg) {
      AddNamed(GetAttr(Node, attr::kTint));
    }
    if (Name == article::kArticle || Name == article::kTable || Name == article::kRow || Name == article::kCell ||
        Name == article::kP || Name == article::kNote)
      for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling())
        if (Child.type() == pugi::node_element) Collect(Child);
  }

  bool Changed() const { return FChanged; }

 private:
  // Takes a colour such as "blue!20": the part from the exclamation mark on is dropped, "blue"
  // becomes "Blue", and Color/Blue is added at full strength with 100 100 0 0. The percentage is
  // left to whoever applies the colour. Names outside the table are passed over without a message.
  void AddNamed(const std::string& Spec) {
    std::string Name = TrimText(Spec);
    const size_t Bang = Name.find('!');
    if (Bang != std::string::npos) Name = TrimText(std::string_view(Name).substr(0, Bang));
    // The name is tried as written before it is capitalised, the same order as in ApplyCellColor,
    // so a template swatch with a lower-case ID is not doubled.
    if (Name.empty() || FUsedSet.count("Color/" + Name) != 0) return;
    if (Name[0] >= 'a' && Name[0] <= 'z') Name[0] = static_cast<char>(Name[0] - 'a' + 'A');
    if (FUsedSet.count("Color/" + Name) != 0) return;
    const TNamedColor* Known = nullptr;
    for (const TNamedColor& C : kNamedColors)
      if (C.Name == Name) Known = &C;
    if (!Known) return;
    // Reached when the ID is free but a swatch of this name, in whatever case, exists under
    // another ID; a second one of the same name is not added.
    if (FBaseNames.count(LowerText(Name)) != 0) return;
    Append(Name, "CMYK", std::string(Known->Value));
    Say("OK | IDML CMYK | " + Name + " = " + std::string(Known->Value));
  }

  // For FF8000 the value is "255 128 0" and the first name tried is "WEZL RGB FF8000". The run
  // then gets the swatch ID in kTexfill. A value that is not six accepted digits leaves the run
  // untouched.
  void AddRgb(TXmlNode Run) {
    const std::string Hex = GetAttr(Run, attr::kTexrgb);
    if (Hex.size() != 6) return;
    for (char C : Hex)
      if (HexDigit(C) < 0) return;
    const auto Known = FByHex.find(Hex);
    if (Known != FByHex.end()) {
      SetAttr(Run, attr::kTexfill, Known->second);
      return;
    }
    std::string Value;
    for (size_t I = 0; I < 6; I += 2) {
      if (I > 0) Value += ' ';
      Value += std::to_string(HexDigit(Hex[I]) * 16 + HexDigit(Hex[I + 1]));
    }
    // Tries the plain name, then the name with " 2", " 3" and so on, until one can be reused or is
    // free.
    for (int64_t K = 1;; ++K) {
      const std::string Name = "WEZL RGB " + Hex + (K > 1 ? " " + std::to_string(K) : std::string());
      const std::string Id = "Color/" + Name;
      const auto Found = FByName.find(LowerText(Name));
      if (Found != FByName.end()) {
        const TXmlNode C = Found->second;
        // An element found by name is reused only if its ID, space, model and value all match. A
        // document that already holds this swatch thus gains no duplicate, while a different
        // colour under the same name is left alone and the next number is tried.
        if (GetLocalName(C) == "Color" && GetAttr(C, "Self") == Id && GetAttr(C, "Space") == "RGB" &&
            GetAttr(C, "Model") == "Process" && GetAttr(C, "ColorValue") == Value) {
          Use(Run, Hex, Id);
          return;
        }
        continue;
      }
      // The ID can be taken although no indexed element has the name, and IDs must stay unique.
      if (FUsedSet.count(Id) != 0) continue;
      Append(Name, "RGB", Value);
      Use(Run, Hex, Id);
      Say("OK | IDML RGB | " + Name + " = " + Value);
      return;
    }
  }

  void Use(TXmlNode Run, const std::string& Hex, const std::string& Id) {
    SetAttr(Run, attr::kTexfill, Id);
    FByHex.emplace(Hex, Id);
  }

  // The caller must have checked that the ID and the name are free. The registry, its copy and
  // both name indexes are updated together; leaving one out would let a later node add the same
  // swatch again.
  void Append(const std::string& Name, const char* Space, const std::string& Value) {
    const std::string Id = "Color/" + Name;
    TXmlNode C = AddChild(FRoot, "Color");
    SetAttr(C, "Self", Id);
    SetAttr(C, "Name", Name);
    SetAttr(C, "Model", "Process");
    SetAttr(C, "Space", Space);
    SetAttr(C, "ColorValue", Value);
    SetAttr(C, "ColorOverride", "Normal");
    SetAttr(C, "Visible", "true");
    FUsed.Add(Id);
    FUsedSet.insert(Id);
    FByName.emplace(LowerText(Name), C);
    FBaseNames.insert(LowerText(Name));
    FChanged = true;
  }

  void Say(const std::string& Line) {
    if (FLog) FLog->Add(Line);
  }

  TXmlNode FRoot;
  TStrings& FUsed;
  TStrings* FLog;
  std::unordered_set<std::string> FUsedSet;
  std::unordered_map<std::string, TXmlNode> FByName;  // lower-cased Name -> first element so named
  std::unordered_set<std::string> FBaseNames;  // lower-cased names of Color, Swatch and Gradient children
  std::unordered_map<std::string, std::string> FByHex;
  bool FChanged = false;
};

}  // namespace

// The result says whether the Graphic part gained a swatch. It can be false although the article
// changed, because a run that reuses an existing swatch still gets its kTexfill attribute. Log may
// be null, UsedIds may not.
bool AddColorSwatches(TXmlDocument& Article, TXmlDocument& GraphicDoc, TStrings* UsedIds, TStrings* Log) {
  if (!UsedIds) throw EArgumentException("The document ID registry is required.");
  const TXmlNode Root = GraphicDoc.DocumentElement();
  if (!IsNode(Root) || GetLocalName(Root) != "Graphic") return false;
  const TXmlNode ArticleRoot = Article.DocumentElement();
  if (!IsNode(ArticleRoot)) return false;
  TSwatchCollector Collector(Root, *UsedIds, Log);
  Collector.Collect(ArticleRoot);
  return Collector.Changed();
}
