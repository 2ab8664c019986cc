// The resource stage: equation files, picture copies, rollback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <algorithm>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "storywriter/OvrantAssets.h"
#include "tests/idml/ImageFilesForTests.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using lumovar::test::TempDir;
using lumovar::test::MakeJpeg;
using lumovar::test::MakePng;
using lumovar::test::WriteAllBytes;
using lumovar::test::WriteAllText;

namespace {

// Renders by script: each call takes the next answer (or the last one again).
class TScriptedRenderer : public TEquationRenderer {
 public:
  struct TAnswer {
    bool Ok = true;
    double W = 30, H = 10, B = 2;
    bool WriteFile = true;
  };
  std::deque<TAnswer> Answers;
  std::vector<std::string> Formulas;
  bool Render(const std::string& Latex, const std::string& DestFile, double& W, double& H, double& B) override {
    Formulas.push_back(Latex);
    TAnswer A = Answers.empty() ? TAnswer() : Answers.front();
    if (Answers.size() > 1) Answers.pop_front();
    if (A.WriteFile) WriteAllText(DestFile, "%!PS eq " + Latex);
    W = A.Ok ? A.W : 0;
    H = A.Ok ? A.H : 0;
    B = A.Ok ? A.B : 0;
    return A.Ok;
  }
};

std::string LogText(const TStrings& Log) {
  std::string All;
  for (const std::string& L : Log.Lines()) All += L + "\n";
  return All;
}

bool HasLine(const TStrings& Log, const std::string& Text) { return LogText(Log).find(Text) != std::string::npos; }

TXmlDocument Article(const std::string& Body) {
  std::string Xml = "<article>" + Body + "</article>";
  return ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Xml.data()), Xml.size()), "article");
}

struct TStage {
  TempDir Dir;
  std::string Project, Equations, Images;
  TScriptedRenderer Renderer;
  TStrings Log;
  TStage() {
    Project = (Dir / "src/main.tex").string();
    fs::create_directories(Dir / "src");
    WriteAllText(Project, "x");
    Equations = (Dir / "out/Equations").string();
    Images = (Dir / "out/Images").string();
    fs::create_directories(Dir / "out");
  }
  std::unique_ptr<TOvrantAssets> Make(const std::string& Ext = "EPS") {
    return std::make_unique<TOvrantAssets>(Project, Equations, Images, Ext, &Renderer, &Log);
  }
};

}  // namespace

TEST(Assets, EquationsTakeTheNextFreeSerialAndCarryTheirSizes) {
  TStage S;
  fs::create_directories(S.Equations);
  WriteAllText(S.Equations + "/Eqn00001.eps", "old");
  WriteAllText(S.Equations + "/Eqn00002.eps", "old");
  TXmlDocument Doc = Article("<math sourcefile='m.tex' code='x^2'>x^2</math><math>\\alpha</math>");
  {
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    auto Maths = SelectNodes(Doc.Node(), "//math");
    EXPECT_EQ(GetAttr(Maths[0], "src"), S.Equations + "/Eqn00003.eps");
    EXPECT_EQ(GetAttr(Maths[1], "src"), S.Equations + "/Eqn00004.eps");
    EXPECT_EQ(GetAttr(Maths[0], "widthpt"), "30");
    EXPECT_EQ(GetAttr(Maths[0], "baselinept"), "2");
    EXPECT_EQ(S.Renderer.Formulas, (std::vector<std::string>{"x^2", "\\alpha"}));
    EXPECT_TRUE(HasLine(S.Log, "BEGIN | MathType 1 | .eps | 3 символов"));
    EXPECT_TRUE(HasLine(S.Log, "OK | MathType 2 | " + S.Equations + "/Eqn00004.eps | 30 x 10 pt | baseline 2 pt"));
    EXPECT_TRUE(HasLine(S.Log, "INFO | MathType | Подготовлено файлов 2, оставлено текстом 0, всего формул 2"));
    Assets->Commit();
  }
  EXPECT_TRUE(fs::exists(S.Equations + "/Eqn00004.eps"));
  // No render or temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(S.Equations), fs::directory_iterator()), 4);
}

