// Arbitrary bytes read as the head of a story part, in pieces whose size the
// first byte chooses: the story element found must be the one the whole tree
// gives whenever the whole text parses, and nothing may crash or hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStoryHead.h"

namespace {

TXmlNode StoryElementOf(const TXmlDocument& Doc) {
  const TXmlNode Root = Doc.DocumentElement();
  const TXmlNode Story = FindChild(Root, "Story");
  return IsNode(Story) ? Story : Root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const size_t Piece = 1 + Data[0] % 64;
  const std::span<const uint8_t> Text(Data + 1, Size - 1);
  TIdmlStoryHead Head;
  for (size_t At = 0; At < Text.size(); At += Piece) Head.Feed(Text.subspan(At, std::min(Piece, Text.size() - At)));
  std::string FromHead = "none";
  try {
    const TXmlDocument Doc = Head.Document("Stories/Story_u1.xml");
    const TXmlNode Story = StoryElementOf(Doc);
    if (IsNode(Story)) FromHead = GetLocalName(Story) + "|" + GetAttr(Story, "Self");
  } catch (const Exception&) {
    return 0;
  }
  // A text the whole parser takes gives the same story element (unless it
  // holds a document type declaration, which the head refuses).
  try {
    const TXmlDocument Whole = ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "whole");
    const TXmlNode Story = StoryElementOf(Whole);
    const std::string FromWhole = IsNode(Story) ? GetLocalName(Story) + "|" + GetAttr(Story, "Self") : "none";
    if (FromHead != "none" && FromHead != FromWhole) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
