// Tables in the story. Until the table writer is in place a table is refused
// as a block the story cannot carry yet, so no table is ever lost silently.
#include "foundation/OvrantErrors.h"
#include "storywriter/IdmlWriter.h"

void TStoryWriter::WriteTable(TXmlNode /*Parent*/, TXmlNode Block, bool /*AppendBreak*/, double /*Width*/) {
  throw EConvertError("Unsupported article block: " + GetLocalName(Block));
}
