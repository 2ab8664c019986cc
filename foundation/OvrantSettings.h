#pragma once
// The settings record: every user setting, stored in an INI file beside the
// executable and always replaced atomically, never edited in place.
#include <cstdint>
#include <string>

struct TOvrantSettings {
  std::string TexFile;
  std::string TemplateFile;
  std::string IdmlOutputDir;
  std::string IdmlName;
  std::string EquationsDirName;
  std::string ImagesDirName;
  std::string EquationFormat;
  std::string EqpFile;
  std::string IdmlFile;
  std::string TexOutputDir;
  std::string TargetStory;
  std::string StyleProfile;
  std::string ReferencePdf;
  std::string ResultPdf;
  std::string Language;
  std::string ApprovedIdml;  // set by the window for one run, never stored
  bool SourceLayout = true;
  bool ComposeInDesign = false;
  bool RenderTikz = false;
  bool ExactMathOnly = false;
  int32_t ClientWidth96 = 0;
  int32_t ClientHeight96 = 0;

  // Every field at its default; StyleProfile from DefaultStyleProfile of the
  // executable's folder.
  void Defaults();
  // Defaults, then the stored values when FileName exists. A file that
  // exists but cannot be read or decoded raises the INI reader's error.
  void Load(const std::string& FileName);
  // Writes every stored field to FileName + "." + GUID + ".tmp" and moves it
  // over FileName; the temporary file never outlives the call, and a failed
  // save leaves the old file as it was.
  void Save(const std::string& FileName) const;
};

// The executable's path with the extension ".ini".
std::string GetSettingsFileName();
// "ru" when Text, trimmed of blanks, is "ru" in any case; else "en".
std::string NormalizeLanguage(const std::string& Text);
// "styles.ini" in ExeFolder when it exists; else the one two folders up when
// that folder also holds the development project file (the CMakeLists.txt of
// project Lumovar); else empty.
std::string DefaultStyleProfile(const std::string& ExeFolder);
