// The IDML -> LaTeX pipeline: the package, its styles, the exporter.
#include "app/OvrantEngine.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"

void ConvertIdmlToLatex(const TOvrantSettings& Settings, TOvrantLog& Log, TOvrantMath& Math,
                        const std::string& Target, std::string& SavedPath) {
  Log.Add("BEGIN | Открытие IDML | " + Settings.IdmlFile);
  TIdmlPackage Package(Settings.IdmlFile);
  // The resolver works on the package's styles, so the package is declared first and outlives it.
  TStyleResolver Resolver(Package.Styles(), Settings.StyleProfile, &Log);
  Log.Add("BEGIN | Подготовка LaTeX | " + Target);
  ExportIdmlToLatex(Package, Resolver, Target, Math, &Log);
  // Set only after the export has returned; when a step throws, the caller's SavedPath stays as it
  // was.
  SavedPath = GetOutputPath(&Log, Target);
}

