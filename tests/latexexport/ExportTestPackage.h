#pragma once
// Small IDML packages made in memory for the exporter's tests and fuzz
// target: a ZIP of stored entries with the mimetype first, a designmap naming the parts,
// a Styles part with the styles the built-in role rules recognise, and the
// stories, spreads and master spreads a case needs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/idml/IdmlPackageTestZip.h"

namespace lumovar::test {

inline constexpr const char* kPackagingNs = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging";

// Paragraph styles named as the built-in role rules expect, plus a few with
// list and alignment attributes.
inline std::string DefaultStylesXml() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<idPkg:Styles xmlns:idPkg=\"" + kPackagingNs +
         "\" DOMVersion=\"8.0\"><RootCharacterStyleGroup Self=\"u1\">"
         "<CharacterStyle Self=\"CharacterStyle/$ID/[No character style]\" Name=\"$ID/[No character style]\"/>"
         "<CharacterStyle Self=\"CharacterStyle/Bold\" Name=\"Bold\" FontStyle=\"Bold\"/>"
         "</RootCharacterStyleGroup><RootParagraphStyleGroup Self=\"u2\">"
         "<ParagraphStyle Self=\"ParagraphStyle/$ID/NormalParagraphStyle\" Name=\"$ID/NormalParagraphStyle\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Body\" Name=\"Body\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Title\" Name=\"Title\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Author\" Name=\"Author\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Abstract\" Name=\"Abstract\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Quote\" Name=\"Quote\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Verbatim\" Name=\"Verbatim\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Caption\" Name=\"Caption\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Part\" Name=\"Part\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Chapter\" Name=\"Chapter\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Heading 1\" Name=\"Heading 1\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Heading 2\" Name=\"Heading 2\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Heading 3\" Name=\"Heading 3\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Unnumbered Heading\" Name=\"Unnumbered Heading\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Bullet List\" Name=\"Bullet List\" "
         "BulletsAndNumberingListType=\"BulletList\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Numbered List\" Name=\"Numbered List\" "
         "BulletsAndNumberingListType=\"NumberedList\"/>"
         "<ParagraphStyle Self=\"ParagraphStyle/Centered\" Name=\"Centered\" BasedOn=\"ParagraphStyle/Body\" "
         "Justification=\"CenterAlign\"/>"
         "</RootParagraphStyleGroup></idPkg:Styles>";
}

// A story part holding one Story element with Body inside.
inline std::string StoryXml(const std::string& Self, const std::string& Body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><idPkg:Story xmlns:idPkg=\"") + kPackagingNs +
         "\" DOMVersion=\"8.0\"><Story Self=\"" + Self + "\">" + Body + "</Story></idPkg:Story>";
}

inline std::string SpreadXml(const std::string& Self, const std::string& Body, const char* Kind = "Spread") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><idPkg:") + Kind + " xmlns:idPkg=\"" +
         kPackagingNs + "\" DOMVersion=\"8.0\"><" + Kind + " Self=\"" + Self + "\">" + Body + "</" + Kind +
         "></idPkg:" + Kind + ">";
}

// A text frame placing a story.
inline std::string FrameXml(const std::string& Self, const std::string& Story) {
  return "<TextFrame Self=\"" + Self + "\" ParentStory=\"" + Story + "\"/>";
}

// A paragraph range of a style (its name), holding Inner.
inline std::string Para(const std::string& Style, const std::string& Inner, const std::string& Attributes = "") {
  return "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/" + Style + "\"" +
         (Attributes.empty() ? "" : " " + Attributes) + ">" + Inner + "</ParagraphStyleRange>";
}

// A character range with plain content (Text is XML already).
inline std::string TextRun(const std::string& Text, const std::string& Attributes = "") {
  return "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\"" +
         (Attributes.empty() ? "" : " " + Attributes) + "><Content>" + Text + "</Content></CharacterStyleRange>";
}

struct TTestPackage {
  std::string DesignExtra;  // elements appended inside Document
  std::string Styles = DefaultStylesXml();
  std::vector<std::pair<std::string, std::string>> Stories;  // member name, XML
  std::vector<std::pair<std::string, std::string>> Spreads;
  std::vector<std::pair<std::string, std::string>> MasterSpreads;
  std::string GraphicXml;  // a Resources/Graphic.xml part when not empty
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Members;  // further members, as they are
  bool Deflated = false;  // parts deflated, as InDesign writes them (else stored)

  // Adds a story part "Stories/Story_<Self>.xml" with Body.
  TTestPackage& Story(const std::string& Self, const std::string& Body) {
    Stories.emplace_back("Stories/Story_" + Self + ".xml", StoryXml(Self, Body));
    return *this;
  }
  TTestPackage& Spread(const std::string& Self, const std::string& Body) {
    Spreads.emplace_back("Spreads/Spread_" + Self + ".xml", SpreadXml(Self, Body));
    return *this;
  }
  TTestPackage& Master(const std::string& Self, const std::string& Body) {
    MasterSpreads.emplace_back("MasterSpreads/MasterSpread_" + Self + ".xml", SpreadXml(Self, Body, "MasterSpread"));
    return *this;
  }

  std::vector<uint8_t> Bytes() const {
    auto Of = [](const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); };
    std::string Design = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns:idPkg=\"") +
                         kPackagingNs + "\" DOMVersion=\"8.0\" Self=\"d\">";
    Design += "<idPkg:Styles src=\"Resources/Styles.xml\"/>";
    if (!GraphicXml.empty()) Design += "<idPkg:Graphic src=\"Resources/Graphic.xml\"/>";
    for (const auto& [Member, Xml] : MasterSpreads) Design += "<idPkg:MasterSpread src=\"" + Member + "\"/>";
    for (const auto& [Member, Xml] : Spreads) Design += "<idPkg:Spread src=\"" + Member + "\"/>";
    for (const auto& [Member, Xml] : Stories) Design += "<idPkg:Story src=\"" + Member + "\"/>";
    Design += DesignExtra + "</Document>";
    std::vector<TRawZipEntry> Entries;
    Entries.push_back({"mimetype", Of("application/vnd.adobe.indesign-idml-package"), false});
    Entries.push_back({"designmap.xml", Of(Design), Deflated});
    Entries.push_back({"Resources/Styles.xml", Of(Styles), Deflated});
    if (!GraphicXml.empty()) Entries.push_back({"Resources/Graphic.xml", Of(GraphicXml), Deflated});
    for (const auto* List : {&MasterSpreads, &Spreads, &Stories})
      for (const auto& [Member, Xml] : *List) Entries.push_back({Member, Of(Xml), Deflated, 9});
    for (const auto& [Member, Data] : Members) Entries.push_back({Member, Data, false});
    return BuildRawZip(Entries);
  }
};

}  // namespace lumovar::test
