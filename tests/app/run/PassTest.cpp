// The LaTeX -> IDML pass: the fallback from recomposition to a plain save with
// the first pass's resources, the checks that those resources did not change,
// and the statistics before the save.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/OvrantEngine.h"
#include "app/OvrantRun.h"
#include "equations/OvrantMath.h"
#include "recompose/OvrantLayout.h"
#include "storywriter/OvrantAssets.h"
#include "tests/idml/IdmlPackageTestZip.h"
#include "foundation/OvrantErrors.h"
#include "idml/IdmlPackage.h"
#include "tests/app/run/RunTestSupport.h"
#include "tests/support/XeLatex.h"

using namespace runtest;

namespace {

// Runs the LaTeX -> IDML conversion on small projects in temporary folders and checks the log, the
// saved path and what remains on disk. Most tests go through RunOnce; two feed XML from Xml
// straight to ReuseResources or LogIdmlStatistics, and FirstPassArticle calls BuildIdml to look at
// the article in memory. Callbacks on the log steer the timing: a line handler waits for a known
// message and sets a local flag or edits the source, and the partial or check callback then
// reports that flag to the run. The handlers therefore depend on the exact Russian log texts.
TXmlDocument Xml(const std::string& Text) {
  return ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), "t");
}

// An empty result means that the run succeeded, so callers compare it with "" and print the log on
// a mismatch. Saved is filled by the run itself and stays visible after a failure. The exception's
// type is lost here; the cancellation test calls RunConversion directly because it has to tell the
// type.
std::string RunOnce(const TOvrantSettings& S, TOvrantLog& Log, std::string& Saved) {
  try {
    RunConversion(S, true, Log, Saved);
  } catch (const Exception& E) {
    return E.Message();
  }
  return std::string();
}

}  // namespace

TEST(Pass, WithoutAnInDesignStageTheRunSavesPlainly) {
  TRunFolder F;
  F.Source("One paragraph.");
  F.Settings.ComposeInDesign = true;
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  ASSERT_EQ(RunOnce(F.Settings, Log, Saved), "") << AllLines(Log);
  EXPECT_EQ(Saved, F.Target());
  // The template step appears twice because the plain save is a whole second pass, not a
  // continuation of the first. The source has no formulas or pictures, so the second pass reports
  // 0 reused positions.
  ExpectLinesInOrder(Log, {"BEGIN | Шаблон | ", "BEGIN | Запись истории | ",
                           "WARN | InDesign | EAutomationError | InDesign automation is not available on this platform. | "
                           "Сохранение без перекомпоновки",
                           "BEGIN | Шаблон | ", "OK | Повторно использовано позиций ресурсов 0 без вызовов MathType",
                           "INFO | IDML | Автономная запись.", "OK | Результат сохранён | " + F.Target()});
  EXPECT_EQ(CountLines(Log, "BEGIN | Шаблон | "), 2);
  // The plain save carries no marker of the recomposition attempt, and the
  // attempt left no temporary package.
  TIdmlPackage Package(F.Target());
  TStrings Stories;
  Package.Parts("Story", Stories);
  for (const std::string& Member : Stories.Lines()) {
    std::vector<uint8_t> Bytes;
    ASSERT_TRUE(Package.TryBytes(Member, Bytes));
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()).find("K7Q"), std::string::npos) << Member;
  }
  // The iterator is not recursive: it looks at the entries of the output folder itself, where the
  // finished package is saved.
  for (const auto& Entry : std::filesystem::directory_iterator(F.Output)) {
    EXPECT_EQ(Entry.path().string().find(".tmp"), std::string::npos) << Entry.path();
  }
}

