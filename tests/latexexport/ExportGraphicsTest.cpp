// Graphics: link paths, finding the bytes (embedded, linked, in the package,
// relocated), assets with their rollback, equations and previews.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "equations/EquationFileWriters.h"
#include "foundation/OvrantErrors.h"
#include "mathconv/LatexMTEF.h"
#include "platform/FileOps.h"
#include "tests/equations/MTEFBytes.h"
#include "tests/latexexport/ExportPictures.h"
#include "tests/latexexport/ExportTestSupport.h"

namespace fs = std::filesystem;
using namespace lumovar::test;

namespace {

TBytes TextBytes(const std::string& Text) { return TBytes(Text.begin(), Text.end()); }

std::string Attr(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '&') Out += "&amp;";
    else if (C == '"') Out += "&quot;";
    else if (C == '<') Out += "&lt;";
    else Out.push_back(C);
  }
  return Out;
}

// A graphic element in a rectangle in a paragraph.
std::string GraphicXml(const std::string& Uri, const std::string& Kind = "Image", const std::string& Inner = "",
                       const std::string& LinkAttributes = "") {
  return "<CharacterStyleRange><Rectangle Self=\"r" + std::to_string(Uri.size()) + "\"><" + Kind +
         " Self=\"g1\">" + Inner + "<Link Self=\"l1\" LinkResourceURI=\"" + Attr(Uri) + "\"" +
         (LinkAttributes.empty() ? "" : " " + LinkAttributes) + "/></" + Kind + "></Rectangle></CharacterStyleRange>";
}

// An export of P as if it were Dir/doc.idml into Out (the .tex folder).
struct TBesideExport : TPackageExport {
  TBesideExport(const TTestPackage& P, const TempDir& Dir, const fs::path& Out, TStrings& Log)
      : TPackageExport(P, Log, Out.string(), (Dir / "doc.idml").string()) {}
};

struct TGraphicRun : TExportRun {
  fs::path Out;
};
TGraphicRun ExportBeside(const TTestPackage& P, const TempDir& Dir) {
  TGraphicRun Run;
  Run.Out = Dir / "out";
  fs::create_directories(Run.Out);
  TBesideExport Export(P, Dir, Run.Out, Run.Log);
  Run.Text = Export.Exporter.DocumentText();
  return Run;
}

TGraphicRun ExportGraphic(const std::string& Graphic, const TempDir& Dir, TTestPackage P = TTestPackage()) {
  P.Story("u10", Para("Body", Graphic)).Spread("s1", FrameXml("f1", "u10"));
  return ExportBeside(P, Dir);
}

std::string Base64(const TBytes& Data) {
  static const char* Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  for (size_t I = 0; I < Data.size(); I += 3) {
    uint32_t N = uint32_t(Data[I]) << 16;
    if (I + 1 < Data.size()) N |= uint32_t(Data[I + 1]) << 8;
    if (I + 2 < Data.size()) N |= Data[I + 2];
    Out.push_back(Digits[(N >> 18) & 63]);
    Out.push_back(Digits[(N >> 12) & 63]);
    Out.push_back(I + 1 < Data.size() ? Digits[(N >> 6) & 63] : '=');
    Out.push_back(I + 2 < Data.size() ? Digits[N & 63] : '=');
  }
  return Out;
}

// An equation WMF of our own writer holding the MTEF of Latex.
TBytes EquationWmf(const std::string& Latex) {
  TLatexMTEFConverter Converter;
  std::u16string Canonical;
  const std::vector<uint8_t> Mtef = Converter.LatexToMTEF(Utf8ToUtf16(Latex), Canonical);
  return WriteEquationWmf(Mtef, {});
}

// An equation WMF whose MTEF holds a character no converter knows: it decodes
// with a visible marker and needs review.
TBytes EquationWmfForReview() {
  using namespace mtef_test;
  mtef_test::Bytes Row = Line;
  for (const mtef_test::Bytes& C : {Char('x'), Char(0xE000), Char('y')}) Row.insert(Row.end(), C.begin(), C.end());
  Row.push_back(0);
  return WriteEquationWmf(Stream(Cat({Prefs, {16, 0, 0, 0, 0, 0, 0, 0}, {15, 1}, Full, Row, End}), 1), {});
}

}  // namespace

