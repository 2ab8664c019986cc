#pragma once
// A resolver over one of the idml-styles fixtures, with an optional profile
// text and a plain log that the tests read back.
#include <algorithm>
#include <memory>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStyles.h"
#include "tests/support/TestSupport.h"

namespace lumovar::test {

inline TXmlDocument LoadStylesFixture(const std::string& Name) {
  return ParseXmlBytes(ReadAllBytes(FixturePath("idml-styles/" + Name)), Name);
}

inline TXmlDocument ParseXmlText(const std::string& Text) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "Styles.xml");
}

struct TStylesFixture {
  explicit TStylesFixture(const std::string& Name, const std::string& Profile = std::string())
      : TStylesFixture(LoadStylesFixture(Name), Profile) {}
  // Over a document of the test's own (ParseXmlText).
  explicit TStylesFixture(TXmlDocument Styles, const std::string& Profile = std::string()) : Doc(std::move(Styles)) {
    std::string ProfilePath;
    if (!Profile.empty()) {
      ProfilePath = (Dir / "styles.ini").string();
      WriteAllText(ProfilePath, Profile);
    }
    Resolver = std::make_unique<TStyleResolver>(Doc, ProfilePath, &Log);
  }

  // How often Line was logged.
  int Logged(const std::string& Line) const {
    return static_cast<int>(std::count(Log.Lines().begin(), Log.Lines().end(), Line));
  }
  // The lines logged since the mark.
  std::vector<std::string> LinesSince(size_t Mark) const {
    return std::vector<std::string>(Log.Lines().begin() + static_cast<std::ptrdiff_t>(Mark), Log.Lines().end());
  }

  TempDir Dir;
  TXmlDocument Doc;
  TStrings Log;
  std::unique_ptr<TStyleResolver> Resolver;
};

// The element of a story fixture whose attribute Case has the given value.
inline TXmlNode FindCase(const TXmlDocument& Doc, const std::string& Case) {
  return SelectSingleNode(Doc.Node(), "//*[@Case='" + Case + "']");
}

// The document as it would be saved: serialized and parsed again.
inline TXmlDocument Saved(const TXmlDocument& Doc) { return ParseXmlBytes(SerializeXml(Doc), "Styles.xml"); }

// The element whose Self is SelfId (compared while walking, as Selfs may
// hold quotes), or no node.
inline TXmlNode BySelf(const TXmlDocument& Doc, const std::string& SelfId) {
  return Doc.Node().find_node([&SelfId](const TXmlNode& Node) {
    return Node.type() == pugi::node_element && SelfId == Node.attribute("Self").value();
  });
}

// The text of a child element of a style's Properties ("" when none).
inline std::string PropertyText(const TXmlNode& Style, const std::string& Name) {
  return GetNodeText(FindChild(FindChild(Style, "Properties"), Name));
}

// A hand-made article document with the given root attributes.
inline TXmlDocument ArticleDoc(const std::string& Attributes) {
  return ParseXmlText("<article " + Attributes + "/>");
}

}  // namespace lumovar::test