// Three formulas make the numbers: $a+b$ is rendered before the stop, $c$ and $d$ stay as LaTeX
// code (2), and the second pass still reuses 3 positions, because a formula left as code counts as
// a resource position too.
TEST(Pass, StopAndSaveDuringTheResourcesFallsBackAndReusesThem) {
  TRunFolder F;
  F.Source("First $a+b$ then $c$ and $d$.");
  F.Settings.ComposeInDesign = true;
  TOvrantLog Log(30000, F.LogFile());
  bool Partial = false;
  Log.SetOnPartial([&] { return Partial; });
  Log.SetOnLine([&](const std::string& Line) {
    // The flag goes up when the first formula is reported done, so the request arrives in the
    // middle of the resource stage. Raised before the run, it would lead to a single pass with no
    // fallback, as a later test shows.
    if (Line.find("| OK | MathType 1 |") != std::string::npos) Partial = true;
  });
  std::string Saved;
  std::string Error = RunOnce(F.Settings, Log, Saved);
  ExpectLinesInOrder(Log, {"OK | MathType 1 | ", "INFO | Остановка с сохранением | Формул оставлено кодом LaTeX 2",
                           "INFO | Частичный IDML будет собран без перекомпоновки", "BEGIN | Шаблон | ",
                           "OK | Повторно использовано позиций ресурсов 3 без вызовов MathType"});
  // One render in the whole log proves that the second pass neither repeats the finished formula
  // nor takes up the two that were skipped.
  EXPECT_EQ(CountLines(Log, "BEGIN | MathType render"), 1) << AllLines(Log);
  EXPECT_FALSE(HasLine(Log, "WARN | InDesign"));
  ASSERT_EQ(Error, "") << AllLines(Log);
  EXPECT_EQ(Saved, (F.Output / "article_partial.idml").string());
  // The math engine may report its disconnect after the save.
  EXPECT_EQ(CountLines(Log, "OK | Частичный результат сохранён | " + Saved), 1) << AllLines(Log);
}

// The two edits reach different checks. Turning $c$ into $c+1$ keeps three resources but changes
// the second, so the error names position 2; adding $e$ makes four against three, so the set
// itself differs and no position is named.
TEST(Pass, ResourcesThatChangedBetweenThePassesEndTheRun) {
  struct TCase {
    const char* Edited;
    const char* Error;
  } Cases[] = {
      {"First $a+b$ then $c+1$ and $d$.", "Содержимое ресурса 2 изменилось во время конвертации."},
      {"First $a+b$ then $c$ and $d$ and $e$.", "Изменился набор ресурсов во время конвертации."},
  };
  for (const TCase& C : Cases) {
    TRunFolder F;
    F.Source("First $a+b$ then $c$ and $d$.");
    F.Settings.ComposeInDesign = true;
    TOvrantLog Log(30000, F.LogFile());
    bool Partial = false;
    Log.SetOnPartial([&] { return Partial; });
    // The source is edited while the first pass would be in InDesign.
    Log.SetOnLine([&](const std::string& Line) {
      if (Line.find("| OK | MathType 1 |") != std::string::npos) Partial = true;
      // This line is logged after the first pass has gathered its resources and before the second
      // begins, so the first pass has read the old source and the second reads the edited one. An
      // edit at an earlier line could reach both passes and go unnoticed.
      if (Line.find("| INFO | Частичный IDML будет собран") != std::string::npos) F.Source(C.Edited);
    });
    std::string Saved;
    EXPECT_EQ(RunOnce(F.Settings, Log, Saved), C.Error) << AllLines(Log);
    EXPECT_EQ(Saved, "");
    EXPECT_EQ(Message(Log[Log.Count() - 1]), std::string("ERROR | EConvertError | ") + C.Error);
    // Neither the normal nor the partial name may exist: once the resources disagree, the run must
    // not leave a package that mixes two states of the source.
    EXPECT_FALSE(fs::exists(F.Target()));
    EXPECT_FALSE(fs::exists(F.Output / "article_partial.idml"));
    EXPECT_FALSE(fs::exists(F.Output / "Equations"));  // rolled back
  }
}

