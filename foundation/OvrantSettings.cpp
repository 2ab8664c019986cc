/*
 * Loads and saves the settings record through one table of member pointers, and works out where
 * the INI file, the log and the style profile are found. Load resets the record and then overlays
 * what the INI file holds; Save walks the same table, so both directions agree on sections, keys
 * and types. A save goes to a temporary file that is then moved over the real one. The places of
 * the process are computed once and kept, so a later change of the environment has no effect on a
 * running program.
 */
#include "foundation/OvrantSettings.h"

#include <filesystem>

#include "foundation/IniFiles.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "platform/PlatformInfo.h"

namespace {

const char kLaTeXToIDML[] = "LaTeXToIDML";
const char kIDMLToLaTeX[] = "IDMLToLaTeX";
const char kCommon[] = "Common";
const char kWindow[] = "Window";
const char kLogFileName[] = "Lumovar.log";

// One stored field; exactly one of the member pointers is set. The rows are
// in the order the file is written.
struct TStoredField {
  const char* Section;
  const char* Key;
  // Load and Save test Text first, then Flag, and take any other row as a Number, so a row with
  // all three pointers null would go through a null member pointer.
  std::string TOvrantSettings::*Text;
  bool TOvrantSettings::*Flag;
  int32_t TOvrantSettings::*Number;
};

// A field without a row here, such as ApprovedIdml, is neither loaded nor saved. Renaming a key
// makes values stored under the old name unread, and the default applies instead.
constexpr TStoredField kStoredFields[] = {
    {kLaTeXToIDML, "TexFile", &TOvrantSettings::TexFile, nullptr, nullptr},
    {kLaTeXToIDML, "TemplateFile", &TOvrantSettings::TemplateFile, nullptr, nullptr},
    {kLaTeXToIDML, "IdmlOutputDir", &TOvrantSettings::IdmlOutputDir, nullptr, nullptr},
    {kLaTeXToIDML, "IdmlName", &TOvrantSettings::IdmlName, nullptr, nullptr},
    {kLaTeXToIDML, "EquationsDirName", &TOvrantSettings::EquationsDirName, nullptr, nullptr},
    {kLaTeXToIDML, "ImagesDirName", &TOvrantSettings::ImagesDirName, nullptr, nullptr},
    {kLaTeXToIDML, "EquationFormat", &TOvrantSettings::EquationFormat, nullptr, nullptr},
    {kLaTeXToIDML, "EqpFile", &TOvrantSettings::EqpFile, nullptr, nullptr},
    {kLaTeXToIDML, "SourceLayout", nullptr, &TOvrantSettings::SourceLayout, nullptr},
    {kLaTeXToIDML, "ComposeInDesign", nullptr, &TOvrantSettings::ComposeInDesign, nullptr},
    {kLaTeXToIDML, "RenderTikz", nullptr, &TOvrantSettings::RenderTikz, nullptr},
    {kLaTeXToIDML, "ExactMathOnly", nullptr, &TOvrantSettings::ExactMathOnly, nullptr},
    {kLaTeXToIDML, "TargetStory", &TOvrantSettings::TargetStory, nullptr, nullptr},
    {kIDMLToLaTeX, "IdmlFile", &TOvrantSettings::IdmlFile, nullptr, nullptr},
    {kIDMLToLaTeX, "TexOutputDir", &TOvrantSettings::TexOutputDir, nullptr, nullptr},
    {kCommon, "Language", &TOvrantSettings::Language, nullptr, nullptr},
    {kCommon, "StyleProfile", &TOvrantSettings::StyleProfile, nullptr, nullptr},
    {kCommon, "ReferencePdf", &TOvrantSettings::ReferencePdf, nullptr, nullptr},
    {kCommon, "ResultPdf", &TOvrantSettings::ResultPdf, nullptr, nullptr},
    {kWindow, "ClientWidth96", nullptr, nullptr, &TOvrantSettings::ClientWidth96},
    {kWindow, "ClientHeight96", nullptr, nullptr, &TOvrantSettings::ClientHeight96},
};

std::string TrimBlanks(const std::string& S) {
  // Only U+0020 is trimmed; a TAB stays. For "  RU " the first kept index is 2 and the last is 3,
  // so two characters are copied.
  size_t b = S.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return S.substr(b, S.find_last_not_of(' ') - b + 1);
}

std::string UpperAscii(std::string S) {
  // Bytes outside a to z pass unchanged, so UTF-8 sequences survive and the locale plays no part.
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return S;
}

bool IsFile(const std::filesystem::path& P) {
  // The error_code overload makes a missing or unreachable path answer false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(P, ec);
}

// The root CMakeLists.txt of this project, as opposed to any other.
bool IsDevelopmentProjectFile(const std::filesystem::path& P) {
  // A larger file makes ReadFileBytes throw, and the handler below turns that into "not the
  // project file".
  constexpr uint64_t kMaxProjectFileBytes = 1024 * 1024;
  if (!IsFile(P)) return false;
  try {
    std::vector<uint8_t> bytes = ReadFileBytes(P.string(), kMaxProjectFileBytes);
    // A case-sensitive byte search over the raw file; no CMake syntax is interpreted.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("project(Lumovar") !=
           std::string_view::npos;
  } catch (const Exception&) {
    return false;
  }
}

// Creates the missing levels of Folder, each owner-only. A failure is left
// to the first write, which names the file.
void CreateOwnerOnlyFolders(const std::filesystem::path& Folder) {
  std::error_code ec;
  // The recursion ends at the first level that exists, so only missing folders are created.
  if (Folder.empty() || std::filesystem::is_directory(Folder, ec)) return;
  // Parents come first. With /home/u present, a call for /home/u/.config/lumovar makes .config and
  // then lumovar. The comparison stops at a root, which is its own parent.
  if (Folder.has_parent_path() && Folder.parent_path() != Folder) CreateOwnerOnlyFolders(Folder.parent_path());
  platform::CreateFolderNew(Folder.string());
}

// The user's folder of one kind: the variable's value when it is absolute
// (a relative one is invalid and ignored), else Fallback under the home.
std::filesystem::path UserFolder(const std::string& Value, const std::string& Home, const char* Fallback) {
  if (!Value.empty() && std::filesystem::path(Value).is_absolute()) return Value;
  // An empty result tells DecideFilePlaces that there is no such folder, and the file then stays
  // beside the executable.
  if (Home.empty() || !std::filesystem::path(Home).is_absolute()) return {};
  return std::filesystem::path(Home) / Fallback;
}

}  // namespace

