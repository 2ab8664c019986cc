#pragma once
// TIdmlLinkWriter: turns the cross references, labels and web addresses of the
// article document into InDesign hyperlinks while one story is written. The
// story writer calls PlaceTarget for every element that carries a label and
// TextParent for every text element before it writes the text; after the
// story, Verify replaces every link whose target never appeared by visible
// error text.
//
// In layout mode (a layout key is set because the result is recomposed in
// InDesign) labels and page references get names that the recomposition
// script finds, and page references get no text at all.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;

// A link made before its target was placed.
struct TPendingTextLink {
  std::string Key;  // the referenced label key
  TXmlNode Source;  // the HyperlinkTextSource, or the page-reference destination in layout mode
  TXmlNode Link;    // the Hyperlink element of the root document; no node for a page reference
};

class TIdmlLinkWriter {
 public:
  // Design: the IDML root document (or any node of it); Article: the article
  // document (or any node of it). Reserved holds every id in use (CollectIds)
  // and receives every new id; it must outlive the writer, as must both
  // documents and Log.
  TIdmlLinkWriter(TXmlNode Design, TXmlNode Article, TStrings& Reserved, TStrings* Log);
  ~TIdmlLinkWriter();
  TIdmlLinkWriter(const TIdmlLinkWriter&) = delete;
  TIdmlLinkWriter& operator=(const TIdmlLinkWriter&) = delete;

  // Places the label destination of Node into Run when Node carries a label
  // that is referenced (or is an equation target) and not placed yet.
  void PlaceTarget(TXmlNode Run, TXmlNode Node);
  // The element that is to receive Node's text: Run itself, a new
  // HyperlinkTextSource, or no node (write no text: a page number that the
  // recomposition fills in).
  TXmlNode TextParent(TXmlNode Run, TXmlNode Node);
  // Warns for unplaced targets and turns dangling links into visible error text.
  void Verify();

  int32_t Count() const { return FProduced; }
  int32_t PageCount() const { return FPageCount; }
  const std::string& LayoutKey() const { return FLayoutKey; }
  void SetLayoutKey(const std::string& Value) { FLayoutKey = Value; }

 private:
  std::string NewLinkId();
  TXmlNode AddDesignElement(const std::string& Kind, const std::string& Id);
  std::string UrlDestination(const std::string& Address);
  void QueuePending(const std::string& Key, TXmlNode Source, TXmlNode Link);
  bool IsPlaced(const std::string& Key) const;

  TStrings* FLog;
  TStrings& FReserved;
  TXmlNode FDesign;
  TXmlNode FMarker;
  int32_t FSerial = 0;
  int32_t FProduced = 0;
  int32_t FPageCount = 0;
  std::string FLayoutKey;
  std::map<std::string, std::string> FTargets;  // ordered, so Verify reports in a stable order
  std::unordered_map<std::string, std::string> FURLs;
  std::unordered_map<std::string, bool> FPlaced;
  std::vector<TPendingTextLink> FPending;
  std::unordered_set<std::string> FReservedSet;  // the ids of FReserved, for constant-time tests
};