TEST(Pass, ReuseCopiesTheResourceAttributesInOrder) {
  // The four resources cover the outcomes a first pass can hand on: a rendered formula, a copied
  // image whose src now differs from the one in the source, a formula without a file, and a
  // diagram that failed with a message.
  TXmlDocument First = Xml(
      "<article><p><math code='x' src='/e/Eqn00001.eps' widthpt='10' heightpt='5' baselinept='1'>$x$</math>"
      "<img src='/i/a.png' ovrantOriginalSrc='a.png' source='a'/><math src=''>$y$</math>"
      "<diagram src='' graphicerror='Нет готового рисунка TikZ' raw='\\tikz'/></p></article>");
  // The image still has its source path a.png while the first pass holds /i/a.png. They match
  // because the first pass kept the old value in ovrantOriginalSrc; comparing the two src values
  // directly would report a change.
  TXmlDocument Second = Xml(
      "<article><p><math code='x'>$x$</math><img src='a.png' source='a'/><math>$y$</math>"
      "<diagram src='d.pdf' raw='\\tikz'/></p></article>");
  TStrings Log;
  ReuseResources(First, Second, &Log);
  // An XPath union gives its nodes in document order, not grouped by name, so N[0] to N[3] are the
  // formula, the image, the second formula and the diagram.
  auto N = SelectNodes(Second.Node(), "//math | //img | //diagram");
  EXPECT_EQ(GetAttr(N[0], "src"), "/e/Eqn00001.eps");
  EXPECT_EQ(GetAttr(N[0], "baselinept"), "1");
  EXPECT_EQ(GetAttr(N[1], "src"), "/i/a.png");
  // The attribute must be present and empty. Checking the value alone might not tell a copied
  // empty src from one that was never set.
  EXPECT_TRUE(HasAttr(N[2], "src"));
  EXPECT_EQ(GetAttr(N[2], "src"), "");
  EXPECT_FALSE(HasAttr(N[2], "widthpt"));
  // The second pass had d.pdf here, and the empty src of the first pass replaces it: the earlier
  // outcome wins even when it was a failure, and its graphicerror comes along.
  EXPECT_EQ(GetAttr(N[3], "src"), "");
  EXPECT_EQ(GetAttr(N[3], "graphicerror"), "Нет готового рисунка TikZ");
  EXPECT_EQ(Log[0], "OK | Повторно использовано позиций ресурсов 4 без вызовов MathType");

  struct TCase {
    const char* SecondPass;
    // Positions count from 1 over formulas, images and diagrams together. Each case keeps four
    // resources, so the count agrees and the comparison by position decides: another image path
    // (2), another formula code (1), another diagram source (4), and a diagram in place of the
    // image (2).
    int Position;
  } Changed[] = {
      {"<article><math code='x'>$x$</math><img src='b.png' source='a'/><math>$y$</math><diagram raw='\\tikz'/></article>", 2},
      {"<article><math code='z'>$x$</math><img src='a.png' source='a'/><math>$y$</math><diagram raw='\\tikz'/></article>", 1},
      {"<article><math code='x'>$x$</math><img src='a.png' source='a'/><math>$y$</math><diagram raw='\\tik'/></article>", 4},
      {"<article><math code='x'>$x$</math><diagram src='a.png' source='a'/><math>$y$</math><diagram raw='\\tikz'/></article>", 2},
  };
  for (const TCase& C : Changed) {
    TXmlDocument A = Xml(C.SecondPass);
    try {
      // First is used again for each case, so the call has to leave it fit for another comparison.
      // These articles have no p element, yet the errors name the changed resource: the sequence
      // is compared, not the nesting.
      ReuseResources(First, A, nullptr);
      ADD_FAILURE() << C.SecondPass;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Содержимое ресурса " + std::to_string(C.Position) + " изменилось во время конвертации.");
    }
  }
}

