// Inline frames for pictures and equations: size, rotation, crop and fit from
// the \includegraphics options, the child order IDML needs, the fallbacks
// that keep the LaTeX text, and the equation number beside a frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/OvrantErrors.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"
#include "tests/idml/ImageFilesForTests.h"

using namespace lumovar::test;

namespace {

// Builds one img element for a 'p' in the article. The source attribute gets just the file name,
// and the messages in the log show that name, such as p.png, while src keeps the full path.
// Options and Extra go in unescaped, so neither may break the XML, and Extra has to begin with a
// blank because it follows the closing quote of options.
std::string Img(const std::string& Src, const std::string& Options, const std::string& Extra = "") {
  return "<img src=\"" + Src + "\" source=\"" + std::filesystem::path(Src).filename().string() + "\" options=\"" +
         Options + "\"" + Extra + "/>";
}

// Wraps the inline markup in an article with one paragraph. The default root sets a line width of
// 300, the value that \linewidth stands for in the options below; a caller passing its own Root
// must repeat linewidth if it needs one.
std::string OneParagraph(const std::string& Inline, const std::string& Root = "linewidth=\"300\"") {
  return "<article " + Root + "><p>" + Inline + "</p></article>";
}

}  // namespace

// The picture is 200 by 100 pixels and counts as 72 ppi, so one pixel is one point and the
// expected numbers can be worked out by hand. Rotation belongs to the frame's matrix, scale and
// crop offset to the image's matrix, and the path points give the frame before it is turned.
TEST(IdmlWriterGraphics, WidthAndRotationOrderShapeTheFrame) {
  TempDir Files;
  const std::string Png = (Files / "p.png").string();
  WriteAllBytes(Png, MakePng(200, 100));
  // Points holds the four anchors as "x y" joined by a bar, starting at the origin and going down
  // the left side first. Size is the size in the log line, which is also that of the unturned
  // frame.
  struct TCase {
    const char* Options;
    const char* Frame;
    const char* Image;
    const char* Points;
    const char* Size;
  };
  // Options apply from left to right. Width first scales 200 to 300, a factor of 1.5, and then
  // turns the 300 x 150 frame. Angle first makes the turned box 100 wide, so reaching 300 takes a
  // factor of 3 and the frame is 600 x 300. trim counts left, bottom, right, top: 200-10-30 by
  // 100-20-40 leaves 160 x 40, with the image moved up by the 40 cut from the top. viewport gives
  // two corners from the bottom left, so its top offset is 100-90=10.
  const TCase Cases[] = {
      {"width=\\linewidth,angle=90", "0 -1 1 0 0 300", "1.5 0 0 1.5 0 0", "0 0|0 150|300 150|300 0", "300 x 150"},
      {"angle=90,width=\\linewidth", "0 -1 1 0 0 600", "3 0 0 3 0 0", "0 0|0 300|600 300|600 0", "600 x 300"},
      {"height=5cm,keepaspectratio", "1 0 0 1 0 0", "1.417322834646 0 0 1.417322834646 0 0",
       "0 0|0 141.732283464567|283.464566929134 141.732283464567|283.464566929134 0",
       "283.464566929134 x 141.732283464567"},
      {"width=100bp,height=100bp", "1 0 0 1 0 0", "0.5 0 0 1 0 0", "0 0|0 100|100 100|100 0", "100 x 100"},
      {"width=100bp,height=100bp,keepaspectratio", "1 0 0 1 0 0", "0.5 0 0 0.5 0 0", "0 0|0 50|100 50|100 0",
       "100 x 50"},
      {"scale=0.5", "1 0 0 1 0 0", "0.5 0 0 0.5 0 0", "0 0|0 50|100 50|100 0", "100 x 50"},
      {"trim=10 20 30 40,clip", "1 0 0 1 0 0", "1 0 0 1 -10 -40", "0 0|0 40|160 40|160 0", "160 x 40"},
      {"viewport=10 20 150 90,clip", "1 0 0 1 0 0", "1 0 0 1 -10 -10", "0 0|0 70|140 70|140 0", "140 x 70"},
  };
  // Each case gets its own run, so a log line or frame from one case cannot satisfy the checks of
  // the next.
  for (const TCase& C : Cases) {
    TStoryRun Run(OneParagraph(Img(Png, C.Options)));
    Run.Write();
    const TXmlNode Frame = SelectSingleNode(Run.Story.Node(), "//Rectangle");
    // Stops here when the picture was not placed, because the reads below need the frame; the
    // story XML in the message shows what was written instead.
    ASSERT_TRUE(IsNode(Frame)) << C.Options << "\n" << Run.StoryXml();
    EXPECT_EQ(GetAttr(Frame, "ItemTransform"), C.Frame) << C.Options;
    const TXmlNode Image = FindChild(Frame, "Image");
    EXPECT_EQ(GetAttr(Image, "ItemTransform"), C.Image) << C.Options;
    // The resolution is that of the file and stays 72 even where the image matrix scales the
    // picture.
    EXPECT_EQ(GetAttr(Image, "ActualPpi"), "72 72");
    EXPECT_EQ(GetAttr(Image, "ImageTypeName"), "$ID/Portable Network Graphics (PNG)");
    std::string Points;
    for (const TXmlNode P : SelectNodes(Frame, "Properties/PathGeometry/GeometryPathType/PathPointArray/PathPointType")) {
      if (!Points.empty()) Points += "|";
      Points += GetAttr(P, "Anchor");
      // Both direction handles coincide with the anchor, which makes the path's sides straight
      // lines; a handle elsewhere would bend the frame's edge.
      EXPECT_EQ(GetAttr(P, "LeftDirection"), GetAttr(P, "Anchor"));
      EXPECT_EQ(GetAttr(P, "RightDirection"), GetAttr(P, "Anchor"));
    }
    EXPECT_EQ(Points, C.Points) << C.Options;
    // The logged size ignores the rotation: width=\linewidth,angle=90 reports 300 x 150 although
    // the turned frame takes up 150 by 300.
    EXPECT_TRUE(Run.Logged("OK | IDML Image | " + Png + " | " + C.Size + " pt")) << C.Options;
  }
}

