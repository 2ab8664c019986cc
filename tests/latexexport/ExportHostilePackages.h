#pragma once
// Crafted packages of the shapes that made the exporter slow, large or
// careless, generated at any size for the hostile tests and the benchmarks.
#include <string>

#include "tests/latexexport/ExportTestPackage.h"

namespace lumovar::test::hostile {

inline constexpr const char* kPageBounds = "GeometricBounds=\"0 0 792 612\" ItemTransform=\"1 0 0 1 0 0\"";

inline std::string PageXml(const std::string& Self) { return "<Page Self=\"" + Self + "\" " + kPageBounds + "/>"; }

// One hyperlink text source holding Breaks line breaks.
inline TTestPackage LinkWithBreaks(int Breaks) {
  std::string Inner;
  Inner.reserve(static_cast<size_t>(Breaks) * 5 + 64);
  Inner += "<Content>a</Content>";
  for (int I = 0; I < Breaks; ++I) Inner += "<Br/>";
  TTestPackage P;
  P.Story("u1", Para("Body", "<HyperlinkTextSource Self=\"src\">" + Inner + "</HyperlinkTextSource>"))
      .Spread("s1", FrameXml("f1", "u1"));
  P.DesignExtra = "<HyperlinkURLDestination Self=\"web\" DestinationURL=\"https://example.org/\"/>"
                  "<Hyperlink Self=\"h\" Source=\"src\" Destination=\"web\"/>";
  return P;
}

// One story threaded through Frames frames that alternate between the first
// and the last of Spreads one-page spreads.
inline TTestPackage ChainAcrossPages(int Frames, int Spreads) {
  std::string First, Last;
  for (int I = 0; I < Frames; ++I) {
    const std::string Prev = I == 0 ? "n" : "f" + std::to_string(I - 1);
    const std::string Next = I + 1 == Frames ? "n" : "f" + std::to_string(I + 1);
    (I % 2 == 0 ? First : Last) += "<TextFrame Self=\"f" + std::to_string(I) +
                                   "\" ParentStory=\"u1\" PreviousTextFrame=\"" + Prev + "\" NextTextFrame=\"" + Next +
                                   "\" GeometricBounds=\"72 72 720 540\" ItemTransform=\"1 0 0 1 0 0\"/>";
  }
  TTestPackage P;
  P.Story("u1", Para("Body", TextRun("one")) + Para("Body", TextRun("two")));
  for (int S = 0; S < Spreads; ++S) {
    std::string Body = PageXml("p" + std::to_string(S));
    if (S == 0) Body += First;
    if (S == Spreads - 1) Body += Last;
    P.Spread("s" + std::to_string(S), Body);
  }
  return P;
}

// The same chain on one spread of Pages pages side by side.
inline TTestPackage ChainAcrossOneSpread(int Frames, int Pages) {
  std::string Body;
  for (int I = 0; I < Pages; ++I)
    Body += "<Page Self=\"p" + std::to_string(I) + "\" GeometricBounds=\"0 0 792 612\" ItemTransform=\"1 0 0 1 " +
            std::to_string(612 * I) + " 0\"/>";
  for (int I = 0; I < Frames; ++I) {
    const std::string Prev = I == 0 ? "n" : "f" + std::to_string(I - 1);
    const std::string Next = I + 1 == Frames ? "n" : "f" + std::to_string(I + 1);
    const int X = I % 2 == 0 ? 0 : 612 * (Pages - 1);
    Body += "<TextFrame Self=\"f" + std::to_string(I) + "\" ParentStory=\"u1\" PreviousTextFrame=\"" + Prev +
            "\" NextTextFrame=\"" + Next + "\" GeometricBounds=\"72 72 720 540\" ItemTransform=\"1 0 0 1 " +
            std::to_string(X) + " 0\"/>";
  }
  TTestPackage P;
  P.Story("u1", Para("Body", TextRun("one")) + Para("Body", TextRun("two"))).Spread("s1", Body);
  return P;
}

// Graphics graphic frames low on one page whose host story has Empty empty
// paragraphs (none of which can take a break).
inline TTestPackage GraphicsOverEmptyParagraphs(int Graphics, int Empty) {
  std::string Story;
  Story.reserve(static_cast<size_t>(Empty) * 64 + 64);
  for (int I = 0; I < Empty; ++I) Story += "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/Body\"/>";
  Story += Para("Body", TextRun("end"));
  std::string Spread = PageXml("p1") +
                       "<TextFrame Self=\"host\" ParentStory=\"u1\" PreviousTextFrame=\"n\" NextTextFrame=\"n\" "
                       "GeometricBounds=\"36 36 756 576\" ItemTransform=\"1 0 0 1 0 0\"/>";
  for (int I = 0; I < Graphics; ++I)
    Spread += "<Rectangle Self=\"r" + std::to_string(I) +
              "\" GeometricBounds=\"700 72 710 82\" ItemTransform=\"1 0 0 1 0 0\"><Image Self=\"i" +
              std::to_string(I) + "\"/></Rectangle>";
  TTestPackage P;
  P.Story("u1", Story).Spread("s1", Spread);
  return P;
}

// Spreads spreads of five frames each, every frame a member of one article.
inline TTestPackage ArticleMembers(int Spreads) {
  TTestPackage P;
  std::string Members;
  for (int S = 0; S < Spreads; ++S) {
    std::string Body;
    for (int K = 0; K < 5; ++K) {
      const std::string Self = "f" + std::to_string(S) + "_" + std::to_string(K);
      Body += FrameXml(Self, "none");
      Members += "<ArticleMember Self=\"m" + Self + "\" ItemRef=\"" + Self + "\"/>";
    }
    P.Spread("s" + std::to_string(S), Body);
  }
  P.DesignExtra = "<Article Self=\"a1\" Name=\"A\" ArticleExportStatus=\"true\">" + Members + "</Article>";
  return P;
}

// Links graphics linked by relative names that do not exist.
inline TTestPackage MissingLinks(int Links) {
  std::string Body;
  for (int I = 0; I < Links; ++I)
    Body += "<CharacterStyleRange><Rectangle Self=\"r" + std::to_string(I) + "\"><Image Self=\"g" +
            std::to_string(I) + "\"><Link Self=\"l" + std::to_string(I) + "\" LinkResourceURI=\"missing-" +
            std::to_string(I) + ".png\"/></Image></Rectangle></CharacterStyleRange>";
  TTestPackage P;
  P.Story("u1", Para("Body", Body)).Spread("s1", FrameXml("f1", "u1"));
  return P;
}

// Tables tables of Columns columns (1000 by default) whose one cell names
// row LastRow (199), so each has Columns * (LastRow + 1) grid positions.
inline TTestPackage WideTables(int Tables, int Columns = 1000, int LastRow = 199) {
  std::string Body;
  for (int I = 0; I < Tables; ++I)
    Body += "<Table Self=\"t" + std::to_string(I) + "\" ColumnCount=\"" + std::to_string(Columns) +
            "\"><Cell Self=\"c" + std::to_string(I) + "\" Name=\"0:" + std::to_string(LastRow) + "\"/></Table>";
  TTestPackage P;
  P.Story("u1", Para("Body", "<CharacterStyleRange>" + Body + "</CharacterStyleRange>"))
      .Spread("s1", FrameXml("f1", "u1"));
  return P;
}

// One Content of Bytes backslashes.
inline TTestPackage Backslashes(size_t Bytes) {
  TTestPackage P;
  P.Story("u1", Para("Body", TextRun(std::string(Bytes, '\\')))).Spread("s1", FrameXml("f1", "u1"));
  return P;
}

// Paragraph style groups nested Depth deep, each named with NameLength
// letters, and a style at the bottom.
inline std::string DeepStyleGroups(int Depth, size_t NameLength) {
  std::string Xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><idPkg:Styles xmlns:idPkg=\"") +
                    kPackagingNs + "\" DOMVersion=\"8.0\"><RootParagraphStyleGroup Self=\"u2\">";
  for (int I = 0; I < Depth; ++I)
    Xml += "<ParagraphStyleGroup Self=\"g" + std::to_string(I) + "\" Name=\"" + std::string(NameLength, 'n') + "\">";
  Xml += "<ParagraphStyle Self=\"ParagraphStyle/Deep\" Name=\"Deep\"/>";
  for (int I = 0; I < Depth; ++I) Xml += "</ParagraphStyleGroup>";
  return Xml + "</RootParagraphStyleGroup></idPkg:Styles>";
}

