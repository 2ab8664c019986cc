// One LaTeX -> IDML pass, in the fixed order of its stages.
#include <charconv>
#include <cmath>

#include "app/OvrantEngine.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexreader/LatexReader.h"
#include "recompose/OvrantLayout.h"
#include "storywriter/IdmlWriter.h"
#include "storywriter/OvrantAssets.h"
#include "storywriter/OvrantIndexes.h"
#include "storywriter/OvrantTikz.h"

using lumovar::text::FormatInvariant;

namespace {

// The resource attributes a second pass takes over, in this order; src always.
constexpr const char* kResourceAttributes[] = {"widthpt", "heightpt", "baselinept", "graphicerror", "graphicpartial"};

// "%.3f" with a point, whatever the locale.
std::string Fixed3(double Value) {
  // NaN and infinities would print as words, so they are shown as 0.000.
  if (!std::isfinite(Value)) Value = 0;
  char Buffer[64];
  auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed, 3);
  // The buffer holds 64 characters; a value such as 1e70 needs 71 digits before the point, fails
  // to fit and also gives "0.000".
  return Ec == std::errc() ? std::string(Buffer, End) : std::string("0.000");
}

std::string Count(size_t N) { return std::to_string(N); }

}  // namespace

// Elements are paired by position, so both documents must list their resources in the same order.
// Attributes are copied in the same loop that compares, so a mismatch at the third element leaves
// the first two already updated; the exception then ends the pass.
void ReuseResources(const TXmlDocument& FirstPass, TXmlDocument& Article, TStrings* Log) {
  std::vector<TXmlNode> F = ResourceElements(FirstPass.Node());
  std::vector<TXmlNode> A = ResourceElements(Article.Node());
  if (F.size() != A.size()) throw EConvertError("Изменился набор ресурсов во время конвертации.");
  for (size_t I = 0; I < F.size(); ++I) {
    CheckCancel(Log);
    TXmlNode f = F[I], a = A[I];
    bool Same = GetLocalName(f) == GetLocalName(a) && GetNodeText(f) == GetNodeText(a);
    for (const char* Name : {"source", "code", "raw"}) Same = Same && GetAttr(f, Name) == GetAttr(a, Name);
    // The first pass may have rewritten src while preparing the picture, so the value it saved
    // beforehand is what must match the freshly read one.
    if (Same && GetLocalName(a) == "img") Same = GetAttr(f, "ovrantOriginalSrc") == GetAttr(a, "src");
    if (!Same)
      throw EConvertError("Содержимое ресурса " + std::to_string(I + 1) + " изменилось во время конвертации.");
    SetAttr(a, "src", GetAttr(f, "src"));
    // Empty values are skipped, so an attribute the first pass did not set is not created here.
    for (const char* Name : kResourceAttributes)
      if (std::string Value = GetAttr(f, Name); !Value.empty()) SetAttr(a, Name, Value);
  }
  if (Log) Log->Add("OK | Повторно использовано позиций ресурсов " + Count(F.size()) + " без вызовов MathType");
}

void LogIdmlStatistics(const TXmlDocument& StoryDoc, int32_t TemplateFrames, bool Compose, TStrings* Log) {
  CheckCancel(Log);
  TXmlNode Root = StoryDoc.DocumentElement();
  TXmlNode S = FindChild(Root, "Story");
  // A root without a Story child is itself taken as the story.
  if (!IsNode(S)) S = Root;
  // The text starts on one page and each direct child range with a NextPage break adds another:
  // two breaks give 3 pages, and a template with 2 frames then gets the warning.
  int32_t Pages = 1;
  for (TXmlNode Child = S.first_child(); Child; Child = Child.next_sibling())
    if (GetNodeType(Child) == ntElement && GetLocalName(Child) == "ParagraphStyleRange" &&
        GetAttr(Child, "StartParagraph") == "NextPage")
      ++Pages;
  if (Log) {
    Log->Add("INFO | IDML | Минимум страниц по явным разрывам " + std::to_string(Pages) + ", фреймов шаблона " +
             std::to_string(TemplateFrames));
    if (TemplateFrames < Pages)
      Log->Add("WARN | IDML | Для " + std::to_string(Pages) + " обязательных страниц доступно " +
               std::to_string(TemplateFrames) +
               " фреймов. До перекомпоновки часть текста может остаться за пределами фреймов.");
  }
  size_t Placements = SelectNodes(S, ".//Link[@LinkResourceURI]").size();
  std::vector<TXmlNode> Tables = SelectNodes(S, ".//Table");
  size_t Best = 0;
  std::string BestSelf;
  for (TXmlNode Table : Tables) {
    CheckCancel(Log);
    size_t N = SelectNodes(Table, ".//EPS/Link").size();
    // The strict comparison keeps the first table on a tie. When no table holds an EPS, Best stays
    // 0 and the id stays empty.
    if (N > Best) {
      Best = N;
      BestSelf = GetAttr(Table, "Self");
    }
  }
  if (!Log) return;
  Log->Add("INFO | IDML | Внешних размещений " + Count(Placements) + ", таблиц " + Count(Tables.size()) +
           ", максимум EPS в таблице " + Count(Best) + " " + BestSelf);
  if (!Compose) Log->Add("INFO | IDML | Автономная запись. Фактическое заполнение страниц и ячеек не вычисляется.");
}

