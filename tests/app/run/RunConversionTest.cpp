// The conversion run: its checks in order, the outcome line, the two pipelines
// end to end with the real reader, writer and math engine (the stand-in SDK).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/OvrantRun.h"
#include "app/uMainLogic.h"
#include "foundation/OvrantErrors.h"
#include "idml/IdmlPackage.h"
#include "equations/Zirvo.LatexRender.h"
#include "latexreader/LatexReader.h"
#include "platform/ChildProcess.h"
#include "platform/NamedLock.h"
#include "platform/StackThread.h"
#include "tests/app/run/RunTestSupport.h"

using namespace runtest;

namespace {

// What one run left behind. An empty ClassName and Message mean that nothing was thrown.
struct TOutcome {
  std::string ClassName, Message, Saved;
};

// Turns a thrown outcome into data, so that a test can compare class and text and still look at
// the log afterwards. A cancellation has a handler of its own and fills the same two fields; an
// exception of another type passes through and fails the test.
TOutcome RunOnce(const TOvrantSettings& Settings, bool ToIdml, TOvrantLog& Log) {
  TOutcome O;
  try {
    RunConversion(Settings, ToIdml, Log, O.Saved);
  } catch (const Exception& E) {
    O.ClassName = E.ClassName();
    O.Message = E.Message();
  } catch (const EOvrantCancelled& E) {
    O.ClassName = E.ClassName();
    O.Message = E.Message();
  }
  return O;
}

// Two formulas and five pictures. fig.png comes twice, so three placements succeed with two
// different files, and missing.png and aux.png make the two failures that the test below counts.
const char* kProject =
    "Pythagoras: $x^2+y^2=z^2$ and $\\alpha$.\n\n"
    "\\includegraphics{fig.png}\n\n"
    "\\includegraphics{photo.jpg}\n\n"
    "\\includegraphics{missing.png}\n\n"
    "\\includegraphics{aux.png}\n\n"
    "\\includegraphics{fig.png}\n";

// aux.png is really there, so its refusal can only come from its name, while missing.png is left
// out on purpose to fail as not found.
void WritePictures(const TRunFolder& F) {
  lumovar::test::WriteAllBytes(F.Project / "fig.png", TinyPng());
  lumovar::test::WriteAllBytes(F.Project / "aux.png", TinyPng());
  fs::copy_file(lumovar::test::FixturePath("run/photo.jpg"), F.Project / "photo.jpg");
}

}  // namespace

TEST(RunConversion, NilLogIsRefusedFirst) {
  std::string Saved = "old";
  // The cast gives the null pointer its type, because the other tests pass the log itself and not
  // a pointer to it.
  EXPECT_THROW(RunConversion(TOvrantSettings(), true, static_cast<TOvrantLog*>(nullptr), Saved),
               EArgumentNilException);
}

TEST(RunConversion, AStopBeforeTheRunEndsItWithOneLineAndNoFolder) {
  TRunFolder F;
  F.Source("x");
  TOvrantLog Log(30000, F.LogFile());
  // Throws at the first check the run makes.
  Log.SetOnCheck([] { throw EOvrantCancelled("Конвертация отменена пользователем."); });
  TOutcome O = RunOnce(F.Settings, true, Log);
  EXPECT_EQ(O.ClassName, "EOvrantCancelled");
  // A single line means that the stop came before the BEGIN line, which the refused runs further
  // down do write.
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Message(Log[0]), "END | Конвертация отменена пользователем.");
  EXPECT_FALSE(fs::exists(F.Output));
}