TEST(Assets, ImplausibleSizesAreReplaced) {
  TStage S;
  S.Renderer.Answers = {{true, 0, 10, 20000}, {true, 1e9, std::nan(""), 3}};
  TXmlDocument Doc = Article("<math>a</math><math>b</math>");
  auto Assets = S.Make("wmf");
  Assets->Prepare(Doc.DocumentElement());
  auto Maths = SelectNodes(Doc.Node(), "//math");
  EXPECT_TRUE(HasLine(S.Log, "WARN | MathType 1 | INVALID_DIMENSIONS | Используется рамка 20 x 12 pt"));
  EXPECT_TRUE(HasLine(S.Log, "WARN | MathType 1 | INVALID_BASELINE | Используется 0 pt"));
  EXPECT_TRUE(HasLine(S.Log, "WARN | MathType 2 | INVALID_DIMENSIONS"));
  EXPECT_EQ(GetAttr(Maths[0], "widthpt"), "20");
  EXPECT_EQ(GetAttr(Maths[0], "heightpt"), "12");
  EXPECT_EQ(GetAttr(Maths[0], "baselinept"), "0");
  EXPECT_EQ(GetAttr(Maths[1], "baselinept"), "3");
  EXPECT_EQ(GetAttr(Maths[1], "src"), S.Equations + "/Eqn00002.wmf");
}

TEST(Assets, FailedEquationsStayTextAndAreSummed) {
  struct TCase {
    std::vector<TScriptedRenderer::TAnswer> Answers;
    const char* Summary;
  } Cases[] = {
      {{{false}}, "ERROR | MathType | Не создана ни одна из 2 формул."},
      // A render that says yes but leaves no file is a failure too.
      {{{true, 30, 10, 2, false}}, "ERROR | MathType | Не создана ни одна из 2 формул."},
      {{{false}, {true}}, "WARN | MathType | В 1 случаях из 2 вместо графики оставлен исходный текст формулы."},
  };
  for (const TCase& C : Cases) {
    TStage S;
    S.Renderer.Answers.assign(C.Answers.begin(), C.Answers.end());
    std::string Long(200, 'y');
    TXmlDocument Doc = Article("<math sourcefile='/p/ch.tex'>" + Long + "</math><math>b</math>");
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    EXPECT_TRUE(HasLine(S.Log, C.Summary)) << LogText(S.Log);
    EXPECT_TRUE(HasLine(S.Log, "WARN | MathType 1 | /p/ch.tex | Нет готового файла MathType. Формула целиком "
                               "сохранена как текст | " + std::string(180, 'y') + "\n"));
    EXPECT_FALSE(HasAttr(SelectSingleNode(Doc.Node(), "//math"), "src"));
    EXPECT_EQ(Assets->Failures(), Assets->Unrendered());
  }
}

TEST(Assets, ExcerptNeverCutsACharacter) {
  TStage S;
  S.Renderer.Answers = {{false}};
  std::string Text;
  for (int I = 0; I < 179; ++I) Text += "a";
  Text += "\U0001D465";  // two UTF-16 units across the 180th
  TXmlDocument Doc = Article("<math>" + Text + "</math>");
  auto Assets = S.Make();
  Assets->Prepare(Doc.DocumentElement());
  EXPECT_TRUE(HasLine(S.Log, "| " + std::string(179, 'a') + "\n"));
  EXPECT_TRUE(HasLine(S.Log, "| 181 символов"));
}

TEST(Assets, RollbackRemovesNewFilesLastFirstAndTheNewFolder) {
  TStage S;
  TXmlDocument Doc = Article("<math>a</math><math>b</math><math>c</math>");
  {
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    ASSERT_EQ(Assets->Created().size(), 3u);
  }
  EXPECT_FALSE(fs::exists(S.Equations));
  EXPECT_FALSE(fs::exists(S.Images));
  std::vector<std::string> Rolled;
  for (const std::string& L : S.Log.Lines())
    if (L.rfind("ROLLBACK | Удалён новый ресурс | ", 0) == 0) Rolled.push_back(L.substr(L.rfind('/') + 1));
  EXPECT_EQ(Rolled, (std::vector<std::string>{"Eqn00003.eps", "Eqn00002.eps", "Eqn00001.eps"}));
}

