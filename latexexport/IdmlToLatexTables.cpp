// Tables. The grid is not rebuilt yet: every table is written as its cells'
// paragraphs, each labelled with the cell's name, so no text is lost.
#include "foundation/OvrantLog.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;

std::string TExporter::TableText(TXmlNode Table) {
  CheckCancel(Log);
  TRestore<int32_t> SavedDepth(TableDepth);
  ++TableDepth;
  Note("Table grid export not available; exported as labelled cell paragraphs: " + GetAttr(Table, "Self"));
  std::string Out;
  for (TXmlNode Cell = Table.first_child(); Cell; Cell = Cell.next_sibling()) {
    if (Cell.type() != pugi::node_element || GetLocalName(Cell) != "Cell") continue;
    HasPrintableContent = true;
    Out += "\\par\\noindent[" + EscapeLatex(GetAttr(Cell, "Name"), false) + "] " +
           ResolveParagraphMarks(ParagraphsText(Cell, false));
  }
  return Out + "\\par ";
}
