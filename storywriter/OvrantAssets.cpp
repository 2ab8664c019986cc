#include "storywriter/OvrantAssets.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlGraphicProbe.h"
#include "platform/FileOps.h"
#include "storywriter/OvrantTikz.h"

namespace fs = std::filesystem;
using lumovar::text::FormatInvariant;

namespace {

bool IsRegularFile(const std::string& Path) {
  std::error_code Ec;
  return fs::is_regular_file(Path, Ec);
}

std::string FileNameOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Line breaks as CR LF, so that texts of either convention compare equal.
std::string NormalizeLineBreaks(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 16);
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C == '\r') {
      Out += "\r\n";
      if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else if (C == '\n') {
      Out += "\r\n";
    } else {
      Out += C;
    }
  }
  return Out;
}

std::string SerialText(int32_t Serial) {
  std::string Digits = std::to_string(Serial);
  return std::string(Digits.size() < 5 ? 5 - Digits.size() : 0, '0') + Digits;
}

class TMathRenderer : public TEquationRenderer {
 public:
  explicit TMathRenderer(TOvrantMath& Math) : FMath(Math) {}
  bool Render(const std::string& Latex, const std::string& DestFile, double& WidthPt, double& HeightPt,
              double& BaselinePt) override {
    return FMath.Render(Latex, DestFile, WidthPt, HeightPt, BaselinePt);
  }

 private:
  TOvrantMath& FMath;
};

// A temporary file inside a resource folder, removed there when the guard
// goes unless released.
class TFolderTemp {
 public:
  TFolderTemp(const platform::FolderHandle& Folder, std::string Name) : FFolder(Folder), FName(std::move(Name)) {}
  ~TFolderTemp() {
    if (!FName.empty()) FFolder.RemoveFile(FName);
  }
  TFolderTemp(const TFolderTemp&) = delete;
  TFolderTemp& operator=(const TFolderTemp&) = delete;
  void Release() { FName.clear(); }

 private:
  const platform::FolderHandle& FFolder;
  std::string FName;
};

std::string LowerAscii(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

// Whether the file holds a picture of the kind its extension names, by its
// content, as the story writer will read it: raster headers through the
// image probe, PDF and EPS by their signatures. Reason says why not.
bool IsPictureFile(const std::string& Path, std::string& Reason) {
  const std::string Ext = LowerAscii(ExtractFileExt(Path));
  if (Ext == ".pdf" || Ext == ".eps") {
    std::vector<uint8_t> Head;
    if (platform::ReadRegularFileHead(Path, 1024, Head) != 0) {
      Reason = "Image is missing or unreadable";
      return false;
    }
    const std::string_view Text(reinterpret_cast<const char*>(Head.data()), Head.size());
    static constexpr std::string_view kDosEps("\xC5\xD0\xD3\xC6", 4);
    // A PDF's header may follow other bytes within its first kilobyte.
    const bool Ok = Ext == ".pdf" ? Text.find("%PDF-") != std::string_view::npos
                                  : Text.starts_with("%!PS") || Text.starts_with(kDosEps);
    if (!Ok) Reason = Ext == ".pdf" ? "Cannot determine PDF page geometry" : "EPS bounding box not found";
    return Ok;
  }
  TRaster Raster;
  return ProbeImage(Path, Raster, Reason);
}

bool PlausibleSize(double V) { return std::isfinite(V) && V >= 1e-6 && V <= kMaxEquationPoints; }

}  // namespace


// ---- the stage ------------------------------------------------------------------

std::vector<TXmlNode> ResourceElements(TXmlNode Article) { return SelectElements(Article, {"math", "img", "diagram"}); }

TOvrantAssets::TRollback::~TRollback() {
  if (Complete) return;
  for (size_t I = Created.size(); I-- > 0;) {
    const auto& [InImages, Name] = CreatedNames[I];
    bool Removed = (InImages ? ImagesDir : EquationsDir).RemoveFile(Name) == 0;
    try {
      if (Log)
        Log->Add((Removed ? "ROLLBACK | Удалён новый ресурс | " : "WARN | Не удалось удалить новый ресурс | ") +
                 Created[I]);
    } catch (...) {
      // A log that fails now must not stop the remaining removals.
    }
  }
  // Only empty folders that this object made go; one that holds anything
  // else stays (the removal itself refuses it).
  auto RemoveEmpty = [](platform::FolderHandle& Parent, platform::FolderHandle& Dir, const std::string& Folder) {
    Dir.Close();
    Parent.RemoveEmptyFolder(FileNameOf(ExcludeTrailingPathDelimiter(Folder)));
  };
  if (NewImages) RemoveEmpty(ImagesParent, ImagesDir, Images);
  if (NewEquations) RemoveEmpty(EquationsParent, EquationsDir, Equations);
}