TEST(Assets, RollbackKeepsFoldersThatExistedOrHoldOtherFiles) {
  TStage S;
  fs::create_directories(S.Images);
  TXmlDocument Doc = Article("<math>a</math>");
  {
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    WriteAllText(S.Equations + "/user.txt", "mine");
  }
  EXPECT_TRUE(fs::exists(S.Images));
  EXPECT_TRUE(fs::exists(S.Equations + "/user.txt"));
  EXPECT_FALSE(fs::exists(S.Equations + "/Eqn00001.eps"));
  EXPECT_TRUE(HasLine(S.Log, "OK | Папка найдена | " + S.Images + "/"));
  EXPECT_TRUE(HasLine(S.Log, "OK | Создана папка | " + S.Equations + "/"));
}

TEST(Assets, ARefusedConstructionLeavesNoFolder) {
  TStage S;
  // The images name is taken by a file: the equation folder made before goes again.
  WriteAllText(S.Images, "not a folder");
  EXPECT_THROW(S.Make(), EInOutError);
  EXPECT_FALSE(fs::exists(S.Equations));
  S.Images = S.Dir.path().string() + "/out/equations";
  S.Equations = S.Dir.path().string() + "/out/Equations";
  try {
    S.Make();
    ADD_FAILURE() << "same folders accepted";
  } catch (const EArgumentException& E) {
    EXPECT_EQ(E.Message(), "Задайте разные папки для формул и изображений.");
  }
  EXPECT_FALSE(fs::exists(S.Equations));
}

// A project unpacked where it is then converted, with its own folder as the
// output folder, may bring resource folders that are links: to a folder of
// the user's (Images -> ../../.config/autostart) or to any other folder.
TEST(Assets, ResourceFoldersThatAreLinksAreRefusedBeforeAnythingIsWrittenFixture) {
  struct TCase {
    const char* Linked;  // "Equations" or "Images"
    bool Inside;         // the link points into the output folder itself
  } Cases[] = {{"Images", false}, {"Equations", false}, {"Images", true}};
  for (const TCase& C : Cases) {
    TempDir Dir;
    const fs::path Project = Dir / "home/Downloads/project";
    const fs::path Autostart = Dir / "home/.config/autostart";
    fs::create_directories(Project);
    fs::create_directories(Autostart);
    fs::create_directories(Project / "Other");
    WriteAllText(Project / "main.tex", "x");
    WriteAllText(Project / "evil.desktop", "[Desktop Entry]\nExec=sh -c 'touch /tmp/owned'\n");
    fs::create_directory_symlink(C.Inside ? fs::path("Other") : fs::path("../../.config/autostart"),
                                 Project / C.Linked);
    TScriptedRenderer Renderer;
    TStrings Log;
    const std::string Folder = (Project / C.Linked).string();
    try {
      TOvrantAssets Assets((Project / "main.tex").string(), (Project / "Equations").string(),
                           (Project / "Images").string(), "EPS", &Renderer, &Log);
      TXmlDocument Doc = Article("<img src='evil.desktop'/><math>x</math>");
      Assets.Prepare(Doc.DocumentElement());
      ADD_FAILURE() << C.Linked << ": a linked folder was accepted";
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.Message(), "Папка ресурсов не может быть ссылкой: " + Folder + "/") << C.Linked;
    }
    EXPECT_TRUE(fs::is_empty(Autostart)) << C.Linked;
    EXPECT_TRUE(fs::is_empty(Project / "Other")) << C.Linked;
    EXPECT_TRUE(fs::is_symlink(Project / C.Linked)) << C.Linked;
    // The other folder, made before the refusal, went again.
    EXPECT_FALSE(fs::exists(Project / (std::string(C.Linked) == "Images" ? "Equations" : "Images"))) << C.Linked;
  }
}

// A link that a project plants under the name a copy or an equation would
// take is never followed: the name is skipped like any taken one.
TEST(Assets, ALinkUnderAResourceNameIsSkippedNotFollowedFixture) {
  TStage S;
  fs::create_directories(S.Equations);
  fs::create_directories(S.Images);
  const fs::path Outside = S.Dir / "outside";
  fs::create_directories(Outside);
  fs::create_symlink(Outside / "eq.eps", S.Equations + "/Eqn00001.eps");
  fs::create_symlink(Outside / "a.png", S.Images + "/a.png");
  WriteAllBytes(S.Dir / "src/a.png", MakePng(4, 4));
  TXmlDocument Doc = Article("<math>x</math><img src='a.png'/>");
  auto Assets = S.Make();
  Assets->Prepare(Doc.DocumentElement());
  EXPECT_EQ(GetAttr(SelectSingleNode(Doc.Node(), "//math"), "src"), S.Equations + "/Eqn00002.eps");
  EXPECT_EQ(GetAttr(SelectSingleNode(Doc.Node(), "//img"), "src"), S.Images + "/a-2.png");
  EXPECT_TRUE(fs::is_empty(Outside));
}

