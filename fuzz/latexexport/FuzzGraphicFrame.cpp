// Arbitrary bytes as spread XML: every element is taken for a placed graphic
// inside its parent frame and given to GraphicFrameText, which must always
// give an image call with balanced braces and one of its notes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexexport/IdmlGraphicLayout.h"
#include "latexexport/IdmlToLatex.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

bool IsKnownNote(const std::string& Note) {
  return latexexport::IsOneOf(Note, {"", "Unknown frame geometry; using natural graphic dimensions with page limits",
                                     "Reflected or skewed frame; using the complete graphic",
                                     "Unsupported graphic transform; using the complete graphic",
                                     "GraphicBounds unavailable; fitting whole graphic to the width of the frame",
                                     "Graphic frame size outside the TeX dimension range",
                                     "Graphic dimensions or crop outside supported limits"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TXmlDocument Doc;
  try {
    Doc = ParseXmlBytes(std::vector<uint8_t>(Data, Data + Size), "fuzz");
  } catch (const Exception&) {
    return 0;
  }
  latexexport::ForEachElement(Doc.DocumentElement(), [](TXmlNode Graphic) {
    std::string Text, Note;
    latexexport::GraphicFrameText(Graphic, "Images/img-00001.png", "page=2", Text, Note);
    Check(IsKnownNote(Note));
    Check(Text.find("\\IDMLgraphic[page=2") != std::string::npos);
    Check(Text.find("nan") == std::string::npos && Text.find("inf") == std::string::npos);
    int Depth = 0;
    for (char C : Text) {
      Depth += C == '{' ? 1 : C == '}' ? -1 : 0;
      Check(Depth >= 0);
    }
    Check(Depth == 0);
  });
  return 0;
}
