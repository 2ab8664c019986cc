#pragma once
// Small helpers of the bibliography tests: text conversion and log lookups.
#include <algorithm>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"

namespace bibtest {

inline std::u16string U(const std::string& Text) { return Utf8ToUtf16(Text); }
inline std::string S(const std::u16string& Text) { return Utf16ToUtf8(Text); }

inline bool HasLine(const TStrings& Log, const std::string& Line) {
  return std::find(Log.Lines().begin(), Log.Lines().end(), Line) != Log.Lines().end();
}

inline bool AnyLineContains(const TStrings& Log, const std::string& Part) {
  return std::any_of(Log.Lines().begin(), Log.Lines().end(),
                     [&](const std::string& L) { return L.find(Part) != std::string::npos; });
}

// The log's lines for a failure message.
inline std::string Dump(const TStrings& Log) {
  std::string Out;
  for (const std::string& L : Log.Lines()) Out += "  " + L + "\n";
  return Out;
}

}  // namespace bibtest