TEST(Assets, PicturesAreCopiedOnceUnderAFreeName) {
  TStage S;
  WriteAllBytes(S.Dir / "src/a.png", MakePng(4, 4));
  WriteAllBytes(S.Dir / "src/b.jpg", MakeJpeg(4, 4));
  fs::create_directories(S.Images);
  WriteAllText(S.Images + "/a.png", "someone else's");
  TXmlDocument Doc = Article("<img src='a.png' source='a'/><img src='" + (S.Dir / "src/a.png").string() +
                             "'/><img src='b.jpg'/>");
  auto Assets = S.Make();
  Assets->Prepare(Doc.DocumentElement());
  auto Imgs = SelectNodes(Doc.Node(), "//img");
  EXPECT_EQ(GetAttr(Imgs[0], "src"), S.Images + "/a-2.png");
  EXPECT_EQ(GetAttr(Imgs[1], "src"), S.Images + "/a-2.png");
  EXPECT_EQ(GetAttr(Imgs[2], "src"), S.Images + "/b.jpg");
  EXPECT_EQ(lumovar::test::ReadAllBytes(S.Images + "/a-2.png"), MakePng(4, 4));
  EXPECT_EQ(lumovar::test::ReadAllText(S.Images + "/a.png"), "someone else's");
  EXPECT_TRUE(HasLine(S.Log, "INFO | Подготовка | Формул 0, размещений изображений 3, разных изображений 2, отказов 0"));
  EXPECT_EQ(Assets->Created().size(), 2u);
}