// Each case spoils otherwise valid settings in one respect and expects the exact class and text of
// the refusal, both as the exception and as the last log line.
TEST(RunConversion, ChecksRefuseInTheirOrderBeforeTouchingAnything) {
  TRunFolder F;
  F.Source("x");
  // A folder that bears the name of a package; the case "name of an existing folder" runs into it.
  fs::create_directories(F.Output / "Images.idml");
  lumovar::test::WriteAllText(F.Output / "taken.idml", "");
  lumovar::test::WriteAllText(F.Output / "report.idml", "");
  lumovar::test::WriteAllText(F.Output / "report.idml.idml", "");
  const std::string Out = F.Output.string() + "/";
  // With ".idml" this makes 245 bytes, still a legal file name, so the refusal must come from the
  // room kept for temporary names.
  const std::string LongName(240, 'n');
  // Grown in steps of 101 bytes to at least 4090, beyond the limit of 4045 quoted in the message.
  // No single folder name exceeds 100 bytes, so the length of the whole path is what gets refused.
  std::string DeepFolder = F.Output.string();
  while (DeepFolder.size() < 4090) DeepFolder += "/" + std::string(100, 'd');
  struct TCase {
    const char* Why;
    std::function<void(TOvrantSettings&)> Change;
    const char* ClassName;
    std::string Message;
  } Cases[] = {
      {"no template", [](TOvrantSettings& S) { S.TemplateFile = " "; }, "EArgumentException", "Не выбран файл .idml"},
      {"template is tex", [&](TOvrantSettings& S) { S.TemplateFile = S.TexFile; }, "EArgumentException",
       "Недопустимое расширение: " + F.Settings.TexFile},
      {"no folder", [](TOvrantSettings& S) { S.IdmlOutputDir = ""; }, "EArgumentException",
       "Не выбрана папка назначения."},
      {"bad name", [](TOvrantSettings& S) { S.IdmlName = "con.idml"; }, "EArgumentException",
       "Недопустимое имя файла или папки: con"},
      {"name with path", [](TOvrantSettings& S) { S.IdmlName = "a:b"; }, "EArgumentException",
       "Нужно имя без пути: a:b"},
      // A legal 240-character name: its temporary names (".{GUID}.tmp", then
      // libzip's ".XXXXXX") would pass the file system's 255 bytes, and more
      // so with recomposition, whose package is saved as a temporary first.
      {"name too long for its temporary name", [&](TOvrantSettings& S) { S.IdmlName = LongName; },
       "EArgumentException", "Слишком длинное имя файла. Наибольшая длина в байтах: 200. " + LongName + ".idml"},
      {"name too long for recomposition",
       [&](TOvrantSettings& S) {
         // Without recomposition 200 bytes are accepted, as the next test shows, so
         // ComposeInDesign alone makes this name too long.
         S.IdmlName = std::string(200, 'n');
         S.ComposeInDesign = true;
       },
       "EArgumentException", "Слишком длинное имя файла. Наибольшая длина в байтах: 152. " + std::string(200, 'n') + ".idml"},
      {"path too long", [&](TOvrantSettings& S) { S.IdmlOutputDir = DeepFolder; }, "EArgumentException",
       "Слишком длинный путь. Наибольшая длина в байтах: 4045. " + DeepFolder + "/article.idml"},
      {"output is the template, approved",
       [](TOvrantSettings& S) {
         // The approval names exactly the file that would be overwritten, and the run still
         // refuses: approval never extends to the template.
         S.IdmlOutputDir = fs::path(S.TemplateFile).parent_path().string();
         S.IdmlName = "plain-template";
         S.ApprovedIdml = S.TemplateFile;
       },
       "EInOutError", "Итоговый файл совпадает с исходным."},
      {"exists, unapproved", [](TOvrantSettings& S) { S.IdmlName = "taken"; }, "EInOutError",
       "Файл уже существует. Повторите запуск для подтверждения замены."},
      {"report.IDML is report.idml", [](TOvrantSettings& S) { S.IdmlName = "report.IDML"; }, "EInOutError",
       "Файл уже существует. Повторите запуск для подтверждения замены."},
      {"one extension only", [](TOvrantSettings& S) { S.IdmlName = "report.idml.idml"; }, "EInOutError",
       "Файл уже существует. Повторите запуск для подтверждения замены."},
      {"approved for another file",
       [&](TOvrantSettings& S) {
         // Approval holds for one path and is no general leave to overwrite.
         S.IdmlName = "taken";
         S.ApprovedIdml = Out + "other.idml";
       },
       "EInOutError", "Файл уже существует. Повторите запуск для подтверждения замены."},
      {"PNG format", [](TOvrantSettings& S) { S.EquationFormat = "PNG"; }, "EArgumentException",
       "Некорректный формат формулы."},
      {"same folders", [](TOvrantSettings& S) { S.ImagesDirName = "equations"; S.EquationsDirName = "Equations"; },
       "EArgumentException", "Укажите разные папки для формул и изображений."},
      {"bad folder", [](TOvrantSettings& S) { S.ImagesDirName = "LPT\u00B9"; }, "EArgumentException",
       "Недопустимое имя файла или папки: LPT\u00B9"},
      {"name of a resource folder",
       [](TOvrantSettings& S) {
         // Here the clash lies within the settings: the name gains ".idml" and then equals the
         // pictures folder.
         S.IdmlName = "Images";
         S.ImagesDirName = "Images.idml";
       },
       "EArgumentException", "Имя файла IDML совпадает с именем папки."},
      {"name of an existing folder",
       [](TOvrantSettings& S) {
         // With the pictures folder renamed, only the folder made on disk at the start of the test
         // can clash.
         S.IdmlName = "Images";
         S.ImagesDirName = "Pictures";
       },
       "EArgumentException", "Имя файла IDML совпадает с именем папки."},
      {"missing preferences", [&](TOvrantSettings& S) { S.EqpFile = Out + "none.eqp"; }, "EFileNotFoundException",
       "Файл не найден: " + Out + "none.eqp"},
      {"profile of another kind", [&](TOvrantSettings& S) { S.StyleProfile = S.TexFile; }, "EArgumentException",
       "Недопустимое расширение: " + F.Settings.TexFile},
  };
  for (const TCase& C : Cases) {
    // A fresh copy for each case, so that one change does not leak into the next.
    TOvrantSettings S = F.Settings;
    C.Change(S);
    // A new log as well, which makes Log[0] the first line of this very run.
    TOvrantLog Log(30000, F.LogFile());
    TOutcome O = RunOnce(S, true, Log);
    EXPECT_EQ(O.Message, C.Message) << C.Why;
    EXPECT_EQ(O.ClassName, C.ClassName) << C.Why;
    EXPECT_EQ(Message(Log[Log.Count() - 1]), std::string("ERROR | ") + C.ClassName + " | " + C.Message) << C.Why;
    EXPECT_EQ(Message(Log[0]), "BEGIN | LaTeX -> IDML") << C.Why;
    // No case may get as far as creating the equations folder.
    EXPECT_FALSE(fs::exists(F.Output / "Equations")) << C.Why;
  }
}

