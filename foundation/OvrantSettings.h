#pragma once
// The settings record: every user setting, stored in an INI file and always
// replaced atomically, never edited in place; and where that file and the
// shared log live.
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Where the settings file and the shared log live.
struct TFilePlaces {
  std::string SettingsFile;
  std::string LogFile;
};
// What the decision reads of the user's environment.
struct TUserFolders {
  std::string ConfigHome;  // $XDG_CONFIG_HOME
  std::string StateHome;   // $XDG_STATE_HOME
  std::string Home;        // the home folder
};
// Beside the executable when CanWrite grants its folder (a build folder, a
// portable copy): ExePath with ".ini", and "Lumovar.log". Otherwise the
// user's own folders, so that an installed program runs for every account
// and no account reads another's settings: ConfigHome/lumovar/lumovar.ini and
// StateHome/lumovar/Lumovar.log (an empty or relative value means
// Home/.config and Home/.local/state); missing folders are made owner-only.
// Without a home folder either file stays beside the executable.
TFilePlaces DecideFilePlaces(const std::filesystem::path& ExePath,
                             const std::function<bool(const std::filesystem::path&)>& CanWrite,
                             const TUserFolders& User);
// The places of this process, decided once, on first use.
const TFilePlaces& FilePlaces();
// The settings file of this process (FilePlaces).
std::string GetSettingsFileName();
// "ru" when Text, trimmed of blanks, is "ru" in any case; else "en".
std::string NormalizeLanguage(const std::string& Text);
// "styles.ini" in ExeFolder when it exists; else the one two folders up when
// that folder also holds the development project file (the CMakeLists.txt of
// project Lumovar); else empty.
std::string DefaultStyleProfile(const std::string& ExeFolder);
