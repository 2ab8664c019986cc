/*
 * Finds, loads and binds the MathType SDK library for the whole process. FindMT6Library walks an
 * ordered list of candidate paths, compares each file's ELF header with that of the running
 * executable and hands a matching one to LoadMT6Api, which fills the shared function table by
 * export name. A candidate that fails to load or lacks a required export is logged and the search
 * goes on. The table, the library handle and the last error are global state without a lock, so
 * loading and unloading must not overlap with calls through the table.
 */
#include "equations/MT6Api.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <type_traits>
#include <vector>

#include "equations/MT6Err.h"
#include "equations/Zirvo.LatexRender.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileOps.h"
#include "platform/PlatformInfo.h"

namespace {

TMT6Api gApi{};
platform::DynamicLibrary& Library() {
  static platform::DynamicLibrary library;
  return library;
}
std::string gLastError;

// One instance exists per table field. The function type comes from the field itself, so the rows
// of kExports can share one setter signature; a null address leaves the field null.
template <auto Member>
void Bind(TMT6Api& Api, void* Address) {
  using TEntry = std::remove_reference_t<decltype(Api.*Member)>;
  Api.*Member = reinterpret_cast<TEntry>(Address);
}

struct TExportRow {
  const char* Name;
  void (*Set)(TMT6Api&, void*);
};

constexpr TExportRow kExports[] = {
    {"MTAPIVersion", &Bind<&TMT6Api::MTAPIVersion>},
    {"MTAPIConnect", &Bind<&TMT6Api::MTAPIConnect>},
    {"MTAPIDisconnect", &Bind<&TMT6Api::MTAPIDisconnect>},
    {"MTEquationOnClipboard", &Bind<&TMT6Api::MTEquationOnClipboard>},
    {"MTClearClipboard", &Bind<&TMT6Api::MTClearClipboard>},
    {"MTGetLastDimension", &Bind<&TMT6Api::MTGetLastDimension>},
    {"MTOpenFileDialog", &Bind<&TMT6Api::MTOpenFileDialog>},
    {"MTGetPrefsFromClipboard", &Bind<&TMT6Api::MTGetPrefsFromClipboard>},
    {"MTGetPrefsFromFile", &Bind<&TMT6Api::MTGetPrefsFromFile>},
    {"MTConvertPrefsToUIForm", &Bind<&TMT6Api::MTConvertPrefsToUIForm>},
    {"MTGetPrefsMTDefault", &Bind<&TMT6Api::MTGetPrefsMTDefault>},
    {"MTSetMTPrefs", &Bind<&TMT6Api::MTSetMTPrefs>},
    {"MTGetTranslatorsInfo", &Bind<&TMT6Api::MTGetTranslatorsInfo>},
    {"MTEnumTranslators", &Bind<&TMT6Api::MTEnumTranslators>},
    {"MTXFormReset", &Bind<&TMT6Api::MTXFormReset>},
    {"MTXFormAddVarSub", &Bind<&TMT6Api::MTXFormAddVarSub>},
    {"MTXFormSetTranslator", &Bind<&TMT6Api::MTXFormSetTranslator>},
    {"MTXFormSetPrefs", &Bind<&TMT6Api::MTXFormSetPrefs>},
    {"MTXFormEqn", &Bind<&TMT6Api::MTXFormEqn>},
    {"MTXFormGetStatus", &Bind<&TMT6Api::MTXFormGetStatus>},
    {"MTPreviewDialog", &Bind<&TMT6Api::MTPreviewDialog>},
    {"MTGetPathToMathType", &Bind<&TMT6Api::MTGetPathToMathType>},
};
// A field added to TMT6Api needs a row above as well, or it stays null after a load.
static_assert(std::size(kExports) == 22);

// Checked in this order after the load.
constexpr const char* kRequiredExports[] = {
    "MTAPIConnect", "MTAPIDisconnect", "MTGetPrefsFromFile", "MTXFormReset",
    "MTXFormSetPrefs", "MTXFormSetTranslator", "MTXFormEqn", "MTXFormGetStatus",
};

// ELF identification and header fields read by the library check.
constexpr size_t kElfIdentBytes = 16;
constexpr size_t kElfMinHeaderBytes = 52;  // an ELF32 header; ELF64 needs 64
constexpr size_t kElf64HeaderBytes = 64;
constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2, kElfDataLsb = 1, kElfVersion = 1;
constexpr uint16_t kElfTypeExec = 2, kElfTypeShared = 3;

// Low byte first; B must hold At + 2 bytes. The bytes 3E 00 give 0x003E.
uint16_t Word16(const std::vector<uint8_t>& B, size_t At) {
  return static_cast<uint16_t>(B[At] | (B[At + 1] << 8));
}

// The machine of an ELF file whose header is sound and whose type is one of
// the accepted ones, else 0.
uint16_t ReadELFMachine(const std::string& Path, bool SharedOnly) {
  std::vector<uint8_t> head;
  if (platform::ReadRegularFileHead(Path, kElf64HeaderBytes, head) != 0) return 0;
  // A file of 52 to 63 bytes can still hold an ELF32 header, so 64 bytes are demanded only once
  // the class is known.
  if (head.size() < kElfMinHeaderBytes) return 0;
  if (head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return 0;
  const uint8_t cls = head[4];
  if (cls != kElfClass32 && cls != kElfClass64) return 0;
  if (cls == kElfClass64 && head.size() < kElf64HeaderBytes) return 0;
  // Word16 reads little-endian, so a file of the other byte order is refused before its fields are
  // read.
  if (head[5] != kElfDataLsb || head[6] != kElfVersion) return 0;
  const uint16_t type = Word16(head, kElfIdentBytes);
  // A position-independent executable carries the shared type too, so the running program may have
  // either type, a library only the shared one.
  if (type != kElfTypeShared && (SharedOnly || type != kElfTypeExec)) return 0;
  // A library of the other word size cannot be loaded either; report it as a
  // machine of its own so that the search names it incompatible.
  const uint8_t ownClass = sizeof(void*) == 8 ? kElfClass64 : kElfClass32;
  const uint16_t machine = Word16(head, kElfIdentBytes + 2);
  if (machine == 0) return 0;
  // The top bit keeps the value from equalling the process's own: machine 0x0003 of the other
  // class is returned as 0x8003.
  return cls == ownClass ? machine : static_cast<uint16_t>(machine | 0x8000);
}

// Pads to four digits but never cuts: 0x3E gives 003E.
std::string Hex4(uint32_t V) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, V, 16);
  std::string s(buf, r.ptr);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (s.size() < 4) s.insert(s.begin(), '0');
  return s;
}