// Runs one whole pass and may be called twice for one run. A null Assets means the resources are
// still to be made; otherwise they are taken from FirstPass. ELayoutUnavailable is the signal on
// which ConvertLatexToIdml repeats the pass without recomposition, so it must be raised before
// SavedPath is set.
void BuildIdml(const TOvrantSettings& Settings, TOvrantLog& Log, TOvrantMath& Math, const std::string& Target,
               std::string& SavedPath, std::unique_ptr<TOvrantAssets>& Assets,
               std::unique_ptr<TXmlDocument>& FirstPass) {
  // 1. The layout key names every recomposition marker of this pass.
  const bool Compose = Settings.ComposeInDesign;
  int32_t PageCount = 0;
  // A plain pass has an empty key, and its story gets no marker.
  const std::string Key = Compose ? NewLayoutKey() : std::string();

  // 2-5. Template, target story, its frames.
  Log.Add("BEGIN | Шаблон | " + Settings.TemplateFile);
  TIdmlPackage Package(Settings.TemplateFile);
  TStoryGeometry Geometry;
  std::string StoryMember;
  ReadTemplateStories(Package, Settings.TargetStory, Geometry, &Log, nullptr, StoryMember);
  Log.Add("OK | История " + StoryMember + " | Фреймов " + std::to_string(Geometry.FrameCount) +
          ", ширина колонки " + Fixed3(Geometry.ColumnWidth) + " pt");
  TXmlDocument StoryDoc = Package.Xml(StoryMember);
  // An unsuitable story is refused here, before the project is read and any resource is made.
  CheckTemplateStory(StoryDoc);
  TXmlDocument& StylesDoc = Package.Styles();

  // 6-7. The project.
  Log.Add("BEGIN | Разбор проекта | " + Settings.TexFile);
  CheckCancel(&Log);
  TXmlDocument Read = ReadLatexProject(Settings.TexFile, &Log, Compose);
  // A pointer, because the document may move into FirstPass at step 12 and the later steps must
  // follow it.
  TXmlDocument* Article = &Read;
  TXmlNode Root = Article->DocumentElement();

  // 8. Source layout.
  if (Settings.SourceLayout) {
    Log.Add("INFO | Вёрстка | По LaTeX");
    SetAttr(Root, "texphysical", "1");
    double ColumnWidth = 0, TextWidth = 0;
    // The template's widths are replaced only when the source geometry was applied; otherwise the
    // measured ones stay in force.
    if (Package.ApplySourceGeometry(Geometry.StoryId, Root, Geometry.FrameCount, &Log, ColumnWidth, TextWidth)) {
      Geometry.ColumnWidth = ColumnWidth;
      Geometry.TextWidth = TextWidth;
      SetAttr(Root, "texgeometry", "1");
      Log.Add("OK | Вёрстка | Ширина полосы " + Fixed3(TextWidth) + " pt, ширина колонки " + Fixed3(ColumnWidth) +
              " pt");
    } else {
      Log.Add("WARN | Вёрстка | Сохранена геометрия шаблона. Параметры текста из LaTeX применяются отдельно.");
    }
    CheckCancel(&Log);
  } else {
    Log.Add("INFO | Вёрстка | По шаблону InDesign");
  }

  // 9. Contents, indexes and glossaries.
  CheckCancel(&Log);
  // Comes before the counts below, so they include whatever this step adds to the model.
  BuildIndexes(Root, Settings.TexFile, &Log, Compose);

  // 10-11. The model's size and the widths the writer needs.
  Log.Add("OK | Модель | Абзацев " + Count(SelectNodes(Root, "//p").size()) + ", таблиц " +
          Count(SelectNodes(Root, "//table").size()) + ", сносок " + Count(SelectNodes(Root, "//note").size()));
  // A width of 0 means that none was measured; the attribute is then left out instead of being
  // written as zero.
  if (Geometry.ColumnWidth > 0) {
    SetAttr(Root, "linewidth", FormatInvariant(Geometry.ColumnWidth));
    SetAttr(Root, "columnwidth", FormatInvariant(Geometry.ColumnWidth));
  }
  if (Geometry.TextWidth > 0) SetAttr(Root, "textwidth", FormatInvariant(Geometry.TextWidth));

  // 12. Resources: prepared once, taken over by a second pass.
  if (Assets) {
    // Without the first pass's article there is nothing to compare the new one with, so its
    // resources cannot be reused.
    if (!FirstPass) throw EConvertError("Изменился набор ресурсов во время конвертации.");
    ReuseResources(*FirstPass, *Article, &Log);
  } else {
    // Must precede Assets->Prepare: ReuseResources compares this saved value with the src that a
    // second pass reads.
    if (Compose)
      for (TXmlNode Img : SelectNodes(Root, "//img")) SetAttr(Img, "ovrantOriginalSrc", GetAttr(Img, "src"));
    const std::string Dir = ExtractFilePath(Target);
    // The object goes straight into the caller's pointer, so it survives an exception later in
    // this pass and the second pass finds it.
    Assets = std::make_unique<TOvrantAssets>(Settings.TexFile, Dir + Settings.EquationsDirName,
                                             Dir + Settings.ImagesDirName, Settings.EquationFormat, &Math, &Log);
    // The renderings live in the TikZ object's work folder, so it lasts
    // until the resource stage has copied them, on every path.
    std::unique_ptr<TOvrantTikz> Tikz;
    if (Settings.RenderTikz) {
      Tikz = std::make_unique<TOvrantTikz>(Settings.TexFile, &Log);
      Tikz->Prepare(Root);
    }
    // Gets a null pointer when TikZ rendering is off.
    Assets->Prepare(Root, Tikz.get());
    Tikz.reset();
    if (Compose) {
      // The move empties Read, so Article and Root are pointed at the kept document at once; the
      // old Root must not be used after this.
      FirstPass = std::make_unique<TXmlDocument>(std::move(Read));
      Article = FirstPass.get();
      Root = Article->DocumentElement();
      // A request for a partial result ends the recomposition pass here, after the article is
      // kept, so the plain pass that follows can take over the finished resources.
      if (IsPartialRequested(&Log)) throw ELayoutUnavailable("Остановка до перекомпоновки");
    }
  }

  // 13-14. Styles and the ids in use.
  TStyleResolver Resolver(StylesDoc, Settings.StyleProfile, &Log);
  TStrings Ids;
  CheckCancel(&Log);
  // Ids already used in the package are gathered before anything new is written. The swatches, the
  // link writer and the story writer share this one list, so a step sees the ids registered before
  // it.
  Package.CollectIds(Ids, &Log);

  // 15. Colour swatches, only into the one Graphic part a template normally has.
  {
    TStrings GraphicParts;
    Package.Parts("Graphic", GraphicParts);
    if (GraphicParts.Count() == 1 && GraphicParts[0] == kIdmlGraphicMember) {
      TXmlDocument GraphicDoc = Package.Xml(GraphicParts[0]);
      // The part is saved only when swatches were really added; otherwise it stays as the template
      // had it.
      if (AddColorSwatches(*Article, GraphicDoc, &Ids, &Log)) Package.SaveGraphicPart(GraphicParts[0], std::move(GraphicDoc));
    }
  }

  // 16-18. The story.
  CheckCancel(&Log);
  Log.Add("BEGIN | Запись истории | Занято ID " + std::to_string(Ids.Count()));
  {
    // Links keeps to this block: it works on the article and Ids while the story is written and is
    // gone before the package is saved.
    TIdmlLinkWriter Links(Package.Design().Node(), Article->Node(), Ids, &Log);
    Links.SetLayoutKey(Key);
    WriteStory(StoryDoc, *Article, &Resolver, Settings.TexFile, &Log, &Ids, &Links);

    // 19. Links, and on the recomposition road the page fields.
    Links.Verify();
    if (Compose) {
      PageCount = Links.PageCount();
      // Each element with a pageref must have produced one page field. With 5 such elements and 4
      // fields the pass stops here, and the run falls back to a plain save.
      if (static_cast<int32_t>(SelectNodes(Root, "//*[@pageref]").size()) != PageCount)
        throw ELayoutUnavailable("Часть полей страниц не записана. Повторная сборка без служебных меток.");
      InsertStoryMarker(StoryDoc, Key);
    }
    // 20. The root document holds the hyperlinks: written anew only when there are any.
    Package.SetDesignChanged(Links.Count() > 0);
  }
  // 21-24.
  Log.Add("OK | История | Зарегистрировано ID " + std::to_string(Ids.Count()));
  CheckCancel(&Log);
  Log.Add("BEGIN | Сохранение IDML | " + Target);
  // An existing file may be replaced only if the path the user approved names this same target; an
  // empty approval never does.
  const bool ReplaceExisting = !Settings.ApprovedIdml.empty() && SameFilePath(Settings.ApprovedIdml, Target);
  LogIdmlStatistics(StoryDoc, Geometry.FrameCount, Compose, &Log);

  // 25-27. Save, then the resources outlive the assets object.
  if (Compose) {
    // Where InDesign cannot run (always on this platform) this raises
    // ELayoutUnavailable before anything is saved, and the run saves plainly.
    ComposeAndSave(Package, Target, StoryMember, StoryDoc, StylesDoc, Key, PageCount, ReplaceExisting, &Log, Root);
  } else {
    Package.Save(Target, StoryMember, StoryDoc, StylesDoc, ReplaceExisting, &Log, true);
  }
  // Comes after the save: if saving throws, the assets stay uncommitted and the caller's object
  // still owns the files it made.
  if (Assets) Assets->Commit();
  // Set last, because ConvertLatexToIdml does not repeat a pass once SavedPath is filled.
  SavedPath = GetOutputPath(&Log, Target);
}