std::string NormalizeLanguage(const std::string& Text) {
  // " Ru " is trimmed to "Ru" and raised to "RU", which gives "ru". An empty or unknown value ends
  // as "en", so callers see one of two results.
  std::string t = UpperAscii(TrimBlanks(Text));
  return t == "RU" ? "ru" : "en";
}

TFilePlaces DecideFilePlaces(const std::filesystem::path& ExePath,
                             const std::function<bool(const std::filesystem::path&)>& CanWrite,
                             const TUserFolders& User) {
  constexpr const char* kProgramFolder = "lumovar";
  TFilePlaces places;
  // An existing extension is replaced rather than extended; a name without one simply gains
  // ".ini".
  places.SettingsFile = std::filesystem::path(ExePath).replace_extension(".ini").string();
  places.LogFile = (ExePath.parent_path() / kLogFileName).string();
  // The places beside the executable are filled in first because they serve twice: as the answer
  // for a writable folder, and as the fallback for either file below.
  if (CanWrite(ExePath.parent_path())) return places;
  const std::filesystem::path config = UserFolder(User.ConfigHome, User.Home, ".config");
  const std::filesystem::path state = UserFolder(User.StateHome, User.Home, ".local/state");
  // The two files are decided independently: with an absolute ConfigHome but neither a StateHome
  // nor a home, the settings move and the log stays.
  if (!config.empty()) {
    CreateOwnerOnlyFolders(config / kProgramFolder);
    places.SettingsFile = (config / kProgramFolder / "lumovar.ini").string();
  }
  if (!state.empty()) {
    CreateOwnerOnlyFolders(state / kProgramFolder);
    places.LogFile = (state / kProgramFolder / kLogFileName).string();
  }
  return places;
}

