#pragma once
// Small templates for the geometry fitting tests: pages, text frames and
// spreads written as InDesign lays them out (pages centred on the spread's
// origin, frames in spread coordinates), a package around them, and the
// article root that carries the source geometry.
#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "idml/IdmlFrameGeometry.h"
#include "tests/idml/IdmlPackageTestZip.h"

namespace lumovar::test {

inline std::string Num(double Value) { return FormatLength(Value); }

inline const std::string kZeroInsets =
    "<Properties><InsetSpacing type=\"list\"><ListItem type=\"unit\">0</ListItem><ListItem type=\"unit\">0</ListItem>"
    "<ListItem type=\"unit\">0</ListItem><ListItem type=\"unit\">0</ListItem></InsetSpacing></Properties>";

inline std::string PathXml(double Left, double Top, double Right, double Bottom) {
  auto Point = [](double X, double Y) {
    const std::string P = Num(X) + " " + Num(Y);
    return "<PathPointType Anchor=\"" + P + "\" LeftDirection=\"" + P + "\" RightDirection=\"" + P + "\"/>";
  };
  return "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>" + Point(Left, Top) +
         Point(Left, Bottom) + Point(Right, Bottom) + Point(Right, Top) +
         "</PathPointArray></GeometryPathType></PathGeometry></Properties>";
}

// A text frame given by its rectangle in spread coordinates.
struct TFrameSpec {
  std::string Self = "uf1";
  std::string Story = "u10";
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::string Attrs = " ItemLayer=\"ul\" Locked=\"false\" Visible=\"true\"";
  std::string Transform = "1 0 0 1 0 0";
  std::string Preference = "<TextFramePreference TextColumnCount=\"1\">" + kZeroInsets + "</TextFramePreference>";

  std::string Xml() const {
    return "<TextFrame Self=\"" + Self + "\" ParentStory=\"" + Story + "\"" + Attrs + " ItemTransform=\"" + Transform +
           "\">" + PathXml(Left, Top, Right, Bottom) + Preference + "</TextFrame>";
  }
};

// A page whose top left corner lies at Left, Top of the spread.
struct TPageSpec {
  std::string Self = "up1";
  double Left = 0, Top = 0, Width = 595.276, Height = 841.89;
  std::string Master = "um";
  std::string Margins =
      "<MarginPreference ColumnCount=\"1\" ColumnGutter=\"12\" Top=\"36\" Bottom=\"36\" Left=\"36\" Right=\"36\" "
      "ColumnDirection=\"Horizontal\" ColumnsPositions=\"0 523.276\"/>";

  std::string Xml() const {
    return "<Page Self=\"" + Self + "\" GeometricBounds=\"0 0 " + Num(Height) + " " + Num(Width) +
           "\" ItemTransform=\"1 0 0 1 " + Num(Left) + " " + Num(Top) + "\" AppliedMaster=\"" + Master + "\">" +
           Margins + "</Page>";
  }
};

inline std::string SpreadPart(const std::string& Element, const std::string& Self, double Y,
                              const std::string& Body) {
  return TestPart("idPkg:" + Element, "\n\t<" + Element + " Self=\"" + Self + "\" ItemTransform=\"1 0 0 1 0 " +
                                          Num(Y) + "\" PageCount=\"1\">\n\t\t" + Body + "\n\t</" + Element + ">\n");
}

// A template: preferences, one master spread, ordinary spreads and the story u10.
struct TGeoTemplate {
  double PageWidth = 595.276, PageHeight = 841.89;
  std::string Facing = "false";
  std::string Binding = "LeftToRight";
  std::string Layers = "<Layer Self=\"ul\" Name=\"Layer 1\" Visible=\"true\" Locked=\"false\"/>";
  std::string PreferencesReferences = "<idPkg:Preferences src=\"Resources/Preferences.xml\"/>";
  std::string DocumentPreference;  // overrides the one made from the fields above
  std::string MasterBody;          // inside the MasterSpread element; a clean one-page master by default
  std::vector<std::string> SpreadBodies;  // inside each Spread element
  double SpreadGap = 40;                  // vertical space between consecutive spreads

  // A one-page spread with the page centred and the target frame at the given margins.
  static std::string SinglePage(const std::string& PageSelf, const std::string& FrameSelf, double Margin,
                                double W = 595.276, double H = 841.89, const std::string& Extra = "") {
    TPageSpec Page;
    Page.Self = PageSelf;
    Page.Left = -W / 2;
    Page.Top = -H / 2;
    Page.Width = W;
    Page.Height = H;
    TFrameSpec Frame;
    Frame.Self = FrameSelf;
    Frame.Left = -W / 2 + Margin;
    Frame.Top = -H / 2 + Margin;
    Frame.Right = W / 2 - Margin;
    Frame.Bottom = H / 2 - Margin;
    return Page.Xml() + Frame.Xml() + Extra;
  }