// With empty options the picture keeps its natural size, so this test is about the element
// structure alone. Names are gathered in document order, and the vector comparison fails on an
// extra or missing child as well as on a swapped one.
TEST(IdmlWriterGraphics, ChildOrderAndLink) {
  TempDir Files;
  const std::string Png = (Files / "p.png").string();
  WriteAllBytes(Png, MakePng(20, 10));
  TStoryRun Run(OneParagraph(Img(Png, "")));
  Run.Write();
  const TXmlNode Frame = SelectSingleNode(Run.Story.Node(), "//Rectangle");
  std::vector<std::string> Order;
  for (const TXmlNode C : ChildElements(Frame)) Order.push_back(GetLocalName(C));
  EXPECT_EQ(Order, (std::vector<std::string>{"Properties", "AnchoredObjectSetting", "Image"}));
  // The vector is used again for the image's children; without the clear the names of the frame's
  // children would still stand in front.
  Order.clear();
  const TXmlNode Image = FindChild(Frame, "Image");
  for (const TXmlNode C : ChildElements(Image)) Order.push_back(GetLocalName(C));
  EXPECT_EQ(Order, (std::vector<std::string>{"Properties", "Link"}));
  const TXmlNode Link = FindChild(Image, "Link");
  // The link must carry a file URI, so the path is passed through the same conversion helper
  // instead of being compared as plain text.
  EXPECT_EQ(GetAttr(Link, "LinkResourceURI"), MakeFileUri(Png));
  EXPECT_EQ(GetAttr(Link, "LinkResourceFormat"), "$ID/Portable Network Graphics (PNG)");
  EXPECT_EQ(GetAttr(Link, "LinkClassID"), "35906");
  EXPECT_EQ(GetAttr(FindChild(Frame, "AnchoredObjectSetting"), "AnchoredPosition"), "InlinePosition");
  EXPECT_EQ(GetAttr(Frame, "FillColor"), "Swatch/None");
  // The values of the ids depend on the run, so the test asks for their presence and not for a
  // certain text.
  EXPECT_FALSE(GetAttr(Frame, "Self").empty());
  EXPECT_FALSE(GetAttr(Link, "Self").empty());
}

