// The checks of a run's inputs: files that must exist, the output folder,
// whether two names are one file.
#include <filesystem>

#include "app/OvrantEngine.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantText.h"
#include "platform/PlatformInfo.h"

namespace fs = std::filesystem;

using lumovar::text::LowerText;
using lumovar::text::TrimText;

// The extension is compared before the disk is asked, so a missing "a.txt" given for ".tex" is
// refused for its extension, not as a missing file.
std::string RequireInputFile(const std::string& Path, const std::string& Ext) {
  std::string Trimmed = TrimText(Path);
  if (Trimmed.empty()) throw EArgumentException("Не выбран файл " + Ext);
  std::string Expanded = ExpandFileName(Trimmed);
  if (LowerText(ExtractFileExt(Expanded)) != LowerText(Ext))
    throw EArgumentException("Недопустимое расширение: " + Expanded);
  std::error_code Ec;
  // With an error code the query does not throw: a folder, a missing entry and a failed query all
  // end in this exception.
  if (!fs::is_regular_file(Expanded, Ec)) throw EFileNotFoundException("Файл не найден: " + Expanded);
  return Expanded;
}

// Does not ask whether the folder exists; RunConversion creates it after its checks. The trailing
// delimiter lets callers append a file name directly.
std::string RequireOutputFolder(const std::string& Dir) {
  std::string Trimmed = TrimText(Dir);
  if (Trimmed.empty()) throw EArgumentException("Не выбрана папка назначения.");
  return IncludeTrailingPathDelimiter(ExpandFileName(Trimmed));
}

bool FilesDiffer(const std::string& A, const std::string& B) { return !SameFilePath(A, B); }


void RequireNameFits(const std::string& Folder, const std::string& FileName, size_t TempExtraBytes,
                     size_t UntypedBytes) {
  const size_t NameMax = platform::MaxFileNameBytes(Folder);
  if (FileName.size() + TempExtraBytes > NameMax) {
    // With a limit of 255, 50 temporary bytes and 5 untyped ones, the message quotes 200. The zero
    // branch keeps the unsigned subtraction from wrapping.
    const size_t Reserved = TempExtraBytes + UntypedBytes;
    throw EArgumentException("Слишком длинное имя файла. Наибольшая длина в байтах: " +
                             std::to_string(NameMax > Reserved ? NameMax - Reserved : 0) + ". " + FileName);
  }
  const size_t PathMax = platform::MaxPathBytes();
  // Folder must already end in its delimiter. This limit covers the whole path, so UntypedBytes
  // plays no part.
  const std::string Path = Folder + FileName;
  if (Path.size() + TempExtraBytes > PathMax)
    throw EArgumentException("Слишком длинный путь. Наибольшая длина в байтах: " +
                             std::to_string(PathMax - TempExtraBytes) + ". " + Path);
}