  std::string PreferencesXml() const {
    const std::string Document =
        !DocumentPreference.empty()
            ? DocumentPreference
            : "<DocumentPreference PageHeight=\"" + Num(PageHeight) + "\" PageWidth=\"" + Num(PageWidth) +
                  "\" FacingPages=\"" + Facing + "\" PageBinding=\"" + Binding + "\"/>";
    return TestPart("idPkg:Preferences",
                    "\n\t" + Document +
                        "\n\t<MarginPreference ColumnCount=\"1\" ColumnGutter=\"12\" Top=\"36\" Bottom=\"36\" "
                        "Left=\"36\" Right=\"36\" ColumnDirection=\"Horizontal\"/>\n");
  }

  std::vector<TRawZipEntry> Entries() const {
    std::string Design = "\n\t" + Layers + "\n\t<idPkg:Graphic src=\"Resources/Graphic.xml\"/>" +
                         "\n\t<idPkg:Styles src=\"Resources/Styles.xml\"/>\n\t" + PreferencesReferences +
                         "\n\t<idPkg:MasterSpread src=\"MasterSpreads/MasterSpread_um.xml\"/>";
    for (size_t I = 0; I < SpreadBodies.size(); ++I)
      Design += "\n\t<idPkg:Spread src=\"Spreads/Spread_us" + std::to_string(I + 1) + ".xml\"/>";
    Design += "\n\t<idPkg:Story src=\"Stories/Story_u10.xml\"/>\n";
    std::vector<TRawZipEntry> Result;
    auto Add = [&](const std::string& Name, const std::string& Text, bool Deflate = true) {
      TRawZipEntry E;
      E.Name = Name;
      E.Content = Bytes(Text);
      E.Deflate = Deflate;
      Result.push_back(E);
    };
    Add("mimetype", "application/vnd.adobe.indesign-idml-package", false);
    Add("designmap.xml", TestDesignmap(Design));
    Add("Resources/Graphic.xml", TestPart("idPkg:Graphic", "<Color Self=\"Color/Black\" Name=\"Black\"/>"));
    Add("Resources/Styles.xml", TestPart("idPkg:Styles", "<RootParagraphStyleGroup Self=\"u6a\"/>"));
    Add("Resources/Preferences.xml", PreferencesXml());
    TPageSpec MasterPage;
    MasterPage.Self = "ump";
    MasterPage.Master = "n";
    MasterPage.Left = -PageWidth / 2;
    MasterPage.Top = -PageHeight / 2;
    MasterPage.Width = PageWidth;
    MasterPage.Height = PageHeight;
    Add("MasterSpreads/MasterSpread_um.xml",
        SpreadPart("MasterSpread", "um", 0, MasterBody.empty() ? MasterPage.Xml() : MasterBody));
    for (size_t I = 0; I < SpreadBodies.size(); ++I)
      Add("Spreads/Spread_us" + std::to_string(I + 1) + ".xml",
          SpreadPart("Spread", "us" + std::to_string(I + 1), static_cast<double>(I) * (PageHeight + SpreadGap),
                     SpreadBodies[I]));
    Add("Stories/Story_u10.xml",
        TestPart("idPkg:Story", "<Story Self=\"u10\"><ParagraphStyleRange><Content>x</Content>"
                                "</ParagraphStyleRange></Story>"));
    return Result;
  }
};

// Source attributes of the article root, by name.
using TSource = std::map<std::string, std::string>;

// The article root with the given source attributes.
inline TXmlDocument SourceArticle(const TSource& Attributes) {
  std::string Text = "<article";
  for (const auto& [Name, Value] : Attributes) Text += " " + Name + "=\"" + Value + "\"";
  Text += "/>";
  return ParseXmlBytes(Bytes(Text), "article.xml");
}

// An A4 source with margins of 72 pt on every side, one column.
inline TSource A4Source(double Margin = 72) {
  return {{"texpaperwidth", "595.28"}, {"texpaperheight", "841.89"}, {"texleft", Num(Margin)},
          {"texright", Num(Margin)},   {"textop", Num(Margin)},        {"texbottom", Num(Margin)},
          {"textwoside", "0"},         {"texcolumns", "1"}};
}

// The same on US Letter paper.
inline TSource LetterSource(double Margin = 72) {
  TSource S = A4Source(Margin);
  S["texpaperwidth"] = "612";
  S["texpaperheight"] = "792";
  return S;
}

}  // namespace lumovar::test