// Two ways of not placing a picture. A file or an option the writer cannot honour gives a WARN
// line and leaves the original command in the text; a picture that was not found gives a visible
// error mark in front of the command.
TEST(IdmlWriterGraphics, KeptAsLatexOrMissing) {
  TempDir Files;
  const std::string Png = (Files / "p.png").string();
  WriteAllBytes(Png, MakePng(200, 100));
  // A JPEG whose EXIF block carries orientation 6 and which has no JFIF header. Its pixels would
  // have to be turned before display, and the writer refuses it instead of placing it the wrong
  // way round.
  TJpegOptions Turned;
  Turned.Jfif = false;
  Turned.Exif = MakeExif(6);
  WriteAllBytes(Files / "p.jpg", MakeJpeg(20, 20, Turned));
  // JPEG bytes under a .png name: the content has to match the type the name promises, otherwise
  // the file is refused as an invalid image.
  WriteAllBytes(Files / "j.png", MakeJpeg(20, 20));
  struct TCase {
    std::string Src;
    std::string Options;
    std::string Line;
  };
  // One reason for each refusal. A repeated key is reported with its second value, so
  // width=3cm,width=2cm names width=2cm. trim=100 0 100 0 takes 200 points from a width of 200 and
  // leaves nothing. At 45 degrees the 200 x 100 picture has a square box of about 212 by 212, so
  // 3cm by 1cm would need two different scales on a turned image.
  const TCase Cases[] = {
      {(Files / "p.jpg").string(), "", "WARN | Graphic retained as LaTeX: p.jpg (Unsupported or invalid EXIF orientation)."},
      {(Files / "j.png").string(), "",
       "WARN | Graphic retained as LaTeX: j.png (Invalid image format, dimensions or resolution)."},
      {Png, "scale=0.5,angle=30,width=3cm",
       "WARN | Graphic retained as LaTeX: p.png (combined dimensions, rotation and scale)."},
      {Png, "width=3cm,width=2cm", "WARN | Graphic retained as LaTeX: p.png (unsupported graphics option width=2cm)."},
      {Png, "width=", "WARN | Graphic retained as LaTeX: p.png (empty option width)."},
      {Png, "scale=-1", "WARN | Graphic retained as LaTeX: p.png (invalid scale)."},
      {Png, "angle=40000", "WARN | Graphic retained as LaTeX: p.png (invalid angle)."},
      {Png, "clip=maybe", "WARN | Graphic retained as LaTeX: p.png (unsupported graphics option clip=maybe)."},
      {Png, "trim=1 2 3", "WARN | Graphic retained as LaTeX: p.png (invalid trim)."},
      {Png, "trim=100 0 100 0,clip", "WARN | Graphic retained as LaTeX: p.png (empty crop)."},
      {Png, "width=wide", "WARN | Graphic retained as LaTeX: p.png (invalid width wide)."},
      {Png, "angle=45,width=3cm,height=1cm", "WARN | Graphic retained as LaTeX: p.png (nonuniform scale after rotation)."},
      {Png, "page=2", "WARN | Graphic retained as LaTeX: p.png (unsupported graphics option page=2)."},
  };
  for (const TCase& C : Cases) {
    // The raw attribute holds a command with the name x, which none of the files has. The text
    // check below can therefore succeed just when the writer copies raw and does not rebuild the
    // command from source.
    TStoryRun Run(OneParagraph(Img(C.Src, C.Options, " raw=\"\\includegraphics{x}\"")));
    Run.Write();
    EXPECT_TRUE(Run.Logged(C.Line)) << C.Options << "\n" << Run.Log.Lines().back();
    // The refusal has to come before any part of the frame is written; a frame left behind would
    // stand next to the kept command.
    EXPECT_FALSE(IsNode(SelectSingleNode(Run.Story.Node(), "//Rectangle"))) << C.Options;
    EXPECT_EQ(ContentText(Run.Story.Node()), "\\includegraphics{x}") << C.Options;
  }

  // Here there is no raw attribute, so the command in the text is rebuilt from source, giving
  // \includegraphics{x.png}. The sourcefile value appears in the log line as the place of the
  // error.
  TStoryRun Missing(OneParagraph("<img src=\"" + (Files / "x.png").string() + "\" source=\"x.png\" sourcefile=\"a.tex\"/>"));
  Missing.Write();
  EXPECT_EQ(ContentText(Missing.Story.Node()), "[ERROR Не найден рисунок «x.png»] \\includegraphics{x.png}");
  EXPECT_TRUE(Missing.Logged("ERROR | Графика | Не найден рисунок «x.png» | a.tex | " + (Files / "x.png").string() +
                             " | Исходная команда LaTeX сохранена"));

  // The resource stage already reported this one: no second line.
  TStoryRun Reported(OneParagraph("<img src=\"\" source=\"y.png\" graphicerror=\"Copy failed\"/>"));
  // The text of graphicerror becomes the error mark as it stands, in place of the message that the
  // writer makes itself for a picture it cannot find.
  Reported.Write();
  EXPECT_EQ(ContentText(Reported.Story.Node()), "[ERROR Copy failed] \\includegraphics{y.png}");
  EXPECT_FALSE(Reported.LoggedPrefix("ERROR"));
}

