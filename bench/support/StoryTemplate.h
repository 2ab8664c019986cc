#pragma once
// The smallest styles part and template story the story writer accepts, for
// benchmarks that write an article into a story.
namespace lumovar::bench {

inline constexpr const char* kMinimalStyles =
    "<idPkg:Styles xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">"
    "<RootCharacterStyleGroup Self=\"u1\"><CharacterStyle Self=\"CharacterStyle/$ID/[No character style]\" "
    "Name=\"$ID/[No character style]\"/></RootCharacterStyleGroup><RootParagraphStyleGroup Self=\"u2\">"
    "<ParagraphStyle Self=\"ParagraphStyle/$ID/[No paragraph style]\" Name=\"$ID/[No paragraph style]\"/>"
    "<ParagraphStyle Self=\"ParagraphStyle/$ID/NormalParagraphStyle\" Name=\"$ID/NormalParagraphStyle\"/>"
    "</RootParagraphStyleGroup></idPkg:Styles>";

inline constexpr const char* kPlaceholderStory =
    "<idPkg:Story xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\"><Story Self=\"u1f3\">"
    "<ParagraphStyleRange><CharacterStyleRange><Content>Placeholder</Content></CharacterStyleRange>"
    "</ParagraphStyleRange></Story></idPkg:Story>";

}  // namespace lumovar::bench
