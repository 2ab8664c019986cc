#pragma once
// One story write over documents the tests make: a small Styles document with
// its resolver, a story, an article written by hand, the id registry and a
// plain log that the tests read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlStyles.h"
#include "storywriter/IdmlWriter.h"
#include "tests/support/TestSupport.h"

namespace lumovar::test {

inline TXmlDocument ParseText(const std::string& Text, const std::string& Name = "test.xml") {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

inline std::string XmlText(TXmlNode Node) {
  const std::vector<uint8_t> Bytes = SerializeXml(Node);
  std::string Text(Bytes.begin(), Bytes.end());
  const size_t Declaration = Text.find("?>");
  return Declaration == std::string::npos ? Text : Text.substr(Declaration + 2);
}

inline constexpr const char* kTestStyles =
    "<idPkg:Styles xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">"
    "<RootCharacterStyleGroup Self=\"u1\">"
    "<CharacterStyle Self=\"CharacterStyle/$ID/[No character style]\" Name=\"$ID/[No character style]\"/>"
    "</RootCharacterStyleGroup>"
    "<RootParagraphStyleGroup Self=\"u2\">"
    "<ParagraphStyle Self=\"ParagraphStyle/$ID/[No paragraph style]\" Name=\"$ID/[No paragraph style]\"/>"
    "<ParagraphStyle Self=\"ParagraphStyle/$ID/NormalParagraphStyle\" Name=\"$ID/NormalParagraphStyle\"/>"
    "</RootParagraphStyleGroup></idPkg:Styles>";

// A plain placeholder story: one range inside the Story element.
inline constexpr const char* kPlainStory =
    "<idPkg:Story xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">"
    "<Story Self=\"u1f3\"><StoryPreference/>"
    "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\">"
    "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\">"
    "<Content>Placeholder</Content></CharacterStyleRange></ParagraphStyleRange></Story></idPkg:Story>";

inline constexpr const char* kTestDesign =
    "<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" Self=\"d\"/>";

struct TStoryRun {
  explicit TStoryRun(const std::string& ArticleText, const std::string& StoryText = kPlainStory,
                     const std::string& StylesText = kTestStyles, const std::string& Profile = "")
      : Styles(ParseText(StylesText, "Styles.xml")),
        Story(ParseText(StoryText, "Story.xml")),
        Article(ParseText(ArticleText, "article.xml")),
        Design(ParseText(kTestDesign, "designmap.xml")) {
    std::string ProfilePath;
    if (!Profile.empty()) {
      ProfilePath = (Dir / "styles.ini").string();
      WriteAllText(ProfilePath, Profile);
    }
    Resolver = std::make_unique<TStyleResolver>(Styles, ProfilePath, &Log);
  }

  // Writes the story, with a link writer when Links is set.
  void Write(bool WithLinks = false, const std::string& TexFile = "") {
    if (WithLinks) LinkWriter = std::make_unique<TIdmlLinkWriter>(Design.Node(), Article.Node(), Ids, &Log);
    WriteStory(Story, Article, Resolver.get(), TexFile, &Log, &Ids, LinkWriter.get());
  }
  std::vector<TXmlNode> Ranges() const { return SelectNodes(Story.Node(), "//ParagraphStyleRange"); }
  std::string StoryXml() const { return XmlText(Story.Node()); }
  bool Logged(const std::string& Line) const {
    return std::find(Log.Lines().begin(), Log.Lines().end(), Line) != Log.Lines().end();
  }
  bool LoggedPrefix(const std::string& Prefix) const {
    return std::any_of(Log.Lines().begin(), Log.Lines().end(),
                       [&](const std::string& L) { return L.rfind(Prefix, 0) == 0; });
  }
  std::string RootAttr(const std::string& Name) const { return GetAttr(Article.DocumentElement(), Name); }

  TempDir Dir;
  TXmlDocument Styles;
  TXmlDocument Story;
  TXmlDocument Article;
  TXmlDocument Design;
  TStrings Log;
  TStrings Ids;
  std::unique_ptr<TStyleResolver> Resolver;
  std::unique_ptr<TIdmlLinkWriter> LinkWriter;
};

// The texts of the Content elements below Node, joined.
inline std::string ContentText(TXmlNode Node) {
  std::string Text;
  for (const TXmlNode Content : SelectNodes(Node, ".//Content")) Text += GetNodeText(Content);
  return Text;
}

}  // namespace lumovar::test
