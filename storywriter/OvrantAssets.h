#pragma once
// The resource stage of the LaTeX -> IDML pass: every equation of the article
// document becomes an equation file ("Eqn00001.eps" ...) rendered by the math
// engine, every picture a copy in the images folder. Elements that get a file
// carry its path in src; the others keep their LaTeX (an equation without
// src, a graphic with graphicerror). Everything this stage creates is removed
// again when the object goes, unless Commit was called after the output was
// saved.
//
// The file-name routines it shares with the conversion run are in
// foundation/OvrantFileNames.h.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"

class TStrings;
class TOvrantMath;

// ---- the stage ------------------------------------------------------------------

// What the stage needs of the math engine: one formula rendered into a new
// file, with its size in points, the file's bytes on disk (the stage syncs
// only the folder). Tests put scripted answers behind it.
class TEquationRenderer {
 public:
  virtual ~TEquationRenderer() = default;
  virtual bool Render(const std::string& Latex, const std::string& DestFile, double& WidthPt, double& HeightPt,
                      double& BaselinePt) = 0;
};

// The math, img and diagram elements of Article's whole document, in document
// order: the elements the stage serves, and those a second pass takes over.
std::vector<TXmlNode> ResourceElements(TXmlNode Article);

// Equation sizes and baselines beyond this are not believed.
inline constexpr double kMaxEquationPoints = 15552;
inline constexpr int32_t kMaxEquationSerial = 99999;
// Characters of a formula quoted in the line of an equation left as text.
inline constexpr size_t kFormulaExcerptUnits = 180;
// Bytes of one picture copy (1 GiB), and of all copies of a run (8 GiB): far
// above any real picture and any real document's pictures together.
inline constexpr uint64_t kMaxImageCopyBytes = 1ull << 30;
inline constexpr uint64_t kMaxImageCopiesBytes = 8ull << 30;

class TOvrantTikz;

class TOvrantAssets {
 public:
  // Project: the main LaTeX file (relative pictures are taken from its
  // folder); Equations, Images: the two resource folders, created when
  // missing; Ext: the equation format ("EPS", "WMF", "GIF"). A constructor
  // that raises leaves no folder it created.
  TOvrantAssets(const std::string& Project, const std::string& Equations, const std::string& Images,
                const std::string& Ext, TOvrantMath* MathEngine, TStrings* Log);
  TOvrantAssets(const std::string& Project, const std::string& Equations, const std::string& Images,
                const std::string& Ext, TEquationRenderer* Renderer, TStrings* Log);
  // Rolls back unless committed; never raises.
  ~TOvrantAssets();
  TOvrantAssets(const TOvrantAssets&) = delete;
  TOvrantAssets& operator=(const TOvrantAssets&) = delete;

  // Gives every math, img and diagram element of Article's document its file
  // or its error, in document order. Renderings, when given, is the TikZ
  // stage whose PDFs the diagrams name: each one's work folder goes as soon
  // as the PDF is copied. Raises EInOutError at once, before anything is
  // rendered, when the equations would need more than Eqn99999.
  void Prepare(TXmlNode Article, TOvrantTikz* Renderings = nullptr);
  // The files and folders made so far outlive the object.
  void Commit();

  int32_t EquationCount() const { return FEquationCount; }
  int32_t Unrendered() const { return FUnrendered; }
  int32_t ImageCount() const { return FImageCount; }
  int32_t Failures() const { return FFailures; }
  int32_t DistinctImages() const { return static_cast<int32_t>(FCopies.size()); }
  bool Complete() const { return FRollback.Complete; }
  // Every file this object created, by full path, in creation order.
  const std::vector<std::string>& Created() const { return FRollback.Created; }
  const std::string& EquationsFolder() const { return FEquations; }
  const std::string& ImagesFolder() const { return FImages; }
  uint64_t CopiedBytes() const { return FCopiedBytes; }

  // Limits of the picture copies; tests lower them.
  uint64_t MaxCopyBytes = kMaxImageCopyBytes;
  uint64_t MaxCopiesBytes = kMaxImageCopiesBytes;

 private:
  // Everything created, undone by its destructor unless Complete: the first
  // member, so that it also undoes a constructor that raised half-way.
  struct TRollback {
    TStrings* Log = nullptr;
    std::vector<std::string> Created;
    // Parallel to Created: the file's name, and whether it is in the images folder.
    std::vector<std::pair<bool, std::string>> CreatedNames;
    std::string Equations, Images;
    // The folders as opened (never through a link), and the folders holding
    // them: every file and removal goes through these descriptors.
    platform::FolderHandle EquationsDir, ImagesDir, EquationsParent, ImagesParent;
    bool NewEquations = false, NewImages = false, Complete = false;
    TRollback() = default;
    TRollback(const TRollback&) = delete;
    TRollback& operator=(const TRollback&) = delete;
    ~TRollback();
  };

  void Init(const std::string& Project, const std::string& Equations, const std::string& Images,
            const std::string& Ext);
  void OpenFolder(const std::string& Folder, platform::FolderHandle& Parent, platform::FolderHandle& Dir,
                  bool& IsNew);
  void PrepareEquation(TXmlNode Node);
  void PrepareGraphic(TXmlNode Node);
  void ReportGraphicError(TXmlNode Node, const std::string& Reason, const std::string& Detail);
  // The copy's path; empty with Refusal empty when the file vanished, empty
  // with Refusal set when a bound refused it, Source itself (nothing copied)
  // when Probe finds no picture of its extension there.
  std::string CopyImage(const std::string& Source, bool Probe, std::string& Refusal);
  void CheckEquationNames(size_t Equations);
  // TempName and the answer's name lie in the equation or the images folder.
  std::string MoveToFreeName(const std::string& TempName, const std::string& Wanted, bool Equation);
  void SyncMovedFolders();
  void AddLog(const std::string& Line);

  TRollback FRollback;
  TStrings* FLog = nullptr;
  std::unique_ptr<TEquationRenderer> FOwnRenderer;
  TEquationRenderer* FRenderer = nullptr;
  // Copies by the identity (device, inode) of their source, so that one file
  // reached by many spellings is copied once.
  std::map<std::pair<uint64_t, uint64_t>, std::string> FCopies;
  std::string FSource;
  std::string FEquations;
  std::string FImages;
  std::string FExt;
  int32_t FSerial = 0;
  int32_t FEquationCount = 0;
  int32_t FUnrendered = 0;
  int32_t FImageCount = 0;
  int32_t FFailures = 0;
  uint64_t FCopiedBytes = 0;
  TOvrantTikz* FRenderings = nullptr;
  // Moves into the folder whose record is not yet on disk.
  bool FEquationsMoved = false, FImagesMoved = false;
};