TEST(Pass, StatisticsCountPageBreaksPlacementsAndTheFullestTable) {
  TXmlDocument Story = Xml(
      "<idPkg:Story xmlns:idPkg='p'><Story Self='u1'>"
      "<ParagraphStyleRange/><ParagraphStyleRange StartParagraph='NextPage'/>"
      "<ParagraphStyleRange StartParagraph='NextPage'><Table Self='t1'><Cell><EPS><Link LinkResourceURI='a'/></EPS>"
      "<EPS><Link LinkResourceURI='b'/></EPS></Cell></Table></ParagraphStyleRange>"
      "<ParagraphStyleRange StartParagraph='NextPage'><Table Self='t2'><EPS><Link/></EPS><EPS><Link/></EPS></Table>"
      "<Image><Link LinkResourceURI='c'/></Image></ParagraphStyleRange>"
      "</Story></idPkg:Story>");
  TStrings Log;
  // Three paragraphs start on a new page, which with the first page gives at least 4 against 2
  // frames, hence the warning. The placements are the links with a URI: a, b and c make 3, while
  // the two bare links in t2 are not counted.
  LogIdmlStatistics(Story, 2, false, &Log);
  ASSERT_EQ(Log.Count(), 4);
  EXPECT_EQ(Log[0], "INFO | IDML | Минимум страниц по явным разрывам 4, фреймов шаблона 2");
  EXPECT_EQ(Log[1], "WARN | IDML | Для 4 обязательных страниц доступно 2 фреймов. До перекомпоновки часть текста "
                    "может остаться за пределами фреймов.");
  // Both tables hold two EPS elements, but those in t2 have links without a URI; the line names
  // t1.
  EXPECT_EQ(Log[2], "INFO | IDML | Внешних размещений 3, таблиц 2, максимум EPS в таблице 2 t1");
  EXPECT_EQ(Log[3], "INFO | IDML | Автономная запись. Фактическое заполнение страниц и ячеек не вычисляется.");
  TStrings Composed;
  // Four frames are enough for the four pages, and the third argument is now true: two of the four
  // lines remain.
  LogIdmlStatistics(Story, 4, true, &Composed);
  EXPECT_EQ(Composed.Count(), 2);
}

namespace {

// The first pass of a run with recomposition keeps its article; without an
// InDesign stage it ends after writing the story, so the article shows what
// the pass put on its root.
TXmlDocument FirstPassArticle(const TRunFolder& F, TOvrantSettings S, TOvrantLog& Log) {
  // S is a copy, so the caller's settings stay as they were, while the layout flag and template
  // that the caller chose still reach the pass.
  S.ComposeInDesign = true;
  S.TexFile = F.Settings.TexFile;
  S.EquationFormat = "EPS";
  fs::create_directories(F.Output);
  TOvrantMath Math("EPS", "", &Log, false);
  std::unique_ptr<TOvrantAssets> Assets;
  std::unique_ptr<TXmlDocument> First;
  std::string Saved;
  // The exception is the expected end of this pass. First belongs to this function and is filled
  // before the throw, so the article outlives it; Saved must stay empty because nothing was
  // written as a result.
  EXPECT_THROW(BuildIdml(S, Log, Math, F.Target(), Saved, Assets, First), ELayoutUnavailable);
  EXPECT_EQ(Saved, "");
  // If the pass failed before it kept an article, an empty document goes back, and the caller's
  // check of the root node reports that with the log.
  return First ? std::move(*First) : TXmlDocument();
}

// plain-template.idml with its story's frame doubled (two frames of one story).
std::string TwoFrameTemplate(const fs::path& Dir) {
  TIdmlPackage Plain(lumovar::test::FixturePath("idml/plain-template.idml").string());
  std::vector<lumovar::test::TRawZipEntry> Entries;
  for (const std::string& Name : Plain.EntryNames()) {
    std::vector<uint8_t> Data;
    Plain.TryBytes(Name, Data);
    if (Name == "Spreads/Spread_ud6.xml") {
      std::string Text(Data.begin(), Data.end());
      // The 12 is the length of the closing tag, so B points just past the first frame and the
      // copy can be inserted right after it. If the opening tag were missing from the fixture,
      // substr would throw rather than produce a damaged template.
      size_t A = Text.find("<TextFrame "), B = Text.find("</TextFrame>") + 12;
      std::string Second = Text.substr(A, B - A);
      // The copy needs an identifier of its own, and 9 is the length of Self="u2". Its other
      // attributes stay the same, including the reference to the story, which is what makes both
      // frames show one story.
      Second.replace(Second.find("Self=\"u2\""), 9, "Self=\"u3\"");
      Text.insert(B, Second);
      Data.assign(Text.begin(), Text.end());
    }
    // Entries keep the order in which the package lists them, and mimetype alone gets false:
    // formats of this kind keep that entry uncompressed.
    Entries.push_back({Name, Data, Name != "mimetype"});
  }
  const std::string Path = (Dir / "two-frames.idml").string();
  lumovar::test::WriteAllBytes(Path, lumovar::test::BuildRawZip(Entries));
  return Path;
}

}  // namespace