// The path names a Unix socket, which exists but cannot be opened and read like a file. The
// failure therefore comes from reading and not from the check for a missing file, and it does so
// for root as well, whom permission bits would not stop. The story must go on after it.
TEST(IdmlWriterGraphics, UnreadableVectorFileFailsThatPictureAlone) {
  TempDir Files;
  const std::string Socket = (Files / "x.pdf").string();
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Fd, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // The path has to be shorter than sun_path, not equal to it: the address was zeroed above, and
  // the byte left over ends the string.
  ASSERT_LT(Socket.size(), sizeof Address.sun_path);
  std::memcpy(Address.sun_path, Socket.c_str(), Socket.size());
  // bind is what creates the socket's entry in the directory; before this call the path does not
  // exist and the test would meet the missing-file case.
  ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  // The runs a and b stand on both sides of the picture, so the text shows whether writing reached
  // the end of the paragraph.
  TStoryRun Run(OneParagraph("<r>a</r>" + Img(Socket, "") + "<r>b</r>"));
  Run.Write();
  ::close(Fd);
  const std::string Text = ContentText(Run.Story.Node());
  // rfind with position 0 tests for a prefix. The middle of the message is left open because the
  // wording of the read error is not fixed here; the checks cover what comes before and after it.
  EXPECT_EQ(Text.rfind("a[ERROR ", 0), 0u) << Text;
  EXPECT_NE(Text.find("] \\includegraphics{x.pdf}b"), std::string::npos) << Text;
  EXPECT_TRUE(Run.LoggedPrefix("ERROR | Графика | "));
}

