/*
 * Builds IDML packages in memory as strings of XML, so a test can state its whole template in one
 * expression. Frame makes the body of a Spread, Spread and Story each return a named part, and
 * Package writes the designmap from those names and zips everything into bytes. Frames and stories
 * are linked by the story's Self alone, and nothing here checks that link. Tests use this to
 * describe stories without frames, frames without stories and duplicate ids.
 */
#pragma once
// Small IDML packages for the run's tests: a designmap that lists the given
// spreads and stories (and layers), written with the package tests' ZIP builder.
#include <string>
#include <utility>
#include <vector>

#include "idml/IdmlFrameGeometry.h"
#include "tests/idml/IdmlPackageTestZip.h"

namespace runtest {

// Member serves both as the src in the designmap and as the name of the ZIP entry, so the two
// cannot disagree.
struct TPart {
  std::string Member;
  std::string Xml;
};

inline const char* kPkgNs = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging";

// A text frame of Width points (one column unless Columns says otherwise).
inline std::string Frame(const std::string& Story, double Width, const std::string& Extra = "", int Columns = 1) {
  // The formatted width is used for the outline, the fixed column width and the frame's Self. Two
  // frames of one story therefore need different widths to get different Self values. Extra lands
  // inside the start tag and must consist of attributes.
  std::string W = FormatLength(Width);
  return "<TextFrame Self=\"f" + Story + W + "\" ParentStory=\"" + Story + "\" ItemTransform=\"1 0 0 1 0 0\" " + Extra +
         "><Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>"
         "<PathPointType Anchor=\"0 0\"/><PathPointType Anchor=\"0 100\"/><PathPointType Anchor=\"" + W +
         " 100\"/><PathPointType Anchor=\"" + W + " 0\"/></PathPointArray></GeometryPathType></PathGeometry>"
         "</Properties><TextFramePreference TextColumnCount=\"" + std::to_string(Columns) +
         "\" TextColumnFixedWidth=\"" + W + "\"/></TextFrame>";
}

inline TPart Spread(const std::string& Self, const std::string& Body) {
  return {"Spreads/Spread_" + Self + ".xml", std::string("<idPkg:Spread xmlns:idPkg=\"") + kPkgNs +
                                               "\" DOMVersion=\"10.0\"><Spread Self=\"" + Self + "\">" + Body +
                                               "</Spread></idPkg:Spread>"};
}

// A plain placeholder story with Text as its only content.
inline TPart Story(const std::string& Self, const std::string& Text = "Text placeholder",
                   const std::string& Member = "") {
  // An explicit Member separates the part name from Self, which allows two parts with the same
  // Self. Text is inserted as it is, so markup characters in it would have to be escaped by the
  // caller.
  return {Member.empty() ? "Stories/Story_" + Self + ".xml" : Member,
          std::string("<idPkg:Story xmlns:idPkg=\"") + kPkgNs + "\" DOMVersion=\"10.0\"><Story Self=\"" + Self +
              "\"><ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\">"
              "<CharacterStyleRange AppliedCharacterStyle=\"CharacterStyle/$ID/[No character style]\"><Content>" +
              Text + "</Content></CharacterStyleRange></ParagraphStyleRange></Story></idPkg:Story>"};
}

inline std::vector<uint8_t> Package(const std::vector<TPart>& Spreads, const std::vector<TPart>& Stories,
                                    const std::string& Layers = "") {
  std::string Design = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns:idPkg=\"") + kPkgNs +
                       "\" DOMVersion=\"10.0\" Self=\"d\">" + Layers;
  // Parts are listed in the order given, spreads before stories.
  for (const TPart& P : Spreads) Design += "<idPkg:Spread src=\"" + P.Member + "\"/>";
  for (const TPart& P : Stories) Design += "<idPkg:Story src=\"" + P.Member + "\"/>";
  Design += "</Document>";
  std::vector<lumovar::test::TRawZipEntry> Entries;
  // The mimetype entry goes first, as is usual for ZIP based document packages, and is the one
  // entry with an explicit flag.
  Entries.push_back({"mimetype", lumovar::test::Bytes("application/vnd.adobe.indesign-idml-package"), false});
  Entries.push_back({"designmap.xml", lumovar::test::Bytes(Design)});
  for (const TPart& P : Spreads) Entries.push_back({P.Member, lumovar::test::Bytes(P.Xml)});
  for (const TPart& P : Stories) Entries.push_back({P.Member, lumovar::test::Bytes(P.Xml)});
  return lumovar::test::BuildRawZip(Entries);
}

}  // namespace runtest
