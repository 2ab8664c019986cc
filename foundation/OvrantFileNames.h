#pragma once
// File and folder names as the conversion run and its stages check and
// build them: names that travel to Windows (devices, path characters, case
// folded as Windows folds it), free numbered names, and whether two
// spellings are one file. The POSIX-level file operations are in
// platform/FileOps.h; these raise the run's own errors.
#include <cstdint>
#include <string>

class TStrings;

// Name without surrounding blanks, when it is usable as one file or folder
// name on every system the output may travel to. Raises EArgumentException
// "Недопустимое имя файла или папки: " + Name (empty, ending in ".", a device
// name such as CON or LPT1) or "Нужно имя без пути: " + Name (a control
// character or one of " * / : < > ? \ |).
std::string CheckPlainName(const std::string& Name);
// Logs "OK | Папка найдена | " when Dir exists, else creates it with its
// missing parents and logs "OK | Создана папка | "; EInOutError
// "Не удалось создать папку: " + Dir when that fails.
void EnsureFolder(const std::string& Dir, TStrings* Log);
// FileName for N = 1, else the name without extension, "-", N and the
// extension (a.png, a-2.png, a-3.png).
std::string NumberedFileName(const std::string& FileName, int32_t N);
// The first NumberedFileName that names no entry at all (file, folder,
// dangling link, FIFO).
std::string UniqueFileName(const std::string& FileName);
// Whether two names are one file: equal canonical paths, or, when both
// exist, the same file by identity (hard links, links to folders).
bool SameFilePath(const std::string& A, const std::string& B);
// Names compared as Windows compares them, ignoring letter case (full Unicode
// case folding): the output and its folders travel to such machines.
bool SameFileNameText(const std::string& A, const std::string& B);
// The absolute, normalised form of a path ("" stays "").
std::string ExpandFileName(const std::string& FileName);
// The folder of FileName with a trailing "/".
std::string ExtractFilePath(const std::string& FileName);
// The extension of the file name, with its dot ("" when it has none).
std::string ExtractFileExt(const std::string& FileName);
// Whether Path names a folder (through links).
bool DirectoryExists(const std::string& Path);
// Dir without trailing "/" ("/" itself stays).
std::string ExcludeTrailingPathDelimiter(std::string Dir);
// Dir with exactly one trailing "/".
std::string IncludeTrailingPathDelimiter(const std::string& Dir);
// Files under /proc, /sys and /dev (links followed) call themselves regular
// but are the system's state, not a document's: the readers never read them.
bool IsPseudoFile(const std::string& Path);
// ReadTextFile (OvrantXml) for a file a document names; a pseudo-file is not
// a regular file.
std::string ReadDocumentTextFile(const std::string& Path);