// The longest name the check lets through is written, temporary names and
// all, also through the recomposition's temporary package; one byte more is
// refused, and the refusal quotes that length as the limit of the name field
// (which holds the name without ".idml"), in both languages.
TEST(RunConversion, TheLongestNameThatFitsIsSaved) {
  // The braced GUID takes 38 characters, so ".{GUID}.tmp" takes 43. For 200 bytes that gives 200 +
  // 5 for ".idml" + 43 + 7 for ".XXXXXX" = 255, exactly what the file system allows. Recomposition
  // lowers the limit by 48.
  for (const auto& [Compose, Length] : {std::pair{false, 200}, std::pair{true, 152}}) {
    TRunFolder F;
    F.Source("Short.");
    F.Settings.IdmlName = std::string(static_cast<size_t>(Length), 'n');
    F.Settings.ComposeInDesign = Compose;
    TOvrantLog Log(30000, F.LogFile());
    TOutcome O = RunOnce(F.Settings, true, Log);
    EXPECT_EQ(O.Message, "") << AllLines(Log);
    EXPECT_EQ(O.Saved, (F.Output / (F.Settings.IdmlName + ".idml")).string());
    EXPECT_TRUE(fs::is_regular_file(O.Saved));

    // One byte too many, typed without and with the extension. Both must give the same refusal, so
    // the extension is not counted against the quoted limit.
    for (const std::string Typed : {std::string(static_cast<size_t>(Length) + 1, 'm'),
                                    std::string(static_cast<size_t>(Length) + 1, 'm') + ".idml"}) {
      TOvrantSettings Longer = F.Settings;
      Longer.IdmlName = Typed;
      TOvrantLog LongerLog(30000, F.LogFile());
      const TOutcome Refused = RunOnce(Longer, true, LongerLog);
      const std::string Name = std::string(static_cast<size_t>(Length) + 1, 'm') + ".idml";
      EXPECT_EQ(Refused.Message,
                "Слишком длинное имя файла. Наибольшая длина в байтах: " + std::to_string(Length) + ". " + Name);
      // The translation must keep the class name, the number and the file name and change only the
      // wording between them.
      EXPECT_EQ(TWindowTexts().EnglishMessage(Refused.ClassName + " — " + Refused.Message),
                "EArgumentException — The file name is too long. Maximum length in bytes: " + std::to_string(Length) +
                    ". " + Name);
    }
  }
}