// A picture wider than the line is reduced without being asked: 400 points on a line of 300 give a
// factor of 0.75, hence 300 x 75. The same run checks the tint, where red!30 splits into the
// swatch Color/Red and a tint of 30.
TEST(IdmlWriterGraphics, FitLeadingAndBackground) {
  TempDir Files;
  const std::string Png = (Files / "p.png").string();
  WriteAllBytes(Png, MakePng(400, 100));
  const std::string Root = "linewidth=\"300\" texphysical=\"1\" texleading=\"12\" texbody=\"10\" textheight=\"600\"";
  TStoryRun Run(OneParagraph(Img(Png, "", " tint=\"red!30\""), Root), kPlainStory);
  // The swatch id has to be registered before Write, since the writer is given this id set while
  // it builds the story.
  Run.Ids.Add("Color/Red");
  Run.Write();
  EXPECT_TRUE(Run.Logged("WARN | Graphic reduced to fit local width: p.png"));
  EXPECT_TRUE(Run.Logged("OK | IDML Image | " + Png + " | 300 x 75 pt"));
  const TXmlNode Frame = SelectSingleNode(Run.Story.Node(), "//Rectangle");
  EXPECT_EQ(GetAttr(Frame, "FillColor"), "Color/Red");
  EXPECT_EQ(GetAttr(Frame, "FillTint"), "30");
  // 75 pt of picture and one point of gap need more than the 12 pt leading.
  const TXmlNode Leading = SelectSingleNode(Run.Story.Node(), "//CharacterStyleRange/Properties/Leading");
  EXPECT_EQ(GetNodeText(Leading), "76");

  // A colour the writer does not know costs the background and a warning, but the picture is still
  // placed.
  TStoryRun Unknown(OneParagraph(Img(Png, "", " tint=\"orange\"")));
  Unknown.Write();
  EXPECT_TRUE(Unknown.Logged("WARN | Unsupported graphic background: orange"));
  EXPECT_EQ(GetAttr(SelectSingleNode(Unknown.Story.Node(), "//Rectangle"), "FillColor"), "Swatch/None");
}

// Equations are pictures whose size comes from widthpt and heightpt, not from the file's pixels.
// The test covers the frame itself, the two ways to set the number beside it, the fallbacks to
// text and the cases that throw.
TEST(IdmlWriterGraphics, EquationFramesAndNumbers) {
  TempDir Files;
  const std::string Gif = (Files / "e.gif").string();
  WriteGif(Gif, 20, 10);
  // Height 10 and baseline 3 are the same for each equation, so Width is what decides how the
  // number is set.
  auto Math = [&](const std::string& Src, const std::string& Width, const std::string& Extra = "") {
    return "<math src=\"" + Src + "\" widthpt=\"" + Width + "\" heightpt=\"10\" baselinept=\"3\"" + Extra +
           ">x^2</math>";
  };
  {
    TStoryRun Run(OneParagraph(Math(Gif, "20")));
    Run.Write();
    const TXmlNode Frame = SelectSingleNode(Run.Story.Node(), "//Rectangle");
    ASSERT_TRUE(IsNode(Frame)) << Run.StoryXml();
    // The baseline value of 3 reaches the anchor with its sign reversed; that offset lines the
    // formula up with the text around it.
    EXPECT_EQ(GetAttr(FindChild(Frame, "AnchoredObjectSetting"), "AnchorYoffset"), "-3");
    const TXmlNode Image = FindChild(Frame, "Image");
    EXPECT_EQ(GetAttr(Image, "ImageTypeName"), "$ID/CompuServe GIF");
    EXPECT_FALSE(HasAttr(Image, "ActualPpi"));
  }
  const std::string Root = "linewidth=\"300\" texphysical=\"1\" texbody=\"10\"";
  struct TCase {
    std::string Width;
    std::string Text;
  };
  // A width of 20 leaves room on a line of 300: one tab leads to the centre stop at 300/2=150, a
  // second to the right stop at 299.8, just inside the line's end. A width of 280 leaves 10 points
  // on either side of a centred formula, too little for the number, so an en space joins the two
  // and no stops are set. The frame itself adds nothing to the text.
  const TCase Cases[] = {{"20", "\t\t(5)"}, {"280", "\xE2\x80\x82(5)"}};
  for (const TCase& C : Cases) {
    TStoryRun Run("<article " + Root + "><p role=\"displaymath\">" + Math(Gif, C.Width, " number=\"5\"") +
                  "</p></article>");
    Run.Write();
    EXPECT_EQ(ContentText(Run.Story.Node()), C.Text) << C.Width;
    std::string Stops;
    // Positions are joined with a blank after each, which is why the expected string ends in one.
    // An empty result shows that no tab list was written.
    for (const TXmlNode P : SelectNodes(Run.Story.Node(), "//TabList/ListItem/Position")) Stops += GetNodeText(P) + " ";
    EXPECT_EQ(Stops, C.Width == "20" ? "150 299.8 " : "") << C.Width;
  }

  // Without a file the equation stays as its LaTeX text; a wrong kind or
  // missing dimensions end the story.
  TStoryRun Plain(OneParagraph("<math>x^2</math>"));
  Plain.Write();
  EXPECT_EQ(ContentText(Plain.Story.Node()), "x^2");
  const std::string Png = (Files / "e.png").string();
  WriteAllBytes(Png, MakePng(2, 2));
  struct TBad {
    std::string Inline;
    std::string Message;
  };
  // The PNG is a valid image that would do for a picture but not for an equation. The second entry
  // has a file and a width but no height or baseline.
  const TBad Bad[] = {
      {Math(Png, "20"), "Unsupported equation format: " + Png},
      {"<math src=\"" + Gif + "\" widthpt=\"1\">x</math>", "Missing equation dimensions: " + Gif},
  };
  for (const TBad& B : Bad) {
    TStoryRun Run(OneParagraph(B.Inline));
    try {
      Run.Write();
      // Reached when Write returns normally, which would otherwise let the case pass unnoticed. An
      // exception of another type is not caught here and fails the test too.
      ADD_FAILURE() << B.Message;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), B.Message);
    }
  }
  // A missing equation file does not throw, unlike the two cases above: the formula is kept as
  // LaTeX with a warning. The math element has no source attribute, and the warning shows the full
  // path.
  TStoryRun Gone(OneParagraph(Math((Files / "gone.gif").string(), "20")));
  Gone.Write();
  EXPECT_TRUE(Gone.Logged("WARN | Graphic retained as LaTeX: " + (Files / "gone.gif").string() + " (file unavailable)."));
}