// Depth nested character style ranges with text at the bottom.
inline TTestPackage DeepRanges(int Depth) {
  std::string Inner = "<Content>bottom</Content>";
  std::string Open, Close;
  for (int I = 0; I < Depth; ++I) {
    Open += "<CharacterStyleRange>";
    Close += "</CharacterStyleRange>";
  }
  TTestPackage P;
  P.Story("u1", Para("Body", Open + Inner + Close)).Spread("s1", FrameXml("f1", "u1"));
  return P;
}

// Frames frames of one story, each with the graphic linked to one package member.
inline TTestPackage OneMemberManyFrames(int Frames, const std::string& Member) {
  std::string Body;
  for (int I = 0; I < Frames; ++I)
    Body += "<CharacterStyleRange><Rectangle Self=\"r" + std::to_string(I) + "\"><Image Self=\"g" +
            std::to_string(I) + "\"><Link Self=\"l" + std::to_string(I) + "\" LinkResourceURI=\"" + Member +
            "\"/></Image></Rectangle></CharacterStyleRange>";
  TTestPackage P;
  P.Story("u1", Para("Body", Body)).Spread("s1", FrameXml("f1", "u1"));
  return P;
}

// Stories stories, each one paragraph range of Style holding a word and
// Breaks line breaks (Breaks empty paragraphs after the first), deflated as
// InDesign writes parts.
// Placed puts each story in a frame on a page of its own spread; otherwise
// no frame places them and they follow in designmap order.
inline TTestPackage StoriesOfBreaks(int Stories, int Breaks, const std::string& Style = "Body", bool Placed = false) {
  std::string Inner;
  Inner.reserve(static_cast<size_t>(Breaks) * 5);
  for (int I = 0; I < Breaks; ++I) Inner += "<Br/>";
  const std::string Body = Para(Style, TextRun("Story") + Inner);
  TTestPackage P;
  P.Deflated = true;
  for (int S = 0; S < Stories; ++S) {
    const std::string Id = "u" + std::to_string(S);
    P.Story(Id, Body);
    if (Placed)
      P.Spread("s" + std::to_string(S),
               PageXml("p" + std::to_string(S)) + "<TextFrame Self=\"f" + std::to_string(S) + "\" ParentStory=\"" + Id +
                   "\" PreviousTextFrame=\"n\" NextTextFrame=\"n\" GeometricBounds=\"36 36 756 576\" "
                   "ItemTransform=\"1 0 0 1 0 0\"/>");
  }
  return P;
}

