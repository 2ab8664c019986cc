#pragma once
// The page model of the IDML -> LaTeX export: where graphics, tables and
// stray text frames belong in the running text.
//
// This is the plan's outline only: it records nothing yet, so it defers no
// item, pairs none, leaves every story without pending items and asks for no
// page geometry. The exporter already asks it every question at the points
// where the answers will matter.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;

struct TFlowStory;

// One frame or graphic on a page.
struct TLayoutItem {
  std::string Id;
  TXmlNode Graphic;
  TFlowStory* Flow = nullptr;
  TLayoutItem* Mate = nullptr;
  int32_t AfterPara = 0;
  bool CaptionFirst = false;
};

// A story that owns text frames, with the items to place while it is written.
struct TFlowStory {
  std::string Id;
  std::vector<TLayoutItem*> Pending;
  int32_t Cursor = 0;
};

class TReadingPlan {
 public:
  explicit TReadingPlan(TStrings* Log) : FLog(Log) {}
  TReadingPlan(const TReadingPlan&) = delete;
  TReadingPlan& operator=(const TReadingPlan&) = delete;

  void StartSpread(TXmlNode Spread);
  void Add(TXmlNode Node, bool IsText);
  void Resolve();
  // Geometry lines for the preamble, each ended by CR LF; empty for none.
  std::string PageSetup() const;
  // True and the placed item when Id is the first of a pair placed together.
  bool TakePair(const std::string& Id, TLayoutItem*& Item);
  // True when Id is emitted elsewhere (at its anchor in a story).
  bool Deferred(const std::string& Id) const;
  // The planned story of this id, or null.
  TFlowStory* Story(const std::string& Id);

 private:
  TStrings* FLog;
};