const TFilePlaces& FilePlaces() {
  // A local static is initialised once even when several threads arrive together, so the probing
  // and folder creation are not repeated.
  static const TFilePlaces places = DecideFilePlaces(
      platform::ExecutablePath(), [](const std::filesystem::path& F) { return platform::CanWriteFolder(F); },
      {platform::EnvironmentValue("XDG_CONFIG_HOME"), platform::EnvironmentValue("XDG_STATE_HOME"),
       platform::HomeFolder()});
  return places;
}

std::string GetSettingsFileName() { return FilePlaces().SettingsFile; }

std::string DefaultStyleProfile(const std::string& ExeFolder) {
  // An executable whose folder is unknown has no profile beside it (and the
  // working folder is no stand-in for it).
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(ExeFolder, ec).lexically_normal();
  if (ExeFolder.empty() || ec) return std::string();
  if (IsFile(folder / "styles.ini")) return (folder / "styles.ini").string();
  // From /src/build/bin this gives /src. The project file is required there so that an unrelated
  // styles.ini two folders up is not picked up.
  std::filesystem::path dev = (folder / ".." / "..").lexically_normal();
  if (IsDevelopmentProjectFile(dev / "CMakeLists.txt") && IsFile(dev / "styles.ini"))
    return (dev / "styles.ini").string();
  return std::string();
}

void TOvrantSettings::Defaults() {
  *this = TOvrantSettings();
  // The assignment above has put all fields back to their initialisers, ApprovedIdml included;
  // what follows fills in the defaults.
  Language = "en";
  SourceLayout = true;
  EquationFormat = "EPS";
  EquationsDirName = "Equations";
  ImagesDirName = "Images";
  IdmlName = "article";
  StyleProfile = DefaultStyleProfile(platform::ExecutableFolder().string());
}

void TOvrantSettings::Load(const std::string& FileName) {
  // Resetting first means a missing file or key leaves a default, and a reused record keeps
  // nothing from an earlier load.
  Defaults();
  std::error_code ec;
  // An error while looking also yields false, so such a file counts as absent and the defaults
  // stand.
  if (!std::filesystem::exists(FileName, ec)) return;
  TMemIniFile ini(FileName);
  // Each key is read with the field's current (default) value as its default.
  for (const TStoredField& f : kStoredFields) {
    if (f.Text)
      this->*f.Text = ini.ReadString(f.Section, f.Key, this->*f.Text);
    else if (f.Flag)
      this->*f.Flag = ini.ReadBool(f.Section, f.Key, this->*f.Flag);
    else
      this->*f.Number = ini.ReadInteger(f.Section, f.Key, this->*f.Number);
  }
  // The format is only trimmed and raised (" eps " becomes "EPS"), not checked against a list; the
  // language is forced to one of its two values.
  EquationFormat = UpperAscii(TrimBlanks(EquationFormat));
  Language = NormalizeLanguage(Language);
}

void TOvrantSettings::Save(const std::string& FileName) const {
  std::string guid;
  // Without a GUID there is no unique temporary name, so the save stops before any file is
  // touched.
  if (!NewGuidString(guid)) throw EInOutError("Не удалось создать имя временного файла настроек.");
  // Until Release, an exception from the write or the move makes the guard delete the temporary
  // file.
  TTempFileGuard temp(FileName + "." + guid + ".tmp");

  // The new file starts empty instead of from the old one, so keys that have no row in the table
  // do not survive a save.
  TMemIniFile ini;
  for (const TStoredField& f : kStoredFields) {
    if (f.Text)
      ini.WriteString(f.Section, f.Key, f.Text == &TOvrantSettings::Language ? NormalizeLanguage(Language) : this->*f.Text);
    else if (f.Flag)
      ini.WriteBool(f.Section, f.Key, this->*f.Flag);
    else
      ini.WriteInteger(f.Section, f.Key, this->*f.Number);
  }
  std::string text = ini.GetText();
  WriteNewFile(temp.FileName(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // The temporary file is complete and closed by now, so readers of FileName find either the old
  // content or the new.
  MoveIntoPlace(temp.FileName(), FileName, true);
  temp.Release();
}