TEST(Pass, WidthsAndLayoutFlagsOnTheArticleRoot) {
  TRunFolder F;
  F.Source("Some text.");
  struct TCase {
    bool SourceLayout, TwoFrames;
  } Cases[] = {{false, false}, {false, true}, {true, false}};
  for (const TCase& C : Cases) {
    TOvrantSettings S = F.Settings;
    S.SourceLayout = C.SourceLayout;
    if (C.TwoFrames) S.TemplateFile = TwoFrameTemplate(F.Dir.path());
    TOvrantLog Log(30000, F.LogFile());
    TXmlDocument Article = FirstPassArticle(F, S, Log);
    TXmlNode Root = Article.DocumentElement();
    ASSERT_TRUE(IsNode(Root)) << AllLines(Log);
    const std::string Width = "481.889763779528";
    if (!C.SourceLayout) {
      EXPECT_FALSE(HasAttr(Root, "texphysical"));
      EXPECT_FALSE(HasAttr(Root, "texgeometry"));
      // Ten characters, 481.889763, are compared, so a difference in the last digits of the
      // floating-point text does not matter. The log line below rounds the same width to 481.890.
      EXPECT_EQ(GetAttr(Root, "linewidth").substr(0, 10), Width.substr(0, 10));
      EXPECT_EQ(GetAttr(Root, "columnwidth"), GetAttr(Root, "linewidth"));
      // The text width is known only for a story in one single-column frame.
      EXPECT_EQ(HasAttr(Root, "textwidth"), !C.TwoFrames);
      EXPECT_TRUE(HasLine(Log, "INFO | Вёрстка | По шаблону InDesign"));
      EXPECT_TRUE(HasLine(Log, std::string("OK | История Stories/Story_u1.xml | Фреймов ") + (C.TwoFrames ? "2" : "1") +
                                   ", ширина колонки 481.890 pt"));
      continue;
    }
    EXPECT_EQ(GetAttr(Root, "texphysical"), "1");
    ExpectLinesInOrder(Log, {"INFO | Вёрстка | По LaTeX"});
    // Either outcome is accepted, but the flag and the log must agree: with texgeometry set the
    // log reports the measured width, otherwise it warns that the template's geometry was kept.
    if (GetAttr(Root, "texgeometry") == "1")
      EXPECT_TRUE(HasLine(Log, "OK | Вёрстка | Ширина полосы ")) << AllLines(Log);
    else
      EXPECT_TRUE(HasLine(Log, "WARN | Вёрстка | Сохранена геометрия шаблона.")) << AllLines(Log);
  }
}

