#pragma once
// The MathType SDK library: our own C prototypes of its 22 entry points
// (shared with the stand-in library libmt6.so, which implements them), and the
// process-wide binding that loads the library at run time and resolves them.
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"

// The dimensions record that MTXFormEqn fills for WMF and GIF output: five
// integers in points, in this order. Left/Top/Right/Bottom are the drawing's
// box (top above bottom: Top < Bottom, y growing downwards). Baseline is the
// distance from the bottom edge of the graphic up to the formula's text
// baseline, in points, positive when the baseline lies above the bottom edge.
// The same convention holds for every baseline the graphics record ("%%Baseline:"
// in EPS, the WMF baseline comment, the GIF baseline extension in pixels), so a
// story that sets AnchorYoffset = -baseline puts the formula on the text line.
struct TMTDimensions {
  int32_t Baseline;
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
};
static_assert(sizeof(TMTDimensions) == 20);

// MTXFormEqn argument values the session uses.
inline constexpr int32_t MTXFormSrcMTEF = -3;       // source: MTEF bytes in memory
inline constexpr int32_t MTXFormSrcFmtMTEF = 4;     // source format: MTEF 5
inline constexpr int32_t MTXFormDstFile = -4;       // destination: a file
inline constexpr int32_t MTXFormFmtEPS = 10;
inline constexpr int32_t MTXFormFmtWMF = 6;
inline constexpr int32_t MTXFormFmtGIF = 9;
inline constexpr int32_t MTPrefsKindData = 3;       // MTXFormSetPrefs: preference data

extern "C" {
typedef int32_t (*TMTAPIVersion)(int32_t Api);
typedef int32_t (*TMTAPIConnect)(int32_t Mode, int32_t Timeout);
typedef int32_t (*TMTAPIDisconnect)(void);
typedef int32_t (*TMTEquationOnClipboard)(void);
typedef int32_t (*TMTClearClipboard)(void);
typedef int32_t (*TMTGetLastDimension)(int32_t DimIndex);
typedef int32_t (*TMTOpenFileDialog)(int32_t FileType, const char* Title, const char* Dir, char* File, int32_t FileLen);
typedef int32_t (*TMTGetPrefsFromClipboard)(char* Prefs, int32_t PrefsLen);
typedef int32_t (*TMTGetPrefsFromFile)(const char* PrefFile, char* Prefs, int32_t PrefsLen);
typedef int32_t (*TMTConvertPrefsToUIForm)(const char* InPrefs, char* OutPrefs, int32_t OutLen);
typedef int32_t (*TMTGetPrefsMTDefault)(char* Prefs, int32_t PrefsLen);
typedef int32_t (*TMTSetMTPrefs)(int32_t Mode, const char* Prefs, int32_t Timeout);
typedef int32_t (*TMTGetTranslatorsInfo)(int32_t* Total, int32_t* MaxName, int32_t* MaxDesc, int32_t* MaxFile);
typedef int32_t (*TMTEnumTranslators)(int32_t Index, char* Name, int32_t NameLen, char* Desc, int32_t DescLen,
                                      char* File, int32_t FileLen);
typedef int32_t (*TMTXFormReset)(void);
typedef int32_t (*TMTXFormAddVarSub)(int32_t Options, int32_t FindType, const char* Find, int32_t FindLen,
                                     int32_t ReplaceType, const char* Replace, int32_t ReplaceLen,
                                     int32_t ReplaceStyle);
typedef int32_t (*TMTXFormSetTranslator)(int32_t Options, const char* TransName);
typedef int32_t (*TMTXFormSetPrefs)(int32_t PrefType, const char* Prefs);
typedef int32_t (*TMTXFormEqn)(int32_t Src, int32_t SrcFmt, const char* SrcData, int32_t SrcDataLen, int32_t Dst,
                               int32_t DstFmt, char* DstData, int32_t DstDataLen, const char* DstPath,
                               TMTDimensions* Dims);
typedef int32_t (*TMTXFormGetStatus)(int32_t Index);
typedef int32_t (*TMTPreviewDialog)(void* Parent, const char* Title, const char* Prefs, const char* CloseText,
                                    const char* HelpText, int32_t HelpId, void* HelpCallback);
typedef int32_t (*TMTGetPathToMathType)(char* Path, int32_t PathLen);
}

// The bound entry points, all null while the library is not loaded.
struct TMT6Api {
  TMTAPIVersion MTAPIVersion;
  TMTAPIConnect MTAPIConnect;
  TMTAPIDisconnect MTAPIDisconnect;
  TMTEquationOnClipboard MTEquationOnClipboard;
  TMTClearClipboard MTClearClipboard;
  TMTGetLastDimension MTGetLastDimension;
  TMTOpenFileDialog MTOpenFileDialog;
  TMTGetPrefsFromClipboard MTGetPrefsFromClipboard;
  TMTGetPrefsFromFile MTGetPrefsFromFile;
  TMTConvertPrefsToUIForm MTConvertPrefsToUIForm;
  TMTGetPrefsMTDefault MTGetPrefsMTDefault;
  TMTSetMTPrefs MTSetMTPrefs;
  TMTGetTranslatorsInfo MTGetTranslatorsInfo;
  TMTEnumTranslators MTEnumTranslators;
  TMTXFormReset MTXFormReset;
  TMTXFormAddVarSub MTXFormAddVarSub;
  TMTXFormSetTranslator MTXFormSetTranslator;
  TMTXFormSetPrefs MTXFormSetPrefs;
  TMTXFormEqn MTXFormEqn;
  TMTXFormGetStatus MTXFormGetStatus;
  TMTPreviewDialog MTPreviewDialog;
  TMTGetPathToMathType MTGetPathToMathType;
};

// The library's file name on this platform.
inline constexpr const char* MT6LibraryName = "libmt6.so";
// The environment variable naming a further folder to search (the stand-in
// for the installation folder the registry would give).
inline constexpr const char* MT6FolderVariable = "LUMOVAR_MT6_DIR";

class EMTMissingExport : public Exception {
 public:
  explicit EMTMissingExport(const std::string& ExportName)
      : Exception("Missing MathType export: " + ExportName) {}
  const char* ClassName() const override { return "EMTMissingExport"; }
};

// The process-wide binding (empty while unloaded).
const TMT6Api& MT6();
bool IsMT6ApiLoaded();
// Unloads first, loads the library from a full path, resolves the 22 exports
// and checks the 8 required ones. EOSError "Cannot load %s: %s" or
// EMTMissingExport; after any failure the binding is unloaded again.
void LoadMT6Api(const std::string& Path);
void UnloadMT6Api();
// The loader's text of the last failed load.
const std::string& MT6LastError();
// Result >= 0 unchanged; EMathType for a negative one.
int32_t CheckMTResult(int32_t Result);
// Searches, checks and loads the library (logging each candidate); raises
// EMTLatexRenderError "MATHTYPE_DLL" when no candidate loads.
void FindMT6Library(TStrings* Log);
// The ELF machine of a loadable shared library of this process's class and
// byte order, else 0 (the check that stands where a PE check would).
uint16_t CheckELFImage(const std::string& Path);
// The ELF machine of the running executable.
uint16_t ProcessELFMachine();
