/*
 * Checks, builds and compares file names, partly as plain text and partly by asking the
 * filesystem. The filesystem calls take an error code instead of throwing, so each routine chooses
 * what a failure means: a fallback path, a plain "no", or one of the run's own exceptions.
 * ExtractFileExt decides where NumberedFileName puts its number, and UniqueFileName tries those
 * names in turn. SameFilePath compares through ExpandFileName, and ReadDocumentTextFile puts
 * IsPseudoFile in front of the reader.
 */
#include "foundation/OvrantFileNames.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <system_error>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "foundation/OvrantXml.h"

namespace fs = std::filesystem;
using lumovar::text::TrimText;

namespace {

constexpr std::u16string_view kDeviceNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
constexpr std::u16string_view kNumberedDevices[] = {u"COM", u"LPT"};
// The superscript digits count as device digits too. Each is two bytes in UTF-8 but one UTF-16
// unit, which is why IsDeviceName converts before it tests the length.
constexpr std::u16string_view kDeviceDigits = u"0123456789\u00B9\u00B2\u00B3";
constexpr std::string_view kPathCharacters = "\"*/:<>?\\|";

char16_t UpperAscii(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C; }

bool SameAsciiText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (UpperAscii(A[I]) != UpperAscii(B[I])) return false;
  return true;
}

// Judges only the part before the first dot, trimmed again and without regard to ASCII case, so
// "con .txt" is the device CON.
bool IsDeviceName(const std::string& Trimmed) {
  std::u16string Base = Utf8ToUtf16(TrimText(Trimmed.substr(0, Trimmed.find('.'))));
  for (std::u16string_view Device : kDeviceNames)
    if (SameAsciiText(Base, Device)) return true;
  // Exactly four units: "LPT1" goes on to the prefix test, while "COM10" and "COM" are ordinary
  // names.
  if (Base.size() != 4 || kDeviceDigits.find(Base[3]) == std::u16string_view::npos) return false;
  for (std::u16string_view Device : kNumberedDevices)
    if (SameAsciiText(std::u16string_view(Base).substr(0, 3), Device)) return true;
  return false;
}

// Any entry under the name, a dangling link or a FIFO included.
bool EntryExists(const std::string& Path) {
  std::error_code Ec;
  // symlink_status does not follow the last link, so a dangling link still counts as an entry. A
  // path that cannot be examined counts as having none.
  return fs::symlink_status(Path, Ec).type() != fs::file_type::not_found && !Ec;
}

}  // namespace

bool DirectoryExists(const std::string& Path) {
  std::error_code Ec;
  return fs::is_directory(Path, Ec);
}

std::string ExcludeTrailingPathDelimiter(std::string Dir) {
  while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
  return Dir;
}

std::string CheckPlainName(const std::string& Name) {
  std::string Trimmed = TrimText(Name);
  // The empty test comes first because back() needs at least one character.
  if (Trimmed.empty() || Trimmed.back() == '.' || IsDeviceName(Trimmed))
    throw EArgumentException("Недопустимое имя файла или папки: " + Name);
  // Without the unsigned cast, the bytes of non-ASCII UTF-8 letters could be negative and would be
  // refused as control characters.
  for (char C : Trimmed)
    if (static_cast<unsigned char>(C) < 32 || kPathCharacters.find(C) != std::string_view::npos)
      throw EArgumentException("Нужно имя без пути: " + Name);
  return Trimmed;
}

void EnsureFolder(const std::string& Dir, TStrings* Log) {
  if (DirectoryExists(Dir)) {
    if (Log) Log->Add("OK | Папка найдена | " + Dir);
    return;
  }
  std::error_code Ec;
  fs::create_directories(ExcludeTrailingPathDelimiter(Dir), Ec);
  // Looks at the disk again, so success means that a folder is really there and not merely that no
  // error was reported.
  if (Ec || !DirectoryExists(Dir)) throw EInOutError("Не удалось создать папку: " + Dir);
  if (Log) Log->Add("OK | Создана папка | " + Dir);
}