void LogLine(TStrings* Log, const std::string& Line) {
  if (Log) Log->Add(Line);
}

// Candidates in order, each once (by its normalised path).
class TCandidates {
 public:
  void Add(const std::filesystem::path& File) {
    std::string p = File.lexically_normal().string();
    // Normalising makes /a/./x and /a/x one entry. The set finds duplicates, while the list keeps
    // the search order that the set would lose.
    if (FSeen.insert(p).second) FList.push_back(p);
  }
  void AddFolder(const std::string& Folder) {
    // A relative folder would depend on the current directory, so it is ignored.
    if (Folder.empty() || Folder[0] != '/') return;
    Add(std::filesystem::path(Folder) / MT6LibraryName);
  }
  const std::vector<std::string>& List() const { return FList; }

 private:
  std::set<std::string> FSeen;
  std::vector<std::string> FList;
};

}  // namespace

const TMT6Api& MT6() { return gApi; }
bool IsMT6ApiLoaded() { return Library().IsLoaded(); }
const std::string& MT6LastError() { return gLastError; }

void UnloadMT6Api() {
  // The pointers lead into the library's code, so they are cleared before it is unloaded.
  gApi = TMT6Api{};
  Library().Unload();
}

void LoadMT6Api(const std::string& Path) {
  // The earlier library is gone even when the new load fails.
  UnloadMT6Api();
  std::string error;
  if (!Library().Load(Path, error)) {
    // Set only here: a missing export does not change it and a later successful load does not
    // clear it.
    gLastError = error;
    throw EOSError("Cannot load " + Path + ": " + error, 0);
  }
  // An export that is not found leaves null in its field. Only the required ones are checked
  // below, so a caller must test other entries before calling them.
  for (const TExportRow& row : kExports) row.Set(gApi, Library().Symbol(row.Name));
  for (const char* name : kRequiredExports) {
    if (!Library().Symbol(name)) {
      UnloadMT6Api();
      throw EMTMissingExport(name);
    }
  }
}

int32_t CheckMTResult(int32_t Result) {
  if (Result < 0) throw EMathType(Result);
  return Result;
}

uint16_t CheckELFImage(const std::string& Path) { return ReadELFMachine(Path, true); }

uint16_t ProcessELFMachine() {
  // Read once; the first answer, even 0, is kept for the life of the process.
  static const uint16_t machine = ReadELFMachine(platform::ExecutablePath().string(), false);
  return machine;
}

void FindMT6Library(TStrings* Log) {
  const uint16_t own = ProcessELFMachine();
  LogLine(Log, "INFO | MathType SDK | Linux | ELF Machine=0x" + Hex4(own));
  // The executable's folder first, then the folder a setting names (where the
  // registry would name the installation elsewhere).
  TCandidates candidates;
  candidates.Add(platform::ExecutableFolder() / MT6LibraryName);
  if (const char* folder = std::getenv(MT6FolderVariable)) candidates.AddFolder(folder);

  // Each holds the latest reason of its kind. In the final error a failed or invalid file outranks
  // an incompatible one, whatever their order in the list.
  std::string warnReason, incompatibleReason;
  for (const std::string& path : candidates.List()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      LogLine(Log, "INFO | MathType SDK | not found | " + path);
      continue;
    }
    try {
      const uint16_t machine = CheckELFImage(path);
      // Zero means unreadable on both sides, so two zeros must not count as a match.
      if (machine != 0 && machine == own) {
        LogLine(Log, "BEGIN | MathType SDK load " + path);
        LoadMT6Api(path);
        return;
      }
      if (machine != 0) {
        incompatibleReason = "Incompatible " + std::string(MT6LibraryName) + " for Linux (Machine=0x" +
                             Hex4(machine) + "): " + path;
        LogLine(Log, "INFO | MathType SDK | skipped | " + incompatibleReason);
      } else {
        warnReason = "Invalid ELF library header: " + path;
        LogLine(Log, "WARN | MathType SDK | " + warnReason);
      }
    } catch (const EOSError& E) {
      // The search goes on with the next candidate; the failed load has left the table empty.
      warnReason = E.Message();
      LogLine(Log, "WARN | MathType SDK | " + path + " | " + E.Message());
    } catch (const EMTMissingExport& E) {
      warnReason = E.Message();
      LogLine(Log, "WARN | MathType SDK | " + path + " | " + E.Message());
    }
  }
  std::string reason = !warnReason.empty()          ? warnReason
                       : !incompatibleReason.empty() ? incompatibleReason
                                                     : std::string(MT6LibraryName) + " not found";
  throw EMTLatexRenderError("MATHTYPE_DLL", "No usable MathType SDK for Linux. " + reason);
}