TEST(Pass, APartialRequestBeforeTheRunNeverEntersTheInDesignStage) {
  TRunFolder F;
  F.Source("Only text.");
  F.Settings.ComposeInDesign = true;
  TOvrantLog Log(30000, F.LogFile());
  // The request holds from the first moment, so recomposition is never tried even though it is
  // switched on. That leaves one template step and no fallback message, unlike a request that
  // arrives during the resources.
  Log.SetOnPartial([] { return true; });
  std::string Saved;
  ASSERT_EQ(RunOnce(F.Settings, Log, Saved), "") << AllLines(Log);
  EXPECT_EQ(Saved, (F.Output / "article_partial.idml").string());
  EXPECT_EQ(CountLines(Log, "BEGIN | Шаблон | "), 1);
  EXPECT_FALSE(HasLine(Log, "WARN | InDesign"));
  EXPECT_FALSE(HasLine(Log, "INFO | Частичный IDML будет собран без перекомпоновки"));
  EXPECT_EQ(Message(Log[Log.Count() - 1]), "OK | Частичный результат сохранён | " + Saved);
}

TEST(Pass, AStopWhileTheFirstPassEndsIsACancellationNotAPlainSave) {
  TRunFolder F;
  F.Source("Text and $x$.");
  F.Settings.ComposeInDesign = true;
  TOvrantLog Log(30000, F.LogFile());
  bool Stop = false;
  Log.SetOnCheck([&] {
    // The line handler below only raises the flag; the exception comes from the next check the run
    // makes. The stop thus takes the run's own cancellation path instead of being thrown out of
    // the middle of a log call.
    if (Stop) throw EOvrantCancelled("Конвертация отменена пользователем.");
  });
  Log.SetOnLine([&](const std::string& Line) {
    if (Line.find("| BEGIN | Запись истории |") != std::string::npos) Stop = true;
  });
  std::string Saved;
  try {
    RunConversion(F.Settings, true, Log, Saved);
    ADD_FAILURE() << "not cancelled";
  } catch (const EOvrantCancelled&) {
  }
  EXPECT_EQ(Message(Log[Log.Count() - 1]), "END | Конвертация отменена пользователем.");
  // The stop falls just where a first pass would go on to InDesign and then to the plain save. A
  // missing warning and a single template step show that the cancellation was not mistaken for an
  // unavailable stage.
  EXPECT_FALSE(HasLine(Log, "WARN | InDesign"));
  EXPECT_EQ(CountLines(Log, "BEGIN | Шаблон | "), 1);
  // $x$ already had its file when the stop came, so the rollback has something to remove, and the
  // Equations folder must go with it.
  EXPECT_TRUE(HasLine(Log, "ROLLBACK | Удалён новый ресурс | "));
  EXPECT_FALSE(fs::exists(F.Target()));
  EXPECT_FALSE(fs::exists(F.Output / "Equations"));
}

// RenderTikz is on but the source has no diagram, so the stage must stay silent. For that reason
// this test, unlike the next one, does not skip when xelatex is absent.
TEST(Pass, IndexesRunAfterTheReaderAndTikzNeedsNoXelatexWithoutDiagrams) {
  TRunFolder F;
  F.Source("\\section{Alpha}\nSee page \\pageref{k}.");
  F.Settings.RenderTikz = true;
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  ASSERT_EQ(RunOnce(F.Settings, Log, Saved), "") << AllLines(Log);
  ExpectLinesInOrder(Log, {"BEGIN | Разбор проекта | ", "OK | Модель | ", "OK | Создана папка | ",
                           "OK | Результат сохранён | " + F.Target()});
  EXPECT_FALSE(HasLine(Log, "WARN | TikZ"));
  EXPECT_FALSE(HasLine(Log, "BEGIN | TikZ"));
  EXPECT_FALSE(HasLine(Log, "WARN | Нет записей для формирования списка"));
}