// The same sideways paragraph is written twice: once inside a turned group, where the frame must
// stay upright, and once alone, where the writer turns the picture itself.
TEST(IdmlWriterGraphics, SidewaysPictures) {
  TempDir Files;
  const std::string Png = (Files / "p.png").string();
  WriteAllBytes(Png, MakePng(200, 100));
  const std::string Article = "<article linewidth=\"300\"><p sideways=\"1\">" + Img(Png, "") + "</p></article>";
  {
    // Inside a turned figure the rotated width goes to the request instead.
    TStoryRun Run(Article);
    // Build is called on a writer made by hand instead of through Run.Write, because the turn
    // state has to be set between construction and writing.
    TStrings Pending;
    TStoryWriter Writer(nullptr, Pending);
    Writer.FTurnActive = 1;
    Writer.FTurnKind = "turnfigure";
    Writer.Build(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Run.Ids);
    // The recorded 200 is the width of the picture before turning. The matrix below stays the
    // identity, since a frame turned here would be turned again together with its group.
    EXPECT_EQ(Writer.FTurnWidths, "200");
    EXPECT_EQ(GetAttr(SelectSingleNode(Run.Story.Node(), "//Rectangle"), "ItemTransform"), "1 0 0 1 0 0");
  }
  TStoryRun Run(Article);
  Run.Write();
  EXPECT_TRUE(Run.Logged("WARN | Sideways graphic rotated as a single image, caption remains horizontal"));
  // The same matrix as for angle=90 above: a quarter turn, with the frame's unturned width of 200
  // as the offset that brings it back into place.
  EXPECT_EQ(GetAttr(SelectSingleNode(Run.Story.Node(), "//Rectangle"), "ItemTransform"), "0 -1 1 0 0 200");
}