TEST(RunConversion, AcceptedInputsAreNormalisedAndLogged) {
  TRunFolder F;
  F.Source("Nothing to render.");
  // Lower case and spaces are accepted here, and the log must show the format as WMF.
  F.Settings.EquationFormat = " wmf ";
  F.Settings.TemplateFile = "  " + F.Settings.TemplateFile + "  ";
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  EXPECT_EQ(O.Message, "");
  ExpectLinesInOrder(Log, {"BEGIN | LaTeX -> IDML", "OK | MathType | WMF | EQP=",
                           "OK | Проверка входных параметров | Профиль ", "OK | Создана папка | " + F.Output.string(),
                           "OK | Результат сохранён | " + F.Target()});
  // Compared as whole lines at fixed places: nothing may follow "EQP=" or the profile's label when
  // neither file is set.
  EXPECT_EQ(Message(Log[1]), "OK | MathType | WMF | EQP=");
  EXPECT_EQ(Message(Log[2]), "OK | Проверка входных параметров | Профиль ");
  EXPECT_EQ(O.Saved, F.Target());
}

TEST(RunConversion, ATextProjectBecomesAPackage) {
  TRunFolder F;
  F.Source("Plain words in one paragraph.\n\nAnd a second one.");
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  ASSERT_EQ(O.Message, "") << AllLines(Log);
  EXPECT_EQ(O.Saved, F.Target());
  // The milestones of a run without formulas or pictures: the template is read before the project,
  // and the save begins only after the story is written.
  ExpectLinesInOrder(Log, {"BEGIN | LaTeX -> IDML", "OK | MathType | EPS | EQP=", "OK | Проверка входных параметров",
                           "OK | Создана папка | " + F.Output.string(), "BEGIN | Шаблон | ",
                           "OK | История Stories/Story_u1.xml | Фреймов 1, ширина колонки 481.890 pt",
                           "BEGIN | Разбор проекта | " + F.Settings.TexFile, "INFO | Вёрстка | По шаблону InDesign",
                           "OK | Модель | Абзацев ", "INFO | Подготовка | Формул 0,",
                           "BEGIN | Запись истории | Занято ID ", "OK | История | Зарегистрировано ID ",
                           "BEGIN | Сохранение IDML | " + F.Target(),
                           "INFO | IDML | Минимум страниц по явным разрывам 1, фреймов шаблона 1",
                           "INFO | IDML | Внешних размещений 0, таблиц 0, максимум EPS в таблице 0 ",
                           "INFO | IDML | Автономная запись.", "OK | Результат сохранён | " + F.Target()});
  TIdmlPackage Package(F.Target());
  std::vector<uint8_t> Story;
  ASSERT_TRUE(Package.TryBytes("Stories/Story_u1.xml", Story));
  // Looks for the second paragraph, so a story cut off after the first one would fail.
  EXPECT_NE(std::string(Story.begin(), Story.end()).find("And a second one."), std::string::npos);
  EXPECT_EQ(CountLines(Log, "ROLLBACK"), 0);
}