TEST(Pass, ContentsIndexAndATikzPictureThroughTheWholeRun) {
  if (lumovar::test::FindXeLatex().empty()) GTEST_SKIP() << "xelatex is not installed";
  TRunFolder F;
  lumovar::test::WriteAllText(F.Project / "main.tex",
                              "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\n"
                              "\\tableofcontents\n\\section{Alpha}\\label{k}\nSee page \\pageref{k}.\\index{alpha}\n"
                              "\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}\n"
                              "\\section{Beta}\\index{beta!sub}\n\\printindex\n\\end{document}\n");
  F.Settings.RenderTikz = true;
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  ASSERT_EQ(RunOnce(F.Settings, Log, Saved), "") << AllLines(Log);
  // Placeholders are filled from the last: the index first, then the contents.
  ExpectLinesInOrder(Log, {"BEGIN | Разбор проекта | ",
                           "WARN | Страница неизвестна, вместо номера оставлен вопросительный знак | \\pageref{k}",
                           "WARN | Указатель сформирован из \\index без номеров страниц. Проверьте сортировку. Строк 3",
                           "INFO | Список построен по структуре проекта | .toc", "OK | Модель | ", "BEGIN | TikZ | ",
                           "OK | TikZ | tikz-001 | PDF создан", "OK | Размещение 1 | ",
                           "OK | Результат сохранён | " + F.Target()});
  EXPECT_TRUE(fs::exists(F.Output / "Images/tikz-001.pdf")) << AllLines(Log);
  // The TikZ work folder went with the stage, after the copy.
  for (const std::string& L : Log.Lines()) {
    const std::string M = Message(L);
    const std::string Head = "OK | Ресурс | ";
    if (M.rfind(Head, 0) != 0) continue;
    // The line reads "source -> destination", and this cuts out the source, the path the resource
    // was copied from.
    const std::string From = M.substr(Head.size(), M.find(" -> ") - Head.size());
    EXPECT_NE(From.find("/Lumovar-"), std::string::npos) << From;
    // The source lies two levels below the work folder. Its grandparent must be gone, while the
    // folder above that, which held the work folder, must still be there; otherwise the cleanup
    // removed too much.
    EXPECT_TRUE(fs::exists(fs::path(From).parent_path().parent_path().parent_path())) << From;
    EXPECT_FALSE(fs::exists(fs::path(From).parent_path().parent_path())) << From;
  }
  // The story holds the entries the stage wrote.
  TIdmlPackage Package(F.Target());
  std::vector<uint8_t> Bytes;
  ASSERT_TRUE(Package.TryBytes("Stories/Story_u1.xml", Bytes));
  const std::string Story(Bytes.begin(), Bytes.end());
  // The exclamation mark in beta!sub separates an entry from its subentry, so alpha, beta and sub
  // are the three index lines that the log counted. Contents and Index are the headings of the two
  // lists.
  for (const char* Text : {"Contents", "Index", "alpha", "beta", "sub"})
    EXPECT_NE(Story.find(Text), std::string::npos) << Text;
}

TEST(Pass, TextColoursBecomeSwatchesOfTheGraphicPart) {
  TRunFolder F;
  lumovar::test::WriteAllText(F.Project / "main.tex",
                              "\\documentclass{article}\n\\usepackage{xcolor}\n\\begin{document}\n"
                              "Some \\textcolor{red!30}{pale red} text.\n\\end{document}\n");
  TOvrantLog Log(30000, F.LogFile());
  std::string Saved;
  ASSERT_EQ(RunOnce(F.Settings, Log, Saved), "") << AllLines(Log);
  // red!30 mixes 30% red with 70% white: red stays 255, while green and blue become 0.7 * 255 =
  // 178.5, rounded to 179, which is B3 in hexadecimal. The swatch name carries the same value as
  // FFB3B3.
  EXPECT_TRUE(HasLine(Log, "OK | IDML RGB | WEZL RGB FFB3B3 = 255 179 179")) << AllLines(Log);
  TIdmlPackage Package(F.Target());
  std::vector<uint8_t> Bytes;
  ASSERT_TRUE(Package.TryBytes("Resources/Graphic.xml", Bytes));
  const std::string Graphic(Bytes.begin(), Bytes.end());
  EXPECT_NE(Graphic.find("WEZL RGB FFB3B3"), std::string::npos);
}
