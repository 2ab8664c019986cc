// Inline graphics and equations in the story. Until the frame writer is in
// place they are refused as inline elements the story cannot carry yet.
#include "foundation/OvrantErrors.h"
#include "storywriter/IdmlWriter.h"

void TStoryWriter::WriteGraphic(TXmlNode /*Run*/, TXmlNode Node, double /*Avail*/) {
  throw EConvertError("Unsupported inline article element: " + GetLocalName(Node));
}
