// The parsed parts of one export. A parsed tree costs far more than its text,
// so the trees alive at once (kept for reuse, or held by a walk) are bounded
// in total: stories are kept while they fit and parsed again once let go, and
// a part that does not fit beside the trees still in use is left out.
#include <algorithm>
#include <string>

#include "idml/IdmlPackage.h"
#include "latexexport/IdmlToLatex.h"

namespace {

// Nodes and attributes of the tree: what its memory grows with.
uint64_t CountTreeNodes(const TXmlDocument& Doc) {
  // Each element with its attributes and the text nodes it holds (the
  // document's own text outside the root element is a few nodes at most).
  uint64_t Count = 0;
  ForEachElement(Doc.Node(), [&](TXmlNode Element) {
    ++Count;
    for (pugi::xml_attribute A = Element.first_attribute(); A; A = A.next_attribute()) ++Count;
    for (TXmlNode Child = Element.first_child(); Child; Child = Child.next_sibling())
      if (Child.type() != pugi::node_element) ++Count;
  });
  return Count;
}

}  // namespace

TPartTree TExporter::StoryDocument(const std::string& Member) { return TreeOf(Member, true); }

TPartTree TExporter::PartDocument(const std::string& Member) { return TreeOf(Member, false); }

void TExporter::ReleaseKeptTrees(uint64_t Room) {
  for (auto Use = FTreeUses.end(); Use != FTreeUses.begin() && *FLiveNodes + Room > TreeBudget;) {
    --Use;
    auto Kept = FKeptTrees.find(*Use);
    if (Kept->second.Tree.use_count() > 1) continue;  // a walk still reads it
    FKeptTrees.erase(Kept);
    Use = FTreeUses.erase(Use);
  }
}

TPartTree TExporter::TreeOf(const std::string& Member, bool Keep) {
  if (auto Kept = FKeptTrees.find(Member); Kept != FKeptTrees.end()) {
    FTreeUses.splice(FTreeUses.begin(), FTreeUses, Kept->second.Use);
    return Kept->second.Tree;
  }
  auto Refuse = [&]() {
    Note("ERROR | LaTeX export | Parsed parts in use passed " + std::to_string(TreeBudget) + " XML nodes; " + Member +
         " is left out");
    return TPartTree();
  };
  // Room before the parse: the part's own size when it was parsed before,
  // else half the budget (the parse may be that large).
  const auto Known = FTreeNodes.find(Member);
  ReleaseKeptTrees(Known != FTreeNodes.end() ? Known->second : TreeBudget / 2);
  if (Known != FTreeNodes.end() && *FLiveNodes > 0 && *FLiveNodes + Known->second > TreeBudget) return Refuse();

  TXmlDocument Doc = Pkg.Xml(Member);
  const uint64_t Nodes = CountTreeNodes(Doc);
  FTreeNodes[Member] = Nodes;
  ReleaseKeptTrees(Nodes);
  // A part alone may use the whole budget (one part is bounded by the XML
  // reader); beside trees in use it must fit.
  if (*FLiveNodes > 0 && *FLiveNodes + Nodes > TreeBudget) return Refuse();
  *FLiveNodes += Nodes;
  FPeakNodes = std::max(FPeakNodes, *FLiveNodes);
  TPartTree Tree(new TXmlDocument(std::move(Doc)), [Live = FLiveNodes, Nodes](const TXmlDocument* Done) {
    *Live -= Nodes;
    delete Done;
  });
  if (Keep) {
    FTreeUses.push_front(Member);
    FKeptTrees.emplace(Member, TKeptTree{Tree, FTreeUses.begin()});
  }
  return Tree;
}