// A journal's style beside the main file defines commands the reader knows
// and the main file redefines \section through the kernel: the style's text
// reaches the story, the headings stay headings and the reference resolves.
TEST(RunConversion, ALocalStylesTextAndTheMainFilesKernelDefinitionsReachTheStory) {
  TRunFolder F;
  // Both commands wrap their argument in formatting and \par. The test later looks for the
  // arguments and for the word "Keywords:", which occurs only in this style.
  lumovar::test::WriteAllText(F.Project / "jstyle.sty",
                              "\\ProvidesPackage{jstyle}\n"
                              "\\newcommand{\\affil}[1]{\\par{\\itshape #1}\\par}\n"
                              "\\newcommand{\\keywords}[1]{\\par\\noindent\\textbf{Keywords:} #1\\par}\n");
  // \makeatletter has to surround the redefinition because \@startsection and \z@ contain an @,
  // which LaTeX does not otherwise accept in a command name.
  lumovar::test::WriteAllText(
      F.Project / "main.tex",
      "\\documentclass{article}\n\\usepackage{jstyle}\n"
      "\\makeatletter\\renewcommand\\section{\\@startsection{section}{1}{\\z@}{-3.5ex \\@plus -1ex \\@minus -.2ex}"
      "{2.3ex \\@plus.2ex}{\\normalfont\\Large\\bfseries}}\\makeatother\n"
      "\\begin{document}\n\\section{Methods}\\label{m}\nBody text. \\affil{Department of Physics, Some University} "
      "\\keywords{alpha, beta} See Section~\\ref{m}.\n\\end{document}\n");
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  ASSERT_EQ(O.Message, "") << AllLines(Log);
  // An empty outcome is not enough here: a run can succeed and still log ERROR lines, as the
  // picture test below shows.
  EXPECT_EQ(CountLines(Log, "ERROR"), 0) << AllLines(Log);
  EXPECT_NE(AllLines(Log).find("kept the reader's meaning of \\section,"), std::string::npos) << AllLines(Log);
  TIdmlPackage Package(F.Target());
  std::vector<uint8_t> Bytes;
  ASSERT_TRUE(Package.TryBytes("Stories/Story_u1.xml", Bytes));
  const std::string Story(Bytes.begin(), Bytes.end());
  for (const char* Text : {"Methods", "Body text.", "Department of Physics, Some University", "Keywords:",
                           "alpha, beta", "See Section"})
    EXPECT_NE(Story.find(Text), std::string::npos) << Text;
  // The kernel macro of the redefined \section must not surface as text in the story.
  EXPECT_EQ(Story.find("startsection"), std::string::npos);
}