std::string ExtractFileExt(const std::string& FileName) {
  size_t Slash = FileName.rfind('/');
  size_t Dot = FileName.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return std::string();
  return FileName.substr(Dot);
}

std::string NumberedFileName(const std::string& FileName, int32_t N) {
  if (N == 1) return FileName;
  // Counts back from the end: "a.b/c.png" has 9 bytes and a 4-byte extension, so the number goes
  // in at 5 and N = 2 gives "a.b/c-2.png".
  const size_t Dot = FileName.size() - ExtractFileExt(FileName).size();
  return FileName.substr(0, Dot) + "-" + std::to_string(N) + FileName.substr(Dot);
}

std::string UniqueFileName(const std::string& FileName) {
  for (int32_t N = 1;; ++N) {
    std::string Candidate = NumberedFileName(FileName, N);
    if (!EntryExists(Candidate)) return Candidate;
    // Tested before the loop increments N, which would otherwise overflow a signed integer.
    if (N == INT32_MAX) throw EInOutError("Не удалось подобрать свободное имя: " + FileName);
  }
}

std::string ExpandFileName(const std::string& FileName) {
  if (FileName.empty()) return FileName;
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(FileName), Ec);
  if (Ec) P = fs::path(FileName);
  // Works on the text alone: ".." removes the name before it even when that name is a link.
  std::string Out = P.lexically_normal().string();
  // "a/b/" keeps the trailing delimiter it was given.
  return Out;
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir) {
  std::string Out = ExcludeTrailingPathDelimiter(Dir);
  if (Out.empty() || Out.back() != '/') Out += '/';
  return Out;
}

std::string ExtractFilePath(const std::string& FileName) {
  size_t Slash = FileName.rfind('/');
  return Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
}

// Compares in two steps. Canonical text comes first and also works for paths whose last parts do
// not exist yet; a path that cannot be resolved falls back to its expanded form. Identity on disk
// is asked only when both exist, which finds hard links that have different paths.
bool SameFilePath(const std::string& A, const std::string& B) {
  std::error_code EcA, EcB;
  fs::path CA = fs::weakly_canonical(fs::path(ExpandFileName(A)), EcA);
  fs::path CB = fs::weakly_canonical(fs::path(ExpandFileName(B)), EcB);
  if (EcA) CA = fs::path(ExpandFileName(A));
  if (EcB) CB = fs::path(ExpandFileName(B));
  if (ExcludeTrailingPathDelimiter(CA.string()) == ExcludeTrailingPathDelimiter(CB.string())) return true;
  std::error_code Ec;
  if (fs::exists(CA, Ec) && fs::exists(CB, Ec)) {
    bool Same = fs::equivalent(CA, CB, Ec);
    return !Ec && Same;
  }
  return false;
}

bool SameFileNameText(const std::string& A, const std::string& B) {
  icu::UnicodeString UA = icu::UnicodeString::fromUTF8(A), UB = icu::UnicodeString::fromUTF8(B);
  return UA.caseCompare(UB, U_FOLD_CASE_DEFAULT) == 0;
}

bool IsPseudoFile(const std::string& Path) {
  if (Path.find('\0') != std::string::npos) return false;
  std::error_code Error;
  fs::path Real = fs::weakly_canonical(fs::absolute(fs::path(Path), Error), Error);
  if (Error) return false;
  auto Part = Real.begin();
  // The first element of an absolute path is "/" and the next is the top folder, so
  // "/proc/self/stat" is judged by "proc". The root alone has no second element and is not a
  // pseudo-file.
  if (Part == Real.end() || *Part != "/" || ++Part == Real.end()) return false;
  return *Part == "proc" || *Part == "sys" || *Part == "dev";
}

std::string ReadDocumentTextFile(const std::string& Path) {
  if (IsPseudoFile(Path)) throw EInOutError("Not a regular file: " + Path);
  return ReadTextFile(Path);
}