// Stories stories, each one paragraph range holding Count empty Properties
// elements (nothing to write), deflated.
inline TTestPackage StoriesOfProperties(int Stories, int Count) {
  std::string Inner = TextRun("x");
  Inner.reserve(static_cast<size_t>(Count) * 13 + Inner.size());
  for (int I = 0; I < Count; ++I) Inner += "<Properties/>";
  const std::string Body = Para("Body", Inner);
  TTestPackage P;
  P.Deflated = true;
  for (int S = 0; S < Stories; ++S) P.Story("u" + std::to_string(S), Body);
  return P;
}

// Graphics inline graphics of one story, each linked by a URI of Slashes
// slashes that names no file, deflated.
inline TTestPackage GraphicsWithLongUris(int Graphics, int Slashes) {
  const std::string Uri(static_cast<size_t>(Slashes), '/');
  std::string Body;
  for (int I = 0; I < Graphics; ++I)
    Body += "<Rectangle Self=\"r" + std::to_string(I) + "\"><Image Self=\"g" + std::to_string(I) +
            "\"><Link Self=\"l" + std::to_string(I) + "\" LinkResourceURI=\"" + Uri + "\"/></Image></Rectangle>";
  TTestPackage P;
  P.Deflated = true;
  P.Story("u1", Para("Body", "<CharacterStyleRange>" + Body + "</CharacterStyleRange>"))
      .Spread("s1", FrameXml("f1", "u1"));
  return P;
}

}  // namespace lumovar::test::hostile