// Equations, pictures that exist, one that is missing and one whose name
// cannot travel: the resource stage gives each its file or its own failure.
// The story writer places equation and picture frames only once its graphic
// stage exists; until then it refuses them and the run rolls back.
TEST(RunConversion, AProjectWithEquationsAndPicturesGetsItsResources) {
  TRunFolder F;
  F.Source(kProject);
  WritePictures(F);
  // The reader turns every \includegraphics into a picture element.
  ASSERT_EQ(SelectNodes(ReadLatexProject(F.Settings.TexFile, nullptr, false).Node(), "//img").size(), 5u);
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  const std::string Eq = (F.Output / "Equations").string() + "/", Im = (F.Output / "Images").string() + "/";
  // Formulas are numbered in document order, and the number forms the file name: formula 1 becomes
  // Eqn00001.eps.
  ExpectLinesInOrder(Log, {"BEGIN | LaTeX -> IDML", "OK | Создана папка | " + F.Output.string(), "BEGIN | Шаблон | ",
                           "BEGIN | Разбор проекта | " + F.Settings.TexFile, "OK | Модель | Абзацев ",
                           "OK | Создана папка | " + Eq, "OK | Создана папка | " + Im,
                           "BEGIN | MathType 1 | .eps | ", "OK | MathType 1 | " + Eq + "Eqn00001.eps | ",
                           "BEGIN | MathType 2 | .eps | ", "OK | MathType 2 | " + Eq + "Eqn00002.eps | ",
                           "INFO | MathType | Подготовлено файлов 2, оставлено текстом 0, всего формул 2"});
  std::vector<std::string> Created = {Eq + "Eqn00001.eps", Eq + "Eqn00002.eps"};
  {
    // Only successful placements take a number. The two refused pictures stand between photo.jpg
    // and the second fig.png, which is therefore placement 3 and not 5.
    ExpectLinesInOrder(Log, {"OK | Ресурс | " + (F.Project / "fig.png").string() + " -> " + Im + "fig.png",
                             "OK | Размещение 1 | " + Im + "fig.png",
                             "OK | Ресурс | " + (F.Project / "photo.jpg").string() + " -> " + Im + "photo.jpg",
                             "OK | Размещение 2 | " + Im + "photo.jpg",
                             "ERROR | Графика | Не найден рисунок «missing.png»",
                             "ERROR | Графика | Недопустимое имя файла или папки: aux.png",
                             "OK | Размещение 3 | " + Im + "fig.png",
                             "INFO | Подготовка | Формул 2, размещений изображений 3, разных изображений 2, отказов 2"});
    // fig.png is listed once although it is placed twice, since both placements point to the same
    // copy.
    Created.push_back(Im + "fig.png");
    Created.push_back(Im + "photo.jpg");
  }
  // Refused pictures are logged and left out; they do not fail the run.
  ASSERT_EQ(O.Message, "") << AllLines(Log);
  // The math engine may report its disconnect after the save.
  EXPECT_EQ(CountLines(Log, "OK | Результат сохранён | " + F.Target()), 1) << AllLines(Log);
  // The package places these files from the output folder, so they have to remain after a
  // successful run.
  for (const std::string& File : Created) EXPECT_TRUE(fs::is_regular_file(File)) << File;
  EXPECT_NO_THROW(TIdmlPackage Package(F.Target()));
  EXPECT_EQ(CountLines(Log, "ROLLBACK"), 0);
}

