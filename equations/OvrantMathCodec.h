#pragma once
// The application's equation codec: a LaTeX formula prepared and converted to
// MTEF for rendering, and the MTEF inside an equation graphic of an IDML
// document found and decoded into delimited LaTeX. Converting routines come
// in the two forms of Zirvo.Latex (with a runner, and plain).
#include <cstdint>
#include <string>
#include <vector>

#include "equations/Zirvo.Latex.h"
#include "foundation/OvrantLog.h"

inline constexpr int64_t MaxEquationContainerBytes = 67108864;  // 64 MiB

// The outer delimiters of a formula, with a style switch that would reach
// past them confined to a group.
std::string NormalizeMathDelimiters(const std::string& Latex);

// Raises EConvertError when no MTEF can be produced; a partial or unchecked
// result is returned with its WARN lines.
void ConvertLatexForRender(const std::string& Latex, TStrings* Log, bool ExactOnly, std::vector<uint8_t>& MTEF);
void ConvertLatexForRender(const std::string& Latex, TStrings* Log, bool ExactOnly, std::vector<uint8_t>& MTEF,
                           TMathConversionRunner& Runner);

// The container kind ("eps", "wmf", "gif") or empty; Expected is the kind the
// file name suggests. Errors of InspectEquationFile pass to the caller.
std::string ProbeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected);

// Raises EConvertError or EMTCoreError when no LaTeX can be given.
void DecodeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected, TStrings* Log,
                             bool& NeedsReview, std::string& Latex);
void DecodeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected, TStrings* Log,
                             bool& NeedsReview, std::string& Latex, TMathConversionRunner& Runner);
