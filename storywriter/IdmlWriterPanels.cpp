// Side panels, rotation requests and layout markers. Until they are in place
// panel blocks are written one after another as ordinary blocks, no rotation
// is requested and no layout marker is written.
#include "storywriter/IdmlWriter.h"

bool TStoryWriter::DetectPanel(TXmlNode /*Fragment*/, const std::vector<TXmlNode>& /*Blocks*/, size_t /*Index*/,
                               double /*LineWidth*/) {
  return false;
}

void TStoryWriter::RequestRotation(const std::vector<TXmlNode>& /*Blocks*/, size_t /*Index*/, double /*LineWidth*/) {}

void TStoryWriter::WriteLayoutMarkers(TXmlNode /*Range*/, TXmlNode /*Block*/) {}

void TStoryWriter::FinishRotation(size_t /*NextIndex*/) {}
