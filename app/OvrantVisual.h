#pragma once
// The PDF comparison command as this build runs it: the job checks its two
// files and stops at the comparison engine, which refuses on this platform.
#include <string>

class TStrings;

// The comparison engine; its construction refuses ("use the Win64 build").
class TProof {
 public:
  explicit TProof(TStrings* Log);
};

// The comparison job up to the engine's refusal; ReportPath stays empty and
// no file is created.
void ComparePdfs(const std::string& ReferencePdf, const std::string& ResultPdf, TStrings* Log,
                 std::string& ReportPath);