// Stopped once the last equation file is in place and before the package is
// saved: the files and folders the run made are all gone again, the worker's
// folder included, and nothing was saved.
TEST(RunConversion, AStopAfterTheLastEquationFileAndBeforeTheSaveLeavesNothingItMade) {
  // The stop is tied to a log line and not to a time, so it falls at the same stage however fast
  // the machine is.
  TRunFolder F;
  F.Source("\\includegraphics{fig.png}\n\nFirst $x^2$, then $\\frac{a}{b}$, last $\\sqrt{c}$.");
  lumovar::test::WriteAllBytes(F.Project / "fig.png", TinyPng());
  // Made beforehand, so the output folder is not the run's own and has to survive the rollback.
  // The listing at the end also needs it to exist.
  fs::create_directories(F.Output);
  // In sorted order, as Entries returns its names.
  const std::vector<std::string> ProjectBefore = {"fig.png", "main.tex"};
  // A temporary folder of its own, which the worker inherits.
  lumovar::test::TempDir Temp;
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // variable is changed.
  const std::string OldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  platform::SetEnvironmentValue("TMPDIR", Temp.path().string());
  const std::string Eq = (F.Output / "Equations").string() + "/";
  TOvrantLog Log(30000, F.LogFile());
  bool LastEquationWritten = false;
  // Only notes that the third and last equation is in place. The exception comes from the check
  // callback below, so the run stops at its next check and not in the middle of writing a line.
  Log.SetOnLine([&](const std::string& Line) {
    if (Message(Line).rfind("OK | MathType 3 | " + Eq + "Eqn00003.eps", 0) == 0) LastEquationWritten = true;
  });
  Log.SetOnCheck([&] {
    if (LastEquationWritten) throw EOvrantCancelled("Конвертация отменена пользователем.");
  });
  TOutcome O = RunOnce(F.Settings, true, Log);
  // Put back straight after the run, since the environment belongs to the whole process and later
  // tests would otherwise work in this test's folder.
  platform::SetEnvironmentValue("TMPDIR", OldTemp);

  EXPECT_EQ(O.ClassName, "EOvrantCancelled") << AllLines(Log);
  // Shows that the stop was the intended one and that the rollback had files of every kind to
  // remove.
  EXPECT_TRUE(LastEquationWritten) << AllLines(Log);
  EXPECT_FALSE(HasLine(Log, "BEGIN | Сохранение IDML")) << AllLines(Log);
  // The equation files go in the reverse of their numbers, then the picture, and the END line
  // comes only after the removals.
  ExpectLinesInOrder(Log, {"ROLLBACK | Удалён новый ресурс | " + Eq + "Eqn00003.eps",
                           "ROLLBACK | Удалён новый ресурс | " + Eq + "Eqn00002.eps",
                           "ROLLBACK | Удалён новый ресурс | " + Eq + "Eqn00001.eps",
                           "ROLLBACK | Удалён новый ресурс | " + (F.Output / "Images").string() + "/fig.png",
                           "END | Конвертация отменена пользователем."});
  // Lists folders as well as files, so an empty folder left behind is noticed. Sorted because
  // directory iteration has no fixed order.
  auto Entries = [](const fs::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder))
      Names.push_back(fs::relative(Entry.path(), Folder).string());
    std::sort(Names.begin(), Names.end());
    return Names;
  };
  // The output folder is still there but empty: Equations and Images are gone together with their
  // files.
  EXPECT_EQ(Entries(F.Output), std::vector<std::string>());
  // Empty only if the worker's temporary folder was removed too.
  EXPECT_EQ(Entries(Temp.path()), std::vector<std::string>());
  EXPECT_EQ(Entries(F.Project), ProjectBefore);
}

TEST(RunConversion, ReplacesAnApprovedOutput) {
  TRunFolder F;
  F.Source("Again.");
  fs::create_directories(F.Output);
  // Not a valid package, so opening the target at the end proves that it was replaced.
  lumovar::test::WriteAllText(F.Target(), "old");
  // The same file spelled with "/./": the approval is matched as a path and not letter by letter.
  F.Settings.ApprovedIdml = F.Output.string() + "/./article.idml";
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  ASSERT_EQ(O.Message, "") << AllLines(Log);
  EXPECT_NO_THROW(TIdmlPackage Package(F.Target()));
}

// A story name that matches nothing must stop the run and tell the user which names would do.
TEST(RunConversion, AnUnknownTargetStoryListsTheCandidates) {
  TRunFolder F;
  // Formulas are in the text so that the missing Equations folder below means something: the story
  // is checked before any formula is rendered.
  F.Source("$a$ $b$ $c$");
  F.Settings.TargetStory = "nothing-like-it";
  TOvrantLog Log(30000, F.LogFile());
  TOutcome O = RunOnce(F.Settings, true, Log);
  EXPECT_EQ(O.ClassName, "EConvertError");
  EXPECT_TRUE(HasLine(Log, "WARN | Available template story: u1 (Stories/Story_u1.xml)"));
  EXPECT_FALSE(fs::exists(F.Output / "Equations"));
  EXPECT_EQ(Message(Log[Log.Count() - 1]),
            "ERROR | EConvertError | Укажите Self или имя файла одной из историй шаблона, перечисленных в журнале.");
  EXPECT_FALSE(fs::exists(F.Target()));
}

