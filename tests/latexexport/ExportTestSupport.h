#pragma once
// Runs the exporter over a package made in memory and keeps its text and log.
#include <memory>
#include <string>
#include <vector>

#include "equations/OvrantMath.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"
#include "tests/latexexport/ExportTestPackage.h"

namespace lumovar::test {

struct TExportRun {
  std::string Text;
  TStrings Log;
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log.Lines())
      if (L == Line) return true;
    return false;
  }
  bool LoggedContaining(const std::string& Part) const {
    for (const std::string& L : Log.Lines())
      if (L.find(Part) != std::string::npos) return true;
    return false;
  }
  // The text between \begin{document} and \end{document}, without the line ends around it.
  std::string Body() const {
    const std::string Begin = "\\begin{document}\r\n";
    const size_t From = Text.find(Begin);
    const size_t To = Text.rfind("\r\n\\end{document}");
    if (From == std::string::npos || To == std::string::npos) return std::string();
    return Text.substr(From + Begin.size(), To - From - Begin.size());
  }
};

// The whole document of Package, built by TExporter without writing a file.
inline TExportRun ExportInMemory(const TTestPackage& Package) {
  TExportRun Run;
  TIdmlPackage Pkg(Package.Bytes(), "/nonexistent/test.idml");
  TStyleResolver Styles(Pkg.Styles(), "", &Run.Log);
  TOvrantMath Engine("eps", "", &Run.Log, false);
  TExporter Exporter(Pkg, Styles, "/nonexistent", &Run.Log);
  Exporter.Engine = &Engine;
  Run.Text = Exporter.DocumentText();
  return Run;
}

// An export of a package held in memory whose source is named Source, into
// the folder Out, with the test's log.
struct TPackageExport {
  TPackageExport(const TTestPackage& P, TStrings& Log, const std::string& Out = "/nonexistent",
                 const std::string& Source = "/nonexistent/test.idml")
      : Pkg(P.Bytes(), Source), Styles(Pkg.Styles(), "", &Log), Engine("eps", "", &Log, false),
        Exporter(Pkg, Styles, Out, &Log) {
    Exporter.Engine = &Engine;
  }
  TIdmlPackage Pkg;
  TStyleResolver Styles;
  TOvrantMath Engine;
  TExporter Exporter;
};

// What one story placed on one spread writes: the story's own text, without
// the line ends that separate stories.
inline std::string StoryOutput(const TExportRun& Run) {
  std::string Body = Run.Body();
  if (Body.rfind("\r\n", 0) == 0) Body.erase(0, 2);
  if (Body.size() >= 2 && Body.compare(Body.size() - 2, 2, "\r\n") == 0) Body.resize(Body.size() - 2);
  return Body;
}

// A body made of one story placed by one frame on one spread.
inline TTestPackage OneStory(const std::string& Body) {
  TTestPackage P;
  P.Story("u10", Body).Spread("s1", FrameXml("f1", "u10"));
  return P;
}

}  // namespace lumovar::test