TEST(ExportGraphics, LinkPaths) {
  struct Case {
    const char* Uri;
    const char* Path;
  } Cases[] = {
      {"file:///home/u/My%20Docs/a+b.png", "/home/u/My Docs/a+b.png"},
      {"file://localhost/srv/a.png", "/srv/a.png"},
      {"FILE:///C:/x/Links/a.png", "C:/x/Links/a.png"},
      {"file:/C:/x/a.png", "C:/x/a.png"},
      {"file://server/share/a.png", "//server/share/a.png"},
      {"Links/a%2Bb%2b.png", "Links/a+b+.png"},
      {"file:///tmp/%D0%B6.png", "/tmp/\xD0\xB6.png"},
      {"file:///tmp/100%.png", "/tmp/100%.png"},
      {"file:", ""},
      {"", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(latexexport::UriToPath(C.Uri), C.Path) << C.Uri;
  EXPECT_THROW(latexexport::UriToPath("file:///tmp/%FF.png"), EConvertError);

  struct Query {
    const char* Uri;
    const char* Clean;
  } Queries[] = {
      {"file:///a/Eqn00001.wmf?x=1", "file:///a/Eqn00001.wmf"},
      {"file:///a/b.png?x=1", "file:///a/b.png?x=1"},
      {"data:image/png;base64,Eqn0001.eps?", "data:image/png;base64,Eqn0001.eps?"},
      {"C:\\eq\\eqn12345.EPS?v", "C:\\eq\\eqn12345.EPS"},
  };
  for (const Query& Q : Queries) EXPECT_EQ(latexexport::StripEquationQuery(Q.Uri), Q.Clean) << Q.Uri;

  struct Name {
    const char* Text;
    bool Equation;
  } Names[] = {{"Eqn0001.eps", true}, {"eqn00001.WMF", true}, {"EQN12345.gif", true}, {"Eqn001.eps", false},
               {"Eqn000001.eps", false}, {"Eqn0001.png", false}, {"Eqn00a1.eps", false}, {"Fig0001.eps", false}};
  for (const Name& N : Names) EXPECT_EQ(latexexport::IsEquationFileName(N.Text), N.Equation) << N.Text;

  struct Segment {
    std::string Text;
    bool Plain;
  } Segments[] = {{"Links", true}, {"a b.png", true}, {"", false}, {"x.", false}, {"x ", false}, {"a:b", false},
                  {"a\\b", false}, {"a|b", false}, {std::string(255, 'a'), true}, {std::string(256, 'a'), false},
                  {std::string("a\x01"), false}};
  for (const Segment& S : Segments) EXPECT_EQ(latexexport::IsPlainSegment(S.Text), S.Plain) << S.Text;

  std::string Folders[8];
  ASSERT_EQ(latexexport::TrailingFolders("C:/x/Links\\a.png", Folders), 2);
  EXPECT_EQ(Folders[0], "Links");
  EXPECT_EQ(Folders[1], "x/Links");
  EXPECT_EQ(latexexport::TrailingFolders("/1/2/3/4/5/6/7/8/9/10/a.png", Folders), 8);
  EXPECT_EQ(Folders[7], "3/4/5/6/7/8/9/10");
  EXPECT_EQ(latexexport::TrailingFolders("a.png", Folders), 0);

  struct Ext {
    const char* Name;
    const char* Safe;
  } Exts[] = {{"a.PNG", ".png"}, {"a.tar.gz", ".gz"}, {"a", ".bin"}, {"a.", ".bin"}, {"a.p-g", ".bin"},
              {"a.abcdefghijk", ".abcdefghijk"}, {"a.abcdefghijkl", ".bin"}, {"dir.x/name", ".bin"}};
  for (const Ext& E : Exts) EXPECT_EQ(latexexport::SafeExt(E.Name), E.Safe) << E.Name;
}

TEST(ExportGraphics, PicturesXeLatexPlacesAreCopied) {
  TempDir Dir;
  const TBytes Png = PngPicture(4, 3);
  const TBytes Pdf = TextBytes("%PDF-1.4\n%fake\n");
  WriteAllBytes(Dir / "pic.png", Png);
  WriteAllBytes(Dir / "doc.pdf", Pdf);
  WriteAllBytes(Dir / "photo.jpeg", JpegStub());
  const TGraphicRun Run = ExportGraphic(
      GraphicXml("file://" + (Dir / "pic.png").string()) + GraphicXml("doc.pdf", "PDF",
                                                                       "<PDFAttribute PageNumber=\"3\" PDFCrop=\"CropTrim\"/>") +
          GraphicXml("photo.jpeg"),
      Dir);
  const std::string Out = StoryOutput(Run);
  EXPECT_NE(Out.find("\\IDMLgraphic[]{Images/img-00001.png}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\IDMLgraphic[page=3,pagebox=trimbox]{Images/img-00002.pdf}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\IDMLgraphic[]{Images/img-00003.jpg}"), std::string::npos) << Out;
  EXPECT_EQ(ReadAllBytes(Run.Out / "Images" / "img-00001.png"), Png);
  EXPECT_EQ(ReadAllBytes(Run.Out / "Images" / "img-00002.pdf"), Pdf);
  EXPECT_TRUE(Run.Logged("Read graphic: " + (Dir / "pic.png").string()));
  EXPECT_TRUE(Run.Logged("Read graphic: " + (Dir / "doc.pdf").string()));
  EXPECT_TRUE(Run.Logged("Graphic: doc.pdf -> Images/img-00002.pdf"));
  EXPECT_TRUE(Run.LoggedContaining("Saved " + std::to_string(Png.size()) + " bytes: "));
}

TEST(ExportGraphics, EmbeddedContents) {
  TempDir Dir;
  const TBytes Png = PngPicture(2, 2);
  std::string Encoded = Base64(Png);
  Encoded.insert(10, "\r\n \t");
  const TGraphicRun Run = ExportGraphic(
      GraphicXml("file:///nowhere/x%00.png", "Image", "<Properties><Contents>" + Encoded + "</Contents></Properties>"),
      Dir);
  EXPECT_NE(StoryOutput(Run).find("\\IDMLgraphic[]{Images/img-00001.png}"), std::string::npos) << StoryOutput(Run);
  EXPECT_TRUE(Run.Logged("Invalid original URI, using embedded content: file:///nowhere/x%00.png"));
  EXPECT_EQ(ReadAllBytes(Run.Out / "Images" / "img-00001.png"), Png);

  const TGraphicRun Bad = ExportGraphic(GraphicXml("", "Image", "<Contents>not*base64</Contents>"), Dir);
  EXPECT_TRUE(Bad.LoggedContaining("not valid Base64"));
  EXPECT_NE(StoryOutput(Bad).find("\\textit{[Graphic: Image g1]}"), std::string::npos) << StoryOutput(Bad);
  EXPECT_TRUE(Bad.Logged("Graphic bytes unavailable [Image g1]"));
}

TEST(ExportGraphics, PlaceholdersForMissingBytes) {
  TempDir Dir;
  fs::create_directory(Dir / "folder");
  platform::CreateFolder((Dir / "empty").string());
  WriteAllText(Dir / "secret.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string Uri;
    std::string Placeholder;
    std::string Logged;
  } Cases[] = {
      {"file:///nonexistent/a/b.png", "\\textit{[Graphic: file:/\\allowbreak{}/\\allowbreak{}/\\allowbreak{}nonexistent/\\allowbreak{}a/\\allowbreak{}b.png]}",
       "Graphic bytes unavailable [file:///nonexistent/a/b.png]"},
      {"file://" + (Dir / "fifo").string(), "\\textit{[Graphic: ", "Graphic bytes unavailable [file://" + (Dir / "fifo").string() + "]"},
      {"file:///dev/zero", "\\textit{[Graphic: ", "Graphic bytes unavailable [file:///dev/zero]"},
      {"file://" + (Dir / "folder").string(), "\\textit{[Graphic: ", ""},
      {"file://" + (Dir / "secret.txt").string(), "\\textit{[Graphic: ",
       "WARN | LaTeX export | Linked file is not a known graphic kind; treated as missing: " + (Dir / "secret.txt").string()},
      {"file:///x/a%00b.png", "\\textit{[Graphic: ", "Invalid NUL in graphic URI [file:///x/a%00b.png]"},
      {"file:///x/%C3%28.png", "\\textit{[Graphic: ", "Invalid UTF-8 in percent-encoded graphic URI [file:///x/%C3%28.png]"},
      {"../secret.txt", "\\textit{[Graphic: ", "Graphic bytes unavailable [../secret.txt]"},
      {"http://example.invalid/a.png", "\\textit{[Graphic: ", "Graphic bytes unavailable [http://example.invalid/a.png]"},
      {"data:image/png;base64," + std::string(200, 'A'), "\\textit{[Graphic: data:image", ""},
  };
  for (const Case& C : Cases) {
    const TGraphicRun Run = ExportGraphic(GraphicXml(C.Uri), Dir);
    const std::string Out = StoryOutput(Run);
    EXPECT_NE(Out.find(C.Placeholder), std::string::npos) << C.Uri << "\n" << Out;
    if (!C.Logged.empty()) EXPECT_TRUE(Run.Logged(C.Logged)) << C.Uri;
    EXPECT_FALSE(fs::exists(Run.Out / "Images")) << C.Uri;
  }
  const TGraphicRun Data = ExportGraphic(GraphicXml("data:image/png;base64," + std::string(200, 'A')), Dir);
  EXPECT_TRUE(Data.Logged("Graphic bytes unavailable [data:image/png;base64," + std::string(103, 'A') + "...]"));
}

TEST(ExportGraphics, RelocatedLinks) {
  TempDir Dir;
  const TBytes Png = PngPicture(3, 3);
  fs::create_directories(Dir / "Links");
  WriteAllBytes(Dir / "Links" / "a.png", Png);
  // A Windows package's link finds its file in Links beside the package.
  const TGraphicRun Run = ExportGraphic(GraphicXml("file:///C:/x/Links/a.png"), Dir);
  EXPECT_NE(StoryOutput(Run).find("\\IDMLgraphic[]{Images/img-00001.png}"), std::string::npos) << StoryOutput(Run);
  EXPECT_TRUE(Run.Logged("OK | Resolved relocated resource: " + (Dir / "Links" / "a.png").string()));

  // A link that names a FIFO, a device or a folder counts as missing: the
  // search goes on to the copy in Links.
  fs::create_directories(Dir / "pipes" / "s.png");
  ASSERT_EQ(::mkfifo((Dir / "pipes" / "p.png").c_str(), 0600), 0);
  WriteAllBytes(Dir / "Links" / "p.png", Png);
  WriteAllBytes(Dir / "Links" / "s.png", Png);
  WriteAllBytes(Dir / "Links" / "zero", Png);
  for (const std::string& Uri : {"file://" + (Dir / "pipes" / "p.png").string(), "file://" + (Dir / "pipes" / "s.png").string(),
                                 std::string("file:///dev/zero")}) {
    const TGraphicRun Found = ExportGraphic(GraphicXml(Uri), Dir);
    EXPECT_NE(StoryOutput(Found).find("\\IDMLgraphic[]{Images/img-"), std::string::npos) << Uri;
  }

  // Names differing in case only: the one entry that matches is taken.
  fs::create_directories(Dir / "Images");
  WriteAllBytes(Dir / "Images" / "Shot.PNG", Png);
  const TGraphicRun Cased = ExportGraphic(GraphicXml("file:///gone/images/shot.png"), Dir);
  EXPECT_NE(StoryOutput(Cased).find("\\IDMLgraphic[]"), std::string::npos) << StoryOutput(Cased);

  // A member of the package in Links.
  TTestPackage P;
  P.Members.push_back({"Links/m.png", Png});
  const TGraphicRun Member = ExportGraphic(GraphicXml("file:///elsewhere/m.png"), Dir, P);
  EXPECT_TRUE(Member.Logged("OK | Resolved relocated resource: IDML/Links/m.png"));

  // Two links with the same leaf and different paths: no guessing.
  TTestPackage Two;
  Two.Story("u20", Para("Body", GraphicXml("file:///p/one/dup.png")))
      .Story("u21", Para("Body", GraphicXml("file:///p/two/dup.png")))
      .Spread("s2", FrameXml("f2", "u20") + FrameXml("f3", "u21"));
  WriteAllBytes(Dir / "Links" / "dup.png", Png);
  const TGraphicRun Ambiguous = ExportBeside(Two, Dir);
  EXPECT_TRUE(Ambiguous.Logged("Ambiguous Links fallback for duplicate filename dup.png"));
  EXPECT_EQ(StoryOutput(Ambiguous).find("\\IDMLgraphic"), std::string::npos) << StoryOutput(Ambiguous);

  // The same leaf in Links and Images with different bytes.
  WriteAllBytes(Dir / "Links" / "c.png", Png);
  WriteAllBytes(Dir / "Images" / "c.png", PngPicture(5, 5));
  const TGraphicRun Conflict = ExportGraphic(GraphicXml("file:///q/c.png"), Dir);
  EXPECT_TRUE(Conflict.Logged("Conflicting relocated resources: " + (Dir / "Links" / "c.png").string() + " / " +
                              (Dir / "Images" / "c.png").string()));
  EXPECT_TRUE(Conflict.Logged("Ambiguous relocated graphic [file:///q/c.png]"));
}

TEST(ExportGraphics, AssetsNeverReplaceAndRollBack) {
  TempDir Dir;
  const TBytes Png = PngPicture(2, 2);
  WriteAllBytes(Dir / "p.png", Png);
  fs::create_directories(Dir / "out" / "Images");
  WriteAllText(Dir / "out" / "Images" / "img-00001.png", "old");
  WriteAllText(Dir / "out" / "Images" / "img-00002.png", "old");
  TTestPackage P;
  P.Story("u10", Para("Body", GraphicXml("p.png") + GraphicXml("p.png")))
      .Spread("s1", FrameXml("f1", "u10"));
  {
    TStrings Log;
    TBesideExport Export(P, Dir, Dir / "out", Log);
    const std::string Text = Export.Exporter.DocumentText();
    // Both frames show the one file written for the picture.
    const size_t First = Text.find("Images/img-00003.png");
    ASSERT_NE(First, std::string::npos);
    EXPECT_NE(Text.find("Images/img-00003.png", First + 1), std::string::npos);
    EXPECT_FALSE(fs::exists(Dir / "out" / "Images" / "img-00004.png"));
    EXPECT_FALSE(Export.Exporter.OwnAssetDirectory);
    Export.Exporter.RollbackAssets();
  }
  EXPECT_EQ(ReadAllText(Dir / "out" / "Images" / "img-00001.png"), "old");
  EXPECT_FALSE(fs::exists(Dir / "out" / "Images" / "img-00003.png"));
  EXPECT_TRUE(fs::exists(Dir / "out" / "Images"));

  // A folder this export made goes with its files.
  TempDir Fresh;
  WriteAllBytes(Fresh / "p.png", Png);
  TStrings Log;
  TBesideExport Made(P, Fresh, Fresh.path(), Log);
  Made.Exporter.DocumentText();
  EXPECT_TRUE(Made.Exporter.OwnAssetDirectory);
  EXPECT_TRUE(fs::exists(Fresh / "Images" / "img-00001.png"));
  Made.Exporter.RollbackAssets();
  EXPECT_FALSE(fs::exists(Fresh / "Images"));

  // An asset folder that cannot be made fails the export.
  TempDir Blocked;
  WriteAllBytes(Blocked / "p.png", Png);
  WriteAllText(Blocked / "Images", "a file");
  TBesideExport Refused(P, Blocked, Blocked.path(), Log);
  try {
    Refused.Exporter.DocumentText();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.Message(), "Cannot create resource directory " + (Blocked / "Images").string());
  }
}

TEST(ExportGraphics, PreviewsAndOriginals) {
  TempDir Dir;
  WriteAllBytes(Dir / "a.gif", GifPicture(8, 8));
  WriteAllBytes(Dir / "b.bmp", BmpPicture(4, 4));
  WriteAllBytes(Dir / "c.bmp", BmpPicture(4, 4, 1));
  WriteAllBytes(Dir / "d.wmf", WmfPicture(100, 50));
  const TGraphicRun Run = ExportGraphic(GraphicXml("a.gif") + GraphicXml("b.bmp") + GraphicXml("c.bmp") +
                                            GraphicXml("d.wmf", "WMF"),
                                        Dir);
  const std::string Out = StoryOutput(Run);
  EXPECT_NE(Out.find("\\IDMLgraphic[]{Images/img-00002.png}"), std::string::npos) << Out;
  EXPECT_TRUE(Run.Logged("Using a PNG preview. Preserved the original file: Images/img-00001.gif"));
  EXPECT_NE(Out.find("\\IDMLgraphic[]{Images/img-00004.png}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\IfFileExists{Images/img-00005.bmp.preview.pdf}{\\IDMLgraphic[]{Images/img-00005.bmp.preview.pdf}}"
                     "{\\textit{[Graphic: c.bmp]} {\\ttfamily\\detokenize{Images/img-00005.bmp}}}"),
            std::string::npos)
      << Out;
  EXPECT_TRUE(Run.Logged("Original copied to Images/img-00005.bmp; format requires conversion for XeLaTeX [c.bmp]"));
  EXPECT_TRUE(Run.Logged("Optional PDF preview: Images/img-00005.bmp.preview.pdf"));
  EXPECT_NE(Out.find("\\IDMLgraphic[]{Images/img-00007.png}"), std::string::npos) << Out;
  uint32_t W = 0, H = 0;
  ASSERT_TRUE(PngSize(ReadAllBytes(Run.Out / "Images" / "img-00007.png"), W, H));
  EXPECT_EQ(W, 300u);
  EXPECT_EQ(H, 150u);
}

TEST(ExportGraphics, Equations) {
  TempDir Dir;
  WriteAllBytes(Dir / "Eqn00001.wmf", EquationWmf("\\frac{a}{b}+\\cancel{x}"));
  WriteAllBytes(Dir / "Eqn00002.wmf", PngPicture(2, 2));
  WriteAllBytes(Dir / "Eqn00003.eps", TextBytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"));
  WriteAllBytes(Dir / "Eqn00004.wmf", EquationWmfForReview());
  const TGraphicRun Run = ExportGraphic(GraphicXml("Eqn00001.wmf", "WMF") + GraphicXml("Eqn00002.wmf", "WMF") +
                                            GraphicXml("Eqn00003.eps", "EPS") + GraphicXml("Eqn00004.wmf", "WMF"),
                                        Dir);
  const std::string Out = StoryOutput(Run);
  EXPECT_NE(Out.find("\\frac{a}{b}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\cancel{x}"), std::string::npos) << Out;
  EXPECT_NE(Run.Text.find("\\usepackage{amsmath,amssymb,mathtools,xcolor}\r\n\\usepackage{cancel}\r\n"),
            std::string::npos);
  EXPECT_TRUE(Run.Logged("MathType -> LaTeX: Eqn00001.wmf"));
  EXPECT_TRUE(Run.Logged("MathType conversion failed; actual .png image retained: Eqn00002.wmf"))
      << Out;
  EXPECT_NE(Out.find("\\textit{[ERROR MathType Eqn00003.eps]}"), std::string::npos) << Out;
  EXPECT_TRUE(Run.LoggedContaining("ERROR | MathType -> LaTeX | Eqn00003.eps | Не получен код формулы. Оригинал Images/"));
  EXPECT_NE(Out.find("\\(x\\text{[U+E000]}y\\)"), std::string::npos) << Out;
  EXPECT_TRUE(Run.Logged("WARN | MathType -> LaTeX | Eqn00004.wmf | LATEX_PARTIAL | Проверить формулу. Оригинал "
                         "Images/img-00003.wmf | Eqn00004.wmf"));
  EXPECT_EQ(ReadAllBytes(Run.Out / "Images" / "img-00003.wmf"), EquationWmfForReview());
  EXPECT_TRUE(Run.Logged("INFO | MathType -> LaTeX | Всего 3 | Преобразовано 1 | Требуют проверки 1 | Не прочитано 1"));
}

TEST(ExportGraphics, DecodedMathMustBeSafeToInsert) {
  struct Case {
    const char* Latex;
    bool Safe;
  } Cases[] = {
      {"\\(x+1\\)", true},
      {"\\[\\frac{a}{b}\\]", true},
      {"\\(\\{a\\}\\%\\\\[2pt]\\)", true},
      {"\\(\\text{\xC3\xA4}\\)", true},
      {"x+1", false},
      {"\\(x\\) \\(y\\)", false},
      {"\\(x\\]", false},
      {"\\(}{\\)", false},
      {"\\({x\\)", false},
      {"\\(x % comment\\)", false},
      {"\\(^^5c\\)", false},
      {"\\(x\ny\\)", false},
      {"\\(x\xC2\x85\\)", false},
      {"\\(x\\\\)", false},  // the last ")" follows a line break: no closing delimiter
      {"\\(x\\)\\)", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(latexexport::IsSafeMathText(C.Latex), C.Safe) << C.Latex;
}

TEST(ExportGraphics, EquationTextIsEscapedOrRefused) {
  TempDir Dir;
  WriteAllBytes(Dir / "Eqn00001.wmf", EquationWmf("\\text{50\\% off \\} \\textbackslash{} \\$ ^^5c \\end{document}}"));
  const TGraphicRun Run = ExportGraphic(GraphicXml("Eqn00001.wmf", "WMF"), Dir);
  const std::string Out = StoryOutput(Run);
  EXPECT_EQ(Out.find("\\end{document}"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("^^5c"), std::string::npos) << Out;
  for (const char* Printed : {"50\\%", "\\}", "\\textbackslash{}", "\\$", "\\textasciicircum{}"})
    EXPECT_NE(Out.find(Printed), std::string::npos) << Printed << "\n" << Out;
}

// One equation file placed twenty times: its bytes are decoded once and its
// text reaches every place.
TEST(ExportGraphics, EquationReferencedManyTimesIsDecodedOnce) {
  TempDir Dir;
  WriteAllBytes(Dir / "Eqn00001.wmf", EquationWmf("\\frac{a}{b}"));
  std::string Graphics;
  for (int I = 0; I < 20; ++I) Graphics += GraphicXml("Eqn00001.wmf", "WMF");
  const TGraphicRun Run = ExportGraphic(Graphics, Dir);
  const std::string Out = StoryOutput(Run);
  size_t Places = 0;
  for (size_t At = Out.find("\\frac{a}{b}"); At != std::string::npos; At = Out.find("\\frac{a}{b}", At + 1)) ++Places;
  EXPECT_EQ(Places, 20u) << Out;
  int Decodes = 0;
  for (int I = 0; I < Run.Log.Count(); ++I)
    if (Run.Log[I].find("BEGIN | MathType decode | Eqn00001.wmf") != std::string::npos) ++Decodes;
  EXPECT_EQ(Decodes, 1);
}
