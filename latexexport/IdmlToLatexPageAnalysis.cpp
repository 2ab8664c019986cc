// Page analysis: what the designmap hides or orders, which objects and
// stories are left out, and where planned items go while stories are written.
//
// Layers, conditions and articles are not read yet (nothing is hidden,
// excluded or ordered by an article) and the reading plan holds nothing, so
// the body follows the spreads. Suppressing the stories of left-out content
// already works: the inline walker leaves out deleted and hidden text.
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;

void TExporter::ReadDesignmap() {}

bool TExporter::IsHiddenCondition(TXmlNode /*Range*/) { return false; }

bool TExporter::IsExcludedFrame(TXmlNode /*Item*/) { return false; }

void TExporter::SuppressStory(TXmlNode Node) {
  // Stories anchored inside a suppressed story go with it.
  CollectStories(Node, Skipped, [this](const std::string& Story) { Note("Suppressed story placement: " + Story); });
}

void TExporter::PlanSpread(TXmlNode /*Node*/) {}

void TExporter::ResolveReadingOrder() {
  if (!Plan) return;
  Plan->Resolve();
  PageSetup = Plan->PageSetup();
}

std::string TExporter::PlacedItemText(TLayoutItem* /*Item*/) { return std::string(); }

std::string TExporter::DrainPending(int32_t /*RangeNo*/, int32_t /*PartNo*/) { return std::string(); }
