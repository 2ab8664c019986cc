// Graphics and the files the export makes beside the .tex file.
//
// Graphic bytes are not looked for yet: every placed graphic is written as
// the visible placeholder of a graphic without bytes, naming its link, and
// no asset is made. The asset rollback and the math preamble already work.
#include <filesystem>
#include <system_error>

#include "foundation/OvrantLog.h"
#include "latexexport/IdmlToLatex.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using namespace latexexport;

namespace {

// Messages show a data URI or a very long one by its beginning only.
constexpr size_t kLongUri = 4096;
constexpr size_t kShownUriUnits = 125;

bool ContainsCommand(const std::string& Latex, std::string_view Name) {
  const std::string Command = "\\" + std::string(Name);
  return Latex.find(Command) != std::string::npos;
}

}  // namespace

std::string TExporter::GraphicText(TXmlNode Graphic) {
  HasPrintableContent = true;
  PendingFootnoteTab = false;
  const std::string Uri = GetAttr(FindChild(Graphic, "Link"), "LinkResourceURI");
  std::string Shown;
  if (Uri.empty()) {
    Shown = GetLocalName(Graphic) + " " + GetAttr(Graphic, "Self");
  } else if (Uri.compare(0, 5, "data:") == 0 || Uri.size() > kLongUri) {
    Shown = CutUtf16Units(Uri, kShownUriUnits) + "...";
  } else {
    Shown = Uri;
  }
  Note("Graphic bytes unavailable [" + Shown + "]");
  std::string Visible;
  for (char C : EscapeLatex(Shown, false)) {
    Visible.push_back(C);
    if (C == '/') Visible += "\\allowbreak{}";
  }
  return "\\textit{[Graphic: " + Visible + "]}";
}

void TExporter::IndexLinks(TXmlNode /*PartRoot*/) {}

void TExporter::RollbackAssets() {
  for (auto It = MadeFiles.rbegin(); It != MadeFiles.rend(); ++It) platform::RemoveFile(*It);
  MadeFiles.clear();
  if (OwnAssetDirectory && !AssetName.empty()) {
    std::error_code Ec;
    fs::remove(fs::path(OutDir) / AssetName, Ec);  // only an empty folder goes
  }
}

// ---------------------------------------------------------------------------
// Math preamble

namespace {

struct TMathPackage {
  std::string_view Package;
  std::string_view Commands[6];
};

constexpr TMathPackage MathPackages[] = {
    {"cancel", {"cancel", "bcancel", "xcancel"}},
    {"braket", {"bra{", "ket{", "braket{", "Bra{", "Ket{", "Braket{"}},
    {"nicefrac", {"nicefrac"}},
    {"xfrac", {"sfrac"}},
    {"accents", {"underaccent", "accentset"}},
    {"arydshln", {"hdashline", "cdashline"}},
};

struct TMathFallback {
  std::string_view Command;
  std::string_view Body;
};

constexpr TMathFallback MathFallbacks[] = {
    {"mathscr", "\\mathcal{#1}"},
    {"mathpzc", "\\mathcal{#1}"},
    {"symbfcal", "\\boldsymbol{\\mathcal{#1}}"},
    {"symbffrak", "\\boldsymbol{\\mathfrak{#1}}"},
    {"symbfsfup", "\\boldsymbol{\\mathsf{#1}}"},
    {"symsfit", "\\mathsf{#1}"},
    {"symbfsfit", "\\boldsymbol{\\mathsf{#1}}"},
};

void AddOnce(std::vector<std::string>& List, std::string Item) {
  for (const std::string& Existing : List)
    if (Existing == Item) return;
  List.push_back(std::move(Item));
}

}  // namespace

void TExportMathPreamble::Include(const std::string& Latex) {
  FAny = true;
  for (const TMathPackage& Row : MathPackages) {
    bool Used = false;
    for (std::string_view Command : Row.Commands)
      if (!Command.empty() && ContainsCommand(Latex, Command)) Used = true;
    // A dashed column separator in an array preamble needs it too.
    if (Row.Package == "arydshln" && Latex.find("\\begin{array}{") != std::string::npos &&
        Latex.find(':') != std::string::npos)
      Used = true;
    if (Used) AddOnce(FPackages, std::string(Row.Package));
  }
  if (Latex.find("\\enclose{") != std::string::npos) FEnclose = true;
  for (const TMathFallback& Row : MathFallbacks)
    if (ContainsCommand(Latex, Row.Command))
      AddOnce(FFallbacks, "\\providecommand{\\" + std::string(Row.Command) + "}[1]{" + std::string(Row.Body) + "}");
}

std::string TExportMathPreamble::Build(TStrings* Log) const {
  if (!FAny) return std::string();
  std::string Out = std::string("\\usepackage{amsmath,amssymb,mathtools,xcolor}") + kCrLf;
  for (const std::string& Package : FPackages) Out += "\\usepackage{" + Package + "}" + kCrLf;
  if (FEnclose) {
    Out += std::string("% Extended MTEF enclosure notation is preserved. Box is a visual fallback.") + kCrLf;
    Out += std::string("\\providecommand{\\enclose}[2]{\\boxed{#2}}") + kCrLf;
    if (Log) Log->Add("MTEF enclosure code retained. A boxed substitute is used for typesetting.");
  }
  if (!FFallbacks.empty()) {
    for (const std::string& Line : FFallbacks) Out += Line + kCrLf;
    if (Log) Log->Add("Some math alphabets use approximate font fallbacks in the TeX preamble.");
  }
  return Out;
}
