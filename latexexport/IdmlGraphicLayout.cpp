#include "latexexport/IdmlGraphicLayout.h"

void TReadingPlan::StartSpread(TXmlNode /*Spread*/) {}

void TReadingPlan::Add(TXmlNode /*Node*/, bool /*IsText*/) {}

void TReadingPlan::Resolve() {}

std::string TReadingPlan::PageSetup() const { return std::string(); }

bool TReadingPlan::TakePair(const std::string& /*Id*/, TLayoutItem*& Item) {
  Item = nullptr;
  return false;
}

bool TReadingPlan::Deferred(const std::string& /*Id*/) const { return false; }

TFlowStory* TReadingPlan::Story(const std::string& /*Id*/) { return nullptr; }
