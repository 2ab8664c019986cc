#pragma once
// Finding the MTEF equation data that MathType stores inside its equation
// graphics (EPS comment block, WMF comments, GIF application extensions),
// checking its header, and reading the baseline the graphic records. Works on
// a whole file in memory and never writes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"

// A damaged or unsupported container or MTEF header. A graphic that simply
// carries no MTEF is not an error.
LUMOVAR_DECLARE_ERROR(EMTCoreError, Exception);

// What InspectEquationFile found.
struct TMTInspection {
  std::string Extension;  // "eps", "wmf" or "gif" when MTEF was found
  std::string Container;  // the container kind recognised, empty for none
  std::string Reason;     // one line: what was found, or why not
  int32_t Version = 0;    // the MTEF version byte, 0 when none
  std::vector<uint8_t> MTEF;
};

// One MTEF block taken from a container.
struct TMTEFBlock {
  bool Found = false;
  int32_t Version = 0;
  std::vector<uint8_t> Data;
};

// The baseline recorded in a graphic: points for EPS and WMF, the raw
// recorded word for GIF.
struct TMTBaseline {
  bool Found = false;
  double Value = 0;
};

// Limits of the containers.
inline constexpr int32_t DosEpsHeaderBytes = 30;
inline constexpr int32_t WmfPlaceableHeaderBytes = 22;
inline constexpr int32_t WmfMetafileHeaderBytes = 18;
inline constexpr int32_t WmfMaxCommentBytes = 32766;     // one AppsMFCC comment
inline constexpr int32_t WmfMaxSingleBlockMTEF = 65523;  // a "MathTypeUU" block: a word count less 12

// "eps", "gif", "wmf" or empty, from the first bytes only. Never raises.
std::string SniffEquationContainer(const std::vector<uint8_t>& Data);
// Recognises the container and reads its MTEF block. Raises EMTCoreError for
// damaged structures; absence of MTEF is reported in the Reason.
void InspectEquationFile(const std::vector<uint8_t>& Data, TMTInspection& Inspection);
// Kind "eps", "wmf" or "gif"; any other kind leaves the baseline not found.
void ReadEquationBaseline(const std::vector<uint8_t>& Data, const std::string& Kind, TMTBaseline& Baseline);
// The header check every MTEF block found in a container passes.
void CheckMTEFHeader(std::span<const uint8_t> Data, TMTEFBlock& Block);
