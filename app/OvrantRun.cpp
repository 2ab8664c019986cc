// The conversion run: input checks, the output folder, the math engine, one
// of the two pipelines, and the outcome line.
#include "app/OvrantRun.h"

#include <filesystem>
#include <memory>
#include <new>

#include "app/OvrantEngine.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantText.h"
#include "recompose/OvrantLayout.h"
#include "storywriter/OvrantAssets.h"

namespace fs = std::filesystem;

namespace {

using lumovar::text::TrimText;

std::string UpperAscii(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

bool EndsWithIgnoringCase(const std::string& S, const std::string& Suffix) {
  return S.size() >= Suffix.size() && UpperAscii(S.substr(S.size() - Suffix.size())) == UpperAscii(Suffix);
}


bool IsFolderEntry(const std::string& Path) {
  std::error_code Ec;
  return fs::is_directory(Path, Ec);
}

// Any entry but a folder: a file, a dangling link, a FIFO.
bool IsTakenByNonFolder(const std::string& Path) {
  std::error_code Ec;
  fs::file_status Status = fs::symlink_status(Path, Ec);
  if (Ec || Status.type() == fs::file_type::not_found) return false;
  return !IsFolderEntry(Path);
}

// The run's line for a failure; a log that fails now must not hide the failure.
void LogFailure(TStrings* Log, const std::string& Line) {
  try {
    Log->Add(Line);
  } catch (...) {
  }
}

}  // namespace

void ConvertLatexToIdml(TOvrantSettings Settings, TOvrantLog& Log, TOvrantMath& Math, const std::string& Target,
                        std::string& SavedPath) {
  // A partial result is never recomposed.
  if (IsPartialRequested(&Log)) Settings.ComposeInDesign = false;
  // Both outlive the first pass: the second one takes their resources over,
  // and without a commit the assets remove what they made when they go.
  std::unique_ptr<TOvrantAssets> Assets;
  std::unique_ptr<TXmlDocument> FirstPass;
  bool Again = false;
  try {
    BuildIdml(Settings, Log, Math, Target, SavedPath, Assets, FirstPass);
  } catch (const ELayoutUnavailable& E) {
    CheckCancel(&Log);
    if (!Settings.ComposeInDesign || !SavedPath.empty()) throw;
    Log.Add(IsPartialRequested(&Log) ? std::string("INFO | Частичный IDML будет собран без перекомпоновки")
                                     : "WARN | InDesign | " + E.Message() + " | Сохранение без перекомпоновки");
    Again = true;
  }
  if (Again) {
    Settings.ComposeInDesign = false;
    BuildIdml(Settings, Log, Math, Target, SavedPath, Assets, FirstPass);
  }
}

void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog& Log, std::string& SavedPath) {
  RunConversion(std::move(Settings), ToIdml, &Log, SavedPath);
}

void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog* Log, std::string& SavedPath) {
  if (!Log) throw EArgumentNilException("Log");
  SavedPath.clear();
  TOvrantSettings& S = Settings;  // our own copy: nothing normalised here reaches the caller
  std::unique_ptr<TOvrantMath> Math;
  try {
    CheckCancel(Log);
    std::string Folder, Target, Format, Eqp;
    if (ToIdml) {
      Log->Add("BEGIN | LaTeX -> IDML");
      S.TemplateFile = RequireInputFile(S.TemplateFile, ".idml");
      S.TexFile = RequireInputFile(S.TexFile, ".tex");
      std::string Name = TrimText(S.IdmlName);
      if (EndsWithIgnoringCase(Name, ".idml")) Name.erase(Name.size() - 5);
      Name = CheckPlainName(Name);
      Folder = RequireOutputFolder(S.IdmlOutputDir);
      Target = Folder + Name + ".idml";
      // The package is saved under a temporary name; with recomposition that
      // save goes to a temporary package (a temporary name and ".idml") first.
      // The field holds the name without ".idml": the refusal quotes its limit.
      RequireNameFits(Folder, Name + ".idml",
                      (S.ComposeInDesign ? 2 * kTempNameExtraBytes + 5 : kTempNameExtraBytes) + kZipTempExtraBytes,
                      5);
      if (!(FilesDiffer(S.TemplateFile, Target) && FilesDiffer(S.TexFile, Target)))
        throw EInOutError("Итоговый файл совпадает с исходным.");
      const std::string Approved = TrimText(S.ApprovedIdml);
      if (IsTakenByNonFolder(Target) && (Approved.empty() || !SameFilePath(Approved, Target)))
        throw EInOutError("Файл уже существует. Повторите запуск для подтверждения замены.");
      Format = UpperAscii(TrimText(S.EquationFormat));
      if (Format != "EPS" && Format != "WMF" && Format != "GIF") throw EArgumentException("Некорректный формат формулы.");
      S.EquationFormat = Format;
      S.EquationsDirName = CheckPlainName(S.EquationsDirName);
      S.ImagesDirName = CheckPlainName(S.ImagesDirName);
      if (SameFileNameText(S.EquationsDirName, S.ImagesDirName))
        throw EArgumentException("Укажите разные папки для формул и изображений.");
      if (SameFilePath(Target, Folder + S.ImagesDirName) || SameFilePath(Target, Folder + S.EquationsDirName) ||
          IsFolderEntry(Target))
        throw EArgumentException("Имя файла IDML совпадает с именем папки.");
      Eqp = TrimText(S.EqpFile).empty() ? std::string() : RequireInputFile(S.EqpFile, ".eqp");
      S.EqpFile = Eqp;
      Log->Add("OK | MathType | " + Format + " | EQP=" + Eqp);
    } else {
      Log->Add("BEGIN | IDML -> LaTeX");
      S.IdmlFile = RequireInputFile(S.IdmlFile, ".idml");
      Folder = RequireOutputFolder(S.TexOutputDir);
      Target = UniqueFileName(Folder + "main.tex");
      RequireNameFits(Folder, Target.substr(Folder.size()), kTempNameExtraBytes);
      Format = "EPS";
    }
    S.StyleProfile = TrimText(S.StyleProfile).empty() ? std::string() : RequireInputFile(S.StyleProfile, ".ini");
    Log->Add("OK | Проверка входных параметров | Профиль " + S.StyleProfile);

    CheckCancel(Log);
    EnsureFolder(Folder, Log);
    Math = std::make_unique<TOvrantMath>(Format, Eqp, Log, ToIdml && S.ExactMathOnly);
    if (ToIdml)
      ConvertLatexToIdml(S, *Log, *Math, Target, SavedPath);
    else
      ConvertIdmlToLatex(S, *Log, *Math, Target, SavedPath);
    Log->Add((IsPartialRequested(Log) ? "OK | Частичный результат сохранён | " : "OK | Результат сохранён | ") +
             SavedPath);
  } catch (const EOvrantCancelled& E) {
    Math.reset();
    LogFailure(Log, "END | " + E.Message());
    throw;
  } catch (const Exception& E) {
    Math.reset();
    LogFailure(Log, std::string("ERROR | ") + E.ClassName() + " | " + E.Message());
    throw;
  } catch (const std::bad_alloc&) {
    Math.reset();
    LogFailure(Log, "ERROR | EOutOfMemory | Out of memory");
    throw;
  } catch (const std::exception& E) {
    Math.reset();
    LogFailure(Log, std::string("ERROR | Exception | ") + E.what());
    throw;
  }
}
