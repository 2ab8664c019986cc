#pragma once
// TikZ pictures of the article document rendered with the user's own xelatex:
// each diagram becomes a one-page, tightly cropped PDF made from the
// project's real preamble, in a private work folder that goes with the
// object. A diagram that cannot be rendered keeps its LaTeX code (no src);
// the resource stage copies only PDFs whose ".tex" twin equals the code.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;

// All TikZ pictures of one pass share this much time (20 minutes): a real
// picture takes a second or two of xelatex, one that never ends 120 s.
inline constexpr uint32_t kTikzTotalLimitMs = 1'200'000;
// Bytes of any one file that xelatex may write for a picture (a real
// picture's PDF and log are well below 10 MiB).
inline constexpr uint64_t kMaxTikzFileBytes = 256ull << 20;

class TOvrantTikz {
 public:
  // Keeps Log, expands Project and takes its folder; touches no file.
  TOvrantTikz(const std::string& Project, TStrings* Log);
  // Removes the work folder with everything in it; a failure is one WARN line.
  ~TOvrantTikz();
  TOvrantTikz(const TOvrantTikz&) = delete;
  TOvrantTikz& operator=(const TOvrantTikz&) = delete;

  // Clears src and graphicpartial of every diagram, then renders each one.
  // Only a stop (EOvrantCancelled) leaves it.
  void Prepare(TXmlNode Article);
  // The PDF of one diagram, or EConvertError/EInOutError saying why not.
  std::string RenderDiagram(const std::string& Code, const std::string& Job);
  // Runs the found xelatex with Args (after argv[0]) in the project's
  // folder; answers its exit code. The process group is gone on return.
  uint32_t RunXeLaTeX(const std::vector<std::string>& Args);

  const std::string& Exe() const { return FExe; }
  const std::string& WorkFolder() const { return FTemp; }
  const std::string& Preamble() const { return FPreamble; }

  // Removes the work folder of the rendering Pdf once the resource stage has
  // copied it (or refused it); nothing outside the work folder is touched.
  void ReleaseRendering(const std::string& Pdf);

  // Limits of one run; tests shorten them.
  uint32_t RunLimitMs = 120000;
  uint32_t EndWaitMs = 5000;
  uint32_t SliceMs = 100;
  // All pictures of a pass together: after it the remaining ones fail alone.
  uint32_t TotalLimitMs = kTikzTotalLimitMs;
  // Bytes any one file xelatex writes may reach.
  uint64_t FileSizeLimit = kMaxTikzFileBytes;

 private:
  void MarkRemainingDiagrams(const std::vector<TXmlNode>& Diagrams, size_t From);
  void Setup();

  std::string FProject;
  std::string FRoot;
  TStrings* FLog;
  std::string FExe;
  std::string FPreamble;
  std::string FTemp;
  int32_t FGeneration = 0;
  // When the first picture of the pass began (0: not yet).
  uint64_t FStartedMs = 0;
};

// Bytes of an xelatex log read at most.
inline constexpr uint64_t kMaxXeLaTeXLogBytes = 8'388'608;

// The first absolute folder of PATH (split at ":", entries trimmed and
// unquoted) holding a regular executable "xelatex", as found (links are not
// resolved: the engine picks its format by the name it is called with).
// EInOutError "xelatex не найден в PATH".
std::string FindXeLaTeX();
std::string FindXeLaTeX(const std::string& PathValue);
// The text before the root file's top-level "\begin{document}" (outside
// comments and braces; blanks and comments may stand between "\begin" and
// "{document}"). EConvertError "Нет явного \begin{document} в корневом файле".
std::string ExtractPreamble(const std::string& Text);
// Creates or overwrites FileName with Text (UTF-8, no byte-order mark).
void WriteUtf8File(const std::string& FileName, const std::string& Text);
// "" when the file is missing; a regular file of at most kMaxXeLaTeXLogBytes
// bytes decoded tolerantly (TeX writes raw bytes: invalid UTF-8 reads as
// U+FFFD). Larger: EInOutError "Журнал XeLaTeX превысил 8 МиБ".
std::string ReadXeLaTeXLog(const std::string& FileName);
// The checks of one finished run on its log (CR and LF already removed):
// raises EConvertError with the reason the PDF is not accepted.
void CheckXeLaTeXLog(const std::string& Log, uint32_t ExitCode, bool PdfExists);