// Names in a folder, sorted.
std::vector<std::string> FolderNames(const fs::path& Folder) {
  std::vector<std::string> Out;
  for (const auto& E : fs::directory_iterator(Folder)) Out.push_back(E.path().filename().string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

// A project that names private files and a picture that only claims to be
// one: nothing but pictures the probe accepts reaches Images/, each file is
// looked at before any byte is copied, and copies are bounded.
TEST(Assets, OnlyPicturesAreCopiedWithinTheirBoundsFixture) {
  TStage S;
  const fs::path Home = S.Dir / "home";
  fs::create_directories(Home / ".ssh");
  WriteAllText(Home / ".ssh/id_test", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  WriteAllText(Home / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  WriteAllText(Home / "secret.png", "not a picture at all");
  // A 2 GiB sparse file under a picture's name, as a 230-byte archive unpacks it.
  { std::ofstream(S.Dir / "src/huge.png"); }
  fs::resize_file(S.Dir / "src/huge.png", 2ull << 30);
  // A real PNG header followed by a large hole: a picture, but past the bound.
  std::vector<uint8_t> Padded = MakePng(4, 4);
  WriteAllBytes(S.Dir / "src/padded.png", Padded);
  fs::resize_file(S.Dir / "src/padded.png", 3u << 20);
  WriteAllBytes(S.Dir / "src/one.png", MakePng(300, 300));
  WriteAllBytes(S.Dir / "src/two.png", MakePng(301, 300));
  WriteAllText(S.Dir / "src/fake.pdf", "<html>");
  WriteAllText(S.Dir / "src/real.pdf", "%PDF-1.4\n");
  TXmlDocument Doc = Article("<img src='" + (Home / ".ssh/id_test").string() + "'/><img src='../home/passwd'/>" +
                             "<img src='" + (Home / "secret.png").string() + "'/><img src='huge.png'/>" +
                             "<img src='padded.png' source='padded'/><img src='one.png'/><img src='two.png' source='two'/>" +
                             "<img src='fake.pdf'/><img src='real.pdf'/>");
  auto Assets = S.Make();
  Assets->MaxCopyBytes = 1 << 20;
  Assets->MaxCopiesBytes = fs::file_size(S.Dir / "src/one.png") + 5;
  Assets->Prepare(Doc.DocumentElement());
  auto Imgs = SelectNodes(Doc.Node(), "//img");
  // Not pictures: nothing copied, the writer keeps their LaTeX with the probe's reason.
  EXPECT_EQ(GetAttr(Imgs[0], "src"), (Home / ".ssh/id_test").string());
  EXPECT_EQ(GetAttr(Imgs[1], "src"), (Home / "passwd").string());
  EXPECT_EQ(GetAttr(Imgs[2], "src"), (Home / "secret.png").string());
  EXPECT_EQ(GetAttr(Imgs[3], "src"), (S.Dir / "src/huge.png").string());
  EXPECT_EQ(GetAttr(Imgs[7], "src"), (S.Dir / "src/fake.pdf").string());
  // Pictures past a bound fail alone with their message.
  EXPECT_EQ(GetAttr(Imgs[4], "graphicerror"), "Рисунок больше предела копии 1048576 байт «padded»");
  EXPECT_EQ(GetAttr(Imgs[5], "src"), S.Images + "/one.png");
  EXPECT_EQ(GetAttr(Imgs[6], "graphicerror"),
            "Превышен общий предел копий рисунков " + std::to_string(Assets->MaxCopiesBytes) + " байт «two»");
  EXPECT_TRUE(HasLine(S.Log, "ERROR | Графика | Рисунок больше предела копии 1048576 байт «padded» | "));
  EXPECT_EQ(GetAttr(Imgs[8], "graphicerror"),
            "Превышен общий предел копий рисунков " + std::to_string(Assets->MaxCopiesBytes) + " байт «real.pdf»");
  EXPECT_EQ(FolderNames(S.Images), (std::vector<std::string>{"one.png"}));
  EXPECT_EQ(Assets->CopiedBytes(), fs::file_size(S.Dir / "src/one.png"));
  EXPECT_EQ(FolderNames(Home), (std::vector<std::string>{".ssh", "passwd", "secret.png"}));
}

// One 2 MiB picture reached by 100 spellings through links (a -> ., b -> .)
// is one file: copied once.
TEST(Assets, OnePictureByManyPathsIsCopiedOnceFixture) {
  TStage S;
  WriteAllBytes(S.Dir / "src/pic.png", MakePng(1024, 2048));
  fs::create_directory_symlink(".", S.Dir / "src/a");
  fs::create_directory_symlink(".", S.Dir / "src/b");
  std::string Body;
  for (int I = 0; I < 100; ++I) {
    std::string Path;
    for (int Bit = 0; Bit < 7; ++Bit) Path += (I >> Bit & 1) ? "a/" : "b/";
    Body += "<img src='" + Path + "pic.png'/>";
  }
  TXmlDocument Doc = Article(Body);
  auto Assets = S.Make();
  Assets->Prepare(Doc.DocumentElement());
  EXPECT_EQ(Assets->ImageCount(), 100);
  EXPECT_EQ(Assets->DistinctImages(), 1);
  EXPECT_EQ(Assets->Created().size(), 1u);
  EXPECT_EQ(Assets->CopiedBytes(), fs::file_size(S.Dir / "src/pic.png"));
  for (TXmlNode Img : SelectNodes(Doc.Node(), "//img")) EXPECT_EQ(GetAttr(Img, "src"), S.Images + "/pic.png");
}

// More equations than names are left refuses the run before one is rendered.
TEST(Assets, MoreEquationsThanNamesFailBeforeRendering) {
  TStage S;
  fs::create_directories(S.Equations);
  WriteAllText(S.Equations + "/Eqn00001.eps", "");
  WriteAllText(S.Equations + "/Eqn99999.eps", "");
  WriteAllText(S.Equations + "/Eqn00002.wmf", "");  // another format's name takes no serial
  std::string Body;
  for (int I = 0; I < kMaxEquationSerial - 1; ++I) Body += "<math>x</math>";
  TXmlDocument Doc = Article(Body);
  auto Assets = S.Make();
  try {
    Assets->Prepare(Doc.DocumentElement());
    ADD_FAILURE() << "rendered past the last name";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.Message(), "Исчерпаны имена Eqn00001–Eqn99999 в " + S.Equations + "/");
  }
  EXPECT_TRUE(S.Renderer.Formulas.empty());
}

// The moves do not sync the folders one by one: each folder that received
// files is synced once, after the stage's last move, and a failed sync is one
// WARN line for that folder, not a failed stage.
TEST(Assets, EachFolderIsSyncedOnceAfterItsLastMoveAndAFailedSyncIsOneWarning) {
  struct Case {
    const char* Body;
    std::vector<std::string> Folders;  // expected WARN lines, in order
  };
  const Case Cases[] = {
      {"<math>a</math><img src='a.png'/><math>b</math>", {"Equations", "Images"}},
      {"<math>a</math><math>b</math>", {"Equations"}},
      {"<img src='a.png'/>", {"Images"}},
      {"<p/>", {}},
  };
  for (const Case& C : Cases) {
    TStage S;
    WriteAllBytes(S.Dir / "src/a.png", MakePng(4, 4));
    TXmlDocument Doc = Article(C.Body);
    platform::FailFolderSyncsForTests(EIO);
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    platform::FailFolderSyncsForTests(0);
    std::vector<std::string> Warned;
    int LastMove = -1, FirstWarning = -1, Summary = -1;
    for (int I = 0; I < S.Log.Count(); ++I) {
      const std::string& L = S.Log[I];
      if (L.rfind("OK | MathType ", 0) == 0 || L.rfind("OK | Ресурс | ", 0) == 0) LastMove = I;
      if (L.rfind("INFO | Подготовка | ", 0) == 0) Summary = I;
      if (L.rfind("WARN | Folder not synced after the moves into \"", 0) == 0) {
        if (FirstWarning < 0) FirstWarning = I;
        Warned.push_back(fs::path(L.substr(L.find('"') + 1, L.rfind('"') - L.find('"') - 2)).filename().string());
      }
    }
    EXPECT_EQ(Warned, C.Folders) << C.Body << "\n" << LogText(S.Log);
    if (!Warned.empty()) {
      EXPECT_GT(FirstWarning, LastMove) << LogText(S.Log);
      EXPECT_LT(FirstWarning, Summary) << LogText(S.Log);
    }
    for (const std::string& File : Assets->Created()) EXPECT_TRUE(fs::is_regular_file(File)) << File;
    Assets->Commit();
  }
}

TEST(Assets, APictureInTheImagesFolderIsUsedInPlaceAndSurvivesRollback) {
  TStage S;
  fs::create_directories(S.Images);
  WriteAllText(S.Images + "/own.png", "png");
  TXmlDocument Doc = Article("<img src='" + S.Images + "/own.png'/>");
  {
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    EXPECT_EQ(GetAttr(SelectSingleNode(Doc.Node(), "//img"), "src"), S.Images + "/own.png");
    EXPECT_TRUE(Assets->Created().empty());
  }
  EXPECT_TRUE(fs::exists(S.Images + "/own.png"));
}

TEST(Assets, GraphicFailuresAreReportedOneByOne) {
  TStage S;
  WriteAllBytes(S.Dir / "src/aux.png", MakePng(4, 4));
  WriteAllBytes(S.Dir / "src/ok.png", MakePng(4, 4));
  ASSERT_EQ(::mkfifo((S.Dir / "src/pipe.png").c_str(), 0600), 0);
  fs::create_directories(S.Dir / "src/folder.png");
  TXmlDocument Doc = Article(
      "<img src='missing.png' source='missing' sourcefile='/p/a.tex'/>"
      "<img source='nameless'/>"
      "<img src='aux.png'/>"
      "<img src='pipe.png'/>"
      "<img src='folder.png'/>"
      "<diagram source='tikz 1'/>"
      "<img src='ok.png'/>");
  auto Assets = S.Make();
  Assets->Prepare(Doc.DocumentElement());
  auto Nodes = SelectNodes(Doc.Node(), "//img | //diagram");
  EXPECT_EQ(GetAttr(Nodes[0], "graphicerror"), "Не найден рисунок «missing»");
  EXPECT_TRUE(HasLine(S.Log, "ERROR | Графика | Не найден рисунок «missing» | /p/a.tex | " +
                                 (S.Dir / "src/missing.png").string() + " | Исходная команда LaTeX сохранена"));
  EXPECT_EQ(GetAttr(Nodes[1], "graphicerror"), "Не удалось определить путь к рисунку «nameless»");
  EXPECT_EQ(GetAttr(Nodes[2], "graphicerror").rfind("Недопустимое имя файла или папки: aux.png", 0), 0u);
  EXPECT_EQ(GetAttr(Nodes[3], "graphicerror"), "Не найден рисунок «pipe.png»");
  EXPECT_EQ(GetAttr(Nodes[4], "graphicerror"), "Не найден рисунок «folder.png»");
  EXPECT_EQ(GetAttr(Nodes[5], "graphicerror"), "Нет готового рисунка TikZ «tikz 1»");
  for (int I = 0; I < 6; ++I) EXPECT_TRUE(HasAttr(Nodes[I], "src") && GetAttr(Nodes[I], "src").empty()) << I;
  EXPECT_EQ(GetAttr(Nodes[6], "src"), S.Images + "/ok.png");
  EXPECT_EQ(Assets->Failures(), 6);
}

TEST(Assets, DiagramsArePlacedOnlyWithTheirOwnCode) {
  struct TCase {
    const char* Twin;  // nullptr: no twin file
    const char* Error;  // empty: placed
  } Cases[] = {
      {"\\draw (0,0) -- (1,1);\r\n", ""},
      {"\\draw (0,0) -- (2,2);\n", "Не совпал исходник рисунка TikZ"},
      {nullptr, "Не найден исходник для проверки рисунка TikZ"},
      {"\xff\xfe\xfd bad", "Не читается исходник рисунка TikZ"},
  };
  for (const TCase& C : Cases) {
    TStage S;
    WriteAllText(S.Dir / "src/d1.pdf", "%PDF");
    if (C.Twin) WriteAllText(S.Dir / "src/d1.tex", C.Twin);
    TXmlDocument Doc = Article("<diagram src='d1.pdf' source='d'/><diagram src='gone.pdf' graphicpartial='1'/>");
    SetAttr(SelectSingleNode(Doc.Node(), "//diagram"), "raw", "\\draw (0,0) -- (1,1);\n");
    auto Assets = S.Make();
    Assets->Prepare(Doc.DocumentElement());
    auto Nodes = SelectNodes(Doc.Node(), "//diagram");
    if (*C.Error) {
      EXPECT_EQ(GetAttr(Nodes[0], "graphicerror").rfind(C.Error, 0), 0u) << GetAttr(Nodes[0], "graphicerror");
    } else {
      EXPECT_EQ(GetAttr(Nodes[0], "src"), S.Images + "/d1.pdf");
    }
    // A diagram the TikZ stage stopped at is left alone.
    EXPECT_EQ(GetAttr(Nodes[1], "src"), "gone.pdf");
    EXPECT_FALSE(HasAttr(Nodes[1], "graphicerror"));
  }
}

TEST(Assets, StopAndSaveKeepsTheRemainingEquationsAsTextButCopiesPictures) {
  TempDir Dir;
  fs::create_directories(Dir / "src");
  WriteAllText(Dir / "src/main.tex", "");
  WriteAllBytes(Dir / "src/a.png", MakePng(4, 4));
  TOvrantLog Log(30000, (Dir / "run.log").string());
  TScriptedRenderer Renderer;
  bool Partial = false;
  Log.SetOnPartial([&] { return Partial; });
  // The user asks for a partial result while the first equation renders.
  struct TAskAfterFirst : TEquationRenderer {
    TScriptedRenderer* Inner = nullptr;
    bool* Flag = nullptr;
    bool Render(const std::string& L, const std::string& D, double& W, double& H, double& B) override {
      *Flag = true;
      return Inner->Render(L, D, W, H, B);
    }
  } After;
  After.Inner = &Renderer;
  After.Flag = &Partial;
  TXmlDocument Doc = Article("<math>a</math><math>b</math><img src='a.png'/><math>c</math>");
  TOvrantAssets Staged((Dir / "src/main.tex").string(), (Dir / "E2").string(), (Dir / "I2").string(), "GIF", &After,
                       &Log);
  Staged.Prepare(Doc.DocumentElement());
  auto Maths = SelectNodes(Doc.Node(), "//math");
  EXPECT_EQ(GetAttr(Maths[0], "src"), (Dir / "E2/Eqn00001.gif").string());
  EXPECT_TRUE(HasAttr(Maths[1], "src") && GetAttr(Maths[1], "src").empty());
  EXPECT_TRUE(HasAttr(Maths[2], "src") && GetAttr(Maths[2], "src").empty());
  EXPECT_EQ(GetAttr(SelectSingleNode(Doc.Node(), "//img"), "src"), (Dir / "I2/a.png").string());
  EXPECT_TRUE(HasLine(Log, "INFO | Остановка с сохранением | Формул оставлено кодом LaTeX 2"));
  EXPECT_TRUE(HasLine(Log, "INFO | MathType | Подготовлено файлов 1, оставлено текстом 2, всего формул 3"));
}
