#pragma once
// The conversion run's own routines: the template stories (which story of the
// template a pass writes into, and the listing for the story menu), the input
// checks, the two pipelines and the LaTeX -> IDML pass.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OvrantSettings.h"
#include "foundation/OvrantXml.h"

class TStrings;
class TOvrantLog;
class TOvrantMath;
class TOvrantAssets;
class TIdmlPackage;

// ---- template stories -------------------------------------------------------------

// One entry of the story menu.
struct TTemplateStory {
  std::string Id;        // the story's Self
  std::string Member;    // its part name in the package
  std::string Preview;   // the beginning of its text, or a marker text
  int32_t FrameCount = 0;
  bool Eligible = false;  // the story writer accepts it as a placeholder
};

// The measured frames of one story.
struct TStoryGeometry {
  std::string StoryId;
  int32_t FrameCount = 0;
  int32_t VisibleCount = 0;
  double ColumnWidth = 0;  // the narrowest positive column width, points
  double TextWidth = 0;    // the column width of a single one-column frame
};

inline constexpr const char* kEmptyStoryMarker = "(пустой поток)";
inline constexpr const char* kComplexStoryMarker = "(сложное содержимое, замена отключена)";
inline constexpr const char* kHiddenFramesMarker = "(все фреймы скрыты) ";
inline constexpr size_t kStoryPreviewUnits = 60;

// Visible="0" or "false" in any letter case.
bool IsMarkedHidden(TXmlNode Element);
// False when the frame or an element above it is hidden or on a hidden layer.
bool IsFrameShown(TXmlNode Frame, const std::vector<std::string>& HiddenLayers);
// List mode (List given): every story placed on a spread. Choose mode (List
// null): the story named by Target (its Self or part name; empty: the only
// placed story), with its geometry and part name, or EConvertError.
void ReadTemplateStories(TIdmlPackage& Package, const std::string& Target, TStoryGeometry& Geometry, TStrings* Log,
                         std::vector<TTemplateStory>* List, std::string& StoryMember);
// The window's listing of a template, with its own log.
void ListTemplateStories(const std::string& IdmlPath, std::vector<TTemplateStory>& List);
// The same into a given log (tests, tools).
void ListTemplateStories(const std::string& IdmlPath, std::vector<TTemplateStory>& List, TStrings* Log);

// ---- input checks -------------------------------------------------------------------

// The trimmed, expanded path of an existing file with extension Ext.
std::string RequireInputFile(const std::string& Path, const std::string& Ext);
// The trimmed, expanded folder with a trailing delimiter.
std::string RequireOutputFolder(const std::string& Dir);
// Whether two names are different files.
bool FilesDiffer(const std::string& A, const std::string& B);
// What temporary names add to the name of the file they stand for: ".", a
// GUID and ".tmp" (ours), ".XXXXXX" (libzip's, while it writes a package).
inline constexpr size_t kTempNameExtraBytes = 1 + 38 + 4;
inline constexpr size_t kZipTempExtraBytes = 7;
// Refuses an output that could be written only to fail at its move: FileName
// with TempExtraBytes more past the name limit of Folder's file system, or
// Folder + FileName with them past the path limit (EArgumentException).
// The name's refusal quotes the limit of what the user types: FileName
// without its last UntypedBytes (an extension the program adds).
void RequireNameFits(const std::string& Folder, const std::string& FileName, size_t TempExtraBytes,
                     size_t UntypedBytes = 0);

// ---- pipelines ------------------------------------------------------------------------

void ConvertLatexToIdml(TOvrantSettings Settings, TOvrantLog& Log, TOvrantMath& Math, const std::string& Target,
                        std::string& SavedPath);
void ConvertIdmlToLatex(const TOvrantSettings& Settings, TOvrantLog& Log, TOvrantMath& Math,
                        const std::string& Target, std::string& SavedPath);

// One LaTeX -> IDML pass. Assets is made by the first pass and kept by the
// caller, and so is FirstPass (the first pass's article, kept with
// recomposition on), so that a second pass reuses their resources.
void BuildIdml(const TOvrantSettings& Settings, TOvrantLog& Log, TOvrantMath& Math, const std::string& Target,
               std::string& SavedPath, std::unique_ptr<TOvrantAssets>& Assets,
               std::unique_ptr<TXmlDocument>& FirstPass);
// Takes over the first pass's resource attributes; EConvertError when the
// project's math, pictures or diagrams changed in between.
void ReuseResources(const TXmlDocument& FirstPass, TXmlDocument& Article, TStrings* Log);
// The summary lines before the save.
void LogIdmlStatistics(const TXmlDocument& StoryDoc, int32_t TemplateFrames, bool Compose, TStrings* Log);
