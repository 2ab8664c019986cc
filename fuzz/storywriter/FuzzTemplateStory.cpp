// Arbitrary story parts: the placeholder check must accept or refuse with
// its message, and an accepted story must take a small article and still
// serialise, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStyles.h"
#include "storywriter/IdmlWriter.h"

namespace {

// Copies the literal into a byte vector because ParseXmlBytes takes bytes; the temporary lives
// until that call returns.
TXmlDocument Parse(const std::string& Text, const char* Name) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    TXmlDocument Story = ParseXmlBytes(std::span<const uint8_t>(Data, Size), "Story.xml");
    // Runs before the styles and the article are parsed, so a story it refuses leaves through the
    // catch below and costs no further work.
    CheckTemplateStory(Story);
    TXmlDocument Styles = Parse(
        "<idPkg:Styles xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">"
        "<RootCharacterStyleGroup Self=\"u1\"><CharacterStyle Self=\"CharacterStyle/$ID/[No character style]\" "
        "Name=\"$ID/[No character style]\"/></RootCharacterStyleGroup><RootParagraphStyleGroup Self=\"u2\">"
        "<ParagraphStyle Self=\"ParagraphStyle/$ID/NormalParagraphStyle\" Name=\"$ID/NormalParagraphStyle\"/>"
        "</RootParagraphStyleGroup></idPkg:Styles>",
        "Styles.xml");
    // The small article puts a numbered heading, a formatted run, a line break and a note with its
    // own paragraph through WriteStory.
    TXmlDocument Article = Parse(
        "<article><p role=\"section\" heading=\"section\" number=\"1\"><r>Head</r></p>"
        "<p role=\"body\"><r fmt=\"b\">Text</r><br/><note><p><r>Note</r></p></note></p></article>",
        "article.xml");
    TStrings Log, Ids;
    TStyleResolver Resolver(Styles, "", &Log);
    WriteStory(Story, Article, &Resolver, "", &Log, &Ids, nullptr);
    // Stays inside the try block, so an Exception here counts as a refusal, while a crash or
    // another exception type still ends the run.
    SerializeXml(Story);
  } catch (const Exception&) {
  }
  return 0;
}