TOvrantAssets::TOvrantAssets(const std::string& Project, const std::string& Equations, const std::string& Images,
                             const std::string& Ext, TOvrantMath* MathEngine, TStrings* Log)
    : FLog(Log) {
  if (!MathEngine) throw EArgumentNilException("MathEngine");
  FOwnRenderer = std::make_unique<TMathRenderer>(*MathEngine);
  FRenderer = FOwnRenderer.get();
  Init(Project, Equations, Images, Ext);
}

TOvrantAssets::TOvrantAssets(const std::string& Project, const std::string& Equations, const std::string& Images,
                             const std::string& Ext, TEquationRenderer* Renderer, TStrings* Log)
    : FLog(Log), FRenderer(Renderer) {
  if (!Renderer) throw EArgumentNilException("Renderer");
  Init(Project, Equations, Images, Ext);
}

TOvrantAssets::~TOvrantAssets() = default;

void TOvrantAssets::Init(const std::string& Project, const std::string& Equations, const std::string& Images,
                         const std::string& Ext) {
  FRollback.Log = FLog;
  FSource = ExtractFilePath(ExpandFileName(Project));
  FEquations = IncludeTrailingPathDelimiter(ExpandFileName(Equations));
  FImages = IncludeTrailingPathDelimiter(ExpandFileName(Images));
  std::string Lower;
  for (char C : Ext) Lower += (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
  FExt = "." + Lower;
  CheckCancel(FLog);
  // Checked before anything is made, so that a refusal leaves nothing behind.
  if (SameFileNameText(FEquations, FImages))
    throw EArgumentException("Задайте разные папки для формул и изображений.");
  FRollback.Equations = FEquations;
  FRollback.Images = FImages;
  OpenFolder(FEquations, FRollback.EquationsParent, FRollback.EquationsDir, FRollback.NewEquations);
  OpenFolder(FImages, FRollback.ImagesParent, FRollback.ImagesDir, FRollback.NewImages);
}

void TOvrantAssets::OpenFolder(const std::string& Folder, platform::FolderHandle& Parent, platform::FolderHandle& Dir,
                               bool& IsNew) {
  // The folder the user chose holds the resource folder; that one must be
  // a real folder of its own there, never a link a project may have brought
  // along (Images -> ~/.config/autostart), so that no file of this stage
  // lands outside the output folder.
  const std::string Path = ExcludeTrailingPathDelimiter(Folder);
  const std::string ParentPath = ExcludeTrailingPathDelimiter(ExtractFilePath(Path));
  const std::string Name = FileNameOf(Path);
  bool ParentExisted = DirectoryExists(ParentPath);
  if (!ParentExisted) EnsureFolder(IncludeTrailingPathDelimiter(ParentPath), FLog);
  if (Parent.Open(ParentPath) != 0) throw EInOutError("Не удалось создать папку: " + Folder);
  bool Created = false;
  if (int Error = Dir.OpenChild(Parent, Name, true, Created)) {
    if (Error == ELOOP) throw EInOutError("Папка ресурсов не может быть ссылкой: " + Folder);
    throw EInOutError("Не удалось создать папку: " + Folder);
  }
  // mkdir's own answer says whether the folder is ours: only then may a
  // rollback remove it (not when its parents had to be made as well).
  IsNew = Created && ParentExisted;
  AddLog((Created ? "OK | Создана папка | " : "OK | Папка найдена | ") + Folder);
}

void TOvrantAssets::AddLog(const std::string& Line) {
  if (FLog) FLog->Add(Line);
}

void TOvrantAssets::Commit() { FRollback.Complete = true; }

void TOvrantAssets::CheckEquationNames(size_t Equations) {
  if (Equations == 0) return;
  // The serials run up from the last one used, past names already taken:
  // counted first, so that a run that cannot name all its equations fails
  // before rendering any.
  size_t Taken = 0;
  std::error_code Ec;
  for (fs::directory_iterator It(FEquations, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (Name.size() != 8 + FExt.size() || Name.compare(0, 3, "Eqn") != 0 || Name.compare(8, FExt.size(), FExt) != 0)
      continue;
    int32_t Serial = 0;
    auto [End8, Err] = std::from_chars(Name.data() + 3, Name.data() + 8, Serial);
    if (Err == std::errc() && End8 == Name.data() + 8 && Serial > FSerial) ++Taken;
  }
  if (Equations + Taken > static_cast<size_t>(kMaxEquationSerial - FSerial))
    throw EInOutError("Исчерпаны имена Eqn00001–Eqn99999 в " + FEquations);
}

void TOvrantAssets::Prepare(TXmlNode Article, TOvrantTikz* Renderings) {
  FRenderings = Renderings;
  int32_t Kept = 0;
  const std::vector<TXmlNode> Nodes = ResourceElements(Article);
  CheckEquationNames(static_cast<size_t>(
      std::count_if(Nodes.begin(), Nodes.end(), [](TXmlNode N) { return GetLocalName(N) == "math"; })));
  for (TXmlNode Node : Nodes) {
    CheckCancel(FLog);
    std::string Name = GetLocalName(Node);
    if (Name == "math") {
      if (IsPartialRequested(FLog)) {
        SetAttr(Node, "src", "");
        ++Kept;
      } else {
        PrepareEquation(Node);
      }
    } else {
      PrepareGraphic(Node);
    }
  }
  SyncMovedFolders();
  if (Kept > 0) AddLog("INFO | Остановка с сохранением | Формул оставлено кодом LaTeX " + std::to_string(Kept));
  AddLog("INFO | Подготовка | Формул " + std::to_string(FEquationCount) + ", размещений изображений " +
         std::to_string(FImageCount) + ", разных изображений " + std::to_string(FCopies.size()) + ", отказов " +
         std::to_string(FFailures));
  if (FEquationCount > 0 && FEquationCount == FUnrendered)
    AddLog("ERROR | MathType | Не создана ни одна из " + std::to_string(FEquationCount) +
           " формул. В IDML сохранён исходный текст. Проверьте первую ошибку MathType, доступность SDK и параметры "
           "конвертации.");
  else if (FUnrendered > 0)
    AddLog("WARN | MathType | В " + std::to_string(FUnrendered) + " случаях из " + std::to_string(FEquationCount) +
           " вместо графики оставлен исходный текст формулы.");
  AddLog("INFO | MathType | Подготовлено файлов " + std::to_string(FEquationCount - FUnrendered) +
         ", оставлено текстом " + std::to_string(FUnrendered + Kept) + ", всего формул " +
         std::to_string(FEquationCount + Kept));
}

void TOvrantAssets::PrepareEquation(TXmlNode Node) {
  // The lines of one formula reach the log file together (the engine writes
  // them out before each wait for the worker).
  TOvrantLogLines Together(FLog);
  std::string Text = GetNodeText(Node);
  std::string Formula = GetAttr(Node, "code");
  if (Formula.empty()) Formula = Text;
  const int32_t N = ++FEquationCount;
  const std::string Tag = "MathType " + std::to_string(N);
  AddLog("BEGIN | " + Tag + " | " + FExt + " | " + std::to_string(Utf16Length(Text)) + " символов");
  const std::string TempName = FileNameOf(MakeTempName(FEquations + "render") + FExt);
  TFolderTemp Temp(FRollback.EquationsDir, TempName);
  double W = 0, H = 0, B = 0;
  platform::FileIdentity Rendered;
  if (FRenderer->Render(Formula, FEquations + TempName, W, H, B) &&
      FRollback.EquationsDir.EntryIdentity(TempName, Rendered) == 0) {
    if (!PlausibleSize(W) || !PlausibleSize(H)) {
      W = 20;
      H = 12;
      AddLog("WARN | " + Tag + " | INVALID_DIMENSIONS | Используется рамка 20 x 12 pt");
    }
    if (!std::isfinite(B) || std::fabs(B) > kMaxEquationPoints) {
      B = 0;
      AddLog("WARN | " + Tag + " | INVALID_BASELINE | Используется 0 pt");
    }
    CheckCancel(FLog);
    std::string Path = MoveToFreeName(TempName, std::string(), true);
    Temp.Release();
    SetAttr(Node, "src", Path);
    SetAttr(Node, "widthpt", FormatInvariant(W));
    SetAttr(Node, "heightpt", FormatInvariant(H));
    SetAttr(Node, "baselinept", FormatInvariant(B));
    AddLog("OK | " + Tag + " | " + Path + " | " + FormatInvariant(W) + " x " + FormatInvariant(H) + " pt | baseline " +
           FormatInvariant(B) + " pt");
    return;
  }
  ++FFailures;
  ++FUnrendered;
  AddLog("WARN | " + Tag + " | " + GetAttr(Node, "sourcefile") +
         " | Нет готового файла MathType. Формула целиком сохранена как текст | " +
         CutUtf16Units(Text, kFormulaExcerptUnits));
}

void TOvrantAssets::SyncMovedFolders() {
  // Until now a crash could lose the new names, but nothing refers to them
  // yet: the package that places them is saved after this.
  struct TMoved {
    bool& Moved;
    const platform::FolderHandle& Dir;
    const std::string& Path;
  };
  for (const TMoved& Folder : {TMoved{FEquationsMoved, FRollback.EquationsDir, FEquations},
                               TMoved{FImagesMoved, FRollback.ImagesDir, FImages}}) {
    if (!Folder.Moved) continue;
    Folder.Moved = false;
    if (int Error = Folder.Dir.Sync())
      AddLog("WARN | Folder not synced after the moves into \"" + ValidUtf8(Folder.Path) + "\" | " +
             ValidUtf8(EOSError::FromCode(Error).Message()));
  }
}

void TOvrantAssets::ReportGraphicError(TXmlNode Node, const std::string& Reason, const std::string& Detail) {
  ++FFailures;
  std::string Source = GetAttr(Node, "source");
  if (Source.empty()) Source = FileNameOf(GetAttr(Node, "src"));
  std::string Message = Reason;
  if (!Source.empty()) Message += " «" + Source + "»";
  std::string SourceFile = GetAttr(Node, "sourcefile");
  if (SourceFile.empty()) SourceFile = FSource;
  SetAttr(Node, "graphicerror", Message);
  SetAttr(Node, "src", "");
  AddLog("ERROR | Графика | " + Message + " | " + SourceFile + " | " + Detail + " | Исходная команда LaTeX сохранена");
}

void TOvrantAssets::PrepareGraphic(TXmlNode Node) {
  const bool Diagram = GetLocalName(Node) == "diagram";
  if (Diagram && GetAttr(Node, "graphicpartial") == "1") return;
  std::string Src = GetAttr(Node, "src");
  std::string Path;
  if (!Src.empty()) Path = ExpandFileName(fs::path(Src).is_absolute() ? Src : FSource + Src);
  // Only a regular file is a picture: a FIFO, a device or a folder under the
  // name counts as missing.
  if (Path.empty() || !IsRegularFile(Path)) {
    if (Diagram)
      ReportGraphicError(Node, "Нет готового рисунка TikZ", Path.empty() ? GetAttr(Node, "source") : Path);
    else if (!Src.empty())
      ReportGraphicError(Node, "Не найден рисунок", Path);
    else
      ReportGraphicError(Node, "Не удалось определить путь к рисунку", GetAttr(Node, "source"));
    return;
  }
  // The rendering's work folder goes once it is copied or refused.
  struct TRelease {
    TOvrantTikz* Renderings;
    const std::string& Pdf;
    ~TRelease() {
      if (Renderings) Renderings->ReleaseRendering(Pdf);
    }
  } Release{Diagram ? FRenderings : nullptr, Path};
  if (Diagram) {
    // Only a rendering of exactly this code is placed: the TikZ stage writes
    // the code it rendered beside the PDF.
    std::string Twin = Path.substr(0, Path.size() - fs::path(Path).extension().string().size()) + ".tex";
    if (!IsRegularFile(Twin)) {
      ReportGraphicError(Node, "Не найден исходник для проверки рисунка TikZ", Twin);
      return;
    }
    std::string Code;
    try {
      Code = ReadTextFile(Twin);
    } catch (const Exception& E) {
      ReportGraphicError(Node, "Не читается исходник рисунка TikZ", Twin + " | " + E.Message());
      return;
    }
    if (NormalizeLineBreaks(Code) != NormalizeLineBreaks(GetAttr(Node, "raw"))) {
      ReportGraphicError(Node, "Не совпал исходник рисунка TikZ", Twin);
      return;
    }
  }
  std::string Target, Refusal;
  try {
    Target = CopyImage(Path, !Diagram, Refusal);
  } catch (const EArgumentException& E) {
    // A picture whose file name cannot travel (aux.png, "fig:1.png") fails
    // alone; the rest of the document goes on.
    ReportGraphicError(Node, E.Message(), Path);
    return;
  }
  if (Target.empty()) {
    ReportGraphicError(Node, Refusal.empty() ? "Рисунок исчез при копировании" : Refusal, Path);
    return;
  }
  if (Target == Path && !Refusal.empty()) {
    // No picture of its kind: nothing is copied, and the story writer keeps
    // the LaTeX with the probe's reason, as for any picture it cannot read.
    SetAttr(Node, "src", Path);
    return;
  }
  SetAttr(Node, "src", Target);
  ++FImageCount;
  AddLog("OK | Размещение " + std::to_string(FImageCount) + " | " + Target);
}

std::string TOvrantAssets::CopyImage(const std::string& Source, bool Probe, std::string& Refusal) {
  Refusal.clear();
  platform::FileIdentity Identity;
  if (int Error = platform::RegularFileIdentity(Source, Identity)) {
    if ((Error == ENOENT || Error == EINVAL || Error == EISDIR) && DirectoryExists(FImages)) return std::string();
    throw EOSError::FromCode(Error, Source);
  }
  const std::pair<uint64_t, uint64_t> Key(Identity.Device, Identity.Inode);
  if (auto It = FCopies.find(Key); It != FCopies.end()) return It->second;
  std::string Name = CheckPlainName(FileNameOf(Source));
  std::string Wanted = FImages + Name;
  std::string Target;
  platform::FileIdentity InPlace;
  if (FRollback.ImagesDir.EntryIdentity(Name, InPlace) == 0 && InPlace.Device == Identity.Device &&
      InPlace.Inode == Identity.Inode) {
    // Already in the images folder under its own name: used in place.
    Target = Wanted;
  } else {
    // Only pictures are copied: a private file named by the document
    // (/etc/passwd, ~/.ssh/...) never reaches the output.
    if (Probe && !IsPictureFile(Source, Refusal)) return Source;
    const uint64_t Left = MaxCopiesBytes > FCopiedBytes ? MaxCopiesBytes - FCopiedBytes : 0;
    const std::string TooLarge = "Рисунок больше предела копии " + std::to_string(MaxCopyBytes) + " байт";
    if (Identity.Size > MaxCopyBytes) {
      Refusal = TooLarge;
      return std::string();
    }
    if (Identity.Size > Left) {
      Refusal = "Превышен общий предел копий рисунков " + std::to_string(MaxCopiesBytes) + " байт";
      return std::string();
    }
    const std::string TempName = FileNameOf(MakeTempName(FImages + "copy"));
    TFolderTemp Temp(FRollback.ImagesDir, TempName);
    if (int Error = FRollback.ImagesDir.CopyInto(Source, TempName, std::min(MaxCopyBytes, Left), &Identity)) {
      if (Error == EFBIG) {
        Refusal = TooLarge;
        return std::string();
      }
      // The picture vanished or changed (or stopped being a regular file)
      // since it was looked at; with the images folder still there, that is
      // this picture's failure, not the run's.
      if ((Error == ENOENT || Error == EINVAL || Error == EISDIR || Error == ESTALE) && DirectoryExists(FImages))
        return std::string();
      throw EOSError::FromCode(Error, Source);
    }
    CheckCancel(FLog);
    Target = MoveToFreeName(TempName, Wanted, false);
    Temp.Release();
    FCopiedBytes += Identity.Size;
  }
  FCopies[Key] = Target;
  AddLog("OK | Ресурс | " + Source + " -> " + Target);
  return Target;
}

std::string TOvrantAssets::MoveToFreeName(const std::string& TempName, const std::string& Wanted, bool Equation) {
  const platform::FolderHandle& Folder = Equation ? FRollback.EquationsDir : FRollback.ImagesDir;
  const std::string& FolderPath = Equation ? FEquations : FImages;
  const std::string WantedName = FileNameOf(Wanted);
  for (int32_t I = 1;; ++I) {
    CheckCancel(FLog);
    std::string Candidate;
    if (Equation) {
      if (FSerial >= kMaxEquationSerial)
        throw EInOutError("Исчерпаны имена Eqn00001–Eqn99999 в " + FEquations);
      ++FSerial;
      Candidate = "Eqn" + SerialText(FSerial) + FExt;
    } else {
      if (I == INT32_MAX) throw EInOutError("Не удалось подобрать свободное имя: " + Wanted);
      Candidate = NumberedFileName(WantedName, I);
    }
    if (Folder.HasEntry(Candidate)) continue;
    // The file was synced by whoever wrote it; its folder is synced once,
    // after the stage's last move (SyncMovedFolders).
    int Error = Folder.MoveNoReplace(TempName, Candidate, platform::MoveSyncs::None);
    if (Error == 0) {
      FRollback.Created.push_back(FolderPath + Candidate);
      FRollback.CreatedNames.emplace_back(!Equation, Candidate);
      (Equation ? FEquationsMoved : FImagesMoved) = true;
      return FolderPath + Candidate;
    }
    if (Error != EEXIST) throw EOSError::FromCode(Error, FolderPath + Candidate);
  }
}
