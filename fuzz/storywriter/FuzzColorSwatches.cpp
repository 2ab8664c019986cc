// Parses arbitrary bytes as a Graphic part and adds the swatches of a fixed
// article to it: any XML must either be refused by the parser or take the
// swatches without a crash, and the result must serialise.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "storywriter/IdmlWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string kArticle =
      "<article><p><r texrgb=\"FF0000\">a</r><r texrgb=\"00FF7F\">b</r><r texrgb=\"FF0000\">c</r></p>"
      "<table><row><cell color=\"blue!20\"><p/></cell><cell color=\"Red\"><p/></cell></row></table>"
      "<p><img tint=\"yellow\"/></p></article>";
  TXmlDocument Graphic;
  try {
    Graphic = ParseXmlBytes(std::span<const uint8_t>(Data, Size), "Graphic.xml");
  } catch (const Exception&) {
    return 0;
  }
  TXmlDocument Article =
      ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kArticle.data()), kArticle.size()),
                    "article.xml");
  TStrings Ids;
  TStrings Log;
  AddColorSwatches(Article, Graphic, &Ids, &Log);
  SerializeXml(Graphic);
  return 0;
}