// With main.tex and main-2.tex taken, the free name is main-3.tex; existing files are passed over
// and not overwritten.
TEST(RunConversion, IdmlToLatexTakesTheFirstFreeMainName) {
  lumovar::test::TempDir Dir;
  lumovar::test::WriteAllText(Dir / "main.tex", "");
  lumovar::test::WriteAllText(Dir / "main-2.tex", "");
  TOvrantSettings S;
  S.IdmlFile = lumovar::test::FixturePath("idml/plain-template.idml").string();
  S.TexOutputDir = Dir.path().string();
  S.EquationFormat = "PNG";  // ignored in this direction
  // This file does not exist. Towards IDML a missing preferences file is refused with
  // EFileNotFoundException; in this direction the run succeeds all the same.
  S.EqpFile = (Dir / "none.eqp").string();
  TOvrantLog Log(30000, (Dir / "run.log").string());
  TOutcome O = RunOnce(S, false, Log);
  ASSERT_EQ(O.Message, "") << AllLines(Log);
  EXPECT_EQ(O.Saved, (Dir / "main-3.tex").string());
  ExpectLinesInOrder(Log, {"BEGIN | IDML -> LaTeX", "OK | Проверка входных параметров | Профиль ",
                           "OK | Папка найдена | ", "BEGIN | Открытие IDML | ", "BEGIN | Подготовка LaTeX | " + O.Saved,
                           "OK | Результат сохранён | " + O.Saved});
}

// Two conversions of one user started together (two windows, or one started
// while another finishes): the one without the equation session waits for
// it instead of keeping every formula as LaTeX text.
TEST(RunConversion, TwoConversionsStartedTogetherBothRenderEveryFormula) {
  TRunFolder A, B;
  const char* Body = "Formulas $a^2$, $\\frac{1}{2}$, $\\sqrt{x}$ and $\\alpha+\\beta$.";
  A.Source(Body);
  B.Source(Body);
  // Held until both wait, so that one of them must wait for the other
  // whatever the timing.
  platform::NamedLock Held;
  int Error = 0;
  // Open reports success as 0.
  ASSERT_EQ(Held.Open(RenderMutexName), 0);
  // A wait of 0 does not block: the lock must be free now, or the test ends before any run is
  // started.
  ASSERT_EQ(Held.Wait(0, Error), platform::LockWait::Acquired);
  TOvrantLog LogA(30000, A.LogFile()), LogB(30000, B.LogFile());
  // Atomic because the callbacks of both runs count on it from different threads while this thread
  // reads it.
  std::atomic<int> Waiting{0};
  for (TOvrantLog* Log : {&LogA, &LogB}) {
    Log->SetOnLine([&](const std::string& Line) {
      if (Line.find("INFO | MathType | waiting for another conversion's equations") != std::string::npos) ++Waiting;
    });
  }
  // Declared outside the block, because the two threads write them and they are read after the
  // block has ended the threads.
  TOutcome OA, OB;
  {
    platform::StackThread RunA(platform::kConversionStackBytes, [&] { OA = RunOnce(A.Settings, true, LogA); });
    platform::StackThread RunB(platform::kConversionStackBytes, [&] { OB = RunOnce(B.Settings, true, LogB); });
    // Waits until both runs report that they are waiting, for at most 6000 x 10 ms, about a
    // minute.
    for (int I = 0; I < 6000 && Waiting < 2; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must stay an EXPECT: an ASSERT would leave the function here, before the lock is released,
    // with both runs still waiting for it.
    EXPECT_GE(Waiting.load(), 2);
    // One run now gets the lock and the other has to wait once more, this time for a real
    // conversion.
    Held.Release();
  }
  // std::tie holds references, so the folders, logs and outcomes are looked at in place and not
  // copied.
  for (const auto& [Run, Log, Outcome] : {std::tie(A, LogA, OA), std::tie(B, LogB, OB)}) {
    EXPECT_EQ(Outcome.Message, "") << AllLines(Log);
    // The text has four formulas; "оставлено текстом 0" shows that neither run gave up waiting and
    // kept one as LaTeX.
    EXPECT_EQ(CountLines(Log, "INFO | MathType | Подготовлено файлов 4, оставлено текстом 0, всего формул 4"), 1)
        << AllLines(Log);
    EXPECT_EQ(CountLines(Log, "WARN | MathType render"), 0) << AllLines(Log);
    EXPECT_TRUE(fs::is_regular_file(Run.Target()));
  }
}
